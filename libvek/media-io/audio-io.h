#pragma once

/* The audio output layer: the audio thread that renders the mix tracks every
 * AUDIO_OUTPUT_FRAMES sample frames and hands them to their consumers,
 * converted per consumer. */

#include "media-io-defs.h"
#include "../util/c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_AUDIO_MIXES 6
#define MAX_AUDIO_CHANNELS 8
#define AUDIO_OUTPUT_FRAMES 1024

/* The values cross the core's interface and are stored. */
enum audio_format {
	AUDIO_FORMAT_UNKNOWN,

	AUDIO_FORMAT_U8BIT,
	AUDIO_FORMAT_16BIT,
	AUDIO_FORMAT_32BIT,
	AUDIO_FORMAT_FLOAT,

	AUDIO_FORMAT_U8BIT_PLANAR,
	AUDIO_FORMAT_16BIT_PLANAR,
	AUDIO_FORMAT_32BIT_PLANAR,
	AUDIO_FORMAT_FLOAT_PLANAR,
};

enum speaker_layout {
	SPEAKERS_UNKNOWN,
	SPEAKERS_MONO,
	SPEAKERS_STEREO,
	SPEAKERS_2POINT1,
	SPEAKERS_4POINT0,
	SPEAKERS_4POINT1,
	SPEAKERS_5POINT1,
	SPEAKERS_7POINT1 = 8,
};

enum {
	AUDIO_OUTPUT_SUCCESS = 0,
	AUDIO_OUTPUT_INVALIDPARAM = -1,
	AUDIO_OUTPUT_FAIL = -2,
};

struct audio_output;
typedef struct audio_output audio_t;

/* One block handed to a consumer. */
struct audio_data {
	uint8_t *data[MAX_AV_PLANES];
	uint32_t frames;
	uint64_t timestamp;
};

/* One mix track as the render callback fills it: float planes. */
struct audio_output_data {
	float *data[MAX_AUDIO_CHANNELS];
};

/* Renders the block that ends at end_ts into the cleared mixes; sets *out_ts
 * to the block's time stamp and returns true when there is a block to
 * deliver. Bit i of mixers is set when track i has consumers. */
typedef bool (*audio_input_callback_t)(void *param, uint64_t start_ts, uint64_t end_ts,
				       uint64_t *out_ts, uint32_t mixers,
				       struct audio_output_data *mixes);

typedef void (*audio_output_callback_t)(void *param, size_t mix_idx, struct audio_data *data);

struct audio_output_info {
	const char *name;

	uint32_t samples_per_sec;
	enum audio_format format;
	enum speaker_layout speakers;

	audio_input_callback_t input_callback;
	void *input_param;
};

/* What a consumer asks for; a zero field takes the output's value. */
struct audio_convert_info {
	uint32_t samples_per_sec;
	enum audio_format format;
	enum speaker_layout speakers;
};

static inline uint32_t get_audio_channels(enum speaker_layout speakers)
{
	switch (speakers) {
	case SPEAKERS_MONO:
		return 1;
	case SPEAKERS_STEREO:
		return 2;
	case SPEAKERS_2POINT1:
		return 3;
	case SPEAKERS_4POINT0:
		return 4;
	case SPEAKERS_4POINT1:
		return 5;
	case SPEAKERS_5POINT1:
		return 6;
	case SPEAKERS_7POINT1:
		return 8;
	case SPEAKERS_UNKNOWN:
		return 0;
	}
	return 0;
}

/* The layout of a channel count: 1 to 6 and 8 are the layouts of that number.
 * 7 and more than 8 have none, so a block of them is refused as unknown
 * rather than read with another channel count, which would drop channels or
 * read planes that are not there. */
static inline enum speaker_layout get_speaker_layout(uint32_t channels)
{
	if ((channels >= 1 && channels <= 6) || channels == 8)
		return (enum speaker_layout)channels;
	return SPEAKERS_UNKNOWN;
}

static inline size_t get_audio_bytes_per_channel(enum audio_format format)
{
	switch (format) {
	case AUDIO_FORMAT_U8BIT:
	case AUDIO_FORMAT_U8BIT_PLANAR:
		return 1;
	case AUDIO_FORMAT_16BIT:
	case AUDIO_FORMAT_16BIT_PLANAR:
		return 2;
	case AUDIO_FORMAT_32BIT:
	case AUDIO_FORMAT_32BIT_PLANAR:
	case AUDIO_FORMAT_FLOAT:
	case AUDIO_FORMAT_FLOAT_PLANAR:
		return 4;
	case AUDIO_FORMAT_UNKNOWN:
		return 0;
	}
	return 0;
}

static inline bool is_audio_planar(enum audio_format format)
{
	switch (format) {
	case AUDIO_FORMAT_U8BIT_PLANAR:
	case AUDIO_FORMAT_16BIT_PLANAR:
	case AUDIO_FORMAT_32BIT_PLANAR:
	case AUDIO_FORMAT_FLOAT_PLANAR:
		return true;
	default:
		return false;
	}
}

static inline size_t get_audio_planes(enum audio_format format, enum speaker_layout speakers)
{
	return is_audio_planar(format) ? get_audio_channels(speakers) : 1;
}

/* Bytes of one frame in one plane. */
static inline size_t get_audio_block_size(enum audio_format format, enum speaker_layout speakers)
{
	size_t bytes = get_audio_bytes_per_channel(format);
	return is_audio_planar(format) ? bytes : bytes * get_audio_channels(speakers);
}

EXPORT int audio_output_open(audio_t **audio, struct audio_output_info *info);
EXPORT void audio_output_close(audio_t *audio);

EXPORT bool audio_output_connect(audio_t *audio, size_t mix_idx,
				 const struct audio_convert_info *conversion,
				 audio_output_callback_t callback, void *param);
EXPORT void audio_output_disconnect(audio_t *audio, size_t mix_idx,
				    audio_output_callback_t callback, void *param);

EXPORT bool audio_output_active(const audio_t *audio);

EXPORT size_t audio_output_get_block_size(const audio_t *audio);
EXPORT size_t audio_output_get_planes(const audio_t *audio);
EXPORT size_t audio_output_get_channels(const audio_t *audio);
EXPORT uint32_t audio_output_get_sample_rate(const audio_t *audio);
EXPORT const struct audio_output_info *audio_output_get_info(const audio_t *audio);

/* The clock that paces the audio thread: the system clock unless another is
 * given, so that tests and benchmarks can drive the thread tick by tick.
 * sleep_to returns when the clock has reached time_ns (or at once when it
 * has passed). */
struct audio_output_clock {
	uint64_t (*now)(void *param);
	void (*sleep_to)(void *param, uint64_t time_ns);
	void *param;
};

EXPORT int audio_output_open_with_clock(audio_t **audio, struct audio_output_info *info,
					const struct audio_output_clock *clock);

#ifdef __cplusplus
}
#endif
