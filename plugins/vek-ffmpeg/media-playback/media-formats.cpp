/* Format tables of the playback engine. */

#include "media-formats.h"

#include <vek-source-video.h>

extern "C" {
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

// Translates FFmpeg's picture, colour and audio tags into the core's values and the scaler's
// constants by plain switches without state. The engine first asks mp_closest_format what a
// decoded picture should be converted to, takes the coefficients for that conversion from
// mp_sws_colorspace, and then names the result with mp_video_format. Every format
// mp_closest_format returns has an entry in mp_video_format; a format added to the first switch
// needs one in the second, or next_video drops its pictures.
enum AVPixelFormat mp_closest_format(enum AVPixelFormat format)
{
	switch (format) {
	case AV_PIX_FMT_YUYV422:
	case AV_PIX_FMT_YVYU422:
	case AV_PIX_FMT_UYVY422:
	case AV_PIX_FMT_RGBA:
	case AV_PIX_FMT_BGRA:
	case AV_PIX_FMT_BGR0:
	case AV_PIX_FMT_YUVA420P:
	case AV_PIX_FMT_YUVA422P:
	case AV_PIX_FMT_P010LE:
	case AV_PIX_FMT_YUV422P10LE:
	case AV_PIX_FMT_YUV444P12LE:
	case AV_PIX_FMT_YUVA444P12LE:
		return format;

	// The J variant has the same layout but is still another format to init_scaling, so it passes
	// through the scaler too.
	case AV_PIX_FMT_YUV420P:
	case AV_PIX_FMT_YUVJ420P:
	case AV_PIX_FMT_YUV410P:
	case AV_PIX_FMT_YUV411P:
	case AV_PIX_FMT_UYYVYY411:
		return AV_PIX_FMT_YUV420P;

	// NV21 holds its chroma bytes in the opposite order, so it is converted.
	case AV_PIX_FMT_NV12:
	case AV_PIX_FMT_NV21:
		return AV_PIX_FMT_NV12;

	// Higher depths come down to 8 bits here; little-endian 12-bit 4:4:4 is the exception and is
	// passed on as it is above.
	case AV_PIX_FMT_YUV444P:
	case AV_PIX_FMT_YUV444P9BE:
	case AV_PIX_FMT_YUV444P9LE:
	case AV_PIX_FMT_YUV444P10BE:
	case AV_PIX_FMT_YUV444P10LE:
	case AV_PIX_FMT_YUV444P12BE:
	case AV_PIX_FMT_YUV444P14BE:
	case AV_PIX_FMT_YUV444P14LE:
	case AV_PIX_FMT_YUV444P16BE:
	case AV_PIX_FMT_YUV444P16LE:
		return AV_PIX_FMT_YUV444P;

	case AV_PIX_FMT_YUV422P:
	case AV_PIX_FMT_YUVJ422P:
	case AV_PIX_FMT_YUV422P9BE:
	case AV_PIX_FMT_YUV422P9LE:
	case AV_PIX_FMT_YUV422P10BE:
	case AV_PIX_FMT_YUV422P12BE:
	case AV_PIX_FMT_YUV422P12LE:
	case AV_PIX_FMT_YUV422P14BE:
	case AV_PIX_FMT_YUV422P14LE:
	case AV_PIX_FMT_YUV422P16BE:
	case AV_PIX_FMT_YUV422P16LE:
		return AV_PIX_FMT_YUV422P;

	case AV_PIX_FMT_YUVA444P:
	case AV_PIX_FMT_YUVA444P9BE:
	case AV_PIX_FMT_YUVA444P9LE:
	case AV_PIX_FMT_YUVA444P10BE:
	case AV_PIX_FMT_YUVA444P10LE:
	case AV_PIX_FMT_YUVA444P12BE:
	case AV_PIX_FMT_YUVA444P16BE:
	case AV_PIX_FMT_YUVA444P16LE:
		return AV_PIX_FMT_YUVA444P;

	// Every depth above 8 bits becomes little-endian 10-bit. A picture already in that format maps
	// to itself and needs no scaler.
	case AV_PIX_FMT_YUV420P9BE:
	case AV_PIX_FMT_YUV420P9LE:
	case AV_PIX_FMT_YUV420P10BE:
	case AV_PIX_FMT_YUV420P10LE:
	case AV_PIX_FMT_YUV420P12BE:
	case AV_PIX_FMT_YUV420P12LE:
	case AV_PIX_FMT_YUV420P14BE:
	case AV_PIX_FMT_YUV420P14LE:
	case AV_PIX_FMT_YUV420P16BE:
	case AV_PIX_FMT_YUV420P16LE:
		return AV_PIX_FMT_YUV420P10LE;

	// Whatever is not listed, such as palette or 24-bit RGB pictures, is converted to BGRA, which
	// also has room for alpha.
	default:
		return AV_PIX_FMT_BGRA;
	}
}

// VIDEO_FORMAT_NONE means the core has no matching layout.
enum video_format mp_video_format(enum AVPixelFormat format)
{
	switch (format) {
	case AV_PIX_FMT_YUV420P:
		return VIDEO_FORMAT_I420;
	case AV_PIX_FMT_NV12:
		return VIDEO_FORMAT_NV12;
	case AV_PIX_FMT_YVYU422:
		return VIDEO_FORMAT_YVYU;
	case AV_PIX_FMT_YUYV422:
		return VIDEO_FORMAT_YUY2;
	case AV_PIX_FMT_UYVY422:
		return VIDEO_FORMAT_UYVY;
	case AV_PIX_FMT_RGBA:
		return VIDEO_FORMAT_RGBA;
	case AV_PIX_FMT_BGRA:
		return VIDEO_FORMAT_BGRA;
	case AV_PIX_FMT_BGR0:
		return VIDEO_FORMAT_BGRX;
	case AV_PIX_FMT_YUV444P:
		return VIDEO_FORMAT_I444;
	case AV_PIX_FMT_YUV422P:
		return VIDEO_FORMAT_I422;
	case AV_PIX_FMT_YUVA420P:
		return VIDEO_FORMAT_I40A;
	case AV_PIX_FMT_YUVA422P:
		return VIDEO_FORMAT_I42A;
	case AV_PIX_FMT_YUVA444P:
		return VIDEO_FORMAT_YUVA;
	case AV_PIX_FMT_YUV420P10LE:
		return VIDEO_FORMAT_I010;
	case AV_PIX_FMT_P010LE:
		return VIDEO_FORMAT_P010;
	case AV_PIX_FMT_YUV422P10LE:
		return VIDEO_FORMAT_I210;
	case AV_PIX_FMT_YUV444P12LE:
		return VIDEO_FORMAT_I412;
	case AV_PIX_FMT_YUVA444P12LE:
		return VIDEO_FORMAT_YA2L;
	default:
		return VIDEO_FORMAT_NONE;
	}
}

// Any transfer other than HLG counts as PQ, an unspecified one included.
static enum video_colorspace hdr_space(enum AVColorTransferCharacteristic trc)
{
	return trc == AVCOL_TRC_ARIB_STD_B67 ? VIDEO_CS_2100_HLG : VIDEO_CS_2100_PQ;
}

enum video_colorspace mp_color_space(enum AVColorSpace space,
				     enum AVColorTransferCharacteristic trc,
				     enum AVColorPrimaries primaries)
{
	switch (space) {
	case AVCOL_SPC_BT709:
		// The same matrix serves both results; the transfer decides between them.
		return trc == AVCOL_TRC_IEC61966_2_1 ? VIDEO_CS_SRGB : VIDEO_CS_709;
	case AVCOL_SPC_FCC:
	case AVCOL_SPC_BT470BG:
	case AVCOL_SPC_SMPTE170M:
	case AVCOL_SPC_SMPTE240M:
		return VIDEO_CS_601;
	case AVCOL_SPC_BT2020_NCL:
		return hdr_space(trc);
	default:
		// A stream may leave its matrix untagged and still declare BT.2020 primaries, which is
		// enough to treat it as HDR.
		return primaries == AVCOL_PRI_BT2020 ? hdr_space(trc) : VIDEO_CS_DEFAULT;
	}
}

// Keeps FCC and SMPTE 240M apart, which mp_color_space folds into 601, because swscale has
// coefficients for each.
int mp_sws_colorspace(enum AVColorSpace space)
{
	switch (space) {
	case AVCOL_SPC_FCC:
		return SWS_CS_FCC;
	case AVCOL_SPC_BT470BG:
	case AVCOL_SPC_SMPTE170M:
		return SWS_CS_ITU601;
	case AVCOL_SPC_SMPTE240M:
		return SWS_CS_SMPTE240M;
	case AVCOL_SPC_BT2020_NCL:
		return SWS_CS_BT2020;
	// Untagged video is converted with the BT.709 coefficients.
	default:
		return SWS_CS_ITU709;
	}
}

// The SDR curves share one value; PQ and HLG keep their own.
uint8_t mp_transfer(enum AVColorTransferCharacteristic trc)
{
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

// Goes by the channel count alone: three channels are taken as 2.1, and seven have no layout.
enum speaker_layout mp_speaker_layout(int channels)
{
	switch (channels) {
	case 1:
		return SPEAKERS_MONO;
	case 2:
		return SPEAKERS_STEREO;
	case 3:
		return SPEAKERS_2POINT1;
	case 4:
		return SPEAKERS_4POINT0;
	case 5:
		return SPEAKERS_4POINT1;
	case 6:
		return SPEAKERS_5POINT1;
	case 8:
		return SPEAKERS_7POINT1;
	default:
		return SPEAKERS_UNKNOWN;
	}
}

// Packed and planar samples have separate values. 64-bit integer and double samples come out as
// unknown.
enum audio_format mp_audio_format(int sample_format)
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
