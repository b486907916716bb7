#include "gl_fixture.hpp"
#include "gl_test_shader.hpp"

/* 0xRRGGBBAA, as rgba_at reads them. */
static const uint32_t RED = 0xFF0000FF;
static const uint32_t GREEN = 0x00FF00FF;
static const uint32_t BLUE = 0x0000FFFF;

class GlDraw : public GlTest
{
      protected:
	void SetUp() override
	{
		GlTest::SetUp();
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
		gs_texture_destroy(target);
		test_shader_destroy(ps);
		test_shader_destroy(vs);
		GlTest::TearDown();
	}

	/* Counts the pixels of each colour inside and outside a rectangle. */
	void expect_rect(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t inside,
			 uint32_t outside)
	{
		uint32_t ls = 0;
		std::vector<uint8_t> px = read_texture(target, &ls);
		size_t wrong = 0;
		for (uint32_t y = 0; y < 64; y++) {
			for (uint32_t x = 0; x < 64; x++) {
				bool in = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
				if (rgba_at(px, ls, x, y) != (in ? inside : outside))
					wrong++;
			}
		}
		EXPECT_EQ(wrong, 0u);
	}

	static std::vector<uint32_t> colors(size_t n, uint32_t c)
	{
		/* Colours are stored as bytes R, G, B, A: build them so. */
		uint8_t bytes[4] = {(uint8_t)(c >> 24), (uint8_t)(c >> 16), (uint8_t)(c >> 8),
				    (uint8_t)c};
		uint32_t v;
		memcpy(&v, bytes, 4);
		return std::vector<uint32_t>(n, v);
	}

	gs_shader_t *vs = nullptr;
	gs_shader_t *ps = nullptr;
	gs_texture_t *target = nullptr;
};

TEST_F(GlDraw, TopHalfLandsInFirstRows)
{
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 64, 32), colors(4, RED)), 0);
	ASSERT_NE(vb, nullptr);
	device_load_vertexbuffer(device, vb);

	device_draw(device, GS_TRISTRIP, 0, 0);
	expect_rect(0, 0, 64, 32, RED, 0x000000FF);

	/* The program of the pair is linked once and kept. */
	ASSERT_NE(device->first_program, nullptr);
	gl_program *program = device->first_program;
	device_draw(device, GS_TRISTRIP, 0, 0);
	EXPECT_EQ(device->first_program, program);
	EXPECT_EQ(program->next, nullptr);

	gs_vertexbuffer_destroy(vb);
	EXPECT_EQ(device->cur_vertex_buffer, nullptr);
}

TEST_F(GlDraw, StartAndCountSelectVertices)
{
	/* Two rectangles in one buffer; only the second is drawn. */
	std::vector<vec3> points = rect_strip(0, 0, 16, 16);
	std::vector<vec3> second = rect_strip(32, 40, 8, 8);
	points.insert(points.end(), second.begin(), second.end());
	gs_vertexbuffer_t *vb =
	    device_vertexbuffer_create(device, make_vbdata(points, colors(8, GREEN)), 0);
	device_load_vertexbuffer(device, vb);

	device_draw(device, GS_TRISTRIP, 4, 4);
	expect_rect(32, 40, 8, 8, GREEN, 0x000000FF);
	gs_vertexbuffer_destroy(vb);
}

struct index_case {
	gs_index_type type;
	size_t width;
};

class GlIndexDraw : public GlDraw, public ::testing::WithParamInterface<index_case>
{
};

TEST_P(GlIndexDraw, IndexedTrianglesDrawTheRectangle)
{
	const index_case &c = GetParam();
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(8, 16, 24, 40), colors(4, BLUE)), 0);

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
	gs_indexbuffer_t *ib = device_indexbuffer_create(device, c.type, indices, 9, 0);
	ASSERT_NE(ib, nullptr);
	EXPECT_EQ(gs_indexbuffer_get_num_indices(ib), 9u);
	EXPECT_EQ(gs_indexbuffer_get_type(ib), c.type);
	EXPECT_EQ(gs_indexbuffer_get_data(ib), nullptr);

	device_load_vertexbuffer(device, vb);
	device_load_indexbuffer(device, ib);
	device_draw(device, GS_TRIS, 3, 6);
	expect_rect(8, 16, 24, 40, BLUE, 0x000000FF);

	gs_indexbuffer_destroy(ib);
	EXPECT_EQ(device->cur_index_buffer, nullptr);
	gs_vertexbuffer_destroy(vb);
}

INSTANTIATE_TEST_SUITE_P(Types, GlIndexDraw,
			 ::testing::Values(index_case{GS_UNSIGNED_SHORT, 2},
					   index_case{GS_UNSIGNED_LONG, 4}));

TEST_F(GlDraw, DynamicBuffersFlush)
{
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 8, 8), colors(4, RED)), GS_DYNAMIC);
	ASSERT_NE(vb, nullptr);
	device_load_vertexbuffer(device, vb);

	gs_vertexbuffer_data *data = gs_vertexbuffer_get_data(vb);
	ASSERT_NE(data, nullptr);
	std::vector<vec3> moved = rect_strip(40, 20, 10, 30);
	memcpy(data->points, moved.data(), sizeof(vec3) * 4);
	gs_vertexbuffer_flush(vb);

	/* An index buffer refilled from its kept array. */
	uint16_t *indices = static_cast<uint16_t *>(bmalloc(sizeof(uint16_t) * 4));
	for (uint16_t i = 0; i < 4; i++)
		indices[i] = 0;
	gs_indexbuffer_t *ib =
	    device_indexbuffer_create(device, GS_UNSIGNED_SHORT, indices, 4, GS_DYNAMIC);
	uint16_t *kept = static_cast<uint16_t *>(gs_indexbuffer_get_data(ib));
	ASSERT_EQ(kept, indices);
	for (uint16_t i = 0; i < 4; i++)
		kept[i] = i;
	gs_indexbuffer_flush(ib);

	device_load_indexbuffer(device, ib);
	device_draw(device, GS_TRISTRIP, 0, 0);
	expect_rect(40, 20, 10, 30, RED, 0x000000FF);

	/* Direct flushes take the caller's data. */
	gs_vertexbuffer_data *other = make_vbdata(rect_strip(0, 0, 4, 4), colors(4, GREEN));
	gs_vertexbuffer_flush_direct(vb, other);
	const uint16_t order[] = {0, 1, 2, 3};
	gs_indexbuffer_flush_direct(ib, order);
	clear(0, 0, 0, 1);
	device_draw(device, GS_TRISTRIP, 0, 0);
	expect_rect(0, 0, 4, 4, GREEN, 0x000000FF);

	gs_indexbuffer_destroy(ib);
	gs_vertexbuffer_destroy(vb);
	/* The caller's record stays the caller's. */
	gs_vertexbuffer_t *owner = device_vertexbuffer_create(device, other, 0);
	gs_vertexbuffer_destroy(owner);
}

TEST_F(GlDraw, FlushDirectUpdatesOnlyTheBuffersOwnArrays)
{
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 8, 8), {}, {std::vector<float>(8, 0.0f)}),
	    GS_DYNAMIC);
	ASSERT_NE(vb, nullptr);

	gs_vertexbuffer_data *more = make_vbdata(
	    rect_strip(0, 0, 8, 8), {},
	    {std::vector<float>(8, 0.25f), std::vector<float>(8, 0.5f), std::vector<float>(8)});
	LogCapture log;
	gs_vertexbuffer_flush_direct(vb, more);
	EXPECT_EQ(log.lines, "");

	std::vector<float> uv(8);
	glBindBuffer(GL_ARRAY_BUFFER, vb->uv_buffers[0]);
	glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(float) * 8, uv.data());
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	EXPECT_EQ(uv, std::vector<float>(8, 0.25f));

	gs_vertexbuffer_destroy(vb);
	gs_vertexbuffer_destroy(device_vertexbuffer_create(device, more, 0));
}

TEST_F(GlDraw, StaticBuffersRefuseFlushes)
{
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 8, 8), colors(4, RED)), 0);
	uint16_t *indices = static_cast<uint16_t *>(bmalloc(sizeof(uint16_t) * 4));
	gs_indexbuffer_t *ib = device_indexbuffer_create(device, GS_UNSIGNED_SHORT, indices, 4, 0);
	EXPECT_EQ(gs_vertexbuffer_get_data(vb), nullptr);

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

	device_load_vertexshader(device, vs);
	test_shader_destroy(uv1_vs);
	gs_vertexbuffer_destroy(uv_vb);
	gs_vertexbuffer_destroy(vb);
}

/* Vertices from the vertex id alone: a rectangle over the left half. */
static const char *id_vs_text = "#version 330\n"
				"const vec2 corners[4] = vec2[](vec2(-1.0, -1.0), "
				"vec2(-1.0, 1.0), vec2(0.0, -1.0), vec2(0.0, 1.0));\n"
				"out vec4 v_color;\n"
				"void main() {\n"
				"  gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);\n"
				"  v_color = vec4(0.0, 1.0, 0.0, 1.0);\n"
				"}\n";

TEST_F(GlDraw, CountWithoutVertexBufferUsesTheEmptyArray)
{
	gs_shader_t *id_vs = test_shader_create(device, GS_SHADER_VERTEX, id_vs_text, {}, {});
	device_load_vertexshader(device, id_vs);

	device_draw(device, GS_TRISTRIP, 0, 4);
	expect_rect(0, 0, 32, 64, GREEN, 0x000000FF);

	/* Indices alone are bound on the empty array, not read from
	 * nowhere. */
	uint16_t *indices = static_cast<uint16_t *>(bmalloc(sizeof(uint16_t) * 3));
	indices[0] = 0;
	indices[1] = 1;
	indices[2] = 2;
	gs_indexbuffer_t *ib = device_indexbuffer_create(device, GS_UNSIGNED_SHORT, indices, 3, 0);
	device_load_indexbuffer(device, ib);
	clear(0, 0, 0, 1);
	LogCapture log;
	device_draw(device, GS_TRIS, 0, 3);
	EXPECT_EQ(log.lines.find("100:"), std::string::npos) << log.lines;

	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(target, &ls);
	EXPECT_EQ(rgba_at(px, ls, 2, 2), GREEN);
	EXPECT_EQ(rgba_at(px, ls, 40, 40), 0x000000FFu);

	device_load_indexbuffer(device, nullptr);
	gs_indexbuffer_destroy(ib);
	device_load_vertexshader(device, vs);
	test_shader_destroy(id_vs);
}

TEST_F(GlDraw, DestroyingAShaderDropsItsPrograms)
{
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 8, 8), colors(4, RED)), 0);
	device_load_vertexbuffer(device, vb);
	device_draw(device, GS_TRISTRIP, 0, 0);
	ASSERT_NE(device->first_program, nullptr);
	EXPECT_EQ(device->cur_program, device->first_program);

	gs_shader_t *ps2 = test_color_ps(device);
	device_load_pixelshader(device, ps2);
	device_draw(device, GS_TRISTRIP, 0, 0);
	ASSERT_NE(device->first_program, nullptr);
	ASSERT_NE(device->first_program->next, nullptr);
	EXPECT_EQ(device->first_program->pixel_shader, ps2);

	test_shader_destroy(ps2);
	ASSERT_NE(device->first_program, nullptr);
	EXPECT_EQ(device->first_program->pixel_shader, ps);
	EXPECT_EQ(device->first_program->next, nullptr);
	EXPECT_EQ(device->cur_program, nullptr);

	gs_vertexbuffer_destroy(vb);
}

struct depth_case {
	const char *name;
	gs_zstencil_format format;
	bool attach;
	uint32_t expected; /* after a near red and a far green rectangle */
};

class GlDepth : public GlDraw, public ::testing::WithParamInterface<depth_case>
{
};

TEST_P(GlDepth, AttachedDepthBufferHidesFartherGeometry)
{
	const depth_case &c = GetParam();
	gs_zstencil_t *zs = device_zstencil_create(device, 64, 64, c.format);
	ASSERT_NE(zs, nullptr);

	begin_target(target, c.attach ? zs : nullptr);
	struct vec4 black;
	vec4_set(&black, 0, 0, 0, 1);
	device_clear(device, GS_CLEAR_COLOR | GS_CLEAR_DEPTH | GS_CLEAR_STENCIL, &black, 1.0f, 0);

	/* Depth state belongs to the pipeline-state calls; set it directly. */
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LESS);

	gs_vertexbuffer_t *near_vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 64, 64, 0.0f), colors(4, RED)), 0);
	gs_vertexbuffer_t *far_vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 64, 64, -50.0f), colors(4, GREEN)), 0);
	device_load_vertexbuffer(device, near_vb);
	device_draw(device, GS_TRISTRIP, 0, 0);
	device_load_vertexbuffer(device, far_vb);
	device_draw(device, GS_TRISTRIP, 0, 0);
	glDisable(GL_DEPTH_TEST);

	expect_rect(0, 0, 64, 64, c.expected, 0);

	/* Destroying the attached buffer detaches it. */
	gs_zstencil_destroy(zs);
	EXPECT_EQ(device_get_zstencil_target(device), nullptr);
	GLint name = -1;
	glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
					      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
	EXPECT_EQ(name, 0);

	gs_vertexbuffer_destroy(far_vb);
	gs_vertexbuffer_destroy(near_vb);
}

INSTANTIATE_TEST_SUITE_P(Formats, GlDepth,
			 ::testing::Values(depth_case{"Z16", GS_Z16, true, RED},
					   depth_case{"Z24S8", GS_Z24_S8, true, RED},
					   depth_case{"Z32F", GS_Z32F, true, RED},
					   depth_case{"Z32FS8", GS_Z32F_S8X24, true, RED},
					   depth_case{"NotAttached", GS_Z24_S8, false, GREEN}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(GlTest, ZStencilFormats)
{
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
	tps->params[0].texture = image;
	begin_target(target);
	clear(0, 0, 0, 0);
	device_draw(device, GS_TRISTRIP, 0, 0);

	EXPECT_EQ(device->cur_textures[0], image);
	EXPECT_EQ(image->cur_sampler, tps->samplers[0]);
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
