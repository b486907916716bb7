/*
 * Brings the core up and down around each test and turns drawings into bytes the tests can
 * compare. SetUp installs the gate clock before the video starts and waits until the graphics
 * thread is parked, so ticks and draws made by a test don't race that thread's own frames. Sources
 * made through create belong to the fixture until TearDown. render goes through render_with to
 * render_raw, which handles the target, the graphics context and the readback.
 */
#include "picture_test.hpp"

#include <vek-internal.h>

#include <cmath>
#include <cstdlib>

namespace picture_test
{

::testing::AssertionResult near(const Rgba &got, const Rgba &want, int tolerance)
{
	// The tolerance is per channel and inclusive: with 2, a wanted 200 accepts 198 but not 197.
	if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
	    std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure()
	       << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a << ") want ("
	       << want.r << ", " << want.g << ", " << want.b << ", " << want.a << ")";
}

Rgba Pixels::at(uint32_t x, uint32_t y) const
{
	// Rows are packed without padding: in a picture 8 wide, pixel (1, 4) starts at byte (4 * 8 +
	// 1) * 4 = 132.
	const uint8_t *p = data.data() + ((size_t)y * width + x) * 4;
	return {p[0], p[1], p[2], p[3]};
}

std::string write_png(const fs::path &dir, const char *name, uint32_t cx, uint32_t cy,
		      const Rgba &colour)
{
	std::vector<uint8_t> raw;
	for (uint32_t i = 0; i < cx * cy; i++)
		raw.insert(raw.end(), {(uint8_t)colour.r, (uint8_t)colour.g, (uint8_t)colour.b,
				       (uint8_t)colour.a});
	return image_test::ffmpeg_encode(dir, raw, "rgba", (int)cx, (int)cy, name);
}

void PictureCore::SetUp()
{
	unsetenv("DISPLAY");
	const std::string config = module_config();
	ASSERT_TRUE(vek_startup("en-US", config.empty() ? nullptr : config.c_str(), nullptr));
	if (!real_time()) {
		struct vek_video_clock clock = gate.clock();
		vek_video_set_clock(&clock);
	}
	const auto [cx, cy] = canvas();
	struct vek_video_info ovi =
	    video_test::video_info(graphics_module(), cx, cy, cx, cy, VIDEO_FORMAT_BGRA);
	const int reset = vek_reset_video(&ovi);
	// The logged errors are reported first, because the assertion below leaves SetUp at once.
	if (reset != VEK_VIDEO_SUCCESS)
		for (const std::string &line : log.at(LOG_ERROR))
			ADD_FAILURE() << line;
	ASSERT_EQ(reset, VEK_VIDEO_SUCCESS);
	if (!real_time()) {
		ASSERT_TRUE(gate.wait_parked());
	}

	const std::string rundir = VEK_TEST_RUNDIR;
	const std::string name = module_name();
	vek_module_t *module = nullptr;
	ASSERT_EQ(vek_open_module(&module, module_file().c_str(),
				  (rundir + "/data/vek-plugins/" + name).c_str()),
		  MODULE_OPEN_SUCCESS);
	ASSERT_TRUE(vek_init_module(module));
}

void PictureCore::TearDown()
{
	for (vek_source_t *source : sources)
		vek_source_release(source);
	sources.clear();
	// A parked graphics thread must be able to run on before the shutdown can end it.
	gate.set_open(true);
	vek_shutdown();
	vek_video_set_clock(nullptr);
}

vek_source_t *PictureCore::create(const char *id, const char *name, const char *json)
{
	vek_data_t *settings = vek_data_create_from_json(json);
	vek_source_t *source = vek_source_create(id, name, settings, nullptr);
	vek_data_release(settings);
	// A null source is returned but not kept, so TearDown releases only sources that exist.
	if (source)
		sources.push_back(source);
	return source;
}

void PictureCore::tick(vek_source_t *source, float seconds)
{
	// The frame time moves before the tick, so the source sees the new time: 0.5 s adds 500000000
	// ns.
	__atomic_add_fetch(&vek->video.video_time, (uint64_t)llround(seconds * 1e9),
			   __ATOMIC_RELAXED);
	vek_enter_graphics();
	vek_source_video_tick(source, seconds);
	vek_leave_graphics();
}

Pixels PictureCore::render(vek_source_t *source, uint32_t cx, uint32_t cy)
{
	return render_with(cx, cy, [source] { vek_source_video_render(source); });
}

Pixels PictureCore::render_with(uint32_t cx, uint32_t cy, const std::function<void()> &draw)
{
	Pixels out;
	out.width = cx;
	out.height = cy;
	out.data = render_raw(cx, cy, GS_RGBA, GS_CS_SRGB, [&] {
		// Set inside render_raw's blend push and pop, so it doesn't outlast the drawing.
		gs_blend_function(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA);
		draw();
	});
	return out;
}

std::vector<uint8_t> PictureCore::render_raw(uint32_t cx, uint32_t cy, enum gs_color_format format,
					     enum gs_color_space space,
					     const std::function<void()> &draw)
{
	const size_t row = (size_t)cx * (format == GS_RGBA16F ? 8 : 4);
	std::vector<uint8_t> out;
	vek_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(format, GS_ZS_NONE);
	if (gs_texrender_begin_with_color_space(target, cx, cy, space)) {
		struct vec4 clear;
		vec4_zero(&clear);
		gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
		// One unit is one texel, with y growing downwards from the top row.
		gs_ortho(0.0f, (float)cx, 0.0f, (float)cy, -100.0f, 100.0f);
		gs_blend_state_push();
		draw();
		gs_blend_state_pop();
		gs_texrender_end(target);

		gs_stagesurface_t *stage = gs_stagesurface_create(cx, cy, format);
		gs_stage_texture(stage, gs_texrender_get_texture(target));
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (gs_stagesurface_map(stage, &data, &linesize)) {
			// Copied by row, since linesize may be larger than the row's own bytes.
			for (uint32_t y = 0; y < cy; y++)
				out.insert(out.end(), data + (size_t)y * linesize,
					   data + (size_t)y * linesize + row);
			gs_stagesurface_unmap(stage);
		}
		gs_stagesurface_destroy(stage);
	}
	gs_texrender_destroy(target);
	vek_leave_graphics();
	// If the target or the mapping fails, this records a failure and the resize fills in zeros, so
	// callers still get the full size.
	EXPECT_EQ(out.size(), row * cy);
	out.resize(row * cy);
	return out;
}

} // namespace picture_test
