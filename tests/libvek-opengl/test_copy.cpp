#include "gl_fixture.hpp"

#include <functional>

/* Run twice: with the driver's copy entry point, and (VEK_TEST_COPY_METHOD=2)
 * on a driver that lacks it, through the read-framebuffer copy. */

class GlCopy : public GlTest
{
      protected:
	void SetUp() override
	{
		GlTest::SetUp();
		if (HasFatalFailure())
			return;

		const char *method = getenv("VEK_TEST_COPY_METHOD");
		ASSERT_EQ(device->copy_type, (gl_copy_method)(method ? atoi(method) : 0));

		/* Every source pixel differs from its neighbours. */
		std::vector<uint8_t> pixels(32 * 16 * 4);
		for (uint32_t y = 0; y < 16; y++) {
			for (uint32_t x = 0; x < 32; x++) {
				uint32_t v = pattern(x, y);
				memcpy(&pixels[(y * 32 + x) * 4], &v, 4);
			}
		}
		const uint8_t *data[] = {pixels.data()};
		src = device_texture_create(device, 32, 16, GS_RGBA, 1, data, GS_RENDER_TARGET);
		dst = device_texture_create(device, 64, 64, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		ASSERT_TRUE(src && dst);

		begin_target(dst);
		clear(0, 0, 0, 0);
		device_set_render_target(device, nullptr, nullptr);
	}

	void TearDown() override
	{
		gs_texture_destroy(dst);
		gs_texture_destroy(src);
		GlTest::TearDown();
	}

	static uint32_t pattern(uint32_t x, uint32_t y)
	{
		uint8_t bytes[4] = {(uint8_t)(x * 8), (uint8_t)(y * 16), (uint8_t)(x ^ y), 0xFF};
		uint32_t v;
		memcpy(&v, bytes, 4);
		return v;
	}

	/* dst holds src's region (sx, sy, w, h) at (dx, dy) and zeros
	 * elsewhere. */
	void expect_copied(uint32_t dx, uint32_t dy, uint32_t sx, uint32_t sy, uint32_t w,
			   uint32_t h)
	{
		uint32_t ls = 0;
		std::vector<uint8_t> px = read_texture(dst, &ls);
		size_t wrong = 0;
		for (uint32_t y = 0; y < 64; y++) {
			for (uint32_t x = 0; x < 64; x++) {
				uint32_t got;
				memcpy(&got, &px[y * ls + x * 4], 4);
				bool in = x >= dx && x < dx + w && y >= dy && y < dy + h;
				uint32_t want = in ? pattern(sx + x - dx, sy + y - dy) : 0;
				if (got != want)
					wrong++;
			}
		}
		EXPECT_EQ(wrong, 0u);
	}

	gs_texture_t *src = nullptr;
	gs_texture_t *dst = nullptr;
};

TEST_F(GlCopy, WholeTexture)
{
	device_copy_texture(device, dst, src);
	expect_copied(0, 0, 0, 0, 32, 16);
}

TEST_F(GlCopy, RegionAtOffsets)
{
	device_copy_texture_region(device, dst, 20, 30, src, 8, 4, 16, 8);
	expect_copied(20, 30, 8, 4, 16, 8);
}

TEST_F(GlCopy, ZeroSizeRunsToTheSourceEdges)
{
	device_copy_texture_region(device, dst, 50, 1, src, 24, 10, 0, 0);
	expect_copied(50, 1, 24, 10, 8, 6);
}

TEST_F(GlCopy, RegionEndingAtTheDestinationEdge)
{
	device_copy_texture_region(device, dst, 32, 48, src, 0, 0, 32, 16);
	expect_copied(32, 48, 0, 0, 32, 16);
}

TEST_F(GlCopy, RefusalsLeaveTheDestinationUntouched)
{
	gs_texture_t *other = device_texture_create(device, 64, 64, GS_BGRA, 1, nullptr, 0);
	gs_texture_t *small = device_texture_create(device, 16, 16, GS_RGBA, 1, nullptr, 0);
	gs_texture_t *cube = device_cubetexture_create(device, 16, GS_RGBA, 1, nullptr, 0);
	const std::string failed = "100:device_copy_texture (GL) failed;";
	const std::string small_msg =
	    "100:Destination texture region is not big enough to hold the source region;";

	struct {
		std::function<void()> copy;
		std::string log;
	} cases[] = {
	    {[&] { device_copy_texture(device, dst, nullptr); },
	     "100:Source texture is NULL;" + failed},
	    {[&] { device_copy_texture(device, nullptr, src); },
	     "100:Destination texture is NULL;" + failed},
	    {[&] { device_copy_texture(device, dst, cube); },
	     "100:Source and destination textures must be 2D textures;" + failed},
	    {[&] { device_copy_texture(device, other, src); },
	     "100:Source and destination formats do not match;" + failed},
	    {[&] { device_copy_texture(device, small, src); }, small_msg + failed},
	    {[&] { device_copy_texture_region(device, dst, 40, 0, src, 0, 0, 32, 16); },
	     small_msg + failed},
	    {[&] { device_copy_texture_region(device, dst, 0, 60, src, 0, 0, 0, 0); },
	     small_msg + failed},
	    /* Past the edge, not wrapped round to a huge width. */
	    {[&] { device_copy_texture_region(device, dst, 70, 0, src, 0, 0, 1, 1); },
	     small_msg + failed},
	    {[&] { device_copy_texture_region(device, dst, 0, 0, src, 40, 0, 0, 0); },
	     small_msg + failed},
	};

	for (size_t i = 0; i < std::size(cases); i++) {
		LogCapture log;
		cases[i].copy();
		EXPECT_EQ(log.lines, cases[i].log) << "case " << i;
	}
	expect_copied(0, 0, 0, 0, 0, 0);

	gs_cubetexture_destroy(cube);
	gs_texture_destroy(small);
	gs_texture_destroy(other);
}
