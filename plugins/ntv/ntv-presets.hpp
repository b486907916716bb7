#pragma once

/* Routing presets: for each connector kind, direction, raster, wire format
 * and pixel layout, the crosspoint route (with channel placeholders) and the
 * SDI and framestore modes a card needs. */

#include "ntv-common.hpp"

#include <map>
#include <string>
#include <vector>

namespace ntv
{

enum class ConnectionKind : uint32_t { SDI = 0, HDMI = 1 };

enum class HdmiWireFormat : uint32_t {
	HDYCbCr = 0,
	HDRGB = 1,
	UHDYCbCr = 2,
	UHDRGB = 3,
	Unknown = 4,
};

/* The first seven act per SDI channel, the last three per framestore; a
 * clear bit switches its mode off. */
enum RoutingPresetFlag : uint32_t {
	Out3G = 0x1,
	Out6G = 0x2,
	Out12G = 0x4,
	In3GbToA = 0x8,
	Out3GaToB = 0x10,
	OutRGBLevelA = 0x20,
	Out3Gb = 0x40,
	Squares4K = 0x80,
	QuadQuad8K = 0x100,
	TSI4K = 0x200,
};

struct RoutingPreset {
	std::string name;
	ConnectionKind kind;
	NTV2Mode mode;
	RasterKind raster;
	HdmiWireFormat hdmi_wire_format;
	uint32_t vpid_standard;
	uint32_t num_channels;
	uint32_t num_framestores;
	uint32_t flags;
	std::string route_string;
	/* Empty: any card; otherwise only these, and preferred on them. */
	std::vector<NTV2DeviceID> device_ids;
	bool is_rgb;
	/* Playout: channels count from channel 1, not from the output's. */
	bool verbatim;
};

/* By name, byte-wise: the search order. */
using RoutingPresetMap = std::map<std::string, RoutingPreset>;

class RoutingConfigurator
{
      public:
	RoutingConfigurator();
	/* Keeps an existing preset of that name. */
	void AddPreset(const std::string &name, const RoutingPreset &preset);
	/* The first preset naming the card, else the first for any card, among
	 * those matching every column exactly; false also when the card cannot
	 * do the video or pixel format. */
	bool FindFirstPreset(ConnectionKind kind, NTV2DeviceID id, NTV2Mode mode,
			     NTV2VideoFormat videoFormat, NTV2FrameBufferFormat pixelFormat,
			     uint32_t vpidStandard, HdmiWireFormat hdmiWireFormat,
			     RoutingPreset &out) const;
	const RoutingPresetMap &Presets() const { return presets_; }

      private:
	RoutingPresetMap presets_;
};

} // namespace ntv
