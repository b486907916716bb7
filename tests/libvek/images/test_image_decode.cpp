/*
 * Creates small pictures in a directory of their own, decodes them through the
 * gs_create_texture_file_data functions and compares pixels, format, size and colour space with
 * values worked out by hand. The ImageDecode fixture supplies paths and encoding, decode runs the
 * call and Decoded owns the pixels it returns. Failing files must give null, leave the out
 * arguments as they were and log a warning. A BackendLogCapture therefore has to exist before the
 * decode it observes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/image-file.h"
#include "util/bmem.h"

#include "image-test-files.hpp"
#include "test-backend-client.h"

using namespace image_test;

namespace
{

// The encoding needs the ffmpeg command, and the JPEG XR tests also need JxrEncApp, both found
// through the shell's path.
class ImageDecode : public ::testing::Test
{
      protected:
	fs::path dir;

	// Runs before each test and empties its directory, so a picture left from an earlier run
	// cannot stand in for one that failed to encode.
	void SetUp() override { dir = test_dir("image-decode"); }

	std::string path(const char *name) const { return (dir / name).string(); }

	// A failed encode is recorded but does not stop the test. The raw input has one fixed name and
	// is overwritten by each call.
	std::string encode(const std::vector<uint8_t> &raw, const char *pix_fmt, int cx, int cy,
			   const char *name, const char *extra = "")
	{
		return ffmpeg_encode(dir, raw, pix_fmt, cx, cy, name, extra);
	}
};

// Frees the pixels when it goes out of scope, so it must not be copied. The starting format and
// colour space differ from the values the tests expect, which shows that the decoder really wrote
// them. px assumes four bytes a pixel and rows without padding, so the half-float tests read data
// directly.
struct Decoded {
	uint8_t *data = nullptr;
	gs_color_format format = GS_UNKNOWN;
	uint32_t cx = 0, cy = 0;
	gs_color_space space = GS_CS_SRGB_16F;
	~Decoded() { bfree(data); }
	const uint8_t *px(uint32_t x, uint32_t y) const { return data + ((size_t)y * cx + x) * 4; }
};

// Use once per Decoded: a second call would overwrite the data pointer without freeing the first
// pixels.
void decode(Decoded &d, const std::string &file, gs_image_alpha_mode mode)
{
	d.data =
	    gs_create_texture_file_data3(file.c_str(), mode, &d.format, &d.cx, &d.cy, &d.space);
}

TEST_F(ImageDecode, PngWithAlphaKeepsOrPremultipliesColour)
{
	std::vector<uint8_t> raw = {200, 100, 50, 128, 10,  20,  30,  255,
				    0,   0,   0,  0,   255, 255, 255, 64};
	std::string file = encode(raw, "rgba", 2, 2, "alpha.png");

	// The direct product is 200 * 128 / 255 = 100.4, so 100. Through linear light, 200 becomes
	// about 0.578, times 0.502 gives 0.290, and that encodes back to 147.
	struct {
		gs_image_alpha_mode mode;
		uint8_t first[4];
	} cases[] = {
	    {GS_IMAGE_ALPHA_STRAIGHT, {200, 100, 50, 128}},
	    {GS_IMAGE_ALPHA_PREMULTIPLY, {100, 50, 25, 128}},
	    /* Through linear light: darkens less than the direct product. */
	    {GS_IMAGE_ALPHA_PREMULTIPLY_SRGB, {147, 72, 34, 128}},
	};
	for (const auto &c : cases) {
		Decoded d;
		decode(d, file, c.mode);
		ASSERT_NE(d.data, nullptr);
		EXPECT_EQ(d.format, GS_RGBA);
		EXPECT_EQ(d.space, GS_CS_SRGB);
		EXPECT_EQ(d.cx, 2u);
		EXPECT_EQ(d.cy, 2u);
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(d.px(0, 0)[i], c.first[i]) << "mode " << c.mode << " ch " << i;
		// An opaque pixel must come out the same in all three modes, since multiplying by full
		// alpha changes nothing.
		EXPECT_EQ(d.px(1, 0)[0], 10);
		EXPECT_EQ(d.px(1, 0)[3], 255);
	}
}

TEST_F(ImageDecode, OpaquePngConvertsToBgra)
{
	std::vector<uint8_t> raw = {255, 0, 0, 0, 255, 0, 0, 0, 255};
	std::string file = encode(raw, "rgb24", 3, 1, "opaque.png");
	Decoded d;
	decode(d, file, GS_IMAGE_ALPHA_STRAIGHT);
	ASSERT_NE(d.data, nullptr);
	EXPECT_EQ(d.format, GS_BGRA);
	ASSERT_EQ(d.cx, 3u);
	// Only red and blue are compared: green has equal red and blue channels, so it would look
	// right even if they were swapped. The alpha of 255 is supplied by the conversion.
	const uint8_t red[4] = {0, 0, 255, 255}, blue[4] = {255, 0, 0, 255};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(d.px(0, 0)[i], red[i]);
		EXPECT_EQ(d.px(2, 0)[i], blue[i]);
	}
}

TEST_F(ImageDecode, SixteenBitPngBecomesEightBitRgba)
{
	/* Big-endian 16-bit channels: 65535, 32768, 0, 65535. */
	std::vector<uint8_t> raw = {0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0xff, 0xff};
	std::string file = encode(raw, "rgba64be", 1, 1, "deep.png");
	Decoded d;
	decode(d, file, GS_IMAGE_ALPHA_STRAIGHT);
	ASSERT_NE(d.data, nullptr);
	EXPECT_EQ(d.format, GS_RGBA);
	// 32768 is 0x8000. Its high byte is 128, and scaling by 255 / 65535 gives 127.502, which also
	// rounds to 128.
	const uint8_t want[4] = {255, 128, 0, 255};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(d.px(0, 0)[i], want[i]);
}

/* APP1 Exif segment holding only the orientation tag (little-endian TIFF). */
std::vector<uint8_t> exif_segment(uint16_t orientation)
{
	// 26 bytes: header 8, entry count 2, one entry of 12 and the next-directory offset of 4. Only
	// the low byte of the orientation is stored, which is enough for the values 1 to 8.
	std::vector<uint8_t> tiff = {'I',
				     'I',
				     42,
				     0,
				     8,
				     0,
				     0,
				     0, // header, IFD at 8
				     1,
				     0, // one entry
				     0x12,
				     0x01,
				     3,
				     0,
				     1,
				     0,
				     0,
				     0, // Orientation, SHORT, 1
				     (uint8_t)orientation,
				     0,
				     0,
				     0, // value
				     0,
				     0,
				     0,
				     0}; // no next IFD
	std::vector<uint8_t> seg = {0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
	seg.insert(seg.end(), tiff.begin(), tiff.end());
	// The length counts itself but not the two marker bytes: 36 - 2 = 34. It is stored high byte
	// first, as JPEG requires, although the TIFF data inside is little-endian.
	size_t len = seg.size() - 2;
	seg[2] = (uint8_t)(len >> 8);
	seg[3] = (uint8_t)len;
	return seg;
}

TEST_F(ImageDecode, JpegExifOrientationIsApplied)
{
	/* 32x16 black picture with a white top-left 16x8 quadrant. */
	const int cx = 32, cy = 16;
	// The white area ends on multiples of 8, the JPEG block size, so blurring from the lossy
	// coding does not spread across its edges.
	std::vector<uint8_t> raw((size_t)cx * cy * 3, 0);
	for (int y = 0; y < 8; y++)
		for (int x = 0; x < 16; x++)
			for (int c = 0; c < 3; c++)
				raw[((size_t)y * cx + x) * 3 + c] = 255;
	std::string plain = encode(raw, "rgb24", cx, cy, "plain.jpg", "-q:v 1");
	std::vector<uint8_t> jpeg = read_file(plain);
	ASSERT_GT(jpeg.size(), 2u);

	// Orientation 6 sends stored pixel (x, y) to (15 - y, x), so white covers x 8 to 15 and y 0 to
	// 15, which contains (12, 4). Orientation 8 sends it to (y, 31 - x), putting white at x 0 to 7
	// and y 16 to 31, around (4, 28). Both swap width and height; 3 is a half turn and keeps them.
	struct {
		uint16_t orientation;
		uint32_t cx, cy;
		uint32_t white_x, white_y; /* a pixel inside the white quadrant */
		uint32_t black_x, black_y;
	} cases[] = {
	    {1, 32, 16, 4, 4, 28, 12},
	    {3, 32, 16, 28, 12, 4, 4},
	    {6, 16, 32, 12, 4, 4, 28}, /* clockwise: top-left goes top-right */
	    {8, 16, 32, 4, 28, 12, 4},
	};
	for (const auto &c : cases) {
		// The first two bytes are the start-of-image marker. The Exif segment goes directly after
		// it, ahead of everything ffmpeg wrote.
		std::vector<uint8_t> bytes(jpeg.begin(), jpeg.begin() + 2);
		std::vector<uint8_t> seg = exif_segment(c.orientation);
		bytes.insert(bytes.end(), seg.begin(), seg.end());
		bytes.insert(bytes.end(), jpeg.begin() + 2, jpeg.end());
		std::string file = path(("o" + std::to_string(c.orientation) + ".jpg").c_str());
		write_file(file, bytes);

		Decoded d;
		decode(d, file, GS_IMAGE_ALPHA_STRAIGHT);
		ASSERT_NE(d.data, nullptr) << c.orientation;
		EXPECT_EQ(d.format, GS_BGRA);
		EXPECT_EQ(d.cx, c.cx) << c.orientation;
		EXPECT_EQ(d.cy, c.cy) << c.orientation;
		// JPEG is lossy, so the limits are loose. One colour channel is enough for a black and
		// white picture.
		EXPECT_GT(d.px(c.white_x, c.white_y)[1], 200) << c.orientation;
		EXPECT_LT(d.px(c.black_x, c.black_y)[1], 50) << c.orientation;
		EXPECT_EQ(d.px(c.white_x, c.white_y)[3], 255);
	}
}

TEST_F(ImageDecode, BrokenFilesFailCleanly)
{
	std::vector<uint8_t> raw(64 * 64 * 4);
	for (size_t i = 0; i < raw.size(); i++)
		raw[i] = (uint8_t)(i * 7);
	std::string png = encode(raw, "rgba", 64, 64, "whole.png");
	std::vector<uint8_t> bytes = read_file(png);
	// Half the file keeps the header readable, so the failure comes in the pixel data and not
	// while opening it.
	bytes.resize(bytes.size() / 2);
	std::string cut = path("cut.png");
	write_file(cut, bytes);

	std::string missing = path("missing.png");
	std::string garbage = path("garbage.jxr");
	write_file(garbage, {1, 2, 3, 4, 5});

	for (const std::string &file : {cut, missing, garbage}) {
		// Values that no successful decode of these files would leave together, so any write to
		// them shows up.
		gs_color_format format = GS_R8;
		uint32_t cx = 7, cy = 9;
		gs_color_space space = GS_CS_709_EXTENDED;
		uint8_t *data = gs_create_texture_file_data3(file.c_str(), GS_IMAGE_ALPHA_STRAIGHT,
							     &format, &cx, &cy, &space);
		EXPECT_EQ(data, nullptr) << file;
		bfree(data);
		/* Out arguments are left alone on failure. */
		EXPECT_EQ(format, GS_R8);
		EXPECT_EQ(cx, 7u);
		EXPECT_EQ(cy, 9u);
		EXPECT_EQ(space, GS_CS_709_EXTENDED);
	}
	// A null or empty path is refused, and the null out pointers do no harm.
	EXPECT_EQ(gs_create_texture_file_data(nullptr, nullptr, nullptr, nullptr), nullptr);
	EXPECT_EQ(gs_create_texture_file_data("", nullptr, nullptr, nullptr), nullptr);
}

/* No texture can be wider or taller than the device's limit: such a file is
 * refused by its header, with a line naming it, and a side at the limit
 * still loads. */
TEST_F(ImageDecode, SidesAboveTheTextureLimitAreRefused)
{
	// One pixel over the limit in each direction, and exactly the limit once, to pin down which
	// side of the comparison 16384 is on.
	const struct {
		int cx, cy;
		bool loads;
	} cases[] = {{16385, 1, false}, {1, 16385, false}, {16384, 1, true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.cx) + "x" + std::to_string(c.cy));
		std::vector<uint8_t> raw((size_t)c.cx * c.cy * 3, 0x40);
		std::string png = encode(raw, "rgb24", c.cx, c.cy, "long.png");

		// A fresh log for each case, so a warning from the previous size cannot satisfy the check.
		BackendLogCapture log;
		Decoded d;
		decode(d, png, GS_IMAGE_ALPHA_STRAIGHT);
		EXPECT_EQ(d.data != nullptr, c.loads);
		if (c.loads) {
			EXPECT_EQ(d.cx, (uint32_t)c.cx);
			EXPECT_EQ(d.cy, (uint32_t)c.cy);
			continue;
		}
		// The whole line is compared, including the path and both sides. It may stand anywhere
		// among the warnings.
		const std::string want = "Image '" + png + "' is " + std::to_string(c.cx) + "x" +
					 std::to_string(c.cy) + ": a texture takes 1 to 16384 " +
					 "pixels a side";
		std::vector<std::string> warnings = log.at(LOG_WARNING);
		EXPECT_NE(std::find(warnings.begin(), warnings.end(), want), warnings.end());
	}
}

TEST_F(ImageDecode, DecoderThatKeepsAskingForMoreIsGivenUp)
{
	/* Two inter frames without their key frame: the decoder takes the
	 * first packet and never gives a picture for it. */
	const std::string full = path("ip.mkv"), cut = path("no-key.mkv");
	// Without B-frames and with a key frame interval of 100, only the first of the three frames is
	// a key frame. The bitstream filter drops packet 0, which leaves the two that depend on it.
	// The backslash keeps the comma from being read as a separator between filters.
	const std::string make =
	    "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3 -c:v libx264 "
	    "-bf 0 -g 100 '" +
	    full + "' && ffmpeg -v error -y -i '" + full +
	    "' -c copy -bsf:v 'noise=drop=eq(n\\,0)' '" + cut + "'";
	ASSERT_EQ(system(make.c_str()), 0) << make;

	BackendLogCapture log;
	EXPECT_EQ(gs_create_texture_file_data(cut.c_str(), nullptr, nullptr, nullptr), nullptr);
	auto warnings = log.at(LOG_WARNING);
	ASSERT_FALSE(warnings.empty());
	// The decoder is drained without giving a picture, so the error reported is the end of the
	// stream. It must be the last warning, as others may come before it.
	EXPECT_EQ(warnings.back(), "Failed to decode frame for '" + cut + "': End of file");
}

// Sign, 5 exponent bits and 10 mantissa bits, for finite values. 0x3800 has exponent 14 and
// mantissa 0, giving 1024 * 2^-11 = 0.5. Exponent 0 has no implied leading bit, hence the separate
// scale.
float half_to_float(uint16_t h)
{
	const int exp = (h >> 10) & 0x1f, mant = h & 0x3ff;
	float v = exp == 0 ? ldexpf((float)mant, -24) : ldexpf((float)(mant | 0x400), exp - 25);
	return (h & 0x8000) ? -v : v;
}

/* SMPTE ST 2084 in double precision, 1.0 = 10,000 nits. */
double pq_reference(double n)
{
	const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
	const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
	const double p = pow(n, 1 / m2);
	// For small inputs p falls below c1 and a negative base would give NaN, so it is held at 0 and
	// black maps to exactly 0. At n = 1 the fraction is 1, so white maps to 1.
	return pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

TEST_F(ImageDecode, JpegXrHalfFloatIsCopied)
{
	/* 2x1: (2.0, 0.5, 0.25, 1.0) then (1.0, 1.0, 1.0, 1.0) as halves. */
	std::string tiff = path("half.tif");
	write_tiff(tiff, 2, 1, 4, 3,
		   le16({0x4000, 0x3800, 0x3400, 0x3c00, 0x3c00, 0x3c00, 0x3c00, 0x3c00}));
	// The extension is in capitals here and in small letters in the other tests; both have to be
	// accepted.
	std::string file = jxr_encode(dir, tiff, 25, "photo.JXR");

	uint8_t *data = nullptr;
	gs_color_format format = GS_UNKNOWN;
	uint32_t cx = 0, cy = 0;
	gs_color_space space = GS_CS_SRGB;
	// Premultiplying is asked for, but both alphas are 1.0, so the values must still come back
	// unchanged.
	data = gs_create_texture_file_data3(file.c_str(), GS_IMAGE_ALPHA_PREMULTIPLY, &format, &cx,
					    &cy, &space);
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(format, GS_RGBA16F);
	EXPECT_EQ(space, GS_CS_709_SCRGB);
	EXPECT_EQ(cx, 2u);
	EXPECT_EQ(cy, 1u);
	uint16_t px[8];
	// Copied out because the buffer is a byte pointer; reading it through a uint16_t pointer would
	// break the aliasing rules.
	memcpy(px, data, sizeof(px));
	// The bit patterns are compared without a tolerance, since the data is copied and not
	// converted.
	const uint16_t want[8] = {0x4000, 0x3800, 0x3400, 0x3c00, 0x3c00, 0x3c00, 0x3c00, 0x3c00};
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(px[i], want[i]) << i;
	bfree(data);

	/* The first interface has no fall-back decoder. */
	BackendLogCapture log;
	EXPECT_EQ(gs_create_texture_file_data(file.c_str(), &format, &cx, &cy), nullptr);
	// Failing is not enough: a line starting with WIC would show that the fall-back had been
	// tried.
	for (const std::string &line : log.at(LOG_WARNING))
		EXPECT_EQ(line.find("WIC:"), std::string::npos) << line;
}

TEST_F(ImageDecode, JpegXrTenBitPqBecomesScRgb)
{
	/* White, black and mid grey; JxrEncApp keeps the top 10 bits. */
	std::string tiff = path("pq.tif");
	write_tiff(tiff, 3, 1, 3, 1, le16({65535, 65535, 65535, 0, 0, 0, 32768, 32768, 32768}));
	std::string file = jxr_encode(dir, tiff, 31, "pq.jxr");

	Decoded d;
	decode(d, file, GS_IMAGE_ALPHA_STRAIGHT);
	ASSERT_NE(d.data, nullptr);
	EXPECT_EQ(d.format, GS_RGBA16F);
	EXPECT_EQ(d.space, GS_CS_709_SCRGB);
	ASSERT_EQ(d.cx, 3u);
	// Three pixels of four halves: the result has an alpha channel although the file has only
	// three channels.
	uint16_t px[12];
	memcpy(px, d.data, sizeof(px));

	/* Each matrix row sums to 1: grey stays grey, 10,000 nits = 125. */
	const double grey = pq_reference(512.0 / 1023.0) * 125.0;
	const struct {
		int pixel;
		double value;
	} cases[] = {{0, 125.0}, {1, 0.0}, {2, grey}};
	for (const auto &c : cases) {
		for (int ch = 0; ch < 3; ch++)
			EXPECT_NEAR(half_to_float(px[c.pixel * 4 + ch]), c.value,
				    c.value * 0.002 + 1e-6)
			    << "pixel " << c.pixel << " ch " << ch;
		EXPECT_EQ(px[c.pixel * 4 + 3], 0x3c00);
	}
	// Guards the reference itself: mid grey is about 93 nits, a little above 1.0, so a formula
	// that gave 0 would not go unnoticed.
	EXPECT_GT(grey, 1.0);
}

TEST_F(ImageDecode, FallBackDecoderFailuresAreLogged)
{
	// Each file gets one step further in the fall-back: the first has the wrong extension, the
	// second the right one but no valid content, and the third is a valid picture in a pixel
	// format that is not handled.
	std::string garbage_png = path("photo.png");
	write_file(garbage_png, {1, 2, 3, 4, 5, 6, 7, 8});
	std::string garbage_jxr = path("photo.jxr");
	write_file(garbage_jxr, {1, 2, 3, 4, 5, 6, 7, 8});
	std::string tiff = path("rgb.tif");
	write_tiff(tiff, 1, 1, 3, 1, le16({1000, 2000, 3000}));
	std::string deep = jxr_encode(dir, tiff, 10, "deep.jxr"); /* 48bppRGB */

	const struct {
		std::string file;
		std::string warning;
	} cases[] = {
	    {garbage_png, "WIC: Only handle JXR for WIC images for now"},
	    {garbage_jxr, "WIC: Failed to create IWICBitmapDecoder from file: " + garbage_jxr},
	    {deep, "WIC: Only handle GUID_WICPixelFormat32bppBGR101010 and "
		   "GUID_WICPixelFormat64bppRGBAHalf for now"},
	};
	for (const auto &c : cases) {
		BackendLogCapture log;
		gs_color_format format = GS_R8;
		// The size and colour space pointers are null, which the call has to accept on its failure
		// path too.
		EXPECT_EQ(gs_create_texture_file_data3(c.file.c_str(), GS_IMAGE_ALPHA_STRAIGHT,
						       &format, nullptr, nullptr, nullptr),
			  nullptr);
		EXPECT_EQ(format, GS_R8);
		auto warnings = log.at(LOG_WARNING);
		ASSERT_FALSE(warnings.empty()) << c.file;
		// The fall-back runs after the main decoder, whose own warnings may come first, so only
		// the last line is compared.
		EXPECT_EQ(warnings.back(), c.warning);
	}
}

} // namespace
