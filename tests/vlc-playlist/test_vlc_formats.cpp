/* The source's tables and list handling without libvlc. */

#include "vlc-formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

TEST(VlcFormats, ChromaTable)
{
	// `in` is the code handed over and `asked` is what the converter must leave in the buffer.
	// They differ where a format is replaced by another one: YV12 comes back as NV12, v210 as UYVY
	// and J440 as I444.
	const struct {
		const char *in, *asked;
		enum video_format format;
		bool full;
	} cases[] = {
	    {"RGBA", "RGBA", VIDEO_FORMAT_RGBA, false}, {"BGRA", "BGRA", VIDEO_FORMAT_BGRA, false},
	    {"NV12", "NV12", VIDEO_FORMAT_NV12, false}, {"IYUV", "IYUV", VIDEO_FORMAT_I420, false},
	    {"YV12", "NV12", VIDEO_FORMAT_NV12, false}, {"J420", "J420", VIDEO_FORMAT_I420, true},
	    {"2Vu1", "2Vu1", VIDEO_FORMAT_UYVY, true},  {"YUYV", "YUYV", VIDEO_FORMAT_YUY2, true},
	    {"YVYU", "YVYU", VIDEO_FORMAT_YVYU, true},  {"v210", "UYVY", VIDEO_FORMAT_UYVY, true},
	    {"I444", "I444", VIDEO_FORMAT_I444, true},  {"J440", "I444", VIDEO_FORMAT_I444, true},
	    {"YUVA", "RGBA", VIDEO_FORMAT_RGBA, true},  {"I411", "NV12", VIDEO_FORMAT_NV12, true},
	    {"Y   ", "Y   ", VIDEO_FORMAT_Y800, true},  {"RV24", "BGRA", VIDEO_FORMAT_BGRA, true},
	};
	for (const auto &c : cases) {
		// The converter rewrites the code in place. Four bytes are copied into five zeroed ones,
		// so the terminator EXPECT_STREQ needs is still there.
		char chroma[5] = {};
		memcpy(chroma, c.in, 4);
		// Starts from the opposite of the expected range, so a converter that leaves the flag
		// untouched fails. RGBA expects false and therefore goes in with true.
		bool full = !c.full;
		EXPECT_EQ(vlc_convert_chroma(chroma, &full), c.format) << c.in;
		EXPECT_STREQ(chroma, c.asked) << c.in;
		EXPECT_EQ(full, c.full) << c.in;
	}
	EXPECT_EQ(VIDEO_FORMAT_NV12, 2); /* the number the source reports */
}

TEST(VlcFormats, SampleFormats)
{
	const struct {
		const char *in, *asked;
		enum audio_format format;
	} cases[] = {
	    {"S24N", "S32N", AUDIO_FORMAT_32BIT}, {"U16I", "S16N", AUDIO_FORMAT_16BIT},
	    {"S32N", "S32N", AUDIO_FORMAT_32BIT}, {"S16N", "S16N", AUDIO_FORMAT_16BIT},
	    {"FL64", "FL32", AUDIO_FORMAT_FLOAT}, {"u8  ", "FL32", AUDIO_FORMAT_FLOAT},
	};
	for (const auto &c : cases) {
		char format[5] = {};
		memcpy(format, c.in, 4);
		EXPECT_EQ(vlc_convert_audio_format(format), c.format) << c.in;
		EXPECT_STREQ(format, c.asked) << c.in;
	}
}

TEST(VlcFormats, FolderAddsOnlyListedExtensions)
{
	const fs::path dir = fs::path(VEK_TEST_BINARY_DIR) / "vlc-playlist" / "folder";
	// Files left by an earlier run would show up in the listing and break the exact comparison
	// below.
	fs::remove_all(dir);
	// A directory whose name ends in a listed extension. It is missing from the wanted set, so the
	// name alone must not get it in.
	fs::create_directories(dir / "sub.mp4");
	for (const char *name : {"a.mp4", "list.M3U8", "notes.txt", "noext", "b.FLAC"})
		std::ofstream(dir / name) << "x";

	const std::vector<std::string> paths = vlc_expand_entry(dir.c_str());
	// Sets make the comparison independent of the order in which the directory is read.
	const std::set<std::string> got(paths.begin(), paths.end());
	const std::set<std::string> want = {(dir / "a.mp4").string(), (dir / "list.M3U8").string(),
					    (dir / "b.FLAC").string()};
	EXPECT_EQ(got, want);
	// A set hides duplicates, so the vector's own length has to be compared as well.
	EXPECT_EQ(paths.size(), want.size());

	/* a value that is no folder stands for itself, slashes kept */
	const std::vector<std::string> one = vlc_expand_entry("http://example.invalid/a/b.ts");
	ASSERT_EQ(one.size(), 1u);
	EXPECT_EQ(one[0], "http://example.invalid/a/b.ts");
}

TEST(VlcFormats, ShuffleTakesEveryEntryOnce)
{
	std::vector<std::string> single = {"only"};
	vlc_shuffle(single);
	EXPECT_EQ(single, std::vector<std::string>{"only"});

	std::vector<int> many(20);
	for (int i = 0; i < 20; i++)
		many[i] = i;
	vlc_shuffle(many);
	// Only the content is checked: sorted, the copy must be 0 to 19 again, which rules out lost
	// and doubled entries. The order is left alone, because a shuffle may return any permutation.
	std::vector<int> sorted = many;
	std::sort(sorted.begin(), sorted.end());
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(sorted[i], i);
}

TEST(VlcFormats, BehavioursTagsAndFilter)
{
	// Case does not matter here, and an unknown name gives 0, the same as stop_restart.
	EXPECT_EQ(vlc_playback_behavior("Pause_Unpause"), 1);
	EXPECT_EQ(vlc_playback_behavior("ALWAYS_PLAY"), 2);
	EXPECT_EQ(vlc_playback_behavior("stop_restart"), 0);
	EXPECT_EQ(vlc_playback_behavior("anything"), 0);

	EXPECT_EQ(vlc_meta_index("title"), 0);
	EXPECT_EQ(vlc_meta_index("disc_total"), 25);
	// Unlike the behaviours, tags are matched with their case, and -1 stands for no match.
	EXPECT_EQ(vlc_meta_index("Title"), -1);

	const std::string filter = vlc_playlist_filter();
	// Searching backwards from position 0 can only match at the very start, so this is a prefix
	// test.
	EXPECT_EQ(filter.rfind("Media Files (*.3g2 *.3gp ", 0), 0u);
	EXPECT_NE(filter.find(" *.xesc *.3ga "), std::string::npos);
	EXPECT_NE(filter.find(";;Playlist Files (*.asx "), std::string::npos);
	// No semicolon may follow the playlist group: it is the last one and has no trailing
	// separator.
	EXPECT_EQ(filter.find(';', filter.find("Playlist Files")), std::string::npos);
}
