#pragma once

/* The virtual camera written into a v4l2loopback device, where the module
 * is loaded. A thread of its own finds the device, sets its format and
 * writes each frame the video thread hands over; without a device it logs
 * one line and ends. The device is opened by that thread, never by the one
 * that starts the output: opening a video node may take a while.
 *
 * The constructor and destructor run on the thread that starts and stops
 * the output, Push on the video thread. */

#include "vcam-frame.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <linux/videodev2.h>
#include <string>
#include <thread>
#include <vector>

/* A video node as VIDIOC_QUERYCAP describes it. */
struct VcamV4l2Node {
	std::string path;
	v4l2_capability caps;
};

/* The index of the first loopback node that takes frames written to it
 * (with exclusive_caps=1 a node busy with a writer offers only capture),
 * -1 when none. */
int vcam_v4l2_pick(const std::vector<VcamV4l2Node> &nodes);

/* The formats asked of the device, in order: the output's own first. */
const std::vector<uint32_t> &vcam_v4l2_formats();

/* Whether the driver's answer to a format request is one this writer can
 * fill, and how: the same size, a format it offers, lines and a frame
 * size that hold the picture. */
bool vcam_v4l2_accept(const v4l2_format &answer, uint32_t cx, uint32_t cy, VcamPixel *pixel,
		      VcamLayout *layout);

/* Asks the device for each format in turn through `set_format` (the
 * VIDIOC_S_FMT call, false when it fails) until an answer is accepted;
 * false when none is. */
bool vcam_v4l2_negotiate(uint32_t cx, uint32_t cy,
			 const std::function<bool(v4l2_format &)> &set_format, VcamPixel *pixel,
			 VcamLayout *layout);

class VcamV4l2Loopback
{
      public:
	VcamV4l2Loopback(uint32_t cx, uint32_t cy, uint32_t fps_num, uint32_t fps_den,
			 std::string dev_dir = "/dev");
	~VcamV4l2Loopback();
	VcamV4l2Loopback(const VcamV4l2Loopback &) = delete;
	VcamV4l2Loopback &operator=(const VcamV4l2Loopback &) = delete;

	/* Never waits. */
	void Push(const uint8_t *const planes[2], const uint32_t linesizes[2]);

      private:
	void Run();
	int Open(VcamPixel *pixel, VcamLayout *layout);

	const uint32_t cx_, cy_, fps_num_, fps_den_;
	const std::string dev_dir_;
	VcamMailbox mailbox_;
	/* raised by each frame and by the stop, waited on by the thread */
	std::atomic<uint32_t> signal_{0};
	std::atomic<bool> stop_{false};
	/* the device is open: frames are copied for it only then */
	std::atomic<bool> writing_{false};
	std::thread thread_;
};
