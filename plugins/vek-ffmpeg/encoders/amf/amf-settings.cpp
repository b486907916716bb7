/* The settings of AMD's encoder kinds: defaults, property sheet, the preset
 * downgrade by device throughput, and the settings and free-form options
 * turned into runtime properties. */

#include "amf-encoder.h"
#include "encoders/common/ffmpeg-encoders.h"
#include "encoders/common/ffmpeg-options.h"
#include "encoders/common/ffmpeg-video-encoder.h"

#include <util/utf8.h>

#include <climits>
#include <cstdlib>
#include <cstring>

using namespace amf;

namespace
{

const char *amf_tag_name(amf_base *enc)
{
	return vek_encoder_get_name(enc->encoder);
}

struct amf_named_value {
	const char *name;
	int64_t value;
};

/* one option key: its property per codec (null: generic there) and how its
 * value reads */
enum amf_value_form { form_int, form_bool, form_named, form_level };

// A row serves both codecs. A null property for one of them makes amf_set_option pass over the
// row, so the key goes to amf_set_generic under its own spelling.
struct amf_option_row {
	const char *key;
	const wchar_t *avc, *hevc;
	amf_value_form form;
	/* named values per codec (null: as avc) */
	const amf_named_value *avc_names, *hevc_names;
};

// The empty last entry ends each of these lists: amf_set_option walks until it meets a null name,
// so a list without it would be read past its end.
constexpr amf_named_value usage_values[] = {
    {"transcoding", 0}, {"ultralowlatency", 1}, {"lowlatency", 2}, {"webcam", 3}, {}};
constexpr amf_named_value avc_profiles[] = {
    {"main", 77}, {"high", 100}, {"constrained_baseline", 256}, {"constrained_high", 257}, {}};
constexpr amf_named_value hevc_profiles[] = {{"main", 1}, {}};
constexpr amf_named_value avc_quality[] = {{"speed", 1}, {"balanced", 0}, {"quality", 2}, {}};
// The numbers differ from the AVC list, and the order too: "speed" is 1 for AVC but 10 for HEVC,
// "quality" 2 against 0. One list cannot serve both codecs.
constexpr amf_named_value hevc_quality[] = {{"speed", 10}, {"balanced", 5}, {"quality", 0}, {}};
constexpr amf_named_value avc_rc[] = {
    {"cqp", 0}, {"cbr", 1}, {"vbr_peak", 2}, {"vbr_latency", 3}, {}};
// "cbr" and "vbr_latency" trade places between the codecs: 1 and 3 for AVC, 3 and 1 for HEVC.
// amf_rate_control_code and the cbr fields of the rate tables must agree with these numbers.
constexpr amf_named_value hevc_rc[] = {
    {"cqp", 0}, {"cbr", 3}, {"vbr_peak", 2}, {"vbr_latency", 1}, {}};
constexpr amf_named_value coder_values[] = {{"auto", 0}, {"cabac", 1}, {"cavlc", 2}, {}};
constexpr amf_named_value tier_values[] = {{"main", 0}, {"high", 1}, {}};
constexpr amf_named_value header_modes[] = {{"none", 0}, {"gop", 1}, {"idr", 2}, {}};

// Searched from the top, and the first row with the key and a property for the codec is used.
// Names that belong to an HEVC-only row, such as "profile_tier", stand in the avc_names column,
// because that is where the lookup falls back to.
const amf_option_row amf_option_rows[] = {
    {"g", L"IDRPeriod", L"HevcGOPSPerIDR", form_int, nullptr, nullptr},
    {"keyint", L"IDRPeriod", L"HevcGOPSPerIDR", form_int, nullptr, nullptr},
    {"usage", L"Usage", L"HevcUsage", form_named, usage_values, nullptr},
    {"profile", L"Profile", L"HevcProfile", form_named, avc_profiles, hevc_profiles},
    {"level", L"ProfileLevel", L"HevcProfileLevel", form_level, nullptr, nullptr},
    {"quality", L"QualityPreset", L"HevcQualityPreset", form_named, avc_quality, hevc_quality},
    {"rc", L"RateControlMethod", L"HevcRateControlMethod", form_named, avc_rc, hevc_rc},
    {"enforce_hrd", L"EnforceHRD", L"HevcEnforceHRD", form_bool, nullptr, nullptr},
    {"filler_data", L"FillerDataEnable", L"HevcFillerDataEnable", form_bool, nullptr, nullptr},
    {"vbaq", L"EnableVBAQ", L"HevcEnableVBAQ", form_bool, nullptr, nullptr},
    {"qp_i", L"QPI", L"HevcQP_I", form_int, nullptr, nullptr},
    {"qp_p", L"QPP", L"HevcQP_P", form_int, nullptr, nullptr},
    {"me_half_pel", L"HalfPixel", L"HevcHalfPixel", form_bool, nullptr, nullptr},
    {"me_quarter_pel", L"QuarterPixel", L"HevcQuarterPixel", form_bool, nullptr, nullptr},
    {"aud", L"InsertAUD", L"HevcInsertAUD", form_bool, nullptr, nullptr},
    {"max_au_size", L"MaxAUSize", L"HevcMaxAUSize", form_int, nullptr, nullptr},
    {"preanalysis", L"RateControlPreanalysisEnable", nullptr, form_bool, nullptr, nullptr},
    {"qp_b", L"QPB", nullptr, form_int, nullptr, nullptr},
    {"frame_skipping", L"RateControlSkipFrameEnable", nullptr, form_bool, nullptr, nullptr},
    {"header_spacing", L"HeaderInsertionSpacing", nullptr, form_int, nullptr, nullptr},
    {"bf_delta_qp", L"BPicturesDeltaQP", nullptr, form_int, nullptr, nullptr},
    {"bf_ref", L"BReferenceEnable", nullptr, form_bool, nullptr, nullptr},
    {"bf_ref_delta_qp", L"ReferenceBPicturesDeltaQP", nullptr, form_int, nullptr, nullptr},
    {"intra_refresh_mb", L"IntraRefreshMBsNumberPerSlot", nullptr, form_int, nullptr, nullptr},
    {"coder", L"CABACEnable", nullptr, form_named, coder_values, nullptr},
    {"profile_tier", nullptr, L"HevcTier", form_named, tier_values, nullptr},
    {"header_insertion_mode", nullptr, L"HevcHeaderInsertionMode", form_named, header_modes,
     nullptr},
    {"skip_frame", nullptr, L"HevcRateControlSkipFrameEnable", form_bool, nullptr, nullptr},
    {"gops_per_idr", nullptr, L"HevcGOPSPerIDR", form_int, nullptr, nullptr},
    {"min_qp_i", nullptr, L"HevcMinQP_I", form_int, nullptr, nullptr},
    {"max_qp_i", nullptr, L"HevcMaxQP_I", form_int, nullptr, nullptr},
    {"min_qp_p", nullptr, L"HevcMinQP_P", form_int, nullptr, nullptr},
    {"max_qp_p", nullptr, L"HevcMaxQP_P", form_int, nullptr, nullptr},
};

// Only the first character counts for digits, so "1" and "10" are true and "0" is false. Otherwise
// "true" in any letter case is true and all other text, the empty one included, is false without a
// warning.
bool amf_read_bool(const char *value)
{
	if (value[0] == '1')
		return true;
	if (value[0] == '0')
		return false;
	return astrcmpi(value, "true") == 0;
}

/* "4.1" reads 41: the first full stop dropped, the rest a decimal number. */
bool amf_read_level(const char *value, int64_t *out)
{
	std::string digits = value;
	// Just one full stop goes: "4.1.2" becomes "41.2", where strtoll stops at the second one and
	// gives 41.
	const size_t dot = digits.find('.');
	if (dot != std::string::npos)
		digits.erase(dot, 1);
	// strtoll leaves errno alone when it succeeds, so an ERANGE from an earlier call would reject
	// a good number.
	errno = 0;
	char *end = nullptr;
	const long long v = strtoll(digits.c_str(), &end, 10);
	// An end that has not moved means no number was found. The value must also fit 32 bits,
	// although the property is set as a 64-bit number.
	if (end == digits.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
		return false;
	*out = v;
	return true;
}

void amf_warn_invalid(amf_base *enc, const char *key, const char *value)
{
	blog(LOG_WARNING, "[%s: '%s'] Invalid value for %s: %s", enc->encoder_str,
	     amf_tag_name(enc), key, value);
}

// Takes the keys that no row covers for this codec, so a runtime property can be set by its own
// name. The value's text alone decides the type: "true" or "false" in any letter case makes a
// bool, the rest an integer. A refused property is logged and the remaining options still go on.
void amf_set_generic(amf_base *enc, const char *key, const char *value)
{
	// Zeroed and one longer than the size given to the conversion, so a terminator remains even
	// when all 256 places are filled.
	wchar_t name[257] = {};
	os_utf8_to_wcs(key, 0, name, 256);
	AMFVariant v;
	if (astrcmpi(value, "true") == 0 || astrcmpi(value, "false") == 0) {
		v.type = AMF_VARIANT_BOOL;
		v.boolValue = astrcmpi(value, "true") == 0;
	} else {
		v.type = AMF_VARIANT_INT64;
		// Text that does not begin with a number reads as 0.
		v.int64Value = atoi(value);
	}
	AMF_RESULT res = enc->amf_encoder->SetProperty(name, v);
	if (res != AMF_OK)
		blog(LOG_ERROR, "[%s: '%s'] Failed to set property '%ls': %ls", enc->encoder_str,
		     amf_tag_name(enc), name, amf_result_text(res));
}

// Finds the key's row, reads the value in the row's form and sets the codec's property. A value
// that a level or named row cannot read is warned about and dropped, so the property keeps what it
// had; it does not fall through to amf_set_generic.
void amf_set_option(amf_base *enc, const char *key, const char *value)
{
	const bool avc = enc->codec == amf_codec_avc;
	for (const amf_option_row &row : amf_option_rows) {
		const wchar_t *prop = avc ? row.avc : row.hevc;
		// Keys are compared with their letter case. "coder" on HEVC finds its row but no property
		// there, so the search runs on and ends in amf_set_generic.
		if (strcmp(row.key, key) != 0 || !prop)
			continue;
		switch (row.form) {
		case form_int:
			amf_set_prop(enc, prop, (int64_t)atoi(value));
			return;
		case form_bool:
			amf_set_prop(enc, prop, amf_read_bool(value));
			return;
		case form_level: {
			int64_t level = 0;
			if (amf_read_level(value, &level))
				amf_set_prop(enc, prop, level);
			else
				amf_warn_invalid(enc, key, value);
			return;
		}
		case form_named: {
			// HEVC takes its own list when the row has one and shares the first otherwise, as
			// "usage" does.
			const amf_named_value *names =
			    (!avc && row.hevc_names) ? row.hevc_names : row.avc_names;
			// The match is exact: "high" is a known AVC profile, "High" is not and ends in the
			// warning below.
			for (; names->name; names++)
				if (strcmp(names->name, value) == 0) {
					amf_set_prop(enc, prop, names->value);
					return;
				}
			amf_warn_invalid(enc, key, value);
			return;
		}
		}
	}
	amf_set_generic(enc, key, value);
}

/* Applied last, in the text's order, so they override what came before.
 * Returns the text. */
const char *amf_apply_options_text(amf_base *enc, vek_data_t *settings)
{
	const char *opts = vek_data_get_string(settings, "ffmpeg_opts");
	// The loop's reference to the options member keeps the whole returned temporary alive until
	// the loop ends. Words that are not name=value are not used here.
	if (opts && *opts)
		for (const ffmpeg_option &o : ffmpeg_options_parse(opts).options)
			amf_set_option(enc, o.name.c_str(), o.value.c_str());
	return opts;
}

/* bf: null for HEVC, which has no b-frames row. */
void amf_log_settings(amf_base *enc, const char *rc_text, int64_t bitrate, int64_t cqp,
		      int64_t keyint, const char *preset, const char *profile, const int64_t *bf,
		      const char *opts)
{
	// Carries its own leading line break, because the format puts it straight after the profile;
	// for HEVC it is empty and the log shows no gap.
	const std::string bframes = bf ? "\n\tb-frames:     " + std::to_string((int)*bf) : "";
	// These are the numbers from the settings, with the bitrate in Kbps. An option listed under
	// params may since have replaced any of them on the encoder.
	blog(LOG_INFO,
	     "[%s: '%s'] settings:\n"
	     "\trate_control: %s\n"
	     "\tbitrate:      %d\n"
	     "\tcqp:          %d\n"
	     "\tkeyint:       %d\n"
	     "\tpreset:       %s\n"
	     "\tprofile:      %s%s\n"
	     "\twidth:        %d\n"
	     "\theight:       %d\n"
	     "\tparams:       %s",
	     enc->encoder_str, amf_tag_name(enc), rc_text, (int)bitrate, (int)cqp, (int)keyint,
	     preset, profile, bframes.c_str(), (int)enc->width, (int)enc->height,
	     opts && *opts ? opts : "(none)");
}

// Turns the interval in seconds into frames. fps_den must not be zero.
int64_t amf_keyint_frames(amf_base *enc, int64_t keyint_sec)
{
	// No interval chosen: a fixed 250 frames, whatever the frame rate.
	if (!keyint_sec)
		return 250;
	// Multiplied before dividing, so that a fractional rate is not cut early: 2 seconds at
	// 60000/1001 is 120000 / 1001, which gives 119 frames.
	return (int32_t)((int32_t)keyint_sec * (int32_t)enc->fps_num) / (int32_t)enc->fps_den;
}

vek_properties_t *amf_properties(amf_codec codec)
{
	vek_properties_t *props = vek_properties_create();
	// Adds rate control, bitrate up to 100000 Kbps, cqp up to 30 and the keyframe interval, ahead
	// of the properties added below.
	ffmpeg_venc_rate_properties(props, 100000, 30);

	vek_property_t *p = vek_properties_add_list(props, "preset", ffmpeg_module_text("Preset"),
						    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	for (const char *preset : {"quality", "balanced", "speed"}) {
		const std::string key = std::string("AMF.Preset.") + preset;
		vek_property_list_add_string(p, ffmpeg_module_text(key.c_str()), preset);
	}

	// The HEVC sheet gets neither list nor number here; amf_hevc_apply_settings does not read
	// "bf".
	if (codec == amf_codec_avc) {
		p = vek_properties_add_list(props, "profile", ffmpeg_module_text("Profile"),
					    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
		for (const char *profile : {"high", "main", "baseline"})
			vek_property_list_add_string(p, profile, profile);
		vek_properties_add_int(props, "bf", ffmpeg_module_text("BFrames"), 0, 5, 1);
	}

	p = vek_properties_add_text(props, "ffmpeg_opts", ffmpeg_module_text("AMFOpts"),
				    VEK_TEXT_DEFAULT);
	vek_property_set_long_description(p, ffmpeg_module_text("AMFOpts.ToolTip"));
	return props;
}

} // namespace

// CQP and VBR have the same code for both codecs and only CBR differs. Text that is neither of the
// two, empty text included, counts as CBR, so a code always comes back.
int64_t amf_rate_control_code(amf_codec codec, const char *rate_control)
{
	if (astrcmpi(rate_control, "cqp") == 0)
		return 0;
	if (astrcmpi(rate_control, "vbr") == 0)
		return 2;
	return codec == amf_codec_avc ? 1 : 3;
}

// Lowers the preset in place, at most from quality to balanced to speed, and never raises it. With
// a throughput of 100, quality needs a maximum of at least 180 and balanced at least 110: a
// maximum of 150 ends at balanced, one of 105 at speed.
void amf_downgrade_preset(const amf_base *enc, std::string &preset)
{
	// A maximum of 0 stops quality at balanced, because the next test leaves 0 out.
	if (astrcmpi(preset.c_str(), "quality") == 0 &&
	    (enc->max_throughput == 0 || enc->max_throughput < enc->throughput * 18 / 10))
		preset = "balanced";
	// Must come second: it also judges a preset that the test above has just lowered.
	if (astrcmpi(preset.c_str(), "balanced") == 0 && enc->max_throughput != 0 &&
	    enc->max_throughput < enc->throughput * 11 / 10)
		preset = "speed";
}

namespace
{

/* The rate properties of one codec; the CBR code also turns filler on. */
struct amf_rate_names {
	// A null entry is skipped, for a codec with fewer than three of them.
	const wchar_t *qp[3];
	// All three must be filled: unlike the qp names, they are set without a null test.
	const wchar_t *bitrates[3];
	const wchar_t *filler;
	// The codec's own CBR code, compared with the code in use to decide on filler.
	int64_t cbr;
};

// CQP sets only the quantisers and leaves bitrates and filler untouched; the other modes do the
// reverse and ignore cqp. The bitrate is in bits per second here.
void amf_set_rate(amf_base *enc, const amf_rate_names &n, int64_t rc, int64_t bitrate, int64_t cqp)
{
	if (rc == 0) {
		for (const wchar_t *qp : n.qp)
			if (qp)
				amf_set_prop(enc, qp, cqp);
		return;
	}
	// Target, peak and buffer size all get the same number. At 2500 Kbps each is 2500000, so the
	// buffer holds one second of the stream, and VBR has no peak above its target.
	for (const wchar_t *name : n.bitrates)
		amf_set_prop(enc, name, bitrate);
	if (rc == n.cbr)
		amf_set_prop(enc, n.filler, true);
}

} // namespace

// rc must be an AVC code, as amf_rate_control_code gives it for that codec: an HEVC CBR code of 3
// would not match the 1 in this table and filler would stay unset.
void amf_avc_set_rate(amf_base *enc, int64_t rc, int64_t bitrate, int64_t cqp)
{
	static const amf_rate_names names = {{L"QPI", L"QPP", L"QPB"},
					     {L"TargetBitrate", L"PeakBitrate", L"VBVBufferSize"},
					     L"FillerDataEnable",
					     1};
	amf_set_rate(enc, names, rc, bitrate, cqp);
}

void amf_hevc_set_rate(amf_base *enc, int64_t rc, int64_t bitrate, int64_t cqp)
{
	static const amf_rate_names names = {
	    {L"HevcQP_I", L"HevcQP_P", nullptr},
	    {L"HevcTargetBitrate", L"HevcPeakBitrate", L"HevcVBVBufferSize"},
	    L"HevcFillerDataEnable",
	    3};
	amf_set_rate(enc, names, rc, bitrate, cqp);
}

namespace
{

/* Rate control with its numbers, then HRD on and the motion boost off. */
void amf_apply_rate(amf_base *enc, const char *rc_text, int64_t bitrate, int64_t cqp)
{
	const bool avc = enc->codec == amf_codec_avc;
	// The text becomes the codec's own code once, and both the method property and the choice of
	// numbers below use it, so the two cannot disagree.
	const int64_t rc = amf_rate_control_code(enc->codec, rc_text);
	amf_set_prop(enc, avc ? L"RateControlMethod" : L"HevcRateControlMethod", rc);
	amf_set_prop(enc, avc ? L"EnableVBAQ" : L"HevcEnableVBAQ", true);
	// The settings hold Kbps and the runtime properties take bits per second, hence the factor of
	// 1000.
	if (avc)
		amf_avc_set_rate(enc, rc, bitrate * 1000, cqp);
	else
		amf_hevc_set_rate(enc, rc, bitrate * 1000, cqp);
	amf_set_prop(enc, avc ? L"EnforceHRD" : L"HevcEnforceHRD", true);
	amf_set_prop(enc,
		     avc ? L"HighMotionQualityBoostEnable" : L"HevcHighMotionQualityBoostEnable",
		     false);
}

} // namespace

// Sets the properties from the settings first and applies the free-form options after them, so an
// option given by the user wins over the same property set here. The log comes last and shows the
// lowered preset, not the chosen one.
void amf_avc_apply_settings(amf_base *enc, vek_data_t *settings)
{
	const int64_t bitrate = vek_data_get_int(settings, "bitrate");
	const int64_t cqp = vek_data_get_int(settings, "cqp");
	std::string preset = vek_data_get_string(settings, "preset");
	const char *profile = vek_data_get_string(settings, "profile");
	const char *rc_text = vek_data_get_string(settings, "rate_control");
	int64_t bf = vek_data_get_int(settings, "bf");
	amf_downgrade_preset(enc, preset);

	// Without B-frame support neither property is touched. A wish for B-frames is then warned
	// about and bf is set to 0, so that the log shows what is in force.
	if (enc->bframes_supported) {
		amf_set_prop(enc, L"MaxConsecutiveBPictures", (int64_t)3);
		amf_set_prop(enc, L"BPicturesPattern", bf);
	} else if (bf != 0) {
		blog(
		    LOG_WARNING,
		    "[%s: '%s'] B-Frames set to %lld but b-frames are not supported by this device",
		    enc->encoder_str, amf_tag_name(enc), (long long)bf);
		bf = 0;
	}

	amf_apply_rate(enc, rc_text, bitrate, cqp);

	const int64_t keyint = amf_keyint_frames(enc, vek_data_get_int(settings, "keyint_sec"));
	amf_set_prop(enc, L"IDRPeriod", keyint);
	// Spaced by the same number of frames as the IDR period, so headers come as often as IDR
	// frames do.
	if (vek_data_get_bool(settings, "repeat_headers"))
		amf_set_prop(enc, L"HeaderInsertionSpacing", keyint);
	amf_set_prop(enc, L"DeBlockingFilter", true);

	const char *opts = amf_apply_options_text(enc, settings);
	amf_log_settings(enc, rc_text, bitrate, cqp, keyint, preset.c_str(), profile, &bf, opts);
}

// The same order as for AVC, with the options after the settings, but without B-frames, header
// spacing or deblocking. The null handed to the log leaves out the b-frames row.
void amf_hevc_apply_settings(amf_base *enc, vek_data_t *settings)
{
	const int64_t bitrate = vek_data_get_int(settings, "bitrate");
	const int64_t cqp = vek_data_get_int(settings, "cqp");
	const char *preset = vek_data_get_string(settings, "preset");
	const char *profile = vek_data_get_string(settings, "profile");
	const char *rc_text = vek_data_get_string(settings, "rate_control");

	amf_apply_rate(enc, rc_text, bitrate, cqp);

	const int64_t keyint = amf_keyint_frames(enc, vek_data_get_int(settings, "keyint_sec"));
	amf_set_prop(enc, L"HevcGOPSize", keyint);

	const char *opts = amf_apply_options_text(enc, settings);
	amf_log_settings(enc, rc_text, bitrate, cqp, keyint, preset, profile, nullptr, opts);
}

// Shared by both codecs. The bitrate is in Kbps, and both it and cqp lie within the ranges that
// amf_properties offers.
void amf_defaults(vek_data_t *settings)
{
	vek_data_set_default_int(settings, "bitrate", 2500);
	vek_data_set_default_int(settings, "cqp", 20);
	vek_data_set_default_string(settings, "rate_control", "CBR");
	vek_data_set_default_string(settings, "preset", "quality");
	vek_data_set_default_string(settings, "profile", "high");
}

vek_properties_t *amf_avc_properties(void *)
{
	return amf_properties(amf_codec_avc);
}

vek_properties_t *amf_hevc_properties(void *)
{
	return amf_properties(amf_codec_hevc);
}
