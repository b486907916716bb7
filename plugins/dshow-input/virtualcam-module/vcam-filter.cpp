/*
 * Runs a virtual camera's frame thread, which sends pictures from a shared queue, or a
 * placeholder, to the output pin at a steady rate. The constructor offers the formats and starts
 * the thread, which waits until the first Pause and then loops until the destructor stops it. For
 * each frame ProduceFrame polls the queue, reads the pin's format, lets FollowShape rebuild the
 * scalers if something changed, and fills and sends one sample. The graph's calls reach the thread
 * only through an atomic flag and two booleans under a lock.
 */
#include "vcam-filter.hpp"
#include "vcam-module.h"
#include "vcam-placeholder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using DShow::FormatCode;

namespace
{

constexpr uint32_t defaultCx = 1920, defaultCy = 1080;
constexpr uint64_t defaultInterval = 333333;

vcam_scale_target targetFor(FormatCode code)
{
	switch (code) {
	case FormatCode::I420:
		return VCAM_SCALE_I420;
	case FormatCode::YUY2:
		return VCAM_SCALE_YUY2;
	default:
		return VCAM_SCALE_NV12;
	}
}

/* Bytes of one frame in the pin's format; 0 when it is not a usable size. */
int64_t frameBytes(FormatCode code, int cx, int cy)
{
	if (cx < 2 || cy < 2)
		return 0;
	// Widened before multiplying, so large sides do not overflow an int. At 1920x1080 NV12 and
	// I420 take 3110400 bytes, YUY2 4147200.
	return (int64_t)cx * cy * (code == FormatCode::YUY2 ? 16 : 12) / 8;
}

/* The host is the program itself: "vek64" is the running file's name. */
bool hostIsProgram()
{
	char path[PATH_MAX];
	const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
	if (length <= 0)
		return false;
	// readlink writes no terminator; the byte held back from its size leaves room for this one.
	path[length] = 0;
	const char *slash = strrchr(path, '/');
	return strcmp(slash ? slash + 1 : path, "vek64") == 0;
}

/* The size the output last ran with: the queue's when one is READY, else
 * the size file's, else the defaults. */
void lastUsedSize(uint32_t &cx, uint32_t &cy, uint64_t &interval)
{
	if (vcam_queue_t *queue = vcam_queue_open()) {
		if (vcam_queue_get_state(queue) == VCAM_QUEUE_READY)
			vcam_queue_get_info(queue, &cx, &cy, &interval);
		vcam_queue_close(queue);
		return;
	}
	const std::string path = vcam_size_file_path();
	if (path.empty())
		return;
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return;
	char text[128];
	const ssize_t length = read(fd, text, 127);
	close(fd);
	if (length > 0)
		vcam_parse_size(text, (size_t)length, &cx, &cy, &interval);
}

} // namespace

uint64_t vcam_clock_now()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 10000000ULL + (uint64_t)ts.tv_nsec / 100;
}

bool vcam_sleep_until(uint64_t target)
{
	uint64_t now = vcam_clock_now();
	if (now >= target)
		return false;
	// Works in whole milliseconds and keeps one back for the yield loop, as a sleep may overrun.
	// With 333333 units to go, ms is 33: it sleeps 32 ms and yields for the last 1.3 ms or so.
	const uint64_t ms = (target - now) / 10000;
	if (ms > 1) {
		struct timespec wait = {(time_t)((ms - 1) / 1000),
					(long)((ms - 1) % 1000) * 1000000L};
		// The wait is relative, so an interrupted call writes the time left into `wait` and the
		// next one goes on from there.
		while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
		}
	}
	while ((now = vcam_clock_now()) < target)
		sched_yield();
	return true;
}

// The default size is offered in three formats. A differing last-used size is added in the same
// three and selected as NV12, so that the pin starts at the size the output last had.
VCamFilter::VCamFilter() : OutputFilter(FormatCode::NV12, defaultCx, defaultCy, defaultInterval)
{
	DShow::OutputPin *pin = Pin();
	pin->AppendFormat(FormatCode::I420, defaultCx, defaultCy, defaultInterval);
	pin->AppendFormat(FormatCode::YUY2, defaultCx, defaultCy, defaultInterval);
	pin->OfferedOnly(true);
	ownProcess = hostIsProgram();

	uint32_t lastCx = defaultCx, lastCy = defaultCy;
	uint64_t lastInterval = defaultInterval;
	lastUsedSize(lastCx, lastCy, lastInterval);
	if (lastCx != defaultCx || lastCy != defaultCy || lastInterval != defaultInterval) {
		for (FormatCode code : {FormatCode::NV12, FormatCode::I420, FormatCode::YUY2})
			pin->AppendFormat(code, (int)lastCx, (int)lastCy,
					  (REFERENCE_TIME)lastInterval);
		pin->SelectFormat(FormatCode::NV12, (int)lastCx, (int)lastCy,
				  (REFERENCE_TIME)lastInterval);
		cx = lastCx;
		cy = lastCy;
		interval = lastInterval;
	}

	// Started last, when the fields the thread reads are set. The module's object count goes up
	// only if the thread exists, and the destructor lowers it under the same condition.
	try {
		thread = std::thread(&VCamFilter::FrameLoop, this);
	} catch (...) {
		return;
	}
	vcam_module_add_object();
}

// The join comes before the queue is closed, since the thread may be reading from it. As the loop
// looks at `stopped` once a frame, the join can take about one interval.
VCamFilter::~VCamFilter()
{
	if (thread.joinable()) {
		{
			std::lock_guard<std::mutex> lock(eventLock);
			stopped = true;
		}
		eventSignal.notify_all();
		thread.join();
		vcam_module_remove_object();
	}
	vcam_queue_close(queue);
}

HRESULT VCamFilter::Stop()
{
	active = false;
	return OutputFilter::Stop();
}

// Wakes the frame thread the first time. `started` is never cleared here, so after a later Stop
// the thread keeps its pace and `active` alone decides whether frames are made.
HRESULT VCamFilter::Pause()
{
	const HRESULT hr = OutputFilter::Pause();
	if (FAILED(hr))
		return hr;
	active = false;
	{
		std::lock_guard<std::mutex> lock(eventLock);
		started = true;
	}
	eventSignal.notify_all();
	return S_OK;
}

HRESULT VCamFilter::Run(REFERENCE_TIME start)
{
	active = true;
	return OutputFilter::Run(start);
}

bool VCamFilter::WaitStartOrStop()
{
	// The predicate covers a signal that came before the wait as well as a spurious wake-up. If
	// both flags are set, stopping wins.
	std::unique_lock<std::mutex> lock(eventLock);
	eventSignal.wait(lock, [this] { return started || stopped; });
	return !stopped;
}

bool VCamFilter::Stopping()
{
	std::lock_guard<std::mutex> lock(eventLock);
	return stopped;
}

// Takes the graph's clock so that sample times match the other filters'; without one, or if it
// fails, the monotonic clock in the same 100-ns units serves.
REFERENCE_TIME VCamFilter::SampleClock()
{
	CgPtr<IReferenceClock> clock;
	REFERENCE_TIME now = 0;
	if (SUCCEEDED(GetSyncSource(clock.out())) && clock && SUCCEEDED(clock->GetTime(&now)))
		return now;
	return (REFERENCE_TIME)vcam_clock_now();
}

void VCamFilter::FrameLoop()
{
	if (!WaitStartOrStop())
		return;
	uint64_t next = vcam_clock_now();
	REFERENCE_TIME sampleTime = SampleClock();

	FormatCode code;
	int pcx, pcy;
	REFERENCE_TIME pinInterval;
	Pin()->CurrentFormat(code, pcx, pcy, pinInterval);
	cx = pinCx = (uint32_t)pcx;
	cy = pinCy = (uint32_t)pcy;
	interval = (uint64_t)pinInterval;

	placeholderSrc = nullptr;
	if (vcam_placeholder_load(vcam_module_directory()) &&
	    vcam_placeholder_size(&placeholderCx, &placeholderCy))
		placeholderSrc = vcam_placeholder_data();
	vcam_scaler_init(&scaler, VCAM_SCALE_NV12, (int32_t)cx, (int32_t)cy, (int32_t)cx,
			 (int32_t)cy);
	vcam_scaler_init(&placeholderScaler, VCAM_SCALE_NV12, (int32_t)cx, (int32_t)cy,
			 (int32_t)placeholderCx, (int32_t)placeholderCy);
	RefreshPlaceholderFrame();

	while (!Stopping()) {
		if (active)
			ProduceFrame(sampleTime);
		// Both times advance by the interval rather than being read again, so small delays do not
		// add up. After a late frame vcam_sleep_until returns at once until the loop has caught
		// up. The sample time also advances while no frames are made.
		next += interval;
		vcam_sleep_until(next);
		sampleTime += (REFERENCE_TIME)interval;
	}
}

vcam_queue_state VCamFilter::PollQueue(FrameShape &shape)
{
	if (!queue)
		queue = vcam_queue_open();
	const vcam_queue_state state = vcam_queue_get_state(queue);
	/* a header that fails the check is no queue: a later writer's object
	 * is opened afresh instead of keeping this mapping */
	if (queue && state == VCAM_QUEUE_INVALID) {
		vcam_queue_close(queue);
		queue = nullptr;
	}
	// The queue's size is read only on the change to READY. On later frames `shape` starts from
	// cx, cy and interval, which FollowShape set from that first reading.
	if (state != prevState) {
		if (state == VCAM_QUEUE_READY) {
			vcam_queue_get_info(queue, &shape.cx, &shape.cy, &shape.interval);
		} else if (state == VCAM_QUEUE_STOPPING) {
			vcam_queue_close(queue);
			queue = nullptr;
		}
		prevState = state;
	}
	return state;
}

// Compares the shape with the fields kept from the last frame, so an unchanged stream costs only
// comparisons. The size is handled before the format, and the last refresh leaves the placeholder
// matching both.
void VCamFilter::FollowShape(FrameShape &shape)
{
	if (shape.cx != cx || shape.cy != cy || shape.interval != interval) {
		// Only inside the program itself is the pin switched to the queue's size, and then read
		// back in case it settled on another. With any other host the pin keeps its format and the
		// scaler bridges the difference.
		if (ownProcess) {
			Pin()->SelectFormat(shape.code, (int)shape.cx, (int)shape.cy,
					    (REFERENCE_TIME)shape.interval);
			Pin()->CurrentFormat(shape.code, shape.pinCx, shape.pinCy,
					     shape.pinInterval);
		}
		vcam_scaler_init(&scaler, (vcam_scale_target)scaler.target, shape.pinCx,
				 shape.pinCy, (int32_t)shape.cx, (int32_t)shape.cy);
		cx = shape.cx;
		cy = shape.cy;
		interval = shape.interval;
		pinCx = (uint32_t)shape.pinCx;
		pinCy = (uint32_t)shape.pinCy;
		RefreshPlaceholderFrame();
	} else if ((uint32_t)shape.pinCx != pinCx || (uint32_t)shape.pinCy != pinCy) {
		pinCx = (uint32_t)shape.pinCx;
		pinCy = (uint32_t)shape.pinCy;
		vcam_scaler_init(&scaler, (vcam_scale_target)scaler.target, shape.pinCx,
				 shape.pinCy, (int32_t)shape.cx, (int32_t)shape.cy);
		RefreshPlaceholderFrame();
	}
	if (shape.code != format) {
		// Both scalers get the new target together with `format`: RefreshPlaceholderFrame sizes
		// its buffer by one and converts by the other, so they must agree.
		scaler.target = placeholderScaler.target = targetFor(shape.code);
		format = shape.code;
		RefreshPlaceholderFrame();
	}
}

void VCamFilter::FillSample(BYTE *data, int64_t size, vcam_queue_state state)
{
	if (state == VCAM_QUEUE_READY) {
		if (!vcam_queue_read(queue, &scaler, data, nullptr)) {
			vcam_queue_close(queue);
			queue = nullptr;
			// Resetting the state makes the next READY count as a change, so a reopened queue has
			// its size read again.
			prevState = VCAM_QUEUE_INVALID;
		}
	} else if ((int64_t)placeholderFrame.size() == size) {
		memcpy(data, placeholderFrame.data(), (size_t)size);
	} else {
		memset(data, 127, (size_t)size);
	}
}

void VCamFilter::ProduceFrame(REFERENCE_TIME t)
{
	FrameShape shape{cx, cy, interval};
	const vcam_queue_state state = PollQueue(shape);
	Pin()->CurrentFormat(shape.code, shape.pinCx, shape.pinCy, shape.pinInterval);
	// Without a ready queue the pin's own size and interval are followed, so the placeholder needs
	// no second scaling.
	if (state != VCAM_QUEUE_READY) {
		shape.cx = (uint32_t)shape.pinCx;
		shape.cy = (uint32_t)shape.pinCy;
		shape.interval = (uint64_t)shape.pinInterval;
	}
	FollowShape(shape);

	BYTE *data = nullptr;
	int32_t capacity = 0;
	if (!Pin()->AcquireSample(&data, &capacity))
		return;
	/* SetFormat may have named a frame larger than the negotiated buffers */
	const int64_t size = frameBytes(format, (int)pinCx, (int)pinCy);
	// A buffer of 3110400 bytes holds 1920x1080 in NV12 but not in YUY2. The flag is not set back,
	// so the message appears once per filter.
	if (size == 0 || size > capacity) {
		if (!shortBufferWarned)
			fprintf(stderr,
				"VCamFilter: a %ux%u frame does not fit the %d-byte sample "
				"buffer; no frames until the format fits\n",
				pinCx, pinCy, capacity);
		shortBufferWarned = true;
		return;
	}
	FillSample(data, size, state);
	Pin()->SendSample(t, t + (REFERENCE_TIME)interval);
}

// Builds the placeholder once per format change so that FillSample only has to copy it. On failure
// the buffer stays empty, its size matches no sample, and grey is sent instead.
void VCamFilter::RefreshPlaceholderFrame()
{
	if (!placeholderSrc)
		return;
	const int64_t size = frameBytes(format, (int)pinCx, (int)pinCy);
	placeholderFrame.clear();
	if (size == 0)
		return;
	try {
		placeholderFrame.resize((size_t)size);
	} catch (...) {
		placeholderFrame.clear();
		return;
	}
	// The source picture is NV12, so at equal size and target it can be copied as it is.
	if (placeholderCx == pinCx && placeholderCy == pinCy &&
	    placeholderScaler.target == VCAM_SCALE_NV12) {
		memcpy(placeholderFrame.data(), placeholderSrc, (size_t)size);
		return;
	}
	vcam_scaler_init(&placeholderScaler, (vcam_scale_target)placeholderScaler.target,
			 (int32_t)pinCx, (int32_t)pinCy, (int32_t)placeholderCx,
			 (int32_t)placeholderCy);
	vcam_scaler_convert(&placeholderScaler, placeholderFrame.data(), placeholderSrc);
}
