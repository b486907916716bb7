/*
 * Checks what the OpenGL back end leaves in GL and in its own records when switches, samplers,
 * textures, timers and shader parameters are set. One fixture draws coloured quads into an 8x8
 * target; the other stretches a texture over a 4x1 strip and reads back the four pixels. Textures
 * and samplers stay in their slots from one call to the next, so the order of loads and draws
 * within a test matters. The shader parameter test at the end works on plain structs and needs no
 * device.
 */
#include "gl_fixture.hpp"
#include "gl_test_shader.hpp"

#include <chrono>
#include <cstdlib>

/* Bytes R, G, B, A of a vertex colour given as 0xRRGGBBAA. */
static uint32_t vertex_color(uint32_t c)
{
	// The vertex format wants the bytes in memory order, so they are laid out one by one and
	// copied, not shifted into place. 0xFF000080 becomes the bytes FF 00 00 80, which a
	// little-endian host reads as 0x800000FF.
	uint8_t bytes[4] = {(uint8_t)(c >> 24), (uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c};
	uint32_t v;
	memcpy(&v, bytes, 4);
	return v;
}

// Brings the colour shaders and an 8x8 target. The vertex buffer is made by draw_quad, so it stays
// null in tests that never draw.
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
		// The buffer of the previous call is released first, so a test can call this in a loop;
		// the last one is left to TearDown. The target is not bound here: the caller does that
		// with begin_target.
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

/* What blending, masks, viewports, culling, scissors and sRGB loads draw is
 * tested on both back ends (test_pipeline_state.cpp); here the GL state
 * they leave. */

TEST_F(GlState, DepthStencilAndSrgbSwitches)
{
	/* The device starts culling back faces. */
	EXPECT_EQ(device_get_cull_mode(device), GS_BACK);
	// The device's recorded mode and GL's own switch are checked separately, since either could be
	// wrong alone.
	EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));

	device_enable_blending(device, true);
	EXPECT_TRUE(glIsEnabled(GL_BLEND));
	device_enable_blending(device, false);
	EXPECT_FALSE(glIsEnabled(GL_BLEND));

	gs_rect rect = {1, 1, 3, 3};
	device_set_scissor_rect(device, &rect);
	EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
	// A null rectangle switches the scissor test off.
	device_set_scissor_rect(device, nullptr);
	EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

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
	// Writing is turned off through the mask, not through the stencil test: 0 lets no bit through.
	// When it is on, any mask other than 0 passes below.
	EXPECT_EQ(value, 0);
	device_enable_stencil_write(device, true);
	glGetIntegerv(GL_STENCIL_WRITEMASK, &value);
	EXPECT_NE(value, 0);

	/* From neither to back turns culling on with the back face. */
	device_set_cull_mode(device, GS_NEITHER);
	EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
	device_set_cull_mode(device, GS_BACK);
	EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
	glGetIntegerv(GL_CULL_FACE_MODE, &value);
	EXPECT_EQ(value, GL_BACK);
	device_set_cull_mode(device, GS_FRONT);
	glGetIntegerv(GL_CULL_FACE_MODE, &value);
	EXPECT_EQ(value, GL_FRONT);
	device_set_cull_mode(device, GS_NEITHER);

	// Only the back face is set, so the back face's own query is the one to read.
	device_stencil_function(device, GS_STENCIL_BACK, GS_NOTEQUAL);
	glGetIntegerv(GL_STENCIL_BACK_FUNC, &value);
	EXPECT_EQ(value, GL_NOTEQUAL);
	// The operations are given in the order stencil fails, depth fails, both pass. One of them is
	// read from the back face and two from the front, which shows that GS_STENCIL_BOTH reaches
	// both sides.
	device_stencil_op(device, GS_STENCIL_BOTH, GS_ZERO, GS_INCR, GS_INVERT);
	glGetIntegerv(GL_STENCIL_FAIL, &value);
	EXPECT_EQ(value, GL_ZERO);
	glGetIntegerv(GL_STENCIL_BACK_PASS_DEPTH_FAIL, &value);
	EXPECT_EQ(value, GL_INCR);
	glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &value);
	EXPECT_EQ(value, GL_INVERT);
}

/* What the address modes and filters read is tested on both back ends;
 * here the slots and the texture's own sampler record. */
TEST_F(GlState, SamplerSlotsAndTheTexturesSampler)
{
	gs_sampler_info point = {};
	point.filter = GS_FILTER_POINT;
	// A zeroed info would ask for an anisotropy of 0, which is outside the accepted range and gets
	// logged.
	point.max_anisotropy = 1;
	gs_shader_t *tvs = test_texture_vs(device);
	gs_shader_t *tps = test_texture_ps(device, point);
	ASSERT_TRUE(tvs && tps);

	// One red texel, then one green. The levels array holds one pointer for each mip level, here
	// just one.
	const uint8_t texels[8] = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF};
	const uint8_t *levels[] = {texels};
	gs_texture_t *image = device_texture_create(device, 2, 1, GS_RGBA, 1, levels, 0);
	gs_texture_t *strip =
	    device_texture_create(device, 4, 1, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_TRUE(image && strip);
	gs_vertexbuffer_t *tvb = device_vertexbuffer_create(device, textured_rect(4, 1), 0);

	begin_target(strip);
	device_load_vertexshader(device, tvs);
	device_load_pixelshader(device, tps);
	device_load_vertexbuffer(device, tvb);
	// The texture is put straight into the parameter; the draw then binds it and applies a sampler
	// to it.
	tps->params[0].texture = image;
	for (gs_address_mode mode : {GS_ADDRESS_CLAMP, GS_ADDRESS_WRAP}) {
		gs_sampler_info info = point;
		info.address_u = info.address_v = info.address_w = mode;
		gs_samplerstate_t *sampler = device_samplerstate_create(device, &info);
		device_load_samplerstate(device, sampler, 0);
		// The slot holds the very object that was loaded, so it has to be cleared when that object
		// goes.
		EXPECT_EQ(device->cur_samplers[0], sampler);
		device_draw(device, GS_TRISTRIP, 0, 0);

		/* Destroying it empties the slot; the texture keeps its
		 * reference until another sampler meets it. */
		gs_samplerstate_destroy(sampler);
		EXPECT_EQ(device->cur_samplers[0], nullptr);
		// This shows that the draw applied the slot's sampler to the texture. Only the pointer is
		// compared here, as the sampler is already destroyed.
		EXPECT_EQ(image->cur_sampler, sampler);
	}

	/* A slot past the device's count is refused. */
	LogCapture log;
	// Valid slots run from 0 to GS_MAX_SAMPLER_SLOTS - 1, so this is the first one outside. Even a
	// null sampler is refused there.
	device_load_samplerstate(device, nullptr, GS_MAX_SAMPLER_SLOTS);
	EXPECT_NE(log.lines.find("device_load_samplerstate (GL) failed"), std::string::npos);

	gs_vertexbuffer_destroy(tvb);
	gs_texture_destroy(image);
	gs_texture_destroy(strip);
	test_shader_destroy(tps);
	test_shader_destroy(tvs);
}

/* Draws a texture over a 4x1 strip with the texture shaders: u runs from 0
 * to u_max, sampled with the point, clamp sampler the shader brings. */
class GlTextureRead : public GlTest
{
      protected:
	void SetUp() override
	{
		GlTest::SetUp();
		if (HasFatalFailure())
			return;
		gs_sampler_info point = {};
		point.filter = GS_FILTER_POINT;
		point.max_anisotropy = 1;
		vs = test_texture_vs(device);
		ps = test_texture_ps(device, point);
		strip = device_texture_create(device, 4, 1, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		// With u from 0 to 1 over four pixels, the samples lie at 1/8, 3/8, 5/8 and 7/8. A texture
		// two texels wide therefore gives its first texel to pixels 0 and 1 and its second to
		// pixels 2 and 3.
		vb = device_vertexbuffer_create(
		    device,
		    make_vbdata(rect_strip(0, 0, 4, 1), {},
				{{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f}}),
		    0);
		ASSERT_TRUE(vs && ps && strip && vb);
	}

	void TearDown() override
	{
		gs_vertexbuffer_destroy(vb);
		gs_texture_destroy(strip);
		test_shader_destroy(ps);
		test_shader_destroy(vs);
		GlTest::TearDown();
	}

	// Draws tex over the strip and returns its four pixels as 0xRRGGBBAA, or nothing if the read
	// failed. Shaders, buffer, target and texture stay loaded afterwards, so a test can change one
	// thing and call device_draw again.
	std::vector<uint32_t> read_through(gs_texture_t *tex, bool srgb = false)
	{
		begin_target(strip);
		// Turned off so that the values the shader returns are stored without an sRGB conversion.
		device_enable_framebuffer_srgb(device, false);
		device_load_vertexshader(device, vs);
		device_load_pixelshader(device, ps);
		device_load_vertexbuffer(device, vb);
		ps->params[0].texture = tex;
		ps->params[0].srgb = srgb;
		clear(0, 0, 0, 0);
		device_draw(device, GS_TRISTRIP, 0, 0);

		uint32_t ls = 0;
		std::vector<uint8_t> px = read_texture(strip, &ls);
		std::vector<uint32_t> out;
		for (uint32_t x = 0; x < 4 && !px.empty(); x++)
			out.push_back(rgba_at(px, ls, x, 0));
		return out;
	}

	gs_shader_t *vs = nullptr;
	gs_shader_t *ps = nullptr;
	gs_texture_t *strip = nullptr;
	gs_vertexbuffer_t *vb = nullptr;
};

TEST_F(GlTextureRead, A8SamplesWhiteWithTheValueAsAlpha)
{
	const uint8_t texels[2] = {0x40, 0xC0};
	const uint8_t *levels[] = {texels};
	gs_texture_t *tex = device_texture_create(device, 2, 1, GS_A8, 1, levels, 0);
	ASSERT_NE(tex, nullptr);

	std::vector<uint32_t> got = read_through(tex);
	// Red, green and blue read as one and the stored byte becomes alpha; each of the two texels
	// covers two pixels.
	EXPECT_EQ(got, (std::vector<uint32_t>{0xFFFFFF40, 0xFFFFFF40, 0xFFFFFFC0, 0xFFFFFFC0}));
	gs_texture_destroy(tex);
}

TEST_F(GlTextureRead, SamplerReachesATextureBoundOnItsUnit)
{
	const uint8_t texels[8] = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF};
	const uint8_t *levels[] = {texels};
	gs_texture_t *tex = device_texture_create(device, 2, 1, GS_RGBA, 1, levels, 0);
	ASSERT_NE(tex, nullptr);
	const uint32_t R = 0xFF0000FF, G = 0x00FF00FF;

	// Replaces the fixture's quad with one whose u runs to 2, so the samples lie at 0.25, 0.75,
	// 1.25 and 1.75. Pixels 2 and 3 fall outside the texture and show the address mode: clamp
	// gives G G, wrap R G, mirror G R. Each sample within the texture hits the centre of a texel,
	// so the filter does not change the result.
	gs_vertexbuffer_destroy(vb);
	vb = device_vertexbuffer_create(
	    device,
	    make_vbdata(rect_strip(0, 0, 4, 1), {},
			{{0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 0.0f, 2.0f, 1.0f}}),
	    0);
	EXPECT_EQ(read_through(tex), (std::vector<uint32_t>{R, G, G, G}));
	// The steps below depend on this: the texture is still on unit 0 after the draw.
	ASSERT_EQ(device->cur_textures[0], tex);

	/* Loaded between draws while the texture stays on its unit. */
	gs_sampler_info info = {};
	info.address_u = info.address_v = info.address_w = GS_ADDRESS_WRAP;
	info.max_anisotropy = 1;
	gs_samplerstate_t *wrap = device_samplerstate_create(device, &info);
	device_load_samplerstate(device, wrap, 0);
	// Loading applies the sampler to the bound texture at once, before any draw.
	EXPECT_EQ(tex->cur_sampler, wrap);
	device_draw(device, GS_TRISTRIP, 0, 0);
	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(strip, &ls);
	// Pixels 0 and 1 are the same in all three modes, so only the last two are checked.
	EXPECT_EQ(rgba_at(px, ls, 2, 0), R);
	EXPECT_EQ(rgba_at(px, ls, 3, 0), G);

	/* A parameter's next sampler, with the texture still on its unit. */
	info.address_u = info.address_v = info.address_w = GS_ADDRESS_MIRROR;
	gs_samplerstate_t *mirror = device_samplerstate_create(device, &info);
	// The draw takes next_sampler over the wrap sampler that is still loaded in slot 0.
	ps->params[0].next_sampler = mirror;
	device_draw(device, GS_TRISTRIP, 0, 0);
	EXPECT_EQ(tex->cur_sampler, mirror);
	px = read_texture(strip, &ls);
	EXPECT_EQ(rgba_at(px, ls, 2, 0), G);
	EXPECT_EQ(rgba_at(px, ls, 3, 0), R);

	gs_samplerstate_destroy(mirror);
	gs_samplerstate_destroy(wrap);
	gs_texture_destroy(tex);
}

TEST_F(GlTextureRead, LoadTextureNeedsAPixelShader)
{
	const uint8_t texel[4] = {1, 2, 3, 4};
	const uint8_t *levels[] = {texel};
	gs_texture_t *tex = device_texture_create(device, 1, 1, GS_RGBA, 1, levels, 0);
	ASSERT_NE(tex, nullptr);

	device_load_pixelshader(device, nullptr);
	LogCapture log;
	glActiveTexture(GL_TEXTURE0);
	// Unit 0 is emptied directly in GL, so the query below shows whether a refused load touched
	// the binding.
	glBindTexture(GL_TEXTURE_2D, 0);
	// Both loaders share a signature and report under the same name, so two equal lines are
	// expected.
	for (auto load : {device_load_texture, device_load_texture_srgb})
		load(device, tex, 0);
	EXPECT_EQ(log.lines, "100:device_load_texture (GL) failed;"
			     "100:device_load_texture (GL) failed;");
	EXPECT_EQ(device->cur_textures[0], nullptr);
	// Starts at -1 so that the 0 expected below can only have come from GL.
	GLint bound = -1;
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
	EXPECT_EQ(bound, 0);

	/* With a pixel shader, a unit past the device's eight is refused. */
	device_load_pixelshader(device, ps);
	// The two earlier lines would otherwise break the exact comparison that follows.
	log.lines.clear();
	device_load_texture(device, tex, GS_MAX_TEXTURE_UNITS);
	EXPECT_EQ(log.lines, "100:device_load_texture (GL) failed;");
	device_load_pixelshader(device, nullptr);

	/* A sampler loaded without a pixel shader empties the slot. */
	gs_sampler_info info = {};
	gs_samplerstate_t *sampler = device_samplerstate_create(device, &info);
	// The slot is filled by hand because the loader would not fill it without a pixel shader. If
	// it is null afterwards, the call has emptied it.
	device->cur_samplers[1] = sampler;
	device_load_samplerstate(device, sampler, 1);
	EXPECT_EQ(device->cur_samplers[1], nullptr);
	gs_samplerstate_destroy(sampler);
	gs_texture_destroy(tex);
}

TEST_F(GlState, SamplerInfoConversion)
{
	// Stays 1 when the extension is missing. The table still holds then: a request for 2 is cut to
	// 1 and logged.
	GLint driver_max = 1;
	if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic"))
		glGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &driver_max);
	ASSERT_GE(driver_max, 1);

	struct anisotropy_case {
		int requested;
		int set;
		bool logged;
	};
	// Requests below 1 are raised to 1 and those above the driver's maximum are lowered to it;
	// only a changed value is logged. With a maximum of 16, a request for 32 becomes 16 with a
	// line, and 16 stays 16 without one.
	const anisotropy_case cases[] = {
	    {0, 1, true},
	    {-3, 1, true},
	    {1, 1, false},
	    {driver_max, driver_max, false},
	    {driver_max * 2, driver_max, true},
	};
	for (const anisotropy_case &c : cases) {
		gs_sampler_info info = {};
		info.max_anisotropy = c.requested;
		LogCapture log(true);
		gs_samplerstate_t *sampler = device_samplerstate_create(device, &info);
		ASSERT_NE(sampler, nullptr);
		EXPECT_EQ(sampler->max_anisotropy, c.set) << c.requested;
		// Built for the quiet cases too, where the search must not find it.
		std::string line = "400:convert_sampler_info: 1 <= max_anisotropy <= " +
				   std::to_string(driver_max) +
				   " violated, selected: " + std::to_string(c.requested) +
				   ", set: " + std::to_string(c.set) + ";";
		EXPECT_EQ(log.lines.find(line) != std::string::npos, c.logged) << log.lines;
		gs_samplerstate_destroy(sampler);
	}

	/* Border colour bytes, lowest first, are red, green, blue, alpha. */
	gs_sampler_info info = {};
	info.address_u = GS_ADDRESS_BORDER;
	info.address_v = GS_ADDRESS_MIRRORONCE;
	// GL has no separate mip filter: the min and mip parts join into GL_LINEAR_MIPMAP_LINEAR, and
	// the mag part stands alone as GL_NEAREST.
	info.filter = GS_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR;
	info.max_anisotropy = 1;
	info.border_color = 0xFF0000FF;
	gs_samplerstate_t *sampler = device_samplerstate_create(device, &info);
	// Each byte is scaled to the range 0 to 1: the lowest, 0xFF, gives red 1.0, the two zero bytes
	// give green and blue 0.0, and the highest gives alpha 1.0.
	EXPECT_EQ(sampler->border_color[0], 1.0f);
	EXPECT_EQ(sampler->border_color[1], 0.0f);
	EXPECT_EQ(sampler->border_color[2], 0.0f);
	EXPECT_EQ(sampler->border_color[3], 1.0f);
	EXPECT_EQ(sampler->address_u, GL_CLAMP_TO_BORDER);
	EXPECT_EQ(sampler->address_v, GL_MIRROR_CLAMP_EXT);
	EXPECT_EQ(sampler->min_filter, GL_LINEAR_MIPMAP_LINEAR);
	EXPECT_EQ(sampler->mag_filter, GL_NEAREST);

	/* Every slot holding it is emptied on destruction. */
	device->cur_samplers[2] = device->cur_samplers[5] = sampler;
	// The sampler sits in two slots that are not neighbours, so clearing just the first match
	// would leave slot 5 pointing at a destroyed object.
	gs_samplerstate_destroy(sampler);
	EXPECT_EQ(device->cur_samplers[2], nullptr);
	EXPECT_EQ(device->cur_samplers[5], nullptr);
	gs_samplerstate_destroy(nullptr);
}

TEST_F(GlState, TimersCountNanoseconds)
{
	gs_timer_t *timer = device_timer_create(device);
	ASSERT_NE(timer, nullptr);

	/* The GPU interval lies inside the CPU one around it: a count in a
	 * finer unit than nanoseconds would not fit. */
	begin_target(target);
	// Read before the timer begins, and read again only after the result has arrived, so the CPU
	// interval encloses the GPU one.
	auto cpu_begin = std::chrono::steady_clock::now();
	gs_timer_begin(timer);
	// Repeated so that there is enough work to measure a count above 0.
	for (int i = 0; i < 50; i++)
		draw_quad(0xFFFFFFFF);
	gs_timer_end(timer);

	uint64_t ticks = 0;
	ASSERT_TRUE(gs_timer_get_data(timer, &ticks));
	auto cpu_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
			  std::chrono::steady_clock::now() - cpu_begin)
			  .count();
	EXPECT_GT(ticks, 0u);
	EXPECT_LE(ticks, (uint64_t)cpu_ns);
	gs_timer_destroy(timer);
	gs_timer_destroy(nullptr);

	/* Ranges have no record here but report nanosecond timestamps. */
	gs_timer_range_t *range = device_timer_range_create(device);
	// The null range is the normal result here, and begin, end and get_data all accept it.
	EXPECT_EQ(range, nullptr);
	gs_timer_range_begin(range);
	gs_timer_range_end(range);
	// Both start with the opposite of what is expected, so the checks prove that the call wrote
	// them.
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
	// GL keeps an error flag until it is read, so one still set by an earlier call in this test
	// would show up here too.
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST(GlShaderParams, SettersStoreTheValueBytes)
{
	// No device is needed: the setters only change this struct.
	gs_shader_param param{};
	param.type = GS_SHADER_PARAM_VEC4;

	struct vec3 v3;
	vec3_set(&v3, 1.0f, 2.0f, 3.0f);
	gs_shader_set_vec3(&param, &v3);
	// The typed setter stores the size of its own value, three floats, even though the parameter
	// is a vec4.
	ASSERT_EQ(param.cur_value.size(), 12u);
	float f[3];
	memcpy(f, param.cur_value.data(), 12);
	EXPECT_EQ(f[2], 3.0f);

	gs_shader_set_bool(&param, true);
	// A bool is stored as a four-byte integer, and the old 12 bytes shrink to 4.
	ASSERT_EQ(param.cur_value.size(), 4u);
	int32_t b = 0;
	memcpy(&b, param.cur_value.data(), 4);
	EXPECT_EQ(b, 1);

	/* A value of the wrong size is refused and the old one kept. */
	LogCapture log;
	const float twelve[3] = {5, 6, 7};
	// Unlike the typed setters, this one compares the size with the parameter's type: 12 bytes
	// against the 16 of a vec4. The four bytes of the bool therefore stay.
	gs_shader_set_val(&param, twelve, sizeof(twelve));
	EXPECT_NE(log.lines.find("100:gs_shader_set_val (GL): Size of shader param does not match "
				 "the size of the input;"),
		  std::string::npos);
	EXPECT_EQ(param.cur_value.size(), 4u);

	const float sixteen[4] = {5, 6, 7, 8};
	param.def_value.assign((const uint8_t *)sixteen, (const uint8_t *)sixteen + 16);
	// Copies the default's bytes over the current value, which grows from 4 to 16.
	gs_shader_set_default(&param);
	ASSERT_EQ(param.cur_value.size(), 16u);
	EXPECT_EQ(memcmp(param.cur_value.data(), sixteen, 16), 0);

	/* A texture parameter takes the handle and the sRGB flag. */
	gs_shader_param tex_param{};
	tex_param.type = GS_SHADER_PARAM_TEXTURE;
	// Has to match the layout set_val expects for a texture, including its padding, since the size
	// is passed along.
	struct {
		gs_texture_t *tex;
		bool srgb;
	} value = {reinterpret_cast<gs_texture_t *>(&tex_param), true};
	// The struct's own address serves as a handle that is not null; the test only compares it.
	gs_shader_set_val(&tex_param, &value, sizeof(value));
	EXPECT_EQ(tex_param.texture, reinterpret_cast<gs_texture_t *>(&tex_param));
	EXPECT_TRUE(tex_param.srgb);
	// The handle and flag go into fields of their own, so the byte value stays empty.
	EXPECT_TRUE(tex_param.cur_value.empty());
}
