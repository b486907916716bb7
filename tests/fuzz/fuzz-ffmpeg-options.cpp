/* Encoder option texts as settings files carry them: every word lands in
 * exactly one of the two lists, and options are well formed. */

#include "fuzz-common.hpp"

#include <ffmpeg-options.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text = fuzz::text(data, size);
	const ffmpeg_options parsed = ffmpeg_options_parse(text.c_str());

	size_t words = 0, bytes = 0;
	for (size_t pos = 0; pos <= text.size();) {
		size_t space = text.find(' ', pos);
		if (space == std::string::npos)
			space = text.size();
		if (space > pos) {
			words++;
			bytes += space - pos;
		}
		pos = space + 1;
	}

	size_t seen = 0;
	for (const ffmpeg_option &o : parsed.options) {
		if (o.name.empty() || o.value.empty() || o.name.find('=') != std::string::npos ||
		    (o.name + o.value).find(' ') != std::string::npos)
			__builtin_trap();
		seen += o.name.size() + 1 + o.value.size();
	}
	for (const std::string &w : parsed.ignored_words) {
		if (w.empty() || w.find(' ') != std::string::npos)
			__builtin_trap();
		seen += w.size();
	}
	if (parsed.options.size() + parsed.ignored_words.size() != words || seen != bytes)
		__builtin_trap();
	return 0;
}
