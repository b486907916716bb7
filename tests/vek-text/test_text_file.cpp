/* Text read from a file: re-read after a save, missing files, and layer
 * failures that are logged while a texture is still made. */

#include "text_test.hpp"

#include "../support/frame_pace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace text_test
{
namespace
{

class TextFile : public TextCore
{
      protected:
	void SetUp() override
	{
		TextCore::SetUp();
		dir = fs::temp_directory_path() /
		      ("vek-text-" + std::to_string(::getpid()) + "-" +
		       ::testing::UnitTest::GetInstance()->current_test_info()->name());
		fs::create_directories(dir);
	}
	void TearDown() override
	{
		TextCore::TearDown();
		fs::remove_all(dir);
	}

	/* Writes the file with a modification time of its own, so that a save
	 * within the same clock tick still counts as a change. */
	void save(const fs::path &path, const std::string &content, int64_t seconds)
	{
		std::ofstream(path) << content;
		const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
		utimensat(AT_FDCWD, path.c_str(), times, 0);
	}

	std::string from_file(const fs::path &path)
	{
		return R"({"font": {"face": "DejaVu Sans", "size": 36}, "read_from_file": true, )"
		       R"("file": ")" +
		       path.string() + "\"}";
	}

	fs::path dir;
};

TEST_F(TextFile, SaveShowsOneToTwoSecondsLater)
{
	const fs::path file = dir / "chat.txt";
	save(file, "one\n", 1000);
	vek_source_t *source = text(from_file(file));
	ASSERT_NE(source, nullptr);
	const uint32_t one_line = vek_source_get_height(source);

	save(file, "one\ntwo\n", 2000);
	tick(source, 0.5f);
	EXPECT_EQ(vek_source_get_height(source), one_line);
	tick(source, 0.5f); /* one second: the change is seen */
	EXPECT_EQ(vek_source_get_height(source), one_line);
	tick(source, 0.5f);
	EXPECT_EQ(vek_source_get_height(source), one_line);
	tick(source, 0.5f); /* two seconds: read and drawn */
	EXPECT_GT(vek_source_get_height(source), one_line + 30);
}

TEST_F(TextFile, MissingFileIsEmptyAndCanBeReplaced)
{
	const fs::path missing = dir / "gone.txt";
	vek_source_t *source = text(from_file(missing));
	ASSERT_NE(source, nullptr);
	EXPECT_EQ(vek_source_get_width(source), 2u);
	EXPECT_EQ(vek_source_get_height(source), 36u);

	vek_missing_files_t *files = vek_source_get_missing_files(source);
	ASSERT_EQ(vek_missing_files_count(files), 1u);
	vek_missing_file_t *entry = vek_missing_files_get_file(files, 0);
	EXPECT_STREQ(vek_missing_file_get_path(entry), missing.c_str());
	const fs::path found = dir / "found.txt";
	save(found, "here at last\n", 1000);
	vek_missing_file_issue_callback(entry, found.c_str());
	vek_missing_files_destroy(files);

	tick(source, 0.0f);
	EXPECT_GT(vek_source_get_width(source), 100u);
	files = vek_source_get_missing_files(source);
	EXPECT_EQ(vek_missing_files_count(files), 0u);
	vek_missing_files_destroy(files);
}

struct FailureRow {
	const char *call;
	const char *line;
	bool outline;
};

TEST_F(TextFile, LayerFailuresAreLoggedAndATextureIsMade)
{
	const FailureRow rows[] = {
	    {"MeasureString", "TextSource::CalculateTextSizes: MeasureString (non-wrapped)", false},
	    {"MeasureString", "TextSource::RemoveNewlinePadding: MeasureString (with newline)",
	     false},
	    {"Clear", "TextSource::RenderText: graphics_bitmap.Clear", false},
	    {"DrawString", "TextSource::RenderText: graphics_bitmap.DrawString", false},
	    {"AddString", "TextSource::RenderText: path.AddString", true},
	    {"SetLineJoin", "TextSource::RenderOutlineText: pen.SetLineJoin", true},
	    {"DrawPath", "TextSource::RenderOutlineText: graphics.DrawPath", true},
	    {"FillPath", "TextSource::RenderOutlineText: graphics.FillPath", true},
	};
	for (const FailureRow &row : rows) {
		const size_t before = log.at(LOG_WARNING).size();
		inject_failure(row.call, 7);
		vek_source_t *source =
		    text(std::string(R"({"font": {"face": "DejaVu Sans", "size": 36}, )"
				     R"("text": "Hd", "outline": )") +
			 (row.outline ? "true" : "false") + "}");
		inject_failure("", 0);
		ASSERT_NE(source, nullptr);
		const std::vector<std::string> lines = log.at(LOG_WARNING);
		const std::string want = std::string("[words] ") + row.line + " failed (7)";
		EXPECT_NE(std::find(lines.begin() + (long)before, lines.end(), want), lines.end())
		    << want;
		EXPECT_GE(vek_source_get_width(source), 2u) << row.call;
		EXPECT_GE(vek_source_get_height(source), 36u) << row.call;
		vek_source_release(source);
		sources.pop_back();
	}
}

TEST_F(TextFile, NoFontFailsEveryCallButLeavesATexture)
{
	/* a size of no pixels makes no font, not even the "Arial" fall-back */
	vek_source_t *source =
	    text(R"({"font": {"face": "DejaVu Sans", "size": 0}, "text": "Hd", "outline": true})");
	ASSERT_NE(source, nullptr);
	for (const char *line : {"TextSource::CalculateTextSizes: MeasureString (non-wrapped)",
				 "TextSource::RenderText: path.AddString"})
		EXPECT_EQ(log.count(LOG_WARNING, std::string("[words] ") + line + " failed (2)"),
			  1u)
		    << line;
	EXPECT_EQ(vek_source_get_width(source), 2u);
	EXPECT_EQ(vek_source_get_height(source), 2u);
}

TEST_F(TextFile, APipeAsTheFileIsRefusedWithoutWaiting)
{
	/* no writer ever opens it: reading it would wait for ever */
	const fs::path fifo = dir / "pipe.txt";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const std::string json = from_file(fifo);
	const std::string refused = "] " + fifo.string() + " is not a regular file: not read";
	const auto refusals = [&] {
		size_t n = 0;
		for (const std::string &line : log.at(LOG_WARNING))
			n += line.find(refused) != std::string::npos;
		return n;
	};
	for (const char *mode : {"", R"("chatlog": true, "chatlog_lines": 3, )"}) {
		SCOPED_TRACE(mode);
		std::string settings = json;
		settings.insert(1, mode);
		const size_t before = refusals();
		vek_source_t *source = text(settings);
		ASSERT_NE(source, nullptr);
		for (int i = 0; i < 4; i++)
			tick(source, 0.5f);
		EXPECT_EQ(refusals(), before + 1);
		EXPECT_EQ(vek_source_get_height(source), 36u) << "an empty text";
	}
}

TEST_F(TextFile, AHugeChatLogIsReadOnlyAtItsEnd)
{
	/* 8 GiB, nearly all of it a hole: read whole, it could not be held */
	const fs::path file = dir / "chat.txt";
	{
		std::ofstream out(file, std::ios::binary);
		out.seekp((std::streamoff)8 << 30);
		out << "\none\ntwo\nthree\n";
	}
	std::string settings = from_file(file);
	settings.insert(1, R"("chatlog": true, "chatlog_lines": 2, )");
	vek_source_t *tail = text(settings);
	vek_source_t *typed =
	    text(R"({"font": {"face": "DejaVu Sans", "size": 36}, "text": "two\nthree"})");
	ASSERT_NE(tail, nullptr);
	ASSERT_NE(typed, nullptr);
	EXPECT_EQ(vek_source_get_width(tail), vek_source_get_width(typed));
	EXPECT_EQ(vek_source_get_height(tail), vek_source_get_height(typed));
	EXPECT_GT(vek_source_get_height(typed), 60u);
}

TEST_F(TextFile, TextOverTheBoundIsCutWithALine)
{
	const fs::path file = dir / "long.txt";
	save(file, std::string((1 << 20) + 10, 'x'), 1000);
	vek_source_t *source = text(from_file(file));
	ASSERT_NE(source, nullptr);
	EXPECT_EQ(log.count(LOG_WARNING, std::string("[") + vek_source_get_name(source) + "] " +
					     file.string() +
					     " holds over 1048576 bytes: only the start is shown"),
		  1u);
	/* one line far wider than a texture: its start fills the widest one
	 * (laid out whole, its width wrapped round and nothing was drawn) */
	EXPECT_EQ(vek_source_get_width(source), 16384u);
	EXPECT_FALSE(ink_of(render(source, 64, 64)).empty);
}

TEST_F(TextFile, RestoredDefaultsDrawWhatTheSettingsHold)
{
	/* Restore Defaults leaves no settings of the user's: no text at all */
	const fs::path file = dir / "shown.txt";
	save(file, "Shown\n", 1000);
	const struct {
		const char *name;
		std::string json;
	} cases[] = {{"typed", R"({"font": {"face": "DejaVu Sans", "size": 36}, "text": "Hello"})"},
		     {"from a file", from_file(file)}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		vek_source_t *source = text(c.json);
		ASSERT_NE(source, nullptr);
		ASSERT_FALSE(ink_of(render(source, 128, 64)).empty);

		vek_source_reset_settings(source, nullptr);
		tick(source, 0.0f);
		EXPECT_TRUE(ink_of(render(source, 128, 64)).empty);
		EXPECT_EQ(vek_source_get_width(source), 2u);
	}
}

/* The source on a core whose graphics thread runs on the real clock, as in
 * the program. */
class TextFileRunning : public TextFile
{
      protected:
	bool real_time() const override { return true; }
	void TearDown() override
	{
		vek_set_output_source(0, nullptr);
		TextFile::TearDown();
	}
};

TEST_F(TextFileRunning, AMegabyteFileShowsWithinTwoSecondsAndVideoKeepsTicking)
{
	/* lines of 51 bytes up to a little over the bound, so that each read
	 * of the file logs its cut */
	const fs::path file = dir / "long.txt";
	{
		std::ofstream out(file, std::ios::binary);
		char line[64];
		for (int i = 0; out.tellp() <= (1 << 20); i++) {
			snprintf(line, sizeof(line),
				 "line %06d: the quick brown fox jumps over the dog\n", i);
			out << line;
		}
	}
	const std::string cut =
	    " " + file.string() + " holds over 1048576 bytes: only the start is shown";
	const auto cuts = [&] {
		size_t n = 0;
		for (const std::string &line : log.at(LOG_WARNING))
			n += line.find(cut) != std::string::npos;
		return n;
	};

	frame_pace::Recorder frames;
	frame_pace::pass_frames(10);
	vek_source_t *source = create("text_gdiplus", "long", from_file(file).c_str());
	ASSERT_NE(source, nullptr);
	vek_set_output_source(0, source);

	const auto shown =
	    frame_pace::wait_frames(600, [&] { return !ink_of(render(source, 64, 64)).empty; });
	ASSERT_TRUE(shown.has_value()) << "never drawn";
	EXPECT_LE(*shown, frame_pace::shown_within);
	EXPECT_GT(vek_source_get_width(source), 200u);
	EXPECT_GT(vek_source_get_height(source), 200u);
	frame_pace::pass_frames(60);

	/* an append is read at the watch's next checks and laid out again */
	const size_t reads = cuts();
	ASSERT_GE(reads, 1u);
	std::ofstream(file, std::ios::app) << "appended\n";
	ASSERT_TRUE(frame_pace::wait_frames(600, [&] { return cuts() > reads; }));
	frame_pace::pass_frames(60);
	EXPECT_FALSE(ink_of(render(source, 64, 64)).empty);

	EXPECT_LE(frames.longest_stall(), frame_pace::stall_at_most);
}

} // namespace
} // namespace text_test
