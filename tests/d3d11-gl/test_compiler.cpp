/* The layer's shader compiler: HLSL in, SPIR-V out, errors as text. */

#include <d3d11-gl/layer-compiler.h>

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

class D3D11GlCompiler : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		/* Kept loaded, as the back end keeps it. */
		module = dlopen(VEK_TEST_RUNDIR "/lib/libd3dcompiler_47.so",
				RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
		ASSERT_NE(module, nullptr) << dlerror();
		compile = (pD3DCompile)dlsym(module, "D3DCompile");
		ASSERT_NE(compile, nullptr);
	}
	/* The module's disassembly, friendly names on; empty when it does not
	 * compile or does not validate for OpenGL 4.5. */
	std::string disassemble(const char *text, const char *target)
	{
		ID3DBlob *code = nullptr, *errors = nullptr;
		const HRESULT hr = compile(text, strlen(text), "", nullptr, nullptr, "main", target,
					   0, 0, &code, &errors);
		EXPECT_EQ(hr, S_OK) << (errors ? (const char *)errors->GetBufferPointer() : "");
		if (errors)
			errors->Release();
		if (!code)
			return {};
		/* The SPIR-V after our header. */
		const auto *words = (const uint32_t *)code->GetBufferPointer() + 4;
		std::vector<uint32_t> spirv(words, words + code->GetBufferSize() / 4 - 4);
		code->Release();

		spvtools::SpirvTools tools(SPV_ENV_OPENGL_4_5);
		std::string text_out;
		EXPECT_TRUE(tools.Validate(spirv));
		EXPECT_TRUE(tools.Disassemble(spirv, &text_out,
					      SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES |
						  SPV_BINARY_TO_TEXT_OPTION_NO_HEADER));
		return text_out;
	}

	void *module = nullptr;
	pD3DCompile compile = nullptr;
};

TEST_F(D3D11GlCompiler, ShadersBecomeSpirv)
{
	struct {
		const char *text;
		const char *target;
	} cases[] = {
	    {"struct VertInOut { \tfloat4 pos : POSITION; }; VertInOut main(VertInOut vert_in) { "
	     "\tVertInOut vert_out; \tvert_out.pos = float4(vert_in.pos.xyz, 1.0); \treturn "
	     "vert_out; } ",
	     "vs_4_0"},
	    {"struct VertInOut { \tfloat4 pos : POSITION; }; float main(VertInOut vert_in) : "
	     "TARGET "
	     "{ \treturn 1.0; }",
	     "ps_4_0"},
	    {"struct VertInOut { \tfloat4 pos : POSITION; }; float2 main(VertInOut vert_in) : "
	     "TARGET { \treturn float2(ONE, 1.0); }",
	     "ps_4_0"},
	};
	const D3D_SHADER_MACRO defines[] = {{"ONE", "1.0"}, {nullptr, nullptr}};
	for (const auto &c : cases) {
		ID3DBlob *code = nullptr, *errors = nullptr;
		ASSERT_EQ(compile(c.text, strlen(c.text), "", defines, nullptr, "main", c.target, 0,
				  0, &code, &errors),
			  S_OK)
		    << (errors ? (const char *)errors->GetBufferPointer() : "");
		ASSERT_NE(code, nullptr);
		EXPECT_EQ(errors, nullptr);
		ASSERT_GE(code->GetBufferSize(), sizeof(d3d11gl_code_header) + 20u);
		d3d11gl_code_header header;
		memcpy(&header, code->GetBufferPointer(), sizeof(header));
		EXPECT_EQ(header.magic, D3D11GL_CODE_MAGIC);
		EXPECT_EQ(header.version, D3D11GL_CODE_VERSION);
		EXPECT_EQ(header.stage, c.target[0] == 'v' ? 0u : 1u);
		EXPECT_EQ(header.spirv_size, code->GetBufferSize() - sizeof(header));
		uint32_t magic;
		memcpy(&magic, (const uint8_t *)code->GetBufferPointer() + sizeof(header), 4);
		EXPECT_EQ(magic, 0x07230203u);
		code->Release();
	}
}

TEST_F(D3D11GlCompiler, ErrorsComeBackAsText)
{
	const char *text = "float4 main() : TARGET { return undefined_name; }";
	ID3DBlob *code = nullptr, *errors = nullptr;
	EXPECT_EQ(compile(text, strlen(text), "bad.hlsl", nullptr, nullptr, "main", "ps_4_0", 0, 0,
			  &code, &errors),
		  E_FAIL);
	EXPECT_EQ(code, nullptr);
	ASSERT_NE(errors, nullptr);
	EXPECT_NE(std::string((const char *)errors->GetBufferPointer()).find("undefined_name"),
		  std::string::npos);
	errors->Release();

	EXPECT_EQ(compile(text, strlen(text), "", nullptr, nullptr, "main", "cs_5_0", 0, 0, &code,
			  &errors),
		  E_INVALIDARG);
}

/* glslang 12 crashes on a failed ++ or -- inside a call's arguments; the
 * shape is refused with a text, a macro included, and steps elsewhere still
 * compile. */
TEST_F(D3D11GlCompiler, StepsInsideCallArgumentsAreRefusedBeforeGlslang)
{
	const struct {
		const char *body;
		bool compiles;
		const char *error;
	} cases[] = {
	    {"return abs(View++);", false, "'++' in the arguments of 'abs'"},
	    {"return abs(float--);", false, "'--' in the arguments of 'abs'"},
	    {"return max(0, abs(v.p STEP));", false, "'++' in the arguments of 'abs'"},
	    {"return mul(abs(/* ++ */ View), View2);", true, ""},
	    {"float4 r = 0; for (int i = 0; i < 2; i++) r += View; return r;", true, ""},
	    {"float4 r = View; r++; return abs(r);", true, ""},
	};
	for (const auto &c : cases) {
		const std::string text =
		    std::string("#define STEP ++\n"
				"struct V { float4 p; };\n"
				"uniform float4 View; uniform float4x4 View2;\n"
				"float4 main(V v) : TARGET { ") +
		    c.body + " }";
		ID3DBlob *code = nullptr, *errors = nullptr;
		const HRESULT hr = compile(text.data(), text.size(), "step.hlsl", nullptr, nullptr,
					   "main", "ps_4_0", 0, 0, &code, &errors);
		const std::string error =
		    errors ? std::string((const char *)errors->GetBufferPointer()) : "";
		EXPECT_EQ(hr, c.compiles ? S_OK : E_FAIL) << c.body << "\n" << error;
		EXPECT_EQ(code != nullptr, c.compiles) << c.body;
		if (!c.compiles) {
			EXPECT_NE(error.find(c.error), std::string::npos) << c.body << "\n"
									  << error;
		}
		if (code)
			code->Release();
		if (errors)
			errors->Release();
	}
}

/* HLSL's packing of the global constants, the texture and sampler numbers
 * in declaration order whatever order the code uses them in, and the
 * semantics kept on inputs and outputs. */
TEST_F(D3D11GlCompiler, ConstantsAndResourcesAsHlslPlacesThem)
{
	struct {
		const char *what;
		const char *text;
		std::vector<const char *> lines;
		const char *target = "ps_4_0";
	} cases[] = {
	    {"a vector after a lone float packs into its register",
	     "uniform float a; uniform float2 b; uniform float3 c; uniform float4x4 m;\n"
	     "float4 main() : SV_Target { return a + b.x + c.x + m[1]; }",
	     {"OpMemberDecorate %_Global 0 Offset 0", "OpMemberDecorate %_Global 1 Offset 4",
	      "OpMemberDecorate %_Global 2 Offset 16", "OpMemberDecorate %_Global 3 Offset 32"}},
	    {"a float fills a float3's register",
	     "uniform float3 c; uniform float f;\n"
	     "float4 main() : SV_Target { return float4(c, f); }",
	     {"OpMemberDecorate %_Global 0 Offset 0", "OpMemberDecorate %_Global 1 Offset 12"}},
	    {"each array element takes a register",
	     "uniform float f; uniform float arr[3]; uniform float after;\n"
	     "float4 main() : SV_Target { return float4(f, arr[0], arr[2], after); }",
	     {"OpMemberDecorate %_Global 1 Offset 16", "ArrayStride 16",
	      "OpMemberDecorate %_Global 2 Offset 52"}},
	    {"textures and samplers numbered apart",
	     "Texture2D first; Texture2D second; SamplerState s_a; SamplerState s_b;\n"
	     "float4 main(float2 uv : TEXCOORD0) : SV_Target\n"
	     "{ return second.Sample(s_b, uv) + first.Sample(s_a, uv); }",
	     {"OpDecorate %first Binding 0", "OpDecorate %second Binding 1",
	      "OpDecorate %s_a Binding 0", "OpDecorate %s_b Binding 1"}},
	    {"the globals stay b0 after textures",
	     "Texture2D first; Texture2D second; SamplerState s_a; uniform float t;\n"
	     "float4 main(float2 uv : TEXCOORD0) : SV_Target\n"
	     "{ return lerp(first.Sample(s_a, uv), second.Sample(s_a, uv), t); }",
	     {"OpDecorate %_ Binding 0", "OpDecorate %second Binding 1"}},
	    {"semantics on inputs and outputs",
	     "struct VertInOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };\n"
	     "VertInOut main(VertInOut v) { return v; }",
	     {"OpDecorateString %v_uv UserSemantic \"TEXCOORD0\"",
	      "OpDecorateString %_entryPointOutput_uv UserSemantic \"TEXCOORD0\""},
	     "vs_4_0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const std::string text = disassemble(c.text, c.target);
		for (const char *line : c.lines)
			EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
	}
}

} // namespace
