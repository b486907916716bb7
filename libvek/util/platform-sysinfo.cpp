/* Processor, memory and process figures from /proc and /sys, and the
 * Windows-only queries, which find nothing here. */

#include "platform.h"
#include "bmem.h"

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

/* ------------------------------------------------------------------------- */
/* Windows version, file versions and the registry */

char win_release_id[256] = "unavailable";

// Null is accepted; otherwise the whole structure is cleared, so a caller reads zeros rather than
// leftover memory.
void get_win_ver(struct win_version_info *info)
{
	if (info)
		*info = {};
}

uint32_t get_win_ver_int(void)
{
	return 0;
}

// Always fails and leaves info untouched, so a caller must test the result before reading the
// structure.
bool get_dll_ver(const wchar_t *lib, struct win_version_info *info)
{
	(void)lib;
	(void)info;
	return false;
}

uint32_t get_reg_dword(void *hkey, const wchar_t *sub_key, const wchar_t *value_name,
		       struct reg_dword *info)
{
	(void)hkey;
	(void)sub_key;
	(void)value_name;
	/* The key cannot be opened: the open status is "file not found" (2). */
	if (info) {
		info->status = 2;
		info->size = 0;
		info->value = 0;
	}
	// Zero is returned whether or not info was given; only the status in info tells a key that was
	// not found from a stored value of 0.
	return 0;
}

/* ------------------------------------------------------------------------- */
/* Processor counts */

/* Parses a CPU list such as "0-3,6,8-9". */
static std::vector<int> parse_cpu_list(const std::string &text)
{
	// Numbers come out in text order and duplicates are kept: "0-3,6" gives 0, 1, 2, 3, 6. A piece
	// that holds no leading number adds nothing.
	std::vector<int> cpus;
	std::stringstream ss(text);
	std::string range;
	while (std::getline(ss, range, ',')) {
		int first = 0, last = 0;
		// The range form must be tried first, since "%d" alone also matches "0-3" and would keep
		// just the 0.
		if (sscanf(range.c_str(), "%d-%d", &first, &last) == 2) {
			// The second condition caps one range at 65536 entries, so a garbled upper bound
			// cannot fill memory.
			for (int i = first; i <= last && i - first < 65536; i++)
				cpus.push_back(i);
		} else if (sscanf(range.c_str(), "%d", &first) == 1) {
			cpus.push_back(first);
		}
	}
	return cpus;
}

static bool read_first_line(const std::string &path, std::string &line)
{
	std::ifstream f(path);
	return f && std::getline(f, line);
}

// Zero means unknown, which the fallback in get_core_counts relies on.
struct core_counts {
	int physical = 0;
	int logical = 0;
};

static core_counts counts_from_sys()
{
	core_counts counts;
	std::string online;
	if (!read_first_line("/sys/devices/system/cpu/online", online))
		return counts;

	// Core numbers may repeat between packages, so a core is identified by the pair. Hardware
	// threads of one core share a pair and collapse in the set: 2 packages with 4 cores of 2
	// threads each give 16 logical but 8 physical.
	std::set<std::pair<std::string, std::string>> cores;
	for (int cpu : parse_cpu_list(online)) {
		std::string base =
		    "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
		std::string package, core;
		// A processor without readable topology is left out of both counts, so the two stay
		// consistent with each other.
		if (!read_first_line(base + "physical_package_id", package) ||
		    !read_first_line(base + "core_id", core))
			continue;
		cores.emplace(package, core);
		counts.logical++;
	}
	counts.physical = (int)cores.size();
	return counts;
}

static core_counts counts_from_cpuinfo()
{
	core_counts counts;
	std::ifstream f("/proc/cpuinfo");
	std::set<std::pair<std::string, std::string>> cores;
	// Stays "0" when the listing has no "physical id" lines. Otherwise it carries the package over
	// to the "core id" line that follows in the same processor block.
	std::string line, package = "0";
	while (std::getline(f, line)) {
		size_t colon = line.find(':');
		if (colon == std::string::npos)
			continue;
		// Cuts the padding between key and colon: "core id", two tabs, ": 2" gives the key "core
		// id" and, skipping the colon and one space, the value "2".
		std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
		std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
		if (key == "processor")
			counts.logical++;
		else if (key == "physical id")
			package = value;
		else if (key == "core id")
			cores.emplace(package, value);
	}
	// Without any "core id" lines, each logical processor is taken as a core of its own.
	counts.physical = cores.empty() ? counts.logical : (int)cores.size();
	return counts;
}

/* Computed once; a failure leaves both counts 0. */
static const core_counts &get_core_counts()
{
	// Initialisation of a local static runs once even when several threads arrive together, so no
	// lock is needed. Processors brought online later are not noticed.
	static const core_counts counts = [] {
		core_counts c = counts_from_sys();
		if (!c.logical)
			c = counts_from_cpuinfo();
		// Callers get either both counts or neither, never a half-filled pair.
		if (!c.logical || !c.physical)
			c = {};
		return c;
	}();
	return counts;
}

int os_get_physical_cores(void)
{
	return get_core_counts().physical;
}

int os_get_logical_cores(void)
{
	return get_core_counts().logical;
}

/* ------------------------------------------------------------------------- */
/* Memory */

uint64_t os_get_sys_free_size(void)
{
	std::ifstream f("/proc/meminfo");
	std::string key;
	uint64_t value;
	std::string unit;
	// Each pass reads a name and a number, then drops the rest of the line, because not every line
	// has a unit. The figures are in kB, hence the factor 1024. A line that does not parse ends
	// the loop and gives 0.
	while (f >> key >> value) {
		std::getline(f, unit);
		if (key == "MemAvailable:")
			return value * 1024;
	}
	return 0;
}

bool os_get_proc_memory_usage(os_proc_memory_usage_t *usage)
{
	if (!usage)
		return false;
	std::ifstream f("/proc/self/statm");
	// The first two fields are total and resident size, counted in pages. On failure usage is not
	// written.
	uint64_t size = 0, resident = 0;
	if (!(f >> size >> resident))
		return false;
	const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
	usage->resident_size = resident * page;
	usage->virtual_size = size * page;
	return true;
}

uint64_t os_get_proc_resident_size(void)
{
	os_proc_memory_usage_t usage;
	return os_get_proc_memory_usage(&usage) ? usage.resident_size : 0;
}

uint64_t os_get_proc_virtual_size(void)
{
	os_proc_memory_usage_t usage;
	return os_get_proc_memory_usage(&usage) ? usage.virtual_size : 0;
}

/* ------------------------------------------------------------------------- */
/* CPU usage of the process */

/* Times in 100 ns units. */
struct os_cpu_usage_info {
	uint64_t last_time;
	uint64_t last_kernel_time;
	uint64_t last_user_time;
	// Taken once at the start and not refreshed by stamp, so later queries divide by the same
	// number.
	uint32_t core_count;
};

static uint64_t to_100ns(const struct timeval &tv)
{
	// One second is 10,000,000 units and one microsecond is 10, so 1.5 s becomes 15,000,000.
	return (uint64_t)tv.tv_sec * 10000000ULL + (uint64_t)tv.tv_usec * 10ULL;
}

static void stamp(os_cpu_usage_info_t *info)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	info->last_time = (uint64_t)now.tv_sec * 10000000ULL + (uint64_t)now.tv_nsec / 100ULL;

	struct rusage usage = {};
	getrusage(RUSAGE_SELF, &usage);
	info->last_kernel_time = to_100ns(usage.ru_stime);
	info->last_user_time = to_100ns(usage.ru_utime);
}

// The first stamp is the baseline for the first query. The caller owns the result and releases it
// with os_cpu_usage_info_destroy.
os_cpu_usage_info_t *os_cpu_usage_info_start(void)
{
	auto *info = static_cast<os_cpu_usage_info_t *>(bmalloc(sizeof(os_cpu_usage_info_t)));
	memset(info, 0, sizeof(*info));
	long cores = sysconf(_SC_NPROCESSORS_ONLN);
	info->core_count = cores > 0 ? (uint32_t)cores : 0;
	stamp(info);
	return info;
}

/* Two queries within one clock tick (or no known processors) give 0 rather
 * than a division by zero. */
double os_cpu_usage_info_query(os_cpu_usage_info_t *info)
{
	if (!info)
		return 0.0;

	// The old figures must be copied before stamp overwrites them. Each query thus covers the time
	// since the previous one, or since the start, and callers sharing one info shorten each
	// other's intervals.
	os_cpu_usage_info_t last = *info;
	stamp(info);

	uint64_t elapsed = info->last_time - last.last_time;
	if (!elapsed || !info->core_count)
		return 0.0;

	double used = (double)((info->last_kernel_time + info->last_user_time) -
			       (last.last_kernel_time + last.last_user_time));
	// 100 means all processors were busy: 2 s of processor time within 1 s on 4 processors is 2 /
	// 1 / 4 * 100 = 50.
	return used / (double)elapsed / (double)info->core_count * 100.0;
}

void os_cpu_usage_info_destroy(os_cpu_usage_info_t *info)
{
	bfree(info);
}
