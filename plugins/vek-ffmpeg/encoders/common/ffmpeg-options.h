#pragma once

/* Encoder option texts as the settings carry them: "name=value" words
 * separated by spaces. */

#include <string>
#include <vector>

struct ffmpeg_option {
	std::string name;
	std::string value;
};

struct ffmpeg_options {
	std::vector<ffmpeg_option> options;
	/* words that are not name=value with both parts present, in order */
	std::vector<std::string> ignored_words;
};

/* Splits at single spaces, empty words dropped. A word is an option when it
 * does not start with "=", holds an "=" and has at least one character after
 * the first one; the name is what precedes it. A null text gives nothing.
 * Pure function: any thread. */
ffmpeg_options ffmpeg_options_parse(const char *text);
