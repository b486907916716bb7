/* Effect-language shaders turned into HLSL: the text, the vertex input
 * elements and the pixel shader's sampler states. */

#include "d3d11_fixture.hpp"
#include "d3d11-shaderprocessor.hpp"

#include <graphics/vec3.h>

/* Found by argument lookup: beside the record, not in the unnamed namespace. */
static bool operator==(const shader_input_element &a, const shader_input_element &b)
{
	return a.semantic == b.semantic && a.index == b.index && a.format == b.format &&
	       a.slot == b.slot;
}

// gtest finds this by argument lookup and uses it to show elements in readable form when a
// comparison fails.
static void PrintTo(const shader_input_element &e, std::ostream *os)
{
	*os << "{" << e.semantic << ", " << e.index << ", " << e.format << ", " << e.slot << "}";
}

namespace
{

// write_hlsl puts this before each translated text. The table below leaves it out, and the
// comparison adds it.
const char prologue[] = "static const bool vek_glsl_compile = false;\n\n";

/* The HLSL text, or the error text thrown on the way. */
std::string hlsl_of(const char *text)
{
	hlsl_translator t;
	try {
		t.translate(text, "test.shader");
		return t.write_hlsl();
	} catch (const char *error) {
		// The translator throws plain C strings. The "error: " prefix lets one string carry either
		// result, so a single table can hold both kinds of case.
		return std::string("error: ") + error;
	}
}

TEST(HlslTranslation, TextAndRenames)
{
	const struct {
		const char *what;
		const char *text;
		const char *hlsl; /* after the prologue; or "error: ..." whole */
	} cases[] = {
	    {"white space and line breaks kept", "float  f;\n\n\tint i;\n",
	     "float  f;\n\n\tint i;\n"},
	    {"position and target semantics",
	     "float4 main(float4 pos : POSITION) : TARGET\n{\n\treturn pos;\n}\n",
	     "float4 main(float4 pos : SV_Position) : SV_Target\n{\n\treturn pos;\n}\n"},
	    {"texture types",
	     "uniform texture2d a;\nuniform texture3d b;\nuniform texture_cube c;\n",
	     "uniform Texture2D a;\nuniform Texture3D b;\nuniform TextureCube c;\n"},
	    {"a sampler state is declared bare, its states go to a sampler object",
	     "sampler_state s {\n\tFilter = Linear;\n\tBorderColor = xFF00FF00;\n};\n",
	     "SamplerState s;\n"},
	    {"two sampler states and the text around them",
	     "float a;\nsampler_state s { Filter = Point; };\nsampler_state t\n{\n};\nfloat b;\n",
	     "float a;\nSamplerState s;\nSamplerState t;\nfloat b;\n"},
	    {"sampler_state as a name inside a function is only renamed",
	     "float f() { float sampler_state = 1; return sampler_state; }\n",
	     "float f() { float SamplerState = 1; return SamplerState; }\n"},
	    {"vertex id", "float4 main(uint id : VERTEXID) : POSITION { return float4(0,0,0,1); }",
	     "float4 main(uint id : SV_VertexID) : SV_Position { return float4(0,0,0,1); }"},
	    {"whole tokens only, in any place",
	     "float POSITION;\nfloat POSITIONS;\nfloat position;\n",
	     "float SV_Position;\nfloat POSITIONS;\nfloat position;\n"},
	    {"texture_rect refused", "uniform texture_rect r;\n",
	     "error: texture_rect is not supported in D3D"},
	    {"parse failure", "float4 main( {", "error: Failed to parse shader"},
	    {"a global array without a count reaches no compiler",
	     "uniform float4 weights[count weights[9];\n", "error: Failed to parse shader"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const std::string out = hlsl_of(c.text);
		// The 7 is the length of "error: ". Error texts are compared whole, since they carry no
		// prologue.
		if (strncmp(c.hlsl, "error: ", 7) == 0)
			EXPECT_EQ(out, c.hlsl);
		else
			EXPECT_EQ(out, std::string(prologue) + c.hlsl);
	}
}

TEST(HlslTranslation, ParserMessagesLogged)
{
	// Must exist before the translation, as the messages are logged while it runs. The parser's
	// own wording follows the heading, hence the check by prefix.
	D3D11LogCapture log;
	EXPECT_EQ(hlsl_of("float4 main( {"), "error: Failed to parse shader");
	EXPECT_TRUE(log.has_prefix(LOG_WARNING, "Shader parser errors/warnings:\n")) << log.lines;
}

// A null error means that the elements are expected; otherwise collect_input_layout must throw
// that text and elements is not looked at.
struct element_case {
	const char *what;
	const char *text;
	std::vector<shader_input_element> elements;
	const char *error;
};

// Elements come in declaration order, but slots follow a fixed order: position, normal, colour,
// tangent, then texture coordinates. Streams that the shader does not read take no slot. With all
// five, TEXCOORD0 is declared second yet gets slot 4; next to a position alone it gets slot 1, and
// TEXCOORD12 by itself gets 0. The slots have to agree with the stream order that MakeStreamList
// gives.
TEST(HlslTranslation, InputElements)
{
	const auto f4 = DXGI_FORMAT_R32G32B32A32_FLOAT;
	const element_case cases[] = {
	    {"position and texture coordinate in a struct",
	     "struct VertIn { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
	     "float4 main(VertIn v) : POSITION { return v.pos; }",
	     {{"SV_Position", 0, f4, 0}, {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 1}},
	     nullptr},
	    {"vertex id alone",
	     "float4 main(uint id : VERTEXID) : POSITION { return float4(0,0,0,1); }",
	     {},
	     nullptr},
	    {"index 12, a float3 takes four floats",
	     "float4 main(float3 t : TEXCOORD12) : POSITION { return float4(t, 1); }",
	     {{"TEXCOORD", 12, f4, 0}},
	     nullptr},
	    {"scalar texture coordinate, colour, normal and tangent",
	     "float4 main(float4 p : POSITION, float t : TEXCOORD0, float4 c : COLOR,\n"
	     "            float4 n : NORMAL, float4 g : TANGENT) : POSITION { return p; }",
	     {{"SV_Position", 0, f4, 0},
	      {"TEXCOORD", 0, DXGI_FORMAT_R32_FLOAT, 4},
	      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 2},
	      {"NORMAL", 0, f4, 1},
	      {"TANGENT", 0, f4, 3}},
	     nullptr},
	    {"a gap in the texture coordinates",
	     "float4 main(float2 a : TEXCOORD0, float2 b : TEXCOORD2) : POSITION { return "
	     "float4(a, b); }",
	     {{"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0},
	      {"TEXCOORD", 2, DXGI_FORMAT_R32G32_FLOAT, 0}},
	     nullptr},
	    {"an indexed colour has no format",
	     "float4 main(float4 p : POSITION, float4 c : COLOR1) : POSITION { return p; }",
	     {{"SV_Position", 0, f4, 0}, {"COLOR", 1, DXGI_FORMAT_UNKNOWN, 0}},
	     nullptr},
	    {"a parameter of no struct adds nothing",
	     "float4 main(float4 p : POSITION, float4 loose) : POSITION { return p; }",
	     {{"SV_Position", 0, f4, 0}},
	     nullptr},
	    {"nested structs are followed",
	     "struct Inner { float2 uv : TEXCOORD0; };\n"
	     "struct Outer { float4 pos : POSITION; Inner inner; };\n"
	     "float4 main(Outer v) : POSITION { return v.pos; }",
	     {{"SV_Position", 0, f4, 0}, {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 1}},
	     nullptr},
	    {"unknown semantic",
	     "float4 main(float4 p : POSITION, float4 b : BINORMAL) : POSITION { return p; }",
	     {},
	     "Unknown Semantic Name"},
	    {"no main",
	     "float4 other(float4 p : POSITION) : POSITION { return p; }",
	     {},
	     "Failed to find 'main' shader function"},
	};
	for (const element_case &c : cases) {
		SCOPED_TRACE(c.what);
		hlsl_translator t;
		// Translation must succeed even in the error cases; their errors belong to
		// collect_input_layout.
		ASSERT_NO_THROW(t.translate(c.text, "test.shader"));
		try {
			EXPECT_EQ(t.collect_input_layout(), c.elements);
			// Reached only when nothing was thrown, so it fails a case whose expected error did
			// not come.
			EXPECT_EQ(c.error, nullptr);
		} catch (const char *error) {
			// If no error was expected, c.error is null and this fails, showing the text that was
			// thrown.
			EXPECT_STREQ(error, c.error);
		}
	}
}

/* The parameters of a shader text, positions laid out. */
std::vector<gs_shader_param> params_of(const char *text, uint32_t *constant_size)
{
	hlsl_translator t;
	t.translate(text, "test.shader");
	// The parameters come without final positions; the layout call fills in pos and returns the
	// number of constant bytes used.
	std::vector<gs_shader_param> params = t.collect_params();
	*constant_size = layout_constant_positions(params);
	return params;
}

// Only uniforms become parameters, so the sampler state and the plain global "local" are left out.
// Textures are numbered in a sequence of their own and take no constant space: weight follows the
// 64 bytes of the matrix although a texture stands between them, and the size is 64 + 4 = 68, not
// rounded up to 16.
TEST(HlslParams, CollectedInDeclarationOrder)
{
	uint32_t size;
	const std::vector<gs_shader_param> params =
	    params_of("uniform float4x4 ViewProj;\n"
		      "uniform texture2d first;\n"
		      "sampler_state linearClamp { Filter = Linear; };\n"
		      "uniform float weight = 0.5;\n"
		      "uniform texture2d second;\n"
		      "float local;\n"
		      "float4 main(float2 uv : TEXCOORD0) : TARGET { return weight; }\n",
		      &size);
	// Stops the test here, because the loop indexes expected, which has four entries, by the size
	// of params.
	ASSERT_EQ(params.size(), 4u);
	const struct {
		const char *name;
		gs_shader_param_type type;
		uint32_t texture;
		size_t pos;
	} expected[] = {
	    {"ViewProj", GS_SHADER_PARAM_MATRIX4X4, 0, 0},
	    {"first", GS_SHADER_PARAM_TEXTURE, 0, 0},
	    {"weight", GS_SHADER_PARAM_FLOAT, 0, 64},
	    {"second", GS_SHADER_PARAM_TEXTURE, 1, 0},
	};
	for (size_t i = 0; i < params.size(); i++) {
		SCOPED_TRACE(expected[i].name);
		EXPECT_EQ(params[i].name, expected[i].name);
		EXPECT_EQ(params[i].type, expected[i].type);
		EXPECT_EQ(params[i].textureID, expected[i].texture);
		EXPECT_EQ(params[i].pos, expected[i].pos);
		// A declared default is not applied on collection: weight has one, but its current value
		// stays empty until gs_shader_set_default.
		EXPECT_TRUE(params[i].curValue.empty());
		EXPECT_FALSE(params[i].changed);
	}
	const float half = 0.5f;
	ASSERT_EQ(params[2].defaultValue.size(), sizeof(half));
	EXPECT_EQ(memcmp(params[2].defaultValue.data(), &half, sizeof(half)), 0);
	EXPECT_EQ(size, 68u);
}

// Constants are packed into 16-byte registers, and a value that would cross a register's end moves
// to the next. In the first case a ends at 4 and b at 12; c needs 12 bytes, so it starts at 16 and
// ends at 28, and the matrix starts at 32 and ends at 96. Each array element starts a register,
// but the last is not padded: a[3] ends at 2 * 16 + 4 = 36, and b follows there.
TEST(HlslParams, ConstantLayout)
{
	const struct {
		const char *text;
		std::vector<size_t> positions;
		uint32_t size;
	} cases[] = {
	    {"uniform float a; uniform float2 b; uniform float3 c; uniform float4x4 d;",
	     {0, 4, 16, 32},
	     96},
	    {"uniform float3 a; uniform float b;", {0, 12}, 16},
	    {"uniform float a; uniform float4 b;", {0, 16}, 32},
	    {"uniform float a[3]; uniform float b;", {0, 36}, 40},
	    {"uniform float a; uniform float2 b[2]; uniform int c;", {0, 16, 40}, 44},
	    {"uniform texture2d a; uniform texture2d b;", {0, 0}, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		uint32_t size;
		const std::vector<gs_shader_param> params = params_of(c.text, &size);
		// Checked before the loop, which reads c.positions by the same index.
		ASSERT_EQ(params.size(), c.positions.size());
		for (size_t i = 0; i < params.size(); i++)
			EXPECT_EQ(params[i].pos, c.positions[i]) << params[i].name;
		EXPECT_EQ(size, c.size);
	}
}

TEST(HlslParams, Setters)
{
	// The setters need no device or shader, only the parameter record.
	gs_shader_param param;
	const float one = 1.0f, two = 2.0f;
	param.defaultValue.assign((const uint8_t *)&two, (const uint8_t *)&two + 4);

	gs_shader_set_float(&param, one);
	EXPECT_TRUE(param.changed);
	// Cleared by hand so that the next check sees only what the following call does.
	param.changed = false;
	gs_shader_set_float(&param, one);
	EXPECT_FALSE(param.changed) << "equal bytes change nothing";
	// Copies the default over the current value; 2 differs from 1, so the parameter counts as
	// changed.
	gs_shader_set_default(&param);
	EXPECT_TRUE(param.changed);
	EXPECT_EQ(memcmp(param.curValue.data(), &two, 4), 0);

	param.changed = false;
	vec3 v;
	v.x = 1.0f;
	v.y = 2.0f;
	v.z = 3.0f;
	// A value that would show up if the fourth float were copied along.
	v.w = 99.0f;
	gs_shader_set_vec3(&param, &v);
	EXPECT_TRUE(param.changed);
	EXPECT_EQ(param.curValue.size(), 12u) << "the padding float stays out";

	gs_shader_set_texture(&param, nullptr);
	EXPECT_EQ(param.curValue.size(), sizeof(gs_texture_t *));
	// A bool is stored as four bytes, the size HLSL gives it in a constant buffer, with the 1 in
	// the lowest byte.
	gs_shader_set_bool(&param, true);
	ASSERT_EQ(param.curValue.size(), 4u);
	EXPECT_EQ(param.curValue[0], 1);

	/* A null parameter is ignored; a null info is left untouched. */
	gs_shader_set_float(nullptr, one);
	// Filled beforehand so that a write by the call on the null parameter would show.
	gs_shader_param_info info = {GS_SHADER_PARAM_INT, "untouched"};
	gs_shader_get_param_info(nullptr, &info);
	EXPECT_STREQ(info.name, "untouched");
	param.name = "weight";
	param.type = GS_SHADER_PARAM_FLOAT;
	gs_shader_get_param_info(&param, &info);
	EXPECT_STREQ(info.name, "weight");
	EXPECT_EQ(info.type, GS_SHADER_PARAM_FLOAT);
}

// Adds just a device to the base fixture, for tests that make device objects but draw nothing.
class D3D11ShaderDevice : public D3D11Test
{
      protected:
	void SetUp() override
	{
		D3D11Test::SetUp();
		create();
	}
};

TEST_F(D3D11ShaderDevice, OnePerDeclarationInOrder)
{
	hlsl_translator t;
	t.translate(
	    "uniform texture2d image;\n"
	    "sampler_state pointClamp { Filter = Point; AddressU = Clamp; AddressV = Clamp; };\n"
	    "sampler_state linearWrap { Filter = Linear; AddressU = Wrap; AddressV = Mirror; };\n"
	    "float4 main(float2 uv : TEXCOORD0) : TARGET\n"
	    "{ return image.Sample(pointClamp, uv) + image.Sample(linearWrap, uv); }\n",
	    "test.shader");
	// Takes the device because it creates a sampler object for each declaration. New objects go to
	// the front of the device's list, so the one made last is found at its head.
	const std::vector<shader_sampler_entry> samplers = t.collect_samplers(device);
	ASSERT_EQ(samplers.size(), 2u);
	EXPECT_EQ(samplers[0].name, "pointClamp");
	EXPECT_EQ(samplers[0].sampler->info.filter, GS_FILTER_POINT);
	EXPECT_EQ(samplers[0].sampler->info.address_u, GS_ADDRESS_CLAMP);
	EXPECT_EQ(samplers[1].name, "linearWrap");
	EXPECT_EQ(samplers[1].sampler->info.filter, GS_FILTER_LINEAR);
	EXPECT_EQ(samplers[1].sampler->info.address_v, GS_ADDRESS_MIRROR);
	/* They are device objects, at the head of its list. */
	EXPECT_EQ(device->first_obj, samplers[1].sampler.get());
	ASSERT_NE(samplers[1].sampler->state.get(), nullptr);
}

/* Markers become nested GL debug groups, the colour packed as ARGB in the
 * group's id and the name cut at 64 characters. */
TEST_F(D3D11ShaderDevice, DebugMarkersAreGlDebugGroups)
{
	// Switched on before the first marker, and the record is read before it is switched off again.
	d3d11gl_test_watch_debug_groups(true);
	// Each channel is scaled to 255 and cut to a whole number: alpha 0.25 gives 63 (3f), red 1
	// gives ff, green 0.5 gives 127 (7f) and blue 0 gives 00, together 0x3fff7f00.
	const float colour[4] = {1.0f, 0.5f, 0.0f, 0.25f};
	// Six characters over the limit, so the cut shows in the recorded group.
	const std::string long_name(70, 'x');
	// The escaped bytes are one UTF-8 letter, which must come through unchanged.
	device_debug_marker_begin(device, "sc\xc3\xa8ne", colour);
	device_debug_marker_begin(device, long_name.c_str(), colour);
	device_debug_marker_end(device);
	device_debug_marker_end(device);
	const std::string groups = d3d11gl_test_debug_groups();
	d3d11gl_test_watch_debug_groups(false);

	const std::string id = std::to_string(0x3fff7f00u);
	EXPECT_EQ(groups, "push " + id + " sc\xc3\xa8ne;push " + id + " " + std::string(64, 'x') +
			      ";pop;pop;");
}

} // namespace
