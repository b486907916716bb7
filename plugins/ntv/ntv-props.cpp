/*
 * Builds the choices on the card property sheets from what a card's device ID can do. The device
 * and selection fills clear their list first, while the format and transport fills only append, so
 * a caller refilling one of those has to clear it beforehand. Selection lists then pass through
 * filter, which asks the card entry what the owner may use and disables the other items. The
 * device fills rescan the card manager before reading its entries; the filters only look up the
 * entry that is already there.
 */
#include "ntv-props.hpp"

#include "ntv-card-manager.hpp"

#include <vek.h>

#include <algorithm>
#include <map>

namespace ntv
{

namespace
{

void fill_devices(vek_property_t *list, bool (*wanted)(NTV2DeviceID))
{
	CardManager &manager = CardManager::Instance();
	manager.ScanCards();
	vek_property_list_clear(list);
	manager.Entries([&](const CardEntryPtr &entry) {
		// An entry can exist with no card behind it; testing that first keeps wanted from being
		// asked about its device ID.
		if (!entry->Card() || !wanted(entry->CardDeviceID()))
			return;
		vek_property_list_add_string(list, entry->DisplayName().c_str(),
					     entry->CardID().c_str());
	});
}

// Changes only the enabled state of items, so their number and positions stay the same and it can
// be run again whenever channel ownership changes. The input flag picks which of the entry's two
// checks decides, and the function name that is logged.
void filter(vek_property_t *list, const std::string &cardID, const std::string &owner, bool input)
{
	CardEntryPtr entry = CardManager::Instance().FindCardEntry(cardID);
	if (!entry) {
		blog(LOG_DEBUG, "%s: Card Entry not found for %s",
		     input ? "filter_io_selection_input_list" : "filter_io_selection_output_list",
		     cardID.c_str());
		// Without an entry there is nothing to ask about ownership, so the items keep the state
		// they had.
		return;
	}
	const NTV2DeviceID id = entry->CardDeviceID();
	for (size_t i = 0; i < vek_property_list_item_count(list); i++) {
		const IOSelection io = (IOSelection)vek_property_list_item_int(list, i);
		if (io == Invalid) {
			// The prompt item stands for no selection at all, so it stays enabled and the entry is
			// not asked about it.
			vek_property_list_item_disable(list, i, false);
			continue;
		}
		const bool usable = input ? entry->CanUseInputSelection(io, id, owner)
					  : entry->CanUseOutputSelection(io, id, owner);
		vek_property_list_item_disable(list, i, !usable);
		blog(LOG_DEBUG, "IOSelection %s = %s", IOSelectionName(io).c_str(),
		     usable ? "enabled" : "disabled");
	}
}

/* Frame duration in whole microseconds. */
uint64_t frame_us(uint32_t num, uint32_t den)
{
	// The division truncates: 30000/1001 gives 33366 and 30/1 gives 33333, so the two rates stay
	// distinct. A zero numerator gives 0 instead of dividing by zero.
	return num ? (uint64_t)den * 1000000 / num : 0;
}

} // namespace

void FillSourceDeviceList(vek_property_t *list)
{
	fill_devices(list, [](NTV2DeviceID id) { return id != DEVICE_ID_TTAP_PRO; });
}

void FillOutputDeviceList(vek_property_t *list)
{
	fill_devices(list, [](NTV2DeviceID id) {
		return NTV2DeviceGetNumVideoOutputs(id) > 0 ||
		       NTV2DeviceGetNumHDMIVideoOutputs(id) > 0;
	});
}

void FillInputSelectionList(vek_property_t *list, const std::string &cardID,
			    const std::string &owner, NTV2DeviceID id)
{
	vek_property_list_clear(list);
	vek_property_list_add_int(list, ntv_module_text("IOSelect"), Invalid);
	// Invalid is 22 and doubles as the loop bound, so values 0 to 21 are tried; a selection
	// numbered above it would not be listed.
	for (uint32_t v = 0; v < Invalid; v++) {
		const IOSelection io = (IOSelection)v;
		if (io != AnalogIn && SupportsInputSelection(id, io))
			vek_property_list_add_int(list, IOSelectionName(io).c_str(), v);
	}
	FilterInputSelections(list, cardID, owner);
}

void FillOutputSelectionList(vek_property_t *list, const std::string &cardID,
			     const std::string &owner, NTV2DeviceID id)
{
	vek_property_list_clear(list);
	vek_property_list_add_int(list, ntv_module_text("IOSelect"), Invalid);
	if (id == DEVICE_ID_TTAP_PRO) {
		// This card gets a single fixed item stored as HDMIMonitorOut; the routing code tests for
		// the same pair of card and selection when it decides whether to set up SDI.
		vek_property_list_add_int(list, "SDI & HDMI", HDMIMonitorOut);
	} else {
		for (uint32_t v = 0; v < Invalid; v++) {
			const IOSelection io = (IOSelection)v;
			const std::vector<NTV2OutputDestination> outs = OutputDestinationsOf(io);
			// The empty test matters because all_of is true for an empty range, which would list
			// selections that have no output destination.
			if (io == AnalogOut || outs.empty())
				continue;
			// A selection spanning several connectors is listed only if the card has all of them.
			if (std::all_of(outs.begin(), outs.end(), [&](NTV2OutputDestination d) {
				    return NTV2DeviceCanDoOutputDestination(id, d);
			    }))
				vek_property_list_add_int(list, IOSelectionName(io).c_str(), v);
		}
	}
	FilterOutputSelections(list, cardID, owner);
}

void FilterInputSelections(vek_property_t *list, const std::string &cardID,
			   const std::string &owner)
{
	filter(list, cardID, owner, true);
}

void FilterOutputSelections(vek_property_t *list, const std::string &cardID,
			    const std::string &owner)
{
	filter(list, cardID, owner, false);
}

void FillVideoFormatList(NTV2DeviceID id, vek_property_t *list, NTV2VideoFormat channelOneFormat,
			 bool withHighFrameRates, bool matchProgramRate)
{
	// The order of this vector is the order of the groups in the list. A format whose standard is
	// not in it is left out, even if the card can do it; that is how the high frame rate 4K
	// formats disappear when withHighFrameRates is false.
	std::vector<NTV2Standard> standards = {NTV2_STANDARD_525, NTV2_STANDARD_625};
	if (NTV2DeviceCanDoHDVideo(id))
		standards.insert(standards.end(), {NTV2_STANDARD_720, NTV2_STANDARD_1080,
						   NTV2_STANDARD_1080p, NTV2_STANDARD_2K,
						   NTV2_STANDARD_2Kx1080p, NTV2_STANDARD_2Kx1080i});
	if (NTV2DeviceCanDo4KVideo(id)) {
		standards.insert(standards.end(), {NTV2_STANDARD_3840i, NTV2_STANDARD_3840x2160p});
		if (withHighFrameRates)
			standards.push_back(NTV2_STANDARD_3840HFR);
		standards.insert(standards.end(), {NTV2_STANDARD_4096i, NTV2_STANDARD_4096x2160p});
		if (withHighFrameRates)
			standards.push_back(NTV2_STANDARD_4096HFR);
	}

	std::map<NTV2Standard, std::vector<NTV2VideoFormat>> groups;
	for (NTV2VideoFormat f = 0; f < NTV2_FORMAT_END; f++)
		if (NTV2DeviceCanDoVideoFormat(id, f))
			groups[GetNTV2StandardFromVideoFormat(f)].push_back(f);

	// Zero means no rate filter. It also stays zero when the program's video info cannot be read
	// or its rate has a zero numerator, and then formats of every rate are listed.
	uint64_t programUs = 0;
	struct vek_video_info ovi = {};
	if (matchProgramRate && vek_get_video_info(&ovi))
		programUs = frame_us(ovi.fps_num, ovi.fps_den);

	for (NTV2Standard standard : standards) {
		std::vector<NTV2VideoFormat> &group = groups[standard];
		std::sort(group.begin(), group.end(), [](NTV2VideoFormat a, NTV2VideoFormat b) {
			return NTV2VideoFormatToString(a) < NTV2VideoFormatToString(b);
		});
		for (NTV2VideoFormat f : group) {
			// An unknown channel-one format places no restriction; otherwise formats that cannot
			// run beside it are skipped.
			if (channelOneFormat != NTV2_FORMAT_UNKNOWN &&
			    !IsMultiFormatCompatible(f, channelOneFormat))
				continue;
			if (programUs) {
				uint32_t num = 0, den = 1;
				GetFramesPerSecond(GetNTV2FrameRateFromVideoFormat(f), num, den);
				// Whole microseconds are compared, so equal rates written as different fractions
				// match, while 60000/1001 (16683) and 60/1 (16666) do not. A format whose rate
				// leaves num at 0 yields 0 and is dropped.
				if (frame_us(num, den) != programUs)
					continue;
			}
			vek_property_list_add_int(list, NTV2VideoFormatToString(f, true).c_str(),
						  f);
		}
	}
}

void FillPixelFormatList(NTV2DeviceID id, vek_property_t *list)
{
	for (NTV2FrameBufferFormat f : {NTV2_FBF_8BIT_YCBCR, NTV2_FBF_24BIT_BGR})
		if (NTV2DeviceCanDoFrameBufferFormat(id, f))
			vek_property_list_add_int(
			    list, NTV2FrameBufferFormatToString(f, true).c_str(), f);
}

std::string SDITransportName(SDITransport t)
{
	switch (t) {
	case SDITransport::SingleLink:
		return "SD/HD Single Link";
	case SDITransport::HDDualLink:
		return "HD Dual-Link";
	case SDITransport::SDI3Ga:
		return "3G Level-A (3Ga)";
	case SDITransport::SDI3Gb:
		return "3G Level-B (3Gb)";
	case SDITransport::SDI6G:
		return "6G";
	case SDITransport::SDI12G:
		return "12G";
	case SDITransport::Unknown:
		return "Auto";
	default:
		return "";
	}
}

void FillSDITransportList(vek_property_t *list, NTV2DeviceID id, bool withAuto)
{
	// Automatic choice is stored as -1, which cannot collide with the transports, numbered from 0.
	if (withAuto)
		vek_property_list_add_int(list, ntv_module_text("Auto"), -1);
	const bool can12G = NTV2DeviceCanDo12GSDI(id);
	for (int32_t v = 0; v <= 5; v++) {
		const SDITransport t = (SDITransport)v;
		// Both 6G and 12G depend on the card's 12G ability. On such a card a list without Auto
		// still loses 12G in the next test but keeps 6G.
		if ((t == SDITransport::SDI6G || t == SDITransport::SDI12G) && !can12G)
			continue;
		if (t == SDITransport::SDI12G && !withAuto)
			continue;
		vek_property_list_add_int(list, SDITransportName(t).c_str(), v);
	}
}

void FillSDI4KTransportList(vek_property_t *list)
{
	vek_property_list_add_int(list, "Squares", (long long)SDITransport4K::Squares);
	vek_property_list_add_int(list, "2SI", (long long)SDITransport4K::TwoSampleInterleave);
}

// Looks for the stored format in the list. If it is there, the 4K transport property is shown or
// hidden to suit it; if not, that property's visibility is left as it was.
bool OnVideoFormatModified(vek_properties_t *props, vek_property_t *list, vek_data_t *settings)
{
	const long long format = vek_data_get_int(settings, "ui_prop_vid_fmt");
	bool held = false;
	for (size_t i = 0; i < vek_property_list_item_count(list) && !held; i++)
		held = vek_property_list_item_int(list, i) == format;
	if (held) {
		vek_property_set_visible(vek_properties_get(props, "ui_prop_sdi_transport_4k"),
					 IsFourKFormat((NTV2VideoFormat)format));
	} else {
		// The stored format is no longer offered, so it goes in at the top as a blank, disabled
		// item: the setting keeps its value but cannot be picked afresh. A later call finds this
		// item and does not add a second one.
		vek_property_list_insert_int(list, 0, "", format);
		vek_property_list_item_disable(list, 0, true);
	}
	return true;
}

} // namespace ntv
