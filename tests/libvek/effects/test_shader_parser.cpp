/*
 * Feeds shader texts to shader_parse and checks both what the parser stores and the messages it
 * collects. A Parsed object parses in its constructor and frees the parser in its destructor, so
 * the strings, tokens and arrays read through it last only as long as that object. Small helpers
 * turn parser data into values that gtest can compare and print. The last tests go on to
 * shader_sampler_convert and to the lookups that map names to graphics enums.
 */
#include "effect-test-util.hpp"

#include <graphics/shader-parser.h>
#include <util/bmem.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

/* One parse of a text, freed with the object. */
struct Parsed {
	shader_parser parser;
	bool ok;

	explicit Parsed(const char *text, const char *file = "test.shader")
	{
		// Init comes before the parse because the destructor frees the parser even when the parse
		// has failed.
		shader_parser_init(&parser);
		ok = shader_parse(&parser, text, file);
	}
	~Parsed() { shader_parser_free(&parser); }

	// Joins the collected messages, one line for each, and gives an empty string when there are
	// none. Messages can exist while ok is true, so tests check the two separately.
	std::string errors()
	{
		char *text = error_data_buildstring(&parser.cfp.error_list);
		std::string out = text ? text : "";
		bfree(text);
		return out;
	}
};

std::string str(const char *text)
{
	return text ? text : "(null)";
}

// The token's text is a pointer with a length, so both are needed to copy it. The token that ends
// the text is shown as "(end)".
std::string token_text(const cf_token *t)
{
	return t->type == CF_TOKEN_NONE ? "(end)" : std::string(t->str.text, t->str.length);
}

// default_val holds raw bytes and num counts bytes, not values: 16 bytes read as float give 4
// elements. The copy takes num bytes, so num must be a multiple of sizeof(T).
template <typename T> std::vector<T> values_of(const shader_parser_var &var)
{
	std::vector<T> out(var.default_val.num / sizeof(T));
	if (!out.empty())
		memcpy(out.data(), var.default_val.array, var.default_val.num);
	return out;
}

// The order matters: globals are checked by position, functions come out as VSDefault, Blend,
// main, and main must stay last so that its body ends at the end of the text.
const std::string kShader = R"(uniform float4x4 ViewProj;
const int steps = - 3;
uniform float4 color = {1.0, 0.5, -0.25, 1};
uniform float weights[4];
texture2d image;

sampler_state def_sampler {
	Filter      = Linear;
	AddressU    = Repeat;
	BorderColor = xFF102030;
};

)" + kVertInOut + "\n" + kVSDefault +
			    R"(
float4 Blend(in float4 a, inout float4 b, out float c, uniform float d)
{
	c = d;
	return a * b;
}

float4 main(VertInOut vert_in) : TARGET
{
	return image.Sample(def_sampler, vert_in.uv) * color;
}
)";

TEST(ShaderParser, ReadsGlobalsStructuresSamplersAndFunctions)
{
	Parsed p(kShader.c_str());
	ASSERT_TRUE(p.ok) << p.errors();
	EXPECT_EQ(p.errors(), "");

	const auto &params = p.parser.params;
	ASSERT_EQ(params.num, 5u);
	// array_count is 4 for weights[4] and 0 for a plain variable. default_size is in bytes: one
	// int takes 4, the four values of color take 4 * 4 = 16, and no initializer gives 0.
	struct {
		const char *type, *name;
		shader_var_type kind;
		int array_count;
		size_t default_size;
	} expected[] = {
	    {"float4x4", "ViewProj", SHADER_VAR_UNIFORM, 0, 0},
	    {"int", "steps", SHADER_VAR_CONST, 0, 4},
	    {"float4", "color", SHADER_VAR_UNIFORM, 0, 16},
	    {"float", "weights", SHADER_VAR_UNIFORM, 4, 0},
	    {"texture2d", "image", SHADER_VAR_NONE, 0, 0},
	};
	for (size_t i = 0; i < params.num; i++) {
		const shader_parser_var &var = params.array[i];
		SCOPED_TRACE(expected[i].name);
		EXPECT_EQ(str(var.type), expected[i].type);
		EXPECT_EQ(str(var.name), expected[i].name);
		EXPECT_EQ(var.mapping, nullptr);
		EXPECT_EQ(var.var_type, expected[i].kind);
		EXPECT_EQ(var.array_count, expected[i].array_count);
		EXPECT_EQ(var.sampler_slot, -1);
		EXPECT_EQ(var.default_val.num, expected[i].default_size);
	}
	// The minus and the 3 stand apart in the text and still have to give -3.
	EXPECT_EQ(values_of<int32_t>(params.array[1]), std::vector<int32_t>{-3});
	// The last value is written as 1 without a point, yet it is stored as a float because the type
	// is float4.
	EXPECT_EQ(values_of<float>(params.array[2]),
		  (std::vector<float>{1.0f, 0.5f, -0.25f, 1.0f}));

	ASSERT_EQ(p.parser.samplers.num, 1u);
	const shader_parser_sampler &ss = p.parser.samplers.array[0];
	EXPECT_EQ(str(ss.name), "def_sampler");
	// states and values are parallel arrays: entry i of one belongs to entry i of the other, so
	// their counts must agree.
	ASSERT_EQ(ss.states.num, 3u);
	ASSERT_EQ(ss.values.num, 3u);
	EXPECT_EQ(str(ss.states.array[1]), "AddressU");
	EXPECT_EQ(str(ss.values.array[1]), "Repeat");
	// The parser keeps the value as text; turning it into a number is left to
	// shader_sampler_convert.
	EXPECT_EQ(str(ss.values.array[2]), "xFF102030");

	ASSERT_EQ(p.parser.structs.num, 1u);
	const shader_parser_struct &st = p.parser.structs.array[0];
	EXPECT_EQ(str(st.name), "VertInOut");
	ASSERT_EQ(st.vars.num, 2u);
	EXPECT_EQ(str(st.vars.array[1].type), "float2");
	EXPECT_EQ(str(st.vars.array[1].name), "uv");
	EXPECT_EQ(str(st.vars.array[1].mapping), "TEXCOORD0");
	EXPECT_EQ(st.vars.array[1].var_type, SHADER_VAR_NONE);
	EXPECT_EQ(st.vars.array[1].sampler_slot, 0);

	ASSERT_EQ(p.parser.funcs.num, 3u);
	const shader_parser_func &vs = p.parser.funcs.array[0];
	EXPECT_EQ(str(vs.name), "VSDefault");
	EXPECT_EQ(str(vs.return_type), "VertInOut");
	EXPECT_EQ(vs.mapping, nullptr);
	ASSERT_EQ(vs.params.num, 1u);
	EXPECT_EQ(str(vs.params.array[0].type), "VertInOut");
	EXPECT_EQ(str(vs.params.array[0].name), "vert_in");
	/* The body runs from its '{' to the first token of what follows. */
	EXPECT_EQ(token_text(vs.start), "{");
	EXPECT_EQ(token_text(vs.end), "float4");

	const shader_parser_func &blend = p.parser.funcs.array[1];
	ASSERT_EQ(blend.params.num, 4u);
	const shader_var_type kinds[] = {SHADER_VAR_NONE, SHADER_VAR_INOUT, SHADER_VAR_OUT,
					 SHADER_VAR_UNIFORM};
	for (size_t i = 0; i < 4; i++)
		EXPECT_EQ(blend.params.array[i].var_type, kinds[i]) << i;

	const shader_parser_func &main_func = p.parser.funcs.array[2];
	EXPECT_EQ(str(main_func.mapping), "TARGET");
	EXPECT_EQ(main_func.end->type, CF_TOKEN_NONE);
	std::string body;
	// White space is kept as tokens, so joining the texts from start up to, but not including, end
	// gives back the body as written, with the newline after its closing brace.
	for (const cf_token *t = main_func.start; t != main_func.end; t++)
		body += std::string(t->str.text, t->str.length);
	EXPECT_EQ(body, "{\n\treturn image.Sample(def_sampler, vert_in.uv) * color;\n}\n");
}

// ok and errors are independent: a doubled "uniform" gives a message and still parses, while float
// a[b] passes with no message at all.
struct ErrorCase {
	const char *text;
	bool ok;
	const char *errors;
};

TEST(ShaderParser, ReportsErrorsWithRowAndColumn)
{
	// Rows and columns count from 1. In "float3 v = {1.0, 2.0};" two values are given where three
	// are needed, and column 22 is the semicolon after the brace. A structure cycle is reported at
	// the end of the structure that closes it: A may name B before B exists, so the message comes
	// at row 2, column 18, where B ends.
	const ErrorCase cases[] = {
	    {"const bool b = true;\nfloat a;", false,
	     "f (1, 14): Invalid type 'bool' used for assignment\n"},
	    {"technique Draw { pass { vertex_shader = VS(); } }", false,
	     "f (1, 16): Unexpected code segment\n"},
	    {"uniform\nuniform float x;", true, "f (2, 1): 'uniform' keyword already specified\n"},
	    {"const uniform float4 f() { return 0; }", false,
	     "f (1, 23): 'const' keyword cannot be used with a function\n"
	     "f (1, 23): 'uniform' keyword cannot be used with a function\n"},
	    {"float3 v = {1.0, 2.0};", false, "f (1, 22): Expected ','\n"},
	    {"struct S {\n  float4 ;\n};", false, "f (2, 10): Syntax error\n"},
	    {"float4 f(float a", false, "f (1, 17): Unexpected EOF\n"},
	    {"float4 f(float a) float4 g;", false, "f (1, 19): Expected '{'\n"},
	    {"float a;\n\n  const const int b = 1;\n{ x }\n", false,
	     "f (3, 9): 'const' keyword already specified\n"
	     "f (4, 1): Unexpected code segment\n"},
	    {"sampler_state s { Filter = Linear Point; };", false, "f (1, 40): Expected ';'\n"},
	    {"float a[b]; float c;", true, ""},
	    {"struct V { float4 p; };\nuniform float View V main() { return (V)0; }", false,
	     "f (2, 20): Expected ';'\n"},
	    /* The back ends walk member types to lay a structure out. */
	    {"struct V { float4 p; V v; };", false, "f (1, 28): Structure 'V' contains itself\n"},
	    {"struct A { B b; };\nstruct B { A a; };", false,
	     "f (2, 18): Structure 'B' contains itself\n"},
	    {"struct A { float4 p; };\nstruct B { A a; };", true, ""},
	    /* a name given a second type takes a back end's compiler down */
	    {"uniform texture2d c;\nuniform float4 c = {1.0, 0.5, 0.25, 1.0};", false,
	     "f (2, 41): Parameter 'c' is declared twice\n"},
	};

	for (const ErrorCase &c : cases) {
		Parsed p(c.text, "f");
		// EXPECT lets the loop go on to the remaining cases, and the printed text tells which one
		// failed.
		EXPECT_EQ(p.ok, c.ok) << c.text;
		EXPECT_EQ(p.errors(), c.errors) << c.text;
	}
}

TEST(ShaderParser, RecoversAfterBrokenElements)
{
	/* Each broken element is dropped and the ones after it are read. */
	Parsed p("const bool b = true;\n"
		 "float a[b];\n"
		 "sampler_state s { Filter = Linear Point; AddressU = Wrap; };\n"
		 "uniform float4x4 ViewProj;\n"
		 "float4 main() : TARGET { return 1; }\n",
		 "f");
	EXPECT_FALSE(p.ok);
	// ViewProj alone is left: b has a type that cannot take an initializer, and a gives a name as
	// its array size.
	ASSERT_EQ(p.parser.params.num, 1u);
	EXPECT_EQ(str(p.parser.params.array[0].name), "ViewProj");
	ASSERT_EQ(p.parser.samplers.num, 1u);
	// The sampler itself stays; one of its two states is dropped with the error.
	EXPECT_EQ(p.parser.samplers.array[0].states.num, 1u);
	ASSERT_EQ(p.parser.funcs.num, 1u);
	EXPECT_EQ(str(p.parser.funcs.array[0].name), "main");
}

TEST(ShaderParser, UnreadableTextFails)
{
	Parsed empty("");
	EXPECT_FALSE(empty.ok);
	Parsed open_comment("float a; /* never closed");
	EXPECT_FALSE(open_comment.ok);
	EXPECT_FALSE(shader_parse(nullptr, "float a;", "f"));
}

TEST(ShaderParser, SamplerStatesConvertToSamplerInfo)
{
	// Expected fields stand in the order filter, address_u, address_v, address_w, max_anisotropy,
	// border_color. An empty block gives the defaults: point, clamp three times, 1 and 0. The
	// third case varies the letter case of state names and values. A state set twice takes the
	// later value, so Border then Clamp ends as clamp, and the unknown state Color is skipped.
	struct Case {
		const char *text;
		gs_sampler_info info;
	} cases[] = {
	    {"sampler_state s {};",
	     {GS_FILTER_POINT, GS_ADDRESS_CLAMP, GS_ADDRESS_CLAMP, GS_ADDRESS_CLAMP, 1, 0}},
	    {"sampler_state s { Filter = Linear; AddressU = Repeat; };",
	     {GS_FILTER_LINEAR, GS_ADDRESS_WRAP, GS_ADDRESS_CLAMP, GS_ADDRESS_CLAMP, 1, 0}},
	    {"sampler_state s { filter = anisotropy; maxanisotropy = 8; addressv = MIRROR;"
	     " AddressW = mirroronce; bordercolor = xFF112233; };",
	     {GS_FILTER_ANISOTROPIC, GS_ADDRESS_CLAMP, GS_ADDRESS_MIRROR, GS_ADDRESS_MIRRORONCE, 8,
	      0xFF112233}},
	    {"sampler_state s { Filter = Point; Filter = MIN_LINEAR_MAG_MIP_POINT;"
	     " AddressU = Border; AddressV = None; AddressU = Clamp; Color = Wrap; };",
	     {GS_FILTER_MIN_LINEAR_MAG_MIP_POINT, GS_ADDRESS_CLAMP, GS_ADDRESS_CLAMP,
	      GS_ADDRESS_CLAMP, 1, 0}},
	};

	for (const Case &c : cases) {
		Parsed p(c.text);
		ASSERT_TRUE(p.ok) << c.text << p.errors();
		ASSERT_EQ(p.parser.samplers.num, 1u);

		gs_sampler_info info;
		// Fills the struct with a non-zero pattern, so a field the conversion does not write shows
		// up even when the expected value is 0.
		memset(&info, 0xCD, sizeof(info));
		shader_sampler_convert(p.parser.samplers.array, &info);
		EXPECT_EQ(info.filter, c.info.filter) << c.text;
		EXPECT_EQ(info.address_u, c.info.address_u) << c.text;
		EXPECT_EQ(info.address_v, c.info.address_v) << c.text;
		EXPECT_EQ(info.address_w, c.info.address_w) << c.text;
		EXPECT_EQ(info.max_anisotropy, c.info.max_anisotropy) << c.text;
		EXPECT_EQ(info.border_color, c.info.border_color) << c.text;
	}
}

TEST(ShaderParser, NameLookups)
{
	// The short names match in any letter case, but the long ones do not: "min_mag_mip_point"
	// falls back to linear, as does the unknown "Bilinear". A sampler with no Filter state gets
	// point instead.
	struct {
		const char *text;
		gs_sample_filter filter;
	} filters[] = {
	    {"linear", GS_FILTER_LINEAR},
	    {"POINT", GS_FILTER_POINT},
	    {"MIN_MAG_MIP_POINT", GS_FILTER_POINT},
	    {"min_mag_mip_point", GS_FILTER_LINEAR},
	    {"Anisotropy", GS_FILTER_ANISOTROPIC},
	    {"MIN_MAG_POINT_MIP_LINEAR", GS_FILTER_MIN_MAG_POINT_MIP_LINEAR},
	    {"MIN_POINT_MAG_LINEAR_MIP_POINT", GS_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT},
	    {"MIN_POINT_MAG_MIP_LINEAR", GS_FILTER_MIN_POINT_MAG_MIP_LINEAR},
	    {"MIN_LINEAR_MAG_POINT_MIP_LINEAR", GS_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR},
	    {"MIN_MAG_LINEAR_MIP_POINT", GS_FILTER_MIN_MAG_LINEAR_MIP_POINT},
	    {"Bilinear", GS_FILTER_LINEAR},
	};
	for (const auto &f : filters)
		EXPECT_EQ(get_sample_filter(f.text), f.filter) << f.text;

	// wrap and Repeat are two names for one mode. An unknown name gives clamp, so "None" and
	// "other" cannot be told apart.
	struct {
		const char *text;
		gs_address_mode mode;
	} modes[] = {{"wrap", GS_ADDRESS_WRAP},
		     {"Repeat", GS_ADDRESS_WRAP},
		     {"mirror", GS_ADDRESS_MIRROR},
		     {"BORDER", GS_ADDRESS_BORDER},
		     {"MirrorOnce", GS_ADDRESS_MIRRORONCE},
		     {"None", GS_ADDRESS_CLAMP},
		     {"other", GS_ADDRESS_CLAMP}};
	for (const auto &m : modes)
		EXPECT_EQ(get_address_mode(m.text), m.mode) << m.text;

	// Letter case counts here: "texture2d" is known, "Texture2D" is not. texture2d and
	// texture_rect share one type, and float3x3 gives unknown although float4x4 is known.
	struct {
		const char *text;
		gs_shader_param_type type;
	} types[] = {{"float", GS_SHADER_PARAM_FLOAT},
		     {"float2", GS_SHADER_PARAM_VEC2},
		     {"float3", GS_SHADER_PARAM_VEC3},
		     {"float4", GS_SHADER_PARAM_VEC4},
		     {"int2", GS_SHADER_PARAM_INT2},
		     {"int3", GS_SHADER_PARAM_INT3},
		     {"int4", GS_SHADER_PARAM_INT4},
		     {"texture2d", GS_SHADER_PARAM_TEXTURE},
		     {"texture_rect", GS_SHADER_PARAM_TEXTURE},
		     {"float4x4", GS_SHADER_PARAM_MATRIX4X4},
		     {"bool", GS_SHADER_PARAM_BOOL},
		     {"int", GS_SHADER_PARAM_INT},
		     {"string", GS_SHADER_PARAM_STRING},
		     {"float3x3", GS_SHADER_PARAM_UNKNOWN},
		     {"Texture2D", GS_SHADER_PARAM_UNKNOWN}};
	for (const auto &t : types)
		EXPECT_EQ(get_shader_param_type(t.text), t.type) << t.text;
}

} // namespace
