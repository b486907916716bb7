#pragma once

/* The words of the "x264opts" setting: name=value pairs handed to the
 * library, and the words that are not such pairs. */

#include <vector>

struct x264_option {
	/* owned copy of the text before the first '=' */
	char *name;
	/* the rest of the word, pointing into the word list */
	const char *value;
};

struct x264_options {
	std::vector<x264_option> options;
	std::vector<const char *> ignored_words;
	/* strlist_split result: owns every word */
	char **words = nullptr;

	x264_options() = default;
	x264_options(const x264_options &) = delete;
	x264_options &operator=(const x264_options &) = delete;
	~x264_options();
};

/* Splits at spaces (not tabs), dropping empty words. A null or empty text
 * gives nothing. */
void parse_x264_options(x264_options &out, const char *text);
