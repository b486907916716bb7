/* The output timer on the real main window: countdowns that stop a stream
 * to nginx on loopback and a recording, the dialog's waiting state, pausing,
 * and its values in the scene collection. */

#include "tools_fixture.hpp"
#include "../../vek-outputs/rtmp-servers.hpp"

#include <vek-frontend-api.h>

#include <QCheckBox>
#include <QSignalSpy>
#include <QTimer>

namespace
{

using namespace output_test;

class OutputTimerTest : public ToolsTest
{
      protected:
	QDialog *dialog = nullptr;
	/* Outlives the stream: TearDown stops the stream first. */
	std::unique_ptr<rtmp_servers::nginx_rtmp> nginx;

	bool StartNginx()
	{
		nginx = std::make_unique<rtmp_servers::nginx_rtmp>();
		if (!nginx->start())
			return false;
		vek_service_t *service = CustomServer(nginx->port);
		main->Service().SetService(service);
		vek_service_release(service);
		return true;
	}

	QSpinBox *Spin(const char *name) { return Find<QSpinBox>(dialog, name); }
	QCheckBox *Box(const char *name) { return Find<QCheckBox>(dialog, name); }
	QPushButton *Button(const char *name) { return Find<QPushButton>(dialog, name); }
	QTimer *Timer(const char *name) { return Find<QTimer>(dialog, name); }
	QLabel *Label(const char *name) { return Find<QLabel>(dialog, name); }

	void SetUp() override
	{
		ToolsTest::SetUp();
		dialog = TimerDialog();
		ASSERT_NE(dialog, nullptr);
		config_set_string(Config(), "Output", "Reconnect", "false");
		changed.emplace_back("Output", "Reconnect");
		Reset("Simple", {{"SimpleOutput", "VBitrate", "800"},
				 {"SimpleOutput", "FilePath", out->path.c_str()}});
	}

	void TearDown() override
	{
		if (vek_frontend_streaming_active()) {
			vek_frontend_streaming_stop();
			QTest::qWaitFor([] { return !vek_frontend_streaming_active(); }, 30000);
		}
		if (vek_frontend_recording_active()) {
			vek_frontend_recording_stop();
			QTest::qWaitFor([] { return !vek_frontend_recording_active(); }, 30000);
		}
		nginx.reset();
		dialog->hide();
		ToolsTest::TearDown();
	}

	void SetCountdown(const char *prefix, int h, int m, int s)
	{
		std::string p = prefix;
		Spin((p + "TimerHours").c_str())->setValue(h);
		Spin((p + "TimerMinutes").c_str())->setValue(m);
		Spin((p + "TimerSeconds").c_str())->setValue(s);
	}

	static bool WaitStreaming(bool active)
	{
		return QTest::qWaitFor([&] { return vek_frontend_streaming_active() == active; },
				       30000);
	}
};

/* Streams started and stopped by hand leave no countdown behind: the one
 * that runs out stops the stream and logs its line once. All zeros count
 * one second. */
TEST_F(OutputTimerTest, CountdownStopsStreamOnce)
{
	ASSERT_TRUE(StartNginx());
	ASSERT_TRUE(ToolsEntry(QString("Output Timer")));
	ToolsEntry(QString("Output Timer"))->trigger();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
	SetCountdown("streaming", 0, 0, 0);
	LogCapture log;

	for (int i = 0; i < 3; i++) {
		vek_frontend_streaming_start();
		ASSERT_TRUE(QTest::qWaitFor([&] { return Button("outputTimerStream")->isChecked(); },
					    30000));
		EXPECT_EQ(Timer("streamingTimer")->interval(), 1000);
		EXPECT_EQ(Button("outputTimerStream")->text(), QString("Stop"));
		if (i == 2)
			break;
		vek_frontend_streaming_stop();
		ASSERT_TRUE(WaitStreaming(false));
		EXPECT_FALSE(Timer("streamingTimer")->isActive());
		EXPECT_EQ(Label("streamTime")->text(), "00:00:00");
	}
	ASSERT_TRUE(WaitStreaming(false)) << "the countdown stops the stream";
	QTest::qWaitFor([&] { return !Button("outputTimerStream")->isChecked(); }, 5000);
	EXPECT_EQ(log.Count("Stopping stream due to OutputTimer timeout"), 1);
	EXPECT_EQ(Button("outputTimerStream")->text(), QString("Start"));
	EXPECT_EQ(Label("streamTime")->text(), "00:00:00");
}

/* A stream started with the dialog hidden and auto-start off counts
 * nothing; the button then starts the countdown without restarting the
 * stream. */
TEST_F(OutputTimerTest, HiddenDialogWaitsForTheButton)
{
	ASSERT_TRUE(StartNginx());
	Box("autoStartStreamTimer")->setChecked(false);
	SetCountdown("streaming", 1, 0, 0);
	LogCapture log;

	vek_frontend_streaming_start();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STARTED));
	EXPECT_FALSE(Timer("streamingTimer")->isActive());
	EXPECT_FALSE(Button("outputTimerStream")->isChecked());

	dialog->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
	QTest::mouseClick(Button("outputTimerStream"), Qt::LeftButton);
	EXPECT_TRUE(Timer("streamingTimer")->isActive());
	EXPECT_TRUE(Button("outputTimerStream")->isChecked());
	EXPECT_TRUE(vek_frontend_streaming_active());
	EXPECT_EQ(log.CountStarting("Stopping stream due to OutputTimer"), 0);
	EXPECT_EQ(log.CountStarting("Starting stream due to OutputTimer"), 0);
	vek_frontend_streaming_stop();
	EXPECT_TRUE(WaitStreaming(false));
}

/* Pausing holds the recording's countdown and the shown time; unpausing
 * goes on from it. With the box off the countdown runs through the pause. */
TEST_F(OutputTimerTest, PauseHoldsRecordingCountdown)
{
	/* The simple mode's shared encoders cannot pause. */
	Reset("Advanced", {{"AdvOut", "RecFilePath", out->path.c_str()},
			   {"AdvOut", "RecEncoder", "vek_x264"}});
	dialog->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
	Box("pauseRecordTimer")->setChecked(true);
	SetCountdown("recording", 0, 5, 0);
	QTest::mouseClick(Button("outputTimerRecord"), Qt::LeftButton);
	ASSERT_TRUE(QTest::qWaitFor([&] { return Button("outputTimerRecord")->isChecked(); },
				    30000));
	ASSERT_TRUE(Timer("recordingTimer")->isActive());
	ASSERT_TRUE(WaitFrames(Handler()->recordOutput, 10));

	vek_frontend_recording_pause(true);
	ASSERT_TRUE(QTest::qWaitFor([&] { return !Timer("recordingTimer")->isActive(); }, 10000));
	QSignalSpy tick(Timer("recordingTimerDisplay"), &QTimer::timeout);
	ASSERT_TRUE(tick.wait(5000));
	const QString held = Label("recordTime")->text();
	EXPECT_TRUE(held.startsWith("00:04:") || held == "00:05:00") << held.toStdString();
	ASSERT_TRUE(tick.wait(5000));
	EXPECT_EQ(Label("recordTime")->text(), held) << "the shown time is frozen";

	vek_frontend_recording_pause(false);
	ASSERT_TRUE(QTest::qWaitFor([&] { return Timer("recordingTimer")->isActive(); }, 10000));
	EXPECT_LE(Timer("recordingTimer")->remainingTime(), 5 * 60000);

	Box("pauseRecordTimer")->setChecked(false);
	/* The output refuses a pause until the last resume has passed. */
	ASSERT_TRUE(QTest::qWaitFor(
	    [] {
		    vek_frontend_recording_pause(true);
		    return vek_frontend_recording_paused();
	    },
	    10000));
	QCoreApplication::processEvents();
	EXPECT_TRUE(Timer("recordingTimer")->isActive()) << "the countdown runs through the pause";
	vek_frontend_recording_pause(false);
}

/* The nine values travel with the collection; a collection without them
 * zeroes and clears every one. */
TEST_F(OutputTimerTest, ValuesTravelWithTheCollection)
{
	SetCountdown("streaming", 1, 2, 3);
	SetCountdown("recording", 4, 5, 6);
	Box("autoStartStreamTimer")->setChecked(true);
	Box("autoStartRecordTimer")->setChecked(false);
	Box("pauseRecordTimer")->setChecked(true);
	main->SaveProjectNow();

	fs::path file = dir->path / "cfg/Devud/basic/scenes/Untitled.json";
	VEKData saved(vek_data_create_from_json_file(file.c_str()), VEKTakeRef());
	ASSERT_NE(saved.Get(), nullptr);
	VEKData modules(vek_data_get_obj(saved, "modules"), VEKTakeRef());
	VEKData timer(vek_data_get_obj(modules, "output-timer"), VEKTakeRef());
	ASSERT_NE(timer.Get(), nullptr);
	const std::pair<const char *, int> ints[] = {
	    {"streamTimerHours", 1}, {"streamTimerMinutes", 2}, {"streamTimerSeconds", 3},
	    {"recordTimerHours", 4}, {"recordTimerMinutes", 5}, {"recordTimerSeconds", 6}};
	for (const auto &[key, value] : ints)
		EXPECT_EQ(vek_data_get_int(timer, key), value) << key;
	EXPECT_TRUE(vek_data_get_bool(timer, "autoStartStreamTimer"));
	EXPECT_FALSE(vek_data_get_bool(timer, "autoStartRecordTimer"));
	EXPECT_TRUE(vek_data_get_bool(timer, "pauseRecordTimer"));

	/* Back from the file after the widgets changed. */
	SetCountdown("streaming", 0, 0, 9);
	Box("autoStartStreamTimer")->setChecked(false);
	main->Load(file.c_str());
	EXPECT_EQ(Spin("streamingTimerHours")->value(), 1);
	EXPECT_EQ(Spin("streamingTimerSeconds")->value(), 3);
	EXPECT_EQ(Spin("recordingTimerMinutes")->value(), 5);
	EXPECT_TRUE(Box("autoStartStreamTimer")->isChecked());

	vek_data_erase(modules, "output-timer");
	ASSERT_TRUE(vek_data_save_json(saved, file.c_str()));
	main->Load(file.c_str());
	for (const char *name : {"streamingTimerHours", "streamingTimerMinutes",
				 "streamingTimerSeconds", "recordingTimerHours",
				 "recordingTimerMinutes", "recordingTimerSeconds"})
		EXPECT_EQ(Spin(name)->value(), 0) << name;
	for (const char *name : {"autoStartStreamTimer", "autoStartRecordTimer", "pauseRecordTimer"})
		EXPECT_FALSE(Box(name)->isChecked()) << name;
}

} // namespace
