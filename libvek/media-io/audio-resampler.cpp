/*
 * Converts blocks of audio from one rate, sample format and speaker layout to another through
 * libswresample. Creation turns both descriptions into FFmpeg terms and initialises one
 * SwrContext. Each resample call then reads the pending delay, makes sure the output buffer is
 * large enough, converts into it and hands out its plane pointers. Context and buffer are carried
 * from call to call, so blocks must arrive in stream order.
 */
#include "audio-resampler.h"
#include "ffmpeg-formats.h"
#include "../util/base.h"
#include "../util/bmem.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

struct audio_resampler {
	SwrContext *context;

	uint32_t input_freq;
	uint64_t input_layout;
	enum AVSampleFormat input_format;

	// Plane pointers into one allocation that starts at the first entry.
	uint8_t *output_buffer[MAX_AV_PLANES];
	uint64_t output_layout;
	enum AVSampleFormat output_format;
	// Capacity of output_buffer in frames per channel, not bytes; 0 means nothing is allocated.
	int output_size;
	uint32_t output_ch;
	uint32_t output_freq;
	uint32_t output_planes;
};

namespace
{

// An unknown format comes out as packed signed 16-bit, so this is no exact inverse of
// ffmpeg_to_audio_format.
enum AVSampleFormat convert_audio_format(enum audio_format format)
{
	switch (format) {
	case AUDIO_FORMAT_U8BIT:
		return AV_SAMPLE_FMT_U8;
	case AUDIO_FORMAT_16BIT:
		return AV_SAMPLE_FMT_S16;
	case AUDIO_FORMAT_32BIT:
		return AV_SAMPLE_FMT_S32;
	case AUDIO_FORMAT_FLOAT:
		return AV_SAMPLE_FMT_FLT;
	case AUDIO_FORMAT_U8BIT_PLANAR:
		return AV_SAMPLE_FMT_U8P;
	case AUDIO_FORMAT_16BIT_PLANAR:
		return AV_SAMPLE_FMT_S16P;
	case AUDIO_FORMAT_32BIT_PLANAR:
		return AV_SAMPLE_FMT_S32P;
	case AUDIO_FORMAT_FLOAT_PLANAR:
		return AV_SAMPLE_FMT_FLTP;
	case AUDIO_FORMAT_UNKNOWN:
		break;
	}
	return AV_SAMPLE_FMT_S16;
}

AVChannelLayout channel_layout(uint64_t mask)
{
	AVChannelLayout layout{};
	// A zero mask leaves the layout zeroed, with no channels.
	if (mask)
		av_channel_layout_from_mask(&layout, mask);
	return layout;
}

/* Which destination channels carry a mono source, by destination channel
 * count; the low-frequency channel of the larger layouts stays silent. */
const double *mono_upmix_matrix(uint32_t channels)
{
	static const double m2[] = {1, 1};
	static const double m3[] = {1, 1, 0};
	static const double m4[] = {1, 1, 1, 1};
	static const double m5[] = {1, 1, 1, 0, 1};
	static const double m6[] = {1, 1, 1, 1, 1, 1};
	static const double m7[] = {1, 1, 1, 0, 1, 1, 1};
	static const double m8[] = {1, 1, 1, 0, 1, 1, 1, 1};
	static const double *const table[] = {nullptr, nullptr, m2, m3, m4, m5, m6, m7, m8};
	// Counts 0 and 1 give null because there is nothing to spread, and counts above 8 give null
	// because the table ends there.
	return channels < sizeof(table) / sizeof(table[0]) ? table[channels] : nullptr;
}

// Also serves a half-built resampler, which is why create zeroes the struct before anything can
// fail.
void free_resampler(audio_resampler_t *rs)
{
	if (rs->context)
		swr_free(&rs->context);
	// av_samples_alloc places every plane in one block, so freeing the first pointer releases them
	// all.
	if (rs->output_buffer[0])
		av_freep(&rs->output_buffer[0]);
	bfree(rs);
}

} // namespace

audio_resampler_t *audio_resampler_create(const struct resample_info *dst,
					  const struct resample_info *src)
{
	if (!dst || !src) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, !dst ? "dst" : "src");
		return nullptr;
	}

	auto *rs = (audio_resampler_t *)bmalloc(sizeof(audio_resampler_t));
	memset(rs, 0, sizeof(*rs));

	rs->output_planes = is_audio_planar(dst->format) ? get_audio_channels(dst->speakers) : 1;
	rs->input_freq = src->samples_per_sec;
	rs->input_layout = ffmpeg_channel_mask(src->speakers);
	rs->input_format = convert_audio_format(src->format);
	rs->output_size = 0;
	rs->output_ch = get_audio_channels(dst->speakers);
	rs->output_freq = dst->samples_per_sec;
	rs->output_layout = ffmpeg_channel_mask(dst->speakers);
	rs->output_format = convert_audio_format(dst->format);

	AVChannelLayout out_layout = channel_layout(rs->output_layout);
	AVChannelLayout in_layout = channel_layout(rs->input_layout);
	int ret =
	    swr_alloc_set_opts2(&rs->context, &out_layout, rs->output_format, (int)rs->output_freq,
				&in_layout, rs->input_format, (int)rs->input_freq, 0, nullptr);
	// The context holds its own copies of the layouts by now.
	av_channel_layout_uninit(&out_layout);
	av_channel_layout_uninit(&in_layout);
	if (ret < 0 || !rs->context) {
		blog(LOG_ERROR, "swr_alloc_set_opts failed");
		free_resampler(rs);
		return nullptr;
	}

	// The matrix must be set between allocation and swr_init. With one input channel each output
	// channel has one coefficient, hence the stride of 1: for 4.1 the row 1, 1, 1, 0, 1 leaves the
	// fourth channel silent. A failure here is logged and creation goes on.
	if (rs->input_layout == AV_CH_LAYOUT_MONO && rs->output_ch > 1) {
		const double *matrix = mono_upmix_matrix(rs->output_ch);
		if (!matrix || swr_set_matrix(rs->context, matrix, 1) < 0)
			blog(LOG_DEBUG, "swr_set_matrix failed for mono upmix\n");
	}

	int errcode = swr_init(rs->context);
	if (errcode != 0) {
		blog(LOG_ERROR, "avresample_open failed: error code %d", errcode);
		free_resampler(rs);
		return nullptr;
	}

	return rs;
}

void audio_resampler_destroy(audio_resampler_t *rs)
{
	if (rs)
		free_resampler(rs);
}

bool audio_resampler_resample(audio_resampler_t *rs, uint8_t *output[], uint32_t *out_frames,
			      uint64_t *ts_offset, const uint8_t *const input[], uint32_t in_frames)
{
	// A null input would make swr_convert flush its delay line, so it is refused here.
	if (!rs || !output || !out_frames || !ts_offset || !input)
		return false;

	SwrContext *context = rs->context;
	// Both delays are read before swr_convert, so they cover frames held back from earlier blocks
	// and not this input.
	const int64_t delay = swr_get_delay(context, rs->input_freq);
	// Upper bound of the output, rounded up: 1024 frames from 44100 to 48000 Hz with no delay give
	// 1114.6, so 1115.
	const int estimated = (int)av_rescale_rnd(delay + (int64_t)in_frames, rs->output_freq,
						  rs->input_freq, AV_ROUND_UP);

	*ts_offset = (uint64_t)swr_get_delay(context, 1000000000);

	if (estimated > rs->output_size) {
		if (rs->output_buffer[0])
			av_freep(&rs->output_buffer[0]);
		// av_freep clears just the first pointer; the other planes would still point into the
		// freed block.
		memset(rs->output_buffer, 0, sizeof(rs->output_buffer));

		if (av_samples_alloc(rs->output_buffer, nullptr, (int)rs->output_ch, estimated,
				     rs->output_format, 0) < 0) {
			// Zero capacity makes the next call with frames to convert try the allocation again.
			rs->output_size = 0;
			return false;
		}
		rs->output_size = estimated;
	}

	const int ret = swr_convert(context, rs->output_buffer, rs->output_size,
				    (const uint8_t **)input, (int)in_frames);
	if (ret < 0) {
		blog(LOG_ERROR, "swr_convert failed: %d", ret);
		return false;
	}

	// Packed output fills output[0] alone, planar stereo fills two entries; later entries are left
	// untouched.
	for (uint32_t i = 0; i < rs->output_planes; i++)
		output[i] = rs->output_buffer[i];

	*out_frames = (uint32_t)ret;
	return true;
}
