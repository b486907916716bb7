/* The kernel behind the V4L2 port: nodes from sysfs, calls as system calls
 * (retried when a signal interrupts them). */

#include "cg-sysfs.hpp"
#include "cg-v4l2-port.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

// Base 16 reads both "12ab" and "0x12ab" and stops at whatever follows the digits. Text without
// digits or a value over 0xFFFF gives 0, so 0 also stands for an attribute that could not be used.
uint16_t hexAttribute(const std::string &path)
{
	const std::string text = CgSysfsAttribute(path);
	char *end = nullptr;
	const unsigned long value = strtoul(text.c_str(), &end, 16);
	return end != text.c_str() && value <= 0xFFFF ? (uint16_t)value : 0;
}

void readIdentity(CgV4l2Node &node, const std::string &classDir)
{
	// When this path comes back empty the node keeps its empty bus and zero ids, but is still
	// listed.
	const std::string device = CgRealPath(classDir + "/device");
	if (device.empty())
		return;
	const std::string bus = CgBaseName(CgRealPath(device + "/subsystem"));
	if (bus == "usb") {
		/* the node hangs off an interface ("1-2:1.0") of the device ("1-2") */
		const std::string usbDevice = CgParentDir(device);
		node.bus = "usb";
		node.interfaceNumber = hexAttribute(device + "/bInterfaceNumber");
		node.vendor = hexAttribute(usbDevice + "/idVendor");
		node.product = hexAttribute(usbDevice + "/idProduct");
		node.portPath = CgBaseName(usbDevice);
	} else if (bus == "pci") {
		node.bus = "pci";
		node.vendor = hexAttribute(device + "/vendor");
		node.product = hexAttribute(device + "/device");
		node.subsystemVendor = hexAttribute(device + "/subsystem_vendor");
		node.subsystemDevice = hexAttribute(device + "/subsystem_device");
		node.slot = CgBaseName(device);
	}
}

class KernelPort : public CgV4l2Port
{
      public:
	std::vector<CgV4l2Node> listNodes() override
	{
		std::vector<CgV4l2Node> nodes;
		DIR *dir = opendir("/sys/class/video4linux");
		if (!dir)
			return nodes;
		while (dirent *entry = readdir(dir)) {
			int index = -1;
			char rest = 0;
			// The extra %c catches trailing text: "video0" converts one field and passes,
			// "video0x" converts two and "v4l-subdev0" none, so both are skipped.
			if (sscanf(entry->d_name, "video%d%c", &index, &rest) != 1 || index < 0)
				continue;
			CgV4l2Node node;
			node.index = index;
			node.devnode = "/dev/" + std::string(entry->d_name);
			readIdentity(node, "/sys/class/video4linux/" + std::string(entry->d_name));
			nodes.push_back(std::move(node));
		}
		closedir(dir);
		// readdir promises no order. Sorting by number puts video2 before video10, which sorting
		// by name would not.
		std::sort(nodes.begin(), nodes.end(), [](const CgV4l2Node &a, const CgV4l2Node &b) {
			return a.index < b.index;
		});
		return nodes;
	}
	int open(const char *devnode) override
	{
		// The leading :: reaches the system call, as the plain name would be this method.
		// O_NONBLOCK makes a dequeue with no frame ready fail at once, so the waiting is left to
		// poll.
		const int fd = ::open(devnode, O_RDWR | O_NONBLOCK | O_CLOEXEC);
		return fd < 0 ? -errno : fd;
	}
	int close(int fd) override { return ::close(fd) < 0 ? -errno : 0; }
	int ioctl(int fd, unsigned long request, void *arg) override
	{
		int r;
		do
			r = ::ioctl(fd, request, arg);
		while (r < 0 && errno == EINTR);
		return r < 0 ? -errno : 0;
	}
	void *mmap(int fd, size_t length, off_t offset) override
	{
		return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
	}
	int munmap(void *addr, size_t length) override
	{
		return ::munmap(addr, length) < 0 ? -errno : 0;
	}
	int poll(int fd, int timeoutMs) override
	{
		pollfd p{fd, POLLIN, 0};
		int r;
		do
			r = ::poll(&p, 1, timeoutMs);
		while (r < 0 && errno == EINTR);
		if (r < 0)
			return -errno;
		// An error flag alone is reported as a lost device. With POLLIN also set the node still
		// counts as ready, so that what is waiting can be fetched.
		if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN))
			return -ENODEV;
		return r;
	}
	int waitForNode(const char *devnode, int timeoutMs) override
	{
		const std::string path = devnode;
		const size_t slash = path.rfind('/');
		const std::string dir = slash == std::string::npos ? "."
					: slash == 0               ? "/"
								   : path.substr(0, slash);
		const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
		const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
		if (fd < 0)
			return -errno;
		int result = 0;
		// The directory is watched, since the node itself may not exist yet. A failed watch sets
		// `result`, which skips the loop but still reaches the close.
		if (inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0)
			result = -errno;
		timespec now{};
		clock_gettime(CLOCK_MONOTONIC, &now);
		// A fixed point on the monotonic clock: signals and events for other names use up the time
		// left instead of starting it again.
		const int64_t deadline = now.tv_sec * 1000 + now.tv_nsec / 1000000 + timeoutMs;
		while (result == 0) {
			clock_gettime(CLOCK_MONOTONIC, &now);
			const int64_t left = deadline - (now.tv_sec * 1000 + now.tv_nsec / 1000000);
			if (left <= 0)
				break;
			pollfd p{fd, POLLIN, 0};
			const int r = ::poll(&p, 1, (int)left);
			if (r < 0 && errno != EINTR)
				result = -errno;
			if (r <= 0)
				continue;
			alignas(inotify_event) char events[4096];
			const ssize_t n = read(fd, events, sizeof(events));
			// One read may return several events of differing size, each a header plus `len` bytes
			// of name, so the walk advances by both.
			for (ssize_t at = 0; n > 0 && at + (ssize_t)sizeof(inotify_event) <= n;) {
				const auto *event =
				    reinterpret_cast<const inotify_event *>(events + at);
				if (event->len && name == event->name)
					result = 1;
				at += (ssize_t)sizeof(inotify_event) + event->len;
			}
		}
		::close(fd);
		return result;
	}
};

} // namespace

CgV4l2Port *CgKernelV4l2Port()
{
	// Built on the first call and shared by all callers, who must not delete it; KernelPort has no
	// data members to keep apart.
	static KernelPort port;
	return &port;
}
