/*
 * Provides Direct3D 9 style devices, surfaces and device managers whose pixels live in ordinary
 * memory, with the screen size read through Xlib. create_d3d9ex leads to a device with its back
 * buffer; create_device_manager gives a manager that takes this device, hands out handles and
 * exchanges a handle for a video service, which creates surfaces. A process-wide counter records
 * calls to many of these entry points, to be read with calls and cleared with reset_calls.
 */
#include "d3d9-layer.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

namespace d3d9
{

namespace
{

std::atomic<unsigned> entry_calls{0};

bool planar_420(format f)
{
	return f == format_nv12 || f == format_p010 || f == format_yv12;
}

/* Nearest-neighbour scale of one plane of `bpp`-byte pixels. */
void scale_plane(const uint8_t *src, uint32_t src_pitch, uint32_t src_w, uint32_t src_h,
		 uint8_t *dst, uint32_t dst_pitch, uint32_t dst_w, uint32_t dst_h, uint32_t bpp)
{
	// Each target position maps back by integer division, rounding down: scaling 4 pixels to 2
	// picks source pixels 0 and 2. The two pitches are independent, so rows may differ in length.
	for (uint32_t y = 0; y < dst_h; y++) {
		const uint8_t *row = src + static_cast<size_t>(y * src_h / dst_h) * src_pitch;
		uint8_t *out = dst + static_cast<size_t>(y) * dst_pitch;
		for (uint32_t x = 0; x < dst_w; x++)
			memcpy(out + static_cast<size_t>(x) * bpp,
			       row + static_cast<size_t>(x * src_w / dst_w) * bpp, bpp);
	}
}

} // namespace

// For planar formats this is the size of one luma sample. 0 marks an unsupported format, and the
// creating functions use it as their format test.
uint32_t bytes_per_pixel(format f)
{
	switch (f) {
	case format_nv12:
	case format_yv12:
	case format_p8:
		return 1;
	case format_p010:
	case format_yuy2:
		return 2;
	case format_r8g8b8:
		return 3;
	case format_a8r8g8b8:
	case format_x8r8g8b8:
	case format_a2r10g10b10:
		return 4;
	default:
		return 0;
	}
}

surface::surface(format f, uint32_t width, uint32_t height)
    : fmt(f), width(width), height(height), pitch(width * bytes_per_pixel(f))
{
	// 4:2:0 formats need half as many rows again for chroma: NV12 at 1920x1080 has 1620 rows of
	// 1920 bytes, 3110400 in all. Rows carry no padding.
	const size_t rows = planar_420(f) ? static_cast<size_t>(height) * 3 / 2 : height;
	memory.assign(rows * pitch, 0);
}

// The mutex protects only the flag and is released on return; the flag marks the surface as locked
// until unlock. A second lock meanwhile fails instead of waiting.
result surface::lock(locked_rect *rect, uint32_t)
{
	std::lock_guard lock(mutex);
	if (!rect || locked)
		return invalid_call;
	locked = true;
	rect->pitch = static_cast<int32_t>(pitch);
	rect->bits = memory.data();
	return ok;
}

result surface::unlock()
{
	std::lock_guard lock(mutex);
	if (!locked)
		return invalid_call;
	locked = false;
	return ok;
}

result surface::stretch_from(surface *src)
{
	// Formats must be equal because pixels are copied, never converted. Only the size may differ.
	if (!src || src->fmt != fmt || src == this)
		return invalid_call;
	const uint32_t bpp = bytes_per_pixel(fmt);
	scale_plane(src->memory.data(), src->pitch, src->width, src->height, memory.data(), pitch,
		    width, height, bpp);
	// Chroma is interleaved behind the luma rows, so each U and V pair moves as one unit: 2 bytes
	// for NV12, 4 for P010.
	if (fmt == format_nv12 || fmt == format_p010)
		scale_plane(src->memory.data() + static_cast<size_t>(src->pitch) * src->height,
			    src->pitch, src->width / 2, src->height / 2,
			    memory.data() + static_cast<size_t>(pitch) * height, pitch, width / 2,
			    height / 2, bpp * 2);
	return ok;
}

device::device(const present_parameters &params)
{
	reset_ex(params);
}

device::~device()
{
	if (buffer)
		buffer->release();
}

result device::reset_ex(const present_parameters &params)
{
	entry_calls++;
	// Checked before anything is released, so refused parameters leave the current back buffer and
	// the lost flag as they were.
	if (!bytes_per_pixel(params.back_buffer_format) || !params.back_buffer_width ||
	    !params.back_buffer_height)
		return invalid_call;
	if (buffer)
		buffer->release();
	buffer = new surface(params.back_buffer_format, params.back_buffer_width,
			     params.back_buffer_height);
	lost = false;
	return ok;
}

result device::clear(uint32_t argb)
{
	if (!buffer || bytes_per_pixel(buffer->fmt) != 4)
		return invalid_call;
	// Writes the value as it is into every 4-byte pixel. Without row padding the whole buffer can
	// be treated as one run.
	for (size_t i = 0; i + 4 <= buffer->memory.size(); i += 4)
		memcpy(&buffer->memory[i], &argb, 4);
	return ok;
}

result d3d9ex::create_device_ex(uint32_t adapter, void *, uint32_t behaviour,
				const present_parameters &params, device **out)
{
	// The device constructor runs reset_ex, which counts too, so one successful creation adds two
	// calls.
	entry_calls++;
	if (!out || adapter != 0 || !(behaviour & 0x20) ||
	    !bytes_per_pixel(params.back_buffer_format))
		return invalid_call;
	*out = new device(params);
	return ok;
}

result video_service::create_surface(uint32_t width, uint32_t height, uint32_t back_buffers,
				     format f, surface **out, bool shared)
{
	entry_calls++;
	static std::atomic<uintptr_t> next_shared{0x1000};
	if (!out || !bytes_per_pixel(f) || !width || !height)
		return invalid_call;
	// Creates back_buffers + 1 surfaces, so `out` needs room for that many: a value of 3 fills
	// four entries. Shared surfaces each get a distinct handle number.
	for (uint32_t i = 0; i <= back_buffers; i++) {
		out[i] = new surface(f, width, height);
		if (shared)
			out[i]->shared_handle = next_shared++;
	}
	return ok;
}

device_manager::~device_manager()
{
	if (dev)
		dev->release();
}

result device_manager::reset_device(device *d, uint32_t reset_token)
{
	entry_calls++;
	// The token must be the one create_device_manager gave out with this manager.
	if (!d || reset_token != token)
		return invalid_call;
	// The new reference is taken before the old one is dropped; in the other order, setting the
	// same device again could destroy it in between.
	d->add_ref();
	if (dev)
		dev->release();
	dev = d;
	return ok;
}

result device_manager::open_device_handle(uintptr_t *handle)
{
	entry_calls++;
	// A handle can be opened only once a device has been set. Handles are plain numbers kept in a
	// list, and a later reset_device does not remove them.
	if (!handle || !dev)
		return invalid_call;
	*handle = next_handle++;
	handles.push_back(*handle);
	return ok;
}

result device_manager::close_device_handle(uintptr_t handle)
{
	auto it = std::find(handles.begin(), handles.end(), handle);
	if (it == handles.end())
		return invalid_call;
	handles.erase(it);
	return ok;
}

result device_manager::get_video_service(uintptr_t handle, int kind, video_service **out)
{
	entry_calls++;
	// Only a handle that is open right now is accepted; after close_device_handle it is refused.
	if (!out || (kind != 0 && kind != 1) ||
	    std::find(handles.begin(), handles.end(), handle) == handles.end())
		return invalid_call;
	*out = new video_service(kind);
	return ok;
}

result create_d3d9ex(uint32_t sdk_version, d3d9ex **out)
{
	entry_calls++;
	if (!out || sdk_version != 32)
		return invalid_call;
	*out = new d3d9ex();
	return ok;
}

result create_device_manager(uint32_t *token, device_manager **out)
{
	entry_calls++;
	static std::atomic<uint32_t> next_token{1};
	if (!token || !out)
		return invalid_call;
	*out = new device_manager();
	(*out)->token = *token = next_token++;
	return ok;
}

// The defaults are written first and stay if no X display can be opened. Each call opens and
// closes its own connection.
void screen_size(uint32_t *width, uint32_t *height)
{
	*width = 1920;
	*height = 1080;
	Display *display = XOpenDisplay(nullptr);
	if (!display)
		return;
	const int screen = DefaultScreen(display);
	*width = static_cast<uint32_t>(DisplayWidth(display, screen));
	*height = static_cast<uint32_t>(DisplayHeight(display, screen));
	XCloseDisplay(display);
}

// Finds no window at any point; client_size returns false for such a null result.
void *window_from_point(int, int)
{
	return nullptr;
}

bool client_size(void *window, uint32_t *width, uint32_t *height)
{
	if (!window)
		return false;
	// Any non-null window is reported as large as the screen.
	screen_size(width, height);
	return true;
}

unsigned calls()
{
	return entry_calls;
}

void reset_calls()
{
	entry_calls = 0;
}

} // namespace d3d9
