/*
 * Collects facts about the machine from /proc/cpuinfo, os-release, uname and sysconf and logs
 * them, and derives the plug-in and data paths from where this library was loaded. The text
 * lookups return an empty string when a source or key is absent, and the logging function then
 * leaves out the CPU name, CPU speed or distribution line. Both path functions build on
 * install_root, so they follow the library when the whole tree is moved.
 */
#include "system-report.h"
#include "system-info-internal.hpp"
#include "base.h"
#include "bmem.h"
#include "dstr.h"
#include "platform.h"
#include "../vek-core.h"

#include <dlfcn.h>
#include <fstream>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace vek_sysinfo
{

// Line-end characters are stripped only at the back. For "\tIntel \r" first is 1 and last is 5,
// giving the 5 characters "Intel".
static std::string trim(const std::string &text)
{
	size_t first = text.find_first_not_of(" \t");
	size_t last = text.find_last_not_of(" \t\r\n");
	return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

/* The value of the first "key : value" line of /proc/cpuinfo with this key. */
static std::string cpuinfo_value(const char *key)
{
	std::ifstream f("/proc/cpuinfo");
	std::string line;
	while (std::getline(f, line)) {
		// The first colon splits the line, so a value may contain colons itself.
		size_t colon = line.find(':');
		if (colon != std::string::npos && trim(line.substr(0, colon)) == key)
			return trim(line.substr(colon + 1));
	}
	return {};
}

std::string cpu_name()
{
	return cpuinfo_value("model name");
}

long cpu_mhz()
{
	std::string mhz = cpuinfo_value("cpu MHz");
	return mhz.empty() ? 0 : (long)os_strtod(mhz.c_str());
}

/* A value of os-release, its quotes removed. */
static std::string os_release_value(const std::string &content, const char *key)
{
	std::string prefix = std::string(key) + "=";
	size_t pos = 0;
	while (pos < content.size()) {
		size_t end = content.find('\n', pos);
		if (end == std::string::npos)
			end = content.size();
		std::string line = content.substr(pos, end - pos);
		pos = end + 1;
		// The key must stand at the line start, so looking for NAME does not stop at PRETTY_NAME.
		if (line.compare(0, prefix.size(), prefix) != 0)
			continue;
		std::string value = trim(line.substr(prefix.size()));
		// The size check keeps a lone quote character from counting as both the opening and the
		// closing one.
		if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
		    value.back() == value.front())
			value = value.substr(1, value.size() - 2);
		return value;
	}
	return {};
}

std::string distribution()
{
	std::ifstream f("/etc/os-release");
	if (!f)
		f.open("/usr/lib/os-release");
	// The extra parentheses keep this from being parsed as a function declaration. If neither file
	// opened, the content is simply empty.
	std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());

	std::string pretty = os_release_value(content, "PRETTY_NAME");
	if (!pretty.empty())
		return pretty;
	std::string name = os_release_value(content, "NAME");
	std::string version = os_release_value(content, "VERSION_ID");
	return version.empty() ? name : name + " " + version;
}

std::string kernel()
{
	struct utsname names;
	if (uname(&names) != 0)
		return "Linux";
	return std::string(names.sysname) + " " + names.release;
}

} // namespace vek_sysinfo

void log_system_info(void)
{
	std::string cpu = vek_sysinfo::cpu_name();
	if (!cpu.empty())
		blog(LOG_INFO, "CPU Name: %s", cpu.c_str());
	long mhz = vek_sysinfo::cpu_mhz();
	if (mhz > 0)
		blog(LOG_INFO, "CPU Speed: %ldMHz", mhz);

	blog(LOG_INFO, "Physical Cores: %d, Logical Cores: %d", os_get_physical_cores(),
	     os_get_logical_cores());

	long pages = sysconf(_SC_PHYS_PAGES);
	long page_size = sysconf(_SC_PAGESIZE);
	// sysconf gives -1 on failure, which must not be cast to a huge unsigned value. The product is
	// formed in 64 bits: 4194304 pages of 4096 bytes shift down to 16384MB.
	uint64_t total = pages > 0 && page_size > 0 ? (uint64_t)pages * (uint64_t)page_size : 0;
	blog(LOG_INFO, "Physical Memory: %luMB Total, %luMB Free%s", (unsigned long)(total >> 20),
	     (unsigned long)(os_get_sys_free_size() >> 20), "");

	blog(LOG_INFO, "Kernel Version: %s", vek_sysinfo::kernel().c_str());
	std::string distribution = vek_sysinfo::distribution();
	if (!distribution.empty())
		blog(LOG_INFO, "Distribution: %s", distribution.c_str());

	blog(LOG_INFO, "Running as administrator: %s", geteuid() == 0 ? "true" : "false");
}

bool com_initialize(void)
{
	return true;
}

/* The folder above the one holding the core library: the runnable tree. */
static std::string install_root()
{
	Dl_info info;
	// Asks the loader which file contains this very function; without an answer, the result is
	// relative to the working directory.
	if (!dladdr(reinterpret_cast<void *>(&install_root), &info) || !info.dli_fname)
		return "..";
	std::string dir = info.dli_fname;
	size_t slash = dir.rfind('/');
	dir = slash == std::string::npos ? "." : dir.substr(0, slash);

	slash = dir.rfind('/');
	std::string last = slash == std::string::npos ? dir : dir.substr(slash + 1);
	// The last component can be cut off only when it is a real folder name with a parent before
	// it. "/opt/vek/bin" becomes "/opt/vek", while "bin" becomes "bin/.." and "." becomes "./..".
	if (slash == std::string::npos || slash == 0 || last == "." || last == "..")
		return dir + "/..";
	return dir.substr(0, slash);
}

void core_add_default_module_paths(void)
{
	std::string root = install_root();
	// The %module% part is passed on literally, not filled in here.
	vek_add_module_path((root + "/vek-plugins").c_str(),
			    (root + "/data/vek-plugins/%module%").c_str());
}

// The caller owns the returned copy and releases it with bfree.
char *find_libvek_data_file(const char *file)
{
	if (!file)
		return nullptr;

	std::string path = install_root() + "/data/libvek/" + file;
	return os_file_exists(path.c_str()) ? bstrdup(path.c_str()) : nullptr;
}

const char *module_file_extension(void)
{
	return ".so";
}
