/* The encode session: input surfaces, a pool of tasks holding the
 * asynchronous output bitstreams, and the stream headers. Output lags the
 * input: a task's bitstream is handed out once a new frame finds no free
 * task or surface, and only after its synchronisation has finished. */

#include "qsv-session.h"
#include "qsv-d3d11.h"
#include "qsv-mfx.h"
#include "qsv-va.h"

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>
#include <graphics/graphics.h>
#include <util/base.h>
#include <util/platform.h>
#include <vek.h>

#include <cpuid.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

// Nothing in this file takes it: the process-wide variables below rely on the caller holding it.
std::mutex qsv_module_lock;

namespace
{

bool windows8_or_later()
{
	return true;
}

void cpuid(unsigned leaf, unsigned regs[4])
{
	__cpuid(leaf, regs[0], regs[1], regs[2], regs[3]);
}

} // namespace

// Pointers, so that another implementation can be put in; construct and qsv_cpu_platform call
// through them.
bool (*qsv_windows8_or_later)() = windows8_or_later;
void (*qsv_cpuid)(unsigned leaf, unsigned regs[4]) = cpuid;
#ifdef QSV_DXGI_LIBRARY
const char *qsv_dxgi_library = QSV_DXGI_LIBRARY;
#else
const char *qsv_dxgi_library = "libvek-d3d11-gl.so";
#endif

namespace
{

/* Process-wide, under the module lock. */
mfxIMPL impl = MFX_IMPL_HARDWARE_ANY;
// Minor comes first in mfxVersion, so this asks for 1.0. The first successful try_impl replaces it
// with the runtime's version, which later probes then ask for.
mfxVersion version = {{0, 1}};
// Sessions whose open ran to its end. At zero, clear releases the devices the sessions share.
uint16_t active_sessions;
mfxHDL device_handle;

// One minute. A wait that runs out counts as a failure in hand_out_oldest and ends the drain in
// clear.
constexpr mfxU32 sync_wait_ms = 60000;

// One output slot. A non-null syncp marks it as in use; bs.Data is allocated by open and deleted
// by clear.
struct qsv_task {
	mfxBitstream bs;
	mfxSyncPoint syncp;
};

} // namespace

// construct chooses the implementation once, open builds everything else and clear takes that down
// again, so one object can go through several open and clear rounds. params points into ext, co2
// and co3 of the same object, so it must not be copied or moved while open.
struct qsv_session {
	mfxIMPL impl = 0;
	mfxVersion version = {};
	mfxSession session = nullptr;
	mfxFrameAllocator allocator = {};
	mfxVideoParam params = {};
	// Frames from the allocator; non-null mids tell clear that there is something to free.
	mfxFrameAllocResponse response = {};
	std::vector<mfxFrameSurface1 *> surfaces;
	// Set as soon as the SDK session exists, and tells clear to drain the tasks and close the
	// encoder.
	bool encoder = false;
	mfxU8 sps[1024] = {};
	mfxU8 pps[1024] = {};
	mfxU16 sps_len = 1024;
	mfxU16 pps_len = 1024;
	// The parameters the runtime settled on, from which open takes the buffer size and the number
	// of tasks.
	mfxVideoParam read_back = {};
	mfxExtCodingOption3 co3 = {};
	mfxExtCodingOption2 co2 = {};
	mfxExtBuffer *ext[2] = {};
	std::vector<qsv_task> tasks;
	// The task to wait for next; it steps round the pool, wrapping at its size.
	int oldest = 0;
	// The bitstream the caller gets a pointer to. Its contents last until the next hand-out or
	// clear.
	mfxBitstream out = {};
	bool use_d3d11 = false;
	/* through VA-API, with surfaces in system memory that the session
	 * allocates itself */
	bool use_vaapi = false;
	std::vector<mfxU8> system_frames;
	bool found_impl = false;
	/* counted in the active sessions */
	bool counted = false;
};

// Maps the CPU's family and model to a small number: 0 for another vendor or a family other than
// 6, 14 for a model not listed. set_up_params uses it to decide whether low-power encoding may be
// tried.
int qsv_cpu_platform()
{
	unsigned regs[4];
	qsv_cpuid(0, regs);
	char vendor[13];
	// CPUID leaf 0 spells the vendor in EBX, EDX, ECX order, hence registers 1, 3, 2.
	memcpy(vendor, &regs[1], 4);
	memcpy(vendor + 4, &regs[3], 4);
	memcpy(vendor + 8, &regs[2], 4);
	vendor[12] = 0;
	if (strcmp(vendor, "GenuineIntel") != 0)
		return 0;
	qsv_cpuid(1, regs);
	const unsigned family = (((regs[0] >> 8) & 0xF) + ((regs[0] >> 20) & 0xFF)) & 0xFF;
	if (family != 6)
		return 0;
	// The extended model is the high digit. Signature 0x906EA gives family 6 and model 9 * 16 + 14
	// = 158, which returns 10.
	const unsigned model = ((regs[0] >> 16) & 0xF) * 16 + ((regs[0] >> 4) & 0xF);
	switch (model) {
	case 28:
	case 38:
	case 39:
	case 53:
	case 54:
		return 1;
	case 42:
	case 45:
		return 2;
	case 58:
	case 62:
		return 3;
	case 55:
	case 74:
	case 77:
	case 90:
	case 93:
		return 4;
	case 76:
		return 5;
	case 60:
	case 63:
	case 69:
	case 70:
		return 6;
	case 61:
	case 71:
	case 79:
	case 86:
		return 7;
	case 78:
	case 94:
		return 8;
	case 92:
		return 9;
	case 142:
	case 158:
		return 10;
	case 122:
		return 11;
	case 102:
		return 12;
	case 125:
	case 126:
		return 13;
	default:
		return 14;
	}
}

namespace
{

// Null for a status without a text, in which case qsv_session_open logs no warning of its own.
const char *open_failure_text(mfxStatus status)
{
	switch (status) {
	case 1:
		return "Synchronous operation still running (MFX_WRN_IN_EXECUTION)";
	case 2:
		return "Hardware device is currently busy (MFX_WRN_DEVICE_BUSY)";
	case 3:
		return "The decoder detected a new sequence header in the bitstream. Video "
		       "parameters may have changed. (MFX_WRN_VIDEO_PARAM_CHANGED)";
	case 4:
		return "The hardware does not support the specified configuration. Encoding, "
		       "decoding, or video processing may be partially accelerated "
		       "(MFX_WRN_PARTIAL_ACCELERATION)";
	case 5:
		return "Incompatible video parameters detected (MFX_WRN_INCOMPATIBLE_VIDEO_PARAM)";
	case 6:
		return "The parameter has been clipped to its value range "
		       "(MFX_WRN_VALUE_NOT_CHANGED)";
	case 7:
		return "The parameter is out of valid value range (MFX_WRN_OUT_OF_RANGE)";
	case 10:
		return "The SDK VPP has skipped one or more optional filters requested by the "
		       "application (MFX_WRN_FILTER_SKIPPED)";
	case -1:
		return "Unknown QSV error (MFX_ERR_UNKNOWN)";
	case -2:
		return "NULL pointer in the input or output arguments (MFX_ERR_NULL_PTR)";
	case -3:
		return "Unsupported configurations, parameters, or features (MFX_ERR_UNSUPPORTED)";
	case -4:
		return "Gailed to allocate memory (MFX_ERR_MEMORY_ALLOC)";
	case -5:
		return "Insufficient buffer for input or output. (MFX_ERR_NOT_ENOUGH_BUFFER)";
	case -6:
		return "Invalid session or MemId handle (MFX_ERR_INVALID_HANDLE)";
	case -7:
		return "failed to lock the memory block (external allocator). "
		       "(MFX_ERR_LOCK_MEMORY)";
	case -8:
		return "Member functions called without initialization (MFX_ERR_NOT_INITIALIZED)";
	case -9:
		return "Specified object/item/sync point not found. (MFX_ERR_NOT_FOUND)";
	case -10:
		return "Need more bitstream at decoding input, encoding input, or video processing "
		       "input frames (MFX_ERR_MORE_DATA)";
	case -11:
		return "Need more frame surfaces at decoding or video processing output "
		       "(MFX_ERR_MORE_SURFACE)";
	case -12:
		return "The asynchronous operation aborted (MFX_ERR_ABORTED)";
	case -13:
		return "Hardware device was lost (MFX_ERR_DEVICE_LOST)";
	case -15:
		return "Incompatible video parameters detected (MFX_ERR_INVALID_VIDEO_PARAM)";
	case -16:
		return "Undefined behavior (MFX_ERR_UNDEFINED_BEHAVIOR)";
	case -17:
		return "Hardware device returned unexpected errors (MFX_ERR_DEVICE_FAILED)";
	case -18:
		return "Need more bitstream buffers at the encoding output "
		       "(MFX_ERR_MORE_BITSTREAM)";
	default:
		return nullptr;
	}
}

/* The integrated Intel adapter's index when the machine has both an
 * integrated and a discrete one, or the adapter the core draws on. */
bool find_intel_adapter(int *index)
{
	typedef HRESULT (*create_factory_t)(REFIID riid, void **factory);
	// A copy already in the process is preferred; the library is loaded here just when there is
	// none.
	void *lib = dlopen(qsv_dxgi_library, RTLD_NOW | RTLD_NOLOAD);
	if (!lib)
		lib = dlopen(qsv_dxgi_library, RTLD_NOW);
	if (!lib)
		return false;
	auto create = reinterpret_cast<create_factory_t>(dlsym(lib, "CreateDXGIFactory1"));
	// The older entry point takes the same arguments, so one function type serves both.
	if (!create)
		create = reinterpret_cast<create_factory_t>(dlsym(lib, "CreateDXGIFactory"));
	IDXGIFactory1 *factory = nullptr;
	if (!create || FAILED(create(IID_PPV_ARGS(&factory))) || !factory)
		return false;

	// Stays false when the core does not draw with Direct3D 11 or a query fails; the loop below
	// then goes by memory size alone.
	bool have_luid = false;
	LUID luid = {};
	vek_enter_graphics();
	if (gs_get_context() && gs_get_device_type() == GS_DEVICE_DIRECT3D_11) {
		auto *d3d = static_cast<ID3D11Device *>(gs_get_device_obj());
		IDXGIDevice *dxgi = nullptr;
		if (d3d && SUCCEEDED(d3d->QueryInterface(IID_PPV_ARGS(&dxgi))) && dxgi) {
			IDXGIAdapter *a = nullptr;
			if (SUCCEEDED(dxgi->GetAdapter(&a)) && a) {
				DXGI_ADAPTER_DESC desc = {};
				if (SUCCEEDED(a->GetDesc(&desc))) {
					luid = desc.AdapterLuid;
					have_luid = true;
				}
				a->Release();
			}
			dxgi->Release();
		}
	}
	vek_leave_graphics();

	bool integrated = false, discrete = false;
	IDXGIAdapter *adapter = nullptr;
	for (UINT i = 0; SUCCEEDED(factory->EnumAdapters(i, &adapter)) && adapter; i++) {
		DXGI_ADAPTER_DESC desc = {};
		const bool read = SUCCEEDED(adapter->GetDesc(&desc));
		// desc is a copy, so the adapter can go before the tests, and no path through the loop has
		// to release it.
		adapter->Release();
		adapter = nullptr;
		// 0x8086 is Intel's PCI vendor ID.
		if (!read || desc.VendorId != 0x8086)
			continue;
		// The adapter the core draws on wins at once, whatever else the machine has.
		if (have_luid && desc.AdapterLuid.LowPart == luid.LowPart &&
		    desc.AdapterLuid.HighPart == luid.HighPart) {
			*index = static_cast<int>(i);
			factory->Release();
			return true;
		}
		// More than 512 MB of dedicated memory counts as discrete; exactly 512 MB still counts as
		// integrated.
		if (desc.DedicatedVideoMemory > 0x20000000) {
			discrete = true;
		} else {
			integrated = true;
			*index = static_cast<int>(i);
		}
	}
	factory->Release();
	// On false *index may have been written all the same, so it means something only together with
	// true.
	return integrated && discrete;
}

/* Tries one implementation; keeps it and the runtime's version on success. */
bool try_impl(qsv_session *s, mfxIMPL candidate)
{
	// A copy, so that a failed Init cannot alter the shared version.
	mfxVersion ver = version;
	mfxSession probe = nullptr;
	if (qsv_sdk.Init(candidate, &ver, &probe) != MFX_ERR_NONE)
		return false;
	qsv_sdk.QueryVersion(probe, &version);
	// The probe session just tests the candidate; open creates the one that encodes.
	qsv_sdk.Close(probe);
	s->impl = candidate;
	s->version = version;
	s->found_impl = true;
	return true;
}

// Tries the implementations in order of preference: D3D11 then D3D9 when qsv_windows8_or_later
// says yes, D3D9 otherwise, and VA-API last. If none starts, found_impl stays false and open
// returns MFX_ERR_UNSUPPORTED.
void construct(qsv_session *s)
{
	const bool win8 = qsv_windows8_or_later();
	if (win8 && try_impl(s, impl | MFX_IMPL_VIA_D3D11)) {
		s->use_d3d11 = true;
		blog(LOG_INFO, "\timpl:           D3D11\n\tsurf:           D3D11");
	} else if (!win8 && try_impl(s, impl | MFX_IMPL_VIA_D3D9)) {
		blog(LOG_INFO, "\timpl:           D3D09\n\tsurf:           Hack");
	} else if (try_impl(s, impl | MFX_IMPL_VIA_D3D9)) {
		blog(LOG_INFO, "\timpl:           D3D09\n\tsurf:           SysMem");
	} else if (try_impl(s, impl | MFX_IMPL_VIA_VAAPI)) {
		s->use_vaapi = true;
		blog(LOG_INFO, "\timpl:           VAAPI\n\tsurf:           SysMem");
	}
}

void set_frame_info(mfxVideoParam &v, const qsv_params &p)
{
	v.mfx.CodecId = MFX_CODEC_AVC;
	v.mfx.GopOptFlag = MFX_GOP_STRICT;
	v.mfx.NumSlice = 1;
	v.mfx.TargetUsage = p.target_usage;
	v.mfx.CodecProfile = p.profile;
	v.mfx.FrameInfo.FrameRateExtN = p.fps_num;
	v.mfx.FrameInfo.FrameRateExtD = p.fps_den;
	v.mfx.FrameInfo.FourCC = MFX_FOURCC_NV12;
	v.mfx.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
	v.mfx.FrameInfo.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
	v.mfx.FrameInfo.CropW = p.width;
	v.mfx.FrameInfo.CropH = p.height;
	// Distance from one reference frame to the next: 2 B-frames give 3, and none gives 1.
	v.mfx.GopRefDist = static_cast<mfxU16>(p.bframes + 1);
}

/* The SDK's bitrate fields are 16 bits wide; larger rates go in as a
 * quotient and the multiplier it shares with every rate field. */
void set_kbps(mfxInfoMFX &m, uint32_t target, uint32_t max)
{
	// Rates up to 65535 keep a multiplier of 1. With target 100000 and max 150000 it is 150000 /
	// 65536 + 1 = 3, so 33333 and 50000 are stored; the division rounds down, and the target comes
	// out as 99999.
	const uint32_t multiplier = std::max(target, max) / 0x10000 + 1;
	m.BRCParamMultiplier = static_cast<mfxU16>(multiplier);
	m.TargetKbps = static_cast<mfxU16>(target / multiplier);
	m.MaxKbps = static_cast<mfxU16>(max / multiplier);
}

/* The bitrates or qualities the method reads. */
void set_rate_control(mfxVideoParam &v, const qsv_params &p)
{
	v.mfx.RateControlMethod = p.rate_control;
	// Several of these fields are unions in mfxInfoMFX: QPI with Accuracy, TargetKbps with QPP and
	// ICQQuality, MaxKbps with QPB and Convergence. Write just those of the chosen method, or one
	// value overwrites another.
	switch (p.rate_control) {
	case MFX_RATECONTROL_CBR:
	case MFX_RATECONTROL_LA:
		set_kbps(v.mfx, p.target_bitrate, 0);
		break;
	case MFX_RATECONTROL_VBR:
	case MFX_RATECONTROL_VCM:
		set_kbps(v.mfx, p.target_bitrate, p.max_bitrate);
		break;
	case MFX_RATECONTROL_CQP:
		v.mfx.QPI = p.qpi;
		v.mfx.QPP = p.qpp;
		v.mfx.QPB = p.qpb;
		break;
	case MFX_RATECONTROL_AVBR:
		set_kbps(v.mfx, p.target_bitrate, 0);
		v.mfx.Accuracy = p.accuracy;
		// Has to follow set_kbps, which has just put 0 into the same storage as MaxKbps.
		v.mfx.Convergence = p.convergence;
		break;
	case MFX_RATECONTROL_ICQ:
	case MFX_RATECONTROL_LA_ICQ:
		v.mfx.ICQQuality = p.icq_quality;
		break;
	case MFX_RATECONTROL_LA_HRD:
		// The maximum equals the target here, where CBR and LA pass 0 for it.
		set_kbps(v.mfx, p.target_bitrate, p.target_bitrate);
		break;
	default:
		break;
	}
}

/* The extended coding options the runtime's version knows; their count. */
int attach_coding_options(qsv_session *s, const qsv_params &p, bool low_power)
{
	int count = 0;
	// low_power implies version 1.31 or later, so a low-power session gets both buffers; a runtime
	// before 1.8 gets neither.
	if (s->version.Major == 1 && s->version.Minor >= 8) {
		memset(&s->co2, 0, sizeof(s->co2));
		s->co2.Header.BufferId = MFX_EXTBUFF_CODING_OPTION2;
		s->co2.Header.BufferSz = sizeof(s->co2);
		if (p.rate_control == MFX_RATECONTROL_LA_ICQ ||
		    p.rate_control == MFX_RATECONTROL_LA)
			s->co2.LookAheadDepth = p.la_depth;
		if (p.mbbrc)
			s->co2.MBBRC = MFX_CODINGOPTION_ON;
		// A pyramid needs a B-frame that refers to another, so at least two in a row.
		if (p.bframes > 1)
			s->co2.BRefType = MFX_B_REF_PYRAMID;
		if (low_power) {
			s->co2.RepeatPPS = MFX_CODINGOPTION_OFF;
			if (p.rate_control == MFX_RATECONTROL_CBR ||
			    p.rate_control == MFX_RATECONTROL_VBR)
				s->co2.LookAheadDepth = p.la_depth;
		}
		// ext has two slots, one for each buffer this function can attach.
		s->ext[count++] = &s->co2.Header;
	}
	if (low_power || (p.cqm && s->version.Major == 1 && s->version.Minor >= 16)) {
		memset(&s->co3, 0, sizeof(s->co3));
		s->co3.Header.BufferId = MFX_EXTBUFF_CODING_OPTION3;
		s->co3.Header.BufferSz = sizeof(s->co3);
		s->co3.ScenarioInfo = MFX_SCENARIO_GAME_STREAMING;
		s->ext[count++] = &s->co3.Header;
	}
	return count;
}

// p is a copy because the low-power branch may change its rate control; the caller's settings stay
// as they were.
void set_up_params(qsv_session *s, qsv_params p)
{
	mfxVideoParam &v = s->params;
	// A reconfigured session comes through here again, so the values of the previous round are
	// wiped first.
	memset(&v, 0, sizeof(v));
	set_frame_info(v, p);

	const int platform = qsv_cpu_platform();
	// Platform 13, 14 or 0 qualifies, provided there are no B-frames and the runtime is 1.31 or
	// later.
	const bool low_power = (platform > 12 || platform == 0) && p.bframes == 0 &&
			       s->version.Major == 1 && s->version.Minor >= 31;
	if (low_power) {
		v.mfx.LowPower = MFX_CODINGOPTION_ON;
		/* the low-power encoder has no look-ahead */
		if (p.rate_control == MFX_RATECONTROL_LA ||
		    p.rate_control == MFX_RATECONTROL_LA_ICQ ||
		    p.rate_control == MFX_RATECONTROL_LA_HRD)
			p.rate_control = MFX_RATECONTROL_VBR;
	}
	// Comes after the low-power branch, so that a look-ahead method replaced by VBR gets its
	// target and maximum bitrates filled in.
	set_rate_control(v, p);
	v.AsyncDepth = p.async_depth;
	// Key frame interval in frames, cut to a whole number: 2 seconds at 30000/1001 is 59.94 and
	// gives 59. An interval of 0 gives 0.
	v.mfx.GopPicSize =
	    static_cast<mfxU16>(static_cast<float>(p.keyint_sec) * static_cast<float>(p.fps_num) /
				static_cast<float>(p.fps_den));

	const int count = attach_coding_options(s, p, low_power);
	if (count) {
		v.ExtParam = s->ext;
		v.NumExtParam = static_cast<mfxU16>(count);
	}
	// The coded size is rounded up to a multiple of 16 while CropW and CropH keep the picture's
	// own size: 1080 rows become 1088, and 1920 columns stay.
	v.mfx.FrameInfo.Width = static_cast<mfxU16>((p.width + 15) & ~15);
	v.mfx.FrameInfo.Height = static_cast<mfxU16>((p.height + 15) & ~15);
	v.IOPattern = s->use_vaapi ? MFX_IOPATTERN_IN_SYSTEM_MEMORY : MFX_IOPATTERN_IN_VIDEO_MEMORY;

	// Input and output are the same structure, so the runtime's corrections land in params. The
	// status is used just for the low-power fallback; open queries again and checks that result.
	const mfxStatus status = qsv_sdk.EncodeQuery(s->session, &v, &v);
	if (low_power && (status == MFX_ERR_UNSUPPORTED || status == MFX_ERR_UNDEFINED_BEHAVIOR)) {
		v.mfx.LowPower = MFX_CODINGOPTION_OFF;
		s->co2.LookAheadDepth = 0;
	}
}

/* NV12 pictures of the frame size in one block, each surface pointing at
 * its own. */
mfxStatus allocate_system_surfaces(qsv_session *s, mfxU16 count)
{
	// Read after EncodeQuery, so the size includes what the runtime corrected.
	const mfxFrameInfo &info = s->params.mfx.FrameInfo;
	const size_t pitch = info.Width;
	// A full-size Y plane and a half-height plane of interleaved U and V: 1920 x 1088 takes
	// 3133440 bytes.
	const size_t picture = pitch * info.Height * 3 / 2;
	// The surfaces keep raw pointers into this block, so it must not be resized while they exist.
	s->system_frames.assign(picture * count, 0);
	s->surfaces.assign(count, nullptr);
	for (mfxU16 i = 0; i < count; i++) {
		auto *surface = new (std::nothrow) mfxFrameSurface1();
		// The entries not reached are still null, which clear can delete without effect.
		if (!surface)
			return MFX_ERR_MEMORY_ALLOC;
		surface->Info = info;
		surface->Data.Y = s->system_frames.data() + picture * i;
		surface->Data.UV = surface->Data.Y + pitch * info.Height;
		// U and V alternate byte by byte, so V starts one byte after U.
		surface->Data.V = surface->Data.UV + 1;
		surface->Data.Pitch = static_cast<mfxU16>(pitch);
		s->surfaces[i] = surface;
	}
	blog(LOG_INFO, "\tm_nSurfNum:     %d", count);
	return MFX_ERR_NONE;
}

mfxStatus allocate_surfaces(qsv_session *s)
{
	mfxFrameAllocRequest request = {};
	mfxStatus status = qsv_sdk.EncodeQueryIOSurf(s->session, &s->params, &request);
	// Warnings are positive and pass; errors are negative.
	if (status < MFX_ERR_NONE)
		return status;
	if (s->use_vaapi)
		return allocate_system_surfaces(
		    s, static_cast<mfxU16>(request.NumFrameSuggested + s->params.AsyncDepth));
	request.Type |= 0x2000;
	// One more surface for each frame that may be in flight, on top of what the encoder suggests.
	request.NumFrameSuggested =
	    static_cast<mfxU16>(request.NumFrameSuggested + s->params.AsyncDepth);
	status = s->allocator.Alloc(s->allocator.pthis, &request, &s->response);
	if (status != MFX_ERR_NONE)
		return status;
	// The allocator's own count is used from here on, not the requested one.
	const mfxU16 count = s->response.NumFrameActual;
	s->surfaces.assign(count, nullptr);
	for (mfxU16 i = 0; i < count; i++) {
		auto *surface = new (std::nothrow) mfxFrameSurface1();
		if (!surface)
			return MFX_ERR_MEMORY_ALLOC;
		surface->Info = s->params.mfx.FrameInfo;
		// Just the identifier is set: encode_frame gets the plane pointers and pitch by locking
		// the surface.
		surface->Data.MemId = s->response.mids[i];
		s->surfaces[i] = surface;
	}
	blog(LOG_INFO, "\tm_nSurfNum:     %d", count);
	return MFX_ERR_NONE;
}

// Returns from the calling function on an error after logging it, and lets warnings through. What
// was built so far stays in the session for clear to take down.
#define CHECK(call)                                                                                \
	do {                                                                                       \
		const mfxStatus status_ = (call);                                                  \
		if (status_ < MFX_ERR_NONE) {                                                      \
			QSV_PRINT_STATUS(status_);                                                 \
			return status_;                                                            \
		}                                                                                  \
	} while (false)

// The order matters: the session comes before any query, the corrected parameters before the
// surfaces, and EncodeInit before the read-back that sizes the output buffers. After a failure the
// caller has to run clear or destroy.
mfxStatus open(qsv_session *s, const qsv_params &p)
{
	if (!s->found_impl)
		return MFX_ERR_UNSUPPORTED;
	if (s->use_vaapi)
		CHECK(qsv_initialize_va_session(s->impl, s->version, &s->session, &device_handle));
	else
		CHECK(qsv_initialize_session(s->impl, s->version, &s->session, &s->allocator,
					     &device_handle, !s->use_d3d11));
	// Set before the remaining steps, so that clear closes the encoder even if one of them fails.
	s->encoder = true;
	set_up_params(s, p);
	CHECK(qsv_sdk.EncodeQuery(s->session, &s->params, &s->params));
	CHECK(allocate_surfaces(s));
	CHECK(qsv_sdk.EncodeInit(s->session, &s->params));

	mfxExtCodingOptionSPSPPS headers = {};
	headers.Header.BufferId = MFX_EXTBUFF_CODING_OPTION_SPSPPS;
	headers.Header.BufferSz = sizeof(headers);
	headers.SPSBuffer = s->sps;
	// Goes in as the buffer's capacity and comes back as the length of the header written.
	headers.SPSBufSize = sizeof(s->sps);
	headers.PPSBuffer = s->pps;
	headers.PPSBufSize = sizeof(s->pps);
	mfxExtBuffer *ext[] = {&headers.Header};
	memset(&s->read_back, 0, sizeof(s->read_back));
	s->read_back.ExtParam = ext;
	s->read_back.NumExtParam = 1;
	CHECK(qsv_sdk.EncodeGetVideoParam(s->session, &s->read_back));
	// The array is a local of this function, so read_back must not keep pointing at it.
	s->read_back.ExtParam = nullptr;
	s->read_back.NumExtParam = 0;
	s->sps_len = headers.SPSBufSize;
	s->pps_len = headers.PPSBufSize;

	/* the buffer size shares the rates' multiplier */
	const size_t size = static_cast<size_t>(s->read_back.mfx.BufferSizeInKB) *
			    std::max<mfxU16>(s->read_back.mfx.BRCParamMultiplier, 1) * 1000;
	const mfxU16 count = s->read_back.AsyncDepth;
	s->tasks.assign(count, qsv_task{});
	for (qsv_task &task : s->tasks) {
		task.bs.Data = new (std::nothrow) mfxU8[size];
		if (!task.bs.Data)
			return MFX_ERR_MEMORY_ALLOC;
		task.bs.MaxLength = static_cast<mfxU32>(size);
	}
	s->oldest = 0;
	memset(&s->out, 0, sizeof(s->out));
	// One buffer more than there are tasks, of the same size, so hand_out_oldest can swap it with
	// any task's and leave MaxLength alone.
	s->out.Data = new (std::nothrow) mfxU8[size];
	if (!s->out.Data)
		return MFX_ERR_MEMORY_ALLOC;
	s->out.MaxLength = static_cast<mfxU32>(size);
	blog(LOG_INFO, "\tm_nTaskPool:    %d", count);
	// Counted as the last step; a session that failed earlier is not subtracted in clear.
	active_sessions++;
	s->counted = true;
	return MFX_ERR_NONE;
}

// Takes down what open built, also when open stopped halfway, and returns the status of closing
// the encoder. Bitstreams still pending are waited for but not handed out, and a bitstream the
// caller got earlier loses its buffer.
mfxStatus clear(qsv_session *s)
{
	mfxStatus status = MFX_ERR_NONE;
	if (s->encoder) {
		/* A task still running ends the drain like an error: the close
		 * below stops the runtime before the buffers go. */
		while (!s->tasks.empty() && s->tasks[s->oldest].syncp) {
			const mfxStatus sync = qsv_sdk.SyncOperation(
			    s->session, s->tasks[s->oldest].syncp, sync_wait_ms);
			if (sync != MFX_ERR_NONE) {
				QSV_PRINT_STATUS(sync);
				break;
			}
			s->tasks[s->oldest].syncp = nullptr;
			s->oldest = (s->oldest + 1) % static_cast<int>(s->tasks.size());
		}
		status = qsv_sdk.EncodeClose(s->session);
		s->encoder = false;
	}
	// The frames go after EncodeClose, since the encoder may use them until then. System-memory
	// sessions have no mids and skip this.
	if (s->response.mids && s->allocator.Free)
		s->allocator.Free(s->allocator.pthis, &s->response);
	s->response = {};
	for (mfxFrameSurface1 *surface : s->surfaces)
		delete surface;
	s->surfaces.clear();
	s->system_frames.clear();
	for (qsv_task &task : s->tasks)
		delete[] task.bs.Data;
	s->tasks.clear();
	delete[] s->out.Data;
	s->out = {};
	if (status >= MFX_ERR_NONE && s->counted) {
		active_sessions--;
		s->counted = false;
	}
	// The devices serve all sessions, so they go when none is counted. A failed first open ends up
	// here too, as does reconfiguring a lone session, whose open then sets the devices up again.
	if (active_sessions == 0) {
		qsv_release_devices();
		qsv_release_va();
		device_handle = nullptr;
	}
	if (s->session)
		qsv_sdk.Close(s->session);
	s->session = nullptr;
	return status;
}

// Data.Locked is a count the runtime holds above zero while it still needs the surface, which can
// outlast the call that submitted it. -1 when all are in use.
int find_free_surface(qsv_session *s)
{
	for (size_t i = 0; i < s->surfaces.size(); i++)
		if (!s->surfaces[i]->Data.Locked)
			return static_cast<int>(i);
	return -1;
}

int find_free_task(qsv_session *s)
{
	for (size_t i = 0; i < s->tasks.size(); i++)
		if (!s->tasks[i].syncp)
			return static_cast<int>(i);
	return -1;
}

/* Waits for the oldest task and hands its bitstream out by swapping buffers.
 * A wait that has not finished is a failure: the task stays queued and its
 * buffer, which the runtime may still write, untouched. */
mfxStatus hand_out_oldest(qsv_session *s, int *task_index, mfxBitstream **out)
{
	qsv_task &task = s->tasks[s->oldest];
	const mfxStatus status = qsv_sdk.SyncOperation(s->session, task.syncp, sync_wait_ms);
	// A positive status, such as a wait still running, becomes MFX_ERR_UNKNOWN, so that callers
	// testing for errors do not take it for success.
	if (status != MFX_ERR_NONE)
		return status < MFX_ERR_NONE ? status : MFX_ERR_UNKNOWN;
	// Swapping spares a copy: the caller reads the finished buffer through out, while the task
	// takes the buffer handed out before. That earlier bitstream is overwritten once the task runs
	// again.
	mfxU8 *spare = s->out.Data;
	s->out = task.bs;
	task.bs.Data = spare;
	// The runtime appends after the existing data, so the task has to start empty.
	task.bs.DataOffset = 0;
	task.bs.DataLength = 0;
	task.syncp = nullptr;
	*task_index = s->oldest;
	s->oldest = (s->oldest + 1) % static_cast<int>(s->tasks.size());
	*out = &s->out;
	return MFX_ERR_NONE;
}

/* A surface and a task for the next frame, handing bitstreams out while
 * either is missing. */
mfxStatus acquire(qsv_session *s, int *surface_index, int *task_index, mfxBitstream **out)
{
	*out = nullptr;
	*task_index = find_free_task(s);
	*surface_index = find_free_surface(s);
	while (*task_index < 0 || *surface_index < 0) {
		// With no task pending there is nothing to wait for that could free a surface, and the
		// loop would not end.
		if (s->tasks.empty() || !s->tasks[s->oldest].syncp)
			return MFX_ERR_NOT_FOUND;
		// Also sets *task_index to the task it has just emptied, so just the surface needs another
		// search.
		const mfxStatus status = hand_out_oldest(s, task_index, out);
		if (status != MFX_ERR_NONE)
			return status;
		*surface_index = find_free_surface(s);
	}
	return MFX_ERR_NONE;
}

mfxStatus submit(qsv_session *s, mfxFrameSurface1 *surface, qsv_task &task)
{
	for (;;) {
		const mfxStatus status =
		    qsv_sdk.EncodeFrameAsync(s->session, nullptr, surface, &task.bs, &task.syncp);
		// Errors leave here too, among them MFX_ERR_MORE_DATA, which result_of later reports as 1
		// and not as a failure.
		if (status <= MFX_ERR_NONE)
			return status;
		// A warning with a sync point means the frame was accepted; submitting it again would
		// encode it twice.
		if (task.syncp)
			return MFX_ERR_NONE;
		if (status == MFX_WRN_DEVICE_BUSY)
			os_sleep_ms(1);
	}
}

// Goes row by row because the two pitches may differ; width is in bytes, and the padding after it
// is left alone.
void copy_plane(mfxU8 *dst, mfxU16 dst_pitch, const uint8_t *src, uint32_t src_pitch, mfxU16 rows,
		mfxU16 width)
{
	for (mfxU16 i = 0; i < rows; i++)
		memcpy(dst + static_cast<size_t>(i) * dst_pitch,
		       src + static_cast<size_t>(i) * src_pitch, width);
}

mfxStatus encode_frame(qsv_session *s, int64_t ts, const uint8_t *y, const uint8_t *uv,
		       uint32_t y_pitch, uint32_t uv_pitch, mfxBitstream **out)
{
	*out = nullptr;
	if (!s->encoder)
		return MFX_ERR_NOT_INITIALIZED;
	// A missing plane is no error: nothing is submitted and *out stays null.
	if (!y || !uv)
		return MFX_ERR_NONE;
	int surface_index, task_index;
	mfxStatus status = acquire(s, &surface_index, &task_index, out);
	if (status != MFX_ERR_NONE)
		return status;
	mfxFrameSurface1 *surface = s->surfaces[surface_index];
	/* system-memory surfaces are written in place */
	const bool video_memory = !s->use_vaapi;
	if (video_memory) {
		// Fills in the plane pointers and the pitch read below. The surface has to be unlocked
		// again before it is submitted.
		status = s->allocator.Lock(s->allocator.pthis, surface->Data.MemId, &surface->Data);
		if (status != MFX_ERR_NONE)
			return status;
	}
	const mfxFrameInfo &info = surface->Info;
	mfxU16 width = info.CropW, height = info.CropH;
	// Without a crop size the whole surface is filled.
	if (!width || !height) {
		width = info.Width;
		height = info.Height;
	}
	const mfxU16 pitch = surface->Data.Pitch;
	copy_plane(surface->Data.Y + static_cast<size_t>(info.CropY) * pitch + info.CropX, pitch, y,
		   y_pitch, height, width);
	// Chroma has half the rows but the same width in bytes, as each U and V pair covers two
	// pixels: a 1920 x 1080 picture has 540 rows of 1920 bytes.
	copy_plane(surface->Data.UV + static_cast<size_t>(info.CropY / 2) * pitch + info.CropX,
		   pitch, uv, uv_pitch, height / 2, width);
	surface->Data.TimeStamp = static_cast<mfxU64>(ts);
	if (video_memory) {
		status =
		    s->allocator.Unlock(s->allocator.pthis, surface->Data.MemId, &surface->Data);
		if (status != MFX_ERR_NONE)
			return status;
	}
	// The status is about this frame, while *out, if set, holds an earlier one; a caller may get
	// both a bitstream and a non-zero result.
	return submit(s, surface, s->tasks[task_index]);
}

mfxStatus encode_texture(qsv_session *s, int64_t ts, uint32_t handle, uint64_t lock_key,
			 uint64_t *next_key, mfxBitstream **out)
{
	*out = nullptr;
	if (!s->encoder)
		return MFX_ERR_NOT_INITIALIZED;
	int surface_index, task_index;
	mfxStatus status = acquire(s, &surface_index, &task_index, out);
	if (status != MFX_ERR_NONE)
		return status;
	mfxFrameSurface1 *surface = s->surfaces[surface_index];
	surface->Data.TimeStamp = static_cast<mfxU64>(ts);
	// There is no locking here: the copy writes to the surface through its MemId. If it fails,
	// nothing has been submitted, so the surface and the task remain free for the next frame.
	status = qsv_copy_shared_texture(s->allocator.pthis, surface->Data.MemId, handle, lock_key,
					 next_key);
	if (status != MFX_ERR_NONE)
		return status;
	return submit(s, surface, s->tasks[task_index]);
}

// 0 when the frame was submitted, 1 when the encoder wants more input before it gives output, -1
// for a failure.
int result_of(mfxStatus status)
{
	if (status == MFX_ERR_NONE)
		return 0;
	if (status == MFX_ERR_MORE_DATA)
		return 1;
	return -1;
}

void destroy(qsv_session *s)
{
	// A session for which no implementation started holds nothing to take down, so clear is
	// skipped.
	if (s->encoder || s->session || !s->tasks.empty() || s->response.mids)
		clear(s);
	delete s;
}

} // namespace

qsv_session *qsv_session_open(const qsv_params &params)
{
	int index = 0;
	// There are constants for four adapters, so index 2 selects MFX_IMPL_HARDWARE3. Without a
	// match impl keeps its value, which may come from an earlier open.
	if (find_intel_adapter(&index) && index < 4) {
		static const mfxIMPL by_index[] = {MFX_IMPL_HARDWARE, MFX_IMPL_HARDWARE2,
						   MFX_IMPL_HARDWARE3, MFX_IMPL_HARDWARE4};
		impl = by_index[index];
	}
	auto *s = new qsv_session;
	construct(s);
	const mfxStatus status = open(s, params);
	if (status == MFX_ERR_NONE)
		return s;
	if (const char *text = open_failure_text(status))
		blog(LOG_WARNING, "[qsv encoder: '%s'] %s", "msdk_impl", text);
	destroy(s);
	return nullptr;
}

int qsv_session_encode_frame(qsv_session *s, int64_t ts, const uint8_t *y, const uint8_t *uv,
			     uint32_t y_pitch, uint32_t uv_pitch, mfxBitstream **out)
{
	return result_of(encode_frame(s, ts, y, uv, y_pitch, uv_pitch, out));
}

int qsv_session_encode_texture(qsv_session *s, int64_t ts, uint32_t handle, uint64_t lock_key,
			       uint64_t *next_key, mfxBitstream **out)
{
	return result_of(encode_texture(s, ts, handle, lock_key, next_key, out));
}

// The pointers lead into the session itself: they end with it, and a reconfigure rewrites the
// bytes and lengths behind them.
void qsv_session_get_headers(qsv_session *s, uint8_t **sps, uint8_t **pps, uint16_t *sps_len,
			     uint16_t *pps_len)
{
	*sps = s->sps;
	*pps = s->pps;
	*sps_len = s->sps_len;
	*pps_len = s->pps_len;
}

// Rebuilds the encoder on the implementation chosen at the first open, as construct is not run
// again. Fetch pending output and headers accordingly: the former is dropped, the latter may
// change. After -1 the object still exists and has to be closed by the caller.
int qsv_session_reconfigure(qsv_session *s, const qsv_params &params)
{
	mfxStatus status = clear(s);
	if (status < MFX_ERR_NONE) {
		QSV_PRINT_STATUS(status);
		return -1;
	}
	status = open(s, params);
	if (status != MFX_ERR_NONE) {
		QSV_PRINT_STATUS(status);
		return -1;
	}
	return 0;
}

void qsv_session_close(qsv_session *s)
{
	destroy(s);
}

// Gives 1.0 until a probe has succeeded, and the runtime's own version from then on.
void qsv_api_version(uint16_t *major, uint16_t *minor)
{
	*major = version.Major;
	*minor = version.Minor;
}
