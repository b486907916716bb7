/*
 * Checks the ini-style configuration: parsing, lookups, typed values, a layer of defaults, and
 * saving. A configuration comes from a file, a string or config_create, and is closed with
 * config_close. Reads look at the user's values first and at the defaults second, while saving and
 * section counting cover just the user's values. Names match without regard to case but keep the
 * spelling they were first given. The file tests compare whole files byte by byte, so a change of
 * format shows up here at once.
 */
#include "text-test-util.hpp"

#include <util/config-file.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

// Saved files start with this mark, and a mark at the start of a file that is read doesn't become
// part of the first section.
const std::string bom = "\xEF\xBB\xBF";

/* Owns a configuration parsed from a text. */
struct Ini {
	config_t *config = nullptr;

	explicit Ini(const char *text)
	{
		// EXPECT and not ASSERT, because gtest's ASSERT macros return from the function and can't
		// be used in a constructor.
		EXPECT_EQ(config_open_string(&config, text), CONFIG_SUCCESS);
	}
	~Ini() { config_close(config); }

	// "<null>" marks a missing key, so that it differs from a key whose value is empty.
	std::string get(const char *section, const char *key) const
	{
		const char *value = config_get_string(config, section, key);
		return value ? value : "<null>";
	}
};

} // namespace

class ConfigFile : public TempDirTest
{
};

TEST_F(ConfigFile, EscapesReadAndSaveBackTheSame)
{
	// On disk the value is the text a\\b\nc\rd, with two-character escapes; reading turns it into
	// one backslash, a line feed and a carriage return.
	const std::string text = bom + "[General]\nName=a\\\\b\\nc\\rd\n";
	write_file("global.ini", text + "Odd=\\x\n");

	config_t *config = nullptr;
	ASSERT_EQ(config_open(&config, path("global.ini").c_str(), CONFIG_OPEN_EXISTING),
		  CONFIG_SUCCESS);
	EXPECT_STREQ(config_get_string(config, "General", "Name"), "a\\b\nc\rd");
	EXPECT_STREQ(config_get_string(config, "General", "Odd"), "\\x")
	    << "an unknown escape stays as written";

	ASSERT_EQ(config_save(config), CONFIG_SUCCESS);
	config_close(config);
	EXPECT_EQ(read_file("global.ini"), text + "Odd=\\\\x\n")
	    << "a lone backslash is saved escaped and so reads back the same";
}

TEST_F(ConfigFile, SavesInTheFileFormatAndReloadsUnchanged)
{
	config_t *config = config_create(path("basic.ini").c_str());
	ASSERT_NE(config, nullptr);
	// Creating a configuration makes the file at once, without the byte-order mark; that comes
	// with the first save.
	EXPECT_EQ(read_file("basic.ini"), "");

	config_set_string(config, "Video", "BaseCX", "1920");
	config_set_string(config, "Audio", "Empty", "");
	config_set_string(config, "Audio", "Null", nullptr);
	// Replaces the value set above, as case is ignored. The saved line keeps the first spelling
	// and place: BaseCX=1280.
	config_set_string(config, "video", "basecx", "1280");
	config_set_int(config, "Audio", "Neg", -5);
	// The largest 64-bit unsigned value, which would be lost if it passed through a signed number
	// or a double.
	config_set_uint(config, "Audio", "Big", 18446744073709551615ULL);
	config_set_bool(config, "Audio", "On", true);
	config_set_string(config, "Audio", "Lines", "one\r\ntwo\\");
	config_set_default_string(config, "Audio", "DefaultOnly", "never saved");
	ASSERT_EQ(config_save(config), CONFIG_SUCCESS);
	config_close(config);

	// Sections and keys keep the order in which they were first set, and a blank line stands
	// between sections but not after the last. A null value is saved like an empty one, and the
	// default is left out.
	const std::string expected = bom + "[Video]\n"
					   "BaseCX=1280\n"
					   "\n"
					   "[Audio]\n"
					   "Empty=\n"
					   "Null=\n"
					   "Neg=-5\n"
					   "Big=18446744073709551615\n"
					   "On=true\n"
					   "Lines=one\\r\\ntwo\\\\\n";
	EXPECT_EQ(read_file("basic.ini"), expected);

	ASSERT_EQ(config_open(&config, path("basic.ini").c_str(), CONFIG_OPEN_EXISTING),
		  CONFIG_SUCCESS);
	EXPECT_STREQ(config_get_string(config, "Audio", "Lines"), "one\r\ntwo\\");
	EXPECT_EQ(config_get_uint(config, "Audio", "Big"), 18446744073709551615ULL);
	ASSERT_EQ(config_save(config), CONFIG_SUCCESS);
	config_close(config);
	EXPECT_EQ(read_file("basic.ini"), expected) << "a load and save changes no byte";

	config = config_create(path("empty.ini").c_str());
	ASSERT_EQ(config_save(config), CONFIG_SUCCESS);
	config_close(config);
	EXPECT_EQ(read_file("empty.ini"), bom);
}

TEST(Config, KeysAndValuesAreTakenAsWritten)
{
	// Blanks around '=' belong to the key and the value: "Key = Value" defines "Key " as " Value".
	// Blanks at the start of a line are dropped, a line starting with '#' is a comment, and the
	// first '=' splits the line, so a=b=c gives "b=c". The carriage return of a CR LF line end is
	// not part of the value.
	Ini ini("ignored=1\n"
		"[S]\n"
		"Key = Value\n"
		"  # comment=1\n"
		"\tIndented=yes\n"
		"NoEquals\n"
		"=empty key\n"
		"a=b=c\r\n"
		"Last");
	EXPECT_EQ(ini.get("S", "Key"), "<null>");
	EXPECT_EQ(ini.get("S", "Key "), " Value");
	EXPECT_EQ(ini.get("S", "# comment"), "<null>");
	EXPECT_EQ(ini.get("S", "Indented"), "yes");
	EXPECT_EQ(ini.get("S", "NoEquals"), "<null>");
	EXPECT_EQ(ini.get("S", ""), "empty key");
	EXPECT_EQ(ini.get("S", "a"), "b=c");
	EXPECT_EQ(ini.get("S", "Last"), "") << "a last line without '=' or line end is a key";
	// A line before the first section header belongs to no section, not even to one with an empty
	// name.
	EXPECT_EQ(ini.get("", "ignored"), "<null>");
	EXPECT_EQ(config_num_sections(ini.config), 1u);

	// The same last line followed by a line end is dropped, like "NoEquals" above.
	Ini with_end("[S]\nLast\n");
	EXPECT_EQ(with_end.get("S", "Last"), "<null>");
}

TEST(Config, NamesIgnoreCaseAndDuplicatesAreSearched)
{
	Ini ini("[BasicWindow]\nsysTrayEnabled=true\nsystrayenabled=false\n"
		"[Other]\nx=1\n[basicwindow]\nLater=2\nsysTrayEnabled=false\n");
	// The first of the two matching keys in the section wins.
	EXPECT_TRUE(config_get_bool(ini.config, "BASICWINDOW", "SysTrayEnabled"));
	EXPECT_EQ(ini.get("BasicWindow", "later"), "2") << "later sections of the name count too";
	// Sections with the same name are not merged, though a lookup goes through them in order.
	EXPECT_EQ(config_num_sections(ini.config), 3u);
	EXPECT_STREQ(config_get_section(ini.config, 2), "basicwindow");
	EXPECT_EQ(config_get_section(ini.config, 3), nullptr);

	// Written to the first section, this value is found before the Later=2 that stays in the
	// third.
	config_set_string(ini.config, "BASICWINDOW", "LATER", "first");
	EXPECT_EQ(ini.get("basicWindow", "later"), "first") << "setters use the first section";
	EXPECT_EQ(config_num_sections(ini.config), 3u);

	// Removes one key, not every match, so the next one in the same section becomes visible.
	EXPECT_TRUE(config_remove_value(ini.config, "basicwindow", "SYSTRAYENABLED"));
	EXPECT_EQ(ini.get("BasicWindow", "sysTrayEnabled"), "false") << "the duplicate shows";
	EXPECT_FALSE(config_remove_value(ini.config, "BasicWindow", "missing"));
}

TEST(Config, BadSectionHeadersAreSkippedAndParsingGoesOn)
{
	// The nameless "[]" and the lone "[" at the end form no section, which leaves A, B, C and D.
	// Text after a closing bracket is read as a line of that section.
	Ini ini("[A]\na=1\n[]\nlost=1\n[B]\nb=2\n[C\nc=3\n[D]junk=4\n[");
	EXPECT_EQ(ini.get("A", "a"), "1");
	EXPECT_EQ(ini.get("A", "lost"), "<null>") << "lines under a nameless header join nothing";
	EXPECT_EQ(ini.get("", "lost"), "<null>");
	EXPECT_EQ(ini.get("B", "b"), "2");
	EXPECT_EQ(ini.get("C", "c"), "3") << "a name ends at the line end";
	EXPECT_EQ(ini.get("D", "junk"), "4");
	EXPECT_EQ(config_num_sections(ini.config), 4u);
}

TEST(Config, TypedReadsAndWrites)
{
	Ini ini("[N]\nhex=0x1F\ntail=12abc\nneg=-5\nempty=\nbig=0xFFFFFFFFFFFFFFFF\n"
		"T=TRUE\none=1\nhexb=0x10\nyes=yes\nzero=0\nd=2.5\n");
	config_t *c = ini.config;

	// Numbers are read from the start of the text as far as they go: 0x1F is 31 and "12abc" is 12.
	// Empty and missing values read as 0.
	EXPECT_EQ(config_get_int(c, "N", "hex"), 31);
	EXPECT_EQ(config_get_int(c, "N", "tail"), 12);
	EXPECT_EQ(config_get_int(c, "N", "neg"), -5);
	EXPECT_EQ(config_get_int(c, "N", "empty"), 0);
	EXPECT_EQ(config_get_int(c, "N", "absent"), 0);
	EXPECT_EQ(config_get_uint(c, "N", "big"), UINT64_MAX);

	// True is the word "true" in either case or a number other than 0; "0x10" counts as 16. Other
	// words, such as "yes", are false.
	for (const char *key : {"T", "one", "hexb"})
		EXPECT_TRUE(config_get_bool(c, "N", key)) << key;
	for (const char *key : {"yes", "zero", "empty", "absent"})
		EXPECT_FALSE(config_get_bool(c, "N", key)) << key;

	EXPECT_EQ(config_get_double(c, "N", "d"), 2.5);
	EXPECT_EQ(config_get_double(c, "N", "absent"), 0.0);

	config_set_double(c, "N", "tenth", 0.1);
	EXPECT_EQ(config_get_double(c, "N", "tenth"), 0.1);
	config_set_default_double(c, "N", "third", 1.0 / 3.0);
	// The stored text has six significant digits, so a third doesn't come back exactly, while the
	// 0.1 above does.
	EXPECT_STREQ(config_get_default_string(c, "N", "third"), "0.333333");
	config_set_bool(c, "N", "flag", false);
	EXPECT_EQ(ini.get("N", "flag"), "false");
	// The lowest value has no positive counterpart in 64 bits, so code that negates while
	// formatting or parsing would break on it.
	config_set_int(c, "N", "min", INT64_MIN);
	EXPECT_EQ(config_get_int(c, "N", "min"), INT64_MIN);
}

TEST(Config, DefaultsLayerShowsThroughUntilAValueIsSet)
{
	Ini ini("");
	config_t *c = ini.config;

	config_set_default_int(c, "Output", "Bitrate", 2500);
	config_set_default_uint(c, "Output", "Tracks", 1);
	config_set_default_bool(c, "Output", "Auto", true);
	EXPECT_EQ(config_get_int(c, "output", "bitrate"), 2500);
	EXPECT_TRUE(config_has_default_value(c, "Output", "Bitrate"));
	EXPECT_FALSE(config_has_user_value(c, "Output", "Bitrate"));

	config_set_int(c, "Output", "Bitrate", 6000);
	EXPECT_EQ(config_get_int(c, "Output", "Bitrate"), 6000);
	EXPECT_EQ(config_get_default_int(c, "Output", "Bitrate"), 2500);
	EXPECT_EQ(config_get_default_uint(c, "Output", "Tracks"), 1u);
	EXPECT_TRUE(config_get_default_bool(c, "Output", "Auto"));
	// A default set as an integer can be read as a double as well.
	EXPECT_EQ(config_get_default_double(c, "Output", "Bitrate"), 2500.0);
	EXPECT_TRUE(config_has_user_value(c, "Output", "Bitrate"));

	EXPECT_TRUE(config_remove_value(c, "Output", "Bitrate"));
	EXPECT_EQ(config_get_int(c, "Output", "Bitrate"), 2500) << "the default shows again";
	// Removal touches the user's value alone, so the second call finds nothing even though the
	// default is still there.
	EXPECT_FALSE(config_remove_value(c, "Output", "Bitrate"));
	// The one section counted was made by config_set_int; the defaults have an "Output" of their
	// own that is not counted.
	EXPECT_EQ(config_num_sections(c), 1u) << "the emptied section stays";
}

TEST(Config, ReturnedTextsSurviveLaterSets)
{
	Ini ini("[S]\nkeep=value\n");
	// Callers may hold on to these pointers. The loop adds 200 keys to the same section and 200
	// new sections, so storage that moved its texts while growing would leave them dangling.
	const char *kept = config_get_string(ini.config, "S", "keep");
	const char *name = config_get_section(ini.config, 0);
	for (int i = 0; i < 200; i++) {
		std::string key = "k" + std::to_string(i);
		config_set_int(ini.config, "S", key.c_str(), i);
		config_set_int(ini.config, key.c_str(), "x", i);
	}
	EXPECT_STREQ(kept, "value");
	EXPECT_STREQ(name, "S");
}

TEST(Config, SharedBetweenThreads)
{
	Ini ini("");
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		// The loop variable is captured by value, since it changes while the threads run; ini is
		// captured by reference and outlives them, as they are joined below.
		threads.emplace_back([&ini, t] {
			// Two threads share each section, but keys start with the thread number, so no thread
			// overwrites the value of another.
			std::string section = "T" + std::to_string(t % 2);
			for (int i = 0; i < 500; i++) {
				std::string key = std::to_string(t) + "-" + std::to_string(i);
				config_set_int(ini.config, section.c_str(), key.c_str(), i);
				config_get_int(ini.config, section.c_str(), key.c_str());
				config_num_sections(ini.config);
			}
		});
	}
	for (std::thread &th : threads)
		th.join();

	// Two threads may create the same section at the same moment; a count above 2 would mean that
	// it was added twice.
	EXPECT_EQ(config_num_sections(ini.config), 2u);
	for (int t = 0; t < 4; t++) {
		std::string section = "T" + std::to_string(t % 2);
		for (int i = 0; i < 500; i += 50) {
			std::string key = std::to_string(t) + "-" + std::to_string(i);
			EXPECT_EQ(config_get_int(ini.config, section.c_str(), key.c_str()), i);
		}
	}
}

TEST_F(ConfigFile, OpenModesAndDefaultsFile)
{
	// A pointer that is not null and is not read through, so the null found after the failed open
	// must have been stored by it.
	config_t *config = reinterpret_cast<config_t *>(this);
	EXPECT_EQ(config_open(&config, path("missing.ini").c_str(), CONFIG_OPEN_EXISTING),
		  CONFIG_FILE_NOT_FOUND);
	EXPECT_EQ(config, nullptr);
	EXPECT_FALSE(exists("missing.ini"));

	ASSERT_EQ(config_open(&config, path("missing.ini").c_str(), CONFIG_OPEN_ALWAYS),
		  CONFIG_SUCCESS);
	EXPECT_TRUE(exists("missing.ini"));
	EXPECT_EQ(config_num_sections(config), 0u);

	write_file("defaults.ini", bom + "[General]\nLanguage=en-US\n");
	// A defaults file that can't be found leaves the configuration usable; the next call loads
	// another one into it.
	EXPECT_EQ(config_open_defaults(config, path("nope.ini").c_str()), CONFIG_FILE_NOT_FOUND);
	ASSERT_EQ(config_open_defaults(config, path("defaults.ini").c_str()), CONFIG_SUCCESS);
	EXPECT_STREQ(config_get_string(config, "general", "language"), "en-US");
	EXPECT_EQ(config_num_sections(config), 0u) << "defaults are a layer of their own";
	config_close(config);

	EXPECT_EQ(config_open(nullptr, path("x.ini").c_str(), CONFIG_OPEN_ALWAYS), CONFIG_ERROR);
	// CONFIG_OPEN_ALWAYS creates a missing file but not missing directories.
	EXPECT_EQ(config_open(&config, path("no/dir/x.ini").c_str(), CONFIG_OPEN_ALWAYS),
		  CONFIG_FILE_NOT_FOUND);
	EXPECT_EQ(config_create(path("no/dir/x.ini").c_str()), nullptr);
	EXPECT_EQ(config_open_defaults(nullptr, path("defaults.ini").c_str()), CONFIG_ERROR);
	EXPECT_EQ(config_open_string(nullptr, "x"), CONFIG_ERROR);
}

TEST_F(ConfigFile, SaveFailuresAreReported)
{
	config_t *config = nullptr;
	// A configuration parsed from a string has no path, so both ways of saving must refuse.
	ASSERT_EQ(config_open_string(&config, "[A]\nb=c\n"), CONFIG_SUCCESS);
	EXPECT_EQ(config_save(config), CONFIG_ERROR) << "no path";
	EXPECT_EQ(config_save_safe(config, "tmp", nullptr), CONFIG_ERROR);
	config_close(config);
	EXPECT_EQ(config_save(nullptr), CONFIG_ERROR);

	std::filesystem::create_directory(dir / "sub");
	config = config_create(path("sub/x.ini").c_str());
	ASSERT_NE(config, nullptr);
	// The path was valid when the configuration was created; removing the directory makes the
	// later saves fail while opening the file.
	std::filesystem::remove_all(dir / "sub");
	EXPECT_EQ(config_save(config), CONFIG_FILE_NOT_FOUND);
	EXPECT_EQ(config_save_safe(config, "tmp", "bak"), CONFIG_FILE_NOT_FOUND);
	config_close(config);
}

TEST_F(ConfigFile, SafeSaveReplacesAndKeepsABackup)
{
	write_file("global.ini", bom + "[General]\nOld=1\n");
	config_t *config = nullptr;
	ASSERT_EQ(config_open(&config, path("global.ini").c_str(), CONFIG_OPEN_EXISTING),
		  CONFIG_SUCCESS);

	// The temporary extension is required, and an empty one is refused like null; a null backup
	// extension merely means that no backup is kept.
	EXPECT_EQ(config_save_safe(config, "", nullptr), CONFIG_ERROR);
	EXPECT_EQ(config_save_safe(config, nullptr, nullptr), CONFIG_ERROR);

	config_set_string(config, "General", "New", "2");
	ASSERT_EQ(config_save_safe(config, "tmp", nullptr), CONFIG_SUCCESS);
	EXPECT_EQ(read_file("global.ini"), bom + "[General]\nOld=1\nNew=2\n");
	EXPECT_FALSE(exists("global.ini.tmp"));
	EXPECT_FALSE(exists("global.ini.bak"));

	config_set_string(config, "General", "Newer", "3");
	// Extensions work with or without a leading dot: here ".tmp" has one and "bak" has none.
	ASSERT_EQ(config_save_safe(config, ".tmp", "bak"), CONFIG_SUCCESS);
	EXPECT_EQ(read_file("global.ini"), bom + "[General]\nOld=1\nNew=2\nNewer=3\n");
	// The backup holds the file as it was just before this save: New is in it, Newer is not.
	EXPECT_EQ(read_file("global.ini.bak"), bom + "[General]\nOld=1\nNew=2\n");
	EXPECT_FALSE(exists("global.ini.tmp"));

	config_set_string(config, "General", "Last", "4");
	ASSERT_EQ(config_save(config), CONFIG_SUCCESS) << "the path is unchanged by safe saves";
	EXPECT_EQ(read_file("global.ini"), bom + "[General]\nOld=1\nNew=2\nNewer=3\nLast=4\n");
	config_close(config);
}
