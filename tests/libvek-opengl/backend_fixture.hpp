#pragma once

/* The core's graphics calls on a back end loaded by name, so that one test
 * runs on each back end: a test is a TEST_P of a BackEndTest fixture and its
 * suite is instantiated with VEK_ON_BOTH_BACK_ENDS. */

#include "gs_test_util.hpp"

#include <graphics/vec4.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

class BackEndTest : public ::testing::TestWithParam<const char *>
{
      protected:
	void SetUp() override
	{
		/* Headless tests never reach an X server. */
		unsetenv("DISPLAY");
		ASSERT_EQ(gs_create(&graphics, GetParam(), 0), GS_SUCCESS);
		gs_enter_context(graphics);
	}

	void TearDown() override
	{
		if (!graphics)
			return;
		gs_leave_context();
		gs_destroy(graphics);
	}

	bool on_opengl() const { return std::string(GetParam()) == "libvek-opengl"; }

	/* The texture's level 0 through a stage surface. */
	std::vector<uint8_t> read_texture(gs_texture_t *tex, uint32_t *linesize = nullptr)
	{
		std::vector<uint8_t> pixels;
		uint32_t cx = gs_texture_get_width(tex), cy = gs_texture_get_height(tex);
		gs_stagesurface_t *stage =
		    gs_stagesurface_create(cx, cy, gs_texture_get_color_format(tex));
		EXPECT_NE(stage, nullptr);
		if (!stage)
			return pixels;

		gs_stage_texture(stage, tex);

		uint8_t *data = nullptr;
		uint32_t ls = 0;
		EXPECT_TRUE(gs_stagesurface_map(stage, &data, &ls));
		if (data) {
			pixels.assign(data, data + (size_t)ls * cy);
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
		uint32_t cx = gs_texture_get_width(tex), cy = gs_texture_get_height(tex);
		gs_set_render_target(tex, zs);
		gs_set_viewport(0, 0, (int)cx, (int)cy);
		gs_ortho(0.0f, (float)cx, 0.0f, (float)cy, -100.0f, 100.0f);
	}

	void clear(float r, float g, float b, float a)
	{
		struct vec4 color;
		vec4_set(&color, r, g, b, a);
		gs_clear(GS_CLEAR_COLOR, &color, 1.0f, 0);
	}

	graphics_t *graphics = nullptr;
};

/* Shaders in the effect language, which each back end translates. */
static inline gs_shader_t *shader_from_text(bool vertex, const char *text)
{
	char *errors = nullptr;
	gs_shader_t *shader = vertex ? gs_vertexshader_create(text, "test.vs", &errors)
				     : gs_pixelshader_create(text, "test.ps", &errors);
	EXPECT_NE(shader, nullptr) << (errors ? errors : "");
	bfree(errors);
	return shader;
}

/* Position and colour in, colour out. */
static inline gs_shader_t *color_vs()
{
	return shader_from_text(true,
				"uniform float4x4 ViewProj;\n"
				"struct VertIn { float4 pos : POSITION; float4 color : COLOR; };\n"
				"struct VertOut { float4 pos : POSITION; float4 color : COLOR; };\n"
				"VertOut main(VertIn vert_in)\n"
				"{ VertOut o; o.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);"
				" o.color = vert_in.color; return o; }\n");
}

static inline gs_shader_t *color_ps()
{
	return shader_from_text(
	    false, "struct VertOut { float4 pos : POSITION; float4 color : COLOR; };\n"
		   "float4 main(VertOut vert_in) : TARGET { return vert_in.color; }\n");
}

/* Position and one texture coordinate in; the pixel shader samples "image"
 * with point filtering. */
static inline gs_shader_t *texture_vs()
{
	return shader_from_text(
	    true, "uniform float4x4 ViewProj;\n"
		  "struct VertInOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
		  "VertInOut main(VertInOut vert_in)\n"
		  "{ VertInOut o; o.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);"
		  " o.uv = vert_in.uv; return o; }\n");
}

static inline gs_shader_t *texture_ps()
{
	return shader_from_text(
	    false, "uniform texture2d image;\n"
		   "sampler_state point_clamp { Filter = Point; AddressU = Clamp;"
		   " AddressV = Clamp; };\n"
		   "struct VertInOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
		   "float4 main(VertInOut vert_in) : TARGET"
		   " { return image.Sample(point_clamp, vert_in.uv); }\n");
}

static inline std::string back_end_test_name(const ::testing::TestParamInfo<const char *> &info)
{
	return std::string(info.param) == "libvek-opengl" ? "OpenGL" : "D3D11";
}

static inline std::vector<const char *> both_back_ends()
{
	return {"libvek-opengl", "libvek-d3d11"};
}

#define VEK_ON_BOTH_BACK_ENDS(suite)                                                               \
	INSTANTIATE_TEST_SUITE_P(BackEnds, suite, ::testing::ValuesIn(both_back_ends()),           \
				 back_end_test_name)
