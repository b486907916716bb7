#include "ntv-common.hpp"

#include <algorithm>

namespace ntv
{

namespace
{

struct SelectionRow {
	const char *name;
	std::vector<NTV2InputSource> inputs;
	std::vector<NTV2OutputDestination> outputs;
};

NTV2InputSource sdi_in(int n)
{
	return (NTV2InputSource)(NTV2_INPUTSOURCE_SDI1 + n - 1);
}

NTV2OutputDestination sdi_out(int n)
{
	return (NTV2OutputDestination)(NTV2_OUTPUTDESTINATION_SDI1 + n - 1);
}

SelectionRow sdi_range(const char *name, int first, int last)
{
	SelectionRow row{name, {}, {}};
	for (int n = first; n <= last; n++) {
		row.inputs.push_back(sdi_in(n));
		row.outputs.push_back(sdi_out(n));
	}
	return row;
}

const std::vector<SelectionRow> &rows()
{
	static const std::vector<SelectionRow> table = {
		sdi_range("SDI 1", 1, 1),
		sdi_range("SDI 2", 2, 2),
		sdi_range("SDI 3", 3, 3),
		sdi_range("SDI 4", 4, 4),
		sdi_range("SDI 5", 5, 5),
		sdi_range("SDI 6", 6, 6),
		sdi_range("SDI 7", 7, 7),
		sdi_range("SDI 8", 8, 8),
		sdi_range("SDI 1 & 2", 1, 2),
		sdi_range("SDI 3 & 4", 3, 4),
		sdi_range("SDI 5 & 6", 5, 6),
		sdi_range("SDI 7 & 8", 7, 8),
		sdi_range("SDI 1-4", 1, 4),
		sdi_range("SDI 5-8", 5, 8),
		{"HDMI 1", {NTV2_INPUTSOURCE_HDMI1}, {}},
		{"HDMI 2", {NTV2_INPUTSOURCE_HDMI2}, {}},
		{"HDMI 3", {NTV2_INPUTSOURCE_HDMI3}, {}},
		{"HDMI 4", {NTV2_INPUTSOURCE_HDMI4}, {}},
		{"HDMI IN", {NTV2_INPUTSOURCE_HDMI1}, {}},
		{"HDMI OUT", {}, {NTV2_OUTPUTDESTINATION_HDMI}},
		{"ANALOG IN", {NTV2_INPUTSOURCE_ANALOG1}, {}},
		{"ANALOG OUT", {}, {NTV2_OUTPUTDESTINATION_ANALOG}},
		{"Invalid", {}, {}},
	};
	return table;
}

const SelectionRow *row(IOSelection io)
{
	return io <= Invalid ? &rows()[io] : nullptr;
}

bool one_of(NTV2DeviceID id, std::initializer_list<NTV2DeviceID> ids)
{
	return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

std::string IOSelectionName(IOSelection io)
{
	const SelectionRow *r = row(io);
	return r ? r->name : "";
}

std::vector<NTV2InputSource> InputSourcesOf(IOSelection io)
{
	const SelectionRow *r = row(io);
	return r ? r->inputs : std::vector<NTV2InputSource>();
}

std::vector<NTV2OutputDestination> OutputDestinationsOf(IOSelection io)
{
	const SelectionRow *r = row(io);
	return r ? r->outputs : std::vector<NTV2OutputDestination>();
}

std::vector<NTV2Channel> InputChannelsOf(IOSelection io)
{
	std::vector<NTV2Channel> out;
	for (NTV2InputSource s : InputSourcesOf(io))
		out.push_back(NTV2InputSourceToChannel(s));
	return out;
}

std::vector<NTV2Channel> OutputChannelsOf(IOSelection io)
{
	std::vector<NTV2Channel> out;
	for (NTV2OutputDestination d : OutputDestinationsOf(io))
		out.push_back(NTV2OutputDestinationToChannel(d));
	return out;
}

bool IsSDISelection(IOSelection io)
{
	return io <= SDI5__8;
}

bool IsSingleSDISelection(IOSelection io)
{
	return io <= SDI8;
}

bool IsDualSDISelection(IOSelection io)
{
	return io >= SDI1_2 && io <= SDI7_8;
}

bool IsQuadSDISelection(IOSelection io)
{
	return io == SDI1__4 || io == SDI5__8;
}

bool IsHDMISelection(IOSelection io)
{
	return io >= HDMI1 && io <= HDMIMonitorOut;
}

bool IsHDMIChannel4Card(NTV2DeviceID id)
{
	return one_of(id, {DEVICE_ID_IOXT, DEVICE_ID_IO4K, DEVICE_ID_KONA4, DEVICE_ID_IO4KPLUS,
			   DEVICE_ID_KONA5, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K,
			   DEVICE_ID_KONA5_2X4K, DEVICE_ID_IOX3});
}

bool IsIO4KPair(NTV2DeviceID id)
{
	return one_of(id, {DEVICE_ID_IO4K, DEVICE_ID_IO4KPLUS});
}

UWord AudioSystemCount(NTV2DeviceID id)
{
	if (one_of(id, {DEVICE_ID_KONALHI, DEVICE_ID_KONALHEPLUS}))
		return 2;
	return NTV2DeviceGetNumAudioSystems(id);
}

UWord FrameStoreCount(NTV2DeviceID id)
{
	if (id == DEVICE_ID_CORVIDHBR)
		return 1;
	return NTV2DeviceGetNumFrameStores(id);
}

} // namespace ntv
