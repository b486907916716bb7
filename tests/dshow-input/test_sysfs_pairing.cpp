/*
 * Tests how device instance ids are derived from sysfs and how a sound device is matched to a
 * video device through them. The fixture builds a small tree of directories, attribute files and
 * symlinks, then points the library at it with SetSysfsRoot. The tests turn paths into ids, climb
 * from ids to parents, and pair fake audio and video filters by a shared USB parent. The last test
 * switches back to the machine's real tree.
 */
#include "test-devices.hpp"

#include <dshow-device-strings.hpp>
#include <dshow-enum.hpp>
#include <dshow-sysfs.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>

using namespace DShow;
using namespace dshow_test;

namespace
{

/* A sysfs tree in a temporary directory: one USB controller on PCI with a
 * capture device ("1-2": video interface 0, sound interface 2) and another
 * USB device ("1-3") with a sound card of its own. */
class FakeSysfs : public ::testing::Test
{
      protected:
	std::string root;

	void SetUp() override
	{
		// mkdtemp replaces the X characters in place, so this must be a writable array.
		char dir[] = "/tmp/vek-sysfs-XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		root = dir;
		namespace fs = std::filesystem;
		// The bus directories come first because the subsystem links point at them and the device
		// links are created inside them.
		fs::create_directories(root + "/bus/usb/devices");
		fs::create_directories(root + "/bus/pci/devices");
		// The directory above the controller gets no subsystem link, which is what makes the
		// controller the top of the parent chain.
		const std::string controller = "/devices/pci0000:00/0000:00:14.0";
		device(controller, "pci",
		       {{"vendor", "0x8086"},
			{"device", "0xa36d"},
			{"subsystem_vendor", "0x1043"},
			{"subsystem_device", "0x8694"}});
		link("/bus/pci/devices/0000:00:14.0", controller);
		device(controller + "/usb1", "usb", {{"idVendor", "1d6b"}, {"idProduct", "0002"}});
		link("/bus/usb/devices/usb1", controller + "/usb1");
		// The first element spells out std::pair so that the braced second one has a type to
		// convert to.
		for (auto [port, product] : {std::pair{"1-2", "0066"}, {"1-3", "0067"}}) {
			const std::string usb = controller + "/usb1/" + port;
			device(usb, "usb", {{"idVendor", "0fd9"}, {"idProduct", product}});
			link(std::string("/bus/usb/devices/") + port, usb);
			device(usb + "/" + port + ":1.0", "usb", {{"bInterfaceNumber", "00"}});
			device(usb + "/" + port + ":1.2", "usb", {{"bInterfaceNumber", "02"}});
			// The card number is the port's last digit: "1-2" gives card2 and "1-3" gives card3.
			// The sound and card directories get no subsystem link, so a lookup has to climb to
			// interface 1.2 to find a device on a bus.
			fs::create_directories(root + usb + "/" + port + ":1.2/sound/card" +
					       std::string(port).substr(2));
		}
		SetSysfsRoot(root.c_str());
	}
	void TearDown() override
	{
		// Drops the fake root before its directory goes, so later lookups do not use a deleted
		// tree.
		SetSysfsRoot(nullptr);
		std::filesystem::remove_all(root);
	}

	// Creates a device directory whose subsystem link names its bus, with one file per attribute.
	// Each value ends in a newline, as in real sysfs, so readers have to strip it.
	void device(const std::string &path, const char *bus,
		    std::vector<std::pair<const char *, const char *>> attributes)
	{
		std::filesystem::create_directories(root + path);
		std::filesystem::create_directory_symlink(root + "/bus/" + bus,
							  root + path + "/subsystem");
		for (auto &[name, value] : attributes)
			std::ofstream(root + path + "/" + name) << value << "\n";
	}
	// Makes the entry under /bus that leads from a device's name to its directory. Both arguments
	// are relative to root, and the directory holding the link must already exist.
	void link(const std::string &at, const std::string &target)
	{
		std::filesystem::create_directory_symlink(root + target, root + at);
	}
};

// Turns a failure into a text no real id can equal, so the tables can list failures beside ids.
std::wstring parentOf(const wchar_t *id)
{
	wchar_t parent[DeviceStringMax];
	return SUCCEEDED(ParentInstanceId(id, parent)) ? parent : L"(failed)";
}

std::wstring idOfSysfsPath(const wchar_t *path)
{
	wchar_t id[DeviceStringMax];
	return SUCCEEDED(SysfsPathToInstanceId(path, id)) ? id : L"(failed)";
}

const wchar_t *const cardOne = L"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.2/sound/card2";
const wchar_t *const cardTwo = L"/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.2/sound/card3";

} // namespace

TEST_F(FakeSysfs, ParentsAndSoundCardsWalkTheTree)
{
	// An interface's parent is its USB device, then the root hub, then the PCI controller. SUBSYS
	// joins subsystem device and vendor in that order: 0x8694 and 0x1043 give 86941043. The
	// failing rows cover ids that disagree with the attributes, absent interfaces or ports, and
	// instance parts that would step out of the devices directory.
	const struct {
		const wchar_t *id, *parent;
	} parents[] = {
	    {L"USB\\VID_0FD9&PID_0066&MI_00\\1-2", L"USB\\VID_0FD9&PID_0066\\1-2"},
	    {L"USB\\VID_0FD9&PID_0066\\1-2", L"USB\\VID_1D6B&PID_0002\\USB1"},
	    {L"USB\\VID_1D6B&PID_0002\\USB1",
	     L"PCI\\VEN_8086&DEV_A36D&SUBSYS_86941043\\0000:00:14.0"},
	    /* the root bus is on no bus */
	    {L"PCI\\VEN_8086&DEV_A36D&SUBSYS_86941043\\0000:00:14.0", L"(failed)"},
	    /* the port holds another device */
	    {L"USB\\VID_0FD9&PID_0099&MI_00\\1-2", L"(failed)"},
	    {L"USB\\VID_0FD9&PID_0066&MI_05\\1-2", L"(failed)"},
	    {L"USB\\VID_0FD9&PID_0066\\1-9", L"(failed)"},
	    {L"USB\\VID_0FD9&PID_0066\\..", L"(failed)"},
	    {L"USB\\VID_0FD9&PID_0066\\1-2/../../..", L"(failed)"},
	    {L"HID\\VID_0FD9&PID_0066\\1-2", L"(failed)"},
	    {L"", L"(failed)"},
	};
	for (auto &c : parents)
		EXPECT_EQ(parentOf(c.id), c.parent) << c.id;

	// A path yields the id of the nearest directory at or above it that is on a bus, so card2
	// resolves to interface 02 of port 1-2. The row with ".." fails although that directory exists
	// in the tree, and a path must start with a slash.
	const struct {
		const wchar_t *path, *id;
	} cards[] = {
	    {cardOne, L"USB\\VID_0FD9&PID_0066&MI_02\\1-2"},
	    {cardTwo, L"USB\\VID_0FD9&PID_0067&MI_02\\1-3"},
	    {L"/devices/pci0000:00/0000:00:14.0",
	     L"PCI\\VEN_8086&DEV_A36D&SUBSYS_86941043\\0000:00:14.0"},
	    {L"/devices/pci0000:00", L"(failed)"},
	    {L"/devices/pci0000:00/missing", L"(failed)"},
	    {L"/devices/../bus/usb", L"(failed)"},
	    {L"devices/pci0000:00/0000:00:14.0", L"(failed)"},
	};
	for (auto &c : cards)
		EXPECT_EQ(idOfSysfsPath(c.path), c.id) << c.path;

	wchar_t out[DeviceStringMax];
	EXPECT_EQ(ParentInstanceId(nullptr, out), E_POINTER);
	EXPECT_EQ(SysfsPathToInstanceId(cardOne, nullptr), E_POINTER);
}

/* A sound device without a device path pairs through its card's parent. */
TEST_F(FakeSysfs, SoundDeviceWithoutPathPairsBySysfs)
{
	const wchar_t *videoPath =
	    L"\\\\?\\usb#vid_0fd9&pid_0066&mi_00#1-2#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"
	    L"\\video0";
	TestCategory video(CLSID_VideoInputDeviceCategory);
	video.add(L"Cam Link 4K", videoPath,
		  videoDevice({videoCaps(FormatCode::NV12, 1920, 1080, 166833, 166833)}));
	TestCategory audio(CLSID_AudioInputDeviceCategory);
	CgPtr<TestFilter> other = audioDevice({audioCaps(16, 2, 2, 1, 48000, 48000, 1)});
	CgPtr<TestFilter> paired = audioDevice({audioCaps(16, 2, 2, 1, 48000, 48000, 1)});
	// Kept for the comparison below, since paired is empty once moved into the category.
	TestFilter *pairedFilter = paired.get();
	// Both sound devices share the camera's name and the wrong one is added first, so neither the
	// name nor the order can give the right answer. Only card2 climbs to
	// USB\VID_0FD9&PID_0066\1-2, the parent of the video interface too.
	audio.add(L"Cam Link 4K", nullptr, std::move(other), cardTwo);
	audio.add(L"Cam Link 4K", nullptr, std::move(paired), cardOne);

	CgPtr<IBaseFilter> found(FindAudioFilterForVideoDevice(videoPath));
	EXPECT_EQ(found.get(), static_cast<IBaseFilter *>(pairedFilter));

	std::vector<VideoDeviceEntry> list;
	ASSERT_TRUE(ListVideoDevices(list));
	ASSERT_EQ(list.size(), 1u);
	EXPECT_TRUE(list[0].audioAvailable);
	EXPECT_TRUE(list[0].audioFromSeparateFilter);

	/* without a sysfs path nothing ties them */
	TestCategory lone(CLSID_VideoInputDeviceCategory);
	// Port 1-9 is not in the tree, so no parent is found for this camera. The equal name and the
	// product 0067, which matches the device on port 1-3, must not be enough to pair them.
	const wchar_t *lonePath =
	    L"\\\\?\\usb#vid_0fd9&pid_0067&mi_00#1-9#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"
	    L"\\video1";
	lone.add(L"Cam Link 4K", lonePath,
		 videoDevice({videoCaps(FormatCode::NV12, 1920, 1080, 166833, 166833)}));
	CgPtr<IBaseFilter> none(FindAudioFilterForVideoDevice(lonePath));
	EXPECT_FALSE(none);
}

/* The machine's own tree: every PCI device's id, and parents on a bus. */
TEST_F(FakeSysfs, RealTreeGivesPciIdsAndParents)
{
	SetSysfsRoot(nullptr);
	DIR *dir = opendir("/sys/bus/pci/devices");
	if (!dir)
		GTEST_SKIP() << "no PCI bus in sysfs";
	int seen = 0;
	while (dirent *entry = readdir(dir)) {
		if (entry->d_name[0] == '.')
			continue;
		// Entries here are symlinks; resolving them gives the place under /sys/devices, where the
		// parent directories are the real ones.
		const std::string real = std::filesystem::canonical(
		    std::string("/sys/bus/pci/devices/") + entry->d_name);
		ASSERT_EQ(real.rfind("/sys/", 0), 0u);
		// Skips the four characters of "/sys" but keeps the next slash, because lookups take paths
		// relative to the sysfs root.
		const std::wstring path(real.begin() + 4, real.end());
		const std::wstring id = idOfSysfsPath(path.c_str());
		EXPECT_EQ(id.rfind(L"PCI\\VEN_", 0), 0u) << real;
		const std::wstring parent = parentOf(id.c_str());
		// A device directly on a root bus has no parent on a bus, so failure is allowed here;
		// behind a bridge, the parent must be a PCI device as well.
		if (parent != L"(failed)") {
			EXPECT_EQ(parent.rfind(L"PCI\\VEN_", 0), 0u) << real;
		}
		seen++;
	}
	closedir(dir);
	// With no devices the loop checked nothing, so the test reports a skip instead of a pass.
	if (seen == 0)
		GTEST_SKIP() << "no PCI devices";
}
