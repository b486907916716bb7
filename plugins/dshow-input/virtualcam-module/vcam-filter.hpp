#pragma once

/* The camera other processes open: a source filter whose frame thread,
 * once the graph has paused, sends one sample per frame interval while it
 * runs: the newest frame of the virtual camera queue at the pin's size and
 * format, else the placeholder picture, else flat grey.
 *
 * Threads: Run, Pause and Stop come on the client's graph threads and only
 * touch `active` and the start event; the fields after `thread` are the
 * frame thread's alone after construction. The pin's current format
 * may change under the frame thread (SetFormat); it is read once a frame. */

#include <dshow-output-filter.hpp>

#include <vcam-queue.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

/* CLOCK_MONOTONIC in 100-ns units. */
uint64_t vcam_clock_now();
/* Sleeps until about a millisecond before `target` with clock_nanosleep,
 * then yields until it is reached; false at once when already past. */
bool vcam_sleep_until(uint64_t target);

class VCamFilter final : public DShow::OutputFilter
{
      public:
	/* Ok() is false when the frame thread could not be started; the
	 * caller holds the first reference either way. */
	VCamFilter();
	~VCamFilter() override;
	bool Ok() const { return thread.joinable(); }

	HRESULT Stop() override;
	HRESULT Pause() override;
	HRESULT Run(REFERENCE_TIME start) override;
	const wchar_t *FilterName() const override { return L"VCamFilter"; }

      private:
	/* The size and interval a frame is to have (the queue's, else the
	 * pin's) and the pin's current format, read once a frame. */
	struct FrameShape {
		uint32_t cx, cy;
		uint64_t interval;
		DShow::FormatCode code = DShow::FormatCode::Unknown;
		int pinCx = 0, pinCy = 0;
		REFERENCE_TIME pinInterval = 0;
	};

	void FrameLoop();
	void ProduceFrame(REFERENCE_TIME t);
	/* Opens, drops or reads the queue as its state changes; a queue that
	 * became ready gives its size and interval to `shape`. */
	vcam_queue_state PollQueue(FrameShape &shape);
	/* Follows a change of the frame's or the pin's format: the scaler and
	 * the placeholder are made again for it. */
	void FollowShape(FrameShape &shape);
	/* The queue's newest frame, else the placeholder, else grey. */
	void FillSample(BYTE *data, int64_t size, vcam_queue_state state);
	void RefreshPlaceholderFrame();
	bool WaitStartOrStop();
	bool Stopping();
	REFERENCE_TIME SampleClock();

	/* eventLock guards started and stopped (both manual-reset). */
	std::mutex eventLock;
	std::condition_variable eventSignal;
	bool started = false, stopped = false;
	std::atomic<bool> active{false};

	std::thread thread;
	vcam_queue_t *queue = nullptr;
	bool ownProcess = false;
	vcam_queue_state prevState = VCAM_QUEUE_INVALID;
	uint32_t placeholderCx = 0, placeholderCy = 0;
	vcam_scaler placeholderScaler{};
	const uint8_t *placeholderSrc = nullptr; /* the module's; not owned */
	std::vector<uint8_t> placeholderFrame;   /* empty: none */
	uint32_t cx = 1920, cy = 1080;
	uint64_t interval = 333333;
	uint32_t pinCx = 1920, pinCy = 1080;
	DShow::FormatCode format = DShow::FormatCode::NV12;
	vcam_scaler scaler{};
	bool shortBufferWarned = false;
};
