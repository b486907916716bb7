/*
 * Builds test pictures and frames, feeds them through filters and compares the rendered pixels
 * with a reference computed on the CPU. A picture is made in memory, written as a PNG, opened by a
 * picture source and given a filter; the source is then ticked, drawn and matched pixel by pixel.
 * The file must be written before the source is created, since the source takes its path from the
 * picture. High dynamic range input skips the file and is pushed as a frame into a source kind
 * registered here.
 */
#include "filters_test.hpp"

#include "../support/file_loads.hpp"

#include <zlib.h>

#include <cmath>
#include <fstream>

namespace filters_test
{

// The corner block spans a quarter of each side, rounded down: at 16x16 it is 4x4, above a split
// at row 8. With three different colours, a flip or mirror image cannot pass for the original.
// Sides under 4 get no corner block.
Picture asymmetric(uint32_t cx, uint32_t cy, Rgba top, Rgba bottom, Rgba corner)
{
	Picture p;
	p.width = cx;
	p.height = cy;
	for (uint32_t y = 0; y < cy; y++)
		for (uint32_t x = 0; x < cx; x++)
			p.pixels.push_back(x < cx / 4 && y < cy / 4 ? corner
					   : y < cy / 2             ? top
								    : bottom);
	return p;
}

namespace
{

void put_be32(std::vector<uint8_t> &out, uint32_t v)
{
	out.insert(out.end(),
		   {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
}

// The length counts the data alone, while the checksum covers type and data, hence start is taken
// after the length is written. An empty IEND chunk comes to 12 bytes.
void put_chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data)
{
	put_be32(out, (uint32_t)data.size());
	const size_t start = out.size();
	out.insert(out.end(), type, type + 4);
	out.insert(out.end(), data.begin(), data.end());
	put_be32(out, (uint32_t)crc32(0, out.data() + start, (uInt)(out.size() - start)));
}

} // namespace

// Expects at least cx * cy * 4 bytes in rgba, rows packed without padding. Returns the path as a
// string, ready for a source's settings.
std::string write_png_rgba(const fs::path &file, uint32_t cx, uint32_t cy,
			   const std::vector<uint8_t> &rgba)
{
	std::vector<uint8_t> rows;
	rows.reserve((size_t)cy * (cx * 4 + 1));
	for (uint32_t y = 0; y < cy; y++) {
		rows.push_back(0); /* no row filter */
		const uint8_t *row = rgba.data() + (size_t)y * cx * 4;
		rows.insert(rows.end(), row, row + (size_t)cx * 4);
	}
	// packed_size goes in as the capacity and comes out as the length really used, so the buffer
	// is cut down to it afterwards.
	uLongf packed_size = compressBound((uLong)rows.size());
	std::vector<uint8_t> packed(packed_size);
	EXPECT_EQ(compress2(packed.data(), &packed_size, rows.data(), (uLong)rows.size(), 1), Z_OK);
	packed.resize(packed_size);

	std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
	std::vector<uint8_t> header;
	put_be32(header, cx);
	put_be32(header, cy);
	header.insert(header.end(), {8, 6, 0, 0, 0}); /* 8-bit RGBA */
	put_chunk(png, "IHDR", header);
	put_chunk(png, "IDAT", packed);
	put_chunk(png, "IEND", {});
	image_test::write_file(file.string(), png);
	return file.string();
}

// Also stores the path in the picture, which picture_source reads later.
void write_picture(Picture &picture, const fs::path &dir, const char *name)
{
	std::vector<uint8_t> raw;
	for (const Rgba &c : picture.pixels)
		raw.insert(raw.end(), {(uint8_t)c.r, (uint8_t)c.g, (uint8_t)c.b, (uint8_t)c.a});
	picture.file = write_png_rgba(dir / name, picture.width, picture.height, raw);
}

/* An asynchronous source of the test; its frames are pushed by the test. */
void register_hdr_kind()
{
	struct vek_source_info info = {};
	info.id = "filters_test_hdr";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC;
	info.get_name = [](void *) { return "HDR frames"; };
	// The source serves as its own instance data, so destroy has nothing to free.
	info.create = [](vek_data_t *, vek_source_t *source) -> void * { return source; };
	info.destroy = [](void *) {};
	vek_register_source(&info);
}

/* A 16x16 P010 frame in Rec. 2100 PQ: a bright top half, a dim bottom
 * half and a coloured block at the top left. */
void push_pq_frame(vek_source_t *source)
{
	// P010 keeps its 10 bits at the top of each 16-bit word, hence the shift by 6: 700 is stored
	// as 44800. Chroma has half the size in both directions with two values per position, 8 * 8 *
	// 2 = 128 in all, so its rows are 32 bytes long like those of luma.
	constexpr uint32_t w = 16, h = 16;
	std::vector<uint16_t> luma(w * h), chroma(w * h / 2);
	for (uint32_t y = 0; y < h; y++)
		for (uint32_t x = 0; x < w; x++)
			luma[y * w + x] = (uint16_t)((x < 4 && y < 4 ? 700
						      : y < 8        ? 600
								     : 250)
						     << 6);
	for (uint32_t y = 0; y < h / 2; y++)
		for (uint32_t x = 0; x < w / 2; x++) {
			// Two chroma positions each way cover the 4x4 luma block.
			const bool block = x < 2 && y < 2;
			chroma[(y * w / 2 + x) * 2] = (uint16_t)((block ? 380 : 512) << 6);
			chroma[(y * w / 2 + x) * 2 + 1] = (uint16_t)((block ? 700 : 540) << 6);
		}

	struct vek_source_frame frame = {};
	frame.format = VIDEO_FORMAT_P010;
	frame.width = w;
	frame.height = h;
	frame.data[0] = reinterpret_cast<uint8_t *>(luma.data());
	frame.data[1] = reinterpret_cast<uint8_t *>(chroma.data());
	frame.linesize[0] = w * 2;
	frame.linesize[1] = w * 2;
	frame.trc = VIDEO_TRC_PQ;
	frame.timestamp = 1;
	video_format_get_parameters_for_format(VIDEO_CS_2100_PQ, VIDEO_RANGE_PARTIAL,
					       VIDEO_FORMAT_P010, frame.color_matrix,
					       frame.color_range_min, frame.color_range_max);
	vek_source_output_video(source, &frame);
}

// Codes up to 10 fall on the linear piece (10 / 255 is about 0.039); from 11 on the power curve
// applies.
float srgb_decode(int code)
{
	const double u = code / 255.0;
	return (float)(u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4));
}

// Clamps first, so light above 1.0 gives 255 and negative light 0. For example, 0.5 encodes to
// about 187.5 and rounds to 188.
int srgb_encode(float linear)
{
	const double l = std::clamp((double)linear, 0.0, 1.0);
	const double u = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
	return (int)std::lround(u * 255.0);
}

int clamp_code(double v)
{
	return (int)std::lround(std::clamp(v, 0.0, 255.0));
}

void FilterCore::SetUp()
{
	PictureCore::SetUp();
	if (HasFatalFailure())
		return;
	const std::string rundir = VEK_TEST_RUNDIR;
	ASSERT_EQ(vek_open_module(&filters_module, (rundir + "/vek-plugins/vek-filters.so").c_str(),
				  data_dir().c_str()),
		  MODULE_OPEN_SUCCESS);
	ASSERT_TRUE(vek_init_module(filters_module));
	dir = image_test::test_dir("vek-filters");
}

fs::path FilterCore::data_dir()
{
	return fs::path(VEK_TEST_RUNDIR) / "data/vek-plugins/vek-filters";
}

vek_source_t *FilterCore::picture_source(const Picture &picture)
{
	const std::string json = "{\"file\": \"" + picture.file + "\"}";
	vek_source_t *source = create("picture_source", "picture", json.c_str());
	EXPECT_NE(source, nullptr);
	return source;
}

// When creation fails, nothing is attached and the null is returned for the caller to check.
vek_source_t *FilterCore::attach(vek_source_t *source, const char *id, const std::string &json)
{
	vek_source_t *filter = create(id, id, json.c_str());
	if (filter)
		vek_source_filter_add(source, filter);
	return filter;
}

// Ticks the source, then its filters inside the graphics context, and returns only once each
// filter's file loading has settled.
void FilterCore::tick_all(vek_source_t *source, float seconds)
{
	tick(source, seconds);
	vek_enter_graphics();
	for (size_t i = 0; i < source->filters.num; i++)
		vek_source_video_tick(source->filters.array[i], seconds);
	vek_leave_graphics();
	/* a filter reading its file takes what was read in a later tick */
	for (size_t i = 0; i < source->filters.num; i++) {
		// The extra ticks pass zero seconds, so waiting for a file adds nothing to the time the
		// test asked for.
		vek_source_t *filter = source->filters.array[i];
		ASSERT_TRUE(file_loads::settle(filter, [&] {
			vek_enter_graphics();
			vek_source_video_tick(filter, 0.0f);
			vek_leave_graphics();
		}));
	}
}

Pixels FilterCore::draw(vek_source_t *source, uint32_t cx, uint32_t cy,
			const std::function<void()> &blend)
{
	// The blend state is set inside the render callback, right before the source draws. The
	// default suits colour not yet multiplied by alpha; alpha itself accumulates, so 0.5 over an
	// opaque target stays 0.5 + 0.5 = 1.
	return render_with(cx, cy, [&] {
		if (blend)
			blend();
		else
			gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA,
						   GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
		vek_source_video_render(source);
	});
}

void FilterCore::reset_canvas(uint32_t cx, uint32_t cy, uint32_t fps_num, uint32_t fps_den)
{
	struct vek_video_info ovi =
	    video_test::video_info(graphics_module(), cx, cy, cx, cy, VIDEO_FORMAT_BGRA);
	ovi.fps_num = fps_num;
	ovi.fps_den = fps_den;
	/* the reset joins the graphics thread, so it must not be parked */
	gate.set_open(true);
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	// Closes the gate again and waits, so the test resumes with the graphics thread parked on the
	// new canvas.
	gate.set_open(false);
	ASSERT_TRUE(gate.wait_parked());
}

// True if the whole 3x3 neighbourhood has exactly one colour. Pixels on the border lack neighbours
// and give false; in a 16 pixel wide picture only columns 1 to 14 can qualify.
bool Picture::uniform_around(uint32_t x, uint32_t y) const
{
	if (x == 0 || y == 0 || x + 1 >= width || y + 1 >= height)
		return false;
	const Rgba c = at(x, y);
	for (uint32_t v = y - 1; v <= y + 1; v++)
		for (uint32_t u = x - 1; u <= x + 1; u++)
			if (!picture_test::near(at(u, v), c, 0))
				return false;
	return true;
}

// x1 and y1 are exclusive, and the rectangle must lie within the picture, as nothing is clipped.
void Picture::fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, Rgba colour)
{
	for (uint32_t y = y0; y < y1; y++)
		for (uint32_t x = x0; x < x1; x++)
			pixels[(size_t)y * width + x] = colour;
}

::testing::AssertionResult FilterCore::matches(const Pixels &got, const Picture &picture,
					       const std::function<Rgba(Rgba)> &reference,
					       int tolerance, bool interior_only)
{
	// Wraps a colour-only reference into the form that also gets the position, so both overloads
	// share one comparison.
	return matches(
	    got, picture,
	    [&](const Picture &p, uint32_t x, uint32_t y) { return reference(p.at(x, y)); },
	    tolerance, interior_only);
}

::testing::AssertionResult FilterCore::matches(const Pixels &got, const Picture &picture,
					       const Reference &reference, int tolerance,
					       bool interior_only)
{
	// Each mismatch is counted, but only the first four are described, which keeps the message
	// short. Pixels left out by interior_only count as neither right nor wrong. The loops follow
	// the picture's size, so got must be at least as large.
	int shown = 0, wrong = 0;
	std::string report;
	for (uint32_t y = 0; y < picture.height; y++) {
		for (uint32_t x = 0; x < picture.width; x++) {
			if (interior_only && !picture.uniform_around(x, y))
				continue;
			const Rgba want = reference(picture, x, y);
			const Rgba have = got.at(x, y);
			if (picture_test::near(have, want, tolerance))
				continue;
			wrong++;
			if (shown++ < 4)
				report +=
				    " (" + std::to_string(x) + "," + std::to_string(y) +
				    "): " + picture_test::near(have, want, tolerance).message();
		}
	}
	if (!wrong)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << wrong << " pixels differ:" << report;
}

} // namespace filters_test
