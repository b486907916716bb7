/* Locale choice, the translator, themes, UI tasks and the shortcut filter,
 * in process. */

#include "app_fixture.hpp"
#include "app-core/locale-names.hpp"
#include "app-core/ui-tasks.hpp"
#include "app-core/vek-translator.hpp"

#include <util/base.h>
#include <util/keys-platform.h>
#include <util/threading.h>
#include <vek.h>

#include <QDeadlineTimer>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOption>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>
#include <vector>
#include <thread>

namespace
{

// Shared by capture, which fills it, and logged, which searches it. SetUp empties it, and a test
// that starts the application twice clears it in between.
std::vector<std::string> log_lines;
void capture(int, const char *format, va_list args, void *)
{
	// Messages longer than 4095 characters are cut here, so an expected line must be shorter than
	// that to match.
	char text[4096];
	vsnprintf(text, sizeof(text), format, args);
	log_lines.push_back(text);
}

// Compares whole messages, not parts of them, so a test must spell out the exact text, quotes
// included.
bool logged(const std::string &line)
{
	return std::find(log_lines.begin(), log_lines.end(), line) != log_lines.end();
}

// Catches the log and lets a test choose the language through the settings file or through
// PreferredLocaleSource. Both the log handler and PreferredLocaleSource are global, so TearDown
// puts them back for the tests that follow.
struct LocaleTest : AppTest {
	void SetUp() override
	{
		AppTest::SetUp();
		log_lines.clear();
		base_set_log_handler(capture, nullptr);
	}
	void TearDown() override
	{
		base_set_log_handler(nullptr, nullptr);
		PreferredLocaleSource = [] { return PreferredLocaleList(); };
		AppTest::TearDown();
	}
	// Replaces the whole of global.ini, dropping other settings in it. Call it before AppInit,
	// which is where the language takes effect.
	void language(const char *lang)
	{
		fs::create_directories(cfg / "Devud");
		std::ofstream(cfg / "Devud/global.ini") << "[General]\nLanguage=" << lang << "\n";
	}
	fs::path data(const char *name) const { return t.path / "data/vek-studio" / name; }
};

TEST_F(LocaleTest, GermanWithEnglishFallback)
{
	language("de-DE");
	MakeApp()->AppInit();
	EXPECT_STREQ(TranslateKey("Yes"), "Ja");
	// The German texts have no entry for this key, so the English one shows through. A key found
	// in neither language comes back as itself, as the next check expects.
	EXPECT_STREQ(TranslateKey("No"), "No (fixture)");
	EXPECT_STREQ(TranslateKey("Missing.Key"), "Missing.Key");
	EXPECT_STREQ(app->CurrentLocale(), "de-DE");
	// Qt's default locale must follow the chosen language too; Qt writes it with an underscore
	// where the application uses a hyphen.
	EXPECT_EQ(QLocale().name(), "de_DE");
}

TEST_F(LocaleTest, UnknownLanguageRunsInEnglish)
{
	language("xx-XX");
	MakeApp()->AppInit();
	EXPECT_TRUE(logged("Could not find locale file 'locale/xx-XX.ini'"));
	EXPECT_STREQ(TranslateKey("Yes"), "Yes (fixture)");
}

TEST_F(LocaleTest, PreferredLanguagesInOrder)
{
	// No language is saved in this test yet, so the preferred list decides, and its first entry
	// wins.
	PreferredLocaleSource = [] { return std::vector<std::string>{"de-DE", "en-US"}; };
	MakeApp()->AppInit();
	EXPECT_TRUE(logged("Using preferred locale 'de-DE'"));
	EXPECT_STREQ(app->CurrentLocale(), "de-DE");
	EXPECT_STREQ(TranslateKey("Yes"), "Ja");

	// Without this the line logged by the first start would still be found and the EXPECT_FALSE
	// below would fail.
	log_lines.clear();
	// English in first place ends the search, although German follows in the list.
	PreferredLocaleSource = [] { return std::vector<std::string>{"en-US", "de-DE"}; };
	app->AppInit();
	EXPECT_FALSE(logged("Using preferred locale 'de-DE'"));
	EXPECT_STREQ(app->CurrentLocale(), "en-US");
	EXPECT_STREQ(TranslateKey("Yes"), "Yes (fixture)");

	/* A user language is never replaced. */
	language("en-US");
	// The saved language is now en-US while the preferred list offers only German; the text must
	// stay English.
	PreferredLocaleSource = [] { return std::vector<std::string>{"de-DE"}; };
	app->AppInit();
	EXPECT_STREQ(TranslateKey("Yes"), "Yes (fixture)");
}

TEST_F(LocaleTest, LocaleNamesInFileOrder)
{
	LocaleList names = GetLocaleNames();
	EXPECT_EQ(names, LocaleList({{"en-US", "English"}, {"de-DE", "Deutsch"}}));

	// Without the list file the call throws a plain C string, not a std::exception, so a handler
	// for std::exception would miss it.
	fs::remove(data("locale.ini"));
	EXPECT_THROW(GetLocaleNames(), const char *);
}

std::string hook_text;
// Accepts every text and keeps what it was given, which lets the test see the text after the
// translator has stripped its blanks.
bool first_hook(const char *text, const char **out)
{
	hook_text = text;
	*out = "first hook";
	return true;
}
// Accepts only "Hooked" and declines the rest by returning false, so that the search goes on to
// the hook added before it.
bool second_hook(const char *text, const char **out)
{
	if (strcmp(text, "Hooked") != 0)
		return false;
	*out = "second hook";
	return true;
}

TEST_F(LocaleTest, TranslatorStripsBlanksAndAsksHooksFirst)
{
	MakeApp()->AppInit();
	VEKTranslator tr;
	EXPECT_FALSE(tr.isEmpty());
	EXPECT_EQ(tr.translate("ctx", "Basic.Main.Start Streaming", nullptr, -1),
		  "Start Streaming (fixture)");
	// The lookup strips blanks, but a text without a translation is returned as it was passed,
	// blanks included.
	EXPECT_EQ(tr.translate("ctx", "Not A Key", nullptr, -1), "Not A Key");

	app->AddTranslationHook(first_hook);
	app->AddTranslationHook(second_hook);
	// The hook added last is asked first. "Hoo ked" reaches it as "Hooked", so it answers before
	// first_hook, which would have accepted the text as well.
	EXPECT_EQ(tr.translate("", "Hoo ked", nullptr, -1), "second hook");
	// second_hook declines "Othertext", so first_hook answers and records it.
	EXPECT_EQ(tr.translate("", "Other text", nullptr, -1), "first hook");
	EXPECT_EQ(hook_text, "Othertext");
	// Removal takes the most recently added hook, leaving first_hook to answer.
	app->RemoveTranslationHook();
	EXPECT_EQ(tr.translate("", "Hooked", nullptr, -1), "first hook");
	app->RemoveTranslationHook();
	// One removal more than there were hooks: it must do nothing, and the unknown key then comes
	// back unchanged.
	app->RemoveTranslationHook();
	EXPECT_EQ(tr.translate("", "Hooked", nullptr, -1), "Hooked");
}

/* ------------------------------------------------------------------------- */

struct ThemeTest : LocaleTest {
	// Creates the folders on the way, so a theme can be written to the user's folder before
	// anything else has made it.
	void theme_file(const fs::path &path, const std::string &text)
	{
		fs::create_directories(path.parent_path());
		std::ofstream(path) << text;
	}
	fs::path data_theme(const char *name) const
	{
		return t.path / "data/vek-studio/themes" / (std::string(name) + ".qss");
	}
	// Drops the alpha byte, so results compare directly with 0xRRGGBB values.
	QRgb color(QPalette::ColorGroup g, QPalette::ColorRole r)
	{
		return app->palette().color(g, r).rgb() & 0xFFFFFF;
	}
	std::string sheet() { return app->styleSheet().toStdString(); }
};

TEST_F(ThemeTest, DefaultThemeAndUserThemeWins)
{
	MakeApp()->AppInit();
	EXPECT_STREQ(app->CurrentTheme(), "Rira");
	EXPECT_TRUE(app->IsDarkTheme());
	// The style sheet is set as a file URL, not as the file's contents, so comparing the string
	// shows which file was chosen.
	EXPECT_EQ(sheet(), "file:///" + fs::absolute(data_theme("Rira")).string());
	EXPECT_EQ(color(QPalette::Active, QPalette::Window), 0x102030u);
	EXPECT_EQ(color(QPalette::Active, QPalette::Text), 0x2B2B2Bu);
	EXPECT_EQ(color(QPalette::Active, QPalette::Base), 0u);
	EXPECT_EQ(color(QPalette::Inactive, QPalette::BrightText), 0xFFFFFFu);

	fs::path user = cfg / "Devud/themes/Rira.qss";
	// A user theme with the same name as a shipped one takes its place. It has to be selected
	// again, since the shipped file is already in use.
	theme_file(user, "VEKTheme { window: #010203; }\n");
	ASSERT_TRUE(app->SetTheme("Rira"));
	EXPECT_EQ(sheet(), "file:///" + user.string());
	EXPECT_EQ(color(QPalette::Active, QPalette::Window), 0x010203u);
	/* No meta block: the text colour decides. */
	EXPECT_EQ(app->IsDarkTheme(), app->palette().color(QPalette::Text).redF() >= 0.5);
}

TEST_F(ThemeTest, ChildOverParentAndGroups)
{
	MakeApp()->AppInit();
	// Taken before any further theme is set, to compare with the palette left by the unfinished
	// file below.
	QPalette defaults = app->DefaultPalette();
	theme_file(data_theme("Child"), "VEKThemeMeta { parent: 'Rira'; dark: \"true\"; }\n"
					"VEKTheme { text: #112233; }\n"
					"VEKTheme::disabled { window: #808080; }\n"
					"VEKTheme::hover { window: #ffffff; }\n"
					"QWidget { color: blue; }\n");
	// The child's text colour replaces the parent's, while the window colour 0x102030 is
	// inherited. The disabled block changes only that group. Hover is no palette group, so its
	// white must not reach the active window colour.
	ASSERT_TRUE(app->SetTheme("Child"));
	// With a parent named, the style sheet is the parent's file; the child contributes palette
	// colours and the dark flag.
	EXPECT_EQ(sheet(), "file:///" + fs::absolute(data_theme("Rira")).string());
	EXPECT_EQ(color(QPalette::Active, QPalette::Text), 0x112233u);
	EXPECT_EQ(color(QPalette::Active, QPalette::Window), 0x102030u);
	EXPECT_EQ(color(QPalette::Disabled, QPalette::Window), 0x808080u);
	EXPECT_TRUE(app->IsDarkTheme());

	/* A file that ends inside a block applies none of its colours. */
	theme_file(data_theme("Broken"), "VEKThemeMeta { dark: 'false'; }\n"
					 "VEKTheme { window: #ff0000; text: #00ff00;\n");
	ASSERT_TRUE(app->SetTheme("Broken"));
	// The window colour falls back to the default, not to Child's or to the unfinished block's
	// red. The meta block was closed, so its dark flag still counts.
	EXPECT_EQ(color(QPalette::Active, QPalette::Window),
		  defaults.color(QPalette::Active, QPalette::Window).rgb() & 0xFFFFFF);
	EXPECT_FALSE(app->IsDarkTheme());
}

TEST_F(ThemeTest, MissingThemeFallsBackToSystem)
{
	fs::create_directories(cfg / "Devud");
	std::ofstream(cfg / "Devud/global.ini") << "[General]\nCurrentTheme3=Nothing\n";
	QString box;
	/* The box's answer needs the application's event loop. */
	MakeApp();
	// Must be registered before AppInit, which opens the box and does not return until it is
	// answered.
	OnNextModal([&](QMessageBox *b) {
		box = b->text();
		b->accept();
	});
	app->AppInit();
	EXPECT_EQ(box, "Failed to find themes/Nothing.qss.");
	EXPECT_STREQ(app->CurrentTheme(), "System");
	EXPECT_EQ(sheet(), "file:///" + fs::absolute(data_theme("System")).string());
}

/* ------------------------------------------------------------------------- */

TEST_F(AppTest, UiTasksOnTheUiThread)
{
	MakeApp();
	// Queued calls copy their arguments by metatype, so the type has to be known to Qt before
	// another thread posts one.
	qRegisterMetaType<VoidFunc>("VoidFunc");
	// The task converts to a plain function pointer and so can capture nothing; static variables
	// are how it reaches the counters.
	static std::atomic<int> runs{0};
	static std::atomic<bool> returned{false};
	static std::atomic<bool> ranAfterReturn{false};
	auto task = [](void *) {
		runs++;
		// Tells a posted call from a direct one: true only when the caller had already come back
		// before the task ran.
		ranAfterReturn = returned.load();
	};

	returned = false;
	ui_task_handler(task, nullptr, false);
	EXPECT_EQ(runs, 1) << "not run at once on the UI thread";

	returned = false;
	std::thread worker([&] {
		ui_task_handler(task, nullptr, false);
		returned = true;
	});
	worker.join();
	// The worker has ended, yet the count is still 1: its call was only posted. sendPostedEvents
	// then runs it here, without an event loop.
	EXPECT_EQ(runs, 1);
	QCoreApplication::sendPostedEvents();
	EXPECT_EQ(runs, 2);
	EXPECT_TRUE(ranAfterReturn);

	std::atomic<bool> done{false};
	int seen = 0;
	// The waiting form blocks this thread until the task has run, so the UI thread has to process
	// events meanwhile; joining first would deadlock.
	std::thread waiter([&] {
		ui_task_handler(task, nullptr, true);
		// Read after the call returns: one direct run, one posted and this one make 3. done is set
		// last because the UI thread's loop ends on it.
		seen = runs;
		done = true;
	});
	QEventLoop loop;
	while (!done)
		loop.processEvents(QEventLoop::AllEvents, 10);
	waiter.join();
	EXPECT_EQ(seen, 3);
}

/* Typed calls from other threads: run on the UI thread in the order posted,
 * one per event as Qt's own queued calls (a call's nested loop runs the
 * next), dropped with their object, and a blocking one returns once run. */
TEST_F(AppTest, TypedCallsReachTheUiThreadInOrder)
{
	MakeApp();
	QThread *uiThread = QThread::currentThread();
	QObject target;
	// Receives a call and is deleted before that call can run; its -1 must never show up in seen.
	auto *doomed = new QObject;
	std::vector<int> seen;
	bool offThread = false;

	std::thread poster([&] {
		for (int i = 0; i < 3; i++)
			InvokeOnUIThread(
			    &target,
			    [&, i](QObject *) {
				    // Gathers over all three calls, so one run on the wrong thread is enough to
				    // fail.
				    offThread |= QThread::currentThread() != uiThread;
				    seen.push_back(i);
			    },
			    Qt::AutoConnection);
		InvokeOnUIThread(
		    doomed, [&](QObject *) { seen.push_back(-1); }, Qt::QueuedConnection);
	});
	poster.join();
	// Qt::AutoConnection queues when the caller is not on the target's thread, so nothing may have
	// run although the poster has finished.
	EXPECT_TRUE(seen.empty()) << "ran before the UI thread's events";
	// Has to come before the events are sent; deleting the target is what drops its call.
	delete doomed;
	QCoreApplication::sendPostedEvents();
	EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
	EXPECT_FALSE(offThread);

	/* the second call runs inside the first one's loop */
	bool secondRan = false;
	bool secondInsideFirst = false;
	// Posted from the UI thread with an explicit queued connection, so it waits for
	// sendPostedEvents instead of running in place. Its nested loop can end early only if the
	// second call is delivered while the first is still running.
	RunOnUIThread(
	    [&] {
		    QEventLoop nested;
		    // Ten seconds only keep a failure from hanging the test; a passing run leaves the loop
		    // as soon as the second call has run.
		    QDeadlineTimer bound(10000);
		    while (!secondRan && !bound.hasExpired())
			    nested.processEvents(QEventLoop::AllEvents, 10);
		    secondInsideFirst = secondRan;
	    },
	    Qt::QueuedConnection);
	RunOnUIThread([&] { secondRan = true; }, Qt::QueuedConnection);
	QCoreApplication::sendPostedEvents();
	EXPECT_TRUE(secondInsideFirst);

	std::atomic<bool> done{false};
	int valueSeen = 0;
	int value = 0;
	std::thread waiter([&] {
		RunOnUIThread([&] { value = 7; }, Qt::BlockingQueuedConnection);
		// A plain int is enough: the blocking call returns only after the UI thread has written 7,
		// and the join orders the later read of valueSeen.
		valueSeen = value;
		done = true;
	});
	QEventLoop loop;
	QDeadlineTimer bound(10000);
	while (!done && !bound.hasExpired())
		loop.processEvents(QEventLoop::AllEvents, 10);
	ASSERT_TRUE(done) << "the blocking call never returned";
	waiter.join();
	EXPECT_EQ(valueSeen, 7);
}

/* A thread posts while the application's queue is going (its pending calls
 * being freed): the call is dropped at once, never left in the queue that
 * is gone. */
TEST_F(AppTest, PostingWhileTheQueueGoesIsDropped)
{
	MakeApp();
	// going is set once the queue has begun to free its calls, posted once the other thread's call
	// has been made. Together they place that post inside the application's destruction.
	std::promise<void> going, posted;
	std::future<void> postedDone = posted.get_future();
	std::weak_ptr<int> postedCapture;
	std::atomic<bool> ran{false};
	std::thread poster([&, wait = going.get_future()]() mutable {
		wait.wait();
		auto token = std::make_shared<int>(0);
		// Watches the posted call's capture without owning it. Once the thread has ended, only a
		// call kept somewhere could hold the token alive.
		postedCapture = token;
		RunOnUIThread([token, &ran] { ran = true; }, Qt::QueuedConnection);
		posted.set_value();
	});

	/* a pending call whose capture, freed with the queue's calls, lets
	 * the poster in and waits for it */
	struct OnFree {
		// Runs on destruction, so the moment the last owner goes becomes a signal.
		std::function<void()> run;
		~OnFree() { run(); }
	};
	auto hook = std::make_shared<OnFree>();
	hook->run = [&] {
		going.set_value();
		// Holds the destruction open until the post is done. The limit keeps a blocked post from
		// hanging the test for good.
		postedDone.wait_for(std::chrono::seconds(60));
	};
	RunOnUIThread([hook] {}, Qt::QueuedConnection);
	// Leaves the pending call as the sole owner, so run fires when the queue frees that call and
	// not at the end of the test.
	hook.reset();

	// Frees the pending call, whose capture wakes the poster and waits for it; the post therefore
	// happens while this line is still running.
	app.reset();
	poster.join();
	EXPECT_FALSE(ran);
	EXPECT_TRUE(postedCapture.expired()) << "the call was kept by a queue that is gone";

	/* with no application a post is dropped too */
	auto later = std::make_shared<int>(0);
	RunOnUIThread([later] {}, Qt::QueuedConnection);
	// Only the local pointer is left, so the lambda and its copy are already gone when the call
	// returns.
	EXPECT_EQ(later.use_count(), 1);
}

/* A hotkey bound in the core. Presses fire on the injecting (UI) thread,
 * releases on the hotkey thread's next poll, which finds the key up. */
struct BoundHotkey {
	std::atomic<int> presses{0};
	os_event_t *released = nullptr;

	// Auto-reset: each successful wait uses up one signal, so a later wait needs a new release.
	BoundHotkey() { os_event_init(&released, OS_EVENT_TYPE_AUTO); }
	~BoundHotkey() { os_event_destroy(released); }

	// The core passes back the pointer given at registration, so the BoundHotkey must stay at its
	// address while the hotkey is registered.
	static void func(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
	{
		auto *self = static_cast<BoundHotkey *>(data);
		if (pressed)
			self->presses++;
		else
			os_event_signal(self->released);
	}
	/* A bound on a hung poll only; nothing is timed. */
	bool wait_released() { return os_event_timedwait(released, 10000) == 0; }
};

// Runs the shortcut filter against a started core, with a plain widget and a dialog as receivers,
// since Return is treated differently in the two.
struct FilterTest : AppTest {
	std::unique_ptr<VEKEventFilter> filter;
	std::unique_ptr<QWidget> widgetPtr;
	std::unique_ptr<QDialog> dialogPtr;
	std::vector<std::unique_ptr<BoundHotkey>> bound;

	void SetUp() override
	{
		AppTest::SetUp();
		MakeApp()->AppInit();
		ASSERT_TRUE(vek_startup("en-US", (t.path / "core").c_str(), nullptr));
		filter.reset(CreateShortcutFilter());
		widgetPtr = std::make_unique<QWidget>();
		dialogPtr = std::make_unique<QDialog>();
	}
	void TearDown() override
	{
		/* The hotkeys go before their recorders. */
		vek_shutdown();
		bound.clear();
		widgetPtr.reset();
		dialogPtr.reset();
		filter.reset();
		AppTest::TearDown();
	}
	BoundHotkey &bind(vek_key_t key, uint32_t modifiers)
	{
		// Held by pointer so that growth of the vector moves no recorder: the core keeps the raw
		// address, and tests keep references from earlier calls.
		bound.push_back(std::make_unique<BoundHotkey>());
		// The size after the insertion makes the name unique: filter1, filter2 and so on.
		std::string name = "filter" + std::to_string(bound.size());
		vek_hotkey_id id = vek_hotkey_register_frontend(
		    name.c_str(), name.c_str(), BoundHotkey::func, bound.back().get());
		vek_key_combination_t combo = {modifiers, key};
		vek_hotkey_load_bindings(id, &combo, 1);
		return *bound.back();
	}
};

// Modifier bits for bind; the tests pair them with Qt::ShiftModifier and Qt::ControlModifier in
// the events they send.
constexpr uint32_t shift_bit = 0x2, control_bit = 0x4;

TEST_F(FilterTest, KeysBecomeHotkeyEvents)
{
	BoundHotkey &ctrlA = bind(VEK_KEY_A, control_bit);
	BoundHotkey &ret = bind(VEK_KEY_RETURN, 0);

	/* X keysym "a": the key typed without shift */
	QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 0, 0x61, 0);
	// True means the filter consumed the event and the widget will not see it.
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &press));
	EXPECT_EQ(ctrlA.presses, 1);
	// The binding has to be up again before the repeat is sent; while it was still down, a repeat
	// that got through would not raise the count and the test would prove nothing.
	ASSERT_TRUE(ctrlA.wait_released());

	/* A repeat after the poll released the binding would press it again. */
	QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 0, 0x61, 0, "a", true);
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &repeat));
	QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::ControlModifier, 0, 0x61, 0);
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &release));
	EXPECT_EQ(ctrlA.presses, 1);

	/* Return presses belong to a dialog. */
	QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 0, 0xff0d, 0);
	// The dialog must receive Return itself, so the event passes and the hotkey stays quiet. The
	// same event sent to a plain widget fires it.
	EXPECT_FALSE(filter->eventFilter(dialogPtr.get(), &enter));
	EXPECT_EQ(ret.presses, 0);
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &enter));
	EXPECT_EQ(ret.presses, 1);

	QEvent other(QEvent::Enter);
	EXPECT_FALSE(filter->eventFilter(widgetPtr.get(), &other));
}

TEST_F(FilterTest, DisabledInFocusSwallows)
{
	BoundHotkey &a = bind(VEK_KEY_A, 0);
	BoundHotkey &ret = bind(VEK_KEY_RETURN, 0);
	BoundHotkey &right = bind(VEK_KEY_MOUSE2, 0);
	// Written before the update call, which brings the setting into effect; the check after it
	// confirms that.
	config_set_string(app->GlobalConfig(), "General", "HotkeyFocusType",
			  "DisableHotkeysInFocus");
	app->UpdateHotkeyFocusSetting(false);
	EXPECT_FALSE(app->HotkeysInFocusEnabled());

	QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 0, 0x61, 0);
	// Consumed even though no hotkey fires, so a result of true does not show that a hotkey ran.
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &press));
	QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 0, 0xff0d, 0);
	// The dialog's exception for Return holds in this mode as well.
	EXPECT_FALSE(filter->eventFilter(dialogPtr.get(), &enter));
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &enter));
	QMouseEvent click(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton,
			  Qt::RightButton, Qt::NoModifier);
	// Here the right button is consumed, whereas with hotkeys enabled it passes through, as the
	// table in MouseButtons shows.
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &click));
	EXPECT_EQ(a.presses + ret.presses + right.presses, 0);
}

TEST_F(FilterTest, MouseButtons)
{
	// Left and right clicks pass to the widget and fire nothing, even when bound. The extra
	// buttons map in sequence: ExtraButton1 to mouse 4, so ExtraButton24 to mouse 27, the last of
	// the range.
	const struct {
		Qt::MouseButton button;
		bool consumed;
		vek_key_t key;
	} cases[] = {
	    {Qt::LeftButton, false, VEK_KEY_MOUSE1},  {Qt::RightButton, false, VEK_KEY_MOUSE2},
	    {Qt::MiddleButton, true, VEK_KEY_MOUSE3}, {Qt::ExtraButton1, true, VEK_KEY_MOUSE4},
	    {Qt::ExtraButton2, true, VEK_KEY_MOUSE5}, {Qt::ExtraButton24, true, VEK_KEY_MOUSE27},
	};
	for (const auto &c : cases) {
		// Each case binds its own button with shift, so a press can raise only the count of the
		// hotkey just made.
		BoundHotkey &hotkey = bind(c.key, shift_bit);
		QMouseEvent ev(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), c.button,
			       c.button, Qt::ShiftModifier);
		EXPECT_EQ(filter->eventFilter(widgetPtr.get(), &ev), c.consumed) << (int)c.button;
		EXPECT_EQ(hotkey.presses, c.consumed ? 1 : 0) << (int)c.button;
	}
}

TEST_F(AppTest, ProxyStyles)
{
	MakeApp();
	VEKIgnoreWheelProxyStyle wheel;
	EXPECT_EQ(
	    wheel.styleHint(QStyle::SH_ComboBox_AllowWheelScrolling, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(wheel.styleHint(QStyle::SH_ComboBox_Popup, nullptr, nullptr, nullptr),
		  QProxyStyle().styleHint(QStyle::SH_ComboBox_Popup, nullptr, nullptr, nullptr));

	/* One grey pixel on a dark and on a light window colour. */
	const struct {
		QRgb window;
	} cases[] = {{qRgb(0x20, 0x20, 0x20)}, {qRgb(0xf0, 0xf0, 0xf0)}};
	for (int i = 0; i < 2; i++) {
		QRgb bg = cases[i].window;
		int r = qRed(bg), g = qGreen(bg), b = qBlue(bg);
		// Both colours are grey and the weights add up to 255, so the intensity equals the
		// channel: 32 for the dark one, raised to 132 below, and 240 for the light one.
		int intensity = (77 * r + 150 * g + 28 * b) / 255;
		if (intensity <= 128)
			intensity += 100;
		// The weights add up to 32, so a pixel of 100 in each channel stays 100.
		int gray = (11 * 100 + 16 * 100 + 5 * 100) / 32;
		// Dark: 33 + 130 - 44 = 119, giving (32 * 2 * 119) >> 8 = 29. Light: 33 + 130 - 80 = 83,
		// giving (240 * 2 * 83) >> 8 = 155. Each division truncates separately, so reordering the
		// terms can change the result.
		int index = gray / 3 + 130 - intensity / 3;
		int expect =
		    index < 128 ? (r * 2 * index) >> 8 : std::min(r + 2 * (index - 128), 255);

		QImage image(1, 1, QImage::Format_ARGB32);
		image.setPixel(0, 0, qRgba(100, 100, 100, 200));
		QStyleOption option;
		// Set for the disabled group, to match the icon mode requested below.
		option.palette.setColor(QPalette::Disabled, QPalette::Window, QColor(bg));
		VEKContextBarProxyStyle style;
		QPixmap out =
		    style.generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(image), &option);
		QRgb p = out.toImage().convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
		/* The pixmap keeps premultiplied pixels: one step of rounding. */
		EXPECT_NEAR(qRed(p), expect, 1) << i;
		// Only the colour is recomputed; the icon keeps its transparency.
		EXPECT_EQ(qAlpha(p), 200);
	}
}

} // namespace
