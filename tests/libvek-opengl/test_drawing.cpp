/* Drawing through the core's calls on each back end: vertex ranges, index
 * buffers, dynamic buffers, draws without a vertex buffer, depth buffers and
 * textured draws, read back through stage surfaces. */

#include "backend_fixture.hpp"

#include <functional>

namespace
{

/* 0xRRGGBBAA, as rgba_at reads them. */
const uint32_t RED = 0xFF0000FF;
const uint32_t GREEN = 0x00FF00FF;
const uint32_t BLUE = 0x0000FFFF;

// Gives each test the colour pair, a 64 x 64 target cleared to opaque black and no vertex buffer.
// The unnamed namespace keeps this class apart from the GlDraw in test_draw.cpp.
class GlDraw : public BackEndTest
{
      protected:
	void SetUp() override
	{
		BackEndTest::SetUp();
		// The base SetUp may have stopped at a fatal failure, which returns only from that
		// function; nothing below can work then.
		if (HasFatalFailure())
			return;
		vs = color_vs();
		ps = color_ps();
		target = gs_texture_create(64, 64, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		ASSERT_TRUE(vs && ps && target);
		gs_load_vertexshader(vs);
		gs_load_pixelshader(ps);
		begin_target(target);
		clear(0, 0, 0, 1);
	}

	void TearDown() override
	{
		// GoogleTest runs TearDown even after SetUp has failed, and the gs_ calls need the
		// graphics context.
		if (graphics) {
			// A test that stopped at a failed ASSERT may have left its buffers loaded, so both are
			// unbound here again.
			gs_load_vertexbuffer(nullptr);
			gs_load_indexbuffer(nullptr);
			gs_texture_destroy(target);
			gs_shader_destroy(ps);
			gs_shader_destroy(vs);
		}
		BackEndTest::TearDown();
	}

	// Compares every pixel of the target: inside within the w x h block at (x0, y0), outside in
	// the rest.
	void expect_rect(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t inside,
			 uint32_t outside)
	{
		uint32_t ls = 0;
		std::vector<uint8_t> px = read_texture(target, &ls);
		EXPECT_EQ(wrong_pixels(px, ls, 64, x0, y0, w, h, inside, outside), 0u);
	}

	static std::vector<uint32_t> colors(size_t n, uint32_t c) { return vertex_colors(n, c); }

	gs_shader_t *vs = nullptr;
	gs_shader_t *ps = nullptr;
	gs_texture_t *target = nullptr;
};

TEST_P(GlDraw, TopHalfLandsInFirstRows)
{
	gs_vertexbuffer_t *vb =
	    gs_vertexbuffer_create(make_vbdata(rect_strip(0, 0, 64, 32), colors(4, RED)), 0);
	ASSERT_NE(vb, nullptr);
	gs_load_vertexbuffer(vb);

	gs_draw(GS_TRISTRIP, 0, 0);
	// Row 0 is the top on both back ends; an upside-down image would have its red in rows 32 to
	// 63.
	expect_rect(0, 0, 64, 32, RED, 0x000000FF);
	/* Drawn again with the same pair. */
	gs_draw(GS_TRISTRIP, 0, 0);
	expect_rect(0, 0, 64, 32, RED, 0x000000FF);

	gs_load_vertexbuffer(nullptr);
	gs_vertexbuffer_destroy(vb);
}

/* Edges on pixel centres follow the top-left rule: the block's top and left
 * rows of centres are inside, its bottom and right ones outside. A block of
 * 100 x 50 at (10.5, 20.5) covers columns 10-109 and rows 20-69. */
TEST_P(GlDraw, EdgesOnPixelCentresFollowTheTopLeftRule)
{
	// The fixture's 64 x 64 target is too small for a block that reaches column 109 and row 69.
	gs_texture_t *wide = gs_texture_create(128, 96, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_NE(wide, nullptr);
	begin_target(wide);
	clear(0, 0, 0, 1);
	gs_vertexbuffer_t *vb = gs_vertexbuffer_create(
	    make_vbdata(rect_strip(10.5f, 20.5f, 100.0f, 50.0f), colors(4, RED)), 0);
	ASSERT_NE(vb, nullptr);
	gs_load_vertexbuffer(vb);
	gs_draw(GS_TRISTRIP, 0, 0);

	uint32_t ls = 0;
	const std::vector<uint8_t> px = read_texture(wide, &ls);
	ASSERT_FALSE(px.empty());
	size_t wrong = 0;
	for (uint32_t y = 0; y < 96; y++)
		for (uint32_t x = 0; x < 128; x++) {
			// Column 10 has its centre at 10.5, on the left edge, and is in. Column 110 has its
			// centre at 110.5 = 10.5 + 100, on the right edge, and is out. Rows 20 and 70 follow
			// the same way.
			const bool in = x >= 10 && x < 110 && y >= 20 && y < 70;
			wrong += rgba_at(px, ls, x, y) != (in ? RED : 0x000000FFu);
		}
	EXPECT_EQ(wrong, 0u);
	// The count tells only how many pixels are off; these name the block's first and last pixel
	// and the first row below it.
	EXPECT_EQ(rgba_at(px, ls, 10, 20), RED);
	EXPECT_EQ(rgba_at(px, ls, 109, 69), RED);
	EXPECT_EQ(rgba_at(px, ls, 10, 70), 0x000000FFu);

	gs_load_vertexbuffer(nullptr);
	gs_vertexbuffer_destroy(vb);
	gs_texture_destroy(wide);
}

TEST_P(GlDraw, StartAndCountSelectVertices)
{
	/* Two rectangles in one buffer; only the second is drawn. */
	std::vector<vec3> points = rect_strip(0, 0, 16, 16);
	std::vector<vec3> second = rect_strip(32, 40, 8, 8);
	points.insert(points.end(), second.begin(), second.end());
	gs_vertexbuffer_t *vb = gs_vertexbuffer_create(make_vbdata(points, colors(8, GREEN)), 0);
	gs_load_vertexbuffer(vb);

	// Vertices 4 to 7 are the second strip. Both have the same colour, so a start that was ignored
	// shows as a block at (0, 0).
	gs_draw(GS_TRISTRIP, 4, 4);
	expect_rect(32, 40, 8, 8, GREEN, 0x000000FF);
	gs_load_vertexbuffer(nullptr);
	gs_vertexbuffer_destroy(vb);
}

TEST_P(GlDraw, IndexedTrianglesDrawTheRectangle)
{
	struct {
		gs_index_type type;
		size_t width;
	} cases[] = {{GS_UNSIGNED_SHORT, 2}, {GS_UNSIGNED_LONG, 4}};

	gs_vertexbuffer_t *vb =
	    gs_vertexbuffer_create(make_vbdata(rect_strip(8, 16, 24, 40), colors(4, BLUE)), 0);
	gs_load_vertexbuffer(vb);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.width);
		/* Unused leading indices check the byte offset of the start. */
		const uint32_t idx[] = {3, 3, 3, 0, 1, 2, 2, 1, 3};
		void *indices = bmalloc(c.width * 9);
		for (size_t i = 0; i < 9; i++) {
			if (c.width == 2) {
				uint16_t v = (uint16_t)idx[i];
				memcpy((uint8_t *)indices + i * 2, &v, 2);
			} else {
				memcpy((uint8_t *)indices + i * 4, &idx[i], 4);
			}
		}
		gs_indexbuffer_t *ib = gs_indexbuffer_create(c.type, indices, 9, 0);
		ASSERT_NE(ib, nullptr);
		EXPECT_EQ(gs_indexbuffer_get_num_indices(ib), 9u);
		EXPECT_EQ(gs_indexbuffer_get_type(ib), c.type);

		// Wipes the previous case's rectangle, which could otherwise pass for this one's.
		clear(0, 0, 0, 1);
		gs_load_indexbuffer(ib);
		// Start 3 is byte 6 with 16-bit indices and byte 12 with 32-bit ones. Read from byte 0,
		// the six indices would be 3, 3, 3, 0, 1, 2: an empty triangle and half the rectangle.
		gs_draw(GS_TRIS, 3, 6);
		expect_rect(8, 16, 24, 40, BLUE, 0x000000FF);

		gs_load_indexbuffer(nullptr);
		gs_indexbuffer_destroy(ib);
	}
	gs_load_vertexbuffer(nullptr);
	gs_vertexbuffer_destroy(vb);
}

TEST_P(GlDraw, DynamicBuffersFlush)
{
	gs_vertexbuffer_t *vb =
	    gs_vertexbuffer_create(make_vbdata(rect_strip(0, 0, 8, 8), colors(4, RED)), GS_DYNAMIC);
	ASSERT_NE(vb, nullptr);
	gs_load_vertexbuffer(vb);

	gs_vertexbuffer_data *data = gs_vertexbuffer_get_data(vb);
	ASSERT_NE(data, nullptr);
	std::vector<vec3> moved = rect_strip(40, 20, 10, 30);
	// Changes only the kept copy in memory; the flush uploads it. The colours are not touched and
	// stay red.
	memcpy(data->points, moved.data(), sizeof(vec3) * 4);
	gs_vertexbuffer_flush(vb);

	/* An index buffer refilled from its kept array. */
	uint16_t *indices = static_cast<uint16_t *>(bmalloc(sizeof(uint16_t) * 4));
	// All zeros make only empty triangles, so the draw below shows something only if the refilled
	// indices were uploaded.
	for (uint16_t i = 0; i < 4; i++)
		indices[i] = 0;
	gs_indexbuffer_t *ib = gs_indexbuffer_create(GS_UNSIGNED_SHORT, indices, 4, GS_DYNAMIC);
	uint16_t *kept = static_cast<uint16_t *>(gs_indexbuffer_get_data(ib));
	// A dynamic buffer keeps the very array it was given, so writing through kept is writing to
	// that array.
	ASSERT_EQ(kept, indices);
	for (uint16_t i = 0; i < 4; i++)
		kept[i] = i;
	gs_indexbuffer_flush(ib);

	gs_load_indexbuffer(ib);
	// With an index buffer loaded, a count of 0 draws all of its 4 indices.
	gs_draw(GS_TRISTRIP, 0, 0);
	expect_rect(40, 20, 10, 30, RED, 0x000000FF);

	/* Direct flushes take the caller's data. */
	gs_vertexbuffer_data *other = make_vbdata(rect_strip(0, 0, 4, 4), colors(4, GREEN));
	gs_vertexbuffer_flush_direct(vb, other);
	const uint16_t order[] = {0, 1, 2, 3};
	// The array is on the stack: a direct flush reads it and must not take ownership.
	gs_indexbuffer_flush_direct(ib, order);
	clear(0, 0, 0, 1);
	gs_draw(GS_TRISTRIP, 0, 0);
	expect_rect(0, 0, 4, 4, GREEN, 0x000000FF);

	gs_load_indexbuffer(nullptr);
	gs_load_vertexbuffer(nullptr);
	gs_indexbuffer_destroy(ib);
	gs_vertexbuffer_destroy(vb);
	/* The caller's record stays the caller's. */
	gs_vertexbuffer_t *owner = gs_vertexbuffer_create(other, 0);
	gs_vertexbuffer_destroy(owner);
}

TEST_P(GlDraw, CountWithoutVertexBufferUsesTheVertexId)
{
	/* Vertices from the vertex id alone: a rectangle over the left
	 * half. */
	gs_shader_t *id_vs = shader_from_text(
	    true, "uniform float4x4 ViewProj;\n"
		  "struct VertOut { float4 pos : POSITION; float4 color : COLOR; };\n"
		  "VertOut main(uint id : VERTEXID)\n"
		  "{ VertOut o; float x = id >= 2u ? 32.0 : 0.0;"
		  " float y = (id & 1u) != 0u ? 64.0 : 0.0;"
		  " o.pos = mul(float4(x, y, 0.0, 1.0), ViewProj);"
		  " o.color = float4(0.0, 1.0, 0.0, 1.0); return o; }\n");
	ASSERT_NE(id_vs, nullptr);
	gs_load_vertexshader(id_vs);
	// With culling off, the winding of the points the shader makes does not matter.
	gs_set_cull_mode(GS_NEITHER);

	// Ids 0 to 3 give (0, 0), (0, 64), (32, 0) and (32, 64), a strip over the left half. The count
	// has to be given, since there is no buffer to take it from.
	gs_draw(GS_TRISTRIP, 0, 4);
	expect_rect(0, 0, 32, 64, GREEN, 0x000000FF);

	/* Indices alone, with no vertex buffer. */
	uint16_t *indices = static_cast<uint16_t *>(bmalloc(sizeof(uint16_t) * 3));
	indices[0] = 0;
	indices[1] = 1;
	indices[2] = 2;
	gs_indexbuffer_t *ib = gs_indexbuffer_create(GS_UNSIGNED_SHORT, indices, 3, 0);
	gs_load_indexbuffer(ib);
	clear(0, 0, 0, 1);
	LogCapture log;
	// Indices 0, 1, 2 give the triangle (0, 0), (0, 64), (32, 0). Its slanted edge does not suit
	// expect_rect, so one pixel inside and one outside are checked instead.
	gs_draw(GS_TRIS, 0, 3);
	EXPECT_EQ(log.lines.find("100:"), std::string::npos) << log.lines;

	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(target, &ls);
	EXPECT_EQ(rgba_at(px, ls, 2, 2), GREEN);
	EXPECT_EQ(rgba_at(px, ls, 40, 40), 0x000000FFu);

	gs_load_indexbuffer(nullptr);
	gs_indexbuffer_destroy(ib);
	gs_load_vertexshader(vs);
	gs_shader_destroy(id_vs);
}

TEST_P(GlDraw, AttachedDepthBufferHidesFartherGeometry)
{
	struct {
		const char *name;
		gs_zstencil_format format;
		bool attach;
		uint32_t expected; /* after a near red and a far green rectangle */
	} cases[] = {
	    {"Z16", GS_Z16, true, RED},
	    {"Z24S8", GS_Z24_S8, true, RED},
	    {"Z32F", GS_Z32F, true, RED},
	    {"Z32FS8", GS_Z32F_S8X24, true, RED},
	    {"NotAttached", GS_Z24_S8, false, GREEN},
	};

	gs_vertexbuffer_t *near_vb =
	    gs_vertexbuffer_create(make_vbdata(rect_strip(0, 0, 64, 64, 0.0f), colors(4, RED)), 0);
	// The z of -50 is the farther one. Green is drawn last, so it fails GS_LESS against red where
	// a depth buffer is attached and covers red where none is.
	gs_vertexbuffer_t *far_vb = gs_vertexbuffer_create(
	    make_vbdata(rect_strip(0, 0, 64, 64, -50.0f), colors(4, GREEN)), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		gs_zstencil_t *zs = gs_zstencil_create(64, 64, c.format);
		ASSERT_NE(zs, nullptr);

		begin_target(target, c.attach ? zs : nullptr);
		struct vec4 black;
		vec4_set(&black, 0, 0, 0, 1);
		// Depth starts at 1.0, the far end, so that the red rectangle passes GS_LESS.
		gs_clear(GS_CLEAR_COLOR | GS_CLEAR_DEPTH | GS_CLEAR_STENCIL, &black, 1.0f, 0);

		gs_enable_depth_test(true);
		gs_depth_function(GS_LESS);
		gs_load_vertexbuffer(near_vb);
		gs_draw(GS_TRISTRIP, 0, 0);
		gs_load_vertexbuffer(far_vb);
		gs_draw(GS_TRISTRIP, 0, 0);
		// Switched off again so that the setting does not reach later draws.
		gs_enable_depth_test(false);

		// The rectangle fills the target, so the outside colour is never compared.
		expect_rect(0, 0, 64, 64, c.expected, 0);

		/* Destroying the attached buffer detaches it. */
		gs_zstencil_destroy(zs);
		EXPECT_EQ(gs_get_zstencil_target(), nullptr);
	}
	gs_load_vertexbuffer(nullptr);
	gs_vertexbuffer_destroy(far_vb);
	gs_vertexbuffer_destroy(near_vb);
}

TEST_P(GlDraw, TexturedDrawSamplesThroughTheParameter)
{
	gs_shader_t *tvs = texture_vs();
	gs_shader_t *tps = texture_ps();
	ASSERT_TRUE(tvs && tps);

	/* Each back end gives an A8 texel's value as alpha. */
	uint8_t a8[4] = {0x40, 0x80, 0xC0, 0xFF};
	const uint8_t *levels[] = {a8};
	gs_texture_t *image = gs_texture_create(2, 2, GS_A8, 1, levels, 0);
	gs_texture_t *small = gs_texture_create(2, 2, GS_RGBA_UNORM, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_TRUE(image && small);

	gs_vertexbuffer_t *vb = gs_vertexbuffer_create(textured_rect(2, 2), 0);
	gs_load_vertexshader(tvs);
	gs_load_pixelshader(tps);
	gs_load_vertexbuffer(vb);
	/* Set as effects set it: on Direct3D 11 the texture handle alone
	 * binds nothing. */
	texture_param_value value = {};
	value.tex = image;
	gs_shader_set_val(gs_shader_get_param_by_name(tps, "image"), &value, sizeof(value));
	gs_set_cull_mode(GS_NEITHER);
	begin_target(small);
	clear(0, 0, 0, 0);
	gs_draw(GS_TRISTRIP, 0, 0);

	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(small, &ls);
	// Only the low byte, the alpha, is compared. The colour of an A8 texel is white on OpenGL, as
	// test_draw.cpp checks, but need not be on the other back end.
	EXPECT_EQ(rgba_at(px, ls, 0, 0) & 0xFF, 0x40u);
	EXPECT_EQ(rgba_at(px, ls, 1, 0) & 0xFF, 0x80u);
	EXPECT_EQ(rgba_at(px, ls, 0, 1) & 0xFF, 0xC0u);
	EXPECT_EQ(rgba_at(px, ls, 1, 1) & 0xFF, 0xFFu);

	/* A new scene keeps the shader's texture for the next draw. */
	clear(0, 0, 0, 0);
	// The clear just before has set alpha to 0, so the 0x80 read below can come only from the draw
	// in the new scene.
	gs_begin_scene();
	gs_draw(GS_TRISTRIP, 0, 0);
	gs_end_scene();
	px = read_texture(small, &ls);
	EXPECT_EQ(rgba_at(px, ls, 1, 0) & 0xFF, 0x80u);

	gs_load_vertexbuffer(nullptr);
	// Taken out of the parameter before the image is destroyed, so the shader keeps no handle to
	// it.
	gs_shader_set_texture(gs_shader_get_param_by_name(tps, "image"), nullptr);
	gs_texture_destroy(image);
	gs_vertexbuffer_destroy(vb);
	gs_texture_destroy(small);
	// The fixture's pair goes back in before the texture shaders are destroyed.
	gs_load_vertexshader(vs);
	gs_load_pixelshader(ps);
	gs_shader_destroy(tps);
	gs_shader_destroy(tvs);
}

} // namespace

VEK_ON_BOTH_BACK_ENDS(GlDraw);
