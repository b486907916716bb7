/*
 * Holds video back until audio of the same time has passed. onVideoFrame() delivers a frame at
 * once when audio has already reached its timestamp and otherwise queues a packed copy, which
 * audioPassed() later delivers from the front. The queue is bounded and gives up its oldest frame
 * first.
 */
#include "frame-gate.h"

#include <cstdlib>

void FrameGate::begin(RawFormat f, uint32_t w, uint32_t h, bool track, size_t maxQ)
{
	// audioPassed() delivers copies with the current format and size, so leftovers must go before
	// these change.
	clear();
	format = f;
	width = w;
	height = h;
	if (!planeGeometry(f, w, h, geometry))
		geometry = PlaneGeometry();
	videoTrack = track;
	// A limit of 0 would make onVideoFrame() pop from an empty queue.
	maxQueued = maxQ ? maxQ : 1;
	audio_started = false;
	last_audio_ts = 0;
}

void FrameGate::onVideoFrame(uint8_t *const planes[], const uint32_t linesize[], uint64_t timestamp)
{
	/* Nothing would ever release a copy without a video track. */
	if (!videoTrack || geometry.planes == 0)
		return;

	if (audio_started && last_audio_ts >= timestamp) {
		std::lock_guard<std::mutex> lock(convert_mutex);
		if (!sink.deliverFrame(format, width, height, timestamp, planes, linesize))
			drops++;
		return;
	}

	Copy copy{timestamp, nullptr, FrameCopyInfo()};
	copy.block = (uint8_t *)malloc(packedSize(geometry));
	if (!copy.block || !packFrame(geometry, planes, linesize, copy.block, copy.info)) {
		free(copy.block);
		drops++;
		return;
	}
	uint8_t *oldest = nullptr;
	{
		std::lock_guard<std::mutex> lock(frame_queue_mutex);
		if (frame_queue.size() >= maxQueued) {
			oldest = frame_queue.front().block;
			frame_queue.pop_front();
			drops++;
		}
		frame_queue.push_back(copy);
	}
	free(oldest);
}

void FrameGate::audioPassed(uint64_t timestamp)
{
	audio_started = true;
	last_audio_ts = timestamp;

	std::lock_guard<std::mutex> lock(frame_queue_mutex);
	while (!frame_queue.empty() && frame_queue.front().timestamp <= timestamp) {
		Copy copy = frame_queue.front();
		frame_queue.pop_front();
		uint8_t *planes[kMaxFramePlanes];
		for (int i = 0; i < kMaxFramePlanes; i++)
			planes[i] = copy.block + copy.info.offset[i];
		{
			// Taken while frame_queue_mutex is held; taking the two in the opposite order
			// elsewhere could deadlock.
			std::lock_guard<std::mutex> convert(convert_mutex);
			if (!sink.deliverFrame(format, width, height, copy.timestamp, planes,
					       copy.info.linesize))
				drops++;
		}
		free(copy.block);
	}
}

void FrameGate::clear()
{
	// Swapped out so that the frees run without the lock.
	std::deque<Copy> old;
	{
		std::lock_guard<std::mutex> lock(frame_queue_mutex);
		old.swap(frame_queue);
	}
	for (Copy &c : old)
		free(c.block);
}

size_t FrameGate::queued()
{
	std::lock_guard<std::mutex> lock(frame_queue_mutex);
	return frame_queue.size();
}
