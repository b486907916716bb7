#pragma once

/* A core on the OpenGL back end whose graphics thread stays parked, so that
 * the test itself ticks and draws sources, with the picture module loaded
 * from the runnable tree. */

#include "image-test-files.hpp"
#include "video_test.hpp"

#include <vek.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace picture_test
{

namespace fs = std::filesystem;

struct Rgba {
	int r, g, b, a;
};

inline constexpr Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};

::testing::AssertionResult near(const Rgba &got, const Rgba &want, int tolerance = 2);

/* Pixels of a drawing, RGBA rows top first. */
struct Pixels {
	uint32_t width = 0, height = 0;
	std::vector<uint8_t> data;
	Rgba at(uint32_t x, uint32_t y) const;
};

/* An RGBA picture of one colour written as PNG by the ffmpeg tool. */
std::string write_png(const fs::path &dir, const char *name, uint32_t cx, uint32_t cy,
		      const Rgba &colour);

/* Registers the cut and fade transition kinds (see transition_kinds.cpp). */
void use_transition_kinds();

class PictureCore : public ::testing::Test
{
      protected:
	void SetUp() override;
	void TearDown() override;
	/* The module loaded from the runnable tree's vek-plugins/ and data/. */
	virtual const char *module_name() const { return "picture-source"; }
	/* Its file: the runnable tree's, unless the tests' build is needed. */
	virtual std::string module_file() const
	{
		return std::string(VEK_TEST_RUNDIR "/vek-plugins/") + module_name() + ".so";
	}
	/* The modules' configuration root handed to the core, if any. */
	virtual std::string module_config() const { return {}; }
	/* The base and output size of the core's video. */
	virtual std::pair<uint32_t, uint32_t> canvas() const { return {64, 64}; }
	/* The graphics module the core's video runs on. */
	virtual const char *graphics_module() const { return "libvek-opengl"; }
	/* True: the graphics thread runs on the real clock, ticking and
	 * rendering as in the program, and the test only watches. */
	virtual bool real_time() const { return false; }

	/* Draws the source into a cleared cx x cy target and reads it back. */
	Pixels render(vek_source_t *source, uint32_t cx, uint32_t cy);
	/* The same with a drawing of the caller's, made inside graphics with
	 * the projection set and blending by source alpha. */
	Pixels render_with(uint32_t cx, uint32_t cy, const std::function<void()> &draw);
	/* The bytes of a cx x cy target of `format` in `space` after a
	 * drawing of the caller's, made with the projection set. */
	std::vector<uint8_t> render_raw(uint32_t cx, uint32_t cy, enum gs_color_format format,
					enum gs_color_space space,
					const std::function<void()> &draw);
	/* One tick of the source as the graphics thread runs it; the video
	 * frame time moves on by the same amount. */
	void tick(vek_source_t *source, float seconds);
	vek_source_t *create(const char *id, const char *name, const char *json);

	video_test::LogCapture log;
	video_test::GateClock gate{1000000000ULL};
	std::vector<vek_source_t *> sources;
};

} // namespace picture_test
