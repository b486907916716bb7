#pragma once

#include "video-io.h"
#include "../util/bmem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* All planes live in one allocation owned by data[0]. */
struct video_frame {
	uint8_t *data[MAX_AV_PLANES];
	uint32_t linesize[MAX_AV_PLANES];
};

EXPORT void video_frame_init(struct video_frame *frame, enum video_format format, uint32_t width,
			     uint32_t height);

static inline void video_frame_free(struct video_frame *frame)
{
	if (frame) {
		bfree(frame->data[0]);
		for (size_t i = 0; i < MAX_AV_PLANES; i++) {
			frame->data[i] = NULL;
			frame->linesize[i] = 0;
		}
	}
}

/* Copies the planes of a frame of the given format and height. */
EXPORT void video_frame_copy(struct video_frame *dst, const struct video_frame *src,
			     enum video_format format, uint32_t height);

#ifdef __cplusplus
}
#endif
