#pragma once

/* The shader compiler's interface: libd3dcompiler_NN.so exports D3DCompile,
 * which hands back byte code and error text as blobs. */

#include "layer-base.h"

struct ID3DBlob : IUnknown {
	D3D11GL_IID(0x8ba5fb08, 0x5195, 0x40e2, 0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02);
	virtual void *GetBufferPointer() = 0;
	virtual SIZE_T GetBufferSize() = 0;
};

struct D3D_SHADER_MACRO {
	const char *Name;
	const char *Definition;
};

/* Not called by this compiler: #include is refused. */
struct ID3DInclude;

typedef HRESULT (*pD3DCompile)(const void *src, SIZE_T size, const char *source_name,
			       const D3D_SHADER_MACRO *defines, ID3DInclude *include,
			       const char *entry_point, const char *target, UINT flags1,
			       UINT flags2, ID3DBlob **code, ID3DBlob **errors);

/* The byte code D3DCompile hands out: this header, then the SPIR-V module.
 * All fields little-endian. */
struct d3d11gl_code_header {
	uint32_t magic;      /* D3D11GL_CODE_MAGIC */
	uint32_t version;    /* D3D11GL_CODE_VERSION */
	uint32_t stage;      /* 0 vertex, 1 pixel */
	uint32_t spirv_size; /* bytes after the header */
};

inline constexpr uint32_t D3D11GL_CODE_MAGIC = 0x4342564b; /* "KVBC" */
inline constexpr uint32_t D3D11GL_CODE_VERSION = 1;
