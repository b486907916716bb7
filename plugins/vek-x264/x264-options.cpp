#include "x264-options.h"

#include <vek.h>

#include <cstring>

x264_options::~x264_options()
{
	for (x264_option &option : options)
		bfree(option.name);
	strlist_free(words);
}

/* A word is an option when it does not begin with '=' and has at least one
 * character after its first '='. */
static bool split_option(const char *word, x264_option &out)
{
	const char *eq = strchr(word, '=');
	if (!eq || eq == word || eq[1] == '\0')
		return false;
	out.name = bstrdup_n(word, static_cast<size_t>(eq - word));
	out.value = eq + 1;
	return true;
}

void parse_x264_options(x264_options &out, const char *text)
{
	if (!text || !*text)
		return;

	out.words = strlist_split(text, ' ', false);
	if (!out.words)
		return;
	for (char **word = out.words; *word; word++) {
		x264_option option;
		if (split_option(*word, option))
			out.options.push_back(option);
		else
			out.ignored_words.push_back(*word);
	}
}
