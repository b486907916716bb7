/* The software H.264 encoder kind over libx264. The core calls create and
 * destroy outside encoding and encode and update on the encoder's video
 * thread, so the operations of one record never overlap: no locks. */

#include "x264-options.h"

#include <vek-module.h>
#include <vek.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include <x264.h>

// Wraps libx264 as a video encoder whose callbacks are registered when the module loads. Creation
// checks the output format, turns the settings tree into library parameters, opens the encoder and
// stores its header units. Each encode call then hands over one frame and gathers whatever units
// come back into a packet. A settings update runs the same translation over the parameters already
// held, then asks the open encoder to take them. All callbacks share one heap record, and the
// pointers they give out for packets, headers and SEI point into that record's own buffers.
VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("vek-x264", "en-US")

#define do_log(level, format, ...)                                                                 \
	blog(level, "[x264 encoder: '%s'] " format, vek_encoder_get_name(st->encoder),             \
	     ##__VA_ARGS__)
#define log_warn(format, ...) do_log(LOG_WARNING, format, ##__VA_ARGS__)
#define log_info(format, ...) do_log(LOG_INFO, format, ##__VA_ARGS__)

namespace
{

// One record per encoder. Its address is also given to libx264 as the private pointer for log
// messages, so the record must stay where it is and outlive the context.
struct x264_encoder_state {
	vek_encoder_t *encoder = nullptr;
	// Kept after the encoder is opened: an update edits these values rather than starting again
	// from a preset, and each encode reads the colour layout from here.
	x264_param_t params = {};
	// Null until x264_create has opened the encoder. update_settings takes a null context as the
	// sign that the base parameters must still be built.
	x264_t *context = nullptr;
	/* emptied for every packet, never shrunk */
	std::vector<uint8_t> packet_buffer;
	// Header units other than SEI, filled once by load_headers. SEI goes to its own block because
	// the core asks for the two through separate callbacks.
	std::vector<uint8_t> extra_data;
	std::vector<uint8_t> sei;
};

const char *x264_getname(void *)
{
	return "x264";
}

void x264_destroy(void *data)
{
	// The library context goes first, as closing it may still log through the callback, which
	// reads the record.
	auto *st = static_cast<x264_encoder_state *>(data);
	if (!st)
		return;
	if (st->context)
		x264_encoder_close(st->context);
	delete st;
}

void x264_defaults(vek_data_t *settings)
{
	vek_data_set_default_int(settings, "bitrate", 2500);
	// While this is false, buffer_size is ignored and the buffer follows the bitrate.
	vek_data_set_default_bool(settings, "use_bufsize", false);
	vek_data_set_default_int(settings, "buffer_size", 2500);
	// Zero means no interval is imposed, so the limit already in the parameters stands.
	vek_data_set_default_int(settings, "keyint_sec", 0);
	vek_data_set_default_int(settings, "crf", 23);
	vek_data_set_default_string(settings, "rate_control", "CBR");
	vek_data_set_default_string(settings, "preset", "veryfast");
	vek_data_set_default_string(settings, "profile", "");
	vek_data_set_default_string(settings, "tune", "");
	vek_data_set_default_string(settings, "x264opts", "");
	vek_data_set_default_bool(settings, "repeat_headers", false);
}

// The tables passed here end with a null pointer, which stops the loop. Each name serves both as
// the label shown and as the value stored.
void add_strings(vek_property_t *list, const char *const *strings)
{
	for (; *strings; strings++)
		vek_property_list_add_string(list, *strings, *strings);
}

vek_properties_t *x264_properties(void *)
{
	vek_properties_t *props = vek_properties_create();

	vek_property_t *list =
	    vek_properties_add_list(props, "rate_control", vek_module_text("RateControl"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	for (const char *rc : {"CBR", "ABR", "VBR", "CRF"})
		vek_property_list_add_string(list, rc, rc);

	vek_property_t *p =
	    vek_properties_add_int(props, "bitrate", vek_module_text("Bitrate"), 50, 10000000, 50);
	vek_property_int_set_suffix(p, " Kbps");

	vek_properties_add_bool(props, "use_bufsize", vek_module_text("CustomBufsize"));
	vek_properties_add_int(props, "buffer_size", vek_module_text("BufferSize"), 0, 10000000, 1);
	vek_properties_add_int(props, "crf", vek_module_text("CRF"), 0, 51, 1);

	p = vek_properties_add_int(props, "keyint_sec", vek_module_text("KeyframeIntervalSec"), 0,
				   20, 1);
	vek_property_int_set_suffix(p, " s");

	list = vek_properties_add_list(props, "preset", vek_module_text("CPUPreset"),
				       VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	add_strings(list, x264_preset_names);

	list = vek_properties_add_list(props, "profile", vek_module_text("Profile"),
				       VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_list_add_string(list, vek_module_text("None"), "");
	// Offers the first three names of the library's table: baseline, main and high. Later names
	// can still be chosen through x264opts, since override_base_param checks against the whole
	// table.
	for (int i = 0; i < 3; i++)
		vek_property_list_add_string(list, x264_profile_names[i], x264_profile_names[i]);

	list = vek_properties_add_list(props, "tune", vek_module_text("Tune"), VEK_COMBO_TYPE_LIST,
				       VEK_COMBO_FORMAT_STRING);
	vek_property_list_add_string(list, vek_module_text("None"), "");
	add_strings(list, x264_tune_names);

	vek_properties_add_text(props, "x264opts", vek_module_text("EncoderOptions"),
				VEK_TEXT_DEFAULT);

	// Hidden from the user, which is why the label is a plain string and not a translated one.
	// update_settings still reads the value.
	p = vek_properties_add_bool(props, "repeat_headers", "repeat_headers");
	vek_property_set_visible(p, false);
	return props;
}

bool in_names(const char *const *names, const char *text)
{
	for (; *names; names++)
		if (strcmp(*names, text) == 0)
			return true;
	return false;
}

/* Position of a name in one of the library's tables, 0 when absent. */
int name_index(const char *const *names, const char *name)
{
	for (int i = 0; names[i]; i++)
		if (strcmp(names[i], name) == 0)
			return i;
	return 0;
}

/* Library messages: formatted (and cut) into a fixed buffer, logged at info
 * level whatever level the library gave. Runs on the encoding thread. */
void x264_log_callback(void *param, int, const char *format, va_list args)
{
	auto *st = static_cast<x264_encoder_state *>(param);
	char str[1024];
	vsnprintf(str, sizeof(str), format, args);
	log_info("%s", str);
}

// Passes one custom option to the library's own parser. It runs after the settings have been
// written, so the option wins: with crf at 23 in the settings and crf=20 in x264opts, 20 is used.
void apply_x264_option(x264_encoder_state *st, const x264_option &option)
{
	const char *name = option.name;
	// Preset, profile and tune are dealt with in override_base_params, while size and frame rate
	// must match the video output. Letting these through would let the parameters drift from the
	// frames that arrive.
	for (const char *skipped :
	     {"preset", "profile", "tune", "fps", "force-cfr", "width", "height", "opencl"})
		if (strcmp(name, skipped) == 0)
			return;
	// OpenCL is reached by this long name alone; the short one is dropped by the loop above.
	if (strcmp(name, "opencl_is_experimental_and_potentially_unstable") == 0)
		name = "opencl";

	if (x264_param_parse(&st->params, name, option.value) != 0)
		log_warn("x264 param: %s=%s failed", name, option.value);
}

// The order must match mode_names in log_settings, which is indexed by these values.
enum class rate_control { CBR, ABR, VBR, CRF };

// Describes the colours to the decoder without converting any pixels. The position of a name in
// the library's table is the number stored in the field. BT.601 changes all three entries, sRGB
// changes just the transfer curve, and every other space is marked as BT.709.
void set_colour(x264_encoder_state *st, enum video_colorspace space)
{
	const char *primaries = "bt709", *transfer = "bt709", *matrix = "bt709";
	if (space == VIDEO_CS_601) {
		primaries = transfer = matrix = "smpte170m";
	} else if (space == VIDEO_CS_SRGB) {
		transfer = "iec61966-2-1";
	}
	st->params.vui.i_colorprim = name_index(x264_colorprim_names, primaries);
	st->params.vui.i_transfer = name_index(x264_transfer_names, transfer);
	st->params.vui.i_colmatrix = name_index(x264_colmatrix_names, matrix);
}

// Picks the layout the encoder is set up for: the preferred format if it is one of the three
// accepted here, then the output's own, then NV12. An I444 output with no usable preference stays
// I444. x264_video_info applies the same order and must be changed together with this.
enum video_format encoding_format(x264_encoder_state *st, const struct video_output_info *voi)
{
	auto usable = [](enum video_format f) {
		return f == VIDEO_FORMAT_I420 || f == VIDEO_FORMAT_NV12 || f == VIDEO_FORMAT_I444;
	};
	const enum video_format preferred = vek_encoder_get_preferred_video_format(st->encoder);
	if (usable(preferred))
		return preferred;
	return usable(voi->format) ? voi->format : VIDEO_FORMAT_NV12;
}

rate_control read_rate_control(x264_encoder_state *st, vek_data_t *settings)
{
	const char *text = vek_data_get_string(settings, "rate_control");
	// The old boolean beats whatever rate_control says.
	if (vek_data_get_bool(settings, "cbr")) {
		log_warn(
		    "\"cbr\" setting has been deprecated for all encoders!  Please set "
		    "\"rate_control\" to \"CBR\" instead.  Forcing CBR mode.  (Note to all: this "
		    "is why you shouldn't use strings for common settings)");
		return rate_control::CBR;
	}
	if (strcasecmp(text, "ABR") == 0)
		return rate_control::ABR;
	if (strcasecmp(text, "VBR") == 0)
		return rate_control::VBR;
	if (strcasecmp(text, "CRF") == 0)
		return rate_control::CRF;
	// Unknown text ends up as CBR, which is also the default setting.
	return rate_control::CBR;
}

/* CRF has no bitrate; the buffer is the bitrate unless a size is asked for. */
void set_rate_control(x264_encoder_state *st, vek_data_t *settings, rate_control rc)
{
	int bitrate = static_cast<int>(vek_data_get_int(settings, "bitrate"));
	int buffer_size = static_cast<int>(vek_data_get_int(settings, "buffer_size"));
	if (rc == rate_control::CRF)
		bitrate = buffer_size = 0;
	const bool use_bufsize = vek_data_get_bool(settings, "use_bufsize");
	// Rates are in kilobits per second and the buffer in kilobits, so the ratio gives seconds. At
	// 2500 the default buffer holds one second of video; a custom size of 5000 would hold two.
	st->params.rc.i_vbv_buffer_size = use_bufsize ? buffer_size : bitrate;
	st->params.rc.i_vbv_max_bitrate = bitrate;
	st->params.rc.i_bitrate = bitrate;
	// VBR is constant quality under a ceiling: the crf value steers it while the maximum bitrate
	// set above still caps it. Plain CRF arrives here with that maximum at 0, which leaves it
	// uncapped.
	if (rc == rate_control::VBR || rc == rate_control::CRF) {
		st->params.rc.i_rc_method = X264_RC_CRF;
		st->params.rc.f_rf_constant =
		    static_cast<float>(static_cast<int>(vek_data_get_int(settings, "crf")));
	} else {
		st->params.rc.i_rc_method = X264_RC_ABR;
		// Filler pads the stream when the picture needs fewer bits than the target, so the rate
		// does not fall below it. ABR goes without the padding.
		if (rc == rate_control::CBR)
			st->params.rc.b_filler = 1;
	}
}

/* Size, rate, timebase, colour and the library's input format. */
void set_picture(x264_encoder_state *st, const struct video_output_info *voi,
		 enum video_format format)
{
	st->params.i_width = static_cast<int>(vek_encoder_get_width(st->encoder));
	st->params.i_height = static_cast<int>(vek_encoder_get_height(st->encoder));
	st->params.b_vfr_input = 0;
	st->params.i_fps_num = voi->fps_num;
	st->params.i_fps_den = voi->fps_den;
	// The timebase is the frame rate turned over, so one tick is one frame: 30000/1001 frames per
	// second gives ticks of 1001/30000 second.
	st->params.i_timebase_num = voi->fps_den;
	st->params.i_timebase_den = voi->fps_num;
	set_colour(st, voi->colorspace);
	st->params.vui.i_sar_width = 1;
	st->params.vui.i_sar_height = 1;
	st->params.vui.b_fullrange = voi->range == VIDEO_RANGE_FULL;
	if (format == VIDEO_FORMAT_I420)
		st->params.i_csp = X264_CSP_I420;
	else if (format == VIDEO_FORMAT_I444)
		st->params.i_csp = X264_CSP_I444;
	else
		st->params.i_csp = X264_CSP_NV12;
}

// Prints from the parameters rather than the settings, after custom options were applied, so
// overridden numbers show up. The mode name is the exception: it comes from the rate_control
// setting.
void log_settings(x264_encoder_state *st, rate_control rc, const struct video_output_info *voi)
{
	static const char *const mode_names[] = {"CBR", "ABR", "VBR", "CRF"};
	log_info("settings:\n"
		 "\trate_control: %s\n"
		 "\tbitrate:      %d\n"
		 "\tbuffer size:  %d\n"
		 "\tcrf:          %d\n"
		 "\tfps_num:      %d\n"
		 "\tfps_den:      %d\n"
		 "\twidth:        %d\n"
		 "\theight:       %d\n"
		 "\tkeyint:       %d\n",
		 mode_names[static_cast<int>(rc)], st->params.rc.i_vbv_max_bitrate,
		 st->params.rc.i_vbv_buffer_size, static_cast<int>(st->params.rc.f_rf_constant),
		 voi->fps_num, voi->fps_den, st->params.i_width, st->params.i_height,
		 st->params.i_keyint_max);
}

// Writes everything that depends on the settings tree and the video output. The order matters:
// settings first, then custom options so that they win, then the log. It must come after the
// preset step, which resets the whole parameter structure, log callback included.
void update_params(x264_encoder_state *st, vek_data_t *settings, const x264_options &options,
		   bool update)
{
	video_t *video = vek_encoder_video(st->encoder);
	const struct video_output_info *voi = video_output_get_info(video);
	const rate_control rc = read_rate_control(st, settings);

	const int keyint_sec = static_cast<int>(vek_data_get_int(settings, "keyint_sec"));
	// Multiplies before dividing to keep precision, and drops the fraction: 2 seconds at
	// 30000/1001 is 60000 / 1001, giving 59 frames.
	if (keyint_sec)
		st->params.i_keyint_max = static_cast<int>(static_cast<uint32_t>(keyint_sec) *
							   voi->fps_num / voi->fps_den);
	set_rate_control(st, settings, rc);
	set_picture(st, voi, encoding_format(st, voi));
	st->params.pf_log = x264_log_callback;
	st->params.p_log_private = st;
	st->params.i_log_level = X264_LOG_WARNING;
	// There is no default for this key, so unless the user sets it the B-frame count chosen by the
	// preset and tune is kept.
	if (vek_data_has_user_value(settings, "bf"))
		st->params.i_bframe = static_cast<int>(vek_data_get_int(settings, "bf"));

	for (const char *word : options.ignored_words)
		log_warn("ignoring invalid x264 option: %s", word);
	for (const x264_option &option : options.options)
		apply_x264_option(st, option);
	if (!update)
		log_settings(st, rc, voi);
}

/* Later options win; a value that is neither empty nor one of the library's
 * names is refused. */
void override_base_param(x264_encoder_state *st, const x264_option &option, char **param,
			 const char *word, const char *const *names)
{
	// On acceptance the old string is freed and replaced by a copy, so the caller goes on owning
	// exactly one string. On refusal the earlier choice stays in force.
	const char *value = option.value;
	if (!*value || in_names(names, value)) {
		bfree(*param);
		*param = bstrdup(value);
	} else {
		log_warn("Invalid %s: %s", word, value);
	}
}

// Lets x264opts replace the preset, profile and tune settings. This has to happen before the
// preset is loaded, because the parameters are built from these three.
void override_base_params(x264_encoder_state *st, const x264_options &options, char **preset,
			  char **profile, char **tune)
{
	for (const x264_option &option : options.options) {
		if (strcasecmp(option.name, "preset") == 0)
			override_base_param(st, option, preset, "preset", x264_preset_names);
		else if (strcasecmp(option.name, "profile") == 0)
			override_base_param(st, option, profile, "profile", x264_profile_names);
		else if (strcasecmp(option.name, "tune") == 0)
			override_base_param(st, option, tune, "tune", x264_tune_names);
	}
}

/* A copy of a text setting, null when the tree gives none. */
char *setting_copy(vek_data_t *settings, const char *name)
{
	// The result is a separate allocation because override_base_param may free and replace it;
	// update_settings releases it at the end.
	if (!vek_data_has_user_value(settings, name) && !vek_data_has_default_value(settings, name))
		return nullptr;
	return bstrdup(vek_data_get_string(settings, name));
}

// Shared by creation and update. The update flag only silences the settings log; whether the base
// parameters are built depends on the context being null. With an open encoder the preset, tune
// and profile are therefore left alone, and the rest is written over the current values.
bool update_settings(x264_encoder_state *st, vek_data_t *settings, bool update)
{
	char *preset = setting_copy(settings, "preset");
	char *profile = setting_copy(settings, "profile");
	char *tune = setting_copy(settings, "tune");
	x264_options options;
	parse_x264_options(options, vek_data_get_string(settings, "x264opts"));
	const bool repeat_headers = vek_data_get_bool(settings, "repeat_headers");
	bool success = true;

	if (!update)
		blog(LOG_INFO, "---------------------------------");

	if (!st->context) {
		override_base_params(st, options, &preset, &profile, &tune);

		if (preset && *preset)
			log_info("preset: %s", preset);
		if (profile && *profile)
			log_info("profile: %s", profile);
		if (tune && *tune)
			log_info("tune: %s", tune);

		/* a combination of tunes is not one of the names: refused */
		if (tune && *tune && !in_names(x264_tune_names, tune)) {
			log_warn("Invalid %s: %s", "tune", tune);
			bfree(tune);
			tune = nullptr;
		}
		if (preset && *preset && !in_names(x264_preset_names, preset)) {
			log_warn("Invalid %s: %s", "preset", preset);
			bfree(preset);
			preset = nullptr;
		}

		// Overwrites the whole parameter structure, so it must come before every other write to
		// it. An unrecognised preset was set to null above and becomes veryfast here instead of
		// making creation fail.
		success = x264_param_default_preset(&st->params, preset ? preset : "veryfast",
						    tune && *tune ? tune : nullptr) == 0;
	}

	// Makes the stream readable from any keyframe: start codes before each unit, access unit
	// delimiters, and the parameter sets repeated with every keyframe.
	if (repeat_headers) {
		st->params.b_aud = 1;
		st->params.b_repeat_headers = 1;
		st->params.b_annexb = 1;
	}

	if (success) {
		update_params(st, settings, options, update);

		if (!update && !options.options.empty()) {
			struct dstr text = {};
			for (const x264_option &option : options.options)
				dstr_catf(&text, "\n\t%s = %s", option.name, option.value);
			log_info("custom settings: %s", text.text);
			dstr_free(&text);
		}

		// The profile goes last because it restricts what the earlier steps chose; anything set
		// after it could break the limit again. A failure is logged but does not stop creation.
		if (!st->context && profile && *profile &&
		    x264_param_apply_profile(&st->params, profile) != 0)
			log_warn("Failed to set x264 profile '%s'", profile);
	}

	bfree(preset);
	bfree(profile);
	bfree(tune);
	return success;
}

bool x264_update(void *data, vek_data_t *settings)
{
	auto *st = static_cast<x264_encoder_state *>(data);
	if (!update_settings(st, settings, true))
		return false;

	// The library accepts changes to only part of the parameters while running, the bitrate and
	// buffer among them. A refusal is logged and reported to the caller, and the encoder stays
	// open.
	const int ret = x264_encoder_reconfig(st->context, &st->params);
	if (ret != 0)
		log_warn("Failed to reconfigure: %d", ret);
	return ret == 0;
}

// Sorts the stream headers into the two blocks. The payloads belong to the library, hence the
// copies. It appends, so it must run just once per record. If the library gives no headers, both
// blocks stay empty and creation still succeeds.
void load_headers(x264_encoder_state *st)
{
	x264_nal_t *nals = nullptr;
	int nal_count = 0;
	if (x264_encoder_headers(st->context, &nals, &nal_count) < 0)
		return;

	for (int i = 0; i < nal_count; i++) {
		const x264_nal_t &nal = nals[i];
		if (!nal.p_payload || nal.i_payload <= 0)
			continue;
		std::vector<uint8_t> &block = nal.i_type == NAL_SEI ? st->sei : st->extra_data;
		block.insert(block.end(), nal.p_payload, nal.p_payload + nal.i_payload);
	}
}

void *x264_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	video_t *video = vek_encoder_video(encoder);
	const struct video_output_info *voi = video_output_get_info(video);
	if (!voi)
		return nullptr;

	// The two format checks run before the record exists. That is why they log with blog directly:
	// the log macros need a local variable called st.
	if (voi->format == VIDEO_FORMAT_I010 || voi->format == VIDEO_FORMAT_P010) {
		vek_encoder_set_last_error(encoder, vek_module_text("10bitUnsupported"));
		blog(LOG_WARNING,
		     "[x264 encoder: '%s'] VEK does not support using x264 with 10-bit formats",
		     vek_encoder_get_name(encoder));
		return nullptr;
	}
	if (voi->colorspace == VIDEO_CS_2100_PQ || voi->colorspace == VIDEO_CS_2100_HLG) {
		vek_encoder_set_last_error(encoder, vek_module_text("HdrUnsupported"));
		blog(LOG_WARNING,
		     "[x264 encoder: '%s'] VEK does not support using x264 with Rec. 2100",
		     vek_encoder_get_name(encoder));
		return nullptr;
	}

	auto *st = new x264_encoder_state;
	st->encoder = encoder;

	if (update_settings(st, settings, false)) {
		st->context = x264_encoder_open(&st->params);
		if (st->context)
			load_headers(st);
		else
			log_warn("x264 failed to load");
	} else {
		log_warn("bad settings specified");
	}

	// Covers both failures above, refused settings and an encoder that would not open. No context
	// exists, so deleting the record is enough.
	if (!st->context) {
		delete st;
		return nullptr;
	}
	return st;
}

// Encodes one frame. False means an error; true with received_packet false means the library has
// taken the frame but has nothing to give out yet, as happens while it looks ahead or reorders.
bool x264_encode(void *data, struct encoder_frame *frame, struct encoder_packet *packet,
		 bool *received_packet)
{
	auto *st = static_cast<x264_encoder_state *>(data);
	if (!frame || !packet || !received_packet)
		return false;

	x264_picture_t pic, pic_out;
	x264_picture_init(&pic);
	pic.i_pts = frame->pts;
	pic.img.i_csp = st->params.i_csp;
	// NV12 has two planes, brightness and interleaved colour. I420 and I444 have three. The count
	// must fit the layout the encoder was opened with, as it decides how many frame pointers are
	// passed on.
	pic.img.i_plane = st->params.i_csp == X264_CSP_NV12 ? 2 : 3;
	for (int i = 0; i < pic.img.i_plane; i++) {
		pic.img.i_stride[i] = static_cast<int>(frame->linesize[i]);
		pic.img.plane[i] = frame->data[i];
	}

	x264_nal_t *nals = nullptr;
	int nal_count = 0;
	if (x264_encoder_encode(st->context, &nals, &nal_count, &pic, &pic_out) < 0) {
		log_warn("encode failed");
		return false;
	}

	*received_packet = nal_count != 0;
	if (!nal_count)
		return true;

	// The units are joined because the packet carries a single block, and copied because the
	// library reuses its memory on the next call. Clearing keeps the capacity, so later packets
	// rarely allocate.
	st->packet_buffer.clear();
	for (int i = 0; i < nal_count; i++) {
		const x264_nal_t &nal = nals[i];
		if (nal.p_payload && nal.i_payload > 0)
			st->packet_buffer.insert(st->packet_buffer.end(), nal.p_payload,
						 nal.p_payload + nal.i_payload);
	}

	// Points into the record's buffer, so the data holds only until the next encode that produces
	// output or until the encoder is destroyed.
	packet->data = st->packet_buffer.data();
	packet->size = st->packet_buffer.size();
	packet->type = VEK_ENCODER_VIDEO;
	// Timestamps come from the output picture, not from the frame just passed in: with delay or
	// B-frames the packet may belong to an earlier frame.
	packet->pts = pic_out.i_pts;
	packet->dts = pic_out.i_dts;
	packet->keyframe = pic_out.b_keyframe != 0;
	return true;
}

// Lends the stored headers without handing over ownership; the caller must not free them, and they
// last as long as the record.
bool x264_extra_data(void *data, uint8_t **extra_data, size_t *size)
{
	auto *st = static_cast<x264_encoder_state *>(data);
	if (!st->context)
		return false;
	*extra_data = st->extra_data.data();
	*size = st->extra_data.size();
	return true;
}

bool x264_sei(void *data, uint8_t **sei, size_t *size)
{
	auto *st = static_cast<x264_encoder_state *>(data);
	if (!st->context)
		return false;
	*sei = st->sei.data();
	*size = st->sei.size();
	return true;
}

// Tells the core which layout to deliver. A usable preference wins, an accepted format is left
// untouched, and anything else becomes NV12. If this differed from encoding_format, x264_encode
// would read the planes under the wrong layout.
void x264_video_info(void *data, struct video_scale_info *info)
{
	auto *st = static_cast<x264_encoder_state *>(data);
	auto usable = [](enum video_format f) {
		return f == VIDEO_FORMAT_I420 || f == VIDEO_FORMAT_NV12 || f == VIDEO_FORMAT_I444;
	};
	const enum video_format preferred = vek_encoder_get_preferred_video_format(st->encoder);
	if (usable(preferred))
		info->format = preferred;
	else if (!usable(info->format))
		info->format = VIDEO_FORMAT_NV12;
}

} // namespace

bool vek_module_load(void)
{
	struct vek_encoder_info info = {};
	info.id = "vek_x264";
	info.type = VEK_ENCODER_VIDEO;
	info.codec = "h264";
	info.get_name = x264_getname;
	info.create = x264_create;
	info.destroy = x264_destroy;
	info.encode = x264_encode;
	info.update = x264_update;
	info.get_properties = x264_properties;
	info.get_defaults = x264_defaults;
	info.get_extra_data = x264_extra_data;
	info.get_sei_data = x264_sei;
	info.get_video_info = x264_video_info;
	// Declares that the bitrate may change during encoding, which x264_update carries out by
	// reconfiguring the open encoder.
	info.caps = VEK_ENCODER_CAP_DYN_BITRATE;
	vek_register_encoder(&info);
	return true;
}

const char *vek_module_description(void)
{
	return "x264 based encoder";
}
