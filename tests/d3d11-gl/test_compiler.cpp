/* The layer's shader compiler: HLSL in, SPIR-V out, errors as text. */

#include <d3d11-gl/layer-compiler.h>

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Loads the shader compiler library at run time and checks what its D3DCompile entry point
// returns: for HLSL text that compiles, a blob holding a small header and then SPIR-V; for the
// rest, no code and a reason in text. SetUp resolves the entry point into a field before each
// test, and the tests call the compiler through it, directly or by way of the disassembling helper
// when offsets, bindings and semantics matter. Texts that could bring the process down are
// compiled in child processes, which report through their exit status.
class D3D11GlCompiler : public ::testing::Test
{
      protected:
	// Runs before each test on a fresh fixture. A failed ASSERT here makes GoogleTest skip the
	// test body, so the tests can call through the pointer without checking it.
	void SetUp() override
	{
		/* Kept loaded, as the back end keeps it. */
		module = dlopen(VEK_TEST_RUNDIR "/lib/libd3dcompiler_47.so",
				RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
		// The message is only evaluated when the assertion fails, so dlerror() is read right after
		// the dlopen that set it.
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
		// EXPECT rather than ASSERT: the fatal macros return from the enclosing function without a
		// value, which a function returning a string cannot do. The test is marked failed and the
		// code goes on, hence the null check on the blob below.
		EXPECT_EQ(hr, S_OK) << (errors ? (const char *)errors->GetBufferPointer() : "");
		if (errors)
			errors->Release();
		// An empty text makes every search for an expected line fail in the caller, so a shader
		// that did not compile cannot pass for one with the right layout.
		if (!code)
			return {};
		/* The SPIR-V after our header. */
		const auto *words = (const uint32_t *)code->GetBufferPointer() + 4;
		// The header takes four 32-bit words, left out at both ends of the range: a blob of 116
		// bytes is 29 words, of which the last 25 are SPIR-V. The 4 here and in the pointer above
		// must follow any change of the header's size.
		std::vector<uint32_t> spirv(words, words + code->GetBufferSize() / 4 - 4);
		// The words were copied into the vector, so the blob can go before the tools run.
		code->Release();

		spvtools::SpirvTools tools(SPV_ENV_OPENGL_4_5);
		std::string text_out;
		// The bindings and offsets are judged by the OpenGL 4.5 rules of the environment chosen
		// above. A failure here is recorded without stopping, so the disassembly is still
		// attempted and can appear in the caller's messages.
		EXPECT_TRUE(tools.Validate(spirv));
		// Friendly names turn numeric ids into names taken from the shader, such as %first or
		// %_Global, which the expected lines rely on.
		EXPECT_TRUE(tools.Disassemble(spirv, &text_out,
					      SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES |
						  SPV_BINARY_TO_TEXT_OPTION_NO_HEADER));
		return text_out;
	}

	void *module = nullptr;
	pD3DCompile compile = nullptr;
};

// Compiles one vertex and two pixel shaders, then checks each header field against the blob that
// carries it.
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
	// The entry with a null name ends the list. Only the third shader uses ONE, and it would not
	// compile without the definition.
	const D3D_SHADER_MACRO defines[] = {{"ONE", "1.0"}, {nullptr, nullptr}};
	for (const auto &c : cases) {
		ID3DBlob *code = nullptr, *errors = nullptr;
		// The compile call runs before the message is built, so the message can read the errors
		// blob that this same call filled in.
		ASSERT_EQ(compile(c.text, strlen(c.text), "", defines, nullptr, "main", c.target, 0,
				  0, &code, &errors),
			  S_OK)
		    << (errors ? (const char *)errors->GetBufferPointer() : "");
		ASSERT_NE(code, nullptr);
		// Success leaves the error blob unset, so there is nothing to release but the code.
		EXPECT_EQ(errors, nullptr);
		// Twenty bytes are the five words of a SPIR-V module's own header, the least a module can
		// have. The check must be fatal, as the copies below read from that range.
		ASSERT_GE(code->GetBufferSize(), sizeof(d3d11gl_code_header) + 20u);
		d3d11gl_code_header header;
		memcpy(&header, code->GetBufferPointer(), sizeof(header));
		EXPECT_EQ(header.magic, D3D11GL_CODE_MAGIC);
		EXPECT_EQ(header.version, D3D11GL_CODE_VERSION);
		// The target's first letter picks the stage: "vs_4_0" expects 0, "ps_4_0" expects 1.
		EXPECT_EQ(header.stage, c.target[0] == 'v' ? 0u : 1u);
		// The recorded size counts bytes, not words, and leaves the header out.
		EXPECT_EQ(header.spirv_size, code->GetBufferSize() - sizeof(header));
		uint32_t magic;
		memcpy(&magic, (const uint8_t *)code->GetBufferPointer() + sizeof(header), 4);
		// The SPIR-V magic number in the host's byte order, which shows that the module starts
		// directly after the header.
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
	// Only the identifier is looked for, so the rest of the wording may change freely.
	EXPECT_NE(std::string((const char *)errors->GetBufferPointer()).find("undefined_name"),
		  std::string::npos);
	errors->Release();

	// The same faulty text, now for a compute target, gives E_INVALIDARG and not E_FAIL: an
	// unsupported target takes precedence over errors in the text.
	EXPECT_EQ(compile(text, strlen(text), "", nullptr, nullptr, "main", "cs_5_0", 0, 0, &code,
			  &errors),
		  E_INVALIDARG);
}

/* glslang 12 crashes on a failed ++ or -- inside a call's arguments; the
 * shape is refused with a text, a macro included, and steps elsewhere still
 * compile. */
TEST_F(D3D11GlCompiler, StepsInsideCallArgumentsAreRefusedBeforeGlslang)
{
	// Where calls nest, the error names the innermost one: max(0, abs(v.p STEP)) is reported for
	// 'abs', with STEP already expanded to '++'. A '++' inside a comment does not count. The error
	// of a compiling row is left empty and not looked at.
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
		// The error blob may be null, and building a string from a null pointer is undefined, so
		// that case becomes an empty text.
		const std::string error =
		    errors ? std::string((const char *)errors->GetBufferPointer()) : "";
		EXPECT_EQ(hr, c.compiles ? S_OK : E_FAIL) << c.body << "\n" << error;
		// Code must be present exactly when the row compiles; a refusal that still handed back a
		// blob would fail here.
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

// Repeats a piece of any length: "f(" three times gives "f(f(f(", and a count of 0 gives an empty
// string.
std::string repeated(const char *piece, int count)
{
	std::string out;
	for (int i = 0; i < count; i++)
		out += piece;
	return out;
}

/* Thirty macros, each using the one below twice: a billion tokens. */
std::string doubling_macro_text()
{
	std::string text = "#define M0 1.0\n";
	// M1 becomes "M0 + M0", M2 uses M1 twice, and so on, so M30 stands for 2^30 = 1,073,741,824
	// copies of 1.0. The text stays at 31 short lines; the growth happens only where a macro is
	// used.
	for (int i = 1; i <= 30; i++)
		text += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " + M" +
			std::to_string(i - 1) + "\n";
	return text;
}

/* Texts that glslang's HLSL front end cannot survive (it crashes, overflows
 * its stack or expands without end) are refused with a reason; each is
 * compiled in a child, so that a crash fails only its case. Steps where
 * nothing takes their value, moderate nesting and macros still compile. */
TEST_F(D3D11GlCompiler, TextsTheFrontEndCannotSurviveAreRefused)
{
	const std::string prelude = "struct V { float4 p : POSITION; };\n"
				    "uniform float4 U; uniform float A[4]; uniform int I;\n";
	// The body is left open, so each row that appends to this must close the brace itself.
	const std::string entry = "float4 main(V v) : TARGET { ";
	// The accepted rows keep the limits from being too strict: 200 nested parentheses stay under
	// the 512 levels that 10,000 exceed, and SQ(M10) expands to 2 x 1,024 operands where M30 is
	// refused. In "i++, U++" the error names 'i++', the first of the two steps.
	const struct {
		const char *what;
		std::string text;
		const char *error; /* nullptr: compiles */
	} cases[] = {
	    {"a uniform array element stepped in a return",
	     prelude + entry + "int i = 0; return A[i]++; }", "the value of 'A[i]++'"},
	    {"a uniform stepped down in a return", prelude + entry + "return U--; }",
	     "the value of 'U--'"},
	    {"a constant stepped", prelude + entry + "return (1)++; }", "the value of '(1)++'"},
	    {"a step in a loop condition", prelude + entry + "while (U++) {} return 0; }",
	     "the value of 'U++'"},
	    {"a step in an index", prelude + entry + "return A[I++]; }", "the value of 'I++'"},
	    {"a step after a comma", prelude + entry + "float4 x; x = 1, U++; return x; }",
	     "the value of 'U++'"},
	    {"a step after a comma in a loop",
	     prelude + entry + "for (int i = 0; i < 2; i++, U++) {} return 0; }",
	     "the value of 'i++'"},
	    {"a step in a loop's condition", prelude + entry + "for (; U++; ) {} return 0; }",
	     "the value of 'U++'"},
	    {"a step hidden in a macro",
	     "#define BUMP(x) x++\n" + prelude + entry + "return BUMP(U); }", "the value of 'U++'"},
	    {"10,000 nested parentheses",
	     prelude + entry + "return " + repeated("(", 10000) + "U" + repeated(")", 10000) +
		 "; }",
	     "nests deeper than 512 levels"},
	    {"100,000 braces",
	     prelude + entry + repeated("{", 100000) + repeated("}", 100000) + " }",
	     "nests deeper than 512 levels"},
	    {"100,000 unary minus signs",
	     prelude + entry + "return " + repeated("- ", 100000) + "U; }",
	     "nests deeper than 512 levels"},
	    {"10,000 nested calls of a function",
	     prelude + "float4 f(float4 x) { return x; }\n" + entry + "return " +
		 repeated("f(", 10000) + "U" + repeated(")", 10000) + "; }",
	     "nests deeper than 512 levels"},
	    {"30 levels of doubling macros",
	     doubling_macro_text() + prelude + entry + "return M30; }",
	     "macro expansion produces too many tokens"},
	    {"doubling macros in a condition",
	     doubling_macro_text() + "#if M30\n#endif\n" + prelude + entry + "return 0; }",
	     "macro expansion produces too many tokens"},
	    {"doubling through a macro that names a function-like one",
	     "#define D(x) x x\n#define E D\n" + prelude + entry + "return " + repeated("E(", 30) +
		 "U" + repeated(")", 30) + "; }",
	     "macro expansion produces too many tokens"},
	    {"10,000 nested macro arguments",
	     "#define F(x) x\n" + prelude + entry + "return " + repeated("F(", 10000) + "U" +
		 repeated(")", 10000) + "; }",
	     "macro arguments nest too deeply"},
	    {"a constant named like a texture before it",
	     "Texture2D s; float s;\n" + entry + "return 0; }", "'s' is declared twice"},
	    {"a constant named like a structure, in a list",
	     "struct S { float a; }; float4 t, S[2];\n" + entry + "return 0; }",
	     "'S' is declared twice"},
	    {"a constant declared twice across a texture",
	     "float4 s; Texture2D<float4> t : register(t0); uniform float s;\n" + entry +
		 "return 0; }",
	     "'s' is declared twice"},
	    {"a constant named like a texture, then a byte that is no token",
	     "Texture2D s; float s \xc6 D;\n" + entry + "return 0; }", "'s' is declared twice"},
	    {"a type's word after a structure's body",
	     "struct {} int; float\n" + entry + "return 0; }", "'int' names a type"},
	    {"a parameter's direction ending the text", prelude + entry + "return 0; } in",
	     "the text ends in 'in'"},
	    {"globals, a structure, functions declared again and cbuffer members",
	     "struct S { float4 p : POSITION; } s; Texture2D<float4> t : register(t0);\n"
	     "SamplerState z; cbuffer C : register(b1) { float4 k; float4 m; };\n"
	     "static const float w[2] = {1, 2}, x = 3; uniform float4 y < string n = \"y\"; >;\n"
	     "float4 f(float4 a); float4 f(float4 a) { return a + y * k; }\n"
	     "float4 f(float a) { float4 s = a; return s; }\n"
	     "float4 main(S v) : TARGET { return f(t.Sample(z, v.p.xy)) + w[1] + x + m; }",
	     nullptr},
	    {"steps as statements and loop steps",
	     prelude + entry +
		 "float4 l = 0; float k[2] = {0, 0}; l++; k[1]--; if (I) l++; else l--;\n"
		 "for (int i = 0; i < 2; i++) { l.x++; } int j = 0; do j++; while (j < 2);\n"
		 "return l + ++l; }",
	     nullptr},
	    {"200 nested parentheses",
	     prelude + entry + "return " + repeated("(", 200) + "U" + repeated(")", 200) + "; }",
	     nullptr},
	    {"ten levels of doubling macros",
	     "#define M0 1.0\n#define M1 M0+M0\n#define M2 M1+M1\n#define M3 M2+M2\n"
	     "#define M4 M3+M3\n#define M5 M4+M4\n#define M6 M5+M5\n#define M7 M6+M6\n"
	     "#define M8 M7+M7\n#define M9 M8+M8\n#define M10 M9+M9\n#define SQ(x) ((x)*(x))\n" +
		 prelude + entry + "return SQ(M10); }",
	     nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Runs in the child, where results stored in variables would be lost to the parent. The
		// verdict is therefore reached here and handed over as an exit status.
		const auto compile_and_exit = [&] {
			ID3DBlob *code = nullptr, *errors = nullptr;
			const HRESULT hr =
			    compile(c.text.data(), c.text.size(), "hostile.hlsl", nullptr, nullptr,
				    "main", "ps_4_0", 0, 0, &code, &errors);
			const std::string error =
			    errors ? (const char *)errors->GetBufferPointer() : "";
			// GoogleTest captures the child's stderr and shows it when the expectation fails, so
			// the compiler's text is not lost.
			fprintf(stderr, "%s", error.c_str());
			// A refusal needs all three: E_FAIL, no code, and the expected reason within the text.
			// A refusal for another reason therefore fails the row.
			const bool as_expected =
			    c.error
				? hr == E_FAIL && !code && error.find(c.error) != std::string::npos
				: hr == S_OK && code;
			// _exit leaves at once, without exit handlers or static destructors inherited from the
			// parent. The blobs are not released, as the process ends here.
			_exit(as_expected ? 0 : 1);
		};
		// A crash ends the child by a signal, which is not an exit with code 0, so it fails this
		// row and the loop goes on. The empty pattern accepts whatever was written to stderr.
		EXPECT_EXIT(compile_and_exit(), ::testing::ExitedWithCode(0), "");
	}
}

/* HLSL's packing of the global constants, the texture and sampler numbers
 * in declaration order whatever order the code uses them in, and the
 * semantics kept on inputs and outputs. */
TEST_F(D3D11GlCompiler, ConstantsAndResourcesAsHlslPlacesThem)
{
	// Offsets follow from 16-byte registers that a vector may not straddle. A float at 0 and a
	// float2 at 4 end at 12, so a float3 moves to 16 and the matrix to 32. The three elements of
	// arr start at 16, 32 and 48; the last is 4 bytes long, so the next float sits at 52.
	// Textures, samplers and constants each count bindings from 0, so equal numbers across kinds
	// are expected.
	struct {
		const char *what;
		const char *text;
		std::vector<const char *> lines;
		// Rows that leave the target out are pixel shaders; the semantics row sets its own.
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
		// Each line is searched for on its own in the whole text, so neither their order nor other
		// decorations between them matter.
		for (const char *line : c.lines)
			EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
	}
}

} // namespace
