/* A test stand-in for NVIDIA's encode runtime: the two exported entry points
 * and the function list, with capabilities, versions and failures set by the
 * tests and every call recorded. Its encoder puts out pictures in decode
 * order, each a real stream unit (libx264 or libx265, 8-bit, no reordering
 * of its own) followed by an SEI unit whose text names the frame and the mean
 * of each plane of its input, so a test can follow each picture through and
 * decode the stream. It takes system-memory input buffers (CUDA sessions, as
 * libavcodec opens them) and registered textures of our graphics layer
 * (DirectX sessions), read through a staging copy on the session's device.
 * AV1 pictures are fixed OBUs carrying the same text, not a decodable
 * stream. */

#include "nvenc-test-runtime.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <d3d11-gl/layer-d3d11.h>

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

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

struct input_buffer {
	uint32_t width = 0, height = 0, pitch = 0;
	NV_ENC_BUFFER_FORMAT format = NV_ENC_BUFFER_FORMAT_UNDEFINED;
	std::vector<uint8_t> data;
};

struct bitstream_buffer {
	std::vector<uint8_t> data;
	uint64_t pts = 0;
	NV_ENC_PIC_TYPE type = NV_ENC_PIC_TYPE_P;
	bool ready = false;
};

/* A picture waiting for its turn in decode order. */
struct picture {
	uint32_t number = 0;
	uint64_t pts = 0;
	unsigned means[3] = {};
	/* the input as 8-bit 4:2:0 planes */
	std::vector<uint8_t> planes[3];
	bitstream_buffer *output = nullptr;
};

/* A layer texture registered with a session, and its mapping. */
struct registered {
	ID3D11Texture2D *texture = nullptr;
	uint32_t width = 0, height = 0;
	NV_ENC_BUFFER_FORMAT format = NV_ENC_BUFFER_FORMAT_UNDEFINED;
};

struct mapping {
	registered *resource = nullptr;
};

struct codec_closer {
	void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};

struct session {
	GUID codec = {};
	uint32_t device_type = 0;
	/* the layer device of a DirectX session */
	ID3D11Device *device = nullptr;
	uint32_t api_version = 0;
	std::set<void *> mappings;
	bool initialized = false;
	NV_ENC_INITIALIZE_PARAMS params = {};
	NV_ENC_CONFIG config = {};
	std::string last_error;
	uint32_t frames = 0;
	std::deque<picture> held;
	/* outputs handed in, oldest first, not filled yet */
	std::deque<bitstream_buffer *> outputs;
	bool force_idr = false;
	/* the real encoder behind it, opened at initialise */
	std::unique_ptr<AVCodecContext, codec_closer> coder;
};

/* Everything below is guarded by the mutex: libavcodec calls from its
 * encoding thread while tests read and set from theirs. */
std::mutex mutex;
/* A process the tests start cannot reach the controls: it takes the
 * version from the environment, as "0xC0". */
uint32_t default_max_version()
{
	const char *env = getenv("NVTEST_MAX_VERSION");
	return env ? (uint32_t)strtoul(env, nullptr, 0)
		   : (NVENCAPI_MAJOR_VERSION << 4) | NVENCAPI_MINOR_VERSION;
}
uint32_t max_version = default_max_version();
std::map<int, int> caps;
void default_caps();
/* filled before the first call can ask */
const bool caps_ready = (default_caps(), true);
struct failure {
	NVENCSTATUS status;
	std::string error;
};
std::map<std::string, failure> failures;
std::string calls, calls_copy;
bool have_init = false, have_reconfigure = false;
NV_ENC_INITIALIZE_PARAMS last_init = {};
NV_ENC_CONFIG last_init_config = {};
NV_ENC_RECONFIGURE_PARAMS last_reconfigure = {};
NV_ENC_CONFIG last_reconfigure_config = {};

void default_caps()
{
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

void record(const char *name, const std::string &fields = "")
{
	calls += name;
	if (!fields.empty())
		calls += " " + fields;
	calls += "\n";
}

std::string hex(uint32_t v)
{
	char text[16];
	snprintf(text, sizeof(text), "0x%08X", v);
	return text;
}

/* The runtime answers a structure of an unknown layout, or of an interface
 * newer than the driver, so. */
bool valid_version(uint32_t version)
{
	return ((version >> 28) & 0x7) == 0x7 && nvenc_version_number(version) <= max_version;
}

/* The failure set for this call, taken once. */
bool take_failure(const char *name, session *s, NVENCSTATUS *status)
{
	auto it = failures.find(name);
	if (it == failures.end())
		return false;
	*status = it->second.status;
	if (s)
		s->last_error = it->second.error;
	failures.erase(it);
	return true;
}

#define ENTER(name, s, fields)                                                                     \
	std::lock_guard lock(mutex);                                                               \
	record(name, fields);                                                                      \
	if (NVENCSTATUS failed_status; take_failure(name, s, &failed_status))                      \
		return failed_status;

bool same(const GUID &a, const GUID &b)
{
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
	return "other";
}

/* The input as 8-bit 4:2:0 planes, and their means. */
void take_picture(const input_buffer &in, picture &p)
{
	const uint32_t w = in.width, h = in.height, pitch = in.pitch;
	const uint32_t cw = w / 2, ch = h / 2;
	const uint8_t *y = in.data.data();
	const uint8_t *c = y + (size_t)pitch * h;
	const bool wide = in.format == NV_ENC_BUFFER_FORMAT_YUV420_10BIT;
	auto sample = [&](const uint8_t *row, uint32_t x) -> uint8_t {
		if (!wide)
			return row[x];
		uint16_t v;
		memcpy(&v, row + 2 * x, 2);
		return (uint8_t)(v >> 8);
	};
	p.planes[0].resize((size_t)w * h);
	p.planes[1].resize((size_t)cw * ch);
	p.planes[2].resize((size_t)cw * ch);
	for (uint32_t r = 0; r < h; r++)
		for (uint32_t x = 0; x < w; x++)
			p.planes[0][(size_t)r * w + x] = sample(y + (size_t)r * pitch, x);
	for (uint32_t r = 0; r < ch; r++)
		for (uint32_t x = 0; x < cw; x++) {
			uint8_t u = 0, v = 0;
			switch (in.format) {
			case NV_ENC_BUFFER_FORMAT_NV12:
			case NV_ENC_BUFFER_FORMAT_YUV420_10BIT:
				u = sample(c + (size_t)r * pitch, 2 * x);
				v = sample(c + (size_t)r * pitch, 2 * x + 1);
				break;
			case NV_ENC_BUFFER_FORMAT_YV12:
			case NV_ENC_BUFFER_FORMAT_IYUV: {
				const uint32_t cp = pitch / 2;
				const uint8_t *first = c + (size_t)r * cp;
				const uint8_t *second = c + (size_t)cp * ch + (size_t)r * cp;
				const bool iyuv = in.format == NV_ENC_BUFFER_FORMAT_IYUV;
				u = (iyuv ? first : second)[x];
				v = (iyuv ? second : first)[x];
				break;
			}
			default: /* 4:4:4: the top-left sample of each pair */
				u = c[(size_t)(2 * r) * pitch + 2 * x];
				v = c[(size_t)(2 * r + h) * pitch + 2 * x];
			}
			p.planes[1][(size_t)r * cw + x] = u;
			p.planes[2][(size_t)r * cw + x] = v;
		}
	for (int i = 0; i < 3; i++) {
		double sum = 0;
		for (uint8_t v : p.planes[i])
			sum += v;
		p.means[i] = (unsigned)(sum / (double)p.planes[i].size() + 0.5);
	}
}

/* libx264 or libx265 without reordering or delay, its parameter sets in
 * every IDR picture and in its extra data. Opened on first need, never
 * inside the initialise call: libavcodec may hold its open lock then. */
bool open_coder(session &s)
{
	if (s.coder)
		return true;
	const bool hevc = same(s.codec, NV_ENC_CODEC_HEVC_GUID);
	const AVCodec *codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
	if (!codec)
		return false;
	std::unique_ptr<AVCodecContext, codec_closer> coder(avcodec_alloc_context3(codec));
	AVCodecContext *c = coder.get();
	c->width = (int)s.params.encodeWidth;
	c->height = (int)s.params.encodeHeight;
	c->pix_fmt = AV_PIX_FMT_YUV420P;
	c->time_base = {1, 1000};
	c->max_b_frames = 0;
	c->gop_size = 1 << 30;
	c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	av_opt_set(c->priv_data, "preset", "ultrafast", 0);
	av_opt_set(c->priv_data, "tune", "zerolatency", 0);
	av_opt_set(c->priv_data, "forced-idr", "1", 0);
	if (hevc)
		av_opt_set(c->priv_data, "x265-params",
			   "log-level=error:repeat-headers=1:scenecut=0", 0);
	else
		av_opt_set(c->priv_data, "x264-params", "repeat-headers=1:scenecut=0", 0);
	if (avcodec_open2(c, codec, nullptr) != 0)
		return false;
	s.coder = std::move(coder);
	return true;
}

void put_nal(std::vector<uint8_t> &out, std::initializer_list<uint8_t> header,
	     const std::string &payload)
{
	out.insert(out.end(), {0, 0, 0, 1});
	out.insert(out.end(), header);
	/* text without zero bytes never forms a start code */
	out.insert(out.end(), payload.begin(), payload.end());
}

/* An SEI unit of unregistered user data carrying the text. */
void put_text_sei(std::vector<uint8_t> &out, bool hevc, const std::string &text)
{
	std::string body;
	body += (char)5; /* user data unregistered */
	body += (char)(16 + text.size());
	body += std::string(16, 'N'); /* our own UUID */
	body += text;
	body += (char)0x80;
	if (hevc)
		put_nal(out, {0x4E, 0x01}, body);
	else
		put_nal(out, {0x06}, body);
}

/* Encodes the picture into its output; false when the real encoder fails. */
/* A temporal delimiter, then a frame OBU whose payload is the text. */
void put_av1(std::vector<uint8_t> &out, const std::string &text)
{
	out.insert(out.end(), {0x12, 0x00});
	out.push_back(0x32);
	out.push_back((uint8_t)text.size()); /* one leb128 byte: under 128 */
	out.insert(out.end(), text.begin(), text.end());
}

std::string picture_text(const picture &p)
{
	char text[96];
	snprintf(text, sizeof(text), "frame=%u y=%u u=%u v=%u", p.number, p.means[0], p.means[1],
		 p.means[2]);
	return text;
}

bool fill(session &s, const picture &p, NV_ENC_PIC_TYPE type)
{
	bitstream_buffer *b = p.output;
	b->data.clear();
	const bool idr = type == NV_ENC_PIC_TYPE_IDR;
	if (same(s.codec, nvenc_codec_av1_guid)) {
		put_av1(b->data, picture_text(p));
		b->pts = p.pts;
		b->type = type;
		b->ready = true;
		return true;
	}
	if (!open_coder(s))
		return false;
	AVCodecContext *c = s.coder.get();
	AVFrame *f = av_frame_alloc();
	AVPacket *pkt = av_packet_alloc();
	f->format = c->pix_fmt;
	f->width = c->width;
	f->height = c->height;
	bool ok = av_frame_get_buffer(f, 0) == 0;
	for (int i = 0; ok && i < 3; i++) {
		const int w = i ? c->width / 2 : c->width, h = i ? c->height / 2 : c->height;
		for (int r = 0; r < h; r++)
			memcpy(f->data[i] + (size_t)r * f->linesize[i],
			       p.planes[i].data() + (size_t)r * w, (size_t)w);
	}
	f->pts = p.number;
	f->pict_type = idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
	ok = ok && avcodec_send_frame(c, f) == 0 && avcodec_receive_packet(c, pkt) == 0;
	if (ok)
		b->data.assign(pkt->data, pkt->data + pkt->size);
	av_packet_free(&pkt);
	av_frame_free(&f);

	put_text_sei(b->data, same(s.codec, NV_ENC_CODEC_HEVC_GUID), picture_text(p));
	b->pts = p.pts;
	b->type = type;
	b->ready = true;
	return ok;
}

/* Hands the held pictures to the oldest outputs: the reference first, then
 * the B-frames before it. */
bool emit_group(session &s)
{
	if (s.held.empty())
		return true;
	picture ref = s.held.back();
	s.held.pop_back();
	const bool idr = ref.number == 0 || s.force_idr ||
			 (s.config.gopLength && ref.number % s.config.gopLength == 0);
	s.force_idr = false;
	std::vector<picture> order;
	order.push_back(ref);
	for (const picture &b : s.held)
		order.push_back(b);
	s.held.clear();
	bool ok = true;
	for (size_t i = 0; i < order.size(); i++) {
		picture &p = order[i];
		p.output = s.outputs.front();
		s.outputs.pop_front();
		ok = fill(s, p,
			  i     ? NV_ENC_PIC_TYPE_B
			  : idr ? NV_ENC_PIC_TYPE_IDR
				: NV_ENC_PIC_TYPE_P) &&
		     ok;
	}
	return ok;
}

/* ------------------------------------------------------------------------- */

NVENCSTATUS NVENCAPI open_session_ex(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS *params, void **encoder)
{
	ENTER("nvEncOpenEncodeSessionEx", nullptr,
	      "version=" + hex(params->version) + " deviceType=" +
		  std::to_string(params->deviceType) + " apiVersion=" + hex(params->apiVersion));
	if (!valid_version(params->version) ||
	    nvenc_version_number(params->apiVersion) > max_version)
		return NV_ENC_ERR_INVALID_VERSION;
	if (!params->device)
		return NV_ENC_ERR_INVALID_PTR;
	auto *s = new session();
	s->device_type = params->deviceType;
	s->api_version = params->apiVersion;
	if (params->deviceType == NV_ENC_DEVICE_TYPE_DIRECTX)
		s->device = static_cast<ID3D11Device *>(params->device);
	*encoder = s;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI guid_count(void *encoder, uint32_t *count)
{
	auto *s = static_cast<session *>(encoder);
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
	for (uint32_t i = 0; i < offered && i < size; i++)
		out[(*count)++] = all[i];
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI get_caps(void *encoder, GUID codec, NV_ENC_CAPS_PARAM *param, int *value)
{
	ENTER("nvEncGetEncodeCaps", static_cast<session *>(encoder),
	      "codec=" + codec_name(codec) + " cap=" + std::to_string(param->capsToQuery));
	if (!valid_version(param->version))
		return NV_ENC_ERR_INVALID_VERSION;
	auto it = caps.find(param->capsToQuery);
	*value = it == caps.end() ? 0 : it->second;
	return NV_ENC_SUCCESS;
}

void preset_config(NV_ENC_PRESET_CONFIG *preset, const GUID &codec)
{
	NV_ENC_CONFIG &c = preset->presetCfg;
	const uint32_t version = c.version;
	memset(&c, 0, sizeof(c));
	c.version = version;
	c.profileGUID = NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID;
	c.gopLength = 250;
	c.frameIntervalP = 1;
	c.rcParams.version = NV_ENC_RC_PARAMS_VER;
	c.rcParams.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
	c.rcParams.constQP = {28, 31, 25};
	if (same(codec, nvenc_codec_av1_guid)) {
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
	ENTER("nvEncGetEncodePresetConfigEx", static_cast<session *>(encoder),
	      "codec=" + codec_name(codec) + " tuning=" + std::to_string(tuning));
	if (!valid_version(preset->version) || !valid_version(preset->presetCfg.version))
		return NV_ENC_ERR_INVALID_VERSION;
	preset_config(preset, codec);
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI get_preset(void *encoder, GUID codec, GUID, NV_ENC_PRESET_CONFIG *preset)
{
	ENTER("nvEncGetEncodePresetConfig", static_cast<session *>(encoder),
	      "codec=" + codec_name(codec));
	if (!valid_version(preset->version) || !valid_version(preset->presetCfg.version))
		return NV_ENC_ERR_INVALID_VERSION;
	preset_config(preset, codec);
	return NV_ENC_SUCCESS;
}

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
	ENTER("nvEncInitializeEncoder", s,
	      "version=" + hex(params->version) + " " +
		  (params->encodeConfig ? config_fields(*params, *params->encodeConfig) : ""));
	if (!valid_version(params->version) ||
	    (params->encodeConfig && !valid_version(params->encodeConfig->version)))
		return NV_ENC_ERR_INVALID_VERSION;
	if (!params->encodeConfig || !params->encodeWidth || !params->encodeHeight)
		return NV_ENC_ERR_INVALID_PARAM;
	s->codec = params->encodeGUID;
	s->params = *params;
	s->config = *params->encodeConfig;
	s->params.encodeConfig = &s->config;
	s->initialized = true;
	last_init = *params;
	last_init_config = s->config;
	last_init.encodeConfig = nullptr;
	have_init = true;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI create_input(void *encoder, NV_ENC_CREATE_INPUT_BUFFER *params)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncCreateInputBuffer", s,
	      "format=" + hex(params->bufferFmt) + " width=" + std::to_string(params->width));
	if (!valid_version(params->version))
		return NV_ENC_ERR_INVALID_VERSION;
	if (!s->initialized)
		return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
	auto *in = new input_buffer();
	in->width = params->width;
	in->height = params->height;
	in->format = params->bufferFmt;
	const uint32_t bytes = in->format == NV_ENC_BUFFER_FORMAT_YUV420_10BIT ? 2 : 1;
	in->pitch = (params->width * bytes + 255) & ~255u;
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
	auto *in = static_cast<input_buffer *>(params->inputBuffer);
	params->bufferDataPtr = in->data.data();
	params->pitch = in->pitch;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unlock_input(void *encoder, NV_ENC_INPUT_PTR)
{
	ENTER("nvEncUnlockInputBuffer", static_cast<session *>(encoder), "");
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI create_bitstream(void *encoder, NV_ENC_CREATE_BITSTREAM_BUFFER *params)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncCreateBitstreamBuffer", s, "");
	if (!valid_version(params->version))
		return NV_ENC_ERR_INVALID_VERSION;
	if (!s->initialized)
		return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
	params->bitstreamBuffer = new bitstream_buffer();
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI destroy_bitstream(void *encoder, NV_ENC_OUTPUT_PTR buffer)
{
	ENTER("nvEncDestroyBitstreamBuffer", static_cast<session *>(encoder), "");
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
		in.pitch = mapped.RowPitch;
		const auto *bytes = static_cast<const uint8_t *>(mapped.pData);
		in.data.assign(bytes, bytes + (size_t)mapped.RowPitch * r.height * 3 / 2);
		context->Unmap(staging, 0);
	}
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
	if (!valid_version(params->version))
		return NV_ENC_ERR_INVALID_VERSION;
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
	delete static_cast<registered *>(resource);
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI map_resource(void *encoder, NV_ENC_MAP_INPUT_RESOURCE *params)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncMapInputResource", s, "version=" + hex(params->version));
	if (!valid_version(params->version))
		return NV_ENC_ERR_INVALID_VERSION;
	if (!params->registeredResource)
		return NV_ENC_ERR_RESOURCE_NOT_REGISTERED;
	auto *m = new mapping();
	m->resource = static_cast<registered *>(params->registeredResource);
	s->mappings.insert(m);
	params->mappedResource = m;
	params->mappedBufferFmt = m->resource->format;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unmap_resource(void *encoder, NV_ENC_INPUT_PTR mapped)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncUnmapInputResource", s, "");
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
	if (!valid_version(params->version))
		return NV_ENC_ERR_INVALID_VERSION;
	if (!s->initialized)
		return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
	if (params->encodePicFlags & NV_ENC_PIC_FLAG_EOS) {
		/* the last held B-frame becomes the reference of the last group */
		return emit_group(*s) ? NV_ENC_SUCCESS : NV_ENC_ERR_GENERIC;
	}
	if (!params->inputBuffer || !params->outputBitstream)
		return NV_ENC_ERR_INVALID_PTR;
	if (params->encodePicFlags & NV_ENC_PIC_FLAG_FORCEIDR)
		s->force_idr = true;

	picture p;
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
	p.number = s->frames++;
	p.pts = params->inputTimeStamp;
	auto *out = static_cast<bitstream_buffer *>(params->outputBitstream);
	out->ready = false;
	s->outputs.push_back(out);
	s->held.push_back(std::move(p));

	const uint32_t interval = s->config.frameIntervalP ? s->config.frameIntervalP : 1;
	const uint32_t number = s->held.back().number;
	const bool reference = number == 0 || (number % interval) == 0 || s->force_idr;
	if (!reference)
		return NV_ENC_ERR_NEED_MORE_INPUT;
	return emit_group(*s) ? NV_ENC_SUCCESS : NV_ENC_ERR_GENERIC;
}

NVENCSTATUS NVENCAPI lock_bitstream(void *encoder, NV_ENC_LOCK_BITSTREAM *params)
{
	ENTER("nvEncLockBitstream", static_cast<session *>(encoder),
	      "version=" + hex(params->version));
	if (!valid_version(params->version))
		return NV_ENC_ERR_INVALID_VERSION;
	auto *b = static_cast<bitstream_buffer *>(params->outputBitstream);
	if (!b || !b->ready)
		return params->doNotWait ? NV_ENC_ERR_LOCK_BUSY : NV_ENC_ERR_INVALID_CALL;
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
	static_cast<bitstream_buffer *>(buffer)->ready = false;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI sequence_params(void *encoder, NV_ENC_SEQUENCE_PARAM_PAYLOAD *params)
{
	auto *s = static_cast<session *>(encoder);
	ENTER("nvEncGetSequenceParams", s, "");
	if (!s->initialized)
		return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
	if (same(s->codec, nvenc_codec_av1_guid)) {
		/* a sequence header OBU of fixed bytes */
		static const uint8_t header[] = {0x0A, 0x06, 0x00, 0x00, 0x00, 0x24, 0xC6, 0x7F};
		if (params->inBufferSize < sizeof(header))
			return NV_ENC_ERR_NOT_ENOUGH_BUFFER;
		memcpy(params->spsppsBuffer, header, sizeof(header));
		*params->outSPSPPSPayloadSize = sizeof(header);
		return NV_ENC_SUCCESS;
	}
	if (!open_coder(*s))
		return NV_ENC_ERR_GENERIC;
	const AVCodecContext *c = s->coder.get();
	if (params->inBufferSize < (uint32_t)c->extradata_size)
		return NV_ENC_ERR_NOT_ENOUGH_BUFFER;
	memcpy(params->spsppsBuffer, c->extradata, (size_t)c->extradata_size);
	*params->outSPSPPSPayloadSize = (uint32_t)c->extradata_size;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI reconfigure(void *encoder, NV_ENC_RECONFIGURE_PARAMS *params)
{
	auto *s = static_cast<session *>(encoder);
	const NV_ENC_CONFIG *c = params->reInitEncodeParams.encodeConfig;
	ENTER("nvEncReconfigureEncoder", s,
	      "version=" + hex(params->version) + " reset=" + std::to_string(params->resetEncoder) +
		  " idr=" + std::to_string(params->forceIDR) + " " +
		  (c ? config_fields(params->reInitEncodeParams, *c) : ""));
	if (!valid_version(params->version))
		return NV_ENC_ERR_INVALID_VERSION;
	if (c)
		s->config = *c;
	if (params->forceIDR)
		s->force_idr = true;
	last_reconfigure = *params;
	last_reconfigure.reInitEncodeParams.encodeConfig = nullptr;
	last_reconfigure_config = s->config;
	have_reconfigure = true;
	return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI destroy_encoder(void *encoder)
{
	ENTER("nvEncDestroyEncoder", static_cast<session *>(encoder), "");
	delete static_cast<session *>(encoder);
	return NV_ENC_SUCCESS;
}

const char *NVENCAPI last_error_string(void *encoder)
{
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
	if (!valid_version(list->version))
		return NV_ENC_ERR_INVALID_VERSION;
	/* an interface newer than the driver's is refused as the driver does */
	const uint32_t asked = ((list->version & 0xFF) << 4) | ((list->version >> 24) & 0xF);
	if (asked > max_version)
		return NV_ENC_ERR_INVALID_VERSION;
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
	max_version = version;
}

EXPORT void nvtest_set_cap(int cap, int value)
{
	std::lock_guard lock(mutex);
	caps[cap] = value;
}

EXPORT void nvtest_fail(const char *call, int status, const char *error)
{
	std::lock_guard lock(mutex);
	failures[call] = {(NVENCSTATUS)status, error ? error : ""};
}

EXPORT const char *nvtest_calls(void)
{
	std::lock_guard lock(mutex);
	calls_copy = calls;
	return calls_copy.c_str();
}

EXPORT bool nvtest_last_init(NV_ENC_INITIALIZE_PARAMS *params, NV_ENC_CONFIG *config)
{
	std::lock_guard lock(mutex);
	*params = last_init;
	*config = last_init_config;
	return have_init;
}

EXPORT bool nvtest_last_reconfigure(NV_ENC_RECONFIGURE_PARAMS *params, NV_ENC_CONFIG *config)
{
	std::lock_guard lock(mutex);
	*params = last_reconfigure;
	*config = last_reconfigure_config;
	return have_reconfigure;
}
