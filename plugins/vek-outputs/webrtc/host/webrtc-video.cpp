#include "frame-convert.h"
#include "webrtc-stream.h"

#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <rtc_base/time_utils.h>

/* Channel reader of the helper, under convert_mutex. */
void WebRTCStream::deliverVideoFrame(const FrameCopyInfo &info, const PlaneGeometry &g,
				     const uint8_t *base)
{
	std::lock_guard<std::mutex> lock(convert_mutex);
	const int w = (int)info.width, h = (int)info.height;
	rtc::scoped_refptr<webrtc::I420Buffer> buffer =
	    webrtc::I420Buffer::Create(w, h, w, (w + 1) / 2, (w + 1) / 2);
	if (!convertToI420(info, g, base, buffer->MutableDataY(), buffer->StrideY(),
			   buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(),
			   buffer->StrideV()))
		return;
	/* The library's encoders give a layer of odd width chroma strides that
	 * its own checks refuse (the process aborts): with simulcast the frame
	 * is scaled to a multiple of 8, so the quarter layer stays even. */
	const int aligned_w = w & ~7, aligned_h = h & ~7;
	if (simulcast && aligned_w > 0 && aligned_h > 0 && (aligned_w != w || aligned_h != h)) {
		rtc::scoped_refptr<webrtc::I420Buffer> scaled =
		    webrtc::I420Buffer::Create(aligned_w, aligned_h);
		scaled->ScaleFrom(*buffer);
		buffer = scaled;
	}
	const int64_t us =
	    timestamp_aligner.TranslateTimestamp((int64_t)info.timestamp / 1000, rtc::TimeMicros());
	frame_id++;
	webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
				       .set_video_frame_buffer(buffer)
				       .set_rotation(webrtc::kVideoRotation_0)
				       .set_timestamp_us(us)
				       .set_id(frame_id)
				       .build();
	video_capturer->deliver(frame);
	if (frame_watch)
		frame_watch(frame_id, buffer->width(), buffer->height());
}
