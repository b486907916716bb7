#pragma once
/* What the source keeps in its settings and derives from a device's
 * capability list: device id texts, resolution texts, interval choice.
 * Settings are anyone's to edit, so every reader here takes any text. */

#include <dshow-enum.hpp>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace dshow_input
{

std::string Utf8(const std::wstring &text);

struct DeviceId {
	std::wstring name;
	std::wstring path;
};

/* name and path each with "#" as "#22" and ":" as "#3A", joined by ":" */
std::string EncodeDeviceId(const std::wstring &name, const std::wstring &path);
/* False for an empty text or one without ":". */
bool DecodeDeviceId(DeviceId &id, const char *text);

/* "%dx%d" */
bool ParseResolution(const char *text, int &cx, int &cy);

/* Entry `caps` contains the size (inclusive, signed). */
bool CapsApplies(const DShow::VideoCapsEntry &caps, int cx, int cy);
bool FormatCompatible(DShow::FormatCode requested, DShow::FormatCode entry);
/* Within the entry's range widened by 20 on both sides. */
bool IntervalWithinWidened(const DShow::VideoCapsEntry &caps, long long interval);
/* i is 0 or -1, or within the entry's range widened by 20. */
bool CapsAcceptsInterval(const DShow::VideoCapsEntry &caps, long long interval);

struct IntervalMatch {
	bool found = false;    /* some entry applied and was compatible */
	bool accepted = false; /* ... and one of them accepts the interval */
	long long best = LLONG_MAX;
};

/* The closest clamped interval over the entries applying to the size with a
 * compatible format; ties keep the earlier entry. */
IntervalMatch ClosestInterval(const std::vector<DShow::VideoCapsEntry> &caps, int cx, int cy,
			      DShow::FormatCode format, long long interval);

struct FrameRateRow {
	const char *text;
	long long interval;
};
extern const FrameRateRow frameRates[17];

struct FormatRow {
	DShow::FormatCode code;
	const char *key;
};
extern const FormatRow videoFormats[15];

} // namespace dshow_input
