/* What device drivers hand the capture library: media types with any format
 * block (read for a format code, copied and freed) and device names and
 * paths (instance ids, vendor test, audio pairing by name, and the walks of
 * the machine's sysfs tree for an id's parent and a sound card's device). */

#include "fuzz-common.hpp"

#include <dshow-device-strings.hpp>
#include <dshow-formats.hpp>
#include <dshow-sysfs.hpp>

#include <cstring>
#include <string>

using namespace DShow;

namespace
{

std::wstring wideText(const uint8_t *data, size_t size)
{
	std::wstring s;
	for (size_t i = 0; i + 1 < size; i += 2)
		s.push_back((wchar_t)(data[i] | data[i + 1] << 8));
	return s;
}

void mediaType(const uint8_t *data, size_t size)
{
	static const GUID formats[] = {FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_WaveFormatEx,
				       GUID_NULL};
	if (size < 1 + sizeof(GUID))
		return;
	AM_MEDIA_TYPE mt{};
	mt.majortype = (data[0] & 0x80) ? MEDIATYPE_Audio : MEDIATYPE_Video;
	mt.formattype = formats[data[0] & 3];
	memcpy(&mt.subtype, data + 1, sizeof(GUID));
	data += 1 + sizeof(GUID);
	size -= 1 + sizeof(GUID);
	if (size) {
		mt.cbFormat = (ULONG)size;
		mt.pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(size));
		memcpy(mt.pbFormat, data, size);
	}

	FormatCode code = FormatCode::Any;
	if (MediaTypeToFormatCode(mt, code) && !FormatCodeLabel(code))
		abort();
	if (BITMAPINFOHEADER *bmih = MediaTypeBitmapHeader(mt))
		if ((BYTE *)(bmih + 1) > mt.pbFormat + mt.cbFormat)
			abort();

	AM_MEDIA_TYPE copy{};
	if (MediaTypeCopy(&copy, &mt) == S_OK && mt.cbFormat &&
	    memcmp(copy.pbFormat, mt.pbFormat, mt.cbFormat) != 0)
		abort();
	MediaTypeFree(copy);
	MediaTypeFree(mt);
}

void deviceStrings(const uint8_t *data, size_t size)
{
	const std::wstring text = wideText(data, size);
	wchar_t id[DeviceStringMax];
	if (DevicePathToInstanceId(text.c_str(), id) == S_OK && wcslen(id) >= DeviceStringMax)
		abort();
	IsListedVendorDevice(text.c_str());
	IsListedVendorDevice(id);
	wchar_t found[DeviceStringMax];
	if (ParentInstanceId(text.c_str(), found) == S_OK && wcslen(found) >= DeviceStringMax)
		abort();
	if (SysfsPathToInstanceId(text.c_str(), found) == S_OK && wcsncmp(found, L"USB\\", 4) != 0 &&
	    wcsncmp(found, L"PCI\\", 4) != 0)
		abort();
	const size_t half = text.size() / 2;
	AudioNameMatchesVideoName(text.substr(0, half).c_str(), text.substr(half).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	if (data[0] & 1)
		mediaType(data + 1, size - 1);
	else
		deviceStrings(data + 1, size - 1);
	return 0;
}
