#pragma once

/* Helpers for code that runs in a signal handler: no allocation, no lock,
 * only system calls and arithmetic. */

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace signal_safe
{

/* Writes all of text, retrying after interruptions; false when an error
 * stopped it. */
inline bool write_all(int fd, const char *text, size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, text, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		text += n;
		len -= (size_t)n;
	}
	return true;
}

inline bool write_str(int fd, const char *text)
{
	return write_all(fd, text, strlen(text));
}

/* Days since 1970-01-01 to a civil date; the time functions may lock. */
inline void civil_from_days(long long days, long long *year, int *month, int *day)
{
	days += 719468;
	long long era = (days >= 0 ? days : days - 146096) / 146097;
	long long doe = days - era * 146097;
	long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	long long mp = (5 * doy + 2) / 153;
	*day = (int)(doy - (153 * mp + 2) / 5 + 1);
	*month = (int)(mp < 10 ? mp + 3 : mp - 9);
	*year = yoe + era * 400 + (*month <= 2);
}

/* Calls entry(name, d_type) for each entry of the open folder, "." and ".."
 * included, reading with getdents64 into a buffer on the stack. */
template <class Entry> void each_dir_entry(int dirfd, Entry &&entry)
{
	struct linux_dirent64 {
		uint64_t d_ino;
		int64_t d_off;
		unsigned short d_reclen;
		unsigned char d_type;
		char d_name[];
	};

	alignas(8) char buf[4096];
	for (;;) {
		long n = syscall(SYS_getdents64, dirfd, buf, sizeof(buf));
		if (n <= 0)
			return;
		for (long offset = 0; offset < n;) {
			auto *d = reinterpret_cast<linux_dirent64 *>(buf + offset);
			offset += d->d_reclen;
			entry((const char *)d->d_name, d->d_type);
		}
	}
}

} // namespace signal_safe
