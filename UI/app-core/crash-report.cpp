/*
 * Turns a crash message into a dated text file and then ends the process. Ordinary code runs
 * first: it reserves the buffer, resolves the folder and keeps the UTC offset and the log limit in
 * file-level variables, which the handler then only reads. The handler formats the report, prunes
 * the folder and creates the new file through one folder descriptor, and tells the outcome on
 * standard error. Without a folder the report itself is printed there.
 */
#include "app-core/crash-report.hpp"
#include "app-core/dated-files.hpp"
#include "app-core/user-dirs.hpp"

#include <util/base.h>
#include <util/signal-safe.hpp>
#include <util/platform.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

constexpr size_t report_size = 153600;

/* Everything the handler needs is prepared here beforehand. */
char *report_buffer = nullptr;
char crashes_folder[PATH_MAX];
long utc_offset = 0;
std::atomic<uint64_t> max_logs{0};

/* A folder that does not exist yet is made canonical through its parent. */
void resolve_crashes_folder()
{
	char path[512];
	// A failure here leaves crashes_folder as it was, so an earlier result stays in force.
	if (GetConfigPath(path, sizeof(path), "Devud/crashes") <= 0)
		return;

	char canonical[PATH_MAX];
	if (realpath(path, canonical)) {
		snprintf(crashes_folder, sizeof(crashes_folder), "%s", canonical);
		return;
	}
	std::string full(path);
	size_t slash = full.rfind('/');
	// realpath fails when the last part is missing, so only the parent is resolved and the rest is
	// put back with its slash: with "/a/link" pointing to "/b", "/a/link/crashes" becomes
	// "/b/crashes".
	if (slash != std::string::npos && realpath(full.substr(0, slash).c_str(), canonical)) {
		snprintf(crashes_folder, sizeof(crashes_folder), "%s%s", canonical,
			 full.c_str() + slash);
		return;
	}
	os_get_abs_path(path, crashes_folder, sizeof(crashes_folder));
}

/* Civil date from days since 1970-01-01, without the locking time functions. */
void civil_time(time_t seconds, struct tm &t)
{
	long long days = seconds / 86400;
	long long rem = seconds % 86400;
	// Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0 and
	// rest -1, corrected to day -1 and 86399, which is 23:59:59.
	if (rem < 0) {
		rem += 86400;
		days--;
	}
	t.tm_hour = (int)(rem / 3600);
	t.tm_min = (int)(rem % 3600 / 60);
	t.tm_sec = (int)(rem % 60);

	long long year;
	int month, day;
	signal_safe::civil_from_days(days, &year, &month, &day);
	t.tm_year = (int)(year - 1900);
	t.tm_mon = month - 1;
	t.tm_mday = day;
}

/* The folder's oldest dated report goes when it holds more than MaxLogs. */
void prune_reports(int dirfd, uint64_t limit)
{
	char oldest_name[256] = "";
	uint64_t oldest = UINT64_MAX;
	uint64_t count = 0;

	signal_safe::each_dir_entry(dirfd, [&](const char *name, unsigned char type) {
		if (name[0] == '.')
			return;
		bool dir = type == DT_DIR;
		// Some file systems do not report the entry type, so it has to be asked for.
		if (type == DT_UNKNOWN) {
			struct stat st;
			dir = fstatat(dirfd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
		}
		if (dir)
			return;
		uint64_t number = ParseDatedFileName(true, name);
		if (!number)
			return;
		count++;
		// A name too long for the buffer still counts toward the limit but cannot be the one
		// removed.
		if (number < oldest && strlen(name) < sizeof(oldest_name)) {
			oldest = number;
			strcpy(oldest_name, name);
		}
	});
	if (count > limit && oldest_name[0])
		unlinkat(dirfd, oldest_name, 0);
}

} // namespace

void InstallCrashHandler()
{
	// A repeated call keeps the first buffer. If malloc fails the pointer stays null and the
	// handler uses its static fallback, which cuts the report at 4095 characters.
	if (!report_buffer)
		report_buffer = static_cast<char *>(malloc(report_size));

	time_t now = time(nullptr);
	struct tm local;
	localtime_r(&now, &local);
	utc_offset = local.tm_gmtoff;

	resolve_crashes_folder();
}

void RefreshCrashFolder()
{
	resolve_crashes_folder();
}

void SetCrashMaxLogs(uint64_t maxLogs)
{
	max_logs = maxLogs;
}

void FrontendCrashHandler(const char *format, va_list args, void *param)
{
	(void)param;

	static char fallback[4096];
	char *report = report_buffer ? report_buffer : fallback;
	size_t size = report_buffer ? report_size : sizeof(fallback);
	vsnprintf(report, size, format, args);
	report[size - 1] = 0;

	int dirfd =
	    crashes_folder[0] ? open(crashes_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
	// One copy serves both the test and the pruning, so they see the same limit.
	uint64_t limit = max_logs;
	if (dirfd >= 0 && limit > 0)
		prune_reports(dirfd, limit);

	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	struct tm t = {};
	// The offset is added before the split, so the fields come out as local time without a time
	// zone lookup.
	civil_time(ts.tv_sec + utc_offset, t);

	char name[96] = "Crash ";
	// The six characters of "Crash " stay in front, and the size shrinks by the same six.
	FormatDatedFileName(name + 6, sizeof(name) - 6, t, "txt", false);
	char path[PATH_MAX + 100];
	snprintf(path, sizeof(path), "%s/%s", crashes_folder, name);

	size_t len = strlen(report);
	bool saved = false;
	int fd =
	    dirfd >= 0 ? openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
	if (fd >= 0) {
		saved = signal_safe::write_all(fd, report, len);
		// close stands first so that it runs even after a failed write; a failing close also
		// counts as not saved, which sends the report to standard error.
		saved = close(fd) == 0 && saved;
	}
	if (dirfd >= 0)
		close(dirfd);

	if (saved) {
		signal_safe::write_str(STDERR_FILENO,
				       "Woops, VEK has crashed!\n\nWould you like to copy the "
				       "crash log to the clipboard? The crash log will still "
				       "be saved to:\n\n");
		signal_safe::write_str(STDERR_FILENO, path);
		signal_safe::write_str(STDERR_FILENO, "\n");
	} else {
		/* The report must not be lost with the file. */
		signal_safe::write_str(STDERR_FILENO,
				       "Woops, VEK has crashed!\n\nThe crash log could not be "
				       "saved to:\n\n");
		signal_safe::write_str(STDERR_FILENO, path);
		signal_safe::write_str(STDERR_FILENO, "\n\nThe crash log follows.\n\n");
		signal_safe::write_all(STDERR_FILENO, report, len);
		signal_safe::write_str(STDERR_FILENO, "\n");
	}

	/* Exit handlers must not run in a crashed process. */
	_exit(-1);
}
