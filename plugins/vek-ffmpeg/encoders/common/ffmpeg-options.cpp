/*
 * Cuts the text through views and copies each word out as an option or an ignored word, so the
 * result does not depend on the caller's text.
 */
#include "ffmpeg-options.h"

#include <string_view>

ffmpeg_options ffmpeg_options_parse(const char *text)
{
	ffmpeg_options out;
	if (!text)
		return out;

	std::string_view rest(text);
	while (!rest.empty()) {
		const size_t space = rest.find(' ');
		const std::string_view word = rest.substr(0, space);
		rest =
		    space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
		if (word.empty())
			continue;

		// "a=b=c" gives "a" and "b=c".
		const size_t eq = word.find('=');
		if (eq == 0 || eq == std::string_view::npos || eq + 1 == word.size())
			out.ignored_words.emplace_back(word);
		else
			out.options.push_back(
			    {std::string(word.substr(0, eq)), std::string(word.substr(eq + 1))});
	}
	return out;
}
