/* Item order, full reorders across groups, grouping and ungrouping, and
 * scene duplication. */

#include "scene_test.hpp"

#include <functional>

using namespace scene_test;

namespace
{

using Names = std::vector<std::string>;

/* A scene of boxes a, b, c from the bottom up. */
struct Abc {
	// Members are initialised in the order they are declared, so the scene has to stay first: the
	// boxes are added to it. The order of the boxes gives the order of the items.
	vek_scene_t *scene = vek_scene_create("abc");
	vek_sceneitem_t *a = add_box(scene, "a", 10, 10);
	vek_sceneitem_t *b = add_box(scene, "b", 10, 10);
	vek_sceneitem_t *c = add_box(scene, "c", 10, 10);
	// Only the scene is released. The item pointers carry no reference of their own, so a test
	// that removes an item and still uses it must take one.
	~Abc() { vek_scene_release(scene); }
};

TEST_F(Scenes, EveryMovementAtTheEnds)
{
	struct move_case {
		char item;
		enum vek_order_movement movement;
		Names expected;
	} cases[] = {
	    {'c', VEK_ORDER_MOVE_UP, {"a", "b", "c"}},
	    {'a', VEK_ORDER_MOVE_DOWN, {"a", "b", "c"}},
	    {'a', VEK_ORDER_MOVE_UP, {"b", "a", "c"}},
	    {'c', VEK_ORDER_MOVE_DOWN, {"a", "c", "b"}},
	    {'a', VEK_ORDER_MOVE_TOP, {"b", "c", "a"}},
	    {'c', VEK_ORDER_MOVE_TOP, {"a", "b", "c"}},
	    {'c', VEK_ORDER_MOVE_BOTTOM, {"c", "a", "b"}},
	    {'a', VEK_ORDER_MOVE_BOTTOM, {"a", "b", "c"}},
	};
	// Each row builds a new scene, so every move starts from a, b, c and no row depends on the one
	// before.
	for (const move_case &c : cases) {
		SCOPED_TRACE(std::string(1, c.item) + " " + std::to_string(c.movement));
		Abc abc;
		SceneSpy spy(abc.scene);
		// Only a and c occur in the table; any letter other than a picks c, so a row for b would
		// need a change here.
		vek_sceneitem_t *item = c.item == 'a' ? abc.a : abc.c;
		vek_sceneitem_set_order(item, c.movement);
		EXPECT_EQ(names(abc.scene), c.expected);
		// Exactly one reorder is expected even where nothing moves, as for c moved up from the
		// top. The whole-list reorders further down differ: they stay silent when the order is
		// unchanged.
		EXPECT_EQ(spy.take(), Names{"reorder"});
	}
}

TEST_F(Scenes, OrderPositions)
{
	struct position_case {
		int position;
		Names expected;
	} cases[] = {
	    {0, {"c", "a", "b"}}, {1, {"a", "c", "b"}},  {2, {"a", "b", "c"}},
	    {9, {"a", "b", "c"}}, {-4, {"a", "c", "b"}},
	};
	// Position 0 is the bottom. The item moved is c, which starts at 2: position 1 gives a, c, b,
	// and 9, past the end, leaves it on top. For -4 the table expects the same result as for 1.
	for (const position_case &c : cases) {
		SCOPED_TRACE(c.position);
		Abc abc;
		vek_sceneitem_set_order_position(abc.c, c.position);
		EXPECT_EQ(names(abc.scene), c.expected);
	}
	Abc abc;
	EXPECT_EQ(vek_sceneitem_get_order_position(abc.c), 2);
}

TEST_F(Scenes, ReorderingAsAWhole)
{
	Abc abc;
	SceneSpy spy(abc.scene);
	vek_sceneitem_t *same[] = {abc.a, abc.b, abc.c};
	// Has the right length but names b twice and leaves out c, so the count alone is not enough to
	// accept a list.
	vek_sceneitem_t *missing[] = {abc.a, abc.b, abc.b};
	vek_sceneitem_t *reversed[] = {abc.c, abc.b, abc.a};
	EXPECT_FALSE(vek_scene_reorder_items(abc.scene, same, 3));
	EXPECT_FALSE(vek_scene_reorder_items(abc.scene, missing, 3));
	// The list is refused because its count of 2 does not match the three items in the scene,
	// although the entries themselves are valid.
	EXPECT_FALSE(vek_scene_reorder_items(abc.scene, reversed, 2));
	// Refused lists must neither change the order nor raise a signal.
	EXPECT_TRUE(spy.take().empty());

	EXPECT_TRUE(vek_scene_reorder_items(abc.scene, reversed, 3));
	EXPECT_EQ(names(abc.scene), (Names{"c", "b", "a"}));
	EXPECT_EQ(spy.take(), Names{"reorder"});
}

std::vector<struct vec2> box_corners(vek_sceneitem_t *item)
{
	std::vector<struct vec2> out;
	// The corners of the unit square, which box_transform maps to the corners of the item's box.
	// Their order is fixed because expect_same_place compares corners by index.
	const float unit[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
	for (const auto &u : unit) {
		struct vec3 p;
		vec3_set(&p, u[0], u[1], 0);
		vec3_transform(&p, &p, &item->box_transform);
		out.push_back({{{p.x, p.y}}});
	}
	return out;
}

/* Corners on screen: through the holding group when there is one. */
std::vector<struct vec2> on_screen(vek_sceneitem_t *item, vek_sceneitem_t *group)
{
	// The item's own transform comes first and gives coordinates inside its group; the group's
	// draw transform then takes them to the scene. Pass null for an item at the top level, whose
	// coordinates are the scene's already.
	std::vector<struct vec2> out = box_corners(item);
	if (group)
		for (struct vec2 &p : out) {
			struct vec3 v;
			vec3_set(&v, p.x, p.y, 0);
			vec3_transform(&v, &v, &group->draw_transform);
			vec2_set(&p, v.x, v.y);
		}
	return out;
}

void expect_same_place(const std::vector<struct vec2> &a, const std::vector<struct vec2> &b)
{
	// The loop runs over the first list, so the second must be at least as long; both hold four
	// corners here.
	for (size_t i = 0; i < a.size(); i++) {
		// Positions go through float matrices, with a rotation in one test, so they are compared
		// within a thousandth rather than exactly. The index tells which corner is off.
		EXPECT_NEAR(a[i].x, b[i].x, 1e-3) << i;
		EXPECT_NEAR(a[i].y, b[i].y, 1e-3) << i;
	}
}

TEST_F(Scenes, FullReorderMovesItemsAcrossGroups)
{
	Abc abc;
	struct vec2 pa = {40, 30}, pb = {80, 60}, pc = {5, 5};
	vek_sceneitem_set_pos(abc.a, &pa);
	vek_sceneitem_set_pos(abc.b, &pb);
	vek_sceneitem_set_pos(abc.c, &pc);
	vek_sceneitem_t *grouped[] = {abc.a, abc.b};
	vek_sceneitem_t *group = vek_scene_insert_group(abc.scene, "g", grouped, 2);
	ASSERT_NE(group, nullptr);
	// With the group rotated, keeping an item in place takes more than adding or subtracting an
	// offset: its rotation has to be corrected too.
	vek_sceneitem_set_rot(group, 30);
	vek_scene_t *inner = vek_sceneitem_group_get_scene(group);

	// The corners are copied before the reorder, while a is still inside the group and c still
	// outside, since the move rewrites both transforms.
	auto a_before = on_screen(abc.a, group);
	auto c_before = on_screen(abc.c, nullptr);
	SceneSpy spy(abc.scene);

	/* c into the group, a out of it above everything */
	struct vek_sceneitem_order_info order[] = {
	    {nullptr, group}, {group, abc.b}, {group, abc.c}, {nullptr, abc.a}};
	// Each entry pairs the holding group, or null, with an item, from the bottom up, and children
	// follow their group. The null entries g and a become the scene's list; the entries with the
	// group, b and c, become the group's.
	ASSERT_TRUE(vek_scene_reorder_items2(abc.scene, order, 4));
	EXPECT_EQ(names(abc.scene), (Names{"g", "a"}));
	EXPECT_EQ(names(inner), (Names{"b", "c"}));
	// The item's scene pointer has to change along with the lists, as it names the holder the item
	// now belongs to.
	EXPECT_EQ(abc.c->scene, inner);
	EXPECT_EQ(abc.a->scene, abc.scene);
	// Item a is now read without the group and c with it, the reverse of the readings before, yet
	// both must lie where they lay on screen.
	expect_same_place(on_screen(abc.a, nullptr), a_before);
	expect_same_place(on_screen(abc.c, group), c_before);
	// Two items changed holder, but the outer scene raises a single reorder and no item_add or
	// item_remove.
	EXPECT_EQ(spy.take_changes(), Names{"reorder"});

	/* the current order, and lists that do not cover the scene once */
	vek_scene_t *other = vek_scene_create("other");
	vek_sceneitem_t *stranger = add_box(other, "stranger", 4, 4);
	// Each row changes one thing about the accepted list, or nothing in the first, and what names
	// the row when a check fails.
	struct refused_case {
		const char *what;
		std::vector<struct vek_sceneitem_order_info> entries;
	} refused[] = {
	    {"current order", {{nullptr, group}, {group, abc.b}, {group, abc.c}, {nullptr, abc.a}}},
	    {"an item left out", {{nullptr, group}, {group, abc.b}, {nullptr, abc.a}}},
	    {"an item twice", {{nullptr, group}, {group, abc.b}, {group, abc.b}, {nullptr, abc.a}}},
	    {"an item of another scene",
	     {{nullptr, group}, {group, abc.b}, {group, abc.c}, {nullptr, stranger}}},
	    {"a group field that is no group of the scene",
	     {{nullptr, group}, {group, abc.b}, {abc.a, abc.c}, {nullptr, abc.a}}},
	    {"a child away from its group",
	     {{nullptr, group}, {nullptr, abc.a}, {group, abc.b}, {group, abc.c}}},
	};
	for (refused_case &c : refused) {
		SCOPED_TRACE(c.what);
		EXPECT_FALSE(
		    vek_scene_reorder_items2(abc.scene, c.entries.data(), c.entries.size()));
	}
	// Read once after all rows: no refusal may raise a change, and the two lists checked next must
	// still be as the accepted reorder left them.
	EXPECT_TRUE(spy.take_changes().empty());
	EXPECT_EQ(names(abc.scene), (Names{"g", "a"}));
	EXPECT_EQ(names(inner), (Names{"b", "c"}));
	vek_scene_release(other);
}

TEST_F(Scenes, GroupingAddingRemovingAndUngrouping)
{
	Abc abc;
	struct vec2 pa = {10, 10}, pb = {50, 20}, pc = {0, 90};
	vek_sceneitem_set_pos(abc.a, &pa);
	vek_sceneitem_set_pos(abc.b, &pb);
	vek_sceneitem_set_pos(abc.c, &pc);
	// Connected after the positions are set, so the record covers only the grouping steps.
	SceneSpy spy(abc.scene);

	vek_sceneitem_t *empty = vek_scene_add_group(abc.scene, "empty");
	ASSERT_NE(empty, nullptr);
	EXPECT_TRUE(spy.take_changes().empty());
	vek_sceneitem_remove(empty);
	// Throws away the signals of removing the empty group, so the next check sees only the
	// insertion.
	spy.take_changes();

	vek_sceneitem_t *pair[] = {abc.a, abc.b};
	vek_sceneitem_t *group = vek_scene_insert_group(abc.scene, "g", pair, 2);
	// The scene reports the new group only; a and b moving into it raise no item_remove.
	EXPECT_EQ(spy.take_changes(), Names{"item_add:g"});
	// The group stands where its items were, below c.
	EXPECT_EQ(names(abc.scene), (Names{"g", "c"}));
	vek_scene_t *inner = vek_sceneitem_group_get_scene(group);

	vek_sceneitem_group_add_item(group, abc.c);
	// An added item goes to the bottom of the group, so c comes before a and b.
	EXPECT_EQ(names(inner), (Names{"c", "a", "b"}));
	EXPECT_EQ(spy.take_changes(), Names{"refresh"});
	vek_sceneitem_group_remove_item(group, abc.c);
	// An item taken out lands below the group: c was above g before it went in and is under it
	// now.
	EXPECT_EQ(names(abc.scene), (Names{"c", "g"}));
	EXPECT_EQ(names(inner), (Names{"a", "b"}));

	/* an item that left its scene is not taken out of anything */
	vek_sceneitem_addref(abc.a);
	// Removal clears the item from the group and drops that reference; the one taken above keeps
	// the pointer valid for the call that follows.
	vek_sceneitem_remove(abc.a);
	spy.take_changes();
	vek_sceneitem_group_remove_item(group, abc.a);
	EXPECT_TRUE(spy.take_changes().empty());
	vek_sceneitem_release(abc.a);

	// Taken while the group still exists, because its draw transform is needed to place b on
	// screen.
	auto b_before = on_screen(abc.b, group);
	vek_sceneitem_group_ungroup2(group, true);
	EXPECT_EQ(spy.take_changes(), (Names{"item_remove:g", "refresh"}));
	// The group's remaining child takes its place in the list, so b comes out above c.
	EXPECT_EQ(names(abc.scene), (Names{"c", "b"}));
	// The item is looked up afresh by its source name, so the comparison uses what the scene holds
	// after ungrouping and not the pointer from before.
	vek_sceneitem_t *b_copy = vek_scene_find_source(abc.scene, "b");
	expect_same_place(on_screen(b_copy, nullptr), b_before);
}

/* The key bound to item name's show hotkey in what a save writes for
 * source: "" when the source holds no such hotkey. */
std::string saved_show_key(vek_source_t *source, const std::string &name)
{
	// Saving gives a set of data with one array of bindings for each hotkey name. The first
	// binding is enough, as the test binds a single key.
	vek_data_t *saved = vek_hotkeys_save_source(source);
	vek_data_array_t *bindings =
	    vek_data_get_array(saved, ("libvek.show_scene_item." + name).c_str());
	std::string key;
	if (vek_data_t *first = vek_data_array_item(bindings, 0)) {
		// The text is copied into the string before the release, since the returned pointer
		// belongs to the data object.
		key = vek_data_get_string(first, "key");
		vek_data_release(first);
	}
	vek_data_array_release(bindings);
	vek_data_release(saved);
	return key;
}

/* An item's show/hide hotkeys, with their bindings, belong to the scene or
 * group that holds it, however it got there: saves write them there and
 * loads look for them there. */
TEST_F(Scenes, ItemHotkeysGoWhereTheItemGoes)
{
	Abc abc;
	vek_data_array_t *keys = vek_data_array_create();
	vek_data_t *key = vek_data_create();
	vek_data_set_string(key, "key", "VEK_KEY_F6");
	vek_data_array_push_back(keys, key);
	vek_data_release(key);
	// Binds the key to the show half of the pair; the hide half is given nothing. Binding before
	// the group is made lets the first row test that grouping carries it along.
	vek_hotkey_pair_load(abc.a->show_hide_hotkeys, keys, nullptr);
	vek_data_array_release(keys);
	vek_source_t *outer = vek_scene_get_source(abc.scene);

	vek_sceneitem_t *pair[] = {abc.a, abc.b};
	vek_sceneitem_t *group = vek_scene_insert_group(abc.scene, "g", pair, 2);
	ASSERT_NE(group, nullptr);
	// Both lists keep g at the bottom and c on top and differ only in the group field of a, so its
	// change of holder is the only thing these reorders do.
	struct vek_sceneitem_order_info out[] = {
	    {nullptr, group}, {group, abc.b}, {nullptr, abc.a}, {nullptr, abc.c}};
	struct vek_sceneitem_order_info in[] = {
	    {nullptr, group}, {group, abc.b}, {group, abc.a}, {nullptr, abc.c}};
	// The rows run in sequence on one scene, each starting where the last one left a. Changing
	// their order would make some moves do nothing.
	const struct {
		const char *what;
		// The lambdas capture by reference, so the group and both order lists must outlive the
		// loop.
		std::function<void()> move;
		bool grouped;
	} moves[] = {
	    {"grouped", [] {}, true},
	    {"taken out", [&] { vek_sceneitem_group_remove_item(group, abc.a); }, false},
	    {"put in", [&] { vek_sceneitem_group_add_item(group, abc.a); }, true},
	    {"reordered out", [&] { vek_scene_reorder_items2(abc.scene, out, 4); }, false},
	    {"reordered in", [&] { vek_scene_reorder_items2(abc.scene, in, 4); }, true},
	};
	for (const auto &m : moves) {
		SCOPED_TRACE(m.what);
		m.move();
		// Both holders are checked after each move: the key must be in one save and absent from
		// the other, which catches a binding that is lost as well as one left behind.
		EXPECT_EQ(saved_show_key(group->source, "a"), m.grouped ? "VEK_KEY_F6" : "");
		EXPECT_EQ(saved_show_key(outer, "a"), m.grouped ? "" : "VEK_KEY_F6");
	}
}

TEST_F(Scenes, DuplicatesInEveryMode)
{
	vek_scene_t *scene = vek_scene_create("original");
	// One source shown by two items, to see whether a copying mode makes one copy for both or one
	// for each. The test's own reference keeps it valid for the comparisons until the end.
	vek_source_t *twice = make_box("twice", 10, 10);
	vek_sceneitem_t *first = vek_scene_add(scene, twice);
	vek_sceneitem_t *second = vek_scene_add(scene, twice);
	struct vec2 pos = {7, 9};
	// Position and visibility are set on different items, so the checks can tell that each copied
	// item took its own state and not its neighbour's.
	vek_sceneitem_set_pos(second, &pos);
	vek_sceneitem_set_visible(first, false);

	// The flags is_private and copies say what the mode must do to the new scene and to the
	// sources in it.
	struct dup_case {
		enum vek_scene_duplicate_type type;
		bool is_private, copies;
	} cases[] = {
	    {VEK_SCENE_DUP_REFS, false, false},
	    {VEK_SCENE_DUP_COPY, false, true},
	    {VEK_SCENE_DUP_PRIVATE_REFS, true, false},
	    {VEK_SCENE_DUP_PRIVATE_COPY, true, true},
	};
	for (const dup_case &c : cases) {
		SCOPED_TRACE(c.type);
		vek_scene_t *copy = vek_scene_duplicate(scene, "copy", c.type);
		ASSERT_NE(copy, nullptr);
		vek_source_t *copy_source = vek_scene_get_source(copy);
		EXPECT_EQ(vek_obj_is_private(copy_source), c.is_private);
		EXPECT_STREQ(vek_source_get_id(copy_source), "scene");

		vek_sceneitem_t *a = copy->head_item;
		ASSERT_NE(a, nullptr);
		vek_sceneitem_t *b = a->next;
		ASSERT_NE(b, nullptr);
		// In the modes that keep references the items show the original source; in the others they
		// show a different one.
		EXPECT_EQ(a->source == twice, !c.copies);
		/* shown twice, copied once */
		EXPECT_EQ(a->source, b->source);
		// Privacy reaches the sources only when they are copied: with private references the scene
		// is private, but its source is still the original, which is not.
		EXPECT_EQ(vek_obj_is_private(a->source), c.copies && c.is_private);
		EXPECT_FALSE(vek_sceneitem_visible(a));
		EXPECT_TRUE(vek_sceneitem_visible(b));
		struct vec2 copied;
		vek_sceneitem_get_pos(b, &copied);
		EXPECT_FLOAT_EQ(copied.x, 7);
		vek_scene_release(copy);
	}

	/* a group copies its children's sources never */
	vek_sceneitem_t *items[] = {second};
	// The second item, still visible, moves into the group, which then has a single 10 by 10
	// child.
	vek_sceneitem_t *group = vek_scene_insert_group(scene, "g", items, 1);
	vek_source_t *group_copy = vek_source_duplicate(group->source, "g2", false);
	ASSERT_NE(group_copy, nullptr);
	EXPECT_NE(group_copy, group->source);
	vek_scene_t *group_scene = vek_group_from_source(group_copy);
	ASSERT_NE(group_scene, nullptr);
	// The duplicated group is a new source with a scene of its own, but its item still refers to
	// the same box.
	EXPECT_EQ(group_scene->head_item->source, twice);
	// The copy has its size already, the width of its one child, without a frame being drawn in
	// the test.
	EXPECT_EQ(vek_source_get_width(group_copy), 10u);
	vek_source_release(group_copy);

	vek_source_release(twice);
	vek_scene_release(scene);
}

} // namespace
