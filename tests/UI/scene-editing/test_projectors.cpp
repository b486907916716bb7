/* Projector windows and the multiview on a private X server with two X
 * screens of 960x540 and a 1920x1080 canvas: menus, opening and closing,
 * titles and sizes, saved projectors, and pictures read back from screen
 * 1's root window. */

#include "main-window/main_window_fixture.hpp"
#include "main-window/scene_helpers.hpp"
#include "scene-editing/picture_scenes.hpp"
#include "scene-editing/multiview.hpp"
#include "scene-editing/projector.hpp"
#include "main-window/scene-tree.hpp"
#include "main-window/main-window-form.hpp"

#include <QMenu>
#include <QPointer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

// The tests open projectors through the main window and judge them in two ways: by the state of
// the window objects, and by pixels read from the X server over a connection separate from Qt's.
// That connection lasts for the whole suite, while projectors and settings are reset after each
// test.
class ProjectorTest : public MainWindowTest
{
      protected:
	static inline Display *dpy = nullptr;

	static void SetUpTestSuite()
	{
		// The screen list is set before the base set-up runs, so that the server starts with two
		// screens.
		screens = {"960x540x24", "960x540x24"};
		MainWindowTest::SetUpTestSuite();
		// If the window did not come up, dpy stays null and the assertion in SetUp reports it for
		// each test.
		if (!main)
			return;
		SetVideo(1920, 1080, 1280, 720);
		dpy = XOpenDisplay(server->display.c_str());
	}

	static void TearDownTestSuite()
	{
		// The connection is closed before the base class takes its own set-up down. The pointer is
		// cleared because the derived suite below shares this static member.
		if (dpy)
			XCloseDisplay(dpy);
		dpy = nullptr;
		MainWindowTest::TearDownTestSuite();
	}

	void SetUp() override
	{
		MainWindowTest::SetUp();
		ASSERT_NE(dpy, nullptr);
		ASSERT_EQ(QGuiApplication::screens().size(), 2);
	}

	void TearDown() override
	{
		// Projectors go first, while the settings they were opened with still apply. The settings
		// are then put back to the values the other tests start from.
		main->Projectors().ClearProjectors();
		config_t *global = App()->GlobalConfig();
		for (const char *key :
		     {"CloseExistingProjectors", "HideProjectorCursor", "SaveProjectors"})
			config_set_bool(global, "BasicWindow", key, false);
		config_set_int(global, "BasicWindow", "MultiviewLayout", 0);
		if (main->StudioModeActive())
			main->SetPreviewProgramMode(false);
	}

	/* The colour at (x, y) of X screen's root window. */
	static QColor RootPixel(int screen, int x, int y)
	{
		// Reading from the root window includes the visible parts of the windows above it, so this
		// is the picture as it appears on the screen. Nothing needs to be known about the
		// projector's own window.
		XImage *image =
		    XGetImage(dpy, RootWindow(dpy, screen), x, y, 1, 1, AllPlanes, ZPixmap);
		// A failed read gives an invalid colour, so the caller compares it like any other and
		// tries again.
		if (!image)
			return QColor();
		unsigned long p = XGetPixel(image, 0, 0);
		XDestroyImage(image);
		// The pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0xff0000
		// becomes (255, 0, 0).
		return QColor((int)((p >> 16) & 0xff), (int)((p >> 8) & 0xff), (int)(p & 0xff));
	}

	/* Waits, frame by frame, until every point of screen 1 has its colour. */
	static bool ScreenShows(const std::vector<std::pair<QPoint, QColor>> &points)
	{
		// All points have to match within the same pass. One wrong point ends the pass, and the
		// next one starts again from the first point.
		return QTest::qWaitFor(
		    [&] {
			    for (const auto &[p, colour] : points)
				    if (!Near(RootPixel(1, p.x(), p.y()), colour))
					    return false;
			    return true;
		    },
		    15000);
	}

	/* The source of scene name. */
	static vek_source_t *SceneSource(const char *name)
	{
		// The reference is released on return, so the pointer is borrowed: it is good for as long
		// as the scene itself exists, and is null for an unknown name.
		VEKSource source(vek_get_source_by_name(name), VEKTakeRef());
		return source.Get();
	}

	static void Settle()
	{
		// Objects passed to deleteLater() are destroyed here explicitly, so that QPointer and
		// counter checks see the final state. The short wait then handles what the destruction
		// posted.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		QTest::qWait(0);
	}
};

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kBlack(0, 0, 0);

} // namespace

TEST_F(ProjectorTest, MonitorEntriesNameEachScreen)
{
	QMenu menu;
	ProjectorMenus::AddProjectorMenuMonitors(&menu, &main->Projectors(),
						 &ProjectorMenus::OpenPreviewProjector);
	ASSERT_EQ(menu.actions().size(), 2);
	/* Xvfb names no maker. */
	EXPECT_EQ(menu.actions()[0]->text(), "(1): 960x540 @ 0,0");
	EXPECT_EQ(menu.actions()[1]->text(), "(2): 960x540 @ 0,0");
	EXPECT_EQ(menu.actions()[1]->property("monitor").toInt(), 1);

	/* The multiview submenu is rebuilt on hover with the same entries. */
	main->ui->multiviewProjectorMenu->addAction("stale");
	emit main->ui->viewMenu->menuAction()->hovered();
	ASSERT_EQ(main->ui->multiviewProjectorMenu->actions().size(), 2);
	EXPECT_EQ(main->ui->multiviewProjectorMenu->actions()[1]->text(), "(2): 960x540 @ 0,0");
}

TEST_F(ProjectorTest, LaunchRefusesMonitorsThatNameNoScreen)
{
	const struct {
		int monitor;
		// -1 stands for a window and 0 and 1 for the two screens. 2 is the first index past the
		// end, and -2 lies just below the windowed value.
		bool opens;
	} cases[] = {{-2, false}, {-1, true}, {0, true}, {1, true}, {2, false}, {10, false}};
	for (const auto &c : cases) {
		VEKProjector *projector =
		    main->Projectors().LaunchProjector(nullptr, c.monitor, ProjectorType::Preview);
		EXPECT_EQ(projector != nullptr, c.opens) << c.monitor;
		if (projector)
			EXPECT_EQ(projector->GetMonitor(), c.monitor);
	}
	// The three are those for -1, 0 and 1. A refused launch leaves no entry behind, and with
	// CloseExistingProjectors off none of them replaces another.
	EXPECT_EQ(main->Projectors().OpenProjectors().size(), 3u);
}

TEST_F(ProjectorTest, CloseExistingClosesOnlyTheSameMonitor)
{
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "CloseExistingProjectors", true);
	// QPointer turns null when its window is destroyed, which is how the test tells a closed
	// projector from an open one.
	QPointer<VEKProjector> windowed =
	    main->Projectors().LaunchProjector(nullptr, -1, ProjectorType::Preview);
	QPointer<VEKProjector> first =
	    main->Projectors().LaunchProjector(nullptr, 0, ProjectorType::StudioProgram);
	QPointer<VEKProjector> second =
	    main->Projectors().LaunchProjector(nullptr, 1, ProjectorType::StudioProgram);
	// Two windowed projectors share the value -1, but that is not a screen, so the second one does
	// not close the first.
	QPointer<VEKProjector> another =
	    main->Projectors().LaunchProjector(nullptr, -1, ProjectorType::Preview);
	ASSERT_TRUE(windowed && first && second && another);

	// The type differs from the one already on screen 1, so it is the monitor that decides what
	// gets closed.
	QPointer<VEKProjector> replacing =
	    main->Projectors().LaunchProjector(nullptr, 1, ProjectorType::Preview);
	Settle();
	EXPECT_TRUE(windowed && first && another && replacing);
	EXPECT_FALSE(second);
	// Left are the two windowed ones, the one on screen 0 and the replacement on screen 1.
	EXPECT_EQ(main->Projectors().OpenProjectors().size(), 4u);
}

TEST_F(ProjectorTest, SleepInhibitCountsEachProjector)
{
	// The count is compared with its value at the start, since other parts of the program may hold
	// it above 0.
	const int before = App()->SleepInhibitCount();
	VEKProjector *a = main->Projectors().LaunchProjector(nullptr, -1, ProjectorType::Preview);
	main->Projectors().LaunchProjector(nullptr, 1, ProjectorType::StudioProgram);
	EXPECT_EQ(App()->SleepInhibitCount(), before + 2);
	// Closing one of two must lower the count by one and no more, or the other projector would
	// lose its hold on the sleep inhibition.
	main->Projectors().DeleteProjector(a);
	Settle();
	EXPECT_EQ(App()->SleepInhibitCount(), before + 1);
	main->Projectors().ClearProjectors();
	EXPECT_EQ(App()->SleepInhibitCount(), before);
}

TEST_F(ProjectorTest, ScenePictureFullscreenOnSecondScreen)
{
	MakeRedAndBlue();
	VEKProjector *projector =
	    main->Projectors().LaunchProjector(SceneSource("Red"), 1, ProjectorType::Scene);
	ASSERT_NE(projector, nullptr);
	EXPECT_EQ(projector->windowTitle(), QTStr("SceneProjector") + " - Red");
	// The scene is 1920x1080 and the screen 960x540, so the sampled point (60, 34) is canvas point
	// (120, 68).
	EXPECT_EQ(projector->screen(), QGuiApplication::screens()[1]);
	/* The canvas at half size: the green block top left, red elsewhere. */
	EXPECT_TRUE(ScreenShows({{{60, 34}, kGreen}, {{480, 270}, kRed}, {{900, 500}, kRed}}));

	/* A square source is letterboxed: black bars left and right. */
	VEKData settings(vek_data_create(), VEKTakeRef());
	// Colour settings carry blue in the third byte, so 0xFFFF0000 is opaque blue and not red.
	vek_data_set_int(settings, "color", 0xFFFF0000);
	vek_data_set_int(settings, "width", 400);
	vek_data_set_int(settings, "height", 400);
	VEKSource square(vek_source_create("color_source", "square", settings, nullptr),
			 VEKTakeRef());
	// This opens on top of the scene projector, which stays open beneath it. The square is scaled
	// to the screen's height of 540, leaves (960 - 540) / 2 = 210 on either side and ends at 750.
	// The points at 200, 215, 745 and 755 lie just around these edges.
	main->Projectors().LaunchProjector(square, 1, ProjectorType::Source);
	/* 540 wide at x 210. */
	EXPECT_TRUE(ScreenShows({{{200, 270}, kBlack},
				 {{215, 270}, kBlue},
				 {{745, 270}, kBlue},
				 {{755, 270}, kBlack}}));
	// The projectors are closed before their sources are removed, because removing a source closes
	// its projector by itself at a later time.
	main->Projectors().ClearProjectors();
	RemoveRedAndBlue();
	vek_source_remove(square);
}

TEST_F(ProjectorTest, WindowedAndFullscreenStates)
{
	MakeRedAndBlue();
	VEKProjector *projector =
	    main->Projectors().LaunchProjector(SceneSource("Red"), -1, ProjectorType::Scene);
	ASSERT_NE(projector, nullptr);
	// The default size is a quarter of the 1920x1080 canvas in both directions.
	EXPECT_EQ(projector->size(), QSize(480, 270));
	EXPECT_EQ(projector->windowTitle(), QTStr("SceneWindow") + " - Red");
	{
		// The caller owns the menu that CreateContextMenu returns, hence the unique_ptr.
		std::unique_ptr<QMenu> menu(projector->CreateContextMenu());
		QStringList texts;
		for (QAction *action : menu->actions())
			texts << action->text();
		EXPECT_TRUE(texts.contains(QTStr("ResizeProjectorWindowToContent")));
		EXPECT_FALSE(texts.contains(QTStr("Windowed")));
	}

	// A geometry unlike the default shows further down that the window returns to its last place
	// and not to a fresh default.
	projector->setGeometry(20, 30, 400, 200);
	QAction monitor1;
	// The slot takes its monitor from the property of the action that triggered it, so the test
	// sends a real action instead of calling the slot directly.
	monitor1.setProperty("monitor", 1);
	QObject::connect(&monitor1, &QAction::triggered, projector,
			 &VEKProjector::OpenFullScreenProjector);
	monitor1.trigger();
	EXPECT_EQ(projector->GetMonitor(), 1);
	EXPECT_EQ(projector->windowTitle(), QTStr("SceneProjector") + " - Red");
	{
		std::unique_ptr<QMenu> menu(projector->CreateContextMenu());
		QStringList texts;
		for (QAction *action : menu->actions())
			texts << action->text();
		EXPECT_TRUE(texts.contains(QTStr("Windowed")));
		EXPECT_FALSE(texts.contains(QTStr("ResizeProjectorWindowToContent")));
	}

	projector->OpenWindowedProjector();
	EXPECT_EQ(projector->GetMonitor(), -1);
	// The geometry from before fullscreen was remembered across the switch.
	EXPECT_EQ(projector->geometry(), QRect(20, 30, 400, 200));
	EXPECT_EQ(projector->windowTitle(), QTStr("SceneWindow") + " - Red");

	/* Made fullscreen, never windowed: the default size. */
	VEKProjector *born =
	    main->Projectors().LaunchProjector(SceneSource("Red"), 0, ProjectorType::Scene);
	// There is no earlier window geometry to return to here, because the projector started out
	// fullscreen.
	born->OpenWindowedProjector();
	EXPECT_EQ(born->size(), QSize(480, 270));

	/* Only a real change retitles. */
	born->setWindowTitle("kept");
	born->RenameProjector("Red", "Red");
	EXPECT_EQ(born->windowTitle(), "kept");
	// The names are compared by case, so "Red" to "red" counts as a change.
	born->RenameProjector("Red", "red");
	EXPECT_EQ(born->windowTitle(), QTStr("SceneWindow") + " - red");

	main->Projectors().ClearProjectors();
	RemoveRedAndBlue();
}

TEST_F(ProjectorTest, ResizeToContentRemovesTheBars)
{
	// The canvas ratio is 16:9, and the side with bars shrinks while the other is kept. At
	// 1000x500 the width becomes 500 * 16 / 9 = 888.9, cut to 888; at 1000x700 the height becomes
	// 1000 * 9 / 16 = 562.5, cut to 562.
	const struct {
		QSize before, after;
	} cases[] = {{{1000, 500}, {888, 500}}, {{1000, 700}, {1000, 562}}};
	VEKProjector *projector =
	    main->Projectors().LaunchProjector(nullptr, -1, ProjectorType::Preview);
	for (const auto &c : cases) {
		projector->resize(c.before);
		projector->ResizeToContent();
		EXPECT_EQ(projector->size(), c.after)
		    << c.before.width() << "x" << c.before.height();
	}
}

TEST_F(ProjectorTest, CursorRuleAndAlwaysOnTop)
{
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "HideProjectorCursor", true);
	VEKProjector *program =
	    main->Projectors().LaunchProjector(nullptr, 1, ProjectorType::StudioProgram);
	VEKProjector *multiview =
	    main->Projectors().LaunchProjector(nullptr, 0, ProjectorType::Multiview);
	VEKProjector *windowed =
	    main->Projectors().LaunchProjector(nullptr, -1, ProjectorType::Preview);
	// The cross is neither the blank nor the arrow cursor, so finding it afterwards shows that the
	// update left windowed projectors alone.
	windowed->setCursor(Qt::CrossCursor);
	main->Projectors().UpdateProjectorHideCursor();
	EXPECT_EQ(program->cursor().shape(), Qt::BlankCursor);
	// The multiview keeps its cursor even in fullscreen, as scenes are picked in it with the
	// mouse.
	EXPECT_EQ(multiview->cursor().shape(), Qt::ArrowCursor);
	EXPECT_EQ(windowed->cursor().shape(), Qt::CrossCursor);

	windowed->AlwaysOnTopToggled(true);
	EXPECT_TRUE(windowed->IsAlwaysOnTop());
	// Toggling by hand also marks the choice as the projector's own, apart from the general
	// setting.
	EXPECT_TRUE(windowed->IsAlwaysOnTopOverridden());
	EXPECT_TRUE(windowed->windowFlags() & Qt::WindowStaysOnTopHint);
	// This changes the window flag but not the projector's stored choice, so IsAlwaysOnTop and the
	// flag can differ.
	main->Projectors().UpdateProjectorAlwaysOnTop(false);
	EXPECT_FALSE(windowed->windowFlags() & Qt::WindowStaysOnTopHint);
	EXPECT_TRUE(windowed->IsAlwaysOnTop());
}

TEST_F(ProjectorTest, SourceOrScreenRemovalCloses)
{
	VEKSource colour(vek_source_create("color_source", "projected", nullptr, nullptr),
			 VEKTakeRef());
	QPointer<VEKProjector> projector =
	    main->Projectors().LaunchProjector(colour, -1, ProjectorType::Source);
	// The open projector counts as showing the source, and that count has to be given back when it
	// closes.
	EXPECT_TRUE(vek_source_showing(colour));
	vek_source_remove(colour);
	// The removal reaches the projector through a later event, so its closing is awaited.
	EXPECT_TRUE(QTest::qWaitFor([&] { return projector.isNull(); }, 10000));
	EXPECT_TRUE(main->Projectors().OpenProjectors().empty());
	EXPECT_FALSE(vek_source_showing(colour));

	QPointer<VEKProjector> first =
	    main->Projectors().LaunchProjector(nullptr, 0, ProjectorType::Preview);
	QPointer<VEKProjector> second =
	    main->Projectors().LaunchProjector(nullptr, 1, ProjectorType::Preview);
	/* Qt's own notification, as the windowing system's removal sends it. */
	emit qApp->screenRemoved(QGuiApplication::screens()[1]);
	Settle();
	EXPECT_TRUE(first);
	EXPECT_FALSE(second);
}

TEST_F(ProjectorTest, PreviewProjectorFollowsStudioModePreview)
{
	MakeRedAndBlue();
	main->SetCurrentScene(VEKSource(SceneSource("Red")), true);
	main->SetPreviewProgramMode(true);
	ASSERT_TRUE(main->StudioModeActive());
	VEKProjector *projector =
	    main->Projectors().LaunchProjector(nullptr, 1, ProjectorType::Preview);
	// The projector is compared with whatever source the main window is editing at that moment,
	// looked up anew on each call.
	auto preview = [&] {
		VEKScene scene = main->GetCurrentScene();
		return scene ? vek_scene_get_source(scene) : nullptr;
	};
	EXPECT_TRUE(QTest::qWaitFor([&] { return projector->GetSource() == preview(); }, 10000));
	EXPECT_TRUE(ScreenShows({{{60, 34}, kGreen}, {{900, 500}, kRed}}));

	main->SetCurrentScene(VEKSource(SceneSource("Blue")), false);
	// The source is fetched once and kept, so the waits below compare with one fixed target.
	vek_source_t *blue = preview();
	EXPECT_TRUE(QTest::qWaitFor([&] { return projector->GetSource() == blue; }, 10000));
	EXPECT_TRUE(ScreenShows({{{60, 34}, kBlue}, {{900, 500}, QColor(255, 255, 0)}}));
	EXPECT_TRUE(vek_source_showing(blue));

	main->SetPreviewProgramMode(false);
	// Without studio mode the preview projector holds no scene of its own, so its source becomes
	// null again.
	EXPECT_TRUE(QTest::qWaitFor([&] { return !projector->GetSource(); }, 10000));
	main->Projectors().ClearProjectors();
	RemoveRedAndBlue();
}

TEST_F(ProjectorTest, SavedProjectorsComeBackWithTheCollection)
{
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "SaveProjectors", true);
	MakeRedAndBlue();
	VEKProjector *window =
	    main->Projectors().LaunchProjector(SceneSource("Red"), -1, ProjectorType::Scene);
	window->setGeometry(40, 50, 320, 180);
	// The first argument is the state and the second marks it as the projector's own choice. Both
	// must come back from the saved record.
	window->SetIsAlwaysOnTop(true, true);
	main->Projectors().LaunchProjector(nullptr, 1, ProjectorType::StudioProgram);
	VEKDataArray saved(main->Projectors().BuildProjectorArray(), VEKTakeRef());
	ASSERT_EQ(vek_data_array_count(saved), 2u);

	/* A fullscreen record ignores its geometry, an off-screen one is
	 * centred, a missing source is skipped. */
	VEKData offscreen(vek_data_array_item(saved, 0), VEKTakeRef());
	// The live window serves to produce geometry strings in the saved format. It is moved far off
	// the screens, saved, and moved back further down.
	window->setGeometry(5000, 5000, 320, 180);
	vek_data_set_string(offscreen, "geometry", window->saveGeometry().toBase64().constData());
	VEKData missing(vek_data_create(), VEKTakeRef());
	vek_data_set_string(missing, "name", "nowhere");
	vek_data_set_int(missing, "type", 1);
	vek_data_set_int(missing, "monitor", -1);
	vek_data_array_push_back(saved, missing);
	window->setGeometry(40, 50, 320, 180);
	// Going through JSON gives an independent record. Writing the geometry to the shared one would
	// undo the off-screen case.
	VEKData copy(vek_data_create_from_json(vek_data_get_json(offscreen)), VEKTakeRef());
	vek_data_set_string(copy, "geometry", window->saveGeometry().toBase64().constData());
	vek_data_array_push_back(saved, copy);

	main->Projectors().ClearProjectors();
	// Reading just takes in the records; the windows open in the separate second step.
	main->Projectors().ReadSavedProjectors(saved);
	main->Projectors().ReopenSavedProjectors();
	// Four records are in the array and the one for "nowhere" is skipped. The rest keep their
	// order: the off-screen window, the program projector and the copy.
	ASSERT_EQ(main->Projectors().OpenProjectors().size(), 3u);
	VEKProjector *centred = main->Projectors().OpenProjectors()[0];
	VEKProjector *program = main->Projectors().OpenProjectors()[1];
	VEKProjector *restored = main->Projectors().OpenProjectors()[2];
	QRect primary = QGuiApplication::primaryScreen()->geometry();
	// The centre is tested instead of exact coordinates, which would tie the test to how the
	// window is placed.
	EXPECT_TRUE(primary.contains(centred->geometry().center()));
	EXPECT_EQ(centred->GetSource().Get(), SceneSource("Red"));
	EXPECT_TRUE(centred->IsAlwaysOnTop() && centred->IsAlwaysOnTopOverridden());
	EXPECT_EQ(program->GetMonitor(), 1);
	EXPECT_EQ(program->geometry(), QGuiApplication::screens()[1]->geometry());
	EXPECT_EQ(restored->geometry(), QRect(40, 50, 320, 180));

	/* And through the collection file. */
	main->SaveProjectNow();
	const fs::path file = dir->path / "cfg/Devud/basic/scenes/Untitled.json";
	ASSERT_TRUE(fs::exists(file));
	main->Load(file.c_str());
	// The count is again 3 and not 6, so loading replaces the projectors that were open before.
	EXPECT_EQ(main->Projectors().OpenProjectors().size(), 3u);
	RemoveRedAndBlue();
}

TEST_F(ProjectorTest, MultiviewPicturesOnSecondScreen)
{
	MakeRedAndBlue();
	// These are the scene's own private settings and not a copy, so the flag set on them further
	// down reaches the multiview.
	VEKData hidden(vek_source_get_private_settings(SceneSource("Blue")), VEKTakeRef());
	main->SetCurrentScene(VEKSource(SceneSource("Red")), true);
	VEKProjector *projector =
	    main->Projectors().LaunchProjector(nullptr, 1, ProjectorType::Multiview);
	Multiview *multiview = projector->GetMultiview();
	ASSERT_NE(multiview, nullptr);
	EXPECT_EQ(multiview->MaxSources(), 8);
	int redCell = -1;
	for (int i = 0; i < multiview->SourceCount(); i++) {
		// Labels 0 and 1 come before those of the scenes, so cell i has label 2 + i. Its text is
		// the cell number, " - " and the scene's name.
		if (QString(vek_source_get_name(multiview->Label(2 + i))).endsWith(" - Red"))
			redCell = i;
	}
	ASSERT_GE(redCell, 0);
	EXPECT_EQ(QString(vek_source_get_name(multiview->Label(2 + redCell))),
		  QString("%1 - Red").arg(redCell + 1));

	/* Screen pixels are canvas units halved. Cell i's frame is at
	 * ((i mod 4) x 480, 540 + (i div 4) x 270) on the canvas. */
	auto cell = [](int i, int dx, int dy) {
		// Cell 5 at offset (2, 135) is canvas point (482, 945), which is screen point (241, 472)
		// after the integer division.
		return QPoint(((i % 4) * 480 + dx) / 2, (540 + (i / 4) * 270 + dy) / 2);
	};
	const QColor grey(0xd0, 0xd0, 0xd0), frameRed(0xd0, 0, 0);
	// Cells fill up from 0, so the scene count is also the index of the first empty cell.
	const int empty = multiview->SourceCount();
	ASSERT_LT(empty, 8);
	// The offset (2, 135) lies on the left frame, halfway down the cell. The current scene's frame
	// is red and that of an empty cell grey, with black inside it.
	EXPECT_TRUE(ScreenShows({{cell(redCell, 2, 135), frameRed},
				 {cell(redCell, 40, 40), kGreen},
				 {cell(redCell, 400, 200), kRed},
				 {cell(empty, 2, 135), grey},
				 {cell(empty, 200, 135), kBlack},
				 {{1, 1}, grey}}));

	/* Layout 4: the black fillers beside preview and program. */
	config_set_int(App()->GlobalConfig(), "BasicWindow", "MultiviewLayout", 4);
	// The new layout takes effect with this call. The Multiview object stays the same and is
	// rebuilt in place, so the pointer taken above remains usable.
	VEKProjector::UpdateMultiviewProjectors();
	EXPECT_EQ(multiview->MaxSources(), 24);
	// The two sampled points come out as screen (80, 90) and (880, 90).
	EXPECT_TRUE(ScreenShows({{{(4 + 156) / 2, (4 + 176) / 2}, kBlack},
				 {{(1604 + 156) / 2, (4 + 176) / 2}, kBlack},
				 {{1, 1}, grey}}));

	/* Hidden scenes give their cell and number to the next. */
	vek_data_set_bool(hidden, "show_in_multiview", false);
	const int before = multiview->SourceCount();
	VEKProjector::UpdateMultiviewProjectors();
	EXPECT_EQ(multiview->SourceCount(), before - 1);
	// Numbers have to run on from 1 without a gap, wherever the hidden scene stood in the list.
	for (int i = 0; i < multiview->SourceCount(); i++)
		EXPECT_TRUE(QString(vek_source_get_name(multiview->Label(2 + i)))
				.startsWith(QString::number(i + 1) + " - "));
	vek_data_set_bool(hidden, "show_in_multiview", true);
	main->Projectors().ClearProjectors();
	RemoveRedAndBlue();
}

TEST_F(ProjectorTest, MultiviewSceneUnderPosition)
{
	MakeRedAndBlue();
	VEKProjector *projector =
	    main->Projectors().LaunchProjector(nullptr, -1, ProjectorType::Multiview);
	Multiview *multiview = projector->GetMultiview();
	ASSERT_GE(multiview->SourceCount(), 2);
	/* Cell 0 and 1 in a 960x540 window; bars in a 960x740 one. */
	const struct {
		// The window size is passed in as w and h, so the real window needs no resizing. cell is
		// the expected cell index, or -1 where no scene is to be found.
		int layout, x, y, w, h, cell;
	} cases[] = {
	    {0, 10, 300, 960, 540, 0}, {0, 250, 300, 960, 540, 1}, {0, 10, 100, 960, 540, -1},
	    {0, 10, 50, 960, 740, -1}, {0, 1, 1, 3, 2, -1},        {1, 10, 10, 960, 540, 0},
	    {2, 490, 10, 960, 540, 0}, {2, 730, 10, 960, 540, 1},  {3, 10, 10, 960, 540, 0},
	    {4, 10, 200, 960, 540, 0}, {5, 170, 280, 960, 540, 1}, {6, 10, 10, 960, 540, 0},
	    {7, 330, 10, 960, 540, 1}, {8, 250, 10, 960, 540, 1},  {9, 10, 10, 960, 540, 0},
	};
	// No layout has this value, so the first case always triggers a rebuild.
	int layout = -1;
	for (const auto &c : cases) {
		/* Cases of one layout share a rebuild. */
		if (c.layout != layout) {
			layout = c.layout;
			config_set_int(App()->GlobalConfig(), "BasicWindow", "MultiviewLayout",
				       layout);
			VEKProjector::UpdateMultiviewProjectors();
		}
		// In layout 0 the cells are 240x135 in a 960x540 window and start at y 270, so x 250 falls
		// into cell 1 and y 100 into the area above the cells. A 960x740 window has bars of (740 -
		// 540) / 2 = 100 at the top, and y 50 lies in one.
		VEKSource scene = multiview->GetSourceByPosition(c.x, c.y, c.w, c.h);
		vek_source_t *expected = nullptr;
		if (c.cell >= 0) {
			QString label = vek_source_get_name(multiview->Label(2 + c.cell));
			// Everything after the first " - " is taken, so a scene name that itself contains " -
			// " stays whole.
			expected = SceneSource(QT_TO_UTF8(label.section(" - ", 1)));
		}
		EXPECT_EQ(scene.Get(), expected) << c.layout << " " << c.x << "," << c.y;
	}
	main->Projectors().ClearProjectors();
	RemoveRedAndBlue();
}

/* A drop in the scene list refreshes the multiview as the move actions do:
 * its cells follow the list's new order. */
TEST_F(ProjectorTest, MultiviewFollowsAReorderByDragAndDrop)
{
	MakeRedAndBlue();
	VEKProjector *projector =
	    main->Projectors().LaunchProjector(nullptr, -1, ProjectorType::Multiview);
	Multiview *multiview = projector->GetMultiview();
	auto cells = [&] {
		QStringList names;
		for (int i = 0; i < multiview->SourceCount(); i++)
			names << QString(vek_source_get_name(multiview->Label(2 + i)))
				     .section(" - ", 1);
		return names;
	};
	auto rows = [] {
		QStringList names;
		for (int i = 0; i < main->ui->scenes->count(); i++)
			names << main->ui->scenes->item(i)->text();
		return names;
	};
	// With fewer than two scenes, moving the last one to the top would change nothing and the test
	// would prove nothing.
	ASSERT_GE(rows().size(), 2);
	ASSERT_EQ(cells(), rows());

	/* What the list's internal move does on a drop, then its signals. */
	const int from = main->ui->scenes->count() - 1;
	// takeItem hands the item over to the caller, and insertItem gives it back to the list.
	QListWidgetItem *last = main->ui->scenes->takeItem(from);
	main->ui->scenes->insertItem(0, last);
	const QStringList before = cells();
	// Moving the item alone does not refresh the multiview; its cells still show the old order
	// until the signals arrive.
	EXPECT_NE(before, rows());
	// sceneDropped carries the old and the new row and comes before scenesReordered, after which
	// the cells must match.
	emit main->ui->scenes->sceneDropped(from, 0);
	emit main->ui->scenes->scenesReordered();
	EXPECT_EQ(cells(), rows());
	EXPECT_EQ(cells().first(), last->text());

	main->Projectors().ClearProjectors();
	RemoveRedAndBlue();
}

TEST_F(ProjectorTest, MultiviewClicksSelectAndDoubleClicksTransitionInStudioMode)
{
	MakeRedAndBlue();
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "TransitionOnDoubleClick", true);
	main->SetCurrentScene(VEKSource(SceneSource("Red")), true);
	// This second multiview is never clicked. It is there for the layout change at the end, which
	// has to reach it too.
	VEKProjector *first =
	    main->Projectors().LaunchProjector(nullptr, -1, ProjectorType::Multiview);
	VEKProjector *projector =
	    main->Projectors().LaunchProjector(nullptr, -1, ProjectorType::Multiview);
	projector->resize(960, 540);
	projector->activateWindow();
	// The focus is set directly in the X server over the test's own connection; window ids are
	// valid across connections. XSync waits until the server has handled the request, so the
	// activation wait starts with the focus already moved.
	XSetInputFocus(dpy, (Window)projector->winId(), RevertToParent, CurrentTime);
	XSync(dpy, False);
	ASSERT_TRUE(QTest::qWaitForWindowActive(projector));
	Multiview *multiview = projector->GetMultiview();
	int blueCell = -1;
	for (int i = 0; i < multiview->SourceCount(); i++)
		if (QString(vek_source_get_name(multiview->Label(2 + i))).endsWith(" - Blue"))
			blueCell = i;
	ASSERT_GE(blueCell, 0);
	// Cells are 240x135 in this window and start at y 270, and the point is near the middle of
	// one. Cell 5 would give (360, 465).
	const QPoint blue(blueCell % 4 * 240 + 120, 270 + blueCell / 4 * 135 + 60);

	/* A double click outside studio mode only selects. */
	QTest::mouseDClick(projector, Qt::LeftButton, {}, blue);
	EXPECT_EQ(main->CurrentSceneSource().Get(), SceneSource("Blue"));

	// Going back to Red makes the next selection of Blue a real change.
	main->SetCurrentScene(VEKSource(SceneSource("Red")), true);
	main->SetPreviewProgramMode(true);
	vek_source_t *program = main->GetProgramSource().Get();
	// In studio mode a single click chooses the scene for the preview, so the program output must
	// not change.
	QTest::mouseClick(projector, Qt::LeftButton, {}, blue);
	EXPECT_EQ(main->GetProgramSource().Get(), program);
	QTest::mouseDClick(projector, Qt::LeftButton, {}, blue);
	// The transition takes time, so the program source is polled until it has become Blue.
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] { return main->GetProgramSource().Get() == SceneSource("Blue"); }, 10000));

	/* A layout change rebuilds both multiviews. */
	config_set_int(App()->GlobalConfig(), "BasicWindow", "MultiviewLayout", 9);
	VEKProjector::UpdateMultiviewProjectors();
	EXPECT_EQ(first->GetMultiview()->MaxSources(), 25);
	EXPECT_EQ(multiview->MaxSources(), 25);
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "TransitionOnDoubleClick", false);
	main->SetPreviewProgramMode(false);
	main->Projectors().ClearProjectors();
	RemoveRedAndBlue();
}

namespace
{

// This runs the projector set-up again with Qt scaling everything by 1.5, to tell device pixels
// from Qt's logical ones.
class ScaledProjectorTest : public ProjectorTest
{
      protected:
	static void SetUpTestSuite()
	{
		// Qt reads this variable when the application object starts, so it has to be set before
		// the base set-up.
		setenv("QT_SCALE_FACTOR", "1.5", 1);
		ProjectorTest::SetUpTestSuite();
	}
	static void TearDownTestSuite()
	{
		ProjectorTest::TearDownTestSuite();
		// The variable is removed again because it would scale any application started later in
		// the same process.
		unsetenv("QT_SCALE_FACTOR");
	}
};

} // namespace

TEST_F(ScaledProjectorTest, MonitorEntriesCountDevicePixels)
{
	QMenu menu;
	ProjectorMenus::AddProjectorMenuMonitors(&menu, &main->Projectors(),
						 &ProjectorMenus::OpenPreviewProjector);
	ASSERT_EQ(menu.actions().size(), 2);
	EXPECT_DOUBLE_EQ(QGuiApplication::screens()[1]->devicePixelRatio(), 1.5);
	// Qt reports the screen as 640x360 logical pixels at this ratio, and 640 * 1.5 = 960 restores
	// the real size in the label.
	EXPECT_EQ(menu.actions()[1]->text(), "(2): 960x540 @ 0,0");
}
