/*
 * Translates between the names users pick for card connectors, the NTV2 sources, destinations and
 * channels behind them, and the video formats they carry. One static table indexed by IOSelection
 * feeds the name, source and destination lookups, and the channel lists are derived from those.
 * The selection tests compare enum positions, so the order of IOSelection, the table and those
 * tests must change together. Formats are sorted into raster kinds by number, and that kind steers
 * both the correction of detected formats and the choice of the payload standard byte.
 */
#include "ntv-common.hpp"

#include <algorithm>
#include <iterator>

namespace ntv
{

namespace
{

struct SelectionRow {
	const char *name;
	std::vector<NTV2InputSource> inputs;
	std::vector<NTV2OutputDestination> outputs;
};

// Connector numbers start at 1, and the arithmetic relies on the SDK numbering its SDI sources
// consecutively.
NTV2InputSource sdi_in(int n)
{
	return (NTV2InputSource)(NTV2_INPUTSOURCE_SDI1 + n - 1);
}

NTV2OutputDestination sdi_out(int n)
{
	return (NTV2OutputDestination)(NTV2_OUTPUTDESTINATION_SDI1 + n - 1);
}

// Covers first to last inclusive in ascending order, so "SDI 5-8" gets sources and destinations 5,
// 6, 7 and 8.
SelectionRow sdi_range(const char *name, int first, int last)
{
	SelectionRow row{name, {}, {}};
	for (int n = first; n <= last; n++) {
		row.inputs.push_back(sdi_in(n));
		row.outputs.push_back(sdi_out(n));
	}
	return row;
}

// A row's position is its IOSelection value: "SDI 1" is 0, "SDI 1-4" is 12 and "Invalid" is 22.
// Inserting or moving a row without the same change to the enum shifts the lookups after it. "HDMI
// 1" and "HDMI IN" are two names for one input source.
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

// The enum is unsigned, so one upper bound is enough. Values above 22 give null, which the callers
// turn into an empty result. The table is static, so the pointer stays valid.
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

// The general mapping. CardEntry::output_channels replaces it for certain connectors on certain
// cards, so ownership has to be worked out there.
std::vector<NTV2Channel> OutputChannelsOf(IOSelection io)
{
	std::vector<NTV2Channel> out;
	for (NTV2OutputDestination d : OutputDestinationsOf(io))
		out.push_back(NTV2OutputDestinationToChannel(d));
	return out;
}

// Holds because the SDI selections come first in the enum, at 0 to 13: singles 0 to 7, pairs 8 to
// 11, quads 12 and 13.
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

// Goes by the SDK's format numbers with inclusive bounds: 109 is UHD4K while 110 is HD. Numbers in
// the gaps, such as 0 and 31, are Unknown, so a new SDK format has to be added here before it is
// recognised.
RasterKind RasterKindOf(NTV2VideoFormat f)
{
	if (f >= 32 && f <= 37)
		return RasterKind::SD;
	if ((f >= 1 && f <= 30) || (f >= 110 && f <= 121))
		return RasterKind::HD;
	if ((f >= 80 && f <= 109) || (f >= 200 && f <= 307))
		return RasterKind::UHD4K;
	if ((f >= 350 && f <= 360) || (f >= 400 && f <= 414))
		return RasterKind::UHD8K;
	return RasterKind::Unknown;
}

bool IsFourKFormat(NTV2VideoFormat format)
{
	return RasterKindOf(format) == RasterKind::UHD4K;
}

bool IsRGBPixelFormat(NTV2FrameBufferFormat format)
{
	static const uint32_t rgb[] = {2, 3, 4, 6, 7, 12, 13, 15, 16, 17, 20, 21, 22, 24};
	return std::find(std::begin(rgb), std::end(rgb), (uint32_t)format) != std::end(rgb);
}

// Formats without a case, 10-bit YCbCr among them, give VIDEO_FORMAT_NONE.
enum video_format PixelToVideoFormat(NTV2FrameBufferFormat format)
{
	switch (format) {
	case NTV2_FBF_8BIT_YCBCR:
		return VIDEO_FORMAT_UYVY;
	case NTV2_FBF_ARGB:
	case NTV2_FBF_RGBA:
	case NTV2_FBF_ABGR:
		return VIDEO_FORMAT_BGRA;
	case NTV2_FBF_24BIT_RGB:
	case NTV2_FBF_24BIT_BGR:
		return VIDEO_FORMAT_BGR3;
	default:
		return VIDEO_FORMAT_NONE;
	}
}

// No result is itself a case, so a second pass changes nothing. Inputs and results are both in the
// HD ranges of RasterKindOf, so the raster kind is kept.
NTV2VideoFormat LevelBToLevelA(NTV2VideoFormat format)
{
	switch (format) {
	case 18:
		return 23;
	case 19:
		return 24;
	case 20:
		return 25;
	case 117:
		return 115;
	case 118:
		return 116;
	case 119:
		return 114;
	case 120:
		return 111;
	case 121:
		return 110;
	default:
		return format;
	}
}

// The order matters: the level is settled first, then the size. A pair keeps its level B format,
// because for it the mapping is skipped.
NTV2VideoFormat AdjustDetectedFormat(IOSelection io, NTV2VideoFormat format, NTV2DeviceID id)
{
	if (!IsDualSDISelection(io))
		format = LevelBToLevelA(format);
	// Each of the four links reports a quarter of the picture, so an HD reading stands for a
	// raster of twice the width and height.
	if (IsQuadSDISelection(io) && RasterKindOf(format) == RasterKind::HD)
		format = GetQuadSizedVideoFormat(format, true);
	// Past this point the selection is a single SDI connector.
	if (io > SDI8)
		return format;
	// On a card without 12G routing, going down to quarter size and back up with the
	// square-division flag swaps the format for its square-division counterpart.
	if (format >= 200 && format <= 299 && !NTV2DeviceCanDo12gRouting(id))
		return GetQuadSizedVideoFormat(GetQuarterSizedVideoFormat(format), true);
	return format;
}

namespace
{

// True from 47.95 frames per second upwards; a rate that is not listed, or not known, counts as
// low.
bool high_rate(NTV2VideoFormat format)
{
	switch (GetNTV2FrameRateFromVideoFormat(format)) {
	case NTV2_FRAMERATE_4795:
	case NTV2_FRAMERATE_4800:
	case NTV2_FRAMERATE_5000:
	case NTV2_FRAMERATE_5994:
	case NTV2_FRAMERATE_6000:
	case NTV2_FRAMERATE_11988:
	case NTV2_FRAMERATE_12000:
		return true;
	default:
		return false;
	}
}

/* 1080p, 2K and 2Kx1080p: the progressive HD standards of the ST 352 rows. */
bool progressive_hd(NTV2Standard s)
{
	return s == NTV2_STANDARD_1080p || s == NTV2_STANDARD_2K || s == NTV2_STANDARD_2Kx1080p;
}

// Examples for "SDI 1" with 1080p: 3G level A gives 0x89, level B gives 0x8C, and other transports
// give 0x85. Selections that are neither single nor dual get 0x85 whatever the format.
uint32_t hd_standard(IOSelection io, NTV2Standard s, bool rgb, SDITransport t)
{
	if (IsSingleSDISelection(io)) {
		if (s == NTV2_STANDARD_720) {
			// 720p in YCbCr stays 0x84 on every transport; the transport matters for RGB alone.
			if (!rgb || t == SDITransport::SingleLink)
				return 0x84;
			return t == SDITransport::SDI3Ga   ? 0x88
			       : t == SDITransport::SDI3Gb ? 0x8B
							   : 0x85;
		}
		if (progressive_hd(s))
			return t == SDITransport::SDI3Ga   ? 0x89
			       : t == SDITransport::SDI3Gb ? 0x8C
							   : 0x85;
		return 0x85;
	}
	if (IsDualSDISelection(io)) {
		// A YCbCr pair differs from 0x85 in one case, progressive HD over HD dual link. The RGB
		// branches below also tell the 3G levels apart.
		if (!rgb)
			return progressive_hd(s) && t == SDITransport::HDDualLink ? 0x87 : 0x85;
		if (s == NTV2_STANDARD_720)
			return t == SDITransport::SDI3Ga   ? 0x88
			       : t == SDITransport::SDI3Gb ? 0x8B
							   : 0x85;
		if (progressive_hd(s)) {
			switch (t) {
			case SDITransport::HDDualLink:
				return 0x87;
			case SDITransport::SDI3Ga:
				return 0x94;
			case SDITransport::SDI3Gb:
				return 0x95;
			default:
				return 0x85;
			}
		}
		return 0x85;
	}
	return 0x85;
}

// Returns 0 for combinations that have no byte here, such as RGB on a pair.
uint32_t uhd_standard(IOSelection io, NTV2VideoFormat format, bool rgb, SDITransport t,
		      SDITransport4K t4K)
{
	// One cable carries the whole picture, so t4K plays no part. YCbCr gives 0xCE on 12G and 0xC0
	// on the rest, while RGB has a byte for 6G and 12G only.
	if (IsSingleSDISelection(io)) {
		if (rgb)
			return t == SDITransport::SDI6G    ? 0x96
			       : t == SDITransport::SDI12G ? 0xD1
							   : 0;
		return t == SDITransport::SDI12G ? 0xCE : 0xC0;
	}
	if (IsDualSDISelection(io)) {
		if (rgb)
			return 0;
		if (t4K == SDITransport4K::Squares)
			return 0x85;
		if (t4K != SDITransport4K::TwoSampleInterleave)
			return 0;
		// Low rates give 0x96 whatever the transport. At 59.94, 3G level A gives 0x97 and level B
		// gives 0x98.
		if (!high_rate(format))
			return 0x96;
		return t == SDITransport::SDI3Ga ? 0x97 : t == SDITransport::SDI3Gb ? 0x98 : 0x96;
	}
	if (IsQuadSDISelection(io)) {
		// With squares, the 3G bytes are the same for RGB and YCbCr; on other transports RGB gets
		// 0 and YCbCr 0x85.
		if (t4K == SDITransport4K::Squares) {
			if (t == SDITransport::SDI3Ga)
				return 0x89;
			if (t == SDITransport::SDI3Gb)
				return 0x8A;
			return rgb ? 0 : 0x85;
		}
		if (t4K != SDITransport4K::TwoSampleInterleave || rgb)
			return 0;
		return t == SDITransport::SDI3Ga ? 0x97 : t == SDITransport::SDI3Gb ? 0x98 : 0;
	}
	return 0;
}

} // namespace

// The transport must already be resolved: Auto and Unknown match no specific case and end in the
// fallback values. 8K and unknown rasters give 0.
uint32_t VPIDStandardFor(IOSelection io, NTV2VideoFormat format, NTV2FrameBufferFormat pixel,
			 SDITransport transport, SDITransport4K transport4K)
{
	const bool rgb = IsRGBPixelFormat(pixel);
	switch (RasterKindOf(format)) {
	case RasterKind::SD:
		return 0x81;
	case RasterKind::HD:
		return hd_standard(io, GetNTV2StandardFromVideoFormat(format), rgb, transport);
	case RasterKind::UHD4K:
		return uhd_standard(io, format, rgb, transport, transport4K);
	default:
		return 0;
	}
}

bool SupportsInputSelection(NTV2DeviceID id, IOSelection io)
{
	// "HDMI 1" and "HDMI IN" share a source, so the SDK would accept both. These two exclusions
	// leave the listed cards with just one of the names.
	if (io == HDMI1 && one_of(id, {DEVICE_ID_KONALHI, DEVICE_ID_IOXT, DEVICE_ID_IO4K,
				       DEVICE_ID_IO4KUFC, DEVICE_ID_IO4KPLUS, DEVICE_ID_IOX3}))
		return false;
	if (io == HDMIMonitorIn && id == DEVICE_ID_KONAHDMI)
		return false;
	if (io == Invalid)
		return false;
	const std::vector<NTV2InputSource> sources = InputSourcesOf(io);
	// Without this test an output-only selection such as "HDMI OUT" would pass, since the loop
	// below would have nothing to reject.
	if (sources.empty())
		return false;
	for (NTV2InputSource s : sources)
		if (!NTV2DeviceCanDoInputSource(id, s))
			return false;
	return true;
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

// A fixed count of 2 replaces the SDK's figure for these two models; OpenCard uses the result as a
// loop bound.
UWord AudioSystemCount(NTV2DeviceID id)
{
	if (one_of(id, {DEVICE_ID_KONALHI, DEVICE_ID_KONALHEPLUS}))
		return 2;
	return NTV2DeviceGetNumAudioSystems(id);
}

// Bounds the loop in OpenCard that stops and reformats frame stores, so a count too high would
// touch stores that do not exist.
UWord FrameStoreCount(NTV2DeviceID id)
{
	if (id == DEVICE_ID_CORVIDHBR)
		return 1;
	return NTV2DeviceGetNumFrameStores(id);
}

// The byte count is the whole test for reuse: 720p in 8-bit YCbCr needs 1280 x 720 x 2 = 1,843,200
// bytes, and a buffer of that size is returned untouched. Callers should therefore pass a buffer
// that holds nothing but an earlier result of this function.
bool BlackTestPattern(NTV2VideoFormat &format, NTV2FrameBufferFormat &pixelFormat,
		      std::vector<uint8_t> &buffer)
{
	if (pixelFormat == NTV2_FBF_INVALID)
		pixelFormat = NTV2_FBF_8BIT_YCBCR;
	if (format == NTV2_FORMAT_UNKNOWN)
		format = NTV2_FORMAT_720p_5994;
	const NTV2FormatDescriptor d(format, pixelFormat);
	if (buffer.size() != d.GetTotalBytes()) {
		NTV2TestPatternGen gen;
		// Clearing after a failure gives the false result and makes the next call try the drawing
		// again.
		if (!gen.DrawTestPattern(NTV2_TestPatt_Black, d.GetRasterWidth(),
					 d.GetRasterHeight(), pixelFormat, buffer))
			buffer.clear();
	}
	return !buffer.empty();
}

} // namespace ntv
