#pragma once

/* The AMF runtime's objects as this module uses them: only the calls made
 * and what is relied on in their answers. Everything is reference counted;
 * a call that hands out an object hands out one reference, which the caller
 * owns, also when it passes it on. Results are 32-bit codes, 0 for success. */

#include <cstddef>
#include <cstdint>
#include <cwchar>

namespace amf
{

typedef int32_t AMF_RESULT;

constexpr AMF_RESULT AMF_OK = 0;
constexpr AMF_RESULT AMF_FAIL = 1;
constexpr AMF_RESULT AMF_NOT_SUPPORTED = 5;
constexpr AMF_RESULT AMF_NOT_FOUND = 6;
/* QueryOutput: nothing ready yet, ask again */
constexpr AMF_RESULT AMF_REPEAT = 24;
/* SubmitInput: the queue is full, submit the same input again later */
constexpr AMF_RESULT AMF_INPUT_FULL = 25;
/* SubmitInput: taken, and more input is needed before output comes */
constexpr AMF_RESULT AMF_NEED_MORE_INPUT = 44;

enum AMF_VARIANT_TYPE : int32_t {
	AMF_VARIANT_EMPTY = 0,
	AMF_VARIANT_BOOL = 1,
	AMF_VARIANT_INT64 = 2,
	AMF_VARIANT_SIZE = 5,
	AMF_VARIANT_RATE = 7,
	AMF_VARIANT_INTERFACE = 12,
};

enum AMF_SURFACE_FORMAT : int32_t {
	AMF_SURFACE_NV12 = 1,
	AMF_SURFACE_RGBA = 5,
	AMF_SURFACE_P010 = 10,
};

constexpr int32_t AMF_DX11_1 = 111;
constexpr int32_t AMF_MEMORY_HOST = 1;

/* which interface QueryInterface asks for */
enum AMF_IID : int32_t {
	AMF_IID_DATA = 1,
	AMF_IID_BUFFER = 2,
	AMF_IID_SURFACE = 3,
};

struct AMFSize {
	int32_t width, height;
};

struct AMFRate {
	uint32_t num, den;
};

struct AMFInterface {
	virtual long Acquire() = 0;
	virtual long Release() = 0;
	/* on success *out holds a new reference */
	virtual AMF_RESULT QueryInterface(AMF_IID iid, void **out) = 0;

      protected:
	~AMFInterface() = default;
};

/* A property value. An interface value holds no reference of its own: the
 * setter's storage acquires one, a getter's answer hands one out. */
struct AMFVariant {
	AMF_VARIANT_TYPE type = AMF_VARIANT_EMPTY;
	union {
		bool boolValue;
		int64_t int64Value;
		AMFSize sizeValue;
		AMFRate rateValue;
		AMFInterface *pInterface;
	};
	AMFVariant() : int64Value(0) {}
};

struct AMFPropertyStorage : AMFInterface {
	virtual AMF_RESULT SetProperty(const wchar_t *name, const AMFVariant &value) = 0;
	/* AMF_NOT_FOUND for a property never set nor known */
	virtual AMF_RESULT GetProperty(const wchar_t *name, AMFVariant *value) = 0;
};

typedef AMFPropertyStorage AMFCaps;

struct AMFData : AMFPropertyStorage {
	/* in units of 100 ns */
	virtual int64_t GetPts() = 0;
	virtual void SetPts(int64_t pts) = 0;
};

struct AMFBuffer : AMFData {
	virtual size_t GetSize() = 0;
	virtual void *GetNative() = 0;
};

struct AMFSurface : AMFData {
};

/* Told when the runtime no longer reads a surface's memory; any thread. */
struct AMFSurfaceObserver {
	virtual void OnSurfaceDataRelease(AMFSurface *surface) = 0;

      protected:
	~AMFSurfaceObserver() = default;
};

struct AMFContext : AMFPropertyStorage {
	virtual AMF_RESULT Terminate() = 0;
	/* device: an ID3D11Device of our graphics layer, or null for the
	 * runtime's own */
	virtual AMF_RESULT InitDX11(void *device, int32_t version) = 0;
	virtual AMF_RESULT AllocBuffer(int32_t memory, size_t size, AMFBuffer **buffer) = 0;
	/* The surface reads the caller's bytes until the observer is told. */
	virtual AMF_RESULT CreateSurfaceFromHostNative(AMF_SURFACE_FORMAT format, int32_t width,
						       int32_t height, int32_t hpitch,
						       int32_t vpitch, void *data,
						       AMFSurface **surface,
						       AMFSurfaceObserver *observer) = 0;
	/* texture: an ID3D11Texture2D of the context's device */
	virtual AMF_RESULT CreateSurfaceFromDX11Native(void *texture, AMFSurface **surface,
						       AMFSurfaceObserver *observer) = 0;
	/* The context of the Linux runtime, which has no Direct3D 11: device
	 * null for the runtime's own Vulkan device. Host surfaces work on it. */
	virtual AMF_RESULT InitVulkan(void *device) = 0;
};

struct AMFComponent : AMFPropertyStorage {
	virtual AMF_RESULT Init(AMF_SURFACE_FORMAT format, int32_t width, int32_t height) = 0;
	virtual AMF_RESULT ReInit(int32_t width, int32_t height) = 0;
	/* Ends encoding; every release the runtime owes is told before it
	 * returns. */
	virtual AMF_RESULT Terminate() = 0;
	virtual AMF_RESULT Drain() = 0;
	virtual AMF_RESULT SubmitInput(AMFData *data) = 0;
	/* *data is null when nothing is ready */
	virtual AMF_RESULT QueryOutput(AMFData **data) = 0;
	virtual AMF_RESULT GetCaps(AMFCaps **caps) = 0;
};

/* Process-wide; never reference counted. */
struct AMFTrace {
	virtual void TraceFlush() = 0;
	virtual bool EnableWriter(const wchar_t *writer, bool enable) = 0;
	virtual void UnregisterWriter(const wchar_t *writer) = 0;
	/* text owned by the runtime, valid for the process */
	virtual const wchar_t *GetResultText(AMF_RESULT result) = 0;

      protected:
	~AMFTrace() = default;
};

/* Process-wide; never reference counted. */
struct AMFFactory {
	virtual AMF_RESULT CreateContext(AMFContext **context) = 0;
	virtual AMF_RESULT CreateComponent(AMFContext *context, const wchar_t *id,
					   AMFComponent **component) = 0;
	virtual AMF_RESULT GetTrace(AMFTrace **trace) = 0;

      protected:
	~AMFFactory() = default;
};

/* The library's two entry points, "AMFInit" and "AMFQueryVersion". The
 * version packs major, minor, sub-minor and build, 16 bits each. */
typedef AMF_RESULT (*AMFInit_Fn)(uint64_t version, AMFFactory **factory);
typedef AMF_RESULT (*AMFQueryVersion_Fn)(uint64_t *version);

constexpr uint64_t AMF_REQUESTED_VERSION = 0x0001000400180000ULL;

/* A counted reference. */
template <typename T> class AMFPtr
{
      public:
	AMFPtr() = default;
	AMFPtr(const AMFPtr &o) : p(o.p)
	{
		if (p)
			p->Acquire();
	}
	AMFPtr &operator=(const AMFPtr &o)
	{
		if (o.p)
			o.p->Acquire();
		reset();
		p = o.p;
		return *this;
	}
	~AMFPtr() { reset(); }
	void reset()
	{
		if (p)
			p->Release();
		p = nullptr;
	}
	/* for calls that hand out a reference */
	T **out()
	{
		reset();
		return &p;
	}
	T *get() const { return p; }
	T *operator->() const { return p; }
	explicit operator bool() const { return p != nullptr; }

	/* another interface of the same object, or empty */
	template <typename U> AMFPtr<U> query(AMF_IID iid) const
	{
		AMFPtr<U> r;
		if (p)
			p->QueryInterface(iid, reinterpret_cast<void **>(r.out()));
		return r;
	}

      private:
	T *p = nullptr;
};

} // namespace amf
