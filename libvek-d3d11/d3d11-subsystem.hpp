#pragma once

/* The device record and the base of every device object, shared by the files
 * of the Direct3D 11 back end. Internal: the core only holds the handles. */

#include <graphics/device-exports.h>
#include <graphics/matrix4.h>
#include <util/base.h>
#include <util/bmem.h>

#include "d3d11-shaderprocessor.hpp"

#include <d3d11-gl/layer-compiler.h>
#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-duplication.h>
#include <d3d11-gl/layer-swapchain.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#define GS_MAX_TEXTURE_UNITS_D3D11 8

/* Owns one reference of a layer interface. */
template <class T> class com_ptr
{
      public:
	com_ptr() = default;
	com_ptr(const com_ptr &) = delete;
	com_ptr &operator=(const com_ptr &) = delete;
	com_ptr(com_ptr &&other) noexcept : p(other.p) { other.p = nullptr; }
	com_ptr &operator=(com_ptr &&other) noexcept
	{
		if (this != &other) {
			reset();
			p = other.p;
			other.p = nullptr;
		}
		return *this;
	}
	~com_ptr() { reset(); }

	void reset()
	{
		if (p)
			p->Release();
		p = nullptr;
	}
	/* Releases what was held: for out-parameters. */
	T **assign()
	{
		reset();
		return &p;
	}
	/* Holds one more reference of `other`'s object (or none). */
	void share(const com_ptr &other)
	{
		if (other.p)
			other.p->AddRef();
		reset();
		p = other.p;
	}
	/* Takes a reference of its own. */
	void hold(T *object)
	{
		if (object)
			object->AddRef();
		reset();
		p = object;
	}
	T *get() const { return p; }
	T *operator->() const { return p; }
	explicit operator bool() const { return p != nullptr; }

      private:
	T *p = nullptr;
};

/* Thrown inside the library, caught at its entry points. */
struct HRError {
	const char *str;
	HRESULT hr;
	HRError(const char *str, HRESULT hr) : str(str), hr(hr) {}
};

/* The adapter or system cannot host the device. */
struct UnsupportedHWError : HRError {
	UnsupportedHWError(const char *str, HRESULT hr) : HRError(str, hr) {}
};

struct ShaderError {
	std::string error;
	HRESULT hr;
};

enum gs_type : uint32_t {
	gs_type_vertex_buffer,
	gs_type_index_buffer,
	gs_type_texture_2d,
	gs_type_zstencil_buffer,
	gs_type_stage_surface,
	gs_type_sampler_state,
	gs_type_vertex_shader,
	gs_type_pixel_shader,
	gs_type_duplicator,
	gs_type_swap_chain,
	gs_type_timer,
	gs_type_timer_range,
	gs_type_texture_3d,
};

/* Memory of the device record and its objects comes from the core's
 * allocator; class-level, so the tests linking these objects keep theirs. */
struct gs_core_alloc {
	static void *operator new(size_t size) { return bmalloc(size); }
	static void operator delete(void *ptr) { bfree(ptr); }
};

struct gs_obj : gs_core_alloc {
	gs_device_t *device;
	gs_type obj_type;
	gs_obj *next;
	gs_obj **prev_next;

	/* Enters the device's list; a null device leaves it out (the target
	 * and zstencil buffer a swap chain embeds). */
	gs_obj(gs_device_t *device, gs_type type);
	virtual ~gs_obj();
};

/* What every texture kind shares; the kinds add their resources. */
struct gs_texture : gs_obj {
	gs_texture_type type;
	uint32_t levels = 0;
	gs_color_format format = GS_UNKNOWN;
	/* The linear view is the plain one, held twice, when the formats agree. */
	com_ptr<ID3D11ShaderResourceView> shaderRes;
	com_ptr<ID3D11ShaderResourceView> shaderResLinear;
	D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
	D3D11_SHADER_RESOURCE_VIEW_DESC viewDescLinear = {};

	gs_texture(gs_device_t *device, gs_type obj_type, gs_texture_type type)
	    : gs_obj(device, obj_type), type(type)
	{
	}
	gs_texture(gs_device_t *device, gs_type obj_type, gs_texture_type type, uint32_t levels,
		   gs_color_format format)
	    : gs_obj(device, obj_type), type(type), levels(levels), format(format)
	{
	}
};

/* 2D and cube textures, the planes of two-plane pairs, shared, opened,
 * wrapped and GDI-compatible textures. Constructors throw HRError or a
 * text; a throw leaves nothing behind. */
struct gs_texture_2d : gs_texture {
	com_ptr<ID3D11Texture2D> texture;
	com_ptr<ID3D11RenderTargetView> renderTarget[6];
	com_ptr<ID3D11RenderTargetView> renderTargetLinear[6];
	com_ptr<IDXGISurface1> gdiSurface;

	uint32_t width = 0, height = 0;
	uint32_t flags = 0;
	DXGI_FORMAT dxgiFormatResource = DXGI_FORMAT_UNKNOWN;
	DXGI_FORMAT dxgiFormatView = DXGI_FORMAT_UNKNOWN;
	DXGI_FORMAT dxgiFormatViewLinear = DXGI_FORMAT_UNKNOWN;
	bool isRenderTarget = false;
	bool isGDICompatible = false;
	bool isDynamic = false;
	bool isShared = false;
	bool genMipmaps = false;
	uint32_t sharedHandle = GS_INVALID_HANDLE;

	gs_texture_2d *pairedTexture = nullptr;
	bool twoPlane = false;
	bool chroma = false;
	bool acquired = false;

	/* One array per face and level, and one entry pointing into each. */
	std::vector<std::vector<uint8_t>> data;
	std::vector<D3D11_SUBRESOURCE_DATA> srd;
	D3D11_TEXTURE2D_DESC td = {};

	/* A swap chain's target: outside the object list, bound to its device
	 * by the swap chain. */
	gs_texture_2d() : gs_texture(nullptr, gs_type_texture_2d, GS_TEXTURE_2D) {}
	gs_texture_2d(gs_device_t *device, uint32_t width, uint32_t height,
		      gs_color_format colorFormat, uint32_t levels, const uint8_t *const *data,
		      uint32_t flags, gs_texture_type type, bool gdiCompatible,
		      bool twoPlane = false);
	/* The chroma plane over the luma plane's native texture. */
	gs_texture_2d(gs_device_t *device, ID3D11Texture2D *nv12, uint32_t flags);
	/* Opened from a shared handle (legacy or NT). */
	gs_texture_2d(gs_device_t *device, uint32_t handle, bool ntHandle = false);
	/* Over a native texture the caller keeps too. */
	gs_texture_2d(gs_device_t *device, ID3D11Texture2D *obj);
	~gs_texture_2d() override;

	void InitSRD(const uint8_t *const *data);
	void InitTexture(const uint8_t *const *data);
	void InitResourceView();
	void InitRenderTargets();
	/* The native texture's own description gives size and formats. */
	void AdoptNative();
};

struct gs_texture_3d : gs_texture {
	com_ptr<ID3D11Texture3D> texture;
	uint32_t width = 0, height = 0, depth = 0;
	uint32_t flags = 0;
	DXGI_FORMAT dxgiFormatResource = DXGI_FORMAT_UNKNOWN;
	DXGI_FORMAT dxgiFormatView = DXGI_FORMAT_UNKNOWN;
	DXGI_FORMAT dxgiFormatViewLinear = DXGI_FORMAT_UNKNOWN;
	bool isDynamic = false;
	bool isShared = false;
	bool genMipmaps = false;
	uint32_t sharedHandle = GS_INVALID_HANDLE;
	bool acquired = false;

	std::vector<std::vector<uint8_t>> data;
	std::vector<D3D11_SUBRESOURCE_DATA> srd;
	D3D11_TEXTURE3D_DESC td = {};

	gs_texture_3d(gs_device_t *device, uint32_t width, uint32_t height, uint32_t depth,
		      gs_color_format colorFormat, uint32_t levels, const uint8_t *const *data,
		      uint32_t flags);

	void InitSRD(const uint8_t *const *data);
	void InitTexture(const uint8_t *const *data);
	void InitResourceView();
};

struct gs_zstencil_buffer : gs_obj {
	com_ptr<ID3D11Texture2D> texture;
	com_ptr<ID3D11DepthStencilView> view;
	uint32_t width = 0, height = 0;
	gs_zstencil_format format = GS_ZS_NONE;
	DXGI_FORMAT dxgiFormat = DXGI_FORMAT_UNKNOWN;
	D3D11_TEXTURE2D_DESC td = {};
	D3D11_DEPTH_STENCIL_VIEW_DESC dsvd = {};

	explicit gs_zstencil_buffer(gs_device_t *device) : gs_obj(device, gs_type_zstencil_buffer)
	{
	}
	gs_zstencil_buffer(gs_device_t *device, uint32_t width, uint32_t height,
			   gs_zstencil_format format);

	void InitBuffer();
};

struct gs_stage_surface : gs_obj {
	com_ptr<ID3D11Texture2D> texture;
	D3D11_TEXTURE2D_DESC td = {};
	uint32_t width, height;
	gs_color_format format;
	DXGI_FORMAT dxgiFormat;

	gs_stage_surface(gs_device_t *device, uint32_t width, uint32_t height,
			 gs_color_format colorFormat);
	/* NV12 or P010: the colour format is unknown. */
	gs_stage_surface(gs_device_t *device, uint32_t width, uint32_t height, bool p010);

	void InitTexture();
};

struct gs_vertex_shader;

struct gs_vertex_buffer : gs_obj {
	com_ptr<ID3D11Buffer> vertexBuffer;
	com_ptr<ID3D11Buffer> normalBuffer;
	com_ptr<ID3D11Buffer> colorBuffer;
	com_ptr<ID3D11Buffer> tangentBuffer;
	std::vector<com_ptr<ID3D11Buffer>> uvBuffers;

	bool dynamic;
	/* Owned: freed with each of its arrays by bfree. */
	gs_vertexbuffer_data *vbd;
	/* At creation: no flush writes more vertices than the native buffers
	 * hold, whatever the record says later. */
	size_t numVerts;
	std::vector<size_t> uvSizes;

	gs_vertex_buffer(gs_device_t *device, gs_vertexbuffer_data *data, uint32_t flags);
	~gs_vertex_buffer() override;

	void FlushBuffer(ID3D11Buffer *buffer, const void *array, size_t elementSize, size_t count);
	void FlushFrom(const gs_vertexbuffer_data *data);
	void InitBuffer(size_t elementSize, size_t numVerts, const void *array,
			ID3D11Buffer **buffer);
	void BuildBuffers();
	/* The native buffers and strides the shader reads, in its input
	 * slots' order; a missing one is logged and left out. */
	uint32_t MakeStreamList(const gs_vertex_shader *shader, ID3D11Buffer **buffers,
				UINT *strides) const;
};

struct gs_index_buffer : gs_obj {
	com_ptr<ID3D11Buffer> indexBuffer;
	bool dynamic;
	gs_index_type type;
	size_t indexSize;
	size_t num;
	/* Owned: freed by bfree. */
	void *indices;
	D3D11_BUFFER_DESC bd = {};
	D3D11_SUBRESOURCE_DATA srd = {};

	gs_index_buffer(gs_device_t *device, gs_index_type type, void *indices, size_t num,
			uint32_t flags);
	~gs_index_buffer() override;

	void InitBuffer();
};

struct gs_sampler_state : gs_obj {
	com_ptr<ID3D11SamplerState> state;
	D3D11_SAMPLER_DESC sd = {};
	gs_sampler_info info;

	gs_sampler_state(gs_device_t *device, const gs_sampler_info *info);
	~gs_sampler_state() override;
};

/* A pixel shader's sampler_state declaration; the n-th goes to sampler unit
 * n. The entry owns its state. */
struct shader_sampler_entry {
	std::string name;
	std::unique_ptr<gs_sampler_state> sampler;
};

/* Shared creation: the maximum eviction priority and the legacy handle
 * (GS_INVALID_HANDLE, with a warning, when there is none). */
uint32_t share_native(ID3D11Resource *native);
/* A new keyed-mutex texture starts held by its creator with key 0. */
void hold_new_keyed_mutex(ID3D11Resource *native);

/* Subresource 0's memory and row pitch; false when the map fails. */
bool map_first_subresource(gs_device_t *device, ID3D11Resource *resource, D3D11_MAP type,
			   uint8_t **data, uint32_t *linesize);

/* The colour format table: resource, plain view and linear view formats. */
DXGI_FORMAT ConvertGSTextureFormatResource(gs_color_format format);
DXGI_FORMAT ConvertGSTextureFormatView(gs_color_format format);
DXGI_FORMAT ConvertGSTextureFormatViewLinear(gs_color_format format);
gs_color_format ConvertDXGITextureFormat(DXGI_FORMAT format);
uint32_t gs_format_bits(gs_color_format format);
DXGI_FORMAT ConvertGSZStencilFormat(gs_zstencil_format format);
D3D11_FILTER ConvertGSFilter(gs_sample_filter filter);
D3D11_TEXTURE_ADDRESS_MODE ConvertGSAddressMode(gs_address_mode mode);

enum gs_shader_type : uint32_t {
	GS_SHADER_VERTEX,
	GS_SHADER_PIXEL,
};

/* A compiled shader and its parameters. Constructors throw HRError,
 * ShaderError or a text; a throw leaves nothing behind. */
struct gs_shader : gs_obj {
	gs_shader_type type;
	std::vector<gs_shader_param> params;
	com_ptr<ID3D11Buffer> constants;
	size_t constantSize = 0;
	D3D11_BUFFER_DESC bd = {};
	std::vector<uint8_t> data;

	gs_shader(gs_device_t *device, gs_type obj_type, gs_shader_type type)
	    : gs_obj(device, obj_type), type(type)
	{
	}
	~gs_shader() override;

	/* Lays the parameters out, makes the constant buffer and applies the
	 * defaults. */
	void BuildConstantBuffer();
	/* Parses the text, collects the parameters and gives the HLSL. */
	std::string Translate(hlsl_translator &translator, const char *shader, const char *file);
	void Compile(const std::string &hlsl, const char *file, const char *target);
	/* Binds texture values and rewrites the constant buffer when a packed
	 * value changed; throws a text or HRError. */
	void UploadParams();
};

struct gs_vertex_shader : gs_shader {
	com_ptr<ID3D11VertexShader> shader;
	com_ptr<ID3D11InputLayout> layout;
	gs_shader_param *world = nullptr;
	gs_shader_param *viewProj = nullptr;
	std::vector<shader_input_element> layoutData;
	bool hasNormals = false;
	bool hasColors = false;
	bool hasTangents = false;
	uint32_t nTexUnits = 0;

	gs_vertex_shader(gs_device_t *device, const char *shader, const char *file);
	/* Input buffers a draw sends for it: positions and one per other
	 * attribute it reads. */
	uint32_t NumBuffersExpected() const
	{
		return 1 + hasNormals + hasColors + hasTangents + nTexUnits;
	}
};

struct gs_pixel_shader : gs_shader {
	com_ptr<ID3D11PixelShader> shader;
	std::vector<shader_sampler_entry> samplers;

	gs_pixel_shader(gs_device_t *device, const char *shader, const char *file);
};

/* A window's swap chain. Its target and zstencil buffer are its own, outside
 * the device's list; the waitable handle is closed with it. */
struct gs_swap_chain : gs_obj {
	HWND hwnd = nullptr;
	gs_swapchain_info initData = {};
	DXGI_SWAP_CHAIN_DESC swapDesc = {};
	gs_color_space space = GS_CS_SRGB;

	gs_texture_2d target;
	gs_zstencil_buffer zs;
	com_ptr<IDXGISwapChain> swap;
	HANDLE hWaitable = nullptr;

	gs_swap_chain(gs_device_t *device, const gs_swapchain_info *data);
	/* Without a window or buffers: only the list and the render-target
	 * rules apply to it. */
	explicit gs_swap_chain(gs_device_t *device)
	    : gs_obj(device, gs_type_swap_chain), zs(nullptr)
	{
	}
	~gs_swap_chain() override;

	/* RGBA16F in the HDR space, else the description's format. */
	gs_color_format EffectiveFormat() const;
	gs_color_space WindowColorSpace() const;
	void InitTarget(uint32_t cx, uint32_t cy);
	void InitZStencilBuffer(uint32_t cx, uint32_t cy);
	void Resize(uint32_t cx, uint32_t cy, gs_color_format format);
	/* Target and depth buffer from the description, after creation or a
	 * rebuild. */
	void Init();
};

/* One per monitor index, shared by its users through the count. */
struct gs_duplicator : gs_obj {
	com_ptr<IDXGIOutputDuplication> duplicator;
	gs_texture_2d *texture = nullptr;
	int idx;
	long refs = 1;
	bool updated = false;

	gs_duplicator(gs_device_t *device, int monitor_idx);
	~gs_duplicator() override;

	/* Throws a text or HRError. */
	void Start();
};

/* Two timestamps: the start query's and the end query's. */
struct gs_timer : gs_obj {
	com_ptr<ID3D11Query> queryBegin;
	com_ptr<ID3D11Query> queryEnd;

	explicit gs_timer(gs_device_t *device);
	void Rebuild(ID3D11Device *dev);
};

struct gs_timer_range : gs_obj {
	com_ptr<ID3D11Query> queryDisjoint;

	explicit gs_timer_range(gs_device_t *device);
	void Rebuild(ID3D11Device *dev);
};

struct StencilSide {
	gs_depth_test test = GS_ALWAYS;
	gs_stencil_op_type fail = GS_KEEP;
	gs_stencil_op_type zfail = GS_KEEP;
	gs_stencil_op_type zpass = GS_KEEP;

	bool operator==(const StencilSide &) const = default;
};

struct ZStencilState {
	bool depthEnabled = true;
	bool depthWriteEnabled = true;
	gs_depth_test depthFunc = GS_LESS;
	bool stencilEnabled = false;
	bool stencilWriteEnabled = true;
	StencilSide stencilFront;
	StencilSide stencilBack;

	bool operator==(const ZStencilState &) const = default;
};

struct RasterState {
	gs_cull_mode cullMode = GS_BACK;
	bool scissorEnabled = false;

	bool operator==(const RasterState &) const = default;
};

struct BlendState {
	bool blendEnabled = true;
	gs_blend_type srcFactorC = GS_BLEND_SRCALPHA;
	gs_blend_type destFactorC = GS_BLEND_INVSRCALPHA;
	gs_blend_type srcFactorA = GS_BLEND_ONE;
	gs_blend_type destFactorA = GS_BLEND_INVSRCALPHA;
	gs_blend_op_type op = GS_BLEND_OP_ADD;
	bool redEnabled = true;
	bool greenEnabled = true;
	bool blueEnabled = true;
	bool alphaEnabled = true;

	bool operator==(const BlendState &) const = default;
};

/* A cache entry: the key, the native object and the description it was made
 * from (a rebuild after loss makes the object again from it). */
template <class Key, class Native, class Desc> struct SavedState {
	Key key;
	Native *state = nullptr;
	Desc desc;
};
using SavedZStencilState =
    SavedState<ZStencilState, ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>;
using SavedRasterState = SavedState<RasterState, ID3D11RasterizerState, D3D11_RASTERIZER_DESC>;
using SavedBlendState = SavedState<BlendState, ID3D11BlendState, D3D11_BLEND_DESC>;

struct HDRCacheEntry {
	HMONITOR monitor;
	bool hdr;
};

struct gs_device : gs_core_alloc {
	com_ptr<IDXGIFactory1> factory;
	com_ptr<IDXGIAdapter1> adapter;
	com_ptr<ID3D11Device> device;
	com_ptr<ID3D11DeviceContext> context;
	uint32_t adpIdx = 0;
	bool nv12Supported = false;
	bool p010Supported = false;

	gs_texture *curRenderTarget = nullptr;
	gs_zstencil_buffer *curZStencilBuffer = nullptr;
	int curRenderSide = 0;
	gs_color_space curColorSpace = GS_CS_SRGB;
	bool curFramebufferSrgb = false;
	bool curFramebufferInvalidate = false;
	gs_texture *curTextures[GS_MAX_TEXTURE_UNITS_D3D11] = {};
	/* The view each slot holds: a texture is bound plain or linear. */
	ID3D11ShaderResourceView *curTextureViews[GS_MAX_TEXTURE_UNITS_D3D11] = {};
	gs_sampler_state *curSamplers[GS_MAX_TEXTURE_UNITS_D3D11] = {};
	gs_vertex_buffer *curVertexBuffer = nullptr;
	gs_index_buffer *curIndexBuffer = nullptr;
	gs_shader *curVertexShader = nullptr;
	gs_shader *curPixelShader = nullptr;
	gs_swap_chain *curSwapChain = nullptr;

	gs_vertex_buffer *lastVertexBuffer = nullptr;
	gs_shader *lastVertexShader = nullptr;

	bool zstencilStateChanged = true;
	bool rasterStateChanged = true;
	bool blendStateChanged = true;
	ZStencilState zstencilState;
	RasterState rasterState;
	BlendState blendState;
	std::vector<SavedZStencilState> zstencilStates;
	std::vector<SavedRasterState> rasterStates;
	std::vector<SavedBlendState> blendStates;
	ID3D11DepthStencilState *curDepthStencilState = nullptr;
	ID3D11RasterizerState *curRasterState = nullptr;
	ID3D11BlendState *curBlendState = nullptr;
	/* Undefined until the first draw sets one. */
	uint32_t curTopology = 0;

	pD3DCompile d3dCompile = nullptr;

	gs_rect viewport = {};
	std::vector<matrix4> projStack;
	matrix4 curProjMatrix;
	matrix4 curViewMatrix;
	matrix4 curViewProjMatrix;

	std::vector<gs_device_loss> loss_callbacks;
	gs_obj *first_obj = nullptr;
	std::vector<HDRCacheEntry> monitor_to_hdr;

	gs_device();
	~gs_device();

	/* Whether the monitor shows HDR, through the cache. */
	bool IsMonitorHDR(HMONITOR monitor);
	/* After device loss; throws on failure. */
	void RebuildDevice();

	/* Creation steps; each throws on failure. */
	void InitCompiler();
	void InitFactory();
	void ReorderAdapters(uint32_t &adapterIdx);
	void InitAdapter(uint32_t adapterIdx);
	void InitDevice(uint32_t adapterIdx);

	/* Make and bind the native states the records ask for (at draw). */
	void UpdateZStencilState();
	void UpdateRasterState();
	void UpdateBlendState();
};

/* The rebuild after loss, ending the process when it fails. */
void device_rebuild(gs_device_t *device);

/* The adapter report written before a device is made (throws HRError
 * without a factory). */
void LogD3DAdapters();

/* "increase_maximum_frame_latency" and the NV12/P010 capability test. */
void set_maximum_frame_latency(gs_device_t *device);
void check_yuv_render_targets(gs_device_t *device);

/* The basic render driver, left out of reports and lists. */
constexpr UINT basic_render_vendor = 0x1414;
constexpr UINT basic_render_device = 0x8C;

/* The entry points' log convention for a caught HRError. */
void log_hr_error(gs_device_t *device, const char *func, const HRError &error);

/* Runs a creation; a throw is logged the entry point's way ("%s (D3D11): %s"
 * with the code when it has one) and gives null or false. */
template <class Make> auto create_logged(gs_device_t *device, const char *func, Make make)
{
	try {
		return make();
	} catch (const HRError &error) {
		log_hr_error(device, func, error);
	} catch (const char *error) {
		blog(LOG_ERROR, "%s (D3D11): %s", func, error);
	}
	return decltype(make()){};
}

std::string wide_text_utf8(const wchar_t *text, size_t max_bytes);
