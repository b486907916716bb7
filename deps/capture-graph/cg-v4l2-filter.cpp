/* A V4L2 capture node as a capture filter with one output pin.
 *
 * Threads: the caller's (graph building, Run, Stop, SetFormat), the
 * capture thread (between Run and Stop: dequeues buffers and delivers them
 * downstream), and whichever thread releases a sample last (requeues its
 * buffer). A sample holds a reference to the filter and to the mapping of
 * its buffer, so both outlive it; the buffers are unmapped and freed when
 * the stream has stopped and the last sample is gone. A node unplugged
 * while it streams is opened again when it comes back: the capture thread
 * waits for it, and the stream goes on with the same format. */

#include "cg-v4l2-formats.hpp"
#include "cg-object.hpp"
#include "cg-source-pin.hpp"
#include "cg-text.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/videodev2.h>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <thread>

namespace
{

std::atomic<CgV4l2Port *> testPort{nullptr};

CgV4l2Port &currentPort()
{
	CgV4l2Port *port = testPort.load();
	return port ? *port : *CgKernelV4l2Port();
}

constexpr unsigned streamBuffers = 4;
/* Memory planes per buffer we map: three for the planar formats with a
 * buffer per plane. */
constexpr unsigned maxPlanes = 3;
/* How long the capture thread waits for a frame before it looks at the
 * stop flag again. */
constexpr int pollTimeoutMs = 50;
/* While a node is gone, rounds of that wait between attempts to open it
 * when no change of its device file woke us (one missed, a failed open). */
constexpr unsigned reopenRounds = 20;

bool isMultiplanar(uint32_t bufType)
{
	return bufType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
}

/* The buffer type a node captures with (single-planar where it has both),
 * 0 for a node that captures no video by streaming. */
uint32_t captureType(const v4l2_capability &cap)
{
	const uint32_t caps =
	    (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
	if (!(caps & V4L2_CAP_STREAMING))
		return 0;
	if (caps & V4L2_CAP_VIDEO_CAPTURE)
		return V4L2_BUF_TYPE_VIDEO_CAPTURE;
	if (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE)
		return V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
	return 0;
}

/* An open node; closed when the filter and every stream on it are done
 * with it, so that a number the kernel hands out again never meets a
 * late release of an old stream's buffers. */
struct NodeFile {
	CgV4l2Port &port;
	const int fd;
	NodeFile(CgV4l2Port &port, int fd) : port(port), fd(fd) {}
	~NodeFile() { port.close(fd); }
};

std::string cardName(const v4l2_capability &cap)
{
	const char *text = reinterpret_cast<const char *>(cap.card);
	return std::string(text, strnlen(text, sizeof(cap.card)));
}

/* The mapped buffers of one stream. Freed (unmapped, released to the
 * driver) when the stream and every sample are done with them. */
struct Mapping {
	CgV4l2Port &port;
	std::shared_ptr<NodeFile> file;
	int fd;
	uint32_t type;
	unsigned memPlanes;
	struct Plane {
		void *data = MAP_FAILED;
		size_t length = 0;
	};
	struct Buffer {
		Plane planes[maxPlanes];
	};
	Buffer buffers[streamBuffers];
	unsigned count = 0;

	/* Guards streaming and the requeue of buffers against Stop. */
	std::mutex mutex;
	bool streaming = false;

	Mapping(std::shared_ptr<NodeFile> file, uint32_t type, unsigned memPlanes)
	    : port(file->port), file(file), fd(file->fd), type(type), memPlanes(memPlanes)
	{
	}
	~Mapping()
	{
		for (unsigned i = 0; i < count; i++)
			for (Plane &plane : buffers[i].planes)
				if (plane.data != MAP_FAILED)
					port.munmap(plane.data, plane.length);
		v4l2_requestbuffers req{};
		req.type = type;
		req.memory = V4L2_MEMORY_MMAP;
		req.count = 0;
		port.ioctl(fd, VIDIOC_REQBUFS, &req);
	}

	/* A buffer record for the ioctls; a multi-planar one points at `planes`. */
	void prepare(v4l2_buffer &buf, v4l2_plane (&planes)[maxPlanes], unsigned index) const
	{
		memset(&buf, 0, sizeof(buf));
		buf.type = type;
		buf.memory = V4L2_MEMORY_MMAP;
		buf.index = index;
		if (isMultiplanar(type)) {
			memset(planes, 0, sizeof(planes));
			buf.m.planes = planes;
			buf.length = memPlanes;
		}
	}

	/* Hands a buffer back to the driver while the stream runs. */
	void requeue(unsigned index)
	{
		std::lock_guard lock(mutex);
		if (!streaming)
			return;
		v4l2_buffer buf;
		v4l2_plane planes[maxPlanes];
		prepare(buf, planes, index);
		port.ioctl(fd, VIDIOC_QBUF, &buf);
	}
};

class V4l2Filter;

/* A dequeued buffer, wrapped without a copy; requeued at its last release. */
class V4l2Sample : public CgObject<CgSourceSample>
{
      public:
	V4l2Sample(IBaseFilter *filter, std::shared_ptr<Mapping> mapping, unsigned index,
		   LONG length)
	    : mapping(std::move(mapping)), index(index)
	{
		owner.share(filter);
		this->length = length;
	}
	~V4l2Sample() override { mapping->requeue(index); }

	HRESULT GetPointer(BYTE **buffer) override
	{
		if (!buffer)
			return E_POINTER;
		*buffer = static_cast<BYTE *>(mapping->buffers[index].planes[0].data);
		return S_OK;
	}
	LONG GetSize() override { return (LONG)mapping->buffers[index].planes[0].length; }

      private:
	CgPtr<IBaseFilter> owner;
	std::shared_ptr<Mapping> mapping;
	unsigned index;
};

/* A picture copied out of a buffer whose rows are padded or whose planes
 * lie apart, packed as the sample's type describes it. */
class PackedSample : public CgObject<CgSourceSample>
{
      public:
	explicit PackedSample(size_t size) : bytes(new BYTE[size]), size(size)
	{
		length = (LONG)size;
	}

	HRESULT GetPointer(BYTE **buffer) override
	{
		if (!buffer)
			return E_POINTER;
		*buffer = bytes.get();
		return S_OK;
	}
	LONG GetSize() override { return (LONG)size; }

	std::unique_ptr<BYTE[]> bytes;

      private:
	size_t size;
};

class V4l2Pin : public CgSourcePin
{
      public:
	explicit V4l2Pin(V4l2Filter &owner);
	bool stopped() override;
	HRESULT applyFormat(const AM_MEDIA_TYPE &mt) override;
	const AM_MEDIA_TYPE *currentType() override;
	int capCount() override;
	int capSize() override { return sizeof(VIDEO_STREAM_CONFIG_CAPS); }
	HRESULT capAt(int index, AM_MEDIA_TYPE **mt, BYTE *caps) override;

      private:
	V4l2Filter &owner;
};

class V4l2Filter : public CgObject<CgSourceFilter, IAMCameraControl>
{
      public:
	V4l2Filter(CgV4l2Port &port, int fd, std::string devnode, std::string card,
		   uint32_t bufType, std::vector<CgNodeCap> caps)
	    : port(port), devnode(std::move(devnode)), card(std::move(card)), bufType(bufType),
	      caps(std::move(caps)), pin(*this), file(std::make_shared<NodeFile>(port, fd))
	{
	}
	~V4l2Filter() override
	{
		stopStream();
		CgDeleteMediaType(current);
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
		const int r = port.ioctl(openFile()->fd, VIDIOC_G_CTRL, &ctrl);
		if (r < 0)
			return CgHResultFromErrno(-r);
		*value = ctrl.value;
		*flags = CameraControl_Flags_Manual;
		return S_OK;
	}

	/* Reads the node's format into `current`. Caller's thread. */
	HRESULT readCurrent();
	HRESULT applyFormat(const AM_MEDIA_TYPE &mt);

	CgV4l2Port &port;
	const std::string devnode;
	const std::string card; /* the node's card name: the device it is */
	const uint32_t bufType;
	const std::vector<CgNodeCap> caps;
	V4l2Pin pin;
	/* the type samples carry; set on the caller's thread while stopped */
	AM_MEDIA_TYPE *current = nullptr;
	/* the next sample tells `current` downstream */
	std::atomic<bool> typeChanged{true};
	/* where `current`'s pictures lie in the driver's buffers, and the
	 * memory planes of each buffer; set with `current` */
	CgFrameLayout layout;
	unsigned memPlanes = 1;

      private:
	/* The node's format as the driver reports it. */
	struct NodeFormat {
		const CgPixelRow *row = nullptr;
		uint32_t width = 0, height = 0;
		CgFrameLayout layout;
		unsigned memPlanes = 1;
	};
	HRESULT queryFormat(int fd, NodeFormat &format);
	HRESULT setFormat(int fd, const CgPixelRow &row, uint32_t width, uint32_t height,
			  REFERENCE_TIME interval);
	/* Maps buffers of the open node and starts it streaming. */
	HRESULT stream(const std::shared_ptr<NodeFile> &on);
	/* After an unplug: waits until the node is back (or Stop), opens it
	 * again and streams the same format from it. False when stopping. */
	bool reopen();
	std::shared_ptr<NodeFile> openFile()
	{
		std::lock_guard lock(fileMutex);
		return file;
	}

	CgSourcePin &outputPin() override;
	HRESULT startStream(REFERENCE_TIME start) override;
	void stopStream() override;
	void captureLoop();
	/* The sample for a dequeued buffer, or null for a frame shorter than
	 * its format (the buffer goes back to the driver). */
	CgPtr<CgSourceSample> sampleOf(const v4l2_buffer &buf);

	/* The open node: replaced by the capture thread when it reopens the
	 * node, read by others under fileMutex. */
	std::mutex fileMutex;
	std::shared_ptr<NodeFile> file;
	/* the driver's format, as `current` describes it */
	const CgPixelRow *currentRow = nullptr;
	uint32_t currentWidth = 0, currentHeight = 0;
	std::shared_ptr<Mapping> mapping;
	std::thread thread;
	std::atomic<bool> stopping{false};
	REFERENCE_TIME streamStart = 0;
};

V4l2Pin::V4l2Pin(V4l2Filter &owner) : CgSourcePin(owner, L"Capture"), owner(owner) {}

bool V4l2Pin::stopped()
{
	return owner.stopped();
}

HRESULT V4l2Pin::applyFormat(const AM_MEDIA_TYPE &mt)
{
	return owner.applyFormat(mt);
}

const AM_MEDIA_TYPE *V4l2Pin::currentType()
{
	return owner.current;
}

int V4l2Pin::capCount()
{
	return (int)owner.caps.size();
}

HRESULT V4l2Pin::capAt(int index, AM_MEDIA_TYPE **mt, BYTE *caps)
{
	const CgNodeCap &cap = owner.caps[index];
	*mt = CgNodeMediaType(*cap.row, cap.maxW, cap.maxH, cap.minInterval);
	if (!*mt)
		return E_OUTOFMEMORY;
	VIDEO_STREAM_CONFIG_CAPS vscc;
	CgNodeCapsRecord(cap, vscc);
	memcpy(caps, &vscc, sizeof(vscc));
	return S_OK;
}

CgSourcePin &V4l2Filter::outputPin()
{
	return pin;
}

HRESULT V4l2Filter::queryFormat(int fd, NodeFormat &format)
{
	v4l2_format fmt{};
	fmt.type = bufType;
	int r = port.ioctl(fd, VIDIOC_G_FMT, &fmt);
	if (r < 0)
		return CgHResultFromErrno(-r);
	uint32_t pixelformat, width, height;
	uint32_t strides[maxPlanes] = {};
	unsigned planes = 1;
	if (isMultiplanar(bufType)) {
		const v4l2_pix_format_mplane &mp = fmt.fmt.pix_mp;
		pixelformat = mp.pixelformat;
		width = mp.width;
		height = mp.height;
		planes = mp.num_planes;
		for (unsigned i = 0; i < planes && i < maxPlanes; i++)
			strides[i] = mp.plane_fmt[i].bytesperline;
	} else {
		pixelformat = fmt.fmt.pix.pixelformat;
		width = fmt.fmt.pix.width;
		height = fmt.fmt.pix.height;
		strides[0] = fmt.fmt.pix.bytesperline;
	}
	const CgPixelRow *row = CgPixelRowOf(pixelformat);
	if (!row || width == 0 || height == 0 || width > 16384 || height > 16384)
		return VFW_E_TYPE_NOT_ACCEPTED;
	format.layout = CgLayoutOf(*row, width, height, strides, planes);
	if (planes == 0 || planes > maxPlanes || planes < format.layout.memPlanes)
		return VFW_E_TYPE_NOT_ACCEPTED;
	format.row = row;
	format.width = width;
	format.height = height;
	format.memPlanes = planes;
	return S_OK;
}

HRESULT V4l2Filter::readCurrent()
{
	const int fd = file->fd;
	NodeFormat format;
	const HRESULT hr = queryFormat(fd, format);
	if (FAILED(hr))
		return hr;
	v4l2_streamparm parm{};
	parm.type = bufType;
	int64_t interval = 0;
	if (port.ioctl(fd, VIDIOC_G_PARM, &parm) == 0)
		interval = CgIntervalOf(parm.parm.capture.timeperframe.numerator,
					parm.parm.capture.timeperframe.denominator);
	AM_MEDIA_TYPE *mt =
	    CgNodeMediaType(*format.row, (int)format.width, (int)format.height, interval);
	if (!mt)
		return E_OUTOFMEMORY;
	CgDeleteMediaType(current);
	current = mt;
	currentRow = format.row;
	currentWidth = format.width;
	currentHeight = format.height;
	layout = format.layout;
	memPlanes = format.memPlanes;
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

	const HRESULT hr =
	    setFormat(file->fd, *row, (uint32_t)vih->bmiHeader.biWidth,
		      (uint32_t)(height < 0 ? -(int64_t)height : height), vih->AvgTimePerFrame);
	if (FAILED(hr))
		return hr;
	return readCurrent();
}

HRESULT V4l2Filter::setFormat(int fd, const CgPixelRow &row, uint32_t width, uint32_t height,
			      REFERENCE_TIME interval)
{
	v4l2_format fmt{};
	fmt.type = bufType;
	if (isMultiplanar(bufType)) {
		fmt.fmt.pix_mp.width = width;
		fmt.fmt.pix_mp.height = height;
		fmt.fmt.pix_mp.pixelformat = row.v4l2;
		fmt.fmt.pix_mp.field = V4L2_FIELD_ANY;
	} else {
		fmt.fmt.pix.width = width;
		fmt.fmt.pix.height = height;
		fmt.fmt.pix.pixelformat = row.v4l2;
		fmt.fmt.pix.field = V4L2_FIELD_ANY;
	}
	int r = port.ioctl(fd, VIDIOC_S_FMT, &fmt);
	if (r < 0)
		return CgHResultFromErrno(-r);
	if (interval > 0) {
		v4l2_streamparm parm{};
		parm.type = bufType;
		parm.parm.capture.timeperframe.numerator = (uint32_t)interval;
		parm.parm.capture.timeperframe.denominator = 10000000;
		r = port.ioctl(fd, VIDIOC_S_PARM, &parm);
		if (r < 0)
			return CgHResultFromErrno(-r);
	}
	return S_OK;
}

HRESULT V4l2Filter::stream(const std::shared_ptr<NodeFile> &on)
{
	const int fd = on->fd;
	auto map = std::make_shared<Mapping>(on, bufType, memPlanes);
	v4l2_requestbuffers req{};
	req.type = bufType;
	req.memory = V4L2_MEMORY_MMAP;
	req.count = streamBuffers;
	int r = port.ioctl(fd, VIDIOC_REQBUFS, &req);
	if (r < 0)
		return CgHResultFromErrno(-r);
	map->count = std::min(req.count, streamBuffers);
	if (map->count == 0)
		return E_OUTOFMEMORY;
	for (unsigned i = 0; i < map->count; i++) {
		v4l2_buffer buf;
		v4l2_plane planes[maxPlanes];
		map->prepare(buf, planes, i);
		r = port.ioctl(fd, VIDIOC_QUERYBUF, &buf);
		if (r < 0)
			return CgHResultFromErrno(-r);
		for (unsigned p = 0; p < memPlanes; p++) {
			const size_t length =
			    isMultiplanar(bufType) ? planes[p].length : buf.length;
			const off_t offset = isMultiplanar(bufType) ? (off_t)planes[p].m.mem_offset
								    : (off_t)buf.m.offset;
			void *data = port.mmap(fd, length, offset);
			if (data == MAP_FAILED)
				return E_OUTOFMEMORY;
			map->buffers[i].planes[p] = {data, length};
		}
		map->prepare(buf, planes, i);
		r = port.ioctl(fd, VIDIOC_QBUF, &buf);
		if (r < 0)
			return CgHResultFromErrno(-r);
	}
	int type = (int)bufType;
	r = port.ioctl(fd, VIDIOC_STREAMON, &type);
	if (r < 0)
		return CgHResultFromErrno(-r);
	map->streaming = true;
	mapping = std::move(map);
	return S_OK;
}

HRESULT V4l2Filter::startStream(REFERENCE_TIME start)
{
	const HRESULT hr = stream(file);
	if (FAILED(hr))
		return hr;
	streamStart = start;
	stopping = false;
	typeChanged = true;
	thread = std::thread([this] { captureLoop(); });
	return S_OK;
}

void V4l2Filter::stopStream()
{
	stopping = true;
	if (thread.joinable())
		thread.join();
	if (!mapping)
		return;
	{
		std::lock_guard lock(mapping->mutex);
		mapping->streaming = false;
		int type = (int)bufType;
		port.ioctl(mapping->fd, VIDIOC_STREAMOFF, &type);
	}
	mapping.reset();
}

bool V4l2Filter::reopen()
{
	if (!currentRow)
		return false; /* no format of the node's to restore */
	{
		std::lock_guard lock(mapping->mutex);
		mapping->streaming = false;
	}
	mapping.reset();
	unsigned idle = 0;
	while (!stopping) {
		if (port.waitForNode(devnode.c_str(), pollTimeoutMs) <= 0 && ++idle < reopenRounds)
			continue;
		idle = 0;
		const int fd = port.open(devnode.c_str());
		if (fd < 0)
			continue;
		auto reopened = std::make_shared<NodeFile>(port, fd);
		/* another device may have taken the node's name */
		v4l2_capability cap{};
		if (port.ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0 || captureType(cap) != bufType ||
		    cardName(cap) != card)
			continue;
		const REFERENCE_TIME interval =
		    reinterpret_cast<VIDEOINFOHEADER *>(current->pbFormat)->AvgTimePerFrame;
		NodeFormat format;
		if (FAILED(setFormat(fd, *currentRow, currentWidth, currentHeight, interval)) ||
		    FAILED(queryFormat(fd, format)) || format.row != currentRow ||
		    format.width != currentWidth || format.height != currentHeight)
			continue;
		layout = format.layout;
		memPlanes = format.memPlanes;
		{
			std::lock_guard lock(fileMutex);
			file = reopened;
		}
		if (FAILED(stream(reopened)))
			continue;
		typeChanged = true;
		return true;
	}
	return false;
}

/* Only a monotonic stamp is on the graph's clock: a copied one comes from
 * whoever fed the node (another clock), an unknown or zeroed one means
 * nothing. Those frames are timed by their arrival. */
REFERENCE_TIME frameTime(const v4l2_buffer &buf, REFERENCE_TIME arrival)
{
	if ((buf.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC ||
	    (buf.timestamp.tv_sec == 0 && buf.timestamp.tv_usec == 0))
		return arrival;
	return (REFERENCE_TIME)buf.timestamp.tv_sec * 10000000 +
	       (REFERENCE_TIME)buf.timestamp.tv_usec * 10;
}

CgPtr<CgSourceSample> V4l2Filter::sampleOf(const v4l2_buffer &buf)
{
	const Mapping::Buffer &mapped = mapping->buffers[buf.index];
	/* each memory plane's picture bytes: from its data offset to the
	 * bytes the driver used, within what we mapped */
	const BYTE *data[maxPlanes] = {};
	size_t used[maxPlanes] = {};
	for (unsigned p = 0; p < memPlanes; p++) {
		size_t from = 0, to = buf.bytesused;
		if (isMultiplanar(bufType)) {
			from = buf.m.planes[p].data_offset;
			to = buf.m.planes[p].bytesused;
		}
		to = std::min(to, mapped.planes[p].length);
		if (from > to)
			return {};
		data[p] = static_cast<const BYTE *>(mapped.planes[p].data) + from;
		used[p] = to - from;
	}
	if (layout.packed && data[0] == mapped.planes[0].data)
		return CgPtr<CgSourceSample>(
		    new V4l2Sample(this, mapping, buf.index, (LONG)used[0]));

	for (unsigned i = 0; i < layout.planeCount; i++) {
		const CgPlaneLayout &plane = layout.planes[i];
		const size_t end =
		    plane.offset + (size_t)plane.stride * (plane.rows - 1) + plane.rowBytes;
		if (plane.rows == 0 || end > used[plane.memPlane])
			return {};
	}
	CgPtr<PackedSample> sample(new PackedSample(layout.packedSize));
	BYTE *to = sample->bytes.get();
	for (unsigned i = 0; i < layout.planeCount; i++) {
		const CgPlaneLayout &plane = layout.planes[i];
		const BYTE *from = data[plane.memPlane] + plane.offset;
		for (uint32_t y = 0; y < plane.rows; y++) {
			memcpy(to, from, plane.rowBytes);
			to += plane.rowBytes;
			from += plane.stride;
		}
	}
	mapping->requeue(buf.index);
	return CgPtr<CgSourceSample>(sample.detach());
}

void V4l2Filter::captureLoop()
{
	const REFERENCE_TIME interval =
	    current ? reinterpret_cast<VIDEOINFOHEADER *>(current->pbFormat)->AvgTimePerFrame : 0;
	while (!stopping) {
		const int ready = port.poll(mapping->fd, pollTimeoutMs);
		if (ready == -ENODEV && reopen())
			continue;
		if (ready < 0)
			break;
		if (ready == 0)
			continue;
		v4l2_buffer buf;
		v4l2_plane planes[maxPlanes];
		mapping->prepare(buf, planes, 0);
		const int r = port.ioctl(mapping->fd, VIDIOC_DQBUF, &buf);
		if (r == -EAGAIN)
			continue;
		if (r == -ENODEV && reopen())
			continue;
		if (r < 0)
			break;
		const REFERENCE_TIME arrival = CgClockNow();
		if (buf.index >= mapping->count)
			break;
		CgPtr<CgSourceSample> sample = sampleOf(buf);
		if (!sample) {
			mapping->requeue(buf.index);
			continue;
		}
		sample->start = frameTime(buf, arrival) - streamStart;
		sample->stop = sample->start + interval;
		if (typeChanged.exchange(false))
			sample->type = CgCopyMediaType(*current);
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
	const std::string &devnode = static_cast<NodeParam *>(param)->devnode;
	const int fd = port.open(devnode.c_str());
	if (fd < 0)
		return CgHResultFromErrno(-fd);
	v4l2_capability cap{};
	const int r = port.ioctl(fd, VIDIOC_QUERYCAP, &cap);
	const uint32_t type = r < 0 ? 0 : captureType(cap);
	if (type == 0) {
		port.close(fd);
		return r < 0 ? CgHResultFromErrno(-r) : E_FAIL;
	}
	CgPtr<V4l2Filter> filter(
	    new V4l2Filter(port, fd, devnode, cardName(cap), type, CgReadNodeCaps(port, fd, type)));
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
		if (captureType(cap) == 0)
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
