#pragma once
/* The narrow port through which the runtime reaches V4L2 capture nodes: the
 * kernel in production, a test device in tests. Calls return 0 (or a file
 * descriptor) on success and -errno on failure, as the kernel's codes. */

#include "capture-graph.h"

#include <string>
#include <sys/types.h>
#include <vector>

/* Where a node sits, read from sysfs. */
struct CgV4l2Node {
	std::string devnode; /* "/dev/video0" */
	int index = -1;      /* N of videoN */
	std::string bus;     /* "usb", "pci" or empty */
	uint16_t vendor = 0;
	uint16_t product = 0; /* the PCI device id on PCI */
	int interfaceNumber = 0;
	std::string portPath; /* USB port path ("1-2.3") */
	uint16_t subsystemVendor = 0;
	uint16_t subsystemDevice = 0;
	std::string slot; /* PCI slot ("0000:03:00.0") */
};

class CgV4l2Port
{
      public:
	virtual ~CgV4l2Port() = default;
	virtual std::vector<CgV4l2Node> listNodes() = 0;
	virtual int open(const char *devnode) = 0;
	virtual int close(int fd) = 0;
	virtual int ioctl(int fd, unsigned long request, void *arg) = 0;
	/* MAP_FAILED on failure */
	virtual void *mmap(int fd, size_t length, off_t offset) = 0;
	virtual int munmap(void *addr, size_t length) = 0;
	/* >0 ready to dequeue, 0 timed out, -errno */
	virtual int poll(int fd, int timeoutMs) = 0;
	/* Waits up to `timeoutMs` for the device node to be created or changed
	 * (a device plugged back in, its permissions set): 1 when it was, 0
	 * when the time ran out, -errno. */
	virtual int waitForNode(const char *devnode, int timeoutMs) = 0;
};

/* The kernel's port (the one in use while no other is set). */
CG_EXPORT CgV4l2Port *CgKernelV4l2Port();

extern "C" {
/* Replaces the port (null: the kernel's) and returns the one before. The
 * port must outlive every node filter made while it was set. For tests. */
CG_EXPORT CgV4l2Port *CgSetV4l2Port(CgV4l2Port *port);
}

/* The node's device path in the form Windows drivers give:
 * \\?\usb#vid_XXXX&pid_YYYY&mi_NN#<port>#{capture category}\videoN
 * (PCI: pci#ven_..&dev_..&subsys_<device><vendor>#<slot>). Empty for a node
 * on neither bus. */
CG_EXPORT std::wstring CgV4l2DevicePath(const CgV4l2Node &node);
