/* A test stand-in for NVIDIA's encode runtime: the two exported entry points
 * and the function list, with capabilities, versions and failures set by the
 * tests and every call recorded. Its encoder encodes for real (libx264,
 * libx265 or libaom) with the profile, B-frames, GOP and rate control of the
 * configuration it is given, fills the output buffers in decode order, and
 * answers the sequence parameters with the stream's own. Each picture
 * carries a unit decoders pass over (SEI user data, or AV1 padding) whose text
 * names the frame and the mean of each plane of its input, so a test can
 * follow each picture through. It takes system-memory input buffers (CUDA
 * sessions, as libavcodec opens them) and registered textures of our graphics
 * layer (DirectX sessions), read through a staging copy on the session's
 * device. Every structure's version is checked as the runtime does: its
 * struct number and flags exactly, its interface that of the session and not
 * above the driver's. */

#include "nvenc-test-runtime.h"

#include "../stand-in-coder.hpp"

#include <d3d11-gl/layer-d3d11.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Serves the encode API from inside the test process. NvEncodeAPICreateInstance fills the caller's
// function table, and from then on calls arrive through that table with a session pointer. A
// session must be opened and initialised before buffers can be created; a submitted picture is
// then reduced to 4:2:0 planes, numbered and passed to a software coder, while its output buffer
// joins a queue. Coded pictures fill that queue from the front, and locking a bitstream buffer
// hands the bytes out. The nvtest functions share the version limit, capabilities, pending
// failures and call log with the API entries, all under one mutex.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

// System-memory picture: the luma rows come first, pitch bytes apart, and the chroma follows at
// pitch times height.
struct input_buffer {
	uint32_t width = 0, height = 0, pitch = 0;
	NV_ENC_BUFFER_FORMAT format = NV_ENC_BUFFER_FORMAT_UNDEFINED;
	std::vector<uint8_t> data;
};

// Allocated and freed by the create and destroy calls; the session's queue only borrows it. The
// ready flag is cleared on submission and on unlock, and set once fill_outputs has put a coded
// picture in.
struct bitstream_buffer {
	std::vector<uint8_t> data;
	uint64_t pts = 0;
	NV_ENC_PIC_TYPE type = NV_ENC_PIC_TYPE_P;
	bool ready = false;
};

/* An input picture as the coder takes it. */
struct picture {
	// Position in the session's input order. It goes through the coder and comes back with the
	// coded picture, which is how the two are matched.
	uint32_t number = 0;
	unsigned means[3] = {};
	stand_in::planes420 planes;
};

/* What a submitted picture brought, until its coded picture comes out. */
struct pending {
	// Handed back as the output time stamp of the same picture, whichever buffer it lands in.
	uint64_t pts = 0;
	std::string text;
};

/* A layer texture registered with a session, and its mapping. */
struct registered {
	// Borrowed without taking a reference, so the caller must keep the texture alive while it is
	// registered.
	ID3D11Texture2D *texture = nullptr;
	uint32_t width = 0, height = 0;
	NV_ENC_BUFFER_FORMAT format = NV_ENC_BUFFER_FORMAT_UNDEFINED;
};

// Allocated anew for each map call, so its address identifies that one mapping; the registration
// stays owned by the caller's register and unregister calls.
struct mapping {
	registered *resource = nullptr;
};

struct session;
struct session {
	GUID codec = {};
	// Decides whether input pointers are mappings or system-memory buffers.
	uint32_t device_type = 0;
	/* the layer device of a DirectX session */
	ID3D11Device *device = nullptr;
	// The interface the session was opened with; structures passed in later must carry the same
	// one.
	uint32_t api_version = 0;
	// Addresses of live mappings. Looking a pointer up here tells what it is before it is cast.
	std::set<void *> mappings;
	bool initialized = false;
	// Its encodeConfig points at the config member below, so a session must not be copied or
	// moved.
	NV_ENC_INITIALIZE_PARAMS params = {};
	NV_ENC_CONFIG config = {};
	std::string last_error;
	// Number for the next picture. It keeps counting when the coder is replaced.
	uint32_t frames = 0;
	// Keyed by picture number, because with B-frames pictures come out in another order than they
	// went in.
	std::map<int64_t, pending> in_flight;
	/* outputs handed in, oldest first, not filled yet */
	std::deque<bitstream_buffer *> outputs;
	// Stays set until a picture reaches the coder; both the picture flag and reconfigure can set
	// it.
	bool force_idr = false;
	/* the real encoder behind it, opened at the first need */
	std::unique_ptr<stand_in::real_coder> coder;
};

/* Everything below is guarded by the mutex: libavcodec calls from its
 * encoding thread while tests read and set from theirs. */
std::mutex mutex;
/* A process the tests start cannot reach the controls: it takes the
 * version from the environment, as "0xC0". */
uint32_t default_max_version()
{
	// Base 0 lets strtoul accept the 0x prefix. The form is major times 16 plus minor: "0xC0" is
	// 192, meaning 12.0, and 12.1 would be 0xC1.
	const char *env = getenv("NVTEST_MAX_VERSION");
	return env ? (uint32_t)strtoul(env, nullptr, 0)
		   : (NVENCAPI_MAJOR_VERSION << 4) | NVENCAPI_MINOR_VERSION;
}
uint32_t max_version = default_max_version();
// Must stay declared before caps_ready: globals in one file are initialised in order, and
// default_caps needs a constructed map.
std::map<int, int> caps;
void default_caps();
/* filled before the first call can ask */
const bool caps_ready = (default_caps(), true);
// A status to return and the text that the session's last error then holds.
struct failure {
	NVENCSTATUS status;
	std::string error;
};
// Keyed by the name the entry records, with at most one waiting failure per name.
std::map<std::string, failure> failures;
// The copy backs the pointer nvtest_calls returns, so logging more calls does not disturb a test
// that is reading.
std::string calls, calls_copy;
// Tell whether the snapshots below belong to a call made since the last reset.
bool have_init = false, have_reconfigure = false;
// Kept outside the session so tests can still read them after the encoder is destroyed.
NV_ENC_INITIALIZE_PARAMS last_init = {};
NV_ENC_CONFIG last_init_config = {};
NV_ENC_RECONFIGURE_PARAMS last_reconfigure = {};
NV_ENC_CONFIG last_reconfigure_config = {};

void default_caps()
{
	// Clearing first also drops capabilities a test added that are not in this list; get_caps
	// reports those as 0.
	caps.clear();
	caps[NV_ENC_CAPS_NUM_MAX_BFRAMES] = 4;
	caps[NV_ENC_CAPS_WIDTH_MAX] = 4096;
	caps[NV_ENC_CAPS_HEIGHT_MAX] = 4096;
	caps[NV_ENC_CAPS_WIDTH_MIN] = 32;
	caps[NV_ENC_CAPS_HEIGHT_MIN] = 32;
	caps[NV_ENC_CAPS_SUPPORTED_RATECONTROL_MODES] = 0x3F;
	caps[NV_ENC_CAPS_SUPPORT_10BIT_ENCODE] = 1;
	caps[NV_ENC_CAPS_SUPPORT_LOOKAHEAD] = 1;
	caps[NV_ENC_CAPS_SUPPORT_TEMPORAL_AQ] = 1;
	caps[NV_ENC_CAPS_SUPPORT_DYN_BITRATE_CHANGE] = 1;
	caps[NV_ENC_CAPS_SUPPORT_DYN_RES_CHANGE] = 1;
	caps[NV_ENC_CAPS_SUPPORT_LOSSLESS_ENCODE] = 1;
	caps[NV_ENC_CAPS_SUPPORT_YUV444_ENCODE] = 1;
	caps[NV_ENC_CAPS_LEVEL_MAX] = 62;
	caps[NV_ENC_CAPS_LEVEL_MIN] = 10;
	caps[NV_ENC_CAPS_SUPPORT_BFRAME_REF_MODE] = 1;
	caps[NV_ENC_CAPS_SUPPORT_WEIGHTED_PREDICTION] = 1;
	caps[NV_ENC_CAPS_NUM_MAX_LTR_FRAMES] = 0;
	caps[NV_ENC_CAPS_MB_NUM_MAX] = 1 << 20;
	caps[NV_ENC_CAPS_MB_PER_SEC_MAX] = 1 << 24;
}

// Adds one line per call, the name followed by its fields if there are any. The caller must hold
// the mutex.
void record(const char *name, const std::string &fields = "")
{
	calls += name;
	if (!fields.empty())
		calls += " " + fields;
	calls += "\n";
}

std::string hex(uint32_t v)
{
	// Ten characters and the terminator fit easily: 0xC0 becomes "0x000000C0".
	char text[16];
	snprintf(text, sizeof(text), "0x%08X", v);
	return text;
}

/* A structure's version as the runtime checks it: the struct number and
 * flags of its layout exactly, an interface no newer than the driver and,
 * inside a session, the session's own. */
bool version_is(uint32_t version, uint32_t packaged, const struct session *s);

/* The failure set for this call, taken once. */
bool take_failure(const char *name, session *s, NVENCSTATUS *status)
{
	// Looks for a failure under exactly the name the entry logs. A null session still fails, but
	// its error text has nowhere to go.
	auto it = failures.find(name);
	if (it == failures.end())
		return false;
	*status = it->second.status;
	if (s)
		s->last_error = it->second.error;
	// Erased on use, so a retry of the same call runs normally.
	failures.erase(it);
	return true;
}

// A macro, because the lock has to live in the calling function until it returns and the failure
// has to return from it. The call is logged before the failure is looked up, so failed calls
// appear in the log too. A forced failure leaves before the body runs: outputs stay unwritten and
// a destroy call frees nothing. The mutex is not recursive, so one entry must not call another.
#define ENTER(name, s, fields)                                                                     \
	std::lock_guard lock(mutex);                                                               \
	record(name, fields);                                                                      \
	if (NVENCSTATUS failed_status; take_failure(name, s, &failed_status))                      \
		return failed_status;

bool same(const GUID &a, const GUID &b)
{
	// A GUID is 16 bytes without padding, so comparing raw memory is exact.
	return memcmp(&a, &b, sizeof(GUID)) == 0;
}

std::string codec_name(const GUID &g)
{
	if (same(g, NV_ENC_CODEC_H264_GUID))
		return "h264";
	if (same(g, NV_ENC_CODEC_HEVC_GUID))
		return "hevc";
	if (same(g, nvenc_codec_av1_guid))
		return "av1";
	// An unknown codec is not refused here; settings_of later gives it the H.264 coder.
	return "other";
}

/* The input as 8-bit 4:2:0 planes, and their means. */
void take_picture(const input_buffer &in, picture &p)
{
	const uint32_t w = in.width, h = in.height, pitch = in.pitch;
	// Halving rounds down, so an odd last column or row has no chroma sample of its own.
	const uint32_t cw = w / 2, ch = h / 2;
	const uint8_t *y = in.data.data();
	// Start of the chroma, straight after the full-height luma plane, padding included.
	const uint8_t *c = y + (size_t)pitch * h;
	const bool wide = in.format == NV_ENC_BUFFER_FORMAT_YUV420_10BIT;
	auto sample = [&](const uint8_t *row, uint32_t x) -> uint8_t {
		if (!wide)
			return row[x];
		// Samples sit in the high bits of a 16-bit word, so the top byte is the 8-bit value: 512
		// of 1023 is stored as 0x8000 and gives 128. The memcpy avoids reading a uint16_t through
		// a byte pointer.
		uint16_t v;
		memcpy(&v, row + 2 * x, 2);
		return (uint8_t)(v >> 8);
	};
	p.planes.width = (int)w;
	p.planes.height = (int)h;
	p.planes.plane[0].resize((size_t)w * h);
	p.planes.plane[1].resize((size_t)cw * ch);
	p.planes.plane[2].resize((size_t)cw * ch);
	for (uint32_t r = 0; r < h; r++)
		for (uint32_t x = 0; x < w; x++)
			p.planes.plane[0][(size_t)r * w + x] = sample(y + (size_t)r * pitch, x);
	for (uint32_t r = 0; r < ch; r++)
		for (uint32_t x = 0; x < cw; x++) {
			uint8_t u = 0, v = 0;
			switch (in.format) {
			case NV_ENC_BUFFER_FORMAT_NV12:
			case NV_ENC_BUFFER_FORMAT_YUV420_10BIT:
				// U and V alternate in one plane. For 16-bit samples the lambda doubles the index
				// again: x = 3 reads U at byte 12 and V at byte 14.
				u = sample(c + (size_t)r * pitch, 2 * x);
				v = sample(c + (size_t)r * pitch, 2 * x + 1);
				break;
			case NV_ENC_BUFFER_FORMAT_YV12:
			case NV_ENC_BUFFER_FORMAT_IYUV: {
				// Planar chroma rows are half the luma pitch apart. With pitch 256 and height 48
				// that is 128 bytes over 24 rows, so the second plane starts 3072 bytes after the
				// first.
				const uint32_t cp = pitch / 2;
				const uint8_t *first = c + (size_t)r * cp;
				const uint8_t *second = c + (size_t)cp * ch + (size_t)r * cp;
				const bool iyuv = in.format == NV_ENC_BUFFER_FORMAT_IYUV;
				// IYUV stores U before V and YV12 stores V before U; the swap happens here so that
				// later code sees one order.
				u = (iyuv ? first : second)[x];
				v = (iyuv ? second : first)[x];
				break;
			}
			default: /* 4:4:4: the top-left sample of each pair */
				// Both chroma planes have full size, with V a further h rows down. Output row 1,
				// column 3 reads row 2, column 6.
				u = c[(size_t)(2 * r) * pitch + 2 * x];
				v = c[(size_t)(2 * r + h) * pitch + 2 * x];
			}
			p.planes.plane[1][(size_t)r * cw + x] = u;
			p.planes.plane[2][(size_t)r * cw + x] = v;
		}
	for (int i = 0; i < 3; i++) {
		double sum = 0;
		for (uint8_t v : p.planes.plane[i])
			sum += v;
		// Adding a half rounds to the nearest integer: a mean of 127.5 becomes 128, and 127.4
		// stays 127.
		p.means[i] = (unsigned)(sum / (double)p.planes.plane[i].size() + 0.5);
	}
	/* a ten-bit stream takes all ten bits */
	if (wide)
		stand_in::take_ten_bits(p.planes, y, pitch);
}

bool version_is(uint32_t version, uint32_t packaged, const session *s)
{
	// The mask removes the interface, whose major number is in the low byte and minor in bits 24
	// to 27. What is left must match exactly: 0x7102000C and 0x7002000B both reduce to 0x70020000.
	if ((version & ~0x0F0000FFu) != (packaged & ~0x0F0000FFu))
		return false;
	const uint32_t number = nvenc_version_number(version);
	// Read on each check, so a limit lowered by a test also affects sessions that are already
	// open.
	if (number > max_version)
		return false;
	// Without a session, as when creating the instance or opening one, there is no agreed
	// interface to compare with.
	return !s || number == nvenc_version_number(s->api_version);
}

/* The coder a session's configuration asks for. */
stand_in::coder_settings settings_of(const session &s)
{
	// Reads the session's configuration as it is now, so what reconfigure stored takes effect when
	// a coder is next opened.
	stand_in::coder_settings c;
	const std::string codec = codec_name(s.codec);
	c.name = codec == "hevc" ? "libx265" : codec == "av1" ? "libaom-av1" : "libx264";
	c.width = (int)s.params.encodeWidth;
	c.height = (int)s.params.encodeHeight;
	// Zero and very large lengths become 1 << 30, in practice a GOP that never ends. The limit
	// also keeps an all-ones length from turning negative in the cast to int.
	c.gop = s.config.gopLength && s.config.gopLength < (1u << 30) ? (int)s.config.gopLength
								      : 1 << 30;
	// The interval counts from one P picture to the next, so 3 means two B-frames between them,
	// and 0 or 1 means none.
	c.bframes = s.config.frameIntervalP > 1 ? (int)s.config.frameIntervalP - 1 : 0;
	if (codec == "h264") {
		const GUID &profile = s.config.profileGUID;
		if (same(profile, NV_ENC_H264_PROFILE_BASELINE_GUID)) {
			c.profile = "baseline";
			// Baseline has no B pictures, so this overrides the count taken from the interval
			// above.
			c.bframes = 0;
		} else if (same(profile, NV_ENC_H264_PROFILE_MAIN_GUID)) {
			c.profile = "main";
		} else {
			// Reached by the autoselect profile that preset_config hands out, as well as by High
			// itself.
			c.profile = "high";
		}
	}
	// Either the Main10 profile or the bit depth field alone is enough to select ten bits.
	if (codec == "hevc")
		c.depth = same(s.config.profileGUID, NV_ENC_HEVC_PROFILE_MAIN10_GUID) ||
				  s.config.encodeCodecConfig.hevcConfig.pixelBitDepthMinus8 == 2
			      ? 10
			      : 8;
	else if (codec == "av1")
		c.depth = nvenc_av1(s.config).bit_depth_minus8 == 2 ? 10 : 8;
	const NV_ENC_RC_PARAMS &rc = s.config.rcParams;
	// The P-picture value serves as the single quantiser. The preset's 28 stays 28 for H.264 and
	// HEVC and becomes 28 / 4 = 7 for AV1.
	if (rc.rateControlMode == NV_ENC_PARAMS_RC_CONSTQP) {
		/* AV1's quantiser runs to 255, the coder's to 63 */
		c.qp = (int)(codec == "av1" ? rc.constQP.qpInterP / 4 : rc.constQP.qpInterP);
	} else {
		// A rate of zero means the caller left it unset, and the coder still needs a target.
		c.bitrate = rc.averageBitRate ? rc.averageBitRate : 2000000;
	}
	return c;
}

/* Opened on first need, never inside the initialise call: libavcodec may
 * hold its open lock then. */
bool open_coder(session &s)
{
	// An open coder is kept as it is; only complete_outputs takes it away.
	if (s.coder)
		return true;
	auto coder = std::make_unique<stand_in::real_coder>();
	if (!coder->open(settings_of(s)))
		return false;
	// Stored only after a successful open, so a failed attempt leaves the session without a coder
	// and the next need tries again.
	s.coder = std::move(coder);
	return true;
}

std::string picture_text(const picture &p)
{
	// The longest text, with a ten-digit frame number and three means of at most 255, stays well
	// under 96 characters. The picture's number must be set before this is called.
	char text[96];
	snprintf(text, sizeof(text), "frame=%u y=%u u=%u v=%u", p.number, p.means[0], p.means[1],
		 p.means[2]);
	return text;
}

NV_ENC_PIC_TYPE picture_type(stand_in::picture_kind kind)
{
	switch (kind) {
	case stand_in::picture_kind::idr:
		return NV_ENC_PIC_TYPE_IDR;
	case stand_in::picture_kind::intra:
		return NV_ENC_PIC_TYPE_I;
	case stand_in::picture_kind::bidirectional:
		return NV_ENC_PIC_TYPE_B;
	// Other kinds count as P pictures.
	default:
		return NV_ENC_PIC_TYPE_P;
	}
}

/* Coded pictures into the oldest outputs, in the order the stream carries
 * them. */
void fill_outputs(session &s, std::vector<stand_in::coded> &coded)
{
	// Buffers are filled in the order they were handed in, not by the picture they came with. If
	// pictures 0, 1, 2, 3 are coded as 0, 3, 1, 2, the buffer submitted with picture 1 receives
	// picture 3, with picture 3's time stamp and text.
	for (stand_in::coded &c : coded) {
		// Without a waiting buffer, the remaining coded pictures are dropped.
		if (s.outputs.empty())
			return;
		bitstream_buffer *b = s.outputs.front();
		s.outputs.pop_front();
		b->data = std::move(c.data);
		// Looked up by the number the coder returns, which holds whatever the output order is.
		auto it = s.in_flight.find(c.number);
		if (it != s.in_flight.end()) {
			stand_in::put_text_unit(b->data, codec_name(s.codec).c_str(),
						it->second.text);
			b->pts = it->second.pts;
			// Erased last, because the text and the time stamp are read through this iterator.
			s.in_flight.erase(it);
		}
		b->type = picture_type(c.kind);
		b->ready = true;
	}
}

/* Everything handed in comes out; the next picture starts a new coder, with
 * an IDR picture. */
bool complete_outputs(session &s)
{
	// With no coder there is nothing to drain, so this succeeds only if no buffer is waiting.
	if (!s.coder)
		return s.outputs.empty();
	std::vector<stand_in::coded> coded;
	const bool ok = s.coder->flush(coded);
	fill_outputs(s, coded);
	// Dropped even when the flush failed; open_coder makes a new one for the next picture.
	s.coder.reset();
	// A buffer still queued means a picture went in and did not come out, which counts as failure.
	return ok && s.outputs.empty();
}

/* ------------------------------------------------------------------------- */

NVENCSTATUS NVENCAPI open_session_ex(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS *params, void **encoder)
{
	// No session exists yet, so a forced failure here cannot leave an error text.
	ENTER("nvEncOpenEncodeSessionEx", nullptr,
	      "version=" + hex(params->version) + " deviceType=" +
		  std::to_string(params->deviceType) + " apiVersion=" + hex(params->apiVersion));
	// The interface asked for must be the one the structure itself was built with.
	if (!version_is(params->version, NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER, nullptr) ||
	    nvenc_version_number(params->apiVersion) != nvenc_version_number(params->version))
		return NV_ENC_ERR_INVALID_VERSION;
	if (!params->device)
		return NV_ENC_ERR_INVALID_PTR;
	// Owned by the caller through the returned handle until destroy_encoder.
	auto *s = new session();
	s->device_type = params->deviceType;
	s->api_version = params->apiVersion;
	// Borrowed, so the device must outlive the session. For other device types it stays null and
	// read_texture refuses to work.
	if (params->deviceType == NV_ENC_DEVICE_TYPE_DIRECTX)
		s->device = static_cast<ID3D11Device *>(params->device);
	*encoder = s;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI guid_count(void *encoder, uint32_t *count)
{
	auto *s = static_cast<session *>(encoder);
	// AV1 is offered from interface 12.0 (0xC0) on. guids uses the same limit, and the two must
	// agree, since callers size their array from this count.
	ENTER("nvEncGetEncodeGUIDCount", s, "");
	*count = nvenc_version_number(s->api_version) >= 0xC0 ? 3 : 2;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI guids(void *encoder, GUID *out, uint32_t size, uint32_t *count)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncGetEncodeGUIDs", s, "");
	const GUID all[] = {NV_ENC_CODEC_H264_GUID, NV_ENC_CODEC_HEVC_GUID, nvenc_codec_av1_guid};
	const uint32_t offered = nvenc_version_number(s->api_version) >= 0xC0 ? 3 : 2;
	*count = 0;
	// Stops at the caller's array size: with room for 2 and 3 codecs offered, it writes 2 and
	// reports 2.
	for (uint32_t i = 0; i < offered && i < size; i++)
		out[(*count)++] = all[i];
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI get_caps(void *encoder, GUID codec, NV_ENC_CAPS_PARAM *param, int *value)
{
	// The codec is logged but does not affect the answer: capabilities are shared by all codecs.
	ENTER("nvEncGetEncodeCaps", static_cast<session *>(encoder),
	      "codec=" + codec_name(codec) + " cap=" + std::to_string(param->capsToQuery));
	if (!version_is(param->version, NV_ENC_CAPS_PARAM_VER, static_cast<session *>(encoder)))
		return NV_ENC_ERR_INVALID_VERSION;
	// find rather than the index operator, so asking for an unknown capability gives 0 without
	// adding it to the map.
	auto it = caps.find(param->capsToQuery);
	*value = it == caps.end() ? 0 : it->second;
	return NV_ENC_SUCCESS;
}

void preset_config(NV_ENC_PRESET_CONFIG *preset, const GUID &codec)
{
	NV_ENC_CONFIG &c = preset->presetCfg;
	// Saved across the memset: callers pass this structure on to initialize, which checks its
	// version again.
	const uint32_t version = c.version;
	memset(&c, 0, sizeof(c));
	c.version = version;
	c.profileGUID = NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID;
	c.gopLength = 250;
	c.frameIntervalP = 1;
	c.rcParams.version = NV_ENC_RC_PARAMS_VER;
	c.rcParams.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
	// In the order P, B, intra.
	c.rcParams.constQP = {28, 31, 25};
	if (same(codec, nvenc_codec_av1_guid)) {
		// Same as gopLength above, so each GOP of the preset starts with an IDR picture.
		nvenc_av1(c).idr_period = 250;
		nvenc_av1(c).chroma_format_idc = 1;
	} else if (same(codec, NV_ENC_CODEC_HEVC_GUID)) {
		c.encodeCodecConfig.hevcConfig.idrPeriod = 250;
		c.encodeCodecConfig.hevcConfig.chromaFormatIDC = 1;
		c.encodeCodecConfig.hevcConfig.maxNumRefFramesInDPB = 4;
	} else {
		c.encodeCodecConfig.h264Config.idrPeriod = 250;
		c.encodeCodecConfig.h264Config.chromaFormatIDC = 1;
		c.encodeCodecConfig.h264Config.maxNumRefFrames = 4;
	}
}

NVENCSTATUS NVENCAPI get_preset_ex(void *encoder, GUID codec, GUID, NV_ENC_TUNING_INFO tuning,
				   NV_ENC_PRESET_CONFIG *preset)
{
	// The tuning is only logged and the preset GUID is ignored; the same defaults come back for
	// any of them.
	ENTER("nvEncGetEncodePresetConfigEx", static_cast<session *>(encoder),
	      "codec=" + codec_name(codec) + " tuning=" + std::to_string(tuning));
	auto *s = static_cast<session *>(encoder);
	// The nested configuration carries a version of its own, and the caller must have set both
	// before asking.
	if (!version_is(preset->version, NV_ENC_PRESET_CONFIG_VER, s) ||
	    !version_is(preset->presetCfg.version, NV_ENC_CONFIG_VER, s))
		return NV_ENC_ERR_INVALID_VERSION;
	preset_config(preset, codec);
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI get_preset(void *encoder, GUID codec, GUID, NV_ENC_PRESET_CONFIG *preset)
{
	ENTER("nvEncGetEncodePresetConfig", static_cast<session *>(encoder),
	      "codec=" + codec_name(codec));
	auto *s = static_cast<session *>(encoder);
	if (!version_is(preset->version, NV_ENC_PRESET_CONFIG_VER, s) ||
	    !version_is(preset->presetCfg.version, NV_ENC_CONFIG_VER, s))
		return NV_ENC_ERR_INVALID_VERSION;
	preset_config(preset, codec);
	return NV_ENC_SUCCESS;
}

// Shared by initialize and reconfigure, so a test can compare the two log lines field by field.
std::string config_fields(const NV_ENC_INITIALIZE_PARAMS &p, const NV_ENC_CONFIG &c)
{
	return "codec=" + codec_name(p.encodeGUID) + " width=" + std::to_string(p.encodeWidth) +
	       " height=" + std::to_string(p.encodeHeight) +
	       " rc=" + std::to_string(c.rcParams.rateControlMode) +
	       " avg=" + std::to_string(c.rcParams.averageBitRate) +
	       " max=" + std::to_string(c.rcParams.maxBitRate) +
	       " gop=" + std::to_string(c.gopLength) + " p=" + std::to_string(c.frameIntervalP);
}

NVENCSTATUS NVENCAPI initialize(void *encoder, NV_ENC_INITIALIZE_PARAMS *params)
{
	auto *s = static_cast<session *>(encoder);
	// Logging runs before the checks below, so a missing configuration has to be handled here as
	// well.
	ENTER("nvEncInitializeEncoder", s,
	      "version=" + hex(params->version) + " " +
		  (params->encodeConfig ? config_fields(*params, *params->encodeConfig) : ""));
	// Versions come first, since the other fields only mean something if the layout matches.
	if (!version_is(params->version, NV_ENC_INITIALIZE_PARAMS_VER, s) ||
	    (params->encodeConfig &&
	     !version_is(params->encodeConfig->version, NV_ENC_CONFIG_VER, s)))
		return NV_ENC_ERR_INVALID_VERSION;
	if (!params->encodeConfig || !params->encodeWidth || !params->encodeHeight)
		return NV_ENC_ERR_INVALID_PARAM;
	s->codec = params->encodeGUID;
	// The copied structure still points at the caller's configuration, which may not outlive this
	// call, so the pointer is turned to the session's own copy.
	s->params = *params;
	s->config = *params->encodeConfig;
	s->params.encodeConfig = &s->config;
	s->initialized = true;
	last_init = *params;
	last_init_config = s->config;
	// Cleared so that a test does not follow the caller's pointer; the configuration is kept
	// beside it.
	last_init.encodeConfig = nullptr;
	have_init = true;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI create_input(void *encoder, NV_ENC_CREATE_INPUT_BUFFER *params)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncCreateInputBuffer", s,
	      "format=" + hex(params->bufferFmt) + " width=" + std::to_string(params->width));
	if (!version_is(params->version, NV_ENC_CREATE_INPUT_BUFFER_VER, s))
		return NV_ENC_ERR_INVALID_VERSION;
	// Buffers can only be created once initialize has succeeded.
	if (!s->initialized)
		return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
	auto *in = new input_buffer();
	in->width = params->width;
	in->height = params->height;
	in->format = params->bufferFmt;
	const uint32_t bytes = in->format == NV_ENC_BUFFER_FORMAT_YUV420_10BIT ? 2 : 1;
	// Bytes per row rounded up to a multiple of 256: 64 pixels of 8 bits take 256, and 160 pixels
	// of 10 bits need 320 and take 512.
	in->pitch = (params->width * bytes + 255) & ~255u;
	// Three full planes, enough for 4:4:4; the 4:2:0 formats leave the end unused.
	in->data.assign((size_t)in->pitch * in->height * 3, 0);
	params->inputBuffer = in;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI destroy_input(void *encoder, NV_ENC_INPUT_PTR buffer)
{
	ENTER("nvEncDestroyInputBuffer", static_cast<session *>(encoder), "");
	delete static_cast<input_buffer *>(buffer);
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI lock_input(void *encoder, NV_ENC_LOCK_INPUT_BUFFER *params)
{
	ENTER("nvEncLockInputBuffer", static_cast<session *>(encoder), "");
	if (!version_is(params->version, NV_ENC_LOCK_INPUT_BUFFER_VER,
			static_cast<session *>(encoder)))
		return NV_ENC_ERR_INVALID_VERSION;
	auto *in = static_cast<input_buffer *>(params->inputBuffer);
	// Points straight into the buffer's storage, which is not resized after creation, so it stays
	// valid until the buffer is destroyed.
	params->bufferDataPtr = in->data.data();
	params->pitch = in->pitch;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unlock_input(void *encoder, NV_ENC_INPUT_PTR)
{
	// Nothing to copy back, since the caller wrote into the buffer itself.
	ENTER("nvEncUnlockInputBuffer", static_cast<session *>(encoder), "");
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI create_bitstream(void *encoder, NV_ENC_CREATE_BITSTREAM_BUFFER *params)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncCreateBitstreamBuffer", s, "");
	if (!version_is(params->version, NV_ENC_CREATE_BITSTREAM_BUFFER_VER, s))
		return NV_ENC_ERR_INVALID_VERSION;
	if (!s->initialized)
		return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
	// Starts empty and not ready, and joins the session's queue only when a picture is submitted
	// with it.
	params->bitstreamBuffer = new bitstream_buffer();
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI destroy_bitstream(void *encoder, NV_ENC_OUTPUT_PTR buffer)
{
	ENTER("nvEncDestroyBitstreamBuffer", static_cast<session *>(encoder), "");
	// Must no longer be waiting in the session's queue, which holds the bare pointer.
	delete static_cast<bitstream_buffer *>(buffer);
	return NV_ENC_SUCCESS;
}

/* The texture's pixels through a staging copy on the session's device, as
 * a system-memory input of the registered size and format. */
bool read_texture(session &s, const registered &r, input_buffer &in)
{
	if (!s.device)
		return false;
	D3D11_TEXTURE2D_DESC desc;
	// Starting from the texture's own description keeps size and format equal, as CopyResource
	// requires. A staging resource may not have bind flags, so they are cleared along with the
	// misc flags.
	r.texture->GetDesc(&desc);
	desc.Usage = D3D11_USAGE_STAGING;
	desc.BindFlags = 0;
	desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
	desc.MiscFlags = 0;
	ID3D11Texture2D *staging = nullptr;
	if (FAILED(s.device->CreateTexture2D(&desc, nullptr, &staging)))
		return false;
	ID3D11DeviceContext *context = nullptr;
	s.device->GetImmediateContext(&context);
	context->CopyResource(staging, r.texture);
	D3D11_MAPPED_SUBRESOURCE mapped = {};
	const bool ok = SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped));
	if (ok) {
		in.width = r.width;
		in.height = r.height;
		in.format = r.format;
		// The driver chooses the row pitch of the mapped copy, and it may exceed the texture's
		// width.
		in.pitch = mapped.RowPitch;
		const auto *bytes = static_cast<const uint8_t *>(mapped.pData);
		// Copied out before Unmap ends access to the memory. Luma and half-height chroma make 3/2
		// of the height: 48 rows become 72.
		in.data.assign(bytes, bytes + (size_t)mapped.RowPitch * r.height * 3 / 2);
		context->Unmap(staging, 0);
	}
	// GetImmediateContext added a reference, so it is released here whether or not the map
	// succeeded.
	context->Release();
	staging->Release();
	return ok;
}

NVENCSTATUS NVENCAPI register_resource(void *encoder, NV_ENC_REGISTER_RESOURCE *params)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncRegisterResource", s,
	      "version=" + hex(params->version) + " type=" + std::to_string(params->resourceType) +
		  " width=" + std::to_string(params->width) + " height=" +
		  std::to_string(params->height) + " format=" + hex(params->bufferFormat) +
		  " usage=" + std::to_string(params->bufferUsage));
	if (!version_is(params->version, NV_ENC_REGISTER_RESOURCE_VER, s))
		return NV_ENC_ERR_INVALID_VERSION;
	// Both the resource and the session must be DirectX; a CUDA session cannot register anything.
	if (params->resourceType != NV_ENC_INPUT_RESOURCE_TYPE_DIRECTX ||
	    s->device_type != NV_ENC_DEVICE_TYPE_DIRECTX)
		return NV_ENC_ERR_INVALID_PARAM;
	if (!params->resourceToRegister)
		return NV_ENC_ERR_INVALID_PTR;
	auto *r = new registered();
	r->texture = static_cast<ID3D11Texture2D *>(params->resourceToRegister);
	r->width = params->width;
	r->height = params->height;
	r->format = params->bufferFormat;
	params->registeredResource = r;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unregister_resource(void *encoder, NV_ENC_REGISTERED_PTR resource)
{
	ENTER("nvEncUnregisterResource", static_cast<session *>(encoder), "");
	// Unmap first: a mapping still points at this registration and encode_picture reads through
	// it.
	delete static_cast<registered *>(resource);
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI map_resource(void *encoder, NV_ENC_MAP_INPUT_RESOURCE *params)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncMapInputResource", s, "version=" + hex(params->version));
	if (!version_is(params->version, NV_ENC_MAP_INPUT_RESOURCE_VER, s))
		return NV_ENC_ERR_INVALID_VERSION;
	if (!params->registeredResource)
		return NV_ENC_ERR_RESOURCE_NOT_REGISTERED;
	auto *m = new mapping();
	m->resource = static_cast<registered *>(params->registeredResource);
	// Being in this set is what makes encode_picture accept the pointer as a texture input.
	s->mappings.insert(m);
	params->mappedResource = m;
	// Callers pass this format on with the picture, so it repeats the registered one.
	params->mappedBufferFmt = m->resource->format;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unmap_resource(void *encoder, NV_ENC_INPUT_PTR mapped)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncUnmapInputResource", s, "");
	// Removing it from the set comes first and proves the pointer is a live mapping; unmapping
	// twice gives an error instead of a second delete.
	if (!s->mappings.erase(mapped))
		return NV_ENC_ERR_RESOURCE_NOT_MAPPED;
	delete static_cast<mapping *>(mapped);
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI encode_picture(void *encoder, NV_ENC_PIC_PARAMS *params)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncEncodePicture", s,
	      "version=" + hex(params->version) +
		  " flags=" + std::to_string(params->encodePicFlags) + " pts=" +
		  std::to_string(params->inputTimeStamp) + " format=" + hex(params->bufferFmt) +
		  " pitch=" + std::to_string(params->inputPitch));
	if (!version_is(params->version, NV_ENC_PIC_PARAMS_VER, s))
		return NV_ENC_ERR_INVALID_VERSION;
	if (!s->initialized)
		return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
	// The end-of-stream call carries no picture, so it is handled before the buffer pointers are
	// checked.
	if (params->encodePicFlags & NV_ENC_PIC_FLAG_EOS)
		return complete_outputs(*s) ? NV_ENC_SUCCESS : NV_ENC_ERR_GENERIC;
	if (!params->inputBuffer || !params->outputBitstream)
		return NV_ENC_ERR_INVALID_PTR;
	// Kept in the session, so the request passes to the next picture if reading this one fails.
	if (params->encodePicFlags & NV_ENC_PIC_FLAG_FORCEIDR)
		s->force_idr = true;

	picture p;
	// The lookup compares addresses only; the cast to a mapping follows once the pointer is known
	// to be one.
	if (s->mappings.count(params->inputBuffer)) {
		input_buffer in;
		if (!read_texture(*s, *static_cast<mapping *>(params->inputBuffer)->resource, in))
			return NV_ENC_ERR_GENERIC;
		take_picture(in, p);
	} else if (s->device_type == NV_ENC_DEVICE_TYPE_DIRECTX) {
		return NV_ENC_ERR_RESOURCE_NOT_MAPPED;
	} else {
		take_picture(*static_cast<input_buffer *>(params->inputBuffer), p);
	}
	// Numbered only after the input was read, so a texture that could not be read leaves no gap in
	// the sequence.
	p.number = s->frames++;
	auto *out = static_cast<bitstream_buffer *>(params->outputBitstream);
	// A reused buffer may still be marked ready from its last picture.
	out->ready = false;
	// Queued before encoding, because the coder may return this very picture at once and
	// fill_outputs needs a buffer for it.
	s->outputs.push_back(out);
	s->in_flight[p.number] = {params->inputTimeStamp, picture_text(p)};

	const bool idr = s->force_idr;
	s->force_idr = false;
	std::vector<stand_in::coded> coded;
	if (!open_coder(*s) || !s->coder->encode(p.planes, p.number, idr, coded))
		return NV_ENC_ERR_GENERIC;
	fill_outputs(*s, coded);

	/* a picture between references waits for the one that closes its group */
	const uint32_t interval = s->config.frameIntervalP ? s->config.frameIntervalP : 1;
	// With an interval of 3, pictures 0, 3 and 6 return success, while 1, 2, 4 and 5 ask for more
	// input unless an IDR was forced. The answer follows the numbering, not what the coder has
	// already returned.
	const bool reference = p.number == 0 || (p.number % interval) == 0 || idr;
	return reference ? NV_ENC_SUCCESS : NV_ENC_ERR_NEED_MORE_INPUT;
}

NVENCSTATUS NVENCAPI lock_bitstream(void *encoder, NV_ENC_LOCK_BITSTREAM *params)
{
	ENTER("nvEncLockBitstream", static_cast<session *>(encoder),
	      "version=" + hex(params->version));
	if (!version_is(params->version, NV_ENC_LOCK_BITSTREAM_VER,
			static_cast<session *>(encoder)))
		return NV_ENC_ERR_INVALID_VERSION;
	auto *s = static_cast<session *>(encoder);
	auto *b = static_cast<bitstream_buffer *>(params->outputBitstream);
	if (!b)
		return NV_ENC_ERR_INVALID_PTR;
	// Separates a buffer still waiting for its picture from one that was never submitted; only the
	// former is worth waiting for.
	const bool handed_in =
	    std::find(s->outputs.begin(), s->outputs.end(), b) != s->outputs.end();
	if (!b->ready && handed_in && params->doNotWait)
		return NV_ENC_ERR_LOCK_BUSY;
	/* a waiting lock returns once the picture is coded: the coder gives up
	 * what it holds, and the next picture opens a new stream */
	if (!b->ready && handed_in)
		complete_outputs(*s);
	// Either the buffer was not submitted, or draining the coder did not fill it.
	if (!b->ready)
		return NV_ENC_ERR_INVALID_CALL;
	// Points into the buffer itself, so the bytes must be used before it is submitted again or
	// destroyed.
	params->bitstreamBufferPtr = b->data.data();
	params->bitstreamSizeInBytes = (uint32_t)b->data.size();
	params->outputTimeStamp = b->pts;
	params->pictureType = b->type;
	params->pictureStruct = NV_ENC_PIC_STRUCT_FRAME;
	params->frameAvgQP = 25;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unlock_bitstream(void *encoder, NV_ENC_OUTPUT_PTR buffer)
{
	ENTER("nvEncUnlockBitstream", static_cast<session *>(encoder), "");
	// A second lock without a new picture is then refused as an invalid call.
	static_cast<bitstream_buffer *>(buffer)->ready = false;
	return NV_ENC_SUCCESS;
}

/* The VPS, SPS and PPS units of an Annex B text, start codes kept. */
std::vector<uint8_t> parameter_sets(const std::vector<uint8_t> &in, bool hevc)
{
	std::vector<size_t> starts;
	// Notes the offset just after each 00 00 01. Writing the bound as i + 3 <= size avoids an
	// unsigned underflow on inputs shorter than three bytes.
	for (size_t i = 0; i + 3 <= in.size(); i++)
		if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1)
			starts.push_back(i + 3);
	std::vector<uint8_t> out;
	for (size_t k = 0; k < starts.size(); k++) {
		const size_t begin = starts[k];
		// A unit ends where the next start code begins, and the zeros before that are trimmed,
		// including the extra one of a four-byte code. In 00 00 00 01 67 42 00 00 00 01 68 the
		// starts are 4 and 10, the end moves from 7 to 6, and the first unit is 67 42.
		size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : in.size();
		while (end > begin && in[end - 1] == 0)
			end--;
		if (begin >= end)
			continue;
		// HEVC keeps the type in bits 1 to 6 of the first byte, H.264 in the low five: 0x40 gives
		// 32, a VPS, and 0x67 gives 7, an SPS.
		const int type = hevc ? (in[begin] >> 1) & 0x3F : in[begin] & 0x1F;
		if (hevc ? type >= 32 && type <= 34 : type == 7 || type == 8) {
			// Written with a four-byte start code, whichever length the input used.
			out.insert(out.end(), {0, 0, 0, 1});
			out.insert(out.end(), in.begin() + (long)begin, in.begin() + (long)end);
		}
	}
	return out;
}

NVENCSTATUS NVENCAPI sequence_params(void *encoder, NV_ENC_SEQUENCE_PARAM_PAYLOAD *params)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncGetSequenceParams", s, "");
	if (!version_is(params->version, NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER, s))
		return NV_ENC_ERR_INVALID_VERSION;
	if (!s->initialized)
		return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
	// May be asked before the first picture, in which case this call opens the coder that will
	// encode it.
	if (!open_coder(*s))
		return NV_ENC_ERR_GENERIC;
	std::vector<uint8_t> sets = s->coder->extradata();
	if (sets.empty())
		return NV_ENC_ERR_NEED_MORE_INPUT;
	/* AV1: the sequence header OBU, without the configuration record's
	 * four bytes before it; the others: the parameter sets alone, as the
	 * runtime gives them */
	if (same(s->codec, nvenc_codec_av1_guid)) {
		if (sets.size() > 4 && sets[0] == 0x81)
			sets.erase(sets.begin(), sets.begin() + 4);
	} else {
		sets = parameter_sets(sets, same(s->codec, NV_ENC_CODEC_HEVC_GUID));
	}
	// Checked before copying; when the buffer is too small, neither it nor the size is written.
	if (params->inBufferSize < (uint32_t)sets.size())
		return NV_ENC_ERR_NOT_ENOUGH_BUFFER;
	memcpy(params->spsppsBuffer, sets.data(), sets.size());
	*params->outSPSPPSPayloadSize = (uint32_t)sets.size();
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI reconfigure(void *encoder, NV_ENC_RECONFIGURE_PARAMS *params)
{
	auto *s = static_cast<session *>(encoder);
	// May be null, in which case the session keeps the configuration it has.
	const NV_ENC_CONFIG *c = params->reInitEncodeParams.encodeConfig;
	ENTER("nvEncReconfigureEncoder", s,
	      "version=" + hex(params->version) + " reset=" + std::to_string(params->resetEncoder) +
		  " idr=" + std::to_string(params->forceIDR) + " " +
		  (c ? config_fields(params->reInitEncodeParams, *c) : ""));
	if (!version_is(params->version, NV_ENC_RECONFIGURE_PARAMS_VER, s) ||
	    !version_is(params->reInitEncodeParams.version, NV_ENC_INITIALIZE_PARAMS_VER, s) ||
	    (c && !version_is(c->version, NV_ENC_CONFIG_VER, s)))
		return NV_ENC_ERR_INVALID_VERSION;
	if (c)
		s->config = *c;
	// Takes effect with the next picture submitted.
	if (params->forceIDR)
		s->force_idr = true;
	last_reconfigure = *params;
	last_reconfigure.reInitEncodeParams.encodeConfig = nullptr;
	// Taken from the session, so it shows the configuration in force even when the caller passed
	// none.
	last_reconfigure_config = s->config;
	have_reconfigure = true;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI destroy_encoder(void *encoder)
{
	ENTER("nvEncDestroyEncoder", static_cast<session *>(encoder), "");
	// Frees the session and its coder. Buffers, registrations and mappings are separate
	// allocations, to be released through their own calls while the session still exists.
	delete static_cast<session *>(encoder);
	return NV_ENC_SUCCESS;
}

const char *NVENCAPI last_error_string(void *encoder)
{
	// Locks by hand, since ENTER returns a status and this returns text. The pointer goes into the
	// session, so it holds until the next failure there or until the session is destroyed.
	std::lock_guard lock(mutex);
	record("nvEncGetLastErrorString");
	return encoder ? static_cast<session *>(encoder)->last_error.c_str() : "";
}

NVENCSTATUS NVENCAPI io_cuda_streams(void *encoder, NV_ENC_CUSTREAM_PTR, NV_ENC_CUSTREAM_PTR)
{
	ENTER("nvEncSetIOCudaStreams", static_cast<session *>(encoder), "");
	return NV_ENC_SUCCESS;
}

/* Every entry this runtime does not offer, in its own signature. */
template <typename... Args> NVENCSTATUS NVENCAPI unimplemented(Args...)
{
	// The argument types are deduced from the table entry it is assigned to. It takes no lock, so
	// such calls are not logged and cannot be given another failure.
	return NV_ENC_ERR_UNIMPLEMENTED;
}

} // namespace

EXPORT NVENCSTATUS NVENCAPI NvEncodeAPIGetMaxSupportedVersion(uint32_t *version)
{
	ENTER("NvEncodeAPIGetMaxSupportedVersion", nullptr, "");
	*version = max_version;
	return NV_ENC_SUCCESS;
}

EXPORT NVENCSTATUS NVENCAPI NvEncodeAPICreateInstance(NV_ENCODE_API_FUNCTION_LIST *list)
{
	ENTER("NvEncodeAPICreateInstance", nullptr, "version=" + hex(list->version));
	if (!version_is(list->version, NV_ENCODE_API_FUNCTION_LIST_VER, nullptr))
		return NV_ENC_ERR_INVALID_VERSION;
	/* an interface newer than the driver's is refused as the driver does */
	const uint32_t asked = ((list->version & 0xFF) << 4) | ((list->version >> 24) & 0xF);
	// Rebuilt from the list's version: major 12 in the low byte and minor 1 in bits 24 to 27 give
	// 0xC1.
	if (asked > max_version)
		return NV_ENC_ERR_INVALID_VERSION;
	// Kept over the memset, which makes table entries not assigned below null.
	const uint32_t version = list->version;
	memset(list, 0, sizeof(*list));
	list->version = version;
	list->nvEncOpenEncodeSession = unimplemented;
	list->nvEncGetEncodeGUIDCount = guid_count;
	list->nvEncGetEncodeProfileGUIDCount = unimplemented;
	list->nvEncGetEncodeProfileGUIDs = unimplemented;
	list->nvEncGetEncodeGUIDs = guids;
	list->nvEncGetInputFormatCount = unimplemented;
	list->nvEncGetInputFormats = unimplemented;
	list->nvEncGetEncodeCaps = get_caps;
	list->nvEncGetEncodePresetCount = unimplemented;
	list->nvEncGetEncodePresetGUIDs = unimplemented;
	list->nvEncGetEncodePresetConfig = get_preset;
	list->nvEncInitializeEncoder = initialize;
	list->nvEncCreateInputBuffer = create_input;
	list->nvEncDestroyInputBuffer = destroy_input;
	list->nvEncCreateBitstreamBuffer = create_bitstream;
	list->nvEncDestroyBitstreamBuffer = destroy_bitstream;
	list->nvEncEncodePicture = encode_picture;
	list->nvEncLockBitstream = lock_bitstream;
	list->nvEncUnlockBitstream = unlock_bitstream;
	list->nvEncLockInputBuffer = lock_input;
	list->nvEncUnlockInputBuffer = unlock_input;
	list->nvEncGetEncodeStats = unimplemented;
	list->nvEncGetSequenceParams = sequence_params;
	list->nvEncRegisterAsyncEvent = unimplemented;
	list->nvEncUnregisterAsyncEvent = unimplemented;
	list->nvEncMapInputResource = map_resource;
	list->nvEncUnmapInputResource = unmap_resource;
	list->nvEncDestroyEncoder = destroy_encoder;
	list->nvEncInvalidateRefFrames = unimplemented;
	list->nvEncOpenEncodeSessionEx = open_session_ex;
	list->nvEncRegisterResource = register_resource;
	list->nvEncUnregisterResource = unregister_resource;
	list->nvEncReconfigureEncoder = reconfigure;
	list->nvEncCreateMVBuffer = unimplemented;
	list->nvEncDestroyMVBuffer = unimplemented;
	list->nvEncRunMotionEstimationOnly = unimplemented;
	list->nvEncGetLastErrorString = last_error_string;
	list->nvEncSetIOCudaStreams = io_cuda_streams;
	list->nvEncGetEncodePresetConfigEx = get_preset_ex;
	list->nvEncGetSequenceParamEx = unimplemented;
	return NV_ENC_SUCCESS;
}

EXPORT void nvtest_reset(void)
{
	// Returns the controls to their starting values. Open sessions are left alone, and the last
	// snapshots keep their contents while their flags say they no longer count.
	std::lock_guard lock(mutex);
	max_version = default_max_version();
	default_caps();
	failures.clear();
	calls.clear();
	have_init = have_reconfigure = false;
}

EXPORT void nvtest_set_max_version(uint32_t version)
{
	std::lock_guard lock(mutex);
	// Same form as the environment variable, 0xC0 for 12.0; it lasts until the next reset.
	max_version = version;
}

EXPORT void nvtest_set_cap(int cap, int value)
{
	std::lock_guard lock(mutex);
	// Overrides a default or adds a capability that had none.
	caps[cap] = value;
}

EXPORT void nvtest_fail(const char *call, int status, const char *error)
{
	std::lock_guard lock(mutex);
	// The name must be the one the entry logs, such as "nvEncEncodePicture". Setting it again
	// before the call replaces the earlier failure, and a null text becomes an empty one.
	failures[call] = {(NVENCSTATUS)status, error ? error : ""};
}

EXPORT const char *nvtest_calls(void)
{
	std::lock_guard lock(mutex);
	// Copied under the lock, because the log may be reallocated by the encoding thread. The
	// returned text holds until the next call of this function.
	calls_copy = calls;
	return calls_copy.c_str();
}

EXPORT bool nvtest_last_init(NV_ENC_INITIALIZE_PARAMS *params, NV_ENC_CONFIG *config)
{
	std::lock_guard lock(mutex);
	*params = last_init;
	*config = last_init_config;
	// False means no initialisation succeeded since the last reset, and the structures just
	// written should be ignored.
	return have_init;
}

EXPORT bool nvtest_last_reconfigure(NV_ENC_RECONFIGURE_PARAMS *params, NV_ENC_CONFIG *config)
{
	std::lock_guard lock(mutex);
	*params = last_reconfigure;
	*config = last_reconfigure_config;
	// As with the initialisation, the copies count only when this is true.
	return have_reconfigure;
}
