/*
 * Creates textures and the views on them, and carries out the context's maps, copies and clears. A
 * view creator checks the request against the storage, then finish_view builds the GL objects on
 * the GL thread and turns a GL error into a failed call. Views share ownership of the storage, and
 * view_base's destructor frees the GL objects a view made for itself. Context methods hold the
 * context's mutex while they wait for the GL thread, so work run there must not take that mutex.
 * Clears go through the framebuffers made along with the view.
 */
#include "d3d11-resources.h"
#include "gl-thread.h"

#include <new>

namespace d3d11gl
{

view_base::~view_base()
{
	// A view whose build never ran has nothing to free and skips the trip to the GL thread.
	if (!texture && framebuffers.empty())
		return;
	gl_run([this] {
		if (!framebuffers.empty())
			glDeleteFramebuffers((GLsizei)framebuffers.size(), framebuffers.data());
		// Depth views attach the storage's own texture, which must outlive the view; only a name
		// from make_texture_view is deleted.
		if (owns_texture)
			glDeleteTextures(1, &texture);
	});
}

namespace
{

/* The plane a view's format picks, and the format it reads the plane as;
 * -1 when the format does not view the storage. */
int pick_plane(const texture_storage &s, DXGI_FORMAT format, const format_info **fmt)
{
	// With two planes the format alone chooses the plane, and it must equal that plane's format
	// exactly.
	if (s.num_planes == 2) {
		for (UINT p = 0; p < 2; p++)
			if (s.planes[p].fmt->format == format) {
				*fmt = s.planes[p].fmt;
				return (int)p;
			}
		return -1;
	}
	const format_info *f = find_format(format);
	// With one plane, a typed format of the storage's family is enough. A typeless one is refused,
	// so typeless storage cannot be viewed without a description that names a typed format.
	if (!f || is_typeless(format) || f->family != s.planes[0].fmt->family)
		return -1;
	*fmt = f;
	return 0;
}

// x_one makes alpha read as 1 whatever is stored. alpha_only moves the stored red to alpha and
// zeroes the colours: a stored 0.5 reads as (0, 0, 0, 0.5). Other swizzles keep GL's default.
void apply_swizzle(GLuint texture, swizzle swz)
{
	if (swz == swizzle::x_one) {
		glTextureParameteri(texture, GL_TEXTURE_SWIZZLE_A, GL_ONE);
	} else if (swz == swizzle::alpha_only) {
		const GLint mask[] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
		glTextureParameteriv(texture, GL_TEXTURE_SWIZZLE_RGBA, mask);
	}
}

/* GL thread: a texture view of levels and layers of a plane. */
GLuint make_texture_view(const texture_storage &s, UINT plane, GLenum target,
			 const format_info *fmt, UINT first_level, UINT levels, UINT first_layer,
			 UINT layers)
{
	GLuint view = 0;
	// glTextureView needs a name that has no target yet, so this must stay glGenTextures:
	// glCreateTextures would already give it one.
	glGenTextures(1, &view);
	glTextureView(view, target, s.planes[plane].name, fmt->internal, first_level, levels,
		      first_layer, layers);
	return view;
}

/* GL thread: one framebuffer per layer; false when one is not complete. */
bool attach_layers(view_base &v, GLenum attachment, GLuint texture, UINT level, bool layered,
		   UINT first_layer, UINT layers)
{
	for (UINT i = 0; i < layers; i++) {
		GLuint fbo = 0;
		glCreateFramebuffers(1, &fbo);
		// Stored before the completeness check, so that after a failed build the view's destructor
		// still finds the name and deletes it.
		v.framebuffers.push_back(fbo);
		if (layered)
			glNamedFramebufferTextureLayer(fbo, attachment, texture, level,
						       first_layer + i);
		else
			glNamedFramebufferTexture(fbo, attachment, texture, level);
		if (attachment != GL_COLOR_ATTACHMENT0) {
			// A depth framebuffer has no colour image for its default draw and read buffers, which
			// some GL versions count as incomplete. This has to come before the status check.
			glNamedFramebufferDrawBuffer(fbo, GL_NONE);
			glNamedFramebufferReadBuffer(fbo, GL_NONE);
		}
		if (glCheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER) !=
		    GL_FRAMEBUFFER_COMPLETE)
			return false;
	}
	return true;
}

// The shared tail of the view creators. build may capture the creator's locals by reference,
// because gl_run returns after it has run. A failure after construction releases the view, which
// also frees what build had made so far; *out is written on success alone.
template <class View, class Iface, class Desc>
HRESULT finish_view(device *owner, ID3D11Resource *resource, const Desc &desc,
		    const std::shared_ptr<texture_storage> &storage, const format_info *fmt,
		    const std::function<bool(View &)> &build, Iface **out)
{
	auto *view = new (std::nothrow) View(owner, resource, desc);
	if (!view)
		return E_OUTOFMEMORY;
	view->storage = storage;
	view->fmt = fmt;
	bool built = false;
	// glGetError reports what build's own result does not, such as glTextureView refusing a target
	// or format the storage does not allow.
	if (!gl_run([&] { built = build(*view) && glGetError() == GL_NO_ERROR; })) {
		view->Release();
		return DXGI_ERROR_DEVICE_REMOVED;
	}
	if (!built) {
		view->Release();
		return E_INVALIDARG;
	}
	*out = view;
	return S_OK;
}

} // namespace

HRESULT device::CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc,
				const D3D11_SUBRESOURCE_DATA *data, ID3D11Texture2D **out)
{
	if (HRESULT hr = enter("CreateTexture2D"); FAILED(hr))
		return hr;
	// create_texture_storage is given no sample count, so multisampled requests have to be refused
	// here.
	if (!desc || !out || desc->SampleDesc.Count != 1)
		return E_INVALIDARG;
	*out = nullptr;
	std::shared_ptr<texture_storage> storage;
	HRESULT hr =
	    create_texture_storage(storage, 2, desc->Width, desc->Height, 1, desc->MipLevels,
				   desc->ArraySize, desc->Format, desc->Usage, desc->BindFlags,
				   desc->CPUAccessFlags, desc->MiscFlags, data);
	if (FAILED(hr))
		return hr;
	return wrap_texture(this, storage, ID3D11Texture2D::iid, (void **)out);
}

HRESULT device::CreateTexture3D(const D3D11_TEXTURE3D_DESC *desc,
				const D3D11_SUBRESOURCE_DATA *data, ID3D11Texture3D **out)
{
	if (HRESULT hr = enter("CreateTexture3D"); FAILED(hr))
		return hr;
	if (!desc || !out)
		return E_INVALIDARG;
	*out = nullptr;
	std::shared_ptr<texture_storage> storage;
	HRESULT hr = create_texture_storage(
	    storage, 3, desc->Width, desc->Height, desc->Depth, desc->MipLevels, 1, desc->Format,
	    desc->Usage, desc->BindFlags, desc->CPUAccessFlags, desc->MiscFlags, data);
	if (FAILED(hr))
		return hr;
	return wrap_texture(this, storage, ID3D11Texture3D::iid, (void **)out);
}

HRESULT device::OpenSharedResource(HANDLE handle, REFIID riid, void **out)
{
	if (HRESULT hr = enter("OpenSharedResource"); FAILED(hr))
		return hr;
	return open_shared_texture(this, handle, riid, out);
}

HRESULT device::OpenSharedResource1(HANDLE handle, REFIID riid, void **out)
{
	if (HRESULT hr = enter("OpenSharedResource1"); FAILED(hr))
		return hr;
	return open_shared_texture(this, handle, riid, out);
}

HRESULT device::CreateShaderResourceView(ID3D11Resource *resource,
					 const D3D11_SHADER_RESOURCE_VIEW_DESC *asked,
					 ID3D11ShaderResourceView **out)
{
	if (HRESULT hr = enter("CreateShaderResourceView"); FAILED(hr))
		return hr;
	texture_base *tex = texture_of(resource);
	if (!tex || !out)
		return E_INVALIDARG;
	*out = nullptr;
	const auto &s = *tex->storage;
	if (!(s.bind & D3D11_BIND_SHADER_RESOURCE))
		return E_INVALIDARG;
	D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
	if (asked) {
		desc = *asked;
	} else {
		desc.Format = s.format;
		desc.ViewDimension = s.dimension == 3 ? D3D11_SRV_DIMENSION_TEXTURE3D
				     : (s.misc & D3D11_RESOURCE_MISC_TEXTURECUBE)
					 ? D3D11_SRV_DIMENSION_TEXTURECUBE
				     : s.array > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DARRAY
						   : D3D11_SRV_DIMENSION_TEXTURE2D;
		// A level count of -1 asks for all levels and is resolved further down. The slice fields
		// matter to the array case, which then spans the whole array.
		desc.Texture2DArray = {0, (UINT)-1, 0, s.array};
	}
	const format_info *fmt = nullptr;
	int plane = pick_plane(s, desc.Format, &fmt);
	if (plane < 0)
		return E_INVALIDARG;
	GLenum target = 0;
	// A plain 2D view keeps these values, so on an array texture it shows the first layer.
	UINT first_layer = 0, layers = 1;
	bool dims_fit = false;
	switch (desc.ViewDimension) {
	case D3D11_SRV_DIMENSION_TEXTURE2D:
		target = GL_TEXTURE_2D;
		dims_fit = s.dimension == 2;
		break;
	case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
		target = GL_TEXTURE_2D_ARRAY;
		first_layer = desc.Texture2DArray.FirstArraySlice;
		layers = desc.Texture2DArray.ArraySize;
		// Subtracting after the first_layer test cannot wrap, while first_layer + layers could: 1
		// + 0xFFFFFFFF is 0. In an array of 6, a view from slice 4 may have at most 2 layers.
		dims_fit = s.dimension == 2 && first_layer < s.array && layers &&
			   layers <= s.array - first_layer;
		break;
	case D3D11_SRV_DIMENSION_TEXTURECUBE:
		target = GL_TEXTURE_CUBE_MAP;
		layers = 6;
		dims_fit = (s.misc & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0;
		break;
	case D3D11_SRV_DIMENSION_TEXTURE3D:
		target = GL_TEXTURE_3D;
		dims_fit = s.dimension == 3;
		break;
	}
	/* Every dimension's union member starts with the same two fields. */
	UINT first_level = desc.Texture2D.MostDetailedMip;
	UINT levels = desc.Texture2D.MipLevels;
	// With 5 levels and a first level of 2, -1 becomes 3, and an explicit 4 is refused below. A
	// first level out of range is left for that test, which keeps the subtraction from wrapping.
	if (first_level < s.levels && levels == (UINT)-1)
		levels = s.levels - first_level;
	if (!dims_fit || first_level >= s.levels || !levels || levels > s.levels - first_level)
		return E_INVALIDARG;
	return finish_view<shader_resource_view>(
	    this, resource, desc, tex->storage, fmt,
	    [&](shader_resource_view &v) {
		    v.texture = make_texture_view(s, plane, target, fmt, first_level, levels,
						  first_layer, layers);
		    v.owns_texture = true;
		    apply_swizzle(v.texture, fmt->swz);
		    return true;
	    },
	    out);
}

HRESULT device::CreateRenderTargetView(ID3D11Resource *resource,
				       const D3D11_RENDER_TARGET_VIEW_DESC *asked,
				       ID3D11RenderTargetView **out)
{
	if (HRESULT hr = enter("CreateRenderTargetView"); FAILED(hr))
		return hr;
	texture_base *tex = texture_of(resource);
	if (!tex || !out)
		return E_INVALIDARG;
	*out = nullptr;
	const auto &s = *tex->storage;
	if (!(s.bind & D3D11_BIND_RENDER_TARGET))
		return E_INVALIDARG;
	D3D11_RENDER_TARGET_VIEW_DESC desc{};
	if (asked) {
		desc = *asked;
	} else {
		desc.Format = s.format;
		desc.ViewDimension = s.array > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DARRAY
						 : D3D11_RTV_DIMENSION_TEXTURE2D;
		desc.Texture2DArray = {0, 0, s.array};
	}
	const format_info *fmt = nullptr;
	int plane = pick_plane(s, desc.Format, &fmt);
	if (plane < 0)
		return E_INVALIDARG;
	// The level is read through Texture2D for array views too, since both union members begin with
	// MipSlice.
	UINT level = desc.Texture2D.MipSlice, first = 0, layers = 1;
	if (desc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY) {
		first = desc.Texture2DArray.FirstArraySlice;
		layers = desc.Texture2DArray.ArraySize;
	} else if (desc.ViewDimension != D3D11_RTV_DIMENSION_TEXTURE2D) {
		return E_INVALIDARG;
	}
	if (s.dimension != 2 || level >= s.levels || first >= s.array || !layers ||
	    layers > s.array - first)
		return E_INVALIDARG;
	return finish_view<render_target_view>(
	    this, resource, desc, tex->storage, fmt,
	    [&](render_target_view &v) {
		    // Follows the storage's target and not the view's dimension: a single slice of an
		    // array texture is still attached by layer.
		    bool layered = s.target == GL_TEXTURE_2D_ARRAY;
		    v.texture =
			make_texture_view(s, plane, layered ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D,
					  fmt, level, 1, first, layers);
		    v.owns_texture = true;
		    // The texture view already starts at the asked level and slice, so the framebuffers
		    // count from 0 again: slices 2 and 3 of level 1 are attached as layers 0 and 1 of
		    // level 0.
		    return attach_layers(v, GL_COLOR_ATTACHMENT0, v.texture, 0, layered, 0, layers);
	    },
	    out);
}

HRESULT device::CreateDepthStencilView(ID3D11Resource *resource,
				       const D3D11_DEPTH_STENCIL_VIEW_DESC *asked,
				       ID3D11DepthStencilView **out)
{
	if (HRESULT hr = enter("CreateDepthStencilView"); FAILED(hr))
		return hr;
	texture_base *tex = texture_of(resource);
	if (!tex || !out)
		return E_INVALIDARG;
	*out = nullptr;
	const auto &s = *tex->storage;
	if (!(s.bind & D3D11_BIND_DEPTH_STENCIL))
		return E_INVALIDARG;
	D3D11_DEPTH_STENCIL_VIEW_DESC desc{};
	if (asked) {
		desc = *asked;
	} else {
		desc.Format = s.format;
		desc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
	}
	// Depth views allow no reinterpretation: the format has to be the storage's own, and arrays
	// are refused.
	if (desc.Format != s.format || desc.ViewDimension != D3D11_DSV_DIMENSION_TEXTURE2D ||
	    desc.Texture2D.MipSlice >= s.levels || s.array != 1)
		return E_INVALIDARG;
	const format_info *fmt = s.planes[0].fmt;
	return finish_view<depth_stencil_view>(
	    this, resource, desc, tex->storage, fmt,
	    [&](depth_stencil_view &v) {
		    // No texture view is made here, so the storage's real mip level is passed, not 0. A
		    // format with stencil gets both parts attached at once, which the combined clear in
		    // ClearDepthStencilView needs.
		    return attach_layers(
			v, fmt->stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
			s.planes[0].name, desc.Texture2D.MipSlice, false, 0, 1);
	    },
	    out);
}

// Hands out CPU memory and makes no GL call. The lock ends with this call, while the caller keeps
// the pointer until Unmap, which sends the bytes of buffers and dynamic textures to GL. Once
// mapped is known to be non-null it is zeroed, so later failures leave a null pData.
HRESULT context::Map(ID3D11Resource *resource, UINT sub, D3D11_MAP type, UINT,
		     D3D11_MAPPED_SUBRESOURCE *mapped)
{
	if (HRESULT hr = test_enter("Map"); FAILED(hr))
		return hr;
	if (!mapped)
		return E_INVALIDARG;
	*mapped = {};
	if (owner->removed())
		return DXGI_ERROR_DEVICE_REMOVED;
	std::lock_guard<std::mutex> lock(mutex);
	if (buffer_object *buf = buffer_of(resource)) {
		// A buffer needs a CPU copy to be mapped, and only for writing. Both accepted types give
		// the same memory with its earlier bytes still in it, as nothing is cleared here.
		if (buf->memory.empty() || sub ||
		    (type != D3D11_MAP_WRITE_DISCARD && type != D3D11_MAP_WRITE_NO_OVERWRITE))
			return E_INVALIDARG;
		mapped->pData = buf->memory.data();
		mapped->RowPitch = mapped->DepthPitch = buf->desc.ByteWidth;
		return S_OK;
	}
	texture_base *tex = texture_of(resource);
	if (!tex)
		return E_INVALIDARG;
	auto &s = *tex->storage;
	if (!s.has_memory() || sub >= s.subresources())
		return E_INVALIDARG;
	// Dynamic textures take WRITE_DISCARD alone. The others take READ, WRITE and READ_WRITE, whose
	// values 1 to 3 lie below the discard and no-overwrite types.
	if (s.usage == D3D11_USAGE_DYNAMIC ? type != D3D11_MAP_WRITE_DISCARD
					   : type > D3D11_MAP_READ_WRITE)
		return E_INVALIDARG;
	const auto &l = s.layouts[sub];
	mapped->pData = &s.memory[l.offset];
	mapped->RowPitch = l.row_pitch;
	mapped->DepthPitch = l.depth_pitch;
	return S_OK;
}

void context::Unmap(ID3D11Resource *resource, UINT sub)
{
	if (owner->removed())
		return;
	std::lock_guard<std::mutex> lock(mutex);
	if (buffer_object *buf = buffer_of(resource)) {
		// A new version for each unmap, so whatever remembers the old number can tell that the
		// content may have changed.
		buf->version = next_buffer_version();
		if (!buf->memory.empty())
			gl_run([buf] {
				// The whole buffer is sent however little was written, since Map and Unmap are not
				// told which bytes changed.
				glNamedBufferSubData(buf->name, 0, buf->memory.size(),
						     buf->memory.data());
			});
		return;
	}
	texture_base *tex = texture_of(resource);
	// Textures that are not dynamic keep the written bytes in their memory and need no upload
	// here. A bad index is ignored, as this call has no way to report it.
	if (tex && tex->storage->usage == D3D11_USAGE_DYNAMIC && sub < tex->storage->subresources())
		upload_subresource(*tex->storage, sub);
}

void context::CopyResource(ID3D11Resource *dst, ID3D11Resource *src)
{
	if (owner->removed())
		return;
	std::lock_guard<std::mutex> lock(mutex);
	buffer_object *dbuf = buffer_of(dst), *sbuf = buffer_of(src);
	if ((dbuf && dbuf->dead()) || (sbuf && sbuf->dead()))
		return;
	if (dbuf && sbuf) {
		// Sizes must be equal. A copy onto itself is skipped because GL rejects overlapping ranges
		// within one buffer.
		if (dbuf->desc.ByteWidth == sbuf->desc.ByteWidth && dbuf != sbuf)
			gl_run([&] {
				glCopyNamedBufferSubData(sbuf->name, dbuf->name, 0, 0,
							 dbuf->desc.ByteWidth);
			});
		return;
	}
	texture_base *d = texture_of(dst), *s = texture_of(src);
	if (!d || !s || d->storage == s->storage || d->dead() || s->dead())
		return;
	auto &ds = *d->storage, &ss = *s->storage;
	// Levels and layers have to match as well as sizes, so that one index names the same image in
	// both textures.
	if (ds.width != ss.width || ds.height != ss.height || ds.depth != ss.depth ||
	    ds.levels != ss.levels || ds.array != ss.array)
		return;
	for (UINT sub = 0; sub < ss.subresources(); sub++)
		copy_region(ds, sub, 0, 0, 0, ss, sub, nullptr);
}

void context::CopySubresourceRegion(ID3D11Resource *dst, UINT dst_sub, UINT x, UINT y, UINT z,
				    ID3D11Resource *src, UINT src_sub, const D3D11_BOX *box)
{
	if (owner->removed())
		return;
	std::lock_guard<std::mutex> lock(mutex);
	texture_base *d = texture_of(dst), *s = texture_of(src);
	if (!d || !s || d->dead() || s->dead())
		return;
	/* Overlapping copies within one subresource are not Direct3D's either. */
	if (d->storage == s->storage && dst_sub == src_sub)
		return;
	// A null box stands for the whole source subresource, as in CopyResource.
	copy_region(*d->storage, dst_sub, x, y, z, *s->storage, src_sub, box);
}

void context::ClearRenderTargetView(ID3D11RenderTargetView *view, const FLOAT colour[4])
{
	auto *v = static_cast<render_target_view *>(view);
	if (!v || !colour || owner->removed() || v->dead())
		return;
	std::lock_guard<std::mutex> lock(mutex);
	// A copy, because the caller's array is const. For A8 a clear to {0, 0, 0, 0.5} becomes {0.5,
	// 0, 0, 0.5}, and the stored red gets the 0.5.
	FLOAT value[4] = {colour[0], colour[1], colour[2], colour[3]};
	/* A8 stores its alpha in GL's red. */
	if (v->fmt->swz == swizzle::alpha_only)
		value[0] = colour[3];
	// GL clears obey the sRGB switch, the scissor and the colour mask, so each is set first: a
	// leftover scissor would clear just a part. The old values are not put back, so later GL work
	// cannot count on them.
	gl_run([&] {
		if (v->fmt->srgb)
			glEnable(GL_FRAMEBUFFER_SRGB);
		else
			glDisable(GL_FRAMEBUFFER_SRGB);
		glDisable(GL_SCISSOR_TEST);
		glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		// One framebuffer per layer, so the loop is what clears all slices of an array view.
		for (GLuint fbo : v->framebuffers)
			glClearNamedFramebufferfv(fbo, GL_COLOR, 0, value);
	});
}

void context::ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags, FLOAT depth,
				    UINT8 stencil)
{
	auto *v = static_cast<depth_stencil_view *>(view);
	if (!v || owner->removed() || v->dead())
		return;
	std::lock_guard<std::mutex> lock(mutex);
	bool clear_depth = flags & D3D11_CLEAR_DEPTH;
	// The stencil flag is dropped for a format without stencil, and a depth clear asked for along
	// with it still goes ahead.
	bool clear_stencil = (flags & D3D11_CLEAR_STENCIL) && v->fmt->stencil;
	gl_run([&] {
		glDisable(GL_SCISSOR_TEST);
		// The depth and stencil write masks limit clears as they do draws; a mask left at zero
		// would make the clear do nothing.
		glDepthMask(GL_TRUE);
		glStencilMask(0xFF);
		// A depth view that was created has exactly one framebuffer, because
		// CreateDepthStencilView asks attach_layers for one layer.
		GLuint fbo = v->framebuffers[0];
		if (clear_depth && clear_stencil) {
			glClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, depth, stencil);
		} else if (clear_depth) {
			glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &depth);
		} else if (clear_stencil) {
			GLint s = stencil;
			glClearNamedFramebufferiv(fbo, GL_STENCIL, 0, &s);
		}
	});
}

} // namespace d3d11gl
