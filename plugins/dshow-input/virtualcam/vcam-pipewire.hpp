#pragma once

/* The virtual camera as a PipeWire video source node ("Video/Source", role
 * "Camera"), which browsers reach through the camera portal and other
 * programs open directly. The node drives itself: while a reader is
 * linked, each frame the video thread hands over wakes PipeWire's own
 * thread, which sends it into the next free buffer, or drops it when the
 * reader has none free.
 *
 * Create and the destructor run on the thread that starts and stops the
 * output, Push on the video thread; PipeWire's callbacks run on the node's
 * thread loop. */

#include "vcam-frame.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

struct VcamPwFormat {
	VcamPixel pixel;
	uint32_t width, height;
};

/* The format a reader settled on, from a format param of `size` bytes;
 * false for anything but raw video in a pixel layout the node offers. */
bool vcam_pw_parse_format(const void *param, size_t size, VcamPwFormat *format);

/* Whether a PipeWire daemon's socket is where a client connects by default
 * (PIPEWIRE_REMOTE, in PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR): then other
 * programs can open the camera without any registration. Connects to
 * nothing. */
bool vcam_pipewire_socket_present();

class VcamPipeWire
{
      public:
	/* Null, after one log line, when no PipeWire daemon answers. */
	static std::unique_ptr<VcamPipeWire> Create(uint32_t cx, uint32_t cy, uint32_t fps_num,
						    uint32_t fps_den);
	~VcamPipeWire();
	VcamPipeWire(const VcamPipeWire &) = delete;
	VcamPipeWire &operator=(const VcamPipeWire &) = delete;

	/* Never waits. */
	void Push(const uint8_t *const planes[2], const uint32_t linesizes[2]);

	struct State;

      private:
	explicit VcamPipeWire(std::unique_ptr<State> state);
	std::unique_ptr<State> s_;
};
