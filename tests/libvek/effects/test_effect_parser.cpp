/*
 * Feeds effect source text to the parser and checks what comes back: parameters with types,
 * default bytes and annotations, techniques with their passes, and the exact messages for faulty
 * text. Input is made by joining the parameter block, the shared prelude and, where needed, a
 * technique; the resulting effect is then queried through the gs_ functions. Parse messages land
 * in the caller's error string, or in the log when none is passed, while a pass that ends up
 * without a shader is reported in the log alone. The last test also makes chosen back end calls
 * fail, to reach errors that come after parsing.
 */
#include "effect-test-util.hpp"

#include <cstring>

namespace
{

using EffectParser = EffectTest;

/* Shared by the tests below: structures, a sampler and two functions that
 * the passes name. */
const std::string kPrelude = R"(
sampler_state def_sampler {
	Filter   = Linear;
	AddressU = Clamp;
};

)" + kVertInOut + "\n" + kVSDefault +
			     R"(
float4 PSDraw(VertInOut vert_in) : TARGET
{
	return image.Sample(def_sampler, vert_in.uv) * color;
}
)";

// The order of declarations matters, because the first test matches parameters by index. The
// number of lines matters too, since the technique test expects a warning at a fixed line of the
// joined text.
const std::string kParams = R"(
uniform float4x4 ViewProj;
uniform float4x4 World = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, -2, 0, 1};
uniform texture2d image = "images/default.png";
uniform float4 color <
	string name = "Colour";
	bool visible = true;
	int2 range = {-1, 4};
	float step = -0.25;
> = {1.0, 0.5, 0.25, 1.0};
const int count = -3;
uniform bool enabled = false;
uniform float weights[8];
float plain = 1.5;
property uniform int2 size = {1920, 1080};
string label = "a \"quoted\" text";
)";

TEST_F(EffectParser, ParametersWithDefaultsAndAnnotations)
{
	std::string errors;
	gs_effect_t *effect = create((kParams + kPrelude).c_str(), nullptr, &errors);
	ASSERT_NE(effect, nullptr) << errors;

	// default_size is in bytes, with 0 for no default: World is 16 floats of 4 bytes, so 64.
	// Strings count their terminating null, so the 18 characters of images/default.png take 19.
	struct {
		const char *name;
		gs_shader_param_type type;
		size_t default_size;
	} expected[] = {
	    {"ViewProj", GS_SHADER_PARAM_MATRIX4X4, 0}, {"World", GS_SHADER_PARAM_MATRIX4X4, 64},
	    {"image", GS_SHADER_PARAM_TEXTURE, 19},     {"color", GS_SHADER_PARAM_VEC4, 16},
	    {"count", GS_SHADER_PARAM_INT, 4},          {"enabled", GS_SHADER_PARAM_BOOL, 4},
	    {"weights", GS_SHADER_PARAM_FLOAT, 0},      {"plain", GS_SHADER_PARAM_FLOAT, 4},
	    {"size", GS_SHADER_PARAM_INT2, 8},          {"label", GS_SHADER_PARAM_STRING, 16},
	};
	ASSERT_EQ(gs_effect_get_num_params(effect), std::size(expected));
	for (size_t i = 0; i < std::size(expected); i++) {
		gs_effect_param_t *param = gs_effect_get_param_by_idx(effect, i);
		gs_effect_param_info info = {};
		gs_effect_get_param_info(param, &info);
		EXPECT_STREQ(info.name, expected[i].name);
		EXPECT_EQ(info.type, expected[i].type) << expected[i].name;
		EXPECT_EQ(gs_effect_get_default_val_size(param), expected[i].default_size)
		    << expected[i].name;
		EXPECT_EQ(gs_effect_get_param_by_name(effect, expected[i].name), param);
	}
	EXPECT_EQ(gs_effect_get_param_by_idx(effect, std::size(expected)), nullptr);
	EXPECT_EQ(gs_effect_get_param_by_name(effect, "viewproj"), nullptr);
	// ViewProj and World are also picked out by name while parsing, and these handles must be the
	// very ones found by index.
	EXPECT_EQ(gs_effect_get_viewproj_matrix(effect), gs_effect_get_param_by_idx(effect, 0));
	EXPECT_EQ(gs_effect_get_world_matrix(effect), gs_effect_get_param_by_idx(effect, 1));

	// The default comes back as an allocated buffer that the caller must release with bfree, and
	// its size has to be asked for separately.
	auto defaults = [&](const char *name) {
		gs_effect_param_t *param = gs_effect_get_param_by_name(effect, name);
		return std::make_pair(gs_effect_get_default_val(param),
				      gs_effect_get_default_val_size(param));
	};
	auto floats = [&](const char *name) {
		auto [bytes, size] = defaults(name);
		return param_values<float>(bytes, size);
	};
	auto ints = [&](const char *name) {
		auto [bytes, size] = defaults(name);
		return param_values<int32_t>(bytes, size);
	};
	// Building the string from pointer and size keeps the stored terminating null in the result,
	// so it is compared as well.
	auto text = [&](const char *name) {
		auto [bytes, size] = defaults(name);
		std::string out(static_cast<char *>(bytes), size);
		bfree(bytes);
		return out;
	};

	EXPECT_EQ(floats("World"),
		  (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -2, 0, 1}));
	// The explicit length takes in the literal's own terminating null; without it the expected
	// string would have 18 characters and not match.
	EXPECT_EQ(text("image"), std::string("images/default.png", 19));
	EXPECT_EQ(floats("color"), (std::vector<float>{1.0f, 0.5f, 0.25f, 1.0f}));
	EXPECT_EQ(ints("count"), std::vector<int32_t>{-3});
	EXPECT_EQ(ints("enabled"), std::vector<int32_t>{0});
	EXPECT_EQ(floats("plain"), std::vector<float>{1.5f});
	EXPECT_EQ(ints("size"), (std::vector<int32_t>{1920, 1080}));
	EXPECT_EQ(text("label"), std::string("a \"quoted\" text", 16));
	EXPECT_EQ(gs_effect_get_default_val(gs_effect_get_param_by_name(effect, "ViewProj")),
		  nullptr);

	gs_effect_param_t *color = gs_effect_get_param_by_name(effect, "color");
	ASSERT_EQ(gs_param_get_num_annotations(color), 4u);
	EXPECT_EQ(gs_param_get_annotation_by_idx(color, 4), nullptr);
	// Values are compared byte by byte in little-endian order: -1 in range is four times FF, and
	// -0.25 is the float 0xBE800000, hence 0, 0, 0x80, 0xBE.
	struct {
		const char *name;
		gs_shader_param_type type;
		std::vector<uint8_t> bytes;
	} annotations[] = {
	    {"name", GS_SHADER_PARAM_STRING, {'C', 'o', 'l', 'o', 'u', 'r', 0}},
	    {"visible", GS_SHADER_PARAM_BOOL, {1, 0, 0, 0}},
	    {"range", GS_SHADER_PARAM_INT2, {0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0}},
	    {"step", GS_SHADER_PARAM_FLOAT, {0, 0, 0x80, 0xBE}},
	};
	for (size_t i = 0; i < std::size(annotations); i++) {
		gs_effect_param_t *a = gs_param_get_annotation_by_idx(color, i);
		EXPECT_EQ(gs_param_get_annotation_by_name(color, annotations[i].name), a);
		gs_effect_param_info info = {};
		gs_effect_get_param_info(a, &info);
		EXPECT_STREQ(info.name, annotations[i].name);
		EXPECT_EQ(info.type, annotations[i].type) << annotations[i].name;

		size_t size = gs_effect_get_default_val_size(a);
		auto *bytes = static_cast<uint8_t *>(gs_effect_get_default_val(a));
		EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), annotations[i].bytes)
		    << annotations[i].name;
		bfree(bytes);
	}
	EXPECT_EQ(gs_param_get_annotation_by_name(color, "missing"), nullptr);

	gs_effect_destroy(effect);
}

TEST_F(EffectParser, TechniquesWithSeveralPasses)
{
	// The second pass has no name and uses the vertex_program and pixel_program spellings, which
	// work like the _shader ones. In Stops, the unknown word "other" ends the list of passes, so
	// ignored_too is dropped although it is well formed.
	const std::string text = kParams + kPrelude + R"(
technique Draw
{
	pass first
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSDraw(vert_in);
	}
	pass
	{
		vertex_program = compile VSDefault(vert_in);
		pixel_program  = PSDraw(vert_in);
		vertex_shader  = Ignored(vert_in);
	}
}

technique Empty { }

technique Stops
{
	pass kept { vertex_shader = VSDefault(vert_in); pixel_shader = PSDraw(vert_in); }
	other { pass ignored { } }
	pass ignored_too { }
}
)";
	EffectLog log;
	gs_effect_t *effect = create(text.c_str(), "passes.effect");
	ASSERT_NE(effect, nullptr);
	EXPECT_NE(log.at(LOG_WARNING)
		      .at(0)
		      .find("passes.effect (50, 20): compile keyword "
			    "not necessary"),
		  std::string::npos)
	    << log.at(LOG_WARNING).at(0);

	gs_technique_t *draw = gs_effect_get_technique(effect, "Draw");
	ASSERT_NE(draw, nullptr);
	EXPECT_EQ(gs_effect_get_technique(effect, "draw"), nullptr);
	gs_effect_pass_t *first = gs_technique_get_pass_by_idx(draw, 0);
	gs_effect_pass_t *second = gs_technique_get_pass_by_idx(draw, 1);
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(gs_technique_get_pass_by_idx(draw, 2), nullptr);
	EXPECT_EQ(gs_technique_get_pass_by_name(draw, "first"), first);
	// An empty name does not find the unnamed second pass; that one can be reached by index.
	EXPECT_EQ(gs_technique_get_pass_by_name(draw, ""), nullptr);

	/* The second pass's first vertex command wins over the later one. */
	EXPECT_EQ(shader_text("passes.effect (Vertex shader, technique Draw, pass 1)"),
		  shader_text("passes.effect (Vertex shader, technique Draw, pass 0)"));

	gs_technique_t *empty = gs_effect_get_technique(effect, "Empty");
	ASSERT_NE(empty, nullptr);
	// Beginning a technique returns its number of passes, 0 here, and the end call is still paired
	// with it.
	EXPECT_EQ(gs_technique_begin(empty), 0u);
	gs_technique_end(empty);

	gs_technique_t *stops = gs_effect_get_technique(effect, "Stops");
	ASSERT_NE(stops, nullptr);
	EXPECT_NE(gs_technique_get_pass_by_name(stops, "kept"), nullptr);
	EXPECT_EQ(gs_technique_get_pass_by_idx(stops, 1), nullptr);

	/* Cached by file name: the context frees it. */
	gs_effect_destroy(effect);
	EXPECT_EQ(gs_effect_get_technique(effect, "Draw"), draw);
}

TEST_F(EffectParser, PreprocessorSelectsTextPerBackEnd)
{
	// The test back end defines _TEST and not _OPENGL, so the first block keeps test_only and
	// drops other, and the second keeps not_gl: two parameters in all.
	const char *text = "#ifdef _TEST\nuniform float test_only;\n#else\nuniform float other;\n"
			   "#endif\n#ifndef _OPENGL\nfloat not_gl;\n#endif\n";
	gs_effect_t *effect = create(text, nullptr);
	ASSERT_NE(effect, nullptr);
	EXPECT_EQ(gs_effect_get_num_params(effect), 2u);
	EXPECT_NE(gs_effect_get_param_by_name(effect, "test_only"), nullptr);
	EXPECT_NE(gs_effect_get_param_by_name(effect, "not_gl"), nullptr);
	gs_effect_destroy(effect);
}

TEST_F(EffectParser, WarningsAndSilentDropsLeaveTheEffectUsable)
{
	EffectLog log;
	// The repeated keyword starts at column 9 and only earns a warning. An array size must be a
	// whole number literal, so b[c] and d[2.5] vanish without a message, leaving a and e.
	gs_effect_t *effect = create("uniform uniform float a;\n"
				     "float b[c];\n"
				     "float d[2.5];\n"
				     "float e;\n",
				     "w.effect");
	ASSERT_NE(effect, nullptr);
	EXPECT_EQ(gs_effect_get_num_params(effect), 2u);
	EXPECT_NE(gs_effect_get_param_by_name(effect, "e"), nullptr);
	EXPECT_EQ(log.at(LOG_WARNING), Lines{"Effect parser messages:\n"
					     "w.effect (1, 9): 'uniform' keyword already "
					     "specified\n"});
}

struct BrokenCase {
	const char *text;
	// The complete text of messages in the order they are reported, so one message too many or too
	// few fails the case.
	const char *errors;
};

TEST_F(EffectParser, BrokenFilesReportEveryError)
{
	// Positions are line and column, both from 1, and name the token where the parser noticed the
	// problem. In the first case that is the parenthesis at column 15, which shows that f is a
	// function. Too few values are noticed one token after the closing brace: for float3 v the
	// brace is column 21 and the message says 22. An unexpected end is placed one past the text,
	// so a text of 20 characters gives column 21. Cases with a valid declaration after the broken
	// one show that parsing resumes there without further messages.
	const BrokenCase cases[] = {
	    {"const float4 f(float4 a) { return a; }",
	     "e (1, 15): 'const' keyword cannot be used with a function\n"},
	    {"property uniform\nfloat f() { return 1; }",
	     "e (2, 8): 'property' keyword cannot be used with a function\n"
	     "e (2, 8): 'uniform' keyword cannot be used with a function\n"},
	    {"float3 v = {1.0, 2.0};\nfloat ok;", "e (1, 22): Expected ','\n"},
	    {"bool b = maybe;", "e (1, 10): Expected 'true or false'\n"},
	    {"matrix m = 1;", "e (1, 10): Invalid type 'matrix' used for assignment\n"},
	    {"float5 v = {1};", "e (1, 10): Invalid row count\ne (1, 15): Expected ','\n"},
	    {"float4x0 v = {1};", "e (1, 12): Invalid column count\n"},
	    {"texture2d t = 5;", "e (1, 15): Expected 'texture path string'\n"},
	    {"int i = -x;", "e (1, 10): Expected 'numeric value'\n"},
	    {"struct S {\n\tfloat4 a;\n\tfloat2 ;\n};", "e (3, 9): Syntax error\n"},
	    {"struct S { float4 a;", "e (1, 21): Unexpected EOF\n"},
	    {"struct S { float4 a; }\nfloat b;", "e (2, 1): Expected ';'\n"},
	    {"{ float a; }\nfloat b;", "e (1, 1): Unexpected code segment\n"},
	    {"float a < int ; > = 1;",
	     "e (1, 15): Expected 'variable name'\ne (1, 15): Syntax error\n"},
	    {"float a < int b : c; >;",
	     "e (1, 17): Expected '= or ;'\ne (1, 17): Syntax error\ne (1, 17): Expected '>'\n"
	     "e (1, 22): Expected 'type'\n"},
	    {"float a < bool b = 2; >;",
	     "e (1, 20): Expected 'true or false'\ne (1, 20): Expected 'assignment value'\n"
	     "e (1, 20): Syntax error\ne (1, 20): Expected '>'\ne (1, 23): Expected 'type'\n"},
	    {"sampler_state s { Filter = Linear; ", "e (1, 36): Unexpected EOF\n"},
	    {"technique T { pass { geometry_shader = X(); } }", "e (1, 22): Syntax error\n"},
	    {"technique T { pass { vertex_shader X(); } }", "e (1, 39): Expected '='\n"},
	    {"technique T { pass { vertex_shader = X() } }", "e (1, 42): Expected ';'\n"},
	    {"technique T pass P;", "e (1, 19): Expected '{'\n"},
	    {"technique T { pass { ", "e (1, 22): Unexpected EOF\n"},
	    {"float4 f(float a b) { return a; }",
	     "e (1, 18): Syntax error\ne (1, 19): Expected 'type'\ne (1, 34): Unexpected EOF\n"},
	    {"float4 f(float a) return a;", "e (1, 19): Expected '{'\n"},
	    {"float4 f(float a) { return a;", "e (1, 30): Unexpected EOF\n"},
	    {"float a;\n  /* fine */ uniform const const\n  float b = 1;\n}",
	     "e (2, 28): 'const' keyword already specified\ne (4, 1): Expected 'type'\n"
	     "e (4, 2): Unexpected EOF\n"},
	};

	for (const BrokenCase &c : cases) {
		std::string errors;
		gs_effect_t *effect = create(c.text, "e", &errors);
		EXPECT_EQ(effect, nullptr) << c.text;
		// Normally null, which destroy accepts; it frees the effect if a broken text was taken
		// after all.
		gs_effect_destroy(effect);
		EXPECT_EQ(errors, c.errors) << c.text;
	}
}

TEST_F(EffectParser, PassesWithoutShadersFailTheEffect)
{
	// Each pass has exactly one shader that can be built, which is why three destroy calls are
	// expected after the loop. NULL and a function that does not exist both count as a missing
	// shader.
	const std::string cases[] = {
	    "technique T { pass { vertex_shader = NULL; pixel_shader = PSDraw(vert_in); } }",
	    "technique T { pass { vertex_shader = VSDefault(vert_in); } }",
	    "technique T { pass { vertex_shader = Unknown(vert_in); pixel_shader = "
	    "PSDraw(vert_in); } }",
	};
	// Matched to the cases by index. The number is the pass index, and the angle brackets hold the
	// pass name, empty when it has none.
	const char *missing[] = {"Pass (0) <> missing vertex shader!",
				 "Pass (0) <> missing pixel shader!",
				 "Pass (0) <> missing vertex shader!"};

	for (size_t i = 0; i < std::size(cases); i++) {
		EffectLog log;
		std::string errors;
		EXPECT_EQ(create((kParams + kPrelude + cases[i]).c_str(), "m", &errors), nullptr);
		EXPECT_EQ(errors, "") << "nothing wrong with the text itself";
		EXPECT_EQ(log.at(LOG_ERROR), Lines{missing[i]}) << cases[i];
	}

	/* The texts made so far were handed back. */
	EXPECT_EQ(calls({"gs_shader_destroy"}).size(), 3u);

	/* A text the back end's compiler refuses. */
	EffectLog log;
	// The count starts here, not at the pixel shaders made in the loop above. Each pass creates
	// one, so the second call belongs to pass 1, the one called named.
	backend.fail_call("device_pixelshader_create", 2);
	const std::string two_passes = kParams + kPrelude +
				       "technique T { pass { vertex_shader = VSDefault(vert_in); "
				       "pixel_shader = PSDraw(vert_in); } pass named { "
				       "vertex_shader = VSDefault(vert_in); "
				       "pixel_shader = PSDraw(vert_in); } }";
	EXPECT_EQ(create(two_passes.c_str(), "m"), nullptr);
	EXPECT_EQ(log.at(LOG_ERROR), Lines{"Pass (1) <named> missing pixel shader!"});

	/* A uniform of the text that the back end's shader does not have. */
	log.clear();
	// The first lookup is made for the vertex shader of pass 0, so that shader is given up and
	// reported as missing, after the message about the parameter itself.
	backend.fail_call("gs_shader_get_param_by_name", 1);
	EXPECT_EQ(create(two_passes.c_str(), "m"), nullptr);
	EXPECT_EQ(log.at(LOG_ERROR), (Lines{"Effect shader parameter not found",
					    "Pass (0) <> missing vertex shader!"}));
}

} // namespace
