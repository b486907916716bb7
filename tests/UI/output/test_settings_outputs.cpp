/* The settings dialog opened while outputs run: what it locks. */

#include "output_fixture.hpp"
#include "../../vek-outputs/rtmp-servers.hpp"

#include "settings/window-basic-settings.hpp"
#include "ui_VEKBasicSettings.h"

TEST_F(OutputTest, SettingsDialogLocksWhatRunningOutputsUse)
{
	rtmp_servers::nginx_rtmp nginx;
	TempDir received;
	ASSERT_TRUE(nginx.start(false, received.path.string()));
	std::string server = "rtmp://127.0.0.1:" + std::to_string(nginx.port) + "/live";
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_string(settings, "service", "Devud RTMP");
	vek_data_set_string(settings, "server", server.c_str());
	vek_data_set_string(settings, "key", "locked");
	VEKService service(vek_service_create("rtmp_custom", "default_service", settings, nullptr),
			   VEKTakeRef());
	ASSERT_TRUE(service);
	main->SetService(service);
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()},
			 {"SimpleOutput", "VBitrate", "800"}});
	BasicOutputHandler *handler = Handler();

	ASSERT_TRUE(handler->StartRecording());
	ASSERT_TRUE(WaitCall("RecordingStart"));
	{
		VEKBasicSettings dialog(main);
		Ui::VEKBasicSettings &f = *dialog.ui;
		for (QWidget *w : std::initializer_list<QWidget *>{
			 f.outputMode, f.outputModeLabel, f.simpleOutStrEncoderLabel,
			 f.simpleOutStrEncoder, f.simpleRecordingGroupBox, f.replayBufferGroupBox,
			 f.advOutTopContainer, f.advOutRecTopContainer, f.advOutRecTypeContainer,
			 f.advOutputAudioTracksTab, f.advNetworkGroupBox, f.videoPage})
			EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
		EXPECT_EQ(f.videoMsg->text(), QTStr("Basic.Settings.Video.CurrentlyActive"));
		EXPECT_TRUE(f.simpleOutputVBitrate->isEnabled());
		EXPECT_TRUE(f.streamPage->isEnabled()) << "only streaming locks the Stream page";
		/* The language only takes effect after a restart. */
		EXPECT_FALSE(f.language->isEnabled());
		for (QWidget *w : std::initializer_list<QWidget *>{
			 f.theme, f.snappingEnabled, f.multiviewLayout, f.snapDistance})
			EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
	}

	ASSERT_TRUE(handler->SetupStreaming(service));
	ASSERT_TRUE(handler->StartStreaming(service));
	ASSERT_TRUE(WaitCall("StreamingStart"));
	{
		VEKBasicSettings dialog(main);
		EXPECT_FALSE(dialog.ui->streamPage->isEnabled());
	}
	handler->StopStreaming();
	ASSERT_TRUE(WaitCall("StreamingStop(0, )"));
	handler->StopRecording();
	ASSERT_TRUE(WaitCall("RecordingStop(0, )"));
}
