#pragma once

/* A device on Mesa's surfaceless display, entered for the test's thread, and
 * helpers to read pixels back and to build geometry. */

#include "gl-subsystem.h"
#include "gs_test_util.hpp"
#include <util/base.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class GlTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		/* Headless tests never reach an X server, whatever the shell
		 * that started them has. */
		unsetenv("DISPLAY");
		ASSERT_EQ(device_create(&device, 0), GS_SUCCESS);
		device_enter_context(device);
	}

	void TearDown() override { device_destroy(device); }

	/* The texture's level 0 through a stage surface. */
	std::vector<uint8_t> read_texture(gs_texture_t *tex, uint32_t *linesize = nullptr)
	{
		std::vector<uint8_t> pixels;
		gs_stagesurface_t *stage =
		    device_stagesurface_create(device, tex->width, tex->height, tex->format);
		EXPECT_NE(stage, nullptr);
		if (!stage)
			return pixels;

		device_stage_texture(device, stage, tex);

		uint8_t *data = nullptr;
		uint32_t ls = 0;
		EXPECT_TRUE(gs_stagesurface_map(stage, &data, &ls));
		if (data) {
			pixels.assign(data, data + (size_t)ls * tex->height);
			gs_stagesurface_unmap(stage);
		}
		gs_stagesurface_destroy(stage);
		if (linesize)
			*linesize = ls;
		return pixels;
	}

	/* Renders into tex with the picture's coordinates: pixels, origin at
	 * the top left. */
	void begin_target(gs_texture_t *tex, gs_zstencil_t *zs = nullptr)
	{
		device_set_render_target(device, tex, zs);
		device_set_viewport(device, 0, 0, (int)tex->width, (int)tex->height);
		device_ortho(device, 0.0f, (float)tex->width, 0.0f, (float)tex->height, -100.0f,
			     100.0f);
	}

	void clear(float r, float g, float b, float a)
	{
		struct vec4 color;
		vec4_set(&color, r, g, b, a);
		device_clear(device, GS_CLEAR_COLOR, &color, 1.0f, 0);
	}

	gs_device_t *device = nullptr;
};
