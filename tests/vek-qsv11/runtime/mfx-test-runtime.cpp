/* A stand-in for the SDK's runtime behind the 1.x calls: it keeps sessions
 * and encoders as the real one does (versions, implementations, device
 * handles, surfaces locked while in use, asynchronous tasks finished at
 * synchronisation) and encodes the pictures it is given with libx264 into
 * H.264 as the parameters ask: rate control, GOP, B-frames and their
 * pyramid, profile, look-ahead. The pictures are read from system memory,
 * through the application's allocator or from the surface's texture.
 * Linked with its own symbols first, so the process's system dispatcher
 * never answers for it. */

#include "mfx-test-runtime.h"

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <x264.h>
}

// Gives a function C linkage and default visibility, so it is exported under its plain name and
// can answer for the SDK call of that name.
#define EXPORT_C extern "C" __attribute__((visibility("default")))

namespace
{

/* A coded picture waiting for its synchronisation. */
struct pending {
	// The caller's bitstream, kept by pointer and written at synchronisation, so it has to stay
	// alive until then.
	mfxBitstream *bs;
	std::vector<uint8_t> data;
	mfxU64 ts;
	mfxI64 dts;
	mfxU16 type;
	// The surface whose lock count drops when this picture is synchronised.
	mfxFrameSurface1 *surface;
};

/* A display of the libva stand-in. */
struct va_display {
	int fd;
	// Set by mfxtest_va_initialize; MFXVideoCORE_SetHandle refuses a display without it.
	bool initialised;
};

} // namespace

// One session from MFXInit to MFXClose. The allocator and device handle outlast an encoder; the
// encoder's own state is set up by MFXVideoENCODE_Init and torn down by close_encoder, after which
// the session can be initialised again.
struct _mfxSession {
	mfxIMPL impl;
	mfxVersion version;
	mfxFrameAllocator allocator;
	bool have_allocator;
	/* the device handle's type: 1 a Direct3D 9 device manager, 3 a
	 * Direct3D 11 device, 4 a VA display; 0 none */
	int handle_type;
	mfxHDL handle;
	bool initialised;
	// The parameters as corrected by check_params, without the caller's extension buffers, whose
	// memory belongs to the caller.
	mfxVideoParam params;
	mfxU16 bref_type;
	mfxU16 lookahead;
	x264_t *x264;
	std::vector<uint8_t> sps, pps;
	// The latest picture as tightly packed NV12, reused from frame to frame to save allocations.
	std::vector<uint8_t> picture;
	// The number the next submitted frame gets. It is also that frame's index in input_ts and
	// input_surface, so the three must advance together.
	unsigned frames_in;
	// Coded pictures handed out so far; next_dts uses it to walk input_ts in display order.
	unsigned coded;
	/* by frame number: timestamp and surface of each frame submitted */
	std::vector<mfxU64> input_ts;
	std::vector<mfxFrameSurface1 *> input_surface;
	// Tasks not yet synchronised, keyed by the token handed out as the sync point.
	std::map<uintptr_t, pending> syncs;
};

namespace
{

// Guards the settings, the call log, the displays and the sessions. It is not recursive: helpers
// in this namespace expect it to be held and must not take it, and an application's allocator,
// which is called with it held, must not call back into the exported functions that lock it.
std::mutex mutex;
// Compared with the whole value given to MFXInit, so the same implementation with other flag bits
// is a different entry. While the set is empty every MFXInit that gets this far is unsupported.
std::set<mfxIMPL> accepted;
// The minor number comes first in the structure, so this is version 1.35, as mfxtest_reset sets it
// again.
mfxVersion reported = {{35, 1}};
std::map<std::string, mfxStatus> failures;
int busy_left;
bool unfinished;
bool keep_locked;
bool read_pictures = true;
std::string calls;
std::string calls_copy;
// Starts at 1 because a token of 0 would be a null sync point, which MFXVideoCORE_SyncOperation
// rejects. It is shared by all sessions and not reset, so tokens do not repeat between them.
uintptr_t next_sync = 1;
// Displays created and not yet terminated. Pointers from callers are looked up here before they
// are dereferenced, so a stale or foreign one yields an error.
std::set<va_display *> displays;
std::string last_node;

// Appends one line to the call log that tests compare; text beyond 511 characters is cut off.
void record(const char *format, ...)
{
	char line[512];
	va_list args;
	va_start(args, format);
	vsnprintf(line, sizeof(line), format, args);
	va_end(args);
	calls += line;
	calls += '\n';
}

// The status a test has planted for this call, or MFX_ERR_NONE, which is zero. Callers can
// therefore test the result directly and return it before doing their work.
mfxStatus failure(const char *call)
{
	auto it = failures.find(call);
	return it == failures.end() ? MFX_ERR_NONE : it->second;
}

// Describes the extension buffers for the log, with details for the two coding options and just
// the four-character identifier and size for others. A null parameter set or list gives an empty
// text.
std::string ext_text(const mfxVideoParam *par)
{
	std::string text;
	for (mfxU16 i = 0; par && par->ExtParam && i < par->NumExtParam; i++) {
		const mfxExtBuffer *ext = par->ExtParam[i];
		char part[160];
		if (ext->BufferId == MFX_EXTBUFF_CODING_OPTION2) {
			auto *co2 = reinterpret_cast<const mfxExtCodingOption2 *>(ext);
			snprintf(part, sizeof(part), " CDO2(size=%u la=%u mbbrc=%u bref=%u pps=%u)",
				 ext->BufferSz, co2->LookAheadDepth, co2->MBBRC, co2->BRefType,
				 co2->RepeatPPS);
		} else if (ext->BufferId == MFX_EXTBUFF_CODING_OPTION3) {
			auto *co3 = reinterpret_cast<const mfxExtCodingOption3 *>(ext);
			snprintf(part, sizeof(part), " CDO3(size=%u scenario=%u)", ext->BufferSz,
				 co3->ScenarioInfo);
		} else {
			snprintf(part, sizeof(part), " %.4s(size=%u)",
				 reinterpret_cast<const char *>(&ext->BufferId), ext->BufferSz);
		}
		text += part;
	}
	return text;
}

void record_params(const char *call, const mfxVideoParam *p)
{
	const mfxInfoMFX &m = p->mfx;
	record(
	    "%s tu=%u profile=%u rc=%u target=%u max=%u mult=%u qp=%u/%u/%u icq=%u acc=%u conv=%u "
	    "gop=%u refdist=%u async=%u lowpower=%u fps=%u/%u size=%ux%u crop=%ux%u io=%u "
	    "ext=%u%s",
	    call, m.TargetUsage, m.CodecProfile, m.RateControlMethod, m.TargetKbps, m.MaxKbps,
	    m.BRCParamMultiplier, m.QPI, m.QPP, m.QPB, m.ICQQuality, m.Accuracy, m.Convergence,
	    m.GopPicSize, m.GopRefDist, p->AsyncDepth, m.LowPower, m.FrameInfo.FrameRateExtN,
	    m.FrameInfo.FrameRateExtD, m.FrameInfo.Width, m.FrameInfo.Height, m.FrameInfo.CropW,
	    m.FrameInfo.CropH, p->IOPattern, p->NumExtParam, ext_text(p).c_str());
}

// Returns the first matching buffer, still owned by the caller, or null. Values needed later have
// to be copied out, as MFXVideoENCODE_Init does.
const mfxExtCodingOption2 *find_co2(const mfxVideoParam *par)
{
	for (mfxU16 i = 0; par->ExtParam && i < par->NumExtParam; i++)
		if (par->ExtParam[i] && par->ExtParam[i]->BufferId == MFX_EXTBUFF_CODING_OPTION2)
			return reinterpret_cast<const mfxExtCodingOption2 *>(par->ExtParam[i]);
	return nullptr;
}

// A crop width of zero means the whole surface width, so a surface 1920 wide without a crop is
// coded 1920 wide.
mfxU16 crop_width(const mfxFrameInfo &info)
{
	return info.CropW ? info.CropW : info.Width;
}

mfxU16 crop_height(const mfxFrameInfo &info)
{
	return info.CropH ? info.CropH : info.Height;
}

bool is_lookahead(mfxU16 method)
{
	return method == MFX_RATECONTROL_LA || method == MFX_RATECONTROL_LA_ICQ ||
	       method == MFX_RATECONTROL_LA_HRD;
}

/* What the hardware takes: the corrections it would make, with the
 * warning it would answer, or an error. Baseline has no B-frames. */
mfxStatus check_params(mfxVideoParam &par)
{
	mfxInfoMFX &m = par.mfx;
	if (m.CodecId != MFX_CODEC_AVC || m.FrameInfo.FourCC != MFX_FOURCC_NV12)
		return MFX_ERR_UNSUPPORTED;
	// NV12 stores chroma at half size, so the coded dimensions must be even. The frame rate's two
	// parts must be non-zero because next_dts divides by one and the encoder's time base is built
	// from both.
	if (!crop_width(m.FrameInfo) || !crop_height(m.FrameInfo) || crop_width(m.FrameInfo) % 2 ||
	    crop_height(m.FrameInfo) % 2 || !m.FrameInfo.FrameRateExtN ||
	    !m.FrameInfo.FrameRateExtD)
		return MFX_ERR_INVALID_VIDEO_PARAM;
	switch (m.RateControlMethod) {
	case MFX_RATECONTROL_CBR:
	case MFX_RATECONTROL_VBR:
	case MFX_RATECONTROL_CQP:
	case MFX_RATECONTROL_AVBR:
	case MFX_RATECONTROL_LA:
	case MFX_RATECONTROL_ICQ:
	case MFX_RATECONTROL_VCM:
	case MFX_RATECONTROL_LA_ICQ:
	case MFX_RATECONTROL_LA_HRD:
		break;
	default:
		return MFX_ERR_INVALID_VIDEO_PARAM;
	}
	// Corrects in place and warns instead of failing: baseline with GopRefDist 3 continues with 1.
	// Warnings are positive and errors negative, which the callers rely on to tell them apart.
	if (m.CodecProfile == MFX_PROFILE_AVC_BASELINE && m.GopRefDist > 1) {
		m.GopRefDist = 1;
		return MFX_WRN_INCOMPATIBLE_VIDEO_PARAM;
	}
	return MFX_ERR_NONE;
}

// Keeps quantisers within 1 to 51. Zero would ask x264 for lossless coding, which the profiles
// used here do not allow.
int clamp_qp(int qp)
{
	return qp < 1 ? 1 : (qp > 51 ? 51 : qp);
}

/* The encoder the parameters describe. Target usage 1 (quality) to 7
 * (speed) picks among x264's faster presets, so tests stay quick. */
x264_t *open_x264(const mfxVideoParam &par, mfxU16 bref_type, mfxU16 lookahead)
{
	static const char *const presets[] = {"veryfast", "medium",    "fast",      "faster",
					      "veryfast", "superfast", "superfast", "ultrafast"};
	const mfxInfoMFX &m = par.mfx;
	x264_param_t p;
	// Index 0 serves both an unset target usage and values above 7: usage 0 or 9 gives "veryfast",
	// 1 gives "medium" and 7 gives "ultrafast".
	if (x264_param_default_preset(&p, presets[m.TargetUsage <= 7 ? m.TargetUsage : 0],
				      nullptr) < 0)
		return nullptr;
	p.i_log_level = X264_LOG_NONE;
	// One thread and no synchronised look-ahead keep x264 from holding back pictures for
	// threading, so the delay comes from B-frames and look-ahead alone.
	p.i_threads = 1;
	p.i_lookahead_threads = 1;
	p.b_sliced_threads = 0;
	p.i_sync_lookahead = 0;
	// Timing follows the constant frame rate. The time base is one frame, because encode_picture
	// passes frame numbers as timestamps: at 30/1 it is 1/30 second.
	p.b_vfr_input = 0;
	p.i_csp = X264_CSP_NV12;
	p.i_width = crop_width(m.FrameInfo);
	p.i_height = crop_height(m.FrameInfo);
	p.i_fps_num = m.FrameInfo.FrameRateExtN;
	p.i_fps_den = m.FrameInfo.FrameRateExtD;
	p.i_timebase_num = m.FrameInfo.FrameRateExtD;
	p.i_timebase_den = m.FrameInfo.FrameRateExtN;

	/* a strict GOP: an IDR every GopPicSize frames and nowhere else */
	const int gop = m.GopPicSize ? m.GopPicSize : 256;
	p.i_keyint_max = gop;
	p.i_keyint_min = gop;
	p.i_scenecut_threshold = 0;
	p.b_open_gop = 0;
	// GopRefDist is the distance between reference frames, so there is one B-frame fewer: 3 gives
	// two B-frames, while 0 and 1 give none. 16 is the most x264 takes.
	p.i_bframe = m.GopRefDist > 1 ? std::min(m.GopRefDist - 1, 16) : 0;
	// Fixed B-frame placement keeps the requested pattern; adaptive placement would choose by
	// content. A pyramid needs at least two B-frames in a row, hence the test on i_bframe below.
	p.i_bframe_adaptive = X264_B_ADAPT_NONE;
	p.i_bframe_pyramid = bref_type == MFX_B_REF_PYRAMID && p.i_bframe > 1
				 ? X264_B_PYRAMID_NORMAL
				 : X264_B_PYRAMID_NONE;

	/* the rate fields count in units of the multiplier, when there is one */
	const int mult = std::max<int>(m.BRCParamMultiplier, 1);
	// With TargetKbps 3000 and a multiplier of 2 the target is 6000 kbit/s; a multiplier of 0
	// counts as 1.
	const int target = m.TargetKbps * mult, max = m.MaxKbps * mult;
	// A look-ahead depth given with another rate control method is ignored. Macroblock-tree needs
	// look-ahead, so it is switched along with it.
	p.rc.i_lookahead = is_lookahead(m.RateControlMethod) ? lookahead : 0;
	p.rc.b_mb_tree = is_lookahead(m.RateControlMethod) && lookahead > 0;
	switch (m.RateControlMethod) {
	case MFX_RATECONTROL_CBR:
	case MFX_RATECONTROL_LA_HRD:
		p.rc.i_rc_method = X264_RC_ABR;
		p.rc.i_bitrate = target;
		// Maximum rate equal to the target makes the rate constant, and a buffer of the same
		// number of kilobits holds one second.
		p.rc.i_vbv_max_bitrate = target;
		p.rc.i_vbv_buffer_size = target;
		break;
	case MFX_RATECONTROL_VBR:
	case MFX_RATECONTROL_VCM:
		p.rc.i_rc_method = X264_RC_ABR;
		p.rc.i_bitrate = target;
		// A maximum that is unset or below the target is raised to the target: target 4000 with
		// max 0 gives 4000.
		p.rc.i_vbv_max_bitrate = std::max(max, target);
		p.rc.i_vbv_buffer_size = std::max(max, target);
		break;
	case MFX_RATECONTROL_AVBR:
	case MFX_RATECONTROL_LA:
		p.rc.i_rc_method = X264_RC_ABR;
		p.rc.i_bitrate = target;
		break;
	case MFX_RATECONTROL_ICQ:
	case MFX_RATECONTROL_LA_ICQ:
		p.rc.i_rc_method = X264_RC_CRF;
		p.rc.f_rf_constant = static_cast<float>(clamp_qp(m.ICQQuality));
		break;
	case MFX_RATECONTROL_CQP: {
		/* x264 derives the I and B quantisers from P's by these factors */
		const int qpi = clamp_qp(m.QPI), qpp = clamp_qp(m.QPP), qpb = clamp_qp(m.QPB);
		p.rc.i_rc_method = X264_RC_CQP;
		p.rc.i_qp_constant = qpp;
		p.rc.f_ip_factor = static_cast<float>(std::pow(2.0, (qpp - qpi) / 6.0));
		p.rc.f_pb_factor = static_cast<float>(std::pow(2.0, (qpb - qpp) / 6.0));
		break;
	}
	default:
		return nullptr;
	}

	p.b_annexb = 1;
	/* the runtime writes the parameter sets before every IDR picture */
	p.b_repeat_headers = 1;
	p.b_aud = 0;
	const char *profile = "high";
	if (m.CodecProfile == MFX_PROFILE_AVC_BASELINE) {
		profile = "baseline";
	} else if (m.CodecProfile == MFX_PROFILE_AVC_MAIN) {
		profile = "main";
		p.b_cabac = 1;
	} else {
		/* the features that make x264 write the High profile */
		p.b_cabac = 1;
		p.analyse.b_transform_8x8 = 1;
	}
	x264_t *encoder =
	    x264_param_apply_profile(&p, profile) < 0 ? nullptr : x264_encoder_open(&p);
	x264_param_cleanup(&p);
	return encoder;
}

/* The SPS and PPS of the encoder, start codes included. */
void take_headers(mfxSession s)
{
	x264_nal_t *nals = nullptr;
	int count = 0;
	s->sps.clear();
	s->pps.clear();
	if (x264_encoder_headers(s->x264, &nals, &count) < 0)
		return;
	for (int i = 0; i < count; i++) {
		std::vector<uint8_t> *into = nals[i].i_type == NAL_SPS
						 ? &s->sps
						 : (nals[i].i_type == NAL_PPS ? &s->pps : nullptr);
		if (into)
			into->assign(nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
	}
}

// Shared by MFXVideoENCODE_Close and MFXClose, so it also runs for sessions without an encoder.
// Unsynchronised tasks are dropped and their sync points are no longer found. The frame lists are
// cleared here, and MFXVideoENCODE_Init restarts the counters that index them.
void close_encoder(mfxSession s)
{
	if (s->x264)
		x264_encoder_close(s->x264);
	s->x264 = nullptr;
	s->initialised = false;
	s->syncs.clear();
	s->input_ts.clear();
	s->input_surface.clear();
}

// Packs the cropped picture without row padding: 1920x1080 takes 3110400 bytes, with chroma from
// byte 2073600. Interleaved chroma has as many bytes per row as luma, so width and horizontal
// offset serve both planes, while rows and vertical offset are halved.
void copy_picture(const uint8_t *y, const uint8_t *uv, size_t pitch, const mfxFrameInfo &info,
		  std::vector<uint8_t> &out)
{
	const size_t w = crop_width(info), h = crop_height(info);
	const size_t x0 = info.CropX, y0 = info.CropY;
	out.resize(w * h * 3 / 2);
	for (size_t r = 0; r < h; r++)
		memcpy(out.data() + r * w, y + (y0 + r) * pitch + x0, w);
	for (size_t r = 0; r < h / 2; r++)
		memcpy(out.data() + w * h + r * w, uv + (y0 / 2 + r) * pitch + x0, w);
}

/* Surfaces behind the application's allocator, locked as the SDK does. */
bool read_locked_surface(mfxSession s, mfxFrameSurface1 *surface, std::vector<uint8_t> &out)
{
	// The allocator fills a local copy, so the application's own surface keeps its pointers. The
	// same copy goes back to Unlock.
	mfxFrameData data = surface->Data;
	if (!s->have_allocator ||
	    s->allocator.Lock(s->allocator.pthis, surface->Data.MemId, &data) != MFX_ERR_NONE)
		return false;
	copy_picture(data.Y, data.UV, data.Pitch, surface->Info, out);
	s->allocator.Unlock(s->allocator.pthis, surface->Data.MemId, &data);
	return true;
}

/* The surface's Direct3D 11 texture, as the allocator names it, copied into
 * a staging texture on its own device. */
bool read_texture_surface(mfxSession s, mfxFrameSurface1 *surface, std::vector<uint8_t> &out)
{
	mfxHDLPair pair = {};
	if (!s->have_allocator ||
	    s->allocator.GetHDL(s->allocator.pthis, surface->Data.MemId,
				reinterpret_cast<mfxHDL *>(&pair)) != MFX_ERR_NONE ||
	    !pair.first)
		return false;
	auto *texture = static_cast<ID3D11Texture2D *>(pair.first);
	D3D11_TEXTURE2D_DESC desc = {};
	texture->GetDesc(&desc);
	// The rest assumes NV12's plane layout, so other formats are refused.
	if (desc.Format != DXGI_FORMAT_NV12)
		return false;
	// Everything else in the description stays the same, since CopyResource needs matching size
	// and format. A staging texture may have no bind flags.
	desc.Usage = D3D11_USAGE_STAGING;
	desc.BindFlags = 0;
	desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
	desc.MiscFlags = 0;
	ID3D11Device *device = nullptr;
	// GetDevice and GetImmediateContext each add a reference, released at the end. The texture
	// came from the allocator without one being taken here, so it is not released.
	texture->GetDevice(&device);
	ID3D11DeviceContext *context = nullptr;
	device->GetImmediateContext(&context);
	ID3D11Texture2D *staging = nullptr;
	D3D11_MAPPED_SUBRESOURCE mapped = {};
	bool read = SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &staging));
	if (read) {
		context->CopyResource(staging, texture);
		read = SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped));
	}
	if (read) {
		const auto *y = static_cast<const uint8_t *>(mapped.pData);
		// Chroma follows the texture's full height, not the cropped one: with 1088 rows and a row
		// pitch of 2048 it begins at byte 2228224, even when 1080 rows are coded.
		copy_picture(y, y + static_cast<size_t>(desc.Height) * mapped.RowPitch,
			     mapped.RowPitch, surface->Info, out);
		context->Unmap(staging, 0);
	}
	if (staging)
		staging->Release();
	context->Release();
	device->Release();
	return read;
}

// Chooses the way to the pixels by the IOPattern given at initialisation, then by the device
// handle's type. False reaches the application as MFX_ERR_LOCK_MEMORY.
bool read_surface(mfxSession s, mfxFrameSurface1 *surface, std::vector<uint8_t> &out)
{
	if (s->params.IOPattern & MFX_IOPATTERN_IN_SYSTEM_MEMORY) {
		if (!surface->Data.Y || !surface->Data.UV || !surface->Data.Pitch)
			return false;
		copy_picture(surface->Data.Y, surface->Data.UV, surface->Data.Pitch, surface->Info,
			     out);
		return true;
	}
	if (s->handle_type == MFX_HANDLE_D3D9_DEVICE_MANAGER)
		return read_locked_surface(s, surface, out);
	return read_texture_surface(s, surface, out);
}

// Maps x264's picture type to the SDK's flags. Only B-frames that others refer to carry the
// reference flag; plain ones take the default.
mfxU16 frame_type(int x264_type)
{
	switch (x264_type) {
	case X264_TYPE_IDR:
		return MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_REF;
	case X264_TYPE_I:
		return MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF;
	case X264_TYPE_P:
		return MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
	case X264_TYPE_BREF:
		return MFX_FRAMETYPE_B | MFX_FRAMETYPE_REF;
	default:
		return MFX_FRAMETYPE_B;
	}
}

/* The decode time of the next coded picture: the timestamps of the input
 * in order, as many frames early as B-frames may be reordered. */
mfxI64 next_dts(mfxSession s)
{
	const mfxU16 dist = s->params.mfx.GopRefDist ? s->params.mfx.GopRefDist : 1;
	const mfxFrameInfo &info = s->params.mfx.FrameInfo;
	// In units of 1/90000 second: 3000 at 30/1. With GopRefDist 3 and a first timestamp of 0, the
	// first decode time is 0 - 2 * 3000 = -6000, which leaves room for the reordering.
	const mfxI64 duration = 90000LL * info.FrameRateExtD / info.FrameRateExtN;
	// The index stays in range because each submitted frame is added to input_ts before coding and
	// yields at most one coded picture.
	return static_cast<mfxI64>(s->input_ts[s->coded++]) - (dist - 1) * duration;
}

/* One picture through x264: false on an encoder error; *out stays empty
 * while the encoder holds pictures back for B-frames or look-ahead. */
bool encode_picture(mfxSession s, unsigned number, pending *out)
{
	const mfxFrameInfo &info = s->params.mfx.FrameInfo;
	const int w = crop_width(info), h = crop_height(info);
	x264_picture_t in, coded;
	x264_picture_init(&in);
	in.img.i_csp = X264_CSP_NV12;
	in.img.i_plane = 2;
	in.img.plane[0] = s->picture.data();
	in.img.plane[1] = s->picture.data() + static_cast<size_t>(w) * h;
	in.img.i_stride[0] = in.img.i_stride[1] = w;
	// The frame number travels through x264 as the timestamp and returns with the coded picture,
	// which is how its own timestamp and surface are found after reordering.
	in.i_pts = number;
	x264_nal_t *nals = nullptr;
	int count = 0;
	const int size = x264_encoder_encode(s->x264, &nals, &count, &in, &coded);
	if (size < 0)
		return false;
	// Zero bytes is no error: the picture is buffered and comes out of a later call.
	if (size == 0)
		return true;
	/* the runtime writes no SEI of x264's own */
	for (int i = 0; i < count; i++)
		if (nals[i].i_type != NAL_SEI)
			out->data.insert(out->data.end(), nals[i].p_payload,
					 nals[i].p_payload + nals[i].i_payload);
	const auto index = static_cast<size_t>(coded.i_pts);
	out->ts = s->input_ts[index];
	out->surface = s->input_surface[index];
	out->type = frame_type(coded.i_type);
	out->dts = next_dts(s);
	return true;
}

/* Without reading pictures every frame comes back at once as an access unit
 * delimiter, typed by its place in the GOP. */
void stand_in_picture(mfxSession s, mfxFrameSurface1 *surface, unsigned number, pending *out)
{
	const unsigned gop = s->params.mfx.GopPicSize;
	// With a GOP of 30, frames 0, 30 and 60 are IDR; with a GOP of 0 just the first one is. The
	// others are typed P, whatever GopRefDist says.
	const bool idr = gop ? number % gop == 0 : number == 0;
	out->data = {0, 0, 0, 1, 9, 0xF0};
	out->ts = surface->Data.TimeStamp;
	out->surface = surface;
	out->type = idr ? MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_REF
			: MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
	out->dts = next_dts(s);
}

} // namespace

// Restores the settings and empties the log between tests. Sessions, displays, the last node and
// the token counter are left as they are.
EXPORT_C void mfxtest_reset(void)
{
	std::lock_guard lock(mutex);
	accepted.clear();
	reported.Major = 1;
	reported.Minor = 35;
	failures.clear();
	busy_left = 0;
	unfinished = false;
	keep_locked = false;
	read_pictures = true;
	calls.clear();
}

EXPORT_C void mfxtest_accept(const mfxIMPL *impls, int count)
{
	std::lock_guard lock(mutex);
	accepted.clear();
	for (int i = 0; i < count; i++)
		accepted.insert(impls[i]);
}

EXPORT_C void mfxtest_set_version(mfxU16 major, mfxU16 minor)
{
	std::lock_guard lock(mutex);
	reported.Major = major;
	reported.Minor = minor;
}

// Plants a status, which may also be a warning, for the named call until it is replaced, cleared
// with MFX_ERR_NONE or reset.
EXPORT_C void mfxtest_fail(const char *call, mfxStatus status)
{
	std::lock_guard lock(mutex);
	if (status == MFX_ERR_NONE)
		failures.erase(call);
	else
		failures[call] = status;
}

// The next count submissions that reach the check answer MFX_WRN_DEVICE_BUSY. They use up no frame
// number, so the same surface can be submitted again.
EXPORT_C void mfxtest_busy(int count)
{
	std::lock_guard lock(mutex);
	busy_left = count;
}

EXPORT_C void mfxtest_unfinished(bool on)
{
	std::lock_guard lock(mutex);
	unfinished = on;
}

EXPORT_C void mfxtest_keep_locked(bool on)
{
	std::lock_guard lock(mutex);
	keep_locked = on;
}

EXPORT_C void mfxtest_read_pictures(bool on)
{
	std::lock_guard lock(mutex);
	read_pictures = on;
}

EXPORT_C const char *mfxtest_calls(void)
{
	std::lock_guard lock(mutex);
	// The copy keeps the returned text valid while further calls are logged; the next
	// mfxtest_calls replaces it.
	calls_copy = calls;
	return calls_copy.c_str();
}

EXPORT_C mfxStatus MFXInit(mfxIMPL impl, mfxVersion *ver, mfxSession *session)
{
	std::lock_guard lock(mutex);
	record("MFXInit impl=0x%x version=%u.%u", impl, ver ? ver->Major : 0,
	       ver ? ver->Minor : 0);
	if (!session)
		return MFX_ERR_NULL_PTR;
	if (const mfxStatus status = failure("MFXInit"))
		return status;
	if (!accepted.count(impl))
		return MFX_ERR_UNSUPPORTED;
	// The parentheses zero the plain fields, so the session starts without encoder, allocator or
	// device handle.
	auto *s = new _mfxSession();
	s->impl = impl;
	// The version is fixed here; a later mfxtest_set_version affects new sessions only.
	s->version = reported;
	*session = s;
	return MFX_ERR_NONE;
}

EXPORT_C mfxStatus MFXClose(mfxSession session)
{
	std::lock_guard lock(mutex);
	record("MFXClose");
	if (!session)
		return MFX_ERR_INVALID_HANDLE;
	close_encoder(session);
	delete session;
	return MFX_ERR_NONE;
}

EXPORT_C mfxStatus MFXQueryIMPL(mfxSession session, mfxIMPL *impl)
{
	std::lock_guard lock(mutex);
	if (!session || !impl)
		return MFX_ERR_NULL_PTR;
	*impl = session->impl;
	return MFX_ERR_NONE;
}

EXPORT_C mfxStatus MFXQueryVersion(mfxSession session, mfxVersion *version)
{
	std::lock_guard lock(mutex);
	if (!session || !version)
		return MFX_ERR_NULL_PTR;
	*version = session->version;
	return MFX_ERR_NONE;
}

EXPORT_C mfxStatus MFXVideoCORE_SetHandle(mfxSession session, mfxHandleType type, mfxHDL hdl)
{
	std::lock_guard lock(mutex);
	record("MFXVideoCORE_SetHandle type=%d handle=%s", static_cast<int>(type),
	       hdl ? "set" : "null");
	if (const mfxStatus status = failure("MFXVideoCORE_SetHandle"))
		return status;
	if (!session || !hdl)
		return MFX_ERR_NULL_PTR;
	/* a Linux runtime takes a VA display only, and only an initialised
	 * one: it works on the display at once */
	const bool vaapi = (session->impl & 0x0F00) == MFX_IMPL_VIA_VAAPI;
	// Refuses both mismatches: a VA session with another handle, and another session with a VA
	// display.
	if (vaapi != (type == MFX_HANDLE_VA_DISPLAY))
		return MFX_ERR_UNSUPPORTED;
	if (vaapi) {
		auto *display = static_cast<va_display *>(hdl);
		if (!displays.count(display) || !display->initialised)
			return MFX_ERR_INVALID_HANDLE;
	}
	session->handle_type = static_cast<int>(type);
	session->handle = hdl;
	return MFX_ERR_NONE;
}

EXPORT_C mfxStatus MFXVideoCORE_SetFrameAllocator(mfxSession session, mfxFrameAllocator *allocator)
{
	std::lock_guard lock(mutex);
	record("MFXVideoCORE_SetFrameAllocator");
	if (const mfxStatus status = failure("MFXVideoCORE_SetFrameAllocator"))
		return status;
	if (!session || !allocator)
		return MFX_ERR_NULL_PTR;
	// The callbacks are copied, so the caller's structure may go away, but whatever pthis points
	// to must live as long as the session uses it.
	session->allocator = *allocator;
	session->have_allocator = true;
	return MFX_ERR_NONE;
}

EXPORT_C mfxStatus MFXVideoENCODE_Query(mfxSession session, mfxVideoParam *in, mfxVideoParam *out)
{
	std::lock_guard lock(mutex);
	if (in)
		record_params("MFXVideoENCODE_Query", in);
	if (const mfxStatus status = failure("MFXVideoENCODE_Query"))
		return status;
	if (!session || !out)
		return MFX_ERR_NULL_PTR;
	if (!in)
		return MFX_ERR_NONE;
	/* the corrections go to out, which may be in itself */
	mfxVideoParam checked = *in;
	// Works on a copy so that an error leaves out untouched. On success or a warning just the mfx
	// part is written; the caller's IOPattern, AsyncDepth and extension buffers stay.
	const mfxStatus status = check_params(checked);
	if (status >= MFX_ERR_NONE)
		out->mfx = checked.mfx;
	return status;
}

EXPORT_C mfxStatus MFXVideoENCODE_QueryIOSurf(mfxSession session, mfxVideoParam *par,
					      mfxFrameAllocRequest *request)
{
	std::lock_guard lock(mutex);
	record("MFXVideoENCODE_QueryIOSurf");
	if (const mfxStatus status = failure("MFXVideoENCODE_QueryIOSurf"))
		return status;
	if (!session || !par || !request)
		return MFX_ERR_NULL_PTR;
	const mfxExtCodingOption2 *co2 = find_co2(par);
	const mfxU16 lookahead =
	    co2 && is_lookahead(par->mfx.RateControlMethod) ? co2->LookAheadDepth : 0;
	request->Info = par->mfx.FrameInfo;
	/* the pictures held back for B-frames and look-ahead stay locked */
	request->NumFrameMin = static_cast<mfxU16>(par->mfx.GopRefDist + 1 + lookahead);
	request->NumFrameSuggested = request->NumFrameMin;
	request->Type =
	    MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE |
	    ((par->IOPattern & MFX_IOPATTERN_IN_SYSTEM_MEMORY) ? MFX_MEMTYPE_SYSTEM_MEMORY
							       : MFX_MEMTYPE_DXVA2_DECODER_TARGET);
	return MFX_ERR_NONE;
}

EXPORT_C mfxStatus MFXVideoENCODE_Init(mfxSession session, mfxVideoParam *par)
{
	std::lock_guard lock(mutex);
	if (par)
		record_params("MFXVideoENCODE_Init", par);
	if (const mfxStatus status = failure("MFXVideoENCODE_Init"))
		return status;
	if (!session || !par)
		return MFX_ERR_NULL_PTR;
	if (session->initialised)
		return MFX_ERR_UNDEFINED_BEHAVIOR;
	/* a Linux runtime has no device of its own to fall back on */
	if ((session->impl & 0x0F00) == MFX_IMPL_VIA_VAAPI && !session->handle_type)
		return MFX_ERR_NOT_INITIALIZED;
	if (!session->have_allocator && par->IOPattern == MFX_IOPATTERN_IN_VIDEO_MEMORY)
		return MFX_ERR_INVALID_VIDEO_PARAM;
	mfxVideoParam params = *par;
	const mfxStatus checked = check_params(params);
	// Only errors stop here. A warning is remembered and returned at the end, with the encoder
	// running on the corrected parameters.
	if (checked < MFX_ERR_NONE)
		return checked;
	const mfxExtCodingOption2 *co2 = find_co2(par);
	session->bref_type = co2 ? co2->BRefType : 0;
	session->lookahead = co2 ? co2->LookAheadDepth : 0;
	session->params = params;
	session->params.ExtParam = nullptr;
	session->params.NumExtParam = 0;
	// Recorded for MFXVideoENCODE_GetVideoParam to report; the encoding itself does not use it.
	if (!session->params.AsyncDepth)
		session->params.AsyncDepth = 4;
	session->x264 = open_x264(session->params, session->bref_type, session->lookahead);
	if (!session->x264)
		return MFX_ERR_INVALID_VIDEO_PARAM;
	take_headers(session);
	/* room for any picture: twice its raw size */
	const mfxFrameInfo &info = session->params.mfx.FrameInfo;
	const unsigned mult = std::max<unsigned>(session->params.mfx.BRCParamMultiplier, 1);
	// Counted in units of the multiplier and capped to fit 16 bits. For 1920x1088 and multiplier 1
	// it is 6266 + 64 + 1 = 6331; the final 1 makes up for the division rounding down.
	session->params.mfx.BufferSizeInKB = static_cast<mfxU16>(std::min(
	    65535u, (static_cast<unsigned>(info.Width) * info.Height * 3 / 1000 + 64) / mult + 1));
	// Set once the encoder is open, so a failed attempt leaves the session free for another
	// MFXVideoENCODE_Init.
	session->initialised = true;
	session->frames_in = 0;
	session->coded = 0;
	return checked;
}

EXPORT_C mfxStatus MFXVideoENCODE_GetVideoParam(mfxSession session, mfxVideoParam *par)
{
	std::lock_guard lock(mutex);
	record("MFXVideoENCODE_GetVideoParam");
	if (const mfxStatus status = failure("MFXVideoENCODE_GetVideoParam"))
		return status;
	if (!session || !par)
		return MFX_ERR_NULL_PTR;
	if (!session->initialised)
		return MFX_ERR_NOT_INITIALIZED;
	mfxExtBuffer **ext = par->ExtParam;
	const mfxU16 count = par->NumExtParam;
	*par = session->params;
	// The structure copy above has overwritten the caller's buffer list, so it is put back before
	// the list is walked.
	par->ExtParam = ext;
	par->NumExtParam = count;
	for (mfxU16 i = 0; ext && i < count; i++) {
		if (ext[i]->BufferId != MFX_EXTBUFF_CODING_OPTION_SPSPPS)
			continue;
		auto *h = reinterpret_cast<mfxExtCodingOptionSPSPPS *>(ext[i]);
		// The sizes carry the capacity in and the written length out. Both are checked before
		// either buffer is written.
		if (h->SPSBufSize < session->sps.size() || h->PPSBufSize < session->pps.size())
			return MFX_ERR_NOT_ENOUGH_BUFFER;
		memcpy(h->SPSBuffer, session->sps.data(), session->sps.size());
		memcpy(h->PPSBuffer, session->pps.data(), session->pps.size());
		h->SPSBufSize = static_cast<mfxU16>(session->sps.size());
		h->PPSBufSize = static_cast<mfxU16>(session->pps.size());
	}
	return MFX_ERR_NONE;
}

EXPORT_C mfxStatus MFXVideoENCODE_EncodeFrameAsync(mfxSession session, mfxEncodeCtrl *,
						   mfxFrameSurface1 *surface, mfxBitstream *bs,
						   mfxSyncPoint *syncp)
{
	std::lock_guard lock(mutex);
	if (const mfxStatus status = failure("MFXVideoENCODE_EncodeFrameAsync"))
		return status;
	if (!session || !bs || !syncp)
		return MFX_ERR_NULL_PTR;
	if (!session->initialised)
		return MFX_ERR_NOT_INITIALIZED;
	if (busy_left > 0) {
		busy_left--;
		record("MFXVideoENCODE_EncodeFrameAsync busy");
		return MFX_WRN_DEVICE_BUSY;
	}
	if (!surface)
		return MFX_ERR_MORE_DATA;
	// A surface still locked belongs to an earlier picture, so submitting it again is refused.
	if (surface->Data.Locked)
		return MFX_ERR_UNDEFINED_BEHAVIOR;
	// The pixels are read before a frame number is taken, so a failed read leaves the numbering
	// and the frame lists unchanged.
	if (read_pictures && !read_surface(session, surface, session->picture))
		return MFX_ERR_LOCK_MEMORY;

	const unsigned number = session->frames_in++;
	record("MFXVideoENCODE_EncodeFrameAsync frame=%u ts=%lld", number,
	       static_cast<long long>(surface->Data.TimeStamp));
	session->input_ts.push_back(surface->Data.TimeStamp);
	session->input_surface.push_back(surface);
	/* the picture stays the runtime's until its bitstream is synchronised */
	surface->Data.Locked++;
	pending out = {};
	if (read_pictures) {
		if (!encode_picture(session, number, &out))
			return MFX_ERR_DEVICE_FAILED;
	} else {
		stand_in_picture(session, surface, number, &out);
	}
	// The encoder kept the picture: no sync point is set and the bitstream is not remembered. The
	// surface stays locked until its picture comes out of a later call and is synchronised.
	if (out.data.empty())
		return MFX_ERR_MORE_DATA;
	out.bs = bs;
	const uintptr_t token = next_sync++;
	session->syncs[token] = std::move(out);
	*syncp = reinterpret_cast<mfxSyncPoint>(token);
	return MFX_ERR_NONE;
}

EXPORT_C mfxStatus MFXVideoCORE_SyncOperation(mfxSession session, mfxSyncPoint syncp, mfxU32 wait)
{
	std::lock_guard lock(mutex);
	if (const mfxStatus status = failure("MFXVideoCORE_SyncOperation"))
		return status;
	if (!session || !syncp)
		return MFX_ERR_NULL_PTR;
	auto it = session->syncs.find(reinterpret_cast<uintptr_t>(syncp));
	if (it == session->syncs.end())
		return MFX_ERR_NOT_FOUND;
	// The task stays in the list, so the caller can synchronise the same point again once the
	// setting is off.
	if (unfinished) {
		record("MFXVideoCORE_SyncOperation wait=%u unfinished", wait);
		return MFX_WRN_IN_EXECUTION;
	}
	pending &p = it->second;
	mfxBitstream *bs = p.bs;
	// New data goes after what the bitstream already holds. When it does not fit, the task and the
	// surface's lock remain, so the call can be repeated with more room.
	if (bs->DataOffset + bs->DataLength + p.data.size() > bs->MaxLength)
		return MFX_ERR_NOT_ENOUGH_BUFFER;
	memcpy(bs->Data + bs->DataOffset + bs->DataLength, p.data.data(), p.data.size());
	bs->DataLength += static_cast<mfxU32>(p.data.size());
	bs->TimeStamp = p.ts;
	bs->DecodeTimeStamp = p.dts;
	bs->FrameType = p.type;
	bs->PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
	// Releases the surface of the picture just delivered, which frees surfaces in coding order.
	// With keep_locked the task still finishes but its surface stays locked.
	if (!keep_locked && p.surface->Data.Locked)
		p.surface->Data.Locked--;
	session->syncs.erase(it);
	return MFX_ERR_NONE;
}

EXPORT_C mfxStatus MFXVideoENCODE_Close(mfxSession session)
{
	std::lock_guard lock(mutex);
	record("MFXVideoENCODE_Close");
	if (!session)
		return MFX_ERR_NULL_PTR;
	close_encoder(session);
	return MFX_ERR_NONE;
}

EXPORT_C void *mfxtest_va_get_display(int fd)
{
	std::lock_guard lock(mutex);
	char link[64], target[512];
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	const ssize_t n = readlink(link, target, sizeof(target) - 1);
	// A display needs an open descriptor. The link in /proc names the node behind it, and
	// last_node changes only when a display is made.
	if (fd < 0 || fcntl(fd, F_GETFD) < 0 || n <= 0)
		return nullptr;
	// readlink does not terminate its result, so the length is passed along.
	last_node.assign(target, static_cast<size_t>(n));
	// The descriptor is only noted; it stays the caller's to close, also after
	// mfxtest_va_terminate.
	auto *display = new va_display{fd, false};
	displays.insert(display);
	return display;
}

EXPORT_C int mfxtest_va_initialize(void *dpy, int *major, int *minor)
{
	std::lock_guard lock(mutex);
	auto *display = static_cast<va_display *>(dpy);
	if (!displays.count(display))
		return 3; /* VA_STATUS_ERROR_INVALID_DISPLAY */
	display->initialised = true;
	*major = 1;
	*minor = 17;
	return 0;
}

EXPORT_C int mfxtest_va_terminate(void *dpy)
{
	std::lock_guard lock(mutex);
	auto *display = static_cast<va_display *>(dpy);
	// Erasing first means a second call for the same display gets the error instead of deleting it
	// twice.
	if (!displays.erase(display))
		return 3;
	delete display;
	return 0;
}

EXPORT_C const char *mfxtest_va_error_text(int status)
{
	return status == 0 ? "success (no error)" : "invalid VADisplay";
}

// Counts displays not yet terminated, which lets a test see whether they were all given back.
EXPORT_C int mfxtest_va_displays(void)
{
	std::lock_guard lock(mutex);
	return static_cast<int>(displays.size());
}

EXPORT_C const char *mfxtest_va_last_node(void)
{
	std::lock_guard lock(mutex);
	// Points into the live string, so it holds until the next successful mfxtest_va_get_display.
	return last_node.c_str();
}
