/*
 * Turns device paths into instance ids and compares ids and names, using ASCII case folding so
 * that the results do not depend on the locale. Ids come out in upper case, which is the case the
 * vendor check expects.
 */
#include "dshow-device-strings.hpp"

#include <cwchar>
#include <string>

namespace DShow
{

namespace
{

std::wstring asciiCase(const wchar_t *text, bool upper)
{
	std::wstring s(text, wcsnlen(text, DeviceStringMax * 8));
	for (wchar_t &c : s) {
		if (upper && c >= L'a' && c <= L'z')
			c = c - L'a' + L'A';
		else if (!upper && c >= L'A' && c <= L'Z')
			c = c - L'A' + L'a';
	}
	return s;
}

void removeAll(std::wstring &s, const wchar_t *pattern)
{
	// The search restarts from the front, so a match formed by an erase goes too: removing "ab"
	// from "aabb" leaves nothing. The pattern must not be empty, or the loop would not end.
	const size_t len = wcslen(pattern);
	for (size_t at = s.find(pattern); at != std::wstring::npos; at = s.find(pattern))
		s.erase(at, len);
}

/* The four characters at `at` equal `want`. */
bool fourAt(const std::wstring &s, size_t at, const wchar_t *want)
{
	return s.size() >= at + 4 && s.compare(at, 4, want) == 0;
}

} // namespace

HRESULT DevicePathToInstanceId(const wchar_t *path, wchar_t *id)
{
	if (!path || !id)
		return E_POINTER;
	id[0] = 0;
	std::wstring s = asciiCase(path, true);
	if (s.find(L"\\\\?\\") == std::wstring::npos && s.find(L"\\??\\") == std::wstring::npos)
		return E_FAIL;
	// Both accepted prefixes are four characters long.
	s.erase(0, 4);
	// The last '#' comes before the category, so cutting there keeps the instance part.
	const size_t last = s.rfind(L'#');
	if (last == std::wstring::npos)
		return E_FAIL;
	s.resize(last);
	for (wchar_t &c : s)
		if (c == L'#')
			c = L'\\';
	const size_t n = std::min(s.size(), DeviceStringMax - 1);
	wmemcpy(id, s.data(), n);
	id[n] = 0;
	return S_OK;
}

bool IsListedVendorDevice(const wchar_t *instanceId)
{
	if (!instanceId)
		return false;
	const std::wstring id(instanceId, wcsnlen(instanceId, DeviceStringMax));
	if (id.compare(0, 8, L"USB\\VID_") == 0) {
		for (const wchar_t *vendor : {L"0FD9", L"3842", L"0B05", L"07CA"})
			if (fourAt(id, 8, vendor))
				return true;
		return false;
	}
	if (id.compare(0, 8, L"PCI\\VEN_") == 0) {
		if (fourAt(id, 8, L"1CD7"))
			return true;
		// Four device digits precede the four vendor digits: in "SUBSYS_00011CFA" the offset 7 + 4
		// lands on "1CFA".
		const size_t subsys = id.find(L"SUBSYS_");
		return subsys != std::wstring::npos && fourAt(id, subsys + 7 + 4, L"1CFA");
	}
	return false;
}

bool AudioNameMatchesVideoName(const wchar_t *videoName, const wchar_t *audioName)
{
	if (!videoName || !audioName)
		return false;
	std::wstring video = asciiCase(videoName, false);
	std::wstring audio = asciiCase(audioName, false);
	// Longer patterns go first so their trailing space goes with them: "Card Video 1" and "Card
	// Audio 1" both become "card 1".
	for (const wchar_t *p :
	     {L"(video) ", L"(video)", L"video ", L"video", L"hdmi", L" / multiview"})
		removeAll(video, p);
	for (const wchar_t *p : {L"(audio) ", L"(audio)", L"audio ", L"audio"})
		removeAll(audio, p);
	return video == audio;
}

} // namespace DShow
