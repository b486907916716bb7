#pragma once
/* V4L2 capture nodes in memory behind the runtime's port, answering the
 * ioctls the runtime makes as the kernel does: EINVAL past the end of an
 * enumeration or for what the node does not offer, EBUSY while another
 * open file owns the buffers, EAGAIN with nothing to dequeue, ENODEV once
 * the node is gone. Frames carry a pattern of their number and stamps one
 * interval apart; poll waits (bounded) for a queued buffer as the kernel's
 * does. An unplugged node's device file is gone (ENOENT) until it is
 * plugged back in; files opened before stay dead. A node may pad its rows, capture through the
 * multi-planar interface, and stamp its buffers as copied, unknown or zero. Safe from any thread.
 */

#include <cg-v4l2-port.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <linux/videodev2.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace dshow_test
{

struct TestFrameSize {
	uint32_t width, height;
	/* discrete intervals as (numerator, denominator) */
	std::vector<std::pair<uint32_t, uint32_t>> intervals;
};

struct TestNodeFormat {
	uint32_t pixelformat;
	std::vector<TestFrameSize> sizes; /* discrete */
	/* stepwise when stepMax.width != 0; intervals stepwise when ivalStep set */
	TestFrameSize stepMin{0, 0, {}}, stepMax{0, 0, {}};
	uint32_t stepW = 1, stepH = 1;
	std::pair<uint32_t, uint32_t> ivalMin{0, 0}, ivalMax{0, 0}, ivalStep{0, 0};
};

struct TestNode {
	CgV4l2Node identity;
	std::string card;
	std::vector<TestNodeFormat> formats;
	int rotation = 0;
	/* Writes frame `frame` into the buffer; the bytes used. Unset: the
	 * pattern below over the picture, packed as the sample carries it. */
	std::function<size_t(uint32_t frame, uint8_t *bytes, size_t length)> content;
	/* Bytes past each luma row (raw formats); the padding reads 0xEE. */
	uint32_t rowPadding = 0;
	/* A multi-planar capture node (V4L2_CAP_VIDEO_CAPTURE_MPLANE only). */
	bool multiplanar = false;
	/* The stamp kind of each buffer, and stamps left at zero. */
	uint32_t timestampFlags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
	bool zeroStamps = false;
	/* Changes each dequeued buffer's record: a driver's odd answers. */
	std::function<void(v4l2_buffer &)> answer;
};

/* Where the kernel puts one plane of a raw picture: rows of `rowBytes`,
 * `stride` apart, from `offset` in memory plane `memPlane`. */
struct TestPlane {
	unsigned memPlane;
	size_t offset;
	uint32_t rows, rowBytes, stride;
};

/* The planes of a picture in the buffers of a node with `padding` bytes
 * past each luma row, as drivers lay them out: chroma of NV12 at the luma's
 * stride, the U and V planes of YUV420 at half of it, the M formats with a
 * buffer per plane. Empty for compressed formats. */
inline std::vector<TestPlane> testPlanes(uint32_t pixelformat, uint32_t w, uint32_t h,
					 uint32_t padding)
{
	switch (pixelformat) {
	case V4L2_PIX_FMT_NV12: {
		const uint32_t bpl = w + padding;
		return {{0, 0, h, w, bpl}, {0, (size_t)bpl * h, h / 2, w, bpl}};
	}
	case V4L2_PIX_FMT_NV12M:
		return {{0, 0, h, w, w + padding}, {1, 0, h / 2, w, w + padding}};
	case V4L2_PIX_FMT_YUV420: {
		const uint32_t bpl = w + padding;
		return {{0, 0, h, w, bpl},
			{0, (size_t)bpl * h, h / 2, w / 2, bpl / 2},
			{0, (size_t)bpl * h + (size_t)bpl / 2 * h / 2, h / 2, w / 2, bpl / 2}};
	}
	case V4L2_PIX_FMT_YUV420M:
		return {{0, 0, h, w, w + padding},
			{1, 0, h / 2, w / 2, (w + padding) / 2},
			{2, 0, h / 2, w / 2, (w + padding) / 2}};
	case V4L2_PIX_FMT_XBGR32:
	case V4L2_PIX_FMT_ABGR32:
	case V4L2_PIX_FMT_BGR32:
		return {{0, 0, h, w * 4, w * 4 + padding}};
	case V4L2_PIX_FMT_GREY:
		return {{0, 0, h, w, w + padding}};
	case V4L2_PIX_FMT_YUYV:
	case V4L2_PIX_FMT_UYVY:
	case V4L2_PIX_FMT_YVYU:
		return {{0, 0, h, w * 2, w * 2 + padding}};
	default:
		return {};
	}
}

/* The byte at `offset` of frame `frame`: a block in one corner, rows that
 * differ, and the frame number. */
inline uint8_t testFramePattern(uint32_t frame, size_t offset)
{
	return (uint8_t)(offset < 64 ? 0xF0 : (offset / 97 + frame * 31) & 0xFF);
}

class TestV4l2Port : public CgV4l2Port
{
      public:
	std::vector<TestNode> nodes;
	/* Off: frames keep whatever bytes they had (for measuring the rest). */
	bool fillFrames = true;

	~TestV4l2Port() override
	{
		for (auto &state : states) {
			for (auto &b : state.second.buffers)
				for (auto &plane : b.planes)
					free(plane.data);
			for (auto &b : state.second.retired)
				for (auto &plane : b.planes)
					free(plane.data);
		}
	}

	/* The node's buffers as the test sees them. */
	int buffersAllocated(const std::string &devnode)
	{
		std::lock_guard lock(mutex);
		return (int)states[devnode].buffers.size();
	}
	int buffersMapped(const std::string &devnode)
	{
		std::lock_guard lock(mutex);
		return states[devnode].mapped + states[devnode].retiredMapped;
	}
	uint32_t lastWidth(const std::string &devnode)
	{
		std::lock_guard lock(mutex);
		return states[devnode].fmt.width;
	}
	v4l2_fract lastInterval(const std::string &devnode)
	{
		std::lock_guard lock(mutex);
		return states[devnode].interval;
	}
	uint32_t lastPixelFormat(const std::string &devnode)
	{
		std::lock_guard lock(mutex);
		return states[devnode].fmt.pixelformat;
	}
	/* Waits (bounded) until the node has given `count` frames. */
	bool waitForFrames(const std::string &devnode, uint32_t count)
	{
		std::unique_lock lock(mutex);
		return cv.wait_for(lock, std::chrono::seconds(20),
				   [&] { return states[devnode].frame >= count; });
	}
	/* Waits (bounded) until the node's file has been opened `count` times. */
	bool waitForOpens(const std::string &devnode, unsigned count)
	{
		std::unique_lock lock(mutex);
		return cv.wait_for(lock, std::chrono::seconds(20),
				   [&] { return states[devnode].opens >= count; });
	}
	unsigned opens(const std::string &devnode)
	{
		std::lock_guard lock(mutex);
		return states[devnode].opens;
	}
	/* Every call on the node fails with ENODEV from the next frame on. */
	void unplug(const std::string &devnode)
	{
		std::lock_guard lock(mutex);
		states[devnode].gone = true;
		cv.notify_all();
	}
	/* The device is back, a new device behind the same file name: files
	 * opened before stay dead; buffers mapped from them stay valid until
	 * unmapped. A card name other than empty is the new device's. */
	void replug(const std::string &devnode, const std::string &card = {})
	{
		std::lock_guard lock(mutex);
		NodeState &state = states[devnode];
		state.gone = false;
		state.generation++;
		state.events++;
		for (auto &b : state.buffers)
			state.retired.push_back(b);
		state.buffers.clear();
		state.retiredMapped += state.mapped;
		state.mapped = 0;
		state.queue.clear();
		state.owner = -1;
		state.streaming = false;
		if (!card.empty())
			for (auto &n : nodes)
				if (n.identity.devnode == devnode)
					n.card = card;
		cv.notify_all();
	}
	/* Another process owns the node's buffers. */
	void takeBuffersElsewhere(const std::string &devnode)
	{
		std::lock_guard lock(mutex);
		states[devnode].owner = -2;
	}

	std::vector<CgV4l2Node> listNodes() override
	{
		std::vector<CgV4l2Node> list;
		for (auto &n : nodes)
			list.push_back(n.identity);
		return list;
	}

	int open(const char *devnode) override
	{
		std::lock_guard lock(mutex);
		for (auto &n : nodes) {
			if (n.identity.devnode != devnode)
				continue;
			NodeState &state = states[devnode];
			if (state.gone)
				return -ENOENT;
			if (state.fmt.width == 0)
				initialFormat(n, state);
			const int fd = nextFd++;
			open_[fd] = {&n, state.generation};
			state.opens++;
			cv.notify_all();
			return fd;
		}
		return -ENOENT;
	}

	int close(int fd) override
	{
		std::lock_guard lock(mutex);
		auto it = open_.find(fd);
		if (it == open_.end())
			return -EBADF;
		NodeState &state = states[it->second.node->identity.devnode];
		if (state.owner == fd) {
			state.streaming = false;
			state.queue.clear();
			if (state.mapped == 0)
				releaseBuffers(state);
		}
		open_.erase(it);
		return 0;
	}

	int ioctl(int fd, unsigned long request, void *arg) override
	{
		std::lock_guard lock(mutex);
		auto it = open_.find(fd);
		if (it == open_.end())
			return -EBADF;
		TestNode &node = *it->second.node;
		NodeState &state = states[node.identity.devnode];
		if (dead(state, it->second))
			return -ENODEV;
		switch (request) {
		case VIDIOC_QUERYCAP: {
			auto *cap = static_cast<v4l2_capability *>(arg);
			memset(cap, 0, sizeof(*cap));
			strncpy((char *)cap->driver, "testnode", sizeof(cap->driver) - 1);
			strncpy((char *)cap->card, node.card.c_str(), sizeof(cap->card) - 1);
			cap->device_caps = (node.multiplanar ? V4L2_CAP_VIDEO_CAPTURE_MPLANE
							     : V4L2_CAP_VIDEO_CAPTURE) |
					   V4L2_CAP_STREAMING;
			cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
			return 0;
		}
		case VIDIOC_ENUM_FMT: {
			auto *desc = static_cast<v4l2_fmtdesc *>(arg);
			if (desc->type != typeOf(node) || desc->index >= node.formats.size())
				return -EINVAL;
			desc->pixelformat = node.formats[desc->index].pixelformat;
			desc->flags = 0;
			return 0;
		}
		case VIDIOC_ENUM_FRAMESIZES: {
			auto *size = static_cast<v4l2_frmsizeenum *>(arg);
			const TestNodeFormat *f = findFormat(node, size->pixel_format);
			if (!f)
				return -EINVAL;
			if (f->stepMax.width) {
				if (size->index != 0)
					return -EINVAL;
				size->type = f->stepW == 1 && f->stepH == 1
						 ? V4L2_FRMSIZE_TYPE_CONTINUOUS
						 : V4L2_FRMSIZE_TYPE_STEPWISE;
				size->stepwise = {f->stepMin.width,  f->stepMax.width,  f->stepW,
						  f->stepMin.height, f->stepMax.height, f->stepH};
				return 0;
			}
			if (size->index >= f->sizes.size())
				return -EINVAL;
			size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
			size->discrete = {f->sizes[size->index].width,
					  f->sizes[size->index].height};
			return 0;
		}
		case VIDIOC_ENUM_FRAMEINTERVALS: {
			auto *ival = static_cast<v4l2_frmivalenum *>(arg);
			const TestNodeFormat *f = findFormat(node, ival->pixel_format);
			if (!f)
				return -EINVAL;
			if (f->stepMax.width) {
				if (ival->width < f->stepMin.width ||
				    ival->width > f->stepMax.width ||
				    ival->height < f->stepMin.height ||
				    ival->height > f->stepMax.height)
					return -EINVAL;
				if (f->ivalMin.second) {
					if (ival->index != 0)
						return -EINVAL;
					ival->type = f->ivalStep.second
							 ? V4L2_FRMIVAL_TYPE_STEPWISE
							 : V4L2_FRMIVAL_TYPE_CONTINUOUS;
					ival->stepwise.min = {f->ivalMin.first, f->ivalMin.second};
					ival->stepwise.max = {f->ivalMax.first, f->ivalMax.second};
					ival->stepwise.step = {
					    f->ivalStep.first ? f->ivalStep.first : 1,
					    f->ivalStep.second ? f->ivalStep.second : 1};
					return 0;
				}
				if (ival->index >= f->stepMax.intervals.size())
					return -EINVAL;
				ival->type = V4L2_FRMIVAL_TYPE_DISCRETE;
				ival->discrete = {f->stepMax.intervals[ival->index].first,
						  f->stepMax.intervals[ival->index].second};
				return 0;
			}
			for (auto &s : f->sizes) {
				if (s.width != ival->width || s.height != ival->height)
					continue;
				if (ival->index >= s.intervals.size())
					return -EINVAL;
				ival->type = V4L2_FRMIVAL_TYPE_DISCRETE;
				ival->discrete = {s.intervals[ival->index].first,
						  s.intervals[ival->index].second};
				return 0;
			}
			return -EINVAL;
		}
		case VIDIOC_G_FMT: {
			auto *fmt = static_cast<v4l2_format *>(arg);
			if (fmt->type != typeOf(node))
				return -EINVAL;
			answerFormat(node, state, *fmt);
			return 0;
		}
		case VIDIOC_S_FMT: {
			auto *fmt = static_cast<v4l2_format *>(arg);
			if (fmt->type != typeOf(node))
				return -EINVAL;
			if (state.owner != -1 && state.owner != fd)
				return -EBUSY;
			if (state.streaming)
				return -EBUSY;
			const bool mp = node.multiplanar;
			const TestNodeFormat *f = findFormat(node, mp ? fmt->fmt.pix_mp.pixelformat
								      : fmt->fmt.pix.pixelformat);
			if (!f)
				f = &node.formats[0];
			state.fmt.pixelformat = f->pixelformat;
			state.fmt.width = mp ? fmt->fmt.pix_mp.width : fmt->fmt.pix.width;
			state.fmt.height = mp ? fmt->fmt.pix_mp.height : fmt->fmt.pix.height;
			fillSizes(node, state);
			answerFormat(node, state, *fmt);
			return 0;
		}
		case VIDIOC_G_PARM:
		case VIDIOC_S_PARM: {
			auto *parm = static_cast<v4l2_streamparm *>(arg);
			if (parm->type != typeOf(node))
				return -EINVAL;
			if (request == VIDIOC_S_PARM) {
				if (state.streaming)
					return -EBUSY;
				const v4l2_fract asked = parm->parm.capture.timeperframe;
				if (asked.numerator && asked.denominator)
					state.interval = asked;
			}
			parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
			parm->parm.capture.timeperframe = state.interval;
			return 0;
		}
		case VIDIOC_REQBUFS: {
			auto *req = static_cast<v4l2_requestbuffers *>(arg);
			if (req->type != typeOf(node) || req->memory != V4L2_MEMORY_MMAP)
				return -EINVAL;
			if (state.owner != -1 && state.owner != fd)
				return -EBUSY;
			if (state.streaming || state.mapped)
				return -EBUSY;
			releaseBuffers(state);
			if (req->count == 0)
				return 0;
			req->count = std::min<uint32_t>(req->count, 8);
			for (uint32_t i = 0; i < req->count; i++) {
				Buffer b;
				for (size_t size : state.memSizes) {
					Plane plane;
					plane.length = size;
					plane.data =
					    aligned_alloc(4096, (size + 4095) / 4096 * 4096);
					b.planes.push_back(plane);
				}
				state.buffers.push_back(b);
			}
			state.owner = fd;
			return 0;
		}
		case VIDIOC_QUERYBUF: {
			auto *buf = static_cast<v4l2_buffer *>(arg);
			if (!validBuffer(node, state, fd, *buf))
				return -EINVAL;
			const Buffer &b = state.buffers[buf->index];
			if (node.multiplanar) {
				for (size_t i = 0; i < b.planes.size(); i++) {
					buf->m.planes[i].length = (uint32_t)b.planes[i].length;
					buf->m.planes[i].m.mem_offset = mapOffset(buf->index, i);
				}
				buf->length = (uint32_t)b.planes.size();
			} else {
				buf->length = (uint32_t)b.planes[0].length;
				buf->m.offset = mapOffset(buf->index, 0);
			}
			return 0;
		}
		case VIDIOC_QBUF: {
			auto *buf = static_cast<v4l2_buffer *>(arg);
			if (!validBuffer(node, state, fd, *buf) || state.buffers[buf->index].queued)
				return -EINVAL;
			state.buffers[buf->index].queued = true;
			state.queue.push_back(buf->index);
			cv.notify_all();
			return 0;
		}
		case VIDIOC_DQBUF: {
			auto *buf = static_cast<v4l2_buffer *>(arg);
			if (buf->type != typeOf(node) || buf->memory != V4L2_MEMORY_MMAP ||
			    state.owner != fd || !state.streaming)
				return -EINVAL;
			if (node.multiplanar && buf->length < state.memSizes.size())
				return -EINVAL;
			if (state.queue.empty())
				return -EAGAIN;
			const uint32_t index = state.queue.front();
			state.queue.pop_front();
			Buffer &b = state.buffers[index];
			b.queued = false;
			size_t used = b.planes[0].length;
			if (node.content)
				used =
				    std::min(node.content(state.frame, (uint8_t *)b.planes[0].data,
							  b.planes[0].length),
					     b.planes[0].length);
			else if (fillFrames)
				fillPicture(node, state, b);
			const int64_t usec = 1000000 + (int64_t)state.frame * 1000000 *
							   state.interval.numerator /
							   state.interval.denominator;
			buf->index = index;
			if (node.multiplanar) {
				for (size_t i = 0; i < b.planes.size(); i++) {
					v4l2_plane &plane = buf->m.planes[i];
					plane.length = (uint32_t)b.planes[i].length;
					plane.bytesused =
					    (uint32_t)(i == 0 ? used : b.planes[i].length);
					plane.m.mem_offset = mapOffset(index, i);
					plane.data_offset = 0;
				}
				buf->length = (uint32_t)b.planes.size();
			} else {
				buf->bytesused = (uint32_t)used;
			}
			buf->sequence = state.frame++;
			buf->timestamp.tv_sec = node.zeroStamps ? 0 : usec / 1000000;
			buf->timestamp.tv_usec = node.zeroStamps ? 0 : usec % 1000000;
			buf->flags = node.timestampFlags;
			if (node.answer)
				node.answer(*buf);
			return 0;
		}
		case VIDIOC_STREAMON:
			if (*static_cast<int *>(arg) != (int)typeOf(node) || state.owner != fd ||
			    state.buffers.empty())
				return -EINVAL;
			state.streaming = true;
			state.frame = 0;
			return 0;
		case VIDIOC_STREAMOFF:
			if (*static_cast<int *>(arg) != (int)typeOf(node) || state.owner != fd)
				return -EINVAL;
			state.streaming = false;
			state.queue.clear();
			for (auto &b : state.buffers)
				b.queued = false;
			return 0;
		case VIDIOC_G_CTRL: {
			auto *ctrl = static_cast<v4l2_control *>(arg);
			if (ctrl->id != V4L2_CID_ROTATE)
				return -EINVAL;
			ctrl->value = node.rotation;
			return 0;
		}
		default:
			return -ENOTTY;
		}
	}

	void *mmap(int fd, size_t length, off_t offset) override
	{
		std::lock_guard lock(mutex);
		auto it = open_.find(fd);
		if (it == open_.end())
			return MAP_FAILED;
		NodeState &state = states[it->second.node->identity.devnode];
		if (dead(state, it->second))
			return MAP_FAILED;
		const size_t index = (size_t)offset / 0x100000 / VIDEO_MAX_PLANES;
		const size_t plane = (size_t)offset / 0x100000 % VIDEO_MAX_PLANES;
		if (index >= state.buffers.size() || plane >= state.buffers[index].planes.size() ||
		    length > state.buffers[index].planes[plane].length)
			return MAP_FAILED;
		state.mapped++;
		return state.buffers[index].planes[plane].data;
	}

	int munmap(void *addr, size_t) override
	{
		std::lock_guard lock(mutex);
		for (auto &[name, state] : states) {
			for (auto *list : {&state.buffers, &state.retired}) {
				for (auto &b : *list) {
					for (auto &plane : b.planes) {
						if (plane.data != addr)
							continue;
						(list == &state.buffers ? state.mapped
									: state.retiredMapped)--;
						return 0;
					}
				}
			}
		}
		return -EINVAL;
	}

	int poll(int fd, int timeoutMs) override
	{
		std::unique_lock lock(mutex);
		auto it = open_.find(fd);
		if (it == open_.end())
			return -EBADF;
		const OpenFile file = it->second;
		NodeState &state = states[file.node->identity.devnode];
		cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
			return dead(state, file) || (state.streaming && !state.queue.empty());
		});
		if (dead(state, file))
			return -ENODEV;
		return state.streaming && !state.queue.empty() ? 1 : 0;
	}

	/* As inotify sees /dev: a wait wakes for a plug-in during it only. */
	int waitForNode(const char *devnode, int timeoutMs) override
	{
		std::unique_lock lock(mutex);
		NodeState &state = states[devnode];
		const unsigned seen = state.events;
		return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
				   [&] { return state.events != seen; })
			   ? 1
			   : 0;
	}

      private:
	struct Plane {
		void *data = nullptr;
		size_t length = 0;
	};
	struct Buffer {
		std::vector<Plane> planes;
		bool queued = false;
	};
	struct NodeState {
		v4l2_pix_format fmt{};
		/* each memory plane's size and stride at `fmt` */
		std::vector<size_t> memSizes;
		std::vector<uint32_t> memStrides;
		v4l2_fract interval{1, 30};
		std::vector<Buffer> buffers;
		std::deque<uint32_t> queue;
		int owner = -1;
		int mapped = 0;
		bool streaming = false;
		bool gone = false;
		uint32_t frame = 0;
		/* a new one with each plug-in; files of an older one are dead */
		unsigned generation = 0;
		/* device files created for the node, and files opened */
		unsigned events = 0;
		unsigned opens = 0;
		/* buffers of an unplugged device, and how many of their planes
		 * are mapped still */
		std::vector<Buffer> retired;
		int retiredMapped = 0;
	};
	struct OpenFile {
		TestNode *node;
		unsigned generation;
	};

	static bool dead(const NodeState &state, const OpenFile &file)
	{
		return state.gone || file.generation != state.generation;
	}

	static const TestNodeFormat *findFormat(const TestNode &node, uint32_t pixelformat)
	{
		for (auto &f : node.formats)
			if (f.pixelformat == pixelformat)
				return &f;
		return nullptr;
	}

	static uint32_t typeOf(const TestNode &node)
	{
		return node.multiplanar ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE
					: V4L2_BUF_TYPE_VIDEO_CAPTURE;
	}

	/* mmap offsets: one per memory plane of each buffer */
	static uint32_t mapOffset(uint32_t index, size_t plane)
	{
		return (uint32_t)((index * VIDEO_MAX_PLANES + plane) * 0x100000);
	}

	/* A buffer record the kernel accepts for QUERYBUF and QBUF: our type
	 * and memory, an index of ours, room for every plane. */
	static bool validBuffer(const TestNode &node, const NodeState &state, int fd,
				const v4l2_buffer &buf)
	{
		if (buf.type != typeOf(node) || buf.memory != V4L2_MEMORY_MMAP ||
		    state.owner != fd || buf.index >= state.buffers.size())
			return false;
		return !node.multiplanar || (buf.m.planes && buf.length >= state.memSizes.size());
	}

	static void fillSizes(const TestNode &node, NodeState &state)
	{
		v4l2_pix_format &fmt = state.fmt;
		fmt.field = V4L2_FIELD_NONE;
		state.memSizes.clear();
		state.memStrides.clear();
		const auto planes =
		    testPlanes(fmt.pixelformat, fmt.width, fmt.height, node.rowPadding);
		if (planes.empty()) {
			/* compressed: room for 16 bits a pixel */
			fmt.bytesperline = fmt.width * 2;
			fmt.sizeimage = fmt.width * fmt.height * 2;
			state.memSizes = {fmt.sizeimage};
			state.memStrides = {fmt.bytesperline};
			return;
		}
		for (const TestPlane &p : planes) {
			if (p.memPlane >= state.memSizes.size()) {
				state.memSizes.push_back(0);
				state.memStrides.push_back(p.stride);
			}
			state.memSizes[p.memPlane] = std::max(state.memSizes[p.memPlane],
							      p.offset + (size_t)p.stride * p.rows);
		}
		fmt.bytesperline = state.memStrides[0];
		fmt.sizeimage = (uint32_t)state.memSizes[0];
	}

	static void answerFormat(const TestNode &node, const NodeState &state, v4l2_format &fmt)
	{
		if (!node.multiplanar) {
			fmt.fmt.pix = state.fmt;
			return;
		}
		v4l2_pix_format_mplane &mp = fmt.fmt.pix_mp;
		memset(&mp, 0, sizeof(mp));
		mp.width = state.fmt.width;
		mp.height = state.fmt.height;
		mp.pixelformat = state.fmt.pixelformat;
		mp.field = state.fmt.field;
		mp.num_planes = (uint8_t)state.memSizes.size();
		for (size_t i = 0; i < state.memSizes.size(); i++) {
			mp.plane_fmt[i].sizeimage = (uint32_t)state.memSizes[i];
			mp.plane_fmt[i].bytesperline = state.memStrides[i];
		}
	}

	/* The pattern over the picture's packed bytes, wherever the planes
	 * put them; padding 0xEE. */
	void fillPicture(const TestNode &node, const NodeState &state, Buffer &b)
	{
		const auto planes = testPlanes(state.fmt.pixelformat, state.fmt.width,
					       state.fmt.height, node.rowPadding);
		if (planes.empty()) {
			auto *bytes = static_cast<uint8_t *>(b.planes[0].data);
			for (size_t i = 0; i < b.planes[0].length; i++)
				bytes[i] = testFramePattern(state.frame, i);
			return;
		}
		for (auto &plane : b.planes)
			memset(plane.data, 0xEE, plane.length);
		size_t packed = 0;
		for (const TestPlane &p : planes) {
			for (uint32_t y = 0; y < p.rows; y++) {
				auto *row = static_cast<uint8_t *>(b.planes[p.memPlane].data) +
					    p.offset + (size_t)y * p.stride;
				for (uint32_t x = 0; x < p.rowBytes; x++)
					row[x] = testFramePattern(state.frame, packed++);
			}
		}
	}

	void initialFormat(const TestNode &node, NodeState &state)
	{
		const TestNodeFormat &f = node.formats.at(0);
		state.fmt.pixelformat = f.pixelformat;
		const TestFrameSize &s = f.stepMax.width ? f.stepMax : f.sizes.at(0);
		state.fmt.width = s.width;
		state.fmt.height = s.height;
		fillSizes(node, state);
	}

	void releaseBuffers(NodeState &state)
	{
		for (auto &b : state.buffers)
			for (auto &plane : b.planes)
				free(plane.data);
		state.buffers.clear();
		state.queue.clear();
		state.owner = -1;
	}

	std::mutex mutex; /* guards everything below and every node's state */
	std::condition_variable cv;
	std::map<std::string, NodeState> states;
	std::map<int, OpenFile> open_;
	int nextFd = 100;
};

/* Installs the port for a test's life. */
class ScopedV4l2Port
{
      public:
	explicit ScopedV4l2Port(CgV4l2Port *port) : previous(CgSetV4l2Port(port)) {}
	~ScopedV4l2Port() { CgSetV4l2Port(previous); }
	ScopedV4l2Port(const ScopedV4l2Port &) = delete;
	ScopedV4l2Port &operator=(const ScopedV4l2Port &) = delete;

      private:
	CgV4l2Port *previous;
};

} // namespace dshow_test
