/* A text source on a core whose graphics thread runs on the real clock, as
 * in the program: a long text file is laid out without holding up video. */

#include "text_core.hpp"

#include "../support/frame_pace.hpp"

#include <text-files.h>

#include <fstream>

using namespace ft_text_test;

namespace
{

class FtTextRunning : public TextCore
{
      protected:
	bool real_time() const override { return true; }
	void SetUp() override
	{
		TextCore::SetUp();
		/* the file watch on the system's clock too */
		set_clock(nullptr);
	}
	void TearDown() override
	{
		vek_set_output_source(0, nullptr);
		TextCore::TearDown();
	}
};

/* Lines of 51 bytes up to a little over the bound, so that each read of the
 * file logs its cut. */
void write_long_file(const fs::path &file)
{
	std::ofstream out(file, std::ios::binary | std::ios::trunc);
	char line[64];
	for (int i = 0; (size_t)out.tellp() <= ft_text::text_file_bound; i++) {
		snprintf(line, sizeof(line), "line %06d: the quick brown fox jumps over the dog\n",
			 i);
		out << line;
	}
}

bool has_ink(const Pixels &p)
{
	for (uint8_t a : alpha_of(p))
		if (a > 0)
			return true;
	return false;
}

} // namespace

TEST_F(FtTextRunning, AMegabyteFileShowsWithinTwoSecondsAndVideoKeepsTicking)
{
	const fs::path dir = FontFolder::get().root / "files" / "running";
	fs::create_directories(dir);
	const fs::path file = dir / "long.txt";
	write_long_file(file);
	const std::string cut =
	    "FT2-text: " + file.string() + " holds over 1048576 bytes: only the start is shown";

	/* plain text, and small text drawn ten times a frame with its outline
	 * and shadow */
	const char *const looks[] = {"\"size\": 32}",
				     "\"size\": 6}, \"outline\": true, \"drop_shadow\": true"};
	for (const char *look : looks) {
		SCOPED_TRACE(look);
		frame_pace::Recorder frames;
		frame_pace::pass_frames(10);
		vek_source_t *source = create(
		    "text_ft2_source", "long",
		    (std::string("{\"font\": {\"face\": \"DejaVu Sans\", \"style\": \"Book\", ") +
		     look + ", \"from_file\": true, \"text_file\": \"" + file.string() + "\"}")
			.c_str());
		ASSERT_NE(source, nullptr);
		vek_set_output_source(0, source);
		const size_t before = log.count(LOG_WARNING, cut);

		const auto shown =
		    frame_pace::wait_frames(600, [&] { return has_ink(render(source, 64, 64)); });
		ASSERT_TRUE(shown.has_value()) << "never drawn";
		EXPECT_LE(*shown, frame_pace::shown_within);
		EXPECT_LE(vek_source_get_height(source), 16384u + 64) << "no taller than a texture";
		/* read at creation, and again a second after the watch's first
		 * check */
		ASSERT_TRUE(frame_pace::wait_frames(
		    600, [&] { return log.count(LOG_WARNING, cut) >= before + 2; }));
		frame_pace::pass_frames(60);

		/* an append is read at the watch's next checks and laid out again */
		const size_t reads = log.count(LOG_WARNING, cut);
		std::ofstream(file, std::ios::app) << "appended\n";
		ASSERT_TRUE(frame_pace::wait_frames(
		    600, [&] { return log.count(LOG_WARNING, cut) > reads; }));
		frame_pace::pass_frames(60);
		EXPECT_TRUE(has_ink(render(source, 64, 64)));
		vek_set_output_source(0, nullptr);

		EXPECT_LE(frames.longest_stall(), frame_pace::stall_at_most);
	}
}
