/* The software AV1 encoders, SVT-AV1 and AOM, on the video encoder base. */

#include "encoders/common/ffmpeg-encoders.h"
#include "encoders/common/ffmpeg-video-encoder.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Encodes AV1 video with SVT-AV1 or AOM AV1 on top of the shared video encoder base. Creation
// refuses HDR on 8-bit video, lets the base find the codec, writes the library's private options
// and the rate control, and then opens it. Encoding goes straight to the base, which calls back
// for the first packet so the stream header can be kept for av1_extra_data. The svtav1 flag, set
// before the settings are applied, decides which option names are written and where the header
// comes from. Each library is registered only if libavcodec offers it.
static int set_option(void *obj, const char *name, const char *value)
{
	return av_opt_set(obj, name, value, 0);
}

// Every private option of this file is written through this replaceable pointer.
int (*ffmpeg_av1_set_option)(void *obj, const char *name, const char *value) = set_option;

namespace
{

struct av1_encoder {
	ffmpeg_venc_base ffve;
	bool svtav1 = false;
	// The stream header taken with the first packet; empty until then.
	std::vector<uint8_t> header;
};

bool is_10bit(enum video_format format)
{
	return format == VIDEO_FORMAT_I010 || format == VIDEO_FORMAT_P010;
}

// The result is ignored, so an option the wrapper does not know or refuses does not stop the
// creation. Call it after the base init, which provides the context, and before the codec opens.
void priv_option(av1_encoder *enc, const char *name, const std::string &value)
{
	ffmpeg_av1_set_option(enc->ffve.context->priv_data, name, value.c_str());
}

/* The presets go up to 10; a libaom wrapper that stops lower would refuse
 * the faster ones and run at its slowest default instead. */
int clamp_to_option(av1_encoder *enc, const char *name, int value)
{
	const AVOption *o =
	    av_opt_find(enc->ffve.context->priv_data, name, nullptr, 0, AV_OPT_SEARCH_CHILDREN);
	// Without such an option there is no range to apply, and the value passes unchanged.
	if (!o)
		return value;
	// With a maximum of 8, for example, preset 10 becomes 8.
	return (int)std::clamp<double>(value, o->min, o->max);
}

/* libaom refuses to open when a tile would be narrower than a 64-pixel
 * superblock, so small outputs get as many tiles as fit, up to the wish. */
int tiles_log2(int size, int wish)
{
	int log2 = 0;
	// Goes up while twice as many tiles would still be at least 64 pixels each. With a wish of 2,
	// size 1920 gives 2 (four tiles), size 200 gives 1 because 256 no longer fits, and size 100
	// gives 0.
	while (log2 < wish && (64 << (log2 + 1)) <= size)
		log2++;
	return log2;
}

void on_first_packet(void *data, AVPacket *pkt, std::vector<uint8_t> &buffer)
{
	auto *enc = static_cast<av1_encoder *>(data);
	// SVT-AV1's header is read from the context's extradata, AOM's from side data attached to the
	// packet. If neither is there, header stays empty and the packet still goes out.
	if (enc->svtav1) {
		const AVCodecContext *ctx = enc->ffve.context;
		if (ctx->extradata && ctx->extradata_size > 0)
			enc->header.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
	} else {
		size_t size = 0;
		const uint8_t *side =
		    av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, &size);
		if (side && size)
			enc->header.assign(side, side + size);
	}
	// The base leaves the first packet's bytes to this callback, so they are copied here,
	// unchanged for both libraries.
	buffer.assign(pkt->data, pkt->data + pkt->size);
}

/* On the creating thread, once. */
bool av1_update(av1_encoder *enc, vek_data_t *settings)
{
	const char *rc = vek_data_get_string(settings, "rate_control");
	int bitrate = (int)vek_data_get_int(settings, "bitrate");
	int cqp = (int)vek_data_get_int(settings, "cqp");
	const int keyint_sec = (int)vek_data_get_int(settings, "keyint_sec");
	const int preset = (int)vek_data_get_int(settings, "preset");
	const char *ffmpeg_opts = vek_data_get_string(settings, "ffmpeg_opts");

	video_t *video = vek_encoder_video(enc->ffve.encoder);
	const struct video_output_info *voi = video_output_get_info(video);
	struct video_scale_info info = {};
	// The same choice as in av1_video_info, so the frames the core delivers match what the codec
	// is opened for: NV12 becomes I420, P010 becomes I010.
	info.format = is_10bit(voi->format) ? VIDEO_FORMAT_I010 : VIDEO_FORMAT_I420;
	info.colorspace = voi->colorspace;
	info.range = voi->range;

	AVCodecContext *ctx = enc->ffve.context;
	// Zero lets the codec pick its number of threads.
	ctx->thread_count = 0;

	if (enc->svtav1) {
		priv_option(enc, "preset", std::to_string(preset));
		// A starting value that stays for VBR; the rate control branches below overwrite it with
		// "cqp" or "cvbr".
		priv_option(enc, "rc", "vbr");
	} else {
		priv_option(enc, "cpu-used",
			    std::to_string(clamp_to_option(enc, "cpu-used", preset)));
		priv_option(enc, "usage", "realtime");
		const int width = (int)vek_encoder_get_width(enc->ffve.encoder);
		const int height = (int)vek_encoder_get_height(enc->ffve.encoder);
		// The tile options take the logarithm, so a wish of 2 means at most four columns and four
		// rows.
		priv_option(enc, "tile-columns", std::to_string(tiles_log2(width, 2)));
		priv_option(enc, "tile-rows", std::to_string(tiles_log2(height, 2)));
		priv_option(enc, "row-mt", "1");
	}

	// Names are compared without regard to case. Whatever is neither CQP nor VBR, an unknown name
	// included, is handled as CBR.
	if (astrcmpi(rc, "cqp") == 0) {
		ctx->global_quality = cqp;
		if (enc->svtav1)
			priv_option(enc, "rc", "cqp");
		/* This libavcodec's wrappers take the quantiser only from these;
		 * without them a CQP encode runs at the library's default. */
		priv_option(enc, enc->svtav1 ? "qp" : "crf", std::to_string(cqp));
		// CQP has no target rate; zero is what the base and the log get.
		bitrate = 0;
	} else if (astrcmpi(rc, "vbr") != 0) {
		/* SVT-AV1 takes a cap equal to the target as constant bit rate,
		 * which it refuses in its default prediction structure: the
		 * encoder would never open. It steers by the target alone. */
		if (!enc->svtav1) {
			// Minimum and maximum both equal the target, in bits per second: 2500 Kbps becomes
			// 2500000.
			ctx->rc_max_rate = (int64_t)bitrate * 1000;
			ctx->rc_min_rate = (int64_t)bitrate * 1000;
		} else {
			priv_option(enc, "rc", "cvbr");
		}
		cqp = 0;
	}

	// Comes after the rate control branches, because they may have set the bitrate to zero. The
	// log below reads the context after this call.
	ffmpeg_venc_base_update(&enc->ffve, bitrate, keyint_sec, voi, &info, ffmpeg_opts);

	blog(LOG_INFO,
	     "[AV1 encoder: '%s'] settings:\n"
	     "\tencoder:      %s\n"
	     "\trate_control: %s\n"
	     "\tbitrate:      %d\n"
	     "\tcqp:          %d\n"
	     "\tkeyint:       %d\n"
	     "\tpreset:       %d\n"
	     "\twidth:        %d\n"
	     "\theight:       %d\n"
	     "\tffmpeg opts:  %s\n",
	     vek_encoder_get_name(enc->ffve.encoder), enc->ffve.display_name, rc, bitrate, cqp,
	     ctx->gop_size, preset, ctx->width, ctx->height, ffmpeg_opts);

	// Keeps the header out of the packets, and must be set before the codec opens to have an
	// effect.
	ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	return ffmpeg_venc_base_open_codec(&enc->ffve);
}

// Also runs when the base init or the opening failed, so the base is freed from whatever state it
// reached.
void av1_destroy(void *data)
{
	auto *enc = static_cast<av1_encoder *>(data);
	ffmpeg_venc_base_free(&enc->ffve);
	delete enc;
}

void *av1_create_internal(vek_data_t *settings, vek_encoder_t *encoder, const char *lib,
			  const char *display_name)
{
	const struct video_output_info *voi = video_output_get_info(vek_encoder_video(encoder));
	if (!voi)
		return nullptr;
	// PQ and HLG need 10 bits: P010 with PQ passes, NV12 with PQ is refused with a text for the
	// user. Nothing has been allocated at this point.
	if (!is_10bit(voi->format) &&
	    (voi->colorspace == VIDEO_CS_2100_PQ || voi->colorspace == VIDEO_CS_2100_HLG)) {
		const char *text = ffmpeg_module_text("AV1.8bitUnsupportedHdr");
		vek_encoder_set_last_error(encoder, text);
		blog(LOG_ERROR, "[AV1 encoder] %s", text);
		return nullptr;
	}

	auto *enc = new av1_encoder();
	// Must be set before av1_update, which picks the option names by it.
	enc->svtav1 = strcmp(lib, "libsvtav1") == 0;
	// The order of the condition matters: av1_update writes into the context and so runs only
	// after the init succeeded.
	if (!ffmpeg_venc_base_init(&enc->ffve, enc, encoder, lib, nullptr, display_name, nullptr,
				   on_first_packet) ||
	    !av1_update(enc, settings)) {
		av1_destroy(enc);
		return nullptr;
	}
	return enc;
}

void *svt_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	return av1_create_internal(settings, encoder, "libsvtav1", "SVT-AV1");
}

void *aom_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	return av1_create_internal(settings, encoder, "libaom-av1", "AOM AV1");
}

bool av1_encode(void *data, struct encoder_frame *frame, struct encoder_packet *packet,
		bool *received_packet)
{
	return ffmpeg_video_encode(&static_cast<av1_encoder *>(data)->ffve, frame, packet,
				   received_packet);
}

void av1_video_info(void *, struct video_scale_info *info)
{
	info->format = is_10bit(info->format) ? VIDEO_FORMAT_I010 : VIDEO_FORMAT_I420;
}

// Lends the stored header without a copy. Before the first packet was encoded the size is 0.
bool av1_extra_data(void *data, uint8_t **extra_data, size_t *size)
{
	auto *enc = static_cast<av1_encoder *>(data);
	*extra_data = enc->header.data();
	*size = enc->header.size();
	return true;
}

// With these values a new encoder runs CBR at 2500 Kbps with preset 8, which both preset lists
// offer; cqp counts only once CQP is chosen.
void av1_defaults(vek_data_t *settings)
{
	vek_data_set_default_string(settings, "rate_control", "CBR");
	vek_data_set_default_int(settings, "bitrate", 2500);
	vek_data_set_default_int(settings, "cqp", 50);
	vek_data_set_default_int(settings, "keyint_sec", 0);
	vek_data_set_default_int(settings, "preset", 8);
}

// One entry of a preset list: the text shown and the number stored in the "preset" setting.
struct preset_item {
	const char *label;
	int value;
};

// Both sheets are built here and differ only in the preset list. The CQP level ends at 63, and the
// bitrate at 300000 Kbps.
vek_properties_t *av1_properties(const preset_item *presets, size_t count)
{
	vek_properties_t *props = vek_properties_create();
	ffmpeg_venc_rate_properties(props, 300000, 63);

	vek_property_t *p = vek_properties_add_list(props, "preset", ffmpeg_module_text("Preset"),
						    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	for (size_t i = 0; i < count; i++)
		vek_property_list_add_int(p, presets[i].label, presets[i].value);

	vek_properties_add_text(props, "ffmpeg_opts", ffmpeg_module_text("FFmpegOpts"),
				VEK_TEXT_DEFAULT);
	return props;
}

vek_properties_t *svt_properties(void *)
{
	static const preset_item presets[] = {
	    {"Very likely too slow (6)", 6},
	    {"Probably too slow (7)", 7},
	    {"Seems okay (8)", 8},
	    {"Might be better (9)", 9},
	    {"A little bit faster? (10)", 10},
	    {"Hmm, not bad speed (11)", 11},
	    {"Whoa, although quality might be not so great (12)", 12},
	};
	return av1_properties(presets, sizeof(presets) / sizeof(presets[0]));
}

vek_properties_t *aom_properties(void *)
{
	// Stops at 10 while the SVT-AV1 list goes on to 12. If the library's own limit is lower,
	// clamp_to_option reduces the value at creation.
	static const preset_item presets[] = {
	    {"Probably too slow (7)", 7},
	    {"Okay (8)", 8},
	    {"Fast (9)", 9},
	    {"Fastest (10)", 10},
	};
	return av1_properties(presets, sizeof(presets) / sizeof(presets[0]));
}

const char *svt_getname(void *)
{
	return "SVT-AV1";
}

const char *aom_getname(void *)
{
	return "AOM AV1";
}

// The common part of both registrations; get_name, create and get_properties have to be added
// before registering.
struct vek_encoder_info av1_info(const char *id)
{
	struct vek_encoder_info info = {};
	info.id = id;
	info.type = VEK_ENCODER_VIDEO;
	info.codec = "av1";
	info.destroy = av1_destroy;
	info.encode = av1_encode;
	info.get_defaults = av1_defaults;
	info.get_extra_data = av1_extra_data;
	info.get_video_info = av1_video_info;
	return info;
}

} // namespace

// Looks for the same library names that creation uses, so an encoder libavcodec lacks does not
// appear at all.
void ffmpeg_register_av1()
{
	if (avcodec_find_encoder_by_name("libsvtav1")) {
		struct vek_encoder_info info = av1_info("ffmpeg_svt_av1");
		info.get_name = svt_getname;
		info.create = svt_create;
		info.get_properties = svt_properties;
		vek_register_encoder(&info);
	}
	if (avcodec_find_encoder_by_name("libaom-av1")) {
		struct vek_encoder_info info = av1_info("ffmpeg_aom_av1");
		info.get_name = aom_getname;
		info.create = aom_create;
		info.get_properties = aom_properties;
		vek_register_encoder(&info);
	}
}
