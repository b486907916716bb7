#pragma once

/* Animated GIF decoding on giflib: reads every frame of a file held in
 * memory and composes each one onto the logical screen (disposal methods,
 * transparency), delivering a full RGBA picture per decoded frame. */

#include "../util/c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The picture memory the decoder draws the composed frame into. */
struct gif_bitmap_callbacks {
	void *(*create)(int width, int height);
	void (*destroy)(void *bitmap);
	uint8_t *(*get_buffer)(void *bitmap);
	void (*set_opaque)(void *bitmap, bool opaque);
	bool (*test_opaque)(void *bitmap);
	void (*modified)(void *bitmap);
};

enum gif_result {
	GIF_RESULT_OK = 0,
	GIF_RESULT_WORKING = 1,
	GIF_RESULT_DATA_ERROR = -1,
	GIF_RESULT_NO_MEMORY = -2,
	GIF_RESULT_BAD_FRAME = -3,
};

enum gif_disposal {
	GIF_DISPOSE_NONE = 0,
	GIF_DISPOSE_KEEP = 1,
	GIF_DISPOSE_BACKGROUND = 2,
	GIF_DISPOSE_PREVIOUS = 3,
};

struct gif_frame_info {
	uint32_t delay;        /* hundredths of a second */
	int disposal;          /* enum gif_disposal */
	int transparent_index; /* -1: none */
};

struct gif_anim {
	struct gif_bitmap_callbacks callbacks;
	uint32_t width, height;
	uint32_t frame_count;
	int loop_count; /* 0: endless */
	struct gif_frame_info *frames;
	void *frame_image; /* composed picture of decoded_frame */
	int decoded_frame; /* -1 until a frame was decoded */
	void *priv;        /* giflib file and the composition canvas */
};

void gif_anim_create(struct gif_anim *gif, const struct gif_bitmap_callbacks *callbacks);
/* Parses the whole file; the data must outlive the decoder. */
enum gif_result gif_anim_initialise(struct gif_anim *gif, size_t size, const uint8_t *data);
enum gif_result gif_anim_decode_frame(struct gif_anim *gif, uint32_t frame);
void gif_anim_finalise(struct gif_anim *gif);

#ifdef __cplusplus
}
#endif
