/*
 * Compiles one HLSL text as a vertex or pixel shader with entry point main, and aborts the process
 * when the returned blobs contradict the result code. Rejected text is a normal outcome, and blobs
 * that pass the checks are released so that repeated runs do not pile them up.
 */
#pragma once

/* The layer's D3DCompile with what its answer must hold: SPIR-V behind the
 * layer's header on success, else no code and an error text ending in NUL. */

#include <d3d11-gl/layer-compiler.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" HRESULT D3DCompile(const void *src, SIZE_T size, const char *source_name,
			      const D3D_SHADER_MACRO *defines, ID3DInclude *include,
			      const char *entry_point, const char *target, UINT flags1, UINT flags2,
			      ID3DBlob **code, ID3DBlob **errors);

namespace fuzz
{

inline void compile_hlsl(const std::string &hlsl, bool vertex,
			 const D3D_SHADER_MACRO *defines = nullptr)
{
	ID3DBlob *code = nullptr, *errors = nullptr;
	const HRESULT hr = D3DCompile(hlsl.data(), hlsl.size(), "fuzz.shader", defines, nullptr,
				      "main", vertex ? "vs_4_0" : "ps_4_0", 0, 0, &code, &errors);
	if (hr == S_OK) {
		d3d11gl_code_header header{};
		uint32_t magic = 0;
		// 20 bytes are the five 32-bit words of a SPIR-V module's header. An error blob beside
		// S_OK also aborts, even if it held only warnings.
		if (!code || code->GetBufferSize() < sizeof(header) + 20 || errors)
			abort();
		memcpy(&header, code->GetBufferPointer(), sizeof(header));
		memcpy(&magic, (const uint8_t *)code->GetBufferPointer() + sizeof(header), 4);
		// The size must match exactly: a blob of 100 bytes more than the header must state 100.
		if (header.magic != D3D11GL_CODE_MAGIC ||
		    header.spirv_size != code->GetBufferSize() - sizeof(header) ||
		    magic != 0x07230203)
			abort();
		code->Release();
		return;
	}
	if (code)
		abort();
	// A failure may come without an error text; one that is there must not be empty. Size is
	// tested first, so size - 1 cannot wrap.
	if (errors) {
		const char *text = (const char *)errors->GetBufferPointer();
		const size_t size = errors->GetBufferSize();
		if (!size || text[size - 1])
			abort();
		errors->Release();
	}
}

} // namespace fuzz
