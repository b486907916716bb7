/* The context bar under the preview on the running main window with the
 * real plug-ins and a sound server of the suite's own: the bar follows the
 * selection and the window's width, the per-kind toolbars edit their
 * sources with undo, and the media controls drive real media. */

#include "../../support/pulse_daemon.hpp"
#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "scene_helpers.hpp"
#include "signal_receivers.hpp"
#include "scene-editing/context-bar-controls.hpp"
#include "scene-editing/media-controls.hpp"
#include "ui_ColorSourceToolbar.h"
#include "ui_DeviceSelectToolbar.h"
#include "ui_GameCaptureToolbar.h"
#include "ui_MediaControls.h"
#include "ui_TextSourceToolbar.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStandardItemModel>
#include <QToolBar>

namespace
{

/* Kinds of the test's own: ids the bar knows whose modules this system
 * lacks, a kind without properties and one that takes input. */
struct BarKind {
	const char *id;
	// Copied to output_flags as it stands. VEK_SOURCE_INTERACTION on the browser kind is what
	// makes the bar show its interact button.
	uint32_t flags;
	// False leaves get_properties unset, and the bar then disables its properties button for that
	// kind.
	bool configurable;
};

// Raised by the "refreshnocache" property button of the kinds below. A test sets it to 0 before it
// clicks, so that it counts only its own clicks.
int refreshClicks = 0;

void RegisterBarKinds()
{
	// The set-up can run more than once in one process, for example with a repeated test run; the
	// flag keeps the ids from being registered twice.
	static bool registered = false;
	if (registered)
		return;
	registered = true;
	static const BarKind kinds[] = {
	    {"window_capture", VEK_SOURCE_VIDEO, true},
	    {"monitor_capture", VEK_SOURCE_VIDEO, true},
	    {"game_capture", VEK_SOURCE_VIDEO, true},
	    {"browser_source", VEK_SOURCE_VIDEO | VEK_SOURCE_INTERACTION, true},
	    {"bar_plain", VEK_SOURCE_VIDEO, false},
	};
	for (const BarKind &kind : kinds) {
		// Zeroed first, so that a callback not assigned below stays null; for "bar_plain" that
		// includes get_properties.
		struct vek_source_info info = {};
		info.id = kind.id;
		info.type = VEK_SOURCE_TYPE_INPUT;
		info.output_flags = kind.flags;
		info.get_name = [](void *) { return "context bar kind"; };
		info.create = [](vek_data_t *, vek_source_t *) -> void * {
			// All sources of these kinds share the address of this one int as their data. No
			// callback reads it, and destroy has nothing to free.
			static int data;
			return &data;
		};
		info.destroy = [](void *) {};
		info.get_width = [](void *) { return 16u; };
		info.get_height = [](void *) { return 16u; };
		info.video_render = [](void *, gs_effect_t *) {};
		if (kind.configurable)
			info.get_properties = [](void *) {
				vek_properties_t *props = vek_properties_create();
				// The list gets no entries, so a toolbar that fills a combo box from these
				// properties must end up with an empty one.
				vek_properties_add_list(props, "window", "Window",
							VEK_COMBO_TYPE_LIST,
							VEK_COMBO_FORMAT_STRING);
				vek_properties_add_button(
				    props, "refreshnocache", "Refresh",
				    [](vek_properties_t *, vek_property_t *, void *) {
					    refreshClicks++;
					    return false;
				    });
				return props;
			};
		vek_register_source(&info);
	}
}

/* A controllable media kind whose state, time and duration the test sets;
 * it counts the seeks it receives. */
struct FakeMedia {
	// Read by the media_get_state callback. Tests write it directly, and media_play_pause changes
	// it when the controls pause or resume.
	enum vek_media_state state = VEK_MEDIA_STATE_PLAYING;
	// Milliseconds, like duration. A seek through media_set_time overwrites it; nothing else
	// advances it, so positions stay exact while a test runs.
	int64_t time = 0;
	int64_t duration = 10000;
	// Every position passed to media_set_time, in order and in milliseconds. Its size shows
	// whether a release sought a second time.
	std::vector<int64_t> seeks;
	std::vector<bool> pauses;
};
// One object behind all "bar_media" sources, because the callbacks ignore their data pointer. A
// test assigns a fresh FakeMedia before it adds its source, so that no seeks or state carry over
// from the test before.
FakeMedia fakeMedia;

void RegisterMediaKind()
{
	// Guards against a second registration in the same process, as in RegisterBarKinds.
	static bool registered = false;
	if (registered)
		return;
	registered = true;
	struct vek_source_info info = {};
	info.id = "bar_media";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CONTROLLABLE_MEDIA;
	info.get_name = [](void *) { return "bar media"; };
	info.create = [](vek_data_t *, vek_source_t *) -> void * { return &fakeMedia; };
	info.destroy = [](void *) {};
	info.get_width = [](void *) { return 16u; };
	info.get_height = [](void *) { return 16u; };
	info.video_render = [](void *, gs_effect_t *) {};
	info.media_get_state = [](void *) { return fakeMedia.state; };
	info.media_get_time = [](void *) { return fakeMedia.time; };
	info.media_get_duration = [](void *) { return fakeMedia.duration; };
	// The time jumps to the requested position inside the call, so a test can check a seek without
	// waiting. The value is recorded as received, with no clamping here: limits such as 0 and the
	// duration have to come from the controls.
	info.media_set_time = [](void *, int64_t ms) {
		fakeMedia.seeks.push_back(ms);
		fakeMedia.time = ms;
	};
	// Switches the state at once, which lets the slider test check for paused or playing on the
	// very next line; real media need a wait.
	info.media_play_pause = [](void *, bool pause) {
		fakeMedia.pauses.push_back(pause);
		fakeMedia.state = pause ? VEK_MEDIA_STATE_PAUSED : VEK_MEDIA_STATE_PLAYING;
	};
	vek_register_source(&info);
}

} // namespace

// Each test gets a fresh "Bar Scene" as the current scene and a visible bar. The usual path is
// Add, which creates a source and its item, then Select, which waits for the bar to catch up, then
// Toolbar, which returns the widget the bar built. The sound server and the main window are shared
// by the whole suite.
struct ContextBarTest : MainWindowTest {
	static inline monitor_test::PulseDaemon *daemon = nullptr;
	static inline std::string daemonDir;

	// The order matters: the sound server must run and PULSE_SERVER must name it before the main
	// window starts, so that the program's audio connects to this server and not to the user's.
	// The test kinds are registered last, and only if the main window came up.
	static void SetUpTestSuite()
	{
		// A writable array and not a pointer to a literal, since mkdtemp replaces the six X's in
		// place.
		char dir[] = "/tmp/vek-context-bar-XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		daemonDir = dir;
		daemon = new monitor_test::PulseDaemon(dir);
		ASSERT_TRUE(daemon->start());
		// For a directory /tmp/vek-context-bar-AbC123 this gives
		// unix:/tmp/vek-context-bar-AbC123/run/pulse/native. The final 1 replaces a value already
		// in the environment.
		setenv("PULSE_SERVER", ("unix:" + daemonDir + "/run/pulse/native").c_str(), 1);
		// Colour, font and file dialogs must be Qt's own widgets: the tests answer them by casting
		// to QColorDialog or QFontDialog and setting values on them.
		QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
		MainWindowTest::SetUpTestSuite();
		if (main) {
			RegisterBarKinds();
			RegisterMediaKind();
		}
	}

	static void TearDownTestSuite()
	{
		// The main window goes down while its sound server still runs; only then is the server
		// deleted, and its directory after that.
		MainWindowTest::TearDownTestSuite();
		delete daemon;
		daemon = nullptr;
		unsetenv("PULSE_SERVER");
		// The overload with an error code does not throw, so leftovers in the directory cannot
		// fail the tear-down.
		std::error_code ignored;
		fs::remove_all(daemonDir, ignored);
	}

	// A plain pointer that is set anew for each test and holds no reference of its own.
	vek_scene_t *scene = nullptr;
	// Names of the sources made through Add, which TearDown removes by name.
	std::vector<std::string> made;

	void SetUp() override
	{
		MainWindowTest::SetUp();
		scene = MakeScene("Bar Scene", {});
		main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
		// The visibility test hides and shows this container in the shared main window, so each
		// test starts by showing it.
		main->ui->contextContainer->show();
	}

	void TearDown() override
	{
		// Sources go before the scenes. "Other Scene" is made by one test only but is listed for
		// all, so it is also cleared away when that test stops halfway.
		for (const std::string &name : made)
			RemoveSourcesNamed({name.c_str()});
		RemoveSourcesNamed({"Bar Scene", "Other Scene"});
		QTest::qWait(0);
	}

	/* A source of kind id in the current scene, removed at the end. */
	vek_sceneitem_t *Add(const char *id, const char *name, vek_data_t *settings = nullptr)
	{
		// VEKTakeRef takes over the reference from the create call, and it is released on return.
		// From then on the scene's item keeps the source alive, and the returned item belongs to
		// the scene.
		VEKSource source(vek_source_create(id, name, settings, nullptr), VEKTakeRef());
		made.push_back(name);
		return vek_scene_add(scene, source);
	}

	/* Selects item alone and lets the deferred update run. */
	void Select(vek_sceneitem_t *item)
	{
		// Deselects every item first, because adding an item selects it and the bar shows the
		// first selected row. Returning true continues the enumeration.
		auto deselect = [](vek_scene_t *, vek_sceneitem_t *i, void *) {
			vek_sceneitem_select(i, false);
			return true;
		};
		vek_scene_enum_items(scene, deselect, nullptr);
		if (item)
			vek_sceneitem_select(item, true);
		(void)QTest::qWaitFor(
		    [&] {
			    // Waits until the source list's first selected row is the wanted item; for a null
			    // item, until the row yields no item. The result of the wait is dropped, so after
			    // a timeout it is the caller's own checks that fail.
			    VEKSceneItem selected = main->ui->sources->GetStm()->ItemAt(
				main->Sources().FirstSelectedSourceRow());
			    return selected.Get() == item;
		    },
		    5000);
		// Two passes of the event loop, since work that runs in the first can queue more for the
		// second.
		QTest::qWait(0);
		QTest::qWait(0);
	}

	static QWidget *Toolbar()
	{
		// An empty layout returns null here, which is how the tests see that the bar has no
		// toolbar. Ask again after each update and do not keep the pointer: a rebuild deletes the
		// old widget.
		QLayoutItem *item = main->ui->emptySpace->layout()->itemAt(0);
		return item ? item->widget() : nullptr;
	}

	static QString UndoText() { return main->ui->actionMainUndo->text(); }
};

// Takes the bar from no selection through a colour source, a plain kind and the browser kind to
// the capture kinds and a picture, and checks label, icon, buttons and toolbar type at each stage.
TEST_F(ContextBarTest, FollowsTheSelection)
{
	vek_sceneitem_t *color = Add("color_source", "Bar Colour");
	vek_sceneitem_t *plain = Add("bar_plain", "Bar Plain");
	vek_sceneitem_t *browser = Add("browser_source", "Bar Browser");

	Select(nullptr);
	// isVisibleTo judges the hide state of the widgets up to the container, so the result does not
	// depend on the window itself being on screen.
	EXPECT_TRUE(main->ui->contextSourceIconSpacer->isVisibleTo(main->ui->contextContainer));
	EXPECT_FALSE(main->ui->contextSourceIcon->isVisibleTo(main->ui->contextContainer));
	EXPECT_EQ(main->ui->contextSourceLabel->text(), QTStr("ContextBar.NoSelectedSource"));
	EXPECT_FALSE(main->ui->sourceFiltersButton->isEnabled());
	EXPECT_FALSE(main->ui->sourcePropertiesButton->isEnabled());
	EXPECT_FALSE(main->ui->sourceInteractButton->isVisibleTo(main->ui->contextContainer));
	EXPECT_EQ(Toolbar(), nullptr);

	Select(color);
	auto *toolbar = qobject_cast<ColorSourceToolbar *>(Toolbar());
	ASSERT_NE(toolbar, nullptr);
	EXPECT_TRUE(main->ui->contextSourceIcon->isVisibleTo(main->ui->contextContainer));
	EXPECT_FALSE(main->ui->contextSourceIcon->pixmap().isNull());
	EXPECT_TRUE(main->ui->sourcePropertiesButton->isEnabled());
	EXPECT_TRUE(main->ui->sourceFiltersButton->isEnabled());
	EXPECT_FALSE(main->ui->sourceInteractButton->isVisibleTo(main->ui->contextContainer));

	/* Another item of the same source keeps the toolbar. */
	vek_sceneitem_t *again = vek_scene_add(scene, vek_sceneitem_get_source(color));
	Select(again);
	// The same pointer means the bar kept its toolbar and did not build an equal one.
	EXPECT_EQ(Toolbar(), toolbar);

	/* A kind without a toolbar and without properties. */
	Select(plain);
	EXPECT_EQ(Toolbar(), nullptr);
	EXPECT_EQ(main->ui->contextSourceLabel->text(), "Bar Plain");
	EXPECT_FALSE(main->ui->sourcePropertiesButton->isEnabled());
	EXPECT_TRUE(main->ui->sourceFiltersButton->isEnabled());

	/* The browser kind takes input and refreshes without an undo entry. */
	Select(browser);
	EXPECT_TRUE(main->ui->sourceInteractButton->isVisibleTo(main->ui->contextContainer));
	auto *refresh = Toolbar()->findChild<QPushButton *>("refresh");
	ASSERT_NE(refresh, nullptr);
	// The undo stack belongs to the shared main window and can hold entries of earlier tests, so
	// the count is compared with its value before the click.
	size_t entries = main->Undo().undo_count();
	refreshClicks = 0;
	// Reaches the "refreshnocache" property callback of the browser kind, which does the counting.
	refresh->click();
	EXPECT_EQ(refreshClicks, 1);
	EXPECT_EQ(main->Undo().undo_count(), entries);

	/* The list toolbars of other modules keep their form texts. */
	struct {
		const char *id;
		const char *label;
		const char *type;
	} lists[] = {{"window_capture", "Device", "WindowCaptureToolbar"},
		     {"monitor_capture", "Device", "DisplayCaptureToolbar"},
		     {"game_capture", "Mode", "GameCaptureToolbar"}};
	for (auto &list : lists) {
		Select(Add(list.id, list.id));
		QWidget *bar = Toolbar();
		ASSERT_NE(bar, nullptr) << list.id;
		// Compares the exact class name; a qobject_cast would also accept a derived class.
		EXPECT_STREQ(bar->metaObject()->className(), list.type);
		auto *label = bar->findChild<QLabel *>();
		ASSERT_NE(label, nullptr);
		EXPECT_EQ(label->text(), list.label) << list.id;
		for (auto *combo : bar->findChildren<QComboBox *>()) {
			EXPECT_EQ(combo->count(), 0) << list.id;
			// An empty combo box cannot be used to pick anything, so the connection itself is
			// checked.
			EXPECT_GT(ReceiverCount(combo, SIGNAL(currentIndexChanged(int))), 0)
			    << list.id << " " << combo->objectName().toStdString();
		}
		EXPECT_EQ(bar->findChild<QPushButton *>("activateButton"), nullptr) << list.id;
	}

	/* The picture's browse button opens a file dialog: only its wiring here. */
	Select(Add("picture_source", "Bar Picture"));
	ASSERT_NE(qobject_cast<PictureSourceToolbar *>(Toolbar()), nullptr);
	EXPECT_TRUE(ButtonHasReceiver(Toolbar()->findChild<QPushButton *>("browse")));
}

TEST_F(ContextBarTest, WidthClassesAndVisibility)
{
	vek_sceneitem_t *color = Add("color_source", "Width Colour");
	Select(color);

	// Both sides of each limit: below 600 there is no toolbar, from 600 to 739 a toolbar with bare
	// buttons, from 740 also the button texts. The last row returns to 599 to check the way down
	// from the widest class, after the toolbar and texts have been shown.
	struct {
		int width;
		bool toolbar;
		bool texts;
	} cases[] = {{599, false, false},
		     {600, true, false},
		     {739, true, false},
		     {740, true, true},
		     {599, false, false}};
	QWidget *central = main->ui->centralwidget;
	for (auto &c : cases) {
		central->setFixedWidth(c.width);
		ASSERT_TRUE(QTest::qWaitFor([&] { return central->width() == c.width; }, 5000))
		    << c.width;
		// The visibility update comes first and gets a pass of the event loop; the forced update
		// then rebuilds the bar for the new width even though the selection is unchanged.
		main->Context().UpdateContextBarVisibility();
		QTest::qWait(0);
		main->Context().UpdateContextBar(true);
		EXPECT_EQ(Toolbar() != nullptr, c.toolbar) << c.width;
		EXPECT_EQ(main->ui->sourcePropertiesButton->text(),
			  c.texts ? QTStr("Properties") : QString())
		    << c.width;
		EXPECT_EQ(main->ui->sourceFiltersButton->text(),
			  c.texts ? QTStr("Filters") : QString())
		    << c.width;
		EXPECT_EQ(main->ui->sourceInteractButton->text(),
			  c.texts ? QTStr("Interact") : QString())
		    << c.width;
	}
	// setFixedWidth set both the minimum and the maximum, so both are reset. Otherwise the shared
	// window would keep the 599 pixels of the last row, and later tests would find no toolbar.
	central->setMinimumWidth(0);
	central->setMaximumWidth(QWIDGETSIZE_MAX);
	ASSERT_TRUE(QTest::qWaitFor([&] { return central->width() >= 740; }, 5000));
	main->Context().UpdateContextBarVisibility();
	QTest::qWait(0);

	/* Hidden, the bar ignores a plain update but not a forced one. */
	config_t *global = App()->GlobalConfig();
	main->Context().HideContextBar();
	EXPECT_FALSE(config_get_bool(global, "BasicWindow", "ShowContextToolbars"));
	EXPECT_TRUE(main->ui->contextContainer->isHidden());
	vek_sceneitem_t *plain = Add("bar_plain", "Width Plain");
	vek_sceneitem_select(color, false);
	vek_sceneitem_select(plain, true);
	QTest::qWait(0);
	main->Context().UpdateContextBar(false);
	EXPECT_EQ(main->ui->contextSourceLabel->text(), "Width Colour");
	main->Context().UpdateContextBar(true);
	EXPECT_EQ(main->ui->contextSourceLabel->text(), "Width Plain");
	main->Context().ShowContextBar();
	EXPECT_TRUE(config_get_bool(global, "BasicWindow", "ShowContextToolbars"));
	EXPECT_FALSE(main->ui->contextContainer->isHidden());

	/* The View menu's toggle does the same. */
	main->ui->toggleContextBar->setChecked(true);
	// The toggle was set to true beforehand because setChecked emits nothing when the state stays
	// the same; this way the first round, false, is a real change.
	for (bool visible : {false, true}) {
		main->ui->toggleContextBar->setChecked(visible);
		EXPECT_EQ(main->ui->contextContainer->isHidden(), !visible);
		EXPECT_EQ(config_get_bool(global, "BasicWindow", "ShowContextToolbars"), visible);
	}

	/* The list toolbars' toggle. */
	main->ui->toggleListboxToolbars->setChecked(true);
	// Again a real change from true to false, so the slot is certain to run.
	main->ui->toggleListboxToolbars->setChecked(false);
	EXPECT_TRUE(main->ui->scenesToolbar->isHidden());
	EXPECT_TRUE(main->ui->sourcesToolbar->isHidden());
	EXPECT_FALSE(config_get_bool(global, "BasicWindow", "ShowListboxToolbars"));
	main->ui->toggleListboxToolbars->setChecked(true);
	EXPECT_FALSE(main->ui->sourcesToolbar->isHidden());
	EXPECT_TRUE(config_get_bool(global, "BasicWindow", "ShowListboxToolbars"));
}

TEST_F(ContextBarTest, AudioToolbarPicksDevices)
{
	vek_sceneitem_t *item = Add("wasapi_output_capture", "Bar Desktop");
	Select(item);
	auto *toolbar = qobject_cast<AudioCaptureToolbar *>(Toolbar());
	ASSERT_NE(toolbar, nullptr);
	auto *combo = toolbar->findChild<QComboBox *>("device");
	// The item data hold the device ids, while the visible texts are descriptions; ids are what
	// the source's "device_id" setting is compared with below.
	QStringList data;
	for (int i = 0; i < combo->count(); i++)
		data << combo->itemData(i).toString();
	/* "default" and the server's two null sinks. */
	ASSERT_GE(data.size(), 3) << data.join(",").toStdString();
	EXPECT_EQ(combo->currentData().toString(), "default");
	// indexOf with an expression matches the whole string, hence the .* on both sides of the
	// sink's name.
	int second = data.indexOf(QRegularExpression(".*monitor_b.*"));
	ASSERT_GE(second, 0) << data.join(",").toStdString();
	EXPECT_EQ(toolbar->findChild<QPushButton *>("activateButton"), nullptr);

	VEKSource source(vek_sceneitem_get_source(item));
	// Reads the settings anew on each call and copies the text into a QString before the settings
	// object is released.
	auto deviceOf = [&] {
		VEKData s(vek_source_get_settings(source), VEKTakeRef());
		return QString(vek_data_get_string(s, "device_id"));
	};
	size_t entries = main->Undo().undo_count();
	combo->setCurrentIndex(second);
	EXPECT_EQ(deviceOf(), data[second]);
	EXPECT_EQ(main->Undo().undo_count(), entries + 1);
	EXPECT_EQ(UndoText(),
		  QTStr("Undo.Item.Undo").arg(QTStr("Undo.Properties").arg("Bar Desktop")));

	/* The same device again updates and pushes nothing. */
	emit combo->currentIndexChanged(combo->currentIndex());
	// The signal was emitted by hand because QComboBox sends none when the chosen index is already
	// the current one.
	EXPECT_EQ(main->Undo().undo_count(), entries + 1);

	main->Undo().undo();
	EXPECT_EQ(deviceOf(), "default");

	/* A device the server does not have. */
	VEKData gone(vek_data_create(), VEKTakeRef());
	// Set on the source directly and not through the combo box, so the bar needs the forced update
	// below to show it.
	vek_data_set_string(gone, "device_id", "unplugged");
	vek_source_update(source, gone);
	main->Context().UpdateContextBar(true);
	// The forced update rebuilds the toolbar, so the combo box is looked up again and the earlier
	// pointer is no longer used.
	combo = Toolbar()->findChild<QComboBox *>("device");
	ASSERT_GT(combo->count(), 0);
	EXPECT_EQ(combo->currentIndex(), 0);
	EXPECT_EQ(combo->itemText(0), QTStr("Basic.Settings.Audio.UnknownAudioDevice"));
	EXPECT_EQ(combo->itemData(0).toString(), "");
	auto *model = qobject_cast<QStandardItemModel *>(combo->model());
	ASSERT_NE(model, nullptr);
	// The placeholder for the missing device is shown but cannot be chosen.
	EXPECT_FALSE(model->item(0)->isEnabled());
}

TEST_F(ContextBarTest, AudioToolbarFollowsTheDeviceArrival)
{
	VEKData settings(vek_data_create(), VEKTakeRef());
	// No device has this name yet; the module loaded further down creates it.
	vek_data_set_string(settings, "device_id", "bar_late");
	vek_sceneitem_t *item = Add("wasapi_input_capture", "Bar Late Mic", settings);
	Select(item);
	// Looks the combo box up on every call, because the toolbar can be replaced while the test
	// waits; null when there is none at that moment.
	auto combo = [] {
		QWidget *toolbar = Toolbar();
		return toolbar ? toolbar->findChild<QComboBox *>("device") : nullptr;
	};
	ASSERT_NE(combo(), nullptr);
	EXPECT_EQ(combo()->currentText(), QTStr("Basic.Settings.Audio.UnknownAudioDevice"));

	/* the device comes up while the bar shows the source: the list
	 * follows without the properties being opened */
	const std::string index = monitor_test::PulseDaemon::output(
	    "pactl load-module module-remap-source source_name=bar_late "
	    "master=monitor_a.monitor source_properties=device.description=BarLate 2>&1");
	// pactl prints the index of the new module, so "23" passes. Its error text is captured by the
	// 2>&1, converts to 0 and is shown in the failure message.
	ASSERT_GT(std::atoi(index.c_str()), 0) << index;
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] { return combo() && combo()->currentData().toString() == "bar_late"; }, 15000));
	EXPECT_EQ(combo()->currentText(), "BarLate");
	// The placeholder has to go once the device exists, not stay beside it.
	EXPECT_EQ(combo()->findText(QTStr("Basic.Settings.Audio.UnknownAudioDevice")), -1);
	// Unloads by the same index, which gives the shared server its earlier set of devices back for
	// the tests that follow.
	monitor_test::PulseDaemon::output("pactl unload-module " +
					  std::to_string(std::atoi(index.c_str())));
}

TEST_F(ContextBarTest, ColourToolbarPacksAndUndoesAcrossScenes)
{
	vek_sceneitem_t *item = Add("color_source", "Bar Paint");
	Select(item);
	VEKSource source(vek_sceneitem_get_source(item));
	auto colorOf = [&] {
		VEKData s(vek_source_get_settings(source), VEKTakeRef());
		return (uint32_t)vek_data_get_int(s, "color");
	};
	uint32_t before = colorOf();

	auto *toolbar = qobject_cast<ColorSourceToolbar *>(Toolbar());
	ASSERT_NE(toolbar, nullptr);
	{
		// The answer must be in place before the click, since the click does not return until the
		// dialog has closed.
		ModalAnswers answers({[](QDialog *d) {
			auto *dialog = qobject_cast<QColorDialog *>(d);
			ASSERT_NE(dialog, nullptr);
			dialog->setCurrentColor(QColor(1, 2, 3, 128));
			dialog->accept();
		}});
		toolbar->findChild<QPushButton *>("choose")->click();
		EXPECT_EQ(answers.unexpected, 0);
	}
	// The setting is packed as alpha, blue, green, red from the highest byte down: 128, 3, 2, 1
	// gives 0x80030201. The label shows red, green, blue and leaves the alpha out.
	EXPECT_EQ(colorOf(), 0x80030201u);
	EXPECT_EQ(toolbar->findChild<QLabel *>("color")->text(), "#010203");

	/* Undo from another scene brings that scene back. */
	vek_scene_t *other = MakeScene("Other Scene", {});
	main->SetCurrentScene(VEKSource(vek_scene_get_source(other)), true);
	main->Undo().undo();
	EXPECT_EQ(colorOf(), before);
	EXPECT_EQ(CurrentSceneName(main), "Bar Scene");

	/* A rebuild while the dialog waits removes the toolbar under the
	 * slot; the slot then touches nothing. */
	Select(item);
	// A QPointer turns null when its widget is deleted, which is how the test sees that the
	// rebuild really removed the old toolbar.
	QPointer<QWidget> waiting = Toolbar();
	ASSERT_NE(waiting, nullptr);
	size_t entries = main->Undo().undo_count();
	{
		// This answer does not accept the dialog; it rebuilds the bar while the slot of the old
		// toolbar is still waiting. The colour 9, 9, 9 must therefore reach neither the source nor
		// the undo stack.
		ModalAnswers answers({[](QDialog *d) {
			qobject_cast<QColorDialog *>(d)->setCurrentColor(QColor(9, 9, 9));
			main->Context().UpdateContextBar(true);
		}});
		waiting->findChild<QPushButton *>("choose")->click();
	}
	EXPECT_TRUE(waiting.isNull());
	EXPECT_NE(Toolbar(), nullptr);
	EXPECT_EQ(colorOf(), before);
	EXPECT_EQ(main->Undo().undo_count(), entries);
}

TEST_F(ContextBarTest, TextToolbarColourFontAndTyping)
{
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_string(settings, "text", "one");
	vek_sceneitem_t *item = Add("text_ft2_source", "Bar Text", settings);
	VEKSource source(vek_sceneitem_get_source(item));
	// The returned object lives to the end of the full expression, long enough for a string read
	// from it to be compared.
	auto current = [&] { return VEKData(vek_source_get_settings(source), VEKTakeRef()); };
	Select(item);
	auto *toolbar = qobject_cast<TextSourceToolbar *>(Toolbar());
	ASSERT_NE(toolbar, nullptr);

	{
		ModalAnswers answers({[](QDialog *d) {
			qobject_cast<QColorDialog *>(d)->setCurrentColor(QColor(10, 20, 30, 40));
			d->accept();
		}});
		toolbar->findChild<QPushButton *>("selectColor")->click();
	}
	// Alpha 40, blue 30, green 20 and red 10 are 28, 1e, 14 and 0a in hexadecimal. One choice sets
	// both colours of the text source to the same value.
	EXPECT_EQ((uint32_t)vek_data_get_int(current(), "color1"), 0x281e140au);
	EXPECT_EQ((uint32_t)vek_data_get_int(current(), "color2"), 0x281e140au);

	/* Several characters within the repeat window make one entry. */
	auto *edit = toolbar->findChild<QLineEdit *>("text");
	ASSERT_TRUE(edit->isVisibleTo(toolbar));
	size_t entries = main->Undo().undo_count();
	// Each key changes the text, so "one" becomes "onexyz" in three updates, which still have to
	// end as a single undo entry.
	QTest::keyClicks(edit, "xyz");
	EXPECT_STREQ(vek_data_get_string(current(), "text"), "onexyz");
	EXPECT_EQ(main->Undo().undo_count(), entries + 1);

	/* Read from a file, or over several lines: no field. */
	for (auto [key, multi] : {std::pair{"from_file", false}, {"text", true}}) {
		// The first round turns "from_file" on, the second puts a line break in the text. In the
		// second round the key serves only as the failure message.
		VEKData change(vek_data_create(), VEKTakeRef());
		if (multi)
			vek_data_set_string(change, "text", "a\nb");
		else
			vek_data_set_bool(change, key, true);
		vek_source_update(source, change);
		main->Context().UpdateContextBar(true);
		QWidget *bar = Toolbar();
		EXPECT_FALSE(bar->findChild<QLineEdit *>("text")->isVisibleTo(bar)) << key;
		EXPECT_TRUE(bar->findChild<QWidget *>("emptySpace")->isVisibleTo(bar)) << key;
		// Restores both settings, so that the second round hides the field because of the line
		// break alone and not because of "from_file".
		VEKData back(vek_data_create(), VEKTakeRef());
		vek_data_set_bool(back, "from_file", false);
		vek_data_set_string(back, "text", "one");
		vek_source_update(source, back);
	}
}

TEST_F(ContextBarTest, FontWeightFlag)
{
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_sceneitem_t *item = Add("text_ft2_source", "Bar Weight", settings);
	VEKSource source(vek_sceneitem_get_source(item));
	Select(item);

	/* The program's own Open Sans has a 600 face and a 400 one; the
	 * dialog hands back the face it lists. */
	for (auto [style, flag] : {std::pair{"Semibold", 1LL}, {"Regular", 0LL}}) {
		// The style is captured through an initialiser, since a structured binding cannot be
		// captured by name before C++20. Semibold comes first, so the Regular round also shows
		// that a flag once set is cleared again.
		ModalAnswers answers({[style = style](QDialog *d) {
			QFont font("Open Sans", 20);
			font.setStyleName(style);
			auto *dialog = qobject_cast<QFontDialog *>(d);
			dialog->setCurrentFont(font);
			// Makes sure that the dialog really resolved the style to the wanted face; without the
			// font installed the test fails here and not only at the flag.
			EXPECT_EQ(dialog->currentFont().weight(),
				  strcmp(style, "Semibold") == 0 ? 600 : 400);
			d->accept();
		}});
		auto *toolbar = qobject_cast<TextSourceToolbar *>(Toolbar());
		ASSERT_NE(toolbar, nullptr);
		toolbar->findChild<QPushButton *>("selectFont")->click();
		VEKData s(vek_source_get_settings(source), VEKTakeRef());
		VEKData font(vek_data_get_obj(s, "font"), VEKTakeRef());
		// Looks at the lowest bit only: weight 600 must set it and weight 400 must not. Other bits
		// of the flags do not matter here.
		EXPECT_EQ(vek_data_get_int(font, "flags") & 1, flag) << style;
		EXPECT_EQ(vek_data_get_int(font, "size"), 20);
	}
}

TEST_F(ContextBarTest, DeviceButtonFollowsTheSource)
{
	ASSERT_NE(vek_get_module("dshow-input"), nullptr);
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_bool(settings, "active", true);
	vek_sceneitem_t *item = Add("dshow_input", "Bar Camera", settings);
	VEKSource source(vek_sceneitem_get_source(item));
	auto active = [&] {
		VEKData s(vek_source_get_settings(source), VEKTakeRef());
		return vek_data_get_bool(s, "active");
	};
	// The expected button texts come from the plug-in's own translations, so the comparison holds
	// in whatever language is loaded.
	vek_module_t *mod = vek_get_module("dshow-input");
	QString activate = vek_module_get_locale_text(mod, "Activate");
	QString deactivate = vek_module_get_locale_text(mod, "Deactivate");

	Select(item);
	QWidget *first = Toolbar();
	ASSERT_NE(qobject_cast<DeviceCaptureToolbar *>(first), nullptr);
	/* The device toolbar is rebuilt on every update. */
	QPointer<QWidget> watch = first;
	main->Context().UpdateContextBar(false);
	// Null after an update that was not forced and with the selection unchanged, unlike the colour
	// toolbar, which is kept for the same source.
	EXPECT_TRUE(watch.isNull());

	auto *button = Toolbar()->findChild<QPushButton *>("activateButton");
	ASSERT_NE(button, nullptr);
	// The source was created with "active" set, so the button offers the opposite action.
	EXPECT_EQ(button->text(), deactivate);
	EXPECT_EQ(Toolbar()->findChild<QComboBox *>("device"), nullptr);

	/* In step: the click reaches the source. */
	button->click();
	EXPECT_EQ(button->text(), activate);
	EXPECT_FALSE(active());

	/* Out of step: the click only brings the button in line. */
	VEKData on(vek_data_create(), VEKTakeRef());
	vek_data_set_bool(on, "active", true);
	vek_source_update(source, on);
	// The button still offers to activate although the source is active already. The click changes
	// the text to the deactivate one and leaves the setting true; only a further click would
	// switch the device off.
	button->click();
	EXPECT_EQ(button->text(), deactivate);
	EXPECT_TRUE(active());
}

TEST_F(ContextBarTest, NetworkMediaHasNoControls)
{
	VEKData settings(vek_data_create(), VEKTakeRef());
	// Not a local file, so the bar offers no media controls at all.
	vek_data_set_bool(settings, "is_local_file", false);
	vek_data_set_string(settings, "input", "");
	Select(Add("ffmpeg_source", "Bar Stream", settings));
	EXPECT_EQ(Toolbar(), nullptr);

	Select(Add("slideshow", "Bar Slides"));
	auto *controls = qobject_cast<MediaControls *>(Toolbar());
	ASSERT_NE(controls, nullptr);
	for (const char *name : {"playPauseButton", "previousButton", "stopButton", "nextButton"}) {
		auto *button = controls->findChild<QPushButton *>(name);
		EXPECT_TRUE(button->isVisibleTo(controls)) << name;
		EXPECT_TRUE(ButtonHasReceiver(button)) << name;
	}
	// The label is hidden for a slideshow, but its click is connected all the same.
	EXPECT_GT(ReceiverCount(controls->findChild<QLabel *>("durationLabel"), SIGNAL(clicked())),
		  0);
	for (const char *name : {"slider", "timerLabel", "label", "durationLabel"})
		EXPECT_FALSE(controls->findChild<QWidget *>(name)->isVisibleTo(controls)) << name;
	EXPECT_TRUE(controls->findChild<QWidget *>("emptySpaceAgain")->isVisibleTo(controls));
}

/* The seek slider on a media kind of the test's own, which counts seeks. */
TEST_F(ContextBarTest, MediaSliderSeeks)
{
	// Starts from playing, time 0 and 10000 ms, with no seeks recorded.
	fakeMedia = FakeMedia();
	Select(Add("bar_media", "Bar Media"));
	auto *controls = qobject_cast<MediaControls *>(Toolbar());
	ASSERT_NE(controls, nullptr);
	auto *slider = controls->findChild<QSlider *>("slider");

	/* Playing: a press pauses, the timer applies, the release resumes
	 * without seeking the applied value again. */
	slider->setValue(512);
	// The slider runs to 1024, so the value 512 stands for half of the 10000 ms, the 5000 expected
	// below.
	controls->MediaSliderClicked();
	EXPECT_EQ(fakeMedia.state, VEK_MEDIA_STATE_PAUSED);
	// Called directly in place of waiting for the timer to fire.
	controls->SeekTimerCallback();
	ASSERT_EQ(fakeMedia.seeks, std::vector<int64_t>{5000});
	controls->MediaSliderReleased();
	EXPECT_EQ(fakeMedia.seeks.size(), 1u);
	EXPECT_EQ(fakeMedia.state, VEK_MEDIA_STATE_PLAYING);

	/* Paused: a moved value is sought at release and it stays paused. */
	fakeMedia.state = VEK_MEDIA_STATE_PAUSED;
	controls->MediaSliderClicked();
	// The new value is passed as an argument: 256 of 1024 is a quarter, so 2500 ms is sought. No
	// timer callback runs in between, which leaves the seek to the release.
	controls->MediaSliderMoved(256);
	controls->MediaSliderReleased();
	EXPECT_EQ(fakeMedia.seeks.back(), 2500);
	EXPECT_EQ(fakeMedia.state, VEK_MEDIA_STATE_PAUSED);
	EXPECT_FALSE(controls->seekApplyTimer.isActive());

	/* The five-second moves stay within the media. */
	fakeMedia.time = 2000;
	// 2000 less 5000 would be -3000, so the seek stops at 0.
	controls->MoveSliderBackwards();
	EXPECT_EQ(fakeMedia.seeks.back(), 0);
	fakeMedia.time = 8000;
	// 8000 plus 5000 would be 13000, so the seek stops at the duration, 10000.
	controls->MoveSliderFoward();
	EXPECT_EQ(fakeMedia.seeks.back(), 10000);
	fakeMedia.duration = 0;
	// The previous seek left the time at 10000; 5000 back would be 5000, which lies past a
	// duration of 0, so 0 is sought.
	controls->MoveSliderBackwards();
	EXPECT_EQ(fakeMedia.seeks.back(), 0);

	/* Duration 0 puts the handle at the start. */
	fakeMedia.time = 3000;
	controls->SetSliderPosition();
	EXPECT_EQ(slider->value(), 0);
}

/* The clock on the test's kind, paused 90 s into 300 s. */
TEST_F(ContextBarTest, MediaClock)
{
	fakeMedia = FakeMedia();
	fakeMedia.state = VEK_MEDIA_STATE_PAUSED;
	fakeMedia.time = 90000;
	fakeMedia.duration = 300000;
	// Set before the toolbar is built, so that the duration label starts out counting down.
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "MediaControlsCountdownTimer", true);
	Select(Add("bar_media", "Bar Clock"));
	auto *controls = qobject_cast<MediaControls *>(Toolbar());
	ASSERT_NE(controls, nullptr);
	auto *timer = controls->findChild<QLabel *>("timerLabel");
	auto *duration = controls->findChild<QLabel *>("durationLabel");
	EXPECT_EQ(timer->text(), "00:01:30");
	// 300 s less the 90 s played leaves 210 s, written as a negative 3 min 30 s.
	EXPECT_EQ(duration->text(), "-00:03:30");
	// 90000 of 300000 is 0.3, and 0.3 of 1024 is 307.2, cut to 307.
	EXPECT_EQ(controls->findChild<QSlider *>("slider")->value(), 307);

	/* A click on the label while paused changes it at once and is kept. */
	QTest::mouseClick(duration, Qt::LeftButton);
	// Now the full 300 s. The media is paused, so the new text has to come from the click itself.
	EXPECT_EQ(duration->text(), "00:05:00");
	EXPECT_FALSE(
	    config_get_bool(App()->GlobalConfig(), "BasicWindow", "MediaControlsCountdownTimer"));
	// The second click also puts the setting back to true.
	QTest::mouseClick(duration, Qt::LeftButton);
	EXPECT_EQ(duration->text(), "-00:03:30");
}

/* A real 2-s clip, looping, made with the ffmpeg CLI. */
TEST_F(ContextBarTest, MediaControlsOnRealClip)
{
	std::string clip = (dir->path / "bar-clip.mp4").string();
	std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=16x16:rate=10:duration=2 "
			   "-c:v libx264 '" +
			   clip + "'";
	// A non-zero status, from a missing ffmpeg as well as from a failed encode, ends the test
	// before it waits for a clip that is not there.
	ASSERT_EQ(system(make.c_str()), 0);

	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_string(settings, "local_file", clip.c_str());
	// The clip lasts 2 s while the waits allow up to 20 s; without looping it could end in the
	// middle of a check.
	vek_data_set_bool(settings, "looping", true);
	vek_sceneitem_t *item = Add("ffmpeg_source", "Bar Clip", settings);
	VEKSource source(vek_sceneitem_get_source(item));
	auto state = [&] { return vek_source_media_get_state(source); };
	// Waits for playback before selecting, so that the toolbar is built for playing media and the
	// icon can be checked without a further wait.
	ASSERT_TRUE(QTest::qWaitFor([&] { return state() == VEK_MEDIA_STATE_PLAYING; }, 20000));
	Select(item);
	auto *controls = qobject_cast<MediaControls *>(Toolbar());
	ASSERT_NE(controls, nullptr);
	EXPECT_FALSE(controls->findChild<QWidget *>("previousButton")->isVisibleTo(controls));
	EXPECT_FALSE(controls->findChild<QWidget *>("nextButton")->isVisibleTo(controls));
	auto *play = controls->findChild<QPushButton *>("playPauseButton");
	// The icon shows what a click would do, so playing media carry the pause icon.
	EXPECT_EQ(play->property("themeID").toString(), "pauseIcon");

	/* Pressing the slider on playing media pauses, releasing resumes. */
	controls->MediaSliderClicked();
	// Real media do not change state within the call, so each change is awaited.
	ASSERT_TRUE(QTest::qWaitFor([&] { return state() == VEK_MEDIA_STATE_PAUSED; }, 20000));
	controls->MediaSliderReleased();
	ASSERT_TRUE(QTest::qWaitFor([&] { return state() == VEK_MEDIA_STATE_PLAYING; }, 20000));

	/* Paused by the button, the media stays paused through a press. */
	play->click();
	ASSERT_TRUE(QTest::qWaitFor([&] { return state() == VEK_MEDIA_STATE_PAUSED; }, 20000));
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] { return play->property("themeID").toString() == "playIcon"; }, 5000));
	controls->MediaSliderClicked();
	controls->MediaSliderReleased();
	EXPECT_EQ(state(), VEK_MEDIA_STATE_PAUSED);
	// The press noted that the media was paused already, which is why the release did not resume
	// it.
	EXPECT_TRUE(controls->pausedBeforeSeek);
}
