/* Whole-file reads and writes, the safe write, path helpers and locale-free
 * number texts. */

#include "platform.h"
#include "platform-internal.hpp"
#include "base.h"
#include "bmem.h"
#include "dstr.h"
#include "text-helpers.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using vek_text::utf8_bom;
using vek_text::with_extension;

FILE *os_fopen(const char *path, const char *mode)
{
	if (!path || !mode)
		return nullptr;
	return fopen(path, mode);
}

// Measures by seeking to the end, then puts the position back so that a caller in the middle of
// reading is not disturbed. It therefore needs a seekable stream.
int64_t os_fgetsize(FILE *file)
{
	if (!file)
		return -1;
	int64_t cur = ftello(file);
	if (cur < 0 || fseeko(file, 0, SEEK_END) != 0)
		return -1;
	int64_t size = ftello(file);
	if (fseeko(file, cur, SEEK_SET) != 0)
		return -1;
	return size;
}

int os_fseeki64(FILE *file, int64_t offset, int origin)
{
	return fseeko(file, offset, origin);
}

int64_t os_ftelli64(FILE *file)
{
	return ftello(file);
}

int os_stat(const char *file, struct stat *st)
{
	if (!file || !st)
		return -1;
	return stat(file, st);
}

int64_t os_get_file_size(const char *path)
{
	// A null path also ends up here as -1, because os_fopen refuses it.
	FILE *f = os_fopen(path, "rb");
	if (!f)
		return -1;
	int64_t size = os_fgetsize(f);
	fclose(f);
	return size;
}

namespace vek_platform
{

/* Only a regular file's size is worth trusting: a folder opens too, and its
 * end lies far beyond anything that could be allocated. A file too large for
 * memory reads as unreadable rather than ending the process. */
std::string read_whole_file(FILE *file)
{
	std::string data;
	struct stat st;
	if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
		return data;
	// The size is that of the whole file, so the stream is rewound to match it, wherever the
	// caller had left it.
	int64_t size = os_fgetsize(file);
	if (size <= 0 || os_fseeki64(file, 0, SEEK_SET) != 0)
		return data;
	try {
		data.resize((size_t)size);
	} catch (const std::exception &) {
		return std::string();
	}
	// Trims to what was actually read, in case the file shrank after it was measured or the read
	// stopped early.
	data.resize(fread(data.data(), 1, data.size(), file));
	return data;
}

/* Write errors only show at the flush or the close for buffered streams, so
 * every step is checked; sync also pushes the data to the disk. */
bool write_file(const char *path, const char *str, size_t len, bool marker, bool sync)
{
	// Null text is fine with a length of 0; the result is then an empty file, or one holding just
	// the marker.
	if (!path || (len && !str))
		return false;

	FILE *f = os_fopen(path, "wb");
	if (!f)
		return false;

	bool ok = true;
	if (marker)
		ok = fwrite(utf8_bom, 1, sizeof(utf8_bom), f) == sizeof(utf8_bom);
	if (ok && len)
		ok = fwrite(str, 1, len, f) == len;
	if (ok)
		ok = fflush(f) == 0;
	if (ok && sync)
		ok = fsync(fileno(f)) == 0;
	// The stream must be closed even after an earlier error, so this does not depend on ok.
	if (fclose(f) != 0)
		ok = false;
	return ok;
}

} // namespace vek_platform

using namespace vek_platform;

size_t os_fread_utf8(FILE *file, char **pstr)
{
	if (!pstr)
		return 0;
	*pstr = nullptr;
	if (!file)
		return 0;

	std::string data = read_whole_file(file);
	// A leading byte order mark is dropped. A file of 3 bytes or fewer that holds nothing else
	// leaves *pstr null, the same as an empty file.
	size_t skip = data.size() >= 3 && memcmp(data.data(), utf8_bom, 3) == 0 ? 3 : 0;
	if (data.size() > skip)
		*pstr = bstrdup_n(data.data() + skip, data.size() - skip);
	return 0;
}

char *os_quick_read_utf8_file(const char *path)
{
	FILE *f = os_fopen(path, "rb");
	if (!f)
		return nullptr;
	// Remains null when the file is empty or unreadable, so the caller cannot tell these from a
	// file that failed to open.
	char *str = nullptr;
	os_fread_utf8(f, &str);
	fclose(f);
	return str;
}

bool os_quick_write_utf8_file(const char *path, const char *str, size_t len, bool marker)
{
	return write_file(path, str, len, marker, false);
}

bool os_quick_write_utf8_file_safe(const char *path, const char *str, size_t len, bool marker,
				   const char *temp_ext, const char *backup_ext)
{
	// The temporary extension is required because the new content is first written beside the
	// target, never into it.
	if (!temp_ext || !*temp_ext) {
		blog(LOG_ERROR, "os_quick_write_utf8_file_safe: invalid temporary "
				"extension specified");
		return false;
	}
	if (!path || !*path)
		return false;

	const std::string temp_path = with_extension(path, temp_ext);

	/* The temporary file reaches the disk before it may replace the target,
	 * so a crash leaves either the old or the new content. */
	if (!write_file(temp_path.c_str(), str, len, marker, true)) {
		blog(LOG_ERROR, "os_quick_write_utf8_file_safe: failed to write to %s",
		     temp_path.c_str());
		// Removes whatever part was written; the target has not been touched yet.
		unlink(temp_path.c_str());
		return false;
	}

	std::string backup_path;
	if (backup_ext && *backup_ext)
		backup_path = with_extension(path, backup_ext);

	// A null backup tells os_safe_replace to keep no copy of the old content.
	if (os_safe_replace(path, temp_path.c_str(),
			    backup_path.empty() ? nullptr : backup_path.c_str()) != 0) {
		unlink(temp_path.c_str());
		return false;
	}
	return true;
}

const char *os_get_path_extension(const char *path)
{
	if (!path || !*path)
		return nullptr;

	const char *dot = strrchr(path, '.');
	if (!dot)
		return nullptr;
	// A dot followed by a separator belongs to a folder name: "a.b/c" has no extension, while
	// "a/b.txt" gives ".txt". The result points into path and includes the dot.
	for (const char *p = dot + 1; *p; p++) {
		if (*p == '/' || *p == '\\')
			return nullptr;
	}
	return dot;
}

static int mkdirs_in_place(std::string &path)
{
	// The full path is tried first, so the usual case of an existing parent costs one call. Here 0
	// means created and 1 means already there.
	int ret = os_mkdir(path.c_str());
	if (ret == 0 || ret == 1)
		return ret;

	size_t slash = path.rfind('/');
	// No parent is left to create: the path is a single name, or sits directly under the root.
	if (slash == std::string::npos || slash == 0)
		return -1;

	// Cutting the string at the slash yields the parent. For "a/b/c" with only "a" present, the
	// recursion creates "a/b" and the last call below then creates "a/b/c". The slash has to be
	// restored before that.
	path[slash] = 0;
	std::string parent(path.c_str());
	int parent_ret = mkdirs_in_place(parent);
	path[slash] = '/';

	if (parent_ret != 0 && parent_ret != 1)
		return -1;
	return os_mkdir(path.c_str());
}

int os_mkdirs(const char *dir)
{
	if (!dir)
		return -1;
	std::string path = dir;
	for (char &c : path) {
		if (c == '\\')
			c = '/';
	}
	return mkdirs_in_place(path);
}

/* Replaces the first occurrence of from in buf (of the given capacity) by to. */
static bool replace_first(char *buf, size_t size, const char *from, const char *to)
{
	char *pos = strstr(buf, from);
	if (!pos)
		return true;
	size_t from_len = strlen(from), to_len = strlen(to);
	size_t tail = strlen(pos + from_len);
	// Using >= keeps one byte for the terminator. On failure buf is unchanged.
	if ((size_t)(pos - buf) + to_len + tail >= size)
		return false;
	// The tail moves first, terminator included, since a longer replacement would otherwise
	// overwrite it. The regions can overlap, which memcpy does not allow.
	memmove(pos + to_len, pos + from_len, tail + 1);
	memcpy(pos, to, to_len);
	return true;
}

int os_dtostr(double value, char *dst, size_t size)
{
	if (!dst || !size)
		return -1;

	// 17 significant digits are enough for a double to survive the trip to text and back.
	int ret = snprintf(dst, size, "%.17g", value);
	if (ret < 0 || (size_t)ret >= size)
		return -1;

	// snprintf follows the current locale, so "0,5" must become "0.5" before the checks below look
	// for a point.
	const char *point = localeconv()->decimal_point;
	if (point && *point && strcmp(point, ".") != 0 && !replace_first(dst, size, point, "."))
		return -1;

	size_t len = strlen(dst);
	char *e = strchr(dst, 'e');
	// A whole number gets ".0" so that it still reads as a real number: 5 becomes "5.0" and 3 is
	// returned.
	if (!strchr(dst, '.') && !e) {
		if (len + 3 >= size)
			return -1;
		memcpy(dst + len, ".0", 3);
		return (int)(len + 2);
	}

	// Makes exponents uniform by dropping a plus sign and leading zeros: "1e+20" becomes "1e20",
	// and "e-05" becomes "e-5".
	if (e) {
		char *digits = e + 1;
		if (*digits == '+')
			memmove(digits, digits + 1, strlen(digits));
		else if (*digits == '-')
			digits++;
		size_t zeros = 0;
		// Needs another character after the zero, so the last digit survives even if it is 0.
		while (digits[zeros] == '0' && digits[zeros + 1])
			zeros++;
		if (zeros)
			memmove(digits, digits + zeros, strlen(digits + zeros) + 1);
	}
	return (int)strlen(dst);
}

double os_strtod(const char *str)
{
	if (!str)
		return 0.0;

	char buf[64];
	snprintf(buf, sizeof(buf), "%s", str);

	// strtod expects the locale's decimal point, so the "." is swapped in the local copy; the
	// caller's text stays as it is.
	const char *point = localeconv()->decimal_point;
	if (point && *point && strcmp(point, ".") != 0)
		replace_first(buf, sizeof(buf), ".", point);
	return strtod(buf, nullptr);
}
