/*
 * Feeds pushed NV12 frames to a v4l2loopback device from a worker thread that the constructor
 * starts and the destructor joins. Run first has Open list the video nodes, pick one by its
 * capabilities and agree a format. It then sleeps on signal_, takes a frame from the mailbox,
 * packs it into the agreed layout and writes it in one call. Push fills the mailbox and raises
 * signal_, but only once writing_ says a device is open, so frames cost nothing without one.
 */
#include "vcam-v4l2loopback.hpp"

#include <util/base.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int vcam_v4l2_pick(const std::vector<VcamV4l2Node> &nodes)
{
	static const char kDriver[] = "v4l2 loopback";
	for (size_t i = 0; i < nodes.size(); i++) {
		const v4l2_capability &c = nodes[i].caps;
		const char *driver = reinterpret_cast<const char *>(c.driver);
		// The driver field is a fixed array that may lack a terminator, so its length is bounded
		// before the exact 13-byte comparison.
		if (strnlen(driver, sizeof(c.driver)) != sizeof(kDriver) - 1 ||
		    memcmp(driver, kDriver, sizeof(kDriver) - 1) != 0)
			continue;
		// `capabilities` describes the whole device and `device_caps` this one node; the latter is
		// only filled in when V4L2_CAP_DEVICE_CAPS is set.
		const uint32_t caps =
		    (c.capabilities & V4L2_CAP_DEVICE_CAPS) ? c.device_caps : c.capabilities;
		if (caps & V4L2_CAP_VIDEO_OUTPUT)
			return (int)i;
	}
	return -1;
}

const std::vector<uint32_t> &vcam_v4l2_formats()
{
	static const std::vector<uint32_t> formats = {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV,
						      V4L2_PIX_FMT_YUV420};
	return formats;
}

bool vcam_v4l2_accept(const v4l2_format &answer, uint32_t cx, uint32_t cy, VcamPixel *pixel,
		      VcamLayout *layout)
{
	const v4l2_pix_format &pix = answer.fmt.pix;
	if (answer.type != V4L2_BUF_TYPE_VIDEO_OUTPUT || pix.width != cx || pix.height != cy ||
	    (pix.field != V4L2_FIELD_NONE && pix.field != V4L2_FIELD_ANY))
		return false;
	VcamPixel p;
	switch (pix.pixelformat) {
	case V4L2_PIX_FMT_NV12:
		p = VcamPixel::NV12;
		break;
	case V4L2_PIX_FMT_YUYV:
		p = VcamPixel::YUY2;
		break;
	case V4L2_PIX_FMT_YUV420:
		p = VcamPixel::I420;
		break;
	default:
		return false;
	}
	// Stands in when the driver reports no line length: at 1280 pixels wide, 2560 bytes for YUY2
	// and 1280 for the others.
	const uint32_t tight = p == VcamPixel::YUY2 ? cx * 2 : cx;
	VcamLayout l;
	if (!vcam_layout(p, cx, cy, pix.bytesperline ? pix.bytesperline : tight, &l))
		return false;
	/* a frame is written whole in one call: the driver's size, within reason */
	if (pix.sizeimage < l.size || pix.sizeimage > 2 * l.size)
		return false;
	// Run sizes its buffer and its write from this, so the driver's padding is included. If the
	// layout needs 1382400 bytes, answers from that up to 2764800 pass.
	l.size = pix.sizeimage;
	*pixel = p;
	*layout = l;
	return true;
}

bool vcam_v4l2_negotiate(uint32_t cx, uint32_t cy,
			 const std::function<bool(v4l2_format &)> &set_format, VcamPixel *pixel,
			 VcamLayout *layout)
{
	for (uint32_t fourcc : vcam_v4l2_formats()) {
		// Built afresh for each format, because VIDIOC_S_FMT writes the driver's answer into the
		// struct and a refused answer must not shape the next request.
		v4l2_format f = {};
		f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
		f.fmt.pix.width = cx;
		f.fmt.pix.height = cy;
		f.fmt.pix.pixelformat = fourcc;
		f.fmt.pix.field = V4L2_FIELD_NONE;
		f.fmt.pix.colorspace = V4L2_COLORSPACE_REC709;
		f.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_709;
		f.fmt.pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
		if (set_format(f) && vcam_v4l2_accept(f, cx, cy, pixel, layout))
			return true;
	}
	return false;
}

// The thread starts inside the initialiser list. It is safe to use the other members from Run only
// because thread_ is declared last and so is initialised last; keep it there.
VcamV4l2Loopback::VcamV4l2Loopback(uint32_t cx, uint32_t cy, uint32_t fps_num, uint32_t fps_den,
				   std::string dev_dir)
    : cx_(cx), cy_(cy), fps_num_(fps_num), fps_den_(fps_den), dev_dir_(std::move(dev_dir)),
      mailbox_(cx, cy), thread_([this] { Run(); })
{
}

VcamV4l2Loopback::~VcamV4l2Loopback()
{
	// The flag is set before the signal is raised, so the woken thread finds it. The join must
	// finish before the members Run uses are destroyed.
	stop_ = true;
	signal_.fetch_add(1);
	signal_.notify_all();
	thread_.join();
}

void VcamV4l2Loopback::Push(const uint8_t *const planes[2], const uint32_t linesizes[2])
{
	if (!writing_)
		return;
	// The frame goes in before the signal, so a woken thread finds it there.
	mailbox_.Put(planes, linesizes);
	signal_.fetch_add(1);
	signal_.notify_one();
}

namespace
{

/* "video<n>" names of a device folder, by number. */
std::vector<std::string> VideoNodes(const std::string &dir)
{
	std::vector<std::pair<long, std::string>> found;
	if (DIR *d = opendir(dir.c_str())) {
		while (const dirent *e = readdir(d)) {
			const char *digits = e->d_name + 5;
			char *end = nullptr;
			// The prefix test comes first, so `digits` is read only when the name has five
			// characters before it.
			if (strncmp(e->d_name, "video", 5) != 0 || !*digits)
				continue;
			const long n = strtol(digits, &end, 10);
			// Refuses names such as "video1a" and "video-1".
			if (*end == 0 && n >= 0)
				found.emplace_back(n, dir + "/" + e->d_name);
		}
		closedir(d);
	}
	// Sorting on the number puts video2 ahead of video10, which a sort by name would not.
	std::sort(found.begin(), found.end());
	std::vector<std::string> paths;
	for (auto &f : found)
		paths.push_back(std::move(f.second));
	return paths;
}

int OpenNode(const std::string &path)
{
	// Non-blocking, so a write the device cannot take at once returns EAGAIN instead of holding
	// the thread, and with it the destructor's join.
	return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

int VcamV4l2Loopback::Open(VcamPixel *pixel, VcamLayout *layout)
{
	std::vector<VcamV4l2Node> nodes;
	for (const std::string &path : VideoNodes(dev_dir_)) {
		const int fd = OpenNode(path);
		if (fd < 0)
			continue;
		VcamV4l2Node node{path, {}};
		if (ioctl(fd, VIDIOC_QUERYCAP, &node.caps) == 0)
			nodes.push_back(node);
		// Each node is closed after the query; the picked one is opened again below.
		close(fd);
	}
	const int picked = vcam_v4l2_pick(nodes);
	if (picked < 0) {
		blog(LOG_INFO, "Virtual output: no v4l2loopback device to write to");
		return -1;
	}
	const std::string &path = nodes[(size_t)picked].path;
	const int fd = OpenNode(path);
	if (fd < 0) {
		blog(LOG_WARNING, "Virtual output: v4l2loopback device %s: %s", path.c_str(),
		     strerror(errno));
		return -1;
	}
	if (vcam_v4l2_negotiate(
		cx_, cy_, [fd](v4l2_format &f) { return ioctl(fd, VIDIOC_S_FMT, &f) == 0; }, pixel,
		layout)) {
		v4l2_streamparm parm = {};
		parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
		// V4L2 wants the time per frame, the inverse of the rate: 60/1 frames per second becomes
		// 1/60.
		parm.parm.output.timeperframe.numerator = fps_den_;
		parm.parm.output.timeperframe.denominator = fps_num_;
		/* the rate is only a hint to readers */
		ioctl(fd, VIDIOC_S_PARM, &parm);
		blog(LOG_INFO, "Virtual output: writing to v4l2loopback device %s in %s",
		     path.c_str(), vcam_pixel_name(*pixel));
		// The caller now owns the descriptor; Run closes it when its loop ends.
		return fd;
	}
	blog(LOG_WARNING, "Virtual output: v4l2loopback device %s takes none of the formats",
	     path.c_str());
	close(fd);
	return -1;
}

void VcamV4l2Loopback::Run()
{
	VcamPixel pixel;
	VcamLayout layout;
	const int fd = Open(&pixel, &layout);
	if (fd < 0)
		return;
	std::vector<uint8_t> out(layout.size, 0);
	writing_ = true;
	bool failed = false;
	for (;;) {
		// Read before stop_ is checked: a frame or stop that arrives after this changes the value,
		// so the wait returns at once and no wake-up is lost.
		const uint32_t seen = signal_.load();
		if (stop_)
			break;
		signal_.wait(seen);
		const uint8_t *frame = mailbox_.Take();
		if (!frame)
			continue;
		vcam_pack(pixel, layout, cx_, cy_, frame, out.data());
		// On EAGAIN the frame is dropped silently. Other errors are logged once, but later frames
		// are still tried.
		const ssize_t written = write(fd, out.data(), out.size());
		if (written < 0 && errno != EAGAIN && !failed) {
			/* once: a device that fails keeps failing */
			blog(LOG_WARNING, "Virtual output: writing to the v4l2loopback device: %s",
			     strerror(errno));
			failed = true;
		}
	}
	close(fd);
}
