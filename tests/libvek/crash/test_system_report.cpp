/*
 * Checks the logged system report against values read separately from the same machine:
 * /proc/cpuinfo, /etc/os-release, uname, sysconf and the effective user id. The processor and
 * distribution checks are skipped when their file yields no name. A second test covers small
 * start-up helpers and the lookup of data files.
 */
#include "../platform/test_util.hpp"

#include <util/bmem.h>
#include <util/platform.h>
#include <util/system-report.h>

#include <filesystem>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{

// Takes the first "model name" line and skips the colon and the one space after it; empty if no
// line matches.
std::string cpuinfo_model()
{
	std::ifstream f("/proc/cpuinfo");
	std::string line;
	while (std::getline(f, line))
		if (line.rfind("model name", 0) == 0)
			return line.substr(line.find(':') + 2);
	return {};
}

std::string pretty_name()
{
	std::ifstream f("/etc/os-release");
	std::string line;
	while (std::getline(f, line))
		if (line.rfind("PRETTY_NAME=", 0) == 0) {
			std::string value = line.substr(12);
			// PRETTY_NAME="Some Linux 1" leaves the quotes in value; dropping the first and last
			// character gives Some Linux 1.
			if (value.size() >= 2 && value.front() == '"')
				value = value.substr(1, value.size() - 2);
			return value;
		}
	return {};
}

} // namespace

TEST(SystemReport, LogsWhatLinuxTells)
{
	vek_test::LogCapture log;
	log_system_info();
	// Captured lines start with their level, so searching with this prefix checks the level as
	// well as the text.
	const std::string info = std::to_string(LOG_INFO) + ":";

	std::string model = cpuinfo_model();
	if (!model.empty()) {
		EXPECT_NE(log.lines.find(info + "CPU Name: " + model + "\n"), std::string::npos)
		    << log.lines;
	}

	char cores[128];
	snprintf(cores, sizeof(cores), "Physical Cores: %d, Logical Cores: %d",
		 os_get_physical_cores(), os_get_logical_cores());
	EXPECT_NE(log.lines.find(info + cores + "\n"), std::string::npos) << log.lines;

	unsigned long total = 0, free_mb = 0;
	size_t memory = log.lines.find(info + "Physical Memory: ");
	ASSERT_NE(memory, std::string::npos) << log.lines;
	ASSERT_EQ(sscanf(log.lines.c_str() + memory + info.size(),
			 "Physical Memory: %luMB Total, %luMB Free\n", &total, &free_mb),
		  2);
	// Bytes shifted right by 20 give whole megabytes: 4194304 pages of 4096 bytes make 16384. The
	// casts keep the product in 64 bits.
	EXPECT_EQ(total, (unsigned long)(((uint64_t)sysconf(_SC_PHYS_PAGES) *
					  (uint64_t)sysconf(_SC_PAGESIZE)) >>
					 20));
	EXPECT_GT(free_mb, 0u);
	EXPECT_LE(free_mb, total);

	struct utsname names;
	ASSERT_EQ(uname(&names), 0);
	EXPECT_NE(log.lines.find(info + "Kernel Version: Linux " + names.release + "\n"),
		  std::string::npos)
	    << log.lines;

	std::string distribution = pretty_name();
	if (!distribution.empty()) {
		EXPECT_NE(log.lines.find(info + "Distribution: " + distribution + "\n"),
			  std::string::npos)
		    << log.lines;
	}

	EXPECT_NE(log.lines.find(info + "Running as administrator: " +
				 (geteuid() == 0 ? "true" : "false") + "\n"),
		  std::string::npos)
	    << log.lines;

	/* Nothing about facilities only Windows has. */
	for (const char *word : {"Windows", "Aero", "Game", "Sec. Software"})
		EXPECT_EQ(log.lines.find(word), std::string::npos) << word;
}

TEST(SystemReport, StartUpHelpers)
{
	EXPECT_STREQ(module_file_extension(), ".so");
	EXPECT_TRUE(com_initialize());

	/* Data files lie in the runnable tree beside the core library. */
	char *found = find_libvek_data_file(".gitkeep");
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(std::filesystem::canonical(found),
		  std::filesystem::canonical(VEK_TEST_RUNDIR "/data/libvek/.gitkeep"));
	// The returned path belongs to the caller; a failed lookup gives null and leaves nothing to
	// free.
	bfree(found);

	EXPECT_EQ(find_libvek_data_file("no-such.effect"), nullptr);
	EXPECT_EQ(find_libvek_data_file(nullptr), nullptr);
}
