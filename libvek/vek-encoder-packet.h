#pragma once

/* The encoded packet record that encoders hand to outputs. */

#include "util/c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vek_encoder;

enum vek_encoder_type {
	VEK_ENCODER_AUDIO,
	VEK_ENCODER_VIDEO,
};

/* A packet whose buffer the core made starts that buffer with a 32-bit
 * reference count (1 when made) immediately before data, so that copies of
 * the record can share it. */
struct encoder_packet {
	uint8_t *data;
	size_t size;

	int64_t pts;
	int64_t dts;

	int32_t timebase_num;
	int32_t timebase_den;

	enum vek_encoder_type type;

	bool keyframe;

	/* decode time in microseconds on the common clock */
	int64_t dts_usec;
	/* the same plus the encoder's total paused time */
	int64_t sys_dts_usec;

	int priority;
	int drop_priority;

	size_t track_idx;

	struct vek_encoder *encoder;
};

#ifdef __cplusplus
}
#endif
