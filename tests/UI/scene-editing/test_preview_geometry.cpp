/* The geometry of item editing on real scenes: handle lookup, snapping,
 * resizing, cropping and rotating, without input events. */

#include "scene-editing/preview_fixture.hpp"

#include <cmath>

using namespace PreviewGeometry;

namespace
{

// The table shows the handle value as a sum of edge bits: 1 is left, 2 right, 4 top and 8 bottom.
// A corner adds its two edges, so 0x5 is the top-left corner and 0xA the bottom-right one.
TEST_F(PreviewTest, FindHandleOrderAndRadius)
{
	// The box spans (100, 100) to (300, 200), which puts its centre at (200, 150).
	vek_sceneitem_t *item = AddItem("box", 200, 100, 100, 100);
	vek_sceneitem_select(item, true);
	const struct {
		float x, y;
		uint32_t handle;
	} cases[] = {
	    {100, 100, 0x5},
	    {200, 100, 0x4},
	    {300, 100, 0x6},
	    {100, 150, 0x1},
	    {300, 150, 0x2},
	    {100, 200, 0x9},
	    {200, 200, 0x8},
	    {300, 200, 0xA},
	    /* The knob: five radii above the top centre. */
	    {200, 70, HandleRotate},
	    /* The radius is 6, strictly. */
	    {105.9f, 100, 0x5},
	    {106.0f, 100, 0},
	    {200, 150, 0},
	};
	for (const auto &c : cases) {
		// A fresh grab per case keeps a handle found by the previous case from passing as this
		// one's result.
		GrabState grab;
		bool found = FindHandle(scene, V(c.x, c.y), 6.0f, grab);
		EXPECT_EQ(found, c.handle != 0) << c.x << "," << c.y;
		EXPECT_EQ(grab.handle, c.handle) << c.x << "," << c.y;
		EXPECT_EQ(grab.item.Get(), found ? item : nullptr);
	}

	/* Rotate grab: angle, pivot at the box centre, offset to the position. */
	GrabState grab;
	ASSERT_TRUE(FindHandle(scene, V(200, 70), 6.0f, grab));
	EXPECT_FLOAT_EQ(grab.pivotPoint.x, 200.0f);
	EXPECT_FLOAT_EQ(grab.pivotPoint.y, 150.0f);
	// The offset is the item's position minus the pivot: (100, 100) - (200, 150) = (-100, -50).
	EXPECT_FLOAT_EQ(grab.pivotOffset.x, -100.0f);
	EXPECT_FLOAT_EQ(grab.pivotOffset.y, -50.0f);
	EXPECT_FLOAT_EQ(grab.size.x, 200.0f);

	/* A higher selected item wins over a nearer handle of a lower one;
	 * an unselected one is passed over. */
	vek_sceneitem_t *above = AddItem("above", 50, 50, 103, 103);
	// This item is added last and its corner lies exactly under the cursor at (100, 100). The
	// corner of "above" is about 4.2 away, and that of the first box is at distance 0.
	vek_sceneitem_t *hidden = AddItem("unselected", 50, 50, 100, 100);
	vek_sceneitem_select(above, true);
	ASSERT_TRUE(FindHandle(scene, V(100, 100), 6.0f, grab));
	EXPECT_EQ(grab.item.Get(), above);
	EXPECT_EQ(grab.handle, 0x5u);
	(void)hidden;

	/* Nothing found: the grab is emptied. */
	EXPECT_FALSE(FindHandle(scene, V(700, 700), 6.0f, grab));
	// The grab still held "above" from the lookup before, so these checks fail if a miss leaves
	// its argument untouched.
	EXPECT_EQ(grab.item.Get(), nullptr);
	EXPECT_EQ(grab.handle, 0u);
}

TEST_F(PreviewTest, CanvasSnapOffset)
{
	/* Half scale: 10 device pixels are 20 canvas pixels. */
	const struct {
		const char *what;
		bool enabled, screen, center;
		// tl and br are the box's top-left and bottom-right corners on a 1280x720 canvas, and x
		// and y the offset that brings the box onto its target. A right edge at 1265 needs 1280 -
		// 1265 = 15. An edge exactly 20 away, as in "too far", is already out of reach.
		vec2 tl, br;
		float x, y;
	} cases[] = {
	    {"left edge", true, true, false, V(15, 300), V(215, 400), -15, 0},
	    {"right edge", true, true, false, V(1070, 300), V(1265, 400), 15, 0},
	    {"top edge", true, true, false, V(300, -12), V(400, 50), 0, 12},
	    {"bottom edge", true, true, false, V(300, 600), V(400, 701), 0, 19},
	    {"too far", true, true, false, V(20, 20), V(100, 100), 0, 0},
	    {"disabled", false, true, true, V(15, 300), V(215, 400), 0, 0},
	    {"screen off", true, false, false, V(15, 300), V(215, 400), 0, 0},
	    {"centre", true, true, true, V(530, 100), V(740, 200), 5, 0},
	    {"centre replaces an edge", true, true, true, V(15, 300), V(1250, 400), 7.5f, 10},
	    {"canvas-wide box keeps the edge", true, true, true, V(5, 0), V(1275, 100), -5, 0},
	};
	for (const auto &c : cases) {
		SnapSettings snap = Snap();
		snap.enabled = c.enabled;
		snap.screen = c.screen;
		snap.center = c.center;
		// The centre is worked out per axis. A box from 15 to 1250 has its centre at 632.5, so x
		// becomes 640 - 632.5 = 7.5 in place of the -15 of its left edge. A box from 5 to 1275 is
		// already centred, and there the edge offset of -5 stands.
		vec3 o = CanvasSnapOffset(snap, c.tl, c.br);
		EXPECT_FLOAT_EQ(o.x, c.x) << c.what;
		EXPECT_FLOAT_EQ(o.y, c.y) << c.what;
		EXPECT_FLOAT_EQ(o.z, 0.0f) << c.what;
	}
}

TEST_F(PreviewTest, SnapMoveOffsetToItems)
{
	// The moved box spans x 100 to 300 and y 300 to 400. An offset of 100 takes its right edge to
	// 400, between the two left edges at 395 and 405, so x could become 95 or 105.
	vek_sceneitem_t *moved = AddItem("moved", 200, 100, 100, 300);
	vek_sceneitem_select(moved, true);
	/* Equally near on either side of the moved right edge: the lower item
	 * in the scene wins. */
	AddItem("lower", 100, 100, 395, 280);
	// The tops at 280 and 320 are both exactly 20 from the moved top at 300, just out of reach, so
	// y stays 0 in these cases.
	AddItem("higher", 100, 100, 405, 320);

	const struct {
		const char *what;
		bool source;
		vec2 offset, want;
	} cases[] = {
	    {"lower of two equal", true, V(100, 0), V(95, 0)},
	    {"no item near", true, V(-50, 0), V(-50, 0)},
	    {"canvas first", true, V(-90, 0), V(-100, 0)},
	    {"source snapping off", false, V(100, 0), V(100, 0)},
	};
	for (const auto &c : cases) {
		SnapSettings snap = Snap();
		snap.source = c.source;
		vec2 offset = c.offset;
		// The offset is corrected in place and the item itself is not moved. With -90 the left
		// edge would land at 10, and the canvas edge turns that into -100.
		SnapMoveOffset(scene, snap, offset);
		EXPECT_FLOAT_EQ(offset.x, c.want.x) << c.what;
		EXPECT_FLOAT_EQ(offset.y, c.want.y) << c.what;
	}

	// The item is still at (100, 300) here, so the result also shows that the snapping calls above
	// left its position alone.
	MoveSelectedItems(scene, V(7, -3));
	EXPECT_FLOAT_EQ(Pos(moved).x, 107.0f);
	EXPECT_FLOAT_EQ(Pos(moved).y, 297.0f);
	// A locked item stays where it is although it is still selected.
	vek_sceneitem_set_locked(moved, true);
	MoveSelectedItems(scene, V(7, -3));
	EXPECT_FLOAT_EQ(Pos(moved).x, 107.0f);
}

TEST_F(PreviewTest, ResizePerHandleAlignmentAndBounds)
{
	const struct {
		const char *what;
		uint32_t handle, align;
		bool bounded, shift;
		vec2 drag;
		// The expected position, scale and bounds after the drag. The bounds column is compared
		// for bounded cases alone, where the scale has to stay 1 because the bounds take up the
		// resize.
		vec2 pos, scale, bounds;
	} cases[] = {
	    {"corner keeps 2:1 in whole pixels", 0xA, 5, false, false, V(400, 260), V(100, 100),
	     V(1.6f, 1.6f), V(0, 0)},
	    {"shift is free", 0xA, 5, false, true, V(400, 260), V(100, 100), V(1.5f, 1.6f),
	     V(0, 0)},
	    {"top-left moves the position", 0x5, 5, false, false, V(50, 80), V(50, 75),
	     V(1.25f, 1.25f), V(0, 0)},
	    {"centre alignment", 0xA, 0, false, false, V(400, 260), V(260, 180), V(1.6f, 1.6f),
	     V(0, 0)},
	    {"right edge past the left mirrors", 0x2, 5, false, false, V(50, 150), V(100, 100),
	     V(-0.25f, 0.25f), V(0, 0)},
	    {"bounds are free", 0xA, 5, true, false, V(400, 260), V(100, 100), V(1, 1),
	     V(300, 160)},
	    {"bounds keep the source aspect with shift", 0xA, 5, true, true, V(400, 260),
	     V(100, 100), V(1, 1), V(320, 160)},
	    {"bounds flip side", 0x2, 5, true, false, V(50, 150), V(50, 100), V(1, 1), V(50, 100)},
	};
	for (const auto &c : cases) {
		vek_sceneitem_t *item = AddItem(c.what, 200, 100, 100, 100);
		vek_sceneitem_set_alignment(item, c.align);
		// Alignment 5 places the item by its top-left corner and 0 by its centre, so the position
		// differs while the box starts at (100, 100) to (300, 200) either way.
		vec2 pos = V(c.align ? 100.0f : 200.0f, c.align ? 100.0f : 150.0f);
		vek_sceneitem_set_pos(item, &pos);
		if (c.bounded) {
			// The bounds start at the source's own size, so a bounded case begins with the same
			// box as an unbounded one.
			vec2 bounds = V(200, 100);
			vek_sceneitem_set_bounds_type(item, VEK_BOUNDS_STRETCH);
			vek_sceneitem_set_bounds(item, &bounds);
		}
		GrabState grab;
		// The handle is chosen by hand here, where FindHandle would have derived it from a cursor
		// position.
		grab.handle = c.handle;
		GrabItem(scene, item, grab);
		// Dragging the bottom-right corner to (400, 260) asks for 300x160, or scales of 1.5 and
		// 1.6. Without Shift the larger one wins and gives 320x160. From the top-left, (50, 80)
		// asks for 1.25 and 1.2; the height becomes 125, and y moves to 75 so that the bottom
		// stays at 200.
		ResizeGrabbedItem(grab, Snap(), c.drag, c.shift, true);
		EXPECT_FLOAT_EQ(Pos(item).x, c.pos.x) << c.what;
		EXPECT_FLOAT_EQ(Pos(item).y, c.pos.y) << c.what;
		EXPECT_FLOAT_EQ(Scale(item).x, c.scale.x) << c.what;
		EXPECT_FLOAT_EQ(Scale(item).y, c.scale.y) << c.what;
		vec2 bounds;
		vek_sceneitem_get_bounds(item, &bounds);
		// Bounds do not go negative as a scale does. A right edge dragged to 50, past the left
		// edge at 100, gives a width of 50 and moves the position to 50.
		if (c.bounded) {
			EXPECT_FLOAT_EQ(bounds.x, c.bounds.x) << c.what;
			EXPECT_FLOAT_EQ(bounds.y, c.bounds.y) << c.what;
		}
		vek_sceneitem_remove(item);
	}

	/* Without Control the dragged edge snaps to the canvas edge. */
	vek_sceneitem_t *item = AddItem("snapped", 200, 100, 100, 100);
	GrabState grab;
	grab.handle = HandleRight;
	GrabItem(scene, item, grab);
	// Shift frees the aspect ratio, so the width alone decides the scale: the edge goes from 1265
	// to 1280, and (1280 - 100) / 200 = 5.9. Unsnapped it would be 5.825.
	ResizeGrabbedItem(grab, Snap(), V(1265, 150), true, false);
	EXPECT_FLOAT_EQ(Scale(item).x, 5.9f);
}

TEST_F(PreviewTest, CropClampsAndKeepsContentInPlace)
{
	const struct {
		const char *what;
		uint32_t handle;
		vec2 scale, start, drag;
		// The crop counts source pixels in the order left, top, right, bottom. A canvas distance
		// is divided by the scale first: at scale 2 the bottom edge moves from 300 to 250, and 50
		// / 2 = 25.
		vek_sceneitem_crop crop;
		vec2 pos;
	} cases[] = {
	    {"left edge keeps the content",
	     HandleLeft,
	     V(1, 1),
	     V(100, 100),
	     V(150, 150),
	     {50, 0, 0, 0},
	     V(150, 100)},
	    {"stops at 2 source pixels",
	     HandleLeft,
	     V(1, 1),
	     V(100, 100),
	     V(900, 150),
	     {198, 0, 0, 0},
	     V(298, 100)},
	    {"not beyond the source",
	     HandleRight,
	     V(1, 1),
	     V(100, 100),
	     V(900, 150),
	     {0, 0, 0, 0},
	     V(100, 100)},
	    {"scaled bottom",
	     HandleBottom,
	     V(2, 2),
	     V(100, 100),
	     V(200, 250),
	     {0, 0, 0, 25},
	     V(100, 100)},
	    {"mirrored left clamps the other way",
	     HandleLeft,
	     V(-1, 1),
	     V(300, 100),
	     V(-200, 150),
	     {198, 0, 0, 0},
	     V(102, 100)},
	};
	for (const auto &c : cases) {
		vek_sceneitem_t *item = AddItem(c.what, 200, 100, c.start.x, c.start.y);
		vec2 scale = c.scale;
		vek_sceneitem_set_scale(item, &scale);
		GrabState grab;
		grab.handle = c.handle;
		GrabItem(scene, item, grab);
		// The 200 pixel wide source keeps at least 2 pixels, hence the limit of 198. The position
		// moves along with a cropped left edge, to 100 + 198 = 298, or to 300 - 198 = 102 when the
		// item is mirrored and extends leftwards from 300.
		CropGrabbedItem(grab, c.drag);
		vek_sceneitem_crop crop;
		vek_sceneitem_get_crop(item, &crop);
		EXPECT_EQ(crop.left, c.crop.left) << c.what;
		EXPECT_EQ(crop.top, c.crop.top) << c.what;
		EXPECT_EQ(crop.right, c.crop.right) << c.what;
		EXPECT_EQ(crop.bottom, c.crop.bottom) << c.what;
		EXPECT_FLOAT_EQ(Pos(item).x, c.pos.x) << c.what;
		EXPECT_FLOAT_EQ(Pos(item).y, c.pos.y) << c.what;
		vek_sceneitem_remove(item);
	}
}

TEST_F(PreviewTest, RotateSnaps)
{
	const struct {
		const char *what;
		float towards;
		bool shift, control;
		float rot;
	} cases[] = {
	    {"near 90", 92, false, false, 90},
	    {"free between steps", 101, false, false, 101},
	    {"shift to 15", 101, true, false, 105},
	    {"shift and control", 97, true, true, 90},
	    {"control is free", 92, false, true, 92},
	};
	for (const auto &c : cases) {
		vek_sceneitem_t *item = AddItem(c.what, 200, 100, 100, 100);
		vek_sceneitem_select(item, true);
		GrabState grab;
		// RotateGrabbedItem works from the pivot and offset stored by a rotate grab, so the grab
		// comes from a real lookup at the knob.
		ASSERT_TRUE(FindHandle(scene, V(200, 70), 6.0f, grab));
		ASSERT_EQ(grab.handle, HandleRotate);
		/* The rotation is the cursor's direction from the centre plus 90. */
		float a = (c.towards - 90.0f) / 57.29578f;
		// For 90 degrees the angle a is 0 and the cursor sits right of the centre at (300, 150).
		// With Shift the result goes to the nearest multiple of 15, so 101 becomes 105 and 97
		// becomes 90. Shift still applies when Control is held too.
		RotateGrabbedItem(grab, V(200 + 100 * cosf(a), 150 + 100 * sinf(a)), c.shift,
				  c.control);
		EXPECT_NEAR(vek_sceneitem_get_rot(item), c.rot, 0.001f) << c.what;
		/* It turns about its centre. */
		matrix4 box;
		vek_sceneitem_get_box_transform(item, &box);
		// The box's origin plus half of both its axes is its centre, whatever the rotation.
		EXPECT_NEAR(box.t.x + (box.x.x + box.y.x) / 2, 200.0f, 0.01f) << c.what;
		EXPECT_NEAR(box.t.y + (box.x.y + box.y.y) / 2, 150.0f, 0.01f) << c.what;
		vek_sceneitem_remove(item);
	}
}

/* A source without a size yet and an item scaled to 0 leave the axes they
 * cannot divide by unchanged, instead of writing NaN or infinity. */
TEST_F(PreviewTest, ZeroDivisorsLeaveTheAxis)
{
	vek_sceneitem_t *sizeless = AddItem("sizeless", 0, 0, 100, 100);
	GrabState grab;
	grab.handle = 0xA;
	GrabItem(scene, sizeless, grab);
	// The drag asks for 200x100 from a source of 0x0, so no scale can be derived and both axes
	// stay at 1.
	ResizeGrabbedItem(grab, Snap(), V(300, 200), false, true);
	EXPECT_FLOAT_EQ(Scale(sizeless).x, 1.0f);
	EXPECT_FLOAT_EQ(Scale(sizeless).y, 1.0f);

	vec2 bounds = V(40, 20);
	vek_sceneitem_set_bounds_type(sizeless, VEK_BOUNDS_STRETCH);
	vek_sceneitem_set_bounds(sizeless, &bounds);
	// The item is grabbed again because the first grab was taken before it had bounds. The handle
	// set above is still in the grab.
	GrabItem(scene, sizeless, grab);
	ResizeGrabbedItem(grab, Snap(), V(300, 200), true, true);
	vek_sceneitem_get_bounds(sizeless, &bounds);
	// Shift would keep the source's aspect ratio, but a 0x0 source has none, so the bounds take
	// the dragged size as it is.
	EXPECT_FLOAT_EQ(bounds.x, 200.0f);
	EXPECT_FLOAT_EQ(bounds.y, 100.0f);

	vek_sceneitem_t *flat = AddItem("flat", 200, 100, 100, 100);
	vec2 scale = V(0, 1);
	vek_sceneitem_set_scale(flat, &scale);
	grab.handle = HandleRight | HandleBottom;
	GrabItem(scene, flat, grab);
	CropGrabbedItem(grab, V(150, 150));
	vek_sceneitem_crop crop;
	vek_sceneitem_get_crop(flat, &crop);
	// The scale of 0 rules out a crop on x, while y at scale 1 is still cropped by 200 - 150 = 50.
	// The axes are handled independently.
	EXPECT_EQ(crop.right, 0);
	EXPECT_EQ(crop.bottom, 50);
	EXPECT_TRUE(std::isfinite(Pos(flat).x) && std::isfinite(Pos(flat).y));
}

} // namespace
