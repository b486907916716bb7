#pragma once

/* Our small stand-in for Direct3D 9Ex and DXVA2, which this platform lacks:
 * surfaces in host memory with lock, unlock and stretch, a device with a
 * back buffer whose present does nothing, a device manager and the video
 * services that make surfaces. No overlay. Window and screen sizes come from
 * the X11 screen, else 1920 x 1080. Objects are counted references; every
 * call may come from any thread but the module lock serialises them. */

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace d3d9
{

typedef int32_t result;
constexpr result ok = 0;
constexpr result fail = static_cast<result>(0x80004005u);
constexpr result invalid_call = static_cast<result>(0x8876086Cu);
constexpr result device_lost = static_cast<result>(0x88760868u);

constexpr uint32_t fourcc(char a, char b, char c, char d)
{
	return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 |
	       static_cast<uint32_t>(c) << 16 | static_cast<uint32_t>(d) << 24;
}

enum format : uint32_t {
	format_unknown = 0,
	format_r8g8b8 = 20,
	format_a8r8g8b8 = 21,
	format_x8r8g8b8 = 22,
	format_a2r10g10b10 = 35,
	format_p8 = 41,
	format_nv12 = fourcc('N', 'V', '1', '2'),
	format_yv12 = fourcc('Y', 'V', '1', '2'),
	format_yuy2 = fourcc('Y', 'U', 'Y', '2'),
	format_p010 = fourcc('P', '0', '1', '0'),
};

/* Bytes per row of a plane-0 pixel; 0 for formats the layer cannot hold. */
uint32_t bytes_per_pixel(format f);

struct object {
	virtual ~object() = default;
	void add_ref() { refs++; }
	void release()
	{
		if (--refs == 0)
			delete this;
	}

      private:
	std::atomic<int> refs{1};
};

struct surface_desc {
	format fmt;
	uint32_t width;
	uint32_t height;
};

struct locked_rect {
	int32_t pitch;
	void *bits;
};

/* One picture in host memory: the planes one after another at one pitch. */
struct surface : object {
	surface(format f, uint32_t width, uint32_t height);
	surface_desc desc() const { return {fmt, width, height}; }
	/* Fails while locked. */
	result lock(locked_rect *rect, uint32_t flags);
	result unlock();
	/* Nearest-neighbour copy of src over the whole of this surface; the
	 * same format only. */
	result stretch_from(surface *src);

	const format fmt;
	const uint32_t width, height;
	const uint32_t pitch;
	std::vector<uint8_t> memory;
	/* a value per surface made with a shared handle, never opened again */
	uintptr_t shared_handle = 0;

      private:
	std::mutex mutex;
	bool locked = false;
};

struct present_parameters {
	uint32_t back_buffer_width;
	uint32_t back_buffer_height;
	format back_buffer_format;
	uint32_t back_buffer_count;
	uint32_t swap_effect;
	void *window;
	bool windowed;
	uint32_t flags;
	uint32_t refresh_rate;
	uint32_t presentation_interval;
};

struct device : object {
	explicit device(const present_parameters &params);
	~device() override;
	result reset_ex(const present_parameters &params);
	result test_cooperative_level() const { return lost ? device_lost : ok; }
	/* Fills the back buffer with an ARGB colour. */
	result clear(uint32_t argb);
	surface *back_buffer() { return buffer; }
	/* Present shows nothing here. */
	result present() { return ok; }

	/* for tests: answer "lost" from now on */
	bool lost = false;

      private:
	surface *buffer = nullptr;
};

struct d3d9ex : object {
	/* Adapter 0 only; 0x20 (software vertex processing) must be asked. */
	result create_device_ex(uint32_t adapter, void *window, uint32_t behaviour,
				const present_parameters &params, device **out);
	/* No overlay on this platform. */
	bool overlay_supported() const { return false; }
};

/* Decoder (0) or processor (1) service: makes surfaces on the manager's
 * device. */
struct video_service : object {
	explicit video_service(int kind) : kind(kind) {}
	/* count surfaces (back buffers + 1) into out; with shared, each gets a
	 * shared handle. */
	result create_surface(uint32_t width, uint32_t height, uint32_t back_buffers, format f,
			      surface **out, bool shared);
	const int kind;
};

struct device_manager : object {
	~device_manager() override;
	result reset_device(device *d, uint32_t token);
	result open_device_handle(uintptr_t *handle);
	result close_device_handle(uintptr_t handle);
	/* kind 0 decoder, 1 processor */
	result get_video_service(uintptr_t handle, int kind, video_service **out);
	uint32_t token = 0;

      private:
	device *dev = nullptr;
	std::vector<uintptr_t> handles;
	uintptr_t next_handle = 1;
};

result create_d3d9ex(uint32_t sdk_version, d3d9ex **out);
result create_device_manager(uint32_t *token, device_manager **out);

/* The X11 screen's size, else 1920 x 1080. */
void screen_size(uint32_t *width, uint32_t *height);
/* No windows of ours: no window at any point, so no client size. */
void *window_from_point(int x, int y);
bool client_size(void *window, uint32_t *width, uint32_t *height);

/* Calls into the layer's entry points since the last reset, for tests. */
unsigned calls();
void reset_calls();

} // namespace d3d9
