/*
 * Runs a core for the length of one test and turns a transition at a chosen progress into pixels
 * the test can compare. SetUp brings up core, parked graphics thread, test clock and module in
 * that order, and TearDown takes them down again. In between, make_side and make_transition create
 * sources, run_at places a transition at a progress value, and render draws it and copies the
 * target into a Picture. The fixture's owned list holds the references that TearDown releases, so
 * a side has to be added to it by the test, while make_transition adds its own result.
 */
#include "transitions_test.hpp"

#include <graphics/vec4.h>

#include <cstdlib>
#include <cstring>

namespace transitions_test
{

::testing::AssertionResult near(const Rgba8 &got, const Rgba8 &want, int tolerance)
{
	// The tolerance is inclusive and applies per channel: with 2, a got of 102 matches a want of
	// 100, while 103 does not.
	if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
	    std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure()
	       << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a << ") want ("
	       << want.r << ", " << want.g << ", " << want.b << ", " << want.a << ")";
}

std::string rundir_path(const std::string &relative)
{
	return std::string(VEK_TEST_RUNDIR) + "/" + relative;
}

bool load_transitions_module(const std::string &data_dir)
{
	const std::string bin = rundir_path("vek-plugins/vek-transitions.so");
	vek_module_t *module = nullptr;
	if (vek_open_module(&module, bin.c_str(), data_dir.c_str()) != MODULE_OPEN_SUCCESS)
		return false;
	return vek_init_module(module);
}

namespace
{

struct Side {
	struct vec4 colour; /* as stored: sRGB-encoded */
	enum gs_color_space space;
};

/* Draws like a colour source that knows sRGB: linear light through sRGB
 * writes when the caller renders in linear light, the stored values as they
 * are otherwise. */
void side_render(void *data, gs_effect_t *)
{
	auto *side = static_cast<Side *>(data);
	// In linear mode a stored 200 (0.784) is decoded to about 0.578 and the sRGB write encodes it
	// back to 200 on an 8-bit sRGB target; a float target keeps 0.578.
	const bool linear = gs_get_linear_srgb();
	struct vec4 colour = side->colour;
	if (linear)
		vec4_set(&colour, (float)srgb_to_linear(colour.x), (float)srgb_to_linear(colour.y),
			 (float)srgb_to_linear(colour.z), colour.w);
	// The sRGB write switch is shared graphics state, so the caller's value is put back after the
	// draw.
	const bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(linear);
	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &colour);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw_sprite(nullptr, 0, area_w, area_h);
	gs_enable_framebuffer_srgb(previous);
}

void register_side_kind()
{
	struct vek_source_info info = {};
	info.id = "test_side";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags =
	    VEK_SOURCE_VIDEO | VEK_SOURCE_AUDIO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_SRGB;
	info.get_name = [](void *) { return "Side"; };
	info.create = [](vek_data_t *settings, vek_source_t *) -> void * {
		auto *side = new Side;
		// Red sits in the lowest byte: 0xFF0028C8 unpacks to red 200, green 40, blue 0, alpha 255.
		const auto abgr = (uint32_t)vek_data_get_int(settings, "color");
		vec4_set(&side->colour, (float)(abgr & 0xFF) / 255.0f,
			 (float)((abgr >> 8) & 0xFF) / 255.0f,
			 (float)((abgr >> 16) & 0xFF) / 255.0f, (float)(abgr >> 24) / 255.0f);
		side->space = (enum gs_color_space)vek_data_get_int(settings, "space");
		return side;
	};
	info.destroy = [](void *data) { delete static_cast<Side *>(data); };
	info.get_width = [](void *) { return area_w; };
	info.get_height = [](void *) { return area_h; };
	info.video_render = side_render;
	info.video_get_color_space = [](void *data, size_t, const enum gs_color_space *) {
		return static_cast<Side *>(data)->space;
	};
	vek_register_source(&info);
}

} // namespace

vek_source_t *make_side(const char *name, uint32_t abgr, enum gs_color_space space)
{
	vek_data_t *settings = vek_data_create();
	vek_data_set_int(settings, "color", abgr);
	vek_data_set_int(settings, "space", space);
	vek_source_t *source = vek_source_create_private("test_side", name, settings);
	vek_data_release(settings);
	return source;
}

void set_side_audio(vek_source_t *side, uint64_t ts, const std::vector<float> &channel_levels)
{
	side->audio_pending = false;
	side->audio_ts = ts;
	// Channels without a buffer are skipped, and channels past the end of the list get silence:
	// {0.5} leaves channel 0 at 0.5 and the others at 0.
	for (auto &mix : side->audio_output_buf)
		for (size_t ch = 0; ch < MAX_AUDIO_CHANNELS; ch++)
			for (size_t i = 0; mix[ch] && i < AUDIO_OUTPUT_FRAMES; i++)
				mix[ch][i] = ch < channel_levels.size() ? channel_levels[ch] : 0.0f;
}

/* ------------------------------------------------------------------------- */

void TransitionsGl::SetUp()
{
	unsetenv("DISPLAY");
	ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-transitions-test", nullptr));
	register_side_kind();
	struct vek_video_clock clock = gate.clock();
	// Installed before the video reset, so that the graphics thread finds the gate from its start
	// and wait_parked can see it stop there.
	vek_video_set_clock(&clock);
	struct vek_video_info ovi =
	    video_test::video_info("libvek-opengl", 64, 64, 64, 64, VIDEO_FORMAT_BGRA);
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	ASSERT_TRUE(gate.wait_parked());
	transition_set_test_clock(t0);
	ASSERT_TRUE(load_transitions_module(data_dir()));
}

void TransitionsGl::TearDown()
{
	for (vek_source_t *source : owned)
		vek_source_release(source);
	owned.clear();
	// Opened before the shutdown, because a graphics thread still held at the gate could not
	// finish; the clock is removed once the shutdown is over.
	gate.set_open(true);
	vek_shutdown();
	vek_video_set_clock(nullptr);
	transition_set_test_clock(0);
}

vek_source_t *TransitionsGl::make_transition(const char *id, const char *json)
{
	vek_data_t *settings = vek_data_create_from_json(json);
	vek_source_t *tr = vek_source_create_private(id, "transition", settings);
	vek_data_release(settings);
	owned.push_back(tr);
	tick(tr);
	return tr;
}

void TransitionsGl::run_at(vek_source_t *tr, vek_source_t *a, vek_source_t *b, float t)
{
	// Setting A first makes the call repeatable on one transition, as when a test goes from 0.25
	// to 0.75. The duration of 0 has no part in manual mode, where progress comes from the value
	// set after the start.
	vek_transition_set(tr, a);
	vek_transition_start(tr, VEK_TRANSITION_MODE_MANUAL, 0, b);
	vek_transition_set_manual_time(tr, t);
	tick(tr);
}

void TransitionsGl::tick(vek_source_t *source)
{
	vek_enter_graphics();
	// Zero seconds pass, so extra ticks add no elapsed time.
	vek_source_video_tick(source, 0.0f);
	vek_leave_graphics();
}

Picture TransitionsGl::render(vek_source_t *source, enum gs_color_format format,
			      enum gs_color_space space)
{
	Picture picture;
	tick(source);
	vek_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(format, GS_ZS_NONE);
	gs_stagesurface_t *stage = gs_stagesurface_create(area_w, area_h, format);
	if (gs_texrender_begin_with_color_space(target, area_w, area_h, space)) {
		struct vec4 clear = {};
		// Transparent black lets a one-sided fade show its own alpha: B alone at 0.3 reads back
		// near 77.
		gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
		gs_ortho(0.0f, (float)area_w, 0.0f, (float)area_h, -100.0f, 100.0f);
		vek_source_video_render(source);
		gs_texrender_end(target);
		gs_stage_texture(stage, gs_texrender_get_texture(target));

		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (gs_stagesurface_map(stage, &data, &linesize)) {
			picture.width = area_w;
			picture.height = area_h;
			picture.values.resize((size_t)area_w * area_h * 4);
			for (uint32_t y = 0; y < area_h; y++) {
				// Rows are located by linesize, which may be larger than the pixels' own 5120
				// bytes for 8-bit RGBA.
				const uint8_t *row = data + (size_t)y * linesize;
				float *out = picture.values.data() + (size_t)y * area_w * 4;
				// Float targets are copied unchanged and may exceed 0..1; other formats are taken
				// as four bytes per pixel in RGBA order.
				if (format == GS_RGBA32F)
					memcpy(out, row, (size_t)area_w * 4 * sizeof(float));
				else
					for (uint32_t i = 0; i < area_w * 4; i++)
						out[i] = (float)row[i] / 255.0f;
			}
			gs_stagesurface_unmap(stage);
		}
	}
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(target);
	vek_leave_graphics();
	// If the target or the mapping failed, the picture is still empty here and the test is marked
	// as failed, but the caller goes on.
	EXPECT_EQ(picture.width, area_w) << "nothing was read back";
	return picture;
}

} // namespace transitions_test
