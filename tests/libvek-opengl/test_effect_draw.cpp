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

// One technique, Draw, with one pass: positions go through ViewProj and each pixel is a single
// point-sampled texel, alpha included. Point filtering keeps neighbouring texels from mixing, so
// tests can expect exact colours. Other tests build on this string: one appends a second
// technique, and two replace the return line of PSDraw by searching for its exact text, so
// rewording that line breaks them.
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
	// Shifts place the bytes, so the result does not depend on the byte order of the machine:
	// 0xFF000080 is stored as FF 00 00 80, red at half alpha.
	p[0] = (uint8_t)(c >> 24);
	p[1] = (uint8_t)(c >> 16);
	p[2] = (uint8_t)(c >> 8);
	p[3] = (uint8_t)c;
}

uint32_t get_rgba(const uint8_t *p)
{
	// The exact inverse of put_rgba, so a texel written by one and read by the other compares
	// equal as a whole number.
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void expect_near_rgba(uint32_t got, uint32_t want, const char *what)
{
	// Channels are compared one at a time because a single step in red moves the whole number by
	// 0x01000000. One step of slack per channel absorbs rounding: 0x7F passes for 0x80, 0x7E does
	// not.
	for (int shift = 0; shift < 32; shift += 8) {
		int g = (int)((got >> shift) & 0xFF), w = (int)((want >> shift) & 0xFF);
		EXPECT_LE(std::abs(g - w), 1)
		    << what << std::hex << ": got 0x" << got << ", want 0x" << want;
	}
}

// The parameter is the name of the back end module, so each test body runs once per back end.
// SetUp leaves a device with its context entered, the sprite effect and a 2 by 2 texture. Binding
// a target and setting the projection is left to the test, which must do both before draw_sprite
// and can then fetch the pixels with read.
class GlEffectDraw : public testing::TestWithParam<const char *>
{
      protected:
	void SetUp() override
	{
		/* Headless: never reach an X server. */
		unsetenv("DISPLAY");
		// A fatal failure in SetUp skips the test body but still runs TearDown, which is why
		// graphics starts as null and is tested there.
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
		// The first two texels are the upper row, the last two the lower. Half alpha makes the
		// blend factors show, and lets the unblended tests see that alpha is copied as it is.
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
		// The texture and the effect belong to the device, so they go first, while its context is
		// still entered.
		if (graphics) {
			gs_texture_destroy(texture);
			gs_effect_destroy(effect);
			gs_leave_context();
			gs_destroy(graphics);
		}
	}

	void draw_sprite(uint32_t size)
	{
		// The sprite starts at the origin and its size is in units of the current projection.
		// Under a 4-unit gs_ortho on a 4-pixel viewport, size 4 covers the whole target and gives
		// each texel two by two pixels.
		gs_effect_set_texture(image, texture);
		while (gs_effect_loop(effect, "Draw"))
			gs_draw_sprite(texture, 0, size, size);
	}

	/* Level 0 of tex as rows of 0xRRGGBBAA. */
	std::vector<std::vector<uint32_t>> read(gs_texture_t *tex)
	{
		// The result is indexed row first, px[y][x]. When the stage surface can't be made or
		// mapped, the failure is recorded and the result has no rows, so callers assert the row
		// count before they index.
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
		// Rows lie linesize bytes apart, which may be more than w * 4, so only the column offset
		// is counted in texels. Null data ends the loop before the first row.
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
	// Each result is src * factor, op, dst * factor, for source (1, 0, 0, 0.5) over (0, 0, 1, 1).
	// In the second case red is 0.5, blue is 1 * 0.5 and alpha is 0.5 * 0.5 + 1 * 0.5 = 0.75,
	// hence 0x80007FBF. Reverse subtract takes the source from the destination, so red clamps at 0
	// and alpha is 1 - 0.5. The minimum ignores both factors and takes the smaller value of each
	// channel.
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
		// Every case starts again from opaque blue; without the clear it would blend with the
		// picture of the case before.
		clear(0, 0, 1, 1);
		gs_blend_function(c.src, c.dst);
		gs_blend_op(c.op);
		draw_sprite(4);
		std::vector<std::vector<uint32_t>> px = read(target);
		ASSERT_EQ(px.size(), 4u);
		// Each quadrant is probed at its outer corner and at the pixel touching the centre, so a
		// sprite shifted or shrunk by a pixel shows up as well as a wrong blend.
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
	// With blending on, the half-alpha quadrants could mix with the black behind them. Off, the
	// texels are written unchanged, which is why the comparison below allows no tolerance.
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
			// A texel covers two by two pixels, so halving the position finds it: x 3, y 1 gives
			// want[0][1], green. Everywhere else the opaque black of the clear must have survived.
			uint32_t expected = x < 4 && y < 4 ? want[y / 2][x / 2] : 0x000000FFu;
			EXPECT_EQ(px[y][x], expected) << x << "," << y;
		}

	/* Until it is reset, a second begin is refused and keeps the picture. */
	EXPECT_FALSE(gs_texrender_begin(render, 8, 6));
	// The refused begin opened nothing and so has no matching end; the one after the reset
	// succeeds and does.
	gs_texrender_reset(render);
	EXPECT_TRUE(gs_texrender_begin(render, 8, 6));
	gs_texrender_end(render);

	gs_texrender_destroy(render);
}

/* A render target made with a depth-stencil format, drawn inside another:
 * its picture lands in the outer one, beside what the outer one had. */
TEST_P(GlEffectDraw, NestedRenderTargetWithDepthStencil)
{
	const gs_zstencil_format formats[] = {GS_Z16, GS_Z24_S8, GS_Z32F, GS_Z32F_S8X24};
	for (gs_zstencil_format format : formats) {
		SCOPED_TRACE(format);
		gs_texrender_t *outer = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
		gs_texrender_t *inner = gs_texrender_create(GS_RGBA, format);

		gs_begin_scene();
		ASSERT_TRUE(gs_texrender_begin(outer, 8, 6));
		gs_ortho(0.0f, 8.0f, 0.0f, 6.0f, -100.0f, 100.0f);
		clear(0, 0, 1, 1);
		// The inner target is begun while the outer one is still open, so it must also be ended
		// first. The draw that follows relies on that end bringing back the outer target together
		// with its 8 by 6 projection: under the inner 2 by 2 projection a 4 by 4 sprite would not
		// land in the top-left corner.
		ASSERT_TRUE(gs_texrender_begin(inner, 2, 2));
		gs_ortho(0.0f, 2.0f, 0.0f, 2.0f, -100.0f, 100.0f);
		clear(0, 0, 0, 1);
		// Blending stays off for both draws, so the half-alpha texels pass through two copies
		// unchanged and can be compared exactly.
		gs_enable_blending(false);
		draw_sprite(2);
		gs_texrender_end(inner);
		/* the inner picture at twice its size in the outer's top-left */
		gs_effect_set_texture(image, gs_texrender_get_texture(inner));
		while (gs_effect_loop(effect, "Draw"))
			gs_draw_sprite(gs_texrender_get_texture(inner), 0, 4, 4);
		gs_enable_blending(true);
		gs_texrender_end(outer);
		gs_end_scene();

		std::vector<std::vector<uint32_t>> px = read(gs_texrender_get_texture(outer));
		ASSERT_EQ(px.size(), 6u);
		const uint32_t want[2][2] = {{0xFF000080, 0x00FF0080}, {0x0000FF80, 0xFFFFFFFF}};
		// Mismatches are counted and reported once per format, with a pixel from inside and one
		// from outside the sprite, instead of one failure for each of the 48 pixels.
		size_t wrong = 0;
		for (uint32_t y = 0; y < 6; y++)
			for (uint32_t x = 0; x < 8; x++)
				wrong +=
				    px[y][x] != (x < 4 && y < 4 ? want[y / 2][x / 2] : 0x0000FFFFu);
		EXPECT_EQ(wrong, 0u)
		    << "top-left 0x" << std::hex << px[0][0] << ", right 0x" << px[0][7];
		gs_texrender_destroy(inner);
		gs_texrender_destroy(outer);
	}
}

/* Each flip bit of a sprite, at its size, scaled and as a sub-region: the
 * texture texel for texel, mirrored where the bits say. */
TEST_P(GlEffectDraw, SpriteFlipsScalesAndSubRegions)
{
	/* 4 x 2, every texel its own colour. */
	constexpr uint32_t tw = 4, th = 2;
	uint8_t texels[tw * th * 4];
	// The product has a zero low byte, so the OR sets alpha to opaque without touching the colour.
	// Texel 0 is 0x102030FF, texel 1 is 0x204060FF and texel 7 is 0x810180FF; the largest product
	// still fits in 32 bits.
	for (uint32_t i = 0; i < tw * th; i++)
		put_rgba(texels + i * 4, 0x10203000u * (i + 1) | 0xFF);
	const uint8_t *levels[] = {texels};
	gs_texture_t *tex = gs_texture_create(tw, th, GS_RGBA, 1, levels, 0);
	ASSERT_NE(tex, nullptr);
	gs_texture_t *target = gs_texture_create(8, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_NE(target, nullptr);

	const struct {
		const char *what;
		uint32_t flip;
		uint32_t scale; /* 0: a sub-region */
	} cases[] = {
	    {"as it is", 0, 1},
	    {"flipped across", GS_FLIP_U, 1},
	    {"flipped upside down", GS_FLIP_V, 1},
	    {"flipped both ways", GS_FLIP_U | GS_FLIP_V, 1},
	    {"scaled, as it is", 0, 2},
	    {"scaled, flipped across", GS_FLIP_U, 2},
	    {"scaled, flipped upside down", GS_FLIP_V, 2},
	    {"scaled, flipped both ways", GS_FLIP_U | GS_FLIP_V, 2},
	    {"a sub-region", 0, 0},
	    {"a sub-region flipped across", GS_FLIP_U, 0},
	    {"a sub-region flipped upside down", GS_FLIP_V, 0},
	    {"a sub-region flipped both ways", GS_FLIP_U | GS_FLIP_V, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Target, viewport and projection are set again for each case. The 8 by 4 target is
		// exactly filled at scale 2; at scale 1 and for the sub-region the remainder must keep the
		// clear colour.
		gs_set_render_target(target, nullptr);
		gs_set_viewport(0, 0, 8, 4);
		gs_ortho(0.0f, 8.0f, 0.0f, 4.0f, -100.0f, 100.0f);
		clear(0, 0, 0, 1);
		gs_enable_blending(false);
		gs_effect_set_texture(image, tex);
		/* the sub-region: columns 1-2 of both rows */
		const uint32_t sx = c.scale ? 0 : 1, sw = c.scale ? tw : 2;
		// The table marks a sub-region with scale 0, but the check below divides by the scale, so
		// it becomes 1 here: a sub-region is drawn at its own size.
		const uint32_t scale = c.scale ? c.scale : 1;
		while (gs_effect_loop(effect, "Draw")) {
			if (c.scale)
				gs_draw_sprite(tex, c.flip, tw * c.scale, th * c.scale);
			else
				gs_draw_sprite_subregion(tex, c.flip, sx, 0, sw, th);
		}
		gs_enable_blending(true);
		gs_set_render_target(nullptr, nullptr);

		std::vector<std::vector<uint32_t>> px = read(target);
		ASSERT_EQ(px.size(), 4u);
		size_t wrong = 0;
		std::string first;
		for (uint32_t y = 0; y < 4; y++)
			for (uint32_t x = 0; x < 8; x++) {
				uint32_t want = 0x000000FF;
				// Works backwards from the pixel to the texel it should show. The flip mirrors
				// inside the drawn region, not the whole texture, so sx is added after it. For the
				// sub-region flipped across, pixel 0,1 has u 0, mirrored to 1, and v 1: texel 1 *
				// 4 + 1 + 1 = 6, which is 0x70E150FF.
				if (x < sw * scale && y < th * scale) {
					uint32_t u = x / scale, v = y / scale;
					if (c.flip & GS_FLIP_U)
						u = sw - 1 - u;
					if (c.flip & GS_FLIP_V)
						v = th - 1 - v;
					want = get_rgba(texels + ((v * tw) + sx + u) * 4);
				}
				// The increment runs only on a mismatch, and its old value is zero only for the
				// first, so the text keeps that one while the count goes on. The colours in it are
				// decimal.
				if (px[y][x] != want && !wrong++)
					first = std::to_string(x) + "," + std::to_string(y) + ": " +
						std::to_string(px[y][x]) + ", want " +
						std::to_string(want);
			}
		EXPECT_EQ(wrong, 0u) << "first at " << first;
	}
	gs_texture_destroy(target);
	gs_texture_destroy(tex);
}

/* A technique of two passes, one named: each pass has its own pixel
 * shader, and the second draws over the first. */
TEST_P(GlEffectDraw, TechniqueWithASecondPass)
{
	// The appended source reuses the structure, sampler and vertex shader of the sprite effect.
	// The inverting shader writes alpha 1, so its output can't be taken for that of the first
	// pass.
	const std::string two_passes = std::string(sprite_effect) + R"(
float4 PSInvert(VertInOut vert_in) : TARGET
{
	float4 rgba = image.Sample(point_clamp, vert_in.uv);
	return float4(1.0 - rgba.rgb, 1.0);
}

technique Twice
{
	pass draw
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSDraw(vert_in);
	}
	pass
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSInvert(vert_in);
	}
}
)";
	char *errors = nullptr;
	gs_effect_t *twice = gs_effect_create(two_passes.c_str(), "twice.effect", &errors);
	ASSERT_NE(twice, nullptr) << (errors ? errors : "");
	bfree(errors);
	gs_technique_t *tech = gs_effect_get_technique(twice, "Twice");
	ASSERT_NE(tech, nullptr);

	gs_texture_t *target = gs_texture_create(4, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_NE(target, nullptr);
	gs_set_render_target(target, nullptr);
	gs_set_viewport(0, 0, 4, 4);
	gs_ortho(0.0f, 4.0f, 0.0f, 4.0f, -100.0f, 100.0f);
	clear(0, 0, 0, 1);
	gs_enable_blending(false);
	// The parameter has to be looked up in this effect; the fixture's image belongs to the other
	// one.
	gs_effect_set_texture(gs_effect_get_param_by_name(twice, "image"), texture);
	// The passes are driven by hand here instead of through gs_effect_loop. Each draw sits between
	// the begin and end of its pass, and all passes sit inside the begin and end of the technique.
	size_t passes = gs_technique_begin(tech);
	EXPECT_EQ(passes, 2u);
	for (size_t i = 0; i < passes; i++) {
		ASSERT_TRUE(gs_technique_begin_pass(tech, i));
		gs_draw_sprite(texture, 0, 4, 4);
		gs_technique_end_pass(tech);
	}
	gs_technique_end(tech);
	gs_enable_blending(true);
	gs_set_render_target(nullptr, nullptr);

	std::vector<std::vector<uint32_t>> px = read(target);
	ASSERT_EQ(px.size(), 4u);
	// After the first pass alone these pixels would be 0xFF000080 and 0xFFFFFFFF, so both values
	// show that the second pass ran last and replaced what was there.
	expect_near_rgba(px[0][0], 0x00FFFFFF, "inverted red");
	expect_near_rgba(px[3][3], 0x000000FF, "inverted white");
	gs_texture_destroy(target);
	gs_effect_destroy(twice);
}

/* A shader the compiler refuses: the effect's error text holds the
 * compiler's own message, not only the parser's. */
TEST_P(GlEffectDraw, CompileFailureKeepsTheCompilerText)
{
	std::string text = sprite_effect;
	const std::string body = "return image.Sample(point_clamp, vert_in.uv);";
	// The searched text must occur in the sprite effect word for word; if it did not, find would
	// return npos and replace would throw. The call put in its place is well formed but names a
	// function that is defined nowhere.
	text.replace(text.find(body), body.size(), "return undefined_call(vert_in.uv);");
	char *errors = nullptr;
	EXPECT_EQ(gs_effect_create(text.c_str(), "refused.effect", &errors), nullptr);
	// Fatal, because strstr below must not be given a null pointer.
	ASSERT_NE(errors, nullptr);
	EXPECT_NE(strstr(errors, "undefined_call"), nullptr) << errors;
	// The message also has to name the effect file and the shader stage, so that a reader can tell
	// which of an effect's shaders was refused.
	EXPECT_NE(strstr(errors, "refused.effect (Pixel shader"), nullptr) << errors;
	bfree(errors);
}

std::string repeated_text(const char *piece, int count)
{
	// A count of zero or less gives an empty string. A piece can carry its own separator: "- "
	// keeps the minus signs apart, where "-" would run together into decrement operators.
	std::string out;
	for (int i = 0; i < count; i++)
		out += piece;
	return out;
}

/* Texts one back end's compiler could not survive are refused by both, each
 * with its reason, in a child so that a crash fails only its case. */
TEST_P(GlEffectDraw, HostileShaderTextIsRefusedAlike)
{
	/* The back end's threads are not forked: each child starts afresh. */
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::string body = "return image.Sample(point_clamp, vert_in.uv);";
	// Each body takes the place of the return line of PSDraw, and error is a piece of text the
	// refusal must contain. Parentheses and braces are balanced, so depth is the only thing to
	// object to in those cases. The last case writes to a uniform.
	const struct {
		const char *what;
		std::string body;
		const char *error;
	} cases[] = {
	    {"20,000 nested parentheses",
	     "return " + repeated_text("(", 20000) + "image.Sample(point_clamp, vert_in.uv)" +
		 repeated_text(")", 20000) + ";",
	     "Expressions nested too deeply"},
	    {"100,000 braces", repeated_text("{", 100000) + repeated_text("}", 100000) + " " + body,
	     "Expressions nested too deeply"},
	    {"100,000 unary minus signs",
	     "return " + repeated_text("- ", 100000) + "image.Sample(point_clamp, vert_in.uv);",
	     "Expressions nested too deeply"},
	    {"a uniform array element stepped in a return",
	     "int i = 0; return float4(0, 0, 0, 1) + weights[i]++;", "weights"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The array is declared for every case, though only the last one uses it.
		std::string text = "uniform float weights[4];\n" + std::string(sprite_effect);
		text.replace(text.find(body), body.size(), c.body);
		// Runs in the child. Status 0 needs all three: no effect made, an error text, and the
		// expected reason in it. A crash or a different reason gives another outcome and fails the
		// case. The text goes to stderr so that it appears in the report of a failed death test,
		// and _exit leaves without running exit handlers.
		const auto create_and_exit = [&] {
			char *errors = nullptr;
			gs_effect_t *made =
			    gs_effect_create(text.c_str(), "hostile.effect", &errors);
			fprintf(stderr, "%s", errors ? errors : "");
			_exit(!made && errors && strstr(errors, c.error) ? 0 : 1);
		};
		EXPECT_EXIT(create_and_exit(), testing::ExitedWithCode(0), "");
	}
}

/* One sampler state of the effect language, drawn magnified with texture
 * coordinates from -1 to 2 so that the address modes show. */
struct sampler_case {
	// The text between the braces of a sampler_state block, pasted as it is into the source by
	// sampler_effect.
	const char *states;
};

std::string sampler_effect(const char *states)
{
	// The vertex shader stretches the coordinates by uv * 3 - 1, so 0 becomes -1 and 1 becomes 2.
	// The texture itself fills the middle third of the picture on each axis, and the address modes
	// fill the rest.
	return std::string("uniform float4x4 ViewProj;\nuniform texture2d image;\n"
			   "sampler_state tested {\n") +
	       states +
	       "};\n"
	       "struct VertInOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
	       "VertInOut VSDefault(VertInOut vert_in)\n{\n"
	       "\tVertInOut vert_out;\n"
	       "\tvert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);\n"
	       "\tvert_out.uv = vert_in.uv * 3.0 - 1.0;\n"
	       "\treturn vert_out;\n}\n"
	       "float4 PSDraw(VertInOut vert_in) : TARGET\n{\n"
	       "\treturn image.Sample(tested, vert_in.uv);\n}\n"
	       "technique Draw { pass { vertex_shader = VSDefault(vert_in); "
	       "pixel_shader = PSDraw(vert_in); } }\n";
}

// Pictures are matched to these cases by index, and the first case must stay first because its
// colours are checked by value. BorderColor is written alpha first: xFF00FF00 is opaque green.
const sampler_case sampler_cases[] = {
    {"Filter = Point; AddressU = Border; AddressV = Border; BorderColor = xFF00FF00;"},
    {"Filter = Linear; AddressU = Border; AddressV = Clamp; BorderColor = x80FF0000;"},
    {"Filter = Point; AddressU = Wrap; AddressV = Mirror;"},
    {"Filter = Point; AddressU = Repeat; AddressV = MirrorOnce;"},
    {"Filter = Linear; AddressU = Clamp; AddressV = Wrap; AddressW = Border;"},
    {"Filter = Anisotropy; MaxAnisotropy = 4; AddressU = Mirror; AddressV = Clamp;"},
    {"Filter = MIN_MAG_MIP_POINT; AddressU = MirrorOnce; AddressV = Border; "
     "BorderColor = xFFFFFFFF;"},
    {"Filter = MIN_MAG_MIP_LINEAR; AddressU = Wrap; AddressV = Wrap; AddressW = Mirror;"},
    {"Filter = MIN_MAG_POINT_MIP_LINEAR; AddressU = Clamp; AddressV = Clamp;"},
    {"Filter = MIN_POINT_MAG_LINEAR_MIP_POINT; AddressU = Wrap; AddressV = Clamp;"},
    {"Filter = MIN_POINT_MAG_MIP_LINEAR; AddressU = Mirror; AddressV = Mirror;"},
    {"Filter = MIN_LINEAR_MAG_MIP_POINT; AddressU = Clamp; AddressV = Mirror;"},
    {"Filter = MIN_LINEAR_MAG_POINT_MIP_LINEAR; AddressU = Border; AddressV = Wrap; "
     "BorderColor = x00000000;"},
    {"Filter = MIN_MAG_LINEAR_MIP_POINT; AddressU = Wrap; AddressV = Border; "
     "BorderColor = xFF0000FF;"},
};

// A third of this is 8 by 4 pixels, so each texel of the 4 by 2 texture covers two by two pixels
// in the middle of the picture.
constexpr uint32_t sampled_w = 24, sampled_h = 12;

/* Each case's picture on one back end, rows of 0xRRGGBBAA; empty when the
 * effect did not compile (its compiler text goes to `errors`). */
std::vector<std::vector<uint32_t>> draw_sampler_cases(const char *module, std::string &errors)
{
	// The device lives only within this call, so the two back ends are run one after the other.
	// When it can't be created the result has no pictures at all, which the caller tells apart
	// from a case that failed to compile.
	std::vector<std::vector<uint32_t>> pictures;
	graphics_t *graphics = nullptr;
	if (gs_create(&graphics, module, 0) != GS_SUCCESS) {
		errors = "no device";
		return pictures;
	}
	gs_enter_context(graphics);
	gs_set_cull_mode(GS_NEITHER);

	/* Four colours over two rows, none alike in any channel pair. */
	const uint32_t colours[8] = {0xFF000080u, 0x00FF00FFu, 0x0000FFFFu, 0xFFFFFFFFu,
				     0xFFFF00FFu, 0x00FFFFC0u, 0xFF00FFFFu, 0x404040FFu};
	uint8_t texels[32];
	for (int i = 0; i < 8; i++)
		put_rgba(texels + 4 * i, colours[i]);
	const uint8_t *levels[] = {texels};
	gs_texture_t *texture = gs_texture_create(4, 2, GS_RGBA, 1, levels, 0);
	gs_texture_t *target =
	    gs_texture_create(sampled_w, sampled_h, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	gs_stagesurface_t *stage = gs_stagesurface_create(sampled_w, sampled_h, GS_RGBA);

	for (const sampler_case &c : sampler_cases) {
		char *compiler = nullptr;
		gs_effect_t *effect =
		    gs_effect_create(sampler_effect(c.states).c_str(), "sampler.effect", &compiler);
		if (!effect) {
			errors += std::string(c.states) + ": " + (compiler ? compiler : "") + "\n";
			bfree(compiler);
			// An empty picture holds the place of the failed case, so later pictures keep the
			// index of their sampler state.
			pictures.emplace_back();
			continue;
		}
		gs_begin_scene();
		gs_set_render_target(target, nullptr);
		gs_set_viewport(0, 0, sampled_w, sampled_h);
		gs_ortho(0.0f, (float)sampled_w, 0.0f, (float)sampled_h, -100.0f, 100.0f);
		struct vec4 black;
		vec4_set(&black, 0, 0, 0, 1);
		gs_clear(GS_CLEAR_COLOR, &black, 1.0f, 0);
		// Texel and border alpha must reach the target as sampled, not blended with the clear
		// colour.
		gs_enable_blending(false);
		gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), texture);
		while (gs_effect_loop(effect, "Draw"))
			gs_draw_sprite(texture, 0, sampled_w, sampled_h);
		gs_end_scene();

		std::vector<uint32_t> picture;
		gs_stage_texture(stage, target);
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (gs_stagesurface_map(stage, &data, &linesize)) {
			for (uint32_t y = 0; y < sampled_h; y++)
				for (uint32_t x = 0; x < sampled_w; x++)
					picture.push_back(
					    get_rgba(data + (size_t)y * linesize + x * 4));
			gs_stagesurface_unmap(stage);
		}
		// A failed map leaves this picture empty; the caller's size check catches it.
		pictures.push_back(std::move(picture));
		gs_effect_destroy(effect);
	}

	gs_stagesurface_destroy(stage);
	gs_texture_destroy(target);
	gs_texture_destroy(texture);
	gs_leave_context();
	gs_destroy(graphics);
	return pictures;
}

/* Every sampler state the effect language offers compiles on both back ends
 * and samples alike; a border-addressed sample outside [0, 1] takes the
 * border colour. */
TEST(SamplerStates, EveryOptionDrawsAlikeOnBothBackEnds)
{
	unsetenv("DISPLAY");
	std::string gl_errors, d3d_errors;
	const auto gl = draw_sampler_cases("libvek-opengl", gl_errors);
	const auto d3d = draw_sampler_cases("libvek-d3d11", d3d_errors);
	// Comparing with an empty string makes a failure print the collected compiler text.
	EXPECT_EQ(gl_errors, "");
	EXPECT_EQ(d3d_errors, "");
	ASSERT_EQ(gl.size(), std::size(sampler_cases));
	ASSERT_EQ(d3d.size(), gl.size());

	for (size_t i = 0; i < gl.size(); i++) {
		SCOPED_TRACE(sampler_cases[i].states);
		// Sizes are settled before the loop, which indexes both pictures with the same position.
		ASSERT_EQ(gl[i].size(), (size_t)sampled_w * sampled_h);
		ASSERT_EQ(d3d[i].size(), gl[i].size());
		size_t off = 0, first = 0;
		for (size_t p = 0; p < gl[i].size(); p++) {
			for (int shift = 0; shift < 32; shift += 8) {
				const int a = (int)((gl[i][p] >> shift) & 0xFF);
				const int b = (int)((d3d[i][p] >> shift) & 0xFF);
				// Counts channels, not pixels, that differ by more than one step, and keeps the
				// pixel of the first. It starts at 0, so the message can index the pictures even
				// when nothing is off.
				if (std::abs(a - b) > 1 && !off++)
					first = p;
			}
		}
		EXPECT_EQ(off, 0u)
		    << "first at " << first % sampled_w << "," << first / sampled_w << std::hex
		    << ": 0x" << gl[i][first] << " against 0x" << d3d[i][first];
	}

	/* The first case, point-sampled: the top-left third is outside on both
	 * axes (border green), the middle is the texture, the right third of
	 * the middle row outside on U alone. */
	for (const auto *picture : {&gl[0], &d3d[0]}) {
		auto at = [&](uint32_t x, uint32_t y) { return (*picture)[y * sampled_w + x]; };
		// Pixel centres map to uv by x / 8 - 1 and y / 4 - 1. Pixel 9,4 gives u 0.1875 and v
		// 0.125, texel 0 of the upper row; pixel 14,7 gives 0.8125 and 0.875, the last texel of
		// the lower row. Pixel 22,6 has u 1.8125, past the edge, with v still inside.
		EXPECT_EQ(at(1, 1), 0x00FF00FFu);
		EXPECT_EQ(at(22, 6), 0x00FF00FFu);
		EXPECT_EQ(at(9, 4), 0xFF000080u);
		EXPECT_EQ(at(14, 7), 0x404040FFu);
	}
}

} // namespace

INSTANTIATE_TEST_SUITE_P(BackEnds, GlEffectDraw, testing::Values("libvek-opengl", "libvek-d3d11"),
			 [](const auto &info) {
				 // Test names may not contain a hyphen, so the module names can't be used
				 // directly. Any module other than the first would be called D3D11, so a third
				 // needs a branch of its own.
				 return std::string(info.param) == "libvek-opengl" ? "OpenGL"
										   : "D3D11";
			 });
