/* The core's graphics calls on each back end, loaded by name: effects with
 * techniques and passes drawn into render targets and read back, the same
 * pixels on both. */

#include <graphics/graphics.h>
#include <util/bmem.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

/* Four bytes of an RGBA picture as 0xRRGGBBAA. */
static uint32_t rgba_at(const std::vector<uint8_t> &pixels, uint32_t linesize, uint32_t x,
			uint32_t y)
{
	// The stride is in bytes and comes from the mapped surface or, for a packed array, is width *
	// 4. Nothing checks the position, so it must lie inside the picture.
	const uint8_t *p = &pixels[(size_t)y * linesize + (size_t)x * 4];
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Each test runs once per module name. begin_target makes and binds a cleared target, the test
// draws, and read copies the pixels out along with the stride that rgba_at needs.
class GlFront : public ::testing::TestWithParam<const char *>
{
      protected:
	void SetUp() override
	{
		unsetenv("DISPLAY");
		ASSERT_EQ(gs_create(&graphics, GetParam(), 0), GS_SUCCESS);
		gs_enter_context(graphics);
		/* Sprites are drawn with both faces, as video rendering does. */
		gs_set_cull_mode(GS_NEITHER);
	}

	void TearDown() override
	{
		gs_leave_context();
		gs_destroy(graphics);
	}

	gs_texture_t *begin_target(uint32_t cx, uint32_t cy)
	{
		// The projection matches the size of the target, so one unit is one pixel with the origin
		// at the top left. The target stays bound on return, and the caller must destroy it.
		gs_texture_t *target =
		    gs_texture_create(cx, cy, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		gs_set_render_target(target, nullptr);
		gs_set_viewport(0, 0, (int)cx, (int)cy);
		gs_ortho(0.0f, (float)cx, 0.0f, (float)cy, -100.0f, 100.0f);
		struct vec4 black;
		vec4_set(&black, 0, 0, 0, 1);
		gs_clear(GS_CLEAR_COLOR, &black, 1.0f, 0);
		return target;
	}

	std::vector<uint8_t> read(gs_texture_t *target, uint32_t *linesize)
	{
		uint32_t cx = gs_texture_get_width(target);
		uint32_t cy = gs_texture_get_height(target);
		gs_stagesurface_t *stage = gs_stagesurface_create(cx, cy, GS_RGBA);
		gs_stage_texture(stage, target);
		std::vector<uint8_t> pixels;
		uint8_t *data = nullptr;
		if (gs_stagesurface_map(stage, &data, linesize)) {
			// Whole rows are copied, padding included, because the mapped memory can't be used
			// after the unmap. If the map fails the vector stays empty, which the tests assert
			// before they look up a pixel.
			pixels.assign(data, data + (size_t)*linesize * cy);
			gs_stagesurface_unmap(stage);
		}
		gs_stagesurface_destroy(stage);
		return pixels;
	}

	graphics_t *graphics = nullptr;
};

// The first pass writes only red and the second only green, so a pass that is skipped or drawn
// with the wrong shader leaves its channel missing.
static const char *two_pass_effect = R"(
uniform float4x4 ViewProj;
uniform float4 color;

struct VertInOut {
	float4 pos : POSITION;
	float2 uv : TEXCOORD0;
};

VertInOut VSDefault(VertInOut vert_in)
{
	VertInOut vert_out;
	vert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);
	vert_out.uv = vert_in.uv;
	return vert_out;
}

float4 PSRed(VertInOut vert_in) : TARGET
{
	return float4(color.r, 0.0, 0.0, 1.0);
}

float4 PSGreen(VertInOut vert_in) : TARGET
{
	return float4(0.0, color.g, 0.0, 1.0);
}

technique Draw
{
	pass
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSRed(vert_in);
	}
	pass
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSGreen(vert_in);
	}
}
)";

TEST_P(GlFront, TwoPassEffectIntoRenderTarget)
{
	char *errors = nullptr;
	gs_effect_t *effect = gs_effect_create(two_pass_effect, "two-pass.effect", &errors);
	ASSERT_NE(effect, nullptr) << (errors ? errors : "");
	bfree(errors);

	// With every byte at FF the order of the channels in the packed colour makes no difference.
	gs_effect_set_color(gs_effect_get_param_by_name(effect, "color"), 0xFFFFFFFF);
	gs_texture_t *target = begin_target(8, 8);
	ASSERT_NE(target, nullptr);

	/* The passes add up: each writes one channel. */
	gs_blend_state_push();
	gs_enable_blending(true);
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_ONE);
	// Without a texture the sprite takes its size from the arguments alone: 4 by 8 covers the left
	// half of the target.
	while (gs_effect_loop(effect, "Draw"))
		gs_draw_sprite(nullptr, 0, 4, 8);
	gs_blend_state_pop();

	uint32_t ls = 0;
	std::vector<uint8_t> px = read(target, &ls);
	ASSERT_FALSE(px.empty());
	// Red plus green over black is yellow, and alpha clamps at 1. If the second pass replaced the
	// first, this would be 0x00FF00FF. Columns 3 and 4 are the last one covered and the first one
	// left at the clear colour.
	EXPECT_EQ(rgba_at(px, ls, 0, 0), 0xFFFF00FFu);
	EXPECT_EQ(rgba_at(px, ls, 3, 7), 0xFFFF00FFu);
	EXPECT_EQ(rgba_at(px, ls, 4, 0), 0x000000FFu);

	gs_texture_destroy(target);
	gs_effect_destroy(effect);
}

// Point sampling gives each pixel exactly one texel, so the tests that use this effect compare
// without tolerance.
static const char *texture_effect = R"(
uniform float4x4 ViewProj;
uniform texture2d image;

sampler_state def_sampler {
	Filter   = Point;
	AddressU = Clamp;
	AddressV = Clamp;
};

struct VertInOut {
	float4 pos : POSITION;
	float2 uv : TEXCOORD0;
};

VertInOut VSDefault(VertInOut vert_in)
{
	VertInOut vert_out;
	vert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);
	vert_out.uv = vert_in.uv;
	return vert_out;
}

float4 PSDraw(VertInOut vert_in) : TARGET
{
	return image.Sample(def_sampler, vert_in.uv);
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

TEST_P(GlFront, SpriteThroughTextureEffect)
{
	gs_effect_t *effect = gs_effect_create(texture_effect, "texture.effect", nullptr);
	ASSERT_NE(effect, nullptr);

	/* Red, green on top; blue, white below. */
	const uint8_t texels[] = {0xFF, 0, 0,    0xFF, 0,    0xFF, 0,    0xFF,
				  0,    0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	const uint8_t *levels[] = {texels};
	gs_texture_t *tex = gs_texture_create(2, 2, GS_RGBA, 1, levels, 0);
	ASSERT_NE(tex, nullptr);

	gs_texture_t *target = begin_target(4, 4);
	gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), tex);
	while (gs_effect_loop(effect, "Draw"))
		gs_draw_sprite(tex, 0, 4, 4);

	uint32_t ls = 0;
	std::vector<uint8_t> px = read(target, &ls);
	ASSERT_FALSE(px.empty());
	// The four corners also fix the orientation: upside down, the first pixel would be blue, and
	// mirrored it would be green.
	EXPECT_EQ(rgba_at(px, ls, 0, 0), 0xFF0000FFu);
	EXPECT_EQ(rgba_at(px, ls, 3, 0), 0x00FF00FFu);
	EXPECT_EQ(rgba_at(px, ls, 0, 3), 0x0000FFFFu);
	EXPECT_EQ(rgba_at(px, ls, 3, 3), 0xFFFFFFFFu);

	gs_texture_destroy(target);
	gs_texture_destroy(tex);
	gs_effect_destroy(effect);
}

/* A sprite is said to cover the target texel for texel only where it is
 * drawn unscaled at whole texels inside the target with every pixel written;
 * where it is, drawing it puts each texel of the texture at the place
 * given. */
TEST_P(GlFront, SpriteCoversTexelsOnlyWhenPlacedOneToOne)
{
	constexpr uint32_t target_size = 16, w = 8, h = 4;
	gs_effect_t *effect = gs_effect_create(texture_effect, "texture.effect", nullptr);
	ASSERT_NE(effect, nullptr);
	std::vector<uint8_t> texels(w * h * 4);
	// Every fourth byte is an opaque alpha; the others are 7 * i + 1 cut to eight bits, so the
	// first texel is 01 08 0F FF. Red grows by 28 from texel to texel and does not repeat within
	// the 32 texels, so a misplaced one is noticed.
	for (size_t i = 0; i < texels.size(); i++)
		texels[i] = (uint8_t)(i % 4 == 3 ? 0xFF : 7 * i + 1);
	const uint8_t *levels[] = {texels.data()};
	gs_texture_t *tex = gs_texture_create(w, h, GS_RGBA, 1, levels, 0);
	ASSERT_NE(tex, nullptr);

	// Each set function changes one thing about the state begin_target left. The far corner is the
	// limit that still counts as inside, as 8 + 8 and 12 + 4 both equal 16, while a shift of 10
	// ends at 18. The 32-unit projection would shrink the sprite to 4 by 2 pixels. Cases that
	// don't cover leave x and y at zero, and these are not read.
	const struct {
		const char *name;
		std::function<void()> set;
		bool covers;
		uint32_t x, y;
	} cases[] = {
	    {"as it stands", [] {}, true, 0, 0},
	    {"moved by whole texels", [] { gs_matrix_translate3f(3.0f, 5.0f, 0.0f); }, true, 3, 5},
	    {"in the far corner", [] { gs_matrix_translate3f(8.0f, 12.0f, 0.0f); }, true, 8, 12},
	    {"moved by half a texel", [] { gs_matrix_translate3f(0.5f, 0.0f, 0.0f); }, false},
	    {"scaled", [] { gs_matrix_scale3f(2.0f, 1.0f, 1.0f); }, false},
	    {"mirrored",
	     [] {
		     gs_matrix_translate3f((float)w, 0.0f, 0.0f);
		     gs_matrix_scale3f(-1.0f, 1.0f, 1.0f);
	     },
	     false},
	    {"turned", [] { gs_matrix_rotaa4f(0.0f, 0.0f, 1.0f, RAD(90.0f)); }, false},
	    {"partly outside", [] { gs_matrix_translate3f(10.0f, 0.0f, 0.0f); }, false},
	    {"above the target", [] { gs_matrix_translate3f(0.0f, -1.0f, 0.0f); }, false},
	    {"viewport of part of the target", [] { gs_set_viewport(0, 0, 8, 8); }, false},
	    {"projection of another size",
	     [] { gs_ortho(0.0f, 32.0f, 0.0f, 32.0f, -100.0f, 100.0f); }, false},
	    {"scissor rectangle",
	     [] {
		     struct gs_rect rect = {0, 0, 4, 4};
		     gs_set_scissor_rect(&rect);
	     },
	     false},
	    {"colour mask", [] { gs_enable_color(true, true, false, true); }, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		gs_texture_t *target = begin_target(target_size, target_size);
		gs_matrix_push();
		gs_matrix_identity();
		c.set();
		// 99 is no expected position, so an answer of true that leaves the outputs unwritten
		// fails.
		uint32_t x = 99, y = 99;
		const bool covers = gs_sprite_covers_texels(w, h, &x, &y);
		EXPECT_EQ(covers, c.covers);
		if (covers) {
			EXPECT_EQ(x, c.x);
			EXPECT_EQ(y, c.y);
			gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), tex);
			while (gs_effect_loop(effect, "Draw"))
				gs_draw_sprite(tex, 0, w, h);
		}
		// Matrix, scissor rectangle and colour mask are put back here for the next case; viewport
		// and projection are set afresh by begin_target.
		gs_matrix_pop();
		gs_set_scissor_rect(nullptr);
		gs_enable_color(true, true, true, true);
		gs_set_render_target(nullptr, nullptr);

		if (covers) {
			uint32_t ls = 0;
			const std::vector<uint8_t> px = read(target, &ls);
			ASSERT_FALSE(px.empty());
			for (uint32_t j = 0; j < h; j++)
				for (uint32_t i = 0; i < w; i++)
					EXPECT_EQ(rgba_at(px, ls, x + i, y + j),
						  rgba_at(texels, w * 4, i, j))
					    << "texel " << i << ", " << j;
		}
		gs_texture_destroy(target);
	}
	/* no render target: nothing to cover */
	uint32_t x = 0, y = 0;
	// Each case unbound its target before destroying it, so none is bound at this point.
	EXPECT_FALSE(gs_sprite_covers_texels(w, h, &x, &y));

	gs_texture_destroy(tex);
	gs_effect_destroy(effect);
}

/* The OpenGL core of a process that also ran the Direct3D 11 layer. */
static graphics_t *kept_gl_core = nullptr;

/* Registered before the layer made its thread, so it runs after the layer's
 * static objects are gone: the core clears a target and reads it back. */
static void render_after_layer_stopped()
{
	// Runs inside exit and ends the process itself with _exit, so the status given here replaces
	// the 0 passed to exit. 3 means no target or stage surface, 4 a failed map, 5 a wrong colour.
	gs_enter_context(kept_gl_core);
	gs_texture_t *target = gs_texture_create(4, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	gs_stagesurface_t *stage = gs_stagesurface_create(4, 4, GS_RGBA);
	if (!target || !stage)
		_exit(3);
	gs_set_render_target(target, nullptr);
	gs_set_viewport(0, 0, 4, 4);
	struct vec4 colour;
	vec4_set(&colour, 1.0f, 0.0f, 1.0f, 1.0f);
	gs_clear(GS_CLEAR_COLOR, &colour, 1.0f, 0);
	gs_stage_texture(stage, target);
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	if (!gs_stagesurface_map(stage, &data, &linesize))
		_exit(4);
	// Four rows of linesize bytes, copied before the unmap; the last pixel, at 3,3, is the one
	// checked.
	const std::vector<uint8_t> pixels(data, data + (size_t)linesize * 4);
	gs_stagesurface_unmap(stage);
	_exit(rgba_at(pixels, linesize, 3, 3) == 0xFF00FFFFu ? 0 : 5);
}

/* The layer's thread stops at static destruction; the surfaceless display
 * it shares with the OpenGL back end must outlive it. */
TEST(BothBackEnds, OpenGlCoreRendersAfterTheLayersThreadStopped)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The order carries the test. Exit handlers and static destructors run in reverse order of
	// registration, so what the second gs_create registers is undone before the handler runs. It
	// has to end with exit, since _exit would skip the handler. Status 1 or 2 tells which core
	// could not be created.
	EXPECT_EXIT(
	    {
		    unsetenv("DISPLAY");
		    if (gs_create(&kept_gl_core, "libvek-opengl", 0) != GS_SUCCESS)
			    _exit(1);
		    atexit(render_after_layer_stopped);
		    graphics_t *d3d11 = nullptr;
		    if (gs_create(&d3d11, "libvek-d3d11", 0) != GS_SUCCESS)
			    _exit(2);
		    gs_destroy(d3d11);
		    exit(0);
	    },
	    ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, GlFront, ::testing::Values("libvek-opengl", "libvek-d3d11"),
			 [](const auto &info) {
				 // Hyphens are not allowed in test names, so each module gets a short name here.
				 return std::string(info.param) == "libvek-opengl" ? "OpenGL"
										   : "D3D11";
			 });
