/* The virtual camera output: the program's video, converted to NV12 by the
 * core, written frame by frame into the shared-memory queue that camera
 * filters in other processes read, and handed to the camera's outlets for
 * other programs: a PipeWire node and a v4l2loopback device.
 *
 * start and stop run on the thread that starts and stops the output,
 * raw_video on the core's video output thread. `queue` is set by start
 * before `active` turns true and cleared on the video thread before it turns
 * false; `stopping` hands the stop over to the next frame. The outlets are
 * made by start and taken down by stop under their lock, which the video
 * thread only tries: a frame that finds it held goes to none of them. */

#include "dshow-input.hpp"

#include "virtualcam/vcam-pipewire.hpp"
#include "virtualcam/vcam-queue.h"
#include "virtualcam/vcam-v4l2loopback.hpp"

#include <util/base.h>
#include <util/bmem.h>
#include <util/platform.h>
#include <vek-module.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace dshow_input
{

namespace
{

struct VirtualCamOutlets {
	std::mutex lock;
	std::unique_ptr<VcamPipeWire> pipewire;     /* lock */
	std::unique_ptr<VcamV4l2Loopback> loopback; /* lock */
};

struct virtualcam_data {
	vek_output_t *output;
	vcam_queue_t *queue;
	bool active;   /* atomic */
	bool stopping; /* atomic */
	VirtualCamOutlets *outlets;
};

const char *VirtualCamName(void *)
{
	return "Virtual Camera Output";
}

void *VirtualCamCreate(vek_data_t *, vek_output_t *output)
{
	auto *vcam = static_cast<virtualcam_data *>(bmalloc(sizeof(virtualcam_data)));
	memset(vcam, 0, sizeof(*vcam));
	vcam->output = output;
	vcam->outlets = new VirtualCamOutlets;
	return vcam;
}

void VirtualCamDestroy(void *data)
{
	auto *vcam = static_cast<virtualcam_data *>(data);
	vcam_queue_close(vcam->queue);
	delete vcam->outlets;
	bfree(vcam);
}

/* Taken out under the lock, taken down outside it. */
void CloseOutlets(virtualcam_data *vcam)
{
	std::unique_ptr<VcamPipeWire> pipewire;
	std::unique_ptr<VcamV4l2Loopback> loopback;
	std::lock_guard<std::mutex> hold(vcam->outlets->lock);
	pipewire.swap(vcam->outlets->pipewire);
	loopback.swap(vcam->outlets->loopback);
}

bool StartFailed()
{
	blog(LOG_WARNING, "starting virtual-output failed");
	return false;
}

bool VirtualCamStart(void *data)
{
	auto *vcam = static_cast<virtualcam_data *>(data);
	const uint32_t cx = vek_output_get_width(vcam->output);
	const uint32_t cy = vek_output_get_height(vcam->output);
	struct vek_video_info ovi = {};
	if (!vek_output_video(vcam->output) || !vek_get_video_info(&ovi) || !ovi.fps_num)
		return StartFailed();
	const uint64_t interval = (uint64_t)ovi.fps_den * 10000000ULL / ovi.fps_num;

	/* written before the queue, so also by a start that then fails */
	char text[64];
	const int length = snprintf(text, sizeof(text), "%ux%ux%" PRIu64, cx, cy, interval);
	const std::string path = vcam_size_file_path();
	if (!path.empty())
		os_quick_write_utf8_file_safe(path.c_str(), text, (size_t)length, false, "tmp",
					      nullptr);

	vcam->queue = vcam_queue_create(cx, cy, interval);
	if (!vcam->queue)
		return StartFailed();

	struct video_scale_info conversion = {};
	conversion.format = VIDEO_FORMAT_NV12;
	conversion.width = cx;
	conversion.height = cy;
	conversion.range = VIDEO_RANGE_DEFAULT;
	conversion.colorspace = VIDEO_CS_DEFAULT;
	vek_output_set_video_conversion(vcam->output, &conversion);

	/* made before the lock: connecting and starting threads take a while */
	auto pipewire = VcamPipeWire::Create(cx, cy, ovi.fps_num, ovi.fps_den);
	auto loopback = std::make_unique<VcamV4l2Loopback>(cx, cy, ovi.fps_num, ovi.fps_den);
	{
		std::lock_guard<std::mutex> hold(vcam->outlets->lock);
		vcam->outlets->pipewire.swap(pipewire);
		vcam->outlets->loopback.swap(loopback);
	}

	__atomic_store_n(&vcam->active, true, __ATOMIC_SEQ_CST);
	__atomic_store_n(&vcam->stopping, false, __ATOMIC_SEQ_CST);
	blog(LOG_INFO, "Virtual output started");
	if (!vek_output_begin_data_capture(vcam->output, 0)) {
		/* no frame will come to finish a stop: undo here */
		__atomic_store_n(&vcam->active, false, __ATOMIC_SEQ_CST);
		vcam_queue_close(vcam->queue);
		vcam->queue = nullptr;
		CloseOutlets(vcam);
		return StartFailed();
	}
	return true;
}

void VirtualCamStop(void *data, uint64_t)
{
	auto *vcam = static_cast<virtualcam_data *>(data);
	__atomic_store_n(&vcam->stopping, true, __ATOMIC_SEQ_CST);
	blog(LOG_INFO, "Virtual output stopping");
	/* here, not on the video thread: taking the node down waits for its
	 * thread */
	CloseOutlets(vcam);
}

void VirtualCamVideo(void *data, struct video_data *frame)
{
	auto *vcam = static_cast<virtualcam_data *>(data);
	if (!vcam->queue || !__atomic_load_n(&vcam->active, __ATOMIC_SEQ_CST))
		return;
	if (__atomic_load_n(&vcam->stopping, __ATOMIC_SEQ_CST)) {
		/* Torn down before the capture ends: once it has, a new start
		 * may come at once and needs the queue's name free and these
		 * flags left alone. */
		vcam_queue_close(vcam->queue);
		vcam->queue = nullptr;
		__atomic_store_n(&vcam->active, false, __ATOMIC_SEQ_CST);
		__atomic_store_n(&vcam->stopping, false, __ATOMIC_SEQ_CST);
		blog(LOG_INFO, "Virtual output stopped");
		vek_output_end_data_capture(vcam->output);
		return;
	}
	const uint8_t *planes[2] = {frame->data[0], frame->data[1]};
	const uint32_t linesizes[2] = {frame->linesize[0], frame->linesize[1]};
	vcam_queue_write(vcam->queue, planes, linesizes, frame->timestamp);

	std::unique_lock<std::mutex> hold(vcam->outlets->lock, std::try_to_lock);
	if (!hold.owns_lock())
		return;
	if (vcam->outlets->pipewire)
		vcam->outlets->pipewire->Push(planes, linesizes);
	if (vcam->outlets->loopback)
		vcam->outlets->loopback->Push(planes, linesizes);
}

} // namespace

void RegisterVirtualCamOutput()
{
	struct vek_output_info info = {};
	info.id = "virtualcam_output";
	info.flags = VEK_OUTPUT_VIDEO;
	info.get_name = VirtualCamName;
	info.create = VirtualCamCreate;
	info.destroy = VirtualCamDestroy;
	info.start = VirtualCamStart;
	info.stop = VirtualCamStop;
	info.raw_video = VirtualCamVideo;
	vek_register_output(&info);
}

} // namespace dshow_input
