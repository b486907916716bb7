#pragma once

/* The text a source shows, from its settings or a file: the last lines of a
 * chat log, wide text with its closing line feed, and case transforms. Pure
 * functions, any thread. */

#include <locale.h>
#include <string>

namespace textcontent
{

enum Transform { TransformNone = 0, TransformUpper = 1, TransformLower = 2, TransformStart = 3 };

/* The last `lines` lines of text: counted back over line feeds that another
 * character follows, so a line feed at the very end opens no line. The whole
 * text when lines is not above 0 or it has fewer. */
std::string last_lines(const std::string &text, int lines);

/* UTF-8 to wide text; malformed bytes become U+FFFD. */
std::wstring widen(const std::string &text);

/* Text typed in the settings: always gains a line feed when not empty. */
std::wstring from_settings(const std::string &text, bool chatlog, int lines);
/* Text read from a file: gains a line feed only when it lacks one. */
std::wstring from_file(const std::string &text, bool chatlog, int lines);

/* Applies the transform with the character classes of loc. */
void apply_case(std::wstring &text, int transform, locale_t loc);

/* The C library locale for a program locale such as "en-US": its UTF-8
 * form ("en_US.UTF-8"), else "C.UTF-8". Free it with freelocale. */
locale_t make_ctype_locale(const char *program_locale);

} // namespace textcontent
