/* The preview canvas as the operator uses it: real pointer and key input
 * through XTest on the test's own X server, and the pictures read back from
 * the preview's window after the next frames. */

#include "scene-editing/preview_fixture.hpp"
#include "main-window/source-tree.hpp"
#include "main-window/main-window-form.hpp"

#include <QMenu>

#include <cmath>

namespace
{

TEST_F(PreviewTest, ClickDrawsFrameHandlesAndKnobHoverOnlyAFrame)
{
	vek_sceneitem_t *a = AddItem("a", 200, 100, 100, 100);
	vek_sceneitem_t *b = AddItem("b", 200, 100, 600, 300);
	Click(Screen(200, 150));
	EXPECT_EQ(Selection({a, b}), B({true, false}));

	/* a: frame inside the box, a handle on each box point, the knob
	 * 32 px above the top centre; b under the cursor: a hover frame. */
	Move(Screen(700, 350));
	QImage image = PictureWhere([&](const QImage &im) {
		return Near(im.pixel(Picture(100, 185)), kSelection) &&
		       Near(im.pixel(Picture(600, 350)), kHover);
	});
	const struct {
		const char *what;
		QPoint at;
		QColor want;
	} pixels[] = {
	    {"a's left edge", Picture(100, 185), kSelection},
	    {"a's inside", Picture(200, 150), kItem},
	    {"a's top-left handle", Picture(100, 100) - QPoint(3, 3), kSelection},
	    {"a's bottom-right handle", Picture(300, 200) + QPoint(3, 3), kSelection},
	    {"a's right handle", Picture(300, 150) + QPoint(3, 0), kSelection},
	    {"a's knob", Picture(200, 100) - QPoint(0, 32), kSelection},
	    {"a's knob bar", Picture(200, 100) - QPoint(0, 15), kSelection},
	    {"b's left edge", Picture(600, 350), kHover},
	    {"b's top edge", Picture(700, 300), kHover},
	    {"no handle on b", Picture(600, 300) - QPoint(3, 3), QColor(0, 0, 0)},
	    {"no knob on b", Picture(700, 300) - QPoint(0, 32), QColor(0, 0, 0)},
	};
	for (const auto &p : pixels)
		EXPECT_TRUE(Near(image.pixel(p.at), p.want))
		    << p.what << ": " << std::hex << image.pixel(p.at);
	/* 2 pixels wide. */
	EXPECT_TRUE(Near(image.pixel(Picture(100, 185) + QPoint(1, 0)), kSelection));
	EXPECT_TRUE(Near(image.pixel(Picture(100, 185) + QPoint(3, 0)), kItem));
}

TEST_F(PreviewTest, ClicksCycleDownAStackAndControlToggles)
{
	vek_sceneitem_t *bottom = AddItem("bottom", 200, 200, 100, 100);
	vek_sceneitem_t *middle = AddItem("middle", 200, 200, 150, 150);
	vek_sceneitem_t *top = AddItem("top", 200, 200, 200, 200);
	QPoint shared = Screen(250, 250);
	const std::vector<bool> expected[] = {B({false, false, true}), B({false, true, false}),
					      B({true, false, false}), B({false, false, true})};
	for (const auto &want : expected) {
		Click(shared);
		EXPECT_EQ(Selection({bottom, middle, top}), want);
	}

	/* Control + click toggles the topmost, nothing else changes. */
	Hold(XK_Control_L);
	Click(Screen(120, 120));
	EXPECT_EQ(Selection({bottom, middle, top}), B({true, false, true}));
	Click(shared);
	EXPECT_EQ(Selection({bottom, middle, top}), B({true, false, false}));
	Click(Screen(1000, 600));
	EXPECT_EQ(Selection({bottom, middle, top}), B({true, false, false}));
	Let(XK_Control_L);

	/* A plain click on empty canvas deselects everything; a locked item
	 * is clicked through. */
	Click(Screen(1000, 600));
	EXPECT_EQ(Selection({bottom, middle, top}), B({false, false, false}));
	vek_sceneitem_set_locked(top, true);
	Click(Screen(380, 380));
	EXPECT_EQ(Selection({bottom, middle, top}), B({false, false, false}));
	Click(Screen(300, 300));
	EXPECT_EQ(Selection({bottom, middle, top}), B({false, true, false}));
}

TEST_F(PreviewTest, RubberBandBoxesAddsTogglesAndRemoves)
{
	vek_sceneitem_t *a = AddItem("a", 200, 100, 100, 100);
	vek_sceneitem_t *b = AddItem("b", 200, 100, 500, 100);
	vek_sceneitem_t *hidden = AddItem("hidden", 100, 100, 100, 400);
	vek_sceneitem_t *locked = AddItem("locked", 100, 100, 300, 400);
	vek_sceneitem_set_visible(hidden, false);
	vek_sceneitem_set_locked(locked, true);

	/* A band across a's top and bottom edges left of its centre: no
	 * corner, no centre inside, the cursor off the item. */
	Drag(Screen(120, 50), Screen(180, 250));
	EXPECT_EQ(Selection({a, b}), B({true, false}));
	/* Over the hidden and the locked item: none. */
	Drag(Screen(80, 380), Screen(450, 600));
	EXPECT_EQ(Selection({a, b, hidden, locked}), B({false, false, false, false}));

	/* Modifiers keep the press's selection: Shift adds, Control toggles,
	 * Alt removes. */
	Click(Screen(200, 150));
	ASSERT_EQ(Selection({a, b}), B({true, false}));
	const struct {
		KeySym key;
		float x1, y1, x2, y2;
		std::vector<bool> want;
	} steps[] = {
	    {XK_Shift_L, 480, 80, 720, 220, B({true, true})},
	    {XK_Control_L, 480, 80, 720, 220, B({true, false})},
	    {XK_Control_L, 480, 80, 720, 220, B({true, true})},
	    {XK_Alt_L, 80, 80, 320, 220, B({false, true})},
	};
	for (const auto &s : steps) {
		Hold(s.key);
		Drag(Screen(s.x1, s.y1), Screen(s.x2, s.y2));
		Let(s.key);
		Park();
		EXPECT_EQ(Selection({a, b}), s.want) << XKeysymToString(s.key);
	}
}

TEST_F(PreviewTest, CornerDragKeepsAspectAndOneUndoEntry)
{
	vek_sceneitem_t *item = AddItem("item", 200, 100, 100, 100);
	vek_sceneitem_t *other = AddItem("other", 100, 100, 800, 400);
	vek_sceneitem_select(item, true);
	int undoBefore = (int)main->Undo().undo_count();

	/* A click and a drag back to the start write nothing. */
	Click(Screen(200, 150));
	Move(Screen(200, 150));
	Button(1, true);
	Move(Screen(230, 150));
	Move(Screen(200, 150));
	Button(1, false);
	Park();
	EXPECT_EQ((int)main->Undo().undo_count(), undoBefore);

	/* The bottom-right corner: 2:1 in whole pixels, the drawn item
	 * follows. */
	Drag(Screen(300, 200), Screen(420, 260));
	EXPECT_FLOAT_EQ(Scale(item).x, 1.6f);
	EXPECT_FLOAT_EQ(Scale(item).y, 1.6f);
	EXPECT_EQ((int)main->Undo().undo_count(), undoBefore + 1);
	QImage image = PictureWhere(
	    [&](const QImage &im) { return Near(im.pixel(Picture(410, 250)), kItem); });
	EXPECT_TRUE(Near(image.pixel(Picture(410, 250)), kItem));
	EXPECT_FALSE(Near(image.pixel(Picture(440, 250)), kItem));

	/* With Shift the size follows the cursor. */
	Hold(XK_Shift_L);
	Drag(Screen(420, 260), Screen(500, 260));
	Let(XK_Shift_L);
	EXPECT_FLOAT_EQ(Scale(item).x, 2.0f);
	EXPECT_FLOAT_EQ(Scale(item).y, 1.6f);

	/* Undo restores every item of the scene in one step, also from
	 * another scene; redo applies the release's states. */
	vec2 moved = V(10, 10);
	vek_sceneitem_set_pos(other, &moved);
	VEKScene elsewhere(vek_scene_create("elsewhere"), VEKTakeRef());
	main->SetCurrentScene(VEKSource(vek_scene_get_source(elsewhere)), true);
	main->Undo().undo();
	EXPECT_EQ(main->GetCurrentScene().Get(), scene.Get());
	EXPECT_FLOAT_EQ(Scale(item).x, 1.6f);
	EXPECT_FLOAT_EQ(Pos(other).x, 800.0f);
	main->Undo().redo();
	EXPECT_FLOAT_EQ(Scale(item).x, 2.0f);

	/* States of a scene that is gone restore nothing and say so. */
	VEKData states(vek_scene_save_transform_states(elsewhere, true), VEKTakeRef());
	std::string json = vek_data_get_json(states);
	vek_source_remove(vek_scene_get_source(elsewhere));
	elsewhere = VEKScene();
	LogCapture log;
	VEKBasicPreview::RestoreTransformStates(*main, json);
	EXPECT_EQ(log.Count("Transform states of scene 'elsewhere': no such scene"), 1);
	EXPECT_EQ(main->GetCurrentScene().Get(), scene.Get());
}

TEST_F(PreviewTest, LockedPreviewDrawsNothingButStillPansAndZooms)
{
	vek_sceneitem_t *item = AddItem("item", 200, 100, 100, 100);
	VEKBasicPreview *preview = main->Preview();
	preview->SetLocked(true);
	Click(Screen(200, 150));
	EXPECT_FALSE(vek_sceneitem_selected(item));
	vek_sceneitem_select(item, true);
	/* A frame drawn before the lock (the item was selected when added)
	 * may still be on the screen: wait for the locked picture, bounded. */
	QImage image = PictureWhere([&](const QImage &im) {
		return Near(im.pixel(Picture(200, 150)), kItem) &&
		       !Near(im.pixel(Picture(100, 100) - QPoint(3, 3)), kSelection) &&
		       Near(im.pixel(Picture(100, 150)), kItem);
	});
	EXPECT_FALSE(Near(image.pixel(Picture(100, 100) - QPoint(3, 3)), kSelection));
	EXPECT_TRUE(Near(image.pixel(Picture(100, 150)), kItem));

	/* Space held: the wheel zooms by level, ten steps 1.125^10; a
	 * horizontal wheel does nothing. */
	Hold(XK_space);
	Wait(QEvent::KeyPress);
	Move(Screen(600, 300));
	for (int i = 0; i < 10; i++) {
		XTestFakeButtonEvent(dpy, 4, True, 0);
		XTestFakeButtonEvent(dpy, 4, False, 0);
		XSync(dpy, False);
		Wait(QEvent::Wheel);
	}
	EXPECT_EQ(preview->scalingLevel, 10);
	EXPECT_FLOAT_EQ(preview->GetScalingAmount(), powf(1.125f, 10.0f));
	XTestFakeButtonEvent(dpy, 6, True, 0);
	XTestFakeButtonEvent(dpy, 6, False, 0);
	XSync(dpy, False);
	Wait(QEvent::Wheel);
	EXPECT_EQ(preview->scalingLevel, 10);

	/* A drag pans. */
	float x = preview->GetScrollX();
	QPoint at = main->Preview()->mapToGlobal(QPoint(100, 100));
	Move(at);
	Button(1, true);
	Move(at + QPoint(40, 0));
	Button(1, false);
	Let(XK_space);
	Wait(QEvent::KeyRelease);
	EXPECT_FLOAT_EQ(preview->GetScrollX(), x + 40.0f);

	preview->SetScalingLevel(0);
	preview->SetScalingAmount(0.5f);
	preview->ResetScrollingOffset();
	main->MainView().ResizePreview(1280, 720);
	preview->SetLocked(false);
}

TEST_F(PreviewTest, AltDragCropsWithTheContentInPlaceAndDashesTheEdge)
{
	vek_sceneitem_t *item = AddItem("item", 200, 100, 100, 100);
	vek_sceneitem_select(item, true);
	Hold(XK_Alt_L);
	Drag(Screen(100, 150), Screen(150, 150));
	Let(XK_Alt_L);
	vek_sceneitem_crop crop;
	vek_sceneitem_get_crop(item, &crop);
	EXPECT_EQ(crop.left, 50);
	EXPECT_FLOAT_EQ(Pos(item).x, 150.0f);
	EXPECT_FLOAT_EQ(Pos(item).y, 100.0f);

	/* The cropped left edge in 7.5-pixel dashes of the crop colour, the
	 * others solid. */
	QPoint edge = Picture(150, 100);
	QImage image = PictureWhere(
	    [&](const QImage &im) { return Near(im.pixel(edge + QPoint(1, 18)), kCrop); });
	EXPECT_TRUE(Near(image.pixel(edge + QPoint(1, 18)), kCrop));
	EXPECT_TRUE(Near(image.pixel(edge + QPoint(1, 34)), kCrop));
	EXPECT_TRUE(Near(image.pixel(edge + QPoint(1, 11)), kItem));
	EXPECT_TRUE(Near(image.pixel(Picture(250, 100) + QPoint(0, 1)), kSelection));
	EXPECT_TRUE(Near(image.pixel(Picture(300, 170) - QPoint(1, 0)), kSelection));

	/* No further than 2 source pixels. */
	Hold(XK_Alt_L);
	Drag(Screen(150, 150), Screen(600, 150));
	Let(XK_Alt_L);
	vek_sceneitem_get_crop(item, &crop);
	EXPECT_EQ(crop.left, 198);
	EXPECT_FLOAT_EQ(Pos(item).x, 298.0f);
}

TEST_F(PreviewTest, KnobDragSnapsRotation)
{
	vek_sceneitem_t *item = AddItem("item", 200, 100, 100, 100);
	vek_sceneitem_select(item, true);
	/* Towards 92 and 101 degrees around the centre (200, 150). */
	const struct {
		KeySym key;
		float x, y;
		float low, high;
	} cases[] = {
	    {0, 300, 154, 90, 90},
	    {XK_Shift_L, 298, 170, 105, 105},
	    {XK_Control_L, 300, 154, 91, 93},
	};
	for (const auto &c : cases) {
		vec2 start = V(100, 100);
		vek_sceneitem_set_rot(item, 0.0f);
		vek_sceneitem_set_pos(item, &start);
		if (c.key)
			Hold(c.key);
		/* The knob lies 30 logical pixels above the top centre. */
		Drag(Screen(200, 40), Screen(c.x, c.y));
		if (c.key)
			Let(c.key);
		float rot = vek_sceneitem_get_rot(item);
		EXPECT_GE(rot, c.low - 0.001f) << c.key;
		EXPECT_LE(rot, c.high + 0.001f) << c.key;
		/* About the box centre. */
		matrix4 box;
		vek_sceneitem_get_box_transform(item, &box);
		EXPECT_NEAR(box.t.x + (box.x.x + box.y.x) / 2, 200.0f, 0.5f);
		EXPECT_NEAR(box.t.y + (box.x.y + box.y.y) / 2, 150.0f, 0.5f);
	}
}

TEST_F(PreviewTest, MoveSnapsToTheCanvasUnlessControl)
{
	vek_sceneitem_t *item = AddItem("item", 100, 100, 100, 200);
	vek_sceneitem_select(item, true);
	config_t *global = App()->GlobalConfig();
	const struct {
		KeySym key;
		bool center;
		float dx, x;
	} cases[] = {
	    {0, false, -88, 0},
	    {XK_Control_L, false, -88, 12},
	    {0, true, 486, 590},
	};
	for (const auto &c : cases) {
		vec2 start = V(100, 200);
		vek_sceneitem_set_pos(item, &start);
		config_set_bool(global, "BasicWindow", "CenterSnapping", c.center);
		if (c.key)
			Hold(c.key);
		Drag(Screen(150, 250), Screen(150 + c.dx, 250));
		if (c.key)
			Let(c.key);
		EXPECT_FLOAT_EQ(Pos(item).x, c.x) << c.dx << " " << c.key;
		EXPECT_FLOAT_EQ(Pos(item).y, 200.0f);
	}
}

/* Hatch pixels of the part left of the canvas, on the grey around it. */
int HatchPixels(const QImage &image, QPoint from, QPoint to)
{
	int count = 0;
	for (int y = from.y(); y <= to.y(); y++)
		for (int x = from.x(); x <= to.x(); x++)
			count += !Near(image.pixel(x, y), QColor(0x4c, 0x4c, 0x4c), 8);
	return count;
}

TEST_F(PreviewTest, OverflowIsHatchedOutsideTheCanvasOnly)
{
	vek_sceneitem_t *item = AddItem("item", 200, 100, -100, 100);
	config_t *global = App()->GlobalConfig();
	const QPoint from = Picture(-90, 110), to = Picture(-10, 190);
	const struct {
		const char *what;
		bool selected, visible;
		const char *key;
		bool hatched;
	} cases[] = {
	    {"selected", true, true, nullptr, true},
	    {"OverflowHidden", true, true, "OverflowHidden", false},
	    {"OverflowAlwaysVisible", false, true, "OverflowAlwaysVisible", true},
	    {"unselected", false, true, nullptr, false},
	    {"hidden with OverflowSelectionHidden", true, false, "OverflowSelectionHidden", true},
	    {"hidden", true, false, nullptr, false},
	};
	for (const auto &c : cases) {
		for (const char *key :
		     {"OverflowHidden", "OverflowAlwaysVisible", "OverflowSelectionHidden"})
			config_set_bool(global, "BasicWindow", key, c.key && !strcmp(key, c.key));
		vek_sceneitem_select(item, c.selected);
		vek_sceneitem_set_visible(item, c.visible);
		/* The canvas image may follow the overlays by a frame. */
		QImage image = PictureWhere([&](const QImage &im) {
			return (HatchPixels(im, from, to) > 0) == c.hatched &&
			       (!c.visible || Near(im.pixel(Picture(50, 150)), kItem));
		});
		EXPECT_EQ(HatchPixels(image, from, to) > 0, c.hatched) << c.what;
		if (c.visible)
			EXPECT_TRUE(Near(image.pixel(Picture(50, 150)), kItem)) << c.what;
	}
}

TEST_F(PreviewTest, SpacingHelpersMeasureTheCurrentItem)
{
	vek_sceneitem_t *item = AddItem("item", 200, 100, 100, 100);
	vek_sceneitem_t *other = AddItem("other", 100, 100, 800, 500);
	vek_sceneitem_select(item, true);
	VEKBasicPreview *preview = main->Preview();
	auto values = [&] {
		return std::vector<int>{preview->SpacingValue(0), preview->SpacingValue(1),
					preview->SpacingValue(2), preview->SpacingValue(3)};
	};
	/* Whole pixels, truncated: a turned box may land a hair short. */
	auto shows = [&](std::vector<int> want) {
		auto close = [&] {
			std::vector<int> got = values();
			for (size_t i = 0; i < want.size(); i++)
				if (got[i] != want[i] && got[i] != want[i] - 1)
					return false;
			return true;
		};
		return QTest::qWaitFor(close, 10000);
	};
	EXPECT_TRUE(shows({100, 520, 100, 980}));
	QImage image = PictureWhere(
	    [&](const QImage &im) { return Near(im.pixel(Picture(200, 40)), kSelection); });
	EXPECT_TRUE(Near(image.pixel(Picture(200, 40)), kSelection));
	EXPECT_TRUE(Near(image.pixel(Picture(1200, 150)), kSelection));

	/* Turned by 90 degrees about its top-left corner: the top helper
	 * measures its left midpoint (y 200), not its top one (y 300). */
	vec2 pos = V(400, 200);
	vek_sceneitem_set_pos(item, &pos);
	vek_sceneitem_set_rot(item, 90.0f);
	EXPECT_TRUE(shows({200, 320, 300, 880}));

	/* Two selected items: no helper. */
	vek_sceneitem_set_rot(item, 0.0f);
	vek_sceneitem_select(other, true);
	image = PictureWhere(
	    [&](const QImage &im) { return Near(im.pixel(Picture(200, 40)), QColor(0, 0, 0)); });
	EXPECT_TRUE(Near(image.pixel(Picture(200, 40)), QColor(0, 0, 0)));
}

/* An item selected inside a group shows its handles and is dragged by
 * them; every release, also of a right-button press, lets the group size
 * itself again. */
/* A right click picks the item under the cursor, as the sources list does,
 * and opens that item's menu; on a selected item the selection stays. */
TEST_F(PreviewTest, RightClickSelectsTheItemAndOpensItsMenu)
{
	vek_sceneitem_t *a = AddItem("a", 200, 100, 100, 100);
	vek_sceneitem_t *b = AddItem("b", 200, 100, 600, 300);
	vek_sceneitem_t *c = AddItem("c", 200, 100, 600, 500);
	vek_sceneitem_select(a, true);

	/* The texts of the menu the next right click opens, read once it
	 * shows, with the selection of that moment; then it is closed. */
	struct Shown {
		QStringList entries;
		std::vector<bool> selection;
		QStringList rows;
	};
	auto rightClick = [&](QPoint at) {
		Shown shown;
		QTimer closer;
		closer.setInterval(10);
		QObject::connect(&closer, &QTimer::timeout, [&] {
			auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
			if (!menu)
				return;
			for (QAction *entry : menu->actions())
				if (!entry->isSeparator() && entry->isEnabled())
					shown.entries << entry->text();
			shown.selection = Selection({a, b, c});
			QItemSelectionModel *selected = main->ui->sources->selectionModel();
			SourceTreeModel *model = main->ui->sources->GetStm();
			for (int row = 0; row < model->rowCount(); row++)
				if (selected->isRowSelected(row, QModelIndex()))
					shown.rows
					    << model
						   ->data(model->index(row), Qt::AccessibleTextRole)
						   .toString();
			menu->close();
		});
		closer.start();
		Move(at);
		Button(3, true);
		Button(3, false);
		return shown;
	};
	const QStringList itemEntries = {main->ui->orderMenu->title(),
					 main->ui->transformMenu->title(), QTStr("Filters"),
					 QTStr("Properties"), QTStr("Remove")};

	Shown onB = rightClick(Screen(700, 350));
	EXPECT_EQ(onB.selection, B({false, true, false}));
	EXPECT_EQ(onB.rows, QStringList({"b"}));
	for (const QString &entry : itemEntries)
		EXPECT_TRUE(onB.entries.contains(entry))
		    << entry.toStdString() << " in " << onB.entries.join("|").toStdString();
	EXPECT_EQ(Selection({a, b, c}), B({false, true, false}));

	/* On one of two selected items both stay selected. */
	vek_sceneitem_select(c, true);
	Shown onSelected = rightClick(Screen(700, 550));
	EXPECT_EQ(onSelected.selection, B({false, true, true}));
	EXPECT_TRUE(onSelected.entries.contains(QTStr("Remove")));

	/* Control adds the item pointed at. */
	Hold(XK_Control_L);
	Shown added = rightClick(Screen(200, 150));
	Let(XK_Control_L);
	EXPECT_EQ(added.selection, B({true, true, true}));

	/* On empty canvas nothing is selected and the menu has no item
	 * entries. */
	Shown empty = rightClick(Screen(1000, 100));
	EXPECT_EQ(empty.selection, B({false, false, false}));
	ASSERT_FALSE(empty.entries.isEmpty());
	for (const QString &entry : itemEntries)
		EXPECT_FALSE(empty.entries.contains(entry)) << entry.toStdString();

	/* A locked preview does not change the selection. */
	vek_sceneitem_select(a, true);
	main->Preview()->SetLocked(true);
	Shown locked = rightClick(Screen(700, 350));
	main->Preview()->SetLocked(false);
	EXPECT_EQ(locked.selection, B({true, false, false}));
}

TEST_F(PreviewTest, GroupedItemResizesAndTheGroupFollows)
{
	vek_sceneitem_t *item = AddItem("child", 200, 100, 100, 100);
	vek_sceneitem_t *group = vek_scene_add_group(scene, "group");
	vek_sceneitem_group_add_item(group, item);
	vek_sceneitem_select(item, true);
	vek_source_t *groupSource = vek_sceneitem_get_source(group);
	auto groupWidth = [&](uint32_t want) {
		return QTest::qWaitFor([&] { return vek_source_get_width(groupSource) == want; },
				       10000);
	};
	ASSERT_TRUE(groupWidth(200));

	Move(Screen(300, 200));
	/* The right press opens the item menu; it is closed once shown. */
	bool menuShown = false;
	QTimer closer;
	closer.setInterval(10);
	QObject::connect(&closer, &QTimer::timeout, [&] {
		if (QWidget *popup = QApplication::activePopupWidget()) {
			menuShown = true;
			popup->close();
		}
	});
	closer.start();
	Button(3, true);
	Button(3, false);
	closer.stop();
	EXPECT_TRUE(menuShown);
	vec2 twice = V(2, 2);
	vek_sceneitem_set_scale(item, &twice);
	EXPECT_TRUE(groupWidth(400));

	vec2 once = V(1, 1);
	vek_sceneitem_set_scale(item, &once);
	ASSERT_TRUE(groupWidth(200));
	Drag(Screen(300, 200), Screen(500, 300));
	EXPECT_FLOAT_EQ(Scale(item).x, 2.0f);
	EXPECT_TRUE(groupWidth(400));
}

} // namespace
