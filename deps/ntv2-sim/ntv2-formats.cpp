/* The video formats the simulated cards know, with their standards, rates
 * and texts, and the pixel formats' sizes and texts. */

#include "ntv2-api.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

namespace
{

// Answers questions about video formats from one constant table that maps each format number to
// its text, standard, frame rate and four-squares counterpart. The public lookups reach a row
// through find(), and an absent number becomes an invalid, unknown, empty or unchanged result. The
// standard then leads on to the raster, frame geometry and progressive test, and the rate to
// frames per second and compatibility, so a new standard or rate must also be added to those
// switches and maps. The format descriptor joins a format's raster with a pixel size to give row
// and frame bytes.
struct Format {
	const char *text;
	NTV2Standard standard;
	NTV2FrameRate rate;
	/* Four of these in squares, or zero. */
	NTV2VideoFormat quad;
	/* Interlaced: the text counts fields. */
	bool interlaced;
};

// Short names that keep the table rows narrow. S1080 serves both interlaced and psf rows, S1080p
// the progressive ones. S2K is the 2048x1556 raster, while S2Kp and S2Ki are 2048x1080; the row
// texts do not always show which, as "2Kp24" uses S2K but "2Kp60a" uses S2Kp.
constexpr NTV2Standard S1080 = NTV2_STANDARD_1080, S720 = NTV2_STANDARD_720,
		       S525 = NTV2_STANDARD_525, S625 = NTV2_STANDARD_625,
		       S1080p = NTV2_STANDARD_1080p, S2K = NTV2_STANDARD_2K,
		       S2Kp = NTV2_STANDARD_2Kx1080p, S2Ki = NTV2_STANDARD_2Kx1080i,
		       SUHD = NTV2_STANDARD_3840x2160p, S4K = NTV2_STANDARD_4096x2160p,
		       SUHDHFR = NTV2_STANDARD_3840HFR, S4KHFR = NTV2_STANDARD_4096HFR,
		       SUHDi = NTV2_STANDARD_3840i, S4Ki = NTV2_STANDARD_4096i,
		       S8K = NTV2_STANDARD_7680, S8K4096 = NTV2_STANDARD_8192;

// Rates count whole frames, for interlaced formats too: 1080i59.94 carries R2997.
constexpr NTV2FrameRate R60 = NTV2_FRAMERATE_6000, R5994 = NTV2_FRAMERATE_5994,
			R30 = NTV2_FRAMERATE_3000, R2997 = NTV2_FRAMERATE_2997,
			R25 = NTV2_FRAMERATE_2500, R24 = NTV2_FRAMERATE_2400,
			R2398 = NTV2_FRAMERATE_2398, R50 = NTV2_FRAMERATE_5000,
			R48 = NTV2_FRAMERATE_4800, R4795 = NTV2_FRAMERATE_4795,
			R120 = NTV2_FRAMERATE_12000, R11988 = NTV2_FRAMERATE_11988;

// Braces fill Format in field order: text, standard, rate, quad, interlaced. Keys must be unique,
// since the map built from this array holds one row per number. Level-A and level-B twins such as
// 24 and 19 differ only in text, and both name quad 86. The quad column refers to rows 80 to 100;
// rows 200 to 217 repeat the progressive standards and rates of that range under other texts and
// are not named as anyone's quad.
const std::pair<NTV2VideoFormat, Format> kFormats[] = {
    {1, {"1080i50", S1080, R25, 90, true}},
    {2, {"1080i59.94", S1080, R2997, 91, true}},
    {3, {"1080i60", S1080, R30, 92, true}},
    {4, {"720p59.94", S720, R5994, 0, false}},
    {5, {"720p60", S720, R60, 0, false}},
    {6, {"1080p29.97", S1080p, R2997, 83, false}},
    {7, {"1080p30", S1080p, R30, 84, false}},
    {8, {"1080p25", S1080p, R25, 82, false}},
    {9, {"1080p23.98", S1080p, R2398, 80, false}},
    {10, {"1080p24", S1080p, R24, 81, false}},
    {11, {"2Kp23.98", S2K, R2398, 0, false}},
    {12, {"2Kp24", S2K, R24, 0, false}},
    {13, {"720p50", S720, R50, 0, false}},
    {14, {"1080psf23.98", S1080, R2398, 88, false}},
    {15, {"1080psf24", S1080, R24, 89, false}},
    {16, {"720p23.98", S720, R2398, 0, false}},
    {17, {"720p25", S720, R25, 0, false}},
    {18, {"1080p50b", S1080p, R50, 85, false}},
    {19, {"1080p59.94b", S1080p, R5994, 86, false}},
    {20, {"1080p60b", S1080p, R60, 87, false}},
    {21, {"1080psf25", S1080, R25, 90, false}},
    {22, {"2Kx1080p23.98", S2Kp, R2398, 93, false}},
    {23, {"1080p50a", S1080p, R50, 85, false}},
    {24, {"1080p59.94a", S1080p, R5994, 86, false}},
    {25, {"1080p60a", S1080p, R60, 87, false}},
    {26, {"2Kx1080p24", S2Kp, R24, 94, false}},
    {27, {"2Kx1080p25", S2Kp, R25, 95, false}},
    {28, {"2Kx1080p29.97", S2Kp, R2997, 96, false}},
    {29, {"2Kx1080p30", S2Kp, R30, 97, false}},
    {30, {"2Kx1080i50", S2Ki, R25, 0, true}},
    {32, {"525i59.94", S525, R2997, 0, true}},
    {33, {"625i50", S625, R25, 0, true}},
    {34, {"525p23.98", S525, R2398, 0, false}},
    {35, {"525psf29.97", S525, R2997, 0, false}},
    {36, {"625psf25", S625, R25, 0, false}},
    {37, {"525p59.94", S525, R5994, 0, false}},
    {80, {"4x1920x1080p23.98", SUHD, R2398, 0, false}},
    {81, {"4x1920x1080p24", SUHD, R24, 0, false}},
    {82, {"4x1920x1080p25", SUHD, R25, 0, false}},
    {83, {"4x1920x1080p29.97", SUHD, R2997, 0, false}},
    {84, {"4x1920x1080p30", SUHD, R30, 0, false}},
    {85, {"4x1920x1080p50", SUHD, R50, 0, false}},
    {86, {"4x1920x1080p59.94", SUHD, R5994, 0, false}},
    {87, {"4x1920x1080p60", SUHD, R60, 0, false}},
    {88, {"4x1920x1080psf23.98", SUHDi, R2398, 0, false}},
    {89, {"4x1920x1080psf24", SUHDi, R24, 0, false}},
    {90, {"4x1920x1080psf25", SUHDi, R25, 0, false}},
    {91, {"4x1920x1080psf29.97", SUHDi, R2997, 0, false}},
    {92, {"4x1920x1080psf30", SUHDi, R30, 0, false}},
    {93, {"4x2048x1080p23.98", S4K, R2398, 0, false}},
    {94, {"4x2048x1080p24", S4K, R24, 0, false}},
    {95, {"4x2048x1080p25", S4K, R25, 0, false}},
    {96, {"4x2048x1080p29.97", S4K, R2997, 0, false}},
    {97, {"4x2048x1080p30", S4K, R30, 0, false}},
    {98, {"4x2048x1080p50", S4K, R50, 0, false}},
    {99, {"4x2048x1080p59.94", S4K, R5994, 0, false}},
    {100, {"4x2048x1080p60", S4K, R60, 0, false}},
    {110, {"2Kp60a", S2Kp, R60, 100, false}},
    {111, {"2Kp59.94a", S2Kp, R5994, 99, false}},
    {112, {"2Kx1080i29.97", S2Ki, R2997, 0, true}},
    {113, {"2Kx1080i30", S2Ki, R30, 0, true}},
    {114, {"2Kp50a", S2Kp, R50, 98, false}},
    {115, {"2Kp47.95a", S2Kp, R4795, 0, false}},
    {116, {"2Kp48a", S2Kp, R48, 0, false}},
    {117, {"2Kp47.95b", S2Kp, R4795, 0, false}},
    {118, {"2Kp48b", S2Kp, R48, 0, false}},
    {119, {"2Kp50b", S2Kp, R50, 98, false}},
    {120, {"2Kp59.94b", S2Kp, R5994, 99, false}},
    {121, {"2Kp60b", S2Kp, R60, 100, false}},
    {200, {"UHDp23.98", SUHD, R2398, 0, false}},
    {201, {"UHDp24", SUHD, R24, 0, false}},
    {202, {"UHDp25", SUHD, R25, 0, false}},
    {203, {"UHDp29.97", SUHD, R2997, 0, false}},
    {204, {"UHDp30", SUHD, R30, 0, false}},
    {205, {"UHDp50", SUHD, R50, 0, false}},
    {206, {"UHDp59.94", SUHD, R5994, 0, false}},
    {207, {"UHDp60", SUHD, R60, 0, false}},
    {210, {"4Kp23.98", S4K, R2398, 0, false}},
    {211, {"4Kp24", S4K, R24, 0, false}},
    {212, {"4Kp25", S4K, R25, 0, false}},
    {213, {"4Kp29.97", S4K, R2997, 0, false}},
    {214, {"4Kp30", S4K, R30, 0, false}},
    {215, {"4Kp50", S4K, R50, 0, false}},
    {216, {"4Kp59.94", S4K, R5994, 0, false}},
    {217, {"4Kp60", S4K, R60, 0, false}},
    {300, {"UHDp119.88", SUHDHFR, R11988, 0, false}},
    {301, {"UHDp120", SUHDHFR, R120, 0, false}},
    {302, {"4Kp119.88", S4KHFR, R11988, 0, false}},
    {303, {"4Kp120", S4KHFR, R120, 0, false}},
    {304, {"UHDpsf29.97", SUHDi, R2997, 0, false}},
    {305, {"4Kpsf29.97", S4Ki, R2997, 0, false}},
    {350, {"UHD2p23.98", S8K, R2398, 0, false}},
    {351, {"UHD2p59.94", S8K, R5994, 0, false}},
    {400, {"8Kp23.98", S8K4096, R2398, 0, false}},
    {401, {"8Kp59.94", S8K4096, R5994, 0, false}},
};

const std::map<NTV2VideoFormat, Format> &formats()
{
	// Built once, on the first call, and constant afterwards; the language makes that first
	// initialization thread-safe. The map also sorts the rows by number, an order
	// GetQuarterSizedVideoFormat depends on.
	static const std::map<NTV2VideoFormat, Format> table(std::begin(kFormats),
							     std::end(kFormats));
	return table;
}

// Returns a pointer into the static table, valid for the rest of the program and not to be freed,
// or null for a number without a row. NTV2_FORMAT_UNKNOWN (0) has no row, so it takes the null
// path like any other unlisted number.
const Format *find(NTV2VideoFormat format)
{
	auto it = formats().find(format);
	return it == formats().end() ? nullptr : &it->second;
}

/* 1001-based, 1000-based and 25-based rates: formats of one family can run
 * side by side on one card. */
int family(NTV2FrameRate rate)
{
	// Zero marks a rate outside the three families. Two such rates would compare equal, so the
	// caller has to rule out unknown rates first.
	switch (rate) {
	case NTV2_FRAMERATE_2398:
	case NTV2_FRAMERATE_2997:
	case NTV2_FRAMERATE_4795:
	case NTV2_FRAMERATE_5994:
	case NTV2_FRAMERATE_11988:
		return 1;
	case NTV2_FRAMERATE_2400:
	case NTV2_FRAMERATE_3000:
	case NTV2_FRAMERATE_4800:
	case NTV2_FRAMERATE_6000:
	case NTV2_FRAMERATE_12000:
		return 2;
	case NTV2_FRAMERATE_2500:
	case NTV2_FRAMERATE_5000:
		return 3;
	default:
		return 0;
	}
}

// Sets both outputs on every path, to the full frame size even for interlaced standards: 1080i
// gives 1080 lines, not the 540 of a field.
void raster(NTV2Standard standard, ULWord &width, ULWord &height)
{
	switch (standard) {
	case NTV2_STANDARD_525:
		width = 720, height = 486;
		break;
	case NTV2_STANDARD_625:
		width = 720, height = 576;
		break;
	case NTV2_STANDARD_720:
		width = 1280, height = 720;
		break;
	case NTV2_STANDARD_1080:
	case NTV2_STANDARD_1080p:
		width = 1920, height = 1080;
		break;
	case NTV2_STANDARD_2K:
		width = 2048, height = 1556;
		break;
	case NTV2_STANDARD_2Kx1080p:
	case NTV2_STANDARD_2Kx1080i:
		width = 2048, height = 1080;
		break;
	case NTV2_STANDARD_3840x2160p:
	case NTV2_STANDARD_3840HFR:
	case NTV2_STANDARD_3840i:
		width = 3840, height = 2160;
		break;
	case NTV2_STANDARD_4096x2160p:
	case NTV2_STANDARD_4096HFR:
	case NTV2_STANDARD_4096i:
		width = 4096, height = 2160;
		break;
	case NTV2_STANDARD_7680:
		width = 7680, height = 4320;
		break;
	case NTV2_STANDARD_8192:
		width = 8192, height = 4320;
		break;
	default:
		// A zero width is what NTV2FormatDescriptor::IsValid reads as an unknown format.
		width = height = 0;
	}
}

} // namespace

NTV2Standard GetNTV2StandardFromVideoFormat(NTV2VideoFormat format)
{
	const Format *f = find(format);
	return f ? f->standard : NTV2_STANDARD_INVALID;
}

NTV2FrameRate GetNTV2FrameRateFromVideoFormat(NTV2VideoFormat format)
{
	const Format *f = find(format);
	return f ? f->rate : NTV2_FRAMERATE_UNKNOWN;
}

// Goes by the standard alone, so interlaced, psf and progressive formats of one raster share a
// geometry. The larger rasters are named as four squares: 3840x2160 is 4x1920x1080, and 7680x4320
// is 4x3840x2160. The cases have to agree with raster(), which sizes the same standards.
NTV2FrameGeometry GetNTV2FrameGeometryFromVideoFormat(NTV2VideoFormat format)
{
	switch (GetNTV2StandardFromVideoFormat(format)) {
	case NTV2_STANDARD_1080:
	case NTV2_STANDARD_1080p:
		return NTV2_FG_1920x1080;
	case NTV2_STANDARD_720:
		return NTV2_FG_1280x720;
	case NTV2_STANDARD_525:
		return NTV2_FG_720x486;
	case NTV2_STANDARD_625:
		return NTV2_FG_720x576;
	case NTV2_STANDARD_2K:
		return NTV2_FG_2048x1556;
	case NTV2_STANDARD_2Kx1080p:
	case NTV2_STANDARD_2Kx1080i:
		return NTV2_FG_2048x1080;
	case NTV2_STANDARD_3840x2160p:
	case NTV2_STANDARD_3840HFR:
	case NTV2_STANDARD_3840i:
		return NTV2_FG_4x1920x1080;
	case NTV2_STANDARD_4096x2160p:
	case NTV2_STANDARD_4096HFR:
	case NTV2_STANDARD_4096i:
		return NTV2_FG_4x2048x1080;
	case NTV2_STANDARD_7680:
		return NTV2_FG_4x3840x2160;
	case NTV2_STANDARD_8192:
		return NTV2_FG_4x4096x2160;
	default:
		return NTV2_FG_INVALID;
	}
}

// Gives an exact fraction, so 29.97 is 30000 / 1001 and no rounding builds up over many frames.
// For an interlaced format this is the frame rate, and fields come twice as often. An unknown rate
// gives 0 / 1: the division yields zero, but a caller that inverts it for a frame duration must
// test the numerator first.
void GetFramesPerSecond(NTV2FrameRate rate, uint32_t &numerator, uint32_t &denominator)
{
	static const std::map<NTV2FrameRate, std::pair<uint32_t, uint32_t>> rates = {
	    {NTV2_FRAMERATE_6000, {60, 1}},       {NTV2_FRAMERATE_5994, {60000, 1001}},
	    {NTV2_FRAMERATE_3000, {30, 1}},       {NTV2_FRAMERATE_2997, {30000, 1001}},
	    {NTV2_FRAMERATE_2500, {25, 1}},       {NTV2_FRAMERATE_2400, {24, 1}},
	    {NTV2_FRAMERATE_2398, {24000, 1001}}, {NTV2_FRAMERATE_5000, {50, 1}},
	    {NTV2_FRAMERATE_4800, {48, 1}},       {NTV2_FRAMERATE_4795, {48000, 1001}},
	    {NTV2_FRAMERATE_12000, {120, 1}},     {NTV2_FRAMERATE_11988, {120000, 1001}},
	};
	auto it = rates.find(rate);
	numerator = it == rates.end() ? 0 : it->second.first;
	denominator = it == rates.end() ? 1 : it->second.second;
}

std::string NTV2VideoFormatToString(NTV2VideoFormat format, bool useFrameRate)
{
	const Format *f = find(format);
	if (!f)
		return "";
	std::string text = f->text;
	// Progressive and psf texts already state the frame rate, so only rows flagged interlaced are
	// rewritten.
	if (!useFrameRate || !f->interlaced)
		return text;
	/* Fields to frames: "1080i50" reads "1080i25". */
	static const std::map<NTV2FrameRate, const char *> frameTexts = {
	    {NTV2_FRAMERATE_2500, "25"},
	    {NTV2_FRAMERATE_2997, "29.97"},
	    {NTV2_FRAMERATE_3000, "30"}};
	// Keeps everything up to and including the first 'i' and puts the frame rate after it:
	// "2Kx1080i50" is cut to "2Kx1080i" and becomes "2Kx1080i25". A text that already holds the
	// frame rate, such as "2Kx1080i29.97", comes out the same.
	const size_t i = text.find('i');
	auto it = frameTexts.find(f->rate);
	// Each interlaced row now in the table passes this test; a new one with a rate missing from
	// frameTexts would keep its original text.
	if (i == std::string::npos || it == frameTexts.end())
		return text;
	return text.substr(0, i + 1) + it->second;
}

std::string NTV2FrameBufferFormatToString(NTV2FrameBufferFormat format, bool forRetail)
{
	switch (format) {
	case NTV2_FBF_10BIT_YCBCR:
		return forRetail ? "10-bit YCbCr" : "NTV2_FBF_10BIT_YCBCR";
	case NTV2_FBF_8BIT_YCBCR:
		return forRetail ? "8-bit YCbCr" : "NTV2_FBF_8BIT_YCBCR";
	case NTV2_FBF_ARGB:
		return forRetail ? "8-bit ARGB" : "NTV2_FBF_ARGB";
	case NTV2_FBF_RGBA:
		return forRetail ? "8-bit RGBA" : "NTV2_FBF_RGBA";
	case NTV2_FBF_ABGR:
		return forRetail ? "8-bit ABGR" : "NTV2_FBF_ABGR";
	case NTV2_FBF_24BIT_RGB:
		return forRetail ? "24-bit RGB" : "NTV2_FBF_24BIT_RGB";
	case NTV2_FBF_24BIT_BGR:
		return forRetail ? "24-bit BGR" : "NTV2_FBF_24BIT_BGR";
	default:
		// An unlisted format is empty for display but still has a printable name in plain form.
		return forRetail ? "" : "NTV2_FBF_INVALID";
	}
}

NTV2VideoFormat GetQuadSizedVideoFormat(NTV2VideoFormat format, bool)
{
	const Format *f = find(format);
	// A zero quad means no four-squares format is listed, so 720p59.94 (4) returns itself. Callers
	// can detect that case by comparing the result with the argument.
	return f && f->quad ? f->quad : format;
}

// Not an exact inverse of GetQuadSizedVideoFormat, because several formats share a quad: 19 maps
// to 86, and 86 maps back to 24, the level-A twin.
NTV2VideoFormat GetQuarterSizedVideoFormat(NTV2VideoFormat format)
{
	const Format *f = find(format);
	if (!f)
		return format;
	/* The level-A or plain HD format whose squares have this raster and rate. */
	const NTV2Standard quarter =
	    f->standard == NTV2_STANDARD_4096x2160p ? NTV2_STANDARD_2Kx1080p : NTV2_STANDARD_1080p;
	// Only the two progressive quad standards are divided. The quarter chosen above falls back to
	// 1080p for any other standard, so without this test 720p59.94 would be turned into
	// 1080p59.94a.
	if (f->standard != NTV2_STANDARD_3840x2160p && f->standard != NTV2_STANDARD_4096x2160p)
		return format;
	// Level-B numbers, passed over so that the level-A twin is found. It matters most for 1080p,
	// where 18 to 20 sort before 23 to 25: without the list, 206 (UHDp59.94) would yield 19
	// instead of 24. A new level-B row belongs here too.
	static const NTV2VideoFormat levelB[] = {18, 19, 20, 117, 118, 119, 120, 121};
	for (const auto &e : formats()) {
		// Passes over the SD and quad rows, leaving the two HD ranges 1-30 and 110-121. Rows from
		// 200 up are still visited, but their standards never equal the quarter.
		if (e.first > 30 && e.first < 110)
			continue;
		if (std::find(std::begin(levelB), std::end(levelB), e.first) != std::end(levelB))
			continue;
		// The lowest matching number wins, as the map runs in ascending order. For 99
		// (4x2048x1080p59.94) the quarter is 2Kx1080p at 59.94, and 111 is the first such row.
		if (e.second.standard == quarter && e.second.rate == f->rate)
			return e.first;
	}
	// Every progressive quad rate in the table has a match above, so this serves a quad row added
	// without its quarter-size row.
	return format;
}

bool IsMultiFormatCompatible(NTV2VideoFormat a, NTV2VideoFormat b)
{
	const NTV2FrameRate ra = GetNTV2FrameRateFromVideoFormat(a);
	const NTV2FrameRate rb = GetNTV2FrameRateFromVideoFormat(b);
	// Must come before the family comparison, where two unknown formats would otherwise both be
	// family 0 and pass as compatible.
	if (ra == NTV2_FRAMERATE_UNKNOWN || rb == NTV2_FRAMERATE_UNKNOWN)
		return false;
	// 59.94 and 23.98 are both family 1 and compatible; 59.94 and 60 are families 1 and 2 and are
	// not, close as they are.
	return ra == rb || family(ra) == family(rb);
}

// Judges the standard, not the format. The psf formats share their standards with interlaced ones
// or use the "i" standards, so 1080psf25 gives false although its row is not flagged interlaced.
bool NTV2_IS_PROGRESSIVE_STANDARD(NTV2Standard standard)
{
	switch (standard) {
	case NTV2_STANDARD_720:
	case NTV2_STANDARD_1080p:
	case NTV2_STANDARD_2Kx1080p:
	case NTV2_STANDARD_3840x2160p:
	case NTV2_STANDARD_4096x2160p:
	case NTV2_STANDARD_3840HFR:
	case NTV2_STANDARD_4096HFR:
	case NTV2_STANDARD_7680:
	case NTV2_STANDARD_8192:
		return true;
	default:
		return false;
	}
}

// Works out bytes per pixel, then the raster, then the row size. For 1080p in 8-bit YCbCr that is
// 1920 * 2 = 3840 bytes per row and 3840 * 1080 = 4147200 in total. The largest case, 8192x4320 at
// 4 bytes, is 141557760 bytes and fits a ULWord.
NTV2FormatDescriptor::NTV2FormatDescriptor(NTV2VideoFormat format,
					   NTV2FrameBufferFormat pixelFormat)
{
	ULWord bytesPerPixel = 0;
	switch (pixelFormat) {
	case NTV2_FBF_8BIT_YCBCR:
		bytesPerPixel = 2;
		break;
	case NTV2_FBF_ARGB:
	case NTV2_FBF_RGBA:
	case NTV2_FBF_ABGR:
		bytesPerPixel = 4;
		break;
	case NTV2_FBF_24BIT_RGB:
	case NTV2_FBF_24BIT_BGR:
		bytesPerPixel = 3;
		break;
	default:
		// Pixel formats without a case, 10-bit YCbCr among them, leave all three sizes at their
		// initial zero, so IsValid() is false even for a known video format.
		return;
	}
	raster(GetNTV2StandardFromVideoFormat(format), width_, height_);
	bytesPerRow_ = width_ * bytesPerPixel;
	if (!bytesPerRow_)
		width_ = height_ = 0;
}
