/*
 * Turns the source's stored settings into values and checks them against a device's capability
 * entries. Device ids go both ways between a name and path pair and one UTF-8 text, with the
 * separator escaped in both parts. Sizes, formats and intervals are tested one entry at a time,
 * and ClosestInterval combines these tests over the whole list. The two tables hold the rates and
 * formats that the sheet can name, and the functions keep no state between calls.
 */
#include "dshow-settings.hpp"

#include <cstdio>
#include <cwchar>

#include <util/bmem.h>
#include <util/utf8.h>

#include <cstring>

namespace dshow_input
{

// Intervals are in 100-ns units, 10000000 divided by the rate: 400000 is 25 per second. The sheet
// lists the rows in this order.
const FrameRateRow frameRates[17] = {
    {"60", 166666}, {"59.94 NTSC", 166833}, {"50", 200000}, {"48 film", 208541}, {"40", 250000},
    {"30", 333333}, {"29.97 NTSC", 333666}, {"25", 400000}, {"24 film", 417083}, {"20", 500000},
    {"15", 666666}, {"10", 1000000},        {"5", 2000000}, {"4", 2500000},      {"3", 3333333},
    {"2", 5000000}, {"1", 10000000},
};

const FormatRow videoFormats[15] = {
    {DShow::FormatCode::Any, "VideoFormat.Any"}, {DShow::FormatCode::ARGB, "ARGB"},
    {DShow::FormatCode::XRGB, "XRGB"},           {DShow::FormatCode::I420, "I420"},
    {DShow::FormatCode::NV12, "NV12"},           {DShow::FormatCode::YV12, "YV12"},
    {DShow::FormatCode::Y800, "Y800"},           {DShow::FormatCode::P010, "P010"},
    {DShow::FormatCode::YVYU, "YVYU"},           {DShow::FormatCode::YUY2, "YUY2"},
    {DShow::FormatCode::UYVY, "UYVY"},           {DShow::FormatCode::HDYC, "HDYC"},
    {DShow::FormatCode::MJPEG, "MJPEG"},         {DShow::FormatCode::H264, "H264"},
    {DShow::FormatCode::HEVC, "HEVC"},
};

namespace
{

void replaceAll(std::wstring &text, const wchar_t *from, const wchar_t *to)
{
	const size_t fromLen = wcslen(from), toLen = wcslen(to);
	// Resumes after the inserted text, so the "#" of a new "#22" is not matched again and the loop
	// ends.
	for (size_t at = text.find(from); at != std::wstring::npos;
	     at = text.find(from, at + toLen))
		text.replace(at, fromLen, to);
}

std::wstring encodePart(std::wstring text)
{
	// "#" goes first: escaped after ":", the "#" of a new "#3A" would itself become "#22".
	replaceAll(text, L"#", L"#22");
	replaceAll(text, L":", L"#3A");
	return text;
}

std::wstring decodePart(std::wstring text)
{
	// Reverse order of encodePart. A literal "#3A" is stored as "#223A"; undoing "#22" first would
	// turn it into ":".
	replaceAll(text, L"#3A", L":");
	replaceAll(text, L"#22", L"#");
	return text;
}

std::wstring widen(const char *text, size_t len)
{
	wchar_t *out = nullptr;
	os_utf8_to_wcs_ptr(text, len, &out);
	std::wstring result = out ? out : L"";
	bfree(out);
	return result;
}

} // namespace

std::string Utf8(const std::wstring &text)
{
	char *out = nullptr;
	os_wcs_to_utf8_ptr(text.c_str(), text.size(), &out);
	std::string result = out ? out : "";
	bfree(out);
	return result;
}

std::string EncodeDeviceId(const std::wstring &name, const std::wstring &path)
{
	return Utf8(encodePart(name) + L":" + encodePart(path));
}

bool DecodeDeviceId(DeviceId &id, const char *text)
{
	if (!text || !*text)
		return false;
	const char *colon = strchr(text, ':');
	if (!colon)
		return false;
	// The first ":" is the separator, as encodePart leaves none in the name.
	id.name = decodePart(widen(text, (size_t)(colon - text)));
	id.path = decodePart(widen(colon + 1, strlen(colon + 1)));
	return true;
}

bool ParseResolution(const char *text, int &cx, int &cy)
{
	if (!text || !*text)
		return false;
	// "1920" alone writes cx and still returns false.
	return sscanf(text, "%dx%d", &cx, &cy) == 2;
}

bool CapsApplies(const DShow::VideoCapsEntry &caps, int cx, int cy)
{
	return cx >= caps.minCX && cx <= caps.maxCX && cy >= caps.minCY && cy <= caps.maxCY;
}

bool FormatCompatible(DShow::FormatCode requested, DShow::FormatCode entry)
{
	return requested == DShow::FormatCode::Any || entry == DShow::FormatCode::Any ||
	       requested == entry;
}

bool IntervalWithinWidened(const DShow::VideoCapsEntry &caps, long long interval)
{
	/* wide arithmetic: a device may give any range */
	const __int128 i = interval;
	// An entry fixed at 333333 takes 333313 to 333353.
	return i >= (__int128)caps.minInterval - 20 && i <= (__int128)caps.maxInterval + 20;
}

bool CapsAcceptsInterval(const DShow::VideoCapsEntry &caps, long long interval)
{
	// 0 and -1 are the "highest" and "matching" choices, not real intervals.
	return interval == 0 || interval == -1 || IntervalWithinWidened(caps, interval);
}

IntervalMatch ClosestInterval(const std::vector<DShow::VideoCapsEntry> &caps, int cx, int cy,
			      DShow::FormatCode format, long long interval)
{
	IntervalMatch match;
	for (const auto &c : caps) {
		if (!CapsApplies(c, cx, cy) || !FormatCompatible(format, c.format))
			continue;
		match.found = true;
		if (CapsAcceptsInterval(c, interval))
			match.accepted = true;
		long long clamped = interval;
		if (clamped < c.minInterval)
			clamped = c.minInterval;
		else if (clamped > c.maxInterval)
			clamped = c.maxInterval;
		/* unsigned distances: the sentinel and far values do not overflow */
		const auto distance = [&](long long v) {
			return v > interval ? (unsigned long long)v - (unsigned long long)interval
					    : (unsigned long long)interval - (unsigned long long)v;
		};
		// Wanting 333333, an entry of 400000 to 500000 clamps to 400000, 66667 away; a later one
		// of 100000 to 200000 clamps to 200000, 133333 away, so 400000 stays.
		if (distance(clamped) < distance(match.best))
			match.best = clamped;
	}
	return match;
}

} // namespace dshow_input
