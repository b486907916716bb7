/* D3DCompile: HLSL to SPIR-V through glslang's HLSL front end, for the
 * layer's GL 4.5 to load. */

#include "macro-budget.h"
#include "parse-guard.h"
#include "spirv-layout.h"

#include <d3d11-gl/layer-compiler.h>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace
{

// Starts with one reference, which passes to whoever receives the pointer from hand_out; the
// Release that brings the count to 0 deletes the object.
class blob final : public ID3DBlob
{
      public:
	explicit blob(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (riid == IUnknown::iid || riid == ID3DBlob::iid) {
			AddRef();
			*object = static_cast<ID3DBlob *>(this);
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	ULONG AddRef() override { return ++refs; }
	ULONG Release() override
	{
		// Kept in a local because the member can no longer be read once the object is deleted.
		ULONG left = --refs;
		if (!left)
			delete this;
		return left;
	}
	void *GetBufferPointer() override { return bytes.data(); }
	SIZE_T GetBufferSize() override { return bytes.size(); }

      private:
	std::vector<uint8_t> bytes;
	std::atomic<ULONG> refs{1};
};

// With a null `out` the bytes are dropped. A failed allocation stores null, which D3DCompile turns
// into E_OUTOFMEMORY for the code, while for error text the caller just gets no message.
void hand_out(ID3DBlob **out, std::vector<uint8_t> bytes)
{
	if (out)
		*out = new (std::nothrow) blob(std::move(bytes));
}

void hand_out_text(ID3DBlob **out, const std::string &text)
{
	std::vector<uint8_t> bytes(text.begin(), text.end());
	// The ending NUL lets the buffer be read as a C string; GetBufferSize counts it.
	bytes.push_back(0);
	hand_out(out, std::move(bytes));
}

/* "vs_4_0" and the like; only the stage letters matter to SPIR-V. */
bool stage_of(const char *target, EShLanguage *stage)
{
	if (!target)
		return false;
	// A target of another stage, such as "gs_4_0", fails here and becomes E_INVALIDARG.
	if (!strncmp(target, "vs_", 3))
		*stage = EShLangVertex;
	else if (!strncmp(target, "ps_", 3))
		*stage = EShLangFragment;
	else
		return false;
	return true;
}

// Borrowed pointers. glslang keeps the addresses of these members rather than copies, so the
// struct and its text must outlive a TShader set up from it.
struct shader_input {
	const char *text;
	int length;
	const char *name;
	const char *preamble;
	const char *entry_point;
};

// Both the trial preprocessing and the real parse are set up here, so that the text is checked
// under the settings it is parsed with.
void set_up(glslang::TShader &shader, const shader_input &in, EShLanguage stage)
{
	shader.setStringsWithLengthsAndNames(&in.text, &in.length, &in.name, 1);
	shader.setPreamble(in.preamble);
	shader.setEntryPoint(in.entry_point);
	shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientOpenGL, 100);
	shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
	shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
	/* Inputs and outputs keep their semantics, so the layer can match a
	 * vertex output to a pixel input by name. */
	shader.setEnvTargetHlslFunctionality1();
	// These ask for automatic numbers; mapIO assigns them after linking.
	shader.setAutoMapLocations(true);
	shader.setAutoMapBindings(true);
	shader.setHlslIoMapping(true);
}

/* What glslang must not be given (see macro-budget.h and parse-guard.h);
 * empty when the text may be parsed. A text that does not preprocess is
 * refused with the preprocessor's errors: the parse would fail on them too,
 * but only after reaching the shapes the scan below could not look for. */
std::string refuse_before_parsing(const shader_input &in, EShLanguage stage, EShMessages messages)
{
	// Has to come first: the preprocessing below expands the macros itself and would already pay
	// for a runaway expansion.
	std::string overrun = find_macro_overrun(in.preamble, in.text, (size_t)in.length);
	if (!overrun.empty())
		return overrun;
	glslang::TShader shader(stage);
	set_up(shader, in, stage);
	std::string preprocessed;
	// Makes an #include fail, so the text must be complete in itself.
	glslang::TShader::ForbidIncluder no_includes;
	if (!shader.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, messages,
			       &preprocessed, no_includes)) {
		const std::string log = shader.getInfoLog();
		// An empty result means accepted, so a failure with an empty log needs a text of its own.
		return log.empty() ? "error: the text does not preprocess\n" : log;
	}
	return find_unparseable_shape(preprocessed);
}

std::once_flag initialised;

/* glslang keeps process-wide tables; they go with the library. */
__attribute__((destructor)) void finalise()
{
	bool used = true;
	// The lambda runs only if no compile has used the flag before; `used` then turns false and
	// there is nothing to finalise.
	std::call_once(initialised, [&] { used = false; });
	if (used)
		glslang::FinalizeProcess();
}

} // namespace

extern "C" D3D11GL_EXPORT HRESULT D3DCompile(const void *src, SIZE_T size, const char *source_name,
					     const D3D_SHADER_MACRO *defines, ID3DInclude *include,
					     const char *entry_point, const char *target,
					     UINT flags1, UINT flags2, ID3DBlob **code,
					     ID3DBlob **errors)
{
	// Cleared before the arguments are checked, so that an early return leaves no stale pointer
	// behind.
	if (code)
		*code = nullptr;
	if (errors)
		*errors = nullptr;
	EShLanguage stage;
	if (!src || !entry_point || !code || !stage_of(target, &stage))
		return E_INVALIDARG;

	std::call_once(initialised, [] { glslang::InitializeProcess(); });

	std::string preamble;
	// The list ends at a null Name, and a null Definition defines an empty macro. {"LIGHTS", "4"}
	// becomes "#define LIGHTS 4".
	for (const D3D_SHADER_MACRO *d = defines; d && d->Name; d++)
		preamble += std::string("#define ") + d->Name + " " +
			    (d->Definition ? d->Definition : "") + "\n";

	const char *text = static_cast<const char *>(src);
	const int length = (int)size;
	const char *name = source_name ? source_name : "";
	const shader_input input{text, length, name, preamble.c_str(), entry_point};
	const auto messages = (EShMessages)(EShMsgReadHlsl | EShMsgSpvRules);
	const std::string refused = refuse_before_parsing(input, stage, messages);
	if (!refused.empty()) {
		hand_out_text(errors, std::string(name) + ": " + refused);
		return E_FAIL;
	}

	glslang::TShader shader(stage);
	set_up(shader, input, stage);
	if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
		hand_out_text(errors, shader.getInfoLog());
		return E_FAIL;
	}
	// Declared after the shader so that it is destroyed before it, as glslang requires.
	glslang::TProgram program;
	program.addShader(&shader);
	if (!program.link(messages) || !program.mapIO()) {
		hand_out_text(errors, program.getInfoLog());
		return E_FAIL;
	}

	std::vector<unsigned> spirv;
	glslang::GlslangToSpv(*program.getIntermediate(stage), spirv);
	if (!apply_hlsl_layout(spirv)) {
		hand_out_text(errors, "error: the constants' layout could not be applied\n");
		return E_FAIL;
	}
	// Made after the layout pass, so that the size matches the final words: 100 words give a
	// spirv_size of 400. The stage is 0 for vertex and 1 for pixel.
	const d3d11gl_code_header header{D3D11GL_CODE_MAGIC, D3D11GL_CODE_VERSION,
					 stage == EShLangVertex ? 0u : 1u,
					 (uint32_t)(spirv.size() * sizeof(unsigned))};
	std::vector<uint8_t> bytes(sizeof(header) + header.spirv_size);
	memcpy(bytes.data(), &header, sizeof(header));
	memcpy(bytes.data() + sizeof(header), spirv.data(), header.spirv_size);
	hand_out(code, std::move(bytes));
	return *code ? S_OK : E_OUTOFMEMORY;
}
