/*
 * Translates FFmpeg's sample formats, colour tags and speaker layouts by plain switches without
 * any state. Values that have no counterpart end in an unknown, default or zero result instead of
 * an error, so callers have to check for those.
 */
#include "ffmpeg-formats.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

// Each mask has as many bits set as get_audio_channels reports: 0x10f has five for 4.1, 0x63f has
// eight for 7.1. The resampler sizes its buffer by that count and configures the context by the
// mask, so the two must agree.
static_assert(AV_CH_LAYOUT_MONO == 0x4 && AV_CH_LAYOUT_STEREO == 0x3 &&
		  AV_CH_LAYOUT_SURROUND == 0x7 && AV_CH_LAYOUT_4POINT0 == 0x107 &&
		  AV_CH_LAYOUT_4POINT1 == 0x10f && AV_CH_LAYOUT_5POINT1_BACK == 0x3f &&
		  AV_CH_LAYOUT_7POINT1 == 0x63f,
	      "speaker layouts map to these channel masks");

enum audio_format ffmpeg_to_audio_format(int sample_format)
{
	switch (sample_format) {
	case AV_SAMPLE_FMT_U8:
		return AUDIO_FORMAT_U8BIT;
	case AV_SAMPLE_FMT_S16:
		return AUDIO_FORMAT_16BIT;
	case AV_SAMPLE_FMT_S32:
		return AUDIO_FORMAT_32BIT;
	case AV_SAMPLE_FMT_FLT:
		return AUDIO_FORMAT_FLOAT;
	case AV_SAMPLE_FMT_U8P:
		return AUDIO_FORMAT_U8BIT_PLANAR;
	case AV_SAMPLE_FMT_S16P:
		return AUDIO_FORMAT_16BIT_PLANAR;
	case AV_SAMPLE_FMT_S32P:
		return AUDIO_FORMAT_32BIT_PLANAR;
	case AV_SAMPLE_FMT_FLTP:
		return AUDIO_FORMAT_FLOAT_PLANAR;
	default:
		return AUDIO_FORMAT_UNKNOWN;
	}
}

// Anything but the HLG transfer is reported as PQ, an unset one included.
static enum video_colorspace bt2020_space(enum AVColorTransferCharacteristic trc)
{
	return trc == AVCOL_TRC_ARIB_STD_B67 ? VIDEO_CS_2100_HLG : VIDEO_CS_2100_PQ;
}

enum video_colorspace ffmpeg_to_color_space(enum AVColorSpace space,
					    enum AVColorTransferCharacteristic trc,
					    enum AVColorPrimaries primaries)
{
	switch (space) {
	case AVCOL_SPC_BT709:
		// sRGB shares the BT.709 matrix, so the transfer tells them apart.
		return trc == AVCOL_TRC_IEC61966_2_1 ? VIDEO_CS_SRGB : VIDEO_CS_709;
	case AVCOL_SPC_FCC:
	case AVCOL_SPC_BT470BG:
	case AVCOL_SPC_SMPTE170M:
	case AVCOL_SPC_SMPTE240M:
		return VIDEO_CS_601;
	case AVCOL_SPC_BT2020_NCL:
		return bt2020_space(trc);
	default:
		// Primaries count only when the matrix decided nothing above: a BT.709 matrix with BT.2020
		// primaries stays BT.709.
		return primaries == AVCOL_PRI_BT2020 ? bt2020_space(trc) : VIDEO_CS_DEFAULT;
	}
}

enum video_trc ffmpeg_to_video_trc(enum AVColorTransferCharacteristic trc)
{
	// The standard-range curves are all folded into one value; gamma 2.2 and 2.8 are not kept
	// apart.
	switch (trc) {
	case AVCOL_TRC_BT709:
	case AVCOL_TRC_GAMMA22:
	case AVCOL_TRC_GAMMA28:
	case AVCOL_TRC_SMPTE170M:
	case AVCOL_TRC_SMPTE240M:
	case AVCOL_TRC_IEC61966_2_1:
		return VIDEO_TRC_SRGB;
	case AVCOL_TRC_SMPTE2084:
		return VIDEO_TRC_PQ;
	case AVCOL_TRC_ARIB_STD_B67:
		return VIDEO_TRC_HLG;
	default:
		return VIDEO_TRC_DEFAULT;
	}
}

uint64_t ffmpeg_channel_mask(enum speaker_layout layout)
{
	switch (layout) {
	case SPEAKERS_MONO:
		return AV_CH_LAYOUT_MONO;
	case SPEAKERS_STEREO:
		return AV_CH_LAYOUT_STEREO;
	case SPEAKERS_2POINT1:
		return AV_CH_LAYOUT_SURROUND;
	case SPEAKERS_4POINT0:
		return AV_CH_LAYOUT_4POINT0;
	case SPEAKERS_4POINT1:
		return AV_CH_LAYOUT_4POINT1;
	case SPEAKERS_5POINT1:
		return AV_CH_LAYOUT_5POINT1_BACK;
	case SPEAKERS_7POINT1:
		return AV_CH_LAYOUT_7POINT1;
	case SPEAKERS_UNKNOWN:
		break;
	}
	return 0;
}
