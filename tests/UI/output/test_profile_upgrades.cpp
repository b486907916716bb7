/* One-time upgrades of old profiles, on profile folders written here. */

#include "../child.hpp"
#include "app-core/launch-options.hpp"
#include "output/profile-upgrades.hpp"

#include <util/config-file.h>
#include <vek-data.h>

namespace
{

/* An ini value as the program stores it: backslashes escaped. */
std::string stored(const char *value)
{
	// Doubling keeps Windows paths intact on the way through the ini file: C:\Videos\noext goes to
	// disk as C:\\Videos\\noext, and the test then expects the single-backslash form back.
	std::string out;
	for (const char *c = value; *c; c++)
		out += *c == '\\' ? std::string("\\\\") : std::string(1, *c);
	return out;
}

// Each test writes profiles under a temporary configuration root, runs the upgrade, then reads the
// files back from disk.
struct UpgradeTest : ::testing::Test {
	TempDir t;
	// Built from t.path, so it must stay declared after t. It must also name the folder under the
	// XDG_CONFIG_HOME that SetUp sets, or the upgrade would look elsewhere.
	fs::path profiles = t.path / "cfg/Devud/basic/profiles";

	void SetUp() override
	{
		setenv("XDG_CONFIG_HOME", (t.path / "cfg").c_str(), 1);
		// Launch options are global to the process, so they are reset to defaults to keep one
		// test's values out of the next.
		LaunchOptions = LaunchOptionsData();
	}

	fs::path write(const std::string &profile, const char *file, const std::string &text)
	{
		fs::create_directories(profiles / profile);
		fs::path path = profiles / profile / file;
		// The stream is a temporary that closes at the end of this statement, so the text is on
		// disk before an upgrade reads it.
		std::ofstream(path) << text;
		return path;
	}

	/* Reads a profile's basic.ini as it is on disk now. */
	struct Ini {
		config_t *c = nullptr;
		explicit Ini(const fs::path &path)
		{
			EXPECT_EQ(config_open(&c, path.c_str(), CONFIG_OPEN_EXISTING),
				  CONFIG_SUCCESS);
		}
		// The object owns the handle: do not copy an Ini, as both copies would close it.
		~Ini() { config_close(c); }
		bool has(const char *section, const char *key)
		{
			return config_has_user_value(c, section, key);
		}
		// Maps a missing value to "(null)", because a std::string cannot be built from a null
		// pointer.
		std::string str(const char *section, const char *key)
		{
			const char *v = config_get_string(c, section, key);
			return v ? v : "(null)";
		}
	};

	// Maps each regular file to its content, so comparing two snapshots shows changed bytes as
	// well as added or removed files. Empty folders leave no trace in it.
	std::map<fs::path, std::string> snapshot()
	{
		std::map<fs::path, std::string> files;
		for (auto &e : fs::recursive_directory_iterator(profiles))
			if (e.is_regular_file())
				files[e.path()] = read_file(e.path());
		return files;
	}
};

TEST_F(UpgradeTest, FFmpegUrlBecomesFilePath)
{
	// The folder is what precedes the last separator, and the extension starts at the first dot of
	// the file name, so my.show.mp4 gives show.mp4. Without a separator the whole text becomes the
	// folder. A network address or a name without a dot stays as it was.
	struct Case {
		const char *url;
		const char *folder; /* null: untouched */
		const char *extension;
	} cases[] = {
	    {"C:\\Videos\\clip.mkv", "C:\\Videos", "mkv"},
	    {"/home/me/my.show.mp4", "/home/me", "show.mp4"},
	    {"clip.mkv", "clip.mkv", "mkv"},
	    {"udp://host:1234", nullptr, nullptr},
	    {"C:\\Videos\\noext", nullptr, nullptr},
	};
	for (size_t i = 0; i < std::size(cases); i++)
		write("p" + std::to_string(i), "basic.ini",
		      "[AdvOut]\nFFURL=" + stored(cases[i].url) + "\n");

	UpgradeAllProfiles();

	for (size_t i = 0; i < std::size(cases); i++) {
		const Case &c = cases[i];
		SCOPED_TRACE(c.url);
		Ini ini(profiles / ("p" + std::to_string(i)) / "basic.ini");
		if (!c.folder) {
			EXPECT_EQ(ini.str("AdvOut", "FFURL"), c.url);
			EXPECT_FALSE(ini.has("AdvOut", "FFOutputToFile"));
			EXPECT_FALSE(ini.has("AdvOut", "FFFilePath"));
			continue;
		}
		EXPECT_FALSE(ini.has("AdvOut", "FFURL"));
		EXPECT_EQ(ini.str("AdvOut", "FFFilePath"), c.folder);
		EXPECT_EQ(ini.str("AdvOut", "FFExtension"), c.extension);
		EXPECT_TRUE(config_get_bool(ini.c, "AdvOut", "FFOutputToFile"));
	}
}

TEST_F(UpgradeTest, ReconnectKeysMoveToOutput)
{
	// The keys are split between the sections so that the result shows which one was read.
	// 4294967301 is 2^32 + 5, which leaves 5 once cut to 32 bits.
	const char *old_keys = "[SimpleOutput]\nReconnect=false\n"
			       "[AdvOut]\nRetryDelay=20\nMaxRetries=4294967301\n";
	write("upper", "basic.ini", std::string("[Output]\nMode=Advanced\n") + old_keys);
	write("lower", "basic.ini", std::string("[Output]\nMode=advanced\n") + old_keys);
	write("nomode", "basic.ini", old_keys);

	UpgradeAllProfiles();

	{
		/* [AdvOut] is the source; the other section's keys go too. */
		Ini ini(profiles / "upper/basic.ini");
		EXPECT_EQ(config_get_uint(ini.c, "Output", "RetryDelay"), 20u);
		EXPECT_EQ(config_get_uint(ini.c, "Output", "MaxRetries"), 5u); /* 32 bits */
		// Reconnect stood only in [SimpleOutput], so in advanced mode it is dropped rather than
		// moved.
		EXPECT_FALSE(ini.has("Output", "Reconnect"));
		for (const char *section : {"SimpleOutput", "AdvOut"})
			for (const char *key : {"Reconnect", "RetryDelay", "MaxRetries"})
				EXPECT_FALSE(ini.has(section, key)) << section << " " << key;
	}
	{
		// The mode match is case-sensitive: "advanced" counts as simple mode, so Reconnect moves
		// and the RetryDelay of [AdvOut] is lost.
		Ini ini(profiles / "lower/basic.ini");
		ASSERT_TRUE(ini.has("Output", "Reconnect"));
		EXPECT_FALSE(config_get_bool(ini.c, "Output", "Reconnect"));
		EXPECT_FALSE(ini.has("Output", "RetryDelay"));
		EXPECT_FALSE(ini.has("AdvOut", "RetryDelay"));
	}
	// Without a Mode value nothing is moved, and the file keeps its exact bytes.
	EXPECT_EQ(read_file(profiles / "nomode/basic.ini"), old_keys);
}

TEST_F(UpgradeTest, TwoUpgradesTakeTwoRuns)
{
	fs::path path = write("both", "basic.ini",
			      "[Output]\nMode=Simple\n[SimpleOutput]\nRetryDelay=7\n"
			      "[AdvOut]\nFFURL=/v/clip.ts\n");

	UpgradeAllProfiles();
	{
		// The braces close this handle before the next run. The first run converts only the URL
		// and leaves the reconnect keys for the second.
		Ini ini(path);
		EXPECT_EQ(ini.str("AdvOut", "FFExtension"), "ts");
		EXPECT_TRUE(ini.has("SimpleOutput", "RetryDelay"));
		EXPECT_FALSE(ini.has("Output", "RetryDelay"));
	}
	UpgradeAllProfiles();
	Ini ini(path);
	EXPECT_EQ(config_get_uint(ini.c, "Output", "RetryDelay"), 7u);
	EXPECT_FALSE(ini.has("SimpleOutput", "RetryDelay"));
}

TEST_F(UpgradeTest, NvencPresetsInEncoderFiles)
{
	// The result depends on encoder and rate control as well as preset: "mq" gives p5 normally,
	// but with lossless p2 for zarvik_nvenc and p3 for ffmpeg_hevc_nvenc. Encoder ids and
	// "lossless" match in either case. A preset already named p7 is copied without tune or
	// multipass.
	struct Case {
		const char *encoder;
		const char *json;
		const char *preset2, *tune, *multipass; /* null: absent */
	} cases[] = {
	    {"ffmpeg_nvenc", R"({"preset": "llhq"})", "p4", "ll", "disabled"},
	    {"FFMPEG_NVENC", R"({"preset": "p7"})", "p7", nullptr, nullptr},
	    {"zarvik_nvenc", R"({"preset": "mq", "rate_control": "LOSSLESS"})", "p2", "lossless",
	     "disabled"},
	    {"ffmpeg_hevc_nvenc", R"({"preset": "mq", "rate_control": "lossless"})", "p3",
	     "lossless", "disabled"},
	    {"zarvik_hevc_nvenc", R"({"preset": "hq"})", "p6", "hq", "disabled"},
	    {"ffmpeg_nvenc", R"({"preset": "mq"})", "p5", "hq", "qres"},
	    {"ffmpeg_nvenc", R"({"preset": "oddity"})", nullptr, nullptr, nullptr},
	    {"x264", R"({"preset": "llhq"})", nullptr, nullptr, nullptr},
	};
	for (size_t i = 0; i < std::size(cases); i++) {
		std::string name = "e" + std::to_string(i);
		write(name, "basic.ini",
		      std::string("[AdvOut]\nEncoder=") + cases[i].encoder + "\nRecEncoder=x264\n");
		write(name, "streamEncoder.json", cases[i].json);
	}
	/* A converted file is not converted again; the record file takes its own id. */
	write("done", "basic.ini",
	      "[AdvOut]\nEncoder=ffmpeg_nvenc\nRecEncoder=ffmpeg_hevc_nvenc\n");
	fs::path kept =
	    write("done", "streamEncoder.json", R"({"preset": "llhq", "preset2": "p1"})");
	write("done", "recordEncoder.json", R"({"preset": "default"})");

	UpgradeAllProfiles();

	for (size_t i = 0; i < std::size(cases); i++) {
		const Case &c = cases[i];
		SCOPED_TRACE(std::string(c.encoder) + " " + c.json);
		fs::path path = profiles / ("e" + std::to_string(i)) / "streamEncoder.json";
		// Unknown presets and other encoders must leave the file byte for byte as written.
		if (!c.preset2) {
			EXPECT_EQ(read_file(path), c.json);
			continue;
		}
		vek_data_t *data = vek_data_create_from_json_file(path.c_str());
		ASSERT_NE(data, nullptr);
		EXPECT_STREQ(vek_data_get_string(data, "preset2"), c.preset2);
		EXPECT_EQ(vek_data_has_user_value(data, "tune"), c.tune != nullptr);
		if (c.tune) {
			EXPECT_STREQ(vek_data_get_string(data, "tune"), c.tune);
			EXPECT_STREQ(vek_data_get_string(data, "multipass"), c.multipass);
		}
		// The old key survives conversion, so it cannot mark a file as pending; the presence of
		// preset2 does that, as the "done" profile shows.
		EXPECT_TRUE(vek_data_has_user_value(data, "preset"));
		vek_data_release(data);
	}
	EXPECT_EQ(read_file(kept), R"({"preset": "llhq", "preset2": "p1"})");
	vek_data_t *rec =
	    vek_data_create_from_json_file((profiles / "done/recordEncoder.json").c_str());
	EXPECT_STREQ(vek_data_get_string(rec, "preset2"), "p5");
	vek_data_release(rec);
}

TEST_F(UpgradeTest, SimpleModeNvencPreset)
{
	// An unknown preset still counts as a change and stores an empty string, while a missing one
	// stores nothing. P3 keeps its capital letter, and an existing NVENCPreset2 wins over the old
	// key.
	struct Case {
		const char *ini;
		bool changed;
		const char *preset2;
	} cases[] = {
	    {"[SimpleOutput]\nNVENCPreset=mq\nStreamEncoder=NVENC_HEVC\n", true, "p6"},
	    {"[SimpleOutput]\nNVENCPreset=mq\nStreamEncoder=nvenc\n", true, "p5"},
	    {"[SimpleOutput]\nNVENCPreset=P3\n", true, "P3"},
	    {"[SimpleOutput]\nNVENCPreset=unknown\n", true, ""},
	    {"[SimpleOutput]\nNVENCPreset=mq\nNVENCPreset2=p2\n", false, "p2"},
	    {"[SimpleOutput]\nStreamEncoder=nvenc\n", false, "(null)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.ini);
		config_t *config = nullptr;
		// The upgrade works on an open config, so a string in memory replaces a profile folder
		// here.
		ASSERT_EQ(config_open_string(&config, c.ini), CONFIG_SUCCESS);
		EXPECT_EQ(UpgradeSimpleNvencPreset(config), c.changed);
		// Null becomes "(null)" to tell an unset value from the stored empty string of the unknown
		// preset.
		const char *v = config_get_string(config, "SimpleOutput", "NVENCPreset2");
		EXPECT_STREQ(v ? v : "(null)", c.preset2);
		config_close(config);
	}
}

TEST_F(UpgradeTest, LaterRunsChangeNoByte)
{
	// This profile needs both the URL and the reconnect upgrade, which take two runs, so the
	// snapshot comes after the second.
	write("a", "basic.ini",
	      "[Output]\nMode=Advanced\n[AdvOut]\nReconnect=true\nEncoder=ffmpeg_nvenc\n"
	      "RecEncoder=ffmpeg_hevc_nvenc\nFFURL=clip.mkv\n");
	write("a", "streamEncoder.json", R"({"preset": "hp"})");
	write("a", "recordEncoder.json", R"({"preset": "ll", "rate_control": "CBR"})");
	write("b", "basic.ini", "[AdvOut]\nFFURL=udp://host:1234\n");
	fs::create_directories(profiles / "empty");

	UpgradeAllProfiles();
	UpgradeAllProfiles();
	auto before = snapshot();
	// These two checks prove that upgrades did happen; otherwise equal snapshots could mean that
	// nothing ever ran. A missing file yields an empty string here and fails too.
	EXPECT_NE(before[profiles / "a/basic.ini"].find("FFOutputToFile"), std::string::npos);
	EXPECT_NE(before[profiles / "a/streamEncoder.json"].find("preset2"), std::string::npos);

	UpgradeAllProfiles();
	EXPECT_EQ(snapshot(), before);
}

TEST_F(UpgradeTest, ProfileBeyondPathBufferIsSkipped)
{
	/* A deep configuration root, so a long profile name passes 512 bytes. */
	fs::path root = t.path / std::string(120, 'r') / std::string(120, 's');
	setenv("XDG_CONFIG_HOME", root.c_str(), 1);
	// Must follow the new root, since write() uses this member.
	profiles = root / "Devud/basic/profiles";
	const std::string old = "[AdvOut]\nFFURL=clip.mkv\n";
	// Even without the temporary folder's own length the path has 242 + 21 + 251 + 10 = 524
	// characters, while each single name stays within the usual 255-byte limit.
	fs::path longer = write(std::string(250, 'l'), "basic.ini", old);
	fs::path shorter = write("s", "basic.ini", old);

	UpgradeAllProfiles();

	EXPECT_EQ(read_file(longer), old);
	// The short profile is still upgraded, so skipping the long one does not end the run.
	EXPECT_NE(read_file(shorter), old);
}

} // namespace
