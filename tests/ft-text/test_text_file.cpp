/* Text from a file: the once-a-second watch on the module's clock, the
 * chat-log tail, encodings, missing and unreadable files. */

#include "text_core.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>

using namespace ft_text_test;

namespace
{

// Binary mode keeps carriage returns and zero bytes as given. The temporary stream closes at the
// end of the statement, so a time set afterwards is not overwritten by a late flush.
void write_bytes(const fs::path &file, const std::string &bytes)
{
	std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

/* Gives the file a modification time of its own, so that two saves in a
 * row differ as two saves a moment apart do. */
void set_time(const fs::path &file, int64_t seconds)
{
	// The first entry is the access time and the second the modification time.
	const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Extra members are spliced in after the path, so they must begin with a comma, as in a comma
// followed by the log_mode member. The path itself goes in unescaped.
std::string file_json(const fs::path &file, const std::string &more = "")
{
	return "{\"font\": {\"face\": \"DejaVu Sans\", \"style\": \"Book\", \"size\": 32}, "
	       "\"from_file\": true, \"text_file\": \"" +
	       file.string() + "\"" + more + "}";
}

// The text must already be in JSON's escaped form, with a line feed written as a backslash and an
// n.
std::string text_json(const std::string &text)
{
	return "{\"font\": {\"face\": \"DejaVu Sans\", \"style\": \"Book\", \"size\": 32}, "
	       "\"text\": \"" +
	       text + "\"}";
}

// Gives the running test an empty folder named after it. It wipes the folder on each call, so a
// test calls it once and keeps the path; a second call would delete files already written.
fs::path file_dir()
{
	const fs::path dir = FontFolder::get().root / "files" /
			     ::testing::UnitTest::GetInstance()->current_test_info()->name();
	fs::remove_all(dir);
	fs::create_directories(dir);
	return dir;
}

} // namespace

using FtTextFile = TextCore;

// Follows the width through a series of saves. Each text repeats the letter A a different number
// of times, so the width tells which save is on show.
TEST_F(FtTextFile, SaveShowsAtTheSecondCheckAndTwoQuickSavesOnce)
{
	const fs::path file = file_dir() / "watch.txt";
	write_bytes(file, "A");
	set_time(file, 1000);
	vek_source_t *source = create("text_ft2_source", "watch", file_json(file).c_str());
	tick_source(source);
	const uint32_t one = vek_source_get_width(source);
	ASSERT_GT(one, 0u);
	/* the first check always finds a new time and rereads a second later */
	check(source);
	// These two checks get that first reread out of the way, so the later steps see just the saves
	// made below.
	check(source);

	write_bytes(file, "AAAA");
	set_time(file, 1001);
	// This check notices time 1001 and leaves the text alone; the next one finds it unchanged and
	// reads the file.
	check(source);
	EXPECT_EQ(vek_source_get_width(source), one) << "seen, not yet read";
	check(source);
	const uint32_t four = vek_source_get_width(source);
	EXPECT_GT(four, 3 * one);

	/* no check comes between two saves within a second */
	write_bytes(file, "AA");
	set_time(file, 1002);
	write_bytes(file, "AAA");
	set_time(file, 1003);
	// Just 0.4 s pass on the module's clock, too little for a check, so the source still shows the
	// four letters although the file holds three.
	clock_ns += 400000000ULL;
	tick_source(source);
	EXPECT_EQ(vek_source_get_width(source), four) << "less than a second since the last check";
	check(source);
	check(source);
	const uint32_t three = vek_source_get_width(source);
	EXPECT_GT(three, 2 * one);
	EXPECT_LT(three, four);

	/* new bytes under the same time: read once means not read again */
	write_bytes(file, "A");
	// The file now holds one letter but keeps time 1003, so the width must stay at three: the
	// watch goes by the modification time, not by the content.
	set_time(file, 1003);
	check(source);
	check(source);
	EXPECT_EQ(vek_source_get_width(source), three);
}

TEST_F(FtTextFile, ReadsAsTheSameTextFromTheSettings)
{
	const fs::path dir = file_dir();
	// Starts with the little-endian byte order mark, then five letters of two bytes each. The
	// lengths are given because a plain C string would end at the first zero byte, right after the
	// H.
	const std::string utf16 =
	    std::string("\xFF\xFE", 2) + std::string("H\0\xE9\0l\0l\0o\0", 10);
	// The final line feed does not count as a line of its own, so a tail of 2 gives two and three.
	// The later cases turn log_mode off explicitly, since the shared source would otherwise keep
	// it from the earlier ones.
	const struct {
		const char *name;
		std::string bytes;
		std::string more;
		std::string same_as;
	} cases[] = {
	    {"chat log", "one\ntwo\nthree\n", ", \"log_mode\": true, \"log_lines\": 2",
	     "two\\nthree\\n"},
	    {"chat log shorter than its lines", "one\ntwo\n",
	     ", \"log_mode\": true, \"log_lines\": 6", "one\\ntwo\\n"},
	    {"utf-16", utf16, ", \"log_mode\": false", "H\u00e9llo"},
	    {"windows line ends", "ab\r\ncd\r\n", ", \"log_mode\": false", "ab\\ncd\\n"},
	};
	/* one source of each kind, changed for each case */
	vek_source_t *from_file = nullptr, *from_text = nullptr;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const fs::path file = dir / (std::string(c.name) + ".txt");
		write_bytes(file, c.bytes);
		if (!from_file) {
			from_file =
			    create("text_ft2_source", "file", file_json(file, c.more).c_str());
			from_text = create("text_ft2_source", "text", text_json(c.same_as).c_str());
			tick_source(from_file);
			tick_source(from_text);
		} else {
			change(from_file, file_json(file, c.more).c_str());
			change(from_text, text_json(c.same_as).c_str());
		}
		// Two empty sources would agree on everything below, so the reference must first be shown
		// to have a width.
		ASSERT_GT(vek_source_get_width(from_text), 0u);
		EXPECT_EQ(vek_source_get_width(from_file), vek_source_get_width(from_text));
		EXPECT_EQ(vek_source_get_height(from_file), vek_source_get_height(from_text));
		EXPECT_EQ(alpha_of(draw(from_file)), alpha_of(draw(from_text)));
	}
}

TEST_F(FtTextFile, MissingFileShowsASpaceAndIsReportedByVersion2)
{
	const fs::path dir = file_dir();
	const fs::path missing = dir / "gone.txt";
	vek_source_t *v1 = create("text_ft2_source", "v1", file_json(missing).c_str());
	vek_source_t *v2 = create("text_ft2_source_v2", "v2", file_json(missing).c_str());
	tick_source(v1);
	tick_source(v2);
	const uint32_t space = reference_text(FontFolder::get().sans, 0, 32, L" ").width;
	EXPECT_GT(space, 0u);
	EXPECT_EQ(vek_source_get_width(v1), space);
	// One warning comes from each of the two sources.
	EXPECT_EQ(
	    log.count(LOG_WARNING, "FT2-text: Failed to open " + missing.string() + " for reading"),
	    2u);

	vek_missing_files_t *none = vek_source_get_missing_files(v1);
	EXPECT_EQ(vek_missing_files_count(none), 0u);
	vek_missing_files_destroy(none);

	vek_missing_files_t *files = vek_source_get_missing_files(v2);
	ASSERT_EQ(vek_missing_files_count(files), 1u);
	vek_missing_file_t *file = vek_missing_files_get_file(files, 0);
	EXPECT_STREQ(vek_missing_file_get_path(file), missing.c_str());

	const fs::path found = dir / "found.txt";
	write_bytes(found, "Found");
	// Handing over the new path must change the source itself: after a tick it shows the text of
	// that file and no longer lists a missing one.
	vek_missing_file_issue_callback(file, found.c_str());
	vek_missing_files_destroy(files);
	tick_source(v2);

	EXPECT_EQ(vek_source_get_width(v2),
		  reference_text(FontFolder::get().sans, 0, 32, L"Found").width);
	vek_missing_files_t *after = vek_source_get_missing_files(v2);
	EXPECT_EQ(vek_missing_files_count(after), 0u);
	vek_missing_files_destroy(after);
}

TEST_F(FtTextFile, UnreadableFileWarnsOnceUntilTheNextUpdate)
{
	/* a folder exists but reads as no text file */
	const fs::path folder = file_dir() / "folder.txt";
	fs::create_directories(folder);
	const std::string warning =
	    "Failed to open file " + folder.string() + ": not a regular file";
	vek_source_t *source = create("text_ft2_source", "folder", file_json(folder).c_str());
	tick_source(source);
	EXPECT_EQ(log.count(LOG_WARNING, warning), 1u);

	// A new time on each pass gives the watch a reason to reread, so the unchanged warning count
	// is not just the result of a file left alone.
	for (int i = 0; i < 3; i++) {
		set_time(folder, 2000 + i);
		check(source);
	}
	EXPECT_EQ(log.count(LOG_WARNING, warning), 1u) << "the watch rereads without a warning";

	// The changed setting has nothing to do with the path, yet any update reads the file anew and
	// may warn again.
	change(source, "{\"log_lines\": 3}");
	EXPECT_EQ(log.count(LOG_WARNING, warning), 2u);
}

TEST_F(FtTextFile, APipeAsTheFileIsRefusedWithoutWaiting)
{
	/* no writer ever opens it: reading it would wait for ever */
	const fs::path fifo = file_dir() / "pipe.txt";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	for (const char *more : {"", ", \"log_mode\": true"}) {
		SCOPED_TRACE(more);
		const std::string refused =
		    "Failed to open file " + fifo.string() + ": not a regular file";
		// Both passes use the same pipe and so the same message. Counting from the present value
		// asks for one new warning in each pass: from 0 to 1, then from 1 to 2.
		const size_t before = log.count(LOG_WARNING, refused);
		vek_source_t *source =
		    create("text_ft2_source", more, file_json(fifo, more).c_str());
		tick_source(source);
		for (int i = 0; i < 3; i++)
			check(source);
		EXPECT_EQ(log.count(LOG_WARNING, refused), before + 1);
		draw(source);
	}
}

TEST_F(FtTextFile, AHugeChatLogIsReadOnlyAtItsEnd)
{
	/* 8 GiB, nearly all of it a hole: read whole, it could not be held */
	const fs::path file = file_dir() / "chat.txt";
	{
		std::ofstream out(file, std::ios::binary);
		// Seeking past the end before writing leaves the hole. The cast comes before the shift
		// because 8 << 30 does not fit in an int.
		out.seekp((std::streamoff)8 << 30);
		// The leading line feed ends the long run of zeros, so the word one starts a line of its
		// own. The inner block closes the file before its size is taken.
		out << "\none\ntwo\nthree\n";
	}
	ASSERT_GT(fs::file_size(file), (uintmax_t)8 << 30);
	vek_source_t *from_file =
	    create("text_ft2_source", "chat",
		   file_json(file, ", \"log_mode\": true, \"log_lines\": 2").c_str());
	vek_source_t *from_text =
	    create("text_ft2_source", "text", text_json("two\\nthree\\n").c_str());
	tick_source(from_file);
	tick_source(from_text);
	ASSERT_GT(vek_source_get_width(from_text), 0u);
	EXPECT_EQ(vek_source_get_width(from_file), vek_source_get_width(from_text));
	EXPECT_EQ(vek_source_get_height(from_file), vek_source_get_height(from_text));
}

TEST_F(FtTextFile, TextOverTheBoundIsCutWithALine)
{
	const fs::path file = file_dir() / "long.txt";
	// 3 + 2097152 bytes, about twice the bound of 1048576. The letters come first, so they survive
	// the cut and give the source a width.
	write_bytes(file, "Cut" + std::string(2 << 20, '\n'));
	vek_source_t *source = create("text_ft2_source", "long", file_json(file).c_str());
	tick_source(source);
	EXPECT_EQ(log.count(LOG_WARNING, "FT2-text: " + file.string() +
					     " holds over 1048576 bytes: only the start is shown"),
		  1u);
	EXPECT_GT(vek_source_get_width(source), 0u);
}

TEST_F(FtTextFile, RestoredDefaultsDrawWhatTheSettingsHold)
{
	/* Restore Defaults leaves no settings of the user's: no text at all */
	const fs::path file = file_dir() / "shown.txt";
	write_bytes(file, "Shown");
	const struct {
		const char *name;
		std::string json;
	} cases[] = {{"typed", text_json("Hello")}, {"from a file", file_json(file)}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		vek_source_t *source = create("text_ft2_source", c.name, c.json.c_str());
		tick_source(source);
		// A fixed size is used because the source is 0 wide after the reset, and both pictures
		// should cover the same area.
		const std::vector<uint8_t> before = alpha_of(render(source, 128, 64));
		// Some alpha must differ from 0 here; otherwise the blank picture expected after the reset
		// would prove nothing.
		ASSERT_NE(std::count(before.begin(), before.end(), 0), (long)before.size());

		vek_source_reset_settings(source, nullptr);
		tick_source(source);
		const std::vector<uint8_t> after = alpha_of(render(source, 128, 64));
		EXPECT_EQ(std::count(after.begin(), after.end(), 0), (long)after.size());
		EXPECT_EQ(vek_source_get_width(source), 0u);
	}
}
