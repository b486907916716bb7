#pragma once

/* The layer's resources (textures and buffers), their views and sampler
 * states, for the files that implement them. GL names are made and deleted
 * on the GL thread only. */

#include "d3d11-objects.h"

#include <d3d11-gl/layer-gdi.h>

#include <epoxy/gl.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace d3d11gl
{

enum class swizzle : uint8_t { none, x_one, alpha_only };

/* How a DXGI format is stored and moved in GL. Typeless formats store as
 * their UNORM member; `family` is the typeless group, whose members view and
 * copy into each other. BGRA orders keep their bytes: GL's BGRA transfer
 * swaps them at upload and read-back. */
struct format_info {
	DXGI_FORMAT format;
	DXGI_FORMAT family;
	GLenum internal;
	GLenum transfer_format;
	GLenum transfer_type;
	/* Per pixel, or per 4x4 block when `block`. */
	uint8_t bytes;
	bool block;
	bool depth;
	bool stencil;
	bool srgb;
	swizzle swz;
};

/* Null for formats the layer does not store (two-plane ones included). */
const format_info *find_format(DXGI_FORMAT format);
bool is_two_plane(DXGI_FORMAT format);
/* The typeless groups' own members, which no view may take. */
bool is_typeless(DXGI_FORMAT format);

/* Where a subresource sits in layer memory (staging and dynamic textures),
 * rows tightly packed. Two-plane textures keep their chroma rows after the
 * luma rows at row_pitch x height. */
struct subresource_layout {
	size_t offset;
	UINT row_pitch;
	UINT depth_pitch;
	UINT width;
	UINT height;
	UINT depth;
	size_t size;
};

/* One GL texture of a resource: two-plane formats have two, the chroma one
 * at half size (shift 1). */
struct texture_plane {
	GLuint name = 0;
	const format_info *fmt = nullptr;
	UINT shift = 0;
};

/* What a texture's objects share, whichever device made or opened them.
 * Invariant: the description, planes and layouts do not change after
 * creation; `memory` is written by the copies (GL thread, callers waiting)
 * and by the mapping caller, whom the context's mutex serialises. */
class texture_storage
{
      public:
	~texture_storage();

	UINT dimension = 2; /* 2 or 3 */
	UINT width = 0, height = 0, depth = 1, array = 1, levels = 1;
	DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
	D3D11_USAGE usage = D3D11_USAGE_DEFAULT;
	UINT bind = 0, cpu_access = 0, misc = 0;
	GLenum target = GL_TEXTURE_2D;
	UINT num_planes = 0;
	texture_plane planes[2];
	/* Staging and dynamic textures only; one layout per subresource. */
	std::vector<uint8_t> memory;
	std::vector<subresource_layout> layouts;
	/* 0 for textures that are not shared. */
	uint32_t handle = 0;
	std::atomic<UINT> eviction_priority{0};

	/* The keyed mutex: guards key, holder and abandoned. */
	std::mutex key_mutex;
	std::condition_variable key_cv;
	UINT64 key = 0;
	const void *holder = nullptr;
	/* Its holder went away holding it: the next caller takes it, whatever
	 * key it waits for, as nobody will release the key it waits for. */
	bool abandoned = false;

	bool on_gpu() const { return usage != D3D11_USAGE_STAGING; }
	bool has_memory() const { return !memory.empty(); }
	UINT subresources() const { return levels * array; }
	UINT level_width(UINT level) const { return std::max(1u, width >> level); }
	UINT level_height(UINT level) const { return std::max(1u, height >> level); }
	UINT level_depth(UINT level) const { return std::max(1u, depth >> level); }
};

/* The interfaces' side of a resource, for the context's calls. */
class resource_base
{
      public:
	explicit resource_base(device *owner) : owner(owner) {}
	virtual ~resource_base() = default;
	device *const owner;
	bool dead() const { return owner->removed(); }
};

class texture_base : public resource_base
{
      public:
	texture_base(device *owner, std::shared_ptr<texture_storage> storage)
	    : resource_base(owner), storage(std::move(storage))
	{
	}
	~texture_base() override;
	const std::shared_ptr<texture_storage> storage;
	/* The open device context of a GDI-compatible texture. */
	layer_dc *dc = nullptr;
};

class buffer_object;
class view_base;

texture_base *texture_of(ID3D11Resource *resource);
/* A new value for buffer_object::version. Any thread. */
uint64_t next_buffer_version();
buffer_object *buffer_of(ID3D11Resource *resource);

/* Makes a texture's storage from a checked description (GL thread work
 * inside); on failure nothing is left. */
HRESULT create_texture_storage(std::shared_ptr<texture_storage> &out, UINT dimension, UINT width,
			       UINT height, UINT depth, UINT levels, UINT array, DXGI_FORMAT format,
			       D3D11_USAGE usage, UINT bind, UINT cpu_access, UINT misc,
			       const D3D11_SUBRESOURCE_DATA *data);

/* New interface objects of the device over the storage. */
HRESULT wrap_texture(device *owner, const std::shared_ptr<texture_storage> &storage, REFIID riid,
		     void **out);
HRESULT open_shared_texture(device *owner, HANDLE handle, REFIID riid, void **out);

/* The copies of the context (callers hold its mutex). */
void copy_region(texture_storage &dst, UINT dst_sub, UINT x, UINT y, UINT z, texture_storage &src,
		 UINT src_sub, const D3D11_BOX *box);
void upload_subresource(texture_storage &storage, UINT sub);
/* The caller's initial data with its pitches (rows of a block format count
 * blocks); on the GL thread unless the storage is only in layer memory. */
void write_initial(texture_storage &storage, UINT sub, const D3D11_SUBRESOURCE_DATA &data);

class buffer_object final : public ID3D11Buffer, public resource_base
{
      public:
	buffer_object(device *owner, const D3D11_BUFFER_DESC &desc)
	    : resource_base(owner), desc(desc)
	{
	}
	~buffer_object() override;

	HRESULT QueryInterface(REFIID riid, void **object) override;
	D3D11GL_REFCOUNTED;
	void GetDevice(ID3D11Device **out) override;
	void GetType(D3D11_RESOURCE_DIMENSION *dimension) override
	{
		*dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
	}
	void SetEvictionPriority(UINT priority) override { eviction = priority; }
	UINT GetEvictionPriority() override { return eviction; }
	void GetDesc(D3D11_BUFFER_DESC *out) override { *out = desc; }

	const D3D11_BUFFER_DESC desc;
	GLuint name = 0;
	/* Dynamic buffers: written between Map and Unmap, uploaded at Unmap. */
	std::vector<uint8_t> memory;
	/* Constant buffers not dynamic: their initial bytes, which the draws
	 * upload (a dynamic one's are `memory`). */
	std::vector<uint8_t> constants;
	/* Changes with the bytes; unique in the process, so a draw knows what
	 * it uploaded last. */
	std::atomic<uint64_t> version{0};
	const uint8_t *constant_bytes() const
	{
		return memory.empty() ? constants.data() : memory.data();
	}

      private:
	std::atomic<UINT> eviction{0};
};

/* GL's side of a view: a texture view (shader resources), or framebuffers,
 * one per layer (render targets and depth-stencil). */
class view_base
{
      public:
	virtual ~view_base();
	std::shared_ptr<texture_storage> storage;
	GLuint texture = 0;
	bool owns_texture = false;
	std::vector<GLuint> framebuffers;
	const format_info *fmt = nullptr;
	/* A removed device's views show nothing, wherever they are bound. */
	device *view_device = nullptr;
	bool dead() const { return view_device->removed(); }
};

template <class Iface, class Desc> class view_object final : public Iface, public view_base
{
      public:
	view_object(device *owner, ID3D11Resource *resource, const Desc &desc)
	    : owner(owner), resource(resource), desc(desc)
	{
		resource->AddRef();
		view_device = owner;
	}
	~view_object() override { resource->Release(); }

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (riid == IUnknown::iid || riid == ID3D11DeviceChild::iid ||
		    riid == ID3D11View::iid || riid == Iface::iid) {
			this->AddRef();
			*object = static_cast<Iface *>(this);
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	D3D11GL_REFCOUNTED;
	void GetDevice(ID3D11Device **out) override
	{
		owner->AddRef();
		*out = owner;
	}
	void GetResource(ID3D11Resource **out) override
	{
		resource->AddRef();
		*out = resource;
	}
	void GetDesc(Desc *out) override { *out = desc; }

	device *const owner;
	ID3D11Resource *const resource;
	const Desc desc;
};

using shader_resource_view = view_object<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>;
using render_target_view = view_object<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC>;
using depth_stencil_view = view_object<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC>;

class sampler_object final : public ID3D11SamplerState
{
      public:
	sampler_object(device *owner, const D3D11_SAMPLER_DESC &desc) : owner(owner), desc(desc) {}
	~sampler_object();

	HRESULT QueryInterface(REFIID riid, void **object) override;
	D3D11GL_REFCOUNTED;
	void GetDevice(ID3D11Device **out) override
	{
		owner->AddRef();
		*out = owner;
	}
	void GetDesc(D3D11_SAMPLER_DESC *out) override { *out = desc; }

	device *const owner;
	const D3D11_SAMPLER_DESC desc;
	GLuint name = 0;
};

} // namespace d3d11gl
