#pragma once

/* The main window of the main-window fixture, started once for the whole
 * program, with a 1280x720 canvas drawn at half size in the preview and a
 * scene of the test's own made current for each test. Items are colour
 * sources in colours unlike the outline colours. */

#include "main-window/main_window_fixture.hpp"
#include "scene-editing/preview-geometry.hpp"

class PreviewTest : public MainWindowTest
{
      protected:
	static inline bool videoSet = false;
	VEKScene scene;

	static void SetUpTestSuite()
	{
		MainWindowTest::SetUpTestSuite();
		if (!main)
			return;
		config_t *profile = main->GetProfileConfig();
		for (const char *key : {"BaseCX", "OutputCX"})
			config_set_uint(profile, "Video", key, 1280);
		for (const char *key : {"BaseCY", "OutputCY"})
			config_set_uint(profile, "Video", key, 720);
		videoSet = main->ResetVideo() == 0;
		VEKBasicPreview *preview = main->Preview();
		preview->SetFixedScaling(true);
		preview->SetScalingAmount(0.5f);
		preview->ResetScrollingOffset();
		main->ResizePreview(1280, 720);
	}

	void SetUp() override
	{
		MainWindowTest::SetUp();
		ASSERT_TRUE(videoSet);
		ASSERT_FLOAT_EQ(main->GetPlacement().scale, 0.5f);
		const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
		scene = VEKScene(vek_scene_create(name), VEKTakeRef());
		main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
		config_t *global = App()->GlobalConfig();
		for (const char *key : {"SnappingEnabled", "ScreenSnapping", "SourceSnapping",
					"CenterSnapping", "SnapDistance", "OverflowHidden",
					"OverflowSelectionHidden", "OverflowAlwaysVisible"})
			config_remove_value(global, "BasicWindow", key);
	}

	void TearDown() override
	{
		if (scene)
			vek_source_remove(vek_scene_get_source(scene));
		scene = VEKScene();
	}

	/* A colour source of w x h at pos, top-left aligned. */
	vek_sceneitem_t *AddItem(const char *name, int w, int h, float x, float y,
				 uint32_t color = 0xff008080)
	{
		VEKData settings(vek_data_create(), VEKTakeRef());
		vek_data_set_int(settings, "width", w);
		vek_data_set_int(settings, "height", h);
		vek_data_set_int(settings, "color", color);
		VEKSource source(vek_source_create("color_source", name, settings, nullptr),
				 VEKTakeRef());
		vek_sceneitem_t *item = vek_scene_add(scene, source);
		vec2 pos;
		vec2_set(&pos, x, y);
		vek_sceneitem_set_alignment(item, VEK_ALIGN_LEFT | VEK_ALIGN_TOP);
		vek_sceneitem_set_pos(item, &pos);
		return item;
	}

	static vec2 V(float x, float y)
	{
		vec2 v;
		vec2_set(&v, x, y);
		return v;
	}

	static vec2 Pos(vek_sceneitem_t *item)
	{
		vec2 pos;
		vek_sceneitem_get_pos(item, &pos);
		return pos;
	}

	static vec2 Scale(vek_sceneitem_t *item)
	{
		vec2 scale;
		vek_sceneitem_get_scale(item, &scale);
		return scale;
	}

	static SnapSettings Snap()
	{
		SnapSettings snap;
		snap.previewScale = 0.5f;
		snap.canvasCX = 1280.0f;
		snap.canvasCY = 720.0f;
		return snap;
	}
};
