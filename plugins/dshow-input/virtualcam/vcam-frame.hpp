#pragma once

/* What the virtual camera's outlets for other programs (the PipeWire node
 * and a v4l2loopback device) share: the pixel layouts they may send, the
 * packing of the output's NV12 frame into one, and the hand-over of the
 * newest frame from the video thread to the thread that sends it. */

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <vector>

enum class VcamPixel { NV12, I420, YUY2 };

/* "NV12", "I420" or "YUY2", for the log. */
const char *vcam_pixel_name(VcamPixel pixel);

/* One frame in a single block: each plane's line size and offset. */
struct VcamLayout {
	uint32_t stride[3];
	uint32_t offset[3];
	uint32_t planes;
	size_t size;
};

/* The layout of a cx x cy frame (even sizes) whose first plane's lines are
 * `stride` bytes, the chroma planes' lines in proportion. False when the
 * stride is shorter than a line or the frame would not fit in 32 bits. */
bool vcam_layout(VcamPixel pixel, uint32_t cx, uint32_t cy, uint32_t stride, VcamLayout *layout);

/* The layout most readers assume for a single block: lines padded to four
 * bytes, as GStreamer and libwebrtc lay frames out. */
VcamLayout vcam_default_layout(VcamPixel pixel, uint32_t cx, uint32_t cy);

/* Writes a packed NV12 frame of cx x cy into dst in the layout; padding
 * bytes are left as they are. */
void vcam_pack(VcamPixel pixel, const VcamLayout &layout, uint32_t cx, uint32_t cy,
	       const uint8_t *nv12, uint8_t *dst);

/* The newest frame, in three buffers: one the video thread fills, one the
 * sending thread reads, one in the middle that an atomic exchange hands
 * over. Neither side ever waits; a frame the sender had no time for is
 * replaced by the next, the newest is never lost. Put runs on the video
 * thread, Take on the sending thread. */
class VcamMailbox
{
      public:
	VcamMailbox(uint32_t cx, uint32_t cy);

	/* Copies the two NV12 planes, packed. */
	void Put(const uint8_t *const planes[2], const uint32_t linesizes[2]);
	/* The frame put since the last take, packed NV12, or null. Valid until
	 * the next Take. */
	const uint8_t *Take();

      private:
	static constexpr uint32_t kFresh = 4;

	const uint32_t cx_, cy_;
	std::vector<uint8_t> slots_[3];
	/* the middle buffer's index, with kFresh while the sender has not
	 * taken it */
	std::atomic<uint32_t> middle_{1};
	uint32_t back_ = 0;  /* the video thread's */
	uint32_t front_ = 2; /* the sending thread's */
};
