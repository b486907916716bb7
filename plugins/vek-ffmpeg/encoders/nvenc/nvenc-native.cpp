/* The native NVENC kinds: the runtime set-up shared by the process, the
 * registration with its AV1 probe, creation with its fallback to the
 * library kinds, the encode session and the encoder configuration. */

#include "nvenc-native.h"
#include "nvenc.h"

#include <util/config-file.h>
#include <util/pipe.h>

extern "C" {
#include <libavutil/rational.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

// Gives the text for a key such as "NVENC.OutdatedDriver"; the code below uses it for the errors
// set on the encoder.
const char *ffmpeg_module_text(const char *key);

static char *default_test_program()
{
	// av1_probe passes this pointer to bfree, so any function put into nvenc_test_program must
	// also return memory that bfree can release.
	return os_get_executable_path_ptr("vek-nvenc-test");
}

uint32_t (*nvenc_system_version)(void) = get_win_ver_int;
// Called through pointers, so assigning another function changes every check below. create() needs
// at least one of the two to be true, and the P010 answer also fixes the encoder's bit depth.
bool (*nvenc_nv12_active)(void) = vek_nv12_tex_active;
bool (*nvenc_p010_active)(void) = vek_p010_tex_active;
char *(*nvenc_test_program)(void) = default_test_program;
const char *nvenc_dxgi_library = "libvek-d3d11-gl.so";

namespace zarvik
{

// One function table for all native encoders of the process. It is all null pointers until
// init_nvenc fills it, so nothing may be called through it before init_runtime has succeeded.
NV_ENCODE_API_FUNCTION_LIST nv = {};

namespace
{

/* Guards the runtime set-up and its remembered result; created by the
 * registration, destroyed at module unload. */
std::unique_ptr<std::mutex> setup_mutex;
// setup_done says an attempt was made, setup_ok that it succeeded. Both are read and written with
// setup_mutex held, apart from the reset at unload.
bool setup_done = false;
bool setup_ok = false;

typedef NVENCSTATUS(NVENCAPI *create_instance_t)(NV_ENCODE_API_FUNCTION_LIST *);

// Needs a local variable named enc at the place of use, since the macro takes the encoder's name
// from it.
#define enc_log(level, format, ...)                                                                \
	blog(level, "[zarvik-nvenc: '%s'] " format, vek_encoder_get_name(enc->encoder),            \
	     ##__VA_ARGS__)

// Turns a status into its constant's name by position: the list follows the numeric order of
// NVENCSTATUS from 0, so 15 gives NV_ENC_ERR_INVALID_VERSION. A new entry must go at its own
// number, or every later name shifts.
const char *status_name(NVENCSTATUS status)
{
	static const char *const names[] = {
	    "NV_ENC_SUCCESS",
	    "NV_ENC_ERR_NO_ENCODE_DEVICE",
	    "NV_ENC_ERR_UNSUPPORTED_DEVICE",
	    "NV_ENC_ERR_INVALID_ENCODERDEVICE",
	    "NV_ENC_ERR_INVALID_DEVICE",
	    "NV_ENC_ERR_DEVICE_NOT_EXIST",
	    "NV_ENC_ERR_INVALID_PTR",
	    "NV_ENC_ERR_INVALID_EVENT",
	    "NV_ENC_ERR_INVALID_PARAM",
	    "NV_ENC_ERR_INVALID_CALL",
	    "NV_ENC_ERR_OUT_OF_MEMORY",
	    "NV_ENC_ERR_ENCODER_NOT_INITIALIZED",
	    "NV_ENC_ERR_UNSUPPORTED_PARAM",
	    "NV_ENC_ERR_LOCK_BUSY",
	    "NV_ENC_ERR_NOT_ENOUGH_BUFFER",
	    "NV_ENC_ERR_INVALID_VERSION",
	    "NV_ENC_ERR_MAP_FAILED",
	    "NV_ENC_ERR_NEED_MORE_INPUT",
	    "NV_ENC_ERR_ENCODER_BUSY",
	    "NV_ENC_ERR_EVENT_NOT_REGISTERD",
	    "NV_ENC_ERR_GENERIC",
	    "NV_ENC_ERR_INCOMPATIBLE_CLIENT_KEY",
	    "NV_ENC_ERR_UNIMPLEMENTED",
	    "NV_ENC_ERR_RESOURCE_REGISTER_FAILED",
	    "NV_ENC_ERR_RESOURCE_NOT_REGISTERED",
	    "NV_ENC_ERR_RESOURCE_NOT_MAPPED",
	};
	// The unsigned cast turns a negative status into a huge index, so one comparison catches both
	// ends of the range.
	const unsigned index = (unsigned)status;
	return index < sizeof(names) / sizeof(names[0]) ? names[index] : "Unknown Error";
}

uint32_t interface_of(codec_number codec)
{
	// Every structure an encoder hands to the runtime must carry the interface its session was
	// opened with. AV1 needs 12.0 for its configuration record; H.264 and HEVC stay at the
	// packaged header's 11.1.
	return codec == codec_av1 ? nvenc_interface_12_0 : nvenc_interface_11_1;
}

/* Under setup_mutex, once per process; later callers get the first result
 * without a new error text. */
bool init_nvenc(vek_encoder_t *encoder)
{
	if (setup_done)
		return setup_ok;
	// Marked before the work starts, so each early return below is remembered as a failure:
	// setup_ok stays false and later callers get that at once.
	setup_done = true;

	nvenc_runtime_load();
	const uint32_t version = nvenc_max_supported_version();
	// The loader's own outcome is not looked at; a version of 0 is what stops the set-up here.
	if (version == 0) {
		vek_encoder_set_last_error(encoder,
					   "Missing NvEncodeAPIGetMaxSupportedVersion, "
					   "check your video card drivers are up to date.");
		return false;
	}
	// The number is major × 16 + minor, so 0xB0 is 11.0 and the lowest version to pass this check
	// is 11.1, or 0xB1.
	if (version <= 0xB0) {
		vek_encoder_set_last_error(encoder, ffmpeg_module_text("NVENC.OutdatedDriver"));
		blog(LOG_ERROR, "[zarvik-nvenc] Current driver version does not support this NVENC "
				"version, please upgrade your driver");
		return false;
	}
	auto create = reinterpret_cast<create_instance_t>(nvenc_create_instance_entry());
	if (!create) {
		vek_encoder_set_last_error(encoder, "Missing NvEncodeAPICreateInstance, check your "
						    "video card drivers are up to date.");
		return false;
	}
	nv = {};
	nv.version = nvenc_struct_version(NV_ENCODE_API_FUNCTION_LIST_VER, nvenc_interface_12_0);
	// The null session keeps nv_failed from asking the runtime for a session's error string, as
	// there is no session yet.
	if (nv_failed(encoder, nullptr, create(&nv), "init_nvenc_internal",
		      "nv_create_instance(&nv)"))
		return false;
	setup_ok = true;
	return true;
}

// First step of building an encoder: makes sure the shared table is filled, then tries the codec's
// own interface version. The process set-up runs once, the second check for each encoder.
bool init_runtime(nvenc_encoder *enc)
{
	// The mutex exists only between registration and unload; outside that time no encoder can be
	// built.
	if (!setup_mutex)
		return false;
	{
		// Held across the whole set-up, so two encoders created at once cannot both fill nv; the
		// second waits and then reads the remembered result.
		std::lock_guard lock(*setup_mutex);
		if (!init_nvenc(enc->encoder))
			return false;
	}
	/* a check that the runtime takes the codec's interface */
	auto create = reinterpret_cast<create_instance_t>(nvenc_create_instance_entry());
	// A throwaway table: only the status of filling it matters, and calls go on through the shared
	// nv.
	NV_ENCODE_API_FUNCTION_LIST init = {};
	init.version = nv_version(enc, NV_ENCODE_API_FUNCTION_LIST_VER);
	return !nv_failed(enc->encoder, nullptr, create(&init), "nvenc_create_internal",
			  "nv_create_instance(&init)");
}

/* The layer library stands in for both DXGI and Direct3D 11; it stays
 * loaded for the process. */
void *layer_library(nvenc_encoder *enc)
{
	// RTLD_NOLOAD gives a handle only when the library is already in the process, so a copy loaded
	// earlier is reused and os_dlopen is the second choice. Handles are not closed here, which
	// keeps the function addresses taken from them valid.
	void *lib = dlopen(nvenc_dxgi_library, RTLD_NOW | RTLD_NOLOAD);
	if (!lib)
		lib = os_dlopen(nvenc_dxgi_library);
	if (!lib)
		enc_log(LOG_ERROR, "Failed to load %s", nvenc_dxgi_library);
	return lib;
}

// Creates the Direct3D device that the encode session is opened on. Factory and adapter are needed
// only on the way and are released here; device and context stay in enc.
bool init_d3d11(nvenc_encoder *enc)
{
	typedef HRESULT (*create_factory_t)(REFIID, void **);
	typedef decltype(&D3D11CreateDevice) create_device_t;

	void *dxgi = layer_library(enc);
	void *d3d11 = dxgi ? layer_library(enc) : nullptr;
	if (!dxgi || !d3d11)
		return false;
	auto create_factory = reinterpret_cast<create_factory_t>(dlsym(dxgi, "CreateDXGIFactory1"));
	auto create_device = reinterpret_cast<create_device_t>(dlsym(d3d11, "D3D11CreateDevice"));
	if (!create_factory || !create_device) {
		enc_log(LOG_ERROR, "Failed to load D3D11/DXGI procedures");
		return false;
	}

	IDXGIFactory1 *factory = nullptr;
	HRESULT hr = create_factory(IID_PPV_ARGS(&factory));
	if (FAILED(hr)) {
		// The cast through uint32_t drops the sign extension, so a negative HRESULT prints as
		// eight hex digits where long has 64 bits.
		enc_log(LOG_ERROR, "%s: %s: 0x%08lX", "init_d3d11", "CreateDXGIFactory1 failed",
			(unsigned long)(uint32_t)hr);
		return false;
	}
	IDXGIAdapter *adapter = nullptr;
	// Adapter 0 is the only one tried, which is why create() sends any other "gpu" setting to the
	// library kinds.
	hr = factory->EnumAdapters(0, &adapter);
	// Released before the result is checked, so both paths let go of it; an adapter that was found
	// holds its own reference.
	factory->Release();
	if (FAILED(hr)) {
		enc_log(LOG_ERROR, "%s: %s: 0x%08lX", "init_d3d11", "EnumAdapters failed",
			(unsigned long)(uint32_t)hr);
		return false;
	}
	// Direct3D 11 requires the driver type UNKNOWN when an adapter is given; a hardware type
	// together with an adapter is refused.
	hr = create_device(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
			   D3D11_SDK_VERSION, &enc->device, nullptr, &enc->context);
	adapter->Release();
	if (FAILED(hr)) {
		enc_log(LOG_ERROR, "%s: %s: 0x%08lX", "init_d3d11", "D3D11CreateDevice failed",
			(unsigned long)(uint32_t)hr);
		return false;
	}
	return true;
}

// Opens a session on enc->device, so init_d3d11 must have succeeded. It is also called a second
// time when creation retries without psycho AQ, on the same device.
bool init_session(nvenc_encoder *enc)
{
	NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS params = {};
	params.version = nv_version(enc, NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER);
	params.device = enc->device;
	params.deviceType = NV_ENC_DEVICE_TYPE_DIRECTX;
	// Must name the same interface as the version fields that nv_version builds, hence
	// interface_of in both places.
	params.apiVersion = interface_of(enc->codec);
	return !nv_failed(enc->encoder, nullptr,
			  nv.nvEncOpenEncodeSessionEx(&params, &enc->session), "init_session",
			  "nv.nvEncOpenEncodeSessionEx(&params, &enc->session)");
}

// Asks the GPU about one ability for this encoder's codec. The status is not examined: value
// starts at 0, so a query that writes nothing reads as "not supported", as does a missing session.
int get_cap(nvenc_encoder *enc, NV_ENC_CAPS cap)
{
	if (!enc->session)
		return 0;
	NV_ENC_CAPS_PARAM param = {};
	param.version = nv_version(enc, NV_ENC_CAPS_PARAM_VER);
	param.capsToQuery = cap;
	int value = 0;
	nv.nvEncGetEncodeCaps(enc->session, enc->codec_guid, &param, &value);
	return value;
}

struct colour_values {
	uint32_t primaries, transfer, matrix;
};

/* Rec. 601, default and Rec. 709, sRGB, then PQ and HLG when allowed. */
bool colour_of(enum video_colorspace space, bool hdr_allowed, colour_values *out)
{
	switch (space) {
	case VIDEO_CS_601:
		*out = {6, 6, 6};
		return true;
	case VIDEO_CS_DEFAULT:
	case VIDEO_CS_709:
		*out = {1, 1, 1};
		return true;
	case VIDEO_CS_SRGB:
		*out = {1, 13, 1};
		return true;
	case VIDEO_CS_2100_PQ:
		*out = {9, 16, 9};
		return hdr_allowed;
	case VIDEO_CS_2100_HLG:
		*out = {9, 18, 9};
		return hdr_allowed;
	}
	return false;
}

// What init_encoder_base hands on to the codec's own step: the rate control name as a copy,
// whether the encode really is lossless, and the group length in frames.
struct base_settings {
	std::string rc;
	bool lossless = false;
	int gop = 0;
};

const GUID *preset_guid(int number)
{
	static const GUID *const presets[] = {&NV_ENC_PRESET_P1_GUID, &NV_ENC_PRESET_P2_GUID,
					      &NV_ENC_PRESET_P3_GUID, &NV_ENC_PRESET_P4_GUID,
					      &NV_ENC_PRESET_P5_GUID, &NV_ENC_PRESET_P6_GUID,
					      &NV_ENC_PRESET_P7_GUID};
	// Out-of-range numbers go to the nearest end, 0 to P1 and 9 to P7, so the index stays within
	// the seven entries.
	return presets[std::clamp(number, 1, 7) - 1];
}

// An old preset name translated into a P number for each codec, a tuning and a multipass mode.
// "default", for example, means P3 for H.264 but P5 for HEVC.
struct legacy_preset {
	const char *name;
	int h264, hevc;
	NV_ENC_TUNING_INFO tuning;
	NV_ENC_MULTI_PASS multipass;
};

const legacy_preset legacy_presets[] = {
    {"mq", 5, 6, NV_ENC_TUNING_INFO_HIGH_QUALITY, NV_ENC_TWO_PASS_QUARTER_RESOLUTION},
    {"hq", 5, 6, NV_ENC_TUNING_INFO_HIGH_QUALITY, NV_ENC_MULTI_PASS_DISABLED},
    {"default", 3, 5, NV_ENC_TUNING_INFO_HIGH_QUALITY, NV_ENC_MULTI_PASS_DISABLED},
    {"hp", 1, 1, NV_ENC_TUNING_INFO_HIGH_QUALITY, NV_ENC_MULTI_PASS_DISABLED},
    {"ll", 3, 3, NV_ENC_TUNING_INFO_LOW_LATENCY, NV_ENC_MULTI_PASS_DISABLED},
    {"llhq", 4, 4, NV_ENC_TUNING_INFO_LOW_LATENCY, NV_ENC_MULTI_PASS_DISABLED},
    {"llhp", 2, 2, NV_ENC_TUNING_INFO_LOW_LATENCY, NV_ENC_MULTI_PASS_DISABLED},
};

const char *codec_text(codec_number codec)
{
	switch (codec) {
	case codec_h264:
		return "H264";
	case codec_hevc:
		return "HEVC";
	case codec_av1:
		return "AV1";
	}
	return "Unknown";
}

/* The settings the base configuration reads. */
struct base_options {
	const char *rc;
	int bitrate, max_bitrate, cqp, keyint_sec;
	nvenc_preset_texts texts;
	bool lookahead_wanted;
};

// Reads the settings in one place, so the steps of init_encoder_base work from the same values.
// Bitrates are in kilobits per second and keyint_sec in seconds; they are converted where they are
// used.
base_options read_base_options(vek_data_t *settings)
{
	base_options o;
	o.rc = vek_data_get_string(settings, "rate_control");
	o.bitrate = (int)vek_data_get_int(settings, "bitrate");
	o.max_bitrate = (int)vek_data_get_int(settings, "max_bitrate");
	o.cqp = (int)vek_data_get_int(settings, "cqp");
	o.keyint_sec = (int)vek_data_get_int(settings, "keyint_sec");
	o.texts = nvenc_read_preset_texts(settings);
	o.lookahead_wanted = vek_data_get_bool(settings, "lookahead");
	return o;
}

// Starts as P5, high quality, single pass, and those values remain for every setting text that
// choose_preset does not recognise.
struct preset_choice {
	int number = 5;
	NV_ENC_TUNING_INFO tuning = NV_ENC_TUNING_INFO_HIGH_QUALITY;
	NV_ENC_MULTI_PASS passes = NV_ENC_MULTI_PASS_DISABLED;
};

/* "p1" to "p7" with its tuning and passes; a legacy preset, set by the user
 * without a new one, still decides all three for H.264 and HEVC. */
preset_choice choose_preset(const nvenc_encoder *enc, vek_data_t *settings,
			    const nvenc_preset_texts &texts)
{
	preset_choice c;
	// Accepts exactly "p1" to "p7" in lower case: "p4" gives '4' - '0' = 4, while "P4", "p9" or an
	// empty text keep 5.
	if (strlen(texts.preset2) == 2 && texts.preset2[0] == 'p' && texts.preset2[1] >= '1' &&
	    texts.preset2[1] <= '7')
		c.number = texts.preset2[1] - '0';
	if (astrcmpi(texts.tune, "ll") == 0)
		c.tuning = NV_ENC_TUNING_INFO_LOW_LATENCY;
	else if (astrcmpi(texts.tune, "ull") == 0)
		c.tuning = NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY;
	if (astrcmpi(texts.multipass, "qres") == 0)
		c.passes = NV_ENC_TWO_PASS_QUARTER_RESOLUTION;
	else if (astrcmpi(texts.multipass, "fullres") == 0)
		c.passes = NV_ENC_TWO_PASS_FULL_RESOLUTION;

	// The old names are considered only if the user set "preset" and did not set "preset2"; AV1
	// has no old names to honour.
	if (enc->codec == codec_av1 || !vek_data_has_user_value(settings, "preset") ||
	    vek_data_has_user_value(settings, "preset2"))
		return c;
	// A match replaces number, tuning and passes together, including what "tune" and "multipass"
	// chose above. A name that is not in the table leaves the choice as it was.
	for (const legacy_preset &l : legacy_presets)
		if (astrcmpi(texts.preset, l.name) == 0) {
			c.number = enc->codec == codec_hevc ? l.hevc : l.h264;
			c.tuning = l.tuning;
			c.passes = l.multipass;
			break;
		}
	return c;
}

/* Lossless asked for: its tuning when the GPU has it, else the default
 * preset with a warning. Returns whether the encode is lossless. */
bool choose_lossless(nvenc_encoder *enc, const char *rc, preset_choice &c)
{
	// Must run before load_preset_config, because the tuning picked here selects which preset
	// configuration is fetched.
	if (astrcmpi(rc, "lossless") != 0)
		return false;
	if (get_cap(enc, NV_ENC_CAPS_SUPPORT_LOSSLESS_ENCODE)) {
		c.tuning = NV_ENC_TUNING_INFO_LOSSLESS;
		c.passes = NV_ENC_MULTI_PASS_DISABLED;
		return true;
	}
	// The rate control text still says "lossless" after this, so set_rate_control takes its
	// constant QP branch with the "cqp" setting in place of QP 0.
	enc_log(LOG_WARNING, "lossless encode is not supported, ignoring");
	c.number = 5;
	c.tuning = NV_ENC_TUNING_INFO_HIGH_QUALITY;
	c.passes = NV_ENC_TWO_PASS_QUARTER_RESOLUTION;
	return false;
}

/* The preset's configuration as the start of ours. */
bool load_preset_config(nvenc_encoder *enc, const preset_choice &c)
{
	NV_ENC_PRESET_CONFIG preset_config = {};
	preset_config.version = nv_version(enc, NV_ENC_PRESET_CONFIG_VER);
	// The nested configuration carries its own version field; the runtime checks it as well as the
	// outer one, so both must be filled.
	preset_config.presetCfg.version = nv_version(enc, NV_ENC_CONFIG_VER);
	if (nv_failed(enc->encoder, enc->session,
		      nv.nvEncGetEncodePresetConfigEx(enc->session, enc->codec_guid,
						      *preset_guid(c.number), c.tuning,
						      &preset_config),
		      "init_encoder_base", "nvEncGetEncodePresetConfig"))
		return false;
	// Overwrites the whole configuration, so every change to enc->config has to come after this
	// call. On the retry without psycho AQ it also wipes what the first attempt wrote.
	enc->config = preset_config.presetCfg;
	return true;
}

/* The session's initialisation: size, aspect (reduced for H.264 and HEVC),
 * rate, preset and tuning; the group length and B-frames into the config. */
void set_init_params(nvenc_encoder *enc, const struct video_output_info *voi,
		     const preset_choice &c, int gop)
{
	int dar_w = (int)enc->cx, dar_h = (int)enc->cy;
	// Brings the size to its smallest ratio, 1920 × 1080 to 16:9. For AV1 the display aspect stays
	// at the plain frame size.
	if (enc->codec != codec_av1)
		av_reduce(&dar_w, &dar_h, enc->cx, enc->cy, 1024 * 1024);

	NV_ENC_INITIALIZE_PARAMS &params = enc->params;
	params = {};
	params.version = nv_version(enc, NV_ENC_INITIALIZE_PARAMS_VER);
	params.encodeGUID = enc->codec_guid;
	params.presetGUID = *preset_guid(c.number);
	params.encodeWidth = enc->cx;
	params.encodeHeight = enc->cy;
	params.darWidth = (uint32_t)dar_w;
	params.darHeight = (uint32_t)dar_h;
	params.frameRateNum = voi->fps_num;
	params.frameRateDen = voi->fps_den;
	// Synchronous mode, with the picture types left to the encoder by the next line.
	params.enableEncodeAsync = 0;
	params.enablePTD = 1;
	// A pointer, not a copy: the later steps still change enc->config, and the runtime sees those
	// changes when nvEncInitializeEncoder is called. The encoder object must therefore stay at its
	// address.
	params.encodeConfig = &enc->config;
	params.tuningInfo = c.tuning;
	enc->config.gopLength = (uint32_t)gop;
	// Distance from one P-frame to the next: no B-frames gives 1, two B-frames give 3.
	// set_buffers_and_lookahead computes with this value, so it must be set first.
	enc->config.frameIntervalP = (int32_t)(enc->bframes + 1);
}

/* The output buffers, and lookahead when the GPU has it and the settings or
 * the preset ask for it and the buffers leave room for its depth. Returns
 * whether lookahead is on. */
bool set_buffers_and_lookahead(nvenc_encoder *enc, bool lookahead_wanted)
{
	NV_ENC_RC_PARAMS &rc_params = enc->config.rcParams;
	const bool preset_lookahead = rc_params.enableLookahead != 0;
	bool use_lookahead =
	    get_cap(enc, NV_ENC_CAPS_SUPPORT_LOOKAHEAD) && (lookahead_wanted || preset_lookahead);
	// A preset that already enables lookahead brings its own depth; when only the settings ask for
	// it, the depth starts at 8.
	if (use_lookahead)
		enc->lookahead_depth = preset_lookahead ? rc_params.lookaheadDepth : 8;

	const int interval = enc->config.frameIntervalP;
	// Four buffers for each P interval, or enough for the lookahead if that is more. With two
	// B-frames the interval is 3: 12 buffers without lookahead, 8 + 3 + 5 = 16 with it, and never
	// more than 64.
	int buf_count = std::max(4, 4 * interval);
	if (use_lookahead)
		buf_count = std::max(buf_count, (int)enc->lookahead_depth + interval + 5);
	buf_count = std::min(buf_count, 64);
	enc->buf_count = (uint32_t)buf_count;
	enc->output_delay = enc->buf_count - 1;

	// What the delay leaves for lookahead. 16 buffers and interval 3 give 15 - 3 - 4 = 8, the
	// depth asked for. With four B-frames the interval is 5 and there are 20 buffers, so 19 - 5 -
	// 4 = 10 and the depth grows from 8 to 10.
	const int bound = (int)enc->output_delay - interval - 4;
	if (use_lookahead && bound >= 0) {
		rc_params.enableLookahead = 1;
		enc->lookahead_depth = std::max(enc->lookahead_depth, (uint32_t)bound);
		rc_params.lookaheadDepth = (uint16_t)enc->lookahead_depth;
		rc_params.disableIadapt = 0;
		rc_params.disableBadapt = 0;
		return true;
	}
	// Cleared explicitly, because the preset's configuration may have switched lookahead on.
	rc_params.enableLookahead = 0;
	enc->lookahead_depth = 0;
	return false;
}

void set_psycho_aq(nvenc_encoder *enc, bool psycho_aq)
{
	NV_ENC_RC_PARAMS &rc_params = enc->config.rcParams;
	// Where the GPU can do temporal AQ, both AQ switches follow the setting, so false also turns
	// off what the preset had on. Where it cannot, the preset's values stay and only a warning is
	// given.
	if (get_cap(enc, NV_ENC_CAPS_SUPPORT_TEMPORAL_AQ)) {
		rc_params.enableAQ = psycho_aq;
		rc_params.aqStrength = 8;
		rc_params.enableTemporalAQ = psycho_aq;
	} else if (psycho_aq) {
		enc_log(LOG_WARNING,
			"Ignoring Psycho Visual Tuning request since GPU is not capable");
	}
}

/* Constant QP (lossless: QP 0; AV1's scale is four times H.264's), else VBR
 * or CBR with the chosen passes. Returns the bitrate the log shows. */
int set_rate_control(nvenc_encoder *enc, const base_options &o, bool lossless,
		     NV_ENC_MULTI_PASS passes)
{
	NV_ENC_RC_PARAMS &rc_params = enc->config.rcParams;
	// "lossless" arrives here both when it is granted and when the GPU refused it; the lossless
	// flag tells the two apart.
	if (astrcmpi(o.rc, "cqp") == 0 || astrcmpi(o.rc, "lossless") == 0) {
		const uint32_t qp =
		    lossless ? 0 : (uint32_t)o.cqp * (enc->codec == codec_av1 ? 4 : 1);
		// For AV1 a "cqp" of 20 becomes 80; for H.264 and HEVC it stays 20. The same value is used
		// for I, P and B frames.
		rc_params.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
		rc_params.constQP.qpInterP = qp;
		rc_params.constQP.qpInterB = qp;
		rc_params.constQP.qpIntra = qp;
		// There is no bitrate to change in constant QP. This overrides what init_encoder_base
		// stored just before, so the call must come after that assignment.
		enc->can_change_bitrate = false;
		rc_params.averageBitRate = 0;
		rc_params.maxBitRate = 0;
		return 0;
	}
	const bool vbr = astrcmpi(o.rc, "VBR") == 0;
	// Any name other than "VBR", "cqp" and "lossless" ends up as CBR.
	rc_params.rateControlMode = vbr ? NV_ENC_PARAMS_RC_VBR : NV_ENC_PARAMS_RC_CBR;
	// From kilobits to bits per second: 6000 becomes 6,000,000. The buffer size below holds one
	// second at the average rate, and only VBR takes its peak from max_bitrate.
	rc_params.averageBitRate = (uint32_t)o.bitrate * 1000;
	rc_params.maxBitRate = (uint32_t)(vbr ? o.max_bitrate : o.bitrate) * 1000;
	rc_params.vbvBufferSize = (uint32_t)o.bitrate * 1000;
	rc_params.multiPass = passes;
	return o.bitrate;
}

/* What every codec configures alike, from the preset the settings name. */
bool init_encoder_base(nvenc_encoder *enc, vek_data_t *settings, bool psycho_aq, base_settings *out)
{
	const base_options o = read_base_options(settings);
	const struct video_output_info *voi =
	    video_output_get_info(vek_encoder_video(enc->encoder));
	enc->cx = voi->width;
	enc->cy = voi->height;

	preset_choice choice = choose_preset(enc, settings, o.texts);
	const bool lossless = choose_lossless(enc, o.rc, choice);
	if (!load_preset_config(enc, choice))
		return false;

	// Multiplies before dividing and cuts the fraction off: 2 seconds at 60/1 give 120 frames, at
	// 30000/1001 they give 59. An interval of 0 means 250 frames, whatever the rate.
	const int gop = o.keyint_sec ? o.keyint_sec * (int)voi->fps_num / (int)voi->fps_den : 250;
	set_init_params(enc, voi, choice, gop);
	const bool use_lookahead = set_buffers_and_lookahead(enc, o.lookahead_wanted);
	set_psycho_aq(enc, psycho_aq);
	// With lookahead on, the bitrate is held fixed for the life of the encoder, even if the GPU
	// could change it.
	enc->can_change_bitrate =
	    get_cap(enc, NV_ENC_CAPS_SUPPORT_DYN_BITRATE_CHANGE) && !use_lookahead;
	const int logged_bitrate = set_rate_control(enc, o, lossless, choice.passes);

	// Shows the preset, tune and multipass texts as the settings hold them, and a bitrate of 0 for
	// constant QP.
	enc_log(LOG_INFO,
		"settings:\n"
		"\tcodec:        %s\n" NVENC_SETTINGS_LOG_RATE_TO_BFRAMES "\tlookahead:    %s\n"
		"\tpsycho_aq:    %s\n",
		codec_text(enc->codec), o.rc, logged_bitrate, o.cqp, gop, o.texts.preset2,
		o.texts.tune, o.texts.multipass, o.texts.profile, (int)enc->cx, (int)enc->cy,
		enc->bframes, use_lookahead ? "true" : "false", psycho_aq ? "true" : "false");

	out->rc = o.rc;
	out->lossless = lossless;
	out->gop = gop;
	return true;
}

/* What H.264 and HEVC set alike: IDR period, header repetition, slices,
 * B-frames kept out of the references, and the VUI's signal type. */
template <class codec_config>
void set_common(codec_config &c, NV_ENC_CONFIG_H264_VUI_PARAMETERS &vui, vek_data_t *settings,
		int gop, const struct video_output_info *voi, bool hdr_allowed)
{
	c.idrPeriod = (uint32_t)gop;
	// When not asked for, all three fields keep the values the preset gave them.
	if (vek_data_get_bool(settings, "repeat_headers")) {
		c.repeatSPSPPS = 1;
		c.outputAUD = 1;
		c.disableSPSPPS = 0;
	}
	// Mode 3 makes the next value a number of slices per picture, here a single one.
	c.sliceMode = 3;
	c.sliceModeData = 1;
	c.useBFramesAsRef = NV_ENC_BFRAME_REF_MODE_DISABLED;

	vui.videoSignalTypePresentFlag = 1;
	vui.videoFullRangeFlag = voi->range == VIDEO_RANGE_FULL;
	vui.colourDescriptionPresentFlag = 1;
	colour_values colour;
	if (colour_of(voi->colorspace, hdr_allowed, &colour)) {
		vui.colourPrimaries = colour.primaries;
		vui.transferCharacteristics = colour.transfer;
		vui.colourMatrix = colour.matrix;
	}
}

// Runs after init_encoder_base and changes only what is special to H.264, then initialises the
// session. HDR colour spaces are refused here by passing false to set_common.
bool init_encoder_h264(nvenc_encoder *enc, vek_data_t *settings, const base_settings &base)
{
	const struct video_output_info *voi =
	    video_output_get_info(vek_encoder_video(enc->encoder));
	NV_ENC_CONFIG &config = enc->config;
	NV_ENC_CONFIG_H264 &h264 = config.encodeCodecConfig.h264Config;
	const char *profile = vek_data_get_string(settings, "profile");

	set_common(h264, h264.h264VUIParameters, settings, base.gop, voi, false);

	// Lossless needs the transform bypass. Otherwise every mode but VBR, constant QP included,
	// gets buffering period messages.
	if (base.lossless)
		h264.qpPrimeYZeroTransformBypassFlag = 1;
	else if (astrcmpi(base.rc.c_str(), "vbr") != 0)
		h264.outputBufferingPeriodSEI = 1;
	h264.outputPictureTimingSEI = 1;

	// A lossless encode with neither "main" nor "baseline" keeps the profile that the preset's
	// configuration brought; all others become High.
	if (astrcmpi(profile, "main") == 0)
		config.profileGUID = NV_ENC_H264_PROFILE_MAIN_GUID;
	else if (astrcmpi(profile, "baseline") == 0)
		config.profileGUID = NV_ENC_H264_PROFILE_BASELINE_GUID;
	else if (!base.lossless)
		config.profileGUID = NV_ENC_H264_PROFILE_HIGH_GUID;

	return !nv_failed(
	    enc->encoder, enc->session, nv.nvEncInitializeEncoder(enc->session, &enc->params),
	    "init_encoder_h264", "nv.nvEncInitializeEncoder(enc->session, &enc->params)");
}

bool init_encoder_hevc(nvenc_encoder *enc, vek_data_t *settings, const base_settings &base)
{
	const struct video_output_info *voi =
	    video_output_get_info(vek_encoder_video(enc->encoder));
	NV_ENC_CONFIG &config = enc->config;
	NV_ENC_CONFIG_HEVC &hevc = config.encodeCodecConfig.hevcConfig;
	NV_ENC_CONFIG_HEVC_VUI_PARAMETERS &vui = hevc.hevcVUIParameters;
	const char *profile = vek_data_get_string(settings, "profile");

	set_common(hevc, vui, settings, base.gop, voi, true);
	// Chroma siting is signalled only for the two HDR spaces; other streams leave it to the
	// decoder's default.
	if (voi->colorspace == VIDEO_CS_2100_PQ || voi->colorspace == VIDEO_CS_2100_HLG) {
		vui.chromaSampleLocationFlag = 1;
		vui.chromaSampleLocationTop = 2;
		vui.chromaSampleLocationBot = 2;
	}
	// Counts bits above 8, so 2 stands for a 10-bit encode. It follows the texture format, not the
	// "profile" setting.
	hevc.pixelBitDepthMinus8 = enc->p010 ? 2 : 0;

	if (astrcmpi(base.rc.c_str(), "cbr") == 0)
		hevc.outputBufferingPeriodSEI = 1;
	hevc.outputPictureTimingSEI = 1;

	// Ten-bit input cannot go into the Main profile, so P010 gets Main 10 whatever the setting
	// says. Asking for "main10" on 8-bit input is granted as well.
	if (astrcmpi(profile, "main10") == 0) {
		config.profileGUID = NV_ENC_HEVC_PROFILE_MAIN10_GUID;
	} else if (enc->p010) {
		blog(LOG_WARNING, "[zarvik-nvenc] Forcing main10 for P010");
		config.profileGUID = NV_ENC_HEVC_PROFILE_MAIN10_GUID;
	} else {
		config.profileGUID = NV_ENC_HEVC_PROFILE_MAIN_GUID;
	}

	return !nv_failed(
	    enc->encoder, enc->session, nv.nvEncInitializeEncoder(enc->session, &enc->params),
	    "init_encoder_hevc", "nv.nvEncInitializeEncoder(enc->session, &enc->params)");
}

bool init_encoder_av1(nvenc_encoder *enc, const base_settings &base)
{
	const struct video_output_info *voi =
	    video_output_get_info(vek_encoder_video(enc->encoder));
	NV_ENC_CONFIG &config = enc->config;
	// A view into config itself, not a copy, so the assignments below land directly in what
	// enc->params points to.
	nvenc_av1_config &av1 = nvenc_av1(config);

	av1.idr_period = (uint32_t)base.gop;
	av1.bframes_as_ref = NV_ENC_BFRAME_REF_MODE_DISABLED;
	av1.color_range = voi->range == VIDEO_RANGE_FULL;
	colour_values colour;
	if (colour_of(voi->colorspace, true, &colour)) {
		av1.color_primaries = colour.primaries;
		av1.transfer_characteristics = colour.transfer;
		av1.matrix_coefficients = colour.matrix;
	}
	config.profileGUID = nvenc_av1_profile_main_guid;
	av1.tier = 0;
	av1.level = 0; /* the encoder's choice */
	// 1 stands for 4:2:0, the chroma layout of both NV12 and P010.
	av1.chroma_format_idc = 1;
	av1.bit_depth_minus8 = enc->p010 ? 2 : 0;
	av1.input_bit_depth_minus8 = enc->p010 ? 2 : 0;
	av1.forward_refs = 1;
	av1.backward_refs = 1;
	// Always on for AV1; the "repeat_headers" setting is read for H.264 and HEVC only.
	av1.repeat_seq_hdr = 1;

	return !nv_failed(enc->encoder, enc->session,
			  nv.nvEncInitializeEncoder(enc->session, &enc->params), "init_encoder_av1",
			  "nv.nvEncInitializeEncoder(enc->session, &enc->params)");
}

// Runs the shared configuration and then the codec's step, which ends by initialising the session.
// Bitstream buffers and textures may be created only after this returns true.
bool init_specific_encoder(nvenc_encoder *enc, vek_data_t *settings, bool psycho_aq)
{
	base_settings base;
	if (!init_encoder_base(enc, settings, psycho_aq, &base))
		return false;
	switch (enc->codec) {
	case codec_h264:
		return init_encoder_h264(enc, settings, base);
	case codec_hevc:
		return init_encoder_hevc(enc, settings, base);
	case codec_av1:
		return init_encoder_av1(enc, base);
	}
	return false;
}

bool init_bitstreams(nvenc_encoder *enc)
{
	// buf_count comes from set_buffers_and_lookahead. Each handle is stored as soon as it exists,
	// so after a failure half way the list holds exactly the buffers that were created.
	enc->bitstreams.reserve(enc->buf_count);
	for (uint32_t i = 0; i < enc->buf_count; i++) {
		NV_ENC_CREATE_BITSTREAM_BUFFER buf = {};
		buf.version = nv_version(enc, NV_ENC_CREATE_BITSTREAM_BUFFER_VER);
		if (nv_failed(enc->encoder, enc->session,
			      nv.nvEncCreateBitstreamBuffer(enc->session, &buf),
			      "nv_bitstream_init",
			      "nv.nvEncCreateBitstreamBuffer(enc->session, &buf)"))
			return false;
		enc->bitstreams.push_back(buf.bitstreamBuffer);
	}
	return true;
}

/* The checks before configuring: 10-bit ability and HDR on 8 bits. */
bool check_formats(nvenc_encoder *enc)
{
	const struct video_output_info *voi =
	    video_output_get_info(vek_encoder_video(enc->encoder));
	const char *error = nullptr;
	// The ability is checked first; then PQ or HLG is accepted only with a 10-bit output format,
	// I010 or P010. One message is kept, and it goes both to the encoder's last error and to the
	// log.
	if (enc->p010 && !get_cap(enc, NV_ENC_CAPS_SUPPORT_10BIT_ENCODE))
		error = ffmpeg_module_text("NVENC.10bitUnsupported");
	else if (voi->format != VIDEO_FORMAT_I010 && voi->format != VIDEO_FORMAT_P010 &&
		 (voi->colorspace == VIDEO_CS_2100_PQ || voi->colorspace == VIDEO_CS_2100_HLG))
		error = ffmpeg_module_text("NVENC.8bitUnsupportedHdr");
	if (!error)
		return true;
	const std::string text = std::string("NVENC Error: ") + error;
	vek_encoder_set_last_error(enc->encoder, text.c_str());
	blog(LOG_ERROR, "[zarvik-nvenc] %s", text.c_str());
	return false;
}

/* On the creating thread: the built encoder, or null with everything built
 * so far released by destroy. */
nvenc_encoder *nvenc_create_internal(codec_number codec, vek_data_t *settings,
				     vek_encoder_t *encoder)
{
	auto *enc = new nvenc_encoder();
	enc->encoder = encoder;
	enc->codec = codec;
	enc->first_packet = true;
	enc->codec_guid = codec == codec_h264   ? NV_ENC_CODEC_H264_GUID
			  : codec == codec_hevc ? NV_ENC_CODEC_HEVC_GUID
						: nvenc_codec_av1_guid;
	enc->p010 = nvenc_p010_active();

	// Each step needs the one before it: the session uses the device, and the && chain stops at
	// the first failure.
	bool ok = init_runtime(enc) && init_d3d11(enc) && init_session(enc);
	if (ok) {
		enc->bframes = (int32_t)vek_data_get_int(settings, "bf");
		const bool psycho_aq = vek_data_get_bool(settings, "psycho_aq");
		const int max_bframes = get_cap(enc, NV_ENC_CAPS_NUM_MAX_BFRAMES);
		ok = check_formats(enc);
		// Lowered before configuring, because the P interval and the number of buffers follow from
		// bframes. A setting of 2 on a GPU that allows 0 gives interval 1 and four buffers.
		if (ok && enc->bframes > max_bframes) {
			blog(LOG_WARNING,
			     "[zarvik-nvenc] Max B-frames setting (%d) is more than encoder "
			     "supports "
			     "(%d).\nSetting B-frames to %d",
			     enc->bframes, max_bframes, max_bframes);
			enc->bframes = max_bframes;
		}
		if (ok && !init_specific_encoder(enc, settings, psycho_aq)) {
			ok = false;
			if (psycho_aq) {
				blog(LOG_WARNING, "[zarvik-nvenc] init_specific_encoder failed, "
						  "trying again without Psycho Visual Tuning");
				// Initialisation failed on this session, so the retry opens a new one. Clearing
				// the pointer first keeps the destroyed handle from being used again should
				// opening fail.
				nv.nvEncDestroyEncoder(enc->session);
				enc->session = nullptr;
				ok = init_session(enc) &&
				     init_specific_encoder(enc, settings, false);
			}
		}
		// The buffers belong to an initialised session, so they come last; textures follow the
		// bitstream buffers.
		ok = ok && init_bitstreams(enc) && nv_texture_init(enc);
	}
	if (ok)
		return enc;
	nvenc_destroy(enc);
	return nullptr;
}

void *create(codec_number codec, vek_data_t *settings, vek_encoder_t *encoder)
{
	// Tries the native encoder only when the frames can be used as they are: first GPU, no
	// scaling, an active NV12 or P010 texture. Any refusal, and also a failed creation, drops
	// through to the fallback below.
	if (vek_data_get_int(settings, "gpu") != 0) {
		blog(LOG_INFO,
		     "[zarvik-nvenc] different GPU selected by user, falling back to ffmpeg");
	} else if (vek_encoder_scaling_enabled(encoder)) {
		blog(LOG_INFO, "[zarvik-nvenc] scaling enabled, falling back to ffmpeg");
	} else if (!nvenc_p010_active() && !nvenc_nv12_active()) {
		blog(LOG_INFO, "[zarvik-nvenc] nv12/p010 not active, falling back to ffmpeg");
	} else if (nvenc_encoder *enc = nvenc_create_internal(codec, settings, encoder)) {
		return enc;
	}
	// There is no library kind to hand AV1 to, so null is the final answer and creation fails.
	if (codec == codec_av1)
		return nullptr;
	return vek_encoder_create_rerouted(encoder, codec == codec_h264 ? "ffmpeg_nvenc"
									: "ffmpeg_hevc_nvenc");
}

void *h264_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	return create(codec_h264, settings, encoder);
}

void *hevc_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	return create(codec_hevc, settings, encoder);
}

void *av1_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	return create(codec_av1, settings, encoder);
}

const char *h264_name(void *)
{
	return "NVIDIA NVENC H.264";
}

const char *hevc_name(void *)
{
	return "NVIDIA NVENC HEVC";
}

const char *av1_name(void *)
{
	return "NVIDIA NVENC AV1";
}

void h264_defaults(vek_data_t *settings)
{
	nvenc_defaults(settings, codec_h264);
}

void hevc_defaults(vek_data_t *settings)
{
	nvenc_defaults(settings, codec_hevc);
}

void av1_defaults(vek_data_t *settings)
{
	nvenc_defaults(settings, codec_av1);
}

vek_properties_t *h264_properties(void *)
{
	return nvenc_properties(codec_h264, true);
}

vek_properties_t *hevc_properties(void *)
{
	return nvenc_properties(codec_hevc, true);
}

vek_properties_t *av1_properties(void *)
{
	return nvenc_properties(codec_av1, true);
}

bool extra_data(void *data, uint8_t **extra, size_t *size)
{
	auto *enc = static_cast<nvenc_encoder *>(data);
	// An empty header means it has not been received yet. The caller gets a pointer into the
	// encoder's own storage, valid only while the encoder lives and the header is unchanged.
	if (enc->header.empty())
		return false;
	*extra = enc->header.data();
	*size = enc->header.size();
	return true;
}

/* No SEI is kept apart in this design. */
bool sei_data(void *, uint8_t **, size_t *)
{
	return false;
}

// The parts of a registration that differ between codecs; native_info adds the callbacks and
// abilities that all of them share.
struct kind_slots {
	const char *id, *codec;
	const char *(*get_name)(void *);
	void *(*create)(vek_data_t *, vek_encoder_t *);
	void (*get_defaults)(vek_data_t *);
	vek_properties_t *(*get_properties)(void *);
	bool (*get_sei_data)(void *, uint8_t **, size_t *);
};

/* By codec number. */
const kind_slots kinds[] = {
    {"zarvik_nvenc", "h264", h264_name, h264_create, h264_defaults, h264_properties, sei_data},
    {"zarvik_hevc_nvenc", "hevc", hevc_name, hevc_create, hevc_defaults, hevc_properties, sei_data},
    {"zarvik_av1_nvenc", "av1", av1_name, av1_create, av1_defaults, av1_properties, nullptr},
};

vek_encoder_info native_info(codec_number codec)
{
	// Indexed directly by the enum, so the rows must stay in the order of codec_number. AV1's row
	// has a null SEI callback, which is passed on as it is.
	const kind_slots &k = kinds[codec];
	vek_encoder_info info = {};
	info.id = k.id;
	info.type = VEK_ENCODER_VIDEO;
	info.codec = k.codec;
	info.get_name = k.get_name;
	info.create = k.create;
	info.get_defaults = k.get_defaults;
	info.get_properties = k.get_properties;
	info.get_sei_data = k.get_sei_data;
	info.caps = VEK_ENCODER_CAP_PASS_TEXTURE | VEK_ENCODER_CAP_DYN_BITRATE;
	info.destroy = nvenc_destroy;
	info.update = nvenc_update;
	info.get_extra_data = extra_data;
	info.encode_texture = nvenc_encode_tex;
	return info;
}

/* Runs the probe program and reads its ini text; false with a warning on
 * any failure. Its output is parsed by the configuration reader only. */
bool av1_probe()
{
	char *path = nvenc_test_program();
	/* quoted: the program's folder may hold spaces */
	const std::string command = path ? std::string("\"") + path + "\"" : std::string();
	bfree(path);
	// A null path becomes an empty command, which is not launched and ends in the same warning as
	// a failed launch.
	os_process_pipe_t *pp =
	    command.empty() ? nullptr : os_process_pipe_create(command.c_str(), "r");
	if (!pp) {
		blog(LOG_WARNING, "[NVENC] Failed to launch the NVENC test process I guess");
		return false;
	}
	std::string text;
	char piece[2048];
	size_t len;
	// Pieces can end in the middle of a line, so everything is gathered until a read returns 0 and
	// only then parsed.
	while ((len = os_process_pipe_read(pp, (uint8_t *)piece, sizeof(piece))) > 0)
		text.append(piece, len);
	os_process_pipe_destroy(pp);

	if (text.empty()) {
		blog(LOG_WARNING,
		     "[NVENC] Seems the NVENC test subprocess crashed. Better there than "
		     "here I guess. Let's just skip NVENC AV1 detection then I "
		     "suppose.");
		return false;
	}
	config_t *config = nullptr;
	if (config_open_string(&config, text.c_str()) != CONFIG_SUCCESS) {
		blog(LOG_WARNING, "[NVENC] Failed to open config string");
		config_close(config);
		return false;
	}
	// Stays false when the probe reported an error, so its support entry is not even read in that
	// case. Both values are read before the configuration is closed.
	bool supported = false;
	const char *error = config_get_string(config, "error", "string");
	if (error)
		blog(LOG_WARNING, "[NVENC] AV1 test process failed: %s", error);
	else
		supported = config_get_bool(config, "0", "supports_av1");
	config_close(config);
	return supported;
}

} // namespace

uint32_t nv_version(const nvenc_encoder *enc, uint32_t packaged)
{
	// Moves a packaged version to the codec's interface and keeps the structure number and marks:
	// 0x7101000B stays the same for H.264 and HEVC and becomes 0x7001000C for AV1.
	return nvenc_struct_version(packaged, interface_of(enc->codec));
}

// Wraps each runtime call whose failure must stop the work: false on success, otherwise true after
// setting the encoder's last error and writing a log line. func and call serve only as text in
// those messages.
bool nv_failed(vek_encoder_t *encoder, void *session, NVENCSTATUS status, const char *func,
	       const char *call)
{
	if (status == NV_ENC_SUCCESS)
		return false;
	const char *name = status_name(status);
	char text[512];
	// Three statuses have a translated text with a likely cause, such as too many sessions for out
	// of memory. The rest get the technical text, cut to fit the 512-byte buffer.
	switch (status) {
	case NV_ENC_ERR_UNSUPPORTED_DEVICE:
		vek_encoder_set_last_error(encoder, ffmpeg_module_text("NVENC.UnsupportedDevice"));
		break;
	case NV_ENC_ERR_OUT_OF_MEMORY:
		vek_encoder_set_last_error(encoder, ffmpeg_module_text("NVENC.TooManySessions"));
		break;
	case NV_ENC_ERR_INVALID_VERSION:
		vek_encoder_set_last_error(encoder, ffmpeg_module_text("NVENC.OutdatedDriver"));
		break;
	default:
		snprintf(text, sizeof(text), "NVENC Error: %s: %s failed: %d (%s)", func, call,
			 (int)status, name);
		vek_encoder_set_last_error(encoder, text);
	}
	// The runtime's own description exists only for an open session, and the entry is null until
	// the table has been filled.
	if (session && nv.nvEncGetLastErrorString)
		blog(LOG_ERROR, "[zarvik-nvenc] %s: %s failed: %d (%s): %s", func, call,
		     (int)status, name, nv.nvEncGetLastErrorString(session));
	else
		blog(LOG_ERROR, "[zarvik-nvenc] %s: %s failed: %d (%s)", func, call, (int)status,
		     name);
	return true;
}

} // namespace zarvik

void nvenc_native_register(bool h264, bool hevc, bool av1)
{
	using namespace zarvik;
	// Created before any kind is registered, since init_runtime turns down every creation while
	// there is no mutex.
	setup_mutex = std::make_unique<std::mutex>();
	if (h264) {
		vek_encoder_info info = native_info(codec_h264);
		vek_register_encoder(&info);
	}
	if (hevc) {
		vek_encoder_info info = native_info(codec_hevc);
		vek_register_encoder(&info);
	}
	// The probe program is started only when AV1 is asked for, as && stops before it otherwise.
	if (av1 && av1_probe()) {
		vek_encoder_info info = native_info(codec_av1);
		vek_register_encoder(&info);
	} else {
		blog(LOG_WARNING, "[NVENC] AV1 is not supported");
	}
}

void nvenc_native_unload()
{
	/* the remembered set-up goes with the lock that guards it */
	zarvik::setup_mutex.reset();
	// With the flags cleared, a later registration in the same process loads the runtime afresh,
	// even after an earlier failure. No encoder may be in creation at this point, because
	// destroying a held mutex is undefined.
	zarvik::setup_done = false;
	zarvik::setup_ok = false;
}
