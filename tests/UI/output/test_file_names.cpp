/* Output and scene-collection file names, with the stand-in main window. */

#include "../app_fixture.hpp"
#include "output/file-names.hpp"
#include "main-window/main-window.hpp"

#include <util/base.h>

#include <QApplication>
#include <QMessageBox>

#include <sys/stat.h>

namespace
{

// Filled by capture_warning and emptied in FileNameTest's SetUp, so a test can count the warnings
// of its own calls.
std::vector<std::string> warnings;
void capture_warning(int level, const char *format, va_list args, void *)
{
	char text[4096];
	// Longer messages are cut to 4095 characters plus the terminator.
	vsnprintf(text, sizeof(text), format, args);
	if (level == LOG_WARNING)
		warnings.push_back(text);
}

TEST(FileNameFormat, PrefixSuffixAndReservedCharacters)
{
	// The prefix goes in front of the last path part, with a space unless it already ends in one:
	// "rec/%hh" with "A" or "A " gives "rec/A %hh". A slash at the very start does not split off a
	// folder, so "/%hh" becomes "P /%hh". Null and empty affixes add nothing, not even the space.
	struct Case {
		const char *format, *prefix, *suffix, *result;
	} cases[] = {
	    {"%CCYY-%MM-%DD %hh-%mm-%ss", "Rec", nullptr, "Rec %CCYY-%MM-%DD %hh-%mm-%ss"},
	    {"rec/%hh", "A", "", "rec/A %hh"},
	    {"rec\\%hh", "A ", nullptr, "rec/A %hh"},
	    {"a/b\\c", "P", nullptr, "a/b/P c"},
	    {"/%hh", "P", nullptr, "P /%hh"},
	    {"%hh", "", " end", "%hh end"},
	    {"%hh", nullptr, "end", "%hh end"},
	    {"a:b*c?d\"e|f>g<h", nullptr, nullptr, "a_b_c_d_e_f_g_h"},
	    {"x", "p:q", "s*t", "p_q x s_t"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(BuildFileNameFormat(c.format, c.prefix, c.suffix), c.result) << c.format;
}

struct FileNameTest : AppTest {
	fs::path rec = t.path / "rec";

	void SetUp() override
	{
		AppTest::SetUp();
		fs::create_directories(rec);
		MakeApp()->AppInit();
		ASSERT_TRUE(InitWithoutEncoders());
		/* As a finished start leaves it: the boxes have their window. */
		VEKBasic::Get()->show();
		warnings.clear();
		base_set_log_handler(capture_warning, nullptr);
	}
	void TearDown() override
	{
		// Taken out before the application goes down, so that shutdown messages no longer reach
		// the list.
		base_set_log_handler(nullptr, nullptr);
		AppTest::TearDown();
	}
	std::string out(const char *format, bool noSpace, bool overwrite = false)
	{
		return MakeOutputFileName(rec.c_str(), "mkv", noSpace, overwrite, format);
	}
	// The content lets a test see whether a file was reused or emptied.
	void touch(const fs::path &path) { std::ofstream(path) << "taken"; }
};

TEST_F(FileNameTest, ExistingNamesGetNumbersAndAreReserved)
{
	touch(rec / "clip.mkv");
	// Numbering starts at 2, as the existing file counts as the first. The noSpace flag picks "_2"
	// over " (2)", and each style is tested for free names separately.
	EXPECT_EQ(out("clip", false), (rec / "clip (2).mkv").string());
	EXPECT_EQ(out("clip", true), (rec / "clip_2.mkv").string());

	/* Reserved names exist on return, empty, so the next caller moves on. */
	EXPECT_TRUE(fs::exists(rec / "clip (2).mkv"));
	EXPECT_EQ(fs::file_size(rec / "clip_2.mkv"), 0u);
	// The call before reserved clip_2, so this one has to move on to 3.
	EXPECT_EQ(out("clip", true), (rec / "clip_3.mkv").string());

	/* A file someone else created at a candidate is skipped, not reused. */
	touch(rec / "clip (3).mkv");
	// Number 2 was reserved above and 3 belongs to someone else, which leaves 4.
	EXPECT_EQ(out("clip", false), (rec / "clip (4).mkv").string());
	EXPECT_EQ(read_file(rec / "clip (3).mkv"), "taken");

	/* A free name is reserved as it is; overwrite reserves nothing. */
	EXPECT_EQ(out("fresh", false), (rec / "fresh.mkv").string());
	EXPECT_TRUE(fs::exists(rec / "fresh.mkv"));
	EXPECT_EQ(out("clip", false, true), (rec / "clip.mkv").string());
	EXPECT_EQ(read_file(rec / "clip.mkv"), "taken");
	EXPECT_EQ(out("other", false, true), (rec / "other.mkv").string());
	EXPECT_FALSE(fs::exists(rec / "other.mkv"));
}

TEST_F(FileNameTest, FoldersOfTheFormatAreCreated)
{
	std::string format = BuildFileNameFormat("day\\night/clip", "Rec", nullptr);
	// The folder ends in a slash here, unlike in out(), and the path must still get just one
	// separator.
	std::string path =
	    MakeOutputFileName((rec.string() + "/").c_str(), "mp4", false, false, format.c_str());
	EXPECT_EQ(path, (rec / "day/night/Rec clip.mp4").string());
	EXPECT_TRUE(fs::is_directory(rec / "day/night"));

	std::string back = (rec / "a\\b\\c.txt").string();
	// Changes its argument in place: backslashes become slashes, and the folders above the last
	// part are created.
	CreateParentDirectory(back);
	EXPECT_EQ(back, (rec / "a/b/c.txt").string());
	EXPECT_TRUE(fs::is_directory(rec / "a/b"));
}

TEST_F(FileNameTest, AvoidExistingFileNameTestsOnly)
{
	touch(rec / "a.b.mkv");
	touch(rec / "a.b (2).mkv");
	std::string path = (rec / "a.b.mkv").string();
	AvoidExistingFileName(path, false);
	// The number goes before the last dot only, so "a.b" stays whole, and 2 is already taken.
	EXPECT_EQ(path, (rec / "a.b (3).mkv").string());
	EXPECT_FALSE(fs::exists(path));

	std::string free = (rec / "free.mkv").string();
	AvoidExistingFileName(free, true);
	EXPECT_EQ(free, (rec / "free.mkv").string());
}

TEST_F(FileNameTest, MissingFolderTellsTheOperator)
{
	VEKBasic *main = VEKBasic::Get();
	ASSERT_TRUE(main->isVisible());

	QString title;
	// Set up before the call, because the box blocks inside it until it is answered.
	OnNextModal([&](QMessageBox *box) {
		title = box->windowTitle();
		box->accept();
	});
	auto report = [main] { main->ReportBadPath(); };
	// A missing folder runs the report callback and gives an empty name.
	EXPECT_EQ(MakeOutputFileName((t.path / "gone").c_str(), "mkv", false, false, "x", report),
		  "");
	EXPECT_EQ(title, "Output.BadPath.Title");

	/* Hidden, the window tells through the tray (none here) and never
	 * with a box that would wait for an answer. */
	main->hide();
	EXPECT_EQ(MakeOutputFileName("", "mkv", false, false, "x", report), "");
	EXPECT_EQ(MakeOutputFileName(nullptr, "mkv", false, false, "x", report), "");
	EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
	// The check above covers only modal boxes; this one also finds a visible box that is not
	// modal.
	for (QWidget *w : QApplication::topLevelWidgets())
		EXPECT_FALSE(qobject_cast<QMessageBox *>(w) && w->isVisible());
	EXPECT_FALSE(main->isVisible());
}

TEST_F(FileNameTest, SceneCollectionNames)
{
	fs::path scenes = devud("basic/scenes");
	fs::create_directories(scenes);

	std::string file;
	// The space becomes an underscore and the exclamation mark is dropped. Each round then creates
	// the .json file, so the next call finds the name taken and appends 2, then 3, with no
	// separator.
	for (const char *expected : {"My_Scenes", "My_Scenes2", "My_Scenes3"}) {
		ASSERT_TRUE(MakeSceneCollectionFileName("My Scenes!", file));
		EXPECT_EQ(file, expected);
		touch(scenes / (file + ".json"));
	}

	// Every single whitespace character becomes an underscore, so two spaces give two. Letters
	// outside ASCII stay, other punctuation goes, and a name with nothing left falls back to
	// "characters_only".
	struct Case {
		const char *name, *file;
	} cases[] = {
	    {"?!.,;", "characters_only"},
	    {"Szene\tÜber  Wald", "Szene_Über__Wald"},
	    {"_a-b_", "_ab_"},
	};
	for (const Case &c : cases) {
		ASSERT_TRUE(MakeSceneCollectionFileName(c.name, file)) << c.name;
		EXPECT_EQ(file, c.file);
	}

	EXPECT_FALSE(MakeSceneCollectionFileName("", file));
	EXPECT_FALSE(MakeSceneCollectionFileName("bad \xff utf-8", file));
	// One warning for each of the two refused names and none from the successful calls; asserted,
	// since the next line indexes the list.
	ASSERT_EQ(warnings.size(), 2u);
	EXPECT_EQ(warnings[1], "Failed to create safe file name for 'bad \xff utf-8'");
}

TEST(UnusedFileName, NumberFollowsTheName)
{
	TempDir t;
	// The temporary stream closes at the end of the statement, so the file exists before the name
	// is looked up.
	std::ofstream(t.path / "log") << "x";
	std::ofstream(t.path / "log2") << "x";
	std::string path = (t.path / "log").string();
	EXPECT_TRUE(MakeUnusedFileName(path, nullptr));
	EXPECT_EQ(path, (t.path / "log3").string());
}

} // namespace
