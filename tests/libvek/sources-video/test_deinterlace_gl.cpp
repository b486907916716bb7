/* Deinterlacing drawn on llvmpipe: field-test frames made here (even and
 * odd rows in different colours, the previous frame in others) go through
 * the effect of each mode and every row is read back from the canvas. */

#include "source_gl_test.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

using namespace source_video_test;

namespace
{

constexpr uint32_t frame_w = 64, frame_h = 32;
constexpr uint64_t first_ts = 1000000000ULL;
/* 20 ms between the frames: the second field is due 10 ms after the
 * second frame was taken, before the next tick. */
constexpr uint64_t frame_gap = 20000000ULL;

using RowColour = std::function<Rgb(uint32_t)>;
using PixelColour = std::function<Rgb(uint32_t x, uint32_t y)>;

/* Current frame: a ramp on the even rows, one colour on the odd rows. */
Rgb ramp(uint32_t y)
{
	return {40 + 4 * (int)y, 100, 60};
}
const Rgb odd_colour = {200, 40, 160};

Rgb field_frame(uint32_t y)
{
	return y % 2 ? odd_colour : ramp(y);
}

/* Previous frame: colours of its own on both fields. */
Rgb previous_field_frame(uint32_t y)
{
	return y % 2 ? Rgb{90, 90, 220} : Rgb{30, 180, 30};
}

/* A still picture: the same vertical gradient in both frames. */
Rgb gradient(uint32_t y)
{
	return {20 + 6 * (int)y, 220 - 5 * (int)y, 100};
}

double to_linear(int code)
{
	const double c = code / 255.0;
	return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int to_code(double linear)
{
	const double c =
	    linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
	return (int)std::lround(c * 255.0);
}

/* Two colours mixed in linear light, as the effects sample sRGB frames. */
Rgb mix(const Rgb &a, const Rgb &b)
{
	auto m = [](int x, int y) { return to_code((to_linear(x) + to_linear(y)) / 2.0); };
	return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

void fill(TestFrame &t, const PixelColour &colour)
{
	for (uint32_t y = 0; y < frame_h; y++) {
		uint8_t *row = t.row(0, y);
		for (uint32_t x = 0; x < frame_w; x++) {
			const Rgb c = colour(x, y);
			row[4 * x] = (uint8_t)c.b;
			row[4 * x + 1] = (uint8_t)c.g;
			row[4 * x + 2] = (uint8_t)c.r;
			row[4 * x + 3] = 255;
		}
	}
}

/* Noise in every plane of a limited-range BT.709 frame. */
void fill_detail(TestFrame &t, uint32_t seed)
{
	for (size_t p = 0; p < t.planes.size(); p++)
		for (size_t i = 0; i < t.planes[p].size(); i++) {
			seed = seed * 1664525u + 1013904223u;
			t.planes[p][i] = (uint8_t)(seed >> 24);
		}
	float range_min[3], range_max[3];
	video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, t.frame.format,
					       t.frame.color_matrix, range_min, range_max);
	memcpy(t.frame.color_range_min, range_min, sizeof(range_min));
	memcpy(t.frame.color_range_max, range_max, sizeof(range_max));
	t.frame.full_range = false;
}

struct DeinterlaceGl : SourceGl {
	/* Waits until the source took the frame of that timestamp. */
	bool wait_taken(vek_source_t *source, uint64_t ts)
	{
		for (int i = 0; i < 600; i++) {
			{
				MutexGuard guard(&source->async_mutex);
				if (source->deinterlace_frame_ts == ts)
					return true;
			}
			counter->wait_frames(1);
		}
		return false;
	}

	/* Pushes the previous and then the current frame, each taken in a
	 * tick of its own, and gives back the canvas drawn after. */
	video_test::Frame show_pair(vek_source_t *source, const RowColour &previous,
				    const RowColour &current)
	{
		return show_pair(
		    source, [previous](uint32_t, uint32_t y) { return previous(y); },
		    [current](uint32_t, uint32_t y) { return current(y); });
	}

	video_test::Frame show_pair(vek_source_t *source, const PixelColour &previous,
				    const PixelColour &current)
	{
		TestFrame first(VIDEO_FORMAT_BGRA, frame_w, frame_h, first_ts);
		fill(first, previous);
		TestFrame second(VIDEO_FORMAT_BGRA, frame_w, frame_h, first_ts + frame_gap);
		fill(second, current);
		return show_frames(source, first, second);
	}

	/* The two frames, each taken in a tick of its own; the canvas after. */
	video_test::Frame show_frames(vek_source_t *source, TestFrame &first, TestFrame &second)
	{
		first.frame.timestamp = first_ts;
		vek_source_output_video(source, &first.frame);
		EXPECT_TRUE(wait_taken(source, first_ts));
		second.frame.timestamp = first_ts + frame_gap;
		vek_source_output_video(source, &second.frame);
		EXPECT_TRUE(wait_taken(source, first_ts + frame_gap));
		return canvas_after();
	}

	/* A top-first source in that mode shown two frames of noise of that
	 * format and width; the canvas after, and how many fields went into
	 * it as copies. */
	video_test::Frame show_noise(enum vek_deinterlace_mode mode, enum video_format format,
				     uint32_t width, uint64_t *copied = nullptr)
	{
		vek_source_t *source = interlaced_source(mode, VEK_DEINTERLACE_FIELD_ORDER_TOP);
		EXPECT_NE(source, nullptr);
		TestFrame first(format, width, frame_h, first_ts);
		fill_detail(first, 7);
		TestFrame second(format, width, frame_h, first_ts);
		fill_detail(second, 8);
		const video_test::Frame canvas = show_frames(source, first, second);
		vek_enter_graphics();
		if (copied)
			*copied = deinterlace_cpu_copied(source);
		vek_leave_graphics();
		vek_set_output_source(0, nullptr);
		vek_source_release(source);
		return canvas;
	}

	/* An unbuffered source in that mode and field order, shown on the
	 * canvas. */
	static vek_source_t *interlaced_source(enum vek_deinterlace_mode mode,
					       enum vek_deinterlace_field_order order)
	{
		vek_source_t *source =
		    vek_source_create("test_async", "interlaced", nullptr, nullptr);
		if (!source)
			return nullptr;
		vek_source_set_async_unbuffered(source, true);
		vek_source_set_deinterlace_mode(source, mode);
		vek_source_set_deinterlace_field_order(source, order);
		vek_set_output_source(0, source);
		return source;
	}

	/* Every pixel of the canvas within one level of the one wanted; the
	 * first few that are not are reported. */
	static void expect_pixels(const video_test::Frame &canvas,
				  const std::function<Rgb(uint32_t x, uint32_t y)> &want)
	{
		int wrong = 0;
		for (uint32_t y = 0; y < frame_h; y++)
			for (uint32_t x = 0; x < frame_w; x++) {
				const ::testing::AssertionResult same =
				    near(pixel(canvas, x, y), want(x, y), 1);
				if (!same && wrong++ < 8)
					ADD_FAILURE()
					    << "pixel " << x << ", " << y << ": " << same.message();
			}
		EXPECT_EQ(wrong, 0);
	}

	/* The middle column of the current or previous frame's texture, read
	 * back in graphics. */
	static std::vector<Rgb> column_of(vek_source_t *source, bool previous)
	{
		std::vector<Rgb> column;
		vek_enter_graphics();
		gs_texture_t *tex =
		    previous ? source->async_prev_textures[0] : source->async_textures[0];
		gs_stagesurface_t *stage = gs_stagesurface_create(frame_w, frame_h, GS_BGRA);
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (tex && stage) {
			gs_stage_texture(stage, tex);
			if (gs_stagesurface_map(stage, &data, &linesize)) {
				for (uint32_t y = 0; y < frame_h; y++) {
					const uint8_t *p =
					    data + (size_t)y * linesize + 4 * (frame_w / 2);
					column.push_back({p[2], p[1], p[0]});
				}
				gs_stagesurface_unmap(stage);
			}
		}
		gs_stagesurface_destroy(stage);
		vek_leave_graphics();
		return column;
	}
};

TEST_F(DeinterlaceGl, EachModeFillsTheFrameFromItsFields)
{
	const uint32_t last = frame_h - 1;
	const struct {
		const char *name;
		enum vek_deinterlace_mode mode;
		enum vek_deinterlace_field_order order;
		bool still;
		RowColour want;
	} cases[] = {
	    /* the top field, each row twice */
	    {"discard", VEK_DEINTERLACE_MODE_DISCARD, VEK_DEINTERLACE_FIELD_ORDER_TOP, false,
	     [](uint32_t y) { return ramp(y - y % 2); }},
	    /* a bottom-first source shows its bottom field first */
	    {"discard bottom first", VEK_DEINTERLACE_MODE_DISCARD,
	     VEK_DEINTERLACE_FIELD_ORDER_BOTTOM, false, [](uint32_t) { return odd_colour; }},
	    /* past half the frame the second field shows */
	    {"retro", VEK_DEINTERLACE_MODE_RETRO, VEK_DEINTERLACE_FIELD_ORDER_TOP, false,
	     [](uint32_t) { return odd_colour; }},
	    /* both fields mixed: each top-field row with the row below */
	    {"blend", VEK_DEINTERLACE_MODE_BLEND, VEK_DEINTERLACE_FIELD_ORDER_TOP, false,
	     [](uint32_t y) { return mix(ramp(y - y % 2), odd_colour); }},
	    /* second half: each bottom-field row with the current top row below */
	    {"blend 2x", VEK_DEINTERLACE_MODE_BLEND_2X, VEK_DEINTERLACE_FIELD_ORDER_TOP, false,
	     [last](uint32_t y) {
		     const uint32_t shown = y % 2 ? y : (y ? y - 1 : 1);
		     return mix(odd_colour, ramp(shown < last ? shown + 1 : shown - 1));
	     }},
	    /* the missing odd rows halfway between the ramp rows around them */
	    {"linear", VEK_DEINTERLACE_MODE_LINEAR, VEK_DEINTERLACE_FIELD_ORDER_TOP, false,
	     [last](uint32_t y) {
		     if (y % 2 == 0)
			     return ramp(y);
		     return y == last ? ramp(y - 1) : mix(ramp(y - 1), ramp(y + 1));
	     }},
	    {"linear 2x", VEK_DEINTERLACE_MODE_LINEAR_2X, VEK_DEINTERLACE_FIELD_ORDER_TOP, false,
	     [](uint32_t) { return odd_colour; }},
	    /* a still picture comes back whole */
	    {"yadif", VEK_DEINTERLACE_MODE_YADIF, VEK_DEINTERLACE_FIELD_ORDER_TOP, true, gradient},
	    {"yadif 2x", VEK_DEINTERLACE_MODE_YADIF_2X, VEK_DEINTERLACE_FIELD_ORDER_TOP, true,
	     gradient},
	    {"yadif bottom first", VEK_DEINTERLACE_MODE_YADIF, VEK_DEINTERLACE_FIELD_ORDER_BOTTOM,
	     true, gradient},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		vek_source_t *source =
		    vek_source_create("test_async", "interlaced", nullptr, nullptr);
		ASSERT_NE(source, nullptr);
		vek_source_set_async_unbuffered(source, true);
		vek_source_set_deinterlace_mode(source, c.mode);
		vek_source_set_deinterlace_field_order(source, c.order);
		EXPECT_EQ(vek_source_get_deinterlace_field_order(source), c.order);
		vek_set_output_source(0, source);

		const video_test::Frame canvas =
		    c.still ? show_pair(source, gradient, gradient)
			    : show_pair(source, previous_field_frame, field_frame);
		for (uint32_t y = 0; y < frame_h; y++)
			EXPECT_TRUE(near(pixel(canvas, frame_w / 2, y), c.want(y), 3))
			    << "row " << y;
		/* nothing beyond the frame */
		EXPECT_TRUE(near(pixel(canvas, frame_w / 2, frame_h + 4), {0, 0, 0}, 0));

		/* the two sets hold the two frames */
		const std::vector<Rgb> now = column_of(source, false);
		const std::vector<Rgb> before = column_of(source, true);
		ASSERT_EQ(now.size(), frame_h);
		ASSERT_EQ(before.size(), frame_h);
		for (uint32_t y = 0; y < frame_h; y++) {
			EXPECT_TRUE(near(now[y], c.still ? gradient(y) : field_frame(y), 0))
			    << "current row " << y;
			EXPECT_TRUE(
			    near(before[y], c.still ? gradient(y) : previous_field_frame(y), 0))
			    << "previous row " << y;
		}

		vek_set_output_source(0, nullptr);
		vek_source_release(source);
	}
}

/* Frames whose fields differ: over a gradient, a block sits near the top
 * left corner on the even rows, further right on the odd rows, and further
 * left in the previous frame; the lower half has a colour of its own. */
Rgb moving_block(uint32_t x, uint32_t y, int shift)
{
	const int left = 12 + shift + (y % 2 ? 6 : 0);
	if ((int)x >= left && (int)x < left + 14 && y >= 4 && y < 13)
		return {230, 200, 40};
	if (y >= frame_h / 2)
		return {60, 30 + 3 * (int)x, 140};
	return {20 + 3 * (int)x, 40 + 5 * (int)y, 90};
}

/* The motion-adaptive field as the effect computes it, in linear light:
 * shown rows kept, a missing row the mean of the fields around it in time,
 * kept within how much the picture moves, along the best of three edge
 * directions. */
std::vector<Rgb> yadif_reference(const PixelColour &previous, const PixelColour &current,
				 bool top_first, bool second)
{
	using Px = std::array<double, 3>;
	auto lin = [](const Rgb &c) { return Px{to_linear(c.r), to_linear(c.g), to_linear(c.b)}; };
	const int w = (int)frame_w, last = (int)frame_h - 1;
	auto at = [&](const PixelColour &f, int x, int y) {
		return lin(f((uint32_t)std::clamp(x, 0, w - 1), (uint32_t)std::clamp(y, 0, last)));
	};
	auto cur = [&](int x, int y) { return at(current, x, y); };
	auto prev = [&](int x, int y) { return at(previous, x, y); };
	auto before = [&](int x, int y) { return second ? cur(x, y) : prev(x, y); };
	auto mean = [](const Px &a, const Px &b) {
		return Px{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
	};
	auto score = [](const Px &a, const Px &b) {
		return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
	};
	const int first = top_first ? 0 : 1;
	const int shown = second ? 1 - first : first;

	std::vector<Rgb> out;
	for (int y = 0; y <= last; y++) {
		for (int x = 0; x < w; x++) {
			if (y % 2 == shown) {
				out.push_back(current((uint32_t)x, (uint32_t)y));
				continue;
			}
			const int up = y > 0 ? y - 1 : y + 1, down = y < last ? y + 1 : y - 1;
			const int up2 = y > 1 ? y - 2 : y, down2 = y < last - 1 ? y + 2 : y;
			const Px c = cur(x, up), e = cur(x, down);
			const Px b4 = before(x, y), af = cur(x, y);

			Px spatial = mean(c, e);
			double best = score(cur(x - 1, up), cur(x - 1, down)) + score(c, e) +
				      score(cur(x + 1, up), cur(x + 1, down));
			const double left = score(cur(x - 2, up), cur(x, down)) +
					    score(cur(x - 1, up), cur(x + 1, down)) +
					    score(c, cur(x + 2, down));
			if (left < best) {
				best = left;
				spatial = mean(cur(x - 1, up), cur(x + 1, down));
			}
			const double right = score(c, cur(x - 2, down)) +
					     score(cur(x + 1, up), cur(x - 1, down)) +
					     score(cur(x + 2, up), e);
			if (right < best)
				spatial = mean(cur(x + 1, up), cur(x - 1, down));

			Px result;
			for (int i = 0; i < 3; i++) {
				const double d = (b4[i] + af[i]) / 2;
				double diff = std::max(std::abs(b4[i] - af[i]) / 2,
						       (std::abs(prev(x, up)[i] - c[i]) +
							std::abs(prev(x, down)[i] - e[i])) /
							   2);
				if (y > 0 && y < last) {
					const double b = (before(x, up2)[i] + cur(x, up2)[i]) / 2;
					const double f =
					    (before(x, down2)[i] + cur(x, down2)[i]) / 2;
					const double most = std::max(std::max(d - e[i], d - c[i]),
								     std::min(b - c[i], f - e[i]));
					const double least = std::min(std::min(d - e[i], d - c[i]),
								      std::max(b - c[i], f - e[i]));
					diff = std::max(std::max(diff, least), -most);
				}
				result[i] = std::clamp(spatial[i], d - diff, d + diff);
			}
			out.push_back({to_code(result[0]), to_code(result[1]), to_code(result[2])});
		}
	}
	return out;
}

/* The motion-adaptive modes give, pixel for pixel, the fields worked out
 * here from a picture whose fields and frames differ. */
TEST_F(DeinterlaceGl, YadifMatchesTheFieldsWorkedOut)
{
	const PixelColour previous = [](uint32_t x, uint32_t y) { return moving_block(x, y, -6); };
	const PixelColour current = [](uint32_t x, uint32_t y) { return moving_block(x, y, 0); };
	const struct {
		const char *name;
		enum vek_deinterlace_mode mode;
		bool top_first, second;
	} cases[] = {
	    {"yadif", VEK_DEINTERLACE_MODE_YADIF, true, false},
	    {"yadif bottom first", VEK_DEINTERLACE_MODE_YADIF, false, false},
	    {"yadif 2x second field", VEK_DEINTERLACE_MODE_YADIF_2X, true, true},
	    {"yadif 2x bottom first, second field", VEK_DEINTERLACE_MODE_YADIF_2X, false, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		vek_source_t *source =
		    interlaced_source(c.mode, c.top_first ? VEK_DEINTERLACE_FIELD_ORDER_TOP
							  : VEK_DEINTERLACE_FIELD_ORDER_BOTTOM);
		ASSERT_NE(source, nullptr);

		const video_test::Frame canvas = show_pair(source, previous, current);
		const std::vector<Rgb> want =
		    yadif_reference(previous, current, c.top_first, c.second);
		expect_pixels(canvas, [&want](uint32_t x, uint32_t y) {
			return want[(size_t)y * frame_w + x];
		});

		vek_set_output_source(0, nullptr);
		vek_source_release(source);
	}
}

/* Luma of a frame whose fields differ: a block near the top left corner on
 * the even rows, further right on the odd ones (shift moves both), the
 * lower half with a ramp of its own. */
uint8_t field_luma(uint32_t x, uint32_t y, int shift)
{
	const int left = 12 + shift + (y % 2 ? 6 : 0);
	if ((int)x >= left && (int)x < left + 14 && y >= 4 && y < 14)
		return 220;
	return (uint8_t)(y < frame_h / 2 ? 30 + 2 * x + 3 * y : 90 + x);
}

/* A limited-range BT.709 frame of that luma and one chroma over the
 * frame, as I420 planes or converted here to BGRA. */
void fill_yuv(TestFrame &t, int shift, uint8_t u, uint8_t v)
{
	float matrix[16], range_min[3], range_max[3];
	video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, VIDEO_FORMAT_I420,
					       matrix, range_min, range_max);
	for (uint32_t y = 0; y < frame_h; y++) {
		uint8_t *row = t.row(0, y);
		for (uint32_t x = 0; x < frame_w; x++) {
			const uint8_t luma = field_luma(x, y, shift);
			if (t.frame.format == VIDEO_FORMAT_I420) {
				row[x] = luma;
				continue;
			}
			const float yuv[3] = {std::clamp(luma / 255.0f, range_min[0], range_max[0]),
					      std::clamp(u / 255.0f, range_min[1], range_max[1]),
					      std::clamp(v / 255.0f, range_min[2], range_max[2])};
			for (int c = 0; c < 3; c++) {
				const float *m = matrix + 4 * c;
				const float value =
				    m[0] * yuv[0] + m[1] * yuv[1] + m[2] * yuv[2] + m[3];
				row[4 * x + 2 - c] =
				    (uint8_t)std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f);
			}
			row[4 * x + 3] = 255;
		}
	}
	if (t.frame.format != VIDEO_FORMAT_I420)
		return;
	for (uint32_t cy = 0; cy < frame_h / 2; cy++) {
		memset(t.row(1, cy), u, frame_w / 2);
		memset(t.row(2, cy), v, frame_w / 2);
	}
	memcpy(t.frame.color_matrix, matrix, sizeof(matrix));
	memcpy(t.frame.color_range_min, range_min, sizeof(range_min));
	memcpy(t.frame.color_range_max, range_max, sizeof(range_max));
	t.frame.full_range = false;
}

/* On a software renderer the fields of I420 frames are computed on the CPU
 * before upload; each mode gives the picture its effect gives from the
 * same frames in RGB. */
TEST_F(DeinterlaceGl, CpuFieldsMatchTheEffects)
{
	const struct {
		const char *name;
		enum vek_deinterlace_mode mode;
		enum vek_deinterlace_field_order order;
	} cases[] = {
	    {"discard", VEK_DEINTERLACE_MODE_DISCARD, VEK_DEINTERLACE_FIELD_ORDER_TOP},
	    {"retro", VEK_DEINTERLACE_MODE_RETRO, VEK_DEINTERLACE_FIELD_ORDER_TOP},
	    {"blend", VEK_DEINTERLACE_MODE_BLEND, VEK_DEINTERLACE_FIELD_ORDER_TOP},
	    {"blend 2x", VEK_DEINTERLACE_MODE_BLEND_2X, VEK_DEINTERLACE_FIELD_ORDER_TOP},
	    {"linear bottom first", VEK_DEINTERLACE_MODE_LINEAR,
	     VEK_DEINTERLACE_FIELD_ORDER_BOTTOM},
	    {"linear 2x", VEK_DEINTERLACE_MODE_LINEAR_2X, VEK_DEINTERLACE_FIELD_ORDER_TOP},
	    {"yadif", VEK_DEINTERLACE_MODE_YADIF, VEK_DEINTERLACE_FIELD_ORDER_TOP},
	    {"yadif bottom first", VEK_DEINTERLACE_MODE_YADIF, VEK_DEINTERLACE_FIELD_ORDER_BOTTOM},
	    {"yadif 2x", VEK_DEINTERLACE_MODE_YADIF_2X, VEK_DEINTERLACE_FIELD_ORDER_TOP},
	};
	/* The effects draw the frames converted to BGRA here; the fields
	 * computed on the CPU come from the I420 frames. */
	auto draw = [&](enum vek_deinterlace_mode mode, enum vek_deinterlace_field_order order,
			bool on_cpu) {
		vek_enter_graphics();
		vek->video.deinterlace_on_cpu = on_cpu;
		vek_leave_graphics();
		vek_source_t *source = interlaced_source(mode, order);
		EXPECT_NE(source, nullptr);
		const enum video_format format = on_cpu ? VIDEO_FORMAT_I420 : VIDEO_FORMAT_BGRA;
		TestFrame first(format, frame_w, frame_h, first_ts);
		fill_yuv(first, -6, 90, 170);
		TestFrame second(format, frame_w, frame_h, first_ts);
		fill_yuv(second, 0, 150, 100);
		const video_test::Frame canvas = show_frames(source, first, second);
		vek_enter_graphics();
		EXPECT_EQ(source->deinterlace_cpu != nullptr, on_cpu);
		vek_leave_graphics();
		vek_set_output_source(0, nullptr);
		vek_source_release(source);
		return canvas;
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const video_test::Frame effects = draw(c.mode, c.order, false);
		const video_test::Frame cpu = draw(c.mode, c.order, true);
		expect_pixels(cpu,
			      [&effects](uint32_t x, uint32_t y) { return pixel(effects, x, y); });
		/* the picture is there, not black on both */
		EXPECT_FALSE(near(pixel(cpu, 20, 8), {0, 0, 0}, 10));
	}
}

/* The CPU fields go eight columns at a time; at widths that leave columns
 * over, of I420 and NV12 frames with detail in every plane, they are the
 * fields worked out a pixel at a time, byte for byte. */
TEST_F(DeinterlaceGl, CpuLanesGiveThePixelByPixelFields)
{
	const enum vek_deinterlace_mode modes[] = {
	    VEK_DEINTERLACE_MODE_BLEND, VEK_DEINTERLACE_MODE_LINEAR_2X, VEK_DEINTERLACE_MODE_YADIF,
	    VEK_DEINTERLACE_MODE_YADIF_2X};
	auto draw = [&](enum vek_deinterlace_mode mode, enum video_format format, uint32_t width,
			bool by_pixel) {
		vek_enter_graphics();
		vek->video.deinterlace_on_cpu = true;
		vek->video.deinterlace_by_pixel = by_pixel;
		vek_leave_graphics();
		return show_noise(mode, format, width);
	};

	for (enum vek_deinterlace_mode mode : modes)
		for (enum video_format format : {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12})
			for (uint32_t width : {frame_w - 3, frame_w - 11}) {
				SCOPED_TRACE(testing::Message()
					     << "mode " << mode << ", "
					     << get_video_format_name(format) << ", width " << width);
				const video_test::Frame lanes = draw(mode, format, width, false);
				const video_test::Frame by_pixel = draw(mode, format, width, true);
				ASSERT_FALSE(lanes.planes.empty());
				EXPECT_EQ(lanes.planes[0], by_pixel.planes[0]);
				/* the frames' detail is there, not one colour on both */
				std::array<bool, 256> reds = {};
				for (uint32_t y = 0; y < frame_h; y++)
					for (uint32_t x = 0; x < width; x++)
						reds[(size_t)pixel(lanes, x, y).r] = true;
				EXPECT_GT(std::count(reds.begin(), reds.end(), true), 64);
			}
	vek_enter_graphics();
	vek->video.deinterlace_by_pixel = false;
	vek_leave_graphics();
}

/* A source drawn by itself into RGBA and BGRA targets of its size on the
 * graphics thread, its field copied and then drawn; the bytes read back. */
struct TargetPictures {
	vek_source_t *source = nullptr;
	std::mutex mutex;
	/* by target (RGBA, BGRA) and by copied or drawn */
	std::vector<uint8_t> bytes[2][2];
	bool copied[2] = {};
	int taken = 0;

	bool done()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return taken == 4;
	}

	static void draw(void *param, uint32_t, uint32_t)
	{
		auto *self = static_cast<TargetPictures *>(param);
		std::lock_guard<std::mutex> lock(self->mutex);
		if (self->taken == 4)
			return;
		const int f = self->taken / 2;
		const bool drawn = self->taken % 2 == 1;
		const uint64_t before = deinterlace_cpu_copied(self->source);
		vek->video.deinterlace_field_drawn = drawn;
		self->bytes[f][drawn ? 1 : 0] = render(self->source, f ? GS_BGRA : GS_RGBA);
		vek->video.deinterlace_field_drawn = false;
		if (!drawn)
			self->copied[f] = deinterlace_cpu_copied(self->source) == before + 1;
		self->taken++;
	}

	static std::vector<uint8_t> render(vek_source_t *source, enum gs_color_format format)
	{
		std::vector<uint8_t> bytes;
		gs_texrender_t *target = gs_texrender_create(format, GS_ZS_NONE);
		gs_stagesurface_t *stage = gs_stagesurface_create(frame_w, frame_h, format);
		if (target && stage && gs_texrender_begin(target, frame_w, frame_h)) {
			gs_ortho(0.0f, (float)frame_w, 0.0f, (float)frame_h, -100.0f, 100.0f);
			vek_source_video_render(source);
			gs_texrender_end(target);
			gs_stage_texture(stage, gs_texrender_get_texture(target));
			uint8_t *data = nullptr;
			uint32_t linesize = 0;
			if (gs_stagesurface_map(stage, &data, &linesize)) {
				for (uint32_t y = 0; y < frame_h; y++)
					bytes.insert(bytes.end(), data + (size_t)y * linesize,
						     data + (size_t)y * linesize + 4 * frame_w);
				gs_stagesurface_unmap(stage);
			}
		}
		gs_stagesurface_destroy(stage);
		gs_texrender_destroy(target);
		return bytes;
	}
};

/* A CPU field that lands unscaled on the canvas goes into it as a copy:
 * the canvas holds, byte for byte, what drawing it gives. */
TEST_F(DeinterlaceGl, CpuFieldsCopiedAsDrawn)
{
	const enum vek_deinterlace_mode modes[] = {
	    VEK_DEINTERLACE_MODE_DISCARD, VEK_DEINTERLACE_MODE_BLEND_2X, VEK_DEINTERLACE_MODE_YADIF,
	    VEK_DEINTERLACE_MODE_YADIF_2X};
	auto draw = [&](enum vek_deinterlace_mode mode, bool drawn, uint64_t &copied) {
		vek_enter_graphics();
		vek->video.deinterlace_on_cpu = true;
		vek->video.deinterlace_field_drawn = drawn;
		vek_leave_graphics();
		return show_noise(mode, VIDEO_FORMAT_I420, frame_w, &copied);
	};

	for (enum vek_deinterlace_mode mode : modes) {
		SCOPED_TRACE(testing::Message() << "mode " << mode);
		uint64_t copies = 0, draws_copied = 0;
		const video_test::Frame copied = draw(mode, false, copies);
		const video_test::Frame drawn = draw(mode, true, draws_copied);
		EXPECT_GT(copies, 0u);
		EXPECT_EQ(draws_copied, 0u);
		ASSERT_FALSE(copied.planes.empty());
		EXPECT_EQ(copied.planes[0], drawn.planes[0]);
		/* the noise is there, in most codes of each colour */
		std::array<std::array<bool, 256>, 3> codes = {};
		for (uint32_t y = 0; y < frame_h; y++)
			for (uint32_t x = 0; x < frame_w; x++) {
				const Rgb p = pixel(copied, x, y);
				codes[0][(size_t)p.r] = codes[1][(size_t)p.g] =
				    codes[2][(size_t)p.b] = true;
			}
		for (const auto &seen : codes)
			EXPECT_GT(std::count(seen.begin(), seen.end(), true), 128);
		/* nothing beyond the frame */
		EXPECT_TRUE(near(pixel(copied, frame_w / 2, frame_h + 4), {0, 0, 0}, 0));
	}

	/* into targets of either byte order, drawn on the graphics thread */
	vek_source_t *source =
	    interlaced_source(VEK_DEINTERLACE_MODE_YADIF_2X, VEK_DEINTERLACE_FIELD_ORDER_TOP);
	ASSERT_NE(source, nullptr);
	TestFrame first(VIDEO_FORMAT_I420, frame_w, frame_h, first_ts);
	fill_detail(first, 5);
	TestFrame second(VIDEO_FORMAT_I420, frame_w, frame_h, first_ts);
	fill_detail(second, 6);
	show_frames(source, first, second);
	TargetPictures pictures;
	pictures.source = source;
	vek_add_main_render_callback(TargetPictures::draw, &pictures);
	for (int i = 0; i < 600 && !pictures.done(); i++)
		counter->wait_frames(1);
	vek_remove_main_render_callback(TargetPictures::draw, &pictures);
	ASSERT_TRUE(pictures.done());
	for (size_t f = 0; f < 2; f++) {
		SCOPED_TRACE(f ? "BGRA target" : "RGBA target");
		const std::vector<uint8_t> &copied = pictures.bytes[f][0];
		EXPECT_TRUE(pictures.copied[f]);
		ASSERT_EQ(copied.size(), (size_t)frame_w * frame_h * 4);
		EXPECT_EQ(copied, pictures.bytes[f][1]);
		EXPECT_NE(std::count(copied.begin(), copied.end(), copied[0]), (long)copied.size());
	}
	vek_set_output_source(0, nullptr);
	vek_source_release(source);
}

/* A kind that says it has no frame shows nothing, as without a mode. */
TEST_F(DeinterlaceGl, ClearedSourceShowsNothing)
{
	vek_source_t *source = vek_source_create("test_async", "interlaced", nullptr, nullptr);
	ASSERT_NE(source, nullptr);
	vek_source_set_async_unbuffered(source, true);
	vek_source_set_deinterlace_mode(source, VEK_DEINTERLACE_MODE_BLEND);
	vek_set_output_source(0, source);
	video_test::Frame canvas = show_pair(source, previous_field_frame, field_frame);
	EXPECT_TRUE(near(pixel(canvas, frame_w / 2, 1), mix(ramp(0), odd_colour), 3));

	vek_source_output_video(source, nullptr);
	canvas = canvas_after();
	for (uint32_t y = 0; y < frame_h; y += 5)
		EXPECT_TRUE(near(pixel(canvas, frame_w / 2, y), {0, 0, 0}, 0)) << "row " << y;

	vek_set_output_source(0, nullptr);
	vek_source_release(source);
}

} // namespace
