/* The controls dock on the real main window: buttons pressed with QTest,
 * streams to nginx on loopback, recordings and saved replays read back with
 * ffprobe, the stop-code texts, the checks before a start, pausing,
 * automatic remux, and what active outputs hold. */

#include "output_fixture.hpp"
#include "../../vek-outputs/rtmp-servers.hpp"
#include "../../libvek/platform/dbus_fakes.hpp"

#include "platform.hpp"
#include "dialogs/remux.hpp"
#include "main-window/main-window-form.hpp"
#include "scene-editing/projector.hpp"
#include "widget_pixels.hpp"

#include <vek-frontend-api.h>

#include <util/platform.h>

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QStatusBar>

#include <fstream>
#include <iterator>

#include "tray_driver.hpp"

namespace
{

using namespace output_test;

/* The front-end events raised while it lives, in order. */
class EventLog
{
	static void Record(vek_frontend_event event, void *data)
	{
		static_cast<EventLog *>(data)->events.push_back(event);
	}

      public:
	std::vector<int> events;
	EventLog() { vek_frontend_add_event_callback(Record, this); }
	~EventLog() { vek_frontend_remove_event_callback(Record, this); }

	/* The events among those of interest, in order. */
	std::vector<int> Only(std::initializer_list<int> wanted) const
	{
		std::vector<int> out;
		for (int e : events)
			if (std::find(wanted.begin(), wanted.end(), e) != wanted.end())
				out.push_back(e);
		return out;
	}
};

std::string ReadFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

/* Counts the shows and hides of a widget while it lives, and refuses its
 * close requests, counting them: the program is the suite's. */
class WindowEvents : public QObject
{
	QWidget *const widget;

      public:
	int shows = 0, hides = 0, closes = 0;

	explicit WindowEvents(QWidget *widget) : widget(widget) { widget->installEventFilter(this); }
	~WindowEvents() override { widget->removeEventFilter(this); }

	bool eventFilter(QObject *, QEvent *event) override
	{
		switch (event->type()) {
		case QEvent::Show:
			shows++;
			break;
		case QEvent::Hide:
			hides++;
			break;
		case QEvent::Close:
			closes++;
			event->ignore();
			return true;
		default:
			break;
		}
		return false;
	}
};

/* The balloon the tray shows now, or null. */
QWidget *ShownBalloon()
{
	for (QWidget *w : QApplication::topLevelWidgets())
		if (w->inherits("QBalloonTip") && w->isVisible())
			return w;
	return nullptr;
}

class OutputControlsTest : public OutputTest
{
      protected:
	QPushButton *StreamButton() { return main->ui->streamButton; }
	QPushButton *RecordButton() { return main->ui->recordButton; }

	static void SetGlobal(const char *key, bool value)
	{
		config_set_bool(App()->GlobalConfig(), "BasicWindow", key, value);
	}

	void SetUp() override
	{
		OutputTest::SetUp();
		config_set_string(Config(), "Output", "Reconnect", "false");
		changed.emplace_back("Output", "Reconnect");
	}

	void TearDown() override
	{
		for (const char *key : {"WarnBeforeStoppingStream", "RecordWhenStreaming",
					"WarnBeforeStoppingRecord", "SysTrayMinimizeToTray"})
			config_remove_value(App()->GlobalConfig(), "BasicWindow", key);
		config_remove_value(App()->GlobalConfig(), "General",
				    "WarnedAboutReplayBufferPausing");
		main->Outputs().SetFreeDiskSpace(os_get_free_disk_space);
		delete main->Outputs().VirtualCamSplitButton();
		main->OutputsSetup().SetVirtualCamAvailable(false);
		while (main->Outputs().StartHolds() > 0)
			main->Outputs().ReleaseStarts();
		StopTray();
		if (!main->isVisible()) {
			main->show();
			QTest::qWaitForWindowExposed(main);
		}
		OutputTest::TearDown();
	}

	void Click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

	/* The tray and the pointer on the window's X server. */
	std::unique_ptr<TrayDriver> tray;

	/* Starts the host, then makes the icon as the program's start does
	 * when a tray exists, with "SysTrayEnabled" as given. Qt docks its icon
	 * anew when it handles the host's MANAGER announcement, so an icon
	 * made before that would be torn down under the pointer. */
	void StartTray(bool enabled)
	{
		tray = std::make_unique<TrayDriver>();
		unsigned long window = 0;
		xcb_atom_t manager = 0;
		XEventSeen announced([&](xcb_generic_event_t *event) {
			auto *client = reinterpret_cast<xcb_client_message_event_t *>(event);
			return (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
			       client->type == manager && client->format == 32 && window &&
			       client->data.data32[2] == window;
		});
		ASSERT_TRUE(tray->Start(server->display));
		manager = XInternAtom(tray->pointer, "MANAGER", False);
		window = tray->host->window();
		ASSERT_TRUE(QTest::qWaitFor([&] { return announced.seen > 0; }, 10000));
		ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
		SetGlobal("SysTrayEnabled", enabled);
		main->Tray().UpdateSystemTray(true);
		ASSERT_NE(main->Tray().Icon(), nullptr);
	}

	bool Docked() { return tray->Docked(); }
	void WaitDocked() { ASSERT_TRUE(QTest::qWaitFor([&] { return Docked(); }, 10000)); }

	/* Left clicks on the icon, then waits until the program is done with
	 * them: the clicks handled, no click waiting to act and the window's
	 * zero-delay show or hide run. */
	void ClickIconAndSettle(int clicks, int offset)
	{
		tray->ClickIcon(1, clicks, offset);
		ASSERT_TRUE(tray->Passed(main->winId()));
		QCoreApplication::processEvents();
		ASSERT_TRUE(QTest::qWaitFor([] { return !main->Tray().ClickPending(); }, 10000));
		QCoreApplication::processEvents();
	}

	/* The tray goes as it came: the icon first, then its host. */
	void StopTray()
	{
		main->Tray().RemoveIcon();
		if (tray) {
			EXPECT_TRUE(QTest::qWaitFor([&] { return tray->host->icons().empty(); }, 10000));
		}
		tray.reset();
		config_remove_value(App()->GlobalConfig(), "BasicWindow", "SysTrayEnabled");
	}
};

/* The stream button streams to nginx, with the recording that goes with
 * it; the button follows the output's reports. */
TEST_F(OutputControlsTest, StreamButtonStreamsToNginxAndRecordsAlong)
{
	rtmp_servers::nginx_rtmp nginx;
	TempDir recorded;
	ASSERT_TRUE(nginx.start(false, recorded.path.string()));
	vek_service_t *service = CustomServer(nginx.port);
	main->Service().SetService(service);
	SetGlobal("RecordWhenStreaming", true);
	Reset("Simple", {{"SimpleOutput", "VBitrate", "800"},
			 {"SimpleOutput", "FilePath", out->path.c_str()}});
	EventLog log;

	Click(StreamButton());
	EXPECT_EQ(StreamButton()->text(), QTStr("Basic.Main.Connecting"));
	EXPECT_FALSE(StreamButton()->isEnabled());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STARTED));
	EXPECT_EQ(StreamButton()->text(), QTStr("Basic.Main.StopStreaming"));
	EXPECT_TRUE(StreamButton()->isEnabled());
	EXPECT_TRUE(StreamButton()->isChecked());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
	EXPECT_FALSE(main->ui->profileMenu->isEnabled()) << "outputs run";
	EXPECT_EQ(TaskbarOverlayGetStatus(), 1);
	ASSERT_TRUE(WaitFrames(Handler()->streamOutput, 45));

	Click(StreamButton());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPED));
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	EXPECT_EQ(StreamButton()->text(), QTStr("Basic.Main.StartStreaming"));
	EXPECT_FALSE(StreamButton()->isChecked());
	EXPECT_EQ(RecordButton()->text(), QTStr("Basic.Main.StartRecording"));
	EXPECT_TRUE(main->ui->profileMenu->isEnabled()) << "the last output stopped";
	EXPECT_EQ(TaskbarOverlayGetStatus(), 0);
	EXPECT_EQ(
	    log.Only({VEK_FRONTEND_EVENT_STREAMING_STARTING, VEK_FRONTEND_EVENT_STREAMING_STARTED,
		      VEK_FRONTEND_EVENT_STREAMING_STOPPING, VEK_FRONTEND_EVENT_STREAMING_STOPPED}),
	    std::vector<int>(
		{VEK_FRONTEND_EVENT_STREAMING_STARTING, VEK_FRONTEND_EVENT_STREAMING_STARTED,
		 VEK_FRONTEND_EVENT_STREAMING_STOPPING, VEK_FRONTEND_EVENT_STREAMING_STOPPED}));

	fs::path flv = recorded.path / "program.flv";
	ASSERT_TRUE(QTest::qWaitFor([&] { return !Streams(flv.string()).empty(); }, 20000));
	EXPECT_EQ(Sorted(Streams(flv.string())), "aac,audio\nh264,video,320,180\n");
	std::vector<std::string> files = FilesIn(out->path);
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(Streams(files[0]), "h264,video,320,180\naac,audio\n");
	vek_service_release(service);
}

/* A server gone mid-stream: the description with the output's error while
 * the window shows, the description alone in the tray while it is hidden;
 * a closed port gives the connect-failed text. */
TEST_F(OutputControlsTest, LostAndRefusedStreamsTellWhy)
{
	StartTray(true);
	WaitDocked();
	for (bool hidden : {false, true}) {
		SCOPED_TRACE(hidden ? "hidden" : "visible");
		events.clear();
		rtmp_servers::nginx_rtmp nginx;
		ASSERT_TRUE(nginx.start());
		vek_service_t *service = CustomServer(nginx.port);
		main->Service().SetService(service);
		Reset("Simple", {{"SimpleOutput", "VBitrate", "800"}});
		MessageBoxes boxes;
		main->StartStreaming();
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STARTED));
		ASSERT_TRUE(WaitFrames(Handler()->streamOutput, 15));
		if (hidden) {
			main->hide();
			ASSERT_TRUE(QTest::qWaitFor([] { return !main->isVisible(); }, 5000));
		}
		rtmp_servers::stop(nginx.pid, SIGTERM);
		/* The stop code shows in the text the operator reads: the box
		 * while the window shows, the tray balloon while it hides. */
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPED));
		QString description = QTStr("Output.ConnectFail.Disconnected");
		if (hidden) {
			EXPECT_TRUE(boxes.titles.isEmpty());
			QWidget *balloon = nullptr;
			EXPECT_TRUE(QTest::qWaitFor([&] { return (balloon = ShownBalloon()); }, 10000));
			if (balloon) {
				QStringList texts;
				for (QLabel *label : balloon->findChildren<QLabel *>())
					if (!label->text().isEmpty())
						texts << label->text();
				EXPECT_EQ(texts, QStringList({"Devud-VEK-Real-Time", description}));
			}
			main->show();
			QTest::qWaitForWindowExposed(main);
		} else {
			ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.titles.isEmpty(); }, 5000));
			EXPECT_EQ(boxes.titles, QStringList(QTStr("Output.ConnectFail.Title")));
			QString error =
			    Handler()->streamOutput
				? QT_UTF8(vek_output_get_last_error(Handler()->streamOutput))
				: QString();
			EXPECT_TRUE(boxes.texts[0].startsWith(description + "\n\n"))
			    << boxes.texts[0].toStdString();
			if (!error.isEmpty()) {
				EXPECT_EQ(boxes.texts[0], description + "\n\n" + error);
			}
		}
		EXPECT_EQ(StreamButton()->text(), QTStr("Basic.Main.StartStreaming"));
		vek_service_release(service);
	}

	events.clear();
	vek_service_t *closed = CustomServer(rtmp_servers::free_port());
	main->Service().SetService(closed);
	MessageBoxes boxes;
	main->StartStreaming();
	ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.titles.isEmpty(); }, 30000));
	EXPECT_EQ(boxes.titles, QStringList(QTStr("Output.ConnectFail.Title")));
	EXPECT_TRUE(boxes.texts[0].startsWith(QTStr("Output.ConnectFail.ConnectFailed")))
	    << boxes.texts[0].toStdString();
	EXPECT_EQ(Seen(VEK_FRONTEND_EVENT_STREAMING_STARTED), 0);
	vek_service_release(closed);
}

/* The stop codes as the handler reports them, with and without an error. */
TEST_F(OutputControlsTest, StreamStopCodesChooseTheirText)
{
	const struct {
		int code;
		const char *error;
		QString title, text;
	} cases[] = {
	    {0, "ignored", "", ""},
	    {-3, "server said no", QTStr("Output.ConnectFail.Title"),
	     QTStr("Output.ConnectFail.InvalidStream")},
	    {-4, "broken", QTStr("Output.ConnectFail.Title"),
	     QTStr("Output.ConnectFail.Error") + "\n\nbroken"},
	    {-8, "", QTStr("Output.StreamEncodeError.Title"),
	     QTStr("Output.StreamEncodeError.Msg")},
	    {-8, "no frames", QTStr("Output.StreamEncodeError.Title"),
	     QTStr("Output.StreamEncodeError.Msg.LastError").arg("no frames")},
	};
	Reset("Simple");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.code);
		MessageBoxes boxes;
		main->Outputs().StreamStopping();
		ASSERT_TRUE(main->Outputs().StreamStopPending());
		main->Outputs().StreamingStop(c.code, QString(c.error));
		if (c.title.isEmpty()) {
			QTest::qWait(100);
			EXPECT_TRUE(boxes.titles.isEmpty());
		} else {
			ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.titles.isEmpty(); }, 5000));
			EXPECT_EQ(boxes.titles, QStringList(c.title));
			EXPECT_EQ(boxes.texts, QStringList(c.text));
		}
		EXPECT_FALSE(main->Outputs().StreamStopPending());
		EXPECT_EQ(StreamButton()->text(), QTStr("Basic.Main.StartStreaming"));
	}
}

/* A delayed stream puts a menu on the button until its final stop. */
TEST_F(OutputControlsTest, DelayMenuFollowsTheDelayedStream)
{
	Reset("Simple");
	main->Outputs().StreamDelayStarting(20);
	QMenu *menu = StreamButton()->menu();
	ASSERT_NE(menu, nullptr);
	ASSERT_EQ(menu->actions().size(), 2);
	EXPECT_EQ(menu->actions()[0]->text(), QTStr("Basic.Main.StopStreaming"));
	EXPECT_EQ(menu->actions()[1]->text(), QTStr("Basic.Main.ForceStopStreaming"));
	EXPECT_TRUE(StreamButton()->isChecked());

	main->Outputs().StreamDelayStopping(20);
	menu = StreamButton()->menu();
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(menu->actions()[0]->text(), QTStr("Basic.Main.StartStreaming"));
	EXPECT_EQ(menu->actions()[1]->text(), QTStr("Basic.Main.ForceStopStreaming"));
	EXPECT_EQ(StreamButton()->text(), QTStr("Basic.Main.StartStreaming"));
	EXPECT_EQ(main->ui->statusbar->findChild<QLabel *>("delayLabel")->text(),
		  QTStr("Basic.StatusBar.DelayStartingStoppingIn").arg(20).arg(20));

	main->Outputs().StreamingStop(0, "");
	EXPECT_EQ(StreamButton()->menu(), nullptr);
	EXPECT_EQ(main->Outputs().StreamDelayMenu(), nullptr);
}

/* While a settings dialog is open nothing starts; a hidden window stops
 * without asking. */
TEST_F(OutputControlsTest, BlockedStartsAndUnaskedStops)
{
	rtmp_servers::nginx_rtmp nginx;
	ASSERT_TRUE(nginx.start());
	vek_service_t *service = CustomServer(nginx.port);
	main->Service().SetService(service);
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()}});
	EventLog log;
	main->Outputs().HoldStarts();
	main->StartStreaming();
	main->StartRecording();
	main->StartReplayBuffer();
	EXPECT_TRUE(log.events.empty());
	EXPECT_FALSE(Handler()->Active());
	main->Outputs().ReleaseStarts();

	SetGlobal("WarnBeforeStoppingStream", true);
	main->StartStreaming();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STARTED));
	main->hide();
	ASSERT_TRUE(QTest::qWaitFor([] { return !main->isVisible(); }, 5000));
	MessageBoxes boxes;
	main->StreamButtonClicked();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPED));
	EXPECT_TRUE(boxes.titles.isEmpty());
	vek_service_release(service);
}

/* The record button records into the folder; remux afterwards makes an
 * ".mp4" beside the ".mkv". */
TEST_F(OutputControlsTest, RecordButtonRecordsAndRemuxes)
{
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()},
			 {"SimpleOutput", "RecQuality", "Stream"},
			 {"Video", "AutoRemux", "true"}});
	EventLog log;
	EXPECT_LT(BlueShare(RecordButton()->grab().toImage()), 0.05);
	Click(RecordButton());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
	EXPECT_TRUE(RecordButton()->isChecked());
	EXPECT_GT(BlueShare(RecordButton()->grab().toImage()), 0.5) << "drawn pressed";
	EXPECT_EQ(RecordButton()->text(), QTStr("Basic.Main.StopRecording"));
	EXPECT_EQ(main->Outputs().PauseButton(), nullptr)
	    << "the recording shares the stream's encoder";
	ASSERT_TRUE(WaitFrames(Handler()->recordOutput, 45));
	/* The remux may end before the stop is seen here. */
	QSignalSpy messages(main->ui->statusbar, &QStatusBar::messageChanged);
	Click(RecordButton());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	EXPECT_FALSE(RecordButton()->isChecked());
	EXPECT_EQ(
	    log.Only({VEK_FRONTEND_EVENT_RECORDING_STARTING, VEK_FRONTEND_EVENT_RECORDING_STARTED,
		      VEK_FRONTEND_EVENT_RECORDING_STOPPING, VEK_FRONTEND_EVENT_RECORDING_STOPPED}),
	    std::vector<int>(
		{VEK_FRONTEND_EVENT_RECORDING_STARTING, VEK_FRONTEND_EVENT_RECORDING_STARTED,
		 VEK_FRONTEND_EVENT_RECORDING_STOPPING, VEK_FRONTEND_EVENT_RECORDING_STOPPED}));

	std::string mkv = Handler()->CurrentRecordingPath();
	EXPECT_EQ(fs::path(mkv).extension(), ".mkv");
	std::string mp4 = fs::path(mkv).replace_extension(".mp4").string();
	ASSERT_TRUE(
	    QTest::qWaitFor([] { return main->findChildren<VEKRemux *>().empty(); }, 30000));
	EXPECT_EQ(Streams(mp4), "h264,video,320,180\naac,audio\n");
	QStringList shown;
	/* a loaded machine may also see the encoder fall behind, which the
	 * bar says in passing */
	for (const QList<QVariant> &message : messages)
		if (!message[0].toString().isEmpty() &&
		    message[0].toString() != QTStr("HighResourceUsage"))
			shown << message[0].toString();
	EXPECT_EQ(shown, QStringList({QTStr("Basic.StatusBar.RecordingSavedTo").arg(QT_UTF8(mkv.c_str())),
				      QTStr("Basic.StatusBar.AutoRemuxedTo").arg(QT_UTF8(mp4.c_str()))}));
}

/* Remux leaves AVI files alone and never writes over what it reads. */
TEST_F(OutputControlsTest, RemuxSkipsAviAndMp4)
{
	Reset("Simple", {{"Video", "AutoRemux", "true"}});
	for (const char *name : {"clip.AVI", "clip.mp4"}) {
		SCOPED_TRACE(name);
		fs::path file = out->path / name;
		Capture("ffmpeg -v error -f lavfi -i testsrc=size=64x36:rate=10:duration=1 " +
			Quote(file.string()));
		std::string before = ReadFile(file.string());
		ASSERT_FALSE(before.empty());
		main->Outputs().AutoRemux(QT_UTF8(file.c_str()), true);
		EXPECT_TRUE(main->findChildren<VEKRemux *>().empty());
		EXPECT_EQ(ReadFile(file.string()), before);
	}
	EXPECT_EQ(FilesIn(out->path).size(), 2u);
}

/* The folder and free-space checks before a start, and the watch. */
TEST_F(OutputControlsTest, RecordingNeedsAFolderAndSpace)
{
	for (std::string folder : {std::string(), (out->path / "missing").string()}) {
		SCOPED_TRACE(folder);
		Reset("Simple", {{"SimpleOutput", "FilePath", folder.c_str()}});
		EventLog log;
		MessageBoxes boxes;
		RecordButton()->setChecked(true);
		main->StartRecording();
		EXPECT_EQ(boxes.titles, QStringList(QTStr("Output.BadPath.Title")));
		EXPECT_TRUE(log.events.empty());
		EXPECT_FALSE(RecordButton()->isChecked());
	}

	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()},
			 {"SimpleOutput", "RecQuality", "Small"},
			 {"SimpleOutput", "RecRB", "true"}});
	int64_t free = 52428799;
	main->Outputs().SetFreeDiskSpace([&](const char *) { return free; });
	{
		MessageBoxes boxes;
		main->StartRecording();
		EXPECT_EQ(boxes.titles, QStringList(QTStr("Output.RecordNoSpace.Title")));
		EXPECT_FALSE(Handler()->RecordingActive());
	}
	free = 52428800;
	main->StartRecording();
	main->StartReplayBuffer();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_STARTED));
	ASSERT_TRUE(WaitFrames(Handler()->recordOutput, 15));
	main->Outputs().CheckDiskSpaceRemaining();
	EXPECT_TRUE(Handler()->RecordingActive()) << "enough space";

	free = 1024;
	MessageBoxes boxes;
	main->Outputs().CheckDiskSpaceRemaining();
	EXPECT_EQ(boxes.titles, QStringList(QTStr("Output.RecordNoSpace.Title")));
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_STOPPED));
}

/* The pause button comes only for a recording with its own encoder; pause
 * and resume reach the output and the overlay. */
TEST_F(OutputControlsTest, PauseButtonForOwnEncoders)
{
	const struct {
		const char *mode, *section, *key, *value;
		bool pause;
	} cases[] = {
	    {"Simple", "SimpleOutput", "RecQuality", "Stream", false},
	    {"Advanced", "AdvOut", "RecEncoder", "none", false},
	    {"Simple", "SimpleOutput", "RecQuality", "Small", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		events.clear();
		Reset(c.mode, {{"SimpleOutput", "FilePath", out->path.c_str()},
			       {"AdvOut", "RecFilePath", out->path.c_str()},
			       {c.section, c.key, c.value}});
		main->StartRecording();
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
		ASSERT_TRUE(WaitFrames(Handler()->recordOutput, 15));
		EXPECT_EQ(main->Outputs().PauseButton() != nullptr, c.pause);
		if (c.pause) {
			EXPECT_EQ(main->ui->recordingLayout->indexOf(main->Outputs().PauseButton()),
				  1);
			QLabel *recTime =
			    main->ui->statusbar->findChild<QLabel *>("recordTimeLabel");
			QLabel *recIcon =
			    main->ui->statusbar->findChild<QLabel *>("recordIconLabel");
			QImage active = recIcon->pixmap().toImage();
			Click(main->Outputs().PauseButton());
			EXPECT_TRUE(recTime->text().endsWith(" (PAUSED)"));
			EXPECT_NE(recIcon->pixmap().toImage(), active);
			EXPECT_TRUE(vek_output_paused(Handler()->recordOutput));
			EXPECT_FALSE(main->Outputs().PauseButton()->icon().pixmap(16).isNull());
			EXPECT_TRUE(RecordingPausedFlag);
			EXPECT_TRUE(main->Outputs().PauseButton()->isChecked());
			EXPECT_EQ(TaskbarOverlayGetStatus(), 2);
			Click(main->Outputs().PauseButton());
			EXPECT_FALSE(vek_output_paused(Handler()->recordOutput));
			EXPECT_FALSE(main->Outputs().PauseButton()->isChecked());
			EXPECT_EQ(TaskbarOverlayGetStatus(), 1);
			EXPECT_EQ(recIcon->pixmap().toImage(), active);
		}
		main->StopRecording();
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
		EXPECT_EQ(main->Outputs().PauseButton(), nullptr);
	}
}

/* The replay buffer's split button: saving names a file that ffprobe
 * reads; the save button only while it runs. */
TEST_F(OutputControlsTest, ReplayBufferButtonSaves)
{
	{
		Reset("Simple", {{"SimpleOutput", "FilePath", (out->path / "missing").c_str()},
				 {"SimpleOutput", "RecRB", "true"}});
		ASSERT_NE(main->Outputs().ReplaySplitButton(), nullptr);
		MessageBoxes boxes;
		Click(main->Outputs().ReplaySplitButton()->first());
		EXPECT_EQ(boxes.titles, QStringList(QTStr("Output.BadPath.Title")));
		EXPECT_FALSE(main->Outputs().ReplaySplitButton()->first()->isChecked());
	}

	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()},
			 {"SimpleOutput", "RecRB", "true"},
			 {"SimpleOutput", "RecRBTime", "2"},
			 {"SimpleOutput", "RecQuality", "Small"}});
	ControlsSplitButton *split = main->Outputs().ReplaySplitButton();
	ASSERT_NE(split, nullptr);
	/* Index 2 of the controls, which here hold the record row alone
	 * before it: right after that row. */
	EXPECT_EQ(main->ui->buttonsVLayout->indexOf(split),
		  main->ui->buttonsVLayout->indexOf(main->ui->recordingLayout) + 1);
	EXPECT_EQ(split->second(), nullptr) << "no save button while stopped";
	Click(split->first());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_STARTED));
	EXPECT_EQ(split->first()->text(), QTStr("Basic.Main.StopReplayBuffer"));
	ASSERT_NE(split->second(), nullptr);
	ASSERT_TRUE(WaitFrames(Handler()->replayOutput, 45));
	Click(split->second());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_SAVED));
	QString shown = main->ui->statusbar->currentMessage();
	QString form = QTStr("Basic.StatusBar.ReplayBufferSavedTo");
	QString prefix = form.left(form.indexOf("%1"));
	QString suffix = form.mid(form.indexOf("%1") + 2);
	ASSERT_TRUE(shown.startsWith(prefix) && shown.endsWith(suffix)) << shown.toStdString();
	std::string file =
	    shown.mid(prefix.size(), shown.size() - prefix.size() - suffix.size()).toStdString();
	EXPECT_EQ(Streams(file), "h264,video,320,180\naac,audio\n");

	Click(split->first());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_STOPPED));
	EXPECT_EQ(split->second(), nullptr);

	MessageBoxes boxes;
	main->Outputs().ReplayBufferStop(-8);
	ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.titles.isEmpty(); }, 5000));
	EXPECT_EQ(boxes.texts, QStringList(QTStr("Output.RecordError.Msg")));
}

/* Pausing the recording while the replay buffer runs warns, each time,
 * until the box is told not to; a refused pause leaves the button as the
 * output is. */
TEST_F(OutputControlsTest, PauseBesideReplayBufferWarnsUntilToldNotTo)
{
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()},
			 {"SimpleOutput", "RecRB", "true"},
			 {"SimpleOutput", "RecRBTime", "2"},
			 {"SimpleOutput", "RecQuality", "Small"}});
	main->StartRecording();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
	ASSERT_NE(main->Outputs().PauseButton(), nullptr);
	ASSERT_NE(main->Outputs().ReplaySplitButton(), nullptr);
	Click(main->Outputs().ReplaySplitButton()->first());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_STARTED));
	vek_output_t *record = Handler()->recordOutput;

	/* A pause asked before the last resume has passed the encoders is
	 * refused, so it is asked again until it holds. */
	int shownWrong = 0;
	auto click = [&] {
		Click(main->Outputs().PauseButton());
		if (main->Outputs().PauseButton()->isChecked() != vek_output_paused(record))
			shownWrong++;
	};
	auto pauseHeld = [&] {
		return QTest::qWaitFor(
		    [&] {
			    click();
			    return vek_output_paused(record);
		    },
		    20000);
	};

	MessageBoxes boxes;
	const QString title = QTStr("Output.ReplayBuffer.PauseWarning.Title");
	ASSERT_TRUE(pauseHeld());
	ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.titles.size() == 1; }, 10000));
	click();
	EXPECT_FALSE(vek_output_paused(record));

	boxes.tick = true;
	ASSERT_TRUE(pauseHeld());
	ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.titles.size() == 2; }, 10000));
	EXPECT_TRUE(
	    config_get_bool(App()->GlobalConfig(), "General", "WarnedAboutReplayBufferPausing"));
	click();

	ASSERT_TRUE(pauseHeld());
	QCoreApplication::processEvents();
	EXPECT_EQ(boxes.titles, QStringList({title, title}));
	EXPECT_EQ(shownWrong, 0);

	/* The replay buffer shares the paused encoders: it ends only once
	 * they run again. */
	click();
	ASSERT_FALSE(vek_output_paused(record));
	main->StopReplayBuffer();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_STOPPED));
	main->StopRecording();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
}

/* No camera button without the camera; with it, the button starts and
 * stops the camera output, which gets the program's frames. */
TEST_F(OutputControlsTest, VirtualCameraButtonRunsTheCamera)
{
	ASSERT_FALSE(main->OutputsSetup().VirtualCamAvailable());
	EXPECT_EQ(main->Outputs().VirtualCamSplitButton(), nullptr);
	EXPECT_EQ(Handler()->vcamOutput, nullptr);

	TestCamera::Register();
	main->OutputsSetup().SetVirtualCamAvailable(true);
	main->Outputs().AddVirtualCamButton();
	main->OutputsSetup().Clear();
	Reset("Simple");
	ASSERT_NE(Handler()->vcamOutput, nullptr);
	ASSERT_NE(main->Outputs().VirtualCamSplitButton(), nullptr);
	QAbstractButton *button = main->Outputs().VirtualCamSplitButton()->first();
	EXPECT_EQ(button->text(), QTStr("Basic.Main.StartVirtualCam"));

	/* A button added to the shown dock shows from the event loop. */
	ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible(); }, 10000));
	Click(button);
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_VIRTUALCAM_STARTED));
	EXPECT_EQ(button->text(), QTStr("Basic.Main.StopVirtualCam"));
	EXPECT_TRUE(button->isChecked());
	/* The camera plug-in's own output when it is loaded, else the stand-in. */
	vek_output_t *camera = Handler()->vcamOutput;
	EXPECT_TRUE(
	    QTest::qWaitFor([&] { return vek_output_get_total_frames(camera) >= 10; }, 20000));

	Click(button);
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_VIRTUALCAM_STOPPED));
	EXPECT_EQ(button->text(), QTStr("Basic.Main.StartVirtualCam"));
	EXPECT_FALSE(button->isChecked());
	EXPECT_FALSE(VirtualCamActiveFlag);
}

/* The outputs hold one inhibition between them, on the screen saver of the
 * session bus: taken by the first to start, given back by the last to stop. */
TEST_F(OutputControlsTest, OneInhibitionWhileAnyOutputRuns)
{
	/* The session bus is then found at the runtime folder's "bus". */
	const char *env = getenv("DBUS_SESSION_BUS_ADDRESS");
	std::string savedBus = env ? env : "";
	unsetenv("DBUS_SESSION_BUS_ADDRESS");
	fs::path socket = dir->path / "run/bus";
	{
		dbus_fakes::Bus bus(socket.string());
		ASSERT_FALSE(bus.address.empty());
		dbus_fakes::FakeService saver(bus.address, "org.freedesktop.ScreenSaver");
		/* A failed stop's box must not hold the waits below. */
		MessageBoxes boxes;

		rtmp_servers::nginx_rtmp nginx;
		TempDir recorded;
		ASSERT_TRUE(nginx.start(false, recorded.path.string()));
		vek_service_t *service = CustomServer(nginx.port);
		main->Service().SetService(service);
		Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()}});

		Click(StreamButton());
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STARTED));
		Click(RecordButton());
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
		EXPECT_EQ(saver.taken(),
			  std::vector<std::string>{"org.freedesktop.ScreenSaver.Inhibit("
						   "'Devud-VEK-Real-Time' "
						   "'VEK Video/audio' )"});
		EXPECT_EQ(App()->SleepInhibitCount(), 1);

		Click(StreamButton());
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPED));
		EXPECT_EQ(saver.taken(), std::vector<std::string>{}) << "the recording still runs";
		EXPECT_EQ(App()->SleepInhibitCount(), 1);

		Click(RecordButton());
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
		EXPECT_EQ(saver.taken(),
			  std::vector<std::string>{"org.freedesktop.ScreenSaver.UnInhibit(77 )"});
		EXPECT_EQ(App()->SleepInhibitCount(), 0);
		vek_service_release(service);
	}
	fs::remove(socket);
	if (!savedBus.empty())
		setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
}

/* Without a tray host there is no icon, so no balloon: the report goes
 * nowhere and nothing fails. */
TEST_F(OutputControlsTest, NoTrayHostNoIcon)
{
	if (QSystemTrayIcon::isSystemTrayAvailable())
		GTEST_SKIP() << "a tray host runs on this display";
	EXPECT_EQ(main->Tray().Icon(), nullptr);
	EXPECT_EQ(main->Tray().TrayEntryAction(OutputControls::TrayEntry::Stream), nullptr);
	main->Tray().UpdateSystemTray(false);
	EXPECT_EQ(main->Tray().Icon(), nullptr);
	main->Tray().SysTrayNotify("nobody sees this", QSystemTrayIcon::Warning);
	EXPECT_EQ(ShownBalloon(), nullptr);
}

/* The icon docks in the tray while "SysTrayEnabled" holds and leaves it
 * when that is cleared. A left click on it hides the window and the next
 * shows it again, as does the show/hide entry, whose text says which it
 * will do. */
TEST_F(OutputControlsTest, TrayIconFollowsSettingAndClicksShowAndHide)
{
	StartTray(false);
	EXPECT_FALSE(main->Tray().Icon()->isVisible());
	for (bool enabled : {true, false, true}) {
		SetGlobal("SysTrayEnabled", enabled);
		main->Tray().UpdateSystemTray(false);
		ASSERT_TRUE(QTest::qWaitFor([&] { return Docked() == enabled; }, 10000));
		EXPECT_EQ(main->Tray().Icon()->isVisible(), enabled);
	}
	EXPECT_EQ(main->Tray().ShowHideAction()->text(), QTStr("Basic.SystemTray.Hide"));

	/* The clicks land apart by more than the double-click distance. */
	tray->ClickIcon(1, 1, -6);
	ASSERT_TRUE(QTest::qWaitFor([] { return !main->isVisible(); }, 10000));
	EXPECT_EQ(main->Tray().ShowHideAction()->text(), QTStr("Basic.SystemTray.Show"));
	tray->ClickIcon(1, 1, 6);
	ASSERT_TRUE(QTest::qWaitFor([] { return main->isVisible(); }, 10000));
	EXPECT_EQ(main->Tray().ShowHideAction()->text(), QTStr("Basic.SystemTray.Hide"));

	tray->ClickIcon(3);
	ASSERT_TRUE(QTest::qWaitFor([] { return main->Tray().Menu()->isVisible(); }, 10000));
	tray->ClickEntry(main->Tray().Menu(), main->Tray().ShowHideAction());
	ASSERT_TRUE(QTest::qWaitFor([] { return !main->isVisible(); }, 10000));
	EXPECT_EQ(main->Tray().ShowHideAction()->text(), QTStr("Basic.SystemTray.Show"));
}

/* A right click on the icon opens the menu in its order, the projector
 * submenus listing the screens. Its entries act: the preview projector
 * fills the screen with the preview; the record entry starts and stops a
 * recording ffprobe reads, its text and the icon following it. */
TEST_F(OutputControlsTest, TrayMenuListsEntriesThatAct)
{
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()}});
	StartTray(true);
	WaitDocked();
	QMenu *menu = main->Tray().Menu();
	auto open = [&] {
		tray->ClickIcon(3);
		return QTest::qWaitFor([&] { return menu->isVisible(); }, 10000);
	};
	auto shows = [&](TrayState state) {
		return main->Tray().Icon()->icon().pixmap(22).toImage() ==
		       TrayIcon(state).pixmap(22).toImage();
	};

	ASSERT_TRUE(open());
	QStringList texts;
	for (QAction *action : menu->actions())
		texts << (action->isSeparator() ? "-" : action->text());
	EXPECT_EQ(texts, QStringList({QTStr("Basic.SystemTray.Hide"), "-",
				      QTStr("PreviewProjector"), QTStr("StudioProgramProjector"),
				      "-", QTStr("Basic.Main.StartStreaming"),
				      QTStr("Basic.Main.StartRecording"),
				      QTStr("Basic.Main.StartReplayBuffer"),
				      QTStr("Basic.Main.StartVirtualCam"), "-", QTStr("Exit")}));
	EXPECT_FALSE(
	    main->Tray().TrayEntryAction(OutputControls::TrayEntry::ReplayBuffer)->isEnabled())
	    << "no replay buffer configured";
	EXPECT_FALSE(
	    main->Tray().TrayEntryAction(OutputControls::TrayEntry::VirtualCam)->isEnabled())
	    << "no camera";
	for (QMenu *projectors :
	     {main->Tray().PreviewProjectorMenu(), main->Tray().ProgramProjectorMenu()}) {
		ASSERT_NE(projectors, nullptr);
		QStringList monitors;
		for (QAction *action : projectors->actions())
			monitors << action->text();
		EXPECT_EQ(monitors, QStringList("(1): 2560x1440 @ 0,0"));
	}

	QMenu *preview = main->Tray().PreviewProjectorMenu();
	tray->ClickEntry(menu, preview->menuAction());
	ASSERT_TRUE(QTest::qWaitFor([&] { return preview->isVisible(); }, 10000));
	tray->ClickEntry(preview, preview->actions().value(0));
	ASSERT_TRUE(
	    QTest::qWaitFor([] { return main->Projectors().OpenProjectors().size() == 1; }, 10000));
	VEKProjector *projector = main->Projectors().OpenProjectors()[0];
	EXPECT_EQ(projector->GetProjectorType(), ProjectorType::Preview);
	EXPECT_EQ(projector->GetMonitor(), 0);
	/* The green block of the picture's top left corner, red elsewhere. */
	auto pixel = [](int x, int y) {
		return QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage().pixel(0, 0);
	};
	auto near = [](QRgb c, int r, int g, int b) {
		return std::abs(qRed(c) - r) < 40 && std::abs(qGreen(c) - g) < 40 &&
		       std::abs(qBlue(c) - b) < 40;
	};
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] { return near(pixel(100, 100), 0, 255, 0) && near(pixel(1800, 1000), 255, 0, 0); },
	    20000));
	main->Projectors().DeleteProjector(projector);

	EXPECT_TRUE(shows(TrayState::Idle));
	ASSERT_TRUE(open());
	tray->ClickEntry(menu, main->Tray().TrayEntryAction(OutputControls::TrayEntry::Record));
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
	EXPECT_EQ(main->Tray().TrayEntryAction(OutputControls::TrayEntry::Record)->text(),
		  QTStr("Basic.Main.StopRecording"));
	EXPECT_TRUE(shows(TrayState::Active));
	ASSERT_TRUE(WaitFrames(Handler()->recordOutput, 15));
	ASSERT_TRUE(open());
	tray->ClickEntry(menu, main->Tray().TrayEntryAction(OutputControls::TrayEntry::Record));
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	EXPECT_EQ(main->Tray().TrayEntryAction(OutputControls::TrayEntry::Record)->text(),
		  QTStr("Basic.Main.StartRecording"));
	EXPECT_TRUE(shows(TrayState::Idle));
	std::vector<std::string> files = FilesIn(out->path);
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(Streams(files[0]), "h264,video,320,180\naac,audio\n");

	/* Exit asks the window to close; refused here, where the program is the
	 * suite's. */
	WindowEvents events(main);
	ASSERT_TRUE(open());
	tray->ClickEntry(menu, main->Tray().ExitAction());
	ASSERT_TRUE(QTest::qWaitFor([&] { return events.closes == 1; }, 10000));
	EXPECT_TRUE(main->isVisible());
}

/* A double click on the icon neither shows nor hides the window, though
 * the tray reports each of its presses as a click too. */
TEST_F(OutputControlsTest, DoubleClickOnTheIconChangesNothing)
{
	StartTray(true);
	WaitDocked();
	QSignalSpy activated(main->Tray().Icon(), &QSystemTrayIcon::activated);
	for (bool visible : {true, false}) {
		SCOPED_TRACE(visible ? "shown" : "hidden");
		if (!visible) {
			ClickIconAndSettle(1, -6);
			ASSERT_FALSE(main->isVisible()) << "a single click hides";
		}
		activated.clear();
		WindowEvents events(main);
		ClickIconAndSettle(2, 6);
		bool doubled = false;
		for (const QList<QVariant> &args : activated)
			doubled |= args[0].value<QSystemTrayIcon::ActivationReason>() ==
				   QSystemTrayIcon::DoubleClick;
		EXPECT_TRUE(doubled) << "taken for a double click";
		EXPECT_EQ(main->isVisible(), visible);
		EXPECT_EQ(events.shows + events.hides, 0);
	}
	ClickIconAndSettle(1, -6);
	EXPECT_TRUE(main->isVisible()) << "a single click shows";
}

/* Hidden to the tray and shown again, the window takes its open dialogs
 * along and puts them back where they were; a closed one stays closed. */
TEST_F(OutputControlsTest, HidingToTheTrayTakesOpenDialogsAlong)
{
	StartTray(true);
	WaitDocked();
	QDialog first(main), second(main), closed(main);
	first.setGeometry(300, 200, 240, 120);
	second.setGeometry(1200, 700, 320, 160);
	for (QDialog *dialog : {&first, &second}) {
		dialog->show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
	}
	const QPoint firstAt = tray->OnRoot(first.winId());
	const QPoint secondAt = tray->OnRoot(second.winId());

	ClickIconAndSettle(1, -6);
	ASSERT_FALSE(main->isVisible());
	EXPECT_FALSE(first.isVisible());
	EXPECT_FALSE(second.isVisible());

	ClickIconAndSettle(1, 6);
	ASSERT_TRUE(main->isVisible());
	for (QDialog *dialog : {&first, &second}) {
		EXPECT_TRUE(dialog->isVisible());
		EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
	}
	EXPECT_EQ(tray->OnRoot(first.winId()), firstAt);
	EXPECT_EQ(tray->OnRoot(second.winId()), secondAt);
	EXPECT_FALSE(closed.isVisible());
}

/* While a modal dialog or a message box is open, a click on the icon
 * leaves the window, its preview and the dialog shown. An
 * application-modal dialog keeps the click from the icon altogether. */
TEST_F(OutputControlsTest, ModalDialogKeepsTheWindowShown)
{
	StartTray(true);
	WaitDocked();
	ASSERT_FALSE(main->ui->preview->isHidden());
	const struct {
		const char *name;
		bool box;
		Qt::WindowModality modality;
		bool reachesIcon;
	} cases[] = {
	    {"window-modal dialog", false, Qt::WindowModal, true},
	    {"application-modal dialog", false, Qt::ApplicationModal, false},
	    {"message box", true, Qt::NonModal, true},
	};
	int offset = 6;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::unique_ptr<QDialog> dialog;
		if (c.box)
			dialog = std::make_unique<QMessageBox>(QMessageBox::Information, "box", "text",
							       QMessageBox::Ok, main);
		else
			dialog = std::make_unique<QDialog>(main);
		dialog->setWindowModality(c.modality);
		dialog->show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
		QSignalSpy activated(main->Tray().Icon(), &QSystemTrayIcon::activated);
		WindowEvents events(main);
		offset = -offset;
		ClickIconAndSettle(1, offset);
		EXPECT_EQ(!activated.isEmpty(), c.reachesIcon);
		EXPECT_TRUE(main->isVisible());
		EXPECT_FALSE(main->ui->preview->isHidden());
		EXPECT_TRUE(dialog->isVisible());
		EXPECT_EQ(events.hides, 0);
	}
}

/* The tray's replay-buffer entry is offered only while the profile's
 * outputs have a replay buffer, as the dock's button is. */
TEST_F(OutputControlsTest, TrayReplayEntryFollowsTheProfile)
{
	StartTray(true);
	for (const char *replay : {"true", "false", "true"}) {
		SCOPED_TRACE(replay);
		Reset("Simple", {{"SimpleOutput", "RecRB", replay}});
		const bool offered = strcmp(replay, "true") == 0;
		EXPECT_EQ(main->Outputs().ReplaySplitButton() != nullptr, offered);
		QAction *entry =
		    main->Tray().TrayEntryAction(OutputControls::TrayEntry::ReplayBuffer);
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->isEnabled(), offered);
	}
}

/* Minimised with "SysTrayMinimizeToTray" set, the window goes to the tray
 * and comes back from it no longer minimised. Without it the window stays
 * minimised on the desktop with its preview display off until restored. */
TEST_F(OutputControlsTest, MinimisingGoesToTheTrayWhenAsked)
{
	StartTray(true);
	WaitDocked();
	for (bool toTray : {false, true}) {
		SCOPED_TRACE(toTray ? "to the tray" : "on the desktop");
		SetGlobal("SysTrayMinimizeToTray", toTray);
		ASSERT_TRUE(main->isVisible());
		ASSERT_FALSE(main->ui->preview->isHidden());

		main->setWindowState(main->windowState() | Qt::WindowMinimized);
		QCoreApplication::processEvents();
		if (toTray) {
			ASSERT_TRUE(QTest::qWaitFor([] { return !main->isVisible(); }, 10000));
			EXPECT_EQ(main->Tray().ShowHideAction()->text(),
				  QTStr("Basic.SystemTray.Show"));
			ClickIconAndSettle(1, 6);
			ASSERT_TRUE(QTest::qWaitFor([] { return main->isVisible(); }, 10000));
			EXPECT_FALSE(main->isMinimized());
		} else {
			EXPECT_TRUE(main->isVisible());
			EXPECT_TRUE(main->ui->preview->isHidden());
			main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
		}
		EXPECT_FALSE(main->ui->preview->isHidden());
		EXPECT_TRUE(main->ui->previewDisabledWidget->isHidden());
	}
}

} // namespace
