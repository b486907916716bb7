/* A test stand-in for AMD's encode runtime: the two exported entry points and
 * the factory, context, component, buffer, surface and trace objects behind
 * them, with capabilities and failures set by the tests and every call and
 * property recorded. Each submitted surface comes out as a real picture
 * (libx264 or libx265, no reordering, parameter sets in each IDR picture)
 * followed by a unit of a type decoders skip, whose text names the frame and
 * the mean of each plane read from the input: host memory directly, a
 * texture of the graphics layer through a staging copy. The data type of
 * each output follows a fixed GOP pattern; "ExtraData" answers fixed bytes.
 * Surfaces are handed back to their observer from a thread of the runtime's
 * own, as the vendor's does. */

#include "amf-test-runtime.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}
#include "../../../plugins/vek-ffmpeg/amf/amf-interfaces.h"

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

using namespace amf;

namespace
{

struct failure {
	AMF_RESULT code;
	int times;
};

/* Guards everything below: the module's encode thread, the release thread
 * and the tests all reach it. */
std::mutex mutex;
std::string calls;
std::string calls_copy;
std::map<std::string, failure> failures;
std::map<std::string, int64_t> caps;
bool hold_output = false;
std::set<const void *> inputs;
unsigned unreleased = 0;

std::string narrow(const wchar_t *w)
{
	std::string s;
	for (; w && *w; w++)
		s += (char)*w;
	return s;
}

void record(const std::string &line)
{
	std::lock_guard lock(mutex);
	calls += line + "\n";
}

/* The failure code set for this call, taken once; 0 for none. */
AMF_RESULT failing(const std::string &call)
{
	std::lock_guard lock(mutex);
	auto it = failures.find(call);
	if (it == failures.end() || it->second.times == 0)
		return AMF_OK;
	if (it->second.times > 0)
		it->second.times--;
	return it->second.code;
}

template <typename Base> struct counted : Base {
	std::atomic<long> refs{1};

	virtual ~counted() = default;
	long Acquire() override { return ++refs; }
	long Release() override
	{
		const long left = --refs;
		if (left == 0)
			delete this;
		return left;
	}
};

std::string hex(const uint8_t *data, size_t size)
{
	std::string out;
	char b[4];
	for (size_t i = 0; i < size; i++) {
		snprintf(b, sizeof(b), "%02x", data[i]);
		out += b;
	}
	return out;
}

std::string describe(const AMFVariant &v);

template <typename Base> struct with_properties : counted<Base> {
	std::mutex props_mutex;
	std::map<std::wstring, AMFVariant> props;

	~with_properties() override
	{
		for (auto &p : props)
			if (p.second.type == AMF_VARIANT_INTERFACE && p.second.pInterface)
				p.second.pInterface->Release();
	}
	AMF_RESULT QueryInterface(AMF_IID, void **out) override
	{
		*out = nullptr;
		return AMF_NOT_SUPPORTED;
	}
	AMF_RESULT store(const wchar_t *name, const AMFVariant &value)
	{
		if (value.type == AMF_VARIANT_INTERFACE && value.pInterface)
			value.pInterface->Acquire();
		std::lock_guard lock(props_mutex);
		AMFVariant &slot = props[name];
		if (slot.type == AMF_VARIANT_INTERFACE && slot.pInterface)
			slot.pInterface->Release();
		slot = value;
		return AMF_OK;
	}
	AMF_RESULT SetProperty(const wchar_t *name, const AMFVariant &value) override
	{
		return store(name, value);
	}
	AMF_RESULT GetProperty(const wchar_t *name, AMFVariant *value) override
	{
		std::lock_guard lock(props_mutex);
		auto it = props.find(name);
		if (it == props.end())
			return AMF_NOT_FOUND;
		*value = it->second;
		if (value->type == AMF_VARIANT_INTERFACE && value->pInterface)
			value->pInterface->Acquire();
		return AMF_OK;
	}
	int64_t get_int(const wchar_t *name, int64_t fallback)
	{
		std::lock_guard lock(props_mutex);
		auto it = props.find(name);
		return it == props.end() ? fallback : it->second.int64Value;
	}
};

struct buffer final : with_properties<AMFBuffer> {
	std::vector<uint8_t> bytes;
	int64_t pts = 0;

	explicit buffer(std::vector<uint8_t> b) : bytes(std::move(b)) {}
	AMF_RESULT QueryInterface(AMF_IID iid, void **out) override
	{
		if (iid != AMF_IID_BUFFER && iid != AMF_IID_DATA) {
			*out = nullptr;
			return AMF_NOT_SUPPORTED;
		}
		Acquire();
		*out = static_cast<AMFBuffer *>(this);
		return AMF_OK;
	}
	int64_t GetPts() override { return pts; }
	void SetPts(int64_t p) override { pts = p; }
	size_t GetSize() override { return bytes.size(); }
	void *GetNative() override { return bytes.data(); }
};

std::string describe(const AMFVariant &v)
{
	switch (v.type) {
	case AMF_VARIANT_BOOL:
		return v.boolValue ? "1" : "0";
	case AMF_VARIANT_INT64:
		return std::to_string(v.int64Value);
	case AMF_VARIANT_SIZE:
		return std::to_string(v.sizeValue.width) + "x" + std::to_string(v.sizeValue.height);
	case AMF_VARIANT_RATE:
		return std::to_string(v.rateValue.num) + "/" + std::to_string(v.rateValue.den);
	case AMF_VARIANT_INTERFACE: {
		AMFBuffer *b = nullptr;
		if (v.pInterface && v.pInterface->QueryInterface(
					AMF_IID_BUFFER, reinterpret_cast<void **>(&b)) == AMF_OK) {
			std::string out = hex(static_cast<uint8_t *>(b->GetNative()), b->GetSize());
			b->Release();
			return out;
		}
		return "?";
	}
	default:
		return "";
	}
}

/* The plane means of an input, as the payload names them, and the input as
 * 8-bit 4:2:0 planes for the real encoder. */
struct means {
	unsigned y = 0, u = 0, v = 0;
	int width = 0, height = 0;
	std::vector<uint8_t> planes[3];
};

/* 4:2:0 two-plane memory: 8-bit or 16-bit samples (top bits). */
means two_plane_means(const uint8_t *data, int width, int height, int pitch, int bytes)
{
	auto sample = [&](const uint8_t *row, int i) -> uint8_t {
		if (bytes == 1)
			return row[i];
		uint16_t w;
		memcpy(&w, row + 2 * i, 2);
		return (uint8_t)(w >> 8);
	};
	means m;
	m.width = width;
	m.height = height;
	m.planes[0].resize((size_t)width * height);
	m.planes[1].resize((size_t)width * height / 4);
	m.planes[2].resize((size_t)width * height / 4);
	double sums[3] = {};
	for (int r = 0; r < height; r++)
		for (int x = 0; x < width; x++) {
			const uint8_t v = sample(data + (size_t)r * pitch, x);
			m.planes[0][(size_t)r * width + x] = v;
			sums[0] += v;
		}
	const uint8_t *uv = data + (size_t)pitch * height;
	for (int r = 0; r < height / 2; r++)
		for (int x = 0; x < width / 2; x++) {
			const uint8_t u = sample(uv + (size_t)r * pitch, 2 * x);
			const uint8_t v = sample(uv + (size_t)r * pitch, 2 * x + 1);
			m.planes[1][(size_t)r * (width / 2) + x] = u;
			m.planes[2][(size_t)r * (width / 2) + x] = v;
			sums[1] += u;
			sums[2] += v;
		}
	const double luma = (double)width * height, chroma = luma / 4;
	m.y = (unsigned)(sums[0] / luma + 0.5);
	m.u = (unsigned)(sums[1] / chroma + 0.5);
	m.v = (unsigned)(sums[2] / chroma + 0.5);
	return m;
}

/* RGBA: the means of R, G and B in the three fields; the picture grey from
 * its green. */
means rgba_means(const uint8_t *data, int width, int height, int pitch)
{
	means m;
	m.width = width;
	m.height = height;
	m.planes[0].resize((size_t)width * height);
	m.planes[1].assign((size_t)width * height / 4, 128);
	m.planes[2].assign((size_t)width * height / 4, 128);
	double sums[3] = {};
	for (int r = 0; r < height; r++)
		for (int x = 0; x < width; x++) {
			const uint8_t *px = data + (size_t)r * pitch + 4 * x;
			m.planes[0][(size_t)r * width + x] = px[1];
			for (int c = 0; c < 3; c++)
				sums[c] += px[c];
		}
	const double n = (double)width * height;
	m.y = (unsigned)(sums[0] / n + 0.5);
	m.u = (unsigned)(sums[1] / n + 0.5);
	m.v = (unsigned)(sums[2] / n + 0.5);
	return m;
}

means texture_means(ID3D11Texture2D *tex)
{
	means m;
	D3D11_TEXTURE2D_DESC desc = {};
	tex->GetDesc(&desc);
	ID3D11Device *device = nullptr;
	tex->GetDevice(&device);
	ID3D11DeviceContext *ctx = nullptr;
	device->GetImmediateContext(&ctx);
	D3D11_TEXTURE2D_DESC sdesc = desc;
	sdesc.Usage = D3D11_USAGE_STAGING;
	sdesc.BindFlags = 0;
	sdesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
	sdesc.MiscFlags = 0;
	ID3D11Texture2D *staging = nullptr;
	if (SUCCEEDED(device->CreateTexture2D(&sdesc, nullptr, &staging))) {
		ctx->CopyResource(staging, tex);
		D3D11_MAPPED_SUBRESOURCE mapped = {};
		if (SUCCEEDED(ctx->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
			const auto *data = static_cast<const uint8_t *>(mapped.pData);
			if (desc.Format == DXGI_FORMAT_NV12 || desc.Format == DXGI_FORMAT_P010)
				m = two_plane_means(data, (int)desc.Width, (int)desc.Height,
						    (int)mapped.RowPitch,
						    desc.Format == DXGI_FORMAT_NV12 ? 1 : 2);
			else
				m = rgba_means(data, (int)desc.Width, (int)desc.Height,
					       (int)mapped.RowPitch);
			ctx->Unmap(staging, 0);
		}
		staging->Release();
	}
	ctx->Release();
	device->Release();
	return m;
}

struct surface final : with_properties<AMFSurface> {
	int64_t pts = 0;
	AMFSurfaceObserver *observer = nullptr;
	bool told = false;
	means input;

	~surface() override { tell(); }
	int64_t GetPts() override { return pts; }
	void SetPts(int64_t p) override { pts = p; }
	/* The owner may reuse the memory from now on. */
	void tell()
	{
		if (told || !observer)
			return;
		told = true;
		observer->OnSurfaceDataRelease(this);
	}
};

std::vector<uint8_t> fixed_bytes(bool hevc)
{
	static const uint8_t avc[] = {0, 0, 0, 1, 0x67, 0x64, 0,    0x1F, 0xAC,
				      0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
	static const uint8_t h265[] = {0,    0,    0,    1, 0x40, 0x01, 0x0C, 0,    0,    0,   1,
				       0x42, 0x01, 0x01, 0, 0,    0,    1,    0x44, 0x01, 0xC0};
	return hevc ? std::vector<uint8_t>(h265, h265 + sizeof(h265))
		    : std::vector<uint8_t>(avc, avc + sizeof(avc));
}

struct coder_closer {
	void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};

struct component final : with_properties<AMFComponent> {
	const bool hevc;
	bool initialized = false;
	/* the real encoder, opened at the first picture */
	std::unique_ptr<AVCodecContext, coder_closer> coder;
	uint32_t frames = 0;
	std::deque<AMFData *> ready;
	std::deque<AMFData *> held;

	/* the release thread's queue; guarded by release_mutex */
	std::mutex release_mutex;
	std::condition_variable release_cv;
	std::deque<surface *> to_release;
	bool stopping = false;
	std::thread releaser;

	explicit component(bool is_hevc) : hevc(is_hevc)
	{
		releaser = std::thread([this] { release_loop(); });
	}
	~component() override
	{
		Terminate();
		for (AMFData *d : ready)
			d->Release();
		for (AMFData *d : held)
			d->Release();
	}

	void release_loop()
	{
		std::unique_lock lock(release_mutex);
		for (;;) {
			release_cv.wait(lock, [this] { return stopping || !to_release.empty(); });
			if (to_release.empty())
				return;
			surface *s = to_release.front();
			to_release.pop_front();
			lock.unlock();
			s->tell();
			{
				std::lock_guard g(mutex);
				unreleased--;
			}
			s->Release();
			lock.lock();
		}
	}

	AMF_RESULT SetProperty(const wchar_t *name, const AMFVariant &value) override
	{
		const std::string n = narrow(name);
		record("SetProperty " + n + " " + std::to_string(value.type) + " " +
		       describe(value));
		if (AMF_RESULT r = failing("SetProperty " + n))
			return r;
		return store(name, value);
	}
	AMF_RESULT GetProperty(const wchar_t *name, AMFVariant *value) override
	{
		const std::string n = narrow(name);
		if (AMF_RESULT r = failing("GetProperty " + n))
			return r;
		if (n == "ExtraData" || n == "HevcExtraData") {
			if (!initialized)
				return AMF_NOT_FOUND;
			value->type = AMF_VARIANT_INTERFACE;
			value->pInterface = new buffer(fixed_bytes(hevc));
			return AMF_OK;
		}
		return with_properties::GetProperty(name, value);
	}
	AMF_RESULT Init(AMF_SURFACE_FORMAT format, int32_t width, int32_t height) override
	{
		record("Init " + std::to_string(format) + " " + std::to_string(width) + "x" +
		       std::to_string(height));
		if (AMF_RESULT r = failing("Init"))
			return r;
		initialized = true;
		return AMF_OK;
	}
	AMF_RESULT ReInit(int32_t width, int32_t height) override
	{
		record("ReInit " + std::to_string(width) + "x" + std::to_string(height));
		return failing("ReInit");
	}
	AMF_RESULT Terminate() override
	{
		{
			std::lock_guard lock(release_mutex);
			if (!releaser.joinable())
				return AMF_OK;
			stopping = true;
		}
		release_cv.notify_all();
		releaser.join();
		return AMF_OK;
	}
	AMF_RESULT Drain() override { return AMF_OK; }

	/* The picture type by a fixed pattern: IDR at each GOP start, then
	 * B pictures between P ones when a pattern is set. */
	int64_t picture_type(uint32_t n)
	{
		const int64_t gop = get_int(hevc ? L"HevcGOPSize" : L"IDRPeriod", 250);
		const int64_t b = hevc ? 0 : get_int(L"BPicturesPattern", 0);
		if (gop > 0 && n % gop == 0)
			return 0;
		if (b > 0 && n % (b + 1) != 0)
			return 3;
		return 2;
	}

	/* libx264 or libx265 at the input's size: no B pictures, no delay,
	 * parameter sets in every IDR picture. */
	AVCodecContext *real_coder(const means &in)
	{
		if (coder)
			return coder.get();
		const AVCodec *codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
		if (!codec)
			return nullptr;
		std::unique_ptr<AVCodecContext, coder_closer> c(avcodec_alloc_context3(codec));
		c->width = in.width;
		c->height = in.height;
		c->pix_fmt = AV_PIX_FMT_YUV420P;
		c->time_base = {1, 90000};
		c->max_b_frames = 0;
		c->gop_size = INT32_MAX;
		av_opt_set(c->priv_data, "preset", "ultrafast", 0);
		av_opt_set(c->priv_data, "tune", "zerolatency", 0);
		av_opt_set(c->priv_data, "forced-idr", "1", 0);
		av_opt_set(c->priv_data, hevc ? "x265-params" : "x264-params",
			   hevc ? "log-level=error:repeat-headers=1:scenecut=0"
				: "repeat-headers=1:scenecut=0",
			   0);
		if (avcodec_open2(c.get(), codec, nullptr) != 0)
			return nullptr;
		coder = std::move(c);
		return coder.get();
	}

	/* One picture of the real encoder; empty when it fails. */
	std::vector<uint8_t> encode_picture(const means &in, uint32_t n, bool idr)
	{
		std::vector<uint8_t> out;
		AVCodecContext *c = real_coder(in);
		if (!c || in.width != c->width || in.height != c->height)
			return out;
		AVFrame *f = av_frame_alloc();
		AVPacket *pkt = av_packet_alloc();
		f->format = c->pix_fmt;
		f->width = c->width;
		f->height = c->height;
		if (av_frame_get_buffer(f, 0) == 0) {
			for (int p = 0; p < 3; p++) {
				const int w = p ? c->width / 2 : c->width;
				for (int r = 0; r < (p ? c->height / 2 : c->height); r++)
					memcpy(f->data[p] + (size_t)r * f->linesize[p],
					       in.planes[p].data() + (size_t)r * w, (size_t)w);
			}
			f->pts = n;
			f->pict_type = idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
			if (avcodec_send_frame(c, f) == 0 && avcodec_receive_packet(c, pkt) == 0)
				out.assign(pkt->data, pkt->data + pkt->size);
		}
		av_packet_free(&pkt);
		av_frame_free(&f);
		return out;
	}

	AMF_RESULT SubmitInput(AMFData *data) override
	{
		record("SubmitInput");
		if (AMF_RESULT r = failing("SubmitInput"))
			return r;
		auto *s = static_cast<surface *>(data);
		const uint32_t n = frames++;
		const int64_t type = picture_type(n);

		std::string payload =
		    "frame=" + std::to_string(n) + " y=" + std::to_string(s->input.y) +
		    " u=" + std::to_string(s->input.u) + " v=" + std::to_string(s->input.v);
		std::vector<uint8_t> unit = encode_picture(s->input, n, type == 0);
		if (unit.empty())
			return AMF_FAIL;
		/* unit types left unspecified by both standards: decoders skip them;
		 * text without zero bytes never forms a start code */
		unit.insert(unit.end(), {0, 0, 0, 1});
		if (hevc)
			unit.insert(unit.end(), {(uint8_t)(48 << 1), 0x01});
		else
			unit.push_back(24);
		unit.insert(unit.end(), payload.begin(), payload.end());

		auto *out = new buffer(std::move(unit));
		out->pts = s->pts;
		AMFVariant v;
		v.type = AMF_VARIANT_INT64;
		s->GetProperty(L"PTS", &v);
		out->store(L"PTS", v);
		v.type = AMF_VARIANT_INT64;
		v.int64Value = type;
		out->store(hevc ? L"HevcOutputDataType" : L"OutputDataType", v);
		{
			std::lock_guard lock(mutex);
			if (!hold_output)
				flush_held();
			(hold_output ? held : ready).push_back(out);
			unreleased++;
		}
		s->Acquire();
		{
			std::lock_guard lock(release_mutex);
			to_release.push_back(s);
		}
		release_cv.notify_one();
		return AMF_OK;
	}
	/* Caller holds the mutex. */
	void flush_held()
	{
		ready.insert(ready.end(), held.begin(), held.end());
		held.clear();
	}
	AMF_RESULT QueryOutput(AMFData **data) override
	{
		*data = nullptr;
		if (AMF_RESULT r = failing("QueryOutput"))
			return r;
		std::lock_guard lock(mutex);
		if (!hold_output)
			flush_held();
		if (ready.empty())
			return AMF_REPEAT;
		*data = ready.front();
		ready.pop_front();
		return AMF_OK;
	}
	AMF_RESULT GetCaps(AMFCaps **out) override
	{
		record("GetCaps");
		if (AMF_RESULT r = failing("GetCaps"))
			return r;
		auto *c = new with_properties<AMFPropertyStorage>;
		std::lock_guard lock(mutex);
		for (const auto &cap : caps) {
			AMFVariant v;
			std::wstring name(cap.first.begin(), cap.first.end());
			if (cap.first == "BFrames") {
				v.type = AMF_VARIANT_BOOL;
				v.boolValue = cap.second != 0;
			} else {
				v.type = AMF_VARIANT_INT64;
				v.int64Value = cap.second;
			}
			c->props[name] = v;
		}
		*out = c;
		return AMF_OK;
	}
};

struct context final : with_properties<AMFContext> {
	AMF_RESULT Terminate() override { return AMF_OK; }
	AMF_RESULT InitDX11(void *device, int32_t version) override
	{
		record(std::string("InitDX11 ") + (device ? "device" : "null") + " " +
		       std::to_string(version));
		return failing("InitDX11");
	}
	AMF_RESULT AllocBuffer(int32_t memory, size_t size, AMFBuffer **out) override
	{
		record("AllocBuffer " + std::to_string(memory) + " " + std::to_string(size));
		if (AMF_RESULT r = failing("AllocBuffer"))
			return r;
		*out = new buffer(std::vector<uint8_t>(size));
		return AMF_OK;
	}
	AMF_RESULT CreateSurfaceFromHostNative(AMF_SURFACE_FORMAT format, int32_t width,
					       int32_t height, int32_t hpitch, int32_t, void *data,
					       AMFSurface **out,
					       AMFSurfaceObserver *observer) override
	{
		if (AMF_RESULT r = failing("CreateSurfaceFromHostNative"))
			return r;
		auto *s = new surface;
		s->observer = observer;
		const auto *bytes = static_cast<const uint8_t *>(data);
		s->input = format == AMF_SURFACE_RGBA
			       ? rgba_means(bytes, width, height, hpitch)
			       : two_plane_means(bytes, width, height, hpitch,
						 format == AMF_SURFACE_P010 ? 2 : 1);
		{
			std::lock_guard lock(mutex);
			inputs.insert(data);
		}
		*out = s;
		return AMF_OK;
	}
	AMF_RESULT CreateSurfaceFromDX11Native(void *texture, AMFSurface **out,
					       AMFSurfaceObserver *observer) override
	{
		if (AMF_RESULT r = failing("CreateSurfaceFromDX11Native"))
			return r;
		auto *s = new surface;
		s->observer = observer;
		s->input = texture_means(static_cast<ID3D11Texture2D *>(texture));
		{
			std::lock_guard lock(mutex);
			inputs.insert(texture);
		}
		*out = s;
		return AMF_OK;
	}
};

struct trace final : AMFTrace {
	std::map<AMF_RESULT, std::wstring> texts;

	void TraceFlush() override { record("TraceFlush"); }
	bool EnableWriter(const wchar_t *writer, bool enable) override
	{
		record("EnableWriter " + narrow(writer) + " " + (enable ? "1" : "0"));
		return true;
	}
	void UnregisterWriter(const wchar_t *writer) override
	{
		record("UnregisterWriter " + narrow(writer));
	}
	const wchar_t *GetResultText(AMF_RESULT result) override
	{
		std::lock_guard lock(mutex);
		std::wstring &text = texts[result];
		if (text.empty())
			text = L"AMF_RESULT " + std::to_wstring(result);
		return text.c_str();
	}
};

trace the_trace;

struct factory final : AMFFactory {
	AMF_RESULT CreateContext(AMFContext **out) override
	{
		record("CreateContext");
		if (AMF_RESULT r = failing("CreateContext"))
			return r;
		*out = new context;
		return AMF_OK;
	}
	AMF_RESULT CreateComponent(AMFContext *, const wchar_t *id, AMFComponent **out) override
	{
		const std::string name = narrow(id);
		record("CreateComponent " + name);
		if (AMF_RESULT r = failing("CreateComponent " + name))
			return r;
		if (name != "AMFVideoEncoderVCE_AVC" && name != "AMFVideoEncoderHW_HEVC")
			return AMF_NOT_SUPPORTED;
		*out = new component(name == "AMFVideoEncoderHW_HEVC");
		return AMF_OK;
	}
	AMF_RESULT GetTrace(AMFTrace **out) override
	{
		record("GetTrace");
		if (AMF_RESULT r = failing("GetTrace"))
			return r;
		*out = &the_trace;
		return AMF_OK;
	}
};

factory the_factory;

} // namespace

EXPORT AMF_RESULT AMFInit(uint64_t version, AMFFactory **out)
{
	char line[64];
	snprintf(line, sizeof(line), "AMFInit 0x%016llX", (unsigned long long)version);
	record(line);
	if (AMF_RESULT r = failing("AMFInit"))
		return r;
	*out = &the_factory;
	return AMF_OK;
}

EXPORT AMF_RESULT AMFQueryVersion(uint64_t *version)
{
	record("AMFQueryVersion");
	if (AMF_RESULT r = failing("AMFQueryVersion"))
		return r;
	*version = AMF_REQUESTED_VERSION;
	return AMF_OK;
}

EXPORT void amftest_reset(void)
{
	std::lock_guard lock(mutex);
	calls.clear();
	failures.clear();
	caps.clear();
	hold_output = false;
	inputs.clear();
}

EXPORT void amftest_fail(const char *call, int32_t code, int times)
{
	std::lock_guard lock(mutex);
	failures[call] = {code, times};
}

EXPORT void amftest_set_cap(const char *name, int64_t value)
{
	std::lock_guard lock(mutex);
	caps[name] = value;
}

EXPORT void amftest_hold_output(bool hold)
{
	std::lock_guard lock(mutex);
	hold_output = hold;
}

EXPORT const char *amftest_calls(void)
{
	std::lock_guard lock(mutex);
	calls_copy = calls;
	return calls_copy.c_str();
}

EXPORT unsigned amftest_distinct_inputs(void)
{
	std::lock_guard lock(mutex);
	return (unsigned)inputs.size();
}

EXPORT unsigned amftest_unreleased(void)
{
	std::lock_guard lock(mutex);
	return unreleased;
}
