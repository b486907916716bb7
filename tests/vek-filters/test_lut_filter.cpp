/* LUT grading from .cube files and image tables, and the .cube reader. */

#include "cube-lut.hpp"
#include "filters_test.hpp"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace filters_test;

namespace
{

/* Writes a .cube file: the header lines, then the rows of a 3D table of
 * size³ entries (red index fastest) or of a 1D table; drop_last leaves
 * out the last rows. */
std::string write_cube(const fs::path &dir, const char *name, const std::string &header,
		       uint32_t size, bool is_3d,
		       const std::function<std::array<double, 3>(double, double, double)> &row,
		       uint32_t drop_last = 0)
{
	// The header is written as given and is not checked against size, which only sets how many
	// rows follow. A caller can therefore declare 257 entries a side and write just two rows.
	const std::string file = (dir / name).string();
	std::ofstream out(file);
	out << header;
	const uint32_t n3 = is_3d ? size : 1, n2 = is_3d ? size : 1;
	uint64_t count = 0;
	const uint64_t total = (uint64_t)size * n2 * n3;
	for (uint32_t b = 0; b < n3; b++)
		for (uint32_t g = 0; g < n2; g++)
			for (uint32_t r = 0; r < size; r++) {
				// The break leaves only the red loop, but count is already past the limit, so
				// later passes stop at their first entry as well. With size 17 in 3D and drop_last
				// 1, total is 4913 and 4912 rows are written.
				if (++count > total - drop_last)
					break;
				// Maps the last index to exactly 1.0; size has to be at least 2, or this divides
				// by zero.
				const double d = size - 1;
				const auto v =
				    is_3d ? row(r / d, g / d, b / d) : row(r / d, r / d, r / d);
				out << v[0] << " " << v[1] << " " << v[2] << "\n";
			}
	return file;
}

auto identity = [](double r, double g, double b) { return std::array<double, 3>{r, g, b}; };

/* A 64x64x64 table as 64 tiles of 64x64, tiles_per_row to a row; texel
 * (x, y, z) holds the stored colour (x, y, z) * 255 / 63. */
std::string write_image_lut(const fs::path &dir, const char *name, uint32_t width, uint32_t height,
			    int alpha)
{
	std::vector<uint8_t> raw((size_t)width * height * 4);
	const uint32_t tiles_per_row = width / 64;
	for (uint32_t py = 0; py < height; py++)
		for (uint32_t px = 0; px < width; px++) {
			// Tiles are numbered left to right, then down. At 512 wide there are 8 to a row, so
			// pixel (70, 130) lies in tile 2 * 8 + 1 = 17, at x 6 and y 2.
			const uint32_t z = (py / 64) * tiles_per_row + px / 64;
			const uint32_t x = px % 64, y = py % 64;
			uint8_t *p = raw.data() + ((size_t)py * width + px) * 4;
			p[0] = (uint8_t)std::lround(x * 255.0 / 63.0);
			p[1] = (uint8_t)std::lround(y * 255.0 / 63.0);
			// A 1024x1024 image has 256 tiles; those from 64 on get blue 0, as the scaled value
			// would no longer fit a byte.
			p[2] = (uint8_t)(z < 64 ? std::lround(z * 255.0 / 63.0) : 0);
			p[3] = (uint8_t)alpha;
		}
	return write_png_rgba(dir / name, width, height, raw);
}

std::string settings(const std::string &path, const std::string &extra = "")
{
	// extra is pasted in before the closing brace, so when not empty it has to start with a comma.
	return "{\"image_path\": \"" + path + "\"" + extra + "}";
}

class LutFilter : public FilterCore
{
      protected:
	void SetUp() override
	{
		FilterCore::SetUp();
		picture = asymmetric(16, 16, warm, cool, yellow);
		write_picture(picture, dir, "p.png");
	}

	// Builds a new source on each call, so filters from earlier cases do not stack up. The check
	// inside is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
	Pixels graded(const std::string &json)
	{
		vek_source_t *source = picture_source(picture);
		EXPECT_NE(attach(source, "clut_filter", json), nullptr);
		tick_all(source);
		return draw(source, 16, 16);
	}

	Picture picture;
};

Rgba unchanged(Rgba c)
{
	return c;
}

/* Per channel through linear light: the tables hold linear values. */
Rgba mix_linear(Rgba from, Rgba to, double amount)
{
	// Decodes, blends and encodes again, which differs from averaging the stored values: 0 and 255
	// at amount 0.5 give about 188, not 128. Alpha is taken from the first colour.
	auto one = [&](int a, int b) {
		return srgb_encode(
		    (float)(srgb_decode(a) + (srgb_decode(b) - srgb_decode(a)) * amount));
	};
	return {one(from.r, to.r), one(from.g, to.g), one(from.b, to.b), from.a};
}

TEST_F(LutFilter, CubeTables)
{
	// The files are all written while this array is initialised, before the first case runs, so
	// each needs its own name.
	const struct {
		const char *name;
		std::string file;
		std::string extra;
		std::function<Rgba(Rgba)> reference;
	} cases[] = {
	    {"33-point identity",
	     write_cube(dir, "identity.cube", "TITLE \"id\"\nLUT_3D_SIZE 33\n", 33, true, identity),
	     "", unchanged},
	    {"17-point red-blue swap",
	     write_cube(dir, "swap.cube", "LUT_3D_SIZE 17\n", 17, true,
			[](double r, double g, double b) {
				return std::array<double, 3>{b, g, r};
			}),
	     "",
	     [](Rgba c) {
		     return Rgba{c.b, c.g, c.r, c.a};
	     }},
	    {"amount 0.5 blends halfway",
	     write_cube(dir, "swap-half.cube", "LUT_3D_SIZE 17\n", 17, true,
			[](double r, double g, double b) {
				return std::array<double, 3>{b, g, r};
			}),
	     ", \"clut_amount\": 0.5",
	     [](Rgba c) {
		     return mix_linear(c, Rgba{c.b, c.g, c.r, c.a}, 0.5);
	     }},
	    {"domain up to 0.5 clamps above it",
	     write_cube(dir, "domain.cube", "LUT_3D_SIZE 33\nDOMAIN_MAX 0.5 0.5 0.5\n", 33, true,
			[](double r, double g, double b) {
				return std::array<double, 3>{r * 0.5, g * 0.5, b * 0.5};
			}),
	     "",
	     [](Rgba c) {
		     // The table's rows reach only 0.5, its value at the top of the domain. That is 127.5
		     // of 255, hence the limit of 128: a channel of 200 comes out as 128, one of 90 stays
		     // 90.
		     auto clamp = [](int v) { return std::min(v, 128); };
		     return Rgba{clamp(c.r), clamp(c.g), clamp(c.b), c.a};
	     }},
	    {"1D inversion",
	     write_cube(dir, "invert.cube", "LUT_1D_SIZE 256\n", 256, false,
			[](double r, double g, double b) {
				return std::array<double, 3>{1 - r, 1 - g, 1 - b};
			}),
	     "",
	     [](Rgba c) {
		     return Rgba{255 - c.r, 255 - c.g, 255 - c.b, c.a};
	     }},
	    {"a missing last row gives no table",
	     write_cube(
		 dir, "short.cube", "LUT_3D_SIZE 17\n", 17, true,
		 [](double r, double g, double b) {
			 // A red-blue swap rather than an identity, so that a table loaded despite the missing
			 // row would show in the picture.
			 return std::array<double, 3>{b, g, r};
		 },
		 1),
	     "", unchanged},
	    {"an oversized table gives none",
	     write_cube(dir, "huge.cube", "LUT_3D_SIZE 257\n", 2, false, identity), "", unchanged},
	    {"a missing file gives none", (dir / "none.cube").string(), "", unchanged},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_TRUE(matches(graded(settings(c.file, c.extra)), picture, c.reference, 2));
	}
	// An ignored table and an identity table draw alike, so the warning is what shows that the
	// oversized one was refused.
	EXPECT_EQ(log.count(LOG_WARNING, "CUBE LUT 3D size 257 is out of range (2 to 256)"), 1u);
}

TEST_F(LutFilter, InvalidDomainIsLogged)
{
	// DOMAIN_MIN sets red to start at 1 while its upper end stays at the default 1, leaving an
	// empty range. Green and blue keep 0 to 1, as the logged message shows.
	const std::string file =
	    write_cube(dir, "bad.cube", "LUT_3D_SIZE 2\nDOMAIN_MIN 1 0 0\n", 2, true, identity);
	EXPECT_TRUE(matches(graded(settings(file)), picture, unchanged, 2));
	EXPECT_EQ(log.count(LOG_WARNING, "Invalid CUBE LUT domain: [1.000000, 1.000000], "
					 "[0.000000, 1.000000], [0.000000, 1.000000]"),
		  1u);
}

TEST_F(LutFilter, ImageTables)
{
	// The 1024x1024 case carries alpha 128 so that using it as a table would change the result;
	// with alpha 255 some mistakes could go unnoticed.
	const struct {
		const char *name;
		uint32_t width, height;
		int alpha;
		const char *extra;
		std::function<Rgba(Rgba)> reference;
	} cases[] = {
	    {"512x512, eight tiles a row", 512, 512, 255, "", unchanged},
	    {"4096x64, one row of tiles", 4096, 64, 255, "", unchanged},
	    {"1024x1024 is no table", 1024, 1024, 128, "", unchanged},
	    /* the table's own alpha counts unless alpha passes through */
	    {"table alpha", 512, 512, 128, "",
	     [](Rgba c) {
		     // The table's alpha scales the colour in linear light: a channel of 255 becomes 128 /
		     // 255 = 0.502 linear, which encodes to about 188.
		     auto half = [](int v) {
			     return srgb_encode(srgb_decode(v) * 128.0f / 255.0f);
		     };
		     return Rgba{half(c.r), half(c.g), half(c.b), 128};
	     }},
	    {"passthrough alpha", 512, 512, 128, ", \"passthrough_alpha\": true", unchanged},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The same file is rewritten for each case, which works because it is graded before the
		// next one is written.
		const std::string file =
		    write_image_lut(dir, "lut.png", c.width, c.height, c.alpha);
		EXPECT_TRUE(matches(graded(settings(file, c.extra)), picture, c.reference, 3));
	}
}

TEST(CubeReader, HalfFloats)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float srgb_half = std::pow((0.5f + 0.055f) / 1.055f, 2.4f);
	// The edges matter here. 65504 is the largest finite half and 65505 already becomes infinity
	// instead of rounding down. The smallest subnormal is 2^-24: 3e-8 is just over half of it and
	// rounds up to 1, while 2^-25 is exactly half and goes to 0. NaN keeps its sign.
	const struct {
		float value;
		uint16_t half;
	} cases[] = {
	    {1.0f, 0x3C00},     {srgb_half, 0x32D9}, {-2.0f, 0xC000},
	    {0.1f, 0x2E66},     {1e-5f, 0x00A8},     {65504.0f, 0x7BFF},
	    {65505.0f, 0x7C00}, {3e-8f, 0x0001},     {std::ldexp(1.0f, -25), 0x0000},
	    {nan, 0x7FFF},      {-nan, 0xFFFF},      {INFINITY, 0x7C00},
	};
	for (const auto &c : cases)
		EXPECT_EQ(filters::float_to_half(c.value), c.half) << c.value;
}

/* Rows go through sRGB decoding into half floats with alpha 1; the first
 * index runs fastest; lines between rows are skipped. */
TEST(CubeReader, ReadsRowsInFileOrder)
{
	const fs::path dir = image_test::test_dir("vek-filters");
	const std::string file = (dir / "t.cube").string();
	// The temporary stream is closed at the end of this statement, so the rows are on disk before
	// the reader opens the file. Two size lines are given, and the checks below expect the first,
	// the 1D one, to hold.
	std::ofstream(file)
	    << "# comment\nLUT_1D_SIZE 2\nLUT_3D_SIZE 9\n1.0 0.5 0\n\nTITLE x\n0 0 1\n";
	filters::cube_table table;
	ASSERT_TRUE(filters::read_cube_file(file.c_str(), table));
	EXPECT_TRUE(table.is_1d);
	EXPECT_EQ(table.size, 2u);
	EXPECT_EQ(table.texels,
		  (std::vector<uint16_t>{0x3C00, 0x32D9, 0x0000, 0x3C00, 0, 0, 0x3C00, 0x3C00}));

	/* the identity the module ships */
	const fs::path shipped =
	    fs::path(VEK_TEST_RUNDIR) / "data/vek-plugins/vek-filters/LUTs/identity.cube";
	// Reads into the table that already holds the 1D result, so the checks also show that its
	// kind, size and texels are replaced.
	ASSERT_TRUE(filters::read_cube_file(shipped.c_str(), table));
	EXPECT_FALSE(table.is_1d);
	EXPECT_EQ(table.size, 17u);
	// Four values per texel, so this is the red of the last entry, the white corner, which has to
	// be 1.0.
	EXPECT_EQ(table.texels[4 * (17 * 17 * 17 - 1)], 0x3C00);
}

} // namespace

namespace
{

/* Sizes the table could not hold, or that are no table, are refused with
 * a warning naming them. */
TEST(CubeReader, RefusesSizesOutOfRange)
{
	video_test::LogCapture log;
	const fs::path dir = image_test::test_dir("vek-filters");
	// The first two sizes lie just outside the limits, one above 16384 and one below 2. The third
	// is the largest 32-bit value, whose cube would not fit in 32 bits.
	const struct {
		const char *header, *warning;
	} cases[] = {
	    {"LUT_1D_SIZE 16385\n", "CUBE LUT 1D size 16385 is out of range (2 to 16384)"},
	    {"LUT_3D_SIZE 1\n", "CUBE LUT 3D size 1 is out of range (2 to 256)"},
	    {"LUT_3D_SIZE 4294967295\n", "CUBE LUT 3D size 4294967295 is out of range (2 to 256)"},
	};
	for (const auto &c : cases) {
		const std::string file = (dir / "t.cube").string();
		std::ofstream(file) << c.header << "0 0 0\n1 1 1\n";
		filters::cube_table table;
		EXPECT_FALSE(filters::read_cube_file(file.c_str(), table)) << c.header;
		EXPECT_TRUE(table.texels.empty());
		// The log is shared by the cases, but each warning names a different size, so one match
		// per case is still exact.
		EXPECT_EQ(log.count(LOG_WARNING, c.warning), 1u) << c.header;
	}
}

TEST_F(LutFilter, APipeAsTheFileIsRefusedWithoutWaiting)
{
	/* no writer ever opens them: reading one would wait for ever */
	for (const char *name : {"pipe.cube", "pipe.png"}) {
		SCOPED_TRACE(name);
		const fs::path fifo = dir / name;
		// mkfifo fails if the path already exists, so a leftover pipe would end the test here.
		ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
		EXPECT_TRUE(matches(graded(settings(fifo.string())), picture, unchanged, 2));
		EXPECT_EQ(log.count(LOG_WARNING, "LUT file " + fifo.string() +
						     " is not a regular file: not read"),
			  1u);
	}
}

} // namespace
