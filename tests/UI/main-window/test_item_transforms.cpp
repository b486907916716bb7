/* Transform actions, nudges, the canvas fitted to a source, and pasting
 * transforms and filters on the running main window, each checked on the
 * core's items and the main undo stack. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "scene_helpers.hpp"
#include "xtest_click.hpp"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

namespace
{

/* A scene of colour items made current; items are selected by the test. */
struct TransformScene {
	// Owned, and released last in the destructor because the scene's source is reached through it.
	vek_scene_t *scene;
	// Sources to remove at the end. Tests add the names of groups they make themselves, as those
	// do not pass through Add.
	std::vector<std::string> names;

	explicit TransformScene(VEKBasic *main)
	{
		static int made = 0;
		scene = vek_scene_create(("Transform Scene " + std::to_string(++made)).c_str());
		main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	}
	~TransformScene()
	{
		// Items' sources go before the scene, each by name, since no references to them are kept.
		for (const std::string &name : names)
			RemoveSourcesNamed({name.c_str()});
		vek_source_remove(vek_scene_get_source(scene));
		vek_scene_release(scene);
	}
	// Returns a borrowed item: the scene holds it, so the pointer is good only while the item
	// stays there. With a group, the item is first added to the scene and then moved into the
	// group.
	vek_sceneitem_t *Add(int cx, int cy, float x, float y, vek_sceneitem_t *group = nullptr)
	{
		// Counts across all scenes, not per scene, so two scenes alive in one test never share an
		// item name.
		static int made = 0;
		names.push_back("Transform Item " + std::to_string(++made));
		VEKData settings(vek_data_create(), VEKTakeRef());
		vek_data_set_int(settings, "width", cx);
		vek_data_set_int(settings, "height", cy);
		vek_source_t *source =
		    vek_source_create("color_source", names.back().c_str(), settings, nullptr);
		vek_sceneitem_t *item = vek_scene_add(scene, source);
		vek_source_release(source);
		vec2 pos = {x, y};
		vek_sceneitem_set_pos(item, &pos);
		if (group)
			vek_sceneitem_group_add_item(group, item);
		return item;
	}
	const char *Name() const { return vek_source_get_name(vek_scene_get_source(scene)); }
};

void Select(VEKBasic *main, std::initializer_list<vek_sceneitem_t *> items)
{
	// Replaces the selection instead of adding to it. The items must belong to the current scene,
	// whose list is used here.
	main->ui->sources->clearSelection();
	for (vek_sceneitem_t *item : items)
		main->ui->sources->SetItemSelected(item, true);
}

/* The item's box on the canvas, through its group when it has one. */
QRectF CanvasBox(vek_sceneitem_t *item, vek_sceneitem_t *group = nullptr)
{
	matrix4 box;
	// This matrix maps the unit square onto the item's box, which is why the corners below are 0
	// and 1.
	vek_sceneitem_get_box_transform(item, &box);
	if (group) {
		matrix4 outer;
		vek_sceneitem_get_draw_transform(group, &outer);
		// The item's transform is applied first and the group's second; the other order would turn
		// the group's offset by the item's rotation.
		matrix4_mul(&box, &box, &outer);
	}
	// Limits far beyond any canvas, so the first corner replaces all four.
	float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
	// A turned item can have any corner leftmost or topmost, so all four are tried. For 80 by 40
	// at (100, 50) turned by 90 degrees, x runs from 60 to 100 and y from 50 to 130: the top left
	// is (60, 50), not the position.
	for (vec2 c : {vec2{0, 0}, vec2{1, 0}, vec2{0, 1}, vec2{1, 1}}) {
		vec3 p;
		vec3_set(&p, c.x, c.y, 0.0f);
		vec3_transform(&p, &p, &box);
		x0 = std::min(x0, p.x);
		y0 = std::min(y0, p.y);
		x1 = std::max(x1, p.x);
		y1 = std::max(y1, p.y);
	}
	return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

// Packs a placement into one string to compare; an item at (33, 44) turned by 45 reads "33,44 r45
// s1,1 b0". Crop, alignment and the size of the bounds are left out, so a change in those goes
// unseen.
QString Placement(vek_sceneitem_t *item)
{
	vek_transform_info info;
	vek_sceneitem_get_info(item, &info);
	return QString("%1,%2 r%3 s%4,%5 b%6")
	    .arg(info.pos.x)
	    .arg(info.pos.y)
	    .arg(info.rot)
	    .arg(info.scale.x)
	    .arg(info.scale.y)
	    .arg((int)info.bounds_type);
}

// Asks the core on every call, so it gives the canvas in use even after a test has resized it.
QSizeF BaseSize()
{
	vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	return QSizeF(ovi.base_width, ovi.base_height);
}

/* The preview's key action for keys: the same path as a press. */
QAction *PreviewKey(VEKBasic *main, QKeySequence keys)
{
	// Null when no action has these keys. The callers trigger the result without a check, so they
	// may pass only keys the preview binds.
	for (QAction *action : main->Preview()->actions())
		if (action->shortcut() == keys)
			return action;
	return nullptr;
}

/* Presses the preview's key and waits for the burst's entry, which the
 * timer writes at the next turn of the event loop. */
void NudgeAndSettle(VEKBasic *main, QKeySequence keys)
{
	const int oldDelay = ItemTransforms::NudgeUndoDelay();
	ItemTransforms::SetNudgeUndoDelay(0);
	// Counted before the press, so the entry waited for below is one written after it.
	const size_t entries = main->Undo().undo_count();
	PreviewKey(main, keys)->trigger();
	EXPECT_TRUE(QTest::qWaitFor([&] { return main->Undo().undo_count() > entries; }, 10000));
	ItemTransforms::SetNudgeUndoDelay(oldDelay);
}

void ExpectNear(QPointF got, QPointF want)
{
	// Rotation leaves small float errors, hence the tolerance. The message adds the other
	// coordinate so a failure shows the whole point.
	EXPECT_NEAR(got.x(), want.x(), 0.01) << "y " << got.y();
	EXPECT_NEAR(got.y(), want.y(), 0.01) << "x " << got.x();
}

TEST_F(MainWindowTest, RotationsWrapAndRotationsAndFlipsKeepTheTopLeft)
{
	TransformScene s(main);
	vek_sceneitem_t *item = s.Add(80, 40, 100, 50);
	Select(main, {item});
	// A full turn is taken off in either direction: 300 + 90 = 390 becomes 30 and -300 - 90 = -390
	// becomes -30. Exactly 360, from 270 + 90 or 180 + 180, becomes 0.
	const struct {
		float start;
		void (ItemTransforms::*action)();
		float want;
	} rotations[] = {
	    {300.0f, &ItemTransforms::RotateItemsClockwise, 30.0f},
	    {-300.0f, &ItemTransforms::RotateItemsCounterClockwise, -30.0f},
	    {270.0f, &ItemTransforms::RotateItemsClockwise, 0.0f},
	    {180.0f, &ItemTransforms::RotateItemsHalfTurn, 0.0f},
	};
	for (const auto &r : rotations) {
		SCOPED_TRACE(r.start);
		vek_sceneitem_set_rot(item, r.start);
		// Measured after the start angle is set, so the comparison covers the action alone.
		const QPointF before = CanvasBox(item).topLeft();
		(main->Transforms().*r.action)();
		EXPECT_FLOAT_EQ(vek_sceneitem_get_rot(item), r.want);
		ExpectNear(CanvasBox(item).topLeft(), before);
	}

	// At a slant the box's corner is not the item's own corner, so a flip that only negated the
	// scale would shift the box.
	vek_sceneitem_set_rot(item, 30.0f);
	for (auto flip :
	     {&ItemTransforms::FlipItemsHorizontally, &ItemTransforms::FlipItemsVertically}) {
		const QPointF before = CanvasBox(item).topLeft();
		(main->Transforms().*flip)();
		ExpectNear(CanvasBox(item).topLeft(), before);
	}
	vec2 scale;
	vek_sceneitem_get_scale(item, &scale);
	// One flip on each axis took the scale from 1 to -1 on both.
	EXPECT_EQ(scale.x, -1.0f);
	EXPECT_EQ(scale.y, -1.0f);
	EXPECT_EQ(main->Undo().undo_count() > 0, true);
	EXPECT_EQ(main->ui->actionMainUndo->text(),
		  QTStr("Undo.Item.Undo").arg(QTStr("Undo.Transform.VFlip").arg(s.Name())));
}

TEST_F(MainWindowTest, ResetFitAndStretchPlaceTheItemFromTheCanvasCorner)
{
	TransformScene s(main);
	vek_sceneitem_t *item = s.Add(80, 40, 100, 50);
	Select(main, {item});
	const QSizeF canvas = BaseSize();
	const struct {
		void (ItemTransforms::*action)();
		const char *entry;
		vek_bounds_type bounds;
		QSizeF boundsSize;
		// Reset clears the crop, while fit and stretch leave it alone.
		bool keepsCrop;
	} cases[] = {
	    {&ItemTransforms::ResetItemTransforms, "Undo.Transform.Reset", VEK_BOUNDS_NONE,
	     QSizeF(0, 0), false},
	    {&ItemTransforms::FitItemsToScreen, "Undo.Transform.FitToScreen",
	     VEK_BOUNDS_SCALE_INNER, canvas, true},
	    {&ItemTransforms::StretchItemsToScreen, "Undo.Transform.StretchToScreen",
	     VEK_BOUNDS_STRETCH, canvas, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.entry);
		// Turn, scale and crop are all disturbed first, so a value the action forgot would show
		// up.
		vek_sceneitem_set_rot(item, 30.0f);
		vec2 scale = {2.0f, 3.0f};
		vek_sceneitem_set_scale(item, &scale);
		vek_sceneitem_crop crop = {1, 2, 3, 4};
		vek_sceneitem_set_crop(item, &crop);
		(main->Transforms().*c.action)();

		vek_transform_info info;
		vek_sceneitem_get_info(item, &info);
		EXPECT_EQ(QPointF(info.pos.x, info.pos.y), QPointF(0, 0));
		EXPECT_EQ(info.rot, 0.0f);
		EXPECT_EQ(QPointF(info.scale.x, info.scale.y), QPointF(1, 1));
		EXPECT_EQ(info.alignment, (uint32_t)(VEK_ALIGN_LEFT | VEK_ALIGN_TOP));
		EXPECT_EQ(info.bounds_type, c.bounds);
		EXPECT_EQ(QSizeF(info.bounds.x, info.bounds.y), c.boundsSize);
		vek_sceneitem_get_crop(item, &crop);
		// Left and bottom, the first and last of the four, stand for the whole crop.
		EXPECT_EQ(crop.left, c.keepsCrop ? 1 : 0);
		EXPECT_EQ(crop.bottom, c.keepsCrop ? 4 : 0);
		EXPECT_EQ(main->ui->actionMainUndo->text(),
			  QTStr("Undo.Item.Undo").arg(QTStr(c.entry).arg(s.Name())));

		// Undo has to bring back the disturbed placement, and it also clears the bounds for the
		// next case.
		main->Undo().undo();
		EXPECT_FLOAT_EQ(vek_sceneitem_get_rot(item), 30.0f);
		EXPECT_EQ(vek_sceneitem_get_bounds_type(item), VEK_BOUNDS_NONE);
	}
}

TEST_F(MainWindowTest, LockedItemsStayPutButAreCentred)
{
	TransformScene s(main);
	vek_sceneitem_t *item = s.Add(100, 60, 10, 20);
	// A lock does not prevent selection, so the actions do receive the item and have to skip it
	// themselves.
	vek_sceneitem_set_locked(item, true);
	Select(main, {item});
	const QString before = Placement(item);
	for (auto action :
	     {&ItemTransforms::ResetItemTransforms, &ItemTransforms::RotateItemsClockwise,
	      &ItemTransforms::FlipItemsHorizontally, &ItemTransforms::FitItemsToScreen,
	      &ItemTransforms::StretchItemsToScreen})
		(main->Transforms().*action)();
	// The item does not move, yet the helper still expects the burst's undo entry.
	NudgeAndSettle(main, Qt::Key_Right);
	EXPECT_EQ(Placement(item), before);

	// Centring is the exception that moves locked items too.
	main->Transforms().CenterItemsOnScreen();
	ExpectNear(CanvasBox(item).center(), QPointF(BaseSize().width() / 2, BaseSize().height() / 2));
}

TEST_F(MainWindowTest, CentringReachesItemsAtNegativeCoordinatesAndSkipsEmptyOnes)
{
	TransformScene s(main);
	// Lies wholly left of and above the canvas, from (-300, -200) to (-200, -100), so both edges
	// of its box are negative on both axes.
	vek_sceneitem_t *far = s.Add(100, 100, -300, -200);
	// Has no area to centre, so it must stay at (5, 5) even though it is selected.
	vek_sceneitem_t *empty = s.Add(0, 0, 5, 5);
	Select(main, {far, empty});
	main->Transforms().CenterItemsOnScreen();
	ExpectNear(CanvasBox(far).center(), QPointF(BaseSize().width() / 2, BaseSize().height() / 2));
	vec2 pos;
	vek_sceneitem_get_pos(empty, &pos);
	EXPECT_EQ(QPointF(pos.x, pos.y), QPointF(5, 5));

	/* One axis only. */
	vec2 back = {-300, -200};
	vek_sceneitem_set_pos(far, &back);
	main->Transforms().CenterItemsHorizontally();
	// The item is 100 wide, so its left edge ends 50 before the middle; y keeps its -200.
	ExpectNear(CanvasBox(far).topLeft(), QPointF(BaseSize().width() / 2 - 50, -200));
}

TEST_F(MainWindowTest, NudgeBurstIsOneEntryAndFollowsRotatedGroups)
{
	const int oldDelay = ItemTransforms::NudgeUndoDelay();
	/* The burst's timer fires at the next turn of the event loop. */
	ItemTransforms::SetNudgeUndoDelay(0);
	TransformScene s(main);
	vek_sceneitem_t *item = s.Add(50, 50, 40, 40);
	Select(main, {item});
	const size_t entries = main->Undo().undo_count();
	// Triggering calls the action directly and runs no event loop, so even with a delay of 0 the
	// timer cannot fire between the six presses.
	for (int i = 0; i < 5; i++)
		PreviewKey(main, Qt::Key_Right)->trigger();
	PreviewKey(main, QKeySequence(Qt::SHIFT | Qt::Key_Down))->trigger();
	// The moves apply at once, before the undo entry exists: 40 + 5 = 45 across and, with shift,
	// 40 + 10 = 50 down.
	ExpectNear(CanvasBox(item).topLeft(), QPointF(45, 50));
	ASSERT_TRUE(
	    QTest::qWaitFor([&] { return main->Undo().undo_count() == entries + 1; }, 10000));
	EXPECT_EQ(main->ui->actionMainUndo->text(),
		  QTStr("Undo.Item.Undo").arg(QTStr("Undo.Transform").arg(s.Name())));
	main->Undo().undo();
	// A single undo takes back all six steps.
	ExpectNear(CanvasBox(item).topLeft(), QPointF(40, 40));

	// A locked preview ignores the key. It is unlocked again before the check so a failure does
	// not leave it locked.
	main->Preview()->SetLocked(true);
	PreviewKey(main, Qt::Key_Right)->trigger();
	main->Preview()->SetLocked(false);
	ExpectNear(CanvasBox(item).topLeft(), QPointF(40, 40));

	vek_sceneitem_t *group = vek_scene_add_group(s.scene, "Turned Group");
	s.names.push_back("Turned Group");
	vek_sceneitem_t *inner = s.Add(30, 20, 0, 0, group);
	// Under a quarter turn, one pixel right on the canvas is (0, -1) in the group's own
	// coordinates. A nudge that ignored the group would move the item down instead.
	vek_sceneitem_set_rot(group, 90.0f);
	// Brings the item's matrices up to date now, since the box is read from them before a frame
	// may have been drawn.
	vek_sceneitem_force_update_transform(inner);
	Select(main, {inner});
	// Only the inner item may be selected; a selected group would move by itself and hide a wrong
	// conversion.
	ASSERT_TRUE(vek_sceneitem_selected(inner));
	ASSERT_FALSE(vek_sceneitem_selected(group));
	const QPointF start = CanvasBox(inner, group).topLeft();
	NudgeAndSettle(main, Qt::Key_Right);
	vek_sceneitem_force_update_transform(inner);
	ExpectNear(CanvasBox(inner, group).topLeft(), start + QPointF(1, 0));
	ItemTransforms::SetNudgeUndoDelay(oldDelay);
}

TEST_F(MainWindowTest, ArrowKeysPressedOnTheFocusedPreviewNudgeTheSelection)
{
	const int oldDelay = ItemTransforms::NudgeUndoDelay();
	ItemTransforms::SetNudgeUndoDelay(0);
	TransformScene s(main);
	vek_sceneitem_t *item = s.Add(50, 50, 40, 40);
	Select(main, {item});
	// Keys sent through the X server go to whatever has the focus, so the window must be active
	// and the preview focused before the first press.
	main->activateWindow();
	ASSERT_TRUE(QTest::qWaitForWindowActive(main));
	main->Preview()->setFocus();
	ASSERT_TRUE(QTest::qWaitFor([&] { return main->Preview()->hasFocus(); }, 5000));

	const size_t entries = main->Undo().undo_count();
	ASSERT_TRUE(XTestKey(server->display, "Right"));
	ASSERT_TRUE(XTestKey(server->display, "Down"));
	// The events arrive through the server, not by a direct call, so the position is polled until
	// both keys have moved the item from 40 to 41.
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] {
		    const QPointF at = CanvasBox(item).topLeft();
		    return std::abs(at.x() - 41.0) < 0.01 && std::abs(at.y() - 41.0) < 0.01;
	    },
	    5000));
	// With no delay the two presses may end up in one entry or in two, so any increase is
	// accepted.
	EXPECT_TRUE(QTest::qWaitFor([&] { return main->Undo().undo_count() > entries; }, 10000));
	ExpectNear(CanvasBox(item).topLeft(), QPointF(41, 41));
	ItemTransforms::SetNudgeUndoDelay(oldDelay);
}

TEST_F(MainWindowTest, CanvasTakesTheSourceSizeUnlessTheResetRefusesIt)
{
	config_t *profile = main->GetProfileConfig();
	// The test changes the shared profile, so the four sizes are kept and written back at the end.
	const char *keys[] = {"BaseCX", "BaseCY", "OutputCX", "OutputCY"};
	uint64_t old[4];
	for (int i = 0; i < 4; i++)
		old[i] = config_get_uint(profile, "Video", keys[i]);
	// Reads the file from disk, as the values in memory would not show whether they had been
	// saved.
	auto saved = [] {
		std::ifstream in(Profile("basic.ini"));
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	};

	{
		TransformScene s(main);
		Select(main, {s.Add(640, 360, 7, 9)});
		// Set up before the call because the confirmation blocks until it is answered.
		ModalAnswers answers({ModalAnswers::Press(QTStr("Yes"))});
		main->Transforms().ResizeOutputSizeOfSource();
		EXPECT_EQ(BaseSize(), QSizeF(640, 360));
		// The line break is part of the search so that a longer number such as 6400 does not
		// match.
		EXPECT_NE(saved().find("BaseCX=640\n"), std::string::npos);
		EXPECT_NE(saved().find("OutputCY=360\n"), std::string::npos);
		EXPECT_EQ(main->ui->actionMainUndo->text(),
			  QTStr("Undo.Item.Undo")
			      .arg(QTStr("Undo.Transform.FitToScreen").arg(s.Name())));
	}
	{
		TransformScene s(main);
		// 40000 is a width the video reset refuses. The question is answered with Yes, and the
		// error that follows takes the second answer.
		Select(main, {s.Add(40000, 100, 0, 0)});
		const size_t entries = main->Undo().undo_count();
		ModalAnswers answers({ModalAnswers::Press(QTStr("Yes")), ModalAnswers::Ok()});
		main->Transforms().ResizeOutputSizeOfSource();
		EXPECT_EQ(answers.titles.size(), 2);
		// Still the size from the first block: a refused reset must put the canvas, the saved file
		// and the values in memory back, and write no undo entry.
		EXPECT_EQ(BaseSize(), QSizeF(640, 360));
		EXPECT_NE(saved().find("BaseCX=640\n"), std::string::npos);
		EXPECT_EQ(config_get_uint(profile, "Video", "BaseCX"), 640u);
		EXPECT_EQ(main->Undo().undo_count(), entries);
	}

	// The old sizes go into the profile first because the reset takes its sizes from there; the
	// save then brings the file in line.
	for (int i = 0; i < 4; i++)
		config_set_uint(profile, "Video", keys[i], old[i]);
	EXPECT_EQ(main->ResetVideo(), VEK_VIDEO_SUCCESS);
	config_save_safe(profile, "tmp", nullptr);
}

TEST_F(MainWindowTest, TransformPasteReachesLockedTopLevelItemsOnly)
{
	TransformScene s(main);
	vek_sceneitem_t *from = s.Add(20, 20, 33, 44);
	vek_sceneitem_set_rot(from, 45.0f);
	// Left at the default placement, so the paste is visible and the undo has a known state to
	// return to.
	vek_sceneitem_t *locked = s.Add(20, 20, 0, 0);
	vek_sceneitem_set_locked(locked, true);
	vek_sceneitem_t *group = vek_scene_add_group(s.scene, "Paste Group");
	s.names.push_back("Paste Group");
	vek_sceneitem_t *inner = s.Add(20, 20, 5, 5, group);

	Select(main, {from});
	main->Transforms().CopyItemTransform();
	EXPECT_TRUE(main->ui->actionPasteTransform->isEnabled());
	const QString innerBefore = Placement(inner);
	// Both are selected, so the different outcome comes from the items: the lock does not stop a
	// paste, being inside a group does.
	Select(main, {locked, inner});
	ASSERT_TRUE(vek_sceneitem_selected(inner));
	main->Transforms().PasteItemTransform();
	EXPECT_EQ(Placement(locked), Placement(from));
	EXPECT_EQ(Placement(inner), innerBefore);
	EXPECT_EQ(main->ui->actionMainUndo->text(),
		  QTStr("Undo.Item.Undo").arg(QTStr("Undo.Transform.Paste").arg(s.Name())));
	main->Undo().undo();
	// The default placement: corner, no turn, scale 1 and no bounds.
	EXPECT_EQ(Placement(locked), "0,0 r0 s1,1 b0");
}

TEST_F(MainWindowTest, FilterPasteSkipsItsOwnSourceAndUndoesWithTheKeys)
{
	TransformScene s(main);
	vek_sceneitem_t *from = s.Add(20, 20, 0, 0);
	vek_sceneitem_t *to = s.Add(20, 20, 0, 0);
	vek_source_t *fromSource = vek_sceneitem_get_source(from);
	vek_source_t *toSource = vek_sceneitem_get_source(to);
	vek_source_t *filter = vek_source_create("color_filter", "Paste Colour", nullptr, nullptr);
	vek_source_filter_add(fromSource, filter);
	// The source holds the filter now, so the creating reference is dropped.
	vek_source_release(filter);
	ASSERT_EQ(vek_source_filter_count(fromSource), 1u);

	Select(main, {from});
	main->Clipboard().CopySourceFilters();
	const size_t entries = main->Undo().undo_count();
	// The copied source is still selected. Pasting onto itself must neither double the filter nor
	// leave an empty undo entry.
	main->Clipboard().PasteSourceFilters();
	EXPECT_EQ(main->Undo().undo_count(), entries);
	EXPECT_EQ(vek_source_filter_count(fromSource), 1u);

	Select(main, {to});
	main->Clipboard().PasteSourceFilters();
	EXPECT_EQ(vek_source_filter_count(toSource), 1u);
	EXPECT_EQ(main->ui->actionMainUndo->text(),
		  QTStr("Undo.Item.Undo")
		      .arg(QTStr("Undo.Filters.Paste.Multiple")
			       .arg(vek_source_get_name(fromSource))
			       .arg(vek_source_get_name(toSource))));

	main->activateWindow();
	// Shortcuts are matched only in the active window, so the undo and redo keys below depend on
	// this.
	ASSERT_TRUE(QTest::qWaitForWindowActive(main));
	QTest::keyClick(main, Qt::Key_Z, Qt::ControlModifier);
	EXPECT_EQ(vek_source_filter_count(toSource), 0u);
	QTest::keyClick(main, Qt::Key_Y, Qt::ControlModifier);
	EXPECT_EQ(vek_source_filter_count(toSource), 1u);
}

/* Opens the scene list's menu over scene's row, scene made current, and
 * triggers key's entry when it is enabled; whether it was. */
bool PickSceneMenuEntry(VEKBasic *main, vek_scene_t *scene, const char *key)
{
	vek_source_t *source = vek_scene_get_source(scene);
	main->SetCurrentScene(VEKSource(source), true);
	QListWidget *list = main->ui->scenes;
	QListWidgetItem *row = list->item(RowOfScene(main, QT_UTF8(vek_source_get_name(source))));
	EXPECT_NE(row, nullptr);
	// The failed expectation above does not end the function, so the missing row is handled before
	// it is used.
	if (!row)
		return false;
	// The menu is requested at the row's rectangle, which has to be in view.
	list->scrollToItem(row);

	bool enabled = false;
	QTimer timer;
	timer.setInterval(10);
	// The request below blocks while the menu is open, so the timer answers from inside the menu's
	// own event loop. Ticks before the popup appears do nothing.
	QObject::connect(&timer, &QTimer::timeout, [&] {
		auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
		if (!menu)
			return;
		// Stopped before the entry runs, so an event loop started by the entry cannot bring this
		// back in. A stopped timer is also the sign that the menu was seen.
		timer.stop();
		QAction *entry = MenuEntry(menu, key);
		enabled = entry && entry->isEnabled();
		if (enabled)
			entry->trigger();
		// Needed when the entry is missing or disabled: nothing else would close the menu and let
		// the request return.
		menu->close();
	});
	timer.start();
	/* On a loaded machine a request once showed no menu (right after a
	 * scene switch): ask again, at most three times. */
	for (int tries = 0; tries < 3 && timer.isActive(); tries++) {
		if (tries)
			QTest::qWait(200);
		emit list->customContextMenuRequested(list->visualItemRect(row).center());
	}
	EXPECT_FALSE(timer.isActive()) << "no menu over the row";
	return enabled;
}

/* The scene list's menu pastes one scene's filters onto another, not onto
 * the copied scene itself, and no longer once that scene is gone. */
TEST_F(MainWindowTest, SceneMenuPastesFiltersOntoOtherScenes)
{
	// Optional so that the copied scene can be destroyed in the middle of the test while the other
	// lives on.
	std::optional<TransformScene> from(main);
	TransformScene to(main);
	vek_source_t *fromSource = vek_scene_get_source(from->scene);
	vek_source_t *toSource = vek_scene_get_source(to.scene);
	// The scene has no filters yet, so there is nothing to copy.
	EXPECT_FALSE(PickSceneMenuEntry(main, from->scene, "Copy.Filters"));

	vek_source_t *filter = vek_source_create("color_filter", "Scene Colour", nullptr, nullptr);
	vek_source_filter_add(fromSource, filter);
	vek_source_release(filter);
	ASSERT_TRUE(PickSceneMenuEntry(main, from->scene, "Copy.Filters"));
	// The entry is enabled over the copied scene too; the paste itself has to do nothing, as the
	// count shows.
	ASSERT_TRUE(PickSceneMenuEntry(main, from->scene, "Paste.Filters"));
	EXPECT_EQ(vek_source_filter_count(fromSource), 1u);

	const size_t entries = main->Undo().undo_count();
	ASSERT_TRUE(PickSceneMenuEntry(main, to.scene, "Paste.Filters"));
	EXPECT_EQ(vek_source_filter_count(toSource), 1u);
	VEKSource pasted(vek_source_get_filter_by_name(toSource, "Scene Colour"), VEKTakeRef());
	ASSERT_TRUE(pasted);
	EXPECT_STREQ(vek_source_get_id(pasted), "color_filter");
	// Unlike the paste between source items above, pasting onto a scene leaves the undo stack as
	// it was.
	EXPECT_EQ(main->Undo().undo_count(), entries);

	from.reset();
	// The clipboard must not keep the scene alive; its reference becomes null once the scene is
	// really gone, which may take some turns of the event loop.
	ASSERT_TRUE(
	    QTest::qWaitFor([&] { return !main->Clipboard().CopiedFiltersSource(); }, 10000));
	EXPECT_FALSE(PickSceneMenuEntry(main, to.scene, "Paste.Filters"));
}

TEST_F(MainWindowTest, PastedItemsKeepTheCopiedOrderAndGroupsAreNotRepeated)
{
	TransformScene from(main);
	vek_sceneitem_t *a = from.Add(10, 10, 1, 1);
	vek_sceneitem_t *b = from.Add(10, 10, 2, 2);
	vek_sceneitem_t *c = from.Add(10, 10, 3, 3);
	vek_sceneitem_set_visible(b, false);
	Select(main, {a, b, c});
	main->Clipboard().CopySelectedSources();
	ASSERT_EQ(main->Clipboard().CopiedSources().size(), 3u);

	// Constructing it makes it the current scene, and that is where the paste goes.
	TransformScene to(main);
	main->Clipboard().PasteSourceReferences();
	const std::string names[] = {vek_source_get_name(vek_sceneitem_get_source(a)),
				     vek_source_get_name(vek_sceneitem_get_source(b)),
				     vek_source_get_name(vek_sceneitem_get_source(c))};
	EXPECT_EQ(ItemNames(to.scene),
		  QString::fromStdString(names[2] + "," + names[1] + "," + names[0]));
	// A pasted reference shares the copied source, so it is found under the same name.
	vek_sceneitem_t *pastedB = vek_scene_find_source(to.scene, names[1].c_str());
	ASSERT_NE(pastedB, nullptr);
	// Visibility and placement belong to the item and not to the source, so the paste has to carry
	// them over.
	EXPECT_FALSE(vek_sceneitem_visible(pastedB));
	EXPECT_EQ(Placement(pastedB), Placement(b));

	/* The paste is one entry: undo empties the scene again, redo brings
	 * the three back in their order. */
	const QString toName = QT_UTF8(vek_source_get_name(vek_scene_get_source(to.scene)));
	EXPECT_EQ(main->ui->actionMainUndo->text(),
		  QTStr("Undo.Item.Undo").arg(QTStr("Undo.PasteSourceRef").arg(toName)));
	main->Undo().undo();
	EXPECT_EQ(ItemNames(to.scene), QString());
	main->Undo().redo();
	EXPECT_EQ(ItemNames(to.scene),
		  QString::fromStdString(names[2] + "," + names[1] + "," + names[0]));

	// Back to the first scene, since the group must be pasted where it already is.
	main->SetCurrentScene(VEKSource(vek_scene_get_source(from.scene)), true);
	vek_sceneitem_t *group = vek_scene_add_group2(from.scene, "Pasted Group", true);
	from.names.push_back("Pasted Group");
	// Three items and the new group make four rows; the group can be selected only once it is
	// listed.
	ASSERT_TRUE(QTest::qWaitFor([&] { return main->ui->sources->GetStm()->rowCount() == 4; },
				    10000));
	Select(main, {group});
	main->Clipboard().CopySelectedSources();
	ASSERT_EQ(main->Clipboard().CopiedSources().size(), 1u);
	const QString before = ItemNames(from.scene);
	main->Clipboard().PasteSourceReferences();
	// A scene does not take a second reference to a group it holds, so the list stays the same.
	EXPECT_EQ(ItemNames(from.scene).toStdString(), before.toStdString());
	main->Clipboard().PasteSourceDuplicates();
	// The duplicate is a new source with a name of its own, so it is noted for removal with the
	// rest.
	from.names.push_back("Pasted Group 2");
	EXPECT_EQ(ItemNames(from.scene).toStdString(), (before + ",Pasted Group 2").toStdString());
}

} // namespace
