/* File names from user formats: date, time and video specifiers, with the
 * time fixed through the clock seam and the zone fixed through TZ. */

#include "video_test.hpp"

#include "test-backend-client.h"

#include <util/platform.h>

#include <cstdlib>
#include <ctime>

using namespace video_test;

namespace
{

/* 2024-05-01 11:45:07 UTC, a Wednesday; 13:45:07 in the zone below. */
constexpr time_t fixed_time = 1714563907;

/* Strict UTF-8: no stray continuation byte, no cut sequence. */
bool valid_utf8(const std::string &s)
{
	size_t i = 0;
	while (i < s.size()) {
		unsigned char c = (unsigned char)s[i];
		size_t n = c < 0x80             ? 1
			   : (c & 0xE0) == 0xC0 ? 2
			   : (c & 0xF0) == 0xE0 ? 3
			   : (c & 0xF8) == 0xF0 ? 4
						: 0;
		if (!n || i + n > s.size())
			return false;
		for (size_t k = 1; k < n; k++)
			if (((unsigned char)s[i + k] & 0xC0) != 0x80)
				return false;
		i += n;
	}
	return true;
}

time_t fixed_clock()
{
	return fixed_time;
}

/* A zone two hours east of UTC with no daylight rule, so every machine
 * formats the same. */
class FileNames : public Core
{
      protected:
	Backend backend{"vek-test-backend"};
	std::string module = backend.name();
	std::string old_tz;
	bool had_tz = false;

	void SetUp() override
	{
		if (const char *tz = getenv("TZ")) {
			had_tz = true;
			old_tz = tz;
		}
		setenv("TZ", "XYZ-2", 1);
		tzset();
		os_set_filename_clock(fixed_clock);
		Core::SetUp();
	}

	void TearDown() override
	{
		Core::TearDown();
		os_set_filename_clock(nullptr);
		if (had_tz)
			setenv("TZ", old_tz.c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
	}

	void reset(uint32_t num, uint32_t den, enum video_format format = VIDEO_FORMAT_I444)
	{
		struct vek_video_info ovi = video_info(module.c_str(), 1280, 720, 640, 360, format);
		ovi.fps_num = num;
		ovi.fps_den = den;
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	}

	static std::string name(const char *ext, bool space, const char *format)
	{
		char *out = os_generate_formatted_filename(ext, space, format);
		std::string s = out ? out : "(null)";
		bfree(out);
		return s;
	}
};

TEST_F(FileNames, EverySpecifierExpands)
{
	reset(30000, 1001);

	struct spec_case {
		const char *format;
		const char *expected;
	};
	const spec_case cases[] = {
	    {"%CCYY", "2024"},
	    {"%YY", "24"},
	    {"%MM", "05"},
	    {"%DD", "01"},
	    {"%hh", "13"},
	    {"%mm", "45"},
	    {"%ss", "07"},
	    {"%%", "%"},
	    {"%a", "Wed"},
	    {"%A", "Wednesday"},
	    {"%b", "May"},
	    {"%B", "May"},
	    {"%d", "01"},
	    {"%H", "13"},
	    {"%I", "01"},
	    {"%m", "05"},
	    {"%M", "45"},
	    {"%p", "PM"},
	    {"%S", "07"},
	    {"%y", "24"},
	    {"%Y", "2024"},
	    {"%z", "+0200"},
	    {"%Z", "XYZ"},
	    {"%FPS", "29.97"},
	    {"%CRES", "1280x720"},
	    {"%ORES", "640x360"},
	    {"%VF", "I444"},
	    {"%s", "1714563907"},
	    /* Longer specifiers win over their prefixes; case matters. */
	    {"%CCYY-%MM-%DD %hh-%mm-%ss", "2024-05-01_13-45-07"},
	    {"%mm%MM%ss%SS", "45050707S"},
	    /* A lone "%" is dropped, "%%" keeps one. */
	    {"a%qb", "aqb"},
	    {"100%", "100"},
	    {"100%%", "100%"},
	    {"%%FPS", "%FPS"},
	    {"plain", "plain"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(name("mkv", false, c.format), std::string(c.expected) + ".mkv")
		    << c.format;
}

TEST_F(FileNames, FrameRatesAndFormats)
{
	struct rate_case {
		uint32_t num, den;
		enum video_format format;
		const char *expected;
	};
	const rate_case cases[] = {
	    {30000, 1001, VIDEO_FORMAT_NV12, "29.97 NV12"},
	    {60, 1, VIDEO_FORMAT_I420, "60 I420"},
	    {120, 2, VIDEO_FORMAT_BGRA, "60.00 BGRA"},
	};
	for (const auto &c : cases) {
		reset(c.num, c.den, c.format);
		EXPECT_EQ(name("mp4", true, "%FPS %VF"), std::string(c.expected) + ".mp4") << c.num;
	}
}

TEST_F(FileNames, SpacesExtensionsAndNoVideo)
{
	/* Video is not reset in this test: the video specifiers read zeroes. */
	EXPECT_EQ(name("flv", false, "%FPS %CRES %ORES %VF"), "0_0x0_0x0_None.flv");
	EXPECT_EQ(name("flv", true, "a b  c"), "a b  c.flv");
	EXPECT_EQ(name("flv", false, "a b  c"), "a_b__c.flv");
	EXPECT_EQ(name(nullptr, false, "%CCYY"), "2024.");
	EXPECT_EQ(name("", false, "%CCYY"), "2024.");
}

TEST_F(FileNames, LongNamesKeepTheirExtensionAndWholeCharacters)
{
	struct cut_case {
		std::string format;
		const char *ext;
		std::string expected;
	};
	/* "é" is two bytes; the stem room for "mkv" is 251 bytes, which would
	 * fall inside the character at bytes 250-251. */
	std::string with_char = std::string(250, 'a') + "\xC3\xA9" + std::string(48, 'b');
	const cut_case cases[] = {
	    {with_char, "mkv", std::string(250, 'a') + ".mkv"},
	    {std::string(300, 'x'), "mkv", std::string(251, 'x') + ".mkv"},
	    {std::string(300, 'x'), nullptr, std::string(254, 'x') + "."},
	    /* At 255 bytes in all the name stays as it is. */
	    {std::string(251, 'y'), "mkv", std::string(251, 'y') + ".mkv"},
	};
	for (const auto &c : cases) {
		std::string out = name(c.ext, false, c.format.c_str());
		EXPECT_EQ(out, c.expected) << c.format.size();
		EXPECT_LE(out.size(), 255u);
		EXPECT_TRUE(valid_utf8(out));
	}

	/* A 300-character expansion ("2024" and 148 times "a€") whose cut falls
	 * inside a "€". */
	std::string format = "%CCYY", stem = "2024";
	for (int i = 0; i < 148; i++)
		format += "a\xE2\x82\xAC";
	for (int i = 0; i < 61; i++)
		stem += "a\xE2\x82\xAC";
	std::string out = name("mp4", false, format.c_str());
	EXPECT_EQ(out, stem + "a.mp4");
	EXPECT_TRUE(valid_utf8(out));
}

} // namespace
