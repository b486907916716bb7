/*
 * Checks that creating an OpenGL device without EXT_texture_sRGB_decode reports lack of support,
 * nulls the caller's pointer and logs the cause.
 */
#include "gl_fixture.hpp"

/* Runs with the driver's sRGB decode control hidden. */
TEST(GlRequirements, MissingSrgbDecodeIsNotSupported)
{
	unsetenv("DISPLAY");
	LogCapture log;
	// Starts non-null so that the null check proves the failed call wrote it.
	gs_device_t *device = reinterpret_cast<gs_device_t *>(0x1);

	EXPECT_EQ(device_create(&device, 0), GS_ERROR_NOT_SUPPORTED);
	EXPECT_EQ(device, nullptr);
	EXPECT_NE(log.lines.find("100:OpenGL extension EXT_texture_sRGB_decode is required.;"
				 "100:device_create (GL) failed;"),
		  std::string::npos)
	    << log.lines;
}
