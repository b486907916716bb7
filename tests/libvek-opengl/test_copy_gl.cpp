#include "gl_fixture.hpp"

#include <functional>

/* The OpenGL back end's own side of copies: the driver's copy path it chose
 * (VEK_TEST_COPY_METHOD in the driver variants) and the reasons it logs for
 * a refused copy. The copies themselves run on both back ends in
 * test_copy.cpp. */

TEST_F(GlTest, CopyMethodFollowsTheDriver)
{
	const char *method = getenv("VEK_TEST_COPY_METHOD");
	EXPECT_EQ(device->copy_type, (gl_copy_method)(method ? atoi(method) : 0));
}

TEST_F(GlTest, CopyRefusalsNameTheirReason)
{
	gs_texture_t *src = device_texture_create(device, 32, 16, GS_RGBA, 1, nullptr, 0);
	gs_texture_t *dst = device_texture_create(device, 64, 64, GS_RGBA, 1, nullptr, 0);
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
	gs_cubetexture_destroy(cube);
	gs_texture_destroy(small);
	gs_texture_destroy(other);
	gs_texture_destroy(dst);
	gs_texture_destroy(src);
}
