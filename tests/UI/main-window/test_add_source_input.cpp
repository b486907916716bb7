/* A source added as an operator adds one, with the pointer and the keyboard
 * of the X server under a window manager: the sources dock's "+", the kind
 * in the "Add" menu, the name dialog, the properties dialog. The result is
 * read from the preview's pixels and the saved collection. */

#include "collection_writes.hpp"
#include "main_window_fixture.hpp"
#include "scene_helpers.hpp"
#include "main-window/main-window-form.hpp"
#include "scene-editing/picture_scenes.hpp"
#include "dialogs/properties-dialog.hpp"
#include "dialogs/source-select.hpp"
#include "widgets/properties-view.hpp"
#include "xtest_click.hpp"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>
#include <QToolBar>

namespace
{

// Drives the source dialogs with real X pointer and key input, which needs a window manager, so
// the suite starts one on top of the base fixture's X server and program. Because that input
// arrives asynchronously, each test waits for a window, a focus or a value before it sends the
// next event. The results are then read back from the core, the preview's pixels or the
// collection's JSON file. The tests share one program, so each ends by clearing the undo stack and
// removing its scene and sources.
class AddSourceInputTest : public MainWindowTest
{
      protected:
	static inline Child *openbox = nullptr;

	// A window manager announces itself through this root window property. Without it xprop prints
	// no "window id", and the answer is false. The output goes to a file in dir, so the base
	// set-up must have run first.
	static bool ScreenManaged()
	{
		fs::path out = dir->path / "xprop.txt";
		Child xprop({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {}, out);
		xprop.wait();
		return read_file(out).find("window id") != std::string::npos;
	}

	static void SetUpTestSuite()
	{
		MainWindowTest::SetUpTestSuite();
		// Without a main window dir may be null too, so nothing more is started; the base SetUp
		// then fails each test with its reason.
		if (!main)
			return;
		// The main window already exists here and is taken over by the window manager as it
		// starts. The wait's result is dropped, as the tests assert ScreenManaged() themselves.
		openbox =
		    new Child({"/usr/bin/openbox", "--sm-disable"}, {}, dir->path / "openbox.txt");
		(void)QTest::qWaitFor([] { return ScreenManaged(); }, 20000);
	}

	static void TearDownTestSuite()
	{
		// Goes before the base tear-down, which deletes the X server it is connected to and the
		// folder of its output file. The pointer is still null if the set-up stopped early.
		delete openbox;
		openbox = nullptr;
		MainWindowTest::TearDownTestSuite();
	}

	static QPoint Centre(QWidget *widget)
	{
		return widget->mapToGlobal(widget->rect().center());
	}

	// Null while no modal window is up or another kind of dialog is, so a stage can poll it.
	static VEKBasicSourceSelect *OpenSelect()
	{
		return qobject_cast<VEKBasicSourceSelect *>(QApplication::activeModalWidget());
	}
};

/* What each stage of the add waits for, and the input it answers with. The
 * stages run from a timer, as the menu and the name dialog run event loops
 * of their own. */
struct AddStages {
	// A stage moves on before it sends its closing input, so the next tick cannot send that input
	// twice.
	enum Stage { Menu, Name, Properties, Typing, Ok, Done } stage = Menu;
	// What was met on the way, also printed when the add times out.
	QStringList seen;
	QTimer timer;
	QElapsedTimer sinceClick;
	int clicks = 0;
};

TEST_F(AddSourceInputTest, ColourSourceFromTheAddMenuLandsInTheSceneAndTheCollection)
{
	ASSERT_TRUE(ScreenManaged());
	const std::string display = server->display;
	vek_scene_t *scene = vek_scene_create("Operator Scene");
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	const int cx = CanvasWidth(), cy = CanvasHeight();
	const QColor grey(0xD1, 0xD1, 0xD1), black(0, 0, 0);
	// Black on the left first, so that grey there later can only come from the new source.
	QImage image = GrabUntil([&](const QImage &i) {
		return Near(CanvasPixelAt(main->MainView().GetPlacement(), i, cx / 8, cy / 2),
			    black);
	});
	ASSERT_TRUE(
	    Near(CanvasPixelAt(main->MainView().GetPlacement(), image, cx / 8, cy / 2), black));

	// Serves twice: it is also the name the dialog is expected to propose.
	const QString kindName = vek_source_get_display_name("color_source");
	QWidget *plus = main->ui->sourcesToolbar->widgetForAction(main->ui->actionAddSource);
	ASSERT_NE(plus, nullptr);
	AddStages s;
	auto clickPlus = [&] {
		s.clicks++;
		s.sinceClick.start();
		return XTestClick(display, Centre(plus));
	};
	s.timer.setInterval(20);
	QObject::connect(&s.timer, &QTimer::timeout, [&] {
		switch (s.stage) {
		case AddStages::Menu: {
			auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
			/* A click that lands while the window manager still
			 * takes the window over, or a popup closed by its
			 * focus change, shows no menu (seen on a loaded
			 * machine): the "+" is clicked again. */
			if ((!menu || !menu->isVisible()) && s.sinceClick.elapsed() > 3000 &&
			    s.clicks < 4)
				clickPlus();
			// The menu was looked up before any repeated click, so a later tick has to find the
			// new one.
			if (!menu || !menu->isVisible())
				return;
			// Matched by the action's data rather than its text, which depends on the locale. With
			// no match the stage stays and the wait below runs out.
			for (QAction *action : menu->actions())
				if (action->data().toString() == "color_source") {
					s.seen << "menu";
					s.stage = AddStages::Name;
					XTestClick(display,
						   menu->mapToGlobal(
						       menu->actionGeometry(action).center()));
				}
			return;
		}
		case AddStages::Name: {
			VEKBasicSourceSelect *select = OpenSelect();
			if (!select || !select->isVisible())
				return;
			auto *name = select->findChild<QLineEdit *>("sourceName");
			s.seen << "name " + (name ? name->text() : QString());
			s.stage = AddStages::Properties;
			XTestClick(display,
				   Centre(select->findChild<QDialogButtonBox *>("buttonBox")
					      ->button(QDialogButtonBox::Ok)));
			return;
		}
		case AddStages::Properties: {
			VEKBasicProperties *properties = main->Dialogs().Properties();
			if (!properties || !properties->isVisible() ||
			    !properties->isActiveWindow())
				return;
			/* Half the canvas wide: the picture tells left from
			 * right. */
			QList<QSpinBox *> spins = properties->findChildren<QSpinBox *>();
			// Fewer than two number fields means the view is not filled yet; the next tick looks
			// again.
			if (spins.size() < 2)
				return;
			s.seen << "properties";
			s.stage = AddStages::Typing;
			XTestClick(display, Centre(spins[0]));
			return;
		}
		case AddStages::Typing: {
			QSpinBox *width =
			    main->Dialogs().Properties()
				? main->Dialogs().Properties()->findChildren<QSpinBox *>()[0]
				: nullptr;
			// Keys go to whatever has the focus, so typing waits until the click on the field has
			// taken effect.
			if (!width || !width->hasFocus())
				return;
			s.stage = AddStages::Ok;
			XTestKey(display, "a", true);
			// One key per digit: a canvas 1920 wide gives "960", sent as "9", "6" and "0".
			for (char digit : std::to_string(cx / 2)) {
				const char key[2] = {digit, 0};
				XTestKey(display, key);
			}
			return;
		}
		case AddStages::Ok: {
			VEKBasicProperties *properties = main->Dialogs().Properties();
			QSpinBox *width =
			    properties ? properties->findChildren<QSpinBox *>()[0] : nullptr;
			// The keys arrive some time after they are sent; pressing OK before the field reads cx
			// / 2 could confirm a half-typed width.
			if (!width || width->value() != cx / 2)
				return;
			s.stage = AddStages::Done;
			auto *box = properties->findChild<QDialogButtonBox *>();
			XTestClick(display, Centre(box->button(QDialogButtonBox::Ok)));
			return;
		}
		case AddStages::Done:
			return;
		}
	});
	main->activateWindow();
	(void)QTest::qWaitFor([] { return main->isActiveWindow(); }, 10000);
	// The first click comes before the timer starts, so sinceClick is running and clicks is 1 at
	// the first tick. That leaves at most three repeats.
	ASSERT_TRUE(clickPlus());
	s.timer.start();
	// Done only means that OK was clicked; the dialog must also be gone.
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] { return s.stage == AddStages::Done && !main->Dialogs().Properties(); }, 60000))
	    << "stages seen: [" << s.seen.join(", ").toStdString() << "], clicks on +: "
	    << s.clicks << ", active: " << main->isActiveWindow();
	EXPECT_EQ(s.seen, QStringList({"menu", "name " + kindName, "properties"}));

	/* One item of the kind, under the name the dialog proposed. */
	std::vector<VEKSource> items;
	auto each = [](vek_scene_t *, vek_sceneitem_t *item, void *data) {
		static_cast<std::vector<VEKSource> *>(data)->emplace_back(
		    vek_sceneitem_get_source(item));
		return true;
	};
	vek_scene_enum_items(scene, each, &items);
	ASSERT_EQ(items.size(), 1u);
	EXPECT_STREQ(vek_source_get_unversioned_id(items[0]), "color_source");
	EXPECT_EQ(QT_UTF8(vek_source_get_name(items[0])), kindName);

	/* Grey on the left half, the empty canvas on the right. */
	image = GrabUntil([&](const QImage &i) {
		PreviewPlacement p = main->MainView().GetPlacement();
		return Near(CanvasPixelAt(p, i, cx / 8, cy / 2), grey) &&
		       Near(CanvasPixelAt(p, i, cx * 7 / 8, cy / 2), black);
	});
	PreviewPlacement p = main->MainView().GetPlacement();
	// With a 1920x1080 canvas the source ends at x = 960. The samples at 720 and 1200 lie on
	// either side of that edge, and those at y = 135 and 945 show that the grey reaches near the
	// top and bottom.
	EXPECT_TRUE(Near(CanvasPixelAt(p, image, cx / 8, cy / 8), grey));
	EXPECT_TRUE(Near(CanvasPixelAt(p, image, cx * 3 / 8, cy * 7 / 8), grey));
	EXPECT_TRUE(Near(CanvasPixelAt(p, image, cx * 7 / 8, cy / 2), black));
	EXPECT_TRUE(Near(CanvasPixelAt(p, image, cx * 5 / 8, cy / 8), black));

	/* The collection on disk holds the item and the width typed. */
	const std::string name = kindName.toStdString();
	const fs::path file =
	    dir->path / "cfg/Devud/basic/scenes" /
	    (std::string(config_get_string(App()->GlobalConfig(), "Basic", "SceneCollectionFile")) +
	     ".json");
	// Reads the file afresh on each call. A missing or unreadable file gives {false, -1}, so it
	// can be polled before the save has happened.
	auto saved = [&]() -> std::pair<bool, long long> {
		VEKData data(vek_data_create_from_json_file(file.c_str()), VEKTakeRef());
		VEKDataArray sources(data ? vek_data_get_array(data, "sources") : nullptr,
				     VEKTakeRef());
		bool inScene = false;
		long long width = -1;
		for (size_t i = 0; sources && i < vek_data_array_count(sources); i++) {
			VEKData source(vek_data_array_item(sources, i), VEKTakeRef());
			VEKData settings(vek_data_get_obj(source, "settings"), VEKTakeRef());
			const std::string sourceName = vek_data_get_string(source, "name");
			if (sourceName == name &&
			    strcmp(vek_data_get_string(source, "id"), "color_source") == 0)
				width = vek_data_get_int(settings, "width");
			// The scene is itself an entry of "sources" and lists its items in its settings. The
			// width comes from the source's own entry, inScene from the scene's.
			if (sourceName != "Operator Scene")
				continue;
			VEKDataArray sceneItems(vek_data_get_array(settings, "items"),
						VEKTakeRef());
			for (size_t j = 0; sceneItems && j < vek_data_array_count(sceneItems);
			     j++) {
				VEKData item(vek_data_array_item(sceneItems, j), VEKTakeRef());
				inScene = inScene || vek_data_get_string(item, "name") == name;
			}
		}
		return {inScene, width};
	};
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] { return saved() == std::make_pair(true, (long long)cx / 2); }, 20000))
	    << saved().first << " " << saved().second;

	/* The properties' change undoes first, then the add. */
	main->Undo().undo();
	// The next undo now names the add, so the dialog's change took exactly one step.
	EXPECT_EQ(main->ui->actionMainUndo->text(),
		  QTStr("Undo.Item.Undo").arg(QTStr("Undo.Add").arg(kindName)));
	// Drops the test's own handles on the source before the undo takes it away.
	items.clear();
	main->Undo().undo();
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] {
		    std::vector<VEKSource> left;
		    vek_scene_enum_items(scene, each, &left);
		    return left.empty();
	    },
	    10000));

	// The undo may already have taken the colour source; names that are not found are skipped.
	main->Undo().clear();
	RemoveSourcesNamed({name.c_str(), "Operator Scene"});
	vek_scene_release(scene);
}

// The text is copied into the result before settings gives its reference back.
std::string TextOf(vek_source_t *source)
{
	VEKData settings(vek_source_get_settings(source), VEKTakeRef());
	return vek_data_get_string(settings, "text");
}

/* Enter as the dialog opens confirms it: the text survives OK, the saved
 * collection and a load of that file, as after a restart. */
TEST_F(AddSourceInputTest, EnterInThePropertiesDialogKeepsTheTextThroughOkAndALoad)
{
	ASSERT_TRUE(ScreenManaged());
	const std::string display = server->display;
	const std::string text = "kept through Enter";
	vek_scene_t *scene = vek_scene_create("Enter Scene");
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_string(settings, "text", text.c_str());
	VEKSource source(vek_source_create("text_gdiplus", "Enter Text", settings, nullptr),
			 VEKTakeRef());
	ASSERT_TRUE(source);
	vek_scene_add(scene, source);

	main->Dialogs().CreatePropertiesWindow(source);
	// Turns null when the dialog is destroyed, which is how the test sees it close.
	QPointer<VEKBasicProperties> properties = main->Dialogs().Properties();
	ASSERT_TRUE(properties);
	// Enter sent before the window is active and its editors are built would not reach them.
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] { return properties->isActiveWindow() && properties->View()->widget(); }, 20000));
	/* The first editor has the focus, not a button of the box. */
	QWidget *focused = QApplication::focusWidget();
	ASSERT_NE(focused, nullptr);
	EXPECT_TRUE(properties->View()->widget()->isAncestorOf(focused))
	    << focused->metaObject()->className() << " "
	    << (qobject_cast<QAbstractButton *>(focused)
		    ? qobject_cast<QAbstractButton *>(focused)->text().toStdString()
		    : "");

	ASSERT_TRUE(XTestKey(display, "Return"));
	// Kept rather than asserted, so that the text is still checked and the dialog still closed
	// when Enter fails.
	const bool closed = QTest::qWaitFor([&] { return properties.isNull(); }, 10000);
	EXPECT_TRUE(closed) << "Enter left the dialog open";
	EXPECT_EQ(TextOf(source), text);
	if (!closed) {
		// Closes the dialog through its button, so the save and load below are tested either way.
		properties->findChild<QDialogButtonBox *>("buttonBox")
		    ->button(QDialogButtonBox::Ok)
		    ->click();
		ASSERT_TRUE(QTest::qWaitFor([&] { return properties.isNull(); }, 10000));
	}
	// The save is queued; it must reach the file before Load reads it back.
	RunQueuedSaves();

	const fs::path file =
	    dir->path / "cfg/Devud/basic/scenes" /
	    (std::string(config_get_string(App()->GlobalConfig(), "Basic", "SceneCollectionFile")) +
	     ".json");
	// The test's references go before the load, so they do not keep the old source alive and the
	// lookup by name finds the loaded one.
	source = VEKSource();
	vek_scene_release(scene);
	main->Load(file.c_str());
	RunQueuedSaves();
	VEKSource loaded(vek_get_source_by_name("Enter Text"), VEKTakeRef());
	ASSERT_TRUE(loaded);
	EXPECT_EQ(TextOf(loaded), text);

	main->Undo().clear();
	// Lets go of the loaded source before it is removed by name.
	loaded = VEKSource();
	RemoveSourcesNamed({"Enter Text", "Enter Scene"});
}

} // namespace
