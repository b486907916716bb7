/* The main window's hotkeys bound from the profile's [Hotkeys] as the core
 * saves them, pressed for real with XTest on the window's X server. */

#include "output_fixture.hpp"
#include "output/stats-panel.hpp"

#include "hotkey_rows.hpp"

#include "main-window/screenshot-obj.hpp"
#include "main-window/main-window-form.hpp"
#include "settings/settings-dialog.hpp"
#include "settings/hotkeys-page.hpp"
#include "ui_VEKBasicSettings.h"
#include "widgets/hotkey-edit.hpp"

#include <vek-hotkeys-internal.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QDialogButtonBox>
#include <QImage>
#include <QPushButton>
#include <QThread>

#include <atomic>

using namespace output_test;

namespace
{

/* The [Hotkeys] value the core would save for these keys. */
std::string SavedBindings(std::initializer_list<vek_key_t> keys)
{
	vek_hotkey_id id = vek_hotkey_register_frontend(
	    "test.binding", "", [](void *, vek_hotkey_id, vek_hotkey_t *, bool) {}, nullptr);
	std::vector<vek_key_combination_t> combos;
	for (vek_key_t key : keys)
		combos.push_back({0, key});
	vek_hotkey_load_bindings(id, combos.data(), combos.size());
	VEKDataArray bindings(vek_hotkey_save(id), VEKTakeRef());
	vek_hotkey_unregister(id);
	VEKData entry(vek_data_create(), VEKTakeRef());
	vek_data_set_array(entry, "bindings", bindings);
	return vek_data_get_json(entry);
}

/* Bindings per hotkey name of the window's own (front-end) hotkeys. */
std::map<std::string, int> WindowBindings()
{
	std::map<std::string, int> counts;
	auto hotkey = [](void *data, vek_hotkey_id, vek_hotkey_t *key) {
		if (vek_hotkey_get_registerer_type(key) == VEK_HOTKEY_REGISTERER_FRONTEND)
			(*static_cast<std::map<std::string, int> *>(
			    data))[vek_hotkey_get_name(key)];
		return true;
	};
	vek_enum_hotkeys(hotkey, &counts);
	auto binding = [](void *data, size_t, vek_hotkey_binding_t *b) {
		vek_hotkey_t *key = vek_hotkey_binding_get_hotkey(b);
		if (vek_hotkey_get_registerer_type(key) == VEK_HOTKEY_REGISTERER_FRONTEND)
			(*static_cast<std::map<std::string, int> *>(
			    data))[vek_hotkey_get_name(key)]++;
		return true;
	};
	vek_enum_hotkey_bindings(binding, &counts);
	return counts;
}

class FrontendHotkeysTest : public OutputTest
{
      protected:
	Display *dpy = nullptr;
	std::vector<std::string> boundNames;

	void Unbind()
	{
		for (const std::string &name : boundNames)
			config_remove_value(Config(), "Hotkeys", name.c_str());
		boundNames.clear();
	}

	void SetUp() override
	{
		OutputTest::SetUp();
		dpy = XOpenDisplay(server->display.c_str());
		ASSERT_NE(dpy, nullptr);
		/* A held key presses once, as a hand on a key does. */
		XAutoRepeatOff(dpy);
	}

	void TearDown() override
	{
		Unbind();
		main->Hotkeys().ClearHotkeys();
		main->Hotkeys().CreateHotkeys();
		if (dpy) {
			XAutoRepeatOn(dpy);
			XCloseDisplay(dpy);
		}
		OutputTest::TearDown();
	}

	/* The profile's bindings, loaded as start-up does. */
	void Bind(std::initializer_list<std::pair<const char *, std::string>> entries)
	{
		Unbind();
		for (const auto &[name, value] : entries) {
			config_set_string(Config(), "Hotkeys", name, value.c_str());
			boundNames.push_back(name);
		}
		main->Hotkeys().ClearHotkeys();
		main->Hotkeys().CreateHotkeys();
	}

	/* F4 bound to a hotkey of its own. Callbacks reach the UI thread in
	 * the order they fired: once Flush sees its press, every earlier press
	 * was handled, acted on or refused. */
	std::atomic<int> flushes{0};
	vek_hotkey_id AddFlushKey()
	{
		flushes = 0;
		vek_hotkey_id id = vek_hotkey_register_frontend(
		    "test.flush", "",
		    [](void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed) {
			    /* Counted one queued hop later, as the window's keys
			     * queue what they do: an action queued by an earlier
			     * key has then run. */
			    auto *count = static_cast<std::atomic<int> *>(data);
			    if (pressed)
				    QMetaObject::invokeMethod(
					qApp, [count] { ++*count; }, Qt::QueuedConnection);
		    },
		    &flushes);
		vek_key_combination_t f4 = {0, VEK_KEY_F4};
		vek_hotkey_load_bindings(id, &f4, 1);
		return id;
	}
	void Flush()
	{
		const int before = flushes;
		Press(XK_F4, [&] { return flushes == before + 1; });
	}

	/* Whether the core still counts a binding of this key as held. */
	static bool Held(vek_key_t key)
	{
		struct Query {
			vek_key_t key;
			bool held;
		} query = {key, false};
		auto binding = [](void *data, size_t, vek_hotkey_binding_t *b) {
			auto *q = static_cast<Query *>(data);
			q->held = q->held || (b->key.key == q->key && b->pressed);
			return true;
		};
		vek_enum_hotkey_bindings(binding, &query);
		return query.held;
	}

	/* A press and a release, the release once the press was seen; returns
	 * once the core's poll saw the release too, as a hand is never fast
	 * enough to press again within one poll. */
	void Press(KeySym sym, const std::function<bool()> &seen, bool hostPump = false)
	{
		auto wait = [&](const std::function<bool()> &done) {
			return hostPump ? PumpFor(done) : QTest::qWaitFor(done, 30000);
		};
		KeyCode code = XKeysymToKeycode(dpy, sym);
		ASSERT_NE(code, 0);
		XTestFakeKeyEvent(dpy, code, True, 0);
		XSync(dpy, False);
		EXPECT_TRUE(wait(seen))
		    << XKeysymToString(sym) << " " << events.size() << " events";
		XTestFakeKeyEvent(dpy, code, False, 0);
		XSync(dpy, False);
		const vek_key_t key = vek_key_from_keysym(uint32_t(sym));
		EXPECT_TRUE(wait([&] { return !Held(key); }))
		    << XKeysymToString(sym) << " still held";
	}
};

TEST_F(FrontendHotkeysTest, RecordingPairAndRefusedPressesFromTheProfile)
{
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()},
			 {"SimpleOutput", "RecQuality", "Stream"}});
	Bind({{"VEKBasic.StartRecording", SavedBindings({VEK_KEY_F9})},
	      {"VEKBasic.StopRecording", SavedBindings({VEK_KEY_F6})},
	      {"VEKBasic.StartStreaming", SavedBindings({VEK_KEY_F11})},
	      {"VEKBasic.ResetStats", SavedBindings({VEK_KEY_F11, VEK_KEY_F6})},
	      {"VEKBasic.ForceStopStreaming", "not json"}});

	std::map<std::string, int> bound = WindowBindings();
	EXPECT_EQ(bound["VEKBasic.StartRecording"], 1);
	EXPECT_EQ(bound["VEKBasic.StopRecording"], 1);
	EXPECT_EQ(bound["VEKBasic.ResetStats"], 2);
	EXPECT_EQ(bound["VEKBasic.ForceStopStreaming"], 0) << "not JSON";
	EXPECT_EQ(bound["VEKBasic.SplitFile"], 0) << "missing";
	EXPECT_EQ(bound.count("VEKBasic.StartVirtualCam"), 0u) << "no virtual camera";
	EXPECT_EQ(bound.count("VEKBasic.Screenshot"), 1u);

	/* Statistics resets show that a press arrived: they refill the
	 * frame counts. */
	auto *stats = new VEKBasicStats(main);
	QLabel *skipped = stats->findChild<QLabel *>("SkippedFrames");
	skipped->setText("stale");
	LogCapture log;
	QPushButton *stream = main->ui->streamButton;
	stream->setEnabled(false);
	stream->setText(QTStr("Basic.Main.Connecting"));
	Press(XK_F11, [&] { return skipped->text() != "stale"; });
	EXPECT_FALSE(main->StreamingActive());
	EXPECT_EQ(log.Count("Starting stream due to hotkey"), 0);
	stream->setEnabled(true);
	stream->setText(QTStr("Basic.Main.StartStreaming"));

	Press(XK_F9, [&] { return log.Count("Starting recording due to hotkey") == 1; });
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
	ASSERT_TRUE(WaitFrames(Handler()->recordOutput, 30));

	/* The stop half asks the button too: unchecked, the press does
	 * nothing. The flush key's press shows that F6's was handled. */
	vek_hotkey_id flush = AddFlushKey();
	main->ui->recordButton->setChecked(false);
	skipped->setText("stale");
	Press(XK_F6, [&] { return skipped->text() != "stale"; });
	Flush();
	vek_hotkey_unregister(flush);
	EXPECT_EQ(log.Count("Stopping recording due to hotkey"), 0);
	EXPECT_TRUE(main->RecordingActive());
	main->ui->recordButton->setChecked(true);

	Press(XK_F6, [&] { return log.Count("Stopping recording due to hotkey") == 1; });
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	EXPECT_EQ(Streams(Handler()->CurrentRecordingPath()), "h264,video,320,180\naac,audio\n");
	delete stats;

	main->Hotkeys().ClearHotkeys();
	for (const auto &entry : WindowBindings())
		EXPECT_EQ(entry.first.rfind("VEKBasic.QuickTransition", 0), 0u) << entry.first;
}

/* The context bar's pair acts only when the bar is not already as the key
 * asks; a refused press logs nothing and leaves the bar as it was. */
TEST_F(FrontendHotkeysTest, ContextBarPairActsOnlyWhenTheBarDiffers)
{
	const bool wasHidden = main->Context().ContextBarHidden();
	Bind({{"VEKBasic.ShowContextBar", SavedBindings({VEK_KEY_F8})},
	      {"VEKBasic.HideContextBar", SavedBindings({VEK_KEY_F3})}});
	vek_hotkey_id flush = AddFlushKey();
	main->Context().HideContextBar();

	LogCapture log;
	const struct Step {
		KeySym key;
		bool hiddenAfter;
		int shown, hidden; /* the log lines so far */
	} steps[] = {
	    {XK_F3, true, 0, 0},  /* already hidden: refused */
	    {XK_F8, false, 1, 0}, /* shown */
	    {XK_F8, false, 1, 0}, /* already shown: refused */
	    {XK_F3, true, 1, 1},  /* hidden */
	};
	for (const Step &step : steps) {
		const vek_key_t key = vek_key_from_keysym(uint32_t(step.key));
		Press(step.key, [&] { return Held(key); });
		Flush();
		EXPECT_EQ(main->Context().ContextBarHidden(), step.hiddenAfter)
		    << XKeysymToString(step.key);
		EXPECT_EQ(log.Count("Showing Context Bar due to hotkey"), step.shown);
		EXPECT_EQ(log.Count("Hiding Context Bar due to hotkey"), step.hidden);
	}

	vek_hotkey_unregister(flush);
	main->Context().SetContextBarVisible(!wasHidden);
}

TEST_F(FrontendHotkeysTest, ScreenshotKeyWritesTheProgramPicture)
{
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()}});
	Bind({{"VEKBasic.Screenshot", SavedBindings({VEK_KEY_F7})}});
	Press(XK_F7, [&] { return !fs::is_empty(out->path) && !main->Shots().InProgress(); });
	std::vector<std::string> files = FilesIn(out->path);
	ASSERT_EQ(files.size(), 1u);
	QImage shot(QT_UTF8(files.front().c_str()));
	EXPECT_EQ(shot.size(), QSize(320, 180));
	EXPECT_EQ(shot.pixelColor(2, 2), QColor(0, 255, 0));
	EXPECT_EQ(shot.pixelColor(318, 178), QColor(255, 0, 0));
}

/* Each screenshot ends by itself, so the next press takes another one. */
TEST_F(FrontendHotkeysTest, ScreenshotKeyPressedTwiceWritesTwoPictures)
{
	LogCapture log;
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()}});
	Bind({{"VEKBasic.Screenshot", SavedBindings({VEK_KEY_F7})}});
	for (size_t shots = 1; shots <= 2; shots++) {
		Press(
		    XK_F7,
		    [&] {
			    return FilesIn(out->path).size() == shots &&
				   !main->Shots().InProgress();
		    },
		    true);
		ASSERT_EQ(FilesIn(out->path).size(), shots);
	}
	EXPECT_EQ(log.Count("Cannot take new screenshot, screenshot currently in progress"), 0);
	for (const std::string &file : FilesIn(out->path)) {
		QImage shot(QT_UTF8(file.c_str()));
		EXPECT_EQ(shot.size(), QSize(320, 180)) << file;
		EXPECT_EQ(shot.pixelColor(2, 2), QColor(0, 255, 0)) << file;
	}
}

/* Keys bound the operator's way, on the settings dialog's rows, then
 * pressed with Control held as a hand would. */
TEST_F(FrontendHotkeysTest, ControlKeysBoundInTheSettingsDialogAct)
{
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()}});
	VEKScene first = main->GetCurrentScene();
	vek_scene_t *b = vek_scene_create("B");
	vek_scene_release(b);
	VEKSource bSource(vek_get_source_by_name("B"), VEKTakeRef());
	ASSERT_NE(bSource, nullptr);
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] { return !main->ui->scenes->findItems("B", Qt::MatchExactly).isEmpty(); },
	    20000));

	{
		VEKBasicSettings d(main, main);
		d.show();
		VEKHotkeyEdit *shot = HotkeyRowEdit(d, "VEKBasic.Screenshot", nullptr);
		VEKHotkeyEdit *select = HotkeyRowEdit(d, "VEKBasic.SelectScene", bSource);
		ASSERT_NE(shot, nullptr);
		ASSERT_NE(select, nullptr);
		shot->HandleNewKey({VEK_INTERACT_CONTROL_KEY, VEK_KEY_F1});
		select->HandleNewKey({VEK_INTERACT_CONTROL_KEY, VEK_KEY_F2});
		d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
	}
	boundNames.push_back("VEKBasic.Screenshot");
	/* The window's own keys again from the profile, as the next start
	 * loads them. */
	main->Hotkeys().ClearHotkeys();
	main->Hotkeys().CreateHotkeys();

	KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
	ASSERT_NE(control, 0);
	XTestFakeKeyEvent(dpy, control, True, 0);
	XSync(dpy, False);
	Press(XK_F1, [&] { return !fs::is_empty(out->path) && !main->Shots().InProgress(); });
	Press(XK_F2, [&] { return main->GetCurrentScene() == vek_scene_from_source(bSource); });
	XTestFakeKeyEvent(dpy, control, False, 0);
	XSync(dpy, False);

	std::vector<std::string> files = FilesIn(out->path);
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(fs::path(files.front()).extension(), ".png");
	EXPECT_EQ(QImage(QT_UTF8(files.front().c_str())).size(), QSize(320, 180));
	EXPECT_EQ(main->GetCurrentScene(), vek_scene_from_source(bSource));

	main->SetCurrentScene(first, true);
	vek_source_remove(bSource);
}

TEST_F(FrontendHotkeysTest, SourceHotkeysRunOnTheUIThreadAndKeysCarryTranslations)
{
	VEKSource frame(vek_get_source_by_name("frame"), VEKTakeRef());
	ASSERT_NE(frame, nullptr);
	static std::atomic<int> calls{0};
	static std::atomic<bool> onUIThread{false};
	calls = 0;
	vek_hotkey_id id = vek_hotkey_register_source(
	    frame, "test.thread", "",
	    [](void *, vek_hotkey_id, vek_hotkey_t *, bool pressed) {
		    if (!pressed)
			    return;
		    onUIThread = QThread::currentThread() == qApp->thread();
		    calls++;
	    },
	    nullptr);
	vek_key_combination_t f8 = {0, VEK_KEY_F8};
	vek_hotkey_load_bindings(id, &f8, 1);
	Press(XK_F8, [] { return calls == 1; });
	EXPECT_TRUE(onUIThread);
	vek_hotkey_unregister(id);

	struct Case {
		vek_key_t key;
		QString text;
	} cases[] = {{VEK_KEY_INSERT, QTStr("Hotkeys.Insert")},
		     {VEK_KEY_NUM1, QTStr("Hotkeys.NumpadNum").replace("%1", "1")},
		     {VEK_KEY_NUM9, QTStr("Hotkeys.NumpadNum").replace("%1", "9")},
		     {VEK_KEY_MOUSE4, QTStr("Hotkeys.MouseButton").replace("%1", "4")}};
	for (const Case &c : cases)
		EXPECT_EQ(QString(hotkey_key_translation(c.key, nullptr)), c.text);
}

} // namespace
