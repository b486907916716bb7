/*
 * Defines the vocabulary of raw video (formats, colour spaces, ranges, frame descriptors) and the
 * interface of the threaded video output. A caller fills a video_output_info, opens an output and
 * connects consumers, then pairs each successful lock with an unlock to publish a frame. The
 * inline helpers classify formats by switch, so a new format needs an entry in them as well as in
 * the plane layouts of video-frame.cpp.
 */
#pragma once

#include "media-io-defs.h"
#include "../util/c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declared only, since pointers suffice here and video-frame.h itself includes this header. */
struct video_frame;

/* Pixel formats of raw frames; the values are stored and exchanged. */
enum video_format {
	VIDEO_FORMAT_NONE,

	/* planar 4:2:0 */
	VIDEO_FORMAT_I420,
	/* Two planes, the second with interleaved chroma; P010 is arranged the same way with two bytes
	   per sample. */
	VIDEO_FORMAT_NV12,

	/* packed 4:2:2 */
	VIDEO_FORMAT_YVYU,
	VIDEO_FORMAT_YUY2,
	VIDEO_FORMAT_UYVY,

	/* packed uncompressed */
	VIDEO_FORMAT_RGBA,
	VIDEO_FORMAT_BGRA,
	VIDEO_FORMAT_BGRX,
	/* A single plane of one byte per pixel. */
	VIDEO_FORMAT_Y800,

	VIDEO_FORMAT_I444,
	VIDEO_FORMAT_BGR3,
	VIDEO_FORMAT_I422,

	/* with alpha */
	VIDEO_FORMAT_I40A,
	VIDEO_FORMAT_I42A,
	VIDEO_FORMAT_YUVA,
	VIDEO_FORMAT_AYUV,

	/* high bit depth */
	VIDEO_FORMAT_I010,
	VIDEO_FORMAT_P010,
	VIDEO_FORMAT_I210,
	VIDEO_FORMAT_I412,
	VIDEO_FORMAT_YA2L,
};

enum video_colorspace {
	/* The output treats this as Rec. 709 when deciding whether a consumer needs conversion. */
	VIDEO_CS_DEFAULT,
	VIDEO_CS_601,
	VIDEO_CS_709,
	VIDEO_CS_SRGB,
	VIDEO_CS_2100_PQ,
	VIDEO_CS_2100_HLG,
};

enum video_range_type {
	/* Counts as partial in that same decision. */
	VIDEO_RANGE_DEFAULT,
	VIDEO_RANGE_PARTIAL,
	VIDEO_RANGE_FULL,
};

enum video_scale_type {
	VIDEO_SCALE_DEFAULT,
	VIDEO_SCALE_POINT,
	VIDEO_SCALE_FAST_BILINEAR,
	VIDEO_SCALE_BILINEAR,
	VIDEO_SCALE_BICUBIC,
};

/* One frame handed to a consumer. */
struct video_data {
	/* Borrowed from the output, which reuses the memory for later frames; a consumer that needs
	   the pixels after its callback should copy them. */
	uint8_t *data[MAX_AV_PLANES];
	uint32_t linesize[MAX_AV_PLANES];
	/* In nanoseconds, and advanced by one frame interval for every repeat of the same picture. */
	uint64_t timestamp;
};

struct video_output_info {
	/* Only the pointer is kept, so the name read through video_output_get_info lasts no longer
	   than the caller's string. */
	const char *name;

	enum video_format format;
	/* The rate is the fraction fps_num / fps_den, such as 30000/1001; neither may be zero. */
	uint32_t fps_num;
	uint32_t fps_den;
	uint32_t width;
	uint32_t height;
	/* Number of frames the output can queue, reduced to 16 if larger. */
	size_t cache_size;

	enum video_colorspace colorspace;
	enum video_range_type range;
};

/* What a consumer asks for; a zero width or height means the output's. */
struct video_scale_info {
	enum video_format format;
	uint32_t width;
	uint32_t height;
	enum video_range_type range;
	enum video_colorspace colorspace;
};

/* Without a default label, compilers that warn about unhandled enum values can point out a format
   missing here. */
static inline bool format_is_yuv(enum video_format format)
{
	switch (format) {
	case VIDEO_FORMAT_I420:
	case VIDEO_FORMAT_NV12:
	case VIDEO_FORMAT_I422:
	case VIDEO_FORMAT_YVYU:
	case VIDEO_FORMAT_YUY2:
	case VIDEO_FORMAT_UYVY:
	case VIDEO_FORMAT_I444:
	case VIDEO_FORMAT_I40A:
	case VIDEO_FORMAT_I42A:
	case VIDEO_FORMAT_YUVA:
	case VIDEO_FORMAT_AYUV:
	case VIDEO_FORMAT_I010:
	case VIDEO_FORMAT_P010:
	case VIDEO_FORMAT_I210:
	case VIDEO_FORMAT_I412:
	case VIDEO_FORMAT_YA2L:
		return true;
	case VIDEO_FORMAT_NONE:
	case VIDEO_FORMAT_RGBA:
	case VIDEO_FORMAT_BGRA:
	case VIDEO_FORMAT_BGRX:
	case VIDEO_FORMAT_Y800:
	case VIDEO_FORMAT_BGR3:
		return false;
	}
	return false;
}

static inline const char *get_video_format_name(enum video_format format)
{
	switch (format) {
	case VIDEO_FORMAT_I420:
		return "I420";
	case VIDEO_FORMAT_NV12:
		return "NV12";
	case VIDEO_FORMAT_YVYU:
		return "YVYU";
	case VIDEO_FORMAT_YUY2:
		return "YUY2";
	case VIDEO_FORMAT_UYVY:
		return "UYVY";
	case VIDEO_FORMAT_RGBA:
		return "RGBA";
	case VIDEO_FORMAT_BGRA:
		return "BGRA";
	case VIDEO_FORMAT_BGRX:
		return "BGRX";
	case VIDEO_FORMAT_Y800:
		return "Y800";
	case VIDEO_FORMAT_I444:
		return "I444";
	case VIDEO_FORMAT_BGR3:
		return "BGR3";
	case VIDEO_FORMAT_I422:
		return "I422";
	case VIDEO_FORMAT_I40A:
		return "I40A";
	case VIDEO_FORMAT_I42A:
		return "I42A";
	case VIDEO_FORMAT_YUVA:
		return "YUVA";
	case VIDEO_FORMAT_AYUV:
		return "AYUV";
	case VIDEO_FORMAT_I010:
		return "I010";
	case VIDEO_FORMAT_P010:
		return "P010";
	case VIDEO_FORMAT_I210:
		return "I210";
	case VIDEO_FORMAT_I412:
		return "I412";
	case VIDEO_FORMAT_YA2L:
		return "YA2L";
	case VIDEO_FORMAT_NONE:
		break;
	}
	return "None";
}

/* Bits per sample: 10 and 12 for the high-depth formats, 8 for the rest. */
static inline int video_format_get_bit_depth(enum video_format format)
{
	switch (format) {
	case VIDEO_FORMAT_I010:
	case VIDEO_FORMAT_P010:
	case VIDEO_FORMAT_I210:
		return 10;
	case VIDEO_FORMAT_I412:
	case VIDEO_FORMAT_YA2L:
		return 12;
	/* A new high-depth format must be listed above, or it is silently reported as 8 bits. */
	default:
		return 8;
	}
}

EXPORT enum video_format video_format_from_fourcc(uint32_t fourcc);

/* YUV to RGB matrix (row-major 4x4) and normalised range limits; the range
 * outputs may be null. False, with nothing written, for colour spaces that
 * have no coefficients. */
EXPORT bool video_format_get_parameters(enum video_colorspace color_space,
					enum video_range_type range, float matrix[16],
					float min_range[3], float max_range[3]);
EXPORT bool video_format_get_parameters_for_format(enum video_colorspace color_space,
						   enum video_range_type range,
						   enum video_format format, float matrix[16],
						   float min_range[3], float max_range[3]);

/* The video output layer: one thread hands cached frames to consumers. */
struct video_output;
typedef struct video_output video_t;

#define VIDEO_OUTPUT_SUCCESS 0
#define VIDEO_OUTPUT_INVALIDPARAM -1
#define VIDEO_OUTPUT_FAIL -2

/* On failure the code is negative and *video is left unwritten. */
EXPORT int video_output_open(video_t **video, const struct video_output_info *info);
EXPORT void video_output_close(video_t *video);

/* False for a null argument, a failed scaler or a callback and param pair that is already
   connected. Callbacks run on the output's thread. */
EXPORT bool video_output_connect(video_t *video, const struct video_scale_info *conversion,
				 void (*callback)(void *param, struct video_data *frame),
				 void *param);
EXPORT void video_output_disconnect(video_t *video,
				    void (*callback)(void *param, struct video_data *frame),
				    void *param);

/* Reports raw consumers only; texture encoders do not make an output active. */
EXPORT bool video_output_active(const video_t *video);

/* Points into the output itself, so it is valid only until video_output_close. */
EXPORT const struct video_output_info *video_output_get_info(const video_t *video);
/* count is the number of frame intervals the picture covers, at least 1. False means nothing was
   lent and there is no frame to fill; with a full queue, the newest one is repeated instead. */
EXPORT bool video_output_lock_frame(video_t *video, struct video_frame *frame, int count,
				    uint64_t timestamp);
EXPORT void video_output_unlock_frame(video_t *video);
EXPORT uint64_t video_output_get_frame_time(const video_t *video);
EXPORT void video_output_stop(video_t *video);
/* True as soon as a stop is requested, which can be before the thread has ended; a null output
   counts as stopped. */
EXPORT bool video_output_stopped(video_t *video);

EXPORT enum video_format video_output_get_format(const video_t *video);
EXPORT uint32_t video_output_get_width(const video_t *video);
EXPORT uint32_t video_output_get_height(const video_t *video);
EXPORT double video_output_get_frame_rate(const video_t *video);

EXPORT uint32_t video_output_get_skipped_frames(const video_t *video);
/* Counts deliveries, repeats included, plus frames reported by the texture path. */
EXPORT uint32_t video_output_get_total_frames(const video_t *video);

#ifdef VEK_BUILDING_CORE
/* Counters shared with the texture encode path inside the core. */
void video_output_inc_texture_encoders(video_t *video);
/* Pair each call with an earlier video_output_inc_texture_encoders, or the count no longer shows
   when the last encoder leaves. */
void video_output_dec_texture_encoders(video_t *video);
void video_output_inc_texture_frames(video_t *video);
void video_output_inc_texture_skipped_frames(video_t *video);
/* Disconnects the consumer; false when it was not connected. */
bool video_output_remove_input(video_t *video,
			       void (*callback)(void *param, struct video_data *frame),
			       void *param);
#endif

#ifdef __cplusplus
}
#endif
