#pragma once

/* The Direct3D 11 part of the layer: device, immediate context and the
 * state objects. Conventions inside the layer are Direct3D's: row 0 of a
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
};

struct ID3D11Device1 : ID3D11Device {
	D3D11GL_IID(0xa04bfb29, 0x08ef, 0x43d6, 0xa4, 0x9c, 0xa9, 0xbd, 0xbd, 0xcb, 0xe6, 0x86);
};

extern "C" D3D11GL_EXPORT HRESULT D3D11CreateDevice(
    IDXGIAdapter *adapter, D3D_DRIVER_TYPE driver_type, void *software, UINT flags,
    const D3D_FEATURE_LEVEL *feature_levels, UINT num_feature_levels, UINT sdk_version,
    ID3D11Device **device, D3D_FEATURE_LEVEL *feature_level, ID3D11DeviceContext **context);
