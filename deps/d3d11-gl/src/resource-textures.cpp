/*
 * Creates Direct3D 11 textures over OpenGL ones and lets several devices share them. A request is
 * checked, described as a storage with its planes and subresource layout, then filled in CPU
 * memory or created on the GL thread. Each device wraps the storage in its own reference-counted
 * object, which also serves the DXGI resource, surface and keyed mutex interfaces. Shareable
 * storages are found again through a table of weak handles. GDI access copies the texture into a
 * bitmap and writes it back on release, and a set of live contexts lets stale ones be refused.
 */
#include "d3d11-resources.h"
#include "gl-thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <new>
#include <set>

namespace d3d11gl
{

namespace
{

// One row per format, found by its first member; the second is the family that typed and typeless
// variants share. The size is bytes per texel, or per 4x4 block for the BC formats, so BC1 has 8
// and BC3 has 16. NV12 and P010 have no row, because they are built from the rows of their two
// planes.
constexpr format_info formats[] = {
    {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, GL_RGBA32F, GL_RGBA, GL_FLOAT,
     16, false, false, false, false, swizzle::none},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, GL_RGBA16F, GL_RGBA,
     GL_HALF_FLOAT, 8, false, false, false, false, swizzle::none},
    {DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM, GL_RGBA16, GL_RGBA,
     GL_UNSIGNED_SHORT, 8, false, false, false, false, swizzle::none},
    {DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, GL_RG32F, GL_RG, GL_FLOAT, 8, false, false,
     false, false, swizzle::none},
    {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, GL_DEPTH32F_STENCIL8,
     GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8, false, true, true, false,
     swizzle::none},
    {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM, GL_RGB10_A2, GL_RGBA,
     GL_UNSIGNED_INT_2_10_10_10_REV, 4, false, false, false, false, swizzle::none},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_TYPELESS, GL_RGBA8, GL_RGBA,
     GL_UNSIGNED_BYTE, 4, false, false, false, false, swizzle::none},
    {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_TYPELESS, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE,
     4, false, false, false, false, swizzle::none},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_TYPELESS, GL_SRGB8_ALPHA8, GL_RGBA,
     GL_UNSIGNED_BYTE, 4, false, false, false, true, swizzle::none},
    {DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, false,
     false, false, false, swizzle::none},
    {DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16_UNORM, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4,
     false, false, false, false, swizzle::none},
    {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_D32_FLOAT, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT,
     GL_FLOAT, 4, false, true, false, false, swizzle::none},
    {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, GL_R32F, GL_RED, GL_FLOAT, 4, false, false,
     false, false, swizzle::none},
    /* GL packs depth high and stencil low; Direct3D the other way round. */
    {DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D24_UNORM_S8_UINT, GL_DEPTH24_STENCIL8,
     GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, true, true, false, swizzle::none},
    {DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_UNORM, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, false,
     false, false, false, swizzle::none},
    {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_FLOAT, GL_R16F, GL_RED, GL_HALF_FLOAT, 2, false, false,
     false, false, swizzle::none},
    {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D16_UNORM, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT,
     GL_UNSIGNED_SHORT, 2, false, true, false, false, swizzle::none},
    {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_UNORM, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2, false,
     false, false, false, swizzle::none},
    {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false,
     false, false, swizzle::none},
    {DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_A8_UNORM, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false,
     false, false, swizzle::alpha_only},
    {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, true,
     false, false, false, swizzle::none},
    {DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, true,
     false, false, false, swizzle::none},
    {DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, true,
     false, false, false, swizzle::none},
    {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_TYPELESS, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE,
     4, false, false, false, false, swizzle::none},
    {DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_TYPELESS, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE,
     4, false, false, false, false, swizzle::x_one},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_TYPELESS, GL_RGBA8, GL_BGRA,
     GL_UNSIGNED_BYTE, 4, false, false, false, false, swizzle::none},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_TYPELESS, GL_SRGB8_ALPHA8, GL_BGRA,
     GL_UNSIGNED_BYTE, 4, false, false, false, true, swizzle::none},
    {DXGI_FORMAT_B8G8R8X8_TYPELESS, DXGI_FORMAT_B8G8R8X8_TYPELESS, GL_RGBA8, GL_BGRA,
     GL_UNSIGNED_BYTE, 4, false, false, false, false, swizzle::x_one},
    {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, DXGI_FORMAT_B8G8R8X8_TYPELESS, GL_SRGB8_ALPHA8, GL_BGRA,
     GL_UNSIGNED_BYTE, 4, false, false, false, true, swizzle::x_one},
};

/* Guards the handle table; any thread. Entries leave with their storage. */
std::mutex handles_mutex;
// Weak, so that a handle alone does not keep a texture alive; opening one whose storage is gone
// fails.
std::map<uint32_t, std::weak_ptr<texture_storage>> handles;
// Also under handles_mutex. Starts above zero because a storage with handle 0 counts as not
// shared.
uint32_t next_handle = 0x100;

/* Guards the live device contexts, so a stale handle is refused unread. */
std::mutex dcs_mutex;
std::set<layer_dc *> live_dcs;

// Mip levels from this size down to 1, halving and rounding down: 5 gives 5, 2, 1, so 3 levels.
UINT full_chain(UINT size)
{
	UINT levels = 1;
	while (size > 1) {
		size >>= 1;
		levels++;
	}
	return levels;
}

/* Tight layouts for every subresource; two-plane formats as one. */
void lay_out(texture_storage &s)
{
	// Slices are the outer loop, so the index of a layout is level + slice * levels, which is
	// Direct3D's subresource numbering.
	size_t offset = 0;
	for (UINT slice = 0; slice < s.array; slice++)
		for (UINT level = 0; level < s.levels; level++) {
			subresource_layout l{};
			l.width = s.level_width(level);
			l.height = s.level_height(level);
			l.depth = s.level_depth(level);
			const format_info *f = s.planes[0].fmt;
			// Partial blocks count as whole ones: a 10x10 BC1 level is 3 blocks wide and 3 high,
			// so its row pitch is 24 and its depth pitch 72.
			UINT wide = f->block ? (l.width + 3) / 4 : l.width;
			UINT rows = f->block ? (l.height + 3) / 4 : l.height;
			l.row_pitch = wide * f->bytes;
			l.depth_pitch = l.row_pitch * rows;
			// The second plane has half the rows at the same pitch, as its texels are half as many
			// but twice as large. A 4x4 NV12 texture takes 16 + 8 = 24 bytes.
			if (s.num_planes == 2)
				l.depth_pitch += l.row_pitch * rows / 2;
			l.offset = offset;
			l.size = (size_t)l.depth_pitch * l.depth;
			offset += l.size;
			s.layouts.push_back(l);
		}
}

} // namespace

// The result points into the static table, so it stays valid and can be compared by address. Null
// for a format without a row, which includes the two-plane ones.
const format_info *find_format(DXGI_FORMAT format)
{
	for (const auto &f : formats)
		if (f.format == format)
			return &f;
	return nullptr;
}

bool is_two_plane(DXGI_FORMAT format)
{
	return format == DXGI_FORMAT_NV12 || format == DXGI_FORMAT_P010;
}

bool is_typeless(DXGI_FORMAT format)
{
	return format == DXGI_FORMAT_R8G8B8A8_TYPELESS || format == DXGI_FORMAT_B8G8R8A8_TYPELESS ||
	       format == DXGI_FORMAT_B8G8R8X8_TYPELESS;
}

// Runs when the last object or pending creation lets go. It must not happen on the GL thread,
// since gl_run may not be called from there.
texture_storage::~texture_storage()
{
	if (handle) {
		std::lock_guard<std::mutex> lock(handles_mutex);
		handles.erase(handle);
	}
	// A storage kept in CPU memory, or one whose GL creation never ran, has no texture names and
	// skips the GL thread. The capture of this is good because gl_run returns only after the work
	// has run.
	if (num_planes && planes[0].name)
		gl_run([this] {
			for (UINT p = 0; p < num_planes; p++)
				glDeleteTextures(1, &planes[p].name);
		});
}

namespace
{

constexpr UINT sharing_flags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX |
			       D3D11_RESOURCE_MISC_SHARED_NTHANDLE;

/* What create_texture_storage was asked for; levels 0 is already the full chain. */
struct texture_request {
	UINT dimension, width, height, depth, levels, array;
	DXGI_FORMAT format;
	D3D11_USAGE usage;
	UINT bind, cpu_access, misc;
	const D3D11_SUBRESOURCE_DATA *data;
	// Null exactly when two_plane is set, as other unknown formats are refused before the request
	// is built. The checks on it below depend on that.
	const format_info *fmt;
	bool two_plane;
};

/* The usage, bind and misc flags a texture of this shape and format allows. */
bool valid_texture_use(const texture_request &r)
{
	const format_info *fmt = r.fmt;
	// A cube is six faces, so the array size must be a multiple of 6: 12 makes two cubes, 8 is
	// refused.
	if ((r.misc & D3D11_RESOURCE_MISC_TEXTURECUBE) && (r.dimension != 2 || r.array % 6))
		return false;
	if (r.usage == D3D11_USAGE_STAGING && r.bind)
		return false;
	// Dynamic textures are for CPU writing and have a single subresource.
	if (r.usage == D3D11_USAGE_DYNAMIC &&
	    (!(r.cpu_access & D3D11_CPU_ACCESS_WRITE) || r.levels != 1 || r.array != 1))
		return false;
	if (r.usage == D3D11_USAGE_IMMUTABLE && !r.data)
		return false;
	// The second plane is half as wide and half as high, so odd sizes would not divide.
	if (r.two_plane && (r.width % 2 || r.height % 2 || r.levels != 1 || r.array != 1))
		return false;
	// Depth textures take no initial data and no binding besides depth-stencil and shader
	// resource.
	if (fmt && fmt->depth &&
	    (r.dimension != 2 || r.data || r.usage == D3D11_USAGE_DYNAMIC ||
	     (r.bind & ~(UINT)(D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE))))
		return false;
	if ((r.bind & D3D11_BIND_DEPTH_STENCIL) && !(fmt && fmt->depth))
		return false;
	if ((r.bind & D3D11_BIND_RENDER_TARGET) && fmt && (fmt->block || r.dimension == 3))
		return false;
	// GetDC copies level 0 as one 4-byte BGRA image, so just a single-level, single-slice 2D
	// texture of that family fits.
	if ((r.misc & D3D11_RESOURCE_MISC_GDI_COMPATIBLE) &&
	    (r.dimension != 2 || r.levels != 1 || r.array != 1 ||
	     !(fmt && fmt->family == DXGI_FORMAT_B8G8R8A8_TYPELESS && !fmt->srgb) ||
	     !(r.bind & D3D11_BIND_RENDER_TARGET)))
		return false;
	// Sharing needs default usage, which also keeps staging and dynamic storages, with their own
	// CPU memory, out of the handle table.
	return !(r.misc & sharing_flags) || r.usage == D3D11_USAGE_DEFAULT;
}

/* The storage's description, planes and layout; no GL object yet. */
std::shared_ptr<texture_storage> describe_storage(const texture_request &r)
{
	auto s = std::make_shared<texture_storage>();
	s->dimension = r.dimension;
	s->width = r.width;
	s->height = r.height;
	s->depth = r.depth;
	s->array = r.array;
	s->levels = r.levels;
	s->format = r.format;
	s->usage = r.usage;
	s->bind = r.bind;
	s->cpu_access = r.cpu_access;
	s->misc = r.misc;
	if (r.two_plane) {
		bool nv12 = r.format == DXGI_FORMAT_NV12;
		s->num_planes = 2;
		s->planes[0].fmt = find_format(nv12 ? DXGI_FORMAT_R8_UNORM : DXGI_FORMAT_R16_UNORM);
		s->planes[1].fmt =
		    find_format(nv12 ? DXGI_FORMAT_R8G8_UNORM : DXGI_FORMAT_R16G16_UNORM);
		// Halves both sides of the second plane when its texture is made: 1920x1080 becomes
		// 960x540.
		s->planes[1].shift = 1;
	} else {
		s->num_planes = 1;
		s->planes[0].fmt = r.fmt;
	}
	// Cubes get a 2D array too, since their array size is at least 6.
	s->target =
	    r.dimension == 3 ? GL_TEXTURE_3D : (r.array > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D);
	// Needs the planes, sizes and counts set above, as the pitches come from the first plane's
	// format.
	lay_out(*s);
	// Layouts follow each other without gaps, so the end of the last one is the size of the whole
	// memory. It starts zeroed.
	if (r.usage == D3D11_USAGE_STAGING || r.usage == D3D11_USAGE_DYNAMIC) {
		const auto &last = s->layouts.back();
		s->memory.assign(last.offset + last.size, 0);
	}
	return s;
}

/* GL thread: the planes' textures and their first contents. */
GLenum create_gl_planes(texture_storage &t, const texture_request &r)
{
	for (UINT p = 0; p < t.num_planes; p++) {
		auto &plane = t.planes[p];
		glCreateTextures(t.target, 1, &plane.name);
		UINT w = r.width >> plane.shift, h = r.height >> plane.shift;
		// The 3D call serves volumes and arrays alike; its last argument is the depth for one and
		// the slice count for the other.
		if (t.target == GL_TEXTURE_2D)
			glTextureStorage2D(plane.name, r.levels, plane.fmt->internal, w, h);
		else
			glTextureStorage3D(plane.name, r.levels, plane.fmt->internal, w, h,
					   r.dimension == 3 ? r.depth : r.array);
		glTextureParameteri(plane.name, GL_TEXTURE_MAX_LEVEL, r.levels - 1);
	}
	// Read before the upload, so that no data is written into textures whose storage could not be
	// allocated. The second read below catches errors of the upload itself.
	GLenum error = glGetError();
	for (UINT sub = 0; error == GL_NO_ERROR && r.data && sub < t.subresources(); sub++)
		write_initial(t, sub, r.data[sub]);
	if (error == GL_NO_ERROR)
		error = glGetError();
	return error;
}

} // namespace

// Checks the request, builds the storage and sets out only on success. Failures after the storage
// exists just drop the pointer, and its destructor deletes whatever textures were made.
HRESULT create_texture_storage(std::shared_ptr<texture_storage> &out, UINT dimension, UINT width,
			       UINT height, UINT depth, UINT levels, UINT array, DXGI_FORMAT format,
			       D3D11_USAGE usage, UINT bind, UINT cpu_access, UINT misc,
			       const D3D11_SUBRESOURCE_DATA *data)
{
	const bool two_plane = is_two_plane(format);
	const format_info *fmt = find_format(format);
	if (!fmt && !two_plane)
		return E_INVALIDARG;
	if (!width || !height || !depth || !array || width > 16384 || height > 16384 ||
	    depth > 2048)
		return E_INVALIDARG;
	// The longest side sets the chain, while the array size plays no part: 256x64 allows 9 levels.
	// A request for 0 levels means all of them.
	UINT chain = full_chain(std::max({width, height, depth}));
	if (!levels)
		levels = chain;
	if (levels > chain)
		return E_INVALIDARG;
	const texture_request r = {.dimension = dimension,
				   .width = width,
				   .height = height,
				   .depth = depth,
				   .levels = levels,
				   .array = array,
				   .format = format,
				   .usage = usage,
				   .bind = bind,
				   .cpu_access = cpu_access,
				   .misc = misc,
				   .data = data,
				   .fmt = fmt,
				   .two_plane = two_plane};
	if (!valid_texture_use(r))
		return E_INVALIDARG;

	auto s = describe_storage(r);
	// Initial data must cover every subresource; this is checked before a GL object exists.
	if (data)
		for (UINT sub = 0; sub < s->subresources(); sub++)
			if (!data[sub].pSysMem)
				return E_INVALIDARG;
	// Without a GPU side, the data is written here on the calling thread and neither textures nor
	// a handle are made.
	if (!s->on_gpu()) {
		for (UINT sub = 0; data && sub < s->subresources(); sub++)
			write_initial(*s, sub, data[sub]);
		out = std::move(s);
		return S_OK;
	}
	GLenum error = GL_NO_ERROR;
	// False means there is no GL context and error was never set, so it is told apart from a GL
	// failure.
	if (!gl_run([&] { error = create_gl_planes(*s, r); }))
		return DXGI_ERROR_DEVICE_REMOVED;
	if (error != GL_NO_ERROR)
		return error == GL_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_INVALIDARG;
	// Entered last, so a handle is never found for a storage whose textures failed. Numbers go
	// 0x100, 0x104 and so on.
	if (misc & sharing_flags) {
		std::lock_guard<std::mutex> lock(handles_mutex);
		s->handle = next_handle;
		next_handle += 4;
		handles[s->handle] = s;
	}
	out = std::move(s);
	return S_OK;
}

namespace
{

/* Both families name an eviction priority member alike with other returns:
 * each gets its own class, over one value. */
template <class Iface> class d3d_resource_part : public Iface
{
      public:
	void SetEvictionPriority(UINT priority) override { priority_slot() = priority; }
	UINT GetEvictionPriority() override { return priority_slot(); }

      protected:
	virtual std::atomic<UINT> &priority_slot() = 0;
};

// The DXGI side of the eviction priority, which returns a result code and takes an out pointer
// where the Direct3D side returns the value.
class dxgi_resource_part : public IDXGIResource1
{
      public:
	HRESULT SetEvictionPriority(UINT priority) override
	{
		priority_slot() = priority;
		return S_OK;
	}
	HRESULT GetEvictionPriority(UINT *priority) override
	{
		if (!priority)
			return E_INVALIDARG;
		*priority = priority_slot();
		return S_OK;
	}

      protected:
	virtual std::atomic<UINT> &priority_slot() = 0;
};

/* A texture as one device sees it: 2D or 3D by its interface. The shared
 * storage outlives it while another device holds the texture. */
template <class Iface, class Desc>
class texture_object final : public d3d_resource_part<Iface>,
			     public dxgi_resource_part,
			     public IDXGIKeyedMutex,
			     public IDXGISurface1,
			     public texture_base
{
      public:
	using texture_base::texture_base;

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		*object = nullptr;
		// The object has several IUnknown bases. IUnknown goes through Iface every time, because
		// COM compares that pointer to tell whether two interfaces belong to one object.
		const auto &s = *storage;
		if (riid == IUnknown::iid || riid == ID3D11DeviceChild::iid ||
		    riid == ID3D11Resource::iid || riid == Iface::iid)
			*object = static_cast<Iface *>(this);
		else if (riid == IDXGIObject::iid || riid == IDXGIResource::iid ||
			 riid == IDXGIResource1::iid)
			*object = static_cast<IDXGIResource1 *>(this);
		else if (riid == IDXGIKeyedMutex::iid &&
			 (s.misc & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX))
			*object = static_cast<IDXGIKeyedMutex *>(this);
		else if ((riid == IDXGISurface::iid || riid == IDXGISurface1::iid) &&
			 s.dimension == 2)
			*object = static_cast<IDXGISurface1 *>(this);
		if (!*object)
			return E_NOINTERFACE;
		this->AddRef();
		return S_OK;
	}
	D3D11GL_REFCOUNTED;

	void GetDevice(ID3D11Device **out) override
	{
		// The caller gets a reference of its own and must release it.
		owner->AddRef();
		*out = owner;
	}
	void GetType(D3D11_RESOURCE_DIMENSION *dimension) override
	{
		*dimension = storage->dimension == 3 ? D3D11_RESOURCE_DIMENSION_TEXTURE3D
						     : D3D11_RESOURCE_DIMENSION_TEXTURE2D;
	}
	// This one function overrides the slot of both resource bases. The value lies in the storage,
	// so all devices that opened the texture see the same priority.
	std::atomic<UINT> &priority_slot() override { return storage->eviction_priority; }

	void GetDesc(Desc *out) override
	{
		const auto &s = *storage;
		*out = {};
		out->Width = s.width;
		out->Height = s.height;
		out->MipLevels = s.levels;
		out->Format = s.format;
		out->Usage = s.usage;
		out->BindFlags = s.bind;
		out->CPUAccessFlags = s.cpu_access;
		out->MiscFlags = s.misc;
		// The two descriptions differ in these members, so the choice must be made at compile
		// time: a 3D one has no ArraySize to assign.
		if constexpr (std::is_same_v<Desc, D3D11_TEXTURE2D_DESC>) {
			out->ArraySize = s.array;
			out->SampleDesc = {1, 0};
		} else {
			out->Depth = s.depth;
		}
	}

	HRESULT GetSharedHandle(HANDLE *out) override
	{
		if (!out)
			return E_INVALIDARG;
		*out = nullptr;
		// The handle is a number from this layer's table, not a kernel object. Storages made for
		// NT handles give theirs out through CreateSharedHandle instead.
		if (!storage->handle || (storage->misc & D3D11_RESOURCE_MISC_SHARED_NTHANDLE))
			return E_INVALIDARG;
		*out = (HANDLE)(uintptr_t)storage->handle;
		return S_OK;
	}
	HRESULT CreateSharedHandle(const void *, DWORD, const wchar_t *, HANDLE *out) override
	{
		if (!out)
			return E_INVALIDARG;
		*out = nullptr;
		if (!(storage->misc & D3D11_RESOURCE_MISC_SHARED_NTHANDLE))
			return E_INVALIDARG;
		*out = (HANDLE)(uintptr_t)storage->handle;
		return S_OK;
	}

	// Waits until no object holds the mutex and its key is the one asked for. If one device
	// releases with key 1, a waiter for 1 goes on while a waiter for 0 keeps waiting.
	HRESULT AcquireSync(UINT64 key, DWORD milliseconds) override
	{
		auto &s = *storage;
		std::unique_lock<std::mutex> lock(s.key_mutex);
		// Waiting here would never end, since only this object can release what it holds.
		if (s.holder == this)
			return E_FAIL;
		// After an abandoned hold any key will do, because the holder left without naming the next
		// one.
		auto ready = [&] { return !s.holder && (s.key == key || s.abandoned); };
		if (milliseconds == INFINITE)
			s.key_cv.wait(lock, ready);
		else if (!s.key_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready))
			return WAIT_TIMEOUT_RESULT;
		s.holder = this;
		// The first caller after an abandoned hold clears the mark and learns of it from the
		// result, but it does own the mutex and must release it.
		if (s.abandoned) {
			s.abandoned = false;
			s.key = key;
			return WAIT_ABANDONED_RESULT;
		}
		return S_OK;
	}
	HRESULT ReleaseSync(UINT64 key) override
	{
		auto &s = *storage;
		std::lock_guard<std::mutex> lock(s.key_mutex);
		if (s.holder != this)
			return E_FAIL;
		s.holder = nullptr;
		s.key = key;
		// Waiters may want different keys, so all are woken and each checks its own.
		s.key_cv.notify_all();
		return S_OK;
	}

	HRESULT GetDC(BOOL discard, HDC *out) override;
	HRESULT ReleaseDC(RECT *dirty) override;

	~texture_object() override
	{
		/* A holder that goes away leaves the mutex to the next caller. */
		std::lock_guard<std::mutex> lock(storage->key_mutex);
		if (storage->holder == this) {
			storage->holder = nullptr;
			storage->abandoned = true;
			storage->key_cv.notify_all();
		}
	}
};

} // namespace
} // namespace d3d11gl

// What an HDC of the layer points to: a CPU copy of the texture, four bytes per pixel in BGRA
// order, rows without padding.
struct layer_dc {
	std::vector<uint8_t> bits;
	UINT pitch, width, height;
};

namespace d3d11gl
{
namespace
{

template <class Iface, class Desc>
HRESULT texture_object<Iface, Desc>::GetDC(BOOL discard, HDC *out)
{
	if (!out)
		return E_INVALIDARG;
	*out = nullptr;
	auto &s = *storage;
	// One context at a time per object: dc stays set from GetDC until ReleaseDC.
	if (!(s.misc & D3D11_RESOURCE_MISC_GDI_COMPATIBLE) || dc)
		return DXGI_ERROR_INVALID_CALL;
	auto *made = new (std::nothrow) layer_dc{{}, s.width * 4, s.width, s.height};
	if (!made)
		return E_OUTOFMEMORY;
	// With discard the texture is not read, and the caller starts from zeroed pixels.
	made->bits.assign((size_t)made->pitch * s.height, 0);
	if (!discard) {
		gl_run([&] {
			// Pixel store state belongs to the context that the whole layer shares, so it is set
			// before each transfer rather than assumed.
			glPixelStorei(GL_PACK_ALIGNMENT, 1);
			glPixelStorei(GL_PACK_ROW_LENGTH, 0);
			glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
			glGetTextureImage(s.planes[0].name, 0, GL_BGRA, GL_UNSIGNED_BYTE,
					  (GLsizei)made->bits.size(), made->bits.data());
		});
	}
	{
		// Listed only once the bitmap is filled, so a lookup cannot see it half made.
		std::lock_guard<std::mutex> lock(dcs_mutex);
		live_dcs.insert(made);
	}
	dc = made;
	*out = made;
	return S_OK;
}

// Writes the whole bitmap back to the texture; the dirty rectangle is ignored.
template <class Iface, class Desc> HRESULT texture_object<Iface, Desc>::ReleaseDC(RECT *)
{
	if (!dc)
		return DXGI_ERROR_INVALID_CALL;
	{
		// Taken off the list first, so d3d11gl_dc_bitmap refuses the context before its memory
		// goes.
		std::lock_guard<std::mutex> lock(dcs_mutex);
		live_dcs.erase(dc);
	}
	auto &s = *storage;
	gl_run([&] {
		glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
		glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
		glTextureSubImage2D(s.planes[0].name, 0, 0, 0, s.width, s.height, GL_BGRA,
				    GL_UNSIGNED_BYTE, dc->bits.data());
	});
	// Only after gl_run has returned, as the upload reads these bits.
	delete dc;
	dc = nullptr;
	return S_OK;
}

using texture_2d = texture_object<ID3D11Texture2D, D3D11_TEXTURE2D_DESC>;
using texture_3d = texture_object<ID3D11Texture3D, D3D11_TEXTURE3D_DESC>;

} // namespace

// A context still out when the texture goes is dropped without writing its pixels back.
texture_base::~texture_base()
{
	if (!dc)
		return;
	std::lock_guard<std::mutex> lock(dcs_mutex);
	live_dcs.erase(dc);
	delete dc;
}

// A cross cast from the interface to the layer's own base class; null for a buffer or a null
// resource.
texture_base *texture_of(ID3D11Resource *resource)
{
	return resource ? dynamic_cast<texture_base *>(resource) : nullptr;
}

buffer_object *buffer_of(ID3D11Resource *resource)
{
	return resource ? dynamic_cast<buffer_object *>(resource) : nullptr;
}

HRESULT wrap_texture(device *owner, const std::shared_ptr<texture_storage> &storage, REFIID riid,
		     void **out)
{
	IUnknown *made = nullptr;
	if (storage->dimension == 3)
		made =
		    static_cast<ID3D11Texture3D *>(new (std::nothrow) texture_3d(owner, storage));
	else
		made =
		    static_cast<ID3D11Texture2D *>(new (std::nothrow) texture_2d(owner, storage));

	if (!made)
		return E_OUTOFMEMORY;
	// The new object starts with the creator's reference and a successful query adds one. The
	// release then leaves the caller's single reference, or deletes the object if the interface
	// was refused.
	HRESULT hr = made->QueryInterface(riid, out);
	made->Release();
	return hr;
}

HRESULT open_shared_texture(device *owner, HANDLE handle, REFIID riid, void **out)
{
	if (!out)
		return E_INVALIDARG;
	*out = nullptr;
	// Declared outside the lock on purpose. If this becomes the last owner, its destructor takes
	// handles_mutex itself and would deadlock inside the block.
	std::shared_ptr<texture_storage> storage;
	{
		std::lock_guard<std::mutex> lock(handles_mutex);
		// An unknown handle and one whose storage has expired both leave storage null and are
		// refused alike.
		auto it = handles.find((uint32_t)(uintptr_t)handle);
		if (it != handles.end())
			storage = it->second.lock();
	}
	if (!storage)
		return E_INVALIDARG;
	return wrap_texture(owner, storage, riid, out);
}

} // namespace d3d11gl

BOOL d3d11gl_dc_bitmap(HDC dc, layer_dc_bitmap *bitmap)
{
	using namespace d3d11gl;
	if (!bitmap)
		return false;
	std::lock_guard<std::mutex> lock(dcs_mutex);
	// Looks the pointer up by address before reading through it, so a released context is refused.
	if (!live_dcs.count(dc))
		return false;
	*bitmap = {dc->bits.data(), dc->pitch, dc->width, dc->height};
	// The returned bits still belong to the context, so they are valid only until it is released
	// or its texture is destroyed.
	return true;
}
