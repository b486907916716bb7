/* The device's targets, viewport, shader stages and refused draws through
 * the core's calls on each back end. */

#include "backend_fixture.hpp"

namespace
{

// Adds nothing to BackEndTest; the separate name groups these tests so that they can be
// instantiated together at the end.
class GlClear : public BackEndTest
{
};

TEST_P(GlClear, ClearedTargetReadsBackThroughStageSurface)
{
	// Expected bytes stand in memory order. Red in GS_BGRA therefore lands in the third byte, and
	// the half floats of GS_RGBA16F are little-endian: 1.0 is 0x3C00, stored as 00 3C, and -2.0 is
	// 0xC000, stored as 00 C0.
	struct {
		gs_color_format format;
		float r, g, b, a;
		// The vector's size doubles as the bytes per pixel in the checks below, so it must hold
		// exactly one pixel.
		std::vector<uint8_t> expected; /* one pixel */
	} cases[] = {
	    {GS_RGBA, 1.0f, 0.0f, 1.0f, 1.0f, {0xFF, 0x00, 0xFF, 0xFF}},
	    {GS_BGRA, 1.0f, 0.0f, 0.0f, 1.0f, {0x00, 0x00, 0xFF, 0xFF}},
	    {GS_RGBA_UNORM, 0.0f, 1.0f, 0.0f, 0.0f, {0, 0xFF, 0, 0}},
	    {GS_R8, 1.0f, 0.0f, 0.0f, 0.0f, {0xFF}},
	    {GS_RGBA16F, 1.0f, 0.5f, -2.0f, 0.0f, {0x00, 0x3C, 0x00, 0x38, 0x00, 0xC0, 0x00, 0x00}},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.format);
		gs_texture_t *tex =
		    gs_texture_create(64, 64, c.format, 1, nullptr, GS_RENDER_TARGET);
		ASSERT_NE(tex, nullptr);

		begin_target(tex);
		clear(c.r, c.g, c.b, c.a);

		gs_stagesurface_t *stage = gs_stagesurface_create(64, 64, c.format);
		ASSERT_NE(stage, nullptr);
		EXPECT_EQ(gs_stagesurface_get_width(stage), 64u);
		EXPECT_EQ(gs_stagesurface_get_height(stage), 64u);
		EXPECT_EQ(gs_stagesurface_get_color_format(stage), c.format);

		gs_stage_texture(stage, tex);
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		ASSERT_TRUE(gs_stagesurface_map(stage, &data, &linesize));
		// Rows may be padded, so linesize is only bounded from below: 64 pixels of GS_RGBA16F need
		// at least 64 * 8 = 512 bytes. Rows are then stepped by linesize, not by that minimum.
		ASSERT_GE(linesize, 64 * c.expected.size());

		// Mismatches are counted so that a wrong clear gives one failure instead of up to 4096.
		size_t mismatches = 0;
		for (uint32_t y = 0; y < 64; y++) {
			for (uint32_t x = 0; x < 64; x++) {
				const uint8_t *px = data + y * linesize + x * c.expected.size();
				if (memcmp(px, c.expected.data(), c.expected.size()) != 0)
					mismatches++;
			}
		}
		EXPECT_EQ(mismatches, 0u);
		gs_stagesurface_unmap(stage);

		// Unbound before the destroy, so that the next format starts with no target.
		gs_set_render_target(nullptr, nullptr);
		gs_stagesurface_destroy(stage);
		gs_texture_destroy(tex);
	}
}

TEST_P(GlClear, RenderTargetAndColourSpaceAreKept)
{
	gs_texture_t *target = gs_texture_create(8, 8, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	gs_zstencil_t *zs = gs_zstencil_create(8, 8, GS_Z24_S8);
	ASSERT_TRUE(target && zs);

	gs_set_render_target_with_color_space(target, zs, GS_CS_709_EXTENDED);
	EXPECT_EQ(gs_get_render_target(), target);
	EXPECT_EQ(gs_get_zstencil_target(), zs);
	EXPECT_EQ(gs_get_color_space(), GS_CS_709_EXTENDED);

	/* Back to none, and the colour space is taken as given every time. */
	gs_set_render_target(nullptr, nullptr);
	EXPECT_EQ(gs_get_render_target(), nullptr);
	EXPECT_EQ(gs_get_zstencil_target(), nullptr);
	// The plain call brings back GS_CS_SRGB; the extended space set above must not carry over.
	EXPECT_EQ(gs_get_color_space(), GS_CS_SRGB);

	gs_zstencil_destroy(zs);
	gs_texture_destroy(target);
}

TEST_P(GlClear, ViewportIsRecordedAsGiven)
{
	gs_texture_t *tex = gs_texture_create(64, 32, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_NE(tex, nullptr);
	gs_set_render_target(tex, nullptr);

	// Four different values, so swapped fields show. A y recorded after flipping to a bottom-left
	// origin would read 32 - 5 - 10 = 17 instead of 5.
	gs_set_viewport(3, 5, 20, 10);
	gs_rect rect = {};
	gs_get_viewport(&rect);
	EXPECT_EQ(rect.x, 3);
	EXPECT_EQ(rect.y, 5);
	EXPECT_EQ(rect.cx, 20);
	EXPECT_EQ(rect.cy, 10);

	gs_set_render_target(nullptr, nullptr);
	gs_texture_destroy(tex);
}

TEST_P(GlClear, ShaderStageChecks)
{
	gs_shader_t *vs = color_vs();
	gs_shader_t *ps = color_ps();
	ASSERT_TRUE(vs && ps);

	LogCapture log;
	// The stages are crossed on purpose: each load must refuse the other kind and leave its slot
	// empty.
	gs_load_vertexshader(ps);
	gs_load_pixelshader(vs);
	EXPECT_NE(log.lines.find("100:"), std::string::npos);
	EXPECT_NE(log.lines.find("Specified shader is not a vertex shader"), std::string::npos);
	EXPECT_NE(log.lines.find("Specified shader is not a pixel shader"), std::string::npos);
	EXPECT_EQ(gs_get_vertex_shader(), nullptr);
	EXPECT_EQ(gs_get_pixel_shader(), nullptr);

	gs_load_vertexshader(vs);
	gs_load_pixelshader(ps);
	EXPECT_EQ(gs_get_vertex_shader(), vs);
	EXPECT_EQ(gs_get_pixel_shader(), ps);

	gs_load_vertexshader(nullptr);
	gs_load_pixelshader(nullptr);
	gs_shader_destroy(ps);
	gs_shader_destroy(vs);
}

TEST_P(GlClear, RefusedDrawsNameTheMissingPiece)
{
	// Each row leaves out one piece and supplies the others, so the message can only be about that
	// piece.
	struct {
		const char *name;
		bool vs, ps, vb, target;
		// Must stay 0 for NoVertexBuffer: with a count given, a draw without a vertex buffer is
		// allowed, as test_drawing.cpp shows.
		uint32_t count;
		const char *message;
	} cases[] = {
	    {"NoVertexShader", false, true, true, true, 0, "No vertex shader specified"},
	    {"NoPixelShader", true, false, true, true, 0, "No pixel shader specified"},
	    {"NoVertexBuffer", true, true, false, true, 0, "No vertex buffer specified"},
	    {"NoTarget", true, true, true, false, 4,
	     on_opengl() ? "No active swap chain or render target"
			 : "No render target or swap chain to render to"},
	};

	gs_shader_t *vs = color_vs();
	gs_shader_t *ps = color_ps();
	gs_vertexbuffer_t *vb =
	    gs_vertexbuffer_create(make_vbdata(rect_strip(0, 0, 4, 4), {0, 0, 0, 0}), 0);
	gs_texture_t *tex = gs_texture_create(4, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_TRUE(vs && ps && vb && tex);

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		gs_load_vertexshader(c.vs ? vs : nullptr);
		gs_load_pixelshader(c.ps ? ps : nullptr);
		gs_load_vertexbuffer(c.vb ? vb : nullptr);
		if (c.target)
			begin_target(tex);
		else
			gs_set_render_target(nullptr, nullptr);

		/* The same reasons in each back end's own lines. */
		LogCapture log;
		gs_draw(GS_TRISTRIP, 0, c.count);
		// Compared whole, so an extra line fails too. OpenGL logs the reason and then the failed
		// call; Direct3D 11 puts both in one line.
		EXPECT_EQ(log.lines,
			  on_opengl()
			      ? std::string("100:") + c.message + ";100:device_draw (GL) failed;"
			      : std::string("100:device_draw (D3D11): ") + c.message + ";");
	}

	// The last case already left no target bound, so only the buffer and the shaders are unbound
	// before the destroys.
	gs_load_vertexbuffer(nullptr);
	gs_load_vertexshader(nullptr);
	gs_load_pixelshader(nullptr);
	gs_texture_destroy(tex);
	gs_vertexbuffer_destroy(vb);
	gs_shader_destroy(ps);
	gs_shader_destroy(vs);
}

} // namespace

VEK_ON_BOTH_BACK_ENDS(GlClear);
