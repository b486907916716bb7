#include "gl_fixture.hpp"
#include "gl_test_shader.hpp"

#include <cstdlib>

/* Bytes R, G, B, A of a vertex colour given as 0xRRGGBBAA. */
static uint32_t vertex_color(uint32_t c)
{
	uint8_t bytes[4] = {(uint8_t)(c >> 24), (uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c};
	uint32_t v;
	memcpy(&v, bytes, 4);
	return v;
}

static void expect_near_rgba(uint32_t got, uint32_t want, const char *what)
{
	for (int shift = 0; shift < 32; shift += 8) {
		int g = (int)((got >> shift) & 0xFF), w = (int)((want >> shift) & 0xFF);
		EXPECT_LE(std::abs(g - w), 1)
		    << what << std::hex << ": got 0x" << got << ", want 0x" << want;
	}
}

class GlState : public GlTest
{
      protected:
	void SetUp() override
	{
		GlTest::SetUp();
		if (HasFatalFailure())
			return;
		vs = test_color_vs(device);
		ps = test_color_ps(device);
		target = device_texture_create(device, 8, 8, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		ASSERT_NE(target, nullptr);
	}

	void TearDown() override
	{
		gs_vertexbuffer_destroy(vb);
		gs_texture_destroy(target);
		test_shader_destroy(ps);
		test_shader_destroy(vs);
		GlTest::TearDown();
	}

	/* Fills the whole target with one colour through the colour shaders. */
	void draw_quad(uint32_t color, float x = 0, float y = 0, float w = 8, float h = 8)
	{
		gs_vertexbuffer_destroy(vb);
		vb = device_vertexbuffer_create(
		    device,
		    make_vbdata(rect_strip(x, y, w, h),
				std::vector<uint32_t>(4, vertex_color(color))),
		    0);
		ASSERT_NE(vb, nullptr);
		device_load_vertexshader(device, vs);
		device_load_pixelshader(device, ps);
		device_load_vertexbuffer(device, vb);
		device_draw(device, GS_TRISTRIP, 0, 0);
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

TEST_F(GlState, BlendFactorsAndOperations)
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
	device_enable_blending(device, true);
	for (const blend_case &c : cases) {
		clear(0, 0, 1, 1);
		device_blend_function(device, c.src, c.dst);
		device_blend_op(device, c.op);
		draw_quad(0xFF000080);
		expect_near_rgba(pixel(4, 4), c.expected, "blend");
	}

	/* Colour and alpha factors apart; a single equation for both. */
	clear(0, 0, 1, 1);
	device_blend_op(device, GS_BLEND_OP_ADD);
	device_blend_function_separate(device, GS_BLEND_ONE, GS_BLEND_ZERO, GS_BLEND_ZERO,
				       GS_BLEND_ONE);
	draw_quad(0xFF000080);
	expect_near_rgba(pixel(4, 4), 0xFF0000FF, "separate");

	/* Blending off writes the source as it is. */
	device_enable_blending(device, false);
	clear(0, 0, 1, 1);
	device_blend_function(device, GS_BLEND_ONE, GS_BLEND_ONE);
	draw_quad(0xFF000080);
	expect_near_rgba(pixel(4, 4), 0xFF000080, "disabled");
	EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(GlState, ColorMaskViewportAndCulling)
{
	begin_target(target);
	clear(0, 0, 0, 1);

	/* Only green and alpha reach the target. */
	device_enable_color(device, false, true, false, true);
	draw_quad(0xFFFFFF80);
	expect_near_rgba(pixel(0, 0), 0x00FF0080, "colour mask");
	device_enable_color(device, true, true, true, true);

	/* A viewport of the top-left quarter squeezes the quad into it. */
	clear(0, 0, 0, 1);
	device_set_viewport(device, 0, 0, 4, 4);
	draw_quad(0xFFFFFFFF);
	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(target, &ls);
	size_t wrong = 0;
	for (uint32_t y = 0; y < 8; y++)
		for (uint32_t x = 0; x < 8; x++)
			wrong +=
			    rgba_at(px, ls, x, y) != (x < 4 && y < 4 ? 0xFFFFFFFFu : 0x000000FFu);
	EXPECT_EQ(wrong, 0u);
	device_set_viewport(device, 0, 0, 8, 8);

	/* Front and back culling: exactly one of them drops the quad. */
	EXPECT_EQ(device_get_cull_mode(device), GS_NEITHER);
	int drawn = 0;
	for (gs_cull_mode mode : {GS_BACK, GS_FRONT}) {
		clear(0, 0, 0, 1);
		device_set_cull_mode(device, mode);
		EXPECT_EQ(device_get_cull_mode(device), mode);
		EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
		draw_quad(0xFFFFFFFF);
		drawn += pixel(4, 4) == 0xFFFFFFFFu;
	}
	EXPECT_EQ(drawn, 1);
	device_set_cull_mode(device, GS_NEITHER);
	EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
	clear(0, 0, 0, 1);
	draw_quad(0xFFFFFFFF);
	EXPECT_EQ(pixel(4, 4), 0xFFFFFFFFu);
}

TEST_F(GlState, DepthStencilAndSrgbSwitches)
{
	device_enable_depth_test(device, true);
	EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
	device_enable_depth_test(device, false);
	EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));

	device_enable_stencil_test(device, true);
	EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
	device_enable_stencil_test(device, false);

	device_enable_framebuffer_srgb(device, true);
	EXPECT_TRUE(device_framebuffer_srgb_enabled(device));
	device_enable_framebuffer_srgb(device, false);
	EXPECT_FALSE(device_framebuffer_srgb_enabled(device));

	GLint value = 0;
	device_depth_function(device, GS_GEQUAL);
	glGetIntegerv(GL_DEPTH_FUNC, &value);
	EXPECT_EQ(value, GL_GEQUAL);

	device_enable_stencil_write(device, false);
	glGetIntegerv(GL_STENCIL_WRITEMASK, &value);
	EXPECT_EQ(value, 0);
	device_enable_stencil_write(device, true);
	glGetIntegerv(GL_STENCIL_WRITEMASK, &value);
	EXPECT_NE(value, 0);

	device_stencil_function(device, GS_STENCIL_BACK, GS_NOTEQUAL);
	glGetIntegerv(GL_STENCIL_BACK_FUNC, &value);
	EXPECT_EQ(value, GL_NOTEQUAL);
	device_stencil_op(device, GS_STENCIL_BOTH, GS_ZERO, GS_INCR, GS_INVERT);
	glGetIntegerv(GL_STENCIL_FAIL, &value);
	EXPECT_EQ(value, GL_ZERO);
	glGetIntegerv(GL_STENCIL_BACK_PASS_DEPTH_FAIL, &value);
	EXPECT_EQ(value, GL_INCR);
	glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &value);
	EXPECT_EQ(value, GL_INVERT);
}

TEST_F(GlState, SamplerStatesChangeWhatIsRead)
{
	gs_sampler_info point = {};
	point.filter = GS_FILTER_POINT;
	point.max_anisotropy = 1;
	gs_shader_t *tvs = test_texture_vs(device);
	gs_shader_t *tps = test_texture_ps(device, point);
	ASSERT_TRUE(tvs && tps);

	/* Red then green; drawn over twice its width. */
	const uint8_t texels[8] = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF};
	const uint8_t *levels[] = {texels};
	gs_texture_t *image = device_texture_create(device, 2, 1, GS_RGBA, 1, levels, 0);
	gs_texture_t *strip =
	    device_texture_create(device, 4, 1, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_TRUE(image && strip);
	gs_vertexbuffer_t *tvb = device_vertexbuffer_create(
	    device,
	    make_vbdata(rect_strip(0, 0, 4, 1), {},
			{{0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 0.0f, 2.0f, 1.0f}}),
	    0);

	const uint32_t R = 0xFF0000FF, G = 0x00FF00FF, B = 0x0000FFFF;
	struct address_case {
		gs_address_mode mode;
		uint32_t expected[4];
	};
	const address_case cases[] = {
	    {GS_ADDRESS_WRAP, {R, G, R, G}},
	    {GS_ADDRESS_CLAMP, {R, G, G, G}},
	    {GS_ADDRESS_MIRROR, {R, G, G, R}},
	    {GS_ADDRESS_BORDER, {R, G, B, B}},
	};

	begin_target(strip);
	device_load_vertexshader(device, tvs);
	device_load_pixelshader(device, tps);
	device_load_vertexbuffer(device, tvb);
	tps->params[0].texture = image;
	for (const address_case &c : cases) {
		gs_sampler_info info = point;
		info.address_u = info.address_v = info.address_w = c.mode;
		info.border_color = 0xFFFF0000; /* bytes R, G, B, A: 00 00 FF FF */
		gs_samplerstate_t *sampler = device_samplerstate_create(device, &info);
		device_load_samplerstate(device, sampler, 0);
		EXPECT_EQ(device->cur_samplers[0], sampler);
		clear(0, 0, 0, 0);
		device_draw(device, GS_TRISTRIP, 0, 0);

		uint32_t ls = 0;
		std::vector<uint8_t> px = read_texture(strip, &ls);
		for (uint32_t x = 0; x < 4; x++)
			EXPECT_EQ(rgba_at(px, ls, x, 0), c.expected[x]) << c.mode << " at " << x;

		/* Destroying it empties the slot; the texture keeps its
		 * reference until another sampler meets it. */
		gs_samplerstate_destroy(sampler);
		EXPECT_EQ(device->cur_samplers[0], nullptr);
		EXPECT_EQ(image->cur_sampler, sampler);
	}

	/* Linear filtering mixes the two texels between their centres. */
	gs_sampler_info linear = point;
	linear.filter = GS_FILTER_LINEAR;
	linear.address_u = linear.address_v = linear.address_w = GS_ADDRESS_CLAMP;
	gs_samplerstate_t *sampler = device_samplerstate_create(device, &linear);
	device_load_samplerstate(device, sampler, 0);
	gs_vertexbuffer_destroy(tvb);
	tvb = device_vertexbuffer_create(
	    device,
	    make_vbdata(rect_strip(0, 0, 4, 1), {},
			{{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f}}),
	    0);
	device_load_vertexbuffer(device, tvb);
	clear(0, 0, 0, 0);
	device_draw(device, GS_TRISTRIP, 0, 0);
	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(strip, &ls);
	uint32_t mixed = rgba_at(px, ls, 1, 0);
	EXPECT_GT(mixed >> 24, 0x40u) << std::hex << mixed;
	EXPECT_GT((mixed >> 16) & 0xFF, 0x20u) << std::hex << mixed;
	gs_samplerstate_destroy(sampler);

	/* A slot past the device's count is refused. */
	LogCapture log;
	device_load_samplerstate(device, nullptr, GS_MAX_SAMPLER_SLOTS);
	EXPECT_NE(log.lines.find("device_load_samplerstate (GL) failed"), std::string::npos);

	gs_vertexbuffer_destroy(tvb);
	gs_texture_destroy(image);
	gs_texture_destroy(strip);
	test_shader_destroy(tps);
	test_shader_destroy(tvs);
}

TEST_F(GlState, TimersCountNanoseconds)
{
	gs_timer_t *timer = device_timer_create(device);
	ASSERT_NE(timer, nullptr);

	begin_target(target);
	gs_timer_begin(timer);
	for (int i = 0; i < 50; i++)
		draw_quad(0xFFFFFFFF);
	gs_timer_end(timer);

	uint64_t ticks = 0;
	ASSERT_TRUE(gs_timer_get_data(timer, &ticks));
	EXPECT_GT(ticks, 0u);
	EXPECT_LT(ticks, 600ull * 1000000000ull);
	gs_timer_destroy(timer);
	gs_timer_destroy(nullptr);

	/* Ranges have no record here but report nanosecond timestamps. */
	gs_timer_range_t *range = device_timer_range_create(device);
	EXPECT_EQ(range, nullptr);
	gs_timer_range_begin(range);
	gs_timer_range_end(range);
	bool disjoint = true;
	uint64_t frequency = 0;
	EXPECT_TRUE(gs_timer_range_get_data(range, &disjoint, &frequency));
	EXPECT_FALSE(disjoint);
	EXPECT_EQ(frequency, 1000000000u);

	/* Markers nest and leave no error behind. */
	const float color[4] = {1, 0, 0, 1};
	device_debug_marker_begin(device, "outer", color);
	device_debug_marker_begin(device, "inner", color);
	device_debug_marker_end(device);
	device_debug_marker_end(device);
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST(GlShaderParams, SettersStoreTheValueBytes)
{
	gs_shader_param param{};
	param.type = GS_SHADER_PARAM_VEC4;

	struct vec3 v3;
	vec3_set(&v3, 1.0f, 2.0f, 3.0f);
	gs_shader_set_vec3(&param, &v3);
	ASSERT_EQ(param.cur_value.size(), 12u);
	float f[3];
	memcpy(f, param.cur_value.data(), 12);
	EXPECT_EQ(f[2], 3.0f);

	gs_shader_set_bool(&param, true);
	ASSERT_EQ(param.cur_value.size(), 4u);
	int32_t b = 0;
	memcpy(&b, param.cur_value.data(), 4);
	EXPECT_EQ(b, 1);

	/* A value of the wrong size is refused and the old one kept. */
	LogCapture log;
	const float twelve[3] = {5, 6, 7};
	gs_shader_set_val(&param, twelve, sizeof(twelve));
	EXPECT_NE(log.lines.find("100:gs_shader_set_val (GL): Size of shader param does not match "
				 "the size of the input;"),
		  std::string::npos);
	EXPECT_EQ(param.cur_value.size(), 4u);

	const float sixteen[4] = {5, 6, 7, 8};
	param.def_value.assign((const uint8_t *)sixteen, (const uint8_t *)sixteen + 16);
	gs_shader_set_default(&param);
	ASSERT_EQ(param.cur_value.size(), 16u);
	EXPECT_EQ(memcmp(param.cur_value.data(), sixteen, 16), 0);

	/* A texture parameter takes the handle and the sRGB flag. */
	gs_shader_param tex_param{};
	tex_param.type = GS_SHADER_PARAM_TEXTURE;
	struct {
		gs_texture_t *tex;
		bool srgb;
	} value = {reinterpret_cast<gs_texture_t *>(&tex_param), true};
	gs_shader_set_val(&tex_param, &value, sizeof(value));
	EXPECT_EQ(tex_param.texture, reinterpret_cast<gs_texture_t *>(&tex_param));
	EXPECT_TRUE(tex_param.srgb);
	EXPECT_TRUE(tex_param.cur_value.empty());
}
