/*
 * Exercises the file helpers of util/platform.h on real files in temporary folders: reading and
 * writing text, replacing a file safely, finding extensions, creating folders, and turning doubles
 * into text and back. Most tests write raw bytes, call a helper and compare the bytes on disk or
 * the returned text; text read from a file is released with bfree. The locale fixture switches the
 * whole process to a comma-decimal, single-byte locale and back to "C", so the other tests depend
 * on that reset.
 */
#include <gtest/gtest.h>

#include <util/base.h>
#include <util/bmem.h>
#include <util/platform.h>

#include "test_util.hpp"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

using vek_test::LogCapture;
using vek_test::read_file;
using vek_test::TempDir;
using vek_test::write_raw;

// Both readers, by path and by open handle, must agree: a file that is empty or holds only the
// mark gives null, not an empty string, and an incomplete mark is kept as text.
TEST(Files, ReadingDropsTheByteOrderMark)
{
	TempDir dir;
	struct Case {
		std::string content;
		const char *expected; /* null: no text */
	};
	const Case cases[] = {
	    {"", nullptr},
	    {"\xEF\xBB\xBF", nullptr},
	    {"\xEF\xBB\xBFx", "x"},
	    {"plain\ntext", "plain\ntext"},
	    {"\xEF\xBB", "\xEF\xBB"},
	};
	for (const Case &c : cases) {
		const std::string path = dir.path("f.txt");
		write_raw(path, c.content);
		char *text = os_quick_read_utf8_file(path.c_str());
		if (c.expected)
			EXPECT_STREQ(text, c.expected);
		else
			EXPECT_EQ(text, nullptr);
		bfree(text);

		// The handle is moved on by one byte first: the size query must keep that position, and
		// the read must still return the text from the start of the file.
		FILE *f = os_fopen(path.c_str(), "rb");
		ASSERT_NE(f, nullptr);
		fgetc(f);
		EXPECT_EQ(os_fgetsize(f), (int64_t)c.content.size());
		EXPECT_EQ(os_ftelli64(f), c.content.empty() ? 0 : 1);
		text = nullptr;
		// The return value is 0 even when text comes back, so the pointer alone tells the cases
		// apart.
		EXPECT_EQ(os_fread_utf8(f, &text), 0u);
		if (c.expected)
			EXPECT_STREQ(text, c.expected);
		else
			EXPECT_EQ(text, nullptr);
		bfree(text);
		fclose(f);
	}
	EXPECT_EQ(os_quick_read_utf8_file(dir.path("missing").c_str()), nullptr);
	EXPECT_EQ(os_get_file_size(dir.path("missing").c_str()), -1);
}

/* A folder opens for reading but has no size to trust; reading it once tried
 * to allocate the end offset it reports. */
TEST(Files, FoldersReadAsNoText)
{
	TempDir dir;
	EXPECT_EQ(os_quick_read_utf8_file(dir.path("").c_str()), nullptr);
	EXPECT_EQ(os_quick_read_mbs_file(dir.path("").c_str()), nullptr);

	FILE *f = os_fopen(dir.path("").c_str(), "rb");
	ASSERT_NE(f, nullptr);
	char *text = nullptr;
	EXPECT_EQ(os_fread_utf8(f, &text), 0u);
	EXPECT_EQ(text, nullptr);
	fclose(f);
}

// The length passed in does not count the mark: 3 bytes of text plus the 3-byte mark give the size
// of 6. Each later write replaces the whole content.
TEST(Files, QuickWriteWithAndWithoutMark)
{
	TempDir dir;
	const std::string path = dir.path("out.txt");
	ASSERT_TRUE(os_quick_write_utf8_file(path.c_str(), "abc", 3, true));
	EXPECT_EQ(read_file(path), "\xEF\xBB\xBF"
				   "abc");
	EXPECT_EQ(os_get_file_size(path.c_str()), 6);

	ASSERT_TRUE(os_quick_write_utf8_file(path.c_str(), "xy", 2, false));
	EXPECT_EQ(read_file(path), "xy");

	// Null data with length 0 is a valid way to empty a file.
	ASSERT_TRUE(os_quick_write_utf8_file(path.c_str(), nullptr, 0, false));
	EXPECT_EQ(read_file(path), "");

	EXPECT_FALSE(os_quick_write_utf8_file(dir.path("no/such/dir/f").c_str(), "a", 1, false));
}

/* A full disk shows only when buffered data is flushed: such a write must not
 * be reported as done. */
TEST(Files, WritesThatFailAreReportedAsFailures)
{
	EXPECT_FALSE(os_quick_write_utf8_file("/dev/full", "abc", 3, false));
	// With no text, the mark is all there is to write, and losing it must still count as a
	// failure.
	EXPECT_FALSE(os_quick_write_utf8_file("/dev/full", nullptr, 0, true));
	EXPECT_FALSE(os_quick_write_mbs_file("/dev/full", "abc", 3));
}

// ASCII passes through the "C" locale unchanged. The length bounds the write, not the terminator:
// 5 of the 10 characters reach the file.
TEST(Files, MultibyteFilesInTheCLocale)
{
	TempDir dir;
	const std::string path = dir.path("mbs.txt");
	ASSERT_TRUE(os_quick_write_mbs_file(path.c_str(), "plain text", 5));
	EXPECT_EQ(read_file(path), "plain");

	char *text = os_quick_read_mbs_file(path.c_str());
	EXPECT_STREQ(text, "plain");
	bfree(text);

	write_raw(path, "");
	EXPECT_EQ(os_quick_read_mbs_file(path.c_str()), nullptr);
}

TEST(Files, WideOpenAndStat)
{
	TempDir dir;
	const std::string path = dir.path("w\xC3\xA9.txt");
	write_raw(path, "12345");
	// Widening byte by byte is right only while the temporary root is plain ASCII. The accented
	// letter is one wide character, but the two bytes C3 A9 on disk, so the open has to convert
	// the name to UTF-8.
	std::wstring wide = std::wstring(dir.root.begin(), dir.root.end()) + L"/w\u00e9.txt";
	FILE *f = os_wfopen(wide.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(os_fgetsize(f), 5);
	EXPECT_EQ(os_fseeki64(f, 2, SEEK_SET), 0);
	EXPECT_EQ(os_ftelli64(f), 2);
	fclose(f);
	EXPECT_EQ(os_wfopen(nullptr, "rb"), nullptr);

	struct stat st;
	EXPECT_EQ(os_stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 5);
	EXPECT_EQ(os_stat(nullptr, &st), -1);
	EXPECT_EQ(os_stat(dir.path("missing").c_str(), &st), -1);
	EXPECT_EQ(os_fopen(nullptr, "rb"), nullptr);
}

// An extension works with or without its leading dot: ".bak" and "bak" both lead to
// settings.json.bak.
TEST(SafeWrite, KeepsTheOldFileAsBackup)
{
	TempDir dir;
	const std::string path = dir.path("settings.json");
	write_raw(path, "old");

	ASSERT_TRUE(os_quick_write_utf8_file_safe(path.c_str(), "new", 3, false, "tmp", ".bak"));
	EXPECT_EQ(read_file(path), "new");
	EXPECT_EQ(read_file(path + ".bak"), "old");
	EXPECT_FALSE(os_file_exists((path + ".tmp").c_str()));

	/* The next save moves the backup on. */
	ASSERT_TRUE(os_quick_write_utf8_file_safe(path.c_str(), "newer", 5, true, ".tmp", "bak"));
	EXPECT_EQ(read_file(path), "\xEF\xBB\xBFnewer");
	EXPECT_EQ(read_file(path + ".bak"), "new");

	/* Without a backup extension only the target changes. */
	ASSERT_TRUE(os_quick_write_utf8_file_safe(path.c_str(), "last", 4, false, "tmp", nullptr));
	EXPECT_EQ(read_file(path), "last");
	EXPECT_EQ(read_file(path + ".bak"), "new");
}

// With no old file there is nothing to back up, so asking for a backup is no error and creates
// none.
TEST(SafeWrite, CreatesAMissingTarget)
{
	TempDir dir;
	const std::string path = dir.path("fresh.ini");
	ASSERT_TRUE(os_quick_write_utf8_file_safe(path.c_str(), "a=1", 3, false, "tmp", "bak"));
	EXPECT_EQ(read_file(path), "a=1");
	EXPECT_FALSE(os_file_exists((path + ".bak").c_str()));
}

TEST(SafeWrite, FailureLeavesTargetAndBackupAlone)
{
	TempDir dir;
	const std::string path = dir.path("scene.json");
	write_raw(path, "current");
	write_raw(path + ".bak", "previous");

	/* The temporary file cannot be created where a folder has its name. */
	ASSERT_EQ(os_mkdir((path + ".tmp").c_str()), 0);
	{
		// The whole captured log is compared, so an additional message fails the test too.
		LogCapture log;
		EXPECT_FALSE(
		    os_quick_write_utf8_file_safe(path.c_str(), "lost", 4, false, "tmp", "bak"));
		EXPECT_EQ(log.lines, "100:os_quick_write_utf8_file_safe: failed to write to " +
					 path + ".tmp\n");
	}
	EXPECT_EQ(read_file(path), "current");
	EXPECT_EQ(read_file(path + ".bak"), "previous");

	/* The replace itself failing (the target is a non-empty folder) keeps
	 * everything too. */
	const std::string folder = dir.path("folder");
	ASSERT_EQ(os_mkdir(folder.c_str()), 0);
	write_raw(folder + "/inside", "x");
	EXPECT_FALSE(os_quick_write_utf8_file_safe(folder.c_str(), "y", 1, false, "tmp", nullptr));
	EXPECT_EQ(read_file(folder + "/inside"), "x");
	// A temporary file that was written but could not be moved into place is removed again.
	EXPECT_FALSE(os_file_exists((folder + ".tmp").c_str()));
}

// An empty extension would make the temporary name equal to the target's, and the write would go
// straight over the old content. Null and empty are both refused before a file is created.
TEST(SafeWrite, RefusesAMissingTemporaryExtension)
{
	TempDir dir;
	const std::string path = dir.path("x");
	for (const char *ext : {(const char *)nullptr, ""}) {
		LogCapture log;
		EXPECT_FALSE(
		    os_quick_write_utf8_file_safe(path.c_str(), "a", 1, false, ext, "bak"));
		EXPECT_EQ(log.lines, "100:os_quick_write_utf8_file_safe: invalid temporary "
				     "extension specified\n");
	}
	EXPECT_FALSE(os_file_exists(path.c_str()));
}

// The extension starts at the last dot, unless a slash or backslash follows it: "dir.old/file" has
// none. A name that starts with a dot is all extension, and a trailing dot gives ".".
TEST(Paths, Extension)
{
	struct Case {
		const char *path;
		const char *expected;
	};
	const Case cases[] = {
	    {"dir/file.tar.gz", ".gz"}, {"dir.old/file", nullptr},  {"dir.old\\file", nullptr},
	    {"file.txt", ".txt"},       {"noext", nullptr},         {"", nullptr},
	    {"a\\b.c", ".c"},           {"dir/.hidden", ".hidden"}, {"trail.", "."},
	};
	for (const Case &c : cases) {
		const char *ext = os_get_path_extension(c.path);
		if (c.expected) {
			ASSERT_NE(ext, nullptr) << c.path;
			EXPECT_STREQ(ext, c.expected) << c.path;
			// The result points into the caller's string, so it must not be freed and is valid
			// only as long as the path is.
			EXPECT_GE(ext, c.path);
			EXPECT_LT(ext, c.path + strlen(c.path));
		} else {
			EXPECT_EQ(ext, nullptr) << c.path;
		}
	}
	EXPECT_EQ(os_get_path_extension(nullptr), nullptr);
}

// The result tells three outcomes apart: 0 for created, 1 for a folder that was already there, -1
// for failure.
TEST(Paths, MakeDirsCreatesEveryParent)
{
	TempDir dir;
	const std::string deep = dir.path("a/b/c");
	EXPECT_EQ(os_mkdirs(deep.c_str()), 0);
	struct stat st;
	EXPECT_EQ(stat(deep.c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(os_mkdirs(deep.c_str()), 1);

	/* Backslashes count as separators. */
	EXPECT_EQ(os_mkdirs(dir.path("x\\y\\z").c_str()), 0);
	EXPECT_EQ(stat(dir.path("x/y/z").c_str(), &st), 0);

	write_raw(dir.path("file"), "");
	EXPECT_EQ(os_mkdirs(dir.path("file/sub").c_str()), -1);
	EXPECT_EQ(os_mkdirs(nullptr), -1);
}

namespace
{

/* A German Latin-1 locale: a comma as decimal point and a single-byte
 * character set. Built once; the first process to finish building it moves
 * it into place. */
class GermanLatin1 : public ::testing::Test
{
      protected:
	static constexpr const char *name = "de_DE.ISO-8859-1";

	static void SetUpTestSuite()
	{
		const std::string locpath = std::string(VEK_TEST_BINARY_DIR) + "/tests/locales";
		const std::string target = locpath + "/" + name;
		struct stat st;
		if (stat(target.c_str(), &st) != 0) {
			os_mkdirs(locpath.c_str());
			// mkdtemp replaces the X's in place, so staging then holds the unique folder name.
			std::string staging = locpath + "/build-XXXXXX";
			if (mkdtemp(staging.data())) {
				std::string cmd = "localedef -c -i de_DE -f ISO-8859-1 '" +
						  staging + "/" + name + "'";
				// If another process was faster, the rename fails on its non-empty folder and the
				// finished locale stays.
				if (system(cmd.c_str()) == 0)
					rename((staging + "/" + name).c_str(), target.c_str());
				std::string cleanup = "rm -rf '" + staging + "'";
				system(cleanup.c_str());
			}
		}
		// The C library looks for locales here, so this must be set before SetUp calls setlocale.
		setenv("LOCPATH", locpath.c_str(), 1);
	}

	void SetUp() override
	{
		// A locale that could not be built gives null and stops the test here. The comma check
		// makes sure the tests run under a locale that would expose a wrong decimal point.
		ASSERT_NE(setlocale(LC_ALL, name), nullptr);
		ASSERT_STREQ(localeconv()->decimal_point, ",");
	}
	void TearDown() override { setlocale(LC_ALL, "C"); }
};

// The size argument lets a test shrink the limit without another buffer; it must not exceed the 64
// bytes of buf.
std::string dtostr(double v, size_t size = 64)
{
	char buf[64];
	int len = os_dtostr(v, buf, size);
	if (len < 0)
		return "<fail>";
	EXPECT_EQ((size_t)len, strlen(buf));
	return buf;
}

// Runs under both locales and expects the same texts. Up to 17 significant digits are written, so
// 0.1 shows its rounding. Whole numbers without an exponent get ".0", and exponents carry no plus
// sign or leading zeros.
void check_dtostr()
{
	struct Case {
		double value;
		const char *expected;
	};
	const Case cases[] = {
	    {5.0, "5.0"},         {0.1, "0.10000000000000001"},
	    {1e20, "1e20"},       {1e-5, "1.0000000000000001e-5"},
	    {-2.5, "-2.5"},       {1.5e300, "1.5000000000000001e300"},
	    {-1e-300, "-1e-300"}, {2e-7, "1.9999999999999999e-7"},
	    {0.0, "0.0"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(dtostr(c.value), c.expected) << c.value;
}

} // namespace

TEST(Numbers, DoubleToText)
{
	check_dtostr();
	/* "100" needs length + 3 below the size for its ".0". */
	EXPECT_EQ(dtostr(100, 6), "<fail>");
	EXPECT_EQ(dtostr(100, 7), "100.0");
	// The full text 0.10000000000000001 has 19 characters and cannot fit in 10.
	EXPECT_EQ(dtostr(0.1, 10), "<fail>");
	EXPECT_EQ(os_strtod("1.5"), 1.5);
	EXPECT_EQ(os_strtod("-2e3"), -2000.0);
	EXPECT_EQ(os_strtod(nullptr), 0.0);
}

// Plain strtod would stop at the point under this locale and read "1.5" as 1.
TEST_F(GermanLatin1, NumbersUseAPointWhateverTheLocale)
{
	check_dtostr();
	EXPECT_EQ(os_strtod("1.5"), 1.5);
	EXPECT_EQ(os_strtod("0.10000000000000001"), 0.1);

	/* Texts are cut to 63 characters before parsing. */
	std::string long_text = "1." + std::string(70, '5');
	// Of the 72 characters, "1." and 61 fives remain, still far more digits than the tolerance
	// needs.
	EXPECT_NEAR(os_strtod(long_text.c_str()), 1.5555555555, 1e-9);
}

TEST_F(GermanLatin1, MultibyteFilesConvertThroughTheLocale)
{
	TempDir dir;
	const std::string path = dir.path("latin1.txt");
	ASSERT_TRUE(os_quick_write_mbs_file(path.c_str(), "caf\xC3\xA9", 5));
	EXPECT_EQ(read_file(path), "caf\xE9");

	char *text = os_quick_read_mbs_file(path.c_str());
	EXPECT_STREQ(text, "caf\xC3\xA9");
	bfree(text);

	FILE *f = os_fopen(path.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	text = nullptr;
	// The count is that of the converted UTF-8 text, 5, not of the 4 bytes in the file.
	EXPECT_EQ(os_fread_mbs(f, &text), 5u);
	EXPECT_STREQ(text, "caf\xC3\xA9");
	bfree(text);
	fclose(f);

	/* Latin-1 cannot hold these letters: the write fails and the old
	 * content stays, rather than an empty file reported as written. */
	write_raw(path, "old");
	EXPECT_FALSE(os_quick_write_mbs_file(path.c_str(), "\xE6\x97\xA5\xE6\x9C\xAC", 6));
	EXPECT_EQ(read_file(path), "old");
}
