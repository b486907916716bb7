/* What the device source reads from its settings, which anyone may edit:
 * device ids, resolution texts, and the interval chosen against a device's
 * capability ranges. */

#include "fuzz-common.hpp"

#include <dshow-settings.hpp>

#include <cstring>
#include <string>

using namespace dshow_input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const std::string text((const char *)data + 1, size - 1);

	DeviceId id;
	if (DecodeDeviceId(id, text.c_str()))
		EncodeDeviceId(id.name, id.path);

	int cx = 0, cy = 0;
	const bool parsed = ParseResolution(text.c_str(), cx, cy);

	/* the rest as capability ranges and a requested interval */
	std::vector<DShow::VideoCapsEntry> caps;
	const size_t entry = 4 * sizeof(int32_t) + 2 * sizeof(int64_t) + sizeof(int32_t);
	size_t at = 1;
	while (at + entry <= size && caps.size() < 16) {
		DShow::VideoCapsEntry c;
		memcpy(&c.minCX, data + at, 4);
		memcpy(&c.minCY, data + at + 4, 4);
		memcpy(&c.maxCX, data + at + 8, 4);
		memcpy(&c.maxCY, data + at + 12, 4);
		memcpy(&c.minInterval, data + at + 16, 8);
		memcpy(&c.maxInterval, data + at + 24, 8);
		int32_t format;
		memcpy(&format, data + at + 32, 4);
		c.format = (DShow::FormatCode)format;
		caps.push_back(c);
		at += entry;
	}
	long long interval = (long long)(int8_t)data[0] * 166666;
	if (parsed)
		ClosestInterval(caps, cx, cy, (DShow::FormatCode)(data[0] & 3), interval);
	else if (!caps.empty())
		ClosestInterval(caps, caps[0].minCX, caps[0].maxCY, DShow::FormatCode::Any,
				caps[0].minInterval);
	return 0;
}
