/* Sources drawn on the OpenGL back end (llvmpipe), read back through a raw
 * video callback: asynchronous frames of every format converted to RGB,
 * and filter chains. */

#include "source_gl_test.hpp"
#include "upright_picture.hpp"

#include <cmath>

using namespace source_video_test;

namespace
{

// Fills frames with known colours, hands them to a source, and compares pixels of the canvas with
// values worked out on the CPU. The fill helpers write both the samples and the matching
// conversion matrix into a TestFrame; a test then outputs it, waits with wait_width for it to
// arrive, and samples canvas_after(). FilterGl adds ownership of sources and a record of draw
// calls, from which one_frame cuts a single frame. The linear child and the spaced kind's colour
// space are state shared beyond one test, so the tests that change them set them back at their
// end.
const Rgb bars[] = {{200, 100, 50}, {50, 200, 100}, {100, 50, 200}, {180, 180, 180},
		    {30, 30, 30},   {220, 200, 40}, {40, 200, 220}, {200, 40, 200}};
// Even, so a pair of columns sharing one chroma sample does not straddle two bars; eight bars of 8
// fill a 64 pixel row once.
constexpr uint32_t bar_width = 8;

/* Rec. 709 codes of an sRGB-encoded colour at the given bit depth. */
struct Yuv16 {
	uint32_t y, u, v;
};

// Weights the encoded channels into luma and scales the colour differences into -0.5 to 0.5. Grey
// 180 gives y = 0.706: partial range makes it 16 + 219 * 0.706 = 170.6, so code 171 at 8 bits and
// 682 at 10 bits, with u and v at 128 and 512.
Yuv16 to_yuv(const Rgb &c, bool full, int bits)
{
	const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
	const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
	const double u = (b - y) / 1.8556, v = (r - y) / 1.5748;
	// The range limits are stated for 8 bits; at 10 bits scale is 4 and max is 1023.
	const double scale = (double)(1u << (bits - 8));
	const double max = (double)((1u << bits) - 1);
	if (full)
		return {(uint32_t)lround(y * max), (uint32_t)lround(128.0 * scale + u * max),
			(uint32_t)lround(128.0 * scale + v * max)};
	return {(uint32_t)lround((16.0 + 219.0 * y) * scale),
		(uint32_t)lround((128.0 + 224.0 * u) * scale),
		(uint32_t)lround((128.0 + 224.0 * v) * scale)};
}

int bits_of(enum video_format format)
{
	return format == VIDEO_FORMAT_I010 || format == VIDEO_FORMAT_P010 ? 10 : 8;
}

// Stores the low byte first; v must fit 16 bits, as 1023 << 6 = 65472 still does.
void put16(uint8_t *at, uint32_t v)
{
	at[0] = (uint8_t)(v & 0xff);
	at[1] = (uint8_t)(v >> 8);
}

/* Fills the frame with the bars, each 8 pixels wide, in its own format. */
void fill_bars(TestFrame &t, bool full)
{
	vek_source_frame &f = t.frame;
	const enum video_format format = f.format;
	const int bits = bits_of(format);
	auto colour_at = [&](uint32_t x) { return bars[(x / bar_width) % std::size(bars)]; };
	auto yuv_at = [&](uint32_t x) { return to_yuv(colour_at(x), full, bits); };
	const uint32_t w = f.width, h = f.height;
	// Rounded up so an odd last column or row still gets a chroma sample: 63x35 has 32x18 of them.
	const uint32_t w2 = (w + 1) / 2, h2 = (h + 1) / 2;

	for (uint32_t y = 0; y < h; y++) {
		for (uint32_t x = 0; x < w; x++) {
			const Yuv16 c = yuv_at(x);
			const Rgb rgb = colour_at(x);
			switch (format) {
			case VIDEO_FORMAT_I420:
			case VIDEO_FORMAT_NV12:
			case VIDEO_FORMAT_I444:
			case VIDEO_FORMAT_I422:
			case VIDEO_FORMAT_I40A:
			case VIDEO_FORMAT_Y800:
				t.row(0, y)[x] = (uint8_t)c.y;
				if (format == VIDEO_FORMAT_I40A)
					t.row(3, y)[x] = 255;
				break;
			case VIDEO_FORMAT_I010:
			case VIDEO_FORMAT_P010:
				// P010 carries its 10 bits at the top of the 16-bit word, I010 at the bottom: luma
				// 682 is stored as 43648 or as 682.
				put16(t.row(0, y) + 2 * x,
				      format == VIDEO_FORMAT_P010 ? c.y << 6 : c.y);
				break;
			case VIDEO_FORMAT_YUY2:
				t.row(0, y)[2 * x] = (uint8_t)c.y;
				break;
			case VIDEO_FORMAT_UYVY:
				t.row(0, y)[2 * x + 1] = (uint8_t)c.y;
				break;
			case VIDEO_FORMAT_BGR3:
				t.row(0, y)[3 * x] = (uint8_t)rgb.b;
				t.row(0, y)[3 * x + 1] = (uint8_t)rgb.g;
				t.row(0, y)[3 * x + 2] = (uint8_t)rgb.r;
				break;
			case VIDEO_FORMAT_RGBA: {
				/* limited-range RGB squeezes 0-255 into 16-235 */
				auto code = [&](int v) {
					// Partial range turns 200 into 16 + 200 * 219 / 255 = 187.8, stored as 188.
					return (uint8_t)(full ? v
							      : lround(16.0 + v * 219.0 / 255.0));
				};
				uint8_t *p = t.row(0, y) + 4 * x;
				p[0] = code(rgb.r), p[1] = code(rgb.g), p[2] = code(rgb.b),
				p[3] = 255;
				break;
			}
			default:
				break;
			}
		}
	}

	/* chroma: one sample for each pair of columns (and rows for 4:2:0) */
	const bool half_rows = format == VIDEO_FORMAT_I420 || format == VIDEO_FORMAT_NV12 ||
			       format == VIDEO_FORMAT_I40A || format == VIDEO_FORMAT_I010 ||
			       format == VIDEO_FORMAT_P010;
	// The 4:2:2 formats halve only the columns and I444 halves neither. Y800, BGR3 and RGBA pass
	// through this loop without writing, by the default branch.
	const uint32_t chroma_rows = half_rows ? h2 : h;
	for (uint32_t y = 0; y < chroma_rows; y++) {
		for (uint32_t cx = 0; cx < (format == VIDEO_FORMAT_I444 ? w : w2); cx++) {
			// The sample is taken from the left column of its pair, which is inside the frame even
			// for odd widths: with w = 63 the last cx is 31 and x is 62.
			const uint32_t x = format == VIDEO_FORMAT_I444 ? cx : cx * 2;
			const Yuv16 c = yuv_at(x);
			switch (format) {
			case VIDEO_FORMAT_I420:
			case VIDEO_FORMAT_I444:
			case VIDEO_FORMAT_I422:
			case VIDEO_FORMAT_I40A:
				t.row(1, y)[cx] = (uint8_t)c.u;
				t.row(2, y)[cx] = (uint8_t)c.v;
				break;
			case VIDEO_FORMAT_NV12:
				t.row(1, y)[2 * cx] = (uint8_t)c.u;
				t.row(1, y)[2 * cx + 1] = (uint8_t)c.v;
				break;
			case VIDEO_FORMAT_I010:
				put16(t.row(1, y) + 2 * cx, c.u);
				put16(t.row(2, y) + 2 * cx, c.v);
				break;
			case VIDEO_FORMAT_P010:
				// U and V are interleaved 16-bit words, so one pair of columns takes 4 bytes.
				put16(t.row(1, y) + 4 * cx, c.u << 6);
				put16(t.row(1, y) + 4 * cx + 2, c.v << 6);
				break;
			case VIDEO_FORMAT_YUY2:
				// Each 4 bytes hold two pixels as Y U Y V; UYVY below swaps each luma byte with
				// its chroma neighbour.
				t.row(0, y)[4 * cx + 1] = (uint8_t)c.u;
				t.row(0, y)[4 * cx + 3] = (uint8_t)c.v;
				break;
			case VIDEO_FORMAT_UYVY:
				t.row(0, y)[4 * cx] = (uint8_t)c.u;
				t.row(0, y)[4 * cx + 2] = (uint8_t)c.v;
				break;
			default:
				break;
			}
		}
	}

	// The matrix must be asked for with the same range that to_yuv used, or the conversion would
	// expand codes that were not squeezed.
	float matrix[16], range_min[3], range_max[3];
	video_format_get_parameters_for_format(VIDEO_CS_709,
					       full ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL,
					       format, matrix, range_min, range_max);
	memcpy(f.color_matrix, matrix, sizeof(matrix));
	memcpy(f.color_range_min, range_min, sizeof(range_min));
	memcpy(f.color_range_max, range_max, sizeof(range_max));
	f.full_range = full;
}

/* Grey of a Y800 frame: the luma of the bar, in RGB. */
Rgb grey_of(const Rgb &c)
{
	// Works on 0-255 values directly: the first bar gives 42.5 + 71.5 + 3.6 = 117.65, so grey 118.
	const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
	const int v = (int)lround(y);
	return {v, v, v};
}

TEST_F(SourceGl, ConvertsEveryFormat)
{
	vek_source_t *source = vek_source_create("test_async", "async", nullptr, nullptr);
	ASSERT_NE(source, nullptr);
	vek_set_output_source(0, source);

	/* Drawn straight into the view, or inside a parent that draws in
	 * linear sRGB (as scenes do; the 16-bit float textures of deep
	 * formats hold linear light). Y800, BGR3 and RGB frames take their
	 * range from the frame2 form only. */
	vek_source_t *parent = vek_source_create("test_linear_parent", "parent", nullptr, nullptr);
	ASSERT_NE(parent, nullptr);
	set_linear_child(source);

	// frame2 chooses vek_source_output_video2, which carries the range as an enumeration; linear
	// shows the parent instead of the source. The odd sizes exercise the rounded-up chroma planes.
	const struct {
		enum video_format format;
		uint32_t width, height;
		bool full;
		bool frame2;
		bool linear;
	} cases[] = {
	    {VIDEO_FORMAT_I420, 64, 36, false, false, false},
	    {VIDEO_FORMAT_I420, 63, 35, false, false, false},
	    {VIDEO_FORMAT_I420, 64, 36, false, false, true},
	    {VIDEO_FORMAT_NV12, 64, 36, false, false, false},
	    {VIDEO_FORMAT_NV12, 61, 33, false, false, false},
	    {VIDEO_FORMAT_I444, 64, 36, false, false, false},
	    {VIDEO_FORMAT_I422, 63, 36, false, false, false},
	    {VIDEO_FORMAT_YUY2, 64, 36, false, false, false},
	    {VIDEO_FORMAT_UYVY, 62, 36, false, false, false},
	    {VIDEO_FORMAT_I40A, 64, 36, false, false, false},
	    {VIDEO_FORMAT_Y800, 64, 36, true, false, false},
	    {VIDEO_FORMAT_Y800, 64, 36, false, true, false},
	    {VIDEO_FORMAT_BGR3, 64, 36, true, false, false},
	    {VIDEO_FORMAT_P010, 64, 36, false, false, true},
	    {VIDEO_FORMAT_I010, 63, 35, false, false, true},
	    {VIDEO_FORMAT_I420, 64, 36, true, false, false},
	    {VIDEO_FORMAT_RGBA, 64, 36, true, true, false},
	    {VIDEO_FORMAT_RGBA, 64, 36, false, true, false},
	};
	uint64_t ts = 1000000000ULL;
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(get_video_format_name(c.format)) + " " +
			     std::to_string(c.width) + "x" + std::to_string(c.height) +
			     (c.full ? " full" : " partial") + (c.linear ? " linear" : ""));
		vek_set_output_source(0, c.linear ? parent : source);
		TestFrame frame(c.format, c.width, c.height, ts += 1000000000ULL);
		fill_bars(frame, c.full);
		/* a fresh clock for each case: the null frame resets it */
		vek_source_output_video(source, nullptr);
		if (c.frame2) {
			vek_source_frame2 f2 = {};
			memcpy(f2.data, frame.frame.data, sizeof(f2.data));
			memcpy(f2.linesize, frame.frame.linesize, sizeof(f2.linesize));
			f2.width = c.width;
			f2.height = c.height;
			f2.timestamp = frame.frame.timestamp;
			f2.format = c.format;
			f2.range = c.full ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL;
			memcpy(f2.color_matrix, frame.frame.color_matrix, sizeof(f2.color_matrix));
			memcpy(f2.color_range_min, frame.frame.color_range_min,
			       sizeof(f2.color_range_min));
			memcpy(f2.color_range_max, frame.frame.color_range_max,
			       sizeof(f2.color_range_max));
			vek_source_output_video2(source, &f2);
		} else {
			vek_source_output_video(source, &frame.frame);
		}

		ASSERT_TRUE(wait_width(source, c.width));
		const video_test::Frame canvas = canvas_after();
		EXPECT_EQ(vek_source_get_base_width(source), c.width);
		EXPECT_EQ(vek_source_get_base_height(source), c.height);
		// The bound keeps the sampled centre inside the frame; at width 61 the last bar is still
		// sampled, at 7 * 8 + 4 = 60.
		for (uint32_t bar = 0; bar * bar_width + 4 < c.width; bar++) {
			const uint32_t x = bar * bar_width + 4, y = c.height / 2;
			Rgb want = bars[bar % std::size(bars)];
			if (c.format == VIDEO_FORMAT_Y800)
				want = grey_of(want);
			EXPECT_TRUE(near(pixel(canvas, x, y), want, 3)) << "bar " << bar;
		}
		/* nothing drawn beyond the frame */
		EXPECT_TRUE(near(pixel(canvas, canvas_w - 1, canvas_h - 1), {0, 0, 0}, 0));
	}
	vek_set_output_source(0, nullptr);
	// Cleared while the source still exists, so no stale pointer is left behind for later tests.
	set_linear_child(nullptr);
	vek_source_release(parent);
	vek_source_release(source);
}

} // namespace

namespace
{

// Holds one reference to each source made, so a test can leave at a failed assertion without
// releasing by hand.
struct FilterGl : SourceGl {
	std::vector<vek_source_t *> made;

	void TearDown() override
	{
		// The output channel is emptied before the releases, so the sources are no longer on show
		// when they go.
		vek_set_output_source(0, nullptr);
		for (vek_source_t *s : made)
			vek_source_release(s);
		SourceGl::TearDown();
	}

	vek_source_t *make(const char *id, const char *name)
	{
		vek_source_t *s = vek_source_create(id, name, nullptr, nullptr);
		EXPECT_NE(s, nullptr) << id;
		made.push_back(s);
		return s;
	}

	/* The colour in the middle of the picture, the calls of one frame. */
	Rgb shown(std::vector<std::string> *frame_calls = nullptr)
	{
		// The first canvas_after lets earlier changes reach the picture; the record is cleared
		// only then, so it holds calls made after the change. Recording may begin in the middle of
		// a frame and span several, which one_frame sorts out.
		canvas_after();
		clear_calls();
		const video_test::Frame canvas = canvas_after();
		if (frame_calls) {
			/* the calls of one whole frame, from its first picture */
			std::vector<std::string> all = calls();
			*frame_calls = all;
		}
		return pixel(canvas, picture_side / 2, picture_side / 2);
	}

	static Rgb scaled(double f)
	{
		// Scales the stored codes, not linear light: a test_tint without settings is expected to
		// give f = 0.5, two of them 0.25.
		return {(int)lround(picture_colour[0] * f), (int)lround(picture_colour[1] * f),
			(int)lround(picture_colour[2] * f)};
	}
};

/* The calls of the first complete frame in a record of several. */
std::vector<std::string> one_frame(const std::vector<std::string> &all,
				   const std::string &first_call)
{
	std::vector<std::string> frame;
	size_t start = 0;
	// Skips the tail of a frame that was under way when recording began. If first_call is absent,
	// start reaches the end and the result is empty.
	while (start < all.size() && all[start] != first_call)
		start++;
	for (size_t i = start; i < all.size(); i++) {
		if (i > start && all[i] == first_call)
			break;
		frame.push_back(all[i]);
	}
	return frame;
}

TEST_F(FilterGl, ChainDrawsOutermostFirst)
{
	vek_source_t *source = make("test_picture", "picture");
	vek_set_output_source(0, source);
	EXPECT_TRUE(near(shown(), scaled(1.0), 3));

	vek_source_t *a = make("test_tint", "A");
	vek_source_t *b = make("test_tint", "B");
	vek_source_filter_add(source, a);
	vek_source_filter_add(source, b);
	ASSERT_EQ(vek_source_filter_count(source), 2u);
	// Adding puts the new filter at index 0, so the one added last is outermost and is drawn
	// first.
	EXPECT_EQ(source->filters.array[0], b);
	EXPECT_EQ(source->filters.array[1], a);

	std::vector<std::string> record;
	EXPECT_TRUE(near(shown(&record), scaled(0.25), 3));
	// Each filter draws its target between its own begin and end, hence the nesting around the
	// picture.
	EXPECT_EQ(one_frame(record, "B begin"),
		  (std::vector<std::string>{"B begin", "A begin", "picture", "A end", "B end"}));

	/* a disabled filter hands the picture on unchanged */
	vek_source_set_enabled(a, false);
	EXPECT_TRUE(near(shown(&record), scaled(0.5), 3));
	EXPECT_EQ(one_frame(record, "B begin"),
		  (std::vector<std::string>{"B begin", "picture", "B end"}));

	/* a disabled source with filters draws nothing */
	vek_source_set_enabled(a, true);
	// A is enabled again first, so only the source's own flag can account for the black canvas.
	vek_source_set_enabled(source, false);
	EXPECT_TRUE(near(shown(), {0, 0, 0}, 0));
}

TEST_F(FilterGl, BypassAddsNoTexture)
{
	vek_source_t *source = make("test_picture", "picture");
	vek_source_t *bypass = make("test_bypass", "direct");
	vek_source_filter_add(source, bypass);
	vek_set_output_source(0, source);

	std::vector<std::string> record;
	EXPECT_TRUE(near(shown(&record), scaled(0.5), 3));
	// Here the picture follows the filter's end rather than sitting inside it, because nothing is
	// captured into a texture first.
	EXPECT_EQ(one_frame(record, "direct begin"),
		  (std::vector<std::string>{"direct begin", "direct end", "picture"}));
	/* the parent was drawn straight into the canvas */
	vek_enter_graphics();
	EXPECT_EQ(bypass->filter_texrender, nullptr);
	EXPECT_EQ(source->color_space_texrender, nullptr);
	vek_leave_graphics();

	/* with a filter between it and its parent it renders through a
	 * texture of its own */
	vek_source_t *tint = make("test_tint", "tint");
	vek_source_filter_add(source, tint);
	// A new filter lands outermost; moving it to the top puts it next to the source, so the bypass
	// filter now targets the tint and the halves multiply to 0.25.
	vek_source_filter_set_order(source, tint, VEK_ORDER_MOVE_TOP);
	EXPECT_TRUE(near(shown(), scaled(0.25), 3));
	EXPECT_NE(tint->filter_texrender, nullptr);
	EXPECT_NE(bypass->filter_texrender, nullptr);
}

TEST_F(FilterGl, KindSpacesReachTheCanvas)
{
	/* The picture's codes are taken as values of the space the kind
	 * reports; an SDR canvas gets them straight, or through the kind's
	 * own target and a technique that brings them to SDR. */
	auto encode = [](double linear) {
		// sRGB encoding of a linear value, with its straight segment near black. A picture code of
		// 128, read as linear 0.502, would come out as 188.
		const double v =
		    linear <= 0.0031308 ? 12.92 * linear : 1.055 * pow(linear, 1.0 / 2.4) - 0.055;
		return (int)lround(v * 255.0);
	};
	auto through = [&](double factor) {
		// The factor is applied in linear light, before encoding; at 80 / 300 the same 128 would
		// become 102.
		return Rgb{encode(picture_colour[0] / 255.0 * factor),
			   encode(picture_colour[1] / 255.0 * factor),
			   encode(picture_colour[2] / 255.0 * factor)};
	};
	const struct {
		enum gs_color_space space;
		bool own_target;
		Rgb want;
	} cases[] = {
	    {GS_CS_SRGB, false, scaled(1.0)},
	    {GS_CS_SRGB_16F, false, scaled(1.0)},
	    /* "DrawTonemap": below its knee the values pass unchanged */
	    {GS_CS_709_EXTENDED, true, through(1.0)},
	    /* "DrawMultiplyTonemap" with 80 / white (300 nits) */
	    {GS_CS_709_SCRGB, true, through(80.0 / 300.0)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.space);
		set_spaced_color_space(c.space);
		// A new source for each case, so a texture kept from the case before cannot decide the
		// own_target check.
		vek_source_t *source = make("test_spaced", "spaced");
		vek_set_output_source(0, source);
		EXPECT_TRUE(near(shown(), c.want, 3));
		vek_enter_graphics();
		EXPECT_EQ(source->color_space_texrender != nullptr, c.own_target);
		vek_leave_graphics();
		vek_set_output_source(0, nullptr);
	}
	set_spaced_color_space(GS_CS_SRGB);
}

} // namespace

namespace
{

TEST_F(SourceGl, QuarterTurnSwapsThePicture)
{
	/* Turned by 90 degrees the frame's columns become rows: the bar at
	 * column x lands on row width - 1 - x, and the picture is as wide as
	 * the frame was tall. */
	vek_source_t *source = vek_source_create("test_async", "turned", nullptr, nullptr);
	ASSERT_NE(source, nullptr);
	vek_set_output_source(0, source);
	vek_source_set_async_rotation(source, 90);

	constexpr uint32_t w = 64, h = 36;
	TestFrame frame(VIDEO_FORMAT_I420, w, h, 2000000000ULL);
	fill_bars(frame, false);
	vek_source_output_video(source, &frame.frame);

	// The turned picture is 36 wide, so waiting for h also waits for the rotation to take effect.
	ASSERT_TRUE(wait_width(source, h));
	const video_test::Frame canvas = canvas_after();
	EXPECT_EQ(vek_source_get_base_width(source), h);
	EXPECT_EQ(vek_source_get_base_height(source), w);
	for (uint32_t bar = 0; bar * bar_width + 4 < w; bar++) {
		// Bar 0, centred on column 4, is expected on row 59, and bar 7, on column 60, on row 3.
		const uint32_t y = w - 1 - (bar * bar_width + 4);
		EXPECT_TRUE(near(pixel(canvas, h / 2, y), bars[bar % std::size(bars)], 3))
		    << "bar " << bar;
	}
	/* nothing beyond the turned picture's width */
	EXPECT_TRUE(near(pixel(canvas, h + 2, canvas_h / 2), {0, 0, 0}, 0));

	vek_set_output_source(0, nullptr);
	vek_source_release(source);
}

} // namespace

namespace
{

/* The kind-drawing table's rows into HDR canvases: the source is drawn by
 * the test into a float target of that space and read back as values. */
TEST_F(FilterGl, KindSpacesReachHdrCanvases)
{
	// Inverse of the sRGB encoding: code 188 gives about 0.503.
	auto linear = [](double code) {
		const double v = code / 255.0;
		return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
	};
	const double white = 300.0;
	// own_target is false only where the source's space equals the canvas's. decoded marks the
	// GS_CS_SRGB rows, whose codes are turned into linear light; the others take code / 255 as
	// linear already. The factor converts between white at 1.0, here 300 nits, and scRGB's 1.0 at
	// 80 nits: 3.75 one way, 0.267 the other.
	const struct {
		enum gs_color_space space, canvas;
		bool own_target;
		bool decoded;
		double factor;
	} cases[] = {
	    {GS_CS_SRGB, GS_CS_709_EXTENDED, true, true, 1.0},
	    {GS_CS_SRGB_16F, GS_CS_709_EXTENDED, true, false, 1.0},
	    {GS_CS_709_EXTENDED, GS_CS_709_EXTENDED, false, false, 1.0},
	    {GS_CS_709_SCRGB, GS_CS_709_EXTENDED, true, false, 80.0 / white},
	    {GS_CS_SRGB, GS_CS_709_SCRGB, true, true, white / 80.0},
	    {GS_CS_SRGB_16F, GS_CS_709_SCRGB, true, false, white / 80.0},
	    {GS_CS_709_EXTENDED, GS_CS_709_SCRGB, true, false, white / 80.0},
	    {GS_CS_709_SCRGB, GS_CS_709_SCRGB, false, false, 1.0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.space) + " on " + std::to_string(c.canvas));
		set_spaced_color_space(c.space);
		vek_source_t *source = make("test_spaced", "spaced");

		/* nothing may return early while the graphics context is held */
		float got[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
		vek_enter_graphics();
		gs_texrender_t *canvas = gs_texrender_create(GS_RGBA32F, GS_ZS_NONE);
		// The render target is not read by the CPU directly; it is copied to a staging surface of
		// the same size and format.
		gs_stagesurface_t *stage =
		    gs_stagesurface_create(picture_side, picture_side, GS_RGBA32F);
		const bool begun = gs_texrender_begin_with_color_space(canvas, picture_side,
								       picture_side, c.canvas);
		if (begun) {
			struct vec4 clear = {};
			gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
			// One unit per pixel, so the picture is drawn at its own size.
			gs_ortho(0.0f, (float)picture_side, 0.0f, (float)picture_side, -100.0f,
				 100.0f);
			vek_source_video_render(source);
			gs_texrender_end(canvas);
			gs_stage_texture(stage, gs_texrender_get_texture(canvas));
		}
		// Taken while the context is held and checked after it is left, because a failed ASSERT
		// returns from the test.
		const bool own_target = source->color_space_texrender != nullptr;
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		const bool mapped = begun && gs_stagesurface_map(stage, &data, &linesize);
		if (mapped) {
			// Four floats make 16 bytes a pixel. Rows are stepped by linesize, which may be larger
			// than 16 * picture_side.
			memcpy(got,
			       data + (size_t)linesize * (picture_side / 2) +
				   16 * (picture_side / 2),
			       sizeof(got));
			gs_stagesurface_unmap(stage);
		}
		gs_stagesurface_destroy(stage);
		gs_texrender_destroy(canvas);
		vek_leave_graphics();
		ASSERT_TRUE(begun);
		ASSERT_TRUE(mapped);
		EXPECT_EQ(own_target, c.own_target);

		for (int i = 0; i < 3; i++) {
			const double code = picture_colour[i];
			const double want = (c.decoded ? linear(code) : code / 255.0) * c.factor;
			// The tolerance is 0.01 up to 1.0 and one percent above it, so 3.0 may be off by 0.03.
			EXPECT_NEAR(got[i], want, 0.01 * std::max(1.0, want)) << "channel " << i;
		}
	}
	set_spaced_color_space(GS_CS_SRGB);
}

} // namespace

namespace
{

/* The asymmetric picture of the orientation tests, as a frame. */
constexpr uint32_t upright_side = 32;

Rgb upright_colour(uint32_t x, uint32_t y)
{
	const upright::Rgb c = upright::colour_at(x, y, upright_side, upright_side);
	return {c.r, c.g, c.b};
}

void fill_upright(TestFrame &t)
{
	const enum video_format format = t.frame.format;
	for (uint32_t y = 0; y < upright_side; y++)
		for (uint32_t x = 0; x < upright_side; x++) {
			const Rgb c = upright_colour(x, y);
			if (format == VIDEO_FORMAT_BGRA) {
				uint8_t *p = t.row(0, y) + 4 * x;
				p[0] = (uint8_t)c.b, p[1] = (uint8_t)c.g, p[2] = (uint8_t)c.r,
				p[3] = 255;
				continue;
			}
			t.row(0, y)[x] = (uint8_t)to_yuv(c, false, 8).y;
			if (x % 2 || y % 2)
				continue;
			// Chroma comes from the top-left pixel of each 2x2 block, not from an average; the
			// other three have been skipped above.
			const Yuv16 yuv = to_yuv(c, false, 8);
			if (format == VIDEO_FORMAT_NV12) {
				// x is even here, so it is already the byte offset of the pair: x = 6 is sample 3,
				// at bytes 6 and 7.
				t.row(1, y / 2)[x] = (uint8_t)yuv.u;
				t.row(1, y / 2)[x + 1] = (uint8_t)yuv.v;
			} else {
				t.row(1, y / 2)[x / 2] = (uint8_t)yuv.u;
				t.row(2, y / 2)[x / 2] = (uint8_t)yuv.v;
			}
		}

	float matrix[16], range_min[3], range_max[3];
	video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, format, matrix,
					       range_min, range_max);
	memcpy(t.frame.color_matrix, matrix, sizeof(matrix));
	memcpy(t.frame.color_range_min, range_min, sizeof(range_min));
	memcpy(t.frame.color_range_max, range_max, sizeof(range_max));
	// BGRA holds plain 0-255 colours, so it alone is flagged as full range.
	t.frame.full_range = format == VIDEO_FORMAT_BGRA;
}

TEST_F(SourceGl, AsyncFramesAreDrawnUpright)
{
	vek_source_t *source = vek_source_create("test_async", "upright", nullptr, nullptr);
	ASSERT_NE(source, nullptr);
	vek_set_output_source(0, source);

	uint64_t ts = 1000000000ULL;
	for (enum video_format format : {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12, VIDEO_FORMAT_BGRA}) {
		SCOPED_TRACE(get_video_format_name(format));
		TestFrame frame(format, upright_side, upright_side, ts += 1000000000ULL);
		fill_upright(frame);
		vek_source_output_video(source, nullptr);
		vek_source_output_video(source, &frame.frame);
		ASSERT_TRUE(wait_width(source, upright_side));

		const video_test::Frame canvas = canvas_after();
		for (const upright::Spot &spot : upright::spots(upright_side, upright_side))
			EXPECT_TRUE(
			    near(pixel(canvas, spot.x, spot.y), upright_colour(spot.x, spot.y), 3))
			    << spot.where;
		/* nothing below the picture */
		EXPECT_TRUE(near(pixel(canvas, 4, upright_side + 4), {0, 0, 0}, 0));
	}
	vek_set_output_source(0, nullptr);
	vek_source_release(source);
}

} // namespace

namespace
{

/* Frames of noise: every luma sample (and every chroma sample of 4:4:4)
 * differs from its neighbours, so each pixel of the canvas shows whether
 * it was read from its own texel. */
TEST_F(SourceGl, AsyncPlanesAreReadTexelForTexel)
{
	vek_source_t *source = vek_source_create("test_async", "noise", nullptr, nullptr);
	ASSERT_NE(source, nullptr);
	vek_set_output_source(0, source);

	constexpr uint32_t w = 64, h = 32;
	uint32_t state = 777;
	auto noise = [&](int low, int high) {
		// Unsigned arithmetic wraps by definition. The upper 16 bits are used, as the low bits of
		// such a generator repeat quickly; noise(16, 235) picks among 220 values, both ends
		// included.
		state = state * 1103515245u + 12345u;
		return (uint8_t)(low + (int)((state >> 16) % (uint32_t)(high - low + 1)));
	};

	uint64_t ts = 1000000000ULL;
	for (enum video_format format : {VIDEO_FORMAT_I444, VIDEO_FORMAT_I420}) {
		SCOPED_TRACE(get_video_format_name(format));
		TestFrame frame(format, w, h, ts += 1000000000ULL);
		// full means full chroma resolution here, not range; both formats are sent as partial
		// range.
		const bool full = format == VIDEO_FORMAT_I444;
		for (uint32_t y = 0; y < h; y++)
			for (uint32_t x = 0; x < w; x++)
				frame.row(0, y)[x] = noise(16, 235);
		/* 4:2:0 chroma is interpolated between its samples: keep it even */
		for (uint32_t y = 0; y < (full ? h : h / 2); y++)
			for (uint32_t x = 0; x < (full ? w : w / 2); x++) {
				frame.row(1, y)[x] = full ? noise(96, 160) : 110;
				frame.row(2, y)[x] = full ? noise(96, 160) : 150;
			}
		float matrix[16], range_min[3], range_max[3];
		video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, format,
						       matrix, range_min, range_max);
		memcpy(frame.frame.color_matrix, matrix, sizeof(matrix));
		memcpy(frame.frame.color_range_min, range_min, sizeof(range_min));
		memcpy(frame.frame.color_range_max, range_max, sizeof(range_max));
		frame.frame.full_range = false;

		vek_source_output_video(source, nullptr);
		vek_source_output_video(source, &frame.frame);
		ASSERT_TRUE(wait_width(source, w));
		const video_test::Frame canvas = canvas_after();

		// Mismatches are counted and only the first is kept, so a failure gives one message
		// instead of up to 2048.
		size_t wrong = 0;
		Rgb first_got{}, first_want{};
		for (uint32_t y = 0; y < h; y++)
			for (uint32_t x = 0; x < w; x++) {
				// With 4:2:0, pixel (5, 3) reads chroma sample (2, 1).
				const uint32_t cx = full ? x : x / 2, cy = full ? y : y / 2;
				// The fourth component is 1, so the last entry of each matrix row acts as its
				// offset.
				const float yuv[4] = {frame.row(0, y)[x] / 255.0f,
						      frame.row(1, cy)[cx] / 255.0f,
						      frame.row(2, cy)[cx] / 255.0f, 1.0f};
				int rgb[3];
				for (int c = 0; c < 3; c++) {
					float v = 0.0f;
					for (int k = 0; k < 4; k++)
						v += matrix[c * 4 + k] * yuv[k];
					// Noise can name colours outside RGB; they are clamped because the canvas
					// pixels compared here cannot hold them.
					rgb[c] = (int)lroundf(std::clamp(v, 0.0f, 1.0f) * 255.0f);
				}
				const Rgb want = {rgb[0], rgb[1], rgb[2]};
				const Rgb got = pixel(canvas, x, y);
				if (!near(got, want, 2)) {
					if (!wrong)
						first_got = got, first_want = want;
					wrong++;
				}
			}
		EXPECT_EQ(wrong, 0u) << near(first_got, first_want, 2).message();
	}
	vek_set_output_source(0, nullptr);
	vek_source_release(source);
}

} // namespace
