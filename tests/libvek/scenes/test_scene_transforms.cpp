/* Placement turned into draw and box transforms, deferral, and groups
 * refitted around their children. */

#include "scene_test.hpp"

#include <cmath>

using namespace scene_test;

namespace
{

/* The 2D part of a transform: x row, y row, translation. */
struct Affine {
	// The fields follow the order in which near() walks them and in which the table writes its
	// expected values, so all three change together.
	float xx, xy, yx, yy, tx, ty;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failed EXPECT_PRED2 prints the
// six numbers in readable form.
void PrintTo(const Affine &a, std::ostream *os)
{
	*os << "[" << a.xx << " " << a.xy << "; " << a.yx << " " << a.yy << "; " << a.tx << " "
	    << a.ty << "]";
}

// Keeps the x and y parts of the two axis rows and of the translation; depth is left out of the
// comparison.
Affine affine(const struct matrix4 &m)
{
	return {m.x.x, m.x.y, m.y.x, m.y.y, m.t.x, m.t.y};
}

bool near(const Affine &a, const Affine &b)
{
	const float *pa = &a.xx, *pb = &b.xx;
	// The finite check is needed because a comparison with NaN is false, so a NaN difference would
	// otherwise pass as near. The tolerance is absolute, 0.001 for scale and position alike.
	for (int i = 0; i < 6; i++)
		if (!std::isfinite(pa[i]) || std::fabs(pa[i] - pb[i]) > 1e-3f)
			return false;
	return true;
}

// One row of the table: the source size, the placement given to the item, and the two transforms
// expected from it. The name doubles as the item name and the failure trace.
struct placement_case {
	const char *what;
	uint32_t width, height;
	struct vec2 pos, scale;
	float rot;
	uint32_t align;
	enum vek_bounds_type bounds_type;
	uint32_t bounds_align;
	struct vec2 bounds;
	struct vek_sceneitem_crop crop;
	Affine draw, box;
};

constexpr uint32_t LT = VEK_ALIGN_LEFT | VEK_ALIGN_TOP;
constexpr uint32_t RB = VEK_ALIGN_RIGHT | VEK_ALIGN_BOTTOM;

// The draw transform maps source pixels into the scene, while the box transform maps the unit
// square onto the item's area. Without bounds the box rows are therefore the draw rows times the
// cropped size: 100 x 50 at scale {2, 1} gives 200 and 50.
TEST_F(Scenes, PlacementGivesTheTransforms)
{
	// Alignment moves the origin by the scaled size. A centred 5 x 3 box at 10,10 steps back by 2
	// and 1, halves cut to whole numbers, and lands at 8,9. Aligned right with scale -1, the width
	// counts as -100, so the origin moves to +100. Crops of 60 and 60 exceed the width of 100 and
	// leave a width of 2, centred at -1, whereas 50 and 50 leave exactly 0.
	const placement_case cases[] = {
	    {"plain scale",
	     100,
	     50,
	     {10, 20},
	     {2, 1},
	     0,
	     LT,
	     VEK_BOUNDS_NONE,
	     0,
	     {},
	     {},
	     {2, 0, 0, 1, 10, 20},
	     {200, 0, 0, 50, 10, 20}},
	    {"centred odd size rounds towards zero",
	     5,
	     3,
	     {10, 10},
	     {1, 1},
	     0,
	     VEK_ALIGN_CENTER,
	     VEK_BOUNDS_NONE,
	     0,
	     {},
	     {},
	     {1, 0, 0, 1, 8, 9},
	     {5, 0, 0, 3, 8, 9}},
	    {"right and bottom",
	     100,
	     50,
	     {0, 0},
	     {1, 1},
	     0,
	     RB,
	     VEK_BOUNDS_NONE,
	     0,
	     {},
	     {},
	     {1, 0, 0, 1, -100, -50},
	     {100, 0, 0, 50, -100, -50}},
	    {"negative scale mirrors",
	     100,
	     50,
	     {0, 0},
	     {-1, 1},
	     0,
	     RB,
	     VEK_BOUNDS_NONE,
	     0,
	     {},
	     {},
	     {-1, 0, 0, 1, 100, -50},
	     {-100, 0, 0, 50, 100, -50}},
	    {"rotation",
	     100,
	     50,
	     {5, 0},
	     {1, 1},
	     90,
	     LT,
	     VEK_BOUNDS_NONE,
	     0,
	     {},
	     {},
	     {0, 1, -1, 0, 5, 0},
	     {0, 100, -50, 0, 5, 0}},
	    {"crop beyond the size",
	     100,
	     50,
	     {0, 0},
	     {1, 1},
	     0,
	     VEK_ALIGN_CENTER,
	     VEK_BOUNDS_NONE,
	     0,
	     {},
	     {60, 0, 60, 0},
	     {1, 0, 0, 1, -1, -25},
	     {2, 0, 0, 50, -1, -25}},
	    {"crop equal to the size",
	     100,
	     50,
	     {0, 0},
	     {1, 1},
	     0,
	     LT,
	     VEK_BOUNDS_NONE,
	     0,
	     {},
	     {50, 0, 50, 0},
	     {1, 0, 0, 1, 0, 0},
	     {0, 0, 0, 50, 0, 0}},
	    {"stretch",
	     100,
	     50,
	     {0, 0},
	     {1, 1},
	     0,
	     LT,
	     VEK_BOUNDS_STRETCH,
	     0,
	     {200, 200},
	     {},
	     {2, 0, 0, 4, 0, 0},
	     {200, 0, 0, 200, 0, 0}},
	    {"scale inner",
	     100,
	     50,
	     {0, 0},
	     {1, 1},
	     0,
	     LT,
	     VEK_BOUNDS_SCALE_INNER,
	     0,
	     {200, 200},
	     {},
	     {2, 0, 0, 2, 0, 50},
	     {200, 0, 0, 200, 0, 0}},
	    {"scale outer",
	     100,
	     50,
	     {0, 0},
	     {1, 1},
	     0,
	     LT,
	     VEK_BOUNDS_SCALE_OUTER,
	     0,
	     {200, 200},
	     {},
	     {4, 0, 0, 4, -100, 0},
	     {200, 0, 0, 200, 0, 0}},
	    {"scale to width",
	     100,
	     50,
	     {0, 0},
	     {1, 1},
	     0,
	     LT,
	     VEK_BOUNDS_SCALE_TO_WIDTH,
	     0,
	     {200, 200},
	     {},
	     {2, 0, 0, 2, 0, 50},
	     {200, 0, 0, 200, 0, 0}},
	    {"scale to height",
	     100,
	     50,
	     {0, 0},
	     {1, 1},
	     0,
	     LT,
	     VEK_BOUNDS_SCALE_TO_HEIGHT,
	     0,
	     {200, 200},
	     {},
	     {4, 0, 0, 4, -100, 0},
	     {200, 0, 0, 200, 0, 0}},
	    {"max only, smaller source keeps its scale",
	     100,
	     50,
	     {0, 0},
	     {1, 1},
	     0,
	     LT,
	     VEK_BOUNDS_MAX_ONLY,
	     0,
	     {200, 200},
	     {},
	     {1, 0, 0, 1, 50, 75},
	     {200, 0, 0, 200, 0, 0}},
	    {"max only, larger source shrinks",
	     100,
	     50,
	     {0, 0},
	     {1, 1},
	     0,
	     LT,
	     VEK_BOUNDS_MAX_ONLY,
	     0,
	     {50, 50},
	     {},
	     {0.5f, 0, 0, 0.5f, 0, 12},
	     {50, 0, 0, 50, 0, 0}},
	    {"bounds aligned top left",
	     100,
	     50,
	     {0, 0},
	     {1, 1},
	     0,
	     LT,
	     VEK_BOUNDS_SCALE_INNER,
	     LT,
	     {200, 200},
	     {},
	     {2, 0, 0, 2, 0, 0},
	     {200, 0, 0, 200, 0, 0}},
	    {"no size yet under bounds",
	     0,
	     0,
	     {3, 4},
	     {1, 1},
	     0,
	     LT,
	     VEK_BOUNDS_SCALE_INNER,
	     0,
	     {200, 100},
	     {},
	     {1, 0, 0, 1, 3, 4},
	     {200, 0, 0, 100, 3, 4}},
	    {"no size yet, stretched",
	     0,
	     0,
	     {0, 0},
	     {1, 1},
	     0,
	     LT,
	     VEK_BOUNDS_STRETCH,
	     0,
	     {200, 100},
	     {},
	     {1, 0, 0, 1, 0, 0},
	     {200, 0, 0, 100, 0, 0}},
	};

	// In the bounded rows the box takes the size of the bounds, and the source is fitted inside.
	// For 100 x 50 in 200 x 200 the ratios are 2 and 4: inner takes 2 and centres the 100 spare
	// rows at 50, outer takes 4 and overhangs by 200, hence -100. Max only at 50 x 50 halves the
	// source to 50 x 25, and half of the spare 25 is cut to 12. A source of size 0 keeps scale 1.
	vek_scene_t *scene = vek_scene_create("placement");
	for (const placement_case &c : cases) {
		SCOPED_TRACE(c.what);
		vek_sceneitem_t *item = add_box(scene, c.what, c.width, c.height);
		vek_sceneitem_set_crop(item, &c.crop);
		// Filled by position, with rotation before scale, unlike placement_case, where scale comes
		// first. The crop is not part of this struct and is set by its own call.
		struct vek_transform_info info = {c.pos,         c.rot,          c.scale, c.align,
						  c.bounds_type, c.bounds_align, c.bounds};
		vek_sceneitem_set_info(item, &info);

		struct matrix4 draw, box;
		vek_sceneitem_get_draw_transform(item, &draw);
		vek_sceneitem_get_box_transform(item, &box);
		EXPECT_PRED2(near, affine(draw), c.draw);
		EXPECT_PRED2(near, affine(box), c.box);
		// The scene is shared by the rows, so each box is taken out before the next one is added.
		vek_sceneitem_remove(item);
	}
	vek_scene_release(scene);
}

// Negative sides are stored as 0, so -5 and -1 become 0 while the top crop of 2 is kept.
TEST_F(Scenes, CropsAreStoredWithoutNegatives)
{
	vek_scene_t *scene = vek_scene_create("crop");
	vek_sceneitem_t *item = add_box(scene, "box", 10, 10);
	struct vek_sceneitem_crop crop = {-5, 2, 3, -1};
	vek_sceneitem_set_crop(item, &crop);
	// A changed crop marks the transform as outdated, which is the state the second half of the
	// test compares against.
	EXPECT_TRUE(item->transform_dirty);
	struct vek_sceneitem_crop stored;
	vek_sceneitem_get_crop(item, &stored);
	EXPECT_EQ(stored.left, 0);
	EXPECT_EQ(stored.top, 2);
	EXPECT_EQ(stored.bottom, 0);

	/* the same crop again marks nothing */
	item->transform_dirty = false;
	// The stored crop is passed back rather than the first one, so the values are equal to those
	// held and no clamping is involved.
	vek_sceneitem_set_crop(item, &stored);
	EXPECT_FALSE(item->transform_dirty);
	vek_scene_release(scene);
}

// Three setters inside one deferral must lead to a single signal, raised when the deferral ends.
TEST_F(Scenes, DeferralRaisesOneTransformAtItsEnd)
{
	vek_scene_t *scene = vek_scene_create("deferred");
	vek_sceneitem_t *item = add_box(scene, "box", 10, 10);
	// Attached after the box is added, so the signals of that step are not among those recorded.
	SceneSpy spy(scene);

	vek_sceneitem_defer_update_begin(item);
	struct vec2 pos = {5, 5};
	vek_sceneitem_set_pos(item, &pos);
	vek_sceneitem_set_rot(item, 45);
	vek_sceneitem_set_alignment(item, VEK_ALIGN_CENTER);
	// Count leaves the record as it is; the take() below returns it and empties it, so the last
	// check sees just what the final setter raised.
	EXPECT_EQ(spy.count("item_transform"), 0u);
	vek_sceneitem_defer_update_end(item);
	EXPECT_EQ(spy.take(), std::vector<std::string>{"item_transform:box"});

	// With no deferral open, one setter raises its signal straight away.
	vek_sceneitem_set_rot(item, 0);
	EXPECT_EQ(spy.take(), std::vector<std::string>{"item_transform:box"});
	vek_scene_release(scene);
}

/* Unit-square corners of an item's box in the top-level scene. */
std::vector<struct vec2> screen_corners(vek_sceneitem_t *item, vek_sceneitem_t *group)
{
	// Corners are compared instead of raw transforms because grouping rewrites an item's own
	// placement while its place on screen must stay. A child's box transform ends in group space,
	// so the group's draw transform carries it on into the scene; the group's box transform would
	// scale by the group's size as well. A null group means the item already sits in the top-level
	// scene.
	std::vector<struct vec2> corners;
	const float unit[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
	for (const auto &u : unit) {
		struct vec3 p;
		vec3_set(&p, u[0], u[1], 0);
		vec3_transform(&p, &p, &item->box_transform);
		if (group)
			vec3_transform(&p, &p, &group->draw_transform);
		corners.push_back({{{p.x, p.y}}});
	}
	return corners;
}

void expect_same_corners(const std::vector<struct vec2> &a, const std::vector<struct vec2> &b)
{
	// A size mismatch ends this helper before the loop could index past the shorter list.
	ASSERT_EQ(a.size(), b.size());
	for (size_t i = 0; i < a.size(); i++) {
		EXPECT_NEAR(a[i].x, b[i].x, 1e-3) << "corner " << i;
		EXPECT_NEAR(a[i].y, b[i].y, 1e-3) << "corner " << i;
	}
}

// Box a covers 100 to 110 on both axes. Box b, doubled to 20 x 20, covers 200 to 220 across and
// 150 to 170 down. Their union starts at 100,100 and measures 120 x 70, which is what the group
// must report.
TEST_F(Scenes, GroupsRefitAroundTheirChildren)
{
	vek_scene_t *scene = vek_scene_create("grouping");
	vek_sceneitem_t *a = add_box(scene, "a", 10, 10);
	vek_sceneitem_t *b = add_box(scene, "b", 10, 10);
	struct vec2 pa = {100, 100}, pb = {200, 150}, twice = {2, 2};
	vek_sceneitem_set_pos(a, &pa);
	vek_sceneitem_set_pos(b, &pb);
	vek_sceneitem_set_scale(b, &twice);
	// Taken before grouping, as the reference for both the grouped and the ungrouped state.
	auto a_before = screen_corners(a, nullptr);
	auto b_before = screen_corners(b, nullptr);

	vek_sceneitem_t *items[] = {a, b};
	vek_sceneitem_t *group = vek_scene_insert_group(scene, "g", items, 2);
	ASSERT_NE(group, nullptr);
	struct vec2 pos;
	vek_sceneitem_get_pos(group, &pos);
	EXPECT_FLOAT_EQ(pos.x, 100);
	EXPECT_FLOAT_EQ(pos.y, 100);
	EXPECT_EQ(vek_source_get_width(group->source), 120u);
	EXPECT_EQ(vek_source_get_height(group->source), 70u);
	// Children are now placed relative to the group's corner, so a moves from 100 to 0.
	vek_sceneitem_get_pos(a, &pos);
	EXPECT_FLOAT_EQ(pos.x, 0);
	expect_same_corners(screen_corners(a, group), a_before);
	expect_same_corners(screen_corners(b, group), b_before);

	/* emptied, the group keeps its place at 0 x 0 */
	vek_sceneitem_group_remove_item(group, a);
	// Removing a has already refitted the group around b alone, at 200,150. Removing b then leaves
	// no child to fit, so that last position stays and the size drops to zero.
	vek_sceneitem_group_remove_item(group, b);
	vek_sceneitem_get_pos(group, &pos);
	EXPECT_FLOAT_EQ(pos.x, 200);
	EXPECT_FLOAT_EQ(pos.y, 150);
	EXPECT_EQ(vek_source_get_width(group->source), 0u);
	EXPECT_EQ(vek_source_get_height(group->source), 0u);
	// Once out of the group the items carry top-level placements again, so no group transform is
	// applied here.
	expect_same_corners(screen_corners(a, nullptr), a_before);
	expect_same_corners(screen_corners(b, nullptr), b_before);
	vek_scene_release(scene);
}

} // namespace
