/* A V4L2 node whose every answer comes from the input: the card name, the
 * formats, sizes and intervals it lists, the format it reports, and which
 * calls fail. Listing, the closest type and setting it must hold up. */

#include "fuzz-common.hpp"

#include <cg-object.hpp>
#include <cg-v4l2-port.h>
#include <dshow-enum.hpp>
#include <dshow-pins.hpp>

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/mman.h>

using namespace DShow;

namespace
{

/* The device enumerator also reads the key store: an empty one of ours. */
const bool storeIsolated = [] {
	setenv("XDG_CONFIG_HOME", fuzz::work_dir().c_str(), 1);
	return true;
}();

class AnswerPort : public CgV4l2Port
{
      public:
	AnswerPort(const uint8_t *data, size_t size) : data(data), size(size) {}

	std::vector<CgV4l2Node> listNodes() override
	{
		CgV4l2Node node;
		node.devnode = "/dev/video0";
		node.index = 0;
		node.bus = take() & 1 ? "usb" : "pci";
		node.vendor = (uint16_t)(take() << 8 | take());
		node.portPath = "1-1";
		node.slot = "0000:00:00.0";
		return {node};
	}
	int open(const char *) override { return 3; }
	int close(int) override { return 0; }
	int ioctl(int, unsigned long request, void *arg) override
	{
		if (pos >= size)
			return -EINVAL;
		const uint8_t verdict = take();
		if (verdict % 5 == 0)
			return verdict % 2 ? -EBUSY : -EINVAL;
		/* the answer overlays the request as the kernel's would */
		const size_t length = _IOC_SIZE(request);
		const size_t n = std::min(length, size - pos);
		memcpy(arg, data + pos, n);
		pos += n;
		return 0;
	}
	void *mmap(int, size_t, off_t) override { return MAP_FAILED; }
	int munmap(void *, size_t) override { return -EINVAL; }
	int poll(int, int) override { return -ENODEV; }
	int waitForNode(const char *, int) override { return -ENOENT; }

      private:
	uint8_t take() { return pos < size ? data[pos++] : 0; }

	const uint8_t *data;
	size_t size;
	size_t pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	AnswerPort port(data, size);
	CgV4l2Port *previous = CgSetV4l2Port(&port);

	std::vector<VideoDeviceEntry> devices;
	ListVideoDevices(devices);
	for (auto &device : devices)
		for (auto &caps : device.caps)
			if (caps.granularityCX < 1 || caps.granularityCY < 1)
				abort();

	CgPtr<IBaseFilter> filter(
	    FindFilterByNameAndPath(CLSID_VideoInputDeviceCategory, L"", L""));
	if (filter) {
		VideoConfig request;
		request.cx = 1280;
		request.cyAbs = 720;
		request.frameInterval = 333333;
		AM_MEDIA_TYPE mt{};
		if (GetClosestVideoMediaType(filter.get(), request, mt)) {
			CgPtr<IPin> pin(FindPinByCategory(filter.get(), MEDIATYPE_Video,
							  PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT));
			CgPtr<IAMStreamConfig> config =
			    pin.query<IAMStreamConfig>(IID_IAMStreamConfig);
			if (config)
				config->SetFormat(&mt);
			MediaTypeFree(mt);
		}
	}
	filter.reset();
	CgSetV4l2Port(previous);
	return 0;
}
