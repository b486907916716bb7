/* The Quick Sync H.264 kinds: `vek_qsv11_soft` from raw NV12 frames and
 * `vek_qsv11` from the core's NV12 textures. Every session call runs under
 * the module lock (qsv_module_lock); the timestamp state of an instance is
 * touched only by its own encode calls. */

#include "qsv-mfx.h"
#include "qsv-nal.h"
#include "qsv-session.h"

#include <d3d11-gl/layer-dxgi.h>
#include <util/base.h>
#include <util/dstr.h>
#include <vek-module.h>
#include <vek.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#ifndef QSV_MFX_LIBRARY
#define QSV_MFX_LIBRARY "libmfx.so.1"
#endif

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("vek-qsv11", "en-US")

MODULE_EXPORT const char *vek_module_description(void)
{
	return "Intel Quick Sync Video H.264 encoder support for Windows";
}

#define do_log(level, format, ...)                                                                 \
	blog(level, "[qsv encoder: '%s'] " format, vek_encoder_get_name(q->encoder), ##__VA_ARGS__)
#define warn(format, ...) do_log(LOG_WARNING, format, ##__VA_ARGS__)
#define info(format, ...) do_log(LOG_INFO, format, ##__VA_ARGS__)

namespace
{

/* Set at load: the runtime opens Direct3D 11 sessions, which shared
 * textures can be copied into. */
bool d3d11_sessions;

struct qsv_instance {
	vek_encoder_t *encoder = nullptr;
	qsv_params params = {};
	qsv_session *session = nullptr;
	/* the data of the last packet; grows, never shrinks */
	std::vector<uint8_t> packet;
	std::vector<uint8_t> extra_data;
	bool first_packet = true;
	/* -1: the runtime's decode timestamps are used */
	int64_t pts2dts_shift = -1;
	int64_t prev_dts = 0;
};

const char *qsv_getname(void *)
{
	return "QuickSync H.264";
}

struct text_value {
	const char *text;
	int value;
};

const text_value target_usages[] = {
    {"quality", 1}, {"balanced", 4}, {"speed", 7}, {"veryslow", 1}, {"slower", 2},
    {"slow", 3},    {"medium", 4},   {"fast", 5},  {"faster", 6},   {"veryfast", 7},
};
const text_value profiles[] = {{"high", 100}, {"main", 77}, {"baseline", 66}};
const text_value rate_controls[] = {
    {"CBR", 1}, {"VBR", 2},     {"VCM", 10},    {"CQP", 3},    {"AVBR", 4},
    {"ICQ", 9}, {"LA_ICQ", 11}, {"LA_CBR", 13}, {"LA_VBR", 8},
};

template <size_t N> void map_text(const text_value (&table)[N], const char *text, uint16_t &field)
{
	for (const text_value &entry : table)
		if (text && strcasecmp(entry.text, text) == 0) {
			field = static_cast<uint16_t>(entry.value);
			return;
		}
}

bool is_lookahead(const char *rate_control)
{
	return rate_control &&
	       (strcasecmp(rate_control, "LA_CBR") == 0 ||
		strcasecmp(rate_control, "LA_VBR") == 0 || strcasecmp(rate_control, "LA_ICQ") == 0);
}

bool has_key(vek_data_t *settings, const char *name)
{
	vek_data_item_t *item = vek_data_item_byname(settings, name);
	const bool found = item != nullptr;
	vek_data_item_release(&item);
	return found;
}

void upgrade_latency(vek_data_t *settings)
{
	const bool has_async = has_key(settings, "async_depth");
	const bool has_la = has_key(settings, "la_depth");
	if (!has_async && !has_la)
		return;
	const long long async = has_async ? vek_data_get_int(settings, "async_depth") : 4;
	const long long la = has_la ? vek_data_get_int(settings, "la_depth") : 15;
	vek_data_erase(settings, "async_depth");
	vek_data_erase(settings, "la_depth");
	const char *latency;
	if (is_lookahead(vek_data_get_string(settings, "rate_control")))
		latency = la > 0 && la < 15 ? "low" : "normal";
	else
		latency = async == 1 ? "ultra-low" : "normal";
	vek_data_set_string(settings, "latency", latency);
}

void upgrade_enhancements(vek_data_t *settings)
{
	const bool has_mbbrc = has_key(settings, "mbbrc");
	const bool has_cqm = has_key(settings, "CQM");
	if (!has_mbbrc && !has_cqm)
		return;
	const bool mbbrc = has_mbbrc ? vek_data_get_bool(settings, "mbbrc") : true;
	const bool cqm = has_cqm ? vek_data_get_bool(settings, "CQM") : false;
	vek_data_erase(settings, "mbbrc");
	vek_data_erase(settings, "CQM");
	vek_data_set_bool(settings, "enhancements", mbbrc && cqm);
}

void qsv_defaults(vek_data_t *settings)
{
	vek_data_set_default_string(settings, "target_usage", "balanced");
	vek_data_set_default_string(settings, "profile", "high");
	vek_data_set_default_int(settings, "keyint_sec", 3);
	vek_data_set_default_string(settings, "rate_control", "CBR");
	vek_data_set_default_int(settings, "bitrate", 2500);
	vek_data_set_default_int(settings, "max_bitrate", 3000);
	vek_data_set_default_int(settings, "accuracy", 1000);
	vek_data_set_default_int(settings, "convergence", 1);
	vek_data_set_default_int(settings, "qpi", 23);
	vek_data_set_default_int(settings, "qpp", 23);
	vek_data_set_default_int(settings, "qpb", 23);
	vek_data_set_default_int(settings, "icq_quality", 23);
	vek_data_set_default_string(settings, "latency", "normal");
	vek_data_set_default_int(settings, "bframes", 3);
	vek_data_set_default_bool(settings, "enhancements", false);
}

bool rate_control_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	const char *rc = vek_data_get_string(settings, "rate_control");
	auto is = [rc](const char *name) { return strcasecmp(rc, name) == 0; };
	vek_property_set_visible(vek_properties_get(props, "max_bitrate"), is("VCM") || is("VBR"));
	vek_property_set_visible(vek_properties_get(props, "bitrate"),
				 !(is("CQP") || is("LA_ICQ") || is("ICQ")));
	vek_property_set_visible(vek_properties_get(props, "accuracy"), is("AVBR"));
	vek_property_set_visible(vek_properties_get(props, "convergence"), is("AVBR"));
	vek_property_set_visible(vek_properties_get(props, "qpi"), is("CQP"));
	vek_property_set_visible(vek_properties_get(props, "qpb"), is("CQP"));
	vek_property_set_visible(vek_properties_get(props, "qpp"), is("CQP"));
	vek_property_set_visible(vek_properties_get(props, "icq_quality"),
				 is("ICQ") || is("LA_ICQ"));
	vek_property_set_visible(vek_properties_get(props, "enhancements"), is("CBR") || is("VBR"));
	upgrade_latency(settings);
	upgrade_enhancements(settings);
	return true;
}

bool profile_modified(vek_properties_t *, vek_property_t *, vek_data_t *)
{
	return true;
}

/* The settings sheet's ranges; the encoder holds stored numbers to them. */
struct int_range {
	int low, high;
};
constexpr int_range keyint_range{1, 20}, accuracy_range{0, 10000}, convergence_range{0, 10},
    qp_range{1, 51}, bframes_range{0, 3};

vek_property_t *add_int(vek_properties_t *props, const char *name, const char *label, int min,
			int max, int step, const char *suffix = nullptr)
{
	vek_property_t *p = vek_properties_add_int(props, name, label, min, max, step);
	if (suffix)
		vek_property_int_set_suffix(p, suffix);
	return p;
}

vek_properties_t *qsv_properties(void *)
{
	const int platform = qsv_cpu_platform();
	vek_properties_t *props = vek_properties_create();

	vek_property_t *list =
	    vek_properties_add_list(props, "target_usage", vek_module_text("TargetUsage"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	for (const text_value &entry : target_usages)
		vek_property_list_add_string(list, entry.text, entry.text);

	list = vek_properties_add_list(props, "profile", vek_module_text("Profile"),
				       VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	for (const text_value &entry : profiles)
		vek_property_list_add_string(list, entry.text, entry.text);
	vek_property_set_modified_callback(list, profile_modified);

	add_int(props, "keyint_sec", vek_module_text("KeyframeIntervalSec"), keyint_range.low,
		keyint_range.high, 1, " s");

	list = vek_properties_add_list(props, "rate_control", vek_module_text("RateControl"),
				       VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	const bool newer = platform > 5 || platform == 0;
	for (const text_value &entry : rate_controls) {
		const bool needs_newer = entry.value == 10 || entry.value == 9 ||
					 entry.value == 11 || entry.value == 13 || entry.value == 8;
		if (!needs_newer || newer)
			vek_property_list_add_string(list, entry.text, entry.text);
	}
	vek_property_set_modified_callback(list, rate_control_modified);

	add_int(props, "bitrate", vek_module_text("Bitrate"), 50, 10000000, 50, " Kbps");
	add_int(props, "max_bitrate", vek_module_text("MaxBitrate"), 50, 10000000, 50, " Kbps");
	add_int(props, "accuracy", vek_module_text("Accuracy"), accuracy_range.low,
		accuracy_range.high, 1);
	add_int(props, "convergence", vek_module_text("Convergence"), convergence_range.low,
		convergence_range.high, 1);
	add_int(props, "qpi", "QPI", qp_range.low, qp_range.high, 1);
	add_int(props, "qpp", "QPP", qp_range.low, qp_range.high, 1);
	add_int(props, "qpb", "QPB", qp_range.low, qp_range.high, 1);
	add_int(props, "icq_quality", vek_module_text("ICQQuality"), qp_range.low, qp_range.high,
		1);

	list = vek_properties_add_list(props, "latency", vek_module_text("Latency"),
				       VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_list_add_string(list, "ultra-low", "ultra-low");
	vek_property_list_add_string(list, "low", "low");
	vek_property_list_add_string(list, "normal", "normal");
	vek_property_set_long_description(list, vek_module_text("Latency.ToolTip"));

	add_int(props, "bframes", vek_module_text("B Frames"), bframes_range.low,
		bframes_range.high, 1);

	if (platform > 7 || platform == 0)
		vek_properties_add_bool(props, "enhancements",
					vek_module_text("SubjectiveVideoEnhancements"));
	return props;
}

/* The numbers as the settings hold them, before they are narrowed. */
struct qsv_numbers {
	int bitrate, max_bitrate, accuracy, convergence, qpi, qpp, qpb, icq_quality, keyint_sec,
	    bframes;
};

qsv_numbers read_numbers(vek_data_t *settings)
{
	qsv_numbers n;
	n.bitrate = static_cast<int>(vek_data_get_int(settings, "bitrate"));
	n.max_bitrate = static_cast<int>(vek_data_get_int(settings, "max_bitrate"));
	n.accuracy = static_cast<int>(vek_data_get_int(settings, "accuracy"));
	n.convergence = static_cast<int>(vek_data_get_int(settings, "convergence"));
	n.qpi = static_cast<int>(vek_data_get_int(settings, "qpi"));
	n.qpp = static_cast<int>(vek_data_get_int(settings, "qpp"));
	n.qpb = static_cast<int>(vek_data_get_int(settings, "qpb"));
	n.icq_quality = static_cast<int>(vek_data_get_int(settings, "icq_quality"));
	n.keyint_sec = static_cast<int>(vek_data_get_int(settings, "keyint_sec"));
	n.bframes = static_cast<int>(vek_data_get_int(settings, "bframes"));
	/* the old key wins when a user set it */
	if (vek_data_has_user_value(settings, "bf"))
		n.bframes = static_cast<int>(vek_data_get_int(settings, "bf"));
	return n;
}

/* Queue depth, and look-ahead from half a second to a second of frames. */
void set_latency(qsv_params &p, const char *latency, uint32_t fps)
{
	if (strcasecmp(latency, "ultra-low") == 0) {
		p.async_depth = 1;
		p.la_depth = 0;
	} else if (strcasecmp(latency, "low") == 0) {
		p.async_depth = 4;
		p.la_depth = static_cast<uint16_t>(fps / 2);
	} else if (strcasecmp(latency, "normal") == 0) {
		p.async_depth = 4;
		p.la_depth = static_cast<uint16_t>(fps);
	}
	if (p.la_depth)
		p.la_depth = p.la_depth < 10 ? 10 : (p.la_depth > 100 ? 100 : p.la_depth);
}

/* Into the sheet's range: a stored value past 16 bits would wrap. */
uint16_t narrow(int value, int_range range)
{
	return static_cast<uint16_t>(std::clamp(value, range.low, range.high));
}

void set_numbers(qsv_instance *q, const qsv_numbers &n, const video_output_info *voi)
{
	qsv_params &p = q->params;
	const int platform = qsv_cpu_platform();
	p.accuracy = narrow(n.accuracy, accuracy_range);
	p.convergence = narrow(n.convergence, convergence_range);
	p.qpi = narrow(n.qpi, qp_range);
	p.qpp = narrow(n.qpp, qp_range);
	p.qpb = narrow(n.qpb, qp_range);
	p.target_bitrate = static_cast<uint32_t>(std::max(n.bitrate, 0));
	p.max_bitrate = static_cast<uint32_t>(std::max(n.max_bitrate, 0));
	p.width = static_cast<uint16_t>(vek_encoder_get_width(q->encoder));
	p.height = static_cast<uint16_t>(vek_encoder_get_height(q->encoder));
	p.fps_num = voi->fps_num;
	p.fps_den = voi->fps_den;
	/* 0 leaves the interval to the runtime */
	p.keyint_sec = narrow(n.keyint_sec, {0, keyint_range.high});
	p.icq_quality = narrow(n.icq_quality, qp_range);
	p.bframes = narrow(platform == 2 || platform == 3 ? 0 : n.bframes, bframes_range);
}

/* Only the values the rate control method reads. */
void log_settings(qsv_instance *q, const char *rate_control, const video_output_info *voi)
{
	const qsv_params &p = q->params;
	const uint16_t m = p.rate_control;
	dstr log = {};
	dstr_printf(&log, "[qsv encoder: '%s'] settings:\n\trate_control:   %s",
		    vek_encoder_get_name(q->encoder), rate_control);
	if (m != 3 && m != 9 && m != 11)
		dstr_catf(&log, "\n\ttarget_bitrate: %d", static_cast<int>(p.target_bitrate));
	if (m == 2 || m == 10)
		dstr_catf(&log, "\n\tmax_bitrate:    %d", static_cast<int>(p.max_bitrate));
	if (m == 9 || m == 11)
		dstr_catf(&log, "\n\tICQ Quality:    %d", static_cast<int>(p.icq_quality));
	if (m == 8 || m == 11 || m == 13)
		dstr_catf(&log, "\n\tLookahead Depth:%d", static_cast<int>(p.la_depth));
	if (m == 3)
		dstr_catf(&log,
			  "\n\tqpi:            %d\n\tqpb:            %d\n\tqpp:            %d",
			  p.qpi, p.qpb, p.qpp);
	dstr_catf(&log,
		  "\n\tfps_num:        %d\n\tfps_den:        %d\n\twidth:          %d\n\theight:  "
		  "       %d",
		  static_cast<int>(voi->fps_num), static_cast<int>(voi->fps_den),
		  static_cast<int>(p.width), static_cast<int>(p.height));
	blog(LOG_INFO, "%s", log.text);
	dstr_free(&log);
	info("debug info:");
}

void load_settings(qsv_instance *q, vek_data_t *settings)
{
	upgrade_latency(settings);
	upgrade_enhancements(settings);

	const char *target_usage = vek_data_get_string(settings, "target_usage");
	const char *profile = vek_data_get_string(settings, "profile");
	const char *rate_control = vek_data_get_string(settings, "rate_control");
	const char *latency = vek_data_get_string(settings, "latency");
	const qsv_numbers n = read_numbers(settings);
	const bool cbr = vek_data_get_bool(settings, "cbr");
	const bool enhancements = vek_data_get_bool(settings, "enhancements");

	qsv_params &p = q->params;
	map_text(target_usages, target_usage, p.target_usage);
	map_text(profiles, profile, p.profile);
	map_text(rate_controls, rate_control, p.rate_control);
	if (cbr) {
		warn("\"cbr\" setting has been deprecated for all encoders!  Please set "
		     "\"rate_control\" to \"CBR\" instead.  Forcing CBR mode.  (Note to all: this "
		     "is why you shouldn't use strings for common settings)");
		rate_control = "CBR";
		p.rate_control = 1;
	}

	const video_output_info *voi = video_output_get_info(vek_encoder_video(q->encoder));
	set_latency(p, latency, voi->fps_num / voi->fps_den);
	set_numbers(q, n, voi);
	p.mbbrc = enhancements;
	p.cqm = enhancements;
	log_settings(q, rate_control, voi);
}

void qsv_destroy(void *data)
{
	auto *q = static_cast<qsv_instance *>(data);
	if (!q)
		return;
	if (q->session) {
		std::lock_guard lock(qsv_module_lock);
		qsv_session_close(q->session);
	}
	delete q;
}

void *qsv_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	auto *q = new qsv_instance;
	q->encoder = encoder;

	const video_output_info *voi = video_output_get_info(vek_encoder_video(encoder));
	const char *refusal = nullptr;
	if (voi->format == VIDEO_FORMAT_I010 || voi->format == VIDEO_FORMAT_P010)
		refusal = "10bitUnsupportedAvc";
	else if (voi->colorspace == VIDEO_CS_2100_PQ || voi->colorspace == VIDEO_CS_2100_HLG)
		refusal = "8bitUnsupportedHdr";
	if (refusal) {
		const char *text = vek_module_text(refusal);
		vek_encoder_set_last_error(encoder, text);
		do_log(LOG_ERROR, "%s", text);
		delete q;
		return nullptr;
	}

	load_settings(q, settings);
	{
		std::lock_guard lock(qsv_module_lock);
		q->session = qsv_session_open(q->params);
	}
	if (q->session) {
		uint8_t *sps = nullptr, *pps = nullptr;
		uint16_t sps_len = 0, pps_len = 0;
		qsv_session_get_headers(q->session, &sps, &pps, &sps_len, &pps_len);
		if (sps && sps_len)
			q->extra_data.insert(q->extra_data.end(), sps, sps + sps_len);
		if (pps && pps_len)
			q->extra_data.insert(q->extra_data.end(), pps, pps + pps_len);
	} else {
		warn("qsv failed to load");
	}

	uint16_t major = 0, minor = 0;
	qsv_api_version(&major, &minor);
	blog(LOG_INFO, "\tmajor:          %d\n\tminor:          %d", major, minor);
	if (major == 1 && minor < 7) {
		const int gop = static_cast<int>(static_cast<float>(q->params.keyint_sec) *
						 static_cast<float>(q->params.fps_num) /
						 static_cast<float>(q->params.fps_den));
		const int interval = q->params.bframes + 1;
		q->pts2dts_shift = gop % interval;
		blog(LOG_INFO, "\tinterval:       %d\n\tGopPictSize:    %d\n\tg_pts2dtsShift: %d",
		     interval, gop, static_cast<int>(q->pts2dts_shift));
	}
	if (!q->session) {
		delete q;
		return nullptr;
	}
	q->first_packet = true;
	return q;
}

/* Adapter 0 must be Intel's, the core must make NV12 textures and the
 * encoder must not scale; otherwise the soft kind takes over. */
void *qsv_create_tex(vek_data_t *settings, vek_encoder_t *encoder)
{
	/* no shared Direct3D 11 texture reaches a VA-API session */
	if (!d3d11_sessions) {
		blog(LOG_INFO, ">>> VA-API sessions take raw frames, fall back to old qsv encoder");
		return vek_encoder_create_rerouted(encoder, "vek_qsv11_soft");
	}
	typedef HRESULT (*create_factory1_t)(REFIID riid, void **factory);
	auto fall_back = [encoder] {
		blog(LOG_INFO, ">>> app not on intel GPU, fall back to old qsv encoder");
		return vek_encoder_create_rerouted(encoder, "vek_qsv11_soft");
	};
	void *lib = dlopen(qsv_dxgi_library, RTLD_NOW | RTLD_NOLOAD);
	if (!lib)
		lib = dlopen(qsv_dxgi_library, RTLD_NOW);
	if (!lib) {
		blog(LOG_INFO, "Failed to load %s", "DXGI.dll");
		return fall_back();
	}
	auto create = reinterpret_cast<create_factory1_t>(dlsym(lib, "CreateDXGIFactory1"));
	if (!create) {
		blog(LOG_INFO, "Failed to load D3D11/DXGI procedures");
		return fall_back();
	}
	IDXGIFactory1 *factory = nullptr;
	if (FAILED(create(IID_PPV_ARGS(&factory))) || !factory) {
		blog(LOG_INFO, "CreateDXGIFactory1 failed");
		return fall_back();
	}
	IDXGIAdapter *adapter = nullptr;
	const HRESULT enumerated = factory->EnumAdapters(0, &adapter);
	factory->Release();
	if (FAILED(enumerated) || !adapter) {
		blog(LOG_INFO, "EnumAdapters failed");
		return fall_back();
	}
	DXGI_ADAPTER_DESC desc = {};
	const HRESULT described = adapter->GetDesc(&desc);
	adapter->Release();
	if (FAILED(described)) {
		blog(LOG_INFO, "GetDesc failed");
		return fall_back();
	}
	if (desc.VendorId != 0x8086)
		return fall_back();
	if (!vek_nv12_tex_active()) {
		blog(LOG_INFO, ">>> nv12 tex not active, fall back to old qsv encoder");
		return vek_encoder_create_rerouted(encoder, "vek_qsv11_soft");
	}
	if (vek_encoder_scaling_enabled(encoder)) {
		blog(LOG_INFO, ">>> encoder scaling active, fall back to old qsv encoder");
		return vek_encoder_create_rerouted(encoder, "vek_qsv11_soft");
	}
	blog(LOG_INFO, ">>> new qsv encoder");
	return qsv_create(settings, encoder);
}

int64_t to_frame_pts(int64_t ts, int64_t num, int64_t den)
{
	const int64_t s = ts < 0 ? -1 : 1;
	return den * ((ts * num + s * den * 45000) / (den * 90000));
}

void make_packet(qsv_instance *q, mfxBitstream *bs, encoder_packet *packet)
{
	const video_output_info *voi = video_output_get_info(vek_encoder_video(q->encoder));
	const int64_t num = voi->fps_num, den = voi->fps_den;
	const int64_t D = q->params.fps_den;

	q->packet.assign(bs->Data + bs->DataOffset, bs->Data + bs->DataOffset + bs->DataLength);
	packet->data = q->packet.data();
	packet->size = q->packet.size();
	packet->type = VEK_ENCODER_VIDEO;
	packet->pts = to_frame_pts(static_cast<int64_t>(bs->TimeStamp), num, den);
	packet->keyframe = (bs->FrameType & MFX_FRAMETYPE_IDR) != 0;

	uint8_t ref_bits;
	if (bs->FrameType & MFX_FRAMETYPE_I) {
		packet->priority = VEK_NAL_PRIORITY_HIGHEST;
		ref_bits = 0x60;
	} else if (bs->FrameType & (MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF)) {
		packet->priority = VEK_NAL_PRIORITY_HIGH;
		ref_bits = 0x40;
	} else {
		packet->priority = VEK_NAL_PRIORITY_DISPOSABLE;
		ref_bits = 0x00;
	}

	qsv_set_slice_ref_bits(q->packet.data(), q->packet.size(), ref_bits);

	if (q->pts2dts_shift == -1) {
		packet->dts = to_frame_pts(bs->DecodeTimeStamp, num, den);
	} else {
		if (q->first_packet)
			packet->dts = packet->pts - 3 * D;
		else if (bs->FrameType & MFX_FRAMETYPE_P)
			packet->dts = packet->pts - 10 * D;
		else
			packet->dts = q->prev_dts + D;
		q->prev_dts = packet->dts;
	}
	bs->DataLength = 0;
	q->first_packet = false;
}

int64_t to_90k(qsv_instance *q, int64_t pts)
{
	const video_output_info *voi = video_output_get_info(vek_encoder_video(q->encoder));
	return pts * 90000 / static_cast<int64_t>(voi->fps_num);
}

/* The packet of an encode call's bitstream, if one came back. Under the
 * module lock. */
bool hand_out(qsv_instance *q, int ret, mfxBitstream *bs, encoder_packet *packet, bool *received)
{
	if (ret < 0) {
		warn("encode failed");
		return false;
	}
	*received = bs && bs->DataLength;
	if (*received)
		make_packet(q, bs, packet);
	return true;
}

bool qsv_encode(void *data, encoder_frame *frame, encoder_packet *packet, bool *received)
{
	auto *q = static_cast<qsv_instance *>(data);
	if (!frame || !packet || !received)
		return false;
	std::lock_guard lock(qsv_module_lock);
	mfxBitstream *bs = nullptr;
	const int ret =
	    qsv_session_encode_frame(q->session, to_90k(q, frame->pts), frame->data[0],
				     frame->data[1], frame->linesize[0], frame->linesize[1], &bs);
	return hand_out(q, ret, bs, packet, received);
}

bool qsv_encode_tex(void *data, uint32_t handle, int64_t pts, uint64_t lock_key, uint64_t *next_key,
		    encoder_packet *packet, bool *received)
{
	auto *q = static_cast<qsv_instance *>(data);
	if (handle == 0xFFFFFFFF) {
		warn("Encode failed: bad texture handle");
		*next_key = lock_key;
		return false;
	}
	if (!packet || !received)
		return false;
	std::lock_guard lock(qsv_module_lock);
	mfxBitstream *bs = nullptr;
	const int ret =
	    qsv_session_encode_texture(q->session, to_90k(q, pts), handle, lock_key, next_key, &bs);
	return hand_out(q, ret, bs, packet, received);
}

bool qsv_update(void *data, vek_data_t *settings)
{
	auto *q = static_cast<qsv_instance *>(data);
	load_settings(q, settings);
	std::lock_guard lock(qsv_module_lock);
	const int ret = qsv_session_reconfigure(q->session, q->params);
	if (ret) {
		warn("Failed to reconfigure: %d", ret);
		return false;
	}
	return true;
}

bool qsv_extra_data(void *data, uint8_t **extra_data, size_t *size)
{
	auto *q = static_cast<qsv_instance *>(data);
	if (!q->session)
		return false;
	*extra_data = q->extra_data.data();
	*size = q->extra_data.size();
	return true;
}

/* No SEI: a stray byte put before the first keyframe is no NAL unit, and
 * containers that take length-prefixed NAL units misread it. */
bool qsv_sei(void *, uint8_t **sei, size_t *size)
{
	*sei = nullptr;
	*size = 0;
	return false;
}

void qsv_video_info(void *data, video_scale_info *info)
{
	auto *q = static_cast<qsv_instance *>(data);
	info->format = VIDEO_FORMAT_NV12;
	info->width = vek_encoder_get_width(q->encoder);
	info->height = vek_encoder_get_height(q->encoder);
	const int platform = qsv_cpu_platform();
	if (platform >= 1 && platform <= 3) {
		if (info->width > 1920)
			info->width = 1920;
		if (info->height > 1200)
			info->height = 1200;
	}
}

vek_encoder_info kind(const char *id)
{
	vek_encoder_info info = {};
	info.id = id;
	info.type = VEK_ENCODER_VIDEO;
	info.codec = "h264";
	info.get_name = qsv_getname;
	info.destroy = qsv_destroy;
	info.get_defaults = qsv_defaults;
	info.get_properties = qsv_properties;
	info.update = qsv_update;
	info.get_extra_data = qsv_extra_data;
	info.get_sei_data = qsv_sei;
	info.get_video_info = qsv_video_info;
	return info;
}

} // namespace

bool vek_module_load(void)
{
	if (!qsv_mfx_bind(QSV_MFX_LIBRARY))
		return true;
	mfxVersion version = {{0, 1}};
	mfxSession session = nullptr;
	bool texture = true;
	d3d11_sessions = true;
	mfxStatus status =
	    qsv_sdk.Init(MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11, &version, &session);
	if (status != MFX_ERR_NONE) {
		texture = false;
		d3d11_sessions = false;
		session = nullptr;
		status =
		    qsv_sdk.Init(MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D9, &version, &session);
	}
	/* The one device kind of a Linux runtime. The texture kind is the one
	 * the program offers; here it always hands over to the soft kind. */
	if (status != MFX_ERR_NONE) {
		session = nullptr;
		status =
		    qsv_sdk.Init(MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI, &version, &session);
		texture = status == MFX_ERR_NONE;
		if (status != MFX_ERR_NONE)
			blog(LOG_INFO,
			     "[qsv] No Quick Sync session: MFXInit answered %d through "
			     "Direct3D 11, Direct3D 9 and VA-API",
			     static_cast<int>(status));
	}
	if (status == MFX_ERR_NONE) {
		vek_encoder_info soft = kind("vek_qsv11_soft");
		soft.create = qsv_create;
		soft.encode = qsv_encode;
		soft.caps = VEK_ENCODER_CAP_DYN_BITRATE | VEK_ENCODER_CAP_INTERNAL;
		vek_register_encoder(&soft);
		if (texture) {
			vek_encoder_info tex = kind("vek_qsv11");
			tex.create = qsv_create_tex;
			tex.encode_texture = qsv_encode_tex;
			tex.caps = VEK_ENCODER_CAP_PASS_TEXTURE | VEK_ENCODER_CAP_DYN_BITRATE;
			vek_register_encoder(&tex);
		}
	}
	if (session)
		qsv_sdk.Close(session);
	return true;
}
