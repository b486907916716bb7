/*
 * Stands in for an audio output: the table at the end points at plain functions that report a
 * queue length and a clock taken from a shared object, and append each write to that object's
 * list. The functions have no context of their own, so they reach the state through one
 * function-local static, and those that touch it hold its mutex.
 */
#pragma once

/* A monitoring device that plays nowhere: it reports the queued frames a
 * test chooses and records every write, on a clock the test sets. */

#include <audio-monitoring/monitor-device.h>

#include <mutex>
#include <string>
#include <vector>

namespace monitor_test
{

struct Written {
	uint32_t frames;
	bool silent;
	float first;
};

struct TestDevice {
	std::mutex mutex;
	uint64_t queued = 0;
	uint64_t now = 0;
	std::vector<Written> written;
	int opened = 0;

	static TestDevice &get()
	{
		static TestDevice device;
		return device;
	}

	std::vector<Written> take()
	{
		std::lock_guard lock(mutex);
		// The move leaves the list empty, so the next call returns just the writes made after this
		// one.
		return std::move(written);
	}
};

struct monitor_stream *test_open(const char *, const char *, uint32_t *rate, uint32_t *channels)
{
	std::lock_guard lock(TestDevice::get().mutex);
	TestDevice::get().opened++;
	*rate = 48000;
	*channels = 2;
	// Its address serves as a non-null handle; none of these callbacks dereferences it.
	static int stream;
	return reinterpret_cast<struct monitor_stream *>(&stream);
}

void test_close(struct monitor_stream *) {}

bool test_queued(struct monitor_stream *, uint64_t *frames)
{
	std::lock_guard lock(TestDevice::get().mutex);
	*frames = TestDevice::get().queued;
	return true;
}

enum monitor_write_result test_write(struct monitor_stream *, const float *samples, uint32_t frames)
{
	std::lock_guard lock(TestDevice::get().mutex);
	// Null samples mean silence, so there is no first sample to read and 0 is stored.
	TestDevice::get().written.push_back({frames, samples == nullptr, samples ? samples[0] : 0});
	return MONITOR_WRITE_OK;
}

bool test_default_id(char *id, size_t size)
{
	snprintf(id, size, "%s", "test-sink");
	return true;
}

void test_enumerate(bool (*callback)(void *, const char *, const char *), void *param)
{
	callback(param, "Test sink", "test-sink");
}

uint64_t test_now()
{
	std::lock_guard lock(TestDevice::get().mutex);
	return TestDevice::get().now;
}

constexpr struct monitor_device test_device = {
    test_open, test_close, test_queued, test_write, test_default_id, test_enumerate, test_now,
};

} // namespace monitor_test
