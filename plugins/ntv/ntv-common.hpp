#pragma once

/* The IO selections (named groups of card connectors) with the input
 * sources, output destinations and channels behind them, and the card-model
 * sets the registry and the kinds share. */

#include <media-io/video-io.h>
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

/* SDI transports; 6 is what a source stores when its transport is Auto. */
enum class SDITransport : int32_t {
	Unknown = -1,
	SingleLink = 0,
	HDDualLink = 1,
	SDI3Ga = 2,
	SDI3Gb = 3,
	SDI6G = 4,
	SDI12G = 5,
	Auto = 6,
};

enum class SDITransport4K : int32_t { Squares = 0, TwoSampleInterleave = 1 };

enum class RasterKind : uint32_t { SD = 0, HD = 1, UHD4K = 2, UHD8K = 3, Unknown = 4 };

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

RasterKind RasterKindOf(NTV2VideoFormat format);
bool IsFourKFormat(NTV2VideoFormat format);
/* The card's RGB frame-buffer formats; every other value counts as YCbCr. */
bool IsRGBPixelFormat(NTV2FrameBufferFormat format);
enum video_format PixelToVideoFormat(NTV2FrameBufferFormat format);
NTV2VideoFormat LevelBToLevelA(NTV2VideoFormat format);
/* A format read from a card input, as the selection will carry it. */
NTV2VideoFormat AdjustDetectedFormat(IOSelection io, NTV2VideoFormat format, NTV2DeviceID id);
/* The SMPTE ST 352 payload standard byte for SDI outputs (0: none). */
uint32_t VPIDStandardFor(IOSelection io, NTV2VideoFormat format, NTV2FrameBufferFormat pixel,
			 SDITransport transport, SDITransport4K transport4K);
bool SupportsInputSelection(NTV2DeviceID id, IOSelection io);

/* Cards whose "HDMI OUT" is owned through NTV2_CHANNEL4 and that play 4K to
 * HDMI on NTV2_CHANNEL3. */
bool IsHDMIChannel4Card(NTV2DeviceID id);
/* Cards whose "SDI 5" is owned through NTV2_CHANNEL4. */
bool IsIO4KPair(NTV2DeviceID id);
UWord AudioSystemCount(NTV2DeviceID id);
UWord FrameStoreCount(NTV2DeviceID id);

/* Black of one raster in `buffer`, drawn again only when its size changed;
 * an invalid pixel format reads as 8-bit YCbCr and an unknown format as
 * 720p59.94 (both updated). False, with `buffer` empty, when it cannot be
 * drawn. */
bool BlackTestPattern(NTV2VideoFormat &format, NTV2FrameBufferFormat &pixelFormat,
		      std::vector<uint8_t> &buffer);

} // namespace ntv

/* The module's text for a key, or the key itself when it has none; the
 * table is the module's locale (none: every key shows as itself). */
struct text_lookup;
extern struct text_lookup *ntv_lookup;
const char *ntv_module_text(const char *key);
