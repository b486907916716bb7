/* The default recording folder on homes as a fresh account, a desktop with
 * its own user-dirs.dirs and a few broken ones have them. */

#include "child.hpp"
#include "platform.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace
{

/* Sets a variable for the scope, then puts the old value back. */
class ScopedEnv
{
	std::string name;
	std::optional<std::string> old;

      public:
	ScopedEnv(const char *name_, const std::string &value) : name(name_)
	{
		if (const char *was = getenv(name_))
			old = was;
		setenv(name_, value.c_str(), 1);
	}
	~ScopedEnv()
	{
		if (old)
			setenv(name.c_str(), old->c_str(), 1);
		else
			unsetenv(name.c_str());
	}
};

TEST(VideosFolder, XdgFolderElseVideosMadeElseHome)
{
	/* "H" stands for the home folder in the paths of a case. */
	const char *filme = "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
	const char *others = "# comment\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n"
			     "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
	const char *elsewhere = "XDG_VIDEOS_DIR=\"H/../clips\"\n";
	const char *relative = "XDG_VIDEOS_DIR=\"Filme\"\n";
	const char *music = "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
	struct Case {
		const char *what;
		const char *userDirs;      /* nullptr: no user-dirs.dirs */
		const char *folder, *file; /* made before the call */
		const char *want;
		bool configOutsideHome = false;
	} cases[] = {
	    {"fresh home", nullptr, nullptr, nullptr, "H/Videos"},
	    {"Videos already there", nullptr, "H/Videos", nullptr, "H/Videos"},
	    {"XDG folder under $HOME", filme, "H/Filme", nullptr, "H/Filme"},
	    {"XDG folder elsewhere", elsewhere, "H/../clips", nullptr, "H/../clips"},
	    {"XDG folder among others", others, "H/Filme", nullptr, "H/Filme"},
	    {"XDG folder missing", filme, nullptr, nullptr, "H/Videos"},
	    {"XDG folder is a file", filme, nullptr, "H/Filme", "H/Videos"},
	    {"relative XDG value", relative, "H/Filme", nullptr, "H/Videos"},
	    {"no videos line", music, nullptr, nullptr, "H/Videos"},
	    {"Videos cannot be made", nullptr, nullptr, "H/Videos", "H"},
	    {"config outside home", filme, "H/Filme", nullptr, "H/Filme", true},
	};
	for (const Case &c : cases) {
		TempDir t;
		const fs::path home = t.path / "home";
		auto at = [&](const std::string &pattern) {
			std::string path = pattern;
			if (path[0] == 'H')
				path = home.string() + path.substr(1);
			return fs::path(path).lexically_normal().string();
		};
		fs::create_directories(home);
		if (c.folder)
			fs::create_directories(at(c.folder));
		if (c.file)
			std::ofstream(at(c.file)) << "not a folder";
		const fs::path config = c.configOutsideHome ? t.path / "config" : home / ".config";
		fs::create_directories(config);
		if (c.userDirs) {
			std::string text = c.userDirs;
			for (size_t h; (h = text.find("\"H/")) != std::string::npos;)
				text.replace(h + 1, 1, home.string());
			std::ofstream(config / "user-dirs.dirs") << text;
		}

		ScopedEnv homeVar("HOME", home.string());
		ScopedEnv configVar("XDG_CONFIG_HOME", config.string());
		const std::string got = GetUserVideosPath();
		EXPECT_EQ(got, at(c.want)) << c.what;
		EXPECT_TRUE(fs::is_directory(got)) << c.what;
		/* Only the fallback makes a folder. */
		if (std::string(c.want) != "H/Videos")
			EXPECT_FALSE(fs::is_directory(home / "Videos")) << c.what;
	}
}

} // namespace
