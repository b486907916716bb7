/* Drawing through the graphics front end and effects on the OpenGL back end,
 * read back through stage surfaces. */

#include <graphics/graphics.h>
#include <util/base.h>
#include <util/bmem.h>

#include <gtest/gtest.h>

#include <string>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

const char *const sprite_effect = R"(
uniform float4x4 ViewProj;
uniform texture2d image;

sampler_state point_clamp {
	Filter   = Point;
	AddressU = Clamp;
	AddressV = Clamp;
};

struct VertInOut {
	float4 pos : POSITION;
	float2 uv  : TEXCOORD0;
};

VertInOut VSDefault(VertInOut vert_in)
{
	VertInOut vert_out;
	vert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);
	vert_out.uv  = vert_in.uv;
	return vert_out;
}

float4 PSDraw(VertInOut vert_in) : TARGET
{
	return image.Sample(point_clamp, vert_in.uv);
}

technique Draw
{
	pass
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSDraw(vert_in);
	}
}
)";

/* 0xRRGGBBAA as the bytes of a GS_RGBA texel. */
void put_rgba(uint8_t *p, uint32_t c)
{
	p[0] = (uint8_t)(c >> 24);
	p[1] = (uint8_t)(c >> 16);
	p[2] = (uint8_t)(c >> 8);
	p[3] = (uint8_t)c;
}

uint32_t get_rgba(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void expect_near_rgba(uint32_t got, uint32_t want, const char *what)
{
	for (int shift = 0; shift < 32; shift += 8) {
		int g = (int)((got >> shift) & 0xFF), w = (int)((want >> shift) & 0xFF);
		EXPECT_LE(std::abs(g - w), 1)
		    << what << std::hex << ": got 0x" << got << ", want 0x" << want;
	}
}

class GlEffectDraw : public testing::TestWithParam<const char *>
{
      protected:
	void SetUp() override
	{
		/* Headless: never reach an X server. */
		unsetenv("DISPLAY");
		ASSERT_EQ(gs_create(&graphics, GetParam(), 0), GS_SUCCESS);
		gs_enter_context(graphics);
		/* Sprites are drawn with both faces, as video rendering does. */
		gs_set_cull_mode(GS_NEITHER);

		char *errors = nullptr;
		effect = gs_effect_create(sprite_effect, "sprite.effect", &errors);
		ASSERT_NE(effect, nullptr) << (errors ? errors : "");
		bfree(errors);
		image = gs_effect_get_param_by_name(effect, "image");
		ASSERT_NE(image, nullptr);

		/* Quadrants red, green, blue at half alpha and opaque white. */
		uint8_t texels[16];
		put_rgba(texels + 0, 0xFF000080);
		put_rgba(texels + 4, 0x00FF0080);
		put_rgba(texels + 8, 0x0000FF80);
		put_rgba(texels + 12, 0xFFFFFFFF);
		const uint8_t *levels[] = {texels};
		texture = gs_texture_create(2, 2, GS_RGBA, 1, levels, 0);
		ASSERT_NE(texture, nullptr);
	}

	void TearDown() override
	{
		if (graphics) {
			gs_texture_destroy(texture);
			gs_effect_destroy(effect);
			gs_leave_context();
			gs_destroy(graphics);
		}
	}

	void draw_sprite(uint32_t size)
	{
		gs_effect_set_texture(image, texture);
		while (gs_effect_loop(effect, "Draw"))
			gs_draw_sprite(texture, 0, size, size);
	}

	/* Level 0 of tex as rows of 0xRRGGBBAA. */
	std::vector<std::vector<uint32_t>> read(gs_texture_t *tex)
	{
		uint32_t w = gs_texture_get_width(tex), h = gs_texture_get_height(tex);
		std::vector<std::vector<uint32_t>> rows;
		gs_stagesurface_t *stage = gs_stagesurface_create(w, h, GS_RGBA);
		EXPECT_NE(stage, nullptr);
		if (!stage)
			return rows;
		gs_stage_texture(stage, tex);
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		EXPECT_TRUE(gs_stagesurface_map(stage, &data, &linesize));
		for (uint32_t y = 0; data && y < h; y++) {
			rows.emplace_back();
			for (uint32_t x = 0; x < w; x++)
				rows.back().push_back(
				    get_rgba(data + (size_t)y * linesize + x * 4));
		}
		if (data)
			gs_stagesurface_unmap(stage);
		gs_stagesurface_destroy(stage);
		return rows;
	}

	void clear(float r, float g, float b, float a)
	{
		struct vec4 color;
		vec4_set(&color, r, g, b, a);
		gs_clear(GS_CLEAR_COLOR, &color, 1.0f, 0);
	}

	graphics_t *graphics = nullptr;
	gs_effect_t *effect = nullptr;
	gs_effect_param_t *image = nullptr;
	gs_texture_t *texture = nullptr;
};

TEST_P(GlEffectDraw, TexturedBlendedQuad)
{
	gs_texture_t *target = gs_texture_create(4, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_NE(target, nullptr);

	/* The red and the green half-alpha quadrants over opaque blue. */
	struct blend_case {
		gs_blend_type src, dst;
		gs_blend_op_type op;
		uint32_t red, green;
	};
	const blend_case cases[] = {
	    {GS_BLEND_ONE, GS_BLEND_ZERO, GS_BLEND_OP_ADD, 0xFF000080, 0x00FF0080},
	    {GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_OP_ADD, 0x80007FBF, 0x00807FBF},
	    {GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_OP_REVERSE_SUBTRACT, 0x0000FF7F, 0x0000FF7F},
	    {GS_BLEND_ONE, GS_BLEND_INVSRCALPHA, GS_BLEND_OP_SUBTRACT, 0xFF000001, 0x00FF0001},
	    {GS_BLEND_DSTALPHA, GS_BLEND_SRCCOLOR, GS_BLEND_OP_ADD, 0xFF0000FF, 0x00FF00FF},
	    {GS_BLEND_INVSRCCOLOR, GS_BLEND_ONE, GS_BLEND_OP_MIN, 0x00000080, 0x00000080},
	};

	gs_begin_scene();
	gs_set_render_target(target, nullptr);
	gs_set_viewport(0, 0, 4, 4);
	gs_ortho(0.0f, 4.0f, 0.0f, 4.0f, -100.0f, 100.0f);
	gs_blend_state_push();
	gs_enable_blending(true);
	for (const blend_case &c : cases) {
		clear(0, 0, 1, 1);
		gs_blend_function(c.src, c.dst);
		gs_blend_op(c.op);
		draw_sprite(4);
		std::vector<std::vector<uint32_t>> px = read(target);
		ASSERT_EQ(px.size(), 4u);
		expect_near_rgba(px[0][0], c.red, "red");
		expect_near_rgba(px[1][1], c.red, "red");
		expect_near_rgba(px[0][3], c.green, "green");
		expect_near_rgba(px[1][2], c.green, "green");
	}

	gs_blend_state_pop();
	gs_end_scene();

	gs_texture_destroy(target);
}

TEST_P(GlEffectDraw, SpriteIntoTextureRenderTarget)
{
	gs_texrender_t *render = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	ASSERT_NE(render, nullptr);

	/* Drawn at twice its size into the top-left 4x4 of an 8x6 target. */
	gs_begin_scene();
	ASSERT_TRUE(gs_texrender_begin(render, 8, 6));
	gs_ortho(0.0f, 8.0f, 0.0f, 6.0f, -100.0f, 100.0f);
	clear(0, 0, 0, 1);
	gs_enable_blending(false);
	draw_sprite(4);
	gs_texrender_end(render);
	gs_end_scene();

	gs_texture_t *tex = gs_texrender_get_texture(render);
	ASSERT_NE(tex, nullptr);
	EXPECT_EQ(gs_texture_get_width(tex), 8u);
	EXPECT_EQ(gs_texture_get_height(tex), 6u);

	std::vector<std::vector<uint32_t>> px = read(tex);
	ASSERT_EQ(px.size(), 6u);
	const uint32_t want[2][2] = {{0xFF000080, 0x00FF0080}, {0x0000FF80, 0xFFFFFFFF}};
	for (uint32_t y = 0; y < 6; y++)
		for (uint32_t x = 0; x < 8; x++) {
			uint32_t expected = x < 4 && y < 4 ? want[y / 2][x / 2] : 0x000000FFu;
			EXPECT_EQ(px[y][x], expected) << x << "," << y;
		}

	/* Until it is reset, a second begin is refused and keeps the picture. */
	EXPECT_FALSE(gs_texrender_begin(render, 8, 6));
	gs_texrender_reset(render);
	EXPECT_TRUE(gs_texrender_begin(render, 8, 6));
	gs_texrender_end(render);

	gs_texrender_destroy(render);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(BackEnds, GlEffectDraw, testing::Values("libvek-opengl", "libvek-d3d11"),
			 [](const auto &info) {
				 return std::string(info.param) == "libvek-opengl" ? "OpenGL"
										   : "D3D11";
			 });
