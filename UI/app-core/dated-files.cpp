/*
 * Builds file names from a date and time and reads them back as one number, so that ages compare
 * as plain integers. This works because the parts run from year to second and those after the year
 * are padded to two digits. FindNewestDatedFile passes the names of a folder through the parser
 * and keeps the largest.
 */
#include "app-core/dated-files.hpp"
#include "app-core/user-dirs.hpp"

#include <util/platform.h>

#include <cctype>
#include <cstdio>

using namespace std;

bool FormatDatedFileName(char *out, size_t size, const struct tm &t, const char *extension,
			 bool noSpace)
{
	int len =
	    snprintf(out, size, "%d-%02d-%02d%c%02d-%02d-%02d.%s", t.tm_year + 1900, t.tm_mon + 1,
		     t.tm_mday, noSpace ? '_' : ' ', t.tm_hour, t.tm_min, t.tm_sec, extension);
	// snprintf returns the length it needed, so a result equal to size already means a cut name.
	return len > 0 && (size_t)len < size;
}

string DatedFileName(const char *extension, bool noSpace)
{
	return DatedFileName(time(nullptr), extension, noSpace);
}

string DatedFileName(time_t when, const char *extension, bool noSpace)
{
	struct tm local;
	localtime_r(&when, &local);
	char name[128];
	FormatDatedFileName(name, sizeof(name), local, extension, noSpace);
	return name;
}

namespace
{

/* Base tokens as the core's lexer makes them: a run of letters, a run of
 * digits, or one other character; white space is skipped. */
enum class Tok { None, Letters, Digits, Other };

struct Token {
	Tok type = Tok::None;
	const char *start = nullptr;
	size_t len = 0;
};

Token next_token(const char *&p)
{
	while (*p && isspace((unsigned char)*p))
		p++;
	Token t;
	t.start = p;
	if (!*p)
		return t;
	if (isalpha((unsigned char)*p)) {
		t.type = Tok::Letters;
		while (isalpha((unsigned char)*p))
			p++;
	} else if (isdigit((unsigned char)*p)) {
		t.type = Tok::Digits;
		while (isdigit((unsigned char)*p))
			p++;
	} else {
		t.type = Tok::Other;
		p++;
	}
	t.len = (size_t)(p - t.start);
	return t;
}

} // namespace

// Checks the tokens against the pattern and appends each digit to one decimal value: "2024-03-05
// 14-07-09.txt" gives 20240305140709. Nothing after the seconds is read, so the extension does not
// matter.
uint64_t ParseDatedFileName(bool hasPrefix, const char *name)
{
	if (!name)
		return 0;

	const char *p = name;
	if (hasPrefix && next_token(p).type != Tok::Letters)
		return 0;

	/* year - month - day hour - minute - second */
	static const char pattern[] = "d-d-dd-d-d";
	uint64_t value = 0;
	// The "dd" in the middle is day and hour: white space ends the first run of digits and
	// next_token skips it.
	for (const char *step = pattern; *step; step++) {
		Token t = next_token(p);
		if (*step == '-') {
			if (t.type != Tok::Other || *t.start != '-')
				return 0;
			continue;
		}
		if (t.type != Tok::Digits)
			return 0;
		for (size_t i = 0; i < t.len; i++) {
			uint64_t digit = (uint64_t)(t.start[i] - '0');
			// Tested before multiplying, because unsigned overflow would wrap unnoticed; runs of
			// digits may have any length.
			if (value > (UINT64_MAX - digit) / 10)
				return 0;
			value = value * 10 + digit;
		}
	}
	return value;
}

void FindNewestDatedFile(bool hasPrefix, const char *folder, string &name)
{
	char path[512];
	if (GetConfigPath(path, sizeof(path), folder) <= 0)
		return;
	os_dir_t *dir = os_opendir(path);
	if (!dir)
		return;

	uint64_t best = 0;
	while (struct os_dirent *entry = os_readdir(dir)) {
		if (entry->directory || entry->name[0] == '.')
			continue;
		uint64_t number = ParseDatedFileName(hasPrefix, entry->name);
		// best starts at 0, the parser's answer for undated names, so those can never win.
		if (number > best) {
			best = number;
			name = entry->name;
		}
	}
	os_closedir(dir);
}
