/* Locale choice, the translator, themes, UI tasks and the shortcut filter,
 * in process. */

#include "app_fixture.hpp"
#include "locale-names.hpp"
#include "ui-tasks.hpp"
#include "vek-translator.hpp"

#include <util/base.h>
#include <util/keys-platform.h>

#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOption>

#include <atomic>

/* The core's hotkeys are not built yet: injected events are recorded here. */
static std::vector<std::pair<vek_key_combination_t, bool>> injected;
// This stands outside the unnamed namespace so that the filter's calls link to it. Each call is
// kept in order, with true for a press.
void vek_hotkey_inject_event(vek_key_combination_t hotkey, bool pressed)
{
	injected.emplace_back(hotkey, pressed);
}

namespace
{

std::vector<std::string> log_lines;
// Lines of every level are kept, and one longer than the buffer is cut to 4095 characters and the
// ending zero.
void capture(int, const char *format, va_list args, void *)
{
	char text[4096];
	vsnprintf(text, sizeof(text), format, args);
	log_lines.push_back(text);
}

// The whole line must match, so the expected text has to be exactly what was logged.
bool logged(const std::string &line)
{
	return std::find(log_lines.begin(), log_lines.end(), line) != log_lines.end();
}

// The log is collected from the end of the base set-up to the start of the base tear-down, so a
// test sees the messages of its own start-ups. TearDown also puts the real language source back
// after a test has replaced it.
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
	// This rewrites the whole file, dropping what an earlier start-up saved, and has an effect at
	// the next AppInit.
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
	// The German file has no text for this key, so the English one shows; a key that neither file
	// knows comes back as itself.
	EXPECT_STREQ(TranslateKey("No"), "No (fixture)");
	EXPECT_STREQ(TranslateKey("Missing.Key"), "Missing.Key");
	EXPECT_STREQ(app->CurrentLocale(), "de-DE");
	EXPECT_EQ(QLocale().name(), "de_DE");
}

TEST_F(LocaleTest, UnknownLanguageRunsInEnglish)
{
	language("xx-XX");
	MakeApp()->AppInit();
	// The unknown language is reported in the log and start-up goes on with the English texts.
	EXPECT_TRUE(logged("Could not find locale file 'locale/xx-XX.ini'"));
	EXPECT_STREQ(TranslateKey("Yes"), "Yes (fixture)");
}

TEST_F(LocaleTest, PreferredLanguagesInOrder)
{
	PreferredLocaleSource = [] { return std::vector<std::string>{"de-DE", "en-US"}; };
	MakeApp()->AppInit();
	EXPECT_TRUE(logged("Using preferred locale 'de-DE'"));
	EXPECT_STREQ(app->CurrentLocale(), "de-DE");
	EXPECT_STREQ(TranslateKey("Yes"), "Ja");

	// Without this the line logged by the first start-up would still be found below.
	log_lines.clear();
	// English comes first here, so the search ends before it reaches German. The second AppInit on
	// the same object must also replace the German texts already loaded.
	PreferredLocaleSource = [] { return std::vector<std::string>{"en-US", "de-DE"}; };
	app->AppInit();
	EXPECT_FALSE(logged("Using preferred locale 'de-DE'"));
	EXPECT_STREQ(app->CurrentLocale(), "en-US");
	EXPECT_STREQ(TranslateKey("Yes"), "Yes (fixture)");

	/* A user language is never replaced. */
	language("en-US");
	PreferredLocaleSource = [] { return std::vector<std::string>{"de-DE"}; };
	app->AppInit();
	EXPECT_STREQ(TranslateKey("Yes"), "Yes (fixture)");
}

TEST_F(LocaleTest, LocaleNamesInFileOrder)
{
	LocaleList names = GetLocaleNames();
	// File order is kept: sorted by code, de-DE would come before en-US.
	EXPECT_EQ(names, LocaleList({{"en-US", "English"}, {"de-DE", "Deutsch"}}));

	fs::remove(data("locale.ini"));
	EXPECT_THROW(GetLocaleNames(), const char *);
}

std::string hook_text;
// This hook takes any text, so it shows what the translator passes on. The text is copied because
// the pointer is only known to hold during the call; the answer is a literal and stays valid.
bool first_hook(const char *text, const char **out)
{
	hook_text = text;
	*out = "first hook";
	return true;
}
// Refusing all but one text lets the test see the question move on to the hook added before.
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
	// Blanks are taken out before the lookup, so this text finds the key
	// "Basic.Main.StartStreaming". A text without a match comes back with its blanks, as the next
	// check shows.
	EXPECT_EQ(tr.translate("ctx", "Basic.Main.Start Streaming", nullptr, -1),
		  "Start Streaming (fixture)");
	EXPECT_EQ(tr.translate("ctx", "Not A Key", nullptr, -1), "Not A Key");

	app->AddTranslationHook(first_hook);
	app->AddTranslationHook(second_hook);
	// The hook added last is asked first. It gets "Hooked" because the blanks are already gone;
	// "Other text" is refused by it and goes to the first hook.
	EXPECT_EQ(tr.translate("", "Hoo ked", nullptr, -1), "second hook");
	EXPECT_EQ(tr.translate("", "Other text", nullptr, -1), "first hook");
	EXPECT_EQ(hook_text, "Othertext");
	// Removal takes the hook added last, so the first one answers again.
	app->RemoveTranslationHook();
	EXPECT_EQ(tr.translate("", "Hooked", nullptr, -1), "first hook");
	app->RemoveTranslationHook();
	// By now the list is empty, and removing once more must change nothing.
	app->RemoveTranslationHook();
	EXPECT_EQ(tr.translate("", "Hooked", nullptr, -1), "Hooked");
}

/* ------------------------------------------------------------------------- */

struct ThemeTest : LocaleTest {
	void theme_file(const fs::path &path, const std::string &text)
	{
		fs::create_directories(path.parent_path());
		std::ofstream(path) << text;
	}
	fs::path data_theme(const char *name) const
	{
		return t.path / "data/vek-studio/themes" / (std::string(name) + ".qss");
	}
	// The alpha byte is masked off so that colours compare as plain 0xRRGGBB.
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
	// The application's sheet is the address of the theme file, not its text, which shows which of
	// several files was chosen.
	EXPECT_EQ(sheet(), "file:///" + fs::absolute(data_theme("Rira")).string());
	EXPECT_EQ(color(QPalette::Active, QPalette::Window), 0x102030u);
	EXPECT_EQ(color(QPalette::Active, QPalette::Text), 0x2B2B2Bu);
	EXPECT_EQ(color(QPalette::Active, QPalette::Base), 0u);
	EXPECT_EQ(color(QPalette::Inactive, QPalette::BrightText), 0xFFFFFFu);

	// A file of the same name in the user's folder wins over the one shipped with the data, and
	// setting the current theme again has to load it.
	fs::path user = cfg / "Devud/themes/Rira.qss";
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
	// The palette before any theme is kept for comparison with the broken file at the end.
	QPalette defaults = app->DefaultPalette();
	theme_file(data_theme("Child"), "VEKThemeMeta { parent: 'Rira'; dark: \"true\"; }\n"
					"VEKTheme { text: #112233; }\n"
					"VEKTheme::disabled { window: #808080; }\n"
					"VEKTheme::hover { window: #ffffff; }\n"
					"QWidget { color: blue; }\n");
	ASSERT_TRUE(app->SetTheme("Child"));
	// The sheet stays the parent's, while the child adds its palette colours on top: its text
	// colour replaces the parent's and the window colour is inherited. The unknown group "hover"
	// is ignored, or the window would be white.
	EXPECT_EQ(sheet(), "file:///" + fs::absolute(data_theme("Rira")).string());
	EXPECT_EQ(color(QPalette::Active, QPalette::Text), 0x112233u);
	EXPECT_EQ(color(QPalette::Active, QPalette::Window), 0x102030u);
	EXPECT_EQ(color(QPalette::Disabled, QPalette::Window), 0x808080u);
	EXPECT_TRUE(app->IsDarkTheme());

	/* A file that ends inside a block applies none of its colours. */
	theme_file(data_theme("Broken"), "VEKThemeMeta { dark: 'false'; }\n"
					 "VEKTheme { window: #ff0000; text: #00ff00;\n");
	// The palette starts again from the defaults, so nothing of the previous theme shows through.
	// The complete meta block still counts, though the colour block after it is dropped.
	ASSERT_TRUE(app->SetTheme("Broken"));
	EXPECT_EQ(color(QPalette::Active, QPalette::Window),
		  defaults.color(QPalette::Active, QPalette::Window).rgb() & 0xFFFFFF);
	EXPECT_FALSE(app->IsDarkTheme());
}

/* Hangs: the error box is not answered yet (under investigation). */
TEST_F(ThemeTest, DISABLED_MissingThemeFallsBackToSystem)
{
	fs::create_directories(cfg / "Devud");
	std::ofstream(cfg / "Devud/global.ini") << "[General]\nCurrentTheme3=Nothing\n";
	QString box;
	OnNextModal([&](QMessageBox *b) {
		box = b->text();
		b->accept();
	});
	MakeApp()->AppInit();
	EXPECT_EQ(box, "Failed to find themes/Nothing.qss.");
	EXPECT_STREQ(app->CurrentTheme(), "System");
}

/* ------------------------------------------------------------------------- */

TEST_F(AppTest, UiTasksOnTheUiThread)
{
	MakeApp();
	// Qt can queue a call across threads only if the argument's type is registered.
	qRegisterMetaType<VoidFunc>("VoidFunc");
	// The task is passed as a plain function, so its lambda can capture nothing; the counters are
	// static for that reason and atomic because several threads read them.
	static std::atomic<int> runs{0};
	static std::atomic<bool> returned{false};
	static std::atomic<bool> ranAfterReturn{false};
	auto task = [](void *) {
		runs++;
		ranAfterReturn = returned.load();
	};

	returned = false;
	// On the UI thread the task runs inside the call even though no wait is asked for.
	ui_task_handler(task, nullptr, false);
	EXPECT_EQ(runs, 1) << "not run at once on the UI thread";

	returned = false;
	// From another thread without waiting, the task is just queued: the worker has finished and
	// runs is still 1 until the posted events are delivered.
	std::thread worker([&] {
		ui_task_handler(task, nullptr, false);
		returned = true;
	});
	worker.join();
	EXPECT_EQ(runs, 1);
	QCoreApplication::sendPostedEvents();
	EXPECT_EQ(runs, 2);
	EXPECT_TRUE(ranAfterReturn);

	std::atomic<bool> done{false};
	int seen = 0;
	// With waiting, the call returns after the UI thread has run the task, so the waiter sees 3
	// runs.
	std::thread waiter([&] {
		ui_task_handler(task, nullptr, true);
		seen = runs;
		done = true;
	});
	QEventLoop loop;
	// Events must be handled while the waiter is blocked; joining it straight away would leave
	// both threads waiting for each other.
	while (!done)
		loop.processEvents(QEventLoop::AllEvents, 10);
	waiter.join();
	EXPECT_EQ(seen, 3);
}

struct FilterTest : AppTest {
	std::unique_ptr<VEKEventFilter> filter;
	std::unique_ptr<QWidget> widgetPtr;
	std::unique_ptr<QDialog> dialogPtr;

	void SetUp() override
	{
		AppTest::SetUp();
		MakeApp()->AppInit();
		// CreateShortcutFilter gives a plain pointer, and the fixture takes ownership of it.
		filter.reset(CreateShortcutFilter());
		widgetPtr = std::make_unique<QWidget>();
		dialogPtr = std::make_unique<QDialog>();
		injected.clear();
	}
	void TearDown() override
	{
		// Widgets must be gone before the application object, which the base tear-down ends.
		widgetPtr.reset();
		dialogPtr.reset();
		filter.reset();
		AppTest::TearDown();
	}
};

TEST_F(FilterTest, KeysBecomeHotkeyEvents)
{
	/* X keysym "a" */
	QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 0, 0x61, 0);
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &press));
	QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 0, 0x61, 0, "a", true);
	// A repeated press is consumed but not injected: the three events leave two records, one press
	// and one release.
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &repeat));
	QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::ControlModifier, 0, 0x61, 0);
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &release));
	ASSERT_EQ(injected.size(), 2u);
	EXPECT_EQ(injected[0].first.key, vek_key_from_virtual_key(0x61));
	EXPECT_NE(injected[0].first.key, VEK_KEY_NONE);
	// The modifiers are the core's own bits, not Qt's: Control is 0x4, and Shift is 0x2 in the
	// mouse test.
	EXPECT_EQ(injected[0].first.modifiers, 0x4u);
	EXPECT_TRUE(injected[0].second);
	EXPECT_FALSE(injected[1].second);

	/* Return presses belong to a dialog. */
	injected.clear();
	QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 0, 0xff0d, 0);
	// False lets the event go on to the dialog, so that Return can still reach its default button.
	// The same event on a plain widget becomes a hotkey, hence the single record.
	EXPECT_FALSE(filter->eventFilter(dialogPtr.get(), &ret));
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &ret));
	EXPECT_EQ(injected.size(), 1u);

	QEvent other(QEvent::Enter);
	EXPECT_FALSE(filter->eventFilter(widgetPtr.get(), &other));
}

TEST_F(FilterTest, DisabledInFocusSwallows)
{
	config_set_string(app->GlobalConfig(), "General", "HotkeyFocusType",
			  "DisableHotkeysInFocus");
	// The setting is copied into the application's state by this call, so it must follow the
	// change of the configuration.
	app->UpdateHotkeyFocusSetting(false);
	EXPECT_FALSE(app->HotkeysInFocusEnabled());

	QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 0, 0x61, 0);
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &press));
	QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 0, 0xff0d, 0);
	EXPECT_FALSE(filter->eventFilter(dialogPtr.get(), &ret));
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &ret));
	QMouseEvent right(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton,
			  Qt::RightButton, Qt::NoModifier);
	// With hotkeys off the right button is consumed as well, while the mouse test shows it passing
	// through when they are on. Return still reaches a dialog.
	EXPECT_TRUE(filter->eventFilter(widgetPtr.get(), &right));
	EXPECT_TRUE(injected.empty());
}

TEST_F(FilterTest, MouseButtons)
{
	// Left and right clicks pass through. The extra buttons are numbered three higher as keys:
	// ExtraButton1 is MOUSE4 and ExtraButton24 is MOUSE27.
	const struct {
		Qt::MouseButton button;
		bool consumed;
		vek_key_t key;
	} cases[] = {
	    {Qt::LeftButton, false, VEK_KEY_NONE},    {Qt::RightButton, false, VEK_KEY_NONE},
	    {Qt::MiddleButton, true, VEK_KEY_MOUSE3}, {Qt::ExtraButton1, true, VEK_KEY_MOUSE4},
	    {Qt::ExtraButton2, true, VEK_KEY_MOUSE5}, {Qt::ExtraButton24, true, VEK_KEY_MOUSE27},
	};
	for (const auto &c : cases) {
		injected.clear();
		QMouseEvent ev(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), c.button,
			       c.button, Qt::ShiftModifier);
		EXPECT_EQ(filter->eventFilter(widgetPtr.get(), &ev), c.consumed) << (int)c.button;
		if (c.consumed) {
			ASSERT_EQ(injected.size(), 1u);
			EXPECT_EQ(injected[0].first.key, c.key);
			EXPECT_EQ(injected[0].first.modifiers, 0x2u);
		}
	}
}

TEST_F(AppTest, ProxyStyles)
{
	MakeApp();
	VEKIgnoreWheelProxyStyle wheel;
	EXPECT_EQ(
	    wheel.styleHint(QStyle::SH_ComboBox_AllowWheelScrolling, nullptr, nullptr, nullptr), 0);
	// Only the wheel hint is changed; others must match what an ordinary proxy style answers.
	EXPECT_EQ(wheel.styleHint(QStyle::SH_ComboBox_Popup, nullptr, nullptr, nullptr),
		  QProxyStyle().styleHint(QStyle::SH_ComboBox_Popup, nullptr, nullptr, nullptr));

	/* One grey pixel on a dark and on a light window colour. */
	const struct {
		QRgb window;
	} cases[] = {{qRgb(0x20, 0x20, 0x20)}, {qRgb(0xf0, 0xf0, 0xf0)}};
	// The expected value repeats the arithmetic for a disabled icon. For window 0x20 the intensity
	// 32 is raised to 132, the grey is 100, the index is 33 + 130 - 44 = 119 and the result is (32
	// * 2 * 119) >> 8 = 29. For 0xf0 the index is 33 + 130 - 80 = 83 and the result 155.
	for (int i = 0; i < 2; i++) {
		QRgb bg = cases[i].window;
		int r = qRed(bg), g = qGreen(bg), b = qBlue(bg);
		int intensity = (77 * r + 150 * g + 28 * b) / 255;
		if (intensity <= 128)
			intensity += 100;
		int gray = (11 * 100 + 16 * 100 + 5 * 100) / 32;
		int index = gray / 3 + 130 - intensity / 3;
		int expect =
		    index < 128 ? (r * 2 * index) >> 8 : std::min(r + 2 * (index - 128), 255);

		QImage image(1, 1, QImage::Format_ARGB32);
		image.setPixel(0, 0, qRgba(100, 100, 100, 200));
		QStyleOption option;
		option.palette.setColor(QPalette::Disabled, QPalette::Window, QColor(bg));
		VEKContextBarProxyStyle style;
		QPixmap out =
		    style.generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(image), &option);
		// Converting to a format without premultiplied alpha is needed before reading the pixel;
		// with an alpha of 200 the stored colours would be darker. The alpha itself must pass
		// through unchanged.
		QRgb p = out.toImage().convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
		/* The pixmap keeps premultiplied pixels: one step of rounding. */
		EXPECT_NEAR(qRed(p), expect, 1) << i;
		EXPECT_EQ(qAlpha(p), 200);
	}
}

} // namespace
