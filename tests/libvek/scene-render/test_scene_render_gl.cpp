/* Scenes drawn on the OpenGL back end (llvmpipe): the test renders the
 * scene into its own texture target and reads the pixels back through a
 * stage surface. */

#include "gl_kinds.hpp"
#include "source_gl_test.hpp"

#include <vek-scene-internal.h>
#include <util/platform.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace source_video_test;
using namespace gl_kinds;

namespace
{

constexpr uint64_t ms = 1000000ull;

double decode(int code)
{
	const double v = code / 255.0;
	return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
}

int encode(double v)
{
	v = std::clamp(v, 0.0, 1.0);
	const double e = v <= 0.0031308 ? v * 12.92 : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
	return (int)lround(e * 255.0);
}

struct Picture {
	std::vector<uint8_t> rgba;
	Rgb at(uint32_t x, uint32_t y) const
	{
		const uint8_t *p = rgba.data() + 4 * ((size_t)y * 64 + x);
		return {p[0], p[1], p[2]};
	}
};

struct SceneGl : SourceGl, testing::WithParamInterface<const char *> {
	const char *back_end() const override { return GetParam(); }

	void SetUp() override
	{
		SourceGl::SetUp();
		register_kinds();
		transition_set_test_clock(t0);
		scene = vek_scene_create("scene");
		ASSERT_NE(scene, nullptr);
	}
	void TearDown() override
	{
		vek_scene_release(scene);
		SourceGl::TearDown();
		transition_set_test_clock(0);
		mix_effect = nullptr;
	}

	/* Adds a colour item at (x, y) and drops the creation reference. */
	vek_sceneitem_t *add(const char *name, uint32_t w, uint32_t h, uint32_t abgr, float x = 0,
			     float y = 0, vek_scene_t *to = nullptr)
	{
		vek_source_t *source = make_colour(name, w, h, abgr);
		vek_sceneitem_t *item = vek_scene_add(to ? to : scene, source);
		vek_source_release(source);
		struct vec2 pos = {{{x, y}}};
		vek_sceneitem_set_pos(item, &pos);
		return item;
	}

	/* The scene drawn into a 64 x 64 sRGB target. The graphics thread
	 * ticks in between, so item targets render anew as they would each
	 * frame. */
	Picture render(vek_scene_t *which = nullptr)
	{
		counter->wait_frames(2);
		Picture out;
		out.rgba.assign(64 * 64 * 4, 0);
		bool mapped = false;
		/* nothing may return early while the graphics context is held */
		vek_enter_graphics();
		gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
		gs_stagesurface_t *stage = gs_stagesurface_create(64, 64, GS_RGBA);
		if (gs_texrender_begin_with_color_space(target, 64, 64, GS_CS_SRGB)) {
			struct vec4 clear = {};
			gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
			gs_ortho(0.0f, 64.0f, 0.0f, 64.0f, -100.0f, 100.0f);
			vek_source_video_render(vek_scene_get_source(which ? which : scene));
			gs_texrender_end(target);
			gs_stage_texture(stage, gs_texrender_get_texture(target));
			uint8_t *data = nullptr;
			uint32_t linesize = 0;
			if (gs_stagesurface_map(stage, &data, &linesize)) {
				for (uint32_t y = 0; y < 64; y++)
					memcpy(out.rgba.data() + (size_t)y * 256,
					       data + (size_t)y * linesize, 256);
				gs_stagesurface_unmap(stage);
				mapped = true;
			}
		}
		gs_stagesurface_destroy(stage);
		gs_texrender_destroy(target);
		vek_leave_graphics();
		EXPECT_TRUE(mapped);
		return out;
	}

	uint64_t t0 = os_gettime_ns();
	vek_scene_t *scene = nullptr;
};

constexpr uint32_t red = 0xFF0000C8, blue = 0xFFC80000, green = 0xFF00C800;
constexpr Rgb black = {0, 0, 0};

TEST_P(SceneGl, ItemsDrawWithTheirTransforms)
{
	add("red", 32, 32, red);
	add("blue", 32, 32, blue, 16, 16);
	/* 16 x 8 scaled by 2: x 0..32, y 48..64 */
	vek_sceneitem_t *scaled = add("scaled", 16, 8, green, 0, 48);
	struct vec2 two = {{{2.0f, 2.0f}}};
	vek_sceneitem_set_scale(scaled, &two);
	/* 16 x 8 turned a quarter about its top left at (56, 20): x 48..56,
	 * y 20..36 */
	vek_sceneitem_t *turned = add("turned", 16, 8, green, 56, 20);
	vek_sceneitem_set_rot(turned, 90.0f);

	const Picture p = render();
	const struct {
		uint32_t x, y;
		Rgb want;
	} probes[] = {
	    {8, 8, {200, 0, 0}}, {20, 20, {0, 0, 200}}, {30, 30, {0, 0, 200}},
	    {50, 44, black},     {1, 49, {0, 200, 0}},  {31, 63, {0, 200, 0}},
	    {33, 56, black},     {49, 21, {0, 200, 0}}, {55, 35, {0, 200, 0}},
	    {57, 28, black},     {47, 28, {0, 0, 200}}, {52, 37, black},
	};
	for (const auto &probe : probes)
		EXPECT_TRUE(near(p.at(probe.x, probe.y), probe.want, 2))
		    << "at " << probe.x << ", " << probe.y;
}

TEST_P(SceneGl, AHiddenItemDrawsOnlyWhileItsHideTransitionRuns)
{
	vek_sceneitem_t *item = add("red", 32, 32, red);
	vek_source_t *hide = vek_source_create("test_mix_transition", "hide", nullptr, nullptr);
	vek_sceneitem_set_hide_transition(item, hide);
	vek_sceneitem_set_hide_transition_duration(item, 1000);

	ASSERT_TRUE(vek_sceneitem_set_visible(item, false));
	EXPECT_TRUE(near(render().at(8, 8), {200, 0, 0}, 2));
	transition_set_test_clock(t0 + 500 * ms);
	EXPECT_TRUE(near(render().at(8, 8), {100, 0, 0}, 2));

	/* the run ends at the audio pass that finds it over */
	transition_set_test_clock(t0 + 1000 * ms);
	render();
	struct vek_source_audio_mix mix = {};
	uint64_t ts = 0;
	vek_transition_audio_render(hide, &ts, &mix, 1, 2, 48000, nullptr, nullptr);
	ASSERT_FALSE(transition_is_running(hide));
	EXPECT_TRUE(near(render().at(8, 8), black, 0));
	vek_source_release(hide);
}

TEST_P(SceneGl, CropDrawsTheCroppedPartThroughATarget)
{
	const uint32_t right = blue;
	vek_source_t *source = make_colour("halves", 32, 32, red, &right);
	vek_sceneitem_t *item = vek_scene_add(scene, source);
	vek_source_release(source);

	Picture p = render();
	EXPECT_EQ(item->texture_target, nullptr);
	EXPECT_TRUE(near(p.at(8, 8), {200, 0, 0}, 2));

	/* the left half and the bottom quarter gone: the blue 16 x 24 at the
	 * item's position */
	struct vek_sceneitem_crop crop = {16, 0, 0, 8};
	vek_sceneitem_set_crop(item, &crop);
	p = render();
	EXPECT_NE(item->texture_target, nullptr);
	EXPECT_TRUE(near(p.at(1, 1), {0, 0, 200}, 2));
	EXPECT_TRUE(near(p.at(15, 23), {0, 0, 200}, 2));
	EXPECT_TRUE(near(p.at(17, 8), black, 0));
	EXPECT_TRUE(near(p.at(8, 25), black, 0));

	/* scaled by 2, the cropped part fills 32 x 48 */
	struct vec2 two = {{{2.0f, 2.0f}}};
	vek_sceneitem_set_scale(item, &two);
	p = render();
	EXPECT_TRUE(near(p.at(31, 47), {0, 0, 200}, 2));
	EXPECT_TRUE(near(p.at(33, 8), black, 0));
	EXPECT_TRUE(near(p.at(8, 49), black, 0));

	crop = {};
	vek_sceneitem_set_crop(item, &crop);
	p = render();
	EXPECT_EQ(item->texture_target, nullptr);
	EXPECT_TRUE(near(p.at(8, 8), {200, 0, 0}, 2));
	EXPECT_TRUE(near(p.at(40, 8), {0, 0, 200}, 2));
}

TEST_P(SceneGl, NestedScenesUseATargetGroupsDoNot)
{
	vek_scene_t *inner = vek_scene_create_private("inner");
	add("red", 16, 16, red, 0, 0, inner);
	vek_sceneitem_t *nested = vek_scene_add(scene, vek_scene_get_source(inner));
	vek_scene_release(inner);
	/* a nested scene has the canvas size: shown at half size */
	struct vec2 half = {{{0.5f, 0.5f}}};
	vek_sceneitem_set_scale(nested, &half);

	vek_sceneitem_t *group = vek_scene_add_group(scene, "group");
	vek_sceneitem_t *child = add("blue", 16, 16, blue, 40, 40);
	vek_sceneitem_group_add_item(group, child);

	const Picture p = render();
	EXPECT_NE(nested->texture_target, nullptr);
	EXPECT_EQ(group->texture_target, nullptr);
	EXPECT_TRUE(near(p.at(4, 4), {200, 0, 0}, 2));
	EXPECT_TRUE(near(p.at(10, 4), black, 0));
	EXPECT_TRUE(near(p.at(50, 50), {0, 0, 200}, 2));
}

TEST_P(SceneGl, ASourceOfSizeZeroDrawsNothing)
{
	vek_sceneitem_t *item = add("empty", 0, 32, red);
	vek_sceneitem_set_blending_mode(item, VEK_BLEND_ADDITIVE);
	const Picture p = render();
	ASSERT_NE(item->texture_target, nullptr);
	EXPECT_EQ(gs_texrender_get_texture(item->texture_target), nullptr);
	for (uint32_t x : {0u, 8u, 31u})
		EXPECT_TRUE(near(p.at(x, 8), black, 0)) << x;
}

/* Each mode over a grey background; blending happens on linear values. */
TEST_P(SceneGl, BlendingModes)
{
	const Rgb back = {100, 100, 100}, top = {50, 150, 220};
	add("back", 64, 64, 0xFF646464);
	vek_sceneitem_t *item = add("top", 32, 32, 0xFFDC9632);

	using Op = double (*)(double src, double dst);
	const struct {
		enum vek_blending_type type;
		Op op;
	} modes[] = {
	    {VEK_BLEND_NORMAL, [](double s, double) { return s; }},
	    {VEK_BLEND_ADDITIVE, [](double s, double d) { return s + d; }},
	    {VEK_BLEND_SUBTRACT, [](double s, double d) { return d - s; }},
	    {VEK_BLEND_SCREEN, [](double s, double d) { return s + d * (1.0 - s); }},
	    {VEK_BLEND_MULTIPLY, [](double s, double d) { return s * d; }},
	    {VEK_BLEND_LIGHTEN, [](double s, double d) { return std::max(s, d); }},
	    {VEK_BLEND_DARKEN, [](double s, double d) { return std::min(s, d); }},
	};
	for (const auto &mode : modes) {
		SCOPED_TRACE(mode.type);
		vek_sceneitem_set_blending_mode(item, mode.type);
		const Picture p = render();
		EXPECT_EQ(item->texture_target != nullptr, mode.type != VEK_BLEND_NORMAL);
		const Rgb want = {encode(mode.op(decode(top.r), decode(back.r))),
				  encode(mode.op(decode(top.g), decode(back.g))),
				  encode(mode.op(decode(top.b), decode(back.b)))};
		EXPECT_TRUE(near(p.at(8, 8), want, 2));
		EXPECT_TRUE(near(p.at(40, 40), back, 2));
	}
}

/* Half-transparent white over grey, through the item's target (a scale
 * filter at scale 1 asks for one and keeps the default effect). The target
 * holds the premultiplied code 128: decoded and blended on linear values by
 * default, blended as stored with sRGB off. */
TEST_P(SceneGl, SrgbOffBlendsTheStoredCodes)
{
	add("back", 64, 64, 0xFF646464);
	vek_sceneitem_t *item = add("veil", 32, 32, 0x80FFFFFF);
	vek_sceneitem_set_scale_filter(item, VEK_SCALE_BILINEAR);
	const double rest = 1.0 - 128.0 / 255.0;

	const Picture linear = render();
	ASSERT_NE(item->texture_target, nullptr);
	const int mixed = encode(decode(128) + decode(100) * rest);
	EXPECT_TRUE(near(linear.at(8, 8), {mixed, mixed, mixed}, 2));

	vek_sceneitem_set_blending_method(item, VEK_BLEND_METHOD_SRGB_OFF);
	const Picture off = render();
	const int raw = (int)lround(128.0 + 100.0 * rest);
	EXPECT_TRUE(near(off.at(8, 8), {raw, raw, raw}, 2));
}

TEST_P(SceneGl, ScaleFilterPicksTheEffect)
{
	vek_sceneitem_t *item = add("red", 32, 32, red);
	struct vec2 one = {{{1.0f, 1.0f}}}, small = {{{0.4f, 1.0f}}}, big = {{{1.5f, 1.5f}}};
	const struct {
		enum vek_scale_type filter;
		struct vec2 scale;
		enum vek_base_effect want;
		bool upscale;
	} cases[] = {
	    {VEK_SCALE_BICUBIC, one, VEK_EFFECT_DEFAULT, false},
	    {VEK_SCALE_BICUBIC, big, VEK_EFFECT_BICUBIC, false},
	    {VEK_SCALE_BICUBIC, small, VEK_EFFECT_BILINEAR_LOWRES, false},
	    {VEK_SCALE_LANCZOS, small, VEK_EFFECT_BILINEAR_LOWRES, false},
	    {VEK_SCALE_LANCZOS, big, VEK_EFFECT_LANCZOS, false},
	    {VEK_SCALE_AREA, big, VEK_EFFECT_AREA, true},
	    {VEK_SCALE_BILINEAR, big, VEK_EFFECT_DEFAULT, false},
	    {VEK_SCALE_POINT, small, VEK_EFFECT_DEFAULT, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.filter << " at " << c.scale.x);
		vek_sceneitem_set_scale_filter(item, c.filter);
		vek_sceneitem_set_scale(item, &c.scale);
		const Picture p = render();
		bool upscale = !c.upscale;
		EXPECT_EQ(sceneitem_scale_effect(item, &upscale), vek_get_base_effect(c.want));
		EXPECT_EQ(upscale, c.upscale);
		/* whichever effect, the item keeps its colour and place */
		EXPECT_TRUE(near(p.at(4, 16), {200, 0, 0}, 2));
		EXPECT_TRUE(near(p.at(50, 16), black, 0));
	}
}

TEST(SceneDraw, TechniqueAndMultiplierBySpaces)
{
	/* no core: the white level reads as the default 300 nits */
	const struct {
		enum gs_color_space source, current;
		bool upscale;
		const char *technique;
		float multiplier;
	} cases[] = {
	    {GS_CS_SRGB, GS_CS_SRGB, false, "Draw", 1.0f},
	    {GS_CS_SRGB_16F, GS_CS_709_EXTENDED, false, "Draw", 1.0f},
	    {GS_CS_SRGB, GS_CS_709_SCRGB, false, "DrawMultiply", 300.0f / 80.0f},
	    {GS_CS_709_EXTENDED, GS_CS_SRGB, false, "DrawTonemap", 1.0f},
	    {GS_CS_709_EXTENDED, GS_CS_709_SCRGB, true, "DrawUpscaleMultiply", 300.0f / 80.0f},
	    {GS_CS_709_SCRGB, GS_CS_SRGB, false, "DrawMultiplyTonemap", 80.0f / 300.0f},
	    {GS_CS_709_SCRGB, GS_CS_SRGB_16F, true, "DrawUpscaleMultiplyTonemap", 80.0f / 300.0f},
	    {GS_CS_709_SCRGB, GS_CS_709_EXTENDED, false, "DrawMultiply", 80.0f / 300.0f},
	    {GS_CS_709_SCRGB, GS_CS_709_SCRGB, true, "DrawUpscale", 1.0f},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.source << " on " << c.current);
		float multiplier = 0.0f;
		EXPECT_STREQ(vek_get_draw_technique(c.source, c.current, c.upscale, &multiplier),
			     c.technique);
		EXPECT_FLOAT_EQ(multiplier, c.multiplier);
	}
}

/* Every canvas frame as it reaches the raw callback, sorted by where a
 * 16 x 16 item, red on its left half and blue on its right, was drawn. */
struct PlacementWatch {
	struct Place {
		uint32_t x, y;
	};
	Place places[2];
	std::atomic<int> frames{0}, at_a_place{0}, at_origin{0};

	static void callback(void *param, struct video_data *data)
	{
		auto *self = static_cast<PlacementWatch *>(param);
		auto at = [&](uint32_t x, uint32_t y) {
			const uint8_t *p = data->data[0] + (size_t)y * data->linesize[0] + 4 * x;
			return Rgb{p[2], p[1], p[0]};
		};
		auto red = [](Rgb c) { return c.r > 100 && c.g < 60 && c.b < 60; };
		auto blue = [](Rgb c) { return c.b > 100 && c.r < 60 && c.g < 60; };
		int placed = 0;
		for (const Place &place : self->places)
			placed += red(at(place.x + 4, place.y + 8)) &&
				  blue(at(place.x + 12, place.y + 8));
		self->at_a_place += placed == 1;
		self->at_origin += !near(at(4, 8), black, 30) || !near(at(12, 8), black, 30);
		self->frames++;
	}
};

/* An item moved back and forth from a control thread while frames render
 * is drawn whole at one of its places in every frame, never at the
 * origin. */
TEST_P(SceneGl, ItemMovedWhileFramesRenderIsNeverAtTheOrigin)
{
	const uint32_t right = blue;
	vek_source_t *source = make_colour("mover", 16, 16, red, &right);
	vek_sceneitem_t *item = vek_scene_add(scene, source);
	vek_source_release(source);
	PlacementWatch watch{{{40, 8}, {8, 40}}};
	const struct vec2 places[2] = {{{40.0f, 8.0f}}, {{8.0f, 40.0f}}};
	vek_sceneitem_set_pos(item, &places[0]);
	vek_set_output_source(0, vek_scene_get_source(scene));
	/* frames drawn before the scene was shown are through the pipeline */
	canvas_after();
	ASSERT_TRUE(vek_add_raw_video_callback(nullptr, PlacementWatch::callback, &watch));

	std::atomic<bool> done{false};
	std::thread mover([&] {
		for (size_t i = 1; !done; i++)
			vek_sceneitem_set_pos(item, &places[i % 2]);
	});
	const int wanted = 90;
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
	while (watch.frames < wanted && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	done = true;
	mover.join();
	vek_remove_raw_video_callback(PlacementWatch::callback, &watch);

	const int frames = watch.frames;
	ASSERT_GE(frames, wanted);
	EXPECT_EQ(watch.at_origin.load(), 0) << "of " << frames << " frames";
	EXPECT_EQ(watch.at_a_place.load(), frames);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SceneGl, testing::Values("libvek-opengl", "libvek-d3d11"),
			 [](const testing::TestParamInfo<const char *> &info) {
				 return std::string(info.param) == "libvek-opengl" ? "OpenGL"
										   : "D3D11";
			 });

} // namespace
