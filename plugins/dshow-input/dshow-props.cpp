/* The sheet's lists that follow the chosen device: devices, resolutions,
 * frame rates and formats. Runs on the thread editing the properties and
 * touches only the sheet and the settings, never the device. */

#include "dshow-input.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

using namespace DShow;

namespace dshow_input
{

namespace
{

typedef std::vector<std::pair<int, int>> ResolutionList;

/* Sizes of one width keep the first height seen in front. */
void InsertResolution(ResolutionList &list, int cx, int cy)
{
	// Height of the first entry with this width, 0 until one is met; a later entry of the width
	// that is taller than it also ends the walk.
	int height = 0;
	size_t at = 0;
	// Stops at the first wider entry, so widths stay ascending: 1280x720 goes between 640x480 and
	// 1920x1080.
	for (; at < list.size(); at++) {
		const auto &r = list[at];
		if (r.first > cx)
			break;
		if (r.first != cx)
			continue;
		if (r.second == cy)
			return;
		if (!height)
			height = r.second;
		else if (r.second > height)
			break;
	}
	list.insert(list.begin() + (long)at, {cx, cy});
}

std::string ResolutionText(int cx, int cy)
{
	char text[32];
	snprintf(text, sizeof(text), "%dx%d", cx, cy);
	return text;
}

// True when the text parses and one capability entry contains the size. cx and cy may be written
// even when the result is false, so callers use them only after true.
bool ResolutionValid(const VideoDeviceEntry &device, const char *text, int &cx, int &cy)
{
	if (!ParseResolution(text, cx, cy))
		return false;
	for (const auto &caps : device.caps)
		if (CapsApplies(caps, cx, cy))
			return true;
	return false;
}

// Tries the autoselected size, then the stored one, then the last valid one. The autoselected
// value comes first because it is the substitute DeviceResolutionChanged picks when the stored
// text does not fit the device.
bool CurrentResolution(vek_data_t *settings, const VideoDeviceEntry &device, int &cx, int &cy)
{
	if (vek_data_has_autoselect_value(settings, "resolution") &&
	    ResolutionValid(device, vek_data_get_autoselect_string(settings, "resolution"), cx, cy))
		return true;
	return ResolutionValid(device, vek_data_get_string(settings, "resolution"), cx, cy) ||
	       ResolutionValid(device, vek_data_get_string(settings, "last_resolution"), cx, cy);
}

bool GetDeviceFor(vek_properties_t *props, vek_data_t *settings, VideoDeviceEntry &device)
{
	auto *data = static_cast<PropertiesData *>(vek_properties_get_param(props));
	return data && data->GetDevice(device, vek_data_get_string(settings, "video_device_id"));
}

/* Keeps a stored device that is not connected in the list, disabled. */
bool UpdateDeviceList(vek_property_t *list, const char *id)
{
	const size_t count = vek_property_list_item_count(list);
	bool listed = false, otherDisabled = false;
	for (size_t i = 0; i < count; i++) {
		if (strcmp(vek_property_list_item_string(list, i), id) == 0)
			listed = true;
		else if (vek_property_list_item_disabled(list, i))
			otherDisabled = true;
	}
	// A disabled item for another id is a leftover of an earlier choice. The walk goes from the
	// end, so a removal does not shift the indexes still to visit, and using i - 1 keeps the
	// unsigned counter from wrapping.
	if (otherDisabled) {
		for (size_t i = count; i > 0; i--)
			if (vek_property_list_item_disabled(list, i - 1))
				vek_property_list_item_remove(list, i - 1);
		return true;
	}
	if (listed)
		return false;

	// The id must decode to give a name to display; an empty id adds no item. The item's value is
	// the original text, so the stored setting still selects it.
	DeviceId decoded;
	if (!DecodeDeviceId(decoded, id))
		return false;
	const size_t at = vek_property_list_add_string(list, Utf8(decoded.name).c_str(), id);
	vek_property_list_item_disable(list, at, true);
	return true;
}

/* Without a device the stored value stays as the only, disabled item. */
bool KeepValueWithoutDevice(vek_property_t *list, long long value, const std::string &fallback)
{
	const size_t count = vek_property_list_item_count(list);
	std::string name = fallback;
	for (size_t i = 0; i < count; i++) {
		if (vek_property_list_item_int(list, i) != value)
			continue;
		vek_property_list_item_disable(list, i, true);
		if (count == 1)
			return false;
		// Read before the clear below, which removes the item that holds this name.
		name = vek_property_list_item_name(list, i);
		break;
	}
	vek_property_list_clear(list);
	vek_property_list_item_disable(list, vek_property_list_add_int(list, name.c_str(), value),
				       true);
	return true;
}

// Rebuilds the rates: the two sentinels, the table rows that some entry supports for this size and
// format, and the current interval even if unsupported, then disabled. For example, with entries
// fixed at 333333 and a stored 166666, "30" is selectable and "60" is listed but disabled.
void UpdateFPS(vek_property_t *list, FormatCode format, long long interval, int cx, int cy,
	       const std::vector<VideoCapsEntry> &caps)
{
	vek_property_list_clear(list);
	vek_property_list_add_int(list, vek_module_text("FPS.Matching"), -1);
	vek_property_list_add_int(list, vek_module_text("FPS.Highest"), 0);

	bool intervalListed = false;
	for (const auto &row : frameRates) {
		const bool supported = std::any_of(caps.begin(), caps.end(), [&](const auto &c) {
			return CapsApplies(c, cx, cy) && FormatCompatible(format, c.format) &&
			       IntervalWithinWidened(c, row.interval);
		});
		if (!supported && row.interval != interval)
			continue;
		const size_t at = vek_property_list_add_int(list, row.text, row.interval);
		if (!supported)
			vek_property_list_item_disable(list, at, true);
		if (row.interval == interval)
			intervalListed = true;
	}
	if (interval != -1 && interval != 0 && !intervalListed)
		vek_property_list_item_disable(
		    list, vek_property_list_add_int(list, GetFPSName(interval).c_str(), interval),
		    true);
}

// The list is filtered by size and interval but not by the chosen format, so the other formats of
// the device stay selectable.
void UpdateFormats(vek_property_t *list, FormatCode format, int cx, int cy, long long interval,
		   const std::vector<VideoCapsEntry> &caps)
{
	// Any is offered whatever the device supports. The set also merges entries that share a
	// format, and the items then follow the order of videoFormats.
	std::set<FormatCode> offered{FormatCode::Any};
	for (const auto &c : caps)
		if (CapsApplies(c, cx, cy) && CapsAcceptsInterval(c, interval))
			offered.insert(c.format);

	vek_property_list_clear(list);
	bool matched = false;
	for (const auto &row : videoFormats) {
		const bool isOffered = offered.count(row.code) != 0;
		if (!isOffered && row.code != format)
			continue;
		const size_t at =
		    vek_property_list_add_int(list, vek_module_text(row.key), (long long)row.code);
		if (!isOffered)
			vek_property_list_item_disable(list, at, true);
		if (row.code == format)
			matched = true;
	}
	if (!matched)
		vek_property_list_item_disable(
		    list,
		    vek_property_list_add_int(list, GetFormatName(format).c_str(),
					      (long long)format),
		    true);
}

void UpdateBothLists(vek_properties_t *props, FormatCode format, int cx, int cy, long long interval,
		     const std::vector<VideoCapsEntry> &caps)
{
	UpdateFormats(vek_properties_get(props, "video_format"), format, cx, cy, interval, caps);
	UpdateFPS(vek_properties_get(props, "frame_interval"), format, interval, cx, cy, caps);
}

} // namespace

bool DeviceSelectionChanged(vek_properties_t *props, vek_property_t *p, vek_data_t *settings)
{
	const std::string id = vek_data_get_string(settings, "video_device_id");
	const std::string last = vek_data_get_string(settings, "last_video_device_id");
	if (!p)
		p = vek_properties_get(props, "video_device_id");
	const bool listChanged = UpdateDeviceList(p, id.c_str());

	VideoDeviceEntry device;
	if (!GetDeviceFor(props, settings, device))
		return !listChanged;

	ResolutionList resolutions;
	for (const auto &caps : device.caps) {
		// Only the corners of each range are listed; ResolutionValid accepts the sizes between
		// them as well.
		InsertResolution(resolutions, caps.minCX, caps.minCY);
		InsertResolution(resolutions, caps.maxCX, caps.maxCY);
	}
	vek_property_t *list = vek_properties_get(props, "resolution");
	vek_property_list_clear(list);
	// Walked backwards, so the widest size comes first.
	for (auto it = resolutions.rbegin(); it != resolutions.rend(); ++it) {
		const std::string text = ResolutionText(it->first, it->second);
		vek_property_list_add_string(list, text.c_str(), text.c_str());
	}

	// Passes the change on only for a newly chosen device; last_video_device_id remembers the one
	// already handled.
	if (id.empty() || last.empty() || id != last) {
		ResTypeChanged(props, nullptr, settings);
		vek_data_set_string(settings, "last_video_device_id", id.c_str());
	}
	return true;
}

// Type 0, device preferred, disables the three lists. Type 1 starts the chain:
// DeviceResolutionChanged settles the size, then DeviceIntervalChanged settles the rate and
// refills the rate and format lists.
bool ResTypeChanged(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	const int resType = (int)vek_data_get_int(settings, "res_type");
	vek_property_set_enabled(vek_properties_get(props, "resolution"), resType != 0);
	vek_property_set_enabled(vek_properties_get(props, "frame_interval"), resType != 0);
	vek_property_set_enabled(vek_properties_get(props, "video_format"), resType != 0);
	if (resType == 1)
		DeviceResolutionChanged(props, nullptr, settings);
	else
		vek_data_unset_autoselect_value(settings, "frame_interval");
	return true;
}

bool DeviceResolutionChanged(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	VideoDeviceEntry device;
	if (!GetDeviceFor(props, settings, device))
		return false;

	int cx, cy;
	const std::string res = vek_data_get_string(settings, "resolution");
	const std::string last = vek_data_get_string(settings, "last_resolution");
	if (ResolutionValid(device, res.c_str(), cx, cy)) {
		// Must go before DeviceIntervalChanged, because CurrentResolution prefers an autoselected
		// size and would otherwise still use the old one.
		vek_data_unset_autoselect_value(settings, "resolution");
		DeviceIntervalChanged(props, nullptr, settings);
		vek_data_set_string(settings, "last_resolution", res.c_str());
		return true;
	}
	if (ResolutionValid(device, last.c_str(), cx, cy)) {
		vek_data_set_autoselect_string(settings, "resolution", last.c_str());
		DeviceIntervalChanged(props, nullptr, settings);
		return true;
	}
	return false;
}

bool DeviceIntervalChanged(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	const long long value = vek_data_get_int(settings, "frame_interval");
	VideoDeviceEntry device;
	if (!GetDeviceFor(props, settings, device))
		return KeepValueWithoutDevice(vek_properties_get(props, "frame_interval"), value,
					      GetFPSName(value));

	int cx = 0, cy = 0;
	if (!CurrentResolution(settings, device, cx, cy)) {
		// Size 0x0 matches only an entry whose ranges start at zero or below, so normally the
		// lists shrink to Any and the two sentinel rates.
		UpdateBothLists(props, FormatCode::Any, 0, 0, 0, device.caps);
		return true;
	}
	if (vek_data_get_int(settings, "res_type") != 1)
		return true;

	// Matching is resolved to the program's real interval, so the device is tested against a
	// concrete rate; without video this is 0, which CapsAcceptsInterval takes for every entry.
	long long interval = value == -1 ? ProgramFrameInterval() : value;
	const auto format = (FormatCode)vek_data_get_int(settings, "video_format");
	const IntervalMatch match = ClosestInterval(device.caps, cx, cy, format, interval);

	if (!match.found || match.accepted || match.best == interval) {
		vek_data_unset_autoselect_value(settings, "frame_interval");
	} else {
		// The device's closest interval is mapped to a table row within 19 units; rows lie at
		// least 167 apart, so at most one fits. With 166666 wanted and a device fixed at 333333,
		// the 333333 row is autoselected. If no row is near, 0 stays, the "highest" item.
		long long nearest = 0;
		for (const auto &row : frameRates) {
			const __int128 gap = (__int128)row.interval - match.best;
			if (gap >= -19 && gap <= 19) {
				nearest = row.interval;
				break;
			}
		}
		if (nearest != interval) {
			vek_data_set_autoselect_int(settings, "frame_interval", nearest);
			interval = nearest;
		}
	}
	UpdateBothLists(props, format, cx, cy, interval, device.caps);
	return true;
}

bool VideoFormatChanged(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	const auto format = (FormatCode)vek_data_get_int(settings, "video_format");
	VideoDeviceEntry device;
	if (!GetDeviceFor(props, settings, device))
		return KeepValueWithoutDevice(vek_properties_get(props, "video_format"),
					      (long long)format, GetFormatName(format));

	int cx = 0, cy = 0;
	// The stored -1 is passed on unresolved here, and CapsAcceptsInterval takes it, so formats are
	// then filtered by size alone.
	if (CurrentResolution(settings, device, cx, cy))
		UpdateBothLists(props, format, cx, cy, vek_data_get_int(settings, "frame_interval"),
				device.caps);
	else
		UpdateBothLists(props, FormatCode::Any, 0, 0, 0, device.caps);
	return true;
}

} // namespace dshow_input
