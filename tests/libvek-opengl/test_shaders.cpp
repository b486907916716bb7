/* Effect-language shaders compiled by the driver, linked into programs and
 * fed their parameters: every check draws and reads the pixels back. */

#include "gl_fixture.hpp"

#include <graphics/matrix3.h>

#include <functional>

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
	return globals +
	       "struct VertInOut {\n"
	       "\tfloat4 pos : POSITION;\n"
	       "\tfloat2 uv : TEXCOORD0;\n"
	       "};\n"
	       "float4 main(VertInOut vert_in) : TARGET\n"
	       "{\n\t" +
	       body + "\n}\n";
}

class GlShaders : public GlTest
{
      protected:
	void SetUp() override
	{
		GlTest::SetUp();
		if (HasFatalFailure())
			return;
		vs = device_vertexshader_create(device, quad_vs, "quad_vs", nullptr);
		ASSERT_NE(vs, nullptr);
		target = device_texture_create(device, 4, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		ASSERT_NE(target, nullptr);
		vb = device_vertexbuffer_create(
		    device, make_vbdata(rect_strip(0, 0, 4, 4), {}, {{0, 0, 0, 1, 1, 0, 1, 1}}), 0);
		ASSERT_NE(vb, nullptr);
	}

	void TearDown() override
	{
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
		clear(0, 0, 0, 1);
		device_draw(device, GS_TRISTRIP, 0, 0);
		uint32_t ls = 0;
		std::vector<uint8_t> px = read_texture(target, &ls);
		return px.empty() ? 0 : rgba_at(px, ls, 0, 0);
	}

	gs_shader_t *vs = nullptr;
	gs_texture_t *target = nullptr;
	gs_vertexbuffer_t *vb = nullptr;
};

TEST_F(GlShaders, TexturedQuad)
{
	std::string text = quad_ps("uniform texture2d image;\n"
				   "sampler_state def_sampler { Filter = Point; };\n",
				   "return image.Sample(def_sampler, vert_in.uv);");
	gs_shader_t *ps = device_pixelshader_create(device, text.c_str(), "ps", nullptr);
	ASSERT_NE(ps, nullptr);

	/* Left column red, right column blue, in a 2x1 texture. */
	const uint8_t texels[] = {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF};
	const uint8_t *levels[] = {texels};
	gs_texture_t *tex = device_texture_create(device, 2, 1, GS_RGBA, 1, levels, 0);
	ASSERT_NE(tex, nullptr);

	gs_shader_param_t *image = gs_shader_get_param_by_name(ps, "image");
	ASSERT_NE(image, nullptr);
	gs_shader_set_texture(image, tex);
	draw(ps);

	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(target, &ls);
	ASSERT_FALSE(px.empty());
	EXPECT_EQ(rgba_at(px, ls, 0, 2), 0xFF0000FFu);
	EXPECT_EQ(rgba_at(px, ls, 3, 2), 0x0000FFFFu);

	/* The shader made the sampler state of its text. */
	ASSERT_EQ(ps->samplers.size(), 1u);
	EXPECT_EQ(ps->samplers[0]->mag_filter, GL_NEAREST);
	EXPECT_EQ(image->sampler_id, 0);

	gs_texture_destroy(tex);
	gs_shader_destroy(ps);
}

TEST_F(GlShaders, RewrittenIntrinsicsCompileAndRun)
{
	std::string text = quad_ps("uniform texture2d image;\n"
				   "sampler_state def_sampler { Filter = Point; };\n",
				   "float sn, cs;\n"
				   "\tsincos(0.0, sn, cs);\n"
				   "\tfloat a = saturate(cs * 2.0);\n"
				   "\tfloat b = lerp(0.0, 0.4, frac(1.5));\n"
				   "\tfloat c = fmod(3.0, 2.0) * rsqrt(25.0);\n"
				   "\tfloat d = atan2(0.0, 1.0) + ddx(1.0) + ddy(1.0);\n"
				   "\tfloat4 t = image.Load(int3(0, 0, 0)) *\n"
				   "\t           image.SampleLevel(def_sampler, vert_in.uv, 0);\n"
				   "\treturn float4(a * t.r, b, c + d + sn, 1.0);");
	char *errors = nullptr;
	gs_shader_t *ps = device_pixelshader_create(device, text.c_str(), "ps", &errors);
	ASSERT_NE(ps, nullptr) << (errors ? errors : "");
	bfree(errors);

	const uint8_t white[] = {0xFF, 0xFF, 0xFF, 0xFF};
	const uint8_t *levels[] = {white};
	gs_texture_t *tex = device_texture_create(device, 1, 1, GS_RGBA, 1, levels, 0);
	gs_shader_set_texture(gs_shader_get_param_by_name(ps, "image"), tex);
	EXPECT_EQ(draw(ps), 0xFF3333FFu);

	gs_texture_destroy(tex);
	gs_shader_destroy(ps);
}

TEST_F(GlShaders, VertexShaderRecords)
{
	EXPECT_EQ(gs_shader_get_num_params(vs), 1);
	EXPECT_EQ(gs_shader_get_viewproj_matrix(vs), gs_shader_get_param_by_idx(vs, 0));
	EXPECT_EQ(gs_shader_get_world_matrix(vs), nullptr);
	gs_shader_param_info info;
	gs_shader_get_param_info(gs_shader_get_viewproj_matrix(vs), &info);
	EXPECT_STREQ(info.name, "ViewProj");
	EXPECT_EQ(info.type, GS_SHADER_PARAM_MATRIX4X4);

	ASSERT_EQ(vs->attribs.size(), 2u);
	EXPECT_EQ(vs->attribs[0].name, "_input_attrib0");
	EXPECT_EQ(vs->attribs[0].type, ATTRIB_POSITION);
	EXPECT_EQ(vs->attribs[1].name, "_input_attrib1");
	EXPECT_EQ(vs->attribs[1].type, ATTRIB_TEXCOORD);
	EXPECT_EQ(vs->attribs[1].index, 0);
}

static vec4 v4(float x, float y, float z, float w)
{
	vec4 v;
	vec4_set(&v, x, y, z, w);
	return v;
}

struct param_case {
	const char *name;
	const char *globals;
	const char *body;
	std::function<void(gs_shader_param_t *)> set;
	uint32_t expected; /* 0xRRGGBBAA */
};

TEST_F(GlShaders, ParameterTypesUpload)
{
	const param_case cases[] = {
	    {"bool", "uniform bool val;", "return val ? float4(1, 0, 0, 1) : float4(0, 1, 0, 1);",
	     [](gs_shader_param_t *p) { gs_shader_set_bool(p, true); }, 0xFF0000FF},
	    {"float", "uniform float val;", "return float4(val, 0, 0, 1);",
	     [](gs_shader_param_t *p) { gs_shader_set_float(p, 0.4f); }, 0x660000FF},
	    {"int", "uniform int val;", "return float4(float(val) * 0.2, 0, 0, 1);",
	     [](gs_shader_param_t *p) { gs_shader_set_int(p, 3); }, 0x990000FF},
	    {"vec2", "uniform float2 val;", "return float4(val, 0, 1);",
	     [](gs_shader_param_t *p) {
		     vec2 v;
		     vec2_set(&v, 0.2f, 0.4f);
		     gs_shader_set_vec2(p, &v);
	     },
	     0x336600FF},
	    {"vec3", "uniform float3 val;", "return float4(val, 1);",
	     [](gs_shader_param_t *p) {
		     vec3 v = v3(0.2f, 0.4f, 0.6f);
		     gs_shader_set_vec3(p, &v);
	     },
	     0x336699FF},
	    {"vec4", "uniform float4 val;", "return val;",
	     [](gs_shader_param_t *p) {
		     vec4 v = v4(0.2f, 0.4f, 0.6f, 0.8f);
		     gs_shader_set_vec4(p, &v);
	     },
	     0x336699CC},
	    {"int2", "uniform int2 val;", "return float4(float2(val) * 0.2, 0, 1);",
	     [](gs_shader_param_t *p) {
		     const int32_t v[] = {1, 2};
		     gs_shader_set_val(p, v, sizeof(v));
	     },
	     0x336600FF},
	    {"int3", "uniform int3 val;", "return float4(float3(val) * 0.2, 1);",
	     [](gs_shader_param_t *p) {
		     const int32_t v[] = {1, 2, 3};
		     gs_shader_set_val(p, v, sizeof(v));
	     },
	     0x336699FF},
	    {"int4", "uniform int4 val;", "return float4(val) * 0.2;",
	     [](gs_shader_param_t *p) {
		     const int32_t v[] = {1, 2, 3, 4};
		     gs_shader_set_val(p, v, sizeof(v));
	     },
	     0x336699CC},
	    /* Rows summed: the matrix reaches GL as stored, untransposed. */
	    {"matrix4", "uniform float4x4 val;", "return mul(float4(1, 1, 1, 1), val);",
	     [](gs_shader_param_t *p) {
		     matrix4 m;
		     m.x = v4(0.2f, 0, 0, 0);
		     m.y = v4(0.2f, 0.2f, 0, 0);
		     m.z = v4(0.2f, 0.2f, 0.2f, 0);
		     m.t = v4(0.2f, 0.2f, 0.2f, 0.2f);
		     gs_shader_set_matrix4(p, &m);
	     },
	     0x336699CC},
	    {"matrix3", "uniform float4x4 val;", "return mul(float4(1, 1, 1, 1), val);",
	     [](gs_shader_param_t *p) {
		     matrix3 m;
		     m.x = v3(0.2f, 0, 0);
		     m.y = v3(0.2f, 0.2f, 0);
		     m.z = v3(0.2f, 0.2f, 0.2f);
		     m.t = v3(0, 0, 0);
		     gs_shader_set_matrix3(p, &m);
	     },
	     0x336699FF},
	    {"default", "uniform float4 val = {0.2, 0.4, 0.6, 0.8};", "return val;",
	     [](gs_shader_param_t *) {}, 0x336699CC},
	    {"set_default", "uniform float4 val = {0.2, 0.4, 0.6, 0.8};", "return val;",
	     [](gs_shader_param_t *p) {
		     vec4 v = v4(1, 1, 1, 1);
		     gs_shader_set_vec4(p, &v);
		     gs_shader_set_default(p);
	     },
	     0x336699CC},
	    {"array", "uniform float4 val[2];", "return val[1];",
	     [](gs_shader_param_t *p) {
		     vec4 v[2] = {v4(1, 1, 1, 1), v4(0.2f, 0.4f, 0.6f, 0.8f)};
		     gs_shader_set_val(p, v, sizeof(v));
	     },
	     0x336699CC},
	};

	for (const param_case &c : cases) {
		SCOPED_TRACE(c.name);
		std::string text = quad_ps(std::string(c.globals) + "\n", c.body);
		gs_shader_t *ps = device_pixelshader_create(device, text.c_str(), c.name, nullptr);
		ASSERT_NE(ps, nullptr);
		gs_shader_param_t *param = gs_shader_get_param_by_name(ps, "val");
		ASSERT_NE(param, nullptr);
		c.set(param);
		LogCapture log;
		EXPECT_EQ(draw(ps), c.expected);
		EXPECT_EQ(log.lines, "");
		gs_shader_destroy(ps);
	}
}

TEST_F(GlShaders, TextureParameterThroughSetVal)
{
	std::string text =
	    quad_ps("uniform texture2d first;\nuniform texture2d second;\n",
		    "return first.Load(int3(0, 0, 0)) + second.Load(int3(0, 0, 0));");
	gs_shader_t *ps = device_pixelshader_create(device, text.c_str(), "ps", nullptr);
	ASSERT_NE(ps, nullptr);

	const uint8_t red[] = {0xFF, 0, 0, 0xFF};
	const uint8_t blue[] = {0, 0, 0xFF, 0xFF};
	const uint8_t *red_levels[] = {red};
	const uint8_t *blue_levels[] = {blue};
	gs_texture_t *tex1 = device_texture_create(device, 1, 1, GS_RGBA, 1, red_levels, 0);
	gs_texture_t *tex2 = device_texture_create(device, 1, 1, GS_RGBA, 1, blue_levels, 0);

	gs_shader_param_t *first = gs_shader_get_param_by_name(ps, "first");
	gs_shader_param_t *second = gs_shader_get_param_by_name(ps, "second");
	EXPECT_EQ(first->texture_id, 0);
	EXPECT_EQ(second->texture_id, 1);
	EXPECT_EQ(first->sampler_id, -1);

	texture_param_value value = {};
	value.tex = tex1;
	gs_shader_set_val(first, &value, sizeof(value));
	value.tex = tex2;
	value.srgb = true;
	gs_shader_set_val(second, &value, sizeof(value));
	EXPECT_TRUE(second->srgb);

	EXPECT_EQ(draw(ps), 0xFF00FFFFu);

	gs_texture_destroy(tex1);
	gs_texture_destroy(tex2);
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
	EXPECT_EQ(gs_shader_get_param_by_name(ps, "Color"), nullptr);

	vec4 green = v4(0, 1, 0, 1);
	gs_shader_set_vec4(color, &green);
	{
		LogCapture log;
		const float three[] = {1, 0, 0};
		gs_shader_set_val(color, three, sizeof(three));
		EXPECT_EQ(log.lines, "100:gs_shader_set_val (GL): Size of shader param does not "
				     "match the size of the input;");
	}

	LogCapture log;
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
	bfree(errors);
	EXPECT_NE(log.lines.find("100:Error compiling shader:\n"), std::string::npos);
	EXPECT_NE(log.lines.find("100:device_pixelshader_create (GL) failed;"), std::string::npos);

	/* A text without main never reaches the compiler. */
	errors = nullptr;
	EXPECT_EQ(device_vertexshader_create(device, "float4 f() { return 1; }", "nomain", &errors),
		  nullptr);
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
	ASSERT_NE(ps, nullptr);

	LogCapture log;
	EXPECT_EQ(draw(ps), 0x000000FFu);
	EXPECT_NE(log.lines.find("device_draw (GL) failed"), std::string::npos) << log.lines;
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
	EXPECT_EQ(device_get_pixel_shader(device), ps2);

	/* The current shader is forgotten with it, so a draw cannot reach it. */
	gs_shader_destroy(ps2);
	EXPECT_EQ(count(), 0);
	EXPECT_EQ(device_get_pixel_shader(device), nullptr);

	gs_shader_t *ps3 = device_pixelshader_create(device, red.c_str(), "red", nullptr);
	EXPECT_EQ(draw(ps3), 0xFF0000FFu);
	EXPECT_EQ(count(), 1);
	gs_shader_destroy(ps3);
}
