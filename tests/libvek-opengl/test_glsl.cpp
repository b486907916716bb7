/* Translation of effect-language shaders to GLSL: whole texts of small
 * shaders, and the rewriting of intrinsics and texture methods. */

#include "gl-shaderparser.h"

#include <gtest/gtest.h>

#include <string>

// The whole-text tests compare this string byte for byte, tabs and blank lines included. Both
// helpers take the mip level from the last component of p_lod and turn a texel index into the
// coordinate of the texel's centre: index 1 in a texture 4 wide gives (1 + 0.5) / 4 = 0.375.
// Without the half, the coordinate would fall on the edge between two texels.
static const char *load_functions = "vec4 vek_load_2d(sampler2D s, ivec3 p_lod)\n"
				    "{\n"
				    "\tint lod = p_lod.z;\n"
				    "\tvec2 size = textureSize(s, lod);\n"
				    "\tvec2 p = (vec2(p_lod.xy) + 0.5) / size;\n"
				    "\tvec4 color = textureLod(s, p, lod);\n"
				    "\treturn color;\n"
				    "}\n\n"
				    "vec4 vek_load_3d(sampler3D s, ivec4 p_lod)\n"
				    "{\n"
				    "\tint lod = p_lod.w;\n"
				    "\tvec3 size = textureSize(s, lod);\n"
				    "\tvec3 p = (vec3(p_lod.xyz) + 0.5) / size;\n"
				    "\tvec4 color = textureLod(s, p, lod);\n"
				    "\treturn color;\n"
				    "}\n\n";

// The text that comes before a shader's own declarations. Both whole-text tests build on it, so a
// change to the translator's preamble is mirrored here and in load_functions alone.
static std::string header()
{
	return std::string("#version 330\n\nconst bool vek_glsl_compile = true;\n\n") +
	       load_functions;
}

// One struct serves as vertex input, vertex output and pixel input. The semantics after the colons
// decide where each field is wired, and the expected GLSL struct no longer carries them.
static const char *vert_in_out = "struct VertInOut {\n"
				 "\tfloat4 pos : POSITION;\n"
				 "\tfloat2 uv : TEXCOORD0;\n"
				 "};\n";

// The effect's main becomes _main_wrap, and a generated main copies the inputs into the struct,
// calls it and hands the result on. The POSITION output goes to the built-in gl_Position, so it
// takes no output number and uv becomes _vertex_shader_attrib0.
TEST(Glsl, VertexShaderWithStructInAndOut)
{
	std::string text = std::string("uniform float4x4 ViewProj;\n") + vert_in_out +
			   "VertInOut main(VertInOut vert_in)\n"
			   "{\n"
			   "\tVertInOut vert_out;\n"
			   "\tvert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);\n"
			   "\tvert_out.uv = vert_in.uv;\n"
			   "\treturn vert_out;\n"
			   "}\n";

	glsl_translator glsp(GS_SHADER_VERTEX);
	ASSERT_TRUE(glsl_translate(&glsp, text.c_str(), "vs"));

	std::string expected = header() +
			       "uniform mat4x4 ViewProj;\n\n"
			       "in vec4 _input_attrib0;\n"
			       "in vec2 _input_attrib1;\n\n"
			       "out vec2 _vertex_shader_attrib0;\n\n"
			       "out gl_PerVertex {\n\tvec4 gl_Position;\n};\n\n"
			       "struct VertInOut {\n\tvec4 pos;\n\tvec2 uv;\n};\n\n"
			       "VertInOut _main_wrap(VertInOut vert_in)\n"
			       "{\n"
			       "\tVertInOut vert_out;\n"
			       "\tvert_out.pos = ((vec4(vert_in.pos.xyz, 1.0)) * (ViewProj));\n"
			       "\tvert_out.uv = vert_in.uv;\n"
			       "\treturn vert_out;\n"
			       "}\n\n"
			       "void main(void)\n"
			       "{\n"
			       "\tVertInOut vert_in;\n"
			       "\tVertInOut outputval;\n\n"
			       "\tvert_in.pos = _input_attrib0;\n"
			       "\tvert_in.uv = _input_attrib1;\n\n"
			       "\toutputval = _main_wrap(vert_in);\n\n"
			       "\tgl_Position = outputval.pos;\n"
			       "\t_vertex_shader_attrib0 = outputval.uv;\n"
			       "}\n";
	EXPECT_EQ(glsp.glsl, expected);

	// Two inputs and one output: the output position has no record because gl_Position replaces
	// it. The size is asserted because the indexing below would otherwise run past the end of the
	// vector.
	ASSERT_EQ(glsp.attribs.size(), 3u);
	EXPECT_EQ(glsp.attribs[0].name, "_input_attrib0");
	EXPECT_STREQ(glsp.attribs[0].mapping, "POSITION");
	EXPECT_TRUE(glsp.attribs[0].input);
	EXPECT_EQ(glsp.attribs[1].name, "_input_attrib1");
	EXPECT_STREQ(glsp.attribs[1].mapping, "TEXCOORD0");
	EXPECT_EQ(glsp.attribs[2].name, "_vertex_shader_attrib0");
	EXPECT_FALSE(glsp.attribs[2].input);
}

// The position comes from gl_FragCoord, so no input is declared for it. The input for uv has the
// very name that the vertex shader gives its output, which is how the two stages link in GLSL. The
// sampler_state block leaves no text behind, as a sampler2D already stands for texture and sampler
// together.
TEST(Glsl, PixelShaderReadsPositionFromFragCoord)
{
	std::string text = std::string("uniform texture2d image;\n"
				       "sampler_state def_sampler {\n"
				       "\tFilter = Linear;\n"
				       "};\n") +
			   vert_in_out +
			   "float4 main(VertInOut vert_in) : TARGET\n"
			   "{\n"
			   "\treturn image.Sample(def_sampler, vert_in.uv);\n"
			   "}\n";

	glsl_translator glsp(GS_SHADER_PIXEL);
	ASSERT_TRUE(glsl_translate(&glsp, text.c_str(), "ps"));

	std::string expected = header() + "uniform sampler2D image;\n\n"
					  "in vec2 _vertex_shader_attrib0;\n\n"
					  "out vec4 _pixel_shader_attrib0;\n\n"
					  "struct VertInOut {\n\tvec4 pos;\n\tvec2 uv;\n};\n\n"
					  "vec4 _main_wrap(VertInOut vert_in)\n"
					  "{\n"
					  "\treturn texture(image, vert_in.uv);\n"
					  "}\n\n"
					  "void main(void)\n"
					  "{\n"
					  "\tVertInOut vert_in;\n"
					  "\tvert_in.pos = gl_FragCoord;\n"
					  "\tvert_in.uv = _vertex_shader_attrib0;\n\n"
					  "\t_pixel_shader_attrib0 = _main_wrap(vert_in);\n"
					  "}\n";
	EXPECT_EQ(glsp.glsl, expected);
	// The sampler dropped from the text lives on as an index on the texture parameter: def_sampler
	// is the first one declared, hence 0.
	EXPECT_EQ(glsp.parser.params.array[0].sampler_slot, 0);
}

// Here main takes plain parameters and returns a bare float4. The parameters become locals of the
// generated main, and the result goes straight to gl_Position without a field name. The id is cast
// because gl_VertexID is a signed int in GLSL.
TEST(Glsl, VertexIdAndPlainParameters)
{
	const char *text = "float4 main(uint id : VERTEXID, float2 uv : TEXCOORD1) : POSITION\n"
			   "{\n"
			   "\treturn float4(uv, float(id), 1.0);\n"
			   "}\n";
	glsl_translator glsp(GS_SHADER_VERTEX);
	ASSERT_TRUE(glsl_translate(&glsp, text, "vs"));

	/* No input for the vertex id; the first parameter alone is fed. */
	EXPECT_EQ(glsp.glsl.find("in uint"), std::string::npos) << glsp.glsl;
	// The id takes no attribute number, so the numbering starts with uv although it is the second
	// parameter.
	EXPECT_NE(glsp.glsl.find("in vec2 _input_attrib0;\n"), std::string::npos) << glsp.glsl;
	EXPECT_NE(glsp.glsl.find(
		      "\tuint id;\n\tvec2 uv;\n\tvec4 outputval;\n\n\tid = uint(gl_VertexID);\n"),
		  std::string::npos)
	    << glsp.glsl;
	EXPECT_NE(
	    glsp.glsl.find("\toutputval = _main_wrap(id, uv);\n\n\tgl_Position = outputval;\n"),
	    std::string::npos)
	    << glsp.glsl;
}

// The name uv is a prefix of uv2, so a replacement that ignored where names end would garble the
// longer field.
TEST(Glsl, RenamingKeepsLongerNamesApart)
{
	const char *text = "struct Vert {\n"
			   "\tfloat4 pos : POSITION;\n"
			   "\tfloat2 uv : TEXCOORD0;\n"
			   "\tfloat2 uv2 : TEXCOORD1;\n"
			   "};\n"
			   "Vert main(Vert v)\n"
			   "{\n"
			   "\treturn v;\n"
			   "}\n";
	glsl_translator glsp(GS_SHADER_VERTEX);
	ASSERT_TRUE(glsl_translate(&glsp, text, "vs"));

	// Inputs are recorded before outputs. The output position takes no number, so uv2 is the third
	// input but only the second output: 3 + 2 = 5 records.
	const char *names[] = {"_input_attrib0", "_input_attrib1", "_input_attrib2",
			       "_vertex_shader_attrib0", "_vertex_shader_attrib1"};
	ASSERT_EQ(glsp.attribs.size(), 5u);
	for (size_t i = 0; i < 5; i++) {
		EXPECT_EQ(glsp.attribs[i].name, names[i]);
		EXPECT_NE(glsp.glsl.find(std::string(" ") + names[i] + ";\n"), std::string::npos)
		    << names[i] << " not declared in:\n"
		    << glsp.glsl;
	}
	EXPECT_NE(glsp.glsl.find("\tv.uv2 = _input_attrib2;\n"), std::string::npos) << glsp.glsl;
	EXPECT_NE(glsp.glsl.find("\t_vertex_shader_attrib1 = outputval.uv2;\n"), std::string::npos)
	    << glsp.glsl;
}

/* Statement in, its text in the translated body out. */
struct rewrite_case {
	// Pasted into main after one tab, behind the locals that the test declares.
	const char *body;
	// Searched for as a substring, so it need not cover the whole line.
	const char *expected;
};

// Holds no state of its own; it only ties the rewrite cases to the test below.
class GlslRewrite : public testing::TestWithParam<rewrite_case>
{
};

// The surrounding shader declares the textures, samplers, matrix and locals that the cases draw
// on, so a new case needing another name has to declare it in its body or here. Only the
// translated text is checked; no driver compiles it.
TEST_P(GlslRewrite, Body)
{
	std::string text = std::string("uniform texture2d image;\n"
				       "uniform texture3d volume;\n"
				       "uniform float4x4 ViewProj;\n"
				       "sampler_state point_sampler { Filter = Point; };\n"
				       "sampler_state linear_sampler { Filter = Linear; };\n") +
			   "float4 main(float4 pos : POSITION, float2 uv : TEXCOORD0) : TARGET\n"
			   "{\n"
			   "\tfloat a = 0.5, s, c, s2, c2;\n"
			   "\tint x = 1, y = 2;\n\t" +
			   GetParam().body + "\n\treturn pos;\n}\n";

	glsl_translator glsp(GS_SHADER_PIXEL);
	ASSERT_TRUE(glsl_translate(&glsp, text.c_str(), "ps"));
	EXPECT_NE(glsp.glsl.find(GetParam().expected), std::string::npos)
	    << "expected: " << GetParam().expected << "\nin:\n"
	    << glsp.glsl;
}

// An intrinsic's name is replaced only where a call follows, so a variable named saturate stays.
// The parentheses around both mul operands keep precedence: a sum as the first operand would
// otherwise have only its last term multiplied. Each sincos stores its angle in a numbered
// temporary, so the angle is evaluated once and two calls in one body do not clash. Sample calls
// lose their sampler argument, while Load goes to the helper matching the texture's dimension.
INSTANTIATE_TEST_SUITE_P(
    Intrinsics, GlslRewrite,
    testing::Values(
	rewrite_case{"pos = saturate(pos * 2.0);", "pos = clamp(pos * 2.0, 0.0, 1.0);"},
	rewrite_case{"pos = saturate (pos);", "pos = clamp(pos, 0.0, 1.0);"},
	rewrite_case{"float saturate = 1.0;", "float saturate = 1.0;"},
	rewrite_case{"pos = mul(float4(pos.xyz, 1.0), ViewProj);",
		     "pos = ((vec4(pos.xyz, 1.0)) * (ViewProj));"},
	rewrite_case{"pos = mul(mul(pos, ViewProj), ViewProj);",
		     "pos = ((((pos) * (ViewProj))) * (ViewProj));"},
	rewrite_case{"sincos(a, s, c); sincos(a * 2.0, s2, c2);",
		     "float sincos_var_internal_1 = (a); s = sin(sincos_var_internal_1); "
		     "c = cos(sincos_var_internal_1); float sincos_var_internal_2 = (a * 2.0); "
		     "s2 = sin(sincos_var_internal_2); c2 = cos(sincos_var_internal_2);"},
	rewrite_case{"a = lerp(frac(a), rsqrt(a), fmod(a, 2.0));",
		     "a = mix(fract(a), inversesqrt(a), mod(a, 2.0));"},
	rewrite_case{"a = atan2(ddx(a), ddy(a));", "a = atan(dFdx(a), dFdy(a));"},
	rewrite_case{"float3x3 m; int4 i; float3 v;", "mat3x3 m; ivec4 i; vec3 v;"},
	rewrite_case{"pos = image.Sample(linear_sampler, uv);", "pos = texture(image, uv);"},
	rewrite_case{"pos = image.SampleLevel(point_sampler, uv, 0);",
		     "pos = textureLod(image, uv, 0);"},
	rewrite_case{"pos = image.SampleBias(point_sampler, uv, 1.0);",
		     "pos = texture(image, uv, 1.0);"},
	rewrite_case{"pos = image.SampleGrad(point_sampler, uv, uv, uv);",
		     "pos = textureGrad(image, uv, uv, uv);"},
	rewrite_case{"pos = image.Load(int3(x, y, 0));",
		     "pos = vek_load_2d(image, ivec3(x, y, 0));"},
	rewrite_case{"pos = volume.Load(int4(x, y, 0, 0));",
		     "pos = vek_load_3d(volume, ivec4(x, y, 0, 0));"},
	/* Checks that fail leave the name as it was. */
	rewrite_case{"pos = image.Gather(point_sampler, uv);",
		     "pos = image.Gather(point_sampler, uv);"},
	rewrite_case{"pos = image.Sample(no_sampler, uv);",
		     "pos = image.Sample(no_sampler, uv);"}));

// A texture parameter holds a single sampler index. Sampled with first (0) and then second (1),
// image ends up with 1; loaded is never sampled and keeps -1, since Load takes no sampler.
TEST(Glsl, SamplerIdsFollowTheLastSampleCall)
{
	const char *text = "uniform texture2d image;\n"
			   "uniform texture2d loaded;\n"
			   "sampler_state first { Filter = Point; };\n"
			   "sampler_state second { Filter = Linear; };\n"
			   "float4 main(float2 uv : TEXCOORD0) : TARGET\n"
			   "{\n"
			   "\treturn image.Sample(first, uv) + image.Sample(second, uv) +\n"
			   "\t       loaded.Load(int3(0, 0, 0));\n"
			   "}\n";
	glsl_translator glsp(GS_SHADER_PIXEL);
	ASSERT_TRUE(glsl_translate(&glsp, text, "ps"));
	EXPECT_EQ(glsp.parser.params.array[0].sampler_slot, 1);
	EXPECT_EQ(glsp.parser.params.array[1].sampler_slot, -1);
}

// The integer 2 given to a float is written as 2.0, and a braced list becomes a constructor call.
// The four lines are searched for as one string, so their order and the absence of text between
// them are checked too.
TEST(Glsl, GlobalsKeepArraySizesAndConstantValues)
{
	const char *text = "uniform float4 colors[3];\n"
			   "const int count = -3;\n"
			   "const float scale = 2;\n"
			   "const float2 offset = {0.5, 1.25};\n"
			   "float4 main(float2 uv : TEXCOORD0) : TARGET\n"
			   "{\n"
			   "\treturn colors[count + 3] * scale;\n"
			   "}\n";
	glsl_translator glsp(GS_SHADER_PIXEL);
	ASSERT_TRUE(glsl_translate(&glsp, text, "ps"));
	EXPECT_NE(glsp.glsl.find("uniform vec4 colors[3];\n"
				 "const int count = -3;\n"
				 "const float scale = 2.0;\n"
				 "const vec2 offset = vec2(0.5, 1.25);\n"),
		  std::string::npos)
	    << glsp.glsl;
}

// Each text must make the translation return false and leave its reason in the log: the first has
// no function named main, the second does not parse.
TEST(Glsl, FailuresAreReported)
{
	struct {
		const char *text;
		const char *log;
	} cases[] = {
	    {"float4 helper(float2 uv : TEXCOORD0) : TARGET { return float4(uv, 0, 1); }\n",
	     "function 'main' not found"},
	    {"technique Draw { pass { vertex_shader = main(); } }\n", "Shader parser errors"},
	};
	for (const auto &c : cases) {
		std::string lines;
		// The log handler is shared by the whole process, so the previous one is kept and put back
		// in every round.
		log_handler_t prev = nullptr;
		void *prev_param = nullptr;
		base_get_log_handler(&prev, &prev_param);
		base_set_log_handler(
		    [](int, const char *fmt, va_list args, void *p) {
			    // Longer messages are cut to 1023 characters by vsnprintf, which is ample for the
			    // phrases looked for.
			    char buf[1024];
			    vsnprintf(buf, sizeof(buf), fmt, args);
			    *static_cast<std::string *>(p) += buf;
		    },
		    &lines);
		glsl_translator glsp(GS_SHADER_PIXEL);
		EXPECT_FALSE(glsl_translate(&glsp, c.text, "bad"));
		// Restored before lines goes out of scope, because the handler writes through a pointer to
		// it. For the same reason nothing between the two calls may leave the loop early, so the
		// check above is an EXPECT and not an ASSERT.
		base_set_log_handler(prev, prev_param);
		EXPECT_NE(lines.find(c.log), std::string::npos) << lines;
	}
}
