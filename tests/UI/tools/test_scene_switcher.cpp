/* The scene switcher on the real main window: windows of another program
 * (xmessage) titled and brought to the front with xdotool under openbox
 * switch the program scene; its rules travel with the collection; its
 * dialog edits them. */

#include "signal_receivers.hpp"
#include "tools_fixture.hpp"

#include <vek-frontend-api.h>

#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>

#include <cstring>

namespace
{

using output_test::Capture;

std::string Quote(const std::string &text)
{
	std::string out = "'";
	for (char c : text)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

/* An xmessage window with a title of the test's own, in the screen's far
 * corner: the preview is grabbed from the screen, where a window in front of
 * it would show instead of its pixels. */
struct OtherWindow {
	pid_t pid = -1;
	std::string id;

	explicit OtherWindow(const std::string &mark)
	{
		pid = ToolsTest::Spawn({"xmessage", "-geometry", "-0-0", "-title", mark,
					"switcher test"});
		std::string out =
		    Capture("timeout 20 xdotool search --sync --name " + Quote("^" + mark + "$"));
		id = out.substr(0, out.find('\n'));
	}

	/* The window's frame on the screen, as xdotool reads it. */
	QRect Geometry() const
	{
		std::string out = Capture("xdotool getwindowgeometry --shell " + id);
		auto value = [&](const char *key) {
			size_t at = out.find(std::string(key) + "=");
			return at == std::string::npos ? -1 : atoi(out.c_str() + at + strlen(key) + 1);
		};
		return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
	}
	~OtherWindow()
	{
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
		}
	}

	/* Retitles the window and brings it to the front. */
	void Front(const std::string &title)
	{
		Capture("xdotool set_window --name " + Quote(title) + " " + id);
		Capture("timeout 20 xdotool windowactivate --sync " + id + " 2>/dev/null");
	}
};

std::string CurrentScene()
{
	vek_source_t *scene = vek_frontend_get_current_scene();
	std::string name = scene ? vek_source_get_name(scene) : "";
	vek_source_release(scene);
	return name;
}

bool WaitScene(const std::string &name)
{
	return QTest::qWaitFor([&] { return CurrentScene() == name; }, 15000);
}

void SetScene(const char *name)
{
	vek_source_t *scene = vek_get_source_by_name(name);
	vek_frontend_set_current_scene(scene);
	vek_source_release(scene);
}

/* The scenes' colours (ABGR); each scene also has a black block in its top
 * left corner. */
const std::pair<const char *, uint32_t> sceneColours[] = {{"Red", 0xFF0000FF},
							  {"Green", 0xFF00FF00},
							  {"Blue", 0xFFFF0000},
							  {"Own", 0xFFFFFFFF},
							  {"Fallback", 0xFF00FFFF}};

class SceneSwitcherTest : public ToolsTest
{
      protected:
	static fs::path CollectionFile() { return dir->path / "cfg/Devud/basic/scenes/Untitled.json"; }

	static void SetUpTestSuite()
	{
		ToolsTest::SetUpTestSuite();
		if (!main)
			return;
		for (const auto &[name, color] : sceneColours) {
			vek_scene_t *scene = vek_scene_create(name);
			AddSource(scene, "color_source", (std::string(name) + " colour").c_str(),
				  color, 320, 180);
			AddSource(scene, "color_source", (std::string(name) + " block").c_str(),
				  0xFF000000, 80, 45);
			vek_scene_release(scene);
		}
	}

	static bool Near(const QImage &image, QPoint at, QColor colour)
	{
		if (!image.rect().contains(at))
			return false;
		QColor got = image.pixelColor(at);
		return abs(got.red() - colour.red()) <= 8 && abs(got.green() - colour.green()) <= 8 &&
		       abs(got.blue() - colour.blue()) <= 8;
	}

	/* The scene in the preview's pixels: its colour in the canvas's lower
	 * right, the black block in its upper left. */
	static bool PreviewShows(const std::string &name)
	{
		uint32_t abgr = 0;
		for (const auto &[scene, color] : sceneColours)
			if (name == scene)
				abgr = color;
		QColor colour(abgr & 0xFF, (abgr >> 8) & 0xFF, (abgr >> 16) & 0xFF);
		auto canvas = [](int x, int y) {
			PreviewPlacement p = main->MainView().GetPlacement();
			return QPoint(p.x + (int)(x * p.scale), p.y + (int)(y * p.scale));
		};
		QImage image = GrabUntil([&](const QImage &i) {
			return Near(i, canvas(240, 135), colour) && Near(i, canvas(20, 11), Qt::black);
		});
		return Near(image, canvas(240, 135), colour) && Near(image, canvas(20, 11), Qt::black);
	}

	/* The program scene becomes name, and the preview shows it. */
	static void ExpectShown(const std::string &name)
	{
		EXPECT_TRUE(WaitScene(name)) << "current: " << CurrentScene() << ", wanted " << name;
		EXPECT_TRUE(PreviewShows(name)) << name;
	}

	/* The preview's place on the screen stays clear of the other window. */
	static void KeepClear(const OtherWindow &window)
	{
		QWidget *preview = main->Preview();
		QRect shown(preview->mapToGlobal(QPoint(0, 0)), preview->size());
		ASSERT_FALSE(shown.intersects(window.Geometry()))
		    << "the other window covers the preview";
	}

	/* The switcher's object in the collection file, loaded as the
	 * collection; null saves the collection without one. */
	static void LoadSwitcher(const char *json)
	{
		main->SaveProjectNow();
		VEKData saved(vek_data_create_from_json_file(CollectionFile().c_str()), VEKTakeRef());
		VEKData modules(vek_data_get_obj(saved, "modules"), VEKTakeRef());
		vek_data_erase(modules, "auto-scene-switcher");
		if (json) {
			VEKData obj(vek_data_create_from_json(json), VEKTakeRef());
			vek_data_set_obj(modules, "auto-scene-switcher", obj);
		}
		vek_data_save_json(saved, CollectionFile().c_str());
		main->Load(CollectionFile().c_str());
	}

	/* The switcher's object as the front end saves it now. */
	static VEKData SavedSwitcher()
	{
		main->SaveProjectNow();
		VEKData saved(vek_data_create_from_json_file(CollectionFile().c_str()), VEKTakeRef());
		VEKData modules(vek_data_get_obj(saved, "modules"), VEKTakeRef());
		return VEKData(vek_data_get_obj(modules, "auto-scene-switcher"), VEKTakeRef());
	}

	static std::string Switches(vek_data_t *obj)
	{
		std::string out;
		vek_data_array_t *array = vek_data_get_array(obj, "switches");
		for (size_t i = 0; i < vek_data_array_count(array); i++) {
			vek_data_t *item = vek_data_array_item(array, i);
			out += std::string(vek_data_get_string(item, "window_title")) + "=" +
			       vek_data_get_string(item, "scene") + ";";
			vek_data_release(item);
		}
		vek_data_array_release(array);
		return out;
	}

	void TearDown() override
	{
		LoadSwitcher(nullptr);
		ToolsTest::TearDown();
	}

	/* Runs steps while the switcher's dialog is open from its Tools
	 * entry, then closes it with its Close button. */
	static void WithDialog(const std::function<void(QDialog *)> &steps)
	{
		QTimer::singleShot(0, [&] {
			auto *dialog = Find<QDialog>(main, "SceneSwitcher");
			if (dialog) {
				steps(dialog);
				Find<QPushButton>(dialog, "close")->click();
			}
		});
		QAction *entry = ToolsEntry("Automatic Scene Switcher");
		ASSERT_NE(entry, nullptr);
		entry->trigger();
	}
};

/* The rules in front of real windows: an exact title beats an earlier
 * pattern, patterns match whole titles only, the program's own window
 * gives the empty title, a window without a title keeps the last one, and
 * a scene chosen by hand stays while the same window stays in front. */
TEST_F(SceneSwitcherTest, WindowsInFrontSwitchTheProgramScene)
{
	LoadSwitcher(R"({"interval": 50, "active": true, "switches": [
		{"scene": "Green", "window_title": ".*Notepad"},
		{"scene": "Red", "window_title": "Notepad"},
		{"scene": "Blue", "window_title": "Plain"},
		{"scene": "Own", "window_title": ".*"}]})");
	OtherWindow window("switcher-window");
	ASSERT_FALSE(window.id.empty()) << "xmessage did not show";
	KeepClear(window);

	window.Front("Notepad");
	ExpectShown("Red");
	window.Front("Untitled - Notepad");
	ExpectShown("Green");
	window.Front("Plain");
	ExpectShown("Blue");
	/* A title any program can set, against a pattern rule. */
	window.Front(std::string(20000, 'a') + " Notepad");
	ExpectShown("Green");

	/* Chosen by hand while the same window stays in front. */
	SetScene("Red");
	QTest::qWait(500);
	EXPECT_EQ(CurrentScene(), "Red");

	/* No title: the last one stays, so nothing switches. */
	window.Front("");
	QTest::qWait(500);
	EXPECT_EQ(CurrentScene(), "Red");

	Capture("timeout 20 xdotool windowactivate --sync " +
		std::to_string(main->window()->winId()) + " 2>/dev/null");
	EXPECT_TRUE(WaitScene("Own")) << "only the pattern of any text matches the empty title";
	EXPECT_TRUE(PreviewShows("Own"));
}

/* Unmatched titles go to the no-match scene when it is on, and nowhere
 * without one. */
TEST_F(SceneSwitcherTest, NoMatchScene)
{
	LoadSwitcher(R"({"interval": 50, "active": true, "switch_if_not_matching": true,
		"non_matching_scene": "Fallback",
		"switches": [{"scene": "Blue", "window_title": "Plain"}]})");
	OtherWindow window("switcher-fallback");
	ASSERT_FALSE(window.id.empty());
	KeepClear(window);
	window.Front("Plain");
	ExpectShown("Blue");
	window.Front("Something else");
	ExpectShown("Fallback");

	LoadSwitcher(R"({"interval": 50, "active": true, "switch_if_not_matching": true,
		"switches": [{"scene": "Blue", "window_title": "Plain"}]})");
	window.Front("Plain");
	EXPECT_TRUE(WaitScene("Blue"));
	window.Front("Yet another");
	QTest::qWait(500);
	EXPECT_EQ(CurrentScene(), "Blue") << "no no-match scene, no switch";
}

/* What is saved and how loading reads it: the keys, a deleted scene's rule
 * left out, "active" restarting the thread, a collection without the
 * object, and an edited file's invalid title and interval. */
TEST_F(SceneSwitcherTest, SaveAndLoad)
{
	vek_scene_t *doomed = vek_scene_create("Doomed");
	vek_scene_release(doomed);
	LoadSwitcher(R"({"interval": 120, "active": true, "switch_if_not_matching": true,
		"non_matching_scene": "Fallback", "switches": [
		{"scene": "Red", "window_title": "One"},
		{"scene": "Doomed", "window_title": "Gone"},
		{"scene": "Blue", "window_title": "Two"}]})");
	vek_source_t *gone = vek_get_source_by_name("Doomed");
	ASSERT_NE(gone, nullptr);
	vek_source_remove(gone);
	vek_source_release(gone);
	QTest::qWaitFor([] { return !vek_get_source_by_name("Doomed"); }, 5000);

	VEKData obj = SavedSwitcher();
	ASSERT_NE(obj.Get(), nullptr);
	EXPECT_EQ(vek_data_get_int(obj, "interval"), 120);
	EXPECT_STREQ(vek_data_get_string(obj, "non_matching_scene"), "Fallback");
	EXPECT_TRUE(vek_data_get_bool(obj, "switch_if_not_matching"));
	EXPECT_TRUE(vek_data_get_bool(obj, "active")) << "loading started the thread";
	EXPECT_EQ(Switches(obj), "One=Red;Two=Blue;");

	LoadSwitcher(nullptr);
	obj = SavedSwitcher();
	EXPECT_EQ(vek_data_get_int(obj, "interval"), 300);
	EXPECT_FALSE(vek_data_get_bool(obj, "active"));
	EXPECT_EQ(Switches(obj), "");

	LogCapture log;
	LoadSwitcher(R"({"interval": 0, "switches": [
		{"scene": "Red", "window_title": "(unbalanced"},
		{"scene": "Blue", "window_title": "Fine"}]})");
	obj = SavedSwitcher();
	EXPECT_EQ(vek_data_get_int(obj, "interval"), 50);
	EXPECT_EQ(Switches(obj), "Fine=Blue;");
	EXPECT_EQ(log.CountStarting("Scene switcher: skipped the rule for '(unbalanced'"), 1);
}

/* The dialog: a listed title changes its rule's scene and re-sorts, an
 * invalid pattern warns and changes nothing, a no-match scene chosen under
 * "don't switch" is stored but not enabled, stopping right after an
 * activation always returns, and closing the window asks for a save. */
TEST_F(SceneSwitcherTest, Dialog)
{
	LoadSwitcher(R"({"interval": 50, "switches": [
		{"scene": "Red", "window_title": "Alpha"},
		{"scene": "Red", "window_title": "Beta"}]})");
	OtherWindow window("switcher-dialog");
	ASSERT_FALSE(window.id.empty());
	QStringList rows;
	QStringList warnings;
	int stops = 0;
	WithDialog([&](QDialog *dialog) {
		auto *windows = Find<QComboBox>(dialog, "windows");
		auto *scenes = Find<QComboBox>(dialog, "scenes");
		auto *list = Find<QListWidget>(dialog, "switches");
		auto *add = Find<QPushButton>(dialog, "add");
		EXPECT_GE(windows->findText("switcher-dialog"), 0) << "the other window is listed";

		windows->setCurrentText("Alpha");
		scenes->setCurrentText("Blue");
		add->click();
		for (int i = 0; i < list->count(); i++)
			rows << list->item(i)->text();

		{
			output_test::MessageBoxes boxes;
			windows->setCurrentText("(Alpha");
			add->click();
			warnings = boxes.titles;
		}
		EXPECT_EQ(list->count(), 2);

		Find<QComboBox>(dialog, "noMatchSwitchScene")->setCurrentText("Fallback");

		auto *toggle = Find<QPushButton>(dialog, "toggleStartButton");
		for (int i = 0; i < 5; i++) {
			toggle->click();
			window.Front(i % 2 ? "Alpha" : "Beta");
			toggle->click();
			stops++;
		}
		EXPECT_EQ(Find<QLabel>(dialog, "pluginRunningText")->text(), "Inactive");
		dialog->close();
	});
	EXPECT_EQ(rows, QStringList({"[Blue]: Alpha", "[Red]: Beta"}));
	EXPECT_EQ(warnings, QStringList({"Invalid Regular Expression"}));
	EXPECT_EQ(stops, 5);

	/* Closing the window asked for a save, which the front end makes
	 * from its event loop. */
	VEKData obj;
	QTest::qWaitFor(
	    [&] {
		    VEKData saved(vek_data_create_from_json_file(CollectionFile().c_str()),
				  VEKTakeRef());
		    VEKData modules(vek_data_get_obj(saved, "modules"), VEKTakeRef());
		    obj = VEKData(vek_data_get_obj(modules, "auto-scene-switcher"), VEKTakeRef());
		    return Switches(obj) == "Alpha=Blue;Beta=Red;";
	    },
	    10000);
	EXPECT_EQ(Switches(obj), "Alpha=Blue;Beta=Red;");
	EXPECT_STREQ(vek_data_get_string(obj, "non_matching_scene"), "Fallback");
	EXPECT_FALSE(vek_data_get_bool(obj, "switch_if_not_matching"));
}

/* A rule whose scene was deleted while the dialog was closed is gone from
 * the list when the dialog opens again. */
/* Every control of the dialog reaches the switcher; choosing a rule shows
 * it and Remove drops it. */
TEST_F(SceneSwitcherTest, DialogControlsAreConnected)
{
	LoadSwitcher(R"({"interval": 50, "switches": [
		{"scene": "Red", "window_title": "Alpha"},
		{"scene": "Red", "window_title": "Beta"}]})");
	QStringList lost, shown;
	QStringList left;
	WithDialog([&](QDialog *dialog) {
		for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
			if (!ButtonHasReceiver(button))
				lost << button->objectName();
		const std::pair<const char *, const char *> changes[] = {
		    {"switches", SIGNAL(currentRowChanged(int))},
		    {"checkInterval", SIGNAL(valueChanged(int))},
		    {"noMatchSwitchScene", SIGNAL(currentTextChanged(QString))},
		};
		for (const auto &[name, signal] : changes)
			if (ReceiverCount(Find<QObject>(dialog, name), signal) == 0)
				lost << name;

		auto *list = Find<QListWidget>(dialog, "switches");
		list->setCurrentRow(1);
		shown << Find<QComboBox>(dialog, "windows")->currentText()
		      << Find<QComboBox>(dialog, "scenes")->currentText();
		Find<QPushButton>(dialog, "remove")->click();
		for (int i = 0; i < list->count(); i++)
			left << list->item(i)->text();
	});
	EXPECT_TRUE(lost.isEmpty()) << lost.join(", ").toStdString();
	EXPECT_EQ(shown, QStringList({"Beta", "Red"}));
	EXPECT_EQ(left, QStringList({"[Red]: Alpha"}));
}

TEST_F(SceneSwitcherTest, RulesOfDeletedScenesVanishOnReopening)
{
	vek_scene_t *passing = vek_scene_create("Passing");
	vek_scene_release(passing);
	LoadSwitcher(R"({"interval": 50, "switches": [
		{"scene": "Passing", "window_title": "Gone"},
		{"scene": "Red", "window_title": "Kept"}]})");
	auto rows = [] {
		QStringList shown;
		WithDialog([&](QDialog *dialog) {
			auto *list = Find<QListWidget>(dialog, "switches");
			for (int i = 0; i < list->count(); i++)
				shown << list->item(i)->text();
		});
		return shown;
	};
	EXPECT_EQ(rows(), QStringList({"[Passing]: Gone", "[Red]: Kept"}));

	{
		VEKSource scene(vek_get_source_by_name("Passing"), VEKTakeRef());
		ASSERT_NE(scene.Get(), nullptr);
		vek_source_remove(scene);
	}
	ASSERT_TRUE(QTest::qWaitFor(
	    [] { return VEKSource(vek_get_source_by_name("Passing"), VEKTakeRef()).Get() == nullptr; },
	    5000));
	EXPECT_EQ(rows(), QStringList({"[Red]: Kept"}));
}

} // namespace
