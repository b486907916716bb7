#pragma once
/* Video held back until the audio of the same moment has been handed over:
 * a frame goes out at once when audio is already past it, else a packed
 * copy waits in the queue until an audio packet passes it. The queue is
 * bounded; beyond the bound the oldest copy is dropped and counted. */

#include "frame-layout.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

/* Where a frame that may go out is handed. Called with the gate's convert
 * lock held, on the video or the audio thread. False: the frame was dropped
 * (counted by the gate). */
class FrameSink
{
      public:
	virtual ~FrameSink() = default;
	virtual bool deliverFrame(RawFormat format, uint32_t width, uint32_t height,
				  uint64_t timestamp, uint8_t *const planes[],
				  const uint32_t linesize[]) = 0;
};

class FrameGate
{
      public:
	explicit FrameGate(FrameSink &sink) : sink(sink) {}
	~FrameGate() { clear(); }
	FrameGate(const FrameGate &) = delete;
	FrameGate &operator=(const FrameGate &) = delete;

	/* A new session: audio not started, queue empty, drops kept (the
	 * caller resets them with the statistics). `maxQueued` is at least 1.
	 * Any thread, while no frame or audio arrives. */
	void begin(RawFormat format, uint32_t width, uint32_t height, bool videoTrack,
		   size_t maxQueued);

	/* Core video thread. */
	void onVideoFrame(uint8_t *const planes[], const uint32_t linesize[], uint64_t timestamp);
	/* Core audio thread, after the packet was handed over while a video
	 * source exists: releases the copies audio has passed, oldest first. */
	void audioPassed(uint64_t timestamp);

	/* Frees every queued copy, none delivered. Any thread. */
	void clear();

	uint64_t dropped() const { return drops.load(); }
	void resetDropped() { drops = 0; }
	size_t queued();

      private:
	struct Copy {
		uint64_t timestamp;
		uint8_t *block; /* packed planes, malloc'd */
		FrameCopyInfo info;
	};

	FrameSink &sink;
	std::mutex frame_queue_mutex; /* guards frame_queue */
	std::mutex convert_mutex;     /* held around every hand-over to the sink */
	std::deque<Copy> frame_queue;

	/* Written by begin only; read on the media threads. */
	RawFormat format = RawFormat::None;
	uint32_t width = 0, height = 0;
	PlaneGeometry geometry;
	bool videoTrack = false;
	size_t maxQueued = 1;

	std::atomic<bool> audio_started{false};
	std::atomic<uint64_t> last_audio_ts{0};
	std::atomic<uint64_t> drops{0};
};
