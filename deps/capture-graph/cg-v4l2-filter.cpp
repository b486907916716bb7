/* A V4L2 capture node as a capture filter with one output pin.
 *
 * Threads: the caller's (graph building, Run, Stop, SetFormat), the
 * capture thread (between Run and Stop: dequeues buffers and delivers them
 * downstream), and whichever thread releases a sample last (requeues its
 * buffer). A sample holds a reference to the filter and to the mapping of
 * its buffer, so both outlive it; the buffers are unmapped and freed when
 * the stream has stopped and the last sample is gone. */

#include "cg-v4l2-formats.hpp"
#include "cg-object.hpp"
#include "cg-text.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/videodev2.h>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <thread>

CgV4l2Port *CgKernelV4l2Port();

namespace
{

std::atomic<CgV4l2Port *> testPort{nullptr};

CgV4l2Port &currentPort()
{
	CgV4l2Port *port = testPort.load();
	return port ? *port : *CgKernelV4l2Port();
}

constexpr unsigned streamBuffers = 4;
/* How long the capture thread waits for a frame before it looks at the
 * stop flag again. */
constexpr int pollTimeoutMs = 50;

/* The mapped buffers of one stream. Freed (unmapped, released to the
 * driver) when the stream and every sample are done with them. */
struct Mapping {
	CgV4l2Port &port;
	int fd;
	struct Buffer {
		void *data = MAP_FAILED;
		size_t length = 0;
	};
	Buffer buffers[streamBuffers];
	unsigned count = 0;

	/* Guards streaming and the requeue of buffers against Stop. */
	std::mutex mutex;
	bool streaming = false;

	Mapping(CgV4l2Port &port, int fd) : port(port), fd(fd) {}
	~Mapping()
	{
		for (unsigned i = 0; i < count; i++)
			if (buffers[i].data != MAP_FAILED)
				port.munmap(buffers[i].data, buffers[i].length);
		v4l2_requestbuffers req{};
		req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		req.memory = V4L2_MEMORY_MMAP;
		req.count = 0;
		port.ioctl(fd, VIDIOC_REQBUFS, &req);
	}

	/* Hands a buffer back to the driver while the stream runs. */
	void requeue(unsigned index)
	{
		std::lock_guard lock(mutex);
		if (!streaming)
			return;
		v4l2_buffer buf{};
		buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		buf.memory = V4L2_MEMORY_MMAP;
		buf.index = index;
		port.ioctl(fd, VIDIOC_QBUF, &buf);
	}
};

class V4l2Filter;

class V4l2Sample : public CgObject<IMediaSample>
{
      public:
	V4l2Sample(IBaseFilter *filter, std::shared_ptr<Mapping> mapping, unsigned index,
		   LONG length)
	    : mapping(std::move(mapping)), index(index), length(length)
	{
		owner.share(filter);
	}
	~V4l2Sample() override
	{
		if (type)
			CoTaskMemFree(type->pbFormat), CoTaskMemFree(type);
		mapping->requeue(index);
	}

	AM_MEDIA_TYPE *type = nullptr; /* the type this sample starts, owned */
	REFERENCE_TIME start = 0, stop = 0;

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IMediaSample>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IMediaSample>(riid, IID_IMediaSample, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT GetPointer(BYTE **buffer) override
	{
		if (!buffer)
			return E_POINTER;
		*buffer = static_cast<BYTE *>(mapping->buffers[index].data);
		return S_OK;
	}
	LONG GetSize() override { return (LONG)mapping->buffers[index].length; }
	HRESULT GetTime(REFERENCE_TIME *s, REFERENCE_TIME *e) override
	{
		if (!s || !e)
			return E_POINTER;
		*s = start;
		*e = stop;
		return S_OK;
	}
	HRESULT SetTime(REFERENCE_TIME *s, REFERENCE_TIME *e) override
	{
		if (s)
			start = *s;
		if (e)
			stop = *e;
		return S_OK;
	}
	HRESULT IsSyncPoint() override { return S_OK; }
	HRESULT SetSyncPoint(BOOL) override { return S_OK; }
	HRESULT IsPreroll() override { return S_FALSE; }
	HRESULT SetPreroll(BOOL) override { return S_OK; }
	LONG GetActualDataLength() override { return length; }
	HRESULT SetActualDataLength(LONG l) override
	{
		if (l < 0 || l > GetSize())
			return E_INVALIDARG;
		length = l;
		return S_OK;
	}
	HRESULT GetMediaType(AM_MEDIA_TYPE **mt) override
	{
		if (!mt)
			return E_POINTER;
		*mt = nullptr;
		if (!type)
			return S_FALSE;
		*mt = copyType(*type);
		return *mt ? S_OK : E_OUTOFMEMORY;
	}
	HRESULT SetMediaType(AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
	HRESULT IsDiscontinuity() override { return S_FALSE; }
	HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
	HRESULT GetMediaTime(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }
	HRESULT SetMediaTime(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }

	static AM_MEDIA_TYPE *copyType(const AM_MEDIA_TYPE &src)
	{
		auto *mt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
		if (!mt)
			return nullptr;
		*mt = src;
		mt->pUnk = nullptr;
		if (src.cbFormat) {
			mt->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(src.cbFormat));
			if (!mt->pbFormat) {
				CoTaskMemFree(mt);
				return nullptr;
			}
			memcpy(mt->pbFormat, src.pbFormat, src.cbFormat);
		}
		return mt;
	}

      private:
	CgPtr<IBaseFilter> owner;
	std::shared_ptr<Mapping> mapping;
	unsigned index;
	LONG length;
};

void freeType(AM_MEDIA_TYPE *mt)
{
	if (!mt)
		return;
	CoTaskMemFree(mt->pbFormat);
	CoTaskMemFree(mt);
}

/* The pin lives and dies with its filter: its reference count is the
 * filter's. */
class V4l2Pin : public IPin, public IAMStreamConfig, public IKsPropertySet
{
      public:
	explicit V4l2Pin(V4l2Filter &filter) : filter(filter) {}
	~V4l2Pin();

	HRESULT QueryInterface(REFIID riid, void **object) override;
	ULONG AddRef() override;
	ULONG Release() override;

	/* IPin */
	HRESULT Connect(IPin *receive, const AM_MEDIA_TYPE *mt) override;
	HRESULT ReceiveConnection(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
	HRESULT Disconnect() override;
	HRESULT ConnectedTo(IPin **pin) override;
	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *mt) override;
	HRESULT QueryPinInfo(PIN_INFO *info) override;
	HRESULT QueryDirection(PIN_DIRECTION *dir) override
	{
		if (!dir)
			return E_POINTER;
		*dir = PINDIR_OUTPUT;
		return S_OK;
	}
	HRESULT QueryId(wchar_t **) override { return E_NOTIMPL; }
	HRESULT QueryAccept(const AM_MEDIA_TYPE *) override { return S_FALSE; }
	HRESULT EnumMediaTypes(IEnumMediaTypes **out) override;
	HRESULT QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
	HRESULT EndOfStream() override { return E_UNEXPECTED; }
	HRESULT BeginFlush() override { return E_UNEXPECTED; }
	HRESULT EndFlush() override { return E_UNEXPECTED; }
	HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

	/* IAMStreamConfig */
	HRESULT SetFormat(AM_MEDIA_TYPE *mt) override;
	HRESULT GetFormat(AM_MEDIA_TYPE **mt) override;
	HRESULT GetNumberOfCapabilities(int *count, int *size) override;
	HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE **mt, BYTE *caps) override;

	/* IKsPropertySet: the pin category */
	HRESULT Set(REFGUID, DWORD, void *, DWORD, void *, DWORD) override { return E_NOTIMPL; }
	HRESULT Get(REFGUID set, DWORD id, void *, DWORD, void *data, DWORD size,
		    DWORD *returned) override;
	HRESULT QuerySupported(REFGUID set, DWORD id, DWORD *support) override;

	V4l2Filter &filter;
	CgPtr<IPin> peer;
	CgPtr<IMemInputPin> peerInput;
};

class V4l2Filter : public CgObject<IBaseFilter, IAMCameraControl>
{
      public:
	V4l2Filter(CgV4l2Port &port, int fd, std::vector<CgNodeCap> caps)
	    : port(port), fd(fd), caps(std::move(caps)), pin(*this)
	{
	}
	~V4l2Filter() override
	{
		stopStream();
		freeType(current);
		port.close(fd);
	}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IBaseFilter>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IBaseFilter>(riid, IID_IBaseFilter, this, object) ||
		    CgOffer<IBaseFilter>(riid, IID_IPersist, this, object) ||
		    CgOffer<IAMCameraControl>(riid, IID_IAMCameraControl, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}

	/* IAMCameraControl: the camera's roll, as the node's rotation */
	HRESULT GetRange(LONG, LONG *, LONG *, LONG *, LONG *, LONG *) override
	{
		return E_NOTIMPL;
	}
	HRESULT Set(LONG, LONG, LONG) override { return E_NOTIMPL; }
	HRESULT Get(LONG property, LONG *value, LONG *flags) override
	{
		if (!value || !flags)
			return E_POINTER;
		if (property != CameraControl_Roll)
			return E_PROP_ID_UNSUPPORTED;
		v4l2_control ctrl{};
		ctrl.id = V4L2_CID_ROTATE;
		const int r = port.ioctl(fd, VIDIOC_G_CTRL, &ctrl);
		if (r < 0)
			return CgHResultFromErrno(-r);
		*value = ctrl.value;
		*flags = CameraControl_Flags_Manual;
		return S_OK;
	}

	HRESULT GetClassID(CLSID *) override { return E_NOTIMPL; }
	HRESULT Stop() override
	{
		stopStream();
		state = State_Stopped;
		return S_OK;
	}
	HRESULT Pause() override { return E_NOTIMPL; }
	HRESULT Run(REFERENCE_TIME start) override
	{
		if (state == State_Running)
			return S_OK;
		if (pin.peerInput) {
			const HRESULT hr = startStream(start);
			if (FAILED(hr))
				return hr;
		}
		state = State_Running;
		return S_OK;
	}
	HRESULT GetState(DWORD, FILTER_STATE *out) override
	{
		if (!out)
			return E_POINTER;
		*out = state;
		return S_OK;
	}
	HRESULT SetSyncSource(IReferenceClock *) override { return S_OK; }
	HRESULT GetSyncSource(IReferenceClock **clock) override
	{
		if (!clock)
			return E_POINTER;
		*clock = nullptr;
		return S_FALSE;
	}
	HRESULT EnumPins(IEnumPins **out) override;
	HRESULT FindPin(const wchar_t *, IPin **) override { return E_NOTIMPL; }
	HRESULT QueryFilterInfo(FILTER_INFO *info) override
	{
		if (!info)
			return E_POINTER;
		wcsncpy(info->achName, graphName.c_str(), 127);
		info->achName[127] = 0;
		info->pGraph = graph;
		if (graph)
			graph->AddRef();
		return S_OK;
	}
	HRESULT JoinFilterGraph(IFilterGraph *g, const wchar_t *name) override
	{
		graph = g;
		graphName = name ? name : L"";
		return S_OK;
	}
	HRESULT QueryVendorInfo(wchar_t **) override { return E_NOTIMPL; }

	/* Reads the node's format into `current`. Caller's thread. */
	HRESULT readCurrent();
	HRESULT applyFormat(const AM_MEDIA_TYPE &mt);

	CgV4l2Port &port;
	const int fd;
	const std::vector<CgNodeCap> caps;
	V4l2Pin pin;
	/* the type samples carry; set on the caller's thread while stopped */
	AM_MEDIA_TYPE *current = nullptr;
	/* the next sample tells `current` downstream */
	std::atomic<bool> typeChanged{true};

      private:
	HRESULT startStream(REFERENCE_TIME start);
	void stopStream();
	void captureLoop();

	IFilterGraph *graph = nullptr; /* the graph holds us, not we it */
	std::wstring graphName;
	FILTER_STATE state = State_Stopped;
	std::shared_ptr<Mapping> mapping;
	std::thread thread;
	std::atomic<bool> stopping{false};
	REFERENCE_TIME streamStart = 0;
};

V4l2Pin::~V4l2Pin() = default;

ULONG V4l2Pin::AddRef()
{
	return filter.AddRef();
}

ULONG V4l2Pin::Release()
{
	return filter.Release();
}

HRESULT V4l2Pin::QueryInterface(REFIID riid, void **object)
{
	if (!object)
		return E_POINTER;
	if (CgOffer<IPin>(riid, IID_IUnknown, this, object) ||
	    CgOffer<IPin>(riid, IID_IPin, this, object) ||
	    CgOffer<IAMStreamConfig>(riid, IID_IAMStreamConfig, this, object) ||
	    CgOffer<IKsPropertySet>(riid, IID_IKsPropertySet, this, object))
		return S_OK;
	*object = nullptr;
	return E_NOINTERFACE;
}

HRESULT V4l2Pin::Connect(IPin *receive, const AM_MEDIA_TYPE *mt)
{
	if (!receive)
		return E_POINTER;
	if (peer)
		return VFW_E_ALREADY_CONNECTED;
	if (mt && mt->formattype == FORMAT_VideoInfo && mt->pbFormat) {
		const HRESULT hr = filter.applyFormat(*mt);
		if (FAILED(hr))
			return hr;
	}
	if (!filter.current)
		return VFW_E_NO_ACCEPTABLE_TYPES;
	CgPtr<IMemInputPin> input;
	HRESULT hr = receive->QueryInterface(IID_IMemInputPin, (void **)input.out());
	if (FAILED(hr))
		return VFW_E_NO_ACCEPTABLE_TYPES;
	hr = receive->ReceiveConnection(this, filter.current);
	if (FAILED(hr))
		return hr;
	peer.share(receive);
	peerInput = std::move(input);
	return S_OK;
}

HRESULT V4l2Pin::Disconnect()
{
	if (!peer)
		return S_FALSE;
	peer.reset();
	peerInput.reset();
	return S_OK;
}

HRESULT V4l2Pin::ConnectedTo(IPin **pin)
{
	if (!pin)
		return E_POINTER;
	*pin = peer.get();
	if (!peer)
		return VFW_E_NOT_CONNECTED;
	peer->AddRef();
	return S_OK;
}

HRESULT V4l2Pin::ConnectionMediaType(AM_MEDIA_TYPE *mt)
{
	if (!mt)
		return E_POINTER;
	if (!peer || !filter.current)
		return VFW_E_NOT_CONNECTED;
	AM_MEDIA_TYPE *copy = V4l2Sample::copyType(*filter.current);
	if (!copy)
		return E_OUTOFMEMORY;
	*mt = *copy;
	CoTaskMemFree(copy);
	return S_OK;
}

HRESULT V4l2Pin::QueryPinInfo(PIN_INFO *info)
{
	if (!info)
		return E_POINTER;
	info->pFilter = &filter;
	filter.AddRef();
	info->dir = PINDIR_OUTPUT;
	wcscpy(info->achName, L"Capture");
	return S_OK;
}

class V4l2MediaTypes : public CgObject<IEnumMediaTypes>
{
      public:
	CgPtr<IBaseFilter> owner;
	const std::vector<CgNodeCap> *caps = nullptr;
	size_t next = 0;
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IEnumMediaTypes>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IEnumMediaTypes>(riid, IID_IEnumMediaTypes, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override
	{
		if (!types)
			return E_POINTER;
		ULONG n = 0;
		while (n < count && next < caps->size()) {
			const CgNodeCap &cap = (*caps)[next++];
			AM_MEDIA_TYPE *mt =
			    CgNodeMediaType(*cap.row, cap.maxW, cap.maxH, cap.minInterval);
			if (!mt)
				break;
			types[n++] = mt;
		}
		if (fetched)
			*fetched = n;
		return n == count ? S_OK : S_FALSE;
	}
	HRESULT Skip(ULONG count) override
	{
		next = std::min(caps->size(), next + count);
		return next < caps->size() ? S_OK : S_FALSE;
	}
	HRESULT Reset() override
	{
		next = 0;
		return S_OK;
	}
	HRESULT Clone(IEnumMediaTypes **) override { return E_NOTIMPL; }
};

HRESULT V4l2Pin::EnumMediaTypes(IEnumMediaTypes **out)
{
	if (!out)
		return E_POINTER;
	auto *types = new V4l2MediaTypes;
	types->owner.share(&filter);
	types->caps = &filter.caps;
	*out = types;
	return S_OK;
}

HRESULT V4l2Pin::SetFormat(AM_MEDIA_TYPE *mt)
{
	if (!mt)
		return E_POINTER;
	FILTER_STATE state;
	filter.GetState(0, &state);
	if (state != State_Stopped)
		return VFW_E_NOT_STOPPED;
	return filter.applyFormat(*mt);
}

HRESULT V4l2Pin::GetFormat(AM_MEDIA_TYPE **mt)
{
	if (!mt)
		return E_POINTER;
	*mt = filter.current ? V4l2Sample::copyType(*filter.current) : nullptr;
	return *mt ? S_OK : E_FAIL;
}

HRESULT V4l2Pin::GetNumberOfCapabilities(int *count, int *size)
{
	if (!count || !size)
		return E_POINTER;
	*count = (int)filter.caps.size();
	*size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
	return S_OK;
}

HRESULT V4l2Pin::GetStreamCaps(int index, AM_MEDIA_TYPE **mt, BYTE *caps)
{
	if (!mt || !caps)
		return E_POINTER;
	if (index < 0 || (size_t)index >= filter.caps.size())
		return S_FALSE;
	const CgNodeCap &cap = filter.caps[index];
	*mt = CgNodeMediaType(*cap.row, cap.maxW, cap.maxH, cap.minInterval);
	if (!*mt)
		return E_OUTOFMEMORY;
	VIDEO_STREAM_CONFIG_CAPS vscc;
	CgNodeCapsRecord(cap, vscc);
	memcpy(caps, &vscc, sizeof(vscc));
	return S_OK;
}

HRESULT V4l2Pin::Get(REFGUID set, DWORD id, void *, DWORD, void *data, DWORD size, DWORD *returned)
{
	if (set != AMPROPSETID_Pin || id != 0)
		return E_NOTIMPL;
	if (!data || size < sizeof(GUID))
		return E_POINTER;
	memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
	if (returned)
		*returned = sizeof(GUID);
	return S_OK;
}

HRESULT V4l2Pin::QuerySupported(REFGUID set, DWORD id, DWORD *support)
{
	if (set != AMPROPSETID_Pin || id != 0)
		return E_NOTIMPL;
	if (support)
		*support = 1; /* get */
	return S_OK;
}

class V4l2PinList : public CgObject<IEnumPins>
{
      public:
	CgPtr<IBaseFilter> owner;
	IPin *pin = nullptr;
	bool done = false;
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IEnumPins>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IEnumPins>(riid, IID_IEnumPins, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT Next(ULONG count, IPin **pins, ULONG *fetched) override
	{
		if (!pins)
			return E_POINTER;
		ULONG n = 0;
		if (count > 0 && !done) {
			pin->AddRef();
			pins[n++] = pin;
			done = true;
		}
		if (fetched)
			*fetched = n;
		return n == count ? S_OK : S_FALSE;
	}
	HRESULT Skip(ULONG count) override
	{
		done = done || count > 0;
		return done ? S_FALSE : S_OK;
	}
	HRESULT Reset() override
	{
		done = false;
		return S_OK;
	}
	HRESULT Clone(IEnumPins **) override { return E_NOTIMPL; }
};

HRESULT V4l2Filter::EnumPins(IEnumPins **out)
{
	if (!out)
		return E_POINTER;
	auto *list = new V4l2PinList;
	list->owner.share(this);
	list->pin = &pin;
	*out = list;
	return S_OK;
}

HRESULT V4l2Filter::readCurrent()
{
	v4l2_format fmt{};
	fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	int r = port.ioctl(fd, VIDIOC_G_FMT, &fmt);
	if (r < 0)
		return CgHResultFromErrno(-r);
	const CgPixelRow *row = CgPixelRowOf(fmt.fmt.pix.pixelformat);
	if (!row || fmt.fmt.pix.width == 0 || fmt.fmt.pix.height == 0 ||
	    fmt.fmt.pix.width > 16384 || fmt.fmt.pix.height > 16384)
		return VFW_E_TYPE_NOT_ACCEPTED;
	v4l2_streamparm parm{};
	parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	int64_t interval = 0;
	if (port.ioctl(fd, VIDIOC_G_PARM, &parm) == 0)
		interval = CgIntervalOf(parm.parm.capture.timeperframe.numerator,
					parm.parm.capture.timeperframe.denominator);
	AM_MEDIA_TYPE *mt =
	    CgNodeMediaType(*row, (int)fmt.fmt.pix.width, (int)fmt.fmt.pix.height, interval);
	if (!mt)
		return E_OUTOFMEMORY;
	freeType(current);
	current = mt;
	typeChanged = true;
	return S_OK;
}

HRESULT V4l2Filter::applyFormat(const AM_MEDIA_TYPE &mt)
{
	if (mt.formattype != FORMAT_VideoInfo || !mt.pbFormat ||
	    mt.cbFormat < sizeof(VIDEOINFOHEADER))
		return VFW_E_TYPE_NOT_ACCEPTED;
	const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat);
	/* the node's own pixel format for the subtype */
	const CgPixelRow *row = nullptr;
	for (const CgNodeCap &cap : caps) {
		if (cap.row->subtype == mt.subtype) {
			row = cap.row;
			break;
		}
	}
	const LONG height = vih->bmiHeader.biHeight;
	if (!row || vih->bmiHeader.biWidth <= 0 || height == 0)
		return VFW_E_TYPE_NOT_ACCEPTED;

	v4l2_format fmt{};
	fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	fmt.fmt.pix.width = (uint32_t)vih->bmiHeader.biWidth;
	fmt.fmt.pix.height = (uint32_t)(height < 0 ? -(int64_t)height : height);
	fmt.fmt.pix.pixelformat = row->v4l2;
	fmt.fmt.pix.field = V4L2_FIELD_ANY;
	int r = port.ioctl(fd, VIDIOC_S_FMT, &fmt);
	if (r < 0)
		return CgHResultFromErrno(-r);
	if (vih->AvgTimePerFrame > 0) {
		v4l2_streamparm parm{};
		parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		parm.parm.capture.timeperframe.numerator = (uint32_t)vih->AvgTimePerFrame;
		parm.parm.capture.timeperframe.denominator = 10000000;
		r = port.ioctl(fd, VIDIOC_S_PARM, &parm);
		if (r < 0)
			return CgHResultFromErrno(-r);
	}
	return readCurrent();
}

HRESULT V4l2Filter::startStream(REFERENCE_TIME start)
{
	auto map = std::make_shared<Mapping>(port, fd);
	v4l2_requestbuffers req{};
	req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	req.memory = V4L2_MEMORY_MMAP;
	req.count = streamBuffers;
	int r = port.ioctl(fd, VIDIOC_REQBUFS, &req);
	if (r < 0)
		return CgHResultFromErrno(-r);
	map->count = std::min(req.count, streamBuffers);
	if (map->count == 0)
		return E_OUTOFMEMORY;
	for (unsigned i = 0; i < map->count; i++) {
		v4l2_buffer buf{};
		buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		buf.memory = V4L2_MEMORY_MMAP;
		buf.index = i;
		r = port.ioctl(fd, VIDIOC_QUERYBUF, &buf);
		if (r < 0)
			return CgHResultFromErrno(-r);
		void *data = port.mmap(fd, buf.length, (off_t)buf.m.offset);
		if (data == MAP_FAILED)
			return E_OUTOFMEMORY;
		map->buffers[i].data = data;
		map->buffers[i].length = buf.length;
		r = port.ioctl(fd, VIDIOC_QBUF, &buf);
		if (r < 0)
			return CgHResultFromErrno(-r);
	}
	int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	r = port.ioctl(fd, VIDIOC_STREAMON, &type);
	if (r < 0)
		return CgHResultFromErrno(-r);
	map->streaming = true;
	mapping = std::move(map);
	streamStart = start;
	stopping = false;
	typeChanged = true;
	thread = std::thread([this] { captureLoop(); });
	return S_OK;
}

void V4l2Filter::stopStream()
{
	if (!mapping)
		return;
	stopping = true;
	if (thread.joinable())
		thread.join();
	{
		std::lock_guard lock(mapping->mutex);
		mapping->streaming = false;
		int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		port.ioctl(fd, VIDIOC_STREAMOFF, &type);
	}
	mapping.reset();
}

void V4l2Filter::captureLoop()
{
	const REFERENCE_TIME interval =
	    current ? reinterpret_cast<VIDEOINFOHEADER *>(current->pbFormat)->AvgTimePerFrame : 0;
	while (!stopping) {
		const int ready = port.poll(fd, pollTimeoutMs);
		if (ready < 0)
			break;
		if (ready == 0)
			continue;
		v4l2_buffer buf{};
		buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		buf.memory = V4L2_MEMORY_MMAP;
		const int r = port.ioctl(fd, VIDIOC_DQBUF, &buf);
		if (r == -EAGAIN)
			continue;
		if (r < 0)
			break; /* the node went away (ENODEV) or broke */
		if (buf.index >= mapping->count) {
			break;
		}
		const LONG length =
		    (LONG)std::min<size_t>(buf.bytesused, mapping->buffers[buf.index].length);
		CgPtr<V4l2Sample> sample(new V4l2Sample(this, mapping, buf.index, length));
		const REFERENCE_TIME stamp = (REFERENCE_TIME)buf.timestamp.tv_sec * 10000000 +
					     (REFERENCE_TIME)buf.timestamp.tv_usec * 10;
		sample->start = stamp - streamStart;
		sample->stop = sample->start + interval;
		if (typeChanged.exchange(false))
			sample->type = V4l2Sample::copyType(*current);
		pin.peerInput->Receive(sample.get());
	}
	if (!stopping && pin.peer)
		pin.peer->EndOfStream();
}

struct NodeParam {
	std::string devnode;
};

HRESULT bindNode(void *param, IBaseFilter **out)
{
	CgV4l2Port &port = currentPort();
	const int fd = port.open(static_cast<NodeParam *>(param)->devnode.c_str());
	if (fd < 0)
		return CgHResultFromErrno(-fd);
	CgPtr<V4l2Filter> filter(new V4l2Filter(port, fd, CgReadNodeCaps(port, fd)));
	filter->readCurrent();
	*out = filter.detach();
	return S_OK;
}

void freeNode(void *param)
{
	delete static_cast<NodeParam *>(param);
}

void provideNodes(void *, CgAddMoniker add, void *list)
{
	CgV4l2Port &port = currentPort();
	for (const CgV4l2Node &node : port.listNodes()) {
		const int fd = port.open(node.devnode.c_str());
		if (fd < 0)
			continue;
		v4l2_capability cap{};
		const int r = port.ioctl(fd, VIDIOC_QUERYCAP, &cap);
		port.close(fd);
		if (r < 0)
			continue;
		const uint32_t caps =
		    (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
		if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
			continue;
		const std::wstring name =
		    CgWiden(reinterpret_cast<const char *>(cap.card), sizeof(cap.card));
		const std::wstring path = CgV4l2DevicePath(node);
		CgDeviceValue values[2] = {{L"FriendlyName", name.c_str(), 0},
					   {L"DevicePath", path.c_str(), 0}};
		add(list, CgCreateDeviceMoniker(values, path.empty() ? 1 : 2, bindNode,
						new NodeParam{node.devnode}, freeNode));
	}
}

/* V4L2 nodes are video capture devices of every process that loads us. */
const DWORD nodeProvider =
    CgAddDeviceProvider(CLSID_VideoInputDeviceCategory, provideNodes, nullptr);

} // namespace

CgV4l2Port *CgSetV4l2Port(CgV4l2Port *port)
{
	return testPort.exchange(port);
}

std::wstring CgV4l2DevicePath(const CgV4l2Node &node)
{
	wchar_t path[512];
	const wchar_t *category = L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
	if (node.bus == "usb") {
		const std::wstring port = CgWiden(node.portPath.c_str(), 128);
		swprintf(path, 512, L"\\\\?\\usb#vid_%04x&pid_%04x&mi_%02x#%ls#%ls\\video%d",
			 node.vendor, node.product, node.interfaceNumber & 0xFF, port.c_str(),
			 category, node.index);
	} else if (node.bus == "pci") {
		const std::wstring slot = CgWiden(node.slot.c_str(), 128);
		swprintf(path, 512,
			 L"\\\\?\\pci#ven_%04x&dev_%04x&subsys_%04x%04x#%ls#%ls\\video%d",
			 node.vendor, node.product, node.subsystemDevice, node.subsystemVendor,
			 slot.c_str(), category, node.index);
	} else {
		return {};
	}
	return path;
}
