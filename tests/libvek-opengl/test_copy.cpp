#include "backend_fixture.hpp"

#include <functional>

/* Copies on each back end; the OpenGL driver variants without the core copy
 * entry point (VEK_TEST_COPY_METHOD set) run them on OpenGL alone. */

class GlCopy : public BackEndTest
{
      protected:
	void SetUp() override
	{
		BackEndTest::SetUp();
		if (HasFatalFailure())
			return;

		/* Every source pixel differs from its neighbours. */
		std::vector<uint8_t> pixels(32 * 16 * 4);
		for (uint32_t y = 0; y < 16; y++) {
			for (uint32_t x = 0; x < 32; x++) {
				uint32_t v = pattern(x, y);
				memcpy(&pixels[(y * 32 + x) * 4], &v, 4);
			}
		}
		const uint8_t *data[] = {pixels.data()};
		src = gs_texture_create(32, 16, GS_RGBA, 1, data, GS_RENDER_TARGET);
		dst = gs_texture_create(64, 64, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		ASSERT_TRUE(src && dst);

		begin_target(dst);
		clear(0, 0, 0, 0);
		gs_set_render_target(nullptr, nullptr);
	}

	void TearDown() override
	{
		gs_texture_destroy(dst);
		gs_texture_destroy(src);
		BackEndTest::TearDown();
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

TEST_P(GlCopy, WholeTexture)
{
	gs_copy_texture(dst, src);
	expect_copied(0, 0, 0, 0, 32, 16);
}

TEST_P(GlCopy, RegionAtOffsets)
{
	gs_copy_texture_region(dst, 20, 30, src, 8, 4, 16, 8);
	expect_copied(20, 30, 8, 4, 16, 8);
}

TEST_P(GlCopy, ZeroSizeRunsToTheSourceEdges)
{
	gs_copy_texture_region(dst, 50, 1, src, 24, 10, 0, 0);
	expect_copied(50, 1, 24, 10, 8, 6);
}

TEST_P(GlCopy, RegionEndingAtTheDestinationEdge)
{
	gs_copy_texture_region(dst, 32, 48, src, 0, 0, 32, 16);
	expect_copied(32, 48, 0, 0, 32, 16);
}

TEST_P(GlCopy, RefusalsLeaveTheDestinationUntouched)
{
	gs_texture_t *other = gs_texture_create(64, 64, GS_BGRA, 1, nullptr, 0);
	gs_texture_t *small = gs_texture_create(16, 16, GS_RGBA, 1, nullptr, 0);
	gs_texture_t *cube = gs_cubetexture_create(16, GS_RGBA, 1, nullptr, 0);

	/* Each back end names its own reasons; the core refuses the nulls
	 * before they reach one. */
	enum { QUIET, LOGGED, EITHER };
	struct {
		std::function<void()> copy;
		int log;
	} cases[] = {
	    {[&] { gs_copy_texture(dst, nullptr); }, QUIET},
	    {[&] { gs_copy_texture(nullptr, src); }, QUIET},
	    {[&] { gs_copy_texture(dst, cube); }, LOGGED},
	    {[&] { gs_copy_texture(other, src); }, LOGGED},
	    {[&] { gs_copy_texture(small, src); }, LOGGED},
	    {[&] { gs_copy_texture_region(dst, 40, 0, src, 0, 0, 32, 16); }, LOGGED},
	    {[&] { gs_copy_texture_region(dst, 0, 60, src, 0, 0, 0, 0); }, LOGGED},
	    /* Past the edge, not wrapped round to a huge width. */
	    {[&] { gs_copy_texture_region(dst, 70, 0, src, 0, 0, 1, 1); }, LOGGED},
	    /* A source offset past the source's edge: OpenGL refuses it,
	     * Direct3D 11 copies the empty region. */
	    {[&] { gs_copy_texture_region(dst, 0, 0, src, 40, 0, 0, 0); }, EITHER},
	};

	for (size_t i = 0; i < std::size(cases); i++) {
		LogCapture log;
		cases[i].copy();
		if (cases[i].log != EITHER) {
			EXPECT_EQ(log.lines.rfind("100:", 0) == 0, cases[i].log == LOGGED)
			    << "case " << i << ": " << log.lines;
		}
	}
	expect_copied(0, 0, 0, 0, 0, 0);

	gs_cubetexture_destroy(cube);
	gs_texture_destroy(small);
	gs_texture_destroy(other);
}

/* The driver variants test the OpenGL back end's copy paths. */
INSTANTIATE_TEST_SUITE_P(BackEnds, GlCopy,
			 ::testing::ValuesIn(getenv("VEK_TEST_COPY_METHOD")
						 ? std::vector<const char *>{"libvek-opengl"}
						 : both_back_ends()),
			 back_end_test_name);
