/* NVIDIA's encoder through libavcodec, H.264 and HEVC on raw frames, and the
 * NVENC settings with their property sheet. */

#include "encoders/common/ffmpeg-video-encoder.h"
#include "outputs/mpegts/mpegts-transport.h"
#include "nvenc.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <cstdlib>
#include <string>
#include <vector>

// Runs H.264 and HEVC encoding on NVIDIA hardware through libavcodec and builds the NVENC defaults
// and property sheet. Creation checks format and color space, then builds a record in fixed steps:
// base init, settings onto the context, opening the codec. If that fails with psycho-visual tuning
// on, it is tried once more without it. Frames go through the shared video encoder base, whose
// first-packet callback splits off the headers and SEI data that the core asks for separately. The
// bitrate can be changed while the encoder runs.
const char *ffmpeg_module_text(const char *key);

namespace
{

// Reads a local variable named enc, so it can be used only where the encoder record is in scope.
#define nv_log(level, format, ...)                                                                 \
	blog(level, "[FFmpeg NVENC encoder: '%s'] " format,                                        \
	     vek_encoder_get_name(enc->ffve.encoder), ##__VA_ARGS__)

struct nvenc_encoder {
	ffmpeg_venc_base ffve;
	// Decides which parser splits the first packet.
	bool hevc = false;
	/* the "gpu" private option as set */
	int gpu = 0;
	// Both are filled from the first packet and stay empty until it arrives.
	std::vector<uint8_t> header;
	std::vector<uint8_t> sei;
};

// The formats the encoder takes as they are; chosen_format replaces anything else. The check for
// what H.264 or HEVC can't handle is made separately in create.
bool usable_format(enum video_format format)
{
	return format == VIDEO_FORMAT_I420 || format == VIDEO_FORMAT_NV12 ||
	       format == VIDEO_FORMAT_I444 || format == VIDEO_FORMAT_I010 ||
	       format == VIDEO_FORMAT_P010;
}

// Only PQ and HLG count as HDR here.
bool is_hdr(enum video_colorspace space)
{
	return space == VIDEO_CS_2100_PQ || space == VIDEO_CS_2100_HLG;
}

/* The preferred format when usable, else the requested one when usable,
 * else NV12. */
enum video_format chosen_format(const nvenc_encoder *enc, enum video_format requested)
{
	// For example, an RGBA request without a usable preference ends as NV12, while an I444 request
	// stays I444.
	const enum video_format preferred =
	    vek_encoder_get_preferred_video_format(enc->ffve.encoder);
	if (usable_format(preferred))
		return preferred;
	return usable_format(requested) ? requested : VIDEO_FORMAT_NV12;
}

// The result is ignored, so an option the wrapper does not know is skipped without an error.
// Options must be written before the codec opens.
void priv(nvenc_encoder *enc, const char *name, const std::string &value)
{
	av_opt_set(enc->ffve.context->priv_data, name, value.c_str(), 0);
}

// Builds the message for a failed open: first the library's error text, then a hint chosen by GPU
// number and error code.
void nvenc_init_error(void *data, int error)
{
	auto *enc = static_cast<nvenc_encoder *>(data);
	std::string text =
	    ffmpeg_filled_text("NVENC.Error", ffmpeg_error_text(error).c_str(), nullptr) +
	    "\r\n\r\n";
	/* A failed open frees the private options: then the number set stands
	 * for what the library was asked to use. */
	int64_t gpu = -1;
	// Null after an open that freed the options; otherwise the number is read back from them, and
	// -1 stands for unknown.
	void *options = enc->ffve.context->priv_data;
	if (!options)
		gpu = enc->gpu;
	else if (av_opt_get_int(options, "gpu", 0, &gpu) < 0)
		gpu = -1;
	// A number above 0 was chosen on purpose, so it is named as the likely cause. With GPU 0 or an
	// unknown one, the error code decides between the general text and the advice about drivers.
	if (gpu > 0)
		text +=
		    ffmpeg_filled_text("NVENC.BadGPUIndex", std::to_string(gpu).c_str(), nullptr);
	else if (error == AVERROR_EXTERNAL)
		text += ffmpeg_module_text("NVENC.GenericError");
	else
		text += ffmpeg_module_text("NVENC.CheckDrivers");
	vek_encoder_set_last_error(enc->ffve.encoder, text.c_str());
}

void nvenc_first_packet(void *data, AVPacket *pkt, std::vector<uint8_t> &buffer)
{
	auto *enc = static_cast<nvenc_encoder *>(data);
	uint8_t *frame = nullptr, *header = nullptr, *sei = nullptr;
	size_t frame_size = 0, header_size = 0, sei_size = 0;
	// The extractor delivers three separate buffers: the frame data, the headers and the SEI data.
	if (enc->hevc)
		vek_extract_hevc_headers(pkt->data, (size_t)pkt->size, &frame, &frame_size, &header,
					 &header_size, &sei, &sei_size);
	else
		vek_extract_avc_headers(pkt->data, (size_t)pkt->size, &frame, &frame_size, &header,
					&header_size, &sei, &sei_size);
	// Only the frame part goes out as the packet; headers and SEI data are kept for
	// nvenc_extra_data and nvenc_sei_data. A part with size 0 leaves its vector empty.
	buffer.assign(frame, frame + frame_size);
	enc->header.assign(header, header + header_size);
	enc->sei.assign(sei, sei + sei_size);
	// The vectors hold copies by now, so the extractor's buffers are released here.
	bfree(frame);
	bfree(header);
	bfree(sei);
}

/* The rate control the settings name; the deprecated "cbr" flag still
 * forces CBR. */
const char *rate_control_of(nvenc_encoder *enc, vek_data_t *settings)
{
	if (!vek_data_get_bool(settings, "cbr"))
		return vek_data_get_string(settings, "rate_control");
	nv_log(LOG_WARNING,
	       "\"cbr\" setting has been deprecated for all encoders!  Please set "
	       "\"rate_control\" to \"CBR\" instead.  Forcing CBR mode.  (Note to all: "
	       "this is why you shouldn't use strings for common settings)");
	return "CBR";
}

/* A legacy preset the user set without a new one goes as it is ("mq" as
 * "hq"); otherwise the new preset with its tuning and passes. */
void set_preset(nvenc_encoder *enc, vek_data_t *settings, const nvenc_preset_texts &texts)
{
	// Only values the user set count; the default for "preset2" does not hide an old "preset".
	// Tuning and multipass are not written on this path.
	if (vek_data_has_user_value(settings, "preset") &&
	    !vek_data_has_user_value(settings, "preset2")) {
		priv(enc, "preset", astrcmpi(texts.preset, "mq") == 0 ? "hq" : texts.preset);
		return;
	}
	priv(enc, "preset", texts.preset2);
	priv(enc, "tune", texts.tune);
	priv(enc, "multipass", texts.multipass);
}

/* Constant QP, lossless, VBR or CBR (the default); the bitrate or QP a mode
 * does not use becomes 0, as the log shows it. */
void set_rate_control(nvenc_encoder *enc, const char *rc, int &bitrate, int &cqp)
{
	AVCodecContext *ctx = enc->ffve.context;
	// Modes are compared without regard to case; a name that matches none is handled as CBR.
	if (astrcmpi(rc, "cqp") == 0) {
		ctx->global_quality = cqp;
		bitrate = 0;
	} else if (astrcmpi(rc, "lossless") == 0) {
		// Overwrites the tuning and multipass that set_preset wrote, which is why set_preset has
		// to run first.
		priv(enc, "tune", "lossless");
		priv(enc, "multipass", "disabled");
		bitrate = 0;
		cqp = 0;
	} else if (astrcmpi(rc, "vbr") != 0) {
		priv(enc, "cbr", "1");
		// The minimum and maximum rates equal the target, converted from Kbps: 2500 becomes
		// 2500000.
		ctx->rc_max_rate = (int64_t)bitrate * 1000;
		ctx->rc_min_rate = (int64_t)bitrate * 1000;
		cqp = 0;
	}
}

/* Sets up the codec context from the settings, before it opens. */
void apply_settings(nvenc_encoder *enc, vek_data_t *settings, bool psycho_aq)
{
	const char *rc = rate_control_of(enc, settings);
	int bitrate = (int)vek_data_get_int(settings, "bitrate");
	int cqp = (int)vek_data_get_int(settings, "cqp");
	const int keyint_sec = (int)vek_data_get_int(settings, "keyint_sec");
	const nvenc_preset_texts texts = nvenc_read_preset_texts(settings);
	const int gpu = (int)vek_data_get_int(settings, "gpu");
	const int bf = (int)vek_data_get_int(settings, "bf");

	// Not null here: create has already turned away an encoder without video output info.
	const struct video_output_info *voi =
	    video_output_get_info(vek_encoder_video(enc->ffve.encoder));
	struct video_scale_info info = {};
	info.format = chosen_format(enc, voi->format);
	info.colorspace = voi->colorspace;
	info.range = voi->range;

	AVCodecContext *ctx = enc->ffve.context;
	// Starts with CBR off; set_rate_control turns it on when the mode calls for it.
	priv(enc, "cbr", "0");
	priv(enc, "profile", texts.profile);
	set_preset(enc, settings, texts);
	// Changes bitrate and cqp in place, so the base update and the log below see 0 for the value
	// the mode does not use.
	set_rate_control(enc, rc, bitrate, cqp);
	priv(enc, "level", "auto");
	priv(enc, "gpu", std::to_string(gpu));
	// Kept outside the codec's options because nvenc_init_error needs the number even when a
	// failed open has freed them.
	enc->gpu = gpu;
	// One setting drives both kinds of adaptive quantization, so the second attempt in create
	// turns off both.
	priv(enc, "spatial-aq", psycho_aq ? "1" : "0");
	priv(enc, "temporal-aq", psycho_aq ? "1" : "0");
	ctx->max_b_frames = bf;

	// Has to come before the log, which prints the keyframe interval and the size from the
	// context.
	ffmpeg_venc_base_update(&enc->ffve, bitrate, keyint_sec, voi, &info,
				vek_data_get_string(settings, "ffmpeg_opts"));

	// The middle of the format comes from a shared macro, so the order of the arguments must
	// follow it; a changed macro needs a changed list here.
	nv_log(LOG_INFO,
	       "settings:\n"
	       "\tencoder:      %s\n" NVENC_SETTINGS_LOG_RATE_TO_BFRAMES "\tpsycho-aq:    %d\n"
	       "\tGPU:          %d\n",
	       enc->ffve.display_name, rc, bitrate, cqp, ctx->gop_size, texts.preset2, texts.tune,
	       texts.multipass, texts.profile, ctx->width, ctx->height, bf, psycho_aq ? 1 : 0, gpu);
}

// Also used by build for a record whose init or opening failed.
void nvenc_destroy(void *data)
{
	auto *enc = static_cast<nvenc_encoder *>(data);
	ffmpeg_venc_base_free(&enc->ffve);
	delete enc;
}

const char *h264_name(void *)
{
	return "NVIDIA NVENC H.264 (FFmpeg)";
}

const char *hevc_name(void *)
{
	return "NVIDIA NVENC HEVC (FFmpeg)";
}

/* On the creating thread: no encoder on any failure, the record gone. */
nvenc_encoder *build(vek_data_t *settings, vek_encoder_t *encoder, bool psycho_aq, bool hevc)
{
	auto *enc = new nvenc_encoder();
	enc->hevc = hevc;
	// Each codec is given by two names, the second being the older name libavcodec used for the
	// same encoder.
	const bool ok = ffmpeg_venc_base_init(
	    &enc->ffve, enc, encoder, hevc ? "hevc_nvenc" : "h264_nvenc",
	    hevc ? "nvenc_hevc" : "nvenc_h264", hevc ? hevc_name(nullptr) : h264_name(nullptr),
	    nvenc_init_error, nvenc_first_packet);
	if (ok) {
		// Between init and opening, since it needs the context, and the options have no effect
		// once the codec is open.
		apply_settings(enc, settings, psycho_aq);
		if (ffmpeg_venc_base_open_codec(&enc->ffve))
			return enc;
	}
	nvenc_destroy(enc);
	return nullptr;
}

void *create(vek_data_t *settings, vek_encoder_t *encoder, bool hevc)
{
	const struct video_output_info *voi = video_output_get_info(vek_encoder_video(encoder));
	if (!voi)
		return nullptr;
	// Becomes the locale key of the refusal; null means the combination is accepted.
	const char *error = nullptr;
	// HEVC takes 10-bit video as P010 but not as I010, and HDR only with P010. P010 with PQ
	// therefore passes, NV12 with PQ does not.
	if (hevc) {
		if (voi->format == VIDEO_FORMAT_I010)
			error = "NVENC.I010Unsupported";
		else if (voi->format != VIDEO_FORMAT_P010 && is_hdr(voi->colorspace))
			error = "NVENC.8bitUnsupportedHdr";
	} else {
		// H.264 takes no 10-bit format, which is checked first: P010 with PQ is reported as a
		// 10-bit problem, NV12 with PQ as an HDR one.
		if (voi->format == VIDEO_FORMAT_I010 || voi->format == VIDEO_FORMAT_P010)
			error = "NVENC.10bitUnsupported";
		else if (is_hdr(voi->colorspace))
			error = "NVENC.8bitUnsupportedHdr";
	}
	if (error) {
		const char *text = ffmpeg_module_text(error);
		vek_encoder_set_last_error(encoder, text);
		blog(LOG_ERROR, "[NVENC encoder] %s", text);
		return nullptr;
	}

	const bool psycho_aq = vek_data_get_bool(settings, "psycho_aq");
	nvenc_encoder *enc = build(settings, encoder, psycho_aq, hevc);
	// The failed record is already destroyed, so the second attempt starts from a fresh one.
	// Without psycho-visual tuning there was nothing to turn off, and the first failure is final.
	if (!enc && psycho_aq) {
		blog(LOG_WARNING, "[NVENC encoder] nvenc_create_internal failed, "
				  "trying again without Psycho Visual Tuning");
		enc = build(settings, encoder, false, hevc);
	}
	return enc;
}

void *h264_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	return create(settings, encoder, false);
}

void *hevc_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	return create(settings, encoder, true);
}

bool nvenc_encode(void *data, struct encoder_frame *frame, struct encoder_packet *packet,
		  bool *received_packet)
{
	return ffmpeg_video_encode(&static_cast<nvenc_encoder *>(data)->ffve, frame, packet,
				   received_packet);
}

/* On the encoding thread, between frames: the next frame sent carries the
 * new rate, which libavcodec hands to the runtime. */
bool nvenc_update(void *data, vek_data_t *settings)
{
	auto *enc = static_cast<nvenc_encoder *>(data);
	const int64_t bitrate = vek_data_get_int(settings, "bitrate");
	const char *rc = vek_data_get_string(settings, "rate_control");
	// CQP and lossless have no target rate, so for them the update changes nothing and still
	// reports success.
	if (astrcmpi(rc, "CBR") == 0 || astrcmpi(rc, "VBR") == 0) {
		enc->ffve.context->bit_rate = bitrate * 1000;
		// The cap moves with the target; otherwise a raised bitrate would stay held at the old
		// cap. A change to 6000 sets both to 6000000.
		enc->ffve.context->rc_max_rate = bitrate * 1000;
	}
	return true;
}

// Uses the same choice as apply_settings, with the format in info as the requested one, and writes
// the answer back into it.
void nvenc_video_info(void *data, struct video_scale_info *info)
{
	info->format = chosen_format(static_cast<nvenc_encoder *>(data), info->format);
}

// Lends the stored headers without a copy; the size is 0 before the first packet.
bool nvenc_extra_data(void *data, uint8_t **extra_data, size_t *size)
{
	auto *enc = static_cast<nvenc_encoder *>(data);
	*extra_data = enc->header.data();
	*size = enc->header.size();
	return true;
}

// Works like nvenc_extra_data, for the SEI data split from the first packet.
bool nvenc_sei_data(void *data, uint8_t **sei_data, size_t *size)
{
	auto *enc = static_cast<nvenc_encoder *>(data);
	*sei_data = enc->sei.data();
	*size = enc->sei.size();
	return true;
}

// In the shared defaults and property functions, codec 0 is H.264 and 1 is HEVC.
void h264_defaults(vek_data_t *settings)
{
	nvenc_defaults(settings, 0);
}

void hevc_defaults(vek_data_t *settings)
{
	nvenc_defaults(settings, 1);
}

// The false leaves out lookahead and repeat_headers, which this encoder does not read from its
// settings.
vek_properties_t *h264_properties(void *)
{
	return nvenc_properties(0, false);
}

vek_properties_t *hevc_properties(void *)
{
	return nvenc_properties(1, false);
}

// Builds the whole table for one codec; the encode, update and data callbacks are the same for
// both and tell the codecs apart by the record.
struct vek_encoder_info info_of(const char *id, bool hevc, bool listed)
{
	struct vek_encoder_info info = {};
	info.id = id;
	info.type = VEK_ENCODER_VIDEO;
	info.codec = hevc ? "hevc" : "h264";
	info.get_name = hevc ? hevc_name : h264_name;
	info.create = hevc ? hevc_create : h264_create;
	info.get_defaults = hevc ? hevc_defaults : h264_defaults;
	info.get_properties = hevc ? hevc_properties : h264_properties;
	info.destroy = nvenc_destroy;
	info.encode = nvenc_encode;
	info.update = nvenc_update;
	info.get_extra_data = nvenc_extra_data;
	info.get_sei_data = nvenc_sei_data;
	info.get_video_info = nvenc_video_info;
	// The dynamic bitrate flag goes with nvenc_update. An encoder that is not listed is registered
	// all the same, but marked as internal.
	info.caps = VEK_ENCODER_CAP_DYN_BITRATE | (listed ? 0 : VEK_ENCODER_CAP_INTERNAL);
	return info;
}

} // namespace

// The caller decides which codecs are registered, and listed applies to both of them.
void ffmpeg_nvenc_register(bool h264, bool hevc, bool listed)
{
	if (h264) {
		struct vek_encoder_info info = info_of("ffmpeg_nvenc", false, listed);
		vek_register_encoder(&info);
	}
	if (hevc) {
		struct vek_encoder_info info = info_of("ffmpeg_hevc_nvenc", true, listed);
		vek_register_encoder(&info);
	}
}

// Only the profile depends on the codec: "high" for 0, "main" for every other number.
void nvenc_defaults(vek_data_t *settings, int codec)
{
	vek_data_set_default_string(settings, "rate_control", "CBR");
	vek_data_set_default_int(settings, "bitrate", 2500);
	vek_data_set_default_int(settings, "max_bitrate", 5000);
	vek_data_set_default_int(settings, "cqp", 20);
	vek_data_set_default_int(settings, "keyint_sec", 0);
	// The current preset has a default while the old "preset" gets none here; set_preset tells
	// them apart by user-set values.
	vek_data_set_default_string(settings, "preset2", "p6");
	vek_data_set_default_string(settings, "tune", "hq");
	vek_data_set_default_string(settings, "multipass", "qres");
	vek_data_set_default_string(settings, "profile", codec == 0 ? "high" : "main");
	vek_data_set_default_bool(settings, "lookahead", false);
	vek_data_set_default_bool(settings, "repeat_headers", false);
	vek_data_set_default_bool(settings, "psycho_aq", true);
	vek_data_set_default_int(settings, "gpu", 0);
	vek_data_set_default_int(settings, "bf", 2);
}

// Shows only what the chosen mode uses: VBR gets bitrate and maximum, CQP its level alone, and
// lossless hides rates, level, preset and tuning. An unknown mode looks like CBR.
static bool nvenc_rc_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	const char *rc = vek_data_get_string(settings, "rate_control");
	const bool cqp = astrcmpi(rc, "CQP") == 0;
	const bool vbr = astrcmpi(rc, "VBR") == 0;
	const bool lossless = astrcmpi(rc, "lossless") == 0;
	vek_property_set_visible(vek_properties_get(props, "bitrate"), !cqp && !lossless);
	vek_property_set_visible(vek_properties_get(props, "max_bitrate"), vbr);
	vek_property_set_visible(vek_properties_get(props, "cqp"), cqp);
	vek_property_set_visible(vek_properties_get(props, "preset2"), !lossless);
	vek_property_set_visible(vek_properties_get(props, "tune"), !lossless);
	return true;
}

// Builds one sheet for several encoders: codec sets the quality limit and the profiles, native
// adds two entries of its own.
vek_properties_t *nvenc_properties(int codec, bool native)
{
	vek_properties_t *props = vek_properties_create();

	// The shared list gets this file's callback, which also knows the lossless entry added next.
	vek_property_t *p = ffmpeg_venc_rate_control_list(props, nvenc_rc_modified);
	vek_property_list_add_string(p, ffmpeg_module_text("Lossless"), "lossless");

	p = vek_properties_add_int(props, "bitrate", ffmpeg_module_text("Bitrate"), 50, 300000, 50);
	vek_property_int_set_suffix(p, " Kbps");
	p = vek_properties_add_int(props, "max_bitrate", ffmpeg_module_text("MaxBitrate"), 50,
				   300000, 50);
	vek_property_int_set_suffix(p, " Kbps");
	// Codec 2 has a quantizer scale up to 63, the others end at 51.
	vek_properties_add_int(props, "cqp", ffmpeg_module_text("NVENC.CQLevel"), 1,
			       codec == 2 ? 63 : 51, 1);
	p = vek_properties_add_int(props, "keyint_sec", ffmpeg_module_text("KeyframeIntervalSec"),
				   0, 10, 1);
	vek_property_int_set_suffix(p, " s");

	p = vek_properties_add_list(props, "preset2", ffmpeg_module_text("Preset"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	// Offers p1 to p7. The stored value is also the end of the locale key, so p6 is looked up as
	// "NVENC.Preset2.p6".
	for (int i = 1; i <= 7; i++) {
		const std::string value = "p" + std::to_string(i);
		const std::string key = "NVENC.Preset2." + value;
		vek_property_list_add_string(p, ffmpeg_module_text(key.c_str()), value.c_str());
	}

	p = vek_properties_add_list(props, "tune", ffmpeg_module_text("Tuning"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	// The stored value ends the locale key here too; a new entry needs its own text under
	// "NVENC.Tuning.".
	for (const char *t : {"hq", "ll", "ull"}) {
		const std::string key = std::string("NVENC.Tuning.") + t;
		vek_property_list_add_string(p, ffmpeg_module_text(key.c_str()), t);
	}

	p = vek_properties_add_list(props, "multipass", ffmpeg_module_text("NVENC.Multipass"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	for (const char *m : {"disabled", "qres", "fullres"}) {
		const std::string key = std::string("NVENC.Multipass.") + m;
		vek_property_list_add_string(p, ffmpeg_module_text(key.c_str()), m);
	}

	p = vek_properties_add_list(props, "profile", ffmpeg_module_text("Profile"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	// The lists contain the default of nvenc_defaults for each codec: "main" for 1 and 2, "high"
	// for H.264. Profile names are shown untranslated.
	if (codec == 1) {
		for (const char *v : {"main10", "main"})
			vek_property_list_add_string(p, v, v);
	} else if (codec == 2) {
		vek_property_list_add_string(p, "main", "main");
	} else {
		for (const char *v : {"high", "main", "baseline"})
			vek_property_list_add_string(p, v, v);
	}

	if (native) {
		p = vek_properties_add_bool(props, "lookahead",
					    ffmpeg_module_text("NVENC.LookAhead"));
		vek_property_set_long_description(p, ffmpeg_module_text("NVENC.LookAhead.ToolTip"));
		// Part of the sheet but hidden, so users don't see it while the setting still has a
		// property.
		p = vek_properties_add_bool(props, "repeat_headers", "repeat_headers");
		vek_property_set_visible(p, false);
	}

	p = vek_properties_add_bool(props, "psycho_aq",
				    ffmpeg_module_text("NVENC.PsychoVisualTuning"));
	vek_property_set_long_description(p,
					  ffmpeg_module_text("NVENC.PsychoVisualTuning.ToolTip"));
	vek_properties_add_int(props, "gpu", ffmpeg_module_text("GPU"), 0, 8, 1);
	vek_properties_add_int(props, "bf", ffmpeg_module_text("BFrames"), 0, 4, 1);
	return props;
}
