/* The settings dialog opened while outputs run: what it locks. */

#include "output_fixture.hpp"
#include "../../vek-outputs/rtmp-servers.hpp"

#include "settings/settings-dialog.hpp"
#include "settings/output-page.hpp"
#include "settings/video-page.hpp"
#include "ui_VEKBasicSettings.h"
#include "widgets/properties-view.hpp"

#include <QDialogButtonBox>
#include <QPushButton>

// Runs a real recording, then adds a real stream to a local RTMP server, and opens a fresh
// settings dialog in each state to see which widgets are disabled. A second test goes the other
// way: it fills in the dialog, clicks OK, records through the output handler and inspects the
// resulting file with ffprobe. Both wait for the frontend's started and stopped events between
// steps, because outputs start and stop asynchronously. Each dialog lives in its own block, so it
// is gone before the next step.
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
	main->Service().SetService(service);
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()},
			 {"SimpleOutput", "VBitrate", "800"}});
	BasicOutputHandler *handler = Handler();

	ASSERT_TRUE(handler->StartRecording());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
	{
		VEKBasicSettings dialog(main, main);
		Ui::VEKBasicSettings &f = *dialog.ui;
		// The list type is spelled out because the widgets have different classes, from which a
		// bare braced list could not deduce one element type.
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

	// The recording is still running here, so the second dialog sees both outputs active. The
	// first one saw the Stream page enabled, so the change comes from streaming.
	ASSERT_TRUE(handler->SetupStreaming(service));
	ASSERT_TRUE(handler->StartStreaming(service));
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STARTED));
	{
		VEKBasicSettings dialog(main, main);
		EXPECT_FALSE(dialog.ui->streamPage->isEnabled());
	}
	// Each stop is waited for, so neither output is still running when the server and the
	// temporary folder go out of scope.
	handler->StopStreaming();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPED));
	handler->StopRecording();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
}

/* What the Output and Advanced pages write is what the output handler
 * records with: the simple mode's format and bitrate; the advanced mode's
 * own recording encoder and its view, with the colour and file name of the
 * Advanced page; then the FFmpeg output's muxer and encoders. */
TEST_F(OutputTest, SettingsPagesDriveTheRecordings)
{
	using namespace output_test;
	// The section and key pairs the dialogs may write join the fixture's list before the first
	// dialog is accepted.
	for (const char *key : {"FilePath", "RecFormat", "VBitrate", "RecQuality", "Preset",
				"StreamEncoder", "ABitrate", "RecEncoder", "FileNameWithoutSpace",
				"UseAdvanced", "RecRB", "RecRBTime", "RecRBSize"})
		changed.emplace_back("SimpleOutput", key);
	for (const char *key :
	     {"RecType",      "RecFilePath",  "RecFormat",        "RecEncoder",
	      "RecTracks",    "FLVTrack",     "RecSplitFileType", "FFOutputToFile",
	      "FFFilePath",   "FFFormat",     "FFFormatMimeType", "FFExtension",
	      "FFVEncoder",   "FFVEncoderId", "FFAEncoder",       "FFAEncoderId",
	      "FFAudioMixes", "FFVBitrate",   "Encoder",          "TrackIndex",
	      "RecRB"})
		changed.emplace_back("AdvOut", key);
	for (const char *key : {"ColorSpace", "ColorRange"})
		changed.emplace_back("Video", key);
	changed.emplace_back("Output", "FilenameFormatting");
	auto ok = [](VEKBasicSettings &d) {
		d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
	};
	// Returns the recording's path and its video encoder's bitrate. Old events are cleared first,
	// so the waits cannot be met by an earlier recording. The handler is asked for on each call,
	// because the output mode changes between recordings.
	auto record = [this](int frames) {
		events.clear();
		BasicOutputHandler *handler = Handler();
		EXPECT_TRUE(handler->StartRecording());
		EXPECT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
		EXPECT_TRUE(WaitFrames(handler->recordOutput, frames));
		// Read while the output is still recording. Without a video encoder the settings are null
		// and the bitrate is reported as -1.
		vek_encoder_t *video = vek_output_get_video_encoder(handler->recordOutput);
		VEKData settings(video ? vek_encoder_get_settings(video) : nullptr, VEKTakeRef());
		long long bitrate = settings ? vek_data_get_int(settings, "bitrate") : -1;
		handler->StopRecording();
		EXPECT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
		return std::make_pair(handler->CurrentRecordingPath(), bitrate);
	};

	{
		VEKBasicSettings d(main, main);
		Ui::VEKBasicSettings &f = *d.ui;
		f.outputMode->setCurrentIndex(0);
		f.simpleOutputPath->setText(QString::fromStdString(out->path.string()));
		f.simpleOutRecFormat->setCurrentText("mp4");
		f.simpleOutputVBitrate->setText("600");
		f.simpleOutRecQuality->setCurrentIndex(f.simpleOutRecQuality->findData("Stream"));
		ok(d);
	}
	auto [mp4, bitrate] = record(45);
	EXPECT_EQ(bitrate, 600);
	EXPECT_EQ(mp4.substr(mp4.size() - 4), ".mp4");
	EXPECT_EQ(Streams(mp4), "h264,video,320,180\naac,audio\n");
	// Looks into the container itself, not just the file extension. ffprobe names this format with
	// a comma-separated list, hence the search for a part.
	EXPECT_NE(
	    Capture("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + Quote(mp4))
		.find("mp4"),
	    std::string::npos);

	{
		VEKBasicSettings d(main, main);
		Ui::VEKBasicSettings &f = *d.ui;
		f.outputMode->setCurrentIndex(1);
		f.advOutRecType->setCurrentIndex(0);
		f.advOutRecPath->setText(QString::fromStdString(out->path.string()));
		f.advOutRecFormat->setCurrentText("mkv");
		// A click toggles the box, so it is only clicked when unchecked; otherwise the track would
		// be switched off.
		if (!f.advOutRecTrack1->isChecked())
			f.advOutRecTrack1->click();
		f.advOutRecEncoder->setCurrentIndex(f.advOutRecEncoder->findData("vek_x264"));
		ASSERT_TRUE(d.Output().recordEncoderProps);
		// The values go straight into the settings object behind the encoder's view, and clicking
		// OK has to carry them into the recording.
		vek_data_t *view = d.Output().recordEncoderProps->Settings();
		vek_data_set_string(view, "rate_control", "CBR");
		vek_data_set_int(view, "bitrate", 800);
		vek_data_set_int(view, "keyint_sec", 1);
		f.colorSpace->setCurrentIndex(f.colorSpace->findData("601"));
		f.colorRange->setCurrentIndex(f.colorRange->findData("Full"));
		// Only the leading "take " is compared later, since the rest of the name depends on the
		// date.
		f.filenameFormatting->setText("take %CCYY");
		ok(d);
	}
	auto [mkv, mkvBitrate] = record(65);
	// 800 differs from the 600 set in simple mode, so a leftover simple bitrate would fail here.
	EXPECT_EQ(mkvBitrate, 800);
	std::string name = fs::path(mkv).filename().string();
	EXPECT_EQ(name.substr(0, 5), "take ") << name;
	EXPECT_EQ(name.substr(name.size() - 4), ".mkv");
	EXPECT_EQ(Streams(mkv), "h264,video,320,180\naac,audio\n");
	std::string keys = KeyFrames(mkv);
	ASSERT_GE(keys.size(), 61u);
	// With a key frame each second at 30 frames per second, frames 0, 30 and 60 are '1' and the
	// others '0'. 61 frames are the fewest that include the third one, which is why 65 are
	// recorded.
	for (size_t i = 0; i < 61; i++)
		EXPECT_EQ(keys[i], i % 30 == 0 ? '1' : '0') << "frame " << i;
	// ffprobe prints the range before the space whatever order is requested: Full reads back as
	// "pc" and 601 as "smpte170m".
	EXPECT_EQ(Capture("ffprobe -v error -select_streams v:0 -show_entries "
			  "stream=color_space,color_range -of csv=p=0 " +
			  Quote(mkv)),
		  "pc,smpte170m\n");

	{
		VEKBasicSettings d(main, main);
		Ui::VEKBasicSettings &f = *d.ui;
		f.advOutRecType->setCurrentIndex(1);
		f.advOutFFType->setCurrentIndex(0);
		f.advOutFFRecPath->setText(QString::fromStdString(out->path.string()));
		f.advOutFFFormat->setCurrentText("matroska");
		// Accepts an entry that is the bare encoder name or ends with it in parentheses. The
		// opening parenthesis matters: "(libfdk_aac)" does not match "aac". The first match wins,
		// and without one the selection stays as it was.
		auto pick = [](QComboBox *list, const QString &encoder) {
			for (int i = 0; i < list->count(); i++)
				if (list->itemText(i) == encoder ||
				    list->itemText(i).endsWith("(" + encoder + ")"))
					return list->setCurrentIndex(i);
		};
		pick(f.advOutFFVEncoder, "libx264");
		pick(f.advOutFFAEncoder, "aac");
		f.advOutFFVBitrate->setValue(800);
		if (!f.advOutFFTrack1->isChecked())
			f.advOutFFTrack1->click();
		ok(d);
	}
	// The test never sets an extension; it follows from choosing matroska.
	EXPECT_EQ(config_get_string(Config(), "AdvOut", "FFExtension"), std::string("mkv"));
	auto [ff, ffBitrate] = record(45);
	(void)ffBitrate;
	EXPECT_EQ(ff.substr(ff.size() - 4), ".mkv");
	EXPECT_EQ(Streams(ff), "h264,video,320,180\naac,audio\n");

	// The colour settings are removed before the video reset, so that the reset no longer picks up
	// 601 and Full.
	for (const char *key : {"ColorSpace", "ColorRange"})
		config_remove_value(Config(), "Video", key);
	main->ResetVideo();
}
