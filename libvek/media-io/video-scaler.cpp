/*
 * Converts and scales video frames through libswscale. Creation translates formats, colour spaces,
 * ranges and the scaling algorithm into FFmpeg's terms, allocates an intermediate image and sets
 * up the swscale context. Scaling a frame first fills that image and then copies it plane by plane
 * into the caller's buffers, whose line sizes may differ from it. Because the image belongs to the
 * scaler and is reused for every frame, two calls on the same scaler must not overlap.
 */
#include "video-scaler.h"
#include "../util/base.h"
#include "../util/bmem.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// Owns the swscale context and the intermediate image. Every field starts out zero or null, so
// scaler_free can also take a scaler whose creation stopped halfway.
struct video_scaler {
	struct SwsContext *swscale = nullptr;
	int src_height = 0;
	int dst_heights[4] = {};
	uint8_t *dst_pointers[4] = {};
	int dst_linesizes[4] = {};
};

namespace
{

// A format without an FFmpeg counterpart gives AV_PIX_FMT_NONE, which video_scaler_create reports
// as a bad conversion.
enum AVPixelFormat get_ffmpeg_video_format(enum video_format format)
{
	switch (format) {
	case VIDEO_FORMAT_I420:
		return AV_PIX_FMT_YUV420P;
	case VIDEO_FORMAT_NV12:
		return AV_PIX_FMT_NV12;
	case VIDEO_FORMAT_YVYU:
		return AV_PIX_FMT_YVYU422;
	case VIDEO_FORMAT_YUY2:
		return AV_PIX_FMT_YUYV422;
	case VIDEO_FORMAT_UYVY:
		return AV_PIX_FMT_UYVY422;
	case VIDEO_FORMAT_RGBA:
		return AV_PIX_FMT_RGBA;
	case VIDEO_FORMAT_BGRA:
	// BGRX shares the BGRA layout, so its fourth byte is handled as alpha.
	case VIDEO_FORMAT_BGRX:
		return AV_PIX_FMT_BGRA;
	case VIDEO_FORMAT_Y800:
		return AV_PIX_FMT_GRAY8;
	case VIDEO_FORMAT_I444:
		return AV_PIX_FMT_YUV444P;
	case VIDEO_FORMAT_BGR3:
		return AV_PIX_FMT_BGR24;
	case VIDEO_FORMAT_I422:
		return AV_PIX_FMT_YUV422P;
	case VIDEO_FORMAT_I40A:
		return AV_PIX_FMT_YUVA420P;
	case VIDEO_FORMAT_I42A:
		return AV_PIX_FMT_YUVA422P;
	case VIDEO_FORMAT_YUVA:
		return AV_PIX_FMT_YUVA444P;
	case VIDEO_FORMAT_I010:
		return AV_PIX_FMT_YUV420P10LE;
	case VIDEO_FORMAT_P010:
		return AV_PIX_FMT_P010LE;
	case VIDEO_FORMAT_I210:
		return AV_PIX_FMT_YUV422P10LE;
	case VIDEO_FORMAT_I412:
		return AV_PIX_FMT_YUV444P12LE;
	case VIDEO_FORMAT_YA2L:
		return AV_PIX_FMT_YUVA444P12LE;
	case VIDEO_FORMAT_AYUV:
	case VIDEO_FORMAT_NONE:
		break;
	}
	return AV_PIX_FMT_NONE;
}

int get_ffmpeg_scale_type(enum video_scale_type type)
{
	switch (type) {
	case VIDEO_SCALE_DEFAULT:
	case VIDEO_SCALE_FAST_BILINEAR:
		return SWS_FAST_BILINEAR;
	case VIDEO_SCALE_BILINEAR:
		/* swscale accepts exactly one algorithm per context. */
		return SWS_BILINEAR;
	case VIDEO_SCALE_BICUBIC:
		return SWS_BICUBIC;
	case VIDEO_SCALE_POINT:
		// Point sampling also serves as the answer for a value outside the cases above.
		break;
	}
	return SWS_POINT;
}

const int *get_ffmpeg_coeffs(enum video_colorspace cs)
{
	switch (cs) {
	case VIDEO_CS_601:
		return sws_getCoefficients(SWS_CS_ITU601);
	case VIDEO_CS_2100_PQ:
	case VIDEO_CS_2100_HLG:
		return sws_getCoefficients(SWS_CS_BT2020);
	// Colour spaces without a case of their own are converted with the 709 coefficients.
	default:
		return sws_getCoefficients(SWS_CS_ITU709);
	}
}

int get_ffmpeg_range_type(enum video_range_type type)
{
	return type == VIDEO_RANGE_FULL ? 1 : 0;
}

/* Rows of each destination plane; chroma rows round up so that an odd height
 * keeps its last chroma row. */
void fill_plane_heights(video_scaler *scaler, enum AVPixelFormat format, int height)
{
	// The descriptor is used without a null check, so the format must be a valid one;
	// video_scaler_create rejects AV_PIX_FMT_NONE first.
	const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
	const int planes = av_pix_fmt_count_planes(format);
	const bool has_alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
	// Alpha is the last component and is stored at full height. The -1 matches no plane index.
	const int alpha_plane = has_alpha ? desc->comp[desc->nb_components - 1].plane : -1;

	for (int i = 0; i < planes && i < 4; i++) {
		// Packed formats have just plane 0 and stop here. With 4:2:0 and a height of 5, planes 0
		// and alpha get 5 rows and the chroma planes get 3.
		if (i == 0 || i == alpha_plane)
			scaler->dst_heights[i] = height;
		else
			scaler->dst_heights[i] = AV_CEIL_RSHIFT(height, desc->log2_chroma_h);
	}
}

void scaler_free(video_scaler *scaler)
{
	if (scaler->swscale)
		sws_freeContext(scaler->swscale);
	// av_image_alloc puts the planes into one block that starts at the first pointer, so freeing
	// that pointer releases them together.
	if (scaler->dst_pointers[0])
		av_freep(&scaler->dst_pointers[0]);
	// The object was built with placement new in bmalloc memory, so it needs an explicit
	// destructor call and bfree instead of delete.
	scaler->~video_scaler();
	bfree(scaler);
}

} // namespace

// Writes *scaler_out only on success; on failure the caller's pointer keeps its old value and
// whatever was built so far is released.
int video_scaler_create(video_scaler_t **scaler_out, const struct video_scale_info *dst,
			const struct video_scale_info *src, enum video_scale_type type)
{
	if (!scaler_out || !dst || !src)
		return VIDEO_SCALER_FAILED;

	const enum AVPixelFormat format_src = get_ffmpeg_video_format(src->format);
	const enum AVPixelFormat format_dst = get_ffmpeg_video_format(dst->format);
	if (format_src == AV_PIX_FMT_NONE || format_dst == AV_PIX_FMT_NONE)
		return VIDEO_SCALER_BAD_CONVERSION;

	const int scale_type = get_ffmpeg_scale_type(type);
	const int *coeff_src = get_ffmpeg_coeffs(src->colorspace);
	const int *coeff_dst = get_ffmpeg_coeffs(dst->colorspace);
	const int range_src = get_ffmpeg_range_type(src->range);
	const int range_dst = get_ffmpeg_range_type(dst->range);

	auto *scaler = new (bmalloc(sizeof(video_scaler))) video_scaler();
	scaler->src_height = (int)src->height;
	fill_plane_heights(scaler, format_dst, (int)dst->height);

	// The alignment of 32 can make the lines longer than the pixels need, so dst_linesizes must be
	// used to step through the rows.
	int ret = av_image_alloc(scaler->dst_pointers, scaler->dst_linesizes, (int)dst->width,
				 (int)dst->height, format_dst, 32);
	if (ret < 0) {
		blog(LOG_WARNING, "video_scaler_create: av_image_alloc failed: %d", ret);
		// After a failure there is no image to own; the null pointer makes scaler_free skip it.
		scaler->dst_pointers[0] = nullptr;
		scaler_free(scaler);
		return VIDEO_SCALER_FAILED;
	}

	scaler->swscale = sws_alloc_context();
	if (!scaler->swscale) {
		blog(LOG_ERROR, "video_scaler_create: Could not create swscale");
		scaler_free(scaler);
		return VIDEO_SCALER_FAILED;
	}

	/* An option out of its range (a zero size) is refused here and would
	 * otherwise leave swscale's default in place. */
	const struct {
		const char *name;
		int64_t value;
	} options[] = {
	    {"sws_flags", scale_type},  {"srcw", src->width},     {"srch", src->height},
	    {"dstw", dst->width},       {"dsth", dst->height},    {"src_format", format_src},
	    {"dst_format", format_dst}, {"src_range", range_src}, {"dst_range", range_dst},
	};
	// The first option that fails stops the ones after it from being set, and the context is then
	// not initialised at all.
	bool options_set = true;
	for (const auto &option : options)
		options_set = options_set &&
			      av_opt_set_int(scaler->swscale, option.name, option.value, 0) >= 0;

	if (!options_set || sws_init_context(scaler->swscale, nullptr, nullptr) < 0) {
		blog(LOG_ERROR, "video_scaler_create: sws_init_context failed");
		scaler_free(scaler);
		return VIDEO_SCALER_FAILED;
	}

	// Brightness 0 with contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point,
	// leaves the picture unadjusted. A refusal is logged and the scaler is still handed out.
	ret = sws_setColorspaceDetails(scaler->swscale, coeff_src, range_src, coeff_dst, range_dst,
				       0, 1 << 16, 1 << 16);
	if (ret < 0)
		blog(LOG_DEBUG, "video_scaler_create: sws_setColorspaceDetails failed, ignoring");

	*scaler_out = scaler;
	return VIDEO_SCALER_SUCCESS;
}

void video_scaler_destroy(video_scaler_t *scaler)
{
	if (scaler)
		scaler_free(scaler);
}

bool video_scaler_scale(video_scaler_t *scaler, uint8_t *output[], const uint32_t out_linesize[],
			const uint8_t *const input[], const uint32_t in_linesize[])
{
	if (!scaler)
		return false;
	if (!output || !out_linesize || !input || !in_linesize) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "video_scaler_scale", "frame");
		return false;
	}

	// Four entries of in_linesize are read whatever the source format, so the caller's array must
	// have at least four.
	int src_linesize[4];
	for (int i = 0; i < 4; i++)
		src_linesize[i] = (int)in_linesize[i];

	const int ret = sws_scale(scaler->swscale, input, src_linesize, 0, scaler->src_height,
				  scaler->dst_pointers, scaler->dst_linesizes);
	// sws_scale returns the number of rows it wrote, so zero counts as a failure too and the
	// output stays untouched.
	if (ret <= 0) {
		blog(LOG_ERROR, "video_scaler_scale: sws_scale failed: %d", ret);
		return false;
	}

	for (size_t plane = 0; plane < 4; plane++) {
		if (!scaler->dst_pointers[plane])
			continue;

		const size_t scaled_linesize = (size_t)scaler->dst_linesizes[plane];
		const size_t plane_linesize = out_linesize[plane];
		const size_t rows = (size_t)scaler->dst_heights[plane];
		const uint8_t *in = scaler->dst_pointers[plane];
		uint8_t *out = output[plane];
		// A null output plane is skipped, which lets a caller leave out planes it has no use for.
		if (!out)
			continue;

		// With equal line sizes the plane goes over in one copy, padding included, so the output
		// needs linesize * rows bytes.
		if (scaled_linesize == plane_linesize) {
			memcpy(out, in, scaled_linesize * rows);
		} else {
			// The shorter line size limits the copy on both sides. A BGRA frame 10 pixels wide has
			// 64-byte lines here; with 40-byte output lines, 40 bytes are copied per row and the
			// padding is dropped.
			const size_t bytes =
			    scaled_linesize < plane_linesize ? scaled_linesize : plane_linesize;
			for (size_t y = 0; y < rows; y++)
				memcpy(out + y * plane_linesize, in + y * scaled_linesize, bytes);
		}
	}
	return true;
}
