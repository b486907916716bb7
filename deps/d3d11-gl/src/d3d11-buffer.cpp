/*
 * Creates buffers and samplers and pairs each with a GL object. Both create calls check the
 * description on the calling thread, allocate the wrapper, then fill in its GL name inside gl_run.
 * Those lambdas capture locals by reference and their results are read straight afterwards, so
 * gl_run has to finish the work before it returns. If the GL step fails, the wrapper is released
 * and its destructor deletes whatever name it got.
 */
#include "d3d11-resources.h"
#include "gl-thread.h"

#include <cstring>
#include <new>

namespace d3d11gl
{

uint64_t next_buffer_version()
{
	// Shared by all buffers and threads. The atomic pre-increment gives each caller a different
	// number, starting at 1, so 0 is never handed out.
	static std::atomic<uint64_t> last{0};
	return ++last;
}

buffer_object::~buffer_object()
{
	// The name is still 0 when creation never reached the GL thread, and then there is nothing to
	// delete.
	if (name)
		gl_run([this] { glDeleteBuffers(1, &name); });
}

HRESULT buffer_object::QueryInterface(REFIID riid, void **object)
{
	if (!object)
		return E_POINTER;
	if (riid == IUnknown::iid || riid == ID3D11DeviceChild::iid ||
	    riid == ID3D11Resource::iid || riid == ID3D11Buffer::iid) {
		AddRef();
		*object = static_cast<ID3D11Buffer *>(this);
		return S_OK;
	}
	*object = nullptr;
	return E_NOINTERFACE;
}

void buffer_object::GetDevice(ID3D11Device **out)
{
	owner->AddRef();
	*out = owner;
}

HRESULT device::CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
			     ID3D11Buffer **out)
{
	if (HRESULT hr = enter("CreateBuffer"); FAILED(hr))
		return hr;
	if (!desc || !out)
		return E_INVALIDARG;
	*out = nullptr;
	constexpr UINT kinds =
	    D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER;
	// Needs a size and at least one bind flag, and refuses any flag outside the three kinds:
	// vertex plus index passes, vertex plus shader resource does not.
	if (!desc->ByteWidth || !desc->BindFlags || (desc->BindFlags & ~kinds))
		return E_INVALIDARG;
	// Constant buffers are made of 16-byte registers, so 32 bytes pass and 20 are refused.
	if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && desc->ByteWidth % 16)
		return E_INVALIDARG;
	bool dynamic = desc->Usage == D3D11_USAGE_DYNAMIC;
	// Dynamic buffers must ask for CPU write access. Of the other usages only default and
	// immutable pass, so staging is refused.
	if (dynamic ? !(desc->CPUAccessFlags & D3D11_CPU_ACCESS_WRITE)
		    : desc->Usage != D3D11_USAGE_DEFAULT && desc->Usage != D3D11_USAGE_IMMUTABLE)
		return E_INVALIDARG;
	// An immutable buffer cannot be filled later, so its contents have to come with the call.
	if (desc->Usage == D3D11_USAGE_IMMUTABLE && !(data && data->pSysMem))
		return E_INVALIDARG;
	auto *made = new (std::nothrow) buffer_object(this, *desc);
	if (!made)
		return E_OUTOFMEMORY;
	const void *initial = data ? data->pSysMem : nullptr;
	// A dynamic buffer keeps a CPU copy in memory, even when it is a constant buffer. Only
	// non-dynamic constant buffers use constants. Other buffers live in GL alone.
	if (dynamic) {
		made->memory.assign(desc->ByteWidth, 0);
		if (initial)
			memcpy(made->memory.data(), initial, desc->ByteWidth);
	} else if (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) {
		made->constants.assign(desc->ByteWidth, 0);
		if (initial)
			memcpy(made->constants.data(), initial, desc->ByteWidth);
	}
	made->version = next_buffer_version();
	GLenum error = GL_NO_ERROR;
	bool ran = gl_run([&] {
		glCreateBuffers(1, &made->name);
		// The storage has a fixed size. Without GL_DYNAMIC_STORAGE_BIT, GL refuses later
		// glNamedBufferSubData calls, so only dynamic buffers get it.
		glNamedBufferStorage(made->name, desc->ByteWidth, initial,
				     dynamic ? GL_DYNAMIC_STORAGE_BIT : 0);
		error = glGetError();
	});
	if (!ran || error != GL_NO_ERROR) {
		// Drops the reference the object was created with. On success that same reference goes to
		// the caller, which is why there is no AddRef before the return.
		made->Release();
		return !ran                        ? DXGI_ERROR_DEVICE_REMOVED
		       : error == GL_OUT_OF_MEMORY ? E_OUTOFMEMORY
						   : E_INVALIDARG;
	}
	*out = made;
	return S_OK;
}

sampler_object::~sampler_object()
{
	if (name)
		gl_run([this] { glDeleteSamplers(1, &name); });
}

HRESULT sampler_object::QueryInterface(REFIID riid, void **object)
{
	if (!object)
		return E_POINTER;
	if (riid == IUnknown::iid || riid == ID3D11DeviceChild::iid ||
	    riid == ID3D11SamplerState::iid) {
		AddRef();
		*object = static_cast<ID3D11SamplerState *>(this);
		return S_OK;
	}
	*object = nullptr;
	return E_NOINTERFACE;
}

namespace
{

GLenum gl_address(D3D11_TEXTURE_ADDRESS_MODE mode)
{
	switch (mode) {
	case D3D11_TEXTURE_ADDRESS_WRAP:
		return GL_REPEAT;
	case D3D11_TEXTURE_ADDRESS_MIRROR:
		return GL_MIRRORED_REPEAT;
	case D3D11_TEXTURE_ADDRESS_CLAMP:
		return GL_CLAMP_TO_EDGE;
	case D3D11_TEXTURE_ADDRESS_BORDER:
		return GL_CLAMP_TO_BORDER;
	case D3D11_TEXTURE_ADDRESS_MIRROR_ONCE:
		return GL_MIRROR_CLAMP_TO_EDGE;
	}
	// No GL wrap mode used here is 0, so it can mark an unknown address mode for
	// CreateSamplerState to refuse.
	return 0;
}

bool known_filter(D3D11_FILTER filter)
{
	// Comparison, minimum and maximum filters are not listed, so samplers that use them are
	// refused.
	switch (filter) {
	case D3D11_FILTER_MIN_MAG_MIP_POINT:
	case D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR:
	case D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT:
	case D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR:
	case D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT:
	case D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR:
	case D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT:
	case D3D11_FILTER_MIN_MAG_MIP_LINEAR:
	case D3D11_FILTER_ANISOTROPIC:
		return true;
	}
	return false;
}

} // namespace

HRESULT device::CreateSamplerState(const D3D11_SAMPLER_DESC *desc, ID3D11SamplerState **out)
{
	if (HRESULT hr = enter("CreateSamplerState"); FAILED(hr))
		return hr;
	if (!desc || !out)
		return E_INVALIDARG;
	*out = nullptr;
	GLenum u = gl_address(desc->AddressU), v = gl_address(desc->AddressV),
	       w = gl_address(desc->AddressW);
	if (!known_filter(desc->Filter) || !u || !v || !w || desc->MaxAnisotropy > 16)
		return E_INVALIDARG;
	auto *made = new (std::nothrow) sampler_object(this, *desc);
	if (!made)
		return E_OUTOFMEMORY;
	bool ran = gl_run([&] {
		GLuint s = 0;
		glCreateSamplers(1, &s);
		made->name = s;
		// Each bit selects linear for one stage. D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT is 0x10, so
		// only min is set, giving GL_NEAREST for magnification and GL_LINEAR_MIPMAP_NEAREST for
		// minification. The anisotropic filter, 0x55, has all three bits set.
		bool mip = desc->Filter & 0x1, mag = desc->Filter & 0x4, min = desc->Filter & 0x10;
		glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, mag ? GL_LINEAR : GL_NEAREST);
		glSamplerParameteri(
		    s, GL_TEXTURE_MIN_FILTER,
		    min ? (mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
			: (mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST));
		glSamplerParameteri(s, GL_TEXTURE_WRAP_S, u);
		glSamplerParameteri(s, GL_TEXTURE_WRAP_T, v);
		glSamplerParameteri(s, GL_TEXTURE_WRAP_R, w);
		glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, desc->MipLODBias);
		glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, desc->MinLOD);
		glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, desc->MaxLOD);
		glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, desc->BorderColor);
		// GL rejects an anisotropy below 1, so a MaxAnisotropy of 0 is raised to 1. Other filters
		// ignore the field.
		if (desc->Filter == D3D11_FILTER_ANISOTROPIC)
			glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY,
					    (float)std::max(1u, desc->MaxAnisotropy));
	});
	if (!ran) {
		made->Release();
		return DXGI_ERROR_DEVICE_REMOVED;
	}
	*out = made;
	return S_OK;
}

} // namespace d3d11gl
