/* The layer's shader compiler: HLSL in, SPIR-V out, errors as text. */

#include <d3d11-gl/layer-compiler.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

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
		ASSERT_GE(code->GetBufferSize(), 20u);
		uint32_t magic;
		memcpy(&magic, code->GetBufferPointer(), 4);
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

} // namespace
