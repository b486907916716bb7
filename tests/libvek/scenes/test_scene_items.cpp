/* Items: ids, adding and its refusals, removal, visibility with its audio
 * actions, selection and locking, the show/hide hotkeys and look-ups. */

#include "scene_test.hpp"

using namespace scene_test;

namespace
{

// Ids come from a counter that is not wound back: a gets 1, b gets 2, and after b is removed c
// gets 3, so a saved id cannot come to mean a later item.
TEST_F(Scenes, ItemIdsCountOnAfterRemovals)
{
	vek_scene_t *scene = vek_scene_create("ids");
	vek_sceneitem_t *first = add_box(scene, "a", 10, 10);
	vek_sceneitem_t *second = add_box(scene, "b", 10, 10);
	EXPECT_EQ(vek_sceneitem_get_id(first), 1);
	EXPECT_EQ(vek_sceneitem_get_id(second), 2);
	vek_sceneitem_remove(second);
	EXPECT_EQ(vek_sceneitem_get_id(add_box(scene, "c", 10, 10)), 3);
	EXPECT_EQ(names(scene), (std::vector<std::string>{"a", "c"}));
	EXPECT_EQ(vek_scene_find_sceneitem_by_id(scene, 1), first);
	// The removed item's id must find nothing, rather than c.
	EXPECT_EQ(vek_scene_find_sceneitem_by_id(scene, 2), nullptr);
	vek_scene_release(scene);
}

TEST_F(Scenes, AddingRefusesCyclesNullAndRemovedSources)
{
	vek_scene_t *outer = vek_scene_create("outer");
	vek_scene_t *inner = vek_scene_create("inner");
	// From here outer holds inner, which is what makes adding outer to inner a cycle in the second
	// row below.
	ASSERT_NE(vek_scene_add(outer, vek_scene_get_source(inner)), nullptr);

	struct refusal {
		vek_scene_t *scene;
		vek_source_t *source;
		int level;
		const char *line;
	} cases[] = {
	    {outer, vek_scene_get_source(outer), LOG_WARNING,
	     "Failed to add source to scene due to infinite source recursion"},
	    {inner, vek_scene_get_source(outer), LOG_WARNING,
	     "Failed to add source to scene due to infinite source recursion"},
	    {outer, nullptr, LOG_ERROR, "Tried to add a NULL source to a scene"},
	};
	for (const refusal &c : cases) {
		SCOPED_TRACE(c.line);
		// Two rows share the recursion message, so each compares with the count just before its
		// own call: the second row starts at 1 and expects 2.
		size_t before = log.count(c.level, c.line);
		EXPECT_EQ(vek_scene_add(c.scene, c.source), nullptr);
		EXPECT_EQ(log.count(c.level, c.line), before + 1);
	}

	// The test keeps its own reference to the box, so the pointer is still valid for the add after
	// the source is marked removed.
	vek_source_t *gone = make_box("gone", 4, 4);
	vek_source_remove(gone);
	EXPECT_EQ(vek_scene_add(outer, gone), nullptr);
	EXPECT_EQ(log.count(LOG_WARNING, "Tried to add a removed source to a scene"), 1u);
	vek_source_release(gone);

	// A refused add must leave no half-made item in the list.
	EXPECT_EQ(names(inner).size(), 0u);
	vek_scene_release(inner);
	vek_scene_release(outer);
}

TEST_F(Scenes, RemovingRaisesItemRemoveOnce)
{
	vek_scene_t *scene = vek_scene_create("removal");
	vek_sceneitem_t *item = add_box(scene, "box", 8, 8);
	// The extra reference keeps the item readable once removal has dropped it from the scene,
	// because its fields are checked below.
	vek_sceneitem_addref(item);
	// The spy connects after the box is added, so the record starts empty and holds no item_add
	// for it.
	SceneSpy spy(scene);

	vek_sceneitem_remove(item);
	// The second call must find the item already removed and do nothing, or the record would hold
	// two item_remove entries.
	vek_sceneitem_remove(item);
	EXPECT_EQ(spy.take(), std::vector<std::string>{"item_remove:box"});
	EXPECT_EQ(vek_sceneitem_get_scene(item), nullptr);
	EXPECT_TRUE(item->removed);
	vek_sceneitem_release(item);

	/* a removed source is pruned, also from the scene's refresh */
	vek_source_t *source = make_box("pruned", 8, 8);
	vek_scene_add(scene, source);
	vek_source_remove(source);
	vek_scene_prune_sources(scene);
	EXPECT_EQ(spy.take(), (std::vector<std::string>{"item_add:pruned", "item_remove:pruned"}));
	EXPECT_TRUE(names(scene).empty());
	vek_source_release(source);
	vek_scene_release(scene);
}

TEST_F(Scenes, AudioItemsWaitForTheAudioThread)
{
	vek_scene_t *scene = vek_scene_create("mixed");
	vek_source_t *scene_source = vek_scene_get_source(scene);
	// Items only make their sources active while the scene itself is active, so the activity
	// checks below need this call first.
	vek_source_activate(scene_source, MAIN_VIEW);

	vek_source_t *sound = vek_source_create("test_sound", "sound", nullptr, nullptr);
	// Taken before the add, as a lower bound for the timestamp of the action that the add queues.
	const uint64_t before = os_gettime_ns();
	vek_sceneitem_t *audio = vek_scene_add(scene, sound);
	vek_sceneitem_t *video = add_box(scene, "picture", 4, 4);

	// The new audio item is not audible yet: showing it is queued as one action with a time. The
	// box has no audio, so it is audible-visible at once and its queue stays empty.
	EXPECT_FALSE(audio->audio_visible);
	// An assertion that ends the test, because the next lines read element 0 of the queue.
	ASSERT_EQ(audio->visibility_actions.num, 1u);
	EXPECT_TRUE(audio->visibility_actions.array[0].visible);
	EXPECT_GE(audio->visibility_actions.array[0].timestamp, before);
	EXPECT_TRUE(video->audio_visible);
	EXPECT_EQ(video->visibility_actions.num, 0u);
	EXPECT_TRUE(vek_source_active(sound));
	EXPECT_TRUE(vek_source_active(video->source));

	/* a video-only item leaves the active children at once; an audio
	 * item only when its action is applied */
	EXPECT_TRUE(vek_sceneitem_set_visible(video, false));
	// This adds a hide action behind the show action still waiting, so the queue grows from 1 to 2
	// and the sound stays active meanwhile.
	EXPECT_TRUE(vek_sceneitem_set_visible(audio, false));
	EXPECT_FALSE(vek_source_active(video->source));
	EXPECT_TRUE(vek_source_active(sound));
	EXPECT_EQ(audio->visibility_actions.num, 2u);

	// Applies the state directly instead of waiting for the queue: the sound goes inactive and
	// both waiting actions are dropped, so none can show the item again later.
	sceneitem_set_visibility_now(audio, false);
	EXPECT_FALSE(vek_source_active(sound));
	EXPECT_EQ(audio->visibility_actions.num, 0u);

	// Undoes the activation above before the scene is released.
	vek_source_deactivate(scene_source, MAIN_VIEW);
	vek_source_release(sound);
	vek_scene_release(scene);
}

TEST_F(Scenes, UnchangedStateRaisesNothing)
{
	vek_scene_t *scene = vek_scene_create("state");
	vek_sceneitem_t *item = add_box(scene, "box", 4, 4);
	SceneSpy spy(scene);

	// A new item starts visible, unselected and unlocked, so these three calls ask for what
	// already holds. The setters that return a value report false for that.
	EXPECT_FALSE(vek_sceneitem_set_visible(item, true));
	vek_sceneitem_select(item, false);
	EXPECT_FALSE(vek_sceneitem_set_locked(item, false));
	EXPECT_TRUE(spy.take().empty());

	EXPECT_TRUE(vek_sceneitem_set_visible(item, false));
	vek_sceneitem_select(item, true);
	// The repeated select adds no entry: five calls that follow give four signals, in call order.
	vek_sceneitem_select(item, true);
	EXPECT_TRUE(vek_sceneitem_set_locked(item, true));
	vek_sceneitem_select(item, false);
	EXPECT_EQ(spy.take(), (std::vector<std::string>{"item_visible:box", "item_select:box",
							"item_locked:box", "item_deselect:box"}));
	EXPECT_TRUE(vek_sceneitem_locked(item));
	EXPECT_FALSE(vek_sceneitem_visible(item));
	vek_scene_release(scene);
}

std::vector<std::string> hotkey_names()
{
	std::vector<std::string> names;
	// The callback is a plain C function pointer, so the lambda captures nothing and reaches the
	// vector through the data pointer.
	vek_enum_hotkeys(
	    [](void *data, vek_hotkey_id, vek_hotkey_t *key) {
		    static_cast<std::vector<std::string> *>(data)->push_back(
			std::string(vek_hotkey_get_name(key)) + "|" +
			vek_hotkey_get_description(key));
		    // Returning true keeps the enumeration going to the last hotkey.
		    return true;
	    },
	    &names);
	return names;
}

TEST_F(Scenes, ItemHotkeysFollowTheirSourceName)
{
	// The %1 stands for the source name, so "Show %1" becomes "Show camera" for the item below.
	vek_hotkeys_set_sceneitem_hotkeys_translations("Show %1", "Hide %1");
	vek_scene_t *scene = vek_scene_create("keys");
	vek_sceneitem_t *item = add_box(scene, "camera", 4, 4);
	EXPECT_NE(item->show_hide_hotkeys, VEK_INVALID_HOTKEY_PAIR_ID);
	// The whole list is compared, so this also shows that no other hotkeys are registered and that
	// show comes before hide.
	EXPECT_EQ(hotkey_names(),
		  (std::vector<std::string>{"libvek.show_scene_item.camera|Show camera",
					    "libvek.hide_scene_item.camera|Hide camera"}));

	// Renaming the source must change both the hotkey names and their descriptions, without adding
	// a second pair.
	vek_source_set_name(item->source, "webcam");
	EXPECT_EQ(hotkey_names(),
		  (std::vector<std::string>{"libvek.show_scene_item.webcam|Show webcam",
					    "libvek.hide_scene_item.webcam|Hide webcam"}));

	// Items of a private scene get no hotkeys: the id stays invalid and the count stays at the two
	// of the first item.
	vek_scene_t *hidden = vek_scene_create_private("private");
	vek_sceneitem_t *silent = add_box(hidden, "quiet", 4, 4);
	EXPECT_EQ(silent->show_hide_hotkeys, VEK_INVALID_HOTKEY_PAIR_ID);
	EXPECT_EQ(hotkey_names().size(), 2u);

	vek_sceneitem_remove(item);
	EXPECT_TRUE(hotkey_names().empty());
	vek_scene_release(hidden);
	vek_scene_release(scene);
}

TEST_F(Scenes, LookUpsAndSizes)
{
	vek_scene_t *scene = vek_scene_create("lookups");
	vek_sceneitem_t *a = add_box(scene, "a", 4, 4);
	vek_sceneitem_t *b = add_box(scene, "b", 4, 4);
	vek_sceneitem_t *items[] = {b};
	// Moves b out of the scene's own list into the new group, while a stays at the top level. The
	// look-ups below rest on that difference.
	vek_sceneitem_t *group = vek_scene_insert_group(scene, "g", items, 1);
	ASSERT_NE(group, nullptr);

	EXPECT_EQ(vek_scene_find_source(scene, "a"), a);
	// The plain look-up stops at the scene's own items, so b is found only by the recursive one.
	EXPECT_EQ(vek_scene_find_source(scene, "b"), nullptr);
	EXPECT_EQ(vek_scene_find_source_recursive(scene, "b"), b);
	EXPECT_EQ(vek_scene_get_group(scene, "g"), group);
	EXPECT_EQ(vek_scene_get_group(scene, ""), nullptr);
	EXPECT_EQ(vek_sceneitem_get_group(scene, b), group);
	EXPECT_EQ(vek_sceneitem_get_group(scene, a), nullptr);
	// Unlike the look-ups above, this one hands back a reference, which has to be released.
	vek_sceneitem_t *held = vek_scene_sceneitem_from_source(scene, a->source);
	EXPECT_EQ(held, a);
	vek_sceneitem_release(held);

	EXPECT_NE(vek_scene_from_source(vek_scene_get_source(scene)), nullptr);
	EXPECT_EQ(vek_group_from_source(vek_scene_get_source(scene)), nullptr);
	EXPECT_TRUE(vek_source_is_group(group->source));
	EXPECT_TRUE(vek_scene_is_group(vek_sceneitem_group_get_scene(group)));

	/* without video a plain scene has the base size 0; a group its own */
	EXPECT_EQ(vek_source_get_width(vek_scene_get_source(scene)), 0u);
	EXPECT_EQ(vek_source_get_width(group->source), 4u);

	int visited = 0;
	// The callback returns false on its first visit: it raises the counter from 0 to 1, and 1 < 1
	// fails. A second visit would leave 2 in the counter.
	vek_scene_enum_items(
	    scene, [](vek_scene_t *, vek_sceneitem_t *, void *p) { return ++*(int *)p < 1; },
	    &visited);
	EXPECT_EQ(visited, 1);
	vek_scene_release(scene);
}

} // namespace
