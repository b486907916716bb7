/* Whole files in the locale's multibyte encoding, and files by wide path. */

#include "platform.h"
#include "platform-internal.hpp"
#include "bmem.h"
#include "utf8.h"

#include <string>

using namespace vek_platform;

FILE *os_wfopen(const wchar_t *path, const char *mode)
{
	if (!path || !mode)
		return nullptr;
	char *utf8 = nullptr;
	os_wcs_to_utf8_ptr(path, 0, &utf8);
	FILE *f = utf8 && *utf8 ? fopen(utf8, mode) : nullptr;
	bfree(utf8);
	return f;
}

size_t os_fread_mbs(FILE *file, char **pstr)
{
	if (!pstr)
		return 0;
	*pstr = nullptr;
	if (!file)
		return 0;

	std::string data = read_whole_file(file);
	if (data.empty())
		return 0;
	return os_mbs_to_utf8_ptr(data.c_str(), 0, pstr);
}

char *os_quick_read_mbs_file(const char *path)
{
	FILE *f = os_fopen(path, "rb");
	if (!f)
		return nullptr;
	char *str = nullptr;
	os_fread_mbs(f, &str);
	fclose(f);
	return str;
}

/* Write failures are reported, not only a file that cannot be opened. */
bool os_quick_write_mbs_file(const char *path, const char *str, size_t len)
{
	if (!path || (len && !str))
		return false;

	char *mbs = nullptr;
	size_t mbs_len = 0;
	if (len) {
		/* The multibyte conversion runs to the terminator, so it gets a
		 * terminated copy of exactly len bytes. */
		const std::string utf8(str, len);
		mbs_len = os_utf8_to_mbs_ptr(utf8.c_str(), 0, &mbs);
		/* Text the locale cannot hold converts to nothing: writing an
		 * empty file instead would lose it without a word. */
		if (!mbs_len) {
			bfree(mbs);
			return false;
		}
	}
	bool ok = write_file(path, mbs, mbs_len, false, false);
	bfree(mbs);
	return ok;
}
