/* Effect-language shaders through the core's calls on each back end, fed
 * their parameters: every check draws and reads the pixels back. */

#include "backend_fixture.hpp"

#include <graphics/matrix3.h>

#include <functional>

namespace
{

// Every test here draws with this vertex shader. VertexShaderRecords expects exactly one
// parameter, so a further uniform would break it.
const char *quad_vs = "uniform float4x4 ViewProj;\n"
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
std::string quad_ps(const std::string &globals, const std::string &body)
{
	// The struct repeats the one in quad_vs so that the outputs of that stage meet the inputs of
	// this one. The body is pasted in as it stands and has to return a float4 itself; its uniforms
	// and samplers go into globals, ahead of the struct.
	return globals +
	       "struct VertInOut {\n"
	       "\tfloat4 pos : POSITION;\n"
	       "\tfloat2 uv : TEXCOORD0;\n"
	       "};\n"
	       "float4 main(VertInOut vert_in) : TARGET\n"
	       "{\n\t" +
	       body + "\n}\n";
}

/* Sets a texture as effects do: on Direct3D 11 the handle alone binds
 * nothing. */
void set_param_texture(gs_shader_param_t *param, gs_texture_t *tex)
{
	// Zeroing the struct leaves srgb false, so the texels are read without decoding.
	texture_param_value value = {};
	value.tex = tex;
	gs_shader_set_val(param, &value, sizeof(value));
}

// Holds what the tests share: the vertex shader, a 4x4 target and a quad that covers it. Each test
// makes its own pixel shader, sets the parameters and calls draw, which leaves the result in
// target for further reads.
class GlShaders : public BackEndTest
{
      protected:
	void SetUp() override
	{
		BackEndTest::SetUp();
		// A fatal failure in the base set-up returns only from that function, so it has to be
		// asked for here before graphics calls are made.
		if (HasFatalFailure())
			return;
		vs = gs_vertexshader_create(quad_vs, "quad_vs", nullptr);
		ASSERT_NE(vs, nullptr);
		target = gs_texture_create(4, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		ASSERT_NE(target, nullptr);
		// The texture coordinates follow the strip's corner order: u grows with x and v with y,
		// each from 0 to 1 over the target.
		vb = gs_vertexbuffer_create(
		    make_vbdata(rect_strip(0, 0, 4, 4), {}, {{0, 0, 0, 1, 1, 0, 1, 1}}), 0);
		ASSERT_NE(vb, nullptr);
		// With blending off, alpha reaches the target as the shader returns it, which the cases
		// expecting an alpha of 0xCC rely on. With culling off, the winding of the strip does not
		// matter on either back end.
		gs_enable_blending(false);
		gs_set_cull_mode(GS_NEITHER);
	}

	void TearDown() override
	{
		// Without graphics there is nothing to release these objects through. They are unloaded
		// before they are destroyed, and the base tear-down runs last because the calls here still
		// need the graphics.
		if (graphics) {
			gs_load_vertexbuffer(nullptr);
			gs_load_vertexshader(nullptr);
			gs_load_pixelshader(nullptr);
			gs_vertexbuffer_destroy(vb);
			gs_texture_destroy(target);
			gs_shader_destroy(vs);
		}
		BackEndTest::TearDown();
	}

	/* Draws the quad with ps over a black target; the top-left pixel. */
	uint32_t draw(gs_shader_t *ps)
	{
		gs_load_vertexshader(vs);
		gs_load_pixelshader(ps);
		gs_load_vertexbuffer(vb);
		begin_target(target);
		clear(0, 0, 0, 1);
		gs_draw(GS_TRISTRIP, 0, 0);
		uint32_t ls = 0;
		std::vector<uint8_t> px = read_texture(target, &ls);
		// A failed read gives 0. No colour expected in these tests is 0, and an undrawn pixel
		// would be 0x000000FF from the clear, so the two failures can be told apart.
		return px.empty() ? 0 : rgba_at(px, ls, 0, 0);
	}

	gs_shader_t *vs = nullptr;
	gs_texture_t *target = nullptr;
	gs_vertexbuffer_t *vb = nullptr;
};

TEST_P(GlShaders, TexturedQuad)
{
	std::string text = quad_ps("uniform texture2d image;\n"
				   "sampler_state def_sampler { Filter = Point; };\n",
				   "return image.Sample(def_sampler, vert_in.uv);");
	gs_shader_t *ps = gs_pixelshader_create(text.c_str(), "ps", nullptr);
	ASSERT_NE(ps, nullptr);

	/* Left column red, right column blue, in a 2x1 texture. */
	const uint8_t texels[] = {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF};
	const uint8_t *levels[] = {texels};
	gs_texture_t *tex = gs_texture_create(2, 1, GS_RGBA, 1, levels, 0);
	ASSERT_NE(tex, nullptr);

	gs_shader_param_t *image = gs_shader_get_param_by_name(ps, "image");
	ASSERT_NE(image, nullptr);
	set_param_texture(image, tex);
	// The returned pixel is not enough here, since the right column has to be checked as well; the
	// target is read again below.
	draw(ps);

	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(target, &ls);
	ASSERT_FALSE(px.empty());
	// Pixel centres decide the texel: x = 0 gives u = 0.5 / 4 = 0.125, the red one, and x = 3
	// gives 0.875, the blue one. The texture is one texel high, so any row would do.
	EXPECT_EQ(rgba_at(px, ls, 0, 2), 0xFF0000FFu);
	EXPECT_EQ(rgba_at(px, ls, 3, 2), 0x0000FFFFu);

	gs_texture_destroy(tex);
	gs_shader_destroy(ps);
}

// Every rewritten intrinsic feeds the colour, so a wrong one shows. sincos(0) gives sn = 0 and cs
// = 1, so a = saturate(2) = 1; b = lerp(0, 0.4, 0.5) = 0.2; c = 1 * 0.2 = 0.2; d = 0. The white
// texel leaves red at 1, and 0.2 * 255 = 51 = 0x33, hence 0xFF3333FF.
TEST_P(GlShaders, RewrittenIntrinsicsCompileAndRun)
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
	gs_shader_t *ps = gs_pixelshader_create(text.c_str(), "ps", &errors);
	ASSERT_NE(ps, nullptr) << (errors ? errors : "");
	// The error text is handed to the caller, who frees it with bfree.
	bfree(errors);

	const uint8_t white[] = {0xFF, 0xFF, 0xFF, 0xFF};
	const uint8_t *levels[] = {white};
	gs_texture_t *tex = gs_texture_create(1, 1, GS_RGBA, 1, levels, 0);
	set_param_texture(gs_shader_get_param_by_name(ps, "image"), tex);
	EXPECT_EQ(draw(ps), 0xFF3333FFu);

	gs_texture_destroy(tex);
	gs_shader_destroy(ps);
}

// ViewProj is recognised by its name and is the same record as parameter 0, not a copy. A matrix
// that the shader does not declare is reported as null.
TEST_P(GlShaders, VertexShaderRecords)
{
	EXPECT_EQ(gs_shader_get_num_params(vs), 1);
	EXPECT_EQ(gs_shader_get_viewproj_matrix(vs), gs_shader_get_param_by_idx(vs, 0));
	EXPECT_EQ(gs_shader_get_world_matrix(vs), nullptr);
	gs_shader_param_info info;
	gs_shader_get_param_info(gs_shader_get_viewproj_matrix(vs), &info);
	EXPECT_STREQ(info.name, "ViewProj");
	EXPECT_EQ(info.type, GS_SHADER_PARAM_MATRIX4X4);
}

// Returns the vector by value so that it can stand in an initialiser; vec4_set only fills an
// existing one.
vec4 v4(float x, float y, float z, float w)
{
	vec4 v;
	vec4_set(&v, x, y, z, w);
	return v;
}

struct param_case {
	const char *name;
	// Has to declare the uniform as val, the name under which the test looks it up.
	const char *globals;
	const char *body;
	// Runs after the shader is created and before the draw. The default case leaves it empty so
	// that the declared value is what gets drawn.
	std::function<void(gs_shader_param_t *)> set;
	uint32_t expected; /* 0xRRGGBBAA */
};

// The values are multiples of 0.2 because 0.2 * 255 is exactly 51: 0.2, 0.4, 0.6 and 0.8 become
// 0x33, 0x66, 0x99 and 0xCC. This lets the pixels be compared exactly.
TEST_P(GlShaders, ParameterTypesUpload)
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
		     // Integer vectors go through the untyped call, so the byte count has to match the
		     // parameter: 8 for int2, 12 for int3 and 16 for int4.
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
		     // Each output component is the sum of one stored vector: m.x gives 0.2, m.y 0.4, m.z
		     // 0.6 and m.t 0.8. A transposed upload would reverse them to 0xCC996633.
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
		     // The uniform is a float4x4, so the smaller matrix has to be widened on the way. The
		     // expected alpha of 0xFF comes from a 1 in the last corner, since m.t itself is zero.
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
		     // White is set first, so a reset that did nothing would show as 0xFFFFFFFF.
		     vec4 v = v4(1, 1, 1, 1);
		     gs_shader_set_vec4(p, &v);
		     gs_shader_set_default(p);
	     },
	     0x336699CC},
	    {"array", "uniform float4 val[2];", "return val[1];",
	     [](gs_shader_param_t *p) {
		     // The whole array goes up in one call. Element 0 is white, so reading the wrong
		     // element shows at once.
		     vec4 v[2] = {v4(1, 1, 1, 1), v4(0.2f, 0.4f, 0.6f, 0.8f)};
		     gs_shader_set_val(p, v, sizeof(v));
	     },
	     0x336699CC},
	};

	for (const param_case &c : cases) {
		SCOPED_TRACE(c.name);
		std::string text = quad_ps(std::string(c.globals) + "\n", c.body);
		gs_shader_t *ps = gs_pixelshader_create(text.c_str(), c.name, nullptr);
		ASSERT_NE(ps, nullptr);
		gs_shader_param_t *param = gs_shader_get_param_by_name(ps, "val");
		ASSERT_NE(param, nullptr);
		c.set(param);
		// Begins after the shader is built and its value set, so only what the draw logs counts,
		// and it has to log nothing.
		LogCapture log;
		EXPECT_EQ(draw(ps), c.expected);
		EXPECT_EQ(log.lines, "");
		gs_shader_destroy(ps);
	}
}

// Two textures in one shader need a unit each; if they shared one, the sum would be pure red or
// pure blue. Red plus blue gives an alpha of 2, which the target clamps to 1, hence 0xFF00FFFF.
TEST_P(GlShaders, TextureParameterThroughSetVal)
{
	std::string text =
	    quad_ps("uniform texture2d first;\nuniform texture2d second;\n",
		    "return first.Load(int3(0, 0, 0)) + second.Load(int3(0, 0, 0));");
	gs_shader_t *ps = gs_pixelshader_create(text.c_str(), "ps", nullptr);
	ASSERT_NE(ps, nullptr);

	const uint8_t red[] = {0xFF, 0, 0, 0xFF};
	const uint8_t blue[] = {0, 0, 0xFF, 0xFF};
	const uint8_t *red_levels[] = {red};
	const uint8_t *blue_levels[] = {blue};
	gs_texture_t *tex1 = gs_texture_create(1, 1, GS_RGBA, 1, red_levels, 0);
	gs_texture_t *tex2 = gs_texture_create(1, 1, GS_RGBA, 1, blue_levels, 0);

	gs_shader_param_t *first = gs_shader_get_param_by_name(ps, "first");
	gs_shader_param_t *second = gs_shader_get_param_by_name(ps, "second");

	texture_param_value value = {};
	value.tex = tex1;
	gs_shader_set_val(first, &value, sizeof(value));
	value.tex = tex2;
	// Decoding sRGB maps 0 to 0 and 255 to 255, so the flag travels along without changing the
	// expected colour.
	value.srgb = true;
	gs_shader_set_val(second, &value, sizeof(value));

	EXPECT_EQ(draw(ps), 0xFF00FFFFu);

	gs_texture_destroy(tex1);
	gs_texture_destroy(tex2);
	gs_shader_destroy(ps);
}

TEST_P(GlShaders, WrongSizeValuesAreReportedAndNeverDrawn)
{
	std::string text = quad_ps("uniform float4 color;\n", "return color;");
	gs_shader_t *ps = gs_pixelshader_create(text.c_str(), "ps", nullptr);
	ASSERT_NE(ps, nullptr);
	gs_shader_param_t *color = gs_shader_get_param_by_name(ps, "color");
	// Parameter names are matched with regard to case.
	EXPECT_EQ(gs_shader_get_param_by_name(ps, "Color"), nullptr);

	// A valid green goes in first, so that a kept old value cannot be mistaken for the red sent
	// afterwards.
	vec4 green = v4(0, 1, 0, 1);
	gs_shader_set_vec4(color, &green);
	EXPECT_EQ(draw(ps), 0x00FF00FFu);

	/* OpenGL refuses the value and keeps the old one; Direct3D 11 refuses
	 * the draw. Neither draws the wrong-size value. */
	LogCapture log;
	// Three floats are 12 bytes where float4 takes 16.
	const float three[] = {1, 0, 0};
	gs_shader_set_val(color, three, sizeof(three));
	EXPECT_NE(draw(ps), 0xFF0000FFu);
	EXPECT_NE(log.lines.find("100:"), std::string::npos) << log.lines;
	gs_load_pixelshader(nullptr);
	gs_shader_destroy(ps);
}

TEST_P(GlShaders, CompileErrorsReachTheCaller)
{
	std::string text = quad_ps("", "return undefined_name;");
	char *errors = nullptr;
	LogCapture log;
	EXPECT_EQ(gs_pixelshader_create(text.c_str(), "bad", &errors), nullptr);
	// Asserted because building a std::string from a null pointer is undefined.
	ASSERT_NE(errors, nullptr);
	EXPECT_NE(std::string(errors).find("undefined_name"), std::string::npos) << errors;
	bfree(errors);
	EXPECT_NE(log.lines.find("100:"), std::string::npos);
}

TEST_P(GlShaders, DestroyingTheCurrentShaderForgetsIt)
{
	std::string red = quad_ps("", "return float4(1, 0, 0, 1);");
	std::string blue = quad_ps("", "return float4(0, 0, 1, 1);");
	gs_shader_t *ps1 = gs_pixelshader_create(red.c_str(), "red", nullptr);
	gs_shader_t *ps2 = gs_pixelshader_create(blue.c_str(), "blue", nullptr);
	ASSERT_NE(ps1, nullptr);
	ASSERT_NE(ps2, nullptr);

	EXPECT_EQ(draw(ps1), 0xFF0000FFu);
	EXPECT_EQ(draw(ps2), 0x0000FFFFu);
	// ps2 is current at this point, so destroying ps1 must leave that record alone.
	gs_shader_destroy(ps1);
	EXPECT_EQ(gs_get_pixel_shader(), ps2);

	/* The current shader is forgotten with it, so a draw cannot reach it. */
	gs_shader_destroy(ps2);
	EXPECT_EQ(gs_get_pixel_shader(), nullptr);

	// A shader loaded after the current one was destroyed has to take effect, even if it happens
	// to sit at the freed address.
	gs_shader_t *ps3 = gs_pixelshader_create(red.c_str(), "red", nullptr);
	EXPECT_EQ(draw(ps3), 0xFF0000FFu);
	gs_load_pixelshader(nullptr);
	gs_shader_destroy(ps3);
}

} // namespace

// Parameterised tests run only once they are instantiated; without this line none of the GlShaders
// tests would run.
VEK_ON_BOTH_BACK_ENDS(GlShaders);
