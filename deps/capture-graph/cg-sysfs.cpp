/*
 * Translates between Windows-style instance ids for USB and PCI devices and the sysfs directories
 * of those devices. One helper builds an id from a directory's attributes, another finds the
 * directory from the last part of an id, and the public lookups combine them: one steps from a
 * device to its parent, the other climbs from a path to the nearest device that has an id. Failure
 * travels between the helpers as an empty string and becomes an HRESULT only at the public
 * functions. The root of the tree is the only shared state and is guarded by a mutex.
 */
#include "cg-sysfs.hpp"
#include "capture-graph.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>

namespace
{

constexpr size_t idMax = 512;

std::mutex rootLock;
std::string sysfsRoot = "/sys";

std::string root()
{
	// The copy is made under the lock, so a caller keeps a stable string even if the root is
	// replaced meanwhile.
	std::lock_guard guard(rootLock);
	return sysfsRoot;
}

/* A hexadecimal attribute of at most four digits, or -1. */
long hexField(const std::string &path)
{
	const std::string text = CgSysfsAttribute(path);
	// Six characters leave room for a 0x prefix before four digits: both "0x8086" and "046d" parse
	// in base 16.
	if (text.empty() || text.size() > 6)
		return -1;
	char *end = nullptr;
	const unsigned long value = strtoul(text.c_str(), &end, 16);
	// Trailing characters that are not hexadecimal fail the whole field instead of yielding a
	// partial number.
	return *end == 0 && value <= 0xFFFF ? (long)value : -1;
}

std::string upper(std::string s)
{
	for (char &c : s)
		if (c >= 'a' && c <= 'z')
			c = (char)(c - 'a' + 'A');
	return s;
}

std::string lower(std::string s)
{
	for (char &c : s)
		if (c >= 'A' && c <= 'Z')
			c = (char)(c - 'A' + 'a');
	return s;
}

/* The instance id of a device directory (resolved) on the USB or PCI bus,
 * or empty. */
std::string deviceInstanceId(const std::string &dir)
{
	const std::string bus = CgBaseName(CgRealPath(dir + "/subsystem"));
	char id[idMax];
	if (bus == "usb") {
		// Only an interface directory has this attribute. The vendor and product ids belong to the
		// device one level up, so "1-2:1.0" reads them from "1-2".
		const long number = hexField(dir + "/bInterfaceNumber");
		const std::string device = number >= 0 ? CgParentDir(dir) : dir;
		const long vendor = hexField(device + "/idVendor");
		const long product = hexField(device + "/idProduct");
		if (vendor < 0 || product < 0)
			return {};
		// The device's name is used even for an interface, whose number goes into MI_ instead.
		// Interface 0 of 046d:0825 on port 1-2 becomes USB\VID_046D&PID_0825&MI_00\1-2.
		const std::string port = upper(CgBaseName(device));
		if (number >= 0)
			snprintf(id, sizeof(id), "USB\\VID_%04lX&PID_%04lX&MI_%02lX\\%s", vendor,
				 product, number, port.c_str());
		else
			snprintf(id, sizeof(id), "USB\\VID_%04lX&PID_%04lX\\%s", vendor, product,
				 port.c_str());
		return id;
	}
	if (bus == "pci") {
		const long vendor = hexField(dir + "/vendor");
		const long device = hexField(dir + "/device");
		const long subVendor = hexField(dir + "/subsystem_vendor");
		const long subDevice = hexField(dir + "/subsystem_device");
		if (vendor < 0 || device < 0 || subVendor < 0 || subDevice < 0)
			return {};
		// The subsystem device comes before its vendor: device 0x1234 of vendor 0x8086 gives
		// SUBSYS_12348086.
		snprintf(id, sizeof(id), "PCI\\VEN_%04lX&DEV_%04lX&SUBSYS_%04lX%04lX\\%s", vendor,
			 device, subDevice, subVendor, upper(CgBaseName(dir)).c_str());
		return id;
	}
	return {};
}

/* A port path or PCI slot: nothing that could leave the bus directory. */
bool plainName(const std::string &name)
{
	if (name.empty() || name.size() > 64)
		return false;
	for (char c : name)
		if (!isalnum((unsigned char)c) && c != '-' && c != '.' && c != ':')
			return false;
	return name != "." && name != "..";
}

/* The device directory an instance id names, or empty. */
std::string deviceForInstanceId(const std::string &id)
{
	const size_t slash = id.rfind('\\');
	if (slash == std::string::npos)
		return {};
	// Undoes the upper-casing done when the id was built, since sysfs names are case-sensitive:
	// 0000:00:1F.3 is looked up as 0000:00:1f.3.
	const std::string instance = lower(id.substr(slash + 1));
	if (!plainName(instance))
		return {};
	const std::string sys = root();
	if (id.rfind("USB\\", 0) == 0) {
		const std::string device = CgRealPath(sys + "/bus/usb/devices/" + instance);
		if (device.empty())
			return {};
		if (id.find("&MI_") == std::string::npos)
			return device;
		/* the interface of that number among the device's */
		DIR *list = opendir(device.c_str());
		if (!list)
			return {};
		std::string found;
		// The colon keeps to the device's own interfaces: "1-2:" matches "1-2:1.0" but not
		// "1-2.3", a device behind the same port.
		const std::string prefix = instance + ":";
		while (dirent *entry = readdir(list)) {
			const std::string child = device + "/" + entry->d_name;
			if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
			    deviceInstanceId(child) == id) {
				found = child;
				break;
			}
		}
		closedir(list);
		return found;
	}
	if (id.rfind("PCI\\", 0) == 0)
		return CgRealPath(sys + "/bus/pci/devices/" + instance);
	return {};
}

/* Ids and sysfs paths are ASCII here; other text matches no device. */
std::string ascii(const wchar_t *text)
{
	std::string out;
	// Longer text is cut at idMax characters. An id cut this way matches no device, because a
	// built id has at most idMax - 1.
	for (size_t i = 0; text[i] && i < idMax; i++) {
		if (text[i] <= 0 || text[i] > 0x7E)
			return {};
		out.push_back((char)text[i]);
	}
	return out;
}

HRESULT copyId(const std::string &text, wchar_t *out, size_t size)
{
	// The size counts the terminator, so text of size - 1 characters is the longest that fits; the
	// loop below copies the terminator too.
	if (text.empty() || text.size() >= size || text.size() >= idMax)
		return E_FAIL;
	for (size_t i = 0; i <= text.size(); i++)
		out[i] = (wchar_t)(unsigned char)text[i];
	return S_OK;
}

} // namespace

void CgSetSysfsRoot(const char *rootPath)
{
	std::lock_guard guard(rootLock);
	sysfsRoot = rootPath ? rootPath : "/sys";
}

HRESULT CgParentInstanceId(const wchar_t *id, wchar_t *parent, size_t size)
{
	if (!id || !parent || size == 0)
		return E_POINTER;
	// Every later failure leaves the caller with an empty string, because copyId writes only when
	// it succeeds.
	parent[0] = 0;
	const std::string narrow = ascii(id);
	const std::string device = deviceForInstanceId(narrow);
	/* the id must be the device's own, not only its port */
	if (device.empty() || deviceInstanceId(device) != narrow)
		return E_FAIL;
	// The parent of an interface is its USB device. A parent directory that yields no id gives an
	// empty string, which copyId turns into E_FAIL.
	return copyId(deviceInstanceId(CgParentDir(device)), parent, size);
}

HRESULT CgSysfsPathInstanceId(const wchar_t *sysfsPath, wchar_t *id, size_t size)
{
	if (!sysfsPath || !id || size == 0)
		return E_POINTER;
	id[0] = 0;
	const std::string path = ascii(sysfsPath);
	if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos)
		return E_FAIL;
	// The root is resolved as well, so that the prefix test below compares two link-free paths
	// even when the root is itself a link.
	const std::string sys = CgRealPath(root());
	std::string dir = CgRealPath(sys + path);
	/* upwards to the first bus device, never out of the sysfs tree */
	while (!dir.empty() && dir.size() > sys.size() && dir.rfind(sys, 0) == 0) {
		const std::string found = deviceInstanceId(dir);
		if (!found.empty())
			return copyId(found, id, size);
		dir = CgParentDir(dir);
	}
	return E_FAIL;
}

std::string CgSysfsAttribute(const std::string &path)
{
	char buf[128];
	FILE *f = fopen(path.c_str(), "re");
	if (!f)
		return {};
	const size_t n = fread(buf, 1, sizeof(buf) - 1, f);
	fclose(f);
	buf[n] = 0;
	std::string value(buf);
	// hexField accepts nothing after the digits, so the line break has to go.
	while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
		value.pop_back();
	return value;
}

std::string CgRealPath(const std::string &path)
{
	char out[PATH_MAX];
	return realpath(path.c_str(), out) ? std::string(out) : std::string();
}

std::string CgBaseName(const std::string &path)
{
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CgParentDir(const std::string &path)
{
	const size_t slash = path.rfind('/');
	// "/sys" yields an empty string rather than "/", which lets a loop climbing through parents
	// end.
	return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}
