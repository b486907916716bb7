/* Saved scenes: a whole collection through a restart of the core, the item
 * object's texts, defaults and damaged values, the transition records, the
 * loading warnings, and the transform snapshots editors keep for undo. */

#include "scene_test.hpp"
#include "../loaded_sources.hpp"

#include <cstring>
#include <map>

using namespace scene_test;

namespace
{

using Names = std::vector<std::string>;

void *fade_create(vek_data_t *, vek_source_t *)
{
	// All fades share the address of this one static, which serves as a non-null instance pointer.
	// That works because fade_destroy frees nothing and no callback reads the value.
	static int instance;
	return &instance;
}

void fade_destroy(void *) {}

const char *fade_name(void *)
{
	return "Fade";
}

void register_fade()
{
	// Zero-initialised, so the callbacks and flags not set below stay null or zero.
	struct vek_source_info fade = {};
	fade.id = "test_fade";
	fade.type = VEK_SOURCE_TYPE_TRANSITION;
	fade.get_name = fade_name;
	fade.create = fade_create;
	fade.destroy = fade_destroy;
	vek_register_source(&fade);
}

// Fixture that adds the fade transition kind to the base fixture's kinds. Kinds are registered
// again after each startup, so a kind added in SetUp also belongs in restart(), or saved records
// that name it cannot be loaded there.
struct SavedScenes : Scenes {
	void SetUp() override
	{
		Scenes::SetUp();
		register_fade();
	}

	/* Shuts the core down and starts a fresh one with the same kinds. */
	void restart()
	{
		// Source, scene and item pointers from before this call belong to the old core. Callers
		// release theirs first and look the sources up again by name afterwards.
		vek_shutdown();
		ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
		register_kinds();
		register_fade();
	}
};

vek_data_t *parse(const std::string &json)
{
	vek_data_t *data = vek_data_create_from_json(json.c_str());
	// EXPECT rather than ASSERT, because the ASSERT macros need a function that returns void. The
	// caller owns the returned object and releases it.
	EXPECT_NE(data, nullptr) << json;
	return data;
}

/* Each record of a saved array as JSON, by source name. */
std::map<std::string, std::string> records_by_name(vek_data_array_t *array)
{
	// Keying by name makes two saves comparable whatever order their arrays have. If a name came
	// twice, the later record would replace the earlier one.
	std::map<std::string, std::string> out;
	for (size_t i = 0; i < vek_data_array_count(array); i++) {
		vek_data_t *record = vek_data_array_item(array, i);
		// The text is copied into the map before the record it was read from is released.
		out[vek_data_get_string(record, "name")] = vek_data_get_json(record);
		vek_data_release(record);
	}
	return out;
}

// Prints the 16 values row by row with the six decimals of std::to_string, so 1.5 becomes
// "1.500000 ". Differences too small for the sixth decimal do not show when two descriptions are
// compared.
std::string matrix_text(const struct matrix4 &m)
{
	std::string out;
	for (const struct vec4 *row : {&m.x, &m.y, &m.z, &m.t})
		for (float value : {row->x, row->y, row->z, row->w})
			out += std::to_string(value) + " ";
	return out;
}

/* What a reload must keep of every item: "scene/source id draw box". */
void describe(vek_scene_t *scene, std::vector<std::string> &out)
{
	const std::string scene_name = vek_source_get_name(scene->source);
	// Follows the list from head_item through next, so the order of the items is part of what gets
	// compared.
	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next) {
		out.push_back(scene_name + "/" + vek_source_get_name(item->source) + " " +
			      std::to_string(item->id) + " " + matrix_text(item->draw_transform) +
			      "| " + matrix_text(item->box_transform));
		// Groups are entered, and their children follow the group's own line under the group's
		// name, as in "Group/e". A nested scene such as Inner gives just its own line.
		if (item->is_group)
			describe(vek_sceneitem_group_get_scene(item), out);
	}
}

/* A render pass's refresh, so that every transform is settled. */
void settle(vek_scene_t *scene)
{
	vek_scene_prune_sources(scene);
}

// What a test compares before and after a reload. The counter is kept beside the items because a
// removed item may have used an id that no remaining item shows.
struct collection_state {
	std::vector<std::string> items;
	int64_t id_counter = 0;
};

collection_state state_of(vek_scene_t *main)
{
	collection_state state;
	// Must come before describe(), which reads the transforms stored in the items and does not
	// work them out itself.
	settle(main);
	describe(main, state.items);
	state.id_counter = main->id_counter;
	return state;
}

/* Main: cropped a, bounded b, rotated and mirrored c, blended, hidden and
 * locked d, the nested scene Inner (own size) with private settings, and
 * Group holding e and f; a has show and hide transitions. */
void build_collection()
{
	vek_scene_t *main = vek_scene_create("Main");
	vek_scene_t *inner = vek_scene_create("Inner");
	// Inner gets a size of its own while Main has none, so the saved records cover both cases: the
	// restart test expects no "cx" in Main's settings.
	inner->custom_size = true;
	inner->cx = 320;
	inner->cy = 200;
	add_box(inner, "g", 10, 10);

	vek_sceneitem_t *a = add_box(main, "a", 100, 50);
	const struct vek_sceneitem_crop crop = {10, 5, 20, 0};
	vek_sceneitem_set_crop(a, &crop);
	const struct vec2 a_pos = {30.0f, 40.0f};
	vek_sceneitem_set_pos(a, &a_pos);
	vek_data_t *fade_settings = vek_data_create();
	vek_data_set_int(fade_settings, "curve", 2);
	vek_source_t *fade = vek_source_create_private("test_fade", "Fade In", fade_settings);
	vek_data_release(fade_settings);
	vek_sceneitem_set_show_transition(a, fade);
	// The item keeps its own reference to the transition, so the local one can go.
	vek_source_release(fade);
	vek_sceneitem_set_show_transition_duration(a, 700);
	// A hide duration without a hide transition: the test checks that 250 survives while the
	// transition stays null.
	vek_sceneitem_set_hide_transition_duration(a, 250);

	vek_sceneitem_t *b = add_box(main, "b", 64, 48);
	const struct vec2 bounds = {200.0f, 100.0f};
	vek_sceneitem_set_bounds_type(b, VEK_BOUNDS_SCALE_INNER);
	vek_sceneitem_set_bounds(b, &bounds);
	// The alignment inside the bounds differs from the item's own alignment below, so a save that
	// mixed up the two would show.
	vek_sceneitem_set_bounds_alignment(b, VEK_ALIGN_RIGHT | VEK_ALIGN_BOTTOM);
	vek_sceneitem_set_alignment(b, VEK_ALIGN_CENTER);

	vek_sceneitem_t *c = add_box(main, "c", 80, 80);
	// Unequal factors, one of them negative, together with the rotation make the matrix depend on
	// the sign and on the order in which scale and rotation are applied.
	const struct vec2 c_scale = {2.0f, -1.0f};
	vek_sceneitem_set_rot(c, 45.0f);
	vek_sceneitem_set_scale(c, &c_scale);

	vek_sceneitem_t *d = add_box(main, "d", 16, 16);
	// The blending, filter and lock settings of d do not appear in the text of describe(). The
	// test reads some of them directly and compares the rest through the JSON of a second save.
	vek_sceneitem_set_blending_mode(d, VEK_BLEND_MULTIPLY);
	vek_sceneitem_set_blending_method(d, VEK_BLEND_METHOD_SRGB_OFF);
	vek_sceneitem_set_scale_filter(d, VEK_SCALE_LANCZOS);
	vek_sceneitem_set_visible(d, false);
	vek_sceneitem_set_locked(d, true);

	vek_sceneitem_t *nested = vek_scene_add(main, vek_scene_get_source(inner));
	// The getter hands out a reference to the item's own settings object: the value set through it
	// stays with the item after the release.
	vek_data_t *item_settings = vek_sceneitem_get_private_settings(nested);
	vek_data_set_int(item_settings, "color", 3);
	vek_data_release(item_settings);

	// Uses up an id and leaves nothing in the saved list, so the ids have a gap before Group that
	// a reload must not close.
	vek_sceneitem_remove(add_box(main, "gone", 1, 1));

	/* added straight into the group, so that their hotkeys are the group's */
	vek_sceneitem_t *group = vek_scene_add_group(main, "Group");
	vek_scene_t *group_scene = vek_sceneitem_group_get_scene(group);
	vek_sceneitem_t *e = add_box(group_scene, "e", 20, 20);
	vek_sceneitem_t *f = add_box(group_scene, "f", 30, 10);
	const struct vec2 e_pos = {100.0f, 100.0f}, f_pos = {150.0f, 90.0f};
	vek_sceneitem_set_pos(e, &e_pos);
	vek_sceneitem_set_pos(f, &f_pos);
	const struct vec2 group_scale = {1.5f, 1.5f};
	vek_sceneitem_set_scale(group, &group_scale);

	settle(main);
	// The item in Main keeps Inner's source alive from here on.
	vek_scene_release(inner);
	/* the scene's source stays through its creation reference until the
	 * test is done with it */
}

TEST_F(SavedScenes, CollectionSurvivesARestart)
{
	build_collection();
	// The lookup adds a reference to the creation reference that build_collection() left, hence
	// the two releases before the restart.
	vek_source_t *main_source = vek_get_source_by_name("Main");
	vek_scene_t *main = vek_scene_from_source(main_source);
	const collection_state before = state_of(main);

	vek_data_array_t *saved = vek_save_sources();
	const auto first = records_by_name(saved);
	vek_data_t *file = vek_data_create();
	vek_data_set_array(file, "sources", saved);
	// Only this text crosses the restart, as a file on disk would. The data objects it was made
	// from are released right after.
	const std::string text = vek_data_get_json(file);
	vek_data_release(file);
	vek_data_array_release(saved);

	/* the group's children are backups right before the group */
	vek_data_t *main_record = parse(first.at("Main"));
	// The object and array getters return references of their own, so each one is released
	// separately below.
	vek_data_t *main_settings = vek_data_get_obj(main_record, "settings");
	vek_data_array_t *items = vek_data_get_array(main_settings, "items");
	Names order, backups;
	for (size_t i = 0; i < vek_data_array_count(items); i++) {
		vek_data_t *object = vek_data_array_item(items, i);
		order.push_back(vek_data_get_string(object, "name"));
		// On loading, entries with this flag are skipped and the group's own record supplies its
		// children, which is why names(main) after the restart lists neither e nor f.
		if (vek_data_get_bool(object, "group_item_backup"))
			backups.push_back(order.back());
		vek_data_release(object);
	}
	EXPECT_EQ(order, (Names{"a", "b", "c", "d", "Inner", "e", "f", "Group"}));
	EXPECT_EQ(backups, (Names{"e", "f"}));
	EXPECT_FALSE(vek_data_has_user_value(main_settings, "cx"));
	vek_data_array_release(items);
	vek_data_release(main_settings);
	vek_data_release(main_record);

	// Both references go before the restart, while the core that made the source is still running.
	vek_source_release(main_source);
	vek_source_release(main_source); /* the creation reference */
	restart();

	vek_data_t *loaded_file = parse(text);
	vek_data_array_t *array = vek_data_get_array(loaded_file, "sources");
	// The vector owns one reference per loaded source and keeps them alive until the loop at the
	// end of the test.
	std::vector<vek_source_t *> kept = load_sources_kept(array);
	vek_data_array_release(array);
	vek_data_release(loaded_file);
	EXPECT_EQ(kept.size(), first.size());

	main_source = vek_get_source_by_name("Main");
	main = vek_scene_from_source(main_source);
	ASSERT_NE(main, nullptr);
	const collection_state after = state_of(main);
	EXPECT_EQ(after.items, before.items);
	EXPECT_EQ(after.id_counter, before.id_counter);
	EXPECT_EQ(names(main), (Names{"a", "b", "c", "d", "Inner", "Group"}));

	vek_sceneitem_t *a = vek_scene_find_source(main, "a");
	ASSERT_NE(a->show_transition, nullptr);
	EXPECT_TRUE(vek_obj_is_private(a->show_transition));
	EXPECT_STREQ(vek_source_get_name(a->show_transition), "Fade In");
	EXPECT_EQ(a->hide_transition, nullptr);
	EXPECT_EQ(vek_sceneitem_get_hide_transition_duration(a), 250u);
	vek_sceneitem_t *d = vek_scene_find_source(main, "d");
	EXPECT_FALSE(d->visible);
	EXPECT_TRUE(d->locked);
	EXPECT_EQ(d->blend_type, VEK_BLEND_MULTIPLY);

	vek_data_array_t *again = vek_save_sources();
	// Comparing the whole JSON of each record covers what the checks above leave out, such as the
	// fade's "curve" of 2, Inner's private "color" of 3 and the blending method of d.
	EXPECT_EQ(records_by_name(again), first);
	vek_data_array_release(again);

	vek_source_release(main_source);
	for (vek_source_t *source : kept)
		vek_source_release(source);
}

/* Loads the objects into a fresh scene holding source "a" (and itself). */
struct ItemLoad {
	// Both members are initialised before the constructor's body runs. That order matters: the
	// loader finds sources by name, so "a" and "S" must exist before the items are added.
	vek_scene_t *scene = vek_scene_create("S");
	vek_source_t *box = make_box("a", 40, 30);

	explicit ItemLoad(const std::string &objects)
	{
		vek_data_t *data = parse(R"({"items": [)" + objects + "]}");
		vek_data_array_t *items = vek_data_get_array(data, "items");
		vek_sceneitems_add(scene, items);
		vek_data_array_release(items);
		vek_data_release(data);
	}
	~ItemLoad()
	{
		vek_source_release(box);
		vek_scene_release(scene);
	}
	// The first item of the list, or null when none of the objects could be loaded.
	vek_sceneitem_t *item() const { return scene->head_item; }
};

TEST_F(SavedScenes, ItemTextsDefaultsAndDamagedValues)
{
	// The first two rows show that names are matched whatever their case. The third has unknown
	// names and the fourth a number, a null and a missing key: all of these fall back to
	// VEK_SCALE_DISABLE, the default method and normal blending.
	struct text_case {
		const char *object;
		enum vek_scale_type filter;
		enum vek_blending_method method;
		enum vek_blending_type type;
	} cases[] = {
	    {R"({"name": "a", "scale_filter": "Bicubic", "blend_method": "SRGB_OFF",)"
	     R"( "blend_type": "Multiply"})",
	     VEK_SCALE_BICUBIC, VEK_BLEND_METHOD_SRGB_OFF, VEK_BLEND_MULTIPLY},
	    {R"({"name": "a", "scale_filter": "AREA", "blend_method": "default",)"
	     R"( "blend_type": "darken"})",
	     VEK_SCALE_AREA, VEK_BLEND_METHOD_DEFAULT, VEK_BLEND_DARKEN},
	    {R"({"name": "a", "scale_filter": "sharp", "blend_method": "srgb",)"
	     R"( "blend_type": "overlay"})",
	     VEK_SCALE_DISABLE, VEK_BLEND_METHOD_DEFAULT, VEK_BLEND_NORMAL},
	    {R"({"name": "a", "scale_filter": 3, "blend_type": null})", VEK_SCALE_DISABLE,
	     VEK_BLEND_METHOD_DEFAULT, VEK_BLEND_NORMAL},
	};
	for (const text_case &c : cases) {
		SCOPED_TRACE(c.object);
		// A new scene and a new source "a" for each row, both released at the end of the turn, so
		// no row sees the item of the one before.
		ItemLoad load(c.object);
		ASSERT_NE(load.item(), nullptr);
		EXPECT_EQ(load.item()->scale_filter, c.filter);
		EXPECT_EQ(load.item()->blend_method, c.method);
		EXPECT_EQ(load.item()->blend_type, c.type);
	}

	/* without "align" and "scale": alignment 5, scale 0 x 0 */
	ItemLoad bare(R"({"name": "a", "id": 7})");
	EXPECT_EQ(bare.item()->align, 5u);
	EXPECT_EQ(bare.item()->scale.x, 0.0f);
	EXPECT_EQ(bare.item()->scale.y, 0.0f);
	EXPECT_EQ(bare.item()->id, 7);
	EXPECT_FALSE(bare.item()->visible);

	/* a damaged crop is never negative, nor larger than an int */
	ItemLoad cropped(
	    R"({"name": "a", "crop_left": -5, "crop_top": -3000000000,)"
	    R"( "crop_right": 6, "crop_bottom": 5000000000, "scale": {"x": 1, "y": 1}})");
	// The 64-bit values are clamped, not cut to 32 bits. Cutting would turn -3000000000 into
	// 1294967296 and 5000000000 into 705032704, both of which look like valid crops.
	const struct vek_sceneitem_crop crop = cropped.item()->crop;
	EXPECT_EQ(crop.left, 0);
	EXPECT_EQ(crop.top, 0);
	EXPECT_EQ(crop.right, 6);
	EXPECT_EQ(crop.bottom, INT32_MAX);
	struct vec2 box;
	vek_sceneitem_get_box_scale(cropped.item(), &box);
	// The box is 40 x 30. Its width is 40 - 0 - 6 = 34. The bottom crop exceeds the height by far,
	// so the height stops at the minimum of 2 instead of going negative.
	EXPECT_EQ(box.x, 34.0f);
	EXPECT_EQ(box.y, 2.0f);
}

TEST_F(SavedScenes, LoadingWarnsOfMissingAndRefusedSources)
{
	ItemLoad load(
	    R"({"name": "Ghost"}, {"name": "S"}, {"name": "a", "group_item_backup": true},)"
	    R"( {"name": "a"}, {"name": 12}, {})");
	// One of six objects is left. Ghost does not exist, S would hold itself, the flagged "a" is
	// skipped as a backup, and the number and the missing name match no source.
	EXPECT_EQ(names(load.scene), (Names{"a"}));
	EXPECT_EQ(log.count(LOG_WARNING, "[scene_load_item] Source Ghost not found!"), 1u);
	EXPECT_EQ(
	    log.count(LOG_WARNING, "[scene_load_item] Could not add source 'S' to scene 'S'!"), 1u);
}

TEST_F(SavedScenes, TransitionRecords)
{
	ItemLoad load(R"({"name": "a", "show_transition": {"id": "test_fade", "name": "Wipe",)"
		      R"( "transition": {"curve": 4}, "duration": 900},)"
		      R"( "hide_transition": {"duration": 120}})");
	vek_sceneitem_t *item = load.item();
	ASSERT_NE(item->show_transition, nullptr);
	EXPECT_STREQ(vek_source_get_name(item->show_transition), "Wipe");
	EXPECT_EQ(item->show_transition_duration, 900u);
	EXPECT_EQ(item->hide_transition, nullptr);
	EXPECT_EQ(item->hide_transition_duration, 120u);

	// The flag picks the slot: true is the show transition, false the hide transition. The
	// transition's own settings are stored under "transition", beside its id and name.
	vek_data_t *record = vek_sceneitem_transition_save(item, true);
	EXPECT_STREQ(vek_data_get_string(record, "id"), "test_fade");
	EXPECT_STREQ(vek_data_get_string(record, "versioned_id"), "test_fade");
	vek_data_t *settings = vek_data_get_obj(record, "transition");
	EXPECT_EQ(vek_data_get_int(settings, "curve"), 4);
	vek_data_release(settings);
	vek_data_release(record);

	/* an empty id clears the transition; the duration is always taken */
	vek_data_t *cleared = parse(R"({"id": "", "duration": 500})");
	vek_sceneitem_transition_load(item, cleared, true);
	vek_data_release(cleared);
	EXPECT_EQ(item->show_transition, nullptr);
	EXPECT_EQ(item->show_transition_duration, 500u);

	record = vek_sceneitem_transition_save(item, true);
	// Searching with both quotes keeps "versioned_id" from matching, since the character before
	// its "id" is an underscore.
	EXPECT_EQ(std::string(vek_data_get_json(record)).find("\"id\""), std::string::npos);
	EXPECT_EQ(vek_data_get_int(record, "duration"), 500);
	vek_data_release(record);
}

TEST_F(SavedScenes, DeeplyNestedGroupsSaveAndSnapshot)
{
	/* a hand-made file: a scene holding a chain of 80 groups that loops
	 * back to its first */
	std::string sources = R"([{"name": "Top", "id": "scene", "settings": {"items": [)"
			      R"({"name": "g0", "scale": {"x": 1, "y": 1}}]}})";
	// Group i holds group (i + 1) % 80, so g78 holds g79 and g79 holds g0. Eighty levels stay
	// below the limit of 100 that NestedGroupsLoadWholeOrNotAtAll checks, so what is refused here
	// is the loop and not the depth.
	for (int i = 0; i < 80; i++) {
		sources += R"(, {"name": "g)" + std::to_string(i) +
			   R"(", "id": "group", "settings": {"items": [)";
		/* the last one closes a loop back to the first */
		sources += R"({"name": "g)" + std::to_string((i + 1) % 80) +
			   R"(", "scale": {"x": 1, "y": 1}, "visible": true})";
		sources += "]}}";
	}
	sources += "]";
	vek_data_t *file = parse(R"({"sources": )" + sources + "}");
	vek_data_array_t *array = vek_data_get_array(file, "sources");
	std::vector<vek_source_t *> kept = load_sources_kept(array);
	vek_data_array_release(array);
	vek_data_release(file);
	// Top and the 80 groups. The refused item costs g79 its content, but the source itself is
	// still loaded.
	ASSERT_EQ(kept.size(), 81u);

	// Relies on the loaded sources being in the order of the records, where Top comes first.
	vek_scene_t *top = vek_scene_from_source(kept[0]);
	ASSERT_NE(top, nullptr);
	EXPECT_EQ(
	    log.count(LOG_WARNING, "[scene_load_item] Could not add source 'g0' to scene 'g79'!"),
	    1u);
	settle(top);
	vek_data_array_t *saved = vek_save_sources();
	EXPECT_EQ(vek_data_array_count(saved), 81u);
	vek_data_array_release(saved);
	vek_data_t *shot = vek_scene_save_transform_states(top, true);
	ASSERT_NE(shot, nullptr);
	// The text belongs to the snapshot, which therefore must not be released before the load
	// returns.
	vek_scene_load_transform_states(vek_data_get_json(shot));
	vek_data_release(shot);

	for (vek_source_t *source : kept)
		vek_source_release(source);
}

/* A chain of groups, g0 holding g1 and so on, the last one holding a box:
 * the records as a file lists them, the outermost first. */
std::string group_chain(int levels)
{
	// For two levels the records are leaf, g0 holding g1, and g1 holding leaf: always levels + 1
	// in all.
	std::string sources = R"([{"name": "leaf", "id": "test_box"})";
	for (int i = 0; i < levels; i++) {
		const std::string inner = i + 1 < levels ? "g" + std::to_string(i + 1) : "leaf";
		sources += R"(, {"name": "g)" + std::to_string(i) +
			   R"(", "id": "group", "settings": {"items": [{"name": ")" + inner +
			   R"(", "scale": {"x": 1, "y": 1}}]}})";
	}
	return sources + "]";
}

/* What each group of the chain holds, by name; "" for none. */
std::vector<std::string> chain_contents(int levels)
{
	// The names of a group's items are joined without a separator, so a group holding g1 twice
	// would give "g1g1" and fail the comparison with "g1".
	std::vector<std::string> held;
	for (int i = 0; i < levels; i++) {
		vek_source_t *source = vek_get_source_by_name(("g" + std::to_string(i)).c_str());
		// Gives null for a source that is not a group, which then counts as holding nothing.
		vek_scene_t *group = vek_group_from_source(source);
		std::string names;
		for (vek_sceneitem_t *item = group ? group->head_item : nullptr; item;
		     item = item->next)
			names += vek_source_get_name(item->source);
		held.push_back(names);
		vek_source_release(source);
	}
	return held;
}

/* A chain of groups loads whole at every depth the loader takes, whatever
 * order the saved records come in (a save lists the newest first), and a
 * deeper one is refused whole, with one warning, never half kept: saved
 * again, its groups stay empty. */
TEST_F(SavedScenes, NestedGroupsLoadWholeOrNotAtAll)
{
	// 100 and 101 lie on either side of the limit, and 300 is far beyond it.
	for (int levels : {3, 20, 66, 100, 101, 300}) {
		SCOPED_TRACE(levels);
		const bool whole = levels <= 100;
		std::vector<std::string> expected(levels);
		// For a chain that is too deep the loop does not run and each expected entry stays empty:
		// the groups exist but hold nothing.
		for (int i = 0; whole && i < levels; i++)
			expected[i] = i + 1 < levels ? "g" + std::to_string(i + 1) : "leaf";

		vek_data_t *file = parse(R"({"sources": )" + group_chain(levels) + "}");
		vek_data_array_t *array = vek_data_get_array(file, "sources");
		// The array has its own reference and outlives the file object.
		vek_data_release(file);
		// Round 0 loads the handwritten records, and each later round loads what the round before
		// saved. As a save lists the newest source first, this also tries the records in another
		// order.
		for (int round = 0; round < 3; round++) {
			SCOPED_TRACE(round);
			restart();
			// Created anew in each round, so the counts below cover this load alone.
			LogCapture loading;
			std::vector<vek_source_t *> kept = load_sources_kept(array);
			vek_data_array_release(array);
			ASSERT_EQ(kept.size(), (size_t)levels + 1);
			EXPECT_EQ(chain_contents(levels), expected);
			// A chain that is too deep must be refused for its depth, not be mistaken for a loop.
			EXPECT_EQ(loading.count(LOG_WARNING, "Failed to add source to scene due to "
							     "infinite source recursion"),
				  0u);
			// The warning is due once, in round 0 of a chain that is too deep. By round 1 its
			// groups were saved empty, so there is no nesting left to refuse.
			EXPECT_EQ(
			    loading.count(LOG_WARNING,
					  "Group 'g0' nests groups more than 100 levels deep: it "
					  "and the groups in it are loaded empty"),
			    whole || round ? 0u : 1u);
			// Saved while kept still holds the sources. Each round releases the array it loaded
			// and leaves a new one behind; the last one is released after the loop.
			array = vek_save_sources();
			for (vek_source_t *source : kept)
				vek_source_release(source);
		}
		vek_data_array_release(array);
	}
}

/* Each group holds the next one twice: written once per path, the backups
 * and the snapshot entries would double at every level. */
TEST_F(SavedScenes, GroupsHeldTwiceAreWrittenOncePerTree)
{
	// Written once per path, g15 alone would appear 2^15 = 32768 times, since the number of paths
	// doubles at each level below g0.
	constexpr int levels = 16;
	std::string sources = R"([{"name": "Top", "id": "scene", "settings": {"items": [)"
			      R"({"name": "g0", "scale": {"x": 1, "y": 1}}]}})";
	for (int i = 0; i < levels; i++) {
		sources += R"(, {"name": "g)" + std::to_string(i) +
			   R"(", "id": "group", "settings": {"items": [)";
		// The last group, g15, stays empty and ends the chain.
		if (i + 1 < levels) {
			const std::string next =
			    R"({"name": "g)" + std::to_string(i + 1) +
			    R"(", "scale": {"x": 1, "y": 1}, "visible": true})";
			sources += next + ", " + next;
		}
		sources += "]}}";
	}
	sources += "]";
	vek_data_t *file = parse(R"({"sources": )" + sources + "}");
	vek_data_array_t *array = vek_data_get_array(file, "sources");
	std::vector<vek_source_t *> kept = load_sources_kept(array);
	vek_data_array_release(array);
	vek_data_release(file);
	ASSERT_EQ(kept.size(), (size_t)levels + 1);
	vek_scene_t *top = vek_scene_from_source(kept[0]);
	settle(top);

	vek_data_array_t *saved = vek_save_sources();
	const auto records = records_by_name(saved);
	vek_data_array_release(saved);
	vek_data_t *record = parse(records.at("Top"));
	vek_data_t *settings = vek_data_get_obj(record, "settings");
	vek_data_array_t *items = vek_data_get_array(settings, "items");
	std::map<std::string, int> backups;
	for (size_t i = 0; i < vek_data_array_count(items); i++) {
		vek_data_t *object = vek_data_array_item(items, i);
		if (vek_data_get_bool(object, "group_item_backup"))
			backups[vek_data_get_string(object, "name")]++;
		vek_data_release(object);
	}
	// Two backups for each of g1 to g15 plus the item g0 itself: 2 * 15 + 1 = 31.
	EXPECT_EQ(vek_data_array_count(items), 2u * (levels - 1) + 1);
	// Starts at 1 because g0 is a direct item of Top and not a backup.
	for (int i = 1; i < levels; i++)
		EXPECT_EQ(backups["g" + std::to_string(i)], 2) << i;
	vek_data_array_release(items);
	vek_data_release(settings);
	vek_data_release(record);

	vek_data_t *shot = vek_scene_save_transform_states(top, true);
	vek_data_array_t *entries = vek_data_get_array(shot, "scenes_and_groups");
	// One entry for Top and one for each of the 16 groups, although every group below g0 is held
	// twice.
	EXPECT_EQ(vek_data_array_count(entries), (size_t)levels + 1);
	vek_data_array_release(entries);
	vek_data_release(shot);

	for (vek_source_t *source : kept)
		vek_source_release(source);
}

/* Main: a, b, Group (c inside) from the bottom up. */
struct Undo {
	// The members are initialised in this order, which gives a, b, c and Group the ids 1 to 4. c
	// keeps its id 3 when the constructor moves it into the group; the expected snapshot entries
	// depend on these numbers.
	vek_scene_t *scene = vek_scene_create("Main");
	vek_sceneitem_t *a = add_box(scene, "a", 10, 10);
	vek_sceneitem_t *b = add_box(scene, "b", 10, 10);
	vek_sceneitem_t *c = add_box(scene, "c", 10, 10);
	vek_sceneitem_t *group = vek_scene_add_group(scene, "Group");
	Undo() { vek_sceneitem_group_add_item(group, c); }
	~Undo() { vek_scene_release(scene); }
};

/* "scene_name:is_group:group_parent:ids" per entry. */
Names entries_of(vek_data_t *shot)
{
	// A top-level scene has no parent and each id is followed by a comma, so Main with a, b and
	// Group reads "Main:scene::1,2,4,".
	Names out;
	vek_data_array_t *entries = vek_data_get_array(shot, "scenes_and_groups");
	for (size_t i = 0; i < vek_data_array_count(entries); i++) {
		vek_data_t *entry = vek_data_array_item(entries, i);
		std::string text = std::string(vek_data_get_string(entry, "scene_name")) + ":" +
				   (vek_data_get_bool(entry, "is_group") ? "group" : "scene") +
				   ":" + vek_data_get_string(entry, "group_parent") + ":";
		vek_data_array_t *items = vek_data_get_array(entry, "items");
		for (size_t j = 0; j < vek_data_array_count(items); j++) {
			vek_data_t *item = vek_data_array_item(items, j);
			text += std::to_string(vek_data_get_int(item, "id")) + ",";
			vek_data_release(item);
		}
		vek_data_array_release(items);
		out.push_back(text);
		vek_data_release(entry);
	}
	vek_data_array_release(entries);
	return out;
}

TEST_F(SavedScenes, SnapshotsListGroupsFirst)
{
	Undo undo;
	// With false, just the selected items are listed, but the scene and the group still get an
	// entry each, here with no ids.
	vek_data_t *none = vek_scene_save_transform_states(undo.scene, false);
	EXPECT_EQ(entries_of(none), (Names{"Group:group:Main:", "Main:scene::"}));
	vek_data_release(none);

	vek_sceneitem_select(undo.b, true);
	vek_data_t *selected = vek_scene_save_transform_states(undo.scene, false);
	EXPECT_EQ(entries_of(selected), (Names{"Group:group:Main:", "Main:scene::2,"}));
	vek_data_release(selected);

	vek_data_t *all = vek_scene_save_transform_states(undo.scene, true);
	EXPECT_EQ(entries_of(all), (Names{"Group:group:Main:3,", "Main:scene::1,2,4,"}));
	vek_data_release(all);
}

TEST_F(SavedScenes, SnapshotsRestorePlacement)
{
	Undo undo;
	settle(undo.scene);
	vek_data_t *shot = vek_scene_save_transform_states(undo.scene, true);
	// Kept as text so that the same snapshot can be loaded twice after its data object is gone.
	const std::string text = vek_data_get_json(shot);
	vek_data_release(shot);
	std::vector<std::string> before;
	describe(undo.scene, before);
	struct vek_sceneitem_crop crop_before;
	// The crop is compared on its own because describe() writes transforms and no crop.
	vek_sceneitem_get_crop(undo.c, &crop_before);

	const struct vec2 moved = {300.0f, 200.0f};
	const struct vek_sceneitem_crop crop = {1, 2, 3, 4};
	for (vek_sceneitem_t *item : {undo.a, undo.b, undo.c}) {
		vek_sceneitem_set_pos(item, &moved);
		vek_sceneitem_set_rot(item, 90.0f);
		vek_sceneitem_set_crop(item, &crop);
		vek_sceneitem_set_bounds_type(item, VEK_BOUNDS_STRETCH);
	}

	// Connected after the changes above, so it records just the signals that loading the snapshot
	// causes.
	SceneSpy spy(undo.scene);
	// The second round loads the snapshot into a scene that already matches it: the same signals
	// and the same placement are expected.
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		vek_scene_load_transform_states(text.c_str());
		/* one rebuild per top-level item; the child is marked for the
		 * next render */
		EXPECT_EQ(spy.take(),
			  (Names{"item_transform:a", "item_transform:b", "item_transform:Group"}));
		// The child c was merely marked by the load, so its transform must be settled before
		// describe() reads it. The signals this causes are then dropped, so that the next round
		// starts with an empty list.
		settle(undo.scene);
		spy.take();
		std::vector<std::string> after;
		describe(undo.scene, after);
		EXPECT_EQ(after, before);
		struct vek_sceneitem_crop restored;
		vek_sceneitem_get_crop(undo.c, &restored);
		EXPECT_EQ(memcmp(&restored, &crop_before, sizeof(restored)), 0);
	}

	/* names and ids that do not exist restore nothing */
	vek_scene_load_transform_states(R"({"scenes_and_groups": [{"scene_name": "Nope",)"
					R"( "items": [{"id": 1}]}, {"scene_name": "Main",)"
					R"( "items": [{"id": 99}, "x"]}, 5]})");
	// Text that is not JSON and a null pointer are accepted and change nothing: the spy must have
	// seen no signal from any of the three calls.
	vek_scene_load_transform_states("not json");
	vek_scene_load_transform_states(nullptr);
	EXPECT_TRUE(spy.take().empty());
}

} // namespace
