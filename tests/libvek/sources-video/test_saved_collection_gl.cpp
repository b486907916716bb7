/* A saved collection with damaged values loads and plays on the OpenGL back
 * end: enumerations out of their lists, a manual transition time that is not
 * a number and a colour source of no size. */

#include "source_gl_test.hpp"
#include "../loaded_sources.hpp"

#include <vek-scene.h>

#include <cmath>
#include <vector>

using namespace source_video_test;

namespace
{

/* A red 16x16 block in the top-left corner of the scene the transition
 * shows; the enumerations lie far outside their lists. */
const char *const damaged_collection = R"([
 {"id": "color_source", "versioned_id": "color_source_v3", "name": "Block",
  "settings": {"color": 4278190335, "width": 16, "height": 16},
  "deinterlace_mode": 1000, "deinterlace_field_order": -4, "monitoring_type": 99},
 {"id": "color_source", "versioned_id": "color_source_v3", "name": "Empty",
  "settings": {"color": 4294967295, "width": 0, "height": 0}},
 {"id": "scene", "name": "Scene", "settings": {"items": [
  {"name": "Block", "visible": true, "align": 5, "pos": {"x": 0, "y": 0},
   "scale": {"x": 1, "y": 1}, "bounds_type": 99, "bounds": {"x": 16, "y": 16}},
  {"name": "Empty", "visible": true, "align": 5, "pos": {"x": 32, "y": 32},
   "scale": {"x": 1, "y": 1}, "bounds_type": -7}]}},
 {"id": "scene", "name": "Other", "settings": {"items": []}},
 {"id": "fade_transition", "name": "Fade", "settings": {},
  "transition_source_a": "Scene", "transition_mode": 7, "transition_scale_type": -2,
  "transition_alignment": 5, "transition_cx": 64, "transition_cy": 64}
])";

void open_module(const char *name)
{
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	ASSERT_EQ(vek_open_module(&module, (rundir + "/vek-plugins/" + name + ".so").c_str(),
				  (rundir + "/data/vek-plugins/" + name).c_str()),
		  MODULE_OPEN_SUCCESS);
	ASSERT_TRUE(vek_init_module(module));
}

} // namespace

TEST_F(SourceGl, DamagedSavedCollectionLoadsAndPlays)
{
	open_module("picture-source");
	open_module("vek-transitions");

	vek_data_t *file = vek_data_create_from_json(
	    (std::string("{\"sources\": ") + damaged_collection + "}").c_str());
	ASSERT_NE(file, nullptr);
	vek_data_array_t *array = vek_data_get_array(file, "sources");
	std::vector<vek_source_t *> kept = load_sources_kept(array);
	vek_data_array_release(array);
	vek_data_release(file);

	vek_source_t *block = vek_get_source_by_name("Block");
	vek_source_t *fade = vek_get_source_by_name("Fade");
	vek_source_t *other = vek_get_source_by_name("Other");
	vek_source_t *scene_source = vek_get_source_by_name("Scene");
	ASSERT_TRUE(block && fade && other && scene_source);

	/* each value clamped to the nearest end of its list */
	EXPECT_EQ(vek_source_get_deinterlace_mode(block), VEK_DEINTERLACE_MODE_YADIF_2X);
	EXPECT_EQ(vek_source_get_deinterlace_field_order(block), VEK_DEINTERLACE_FIELD_ORDER_TOP);
	EXPECT_EQ(vek_source_get_monitoring_type(block), VEK_MONITORING_TYPE_MONITOR_AND_OUTPUT);
	EXPECT_EQ(vek_transition_get_scale_type(fade), VEK_TRANSITION_SCALE_MAX_ONLY);
	vek_scene_t *scene = vek_scene_from_source(scene_source);
	vek_sceneitem_t *item = vek_scene_find_source(scene, "Block");
	vek_sceneitem_t *empty = vek_scene_find_source(scene, "Empty");
	ASSERT_TRUE(item && empty);
	EXPECT_EQ(vek_sceneitem_get_bounds_type(item), VEK_BOUNDS_MAX_ONLY);
	EXPECT_EQ(vek_sceneitem_get_bounds_type(empty), VEK_BOUNDS_NONE);

	/* The loaded mode is manual: a time that is no number holds the
	 * transition at its start instead of blacking the program out. */
	vek_set_output_source(0, fade);
	ASSERT_TRUE(vek_transition_start(fade, VEK_TRANSITION_MODE_MANUAL, 0, other));
	vek_transition_set_manual_time(fade, NAN);
	const video_test::Frame frame = canvas_after(5);
	EXPECT_TRUE(near(pixel(frame, 4, 4), {255, 0, 0}, 2));
	EXPECT_TRUE(near(pixel(frame, 40, 8), {0, 0, 0}, 2));
	EXPECT_TRUE(near(pixel(frame, 8, 40), {0, 0, 0}, 2));
	EXPECT_EQ(vek_transition_get_time(fade), 0.0f);

	/* the empty colour source is told once, never drawn */
	EXPECT_EQ(log.count(LOG_INFO, "[color_source: 'Empty'] Size 0x0: nothing is drawn"), 1u);
	EXPECT_TRUE(log.at(LOG_ERROR).empty());

	vek_set_output_source(0, nullptr);
	for (vek_source_t *s : {block, fade, other, scene_source}) {
		vek_source_release(s);
	}
	EXPECT_EQ(kept.size(), 5u);
	for (vek_source_t *s : kept) {
		vek_source_remove(s);
		vek_source_release(s);
	}
}
