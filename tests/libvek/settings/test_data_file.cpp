/*
 * Checks how settings trees are saved to disk, loaded back, recovered from a backup and moved
 * aside. Each test works on one path in a fresh temporary directory. The fixture's read and write
 * helpers bypass the library, so a test can plant damaged text and compare exact bytes, and the
 * directory listing reveals leftover or missing files.
 */
#include <gtest/gtest.h>

#include <vek-data.h>
#include <util/bmem.h>

#include "settings-test.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

class DataFile : public ::testing::Test
{
      protected:
	fs::path dir;
	std::string path;

	void SetUp() override
	{
		// The array must be writable, since mkdtemp replaces the X characters in place with a
		// unique ending.
		char tmpl[] = "/tmp/vek-settings-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		path = (dir / "scenes.json").string();
	}
	void TearDown() override { fs::remove_all(dir); }

	static std::string read(const std::string &file)
	{
		// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty
		// string.
		std::ifstream in(file, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
	static void write(const std::string &file, const std::string &text)
	{
		// The temporary stream closes at the end of the statement, so the text is on disk before
		// the library opens the file. Earlier content is replaced.
		std::ofstream(file, std::ios::binary) << text;
	}
	std::vector<std::string> files() const
	{
		std::vector<std::string> names;
		for (const auto &e : fs::directory_iterator(dir))
			names.push_back(e.path().filename().string());
		// Directory iteration has no defined order, so the names are sorted to compare with a
		// fixed list.
		std::sort(names.begin(), names.end());
		return names;
	}
};

const char *const first = "{\"name\":\"first\"}";
const char *const second = "{\"name\":\"second\"}";

} // namespace

TEST_F(DataFile, SaveWritesTheStoredTextWithoutMark)
{
	// The input names b before a, while the saved text has them in name order. The two-byte
	// character is written as it is, not as an escape.
	Tree d(vek_data_create_from_json("{\"b\":[{\"x\":1.5}],\"a\":\"\xc3\xa9\"}"));
	EXPECT_TRUE(vek_data_save_json(d, path.c_str()));
	// Saving also leaves the written text available as the tree's last JSON, which the reload
	// below is compared with.
	EXPECT_EQ(read(path), vek_data_get_last_json(d));
	EXPECT_EQ(read(path), "{\"a\":\"\xc3\xa9\",\"b\":[{\"x\":1.5}]}");

	Tree back(vek_data_create_from_json_file(path.c_str()));
	ASSERT_NE(back.d, nullptr);
	EXPECT_STREQ(vek_data_get_json(back), vek_data_get_last_json(d));

	EXPECT_FALSE(vek_data_save_json(nullptr, path.c_str()));
	// The parent directory does not exist, and saving does not create it.
	EXPECT_FALSE(vek_data_save_json(d, (dir / "missing" / "x.json").c_str()));
	EXPECT_EQ(vek_data_create_from_json_file((dir / "none.json").c_str()), nullptr);
}

TEST_F(DataFile, MarkIsDroppedOnLoad)
{
	// The three leading bytes are the UTF-8 byte order mark, which is not part of JSON and has to
	// be skipped before parsing.
	write(path, "\xef\xbb\xbf{\"a\":1}");
	Tree d(vek_data_create_from_json_file(path.c_str()));
	EXPECT_EQ(vek_data_get_int(d, "a"), 1);
}

TEST_F(DataFile, SafeSaveKeepsTheFormerFileAsBackup)
{
	Tree one(vek_data_create_from_json(first));
	Tree two(vek_data_create_from_json(second));
	// With no former file there is nothing to back up, and the temporary file must be gone
	// afterwards.
	EXPECT_TRUE(vek_data_save_json_safe(one, path.c_str(), "tmp", "bak"));
	EXPECT_EQ(files(), std::vector<std::string>{"scenes.json"});
	// The suffix works with or without its dot: both forms lead to scenes.json.bak.
	EXPECT_TRUE(vek_data_save_json_safe(two, path.c_str(), "tmp", ".bak"));
	EXPECT_EQ(files(), (std::vector<std::string>{"scenes.json", "scenes.json.bak"}));
	EXPECT_EQ(read(path), second);
	EXPECT_EQ(read(path + ".bak"), first);

	LogCapture log;
	// An empty temporary suffix is refused, as is a null tree, and neither attempt may touch the
	// file.
	EXPECT_FALSE(vek_data_save_json_safe(one, path.c_str(), "", "bak"));
	EXPECT_FALSE(vek_data_save_json_safe(nullptr, path.c_str(), "tmp", "bak"));
	EXPECT_EQ(read(path), second);
}

/* The damaged file is kept aside and the backup copied, so nothing the user
 * had is gone, whichever of the two turns out to matter. */
TEST_F(DataFile, RecoveryKeepsTheDamagedFileAndTheBackup)
{
	write(path, "{\"name\":\"trunc");
	write(path + ".bak", first);

	LogCapture log;
	// The main file fails to parse, so the backup is loaded and copied into its place, while the
	// damaged text moves to .bad.
	Tree d(vek_data_create_from_json_file_safe(path.c_str(), "bak"));
	ASSERT_NE(d.d, nullptr);
	EXPECT_STREQ(vek_data_get_string(d, "name"), "first");
	EXPECT_TRUE(log.has(
	    LOG_WARNING, "vek-data: [vek_data_create_from_json_file_safe] attempting backup file"));
	EXPECT_TRUE(log.contains(LOG_WARNING, "damaged file kept as '" + path + ".bad'"));
	EXPECT_EQ(files(),
		  (std::vector<std::string>{"scenes.json", "scenes.json.bad", "scenes.json.bak"}));
	EXPECT_EQ(read(path), first);
	EXPECT_EQ(read(path + ".bak"), first);
	EXPECT_EQ(read(path + ".bad"), "{\"name\":\"trunc");

	/* A second damaged file does not replace the first one kept aside. */
	write(path, "");
	// The .bad name is already taken, so the empty file goes to .bad.1.
	Tree again(vek_data_create_from_json_file_safe(path.c_str(), ".bak"));
	ASSERT_NE(again.d, nullptr);
	EXPECT_EQ(read(path + ".bad"), "{\"name\":\"trunc");
	EXPECT_EQ(read(path + ".bad.1"), "");
	EXPECT_EQ(read(path), first);
}

// With no main file there is nothing to keep aside, so the backup is restored and no .bad appears.
TEST_F(DataFile, RecoveryOfAMissingFile)
{
	write(path + ".bak", first);
	Tree d(vek_data_create_from_json_file_safe(path.c_str(), "bak"));
	ASSERT_NE(d.d, nullptr);
	EXPECT_EQ(files(), (std::vector<std::string>{"scenes.json", "scenes.json.bak"}));
	EXPECT_EQ(read(path), first);
}

// The damaged file may be moved only once the backup has parsed. Here both are broken, so names
// and contents stay as they were.
TEST_F(DataFile, FailedRecoveryTouchesNothing)
{
	write(path, "{broken");
	write(path + ".bak", "{also broken");
	{
		LogCapture log;
		EXPECT_EQ(vek_data_create_from_json_file_safe(path.c_str(), "bak"), nullptr);
		EXPECT_TRUE(log.has(LOG_WARNING, "vek-data: [vek_data_create_from_json_file_safe] "
						 "attempting backup file"));
	}
	EXPECT_EQ(files(), (std::vector<std::string>{"scenes.json", "scenes.json.bak"}));
	EXPECT_EQ(read(path), "{broken");
	EXPECT_EQ(read(path + ".bak"), "{also broken");

	/* Without a backup name or a backup file there is nothing to try. */
	fs::remove(path + ".bak");
	// A new capture, so the message from the first attempt cannot show up in the check below.
	LogCapture log;
	EXPECT_EQ(vek_data_create_from_json_file_safe(path.c_str(), "bak"), nullptr);
	EXPECT_EQ(vek_data_create_from_json_file_safe(path.c_str(), ""), nullptr);
	EXPECT_EQ(vek_data_create_from_json_file_safe(path.c_str(), nullptr), nullptr);
	EXPECT_FALSE(log.contains(LOG_WARNING, "attempting backup file"));
	EXPECT_EQ(read(path), "{broken");
}

/* A file that cannot be read is put where no save of its name reaches; the
 * caller learns the name. */
TEST_F(DataFile, MoveAsideNeverReplacesAnEarlierOne)
{
	write(path, "{broken");
	write(path + ".bak", "{older");
	char *bad = vek_data_move_aside(path.c_str());
	ASSERT_NE(bad, nullptr);
	EXPECT_EQ(std::string(bad), path + ".bad");
	// The returned name belongs to the caller and is freed with bfree.
	bfree(bad);
	write(path, "{again");
	bad = vek_data_move_aside(path.c_str());
	ASSERT_NE(bad, nullptr);
	EXPECT_EQ(std::string(bad), path + ".bad.1");
	bfree(bad);
	// The original name is missing from the list because the file is moved, not copied; the backup
	// is left alone.
	EXPECT_EQ(files(), (std::vector<std::string>{"scenes.json.bad", "scenes.json.bad.1",
						     "scenes.json.bak"}));
	EXPECT_EQ(read(path + ".bad"), "{broken");
	EXPECT_EQ(read(path + ".bad.1"), "{again");

	// The previous call took the file away, so there is nothing left to move and the result is
	// null.
	EXPECT_EQ(vek_data_move_aside(path.c_str()), nullptr);
	EXPECT_EQ(vek_data_move_aside(nullptr), nullptr);
}

/* Writing a file with a member missing would lose it at the next load: the
 * save is refused and the file on disk stays as it was. */
TEST_F(DataFile, TextThatIsNotUtf8FailsTheSave)
{
	Tree good(vek_data_create_from_json(first));
	ASSERT_TRUE(vek_data_save_json_safe(good, path.c_str(), "tmp", "bak"));

	Tree bad;
	// The byte e9 opens a three-byte UTF-8 sequence, but the string ends there, so the text is
	// invalid.
	vek_data_set_string(bad, "name", "Caf\xe9");
	LogCapture log;
	EXPECT_FALSE(vek_data_save_json(bad, path.c_str()));
	EXPECT_FALSE(vek_data_save_json_safe(bad, path.c_str(), "tmp", "bak"));
	EXPECT_TRUE(
	    log.has(LOG_ERROR, "vek-data: member 'name' is not valid UTF-8 and cannot be written"));
	EXPECT_TRUE(log.has(LOG_ERROR, "vek-data: [vek_data_save_json_safe] '" + path +
					   "' not written: a member cannot be stored as JSON"));
	// The refusal comes before any file is replaced: the content is the first save's, and neither
	// a temporary nor a backup file is left.
	EXPECT_EQ(read(path), first);
	EXPECT_EQ(files(), std::vector<std::string>{"scenes.json"});
}
