#pragma once

/* Dated file names ("2024-03-05 14-07-09.txt", crash reports with "Crash "
 * in front) and their parsing. The parser neither allocates nor locks, so the
 * crash handler uses it too. */

#include <cstdint>
#include <ctime>
#include <string>

/* Local time of the call; a blank or "_" between date and time. */
std::string DatedFileName(const char *extension, bool noSpace);
/* The same for the local time of when. */
std::string DatedFileName(time_t when, const char *extension, bool noSpace);

/* Writes the name for the broken-down time into out (at least 64 bytes);
 * false when it does not fit. Async-signal-safe. */
bool FormatDatedFileName(char *out, size_t size, const struct tm &t, const char *extension,
			 bool noSpace);

/* The fourteen digits of the date and time as one number; 0 when the name is
 * no dated name. With hasPrefix a leading word (such as "Crash") is
 * dropped. Async-signal-safe. */
uint64_t ParseDatedFileName(bool hasPrefix, const char *name);

/* The folder's dated file with the largest number; name is left as it is
 * when there is none. folder is relative to the configuration root. */
void FindNewestDatedFile(bool hasPrefix, const char *folder, std::string &name);
