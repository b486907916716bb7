/* The status bar and the statistics panel on the real main window: their
 * rules by tables, the bar and the panel over a test output kind whose
 * figures the test sets, streams to nginx on loopback (reconnect, delay)
 * and a recording read back by ffprobe. The bar's and the rows' clock is
 * the test's, and the test ticks the bar and the panel itself. */

#include "output_fixture.hpp"
#include "../../vek-outputs/rtmp-servers.hpp"

#include "main-window/main-window-form.hpp"

#include <util/config-file.h>

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace
{

using namespace output_test;

/* A raw-video output that starts and stops as the test camera does and
 * answers the statistics getters with the figures the test sets; the
 * WebRTC ones are distinct. */
struct FiguresOutput {
	// The getters in Register are lambdas without captures, so the figures they answer with have
	// to be static. They are atomic because an output may be asked from another thread, and they
	// outlive a test, so a test sets both before it relies on them.
	static inline std::atomic<float> congestion{0.0f};
	static inline std::atomic<uint64_t> bytes{0};

	static void Register()
	{
		// Several tests may call this in one process; the flag keeps the id from being registered
		// twice.
		static bool registered = false;
		if (registered)
			return;
		// Zeroed, so callbacks not set below stay null.
		vek_output_info info = {};
		info.id = "status_figures_output";
		info.flags = VEK_OUTPUT_VIDEO;
		info.get_name = [](void *) { return "Figures"; };
		info.create = TestCamera::Create;
		info.destroy = TestCamera::Destroy;
		info.start = TestCamera::Start;
		info.stop = TestCamera::Stop;
		info.raw_video = [](void *, video_data *) {};
		info.get_congestion = [](void *) { return congestion.load(); };
		info.get_total_bytes = [](void *) { return bytes.load(); };
		info.get_transport_bytes_sent = [](void *) -> uint64_t { return 1024 * 11; };
		// The 5 bytes over 12 * 1024 check the rounding: 12293 bytes must read as "12 kB".
		info.get_transport_bytes_received = [](void *) -> uint64_t {
			return 1024 * 12 + 5;
		};
		info.get_audio_packets_sent = [](void *) -> uint64_t { return 13; };
		info.get_audio_bytes_sent = [](void *) -> uint64_t { return 1024 * 14; };
		info.get_video_packets_sent = [](void *) -> uint64_t { return 15; };
		info.get_video_bytes_sent = [](void *) -> uint64_t { return 1024 * 16; };
		info.get_video_fir_count = [](void *) -> uint64_t { return 17; };
		info.get_video_pli_count = [](void *) { return 18; };
		info.get_video_nack_count = [](void *) -> uint64_t { return 19; };
		// Larger than 32 bits hold: a row that narrowed it would show 705032704 instead of
		// 5000000000.
		info.get_video_qp_sum = [](void *) -> uint64_t { return 5000000000ull; };
		info.get_track_frame_width = [](void *) { return 21; };
		info.get_track_frame_height = [](void *) { return 22; };
		info.get_track_frames_sent = [](void *) -> uint64_t { return 23; };
		info.get_track_huge_frames_sent = [](void *) -> uint64_t { return 24; };
		info.get_track_audio_level = [](void *) -> uint32_t { return 25; };
		info.get_track_total_audio_energy = [](void *) -> uint32_t { return 26; };
		info.get_track_total_samples_duration = [](void *) -> uint32_t { return 27; };
		vek_register_output(&info);
		registered = true;
	}
};

class StatusStatsTest : public OutputTest
{
      protected:
	// Nanoseconds. Static because the clock put into StatusClock is a lambda without captures.
	static inline uint64_t now = 0;

	VEKBasicStatusBar *Bar() { return main->ui->statusbar; }
	QString Text(const char *label) { return Bar()->findChild<QLabel *>(label)->text(); }
	QImage Pixmap(const char *label)
	{
		return Bar()->findChild<QLabel *>(label)->pixmap().toImage();
	}
	// One pixel inside the icon stands for the colour of the whole square.
	QColor Square() { return Pixmap("congestionSquare").pixelColor(10, 10); }

	/* The bar's one-second refresh; QStatusBar keeps a single-shot timer
	 * of its own for timed messages. */
	QList<QTimer *> RefreshTimers()
	{
		QList<QTimer *> timers;
		for (QTimer *timer : Bar()->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
			if (!timer->isSingleShot() && timer->interval() == 1000)
				timers << timer;
		return timers;
	}
	/* The test ticks the bar itself. */
	void StopBarTimer()
	{
		// The timers are stopped but not deleted, so BarTimerExists still finds them. Call this
		// again after anything that may start the refresh, or real seconds mix with the ticked
		// ones.
		for (QTimer *timer : RefreshTimers())
			timer->stop();
	}
	// Tells whether the bar has a refresh timer at all, running or stopped. The tests use it to
	// see whether the bar still counts for some output.
	bool BarTimerExists() { return !RefreshTimers().isEmpty(); }
	/* Starts nginx and makes it the window's service. */
	static bool Serve(rtmp_servers::nginx_rtmp &nginx)
	{
		if (!nginx.start())
			return false;
		// The reference from CustomServer is given back once the window has been handed the
		// service.
		vek_service_t *service = CustomServer(nginx.port, "status");
		main->Service().SetService(service);
		vek_service_release(service);
		return true;
	}
	// Moves the clock before each refresh and refreshes once for every second, so Tick(5) is five
	// one-second updates and not one jump of five seconds. Counters that change per refresh depend
	// on this.
	void Tick(int seconds = 1)
	{
		for (int i = 0; i < seconds; i++) {
			now += 1000000000ull;
			Bar()->UpdateStatusBar();
		}
	}

	void SetUp() override
	{
		OutputTest::SetUp();
		// The clock is set to the same second for every test, so no test sees time left over from
		// the one before.
		now = 1000000000ull;
		StatusClock = [] { return now; };
	}

	void TearDown() override
	{
		// The real clock is back before the base fixture tears down, so whatever runs there or in
		// a later suite doesn't read the frozen time.
		StatusClock = os_gettime_ns;
		OutputTest::TearDown();
	}
};

QString PanelValue(QWidget *panel, const char *name)
{
	QLabel *label = panel->findChild<QLabel *>(name);
	return label ? label->text() : QString("<none>");
}

QString PanelTheme(QWidget *panel, const char *name)
{
	// A label whose "themeID" was never set gives an empty string, the same as one with no theme.
	return panel->findChild<QLabel *>(name)->property("themeID").toString();
}

TEST_F(StatusStatsTest, RulesTables)
{
	using namespace status_rules;
	// 3725 s is 1 * 3600 + 2 * 60 + 5.
	EXPECT_EQ(RunningTime("LIVE", 3725), "LIVE: 01:02:05");
	EXPECT_EQ(RunningTime("REC", 59), "REC: 00:00:59");

	// A warning needs enough skipped frames since the last tick and a share above 0.1 %. 11 of
	// 11000 is exactly 0.1 % and stays quiet, 12 of 11000 is above it and warns, and 10 since the
	// tick is too few even at 10 % of the total.
	const struct {
		int sinceTick, skipped, total;
		bool warn;
	} skipped[] = {{11, 11, 11000, false}, {12, 12, 11000, true}, {10, 100, 1000, false}};
	for (const auto &c : skipped)
		EXPECT_EQ(SkippedFramesWarn(c.sinceTick, c.skipped, c.total), c.warn) << c.skipped;

	using namespace stats_rules;
	// At 60 fps, 57 is 95 % of the rate and has no theme, 56 warns, and 47.9 is just under 80 %
	// and is an error. The frame interval is 16.67 ms: a render time of 17 ms exceeds it, 12.6 ms
	// is above three quarters of it and 12.5 ms is not.
	const struct {
		double value;
		const char *fps, *render;
	} rates[] = {{47.9, "error", ""},      {56.0, "warning", ""},      {57.0, "", ""},
		     {17.0, "error", "error"}, {12.6, "error", "warning"}, {12.5, "error", ""}};
	for (const auto &c : rates) {
		// Values above 40 are frame rates and the others render times in milliseconds, so one
		// table serves both functions and each row is checked against its own column.
		if (c.value > 40)
			EXPECT_STREQ(FpsTheme(c.value, 60, 1), c.fps) << c.value;
		else
			EXPECT_STREQ(RenderTimeTheme(c.value, 60, 1), c.render) << c.value;
	}

	// Exactly 1 TB still reads "1024.0 GB", so the unit changes only above that size. No space at
	// all is a valid input and reads in MB.
	const struct {
		uint64_t bytes;
		const char *text, *theme;
	} disks[] = {{500ull << 20, "500.0 MB", "error"},
		     {3ull << 30, "3.0 GB", "warning"},
		     {1ull << 40, "1024.0 GB", ""},
		     {3ull << 40, "3.0 TB", ""},
		     {0, "0.0 MB", "error"}};
	for (const auto &c : disks) {
		EXPECT_EQ(DiskText(c.bytes), c.text);
		EXPECT_STREQ(DiskTheme(c.bytes), c.theme) << c.text;
	}

	// Exactly 1 % has no theme; the warning begins above it.
	const struct {
		uint32_t part;
		const char *text, *theme;
	} frames[] = {{12, "12 / 1000 (1.2%)", "warning"},
		      {10, "10 / 1000 (1.0%)", ""},
		      {60, "60 / 1000 (6.0%)", "error"}};
	for (const auto &c : frames) {
		EXPECT_EQ(FramesText(c.part, 1000), c.text);
		EXPECT_STREQ(FramesTheme(c.part, 1000), c.theme) << c.text;
	}
	// With no frames yet the share is 0.0 %, not a division by zero.
	EXPECT_EQ(FramesText(0, 0), "0 / 0 (0.0%)");

	// From these two cases, larger loads lose the decimal and small ones keep one.
	EXPECT_EQ(CpuText(12.345), "12%");
	EXPECT_EQ(CpuText(5.67), "5.7%");

	// The bitrate is in kb/s and the space in bytes: 54000000000 * 8 bits / 6000000 bits per
	// second = 72000 s, which is 20 hours.
	EXPECT_EQ(TimeLeftSeconds(6000, 54000000000ull), 72000);
	EXPECT_EQ(TimeLeftText(72000),
		  QString("20 %1, 0 %2").arg(QTStr("Hours")).arg(QTStr("Minutes")));
	// 2^40 * 8 / 1000 is 8796093022.2, cut to whole seconds and about twice what 32 bits hold.
	EXPECT_EQ(TimeLeftSeconds(1, 1ull << 40), 8796093022LL) << "beyond 32 bits";
	// A bitrate of 0 has no time left to compute, so -1 marks that there is no result.
	EXPECT_EQ(TimeLeftSeconds(0, 1ull << 30), -1);
}

/* A test output's congestion, bytes and WebRTC figures, in the bar's square
 * pixels, its bitrate and the panel's rows; without a stream they read 0. */
TEST_F(StatusStatsTest, FiguresOfATestOutput)
{
	// The kind must be registered before vek_output_create below can find its id.
	FiguresOutput::Register();
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()}});
	// VEKTakeRef adopts the reference that the create call returns, so the wrapper releases it
	// when the test ends.
	VEKOutput output(vek_output_create("status_figures_output", "figures", nullptr, nullptr),
			 VEKTakeRef{});
	ASSERT_NE(output, nullptr);
	ASSERT_TRUE(vek_output_start(output));
	FiguresOutput::congestion = 0.0f;
	FiguresOutput::bytes = 0;

	// The bar is told of the stream directly, without the window's streaming path. Its timer
	// starts here and is stopped at once; until a tick reads the congestion, the square is grey.
	Bar()->StreamStarted(output);
	StopBarTimer();
	EXPECT_EQ(Square(), QColor(72, 72, 72));
	Tick();
	EXPECT_EQ(Text("streamTimeLabel"), "LIVE: 00:00:01");
	EXPECT_EQ(Square(), QColor(0, 255, 0));
	// One second is not enough for a bitrate, so the label stays empty until the second tick.
	EXPECT_EQ(Text("bitrateLabel"), "");

	// 250000 bytes are 2000 kbit, and over the two ticked seconds that makes 1000 kb/s.
	FiguresOutput::bytes = 250000;
	// A rise in congestion shows at once, and 0.5 is full yellow. A fall is averaged with the
	// previous reading, as the later step from 0.6 to 0 shows: red is 0.3 * 2 * 255 = 153.
	FiguresOutput::congestion = 0.5f;
	Tick();
	EXPECT_EQ(Text("bitrateLabel"), "kb/s: 1000") << "250000 bytes in 2 s";
	EXPECT_EQ(Square(), QColor(255, 255, 0));
	FiguresOutput::congestion = 0.6f;
	Tick();
	FiguresOutput::congestion = 0.0f;
	Tick();
	EXPECT_EQ(Square(), QColor(153, 255, 0)) << "0.6 then 0 shows 0.3";
	EXPECT_EQ(Text("streamTimeLabel"), "LIVE: 00:00:04");

	/* The panel reads the handler's stream output. */
	Handler()->SetStreamOutput(output);
	// The panel has no parent, so the test owns it and deletes it at the end.
	auto *panel = new VEKBasicStats(nullptr, true, [] { return Config(); });
	panel->RefreshStats();
	const struct {
		const char *row, *value;
	} rows[] = {{"Transport Bytes Sent", "11 kB"},
		    {"Transport Bytes Received", "12 kB"},
		    {"Audio Packets Sent", "13"},
		    {"Audio Bytes Sent", "14 kB"},
		    {"Video Packets Sent", "15"},
		    {"Video Bytes Sent", "16 kB"},
		    {"Video FIR Count", "17"},
		    {"Video PLI Count", "18"},
		    {"Video NACK Count", "19"},
		    {"Video QP Sum", "5000000000"},
		    {"Track Frame Width", "21"},
		    {"Track Frame Height", "22"},
		    {"Track Frames Sent", "23"},
		    {"Track Huge Frames Sent", "24"},
		    {"Track Audio Level", "25"},
		    {"Track Total Audio Energy", "26"},
		    {"Track Total Samples Duration", "27"}};
	for (const auto &r : rows)
		EXPECT_EQ(PanelValue(panel, r.row), r.value) << r.row;
	EXPECT_EQ(PanelValue(panel, "output0Status"), QTStr("Basic.Stats.Status.Live"));
	EXPECT_EQ(PanelTheme(panel, "output0Status"), "good");
	// 250000 / 1048576 is 0.238, shown with one decimal.
	EXPECT_EQ(PanelValue(panel, "output0Megabytes"), "0.2 MB");
	EXPECT_EQ(PanelValue(panel, "output1Status"), QTStr("Basic.Stats.Status.Inactive"));

	/* Stopped first: a running output's frames would count again. */
	vek_output_stop(output);
	ASSERT_TRUE(QTest::qWaitFor([&] { return !vek_output_active(output); }, 10000));
	// Reset takes the current totals as the new zero, so both parts of each fraction read 0.
	panel->Reset();
	for (const char *name : {"SkippedFrames", "MissedFrames", "output0Dropped"})
		EXPECT_EQ(PanelValue(panel, name), "0 / 0 (0.0%)") << name;

	Bar()->StreamStopped();
	EXPECT_EQ(Text("streamTimeLabel"), "LIVE: 00:00:00");
	EXPECT_EQ(Text("bitrateLabel"), "");
	// Nothing is being recorded, so the bar gives up its timer together with the stream.
	EXPECT_FALSE(BarTimerExists());
	EXPECT_EQ(Pixmap("congestionSquare").pixelColor(10, 10).alpha(), 0);

	// With no stream output the rows must fall to zero instead of keeping the last figures; the
	// byte rows keep their unit.
	Handler()->SetStreamOutput(nullptr);
	panel->RefreshStats();
	for (const auto &r : rows)
		EXPECT_EQ(PanelValue(panel, r.row), QString(r.value).endsWith(" kB") ? "0 kB" : "0")
		    << r.row;
	delete panel;
}

/* A first opening shows the whole of both tables: no scroll bar has
 * anything to scroll. */
TEST_F(StatusStatsTest, FirstOpeningShowsTheWholeTables)
{
	Reset("Simple");
	// A stored geometry would be restored and hide the size the window picks for itself.
	config_remove_value(Config(), "Stats", "geometry");
	auto *stats = new VEKBasicStats(nullptr, true, [] { return Config(); });
	stats->show();
	// The scroll ranges are settled only once the window is laid out and shown.
	ASSERT_TRUE(QTest::qWaitForWindowExposed(stats));
	const QList<QScrollArea *> areas = stats->findChildren<QScrollArea *>();
	ASSERT_EQ(areas.size(), 2);
	for (QScrollArea *area : areas) {
		EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << stats->height();
		EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << stats->width();
	}
	delete stats;
}

/* The separate window keeps its place in [Stats] "geometry"; a place on no
 * screen comes back onto one. */
TEST_F(StatusStatsTest, WindowGeometryIsRestored)
{
	Reset("Simple");
	auto *first = new VEKBasicStats(nullptr, true, [] { return Config(); });
	first->setGeometry(300, 200, 640, 260);
	first->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
	// Read back after the window is exposed, because a window manager may have moved or resized
	// it.
	QRect placed = first->geometry();
	// Closing deletes the panel, and the QPointer turns null when that happens. The test must not
	// delete it or use the raw pointer after the click.
	QPointer<VEKBasicStats> gone = first;
	first->findChild<QPushButton *>("closeButton")->click();
	ASSERT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
	ASSERT_TRUE(config_has_user_value(Config(), "Stats", "geometry"));

	auto *second = new VEKBasicStats(nullptr, true, [] { return Config(); });
	// The second panel is never shown, so the place is restored while it is constructed.
	EXPECT_EQ(second->geometry(), placed);

	second->setGeometry(20000, 20000, 640, 260);
	// Written in the form the panel itself reads, base64 of saveGeometry, since no user could drag
	// a window to this place.
	config_set_string(Config(), "Stats", "geometry",
			  second->saveGeometry().toBase64().constData());
	delete second;
	auto *third = new VEKBasicStats(nullptr, true, [] { return Config(); });
	QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
	EXPECT_TRUE(screen.contains(third->geometry())) << "back on the screen";
	delete third;
	// Leaves no stored place behind for the tests that follow.
	config_remove_value(Config(), "Stats", "geometry");
}

/* A stream to nginx: the time by tick, the bitrate after two or three
 * ticks, the green square; the server lost brings the reconnect countdown,
 * its return the success; stopping the stream while recording keeps the
 * timer and resets LIVE. */
TEST_F(StatusStatsTest, StreamToNginxReconnectsWhileRecording)
{
	rtmp_servers::nginx_rtmp nginx;
	ASSERT_TRUE(Serve(nginx));
	// A retry delay of one second keeps the wait short, and 30 retries leave time for the second
	// server to start before the output gives up.
	Reset("Simple", {{"SimpleOutput", "VBitrate", "800"},
			 {"SimpleOutput", "FilePath", out->path.c_str()},
			 {"Output", "Reconnect", "true"},
			 {"Output", "RetryDelay", "1"},
			 {"Output", "MaxRetries", "30"}});
	main->StartStreaming();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STARTED));
	StopBarTimer();
	ASSERT_TRUE(WaitFrames(Handler()->streamOutput, 15));
	int ticks = 0;
	// The real bytes may need a third tick before a bitrate shows, so the loop allows one, while
	// the check after it demands at least two.
	while (Text("bitrateLabel").isEmpty() && ticks < 3) {
		Tick();
		ticks++;
		EXPECT_EQ(Text("streamTimeLabel"), status_rules::RunningTime("LIVE", ticks));
	}
	EXPECT_GE(ticks, 2);
	EXPECT_TRUE(Text("bitrateLabel").startsWith("kb/s: ")) << ticks;
	EXPECT_NE(Text("bitrateLabel"), "kb/s: 0");
	/* on the green side: a loaded machine may keep a little queued */
	const QColor square = Square();
	EXPECT_EQ(square.green(), 255) << square.name().toStdString();
	EXPECT_LT(square.red(), 255) << square.name().toStdString();
	EXPECT_EQ(square.blue(), 0) << square.name().toStdString();

	main->StartRecording();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
	// Starting the recording may start the refresh again, so it is stopped again before its
	// seconds are counted.
	StopBarTimer();
	Tick();
	EXPECT_EQ(Text("recordTimeLabel"), "REC: 00:00:01") << "the recording's own count";

	/* The stream output's own reports, as a plug-in sees them; the status
	 * bar's handlers were connected first, so their queued calls are
	 * posted by the time these count. */
	std::atomic<int> reconnects = 0, successes = 0;
	signal_handler_t *handler = vek_output_get_signal_handler(Handler()->streamOutput);
	// Without captures the lambda can serve as a plain callback, and the counter travels in data.
	// Output signals can come from another thread, hence the atomic counters.
	auto count = [](void *data, calldata_t *) { ++*static_cast<std::atomic<int> *>(data); };
	signal_handler_connect(handler, "reconnect", count, &reconnects);
	signal_handler_connect(handler, "reconnect_success", count, &successes);
	rtmp_servers::stop(nginx.pid, SIGTERM);
	ASSERT_TRUE(QTest::qWaitFor([&] { return reconnects > 0; }, 30000));
	// Runs the bar's queued reconnect handler; the tick after it then writes the countdown
	// message.
	QCoreApplication::processEvents();
	Tick();
	EXPECT_EQ(Bar()->currentMessage(), QTStr("Basic.StatusBar.Reconnecting").arg(1).arg(1));

	rtmp_servers::nginx_rtmp again;
	// The stream still points at the old port, so the new server has to listen on the same one.
	again.fixed_port = nginx.port;
	ASSERT_TRUE(again.start());
	QString back = QTStr("Basic.StatusBar.ReconnectSuccessful");
	ASSERT_TRUE(QTest::qWaitFor([&] { return successes > 0; }, 30000));
	QCoreApplication::processEvents();
	// Disconnected with the same callback and data as connected, before the counters on this stack
	// go away.
	signal_handler_disconnect(handler, "reconnect", count, &reconnects);
	signal_handler_disconnect(handler, "reconnect_success", count, &successes);
	EXPECT_EQ(Bar()->currentMessage(), back);

	QString rec = Text("recordTimeLabel");
	main->StopStreaming();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPED));
	EXPECT_EQ(Text("streamTimeLabel"), "LIVE: 00:00:00");
	// The recording still needs the refresh, so only the last output to stop removes the timer.
	EXPECT_TRUE(BarTimerExists());
	EXPECT_EQ(Text("recordTimeLabel"), rec);
	Tick();
	EXPECT_NE(Text("recordTimeLabel"), rec);

	main->StopRecording();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	EXPECT_FALSE(BarTimerExists());
	EXPECT_EQ(Text("recordTimeLabel"), "REC: 00:00:00");
}

/* A 20 s delayed stream stopped after five ticks counts both ways. */
TEST_F(StatusStatsTest, DelayedStreamCountsDown)
{
	rtmp_servers::nginx_rtmp nginx;
	ASSERT_TRUE(Serve(nginx));
	Reset("Simple", {{"SimpleOutput", "VBitrate", "800"},
			 {"Output", "DelayEnable", "true"},
			 {"Output", "DelaySec", "20"}});
	main->StartStreaming();
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] { return Text("delayLabel") == QTStr("Basic.StatusBar.DelayStartingIn").arg(20); },
	    30000));
	StopBarTimer();
	// Checked again with the timer stopped, to be sure that no real second passed between the
	// match and the stop.
	EXPECT_EQ(Text("delayLabel"), QTStr("Basic.StatusBar.DelayStartingIn").arg(20));
	Tick(5);
	EXPECT_EQ(Text("delayLabel"), QTStr("Basic.StatusBar.DelayStartingIn").arg(15));

	// Stopping starts a second countdown of the full 20 s while the first still has 15 s to go.
	// The text carries both, and each tick takes one from each.
	main->StopStreaming();
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] {
		    return Text("delayLabel") ==
			   QTStr("Basic.StatusBar.DelayStartingStoppingIn").arg(20).arg(15);
	    },
	    30000));
	EXPECT_EQ(Text("delayLabel"),
		  QTStr("Basic.StatusBar.DelayStartingStoppingIn").arg(20).arg(15));
	Tick();
	EXPECT_EQ(Text("delayLabel"),
		  QTStr("Basic.StatusBar.DelayStartingStoppingIn").arg(19).arg(14));

	// A forced stop doesn't wait for the delay to run out, and it clears the label.
	main->ForceStopStreaming();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPED));
	EXPECT_EQ(Text("delayLabel"), "");
}

/* A recording: its time, the pause blink that keeps the time, the panel's
 * recording row and the time left from start to stop. */
TEST_F(StatusStatsTest, RecordingTimePauseAndPanel)
{
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()},
			 {"SimpleOutput", "RecQuality", "Small"},
			 {"SimpleOutput", "RecEncoder", "x264"},
			 {"SimpleOutput", "RecFormat", "mkv"}});
	// Made before the recording starts, so that the panel is there to react to the start and shows
	// "Calculating" until it has a sample.
	auto *panel = new VEKBasicStats(nullptr, true, [] { return Config(); });
	main->StartRecording();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
	StopBarTimer();
	EXPECT_EQ(PanelValue(panel, "DiskFullIn"), QTStr("Calculating"));
	ASSERT_TRUE(WaitFrames(Handler()->recordOutput, 15));
	Tick(2);
	EXPECT_EQ(Text("recordTimeLabel"), "REC: 00:00:02");

	panel->RefreshStats();
	EXPECT_EQ(PanelValue(panel, "output1Status"), QTStr("Basic.Stats.Status.Recording"));
	EXPECT_EQ(PanelValue(panel, "output1Dropped"), "");
	// Taken after the refresh, so it is no less than what the row shows. Growth beyond a tenth of
	// a MB is then sure to change the row's single decimal.
	uint64_t written = vek_output_get_total_bytes(Handler()->recordOutput);
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] {
		    return vek_output_get_total_bytes(Handler()->recordOutput) >
			   written + 1024 * 1024 / 10;
	    },
	    20000));
	QString before = PanelValue(panel, "output1Megabytes");
	panel->RefreshStats();
	EXPECT_GT(PanelValue(panel, "output1Megabytes").split(' ')[0].toDouble(),
		  before.split(' ')[0].toDouble());
	// Called directly in place of waiting for the panel's own timing. The second call follows at
	// once with nothing new to measure, and must keep the text.
	panel->RecordingTimeLeft();
	QString left = PanelValue(panel, "DiskFullIn");
	EXPECT_TRUE(left.endsWith(QTStr("Minutes"))) << left.toStdString();
	panel->RecordingTimeLeft();
	EXPECT_EQ(PanelValue(panel, "DiskFullIn"), left) << "no sample keeps the last result";

	ASSERT_NE(main->Outputs().PauseButton(), nullptr);
	main->Outputs().PauseButton()->click();
	ASSERT_TRUE(RecordingPausedFlag);
	EXPECT_EQ(Text("recordTimeLabel"), "REC: 00:00:02 (PAUSED)");
	// The icon alternates on each paused tick, so one tick gives the other picture and two bring
	// back this one.
	QImage first = Pixmap("recordIconLabel");
	Tick();
	QImage second = Pixmap("recordIconLabel");
	Tick();
	EXPECT_NE(first, second);
	EXPECT_EQ(Pixmap("recordIconLabel"), first);
	EXPECT_EQ(Text("recordTimeLabel"), "REC: 00:00:02 (PAUSED)");
	main->Outputs().PauseButton()->click();
	Tick();
	// The two paused ticks are not made up for: 2 s before the pause and one after it make 3.
	EXPECT_EQ(Text("recordTimeLabel"), "REC: 00:00:03");

	main->StopRecording();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	EXPECT_EQ(PanelValue(panel, "DiskFullIn"), "");
	delete panel;
	std::vector<std::string> files = FilesIn(out->path);
	// One file shows that the pause and the resume did not split the recording.
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(files[0].substr(files[0].size() - 4), ".mkv");
	EXPECT_EQ(Streams(files[0]), "h264,video,320,180\naac,audio\n");
}

} // namespace
