/* Effect-language shaders the way shader creation takes them, without a
 * device: translated to HLSL text, parameters and vertex input elements, then
 * compiled by the layer's compiler. The first byte picks the stage, the rest
 * is the shader. */

#include "fuzz-common.hpp"

#include "d3d11-shaderprocessor.hpp"

#include <d3d11-gl/layer-compiler.h>

#include <cstdlib>
#include <cstring>

extern "C" HRESULT D3DCompile(const void *src, SIZE_T size, const char *source_name,
			      const D3D_SHADER_MACRO *defines, ID3DInclude *include,
			      const char *entry_point, const char *target, UINT flags1, UINT flags2,
			      ID3DBlob **code, ID3DBlob **errors);

namespace
{

/* SPIR-V on success, else no code and an error text ending in NUL. */
void compile(const std::string &hlsl, bool vertex)
{
	ID3DBlob *code = nullptr, *errors = nullptr;
	const HRESULT hr = D3DCompile(hlsl.data(), hlsl.size(), "fuzz.shader", nullptr, nullptr,
				      "main", vertex ? "vs_4_0" : "ps_4_0", 0, 0, &code, &errors);
	if (hr == S_OK) {
		d3d11gl_code_header header{};
		uint32_t magic = 0;
		if (!code || code->GetBufferSize() < sizeof(header) + 20 || errors)
			abort();
		memcpy(&header, code->GetBufferPointer(), sizeof(header));
		memcpy(&magic, (const uint8_t *)code->GetBufferPointer() + sizeof(header), 4);
		if (header.magic != D3D11GL_CODE_MAGIC ||
		    header.spirv_size != code->GetBufferSize() - sizeof(header) ||
		    magic != 0x07230203)
			abort();
		code->Release();
		return;
	}
	if (code)
		abort();
	if (errors) {
		const char *text = (const char *)errors->GetBufferPointer();
		const size_t size = errors->GetBufferSize();
		if (!size || text[size - 1])
			abort();
		errors->Release();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const bool vertex = !(data[0] & 1);
	const std::string text = fuzz::text(data + 1, size - 1);

	hlsl_translator t;
	try {
		t.translate(text.c_str(), "fuzz.shader");
		const std::string hlsl = t.write_hlsl();
		if (hlsl.compare(0, 8, "static c") != 0)
			abort();
		std::vector<gs_shader_param> params = t.collect_params();
		const uint32_t constant_size = layout_constant_positions(params);
		for (const gs_shader_param &param : params) {
			if (param.pos > constant_size)
				abort();
		}
		if (vertex) {
			for (const shader_input_element &el : t.collect_input_layout()) {
				if (el.semantic.empty())
					abort();
			}
		}
		compile(hlsl, vertex);
	} catch (const char *) {
	}
	return 0;
}
