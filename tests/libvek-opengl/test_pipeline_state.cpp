/* Pipeline state through the core's calls on each back end: blending, colour
 * masks, viewports, culling, scissors, sampler states and how textures are
 * read, seen in the pixels drawn. */

#include "backend_fixture.hpp"

#include <cstdlib>
#include <utility>

namespace
{

void expect_near_rgba(uint32_t got, uint32_t want, const char *what)
{
	for (int shift = 0; shift < 32; shift += 8) {
		int g = (int)((got >> shift) & 0xFF), w = (int)((want >> shift) & 0xFF);
		EXPECT_LE(std::abs(g - w), 1)
		    << what << std::hex << ": got 0x" << got << ", want 0x" << want;
	}
}

/* Sets a pixel shader's texture as effects do. */
void set_texture(gs_shader_t *ps, gs_texture_t *tex, bool srgb = false)
{
	texture_param_value value = {};
	value.tex = tex;
	value.srgb = srgb;
	gs_shader_set_val(gs_shader_get_param_by_name(ps, "image"), &value, sizeof(value));
}

class GlState : public BackEndTest
{
      protected:
	void SetUp() override
	{
		BackEndTest::SetUp();
		if (HasFatalFailure())
			return;
		vs = color_vs();
		ps = color_ps();
		target = gs_texture_create(8, 8, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		ASSERT_TRUE(vs && ps && target);
	}

	void TearDown() override
	{
		if (graphics) {
			gs_load_vertexbuffer(nullptr);
			gs_vertexbuffer_destroy(vb);
			gs_texture_destroy(target);
			gs_shader_destroy(ps);
			gs_shader_destroy(vs);
		}
		BackEndTest::TearDown();
	}

	/* Fills the whole target with one colour through the colour shaders. */
	void draw_quad(uint32_t color, float x = 0, float y = 0, float w = 8, float h = 8)
	{
		gs_load_vertexbuffer(nullptr);
		gs_vertexbuffer_destroy(vb);
		vb = gs_vertexbuffer_create(
		    make_vbdata(rect_strip(x, y, w, h), vertex_colors(4, color)), 0);
		ASSERT_NE(vb, nullptr);
		gs_load_vertexshader(vs);
		gs_load_pixelshader(ps);
		gs_load_vertexbuffer(vb);
		gs_draw(GS_TRISTRIP, 0, 0);
	}

	uint32_t pixel(uint32_t x, uint32_t y)
	{
		uint32_t ls = 0;
		std::vector<uint8_t> px = read_texture(target, &ls);
		return px.empty() ? 0 : rgba_at(px, ls, x, y);
	}

	gs_shader_t *vs = nullptr;
	gs_shader_t *ps = nullptr;
	gs_texture_t *target = nullptr;
	gs_vertexbuffer_t *vb = nullptr;
};

TEST_P(GlState, BlendFactorsAndOperations)
{
	/* Source half-transparent red over opaque blue. */
	struct blend_case {
		gs_blend_type src, dst;
		gs_blend_op_type op;
		uint32_t expected;
	};
	const blend_case cases[] = {
	    {GS_BLEND_ONE, GS_BLEND_ZERO, GS_BLEND_OP_ADD, 0xFF000080},
	    {GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_OP_ADD, 0x80007FBF},
	    {GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_OP_ADD, 0xFF00FFFF},
	    {GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_OP_SUBTRACT, 0xFF000000},
	    {GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_OP_REVERSE_SUBTRACT, 0x0000FF7F},
	    {GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_OP_MIN, 0x00000080},
	    {GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_OP_MAX, 0xFF00FFFF},
	    {GS_BLEND_ZERO, GS_BLEND_SRCCOLOR, GS_BLEND_OP_ADD, 0x00000080},
	    {GS_BLEND_DSTCOLOR, GS_BLEND_ZERO, GS_BLEND_OP_ADD, 0x00000080},
	    {GS_BLEND_INVDSTCOLOR, GS_BLEND_DSTALPHA, GS_BLEND_OP_ADD, 0xFF00FFFF},
	    {GS_BLEND_ZERO, GS_BLEND_INVSRCALPHA, GS_BLEND_OP_ADD, 0x00007F7F},
	    {GS_BLEND_INVDSTALPHA, GS_BLEND_ONE, GS_BLEND_OP_ADD, 0x0000FFFF},
	};

	begin_target(target);
	gs_enable_blending(true);
	for (const blend_case &c : cases) {
		clear(0, 0, 1, 1);
		gs_blend_function(c.src, c.dst);
		gs_blend_op(c.op);
		draw_quad(0xFF000080);
		expect_near_rgba(pixel(4, 4), c.expected, "blend");
	}

	/* Colour and alpha factors apart; a single equation for both. */
	clear(0, 0, 1, 1);
	gs_blend_op(GS_BLEND_OP_ADD);
	gs_blend_function_separate(GS_BLEND_ONE, GS_BLEND_ZERO, GS_BLEND_ZERO, GS_BLEND_ONE);
	draw_quad(0xFF000080);
	expect_near_rgba(pixel(4, 4), 0xFF0000FF, "separate");

	/* Blending off writes the source as it is. */
	gs_enable_blending(false);
	clear(0, 0, 1, 1);
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_ONE);
	draw_quad(0xFF000080);
	expect_near_rgba(pixel(4, 4), 0xFF000080, "disabled");
}

TEST_P(GlState, ColorMaskViewportAndCulling)
{
	begin_target(target);
	gs_enable_blending(false);
	clear(0, 0, 0, 1);

	/* Only green and alpha reach the target. */
	gs_enable_color(false, true, false, true);
	draw_quad(0xFFFFFF80);
	expect_near_rgba(pixel(0, 0), 0x00FF0080, "colour mask");
	gs_enable_color(true, true, true, true);

	/* A viewport of the top-left quarter squeezes the quad into it. */
	clear(0, 0, 0, 1);
	gs_set_viewport(0, 0, 4, 4);
	draw_quad(0xFFFFFFFF);
	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(target, &ls);
	EXPECT_EQ(wrong_pixels(px, ls, 8, 0, 0, 4, 4, 0xFFFFFFFF, 0x000000FF), 0u);
	gs_set_viewport(0, 0, 8, 8);

	/* Front and back culling: exactly one of them drops the quad. Where
	 * the device starts is each back end's own. */
	int drawn = 0;
	for (gs_cull_mode mode : {GS_BACK, GS_FRONT}) {
		clear(0, 0, 0, 1);
		gs_set_cull_mode(mode);
		EXPECT_EQ(gs_get_cull_mode(), mode);
		draw_quad(0xFFFFFFFF);
		drawn += pixel(4, 4) == 0xFFFFFFFFu;
	}
	EXPECT_EQ(drawn, 1);
	gs_set_cull_mode(GS_NEITHER);
	clear(0, 0, 0, 1);
	draw_quad(0xFFFFFFFF);
	EXPECT_EQ(pixel(4, 4), 0xFFFFFFFFu);
}

TEST_P(GlState, ScissorLimitsDrawing)
{
	begin_target(target);
	gs_enable_blending(false);
	clear(0, 0, 0, 1);

	/* Off the centre line in y so that a flipped rectangle shows. */
	gs_rect rect = {1, 1, 3, 3};
	gs_set_scissor_rect(&rect);
	draw_quad(0xFFFFFFFF);
	gs_set_scissor_rect(nullptr);

	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(target, &ls);
	EXPECT_EQ(wrong_pixels(px, ls, 8, 1, 1, 3, 3, 0xFFFFFFFF, 0x000000FF), 0u);

	/* Without a scissor rectangle the whole target is drawn again. */
	draw_quad(0xFF0000FF);
	EXPECT_EQ(pixel(7, 7), 0xFF0000FFu);
}

TEST_P(GlState, SamplerStatesChangeWhatIsRead)
{
	gs_shader_t *tvs = texture_vs();
	gs_shader_t *tps = texture_ps();
	ASSERT_TRUE(tvs && tps);

	/* Red then green; drawn over twice its width. */
	const uint8_t texels[8] = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF};
	const uint8_t *levels[] = {texels};
	gs_texture_t *image = gs_texture_create(2, 1, GS_RGBA, 1, levels, 0);
	gs_texture_t *strip = gs_texture_create(4, 1, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_TRUE(image && strip);
	gs_vertexbuffer_t *tvb =
	    gs_vertexbuffer_create(make_vbdata(rect_strip(0, 0, 4, 1), {},
					       {{0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 0.0f, 2.0f, 1.0f}}),
				   0);

	const uint32_t R = 0xFF0000FF, G = 0x00FF00FF, B = 0x0000FFFF;
	struct address_case {
		gs_address_mode mode;
		uint32_t expected[4];
	};
	const address_case cases[] = {
	    {GS_ADDRESS_CLAMP, {R, G, G, G}},
	    {GS_ADDRESS_WRAP, {R, G, R, G}},
	    {GS_ADDRESS_MIRROR, {R, G, G, R}},
	    {GS_ADDRESS_BORDER, {R, G, B, B}},
	};

	begin_target(strip);
	gs_enable_blending(false);
	gs_set_cull_mode(GS_NEITHER);
	gs_load_vertexshader(tvs);
	gs_load_pixelshader(tps);
	gs_load_vertexbuffer(tvb);
	set_texture(tps, image);
	gs_sampler_info point = {};
	point.filter = GS_FILTER_POINT;
	point.max_anisotropy = 1;
	for (const address_case &c : cases) {
		gs_sampler_info info = point;
		info.address_u = info.address_v = info.address_w = c.mode;
		info.border_color = 0xFFFF0000; /* bytes R, G, B, A: 00 00 FF FF */
		gs_samplerstate_t *sampler = gs_samplerstate_create(&info);
		gs_load_samplerstate(sampler, 0);
		clear(0, 0, 0, 0);
		gs_draw(GS_TRISTRIP, 0, 0);

		uint32_t ls = 0;
		std::vector<uint8_t> px = read_texture(strip, &ls);
		for (uint32_t x = 0; x < 4; x++)
			EXPECT_EQ(rgba_at(px, ls, x, 0), c.expected[x]) << c.mode << " at " << x;
		gs_samplerstate_destroy(sampler);
	}

	/* Linear filtering mixes the two texels between their centres. */
	gs_sampler_info linear = point;
	linear.filter = GS_FILTER_LINEAR;
	linear.address_u = linear.address_v = linear.address_w = GS_ADDRESS_CLAMP;
	gs_samplerstate_t *sampler = gs_samplerstate_create(&linear);
	gs_load_samplerstate(sampler, 0);
	gs_load_vertexbuffer(nullptr);
	gs_vertexbuffer_destroy(tvb);
	tvb =
	    gs_vertexbuffer_create(make_vbdata(rect_strip(0, 0, 4, 1), {},
					       {{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f}}),
				   0);
	gs_load_vertexbuffer(tvb);
	clear(0, 0, 0, 0);
	gs_draw(GS_TRISTRIP, 0, 0);
	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(strip, &ls);
	uint32_t mixed = rgba_at(px, ls, 1, 0);
	EXPECT_GT(mixed >> 24, 0x40u) << std::hex << mixed;
	EXPECT_GT((mixed >> 16) & 0xFF, 0x20u) << std::hex << mixed;
	gs_samplerstate_destroy(sampler);

	gs_load_vertexbuffer(nullptr);
	gs_vertexbuffer_destroy(tvb);
	set_texture(tps, nullptr);
	gs_texture_destroy(image);
	gs_texture_destroy(strip);
	gs_load_vertexshader(nullptr);
	gs_load_pixelshader(nullptr);
	gs_shader_destroy(tps);
	gs_shader_destroy(tvs);
}

/* Draws a texture over a 4x1 strip with the texture shaders: u runs from 0
 * to u_max, sampled with the point, clamp sampler the shader brings. */
class GlTextureRead : public BackEndTest
{
      protected:
	void SetUp() override
	{
		BackEndTest::SetUp();
		if (HasFatalFailure())
			return;
		vs = texture_vs();
		ps = texture_ps();
		strip = gs_texture_create(4, 1, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		vb = strip_buffer(1.0f);
		ASSERT_TRUE(vs && ps && strip && vb);
		gs_enable_blending(false);
		gs_set_cull_mode(GS_NEITHER);
	}

	void TearDown() override
	{
		if (graphics) {
			gs_load_vertexbuffer(nullptr);
			gs_load_vertexshader(nullptr);
			gs_load_pixelshader(nullptr);
			gs_vertexbuffer_destroy(vb);
			gs_texture_destroy(strip);
			gs_shader_destroy(ps);
			gs_shader_destroy(vs);
		}
		BackEndTest::TearDown();
	}

	static gs_vertexbuffer_t *strip_buffer(float u_max)
	{
		return gs_vertexbuffer_create(
		    make_vbdata(rect_strip(0, 0, 4, 1), {},
				{{0.0f, 0.0f, 0.0f, 1.0f, u_max, 0.0f, u_max, 1.0f}}),
		    0);
	}

	std::vector<uint32_t> strip_pixels()
	{
		uint32_t ls = 0;
		std::vector<uint8_t> px = read_texture(strip, &ls);
		std::vector<uint32_t> out;
		for (uint32_t x = 0; x < 4 && !px.empty(); x++)
			out.push_back(rgba_at(px, ls, x, 0));
		return out;
	}

	std::vector<uint32_t> read_through(gs_texture_t *tex, bool srgb = false)
	{
		begin_target(strip);
		gs_enable_framebuffer_srgb(false);
		gs_load_vertexshader(vs);
		gs_load_pixelshader(ps);
		gs_load_vertexbuffer(vb);
		set_texture(ps, tex, srgb);
		clear(0, 0, 0, 0);
		gs_draw(GS_TRISTRIP, 0, 0);
		return strip_pixels();
	}

	gs_shader_t *vs = nullptr;
	gs_shader_t *ps = nullptr;
	gs_texture_t *strip = nullptr;
	gs_vertexbuffer_t *vb = nullptr;
};

TEST_P(GlTextureRead, SrgbDecodingFollowsTheLoadCall)
{
	/* RGBA is stored as sRGB: read raw by a plain load, linearised by an
	 * sRGB one, also when the unit already holds it. */
	const uint8_t texels[4] = {0x80, 0x80, 0x80, 0xFF};
	const uint8_t *levels[] = {texels};
	gs_texture_t *tex = gs_texture_create(1, 1, GS_RGBA, 1, levels, 0);
	ASSERT_NE(tex, nullptr);

	const uint32_t raw = 0x808080FF, linear = 0x373737FF;
	for (auto [srgb, want] : {std::pair{false, raw}, {true, linear}, {false, raw}}) {
		std::vector<uint32_t> got = read_through(tex, srgb);
		ASSERT_EQ(got.size(), 4u);
		expect_near_rgba(got[0], want, srgb ? "decoded" : "raw");
	}
	set_texture(ps, nullptr);
	gs_texture_destroy(tex);
}

TEST_P(GlTextureRead, SamplerReachesATextureBoundOnItsUnit)
{
	const uint8_t texels[8] = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF};
	const uint8_t *levels[] = {texels};
	gs_texture_t *tex = gs_texture_create(2, 1, GS_RGBA, 1, levels, 0);
	ASSERT_NE(tex, nullptr);
	const uint32_t R = 0xFF0000FF, G = 0x00FF00FF;

	gs_vertexbuffer_destroy(vb);
	vb = strip_buffer(2.0f);
	EXPECT_EQ(read_through(tex), (std::vector<uint32_t>{R, G, G, G}));

	/* Loaded between draws while the texture stays on its unit. */
	gs_sampler_info info = {};
	info.address_u = info.address_v = info.address_w = GS_ADDRESS_WRAP;
	info.max_anisotropy = 1;
	gs_samplerstate_t *wrap = gs_samplerstate_create(&info);
	gs_load_samplerstate(wrap, 0);
	gs_draw(GS_TRISTRIP, 0, 0);
	std::vector<uint32_t> got = strip_pixels();
	ASSERT_EQ(got.size(), 4u);
	EXPECT_EQ(got[2], R);
	EXPECT_EQ(got[3], G);

	/* A parameter's next sampler, with the texture still on its unit. */
	info.address_u = info.address_v = info.address_w = GS_ADDRESS_MIRROR;
	gs_samplerstate_t *mirror = gs_samplerstate_create(&info);
	gs_shader_set_next_sampler(gs_shader_get_param_by_name(ps, "image"), mirror);
	gs_draw(GS_TRISTRIP, 0, 0);
	got = strip_pixels();
	ASSERT_EQ(got.size(), 4u);
	EXPECT_EQ(got[2], G);
	EXPECT_EQ(got[3], R);

	set_texture(ps, nullptr);
	gs_samplerstate_destroy(mirror);
	gs_samplerstate_destroy(wrap);
	gs_texture_destroy(tex);
}

} // namespace

VEK_ON_BOTH_BACK_ENDS(GlState);
VEK_ON_BOTH_BACK_ENDS(GlTextureRead);
