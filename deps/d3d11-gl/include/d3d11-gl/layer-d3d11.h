#pragma once

/* The Direct3D 11 part of the layer: device, immediate context, state
 * objects, resources (textures and buffers), their views and sampler states.
 * All devices of the process share one GL context, so any device opens
 * another's shared texture. Conventions inside the layer are Direct3D's: row 0 of a
 * texture is its top row, clip depth runs 0 to 1. */

#include "layer-dxgi.h"

enum D3D_FEATURE_LEVEL : uint32_t {
	D3D_FEATURE_LEVEL_9_1 = 0x9100,
	D3D_FEATURE_LEVEL_9_2 = 0x9200,
	D3D_FEATURE_LEVEL_9_3 = 0x9300,
	D3D_FEATURE_LEVEL_10_0 = 0xa000,
	D3D_FEATURE_LEVEL_10_1 = 0xa100,
	D3D_FEATURE_LEVEL_11_0 = 0xb000,
	D3D_FEATURE_LEVEL_11_1 = 0xb100,
};

enum D3D_DRIVER_TYPE : uint32_t {
	D3D_DRIVER_TYPE_UNKNOWN = 0,
	D3D_DRIVER_TYPE_HARDWARE = 1,
};

inline constexpr UINT D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20;
inline constexpr UINT D3D11_SDK_VERSION = 7;

enum D3D11_FORMAT_SUPPORT : uint32_t {
	D3D11_FORMAT_SUPPORT_BUFFER = 0x1,
	D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20,
	D3D11_FORMAT_SUPPORT_TEXTURE3D = 0x40,
	D3D11_FORMAT_SUPPORT_TEXTURECUBE = 0x80,
	D3D11_FORMAT_SUPPORT_SHADER_SAMPLE = 0x200,
	D3D11_FORMAT_SUPPORT_MIP = 0x1000,
	D3D11_FORMAT_SUPPORT_RENDER_TARGET = 0x4000,
	D3D11_FORMAT_SUPPORT_BLENDABLE = 0x8000,
	D3D11_FORMAT_SUPPORT_DEPTH_STENCIL = 0x10000,
};

enum D3D11_FEATURE : uint32_t {
	D3D11_FEATURE_D3D11_OPTIONS = 7,
};

struct D3D11_FEATURE_DATA_D3D11_OPTIONS {
	BOOL OutputMergerLogicOp;
	BOOL UAVOnlyRenderingForcedSampleCount;
	BOOL DiscardAPIsSeenByDriver;
	BOOL FlagsForUpdateAndCopySeenByDriver;
	BOOL ClearView;
	BOOL CopyWithOverlap;
	BOOL ConstantBufferPartialUpdate;
	BOOL ConstantBufferOffsetting;
	BOOL MapNoOverwriteOnDynamicConstantBuffer;
	BOOL MapNoOverwriteOnDynamicBufferSRV;
	BOOL MultisampleRTVWithForcedSampleCountOne;
	BOOL SAD4ShaderInstructions;
	BOOL ExtendedDoublesShaderInstructions;
	BOOL ExtendedResourceSharing;
};

enum D3D11_BLEND : uint32_t {
	D3D11_BLEND_ZERO = 1,
	D3D11_BLEND_ONE = 2,
	D3D11_BLEND_SRC_COLOR = 3,
	D3D11_BLEND_INV_SRC_COLOR = 4,
	D3D11_BLEND_SRC_ALPHA = 5,
	D3D11_BLEND_INV_SRC_ALPHA = 6,
	D3D11_BLEND_DEST_ALPHA = 7,
	D3D11_BLEND_INV_DEST_ALPHA = 8,
	D3D11_BLEND_DEST_COLOR = 9,
	D3D11_BLEND_INV_DEST_COLOR = 10,
	D3D11_BLEND_SRC_ALPHA_SAT = 11,
};

enum D3D11_BLEND_OP : uint32_t {
	D3D11_BLEND_OP_ADD = 1,
	D3D11_BLEND_OP_SUBTRACT = 2,
	D3D11_BLEND_OP_REV_SUBTRACT = 3,
	D3D11_BLEND_OP_MIN = 4,
	D3D11_BLEND_OP_MAX = 5,
};

enum D3D11_COMPARISON_FUNC : uint32_t {
	D3D11_COMPARISON_NEVER = 1,
	D3D11_COMPARISON_LESS = 2,
	D3D11_COMPARISON_EQUAL = 3,
	D3D11_COMPARISON_LESS_EQUAL = 4,
	D3D11_COMPARISON_GREATER = 5,
	D3D11_COMPARISON_NOT_EQUAL = 6,
	D3D11_COMPARISON_GREATER_EQUAL = 7,
	D3D11_COMPARISON_ALWAYS = 8,
};

enum D3D11_STENCIL_OP : uint32_t {
	D3D11_STENCIL_OP_KEEP = 1,
	D3D11_STENCIL_OP_ZERO = 2,
	D3D11_STENCIL_OP_REPLACE = 3,
	D3D11_STENCIL_OP_INCR_SAT = 4,
	D3D11_STENCIL_OP_DECR_SAT = 5,
	D3D11_STENCIL_OP_INVERT = 6,
	D3D11_STENCIL_OP_INCR = 7,
	D3D11_STENCIL_OP_DECR = 8,
};

enum D3D11_FILL_MODE : uint32_t {
	D3D11_FILL_WIREFRAME = 2,
	D3D11_FILL_SOLID = 3,
};

enum D3D11_CULL_MODE : uint32_t {
	D3D11_CULL_NONE = 1,
	D3D11_CULL_FRONT = 2,
	D3D11_CULL_BACK = 3,
};

enum D3D11_DEPTH_WRITE_MASK : uint32_t {
	D3D11_DEPTH_WRITE_MASK_ZERO = 0,
	D3D11_DEPTH_WRITE_MASK_ALL = 1,
};

enum D3D11_COLOR_WRITE_ENABLE : uint8_t {
	D3D11_COLOR_WRITE_ENABLE_RED = 1,
	D3D11_COLOR_WRITE_ENABLE_GREEN = 2,
	D3D11_COLOR_WRITE_ENABLE_BLUE = 4,
	D3D11_COLOR_WRITE_ENABLE_ALPHA = 8,
	D3D11_COLOR_WRITE_ENABLE_ALL = 15,
};

struct D3D11_RENDER_TARGET_BLEND_DESC {
	BOOL BlendEnable;
	D3D11_BLEND SrcBlend;
	D3D11_BLEND DestBlend;
	D3D11_BLEND_OP BlendOp;
	D3D11_BLEND SrcBlendAlpha;
	D3D11_BLEND DestBlendAlpha;
	D3D11_BLEND_OP BlendOpAlpha;
	UINT8 RenderTargetWriteMask;
};

struct D3D11_BLEND_DESC {
	BOOL AlphaToCoverageEnable;
	BOOL IndependentBlendEnable;
	D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};

struct D3D11_RASTERIZER_DESC {
	D3D11_FILL_MODE FillMode;
	D3D11_CULL_MODE CullMode;
	BOOL FrontCounterClockwise;
	INT DepthBias;
	FLOAT DepthBiasClamp;
	FLOAT SlopeScaledDepthBias;
	BOOL DepthClipEnable;
	BOOL ScissorEnable;
	BOOL MultisampleEnable;
	BOOL AntialiasedLineEnable;
};

struct D3D11_DEPTH_STENCILOP_DESC {
	D3D11_STENCIL_OP StencilFailOp;
	D3D11_STENCIL_OP StencilDepthFailOp;
	D3D11_STENCIL_OP StencilPassOp;
	D3D11_COMPARISON_FUNC StencilFunc;
};

struct D3D11_DEPTH_STENCIL_DESC {
	BOOL DepthEnable;
	D3D11_DEPTH_WRITE_MASK DepthWriteMask;
	D3D11_COMPARISON_FUNC DepthFunc;
	BOOL StencilEnable;
	UINT8 StencilReadMask;
	UINT8 StencilWriteMask;
	D3D11_DEPTH_STENCILOP_DESC FrontFace;
	D3D11_DEPTH_STENCILOP_DESC BackFace;
};

struct D3D11_VIEWPORT {
	FLOAT TopLeftX;
	FLOAT TopLeftY;
	FLOAT Width;
	FLOAT Height;
	FLOAT MinDepth;
	FLOAT MaxDepth;
};

typedef RECT D3D11_RECT;

inline constexpr UINT D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE = 16;

enum D3D11_USAGE : uint32_t {
	D3D11_USAGE_DEFAULT = 0,
	D3D11_USAGE_IMMUTABLE = 1,
	D3D11_USAGE_DYNAMIC = 2,
	D3D11_USAGE_STAGING = 3,
};

enum D3D11_BIND_FLAG : uint32_t {
	D3D11_BIND_VERTEX_BUFFER = 0x1,
	D3D11_BIND_INDEX_BUFFER = 0x2,
	D3D11_BIND_CONSTANT_BUFFER = 0x4,
	D3D11_BIND_SHADER_RESOURCE = 0x8,
	D3D11_BIND_RENDER_TARGET = 0x20,
	D3D11_BIND_DEPTH_STENCIL = 0x40,
};

enum D3D11_CPU_ACCESS_FLAG : uint32_t {
	D3D11_CPU_ACCESS_WRITE = 0x10000,
	D3D11_CPU_ACCESS_READ = 0x20000,
};

enum D3D11_RESOURCE_MISC_FLAG : uint32_t {
	D3D11_RESOURCE_MISC_SHARED = 0x2,
	D3D11_RESOURCE_MISC_TEXTURECUBE = 0x4,
	D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX = 0x100,
	D3D11_RESOURCE_MISC_GDI_COMPATIBLE = 0x200,
	D3D11_RESOURCE_MISC_SHARED_NTHANDLE = 0x800,
};

enum D3D11_RESOURCE_DIMENSION : uint32_t {
	D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
	D3D11_RESOURCE_DIMENSION_BUFFER = 1,
	D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
	D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

enum D3D11_MAP : uint32_t {
	D3D11_MAP_READ = 1,
	D3D11_MAP_WRITE = 2,
	D3D11_MAP_READ_WRITE = 3,
	D3D11_MAP_WRITE_DISCARD = 4,
	D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

inline constexpr UINT D3D11_MAP_FLAG_DO_NOT_WAIT = 0x100000;
inline constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = (HRESULT)0x887A000Au;

enum D3D11_SRV_DIMENSION : uint32_t {
	D3D11_SRV_DIMENSION_TEXTURE2D = 4,
	D3D11_SRV_DIMENSION_TEXTURE2DARRAY = 5,
	D3D11_SRV_DIMENSION_TEXTURE3D = 8,
	D3D11_SRV_DIMENSION_TEXTURECUBE = 9,
};

enum D3D11_RTV_DIMENSION : uint32_t {
	D3D11_RTV_DIMENSION_TEXTURE2D = 4,
	D3D11_RTV_DIMENSION_TEXTURE2DARRAY = 5,
	D3D11_RTV_DIMENSION_TEXTURE3D = 8,
};

enum D3D11_DSV_DIMENSION : uint32_t {
	D3D11_DSV_DIMENSION_TEXTURE2D = 3,
};

enum D3D11_CLEAR_FLAG : uint32_t {
	D3D11_CLEAR_DEPTH = 0x1,
	D3D11_CLEAR_STENCIL = 0x2,
};

/* Bit 0 linear mip, bit 2 linear magnification, bit 4 linear
 * minification; anisotropic sets them all and 0x40. */
enum D3D11_FILTER : uint32_t {
	D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
	D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR = 0x1,
	D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT = 0x4,
	D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR = 0x5,
	D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT = 0x10,
	D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 0x11,
	D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
	D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
	D3D11_FILTER_ANISOTROPIC = 0x55,
};

enum D3D11_TEXTURE_ADDRESS_MODE : uint32_t {
	D3D11_TEXTURE_ADDRESS_WRAP = 1,
	D3D11_TEXTURE_ADDRESS_MIRROR = 2,
	D3D11_TEXTURE_ADDRESS_CLAMP = 3,
	D3D11_TEXTURE_ADDRESS_BORDER = 4,
	D3D11_TEXTURE_ADDRESS_MIRROR_ONCE = 5,
};

struct DXGI_SAMPLE_DESC {
	UINT Count;
	UINT Quality;
};

struct D3D11_TEXTURE2D_DESC {
	UINT Width;
	UINT Height;
	UINT MipLevels; /* 0: the full chain */
	UINT ArraySize;
	DXGI_FORMAT Format;
	DXGI_SAMPLE_DESC SampleDesc;
	D3D11_USAGE Usage;
	UINT BindFlags;
	UINT CPUAccessFlags;
	UINT MiscFlags;
};

struct D3D11_TEXTURE3D_DESC {
	UINT Width;
	UINT Height;
	UINT Depth;
	UINT MipLevels;
	DXGI_FORMAT Format;
	D3D11_USAGE Usage;
	UINT BindFlags;
	UINT CPUAccessFlags;
	UINT MiscFlags;
};

struct D3D11_BUFFER_DESC {
	UINT ByteWidth;
	D3D11_USAGE Usage;
	UINT BindFlags;
	UINT CPUAccessFlags;
	UINT MiscFlags;
	UINT StructureByteStride;
};

struct D3D11_SUBRESOURCE_DATA {
	const void *pSysMem;
	UINT SysMemPitch;
	UINT SysMemSlicePitch;
};

struct D3D11_MAPPED_SUBRESOURCE {
	void *pData;
	UINT RowPitch;
	UINT DepthPitch;
};

struct D3D11_BOX {
	UINT left;
	UINT top;
	UINT front;
	UINT right;
	UINT bottom;
	UINT back;
};

struct D3D11_TEX2D_SRV {
	UINT MostDetailedMip;
	UINT MipLevels;
};

struct D3D11_TEX2D_ARRAY_SRV {
	UINT MostDetailedMip;
	UINT MipLevels;
	UINT FirstArraySlice;
	UINT ArraySize;
};

struct D3D11_SHADER_RESOURCE_VIEW_DESC {
	DXGI_FORMAT Format;
	D3D11_SRV_DIMENSION ViewDimension;
	union {
		D3D11_TEX2D_SRV Texture2D;
		D3D11_TEX2D_ARRAY_SRV Texture2DArray;
		D3D11_TEX2D_SRV Texture3D;
		D3D11_TEX2D_SRV TextureCube;
	};
};

struct D3D11_TEX2D_RTV {
	UINT MipSlice;
};

struct D3D11_TEX2D_ARRAY_RTV {
	UINT MipSlice;
	UINT FirstArraySlice;
	UINT ArraySize;
};

struct D3D11_TEX3D_RTV {
	UINT MipSlice;
	UINT FirstWSlice;
	UINT WSize;
};

struct D3D11_RENDER_TARGET_VIEW_DESC {
	DXGI_FORMAT Format;
	D3D11_RTV_DIMENSION ViewDimension;
	union {
		D3D11_TEX2D_RTV Texture2D;
		D3D11_TEX2D_ARRAY_RTV Texture2DArray;
		D3D11_TEX3D_RTV Texture3D;
	};
};

struct D3D11_DEPTH_STENCIL_VIEW_DESC {
	DXGI_FORMAT Format;
	D3D11_DSV_DIMENSION ViewDimension;
	UINT Flags;
	union {
		D3D11_TEX2D_RTV Texture2D;
	};
};

struct D3D11_SAMPLER_DESC {
	D3D11_FILTER Filter;
	D3D11_TEXTURE_ADDRESS_MODE AddressU;
	D3D11_TEXTURE_ADDRESS_MODE AddressV;
	D3D11_TEXTURE_ADDRESS_MODE AddressW;
	FLOAT MipLODBias;
	UINT MaxAnisotropy;
	D3D11_COMPARISON_FUNC ComparisonFunc;
	FLOAT BorderColor[4];
	FLOAT MinLOD;
	FLOAT MaxLOD;
};

inline constexpr UINT D3D11_CALC_SUBRESOURCE(UINT mip, UINT slice, UINT levels)
{
	return mip + slice * levels;
}

enum D3D11_PRIMITIVE_TOPOLOGY : uint32_t {
	D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
	D3D11_PRIMITIVE_TOPOLOGY_POINTLIST = 1,
	D3D11_PRIMITIVE_TOPOLOGY_LINELIST = 2,
	D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP = 3,
	D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
	D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
};

enum D3D11_INPUT_CLASSIFICATION : uint32_t {
	D3D11_INPUT_PER_VERTEX_DATA = 0,
	D3D11_INPUT_PER_INSTANCE_DATA = 1,
};

inline constexpr UINT D3D11_APPEND_ALIGNED_ELEMENT = 0xffffffff;
inline constexpr UINT D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT = 32;
inline constexpr UINT D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT = 14;
inline constexpr UINT D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT = 128;
inline constexpr UINT D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT = 16;
inline constexpr UINT D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT = 8;

/* Vertex input formats: 32-bit floats of one to four parts, and four
 * normalised bytes (RGBA or BGRA order). */
struct D3D11_INPUT_ELEMENT_DESC {
	const char *SemanticName;
	UINT SemanticIndex;
	DXGI_FORMAT Format;
	UINT InputSlot;
	UINT AlignedByteOffset;
	D3D11_INPUT_CLASSIFICATION InputSlotClass;
	UINT InstanceDataStepRate;
};

enum D3D11_QUERY : uint32_t {
	D3D11_QUERY_EVENT = 0,
	D3D11_QUERY_OCCLUSION = 1,
	D3D11_QUERY_TIMESTAMP = 2,
	D3D11_QUERY_TIMESTAMP_DISJOINT = 3,
};

struct D3D11_QUERY_DESC {
	D3D11_QUERY Query;
	UINT MiscFlags;
};

/* Timestamps count nanoseconds (GL's timer queries): the frequency is
 * always 1,000,000,000 and nothing is ever disjoint. */
struct D3D11_QUERY_DATA_TIMESTAMP_DISJOINT {
	UINT64 Frequency;
	BOOL Disjoint;
};

struct ID3D11ClassLinkage;
struct ID3D11ClassInstance;

struct ID3D11Device;

struct ID3D11DeviceChild : IUnknown {
	D3D11GL_IID(0x1841e5c8, 0x16b0, 0x489b, 0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae);
	/* Add-referenced, as every getter that hands out an interface. */
	virtual void GetDevice(ID3D11Device **device) = 0;
};

struct ID3D11BlendState : ID3D11DeviceChild {
	D3D11GL_IID(0x75b68faa, 0x347d, 0x4159, 0x8f, 0x45, 0xa0, 0x64, 0x0f, 0x01, 0xcd, 0x9a);
	virtual void GetDesc(D3D11_BLEND_DESC *desc) = 0;
};

struct ID3D11RasterizerState : ID3D11DeviceChild {
	D3D11GL_IID(0x9bb4ab81, 0xab1a, 0x4d8f, 0xb5, 0x06, 0xfc, 0x04, 0x20, 0x0b, 0x6e, 0xe7);
	virtual void GetDesc(D3D11_RASTERIZER_DESC *desc) = 0;
};

struct ID3D11DepthStencilState : ID3D11DeviceChild {
	D3D11GL_IID(0x03823efb, 0x8d8f, 0x4e1c, 0x9a, 0xa2, 0xf6, 0x4b, 0xb2, 0xcb, 0xfd, 0xf1);
	virtual void GetDesc(D3D11_DEPTH_STENCIL_DESC *desc) = 0;
};

/* Resources and views know their device; a view holds a reference on its
 * resource. */
struct ID3D11Resource : ID3D11DeviceChild {
	D3D11GL_IID(0xdc8e63f3, 0xd12b, 0x4952, 0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d);
	virtual void GetType(D3D11_RESOURCE_DIMENSION *dimension) = 0;
	virtual void SetEvictionPriority(UINT priority) = 0;
	virtual UINT GetEvictionPriority() = 0;
};

struct ID3D11Texture2D : ID3D11Resource {
	D3D11GL_IID(0x6f15aaf2, 0xd208, 0x4e89, 0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c);
	/* MipLevels as made: the full chain's count when 0 was asked. */
	virtual void GetDesc(D3D11_TEXTURE2D_DESC *desc) = 0;
};

struct ID3D11Texture3D : ID3D11Resource {
	D3D11GL_IID(0x037e866e, 0xf56d, 0x4357, 0xa8, 0xaf, 0x9d, 0xab, 0xbe, 0x6e, 0x25, 0x0e);
	virtual void GetDesc(D3D11_TEXTURE3D_DESC *desc) = 0;
};

struct ID3D11Buffer : ID3D11Resource {
	D3D11GL_IID(0x48570b85, 0xd1ee, 0x4fcd, 0xa2, 0x50, 0xeb, 0x35, 0x07, 0x22, 0xb0, 0x37);
	virtual void GetDesc(D3D11_BUFFER_DESC *desc) = 0;
};

struct ID3D11View : ID3D11DeviceChild {
	D3D11GL_IID(0x839d1216, 0xbb2e, 0x412b, 0xb7, 0xf4, 0xa9, 0xdb, 0xeb, 0xe0, 0x8e, 0xd1);
	virtual void GetResource(ID3D11Resource **resource) = 0;
};

struct ID3D11ShaderResourceView : ID3D11View {
	D3D11GL_IID(0xb0e06fe0, 0x8192, 0x4e1a, 0xb1, 0xca, 0x36, 0xd7, 0x41, 0x47, 0x10, 0xb2);
	virtual void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC *desc) = 0;
};

struct ID3D11RenderTargetView : ID3D11View {
	D3D11GL_IID(0xdfdba067, 0x0b8d, 0x4865, 0x87, 0x5b, 0xd7, 0xb4, 0x51, 0x6c, 0xc1, 0x64);
	virtual void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC *desc) = 0;
};

struct ID3D11DepthStencilView : ID3D11View {
	D3D11GL_IID(0x9fdac92a, 0x1876, 0x48c3, 0xaf, 0xad, 0x25, 0xb9, 0x4f, 0x84, 0xa9, 0xb6);
	virtual void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC *desc) = 0;
};

struct ID3D11SamplerState : ID3D11DeviceChild {
	D3D11GL_IID(0xda6fea51, 0x564c, 0x4487, 0x98, 0x10, 0xf0, 0xd0, 0xf9, 0xb4, 0xe3, 0xa5);
	virtual void GetDesc(D3D11_SAMPLER_DESC *desc) = 0;
};

/* Shaders hold the byte code's GLSL, compiled at creation. */
struct ID3D11VertexShader : ID3D11DeviceChild {
	D3D11GL_IID(0x3b301d64, 0xd678, 0x4289, 0x88, 0x97, 0x22, 0xf8, 0x92, 0x8b, 0x72, 0xf3);
};

struct ID3D11PixelShader : ID3D11DeviceChild {
	D3D11GL_IID(0xea82e40d, 0x51dc, 0x4f33, 0x93, 0xd4, 0xdb, 0x7c, 0x91, 0x25, 0xae, 0x8c);
};

/* Which vertex input each element feeds, matched by semantic and index
 * against the vertex shader's byte code given at creation. */
struct ID3D11InputLayout : ID3D11DeviceChild {
	D3D11GL_IID(0xe4819ddc, 0x4cf0, 0x4025, 0xbd, 0x26, 0x5d, 0xe8, 0x2a, 0x3e, 0x07, 0xb7);
};

struct ID3D11Asynchronous : ID3D11DeviceChild {
	D3D11GL_IID(0x4b35d0cd, 0x1e15, 0x4258, 0x9c, 0x98, 0x1b, 0x13, 0x33, 0xf6, 0xdd, 0x3b);
	virtual UINT GetDataSize() = 0;
};

/* Timestamp and timestamp-disjoint queries only. */
struct ID3D11Query : ID3D11Asynchronous {
	D3D11GL_IID(0xd6c00747, 0x87b7, 0x425e, 0xb8, 0x4d, 0x44, 0xd1, 0x08, 0x56, 0x0a, 0xfd);
	virtual void GetDesc(D3D11_QUERY_DESC *desc) = 0;
};

struct ID3D11DeviceContext : ID3D11DeviceChild {
	D3D11GL_IID(0xc0bfa96c, 0xe089, 0x44fb, 0x8e, 0xaf, 0x26, 0xf8, 0x79, 0x61, 0x90, 0xda);
	virtual void RSSetViewports(UINT count, const D3D11_VIEWPORT *viewports) = 0;
	virtual void RSGetViewports(UINT *count, D3D11_VIEWPORT *viewports) = 0;
	virtual void RSSetScissorRects(UINT count, const D3D11_RECT *rects) = 0;
	virtual void RSGetScissorRects(UINT *count, D3D11_RECT *rects) = 0;
	virtual void RSSetState(ID3D11RasterizerState *state) = 0;
	virtual void RSGetState(ID3D11RasterizerState **state) = 0;
	virtual void OMSetBlendState(ID3D11BlendState *state, const FLOAT blend_factor[4],
				     UINT sample_mask) = 0;
	virtual void OMGetBlendState(ID3D11BlendState **state, FLOAT blend_factor[4],
				     UINT *sample_mask) = 0;
	virtual void OMSetDepthStencilState(ID3D11DepthStencilState *state, UINT stencil_ref) = 0;
	virtual void OMGetDepthStencilState(ID3D11DepthStencilState **state, UINT *stencil_ref) = 0;
	/* Unbinds every state and resource: the context's values at creation. */
	virtual void ClearState() = 0;
	/* Returns once the GL work sent so far has been handed to the driver. */
	virtual void Flush() = 0;

	/* Dynamic resources map with write-discard only (layer memory, uploaded
	 * at Unmap); staging ones map their layer memory, which the copies into
	 * them have filled before they returned. */
	virtual HRESULT Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
			    D3D11_MAPPED_SUBRESOURCE *mapped) = 0;
	virtual void Unmap(ID3D11Resource *resource, UINT subresource) = 0;
	/* Same kind, size and format family; anything else copies nothing. */
	virtual void CopyResource(ID3D11Resource *dst, ID3D11Resource *src) = 0;
	/* A null box copies the whole subresource; a box past either side
	 * copies nothing. */
	virtual void CopySubresourceRegion(ID3D11Resource *dst, UINT dst_subresource, UINT x,
					   UINT y, UINT z, ID3D11Resource *src,
					   UINT src_subresource, const D3D11_BOX *box) = 0;
	/* Through an sRGB view the colour is stored encoded. */
	virtual void ClearRenderTargetView(ID3D11RenderTargetView *view, const FLOAT colour[4]) = 0;
	virtual void ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags, FLOAT depth,
					   UINT8 stencil) = 0;

	/* Bound objects are held until replaced or ClearState. */
	virtual void IASetInputLayout(ID3D11InputLayout *layout) = 0;
	virtual void IASetVertexBuffers(UINT first, UINT count, ID3D11Buffer *const *buffers,
					const UINT *strides, const UINT *offsets) = 0;
	virtual void IASetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset) = 0;
	virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
	virtual void VSSetShader(ID3D11VertexShader *shader, ID3D11ClassInstance *const *instances,
				 UINT num_instances) = 0;
	virtual void PSSetShader(ID3D11PixelShader *shader, ID3D11ClassInstance *const *instances,
				 UINT num_instances) = 0;
	virtual void VSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer *const *buffers) = 0;
	virtual void PSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer *const *buffers) = 0;
	virtual void VSSetShaderResources(UINT first, UINT count,
					  ID3D11ShaderResourceView *const *views) = 0;
	virtual void PSSetShaderResources(UINT first, UINT count,
					  ID3D11ShaderResourceView *const *views) = 0;
	virtual void VSSetSamplers(UINT first, UINT count, ID3D11SamplerState *const *samplers) = 0;
	virtual void PSSetSamplers(UINT first, UINT count, ID3D11SamplerState *const *samplers) = 0;
	/* Only the first view draws; a null list draws into nothing. */
	virtual void OMSetRenderTargets(UINT count, ID3D11RenderTargetView *const *views,
					ID3D11DepthStencilView *depth) = 0;
	/* Without a vertex shader, pixel shader or render target nothing is
	 * drawn. */
	virtual void Draw(UINT vertex_count, UINT start_vertex) = 0;
	virtual void DrawIndexed(UINT index_count, UINT start_index, INT base_vertex) = 0;
	/* A timestamp records its time at End, on the GL thread, after the
	 * work sent before. */
	virtual void Begin(ID3D11Asynchronous *query) = 0;
	virtual void End(ID3D11Asynchronous *query) = 0;
	/* S_FALSE until the GL thread has the result; DXGI_ERROR_INVALID_CALL
	 * for a query never ended or a size that is not the query's. */
	virtual HRESULT GetData(ID3D11Asynchronous *query, void *data, UINT size, UINT flags) = 0;
};

struct ID3D11Device : IUnknown {
	D3D11GL_IID(0xdb6f6ddb, 0xac77, 0x4e88, 0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40);
	virtual HRESULT CreateBlendState(const D3D11_BLEND_DESC *desc,
					 ID3D11BlendState **state) = 0;
	virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC *desc,
					      ID3D11RasterizerState **state) = 0;
	virtual HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *desc,
						ID3D11DepthStencilState **state) = 0;
	virtual HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT *support) = 0;
	virtual HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void *data, UINT size) = 0;
	virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
	virtual void GetImmediateContext(ID3D11DeviceContext **context) = 0;
	virtual HRESULT GetDeviceRemovedReason() = 0;

	/* One initial-data entry per subresource (slice by slice, each slice's
	 * levels largest first); row pitches are the caller's. */
	virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc,
					const D3D11_SUBRESOURCE_DATA *data,
					ID3D11Texture2D **texture) = 0;
	virtual HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC *desc,
					const D3D11_SUBRESOURCE_DATA *data,
					ID3D11Texture3D **texture) = 0;
	virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC *desc,
				     const D3D11_SUBRESOURCE_DATA *data, ID3D11Buffer **buffer) = 0;
	/* A null description views the whole resource in its own format. For
	 * two-plane textures the format picks the plane (R8/R16 luma, R8G8/R16G16
	 * chroma). */
	virtual HRESULT CreateShaderResourceView(ID3D11Resource *resource,
						 const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
						 ID3D11ShaderResourceView **view) = 0;
	virtual HRESULT CreateRenderTargetView(ID3D11Resource *resource,
					       const D3D11_RENDER_TARGET_VIEW_DESC *desc,
					       ID3D11RenderTargetView **view) = 0;
	virtual HRESULT CreateDepthStencilView(ID3D11Resource *resource,
					       const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
					       ID3D11DepthStencilView **view) = 0;
	virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC *desc,
					   ID3D11SamplerState **state) = 0;
	/* Any device of the process opens a texture by its shared handle. */
	virtual HRESULT OpenSharedResource(HANDLE handle, REFIID riid, void **resource) = 0;

	/* The byte code is the compiler's; it is read as untrusted input. */
	virtual HRESULT CreateVertexShader(const void *code, SIZE_T size,
					   ID3D11ClassLinkage *linkage,
					   ID3D11VertexShader **shader) = 0;
	virtual HRESULT CreatePixelShader(const void *code, SIZE_T size,
					  ID3D11ClassLinkage *linkage,
					  ID3D11PixelShader **shader) = 0;
	/* Every element must name an input of the vertex shader's code;
	 * E_INVALIDARG otherwise. */
	virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *elements, UINT count,
					  const void *code, SIZE_T size,
					  ID3D11InputLayout **layout) = 0;
	virtual HRESULT CreateQuery(const D3D11_QUERY_DESC *desc, ID3D11Query **query) = 0;
};

struct ID3D11Device1 : ID3D11Device {
	D3D11GL_IID(0xa04bfb29, 0x08ef, 0x43d6, 0xa4, 0x9c, 0xa9, 0xbd, 0xbd, 0xcb, 0xe6, 0x86);
	virtual HRESULT OpenSharedResource1(HANDLE handle, REFIID riid, void **resource) = 0;
};

extern "C" D3D11GL_EXPORT HRESULT D3D11CreateDevice(
    IDXGIAdapter *adapter, D3D_DRIVER_TYPE driver_type, void *software, UINT flags,
    const D3D_FEATURE_LEVEL *feature_levels, UINT num_feature_levels, UINT sdk_version,
    ID3D11Device **device, D3D_FEATURE_LEVEL *feature_level, ID3D11DeviceContext **context);

/* Why the calling thread's last CreateVertexShader or CreatePixelShader
 * failed: the byte code reader's or the GL compiler's whole text (the real
 * runtime has only its debug layer for this); empty after a success. Valid
 * until that thread's next shader creation. */
extern "C" D3D11GL_EXPORT const char *d3d11gl_shader_log(void);
