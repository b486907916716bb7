#pragma once

/* The IO selections (named groups of card connectors) with the input
 * sources, output destinations and channels behind them, and the card-model
 * sets the registry and the kinds share. */

#include <ntv2-api.h>

#include <cstdint>
#include <string>
#include <vector>

enum IOSelection : uint32_t {
	SDI1 = 0,
	SDI2,
	SDI3,
	SDI4,
	SDI5,
	SDI6,
	SDI7,
	SDI8,
	SDI1_2,
	SDI3_4,
	SDI5_6,
	SDI7_8,
	SDI1__4,
	SDI5__8,
	HDMI1,
	HDMI2,
	HDMI3,
	HDMI4,
	HDMIMonitorIn,
	HDMIMonitorOut,
	AnalogIn,
	AnalogOut,
	Invalid,
	NumIOSelections = Invalid,
};

namespace ntv
{

/* Empty outside 0-22. */
std::string IOSelectionName(IOSelection io);
/* Ascending; empty for selections without inputs (outputs). */
std::vector<NTV2InputSource> InputSourcesOf(IOSelection io);
std::vector<NTV2OutputDestination> OutputDestinationsOf(IOSelection io);
/* The channels behind them, in the same order. */
std::vector<NTV2Channel> InputChannelsOf(IOSelection io);
std::vector<NTV2Channel> OutputChannelsOf(IOSelection io);

bool IsSDISelection(IOSelection io);
bool IsSingleSDISelection(IOSelection io);
bool IsDualSDISelection(IOSelection io);
bool IsQuadSDISelection(IOSelection io);
bool IsHDMISelection(IOSelection io);

/* Cards whose "HDMI OUT" is owned through NTV2_CHANNEL4 and that play 4K to
 * HDMI on NTV2_CHANNEL3. */
bool IsHDMIChannel4Card(NTV2DeviceID id);
/* Cards whose "SDI 5" is owned through NTV2_CHANNEL4. */
bool IsIO4KPair(NTV2DeviceID id);
UWord AudioSystemCount(NTV2DeviceID id);
UWord FrameStoreCount(NTV2DeviceID id);

} // namespace ntv

/* The module's text for a key, or the key itself when it has none. */
const char *ntv_module_text(const char *key);
