/* A test stand-in for AMD's encode runtime: the two exported entry points and
 * the factory, context, component, buffer, surface and trace objects behind
 * them, with capabilities and failures set by the tests and every call and
 * property recorded. The component encodes for real (libx264 or libx265)
 * with the profile, B-pictures, IDR period and rate control its properties
 * ask for, hands the pictures out in decode order with their data types, and
 * answers "ExtraData" with the stream's own parameter sets. Each picture
 * carries an SEI unit whose text names the frame and the mean of each plane
 * read from the input: host memory directly, a texture of the graphics layer
 * through a staging copy. The context takes Direct3D 11 (as the Windows
 * runtime) unless a test refuses it, and Vulkan (as the Linux runtime).
 * Surfaces are handed back to their observer from a thread of the runtime's
 * own, as the vendor's does. */

#include "amf-test-runtime.h"

#include "../stand-in-coder.hpp"
#include "../../../plugins/vek-ffmpeg/encoders/amf/amf-interfaces.h"

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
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
// Other threads may go on appending to calls, which can move its storage. Tests therefore get this
// copy, which stays as it is until amftest_calls runs again.
std::string calls_copy;
std::map<std::string, failure> failures;
std::map<std::string, int64_t> caps;
bool hold_output = false;
bool offer_dx11 = true;
// Addresses of the memory and textures made into surfaces, only compared and never read through.
// Ten surfaces made from three textures leave three entries.
std::set<const void *> inputs;
// Submitted surfaces whose observer the release thread has not told yet.
unsigned unreleased = 0;

// Casts each character on its own, which keeps ASCII names intact; null gives an empty string.
std::string narrow(const wchar_t *w)
{
	std::string s;
	for (; w && *w; w++)
		s += (char)*w;
	return s;
}

void record(const std::string &line)
{
	// The mutex is not recursive, so callers run record and failing before they lock it
	// themselves.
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
	// Only a positive count is used up: with 2, two calls fail and the third goes through. A
	// negative count fails every such call until the entry is replaced or the runtime is reset.
	if (it->second.times > 0)
		it->second.times--;
	return it->second.code;
}

// The count starts at one, which belongs to whoever called new, so the creating methods hand an
// object out without a further Acquire.
template <typename Base> struct counted : Base {
	std::atomic<long> refs{1};

	// Release deletes through this base, so the destructor has to be virtual for the derived
	// object's own clean-up to run.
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
		// Two digits and the terminator; the bytes 0x00 0x1f come out as "001f".
		snprintf(b, sizeof(b), "%02x", data[i]);
		out += b;
	}
	return out;
}

std::string describe(const AMFVariant &v);

// Property map shared by the runtime's objects. References of interface values are counted by
// hand: the map owns one for each stored interface and gives it back when the value is replaced or
// the object dies.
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
		// Taken before the old value is released: storing the same object again would otherwise
		// drop its last reference in between.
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
		// The caller receives a reference of its own and has to release it.
		if (value->type == AMF_VARIANT_INTERFACE && value->pInterface)
			value->pInterface->Acquire();
		return AMF_OK;
	}
	int64_t get_int(const wchar_t *name, int64_t fallback)
	{
		std::lock_guard lock(props_mutex);
		auto it = props.find(name);
		// Reads the integer field whatever the stored type is, so it suits only properties set as
		// integers.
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
		// QueryInterface returns the buffer with a reference added, hence the Release below. Null
		// or an interface that is not a buffer is recorded as "?".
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
 * 4:2:0 planes for the real encoder (8-bit, and 10-bit from P010). */
struct means {
	unsigned y = 0, u = 0, v = 0;
	stand_in::planes420 picture;
};

/* 4:2:0 two-plane memory: 8-bit or 16-bit samples (top bits). */
means two_plane_means(const uint8_t *data, int width, int height, int pitch, int bytes)
{
	auto sample = [&](const uint8_t *row, int i) -> uint8_t {
		if (bytes == 1)
			return row[i];
		// Keeps the upper eight bits, so 0x8040 becomes 128. The copy avoids reading a 16-bit
		// value from an unaligned address.
		uint16_t w;
		memcpy(&w, row + 2 * i, 2);
		return (uint8_t)(w >> 8);
	};
	means m;
	m.picture.width = width;
	m.picture.height = height;
	m.picture.plane[0].resize((size_t)width * height);
	m.picture.plane[1].resize((size_t)width * height / 4);
	m.picture.plane[2].resize((size_t)width * height / 4);
	double sums[3] = {};
	for (int r = 0; r < height; r++)
		for (int x = 0; x < width; x++) {
			const uint8_t v = sample(data + (size_t)r * pitch, x);
			m.picture.plane[0][(size_t)r * width + x] = v;
			sums[0] += v;
		}
	// The interleaved chroma is expected straight after the luma rows, padding included: for 64x48
	// with a pitch of 80 it starts at byte 3840.
	const uint8_t *uv = data + (size_t)pitch * height;
	for (int r = 0; r < height / 2; r++)
		for (int x = 0; x < width / 2; x++) {
			const uint8_t u = sample(uv + (size_t)r * pitch, 2 * x);
			const uint8_t v = sample(uv + (size_t)r * pitch, 2 * x + 1);
			m.picture.plane[1][(size_t)r * (width / 2) + x] = u;
			m.picture.plane[2][(size_t)r * (width / 2) + x] = v;
			sums[1] += u;
			sums[2] += v;
		}
	// Each chroma plane has a quarter of the luma samples: 3072 and 768 for 64x48. Adding 0.5
	// before the cast rounds to the nearest whole number, so a mean of 99.6 is reported as 100.
	const double luma = (double)width * height, chroma = luma / 4;
	m.y = (unsigned)(sums[0] / luma + 0.5);
	m.u = (unsigned)(sums[1] / chroma + 0.5);
	m.v = (unsigned)(sums[2] / chroma + 0.5);
	/* a ten-bit stream takes all ten bits */
	if (bytes == 2)
		stand_in::take_ten_bits(m.picture, data, (size_t)pitch);
	return m;
}

/* RGBA: the means of R, G and B in the three fields; the picture grey from
 * its green. */
means rgba_means(const uint8_t *data, int width, int height, int pitch)
{
	means m;
	m.picture.width = width;
	m.picture.height = height;
	m.picture.plane[0].resize((size_t)width * height);
	// 128 is neutral chroma, which leaves the encoded picture without colour.
	m.picture.plane[1].assign((size_t)width * height / 4, 128);
	m.picture.plane[2].assign((size_t)width * height / 4, 128);
	double sums[3] = {};
	for (int r = 0; r < height; r++)
		for (int x = 0; x < width; x++) {
			const uint8_t *px = data + (size_t)r * pitch + 4 * x;
			m.picture.plane[0][(size_t)r * width + x] = px[1];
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
	// Stays at zero means and an empty picture when the staging texture cannot be made or mapped.
	means m;
	D3D11_TEXTURE2D_DESC desc = {};
	tex->GetDesc(&desc);
	ID3D11Device *device = nullptr;
	tex->GetDevice(&device);
	ID3D11DeviceContext *ctx = nullptr;
	device->GetImmediateContext(&ctx);
	D3D11_TEXTURE2D_DESC sdesc = desc;
	// The CPU can read only a staging texture, and that usage allows no bind flags. Size and
	// format stay those of the source, as CopyResource requires.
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
	// GetImmediateContext and GetDevice each added a reference, which is given back here.
	ctx->Release();
	device->Release();
	return m;
}

struct surface final : with_properties<AMFSurface> {
	int64_t pts = 0;
	AMFSurfaceObserver *observer = nullptr;
	// Set at the first notice, so that the observer hears of a surface once even though both the
	// release thread and the destructor call tell.
	bool told = false;
	means input;

	// Covers a surface that was never submitted: its observer is told when the last reference
	// goes.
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

/* The coder settings the component's properties ask for, as the runtime
 * reads them at Init. */
stand_in::coder_settings settings_of(struct component &c);

// Settings are read at Init, so properties have to be set before it. SubmitInput encodes on the
// calling thread and queue_outputs files what the coder gives back, which may be nothing yet or
// several pictures; QueryOutput takes them one by one. The submitted surface goes separately to
// the release thread. The coder, in_flight and submitted_pts have no lock, so SubmitInput and
// Drain must not overlap.
struct component final : with_properties<AMFComponent> {
	const bool hevc;
	bool initialized = false;
	int32_t width = 0, height = 0;
	/* the real encoder, opened at Init */
	stand_in::real_coder coder;
	uint32_t frames = 0;
	/* what each submitted picture brought, until its picture comes out:
	 * its "PTS" property and its text */
	struct pending {
		AMFVariant pts;
		std::string text;
	};
	// Keyed by the frame number given to the coder, since pictures can come out in another order
	// than they went in.
	std::map<int64_t, pending> in_flight;
	/* the timestamps of the submitted surfaces in submission order: the
	 * n-th output carries the n-th, a decode time */
	std::deque<int64_t> submitted_pts;
	// Both output queues are guarded by the shared mutex and own a reference to each buffer in
	// them.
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
		// Started in the body, when the mutex, the condition and the queue that the loop uses have
		// been constructed.
		releaser = std::thread([this] { release_loop(); });
	}
	~component() override
	{
		// The thread has to be joined before the members go: destroying a std::thread that is
		// still joinable ends the process. Outputs nobody collected are released after it.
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
			// An empty queue here means stopping is set. Surfaces still queued are worked off
			// first, so Terminate returns after their observers were told.
			if (to_release.empty())
				return;
			surface *s = to_release.front();
			to_release.pop_front();
			// The observer is called without the lock, so SubmitInput can queue further surfaces
			// meanwhile.
			lock.unlock();
			s->tell();
			{
				std::lock_guard g(mutex);
				// Lowered only after the observer returned, so a count of zero means that every
				// submitted surface was reported back.
				unreleased--;
			}
			// Gives back the reference SubmitInput took for this thread; it may be the last one.
			s->Release();
			lock.lock();
		}
	}

	AMF_RESULT SetProperty(const wchar_t *name, const AMFVariant &value) override
	{
		const std::string n = narrow(name);
		// Written before the failure check, so a refused property appears in the record as well.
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
			// Answered from the coder instead of the property map, and only after a successful
			// Init. The new buffer's first reference goes to the caller.
			std::vector<uint8_t> sets = coder.extradata();
			if (!initialized || sets.empty())
				return AMF_NOT_FOUND;
			value->type = AMF_VARIANT_INTERFACE;
			value->pInterface = new buffer(std::move(sets));
			return AMF_OK;
		}
		return with_properties::GetProperty(name, value);
	}
	AMF_RESULT Init(AMF_SURFACE_FORMAT format, int32_t w, int32_t h) override
	{
		record("Init " + std::to_string(format) + " " + std::to_string(w) + "x" +
		       std::to_string(h));
		if (AMF_RESULT r = failing("Init"))
			return r;
		// Set before settings_of, which copies the size from here. The format is only recorded;
		// the depth of the coded stream comes from a property.
		width = w;
		height = h;
		if (!coder.open(settings_of(*this)))
			return AMF_FAIL;
		initialized = true;
		return AMF_OK;
	}
	AMF_RESULT ReInit(int32_t w, int32_t h) override
	{
		record("ReInit " + std::to_string(w) + "x" + std::to_string(h));
		// The coder keeps the size it was opened with; the new one is only recorded.
		return failing("ReInit");
	}
	AMF_RESULT Terminate() override
	{
		{
			std::lock_guard lock(release_mutex);
			// Makes a second call harmless, which the destructor relies on after an explicit
			// Terminate.
			if (!releaser.joinable())
				return AMF_OK;
			stopping = true;
		}
		release_cv.notify_all();
		// Joined outside the lock, because the loop needs release_mutex to wake up and see
		// stopping.
		releaser.join();
		return AMF_OK;
	}
	/* The held pictures come out; the component takes no more input. */
	AMF_RESULT Drain() override
	{
		record("Drain");
		std::vector<stand_in::coded> out;
		if (!coder.flush(out))
			return AMF_FAIL;
		queue_outputs(out);
		return AMF_OK;
	}

	AMF_RESULT SubmitInput(AMFData *data) override
	{
		record("SubmitInput");
		// Checked before a frame number is taken, so a picture submitted again after a set failure
		// keeps the numbering without a gap.
		if (AMF_RESULT r = failing("SubmitInput"))
			return r;
		if (!initialized)
			return AMF_FAIL;
		// Unchecked cast: the input has to be a surface made by this runtime's context.
		auto *s = static_cast<surface *>(data);
		const uint32_t n = frames++;

		pending p;
		p.pts.type = AMF_VARIANT_INT64;
		// A surface without the property leaves p.pts as the integer variant prepared above.
		s->GetProperty(L"PTS", &p.pts);
		p.text = "frame=" + std::to_string(n) + " y=" + std::to_string(s->input.y) +
			 " u=" + std::to_string(s->input.u) + " v=" + std::to_string(s->input.v);
		in_flight[n] = p;
		submitted_pts.push_back(s->pts);

		std::vector<stand_in::coded> out;
		if (!coder.encode(s->input.picture, n, false, out))
			return AMF_FAIL;
		queue_outputs(out);

		// A reference for the release thread, which keeps the surface alive even if the caller
		// lets go of it right after this call.
		s->Acquire();
		{
			std::lock_guard lock(mutex);
			// Raised before the surface is queued: the release thread could otherwise lower the
			// unsigned count first and wrap it below zero.
			unreleased++;
		}
		{
			std::lock_guard lock(release_mutex);
			to_release.push_back(s);
		}
		release_cv.notify_one();
		return AMF_OK;
	}

	/* Each coded picture as an output buffer: its own "PTS" property and
	 * data type, the decode-order time as its timestamp. */
	void queue_outputs(std::vector<stand_in::coded> &out)
	{
		for (stand_in::coded &c : out) {
			auto it = in_flight.find(c.number);
			if (it == in_flight.end() || submitted_pts.empty())
				continue;
			stand_in::put_text_unit(c.data, hevc ? "hevc" : "h264", it->second.text);
			auto *b = new buffer(std::move(c.data));
			// With submitted times 0, 1, 2, 3 and pictures coming out as 0, 3, 1, 2, the buffers
			// are stamped 0, 1, 2, 3 while their "PTS" properties say 0, 3, 1, 2. The stamps
			// therefore keep rising in decode order.
			b->pts = submitted_pts.front();
			submitted_pts.pop_front();
			b->store(L"PTS", it->second.pts);
			in_flight.erase(it);
			AMFVariant v;
			v.type = AMF_VARIANT_INT64;
			// 0 for an IDR picture, 1 for another intra picture, 2 for a predicted one and 3 for
			// the rest.
			v.int64Value = c.kind == stand_in::picture_kind::idr         ? 0
				       : c.kind == stand_in::picture_kind::intra     ? 1
				       : c.kind == stand_in::picture_kind::predicted ? 2
										     : 3;
			b->store(hevc ? L"HevcOutputDataType" : L"OutputDataType", v);
			std::lock_guard lock(mutex);
			// Pictures held earlier move over before the new one is added, which keeps decode
			// order once holding has ended.
			if (!hold_output)
				flush_held();
			(hold_output ? held : ready).push_back(b);
		}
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
		// Locked only after failing has returned, as that takes the same mutex.
		std::lock_guard lock(mutex);
		if (!hold_output)
			flush_held();
		// No output at the moment is not an error; the caller submits more or asks again.
		if (ready.empty())
			return AMF_REPEAT;
		*data = ready.front();
		// The queue's reference passes to the caller.
		ready.pop_front();
		return AMF_OK;
	}
	AMF_RESULT GetCaps(AMFCaps **out) override
	{
		record("GetCaps");
		if (AMF_RESULT r = failing("GetCaps"))
			return r;
		// A snapshot: capabilities set later do not reach an object already handed out. Its map is
		// filled without props_mutex because nobody else has the object yet.
		auto *c = new with_properties<AMFPropertyStorage>;
		std::lock_guard lock(mutex);
		for (const auto &cap : caps) {
			AMFVariant v;
			std::wstring name(cap.first.begin(), cap.first.end());
			// This one is handed out as a boolean, so any value but 0 reads as true; the others
			// stay integers.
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

stand_in::coder_settings settings_of(component &c)
{
	stand_in::coder_settings s;
	s.name = c.hevc ? "libx265" : "libx264";
	s.width = c.width;
	s.height = c.height;
	const bool hevc = c.hevc;
	s.gop = (int)c.get_int(hevc ? L"HevcGOPSize" : L"IDRPeriod", 250);
	const int64_t rc = c.get_int(hevc ? L"HevcRateControlMethod" : L"RateControlMethod", 1);
	// Method 0 encodes at a constant quantiser, taken from the intra setting alone. Any other
	// method, or none set, goes by the target bitrate, 2500000 when that is unset too.
	if (rc == 0)
		s.qp = (int)c.get_int(hevc ? L"HevcQP_I" : L"QPI", 22);
	else
		s.bitrate = c.get_int(hevc ? L"HevcTargetBitrate" : L"TargetBitrate", 2500000);
	if (hevc)
		s.depth = c.get_int(L"HevcColorBitDepth", 8) == 10 ? 10 : 8;
	if (!hevc) {
		const int64_t profile = c.get_int(L"Profile", 100);
		// 66 and 256 both select baseline, 77 main, and any other value high, as does a missing
		// property.
		const bool baseline = profile == 66 || profile == 256;
		s.profile = baseline ? "baseline" : profile == 77 ? "main" : "high";
		bool device_b = false;
		{
			std::lock_guard lock(mutex);
			auto it = caps.find("BFrames");
			// A capability no test has set counts as absent. With "BFrames" at 1 and a pattern of
			// 3, profile 100 gives three B-pictures and profile 66 none.
			device_b = it != caps.end() && it->second != 0;
		}
		/* a device without B-pictures, or a profile without them, ignores
		 * the pattern */
		if (device_b && !baseline)
			s.bframes = (int)c.get_int(L"BPicturesPattern", 0);
	}
	return s;
}

struct context final : with_properties<AMFContext> {
	AMF_RESULT Terminate() override { return AMF_OK; }
	AMF_RESULT InitDX11(void *device, int32_t version) override
	{
		record(std::string("InitDX11 ") + (device ? "device" : "null") + " " +
		       std::to_string(version));
		{
			std::lock_guard lock(mutex);
			// A refused device returns before failing is asked, so a failure set for "InitDX11" is
			// not used up.
			if (!offer_dx11)
				return AMF_NOT_SUPPORTED;
		}
		return failing("InitDX11");
	}
	AMF_RESULT InitVulkan(void *device) override
	{
		record(std::string("InitVulkan ") + (device ? "device" : "null"));
		return failing("InitVulkan");
	}
	AMF_RESULT AllocBuffer(int32_t memory, size_t size, AMFBuffer **out) override
	{
		record("AllocBuffer " + std::to_string(memory) + " " + std::to_string(size));
		// The memory type is only recorded; the buffer is ordinary zero-filled host memory.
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
		// The pixels are read here and not at SubmitInput, so they have to be in place before the
		// surface is made; later changes to the memory do not show in the encoded picture.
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
		// The texture is copied and read at this point, so drawing into it has to be issued before
		// this call.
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
	// Texts already handed out. Map entries do not move when others are added, so the pointers
	// stay good after the lock is dropped.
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
		// Filled at the first request for a code and left alone after that; code 1 gives
		// "AMF_RESULT 1".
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
		// The failure key includes the encoder's name, so a test can refuse one codec and leave
		// the other working.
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
	// Sixteen digits with leading zeros, so version 1 is recorded as "AMFInit 0x0000000000000001".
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
	// The count of unreleased surfaces is left out on purpose of correctness: the release thread
	// may still have some to count down, and from zero the unsigned value would wrap.
	std::lock_guard lock(mutex);
	calls.clear();
	failures.clear();
	caps.clear();
	hold_output = false;
	offer_dx11 = true;
	inputs.clear();
}

EXPORT void amftest_offer_dx11(bool offer)
{
	std::lock_guard lock(mutex);
	offer_dx11 = offer;
}

EXPORT void amftest_fail(const char *call, int32_t code, int times)
{
	std::lock_guard lock(mutex);
	// Replaces an earlier entry for the same call. The key is the method's name, followed by a
	// space and the property or encoder name for SetProperty, GetProperty and CreateComponent.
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
	// Ending the hold moves nothing by itself; the held pictures follow at the next QueryOutput or
	// the next coded picture. Those already in the ready queue can be fetched during a hold.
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
