/*
 * Checks three string helpers with plain literals: one turns a device path into an instance id,
 * one looks for a listed vendor in such an id, and one decides whether an audio device name
 * belongs to a video device. Malformed and null input is covered for the first two.
 */
#include <dshow-device-strings.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace DShow;

TEST(DeviceStrings, PathToInstanceId)
{
	struct Case {
		const wchar_t *path;
		HRESULT hr;
		const wchar_t *id;
	};
	// The prefix and the last '#' part go, the other '#' become backslashes and letters turn upper
	// case. A path without the prefix or without any '#' fails.
	const Case cases[] = {
	    {L"\\\\?\\usb#vid_1234&pid_5678&mi_00#7&1a2b&0&0000#"
	     L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
	     S_OK, L"USB\\VID_1234&PID_5678&MI_00\\7&1A2B&0&0000"},
	    {L"\\??\\pci#ven_1cd7&dev_0010&subsys_00101cd7#4&2f&0&0008#{x}\\video0", S_OK,
	     L"PCI\\VEN_1CD7&DEV_0010&SUBSYS_00101CD7\\4&2F&0&0008"},
	    {L"usb#vid_1234#x", E_FAIL, L""},
	    {L"\\\\?\\no-hash-at-all", E_FAIL, L""},
	};
	for (const Case &c : cases) {
		// Filled beforehand to prove that a failing call empties the buffer and leaves no old text
		// in it.
		wchar_t id[DeviceStringMax] = L"junk";
		EXPECT_EQ(DevicePathToInstanceId(c.path, id), c.hr) << c.path;
		EXPECT_STREQ(id, c.id);
	}
	wchar_t id[DeviceStringMax];
	EXPECT_EQ(DevicePathToInstanceId(nullptr, id), E_POINTER);
	EXPECT_EQ(DevicePathToInstanceId(L"\\\\?\\a#b", nullptr), E_POINTER);

	/* an over-long path is cut to the buffer */
	const std::wstring longPath = L"\\\\?\\usb#" + std::wstring(2000, L'a') + L"#tail";
	ASSERT_EQ(DevicePathToInstanceId(longPath.c_str(), id), S_OK);
	// One place is kept for the terminator, and the cut is still reported as S_OK.
	EXPECT_EQ(wcslen(id), DeviceStringMax - 1);
}

TEST(DeviceStrings, ListedVendors)
{
	struct Case {
		const wchar_t *id;
		bool listed;
	};
	// In SUBSYS the vendor is the last four digits, so 00011CFA is listed and 1CFA0001 is not. Ids
	// that end too early simply do not match.
	const Case cases[] = {
	    {L"USB\\VID_0FD9&PID_0066\\1", true},
	    {L"USB\\VID_07CA&PID_0001", true},
	    {L"USB\\VID_046D&PID_085E&MI_00\\6&1", false},
	    {L"PCI\\VEN_1CD7&DEV_0010", true},
	    {L"PCI\\VEN_8086&DEV_1234&SUBSYS_00011CFA&REV_01", true},
	    {L"PCI\\VEN_8086&DEV_1234&SUBSYS_1CFA0001", false},
	    {L"PCI\\VEN_8086&SUBSYS_0001", false},
	    {L"USB\\VID_0F", false},
	    {L"", false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(IsListedVendorDevice(c.id), c.listed) << c.id;
	EXPECT_FALSE(IsListedVendorDevice(nullptr));
}

TEST(DeviceStrings, AudioNameMatching)
{
	struct Case {
		const wchar_t *video;
		const wchar_t *audio;
		bool match;
	};
	// Case is ignored, and text such as "(Video)" or "HDMI" does not stop a match. Containing the
	// name is not enough, as "Microphone (Link)" shows.
	const Case cases[] = {
	    {L"Box (Video)", L"Box (Audio)", true},
	    {L"Capture HDMI", L"Capture Audio", true},
	    {L"Link", L"Microphone (Link)", false},
	    {L"Game Dock Video / Multiview", L"GAME DOCK", true},
	    {L"Cam", L"Cam2", false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(AudioNameMatchesVideoName(c.video, c.audio), c.match)
		    << c.video << " / " << c.audio;
}
