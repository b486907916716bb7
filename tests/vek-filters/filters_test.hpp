#pragma once

/* The filters module and the picture module loaded from the runnable tree
 * on a core whose graphics thread stays parked: the test draws a picture
 * source through a filter into a texture, reads it back and compares it
 * with a CPU reference. */

#include "picture_test.hpp"

#include <functional>
#include <string>
#include <vector>

namespace filters_test
{

using picture_test::Pixels;
using picture_test::Rgba;
namespace fs = std::filesystem;

/* The colours of the test pictures. */
inline constexpr Rgba warm{200, 120, 60, 255}, cool{40, 90, 180, 255}, yellow{250, 240, 20, 255};

/* A picture the test writes and keeps for its references. */
struct Picture {
	uint32_t width = 0, height = 0;
	std::vector<Rgba> pixels;
	std::string file;
	Rgba at(uint32_t x, uint32_t y) const { return pixels[(size_t)y * width + x]; }
	/* The pixel with its eight neighbours all alike. */
	bool uniform_around(uint32_t x, uint32_t y) const;
	/* A rectangle of another colour. */
	void fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, Rgba colour);
};

/* Top half `top`, bottom half `bottom`, a quarter-size block of `corner`
 * in the top-left corner. */
Picture asymmetric(uint32_t cx, uint32_t cy, Rgba top, Rgba bottom, Rgba corner);
/* Writes RGBA rows as a PNG file of our own making; returns its path. */
std::string write_png_rgba(const fs::path &file, uint32_t cx, uint32_t cy,
			   const std::vector<uint8_t> &rgba);
/* Writes the picture as PNG (RGBA) into the folder and records the file. */
void write_picture(Picture &picture, const fs::path &dir, const char *name);

/* The asynchronous HDR test source "filters_test_hdr" and its frame: a
 * 16x16 P010 frame in Rec. 2100 PQ, a bright top half, a dim bottom half
 * and a coloured block at the top left. */
void register_hdr_kind();
void push_pq_frame(vek_source_t *source);

float srgb_decode(int code);
int srgb_encode(float linear);
int clamp_code(double v);

class FilterCore : public picture_test::PictureCore
{
      protected:
	void SetUp() override;
	/* The module's data folder. */
	virtual fs::path data_dir();

	/* The picture as a source with one filter of kind `id` attached;
	 * null filter when the kind gives no instance. */
	vek_source_t *picture_source(const Picture &picture);
	vek_source_t *attach(vek_source_t *source, const char *id, const std::string &json);
	/* Ticks the source and its filters once by `seconds`. */
	void tick_all(vek_source_t *source, float seconds = 0.0f);
	/* Draws the source with its filters at the picture's size, blending
	 * as an SDR canvas does unless `blend` is given. */
	Pixels draw(vek_source_t *source, uint32_t cx, uint32_t cy,
		    const std::function<void()> &blend = nullptr);

	/* Resets video to a canvas size and frame rate; the graphics thread
	 * is parked again after. */
	void reset_canvas(uint32_t cx, uint32_t cy, uint32_t fps_num = 30, uint32_t fps_den = 1);

	/* Compares every pixel of a drawing with the reference, naming the
	 * first few that differ. */
	using Reference = std::function<Rgba(const Picture &, uint32_t x, uint32_t y)>;
	::testing::AssertionResult matches(const Pixels &got, const Picture &picture,
					   const Reference &reference, int tolerance = 2,
					   bool interior_only = false);
	::testing::AssertionResult matches(const Pixels &got, const Picture &picture,
					   const std::function<Rgba(Rgba)> &reference,
					   int tolerance = 2, bool interior_only = false);

	fs::path dir;
	vek_module_t *filters_module = nullptr;
};

} // namespace filters_test
