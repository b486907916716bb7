/* Swap chains on X windows, their frame-latency events and the handle calls
 * that wait on and close those events. */

#include "d3d11-objects.h"
#include "d3d11-resources.h"
#include "gl-thread.h"
#include "layer-internal.h"

#include <d3d11-gl/layer-swapchain.h>
#include <d3d11-gl/layer-test.h>

#include <chrono>
#include <map>
#include <set>

namespace d3d11gl
{
namespace
{

/* An auto-reset event: a wait that finds it set takes it. Guarded by
 * events_mutex, as the set of live events. */
struct layer_event {
	// Starts set, so the first wait returns at once, before anything was presented.
	bool set = true;
};

std::mutex events_mutex;
// Shared by all events, hence notify_all: each waiter wakes and tests its own event.
std::condition_variable events_cv;
// A handle is looked up here by address before it is followed, so one that was closed is not found
// instead of being read.
std::set<layer_event *> events;

HANDLE new_event()
{
	std::lock_guard<std::mutex> lock(events_mutex);
	auto *e = new layer_event;
	events.insert(e);
	return e;
}

/* Any thread; nothing when the event was closed. */
void signal_event(HANDLE handle)
{
	std::lock_guard<std::mutex> lock(events_mutex);
	auto it = events.find(static_cast<layer_event *>(handle));
	if (it == events.end())
		return;
	(*it)->set = true;
	events_cv.notify_all();
}

/* Guards associations; any thread. */
std::mutex associations_mutex;
// The flags last given for each window, shared by all factories.
std::map<HWND, UINT> associations;

// Formats a swap chain may have; used both at creation and at resize.
bool buffer_format_ok(DXGI_FORMAT format)
{
	switch (format) {
	case DXGI_FORMAT_R8G8B8A8_UNORM:
	case DXGI_FORMAT_B8G8R8A8_UNORM:
	case DXGI_FORMAT_B8G8R8X8_UNORM:
	case DXGI_FORMAT_R10G10B10A2_UNORM:
	case DXGI_FORMAT_R16G16B16A16_FLOAT:
		return true;
	default:
		return false;
	}
}

/* Invariant: `buffer` always matches desc's size and format; `surface` lives
 * from creation to destruction. Calls come from the thread that holds the
 * device's context, as Direct3D asks. */
class swap_chain final : public IDXGISwapChain3
{
      public:
	swap_chain(ID3D11Device *device, const DXGI_SWAP_CHAIN_DESC &desc)
	    : device(device), desc(desc)
	{
		device->AddRef();
	}

	~swap_chain()
	{
		if (buffer)
			buffer->Release();
		// The surface belongs to the GL thread. gl_run returns only after the work ran, so
		// capturing `this` in a destructor is sound.
		if (surface)
			gl_run([this] { gl_destroy_window_surface(surface); });
		device->Release();
	}

	/* Caller: the creation, once. */
	HRESULT init()
	{
		// The window handle carries the X window id itself.
		const uint32_t xid = (uint32_t) reinterpret_cast<uintptr_t>(desc.OutputWindow);
		if (!xid)
			return DXGI_ERROR_INVALID_CALL;
		RECT client = {};
		// Asked even when both sizes are given, because it also shows whether the window exists.
		const bool known = GetClientRect(desc.OutputWindow, &client);
		if (!known)
			return DXGI_ERROR_INVALID_CALL;
		// A zero size means the window's: 0 by 720 on an 800 by 600 client area becomes 800 by
		// 720.
		if (!desc.BufferDesc.Width)
			desc.BufferDesc.Width = (UINT)client.right;
		if (!desc.BufferDesc.Height)
			desc.BufferDesc.Height = (UINT)client.bottom;
		gl_run([&] { surface = gl_create_window_surface(xid); });
		if (!surface)
			return DXGI_ERROR_UNSUPPORTED;
		// Comes last because it reads the sizes filled in above; a window with an empty client
		// area fails there.
		return make_buffer();
	}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (riid == IUnknown::iid || riid == IDXGIObject::iid ||
		    riid == IDXGIDeviceSubObject::iid || riid == IDXGISwapChain::iid ||
		    riid == IDXGISwapChain2::iid || riid == IDXGISwapChain3::iid) {
			AddRef();
			*object = static_cast<IDXGISwapChain3 *>(this);
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	D3D11GL_REFCOUNTED;

	// Copies the buffer to the window on the GL thread and waits for that. Interval and flags are
	// unused. A removed device is reported before any GL work.
	HRESULT Present(UINT, UINT) override
	{
		if (HRESULT hr = test_enter("Present"); FAILED(hr))
			return hr;
		if (auto *own = dynamic_cast<d3d11gl::device *>(device); own && own->removed())
			return own->removed_reason == DXGI_ERROR_DEVICE_RESET
				   ? DXGI_ERROR_DEVICE_RESET
				   : DXGI_ERROR_DEVICE_REMOVED;
		texture_base *tex = texture_of(buffer);
		const GLuint name = tex->storage->planes[0].name;
		bool shown = false;
		gl_run([&] {
			shown = gl_show_in_surface(surface, name, desc.BufferDesc.Width,
						   desc.BufferDesc.Height);
		});
		// Signalled even when showing failed, so that a client waiting for its next frame is not
		// left hanging.
		if (waitable)
			signal_event(waitable);
		return shown ? S_OK : DXGI_ERROR_INVALID_CALL;
	}

	HRESULT GetBuffer(UINT index, REFIID riid, void **out) override
	{
		if (!out)
			return E_POINTER;
		*out = nullptr;
		// There is one texture behind every index: with BufferCount 3, indices 0 to 2 return the
		// same one. A count of 0 is treated as 1.
		if (index >= std::max(1u, desc.BufferCount))
			return DXGI_ERROR_INVALID_CALL;
		return buffer->QueryInterface(riid, out);
	}

	// Zero or unknown arguments have a meaning: count 0 and DXGI_FORMAT_UNKNOWN keep the old
	// value, a zero width or height takes the window's. The flags are replaced in any case.
	HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
			      UINT flags) override
	{
		if (HRESULT hr = test_enter("ResizeBuffers"); FAILED(hr))
			return hr;
		if (format != DXGI_FORMAT_UNKNOWN && !buffer_format_ok(format))
			return DXGI_ERROR_INVALID_CALL;
		RECT client = {};
		// The window is asked only when a size is missing; otherwise `client` is never read.
		if ((!width || !height) && !GetClientRect(desc.OutputWindow, &client))
			return DXGI_ERROR_INVALID_CALL;
		// make_buffer reads desc, so desc is changed first and put back on failure, when the old
		// buffer is still in place and must match it.
		const DXGI_SWAP_CHAIN_DESC before = desc;
		if (count)
			desc.BufferCount = count;
		desc.BufferDesc.Width = width ? width : (UINT)client.right;
		desc.BufferDesc.Height = height ? height : (UINT)client.bottom;
		if (format != DXGI_FORMAT_UNKNOWN)
			desc.BufferDesc.Format = format;
		desc.Flags = flags;
		HRESULT hr = make_buffer();
		if (FAILED(hr))
			desc = before;
		return hr;
	}

	HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC *out) override
	{
		if (!out)
			return E_POINTER;
		*out = desc;
		return S_OK;
	}

	HANDLE GetFrameLatencyWaitableObject() override
	{
		if (!(desc.Flags & DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT))
			return nullptr;
		// Made on the first request; later calls return the same handle.
		if (!waitable)
			waitable = new_event();
		return waitable;
	}

	HRESULT SetColorSpace1(DXGI_COLOR_SPACE_TYPE space) override
	{
		if (HRESULT hr = test_enter("SetColorSpace1"); FAILED(hr))
			return hr;
		// Any other space is refused and the earlier choice stays.
		if (space != DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 &&
		    space != DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709 &&
		    space != DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020)
			return E_INVALIDARG;
		color_space = space;
		return S_OK;
	}

	DXGI_COLOR_SPACE_TYPE color_space = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;

      private:
	HRESULT make_buffer()
	{
		if (!desc.BufferDesc.Width || !desc.BufferDesc.Height)
			return DXGI_ERROR_INVALID_CALL;
		D3D11_TEXTURE2D_DESC td = {};
		td.Width = desc.BufferDesc.Width;
		td.Height = desc.BufferDesc.Height;
		td.MipLevels = 1;
		td.ArraySize = 1;
		td.Format = desc.BufferDesc.Format;
		td.SampleDesc.Count = 1;
		td.Usage = D3D11_USAGE_DEFAULT;
		td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
		ID3D11Texture2D *made = nullptr;
		// The new texture is made before the old one is released, so a failure leaves the chain
		// usable. Whoever still holds the old buffer keeps it alive by its own reference.
		HRESULT hr = device->CreateTexture2D(&td, nullptr, &made);
		if (FAILED(hr))
			return hr;
		if (buffer)
			buffer->Release();
		buffer = made;
		return S_OK;
	}

	ID3D11Device *const device;
	DXGI_SWAP_CHAIN_DESC desc;
	ID3D11Texture2D *buffer = nullptr;
	void *surface = nullptr;
	/* Owned by the caller that took it: it closes the handle. */
	HANDLE waitable = nullptr;
};

} // namespace

HRESULT create_swap_chain(IUnknown *device_unknown, DXGI_SWAP_CHAIN_DESC *desc,
			  IDXGISwapChain **out)
{
	if (!out)
		return E_POINTER;
	*out = nullptr;
	if (HRESULT hr = test_enter("CreateSwapChain"); FAILED(hr))
		return hr;
	if (!device_unknown || !desc || !buffer_format_ok(desc->BufferDesc.Format) ||
	    desc->SampleDesc.Count != 1 || !desc->Windowed)
		return DXGI_ERROR_INVALID_CALL;
	// A flip effect needs at least two buffers, and only a flip chain may have the waitable
	// object: a count of 1 fails with FLIP_DISCARD but passes with a non-flip effect.
	const bool flip = desc->SwapEffect == DXGI_SWAP_EFFECT_FLIP_DISCARD ||
			  desc->SwapEffect == DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
	if (flip && desc->BufferCount < 2)
		return DXGI_ERROR_INVALID_CALL;
	if (!flip && (desc->Flags & DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT))
		return DXGI_ERROR_INVALID_CALL;
	ID3D11Device *device = nullptr;
	if (FAILED(device_unknown->QueryInterface(IID_PPV_ARGS(&device))))
		return DXGI_ERROR_INVALID_CALL;
	auto *made = new (std::nothrow) swap_chain(device, *desc);
	device->Release();
	if (!made)
		return E_OUTOFMEMORY;
	if (HRESULT hr = made->init(); FAILED(hr)) {
		// The destructor copes with a missing surface or buffer, so this is enough after any
		// failure in init.
		made->Release();
		return hr;
	}
	*out = made;
	return S_OK;
}

void set_window_association(HWND window, UINT flags)
{
	std::lock_guard<std::mutex> lock(associations_mutex);
	associations[window] = flags;
}

} // namespace d3d11gl

using namespace d3d11gl;

// Works only on the events above; any other handle gives WAIT_FAILED without being followed.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
	std::unique_lock<std::mutex> lock(events_mutex);
	auto *e = static_cast<layer_event *>(handle);
	// Also true once the event is closed, so CloseHandle on another thread ends the wait. The
	// lookup comes first, so a deleted event is never read.
	auto ready = [&] { return !events.count(e) || e->set; };
	if (!events.count(e))
		return WAIT_FAILED;
	// INFINITE is a number too, 4294967295, and would otherwise count as a wait of about 49 days.
	if (milliseconds == INFINITE)
		events_cv.wait(lock, ready);
	else
		events_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
	if (!events.count(e))
		return WAIT_FAILED;
	if (!e->set)
		return WAIT_TIMEOUT;
	// Taken under the lock, so one signal lets one waiter through. Two presents before a wait
	// leave a single signal.
	e->set = false;
	return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle)
{
	std::lock_guard<std::mutex> lock(events_mutex);
	auto it = events.find(static_cast<layer_event *>(handle));
	if (it == events.end())
		return false;
	delete *it;
	events.erase(it);
	// Waiters wake, no longer find their event and return WAIT_FAILED.
	events_cv.notify_all();
	return true;
}

#ifdef D3D11GL_TEST_SWITCHES
UINT d3d11gl_test_window_association(HWND window)
{
	std::lock_guard<std::mutex> lock(associations_mutex);
	auto it = associations.find(window);
	// 0 means no association, or one made without flags.
	return it == associations.end() ? 0 : it->second;
}

DXGI_COLOR_SPACE_TYPE d3d11gl_test_swap_chain_color_space(IDXGISwapChain *swap)
{
	auto *own = dynamic_cast<swap_chain *>(swap);
	// A null pointer or a swap chain of another class gives the default space.
	return own ? own->color_space : DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
}
#endif
