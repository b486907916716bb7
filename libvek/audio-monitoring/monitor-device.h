#pragma once

/* The narrow device interface audio monitors play through: PulseAudio by
 * default; tests put a device of their own in its place. */

#include "util/c99defs.h"
#include "media-io/audio-io.h"

#ifdef __cplusplus
extern "C" {
#endif

struct monitor_stream;

enum monitor_write_result {
	MONITOR_WRITE_OK,
	/* more than the device can take now: the block is dropped */
	MONITOR_WRITE_DROPPED,
	/* the stream or the server failed: close and open again */
	MONITOR_WRITE_LOST,
};

/* Everything runs on the caller's thread: a monitor's capture callback or
 * whoever creates, resets and destroys monitors. */
struct monitor_device {
	/* Opens a stream of 32-bit float interleaved samples at the device's
	 * own rate and channels; logs the failing step with source_name and
	 * returns null. */
	struct monitor_stream *(*open)(const char *device_id, const char *source_name,
				       uint32_t *rate, uint32_t *channels);
	void (*close)(struct monitor_stream *stream);
	/* Frames written but not yet played; false when the device is lost. */
	bool (*queued_frames)(struct monitor_stream *stream, uint64_t *frames);
	/* Writes frames (silence when samples is null). */
	enum monitor_write_result (*write)(struct monitor_stream *stream, const float *samples,
					   uint32_t frames);
	/* The id that "default" stands for now; false when it cannot be read. */
	bool (*default_id)(char *id, size_t size);
	/* Calls callback(param, name, id) for every device until it returns
	 * false. */
	void (*enumerate)(bool (*callback)(void *param, const char *name, const char *id),
			  void *param);
	/* The clock gaps between blocks are measured with; null for
	 * os_gettime_ns. */
	uint64_t (*now)(void);
};

extern const struct monitor_device pulse_monitor_device;

/* Tests replace the device every monitor opens (vek-test-switches.h). */

#ifdef __cplusplus
}
#endif
