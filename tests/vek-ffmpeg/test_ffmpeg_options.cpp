/* Encoder option texts: which words become options and which are ignored. */

#include "encoders/common/ffmpeg-options.h"

#include <gtest/gtest.h>

namespace
{

struct OptionCase {
	const char *text;
	std::vector<std::pair<std::string, std::string>> options;
	std::vector<std::string> ignored;
};

TEST(FFmpegOptions, WordsSplitIntoOptionsAndIgnoredWords)
{
	const OptionCase cases[] = {
	    {nullptr, {}, {}},
	    {"", {}, {}},
	    {"    ", {}, {}},
	    {"crf=30 tune= =x foo", {{"crf", "30"}}, {"tune=", "=x", "foo"}},
	    /* only the first "=" separates; doubled spaces make no empty words */
	    {"  x264-params=keyint=60:bframes=0  preset=slow ",
	     {{"x264-params", "keyint=60:bframes=0"}, {"preset", "slow"}},
	     {}},
	    {"a==b = b=c", {{"a", "=b"}, {"b", "c"}}, {"="}},
	};
	for (const OptionCase &c : cases) {
		SCOPED_TRACE(c.text ? c.text : "(null)");
		const ffmpeg_options parsed = ffmpeg_options_parse(c.text);
		std::vector<std::pair<std::string, std::string>> got;
		for (const ffmpeg_option &o : parsed.options)
			got.emplace_back(o.name, o.value);
		EXPECT_EQ(got, c.options);
		EXPECT_EQ(parsed.ignored_words, c.ignored);
	}
}

} // namespace
