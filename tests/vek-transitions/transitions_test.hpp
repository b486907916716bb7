#pragma once

/* The transitions module loaded into a core on the OpenGL back end
 * (llvmpipe) with its graphics thread parked: the test ticks and renders
 * the transitions itself, into texture targets it reads back. The sides are
 * test sources that fill a solid colour and carry audio. */

#include "../libvek/video/video_test.hpp"

#include <vek-internal.h>

#include <cmath>
#include <string>
#include <vector>

namespace transitions_test
{

constexpr uint32_t area_w = 1280, area_h = 720;

struct Rgba8 {
	int r, g, b, a;
};

/* A picture read back from a target: RGBA, 0..1 per channel. */
struct Picture {
	uint32_t width = 0, height = 0;
	std::vector<float> values;

	/* Outside the picture (or of an empty one): all -1, which no check
	 * takes for a colour. */
	const float *at(uint32_t x, uint32_t y) const
	{
		static const float none[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
		if (x >= width || y >= height)
			return none;
		return values.data() + ((size_t)y * width + x) * 4;
	}
	/* As bytes, for 8-bit targets. */
	Rgba8 bytes(uint32_t x, uint32_t y) const
	{
		const float *p = at(x, y);
		auto b = [](float v) { return (int)std::lround(v * 255.0f); };
		return {b(p[0]), b(p[1]), b(p[2]), b(p[3])};
	}
};

/* The two sides of the picture tests as stored (sRGB-encoded),
 * 0xAABBGGRR, and read back as bytes. */
constexpr uint32_t abgr_a = 0xFF0028C8, abgr_b = 0xFFDC3C00;
constexpr Rgba8 colour_a = {200, 40, 0, 255}, colour_b = {0, 60, 220, 255};

::testing::AssertionResult near(const Rgba8 &got, const Rgba8 &want, int tolerance);

inline double srgb_to_linear(double c)
{
	return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline double linear_to_srgb(double c)
{
	return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

/* The curves of the kinds, written out again from their definitions. */
inline double ease(double t)
{
	return t < 0.5 ? 4.0 * t * t * t : (t - 1.0) * (2.0 * t - 2.0) * (2.0 * t - 2.0) + 1.0;
}

inline double smooth(double x)
{
	return (3.0 - 2.0 * x) * x * x;
}

/* Opens and initialises the module of the runnable tree with its data
 * folder at data_dir. */
bool load_transitions_module(const std::string &data_dir);
std::string rundir_path(const std::string &relative);

/* A side: a solid colour (0xAABBGGRR) at area_w x area_h. */
vek_source_t *make_side(const char *name, uint32_t abgr, enum gs_color_space space = GS_CS_SRGB);

/* A side as the audio tick leaves it: ready at ts, each channel at a
 * constant level. */
void set_side_audio(vek_source_t *side, uint64_t ts, const std::vector<float> &channel_levels);

class TransitionsGl : public ::testing::Test
{
      protected:
	/* the graphics thread's clock and the transitions' test clock */
	static constexpr uint64_t t0 = 1000000000ull;

	void SetUp() override;
	void TearDown() override;
	/* The data folder the module is opened with. */
	virtual std::string data_dir() { return rundir_path("data/vek-plugins/vek-transitions"); }

	/* A private transition of that kind, its settings applied. */
	vek_source_t *make_transition(const char *id, const char *json = "{}");
	/* Runs the transition from A (may be null) to B (null: to nothing)
	 * in manual mode, at progress t. */
	void run_at(vek_source_t *tr, vek_source_t *a, vek_source_t *b, float t);
	/* What the graphics thread does each frame for a source; here on the
	 * test's thread. */
	void tick(vek_source_t *source);
	/* Ticks the source, draws it into a fresh area_w x area_h target of
	 * that format and colour space and reads it back. */
	Picture render(vek_source_t *source, enum gs_color_format format = GS_RGBA,
		       enum gs_color_space space = GS_CS_SRGB);

	video_test::LogCapture log;
	video_test::GateClock gate{t0};
	std::vector<vek_source_t *> owned;
};

} // namespace transitions_test
