/* Output duplication: the monitor's rectangle of the root window read
 * through MIT-SHM, XDamage telling whether anything changed. */

#include "display-internal.h"
#include "layer-internal.h"

#include <d3d11-gl/layer-duplication.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <new>

namespace d3d11gl
{
namespace
{

/* Invariant: between init and destruction the connection, damage, segment
 * and image exist together; `texture` matches the rectangle. Called from the
 * thread that holds the device's context, as Direct3D asks. */
class duplication final : public IDXGIOutputDuplication
{
      public:
	// Copies the record and takes a reference on the device, nothing more. What can fail is left
	// to init, so a failed start is undone by an ordinary Release.
	duplication(const monitor_record &monitor, ID3D11Device *device)
	    : monitor(monitor), device(device)
	{
		device->AddRef();
	}

	// Also runs after an init that stopped halfway, so each step tests its own member. The detach
	// and the damage need the connection and therefore come before it is closed.
	~duplication()
	{
		if (texture)
			texture->Release();
		if (attached)
			XShmDetach(dpy, &shm);
		if (image) {
			/* The pixels are the segment's, not Xlib's to free. */
			image->data = nullptr;
			XDestroyImage(image);
		}
		// shmat reports failure as -1, not null; null here means init never got that far.
		if (shm.shmaddr && shm.shmaddr != (char *)-1)
			shmdt(shm.shmaddr);
		if (damage)
			XDamageDestroy(dpy, damage);
		if (dpy)
			XCloseDisplay(dpy);
		device->Release();
	}

	/* Caller: the creation, once. */
	HRESULT init()
	{
		const UINT w = (UINT)(monitor.rect.right - monitor.rect.left);
		const UINT h = (UINT)(monitor.rect.bottom - monitor.rect.top);
		// An empty rectangle would ask for an image and a texture without pixels.
		if (!w || !h || !getenv("DISPLAY"))
			return DXGI_ERROR_UNSUPPORTED;
		dpy = XOpenDisplay(nullptr);
		int error_base = 0;
		if (!dpy || !XShmQueryExtension(dpy) ||
		    !XDamageQueryExtension(dpy, &damage_event_base, &error_base))
			return DXGI_ERROR_UNSUPPORTED;
		const int screen = DefaultScreen(dpy);
		root = RootWindow(dpy, screen);
		image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, nullptr, &shm,
					w, h);
		// AcquireNextFrame copies four bytes per pixel, so a server that packs depth 24 any other
		// way is refused.
		if (!image || image->bits_per_pixel != 32)
			return DXGI_ERROR_UNSUPPORTED;
		// Sized by the image's own stride, which may hold padding: 7680 bytes a line times 1080
		// lines is 8294400 bytes.
		shm.shmid =
		    shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * h, IPC_CREAT | 0600);
		if (shm.shmid < 0)
			return E_OUTOFMEMORY;
		shm.shmaddr = image->data = (char *)shmat(shm.shmid, nullptr, 0);
		/* Removed once both sides are attached: nothing outlives us. */
		shm.readOnly = False;
		attached = shm.shmaddr != (char *)-1 && XShmAttach(dpy, &shm);
		// XShmAttach only queues its request. The sync makes the server handle it before the id is
		// marked for removal below.
		XSync(dpy, False);
		shmctl(shm.shmid, IPC_RMID, nullptr);
		if (!attached)
			return E_FAIL;
		// NonEmpty sends one event when the damage stops being empty, then stays silent until it
		// is subtracted.
		damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);

		D3D11_TEXTURE2D_DESC td = {};
		td.Width = w;
		td.Height = h;
		td.MipLevels = 1;
		td.ArraySize = 1;
		td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
		td.SampleDesc.Count = 1;
		// Dynamic with CPU write access is what lets each frame be mapped with WRITE_DISCARD.
		td.Usage = D3D11_USAGE_DYNAMIC;
		td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
		td.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
		return device->CreateTexture2D(&td, nullptr, &texture);
	}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (riid == IUnknown::iid || riid == IDXGIObject::iid ||
		    riid == IDXGIOutputDuplication::iid) {
			AddRef();
			*object = static_cast<IDXGIOutputDuplication *>(this);
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	D3D11GL_REFCOUNTED;

	void GetDesc(DXGI_OUTDUPL_DESC *desc) override
	{
		*desc = {};
		desc->ModeDesc.Width = (UINT)(monitor.rect.right - monitor.rect.left);
		desc->ModeDesc.Height = (UINT)(monitor.rect.bottom - monitor.rect.top);
		desc->ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
		/* The root window holds the desktop upright, whatever the
		 * monitor's turn. */
		desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
		desc->DesktopImageInSystemMemory = true;
	}

	// Does not wait: the first argument is unused, and an unchanged screen returns
	// DXGI_ERROR_WAIT_TIMEOUT at once. The checks come first, so a refused call leaves the queued
	// events and the damage as they were.
	HRESULT AcquireNextFrame(UINT, DXGI_OUTDUPL_FRAME_INFO *info,
				 IDXGIResource **resource) override
	{
		if (HRESULT hr = test_enter("AcquireNextFrame"); FAILED(hr))
			return hr;
		if (!info || !resource)
			return E_INVALIDARG;
		*resource = nullptr;
		*info = {};
		if (held)
			return DXGI_ERROR_INVALID_CALL;
		if (!monitor_unchanged())
			return DXGI_ERROR_ACCESS_LOST;

		// The picture already on screen at creation raises no event, so the first frame counts as
		// changed by itself.
		bool changed = first;
		// Empties the queue, since one event is enough. The damage covers the whole root window,
		// so a change on another monitor also yields a frame here.
		while (XPending(dpy)) {
			XEvent event;
			XNextEvent(dpy, &event);
			if (event.type == damage_event_base + XDamageNotify)
				changed = true;
		}
		if (!changed)
			return DXGI_ERROR_WAIT_TIMEOUT;
		/* Re-arms the report for what changes after this read. */
		XDamageSubtract(dpy, damage, None, None);
		if (!XShmGetImage(dpy, root, image, monitor.rect.left, monitor.rect.top, AllPlanes))
			return DXGI_ERROR_ACCESS_LOST;

		ID3D11DeviceContext *context = nullptr;
		device->GetImmediateContext(&context);
		D3D11_MAPPED_SUBRESOURCE mapped;
		HRESULT hr = context->Map(texture, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
		if (SUCCEEDED(hr)) {
			for (int y = 0; y < image->height; y++) {
				// Copied row by row because the strides may differ: 1366 pixels take 5464 bytes,
				// while RowPitch may be larger.
				auto *dst = (uint8_t *)mapped.pData + (size_t)y * mapped.RowPitch;
				memcpy(dst, image->data + (size_t)y * image->bytes_per_line,
				       (size_t)image->width * 4);
				/* The root's fourth byte is padding. */
				for (int x = 0; x < image->width; x++)
					dst[x * 4 + 3] = 255;
			}
			context->Unmap(texture, 0);
		}
		context->Release();
		if (FAILED(hr))
			return hr;

		// Set only after the upload worked, so a failed first attempt is still treated as the
		// first one next time.
		first = false;
		held = true;
		// Events are not counted, so several changes since the last frame still report 1.
		info->AccumulatedFrames = 1;
		// The caller gets its own reference to the one texture that serves every frame.
		return texture->QueryInterface(IID_PPV_ARGS(resource));
	}

	HRESULT ReleaseFrame() override
	{
		if (!held)
			return DXGI_ERROR_INVALID_CALL;
		// The texture keeps its picture; the next successful acquire overwrites it.
		held = false;
		return S_OK;
	}

      private:
	/* The monitor is still there, where it was. */
	bool monitor_unchanged() const
	{
		// Matched by name, then by exact rectangle: image and texture were sized in init, so a
		// moved or resized monitor needs a new duplication.
		for (const auto &m : x_monitors())
			if (m.name == monitor.name)
				return !memcmp(&m.rect, &monitor.rect, sizeof(RECT));
		return false;
	}

	const monitor_record monitor;
	ID3D11Device *const device;
	Display *dpy = nullptr;
	Window root = 0;
	// The server assigns extension event numbers at run time; XDamageNotify is an offset from this
	// base.
	int damage_event_base = 0;
	Damage damage = 0;
	XShmSegmentInfo shm = {};
	XImage *image = nullptr;
	ID3D11Texture2D *texture = nullptr;
	bool attached = false;
	bool first = true;
	bool held = false;
};

} // namespace

HRESULT create_duplication(const monitor_record &monitor, IUnknown *device_unknown,
			   IDXGIOutputDuplication **out)
{
	if (!out)
		return E_POINTER;
	*out = nullptr;
	if (HRESULT hr = test_enter("DuplicateOutput"); FAILED(hr))
		return hr;
	ID3D11Device *device = nullptr;
	if (!device_unknown || FAILED(device_unknown->QueryInterface(IID_PPV_ARGS(&device))))
		return E_INVALIDARG;
	auto *made = new (std::nothrow) duplication(monitor, device);
	// The object holds its own reference by now, and if the allocation failed nothing else needs
	// this one.
	device->Release();
	if (!made)
		return E_OUTOFMEMORY;
	if (HRESULT hr = made->init(); FAILED(hr)) {
		// Drops the creation's reference; the destructor then clears up whatever init had built.
		made->Release();
		return hr;
	}
	*out = made;
	return S_OK;
}

} // namespace d3d11gl
