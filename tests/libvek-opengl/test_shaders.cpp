/* The OpenGL back end's own side of effect-language shaders: the sampler
 * states, attributes and units it records, its log lines, link failures
 * and programs. What the shaders draw is tested on both back ends
 * (test_shader_draw.cpp). */

#include "gl_fixture.hpp"

// ViewProj is the only uniform here, and w is forced to 1.0 so that the fourth component of the
// vertex position never matters. The struct must keep the same semantics and component counts as
// the one quad_ps writes, or the pair no longer links.
static const char *quad_vs = "uniform float4x4 ViewProj;\n"
			     "struct VertInOut {\n"
			     "\tfloat4 pos : POSITION;\n"
			     "\tfloat2 uv : TEXCOORD0;\n"
			     "};\n"
			     "VertInOut main(VertInOut vert_in)\n"
			     "{\n"
			     "\tVertInOut vert_out;\n"
			     "\tvert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);\n"
			     "\tvert_out.uv = vert_in.uv;\n"
			     "\treturn vert_out;\n"
			     "}\n";

/* A pixel shader over the quad's interpolated values. */
static std::string quad_ps(const std::string &globals, const std::string &body)
{
	// The globals come first so that the body can name them. The body is the whole of main, so it
	// has to bring its own return statement and semicolon.
	return globals +
	       "struct VertInOut {\n"
	       "\tfloat4 pos : POSITION;\n"
	       "\tfloat2 uv : TEXCOORD0;\n"
	       "};\n"
	       "float4 main(VertInOut vert_in) : TARGET\n"
	       "{\n\t" +
	       body + "\n}\n";
}

// Holds what a pixel shader needs to be drawn: a vertex shader, a 4x4 render target and a quad
// that covers it. Tests create only their pixel shader and pass it to draw().
class GlShaders : public GlTest
{
      protected:
	void SetUp() override
	{
		GlTest::SetUp();
		// A fatal failure in the base only returns from the base's own SetUp, so it has to be
		// checked before the device is used.
		if (HasFatalFailure())
			return;
		vs = device_vertexshader_create(device, quad_vs, "quad_vs", nullptr);
		ASSERT_NE(vs, nullptr);
		target = device_texture_create(device, 4, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		ASSERT_NE(target, nullptr);
		// The uv pairs follow the strip's corners: (0,0), (1,0), (0,1), (1,1).
		vb = device_vertexbuffer_create(
		    device, make_vbdata(rect_strip(0, 0, 4, 4), {}, {{0, 0, 0, 1, 1, 0, 1, 1}}), 0);
		ASSERT_NE(vb, nullptr);
	}

	void TearDown() override
	{
		// Runs even when SetUp stopped at an assertion, so some of these may still be null. They
		// go before the base's TearDown because they were made from its device.
		gs_vertexbuffer_destroy(vb);
		gs_texture_destroy(target);
		gs_shader_destroy(vs);
		GlTest::TearDown();
	}

	/* Draws the quad with ps over a black target; the top-left pixel. */
	uint32_t draw(gs_shader_t *ps)
	{
		device_load_vertexshader(device, vs);
		device_load_pixelshader(device, ps);
		device_load_vertexbuffer(device, vb);
		begin_target(target);
		// Opaque black reads back as 0x000000FF, which is what a test sees when the draw itself
		// did nothing.
		clear(0, 0, 0, 1);
		device_draw(device, GS_TRISTRIP, 0, 0);
		uint32_t ls = 0;
		std::vector<uint8_t> px = read_texture(target, &ls);
		// A failed read gives 0, which differs from the cleared 0x000000FF, so the two cases
		// cannot be confused.
		return px.empty() ? 0 : rgba_at(px, ls, 0, 0);
	}

	gs_shader_t *vs = nullptr;
	gs_texture_t *target = nullptr;
	gs_vertexbuffer_t *vb = nullptr;
};

TEST_F(GlShaders, ShaderMakesTheSamplerStateOfItsText)
{
	std::string text = quad_ps("uniform texture2d image;\n"
				   "sampler_state def_sampler { Filter = Point; };\n",
				   "return image.Sample(def_sampler, vert_in.uv);");
	gs_shader_t *ps = device_pixelshader_create(device, text.c_str(), "ps", nullptr);
	ASSERT_NE(ps, nullptr);
	gs_shader_param_t *image = gs_shader_get_param_by_name(ps, "image");
	ASSERT_NE(image, nullptr);

	ASSERT_EQ(ps->samplers.size(), 1u);
	// "Filter = Point" in the effect text ends up as GL_NEAREST in the sampler the shader made.
	EXPECT_EQ(ps->samplers[0]->mag_filter, GL_NEAREST);
	// The id is the sampler's index in ps->samplers. A texture that is read without a sampler has
	// -1, as the Load test below shows.
	EXPECT_EQ(image->sampler_id, 0);
	gs_shader_destroy(ps);
}

TEST_F(GlShaders, VertexShaderAttributes)
{
	ASSERT_EQ(vs->attribs.size(), 2u);
	// The names are generated from the order of the inputs. The semantic is kept in type, and its
	// number in index: TEXCOORD0 gives 0.
	EXPECT_EQ(vs->attribs[0].name, "_input_attrib0");
	EXPECT_EQ(vs->attribs[0].type, ATTRIB_POSITION);
	EXPECT_EQ(vs->attribs[1].name, "_input_attrib1");
	EXPECT_EQ(vs->attribs[1].type, ATTRIB_TEXCOORD);
	EXPECT_EQ(vs->attribs[1].index, 0);
}

TEST_F(GlShaders, TextureParametersTakeUnitsAndTheSrgbFlag)
{
	std::string text =
	    quad_ps("uniform texture2d first;\nuniform texture2d second;\n",
		    "return first.Load(int3(0, 0, 0)) + second.Load(int3(0, 0, 0));");
	gs_shader_t *ps = device_pixelshader_create(device, text.c_str(), "ps", nullptr);
	ASSERT_NE(ps, nullptr);

	gs_shader_param_t *first = gs_shader_get_param_by_name(ps, "first");
	gs_shader_param_t *second = gs_shader_get_param_by_name(ps, "second");
	// Units are handed out in the order of declaration, starting at 0.
	EXPECT_EQ(first->texture_id, 0);
	EXPECT_EQ(second->texture_id, 1);
	EXPECT_EQ(first->sampler_id, -1);

	// A texture parameter is set with this whole struct, not with a bare handle. The handle stays
	// null because only the flag is checked.
	texture_param_value value = {};
	value.srgb = true;
	gs_shader_set_val(second, &value, sizeof(value));
	EXPECT_TRUE(second->srgb);
	gs_shader_destroy(ps);
}

TEST_F(GlShaders, SizeMismatchesAreReportedAndSkipped)
{
	/* "unused" is dropped by the compiler: never set, it is never
	 * uploaded or reported either. */
	std::string text = quad_ps("uniform float4 color;\nuniform float unset;\n"
				   "uniform float unused;\n",
				   "return color + float4(unset, 0, 0, 0);");
	gs_shader_t *ps = device_pixelshader_create(device, text.c_str(), "ps", nullptr);
	ASSERT_NE(ps, nullptr);
	gs_shader_param_t *color = gs_shader_get_param_by_name(ps, "color");
	// Parameter names are matched with regard to case.
	EXPECT_EQ(gs_shader_get_param_by_name(ps, "Color"), nullptr);

	vec4 green;
	vec4_set(&green, 0, 1, 0, 1);
	gs_shader_set_vec4(color, &green);
	{
		LogCapture log;
		// Three floats are 12 bytes where a float4 needs 16, so the call must leave the green set
		// above in place. The draw below proves it.
		const float three[] = {1, 0, 0};
		gs_shader_set_val(color, three, sizeof(three));
		EXPECT_EQ(log.lines, "100:gs_shader_set_val (GL): Size of shader param does not "
				     "match the size of the input;");
	}

	LogCapture log;
	// 'unset' has no bytes where a float needs 4, so it is reported and not uploaded. The draw
	// goes on, and the uniform keeps GL's initial 0: (0,1,0,1) + (0,0,0,0) is still green.
	EXPECT_EQ(draw(ps), 0x00FF00FFu);
	EXPECT_EQ(log.lines, "100:Parameter 'unset' set to invalid size 0, expected 4;");
	gs_shader_destroy(ps);
}

TEST_F(GlShaders, CompileErrorsReachTheCaller)
{
	std::string text = quad_ps("", "return undefined_name;");
	char *errors = nullptr;
	LogCapture log;
	EXPECT_EQ(device_pixelshader_create(device, text.c_str(), "bad", &errors), nullptr);
	ASSERT_NE(errors, nullptr);
	EXPECT_NE(std::string(errors).find("undefined_name"), std::string::npos) << errors;
	// The message belongs to the caller, who frees it with bfree.
	bfree(errors);
	EXPECT_NE(log.lines.find("100:Error compiling shader:\n"), std::string::npos);
	EXPECT_NE(log.lines.find("100:device_pixelshader_create (GL) failed;"), std::string::npos);

	/* A text without main never reaches the compiler. */
	errors = nullptr;
	EXPECT_EQ(device_vertexshader_create(device, "float4 f() { return 1; }", "nomain", &errors),
		  nullptr);
	// The errors pointer can stay null on failure, so only the returned shader tells whether
	// creation worked.
	EXPECT_EQ(errors, nullptr);
	EXPECT_NE(log.lines.find("function 'main' not found"), std::string::npos);
	EXPECT_NE(log.lines.find("100:device_vertexshader_create (GL) failed;"), std::string::npos);
}

TEST_F(GlShaders, LinkFailureDrawsNothingAndRetries)
{
	/* The pixel shader reads as four components what the vertex shader
	 * writes as two. */
	std::string text = "struct Wide {\n"
			   "\tfloat4 pos : POSITION;\n"
			   "\tfloat4 uv : TEXCOORD0;\n"
			   "};\n"
			   "float4 main(Wide v) : TARGET\n"
			   "{\n"
			   "\treturn v.uv;\n"
			   "}\n";
	gs_shader_t *ps = device_pixelshader_create(device, text.c_str(), "ps", nullptr);
	// Each shader is valid alone, so creation succeeds; the mismatch shows only when the pair is
	// linked at the draw.
	ASSERT_NE(ps, nullptr);

	LogCapture log;
	EXPECT_EQ(draw(ps), 0x000000FFu);
	EXPECT_NE(log.lines.find("device_draw (GL) failed"), std::string::npos) << log.lines;
	// A failed program is not kept in the device's list, which is why the next draw links again.
	EXPECT_EQ(device->first_program, nullptr);

	/* Tried again at the next draw of the pair. */
	log.lines.clear();
	draw(ps);
	EXPECT_NE(log.lines.find("device_draw (GL) failed"), std::string::npos) << log.lines;
	gs_shader_destroy(ps);
}

TEST_F(GlShaders, DestroyingAShaderDropsItsPrograms)
{
	std::string red = quad_ps("", "return float4(1, 0, 0, 1);");
	std::string blue = quad_ps("", "return float4(0, 0, 1, 1);");
	gs_shader_t *ps1 = device_pixelshader_create(device, red.c_str(), "red", nullptr);
	gs_shader_t *ps2 = device_pixelshader_create(device, blue.c_str(), "blue", nullptr);
	ASSERT_NE(ps1, nullptr);
	ASSERT_NE(ps2, nullptr);

	// Programs belong to a pair of shaders: two pixel shaders with the same vertex shader make two
	// programs.
	EXPECT_EQ(draw(ps1), 0xFF0000FFu);
	EXPECT_EQ(draw(ps2), 0x0000FFFFu);
	auto count = [&] {
		int n = 0;
		for (gl_program *p = device->first_program; p; p = p->next)
			n++;
		return n;
	};
	EXPECT_EQ(count(), 2);

	gs_shader_destroy(ps1);
	EXPECT_EQ(count(), 1);
	EXPECT_EQ(device->first_program->pixel_shader, ps2);
	// ps2 was loaded by the last draw, so destroying ps1 must leave it current.
	EXPECT_EQ(device_get_pixel_shader(device), ps2);

	/* The current shader is forgotten with it, so a draw cannot reach it. */
	gs_shader_destroy(ps2);
	EXPECT_EQ(count(), 0);
	EXPECT_EQ(device_get_pixel_shader(device), nullptr);

	gs_shader_t *ps3 = device_pixelshader_create(device, red.c_str(), "red", nullptr);
	EXPECT_EQ(draw(ps3), 0xFF0000FFu);
	// The list was empty, so even the same text as ps1 gets a newly linked program.
	EXPECT_EQ(count(), 1);
	gs_shader_destroy(ps3);
}
