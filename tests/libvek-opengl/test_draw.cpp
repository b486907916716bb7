/*
 * Draws through the OpenGL device's own calls and then looks inside the device and its objects,
 * which the tests shared by both back ends cannot do. GlDraw loads a colour shader pair and binds
 * a cleared target; a test adds a vertex buffer, draws, and checks pixels, log lines or the
 * device's fields. The device keeps its linked programs in a list and points at the current
 * program, buffers, textures and samplers, so many checks concern which of these pointers survive
 * a draw or a destroy. The tests on plain GlTest set up all they need themselves.
 */
#include "gl_fixture.hpp"
#include "gl_test_shader.hpp"

/* 0xRRGGBBAA, as rgba_at reads them. */
static const uint32_t RED = 0xFF0000FF;
static const uint32_t GREEN = 0x00FF00FF;

// Leaves each test with the colour pair loaded and a 64 x 64 target bound and cleared to opaque
// black, which is why untouched pixels are expected as 0x000000FF. Only the vertex buffer is left
// for the test to load.
class GlDraw : public GlTest
{
      protected:
	void SetUp() override
	{
		GlTest::SetUp();
		// A fatal failure in the base SetUp returns only from that function, so it has to be
		// checked here before the device is used.
		if (HasFatalFailure())
			return;
		vs = test_color_vs(device);
		ps = test_color_ps(device);
		target =
		    device_texture_create(device, 64, 64, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		ASSERT_NE(target, nullptr);
		device_load_vertexshader(device, vs);
		device_load_pixelshader(device, ps);
		begin_target(target);
		clear(0, 0, 0, 1);
	}

	void TearDown() override
	{
		// The fixture's own objects go first, before the base fixture that was set up ahead of
		// them.
		gs_texture_destroy(target);
		test_shader_destroy(ps);
		test_shader_destroy(vs);
		GlTest::TearDown();
	}

	// Reads back the whole target and expects the colour inside within the w x h block at (x0,
	// y0), counted from the first row, and outside everywhere else. The 64 is the target's width.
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

/* What the draws do is tested on both back ends (test_drawing.cpp); here
 * the OpenGL back end's own programs, vertex arrays and buffers. */

TEST_F(GlDraw, ThePairsProgramIsLinkedOnce)
{
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 64, 32), colors(4, RED)), 0);
	ASSERT_NE(vb, nullptr);
	device_load_vertexbuffer(device, vb);

	// A count of 0 draws the whole buffer, here the 4 vertices of the strip.
	device_draw(device, GS_TRISTRIP, 0, 0);
	expect_rect(0, 0, 64, 32, RED, 0x000000FF);

	ASSERT_NE(device->first_program, nullptr);
	// The second draw with the same pair must reuse this program: the head stays the same and has
	// no successor, so nothing was linked again.
	gl_program *program = device->first_program;
	device_draw(device, GS_TRISTRIP, 0, 0);
	EXPECT_EQ(device->first_program, program);
	EXPECT_EQ(program->next, nullptr);

	gs_vertexbuffer_destroy(vb);
	// The buffer was still loaded, so destroying it must also clear the device's pointer to it.
	EXPECT_EQ(device->cur_vertex_buffer, nullptr);
}

TEST_F(GlDraw, StaticIndexBuffersKeepNoArray)
{
	// The index buffer takes over the bmalloc'd array, so the test never frees it itself.
	uint16_t *indices = static_cast<uint16_t *>(bmalloc(sizeof(uint16_t) * 3));
	memset(indices, 0, sizeof(uint16_t) * 3);
	gs_indexbuffer_t *ib = device_indexbuffer_create(device, GS_UNSIGNED_SHORT, indices, 3, 0);
	ASSERT_NE(ib, nullptr);
	EXPECT_EQ(gs_indexbuffer_get_data(ib), nullptr);
	device_load_indexbuffer(device, ib);
	gs_indexbuffer_destroy(ib);
	EXPECT_EQ(device->cur_index_buffer, nullptr);
}

TEST_F(GlDraw, FlushDirectUpdatesOnlyTheBuffersOwnArrays)
{
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 8, 8), {}, {std::vector<float>(8, 0.0f)}),
	    GS_DYNAMIC);
	ASSERT_NE(vb, nullptr);

	// Three texture-coordinate arrays for a buffer created with one: the first must be copied and
	// the other two skipped without a log line. Each array has 8 floats, two for each of the 4
	// vertices.
	gs_vertexbuffer_data *more = make_vbdata(
	    rect_strip(0, 0, 8, 8), {},
	    {std::vector<float>(8, 0.25f), std::vector<float>(8, 0.5f), std::vector<float>(8)});
	LogCapture log;
	gs_vertexbuffer_flush_direct(vb, more);
	EXPECT_EQ(log.lines, "");

	std::vector<float> uv(8);
	// Read from the GL buffer itself, since the flush must have reached it: the 0.0 it was created
	// with has to be 0.25 now.
	glBindBuffer(GL_ARRAY_BUFFER, vb->uv_buffers[0]);
	glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(float) * 8, uv.data());
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	EXPECT_EQ(uv, std::vector<float>(8, 0.25f));

	gs_vertexbuffer_destroy(vb);
	// A direct flush leaves the record with the caller. Making a buffer of it hands it over, and
	// destroying that buffer frees it.
	gs_vertexbuffer_destroy(device_vertexbuffer_create(device, more, 0));
}

TEST_F(GlDraw, StaticBuffersRefuseFlushes)
{
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 8, 8), colors(4, RED)), 0);
	uint16_t *indices = static_cast<uint16_t *>(bmalloc(sizeof(uint16_t) * 4));
	gs_indexbuffer_t *ib = device_indexbuffer_create(device, GS_UNSIGNED_SHORT, indices, 4, 0);
	EXPECT_EQ(gs_vertexbuffer_get_data(vb), nullptr);

	// Capture starts after the buffers are made, so the exact comparison sees only the flushes.
	// Each refused flush logs its reason first and then the call that failed.
	LogCapture log;
	gs_vertexbuffer_flush(vb);
	gs_indexbuffer_flush(ib);
	EXPECT_EQ(log.lines, "100:vertex buffer is not dynamic;"
			     "100:gs_vertexbuffer_flush (GL) failed;"
			     "100:Index buffer is not dynamic;"
			     "100:gs_indexbuffer_flush (GL) failed;");

	gs_indexbuffer_destroy(ib);
	gs_vertexbuffer_destroy(vb);
}

TEST_F(GlDraw, MissingVertexInputsAreReported)
{
	/* No colours in the buffer the colour shader reads. */
	gs_vertexbuffer_t *vb =
	    device_vertexbuffer_create(device, make_vbdata(rect_strip(0, 0, 8, 8)), 0);
	device_load_vertexbuffer(device, vb);
	{
		// The block ends this capture before the second one starts, so the same message found
		// later cannot be left over from this draw.
		LogCapture log;
		device_draw(device, GS_TRISTRIP, 0, 0);
		EXPECT_NE(log.lines.find("100:Vertex buffer does not have the required inputs "
					 "for vertex shader;"),
			  std::string::npos);
	}

	/* TEXCOORD1 with one texture-coordinate array. */
	static const char *text = "#version 330\n"
				  "uniform mat4 ViewProj;\n"
				  "in vec4 pos;\n"
				  "in vec2 uv1;\n"
				  "out vec4 v_color;\n"
				  "void main() {\n"
				  "  gl_Position = vec4(pos.xyz, 1.0) * ViewProj;\n"
				  "  v_color = vec4(uv1, 0.0, 1.0);\n"
				  "}\n";
	// uv1 asks for texture-coordinate array 1, while uv_vb below has only array 0, so the draw
	// must be refused although the buffer does have coordinates.
	gs_shader_t *uv1_vs =
	    test_shader_create(device, GS_SHADER_VERTEX, text,
			       {{"pos", ATTRIB_POSITION, 0}, {"uv1", ATTRIB_TEXCOORD, 1}},
			       {{"ViewProj", GS_SHADER_PARAM_MATRIX4X4, -1}});
	gs_vertexbuffer_t *uv_vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 8, 8), {}, {std::vector<float>(8)}), 0);
	device_load_vertexshader(device, uv1_vs);
	device_load_vertexbuffer(device, uv_vb);
	{
		LogCapture log;
		device_draw(device, GS_TRISTRIP, 0, 0);
		EXPECT_NE(log.lines.find("100:Vertex buffer does not have the required inputs "
					 "for vertex shader;"),
			  std::string::npos);
	}

	// The fixture's shader is loaded again first, so the device is not left with a destroyed one.
	device_load_vertexshader(device, vs);
	test_shader_destroy(uv1_vs);
	gs_vertexbuffer_destroy(uv_vb);
	gs_vertexbuffer_destroy(vb);
}

TEST_F(GlDraw, DestroyingAShaderDropsItsPrograms)
{
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 8, 8), colors(4, RED)), 0);
	device_load_vertexbuffer(device, vb);
	device_draw(device, GS_TRISTRIP, 0, 0);
	ASSERT_NE(device->first_program, nullptr);
	EXPECT_EQ(device->cur_program, device->first_program);

	// A second pixel shader makes a second pair, whose program goes to the head of the list in
	// front of the first.
	gs_shader_t *ps2 = test_color_ps(device);
	device_load_pixelshader(device, ps2);
	device_draw(device, GS_TRISTRIP, 0, 0);
	ASSERT_NE(device->first_program, nullptr);
	ASSERT_NE(device->first_program->next, nullptr);
	EXPECT_EQ(device->first_program->pixel_shader, ps2);

	// Only the program built with ps2 may go. It was also the current one, so cur_program must
	// become null, while the first pair's program stays as the sole entry.
	test_shader_destroy(ps2);
	ASSERT_NE(device->first_program, nullptr);
	EXPECT_EQ(device->first_program->pixel_shader, ps);
	EXPECT_EQ(device->first_program->next, nullptr);
	EXPECT_EQ(device->cur_program, nullptr);

	gs_vertexbuffer_destroy(vb);
}

TEST_F(GlDraw, DestroyingTheDepthBufferDetachesIt)
{
	gs_zstencil_t *zs = device_zstencil_create(device, 64, 64, GS_Z24_S8);
	ASSERT_NE(zs, nullptr);
	begin_target(target, zs);
	struct vec4 black;
	vec4_set(&black, 0, 0, 0, 1);
	device_clear(device, GS_CLEAR_COLOR | GS_CLEAR_DEPTH, &black, 1.0f, 0);

	gs_zstencil_destroy(zs);
	EXPECT_EQ(device_get_zstencil_target(device), nullptr);
	// Starts at -1 so that the 0 expected below, OpenGL's name for no attached object, must come
	// from the query.
	GLint name = -1;
	glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT,
					      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
	EXPECT_EQ(name, 0);
}

TEST_F(GlTest, ZStencilFormats)
{
	// Formats with stencil bits belong on the combined depth-stencil attachment, the others on the
	// depth attachment alone.
	struct {
		gs_zstencil_format format;
		GLenum internal;
		GLenum attachment;
	} cases[] = {
	    {GS_Z16, GL_DEPTH_COMPONENT16, GL_DEPTH_ATTACHMENT},
	    {GS_Z24_S8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT},
	    {GS_Z32F, GL_DEPTH_COMPONENT32F, GL_DEPTH_ATTACHMENT},
	    {GS_Z32F_S8X24, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT},
	};
	for (const auto &c : cases) {
		gs_zstencil_t *zs = device_zstencil_create(device, 16, 8, c.format);
		ASSERT_NE(zs, nullptr);
		EXPECT_EQ(zs->format, c.internal);
		EXPECT_EQ(zs->attachment, c.attachment);

		// The fields above are only the device's record; this asks OpenGL what storage was really
		// allocated.
		GLint internal = 0, width = 0;
		glBindRenderbuffer(GL_RENDERBUFFER, zs->buffer);
		glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT,
					     &internal);
		glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
		glBindRenderbuffer(GL_RENDERBUFFER, 0);
		EXPECT_EQ((GLenum)internal, c.internal);
		EXPECT_EQ(width, 16);
		gs_zstencil_destroy(zs);
	}

	LogCapture log;
	EXPECT_EQ(device_zstencil_create(device, 16, 8, GS_ZS_NONE), nullptr);
	EXPECT_NE(log.lines.find("100:device_zstencil_create (GL) failed;"), std::string::npos);
}

TEST_F(GlTest, TexturedDrawSamplesThroughTheParameter)
{
	// Point filtering gives each of the four target pixels exactly one texel, with no blending
	// between neighbours.
	gs_sampler_info point = {};
	point.filter = GS_FILTER_POINT;
	point.max_anisotropy = 1;
	gs_shader_t *tvs = test_texture_vs(device);
	gs_shader_t *tps = test_texture_ps(device, point);

	/* A8 samples as white with its value as alpha. */
	uint8_t a8[4] = {0x40, 0x80, 0xC0, 0xFF};
	const uint8_t *levels[] = {a8};
	gs_texture_t *image = device_texture_create(device, 2, 2, GS_A8, 1, levels, 0);
	gs_texture_t *target =
	    device_texture_create(device, 2, 2, GS_RGBA_UNORM, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_TRUE(image && target);

	gs_vertexbuffer_t *vb = device_vertexbuffer_create(device, textured_rect(2, 2), 0);
	device_load_vertexshader(device, tvs);
	device_load_pixelshader(device, tps);
	device_load_vertexbuffer(device, vb);
	// Setting the parameter binds nothing yet; the draw puts the texture on its unit.
	tps->params[0].texture = image;
	begin_target(target);
	clear(0, 0, 0, 0);
	device_draw(device, GS_TRISTRIP, 0, 0);

	EXPECT_EQ(device->cur_textures[0], image);
	EXPECT_EQ(image->cur_sampler, tps->samplers[0]);
	// One reference is the shader's and one the texture's, taken when the draw gave it this
	// sampler.
	EXPECT_EQ(tps->samplers[0]->ref.load(), 2);

	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(target, &ls);
	EXPECT_EQ(rgba_at(px, ls, 0, 0), 0xFFFFFF40u);
	EXPECT_EQ(rgba_at(px, ls, 1, 0), 0xFFFFFF80u);
	EXPECT_EQ(rgba_at(px, ls, 0, 1), 0xFFFFFFC0u);
	EXPECT_EQ(rgba_at(px, ls, 1, 1), 0xFFFFFFFFu);

	/* A new scene starts with every unit empty. */
	device_begin_scene(device);
	EXPECT_EQ(device->cur_textures[0], nullptr);
	// The parameter still holds the image, so the draw binds it again without being told.
	device_draw(device, GS_TRISTRIP, 0, 0);
	EXPECT_EQ(device->cur_textures[0], image);

	/* Destroying a bound texture empties its unit and drops only its own
	 * sampler reference. */
	gs_texture_destroy(image);
	EXPECT_EQ(device->cur_textures[0], nullptr);
	EXPECT_EQ(device->cur_samplers[0], tps->samplers[0]);
	EXPECT_EQ(tps->samplers[0]->ref.load(), 1);

	gs_vertexbuffer_destroy(vb);
	gs_texture_destroy(target);
	test_shader_destroy(tps);
	test_shader_destroy(tvs);
}
