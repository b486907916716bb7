#include "platform.h"
#include "bmem.h"

#include "../vek.h"
#include "../vek-test-switches.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

/* Specifiers with their strftime format; an empty format passes the specifier
 * itself. Longer specifiers come before their prefixes. */
static const char *const filename_specs[][2] = {
    {"%CCYY", "%Y"}, {"%YY", "%y"}, {"%MM", "%m"}, {"%DD", "%d"}, {"%hh", "%H"}, {"%mm", "%M"},
    {"%ss", "%S"},   {"%%", "%%"},  {"%a", ""},    {"%A", ""},    {"%b", ""},    {"%B", ""},
    {"%d", ""},      {"%H", ""},    {"%I", ""},    {"%m", ""},    {"%M", ""},    {"%p", ""},
    {"%S", ""},      {"%y", ""},    {"%Y", ""},    {"%z", ""},    {"%Z", ""},
};

static bool has_non_space_char(const char *str)
{
	for (; *str; str++)
		if (*str != ' ')
			return true;
	return false;
}

static bool spec_at(const std::string &text, size_t pos, const char *spec)
{
	return text.compare(pos, strlen(spec), spec) == 0;
}

/* The conversion for one fixed specifier at pos, or false when none starts
 * there. */
static bool convert_fixed(const std::string &text, size_t pos, const struct vek_video_info &ovi,
			  time_t now, char *buf, size_t size, size_t *spec_len)
{
	if (spec_at(text, pos, "%FPS")) {
		if (ovi.fps_den < 2)
			snprintf(buf, size, "%u", ovi.fps_num);
		else
			snprintf(buf, size, "%.2f", (double)ovi.fps_num / (double)ovi.fps_den);
		*spec_len = 4;
	} else if (spec_at(text, pos, "%CRES")) {
		snprintf(buf, size, "%ux%u", ovi.base_width, ovi.base_height);
		*spec_len = 5;
	} else if (spec_at(text, pos, "%ORES")) {
		snprintf(buf, size, "%ux%u", ovi.output_width, ovi.output_height);
		*spec_len = 5;
	} else if (spec_at(text, pos, "%VF")) {
		snprintf(buf, size, "%s", get_video_format_name(ovi.output_format));
		*spec_len = 3;
	} else if (spec_at(text, pos, "%s")) {
		snprintf(buf, size, "%lld", (long long)now);
		*spec_len = 2;
	} else {
		return false;
	}
	return true;
}

/* Cuts a name of 256 bytes or more so that it ends in "." and the extension
 * and stays within 255 bytes, the stem cut before a UTF-8 continuation byte so
 * no character is split. */
static void limit_name_length(std::string &name, size_t suffix_len)
{
	const size_t max_len = 255;
	if (name.size() <= max_len)
		return;

	size_t keep;
	std::string suffix;
	if (suffix_len <= max_len) {
		suffix = name.substr(name.size() - suffix_len);
		keep = max_len - suffix_len;
	} else {
		keep = max_len;
	}
	while (keep > 0 && ((unsigned char)name[keep] & 0xC0) == 0x80)
		keep--;
	name.resize(keep);
	name += suffix;
}

/* Called from any thread; reads the video settings under the core's own
 * rules. */
char *os_generate_formatted_filename(const char *extension, bool space, const char *format)
{
	const struct vek_test_switches *test = test_switches();
	os_time_func_t clock = test ? test->filename_clock.load() : nullptr;
	const time_t now = clock ? clock() : time(nullptr);
	struct tm cur_time = {};
	localtime_r(&now, &cur_time);

	/* Without video the settings stay zeroed, so "%FPS" gives "0", the
	 * sizes "0x0" and the format "None". */
	struct vek_video_info ovi = {};
	if (!vek_get_video_info(&ovi))
		ovi = {};

	std::string text = format ? format : "";
	size_t pos = 0;
	char convert[128] = {};

	while (pos < text.size()) {
		for (const auto &spec : filename_specs) {
			if (convert[0])
				break;
			if (!spec_at(text, pos, spec[0]))
				continue;
			const char *fmt = spec[1][0] ? spec[1] : spec[0];
			if (strftime(convert, sizeof(convert), fmt, &cur_time) == 0)
				convert[0] = 0;
			if (convert[0] && has_non_space_char(convert))
				text.replace(pos, strlen(spec[0]), convert);
		}

		size_t spec_len = 0;
		if (!convert[0] &&
		    convert_fixed(text, pos, ovi, now, convert, sizeof(convert), &spec_len))
			text.replace(pos, spec_len, convert);

		if (convert[0]) {
			pos += strlen(convert);
			convert[0] = 0;
		} else if (text[pos] == '%') {
			text.erase(pos, 1);
		} else {
			pos++;
		}
	}

	if (!space)
		for (char &c : text)
			if (c == ' ')
				c = '_';

	const size_t ext_len = extension ? strlen(extension) : 0;
	text += '.';
	if (ext_len)
		text += extension;
	limit_name_length(text, ext_len + 1);

	char *result = (char *)bmalloc(text.size() + 1);
	memcpy(result, text.c_str(), text.size() + 1);
	return result;
}
