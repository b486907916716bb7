/* A stand-in for the SDK's runtime behind the 1.x calls: it keeps sessions
 * and encoders as the real one does (versions, implementations, surfaces
 * locked while in use, asynchronous tasks finished at synchronisation) but
 * writes fixed NAL units whose payload tells which frame they carry and
 * what the surface's texture held, found through the application's
 * allocator. Linked
 * with its own symbols first, so the process's system dispatcher never
 * answers for it. */

#include "mfx-test-runtime.h"

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#define EXPORT_C extern "C" __attribute__((visibility("default")))

namespace
{

struct frame {
	unsigned number;
	mfxU64 ts;
	mfxI64 dts;
	mfxU16 type;
	unsigned y, u, v;
	mfxFrameSurface1 *surface;
};

struct pending {
	mfxBitstream *bs;
	frame f;
};

} // namespace

struct _mfxSession {
	mfxIMPL impl;
	mfxVersion version;
	mfxFrameAllocator allocator;
	bool have_allocator;
	/* the device handle's type: 1 a Direct3D 9 device manager, 3 a
	 * Direct3D 11 device */
	int handle_type;
	bool initialised;
	mfxVideoParam params;
	mfxExtCodingOption2 co2;
	mfxExtCodingOption3 co3;
	unsigned frames_in;
	unsigned coded;
	std::vector<mfxU64> input_ts;
	std::vector<frame> waiting_b;
	std::deque<frame> coded_queue;
	std::map<uintptr_t, pending> syncs;
};

namespace
{

std::mutex mutex;
std::set<mfxIMPL> accepted;
mfxVersion reported = {{35, 1}};
std::map<std::string, mfxStatus> failures;
int busy_left;
bool unfinished;
bool keep_locked;
bool read_pictures = true;
std::string calls;
std::string calls_copy;
uintptr_t next_sync = 1;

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

mfxStatus failure(const char *call)
{
	auto it = failures.find(call);
	return it == failures.end() ? MFX_ERR_NONE : it->second;
}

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
	record("%s tu=%u profile=%u rc=%u target=%u max=%u qp=%u/%u/%u icq=%u acc=%u conv=%u "
	       "gop=%u refdist=%u async=%u lowpower=%u fps=%u/%u size=%ux%u crop=%ux%u io=%u "
	       "ext=%u%s",
	       call, m.TargetUsage, m.CodecProfile, m.RateControlMethod, m.TargetKbps, m.MaxKbps,
	       m.QPI, m.QPP, m.QPB, m.ICQQuality, m.Accuracy, m.Convergence, m.GopPicSize,
	       m.GopRefDist, p->AsyncDepth, m.LowPower, m.FrameInfo.FrameRateExtN,
	       m.FrameInfo.FrameRateExtD, m.FrameInfo.Width, m.FrameInfo.Height, m.FrameInfo.CropW,
	       m.FrameInfo.CropH, p->IOPattern, p->NumExtParam, ext_text(p).c_str());
}

/* Means of the luma and both chroma planes of a picture. */
void take_means(const uint8_t *y, const uint8_t *uv, size_t pitch, const mfxFrameInfo &info,
		frame &f)
{
	const unsigned w = info.CropW ? info.CropW : info.Width;
	const unsigned h = info.CropH ? info.CropH : info.Height;
	unsigned long long sy = 0, su = 0, sv = 0;
	for (unsigned r = 0; r < h; r++)
		for (unsigned c = 0; c < w; c++)
			sy += y[r * pitch + c];
	for (unsigned r = 0; r < h / 2; r++)
		for (unsigned c = 0; c < w / 2; c++) {
			su += uv[r * pitch + 2 * c];
			sv += uv[r * pitch + 2 * c + 1];
		}
	const unsigned long long n = static_cast<unsigned long long>(w) * h;
	f.y = static_cast<unsigned>((sy + n / 2) / n);
	f.u = static_cast<unsigned>((su + n / 8) / (n / 4));
	f.v = static_cast<unsigned>((sv + n / 8) / (n / 4));
}

/* Direct3D 9 surfaces live in host memory: locked through the allocator. */
bool read_locked_surface(mfxSession s, mfxFrameSurface1 *surface, frame &f)
{
	mfxFrameData data = surface->Data;
	if (s->allocator.Lock(s->allocator.pthis, surface->Data.MemId, &data) != MFX_ERR_NONE)
		return false;
	take_means(data.Y, data.UV, data.Pitch, surface->Info, f);
	s->allocator.Unlock(s->allocator.pthis, surface->Data.MemId, &data);
	return true;
}

/* Means over the cropped picture, read from the surface's video memory:
 * the texture the allocator names, copied into a staging texture on its own
 * device. */
bool read_surface(mfxSession s, mfxFrameSurface1 *surface, frame &f)
{
	if (s->handle_type == MFX_HANDLE_D3D9_DEVICE_MANAGER)
		return read_locked_surface(s, surface, f);
	mfxHDLPair pair = {};
	if (s->allocator.GetHDL(s->allocator.pthis, surface->Data.MemId,
				reinterpret_cast<mfxHDL *>(&pair)) != MFX_ERR_NONE ||
	    !pair.first)
		return false;
	auto *texture = static_cast<ID3D11Texture2D *>(pair.first);
	D3D11_TEXTURE2D_DESC desc = {};
	texture->GetDesc(&desc);
	if (desc.Format != DXGI_FORMAT_NV12)
		return false;
	desc.Usage = D3D11_USAGE_STAGING;
	desc.BindFlags = 0;
	desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
	desc.MiscFlags = 0;
	ID3D11Device *device = nullptr;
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
		take_means(y, y + static_cast<size_t>(desc.Height) * mapped.RowPitch, mapped.RowPitch,
			   surface->Info, f);
		context->Unmap(staging, 0);
	}
	if (staging)
		staging->Release();
	context->Release();
	device->Release();
	return read;
}

/* Display order in, coding order out: an anchor (IDR, I or P) goes out
 * before the B-frames that wait for it. */
void reorder(mfxSession s, frame f)
{
	const unsigned gop = s->params.mfx.GopPicSize;
	const unsigned dist = s->params.mfx.GopRefDist ? s->params.mfx.GopRefDist : 1;
	const unsigned k = gop ? f.number % gop : f.number;
	if (k == 0)
		f.type = MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_REF;
	else if (k % dist == 0 || (gop && k == gop - 1))
		f.type = MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
	else
		f.type = MFX_FRAMETYPE_B;
	if (f.type == MFX_FRAMETYPE_B) {
		s->waiting_b.push_back(f);
		return;
	}
	s->coded_queue.push_back(f);
	for (const frame &b : s->waiting_b)
		s->coded_queue.push_back(b);
	s->waiting_b.clear();
}

void write_picture(const pending &p)
{
	mfxBitstream *bs = p.bs;
	char payload[96];
	const int n = snprintf(payload, sizeof(payload), MFXTEST_PAYLOAD_FORMAT, p.f.number,
			       p.f.y, p.f.u, p.f.v);
	const uint8_t header = (p.f.type & MFX_FRAMETYPE_IDR) ? 5 : 1;
	const size_t size = 5 + static_cast<size_t>(n);
	if (bs->DataOffset + bs->DataLength + size > bs->MaxLength)
		return;
	uint8_t *out = bs->Data + bs->DataOffset + bs->DataLength;
	const uint8_t start[] = {0, 0, 0, 1, header};
	memcpy(out, start, 5);
	memcpy(out + 5, payload, static_cast<size_t>(n));
	bs->DataLength += static_cast<mfxU32>(size);
	bs->TimeStamp = p.f.ts;
	bs->DecodeTimeStamp = p.f.dts;
	bs->FrameType = p.f.type;
	bs->PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
}

const uint8_t fixed_sps[] = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40, 0x50};
const uint8_t fixed_pps[] = {0, 0, 0, 1, 0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};

} // namespace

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

EXPORT_C void mfxtest_fail(const char *call, mfxStatus status)
{
	std::lock_guard lock(mutex);
	if (status == MFX_ERR_NONE)
		failures.erase(call);
	else
		failures[call] = status;
}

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
	auto *s = new _mfxSession();
	s->impl = impl;
	s->version = reported;
	*session = s;
	return MFX_ERR_NONE;
}

EXPORT_C mfxStatus MFXClose(mfxSession session)
{
	std::lock_guard lock(mutex);
	record("MFXClose");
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
	session->handle_type = static_cast<int>(type);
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
	return session && out ? MFX_ERR_NONE : MFX_ERR_NULL_PTR;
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
	request->Info = par->mfx.FrameInfo;
	request->NumFrameMin = static_cast<mfxU16>(par->mfx.GopRefDist + 1);
	request->NumFrameSuggested = request->NumFrameMin;
	request->Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE |
			MFX_MEMTYPE_DXVA2_DECODER_TARGET;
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
	if (!session->have_allocator && par->IOPattern == MFX_IOPATTERN_IN_VIDEO_MEMORY)
		return MFX_ERR_INVALID_VIDEO_PARAM;
	session->params = *par;
	session->params.ExtParam = nullptr;
	session->params.NumExtParam = 0;
	if (!session->params.AsyncDepth)
		session->params.AsyncDepth = 4;
	session->params.mfx.BufferSizeInKB = 64;
	session->initialised = true;
	session->frames_in = 0;
	session->coded = 0;
	return MFX_ERR_NONE;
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
	par->ExtParam = ext;
	par->NumExtParam = count;
	for (mfxU16 i = 0; ext && i < count; i++) {
		if (ext[i]->BufferId != MFX_EXTBUFF_CODING_OPTION_SPSPPS)
			continue;
		auto *h = reinterpret_cast<mfxExtCodingOptionSPSPPS *>(ext[i]);
		if (h->SPSBufSize < sizeof(fixed_sps) || h->PPSBufSize < sizeof(fixed_pps))
			return MFX_ERR_NOT_ENOUGH_BUFFER;
		memcpy(h->SPSBuffer, fixed_sps, sizeof(fixed_sps));
		memcpy(h->PPSBuffer, fixed_pps, sizeof(fixed_pps));
		h->SPSBufSize = sizeof(fixed_sps);
		h->PPSBufSize = sizeof(fixed_pps);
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
	if (surface->Data.Locked)
		return MFX_ERR_UNDEFINED_BEHAVIOR;

	frame f = {};
	f.number = session->frames_in++;
	f.ts = surface->Data.TimeStamp;
	f.surface = surface;
	if (read_pictures && !read_surface(session, surface, f))
		return MFX_ERR_LOCK_MEMORY;
	record("MFXVideoENCODE_EncodeFrameAsync frame=%u ts=%lld", f.number,
	       static_cast<long long>(f.ts));
	session->input_ts.push_back(f.ts);
	surface->Data.Locked++;
	reorder(session, f);
	if (session->coded_queue.empty())
		return MFX_ERR_MORE_DATA;

	frame out = session->coded_queue.front();
	session->coded_queue.pop_front();
	const mfxU16 dist = session->params.mfx.GopRefDist ? session->params.mfx.GopRefDist : 1;
	const mfxFrameInfo &info = session->params.mfx.FrameInfo;
	const mfxI64 duration = info.FrameRateExtN ? 90000LL * info.FrameRateExtD /
							 info.FrameRateExtN
						   : 0;
	out.dts = static_cast<mfxI64>(session->input_ts[session->coded++]) - (dist - 1) * duration;
	const uintptr_t token = next_sync++;
	session->syncs[token] = {bs, out};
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
	if (unfinished) {
		record("MFXVideoCORE_SyncOperation wait=%u unfinished", wait);
		return MFX_WRN_IN_EXECUTION;
	}
	write_picture(it->second);
	if (!keep_locked && it->second.f.surface->Data.Locked)
		it->second.f.surface->Data.Locked--;
	session->syncs.erase(it);
	return MFX_ERR_NONE;
}

EXPORT_C mfxStatus MFXVideoENCODE_Close(mfxSession session)
{
	std::lock_guard lock(mutex);
	record("MFXVideoENCODE_Close");
	if (!session)
		return MFX_ERR_NULL_PTR;
	session->initialised = false;
	session->syncs.clear();
	session->waiting_b.clear();
	session->coded_queue.clear();
	session->input_ts.clear();
	return MFX_ERR_NONE;
}
