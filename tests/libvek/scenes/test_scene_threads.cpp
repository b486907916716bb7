/* Scenes used from two threads, and scene references kept past shut-down.
 * The races are what the ThreadSanitizer tree looks for; the counts hold in
 * every tree. */

#include "scene_test.hpp"

#include <atomic>
#include <thread>

using namespace scene_test;

namespace
{

/* Strong references held, as the control record counts them (owners - 1). */
long owners_of(vek_source_t *source)
{
	return __atomic_load_n(&source->context.control->refs, __ATOMIC_SEQ_CST) + 1;
}

/* A transition kind with nothing of its own: the core runs it. */
void register_item_transition_kind()
{
	struct vek_source_info info = {};
	info.id = "test_item_transition";
	info.type = VEK_SOURCE_TYPE_TRANSITION;
	info.output_flags = VEK_SOURCE_VIDEO;
	info.get_name = [](void *) { return "Item transition"; };
	info.create = [](vek_data_t *, vek_source_t *source) -> void * { return source; };
	info.destroy = [](void *) {};
	vek_register_source(&info);
}

} // namespace

using SceneItemRaces = Scenes;

/* A change of visibility holds the item's transitions while it starts one:
 * the setter on another thread may drop the last reference of the one it
 * replaces meanwhile. */
TEST_F(SceneItemRaces, VisibilityChangesWhileTransitionsAreReplaced)
{
	register_item_transition_kind();
	vek_scene_t *scene = vek_scene_create("racing");
	vek_sceneitem_t *item = add_box(scene, "box", 8, 8);

	std::atomic<bool> go{false};
	std::thread setter([&] {
		while (!go)
			std::this_thread::yield();
		for (int i = 0; i < 100; i++) {
			vek_source_t *transition = vek_source_create_private(
			    "test_item_transition", "item transition", nullptr);
			vek_sceneitem_set_show_transition(item, transition);
			vek_sceneitem_set_hide_transition(item, transition);
			vek_source_release(transition);
		}
	});
	go = true;
	for (int i = 0; i < 100; i++)
		vek_sceneitem_do_transition(item, i % 2 == 0);
	setter.join();

	vek_source_t *last = vek_sceneitem_get_show_transition(item);
	ASSERT_NE(last, nullptr);
	EXPECT_EQ(owners_of(last), 2) << "the item's two slots";
	vek_scene_release(scene);
	wait_destroyed();
}

/* The item's transition slots are emptied under the scene's locks, which
 * the setter takes too: neither a slot nor the reference it holds is lost or
 * dropped twice. */
TEST_F(SceneItemRaces, RemoveWhileTransitionsAreSet)
{
	vek_source_t *transition = make_box("transition", 4, 4);
	for (int round = 0; round < 40; round++) {
		vek_scene_t *scene = vek_scene_create("racing");
		vek_sceneitem_t *item = add_box(scene, "box", 8, 8);
		vek_sceneitem_addref(item);

		std::atomic<bool> go{false};
		std::thread setter([&] {
			while (!go)
				std::this_thread::yield();
			for (int i = 0; i < 50; i++) {
				vek_sceneitem_set_show_transition(item,
								  i % 2 ? nullptr : transition);
				vek_sceneitem_set_hide_transition(item, transition);
			}
		});
		go = true;
		vek_sceneitem_remove(item);
		setter.join();

		EXPECT_EQ(vek_sceneitem_get_scene(item), nullptr);
		EXPECT_TRUE(names(scene).empty());
		vek_sceneitem_release(item);
		vek_scene_release(scene);
		ASSERT_EQ(owners_of(transition), 1) << "round " << round;
	}
	vek_source_release(transition);
}

/* Visibility changes while the scene is drawn on another thread, as the
 * graphics thread draws it: the drawing reads each item's visibility under
 * the scene's lock, which the setter takes too. */
TEST_F(SceneItemRaces, VisibilityChangesWhileTheSceneIsDrawn)
{
	vek_scene_t *scene = vek_scene_create("drawn");
	vek_sceneitem_t *item = add_box(scene, "box", 8, 8);

	std::atomic<bool> done{false};
	std::thread drawer([&] {
		while (!done)
			vek_source_video_render(vek_scene_get_source(scene));
	});
	int changes = 0;
	for (int i = 0; i < 200; i++)
		changes += vek_sceneitem_set_visible(item, i % 2 == 1) ? 1 : 0;
	done = true;
	drawer.join();

	EXPECT_EQ(changes, 200);
	EXPECT_TRUE(vek_sceneitem_visible(item));
	vek_scene_release(scene);
}

/* A scene or an item kept past shut-down is not read: each call only
 * warns. */
TEST(ScenesShutDown, ReferencesAfterShutDownOnlyWarn)
{
	LogCapture log;
	ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
	register_kinds();
	vek_scene_t *scene = vek_scene_create("kept");
	vek_sceneitem_t *item = add_box(scene, "box", 8, 8);
	vek_sceneitem_addref(item);
	vek_shutdown();

	/* the item outlives its source: only its own memory goes */
	vek_sceneitem_release(item);
	EXPECT_EQ(
	    log.count(LOG_WARNING, "Tried to release a scene item when the VEK core is shut down!"),
	    1u);
	vek_scene_addref(scene);
	EXPECT_EQ(vek_scene_get_ref(scene), nullptr);
	vek_scene_release(scene);
	vek_scene_release(nullptr);
	EXPECT_EQ(
	    log.count(LOG_WARNING, "Tried to reference a scene when the VEK core is shut down!"),
	    2u);
	EXPECT_EQ(
	    log.count(LOG_WARNING, "Tried to release a scene when the VEK core is shut down!"), 1u);
}
