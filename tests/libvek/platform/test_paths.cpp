/*
 * Checks the path, folder, listing and glob helpers of util/platform.h against real entries in
 * temporary folders. Several lookups come in two forms, one filling a caller's buffer and
 * returning a length, one returning allocated text, and both are compared with the same
 * expectations. Environment variables and the working folder belong to the whole process, so tests
 * that change them put them back.
 */
#include <gtest/gtest.h>

#include <util/bmem.h>
#include <util/platform.h>

#include "test_util.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using vek_test::read_file;
using vek_test::TempDir;
using vek_test::write_raw;

namespace
{

/* Sets or clears environment variables for one test. */
struct EnvGuard {
	// Holds the value from before the test, not one the test set itself.
	std::map<std::string, std::string> saved;
	// Names that had no value at first; they are unset again, since an empty value is not the same
	// as none.
	std::vector<std::string> unset_after;

	void set(const char *name, const char *value)
	{
		const char *old = getenv(name);
		// Only the first change of a name is recorded. A second one would otherwise save the
		// test's own value as the original.
		if (!saved.count(name) &&
		    std::find(unset_after.begin(), unset_after.end(), name) == unset_after.end()) {
			if (old)
				saved[name] = old;
			else
				unset_after.push_back(name);
		}
		if (value)
			setenv(name, value, 1);
		else
			unsetenv(name);
	}
	~EnvGuard()
	{
		for (auto &[name, value] : saved)
			setenv(name.c_str(), value.c_str(), 1);
		for (auto &name : unset_after)
			unsetenv(name.c_str());
	}
};

// Takes ownership of the text: copies it, then frees it. Null becomes "<null>", so a missing
// result shows up as a failed comparison.
std::string take(char *text)
{
	std::string s = text ? text : "<null>";
	bfree(text);
	return s;
}

} // namespace

TEST(ConfigPath, FollowsXdgConfigHomeElseHome)
{
	EnvGuard env;
	char buf[512];

	env.set("XDG_CONFIG_HOME", "/xdg/conf");
	// The result is the length without the terminator: 9 for "/xdg/conf" plus 17 for
	// "/Devud/global.ini" gives 26.
	EXPECT_EQ(os_get_config_path(buf, sizeof(buf), "Devud/global.ini"), 26);
	EXPECT_STREQ(buf, "/xdg/conf/Devud/global.ini");
	EXPECT_EQ(os_get_config_path(buf, sizeof(buf), ""), 9);
	EXPECT_STREQ(buf, "/xdg/conf");
	EXPECT_EQ(os_get_config_path(buf, sizeof(buf), nullptr), 9);
	// For an empty name the allocating form keeps the slash, which the buffer form above leaves
	// out.
	EXPECT_EQ(take(os_get_config_path_ptr("")), "/xdg/conf/");
	EXPECT_EQ(take(os_get_config_path_ptr("Devud")), "/xdg/conf/Devud");

	/* A relative value is not a valid XDG folder and is ignored. */
	env.set("XDG_CONFIG_HOME", "relative");
	env.set("HOME", "/home/op");
	EXPECT_EQ(take(os_get_config_path_ptr("x")), "/home/op/.config/x");
	env.set("XDG_CONFIG_HOME", nullptr);
	EXPECT_EQ(take(os_get_config_path_ptr("x")), "/home/op/.config/x");

	/* The text must fit with its terminator. */
	EXPECT_EQ(os_get_config_path(buf, 19, "x"), 18);
	// "/home/op/.config/x" has 18 characters, so 19 bytes are enough and 18 are not; the call then
	// fails instead of cutting the path.
	EXPECT_EQ(os_get_config_path(buf, 18, "x"), -1);
	EXPECT_EQ(os_get_config_path(nullptr, 0, "x"), -1);
}

// The first folder of the colon-separated list is used, and /usr/local/share when the variable is
// unset.
TEST(ConfigPath, ProgramDataFromXdgDataDirs)
{
	EnvGuard env;
	char buf[256];
	env.set("XDG_DATA_DIRS", "/opt/data:/usr/share");
	EXPECT_EQ(os_get_program_data_path(buf, sizeof(buf), "app"), 13);
	EXPECT_STREQ(buf, "/opt/data/app");
	EXPECT_EQ(take(os_get_program_data_path_ptr("")), "/opt/data/");
	env.set("XDG_DATA_DIRS", nullptr);
	EXPECT_EQ(take(os_get_program_data_path_ptr("a")), "/usr/local/share/a");
}

TEST(Paths, ExecutableFolder)
{
	char exe[PATH_MAX];
	ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	ASSERT_GT(len, 0);
	// readlink does not terminate its result, so the text is built from the returned length.
	std::string folder(exe, (size_t)len);
	// Keeps the trailing slash, which the helper returns too.
	folder.resize(folder.rfind('/') + 1);

	EXPECT_EQ(take(os_get_executable_path_ptr(nullptr)), folder);
	EXPECT_EQ(take(os_get_executable_path_ptr("helper")), folder + "helper");
}

// Folding works on the text alone, so "missing/../y" resolves although no such folder exists.
// Going up from the root stays at the root, doubled slashes become one, and a trailing slash is
// kept.
TEST(Paths, AbsolutePathIsFoldedWithoutTouchingTheDisk)
{
	char cwd[PATH_MAX];
	ASSERT_NE(os_getcwd(cwd, sizeof(cwd)), nullptr);
	const std::string here = cwd;

	struct Case {
		std::string path, expected;
	};
	const Case cases[] = {
	    {"/a/b/../c/./d", "/a/c/d"},
	    {"/a//b/", "/a/b/"},
	    {"/..", "/"},
	    {"/", "/"},
	    {"rel/x", here + "/rel/x"},
	    {".", here},
	    {"missing/../y", here + "/y"},
	};
	char buf[PATH_MAX];
	for (const Case &c : cases) {
		size_t len = os_get_abs_path(c.path.c_str(), buf, sizeof(buf));
		EXPECT_EQ(std::string(buf, len), c.expected) << c.path;
		EXPECT_EQ(take(os_get_abs_path_ptr(c.path.c_str())), c.expected) << c.path;
	}
	// Four characters and the terminator need 5 bytes; with 4 the call returns 0, its error value.
	EXPECT_EQ(os_get_abs_path("/abc", buf, 4), 0u);
	EXPECT_EQ(os_get_abs_path("/abc", buf, 5), 4u);
	EXPECT_EQ(os_get_abs_path("/abc", nullptr, 5), 0u);
	EXPECT_EQ(os_get_abs_path("", buf, sizeof(buf)), 0u);
	EXPECT_EQ(os_get_abs_path_ptr(nullptr), nullptr);
}

TEST(Paths, ChangeFolder)
{
	TempDir dir;
	char old[PATH_MAX];
	ASSERT_NE(os_getcwd(old, sizeof(old)), nullptr);
	ASSERT_EQ(os_chdir(dir.root.c_str()), 0);
	char now[PATH_MAX];
	// Holds only if the temporary root contains no symbolic link, because the system reports the
	// resolved folder.
	EXPECT_STREQ(os_getcwd(now, sizeof(now)), dir.root.c_str());
	EXPECT_EQ(os_getcwd(now, 2), nullptr);
	// Goes back before the temporary folder is removed, and so that later tests start where they
	// expect.
	EXPECT_EQ(os_chdir(old), 0);
	EXPECT_EQ(os_chdir(dir.path("missing").c_str()), -1);
}

// An existing folder gives 1, a missing parent -1. Copying refuses an existing target and leaves
// it unchanged, while renaming replaces it.
TEST(FileOps, MkdirRemoveCopyRename)
{
	TempDir dir;
	const std::string sub = dir.path("sub");
	EXPECT_EQ(os_mkdir(sub.c_str()), 0);
	EXPECT_EQ(os_mkdir(sub.c_str()), 1);
	EXPECT_EQ(os_mkdir(dir.path("no/parent").c_str()), -1);
	EXPECT_EQ(os_rmdir(sub.c_str()), 0);
	EXPECT_EQ(os_rmdir(sub.c_str()), -1);

	const std::string a = dir.path("a.txt"), b = dir.path("b.txt");
	write_raw(a, "content a");
	EXPECT_EQ(os_copyfile(a.c_str(), b.c_str()), 0);
	EXPECT_EQ(read_file(b), "content a");
	write_raw(b, "content b");
	EXPECT_EQ(os_copyfile(a.c_str(), b.c_str()), -1);
	EXPECT_EQ(read_file(b), "content b");
	EXPECT_EQ(os_copyfile(dir.path("missing").c_str(), dir.path("c").c_str()), -1);
	// A failed copy must not leave an empty target behind.
	EXPECT_FALSE(os_file_exists(dir.path("c").c_str()));

	EXPECT_EQ(os_rename(a.c_str(), b.c_str()), 0);
	EXPECT_EQ(read_file(b), "content a");
	EXPECT_FALSE(os_file_exists(a.c_str()));
	EXPECT_EQ(os_rename(a.c_str(), b.c_str()), -1);

	EXPECT_EQ(os_unlink(b.c_str()), 0);
	EXPECT_EQ(os_unlink(b.c_str()), -1);
	EXPECT_EQ(os_unlink(nullptr), -1);
}

// The steps build on each other: the files left by one replace are the starting point of the next,
// so their order matters.
TEST(FileOps, SafeReplace)
{
	TempDir dir;
	const std::string target = dir.path("t"), from = dir.path("n"), backup = dir.path("t.bak");

	/* A missing target: the new file is moved into place. */
	write_raw(from, "one");
	EXPECT_EQ(os_safe_replace(target.c_str(), from.c_str(), backup.c_str()), 0);
	EXPECT_EQ(read_file(target), "one");
	EXPECT_FALSE(os_file_exists(from.c_str()));
	EXPECT_FALSE(os_file_exists(backup.c_str()));

	write_raw(from, "two");
	EXPECT_EQ(os_safe_replace(target.c_str(), from.c_str(), backup.c_str()), 0);
	EXPECT_EQ(read_file(target), "two");
	EXPECT_EQ(read_file(backup), "one");

	write_raw(from, "three");
	EXPECT_EQ(os_safe_replace(target.c_str(), from.c_str(), nullptr), 0);
	EXPECT_EQ(read_file(target), "three");
	// Without a backup name the older backup is neither refreshed nor removed, so it still holds
	// "one" and not "two".
	EXPECT_EQ(read_file(backup), "one");

	/* A new file that is not there changes nothing, the backup included. */
	EXPECT_EQ(os_safe_replace(target.c_str(), from.c_str(), backup.c_str()), -1);
	EXPECT_EQ(read_file(target), "three");
	EXPECT_EQ(read_file(backup), "one");

	/* Nor does a backup that cannot be made. */
	write_raw(from, "four");
	EXPECT_EQ(os_safe_replace(target.c_str(), from.c_str(), dir.path("gone/t.bak").c_str()),
		  -1);
	EXPECT_EQ(read_file(target), "three");
	// The new file survives a failed replace, so its content is not lost.
	EXPECT_EQ(read_file(from), "four");
	// Removed by hand, so that the listing below shows only what the replaces left.
	os_unlink(from.c_str());

	EXPECT_EQ(os_safe_replace(nullptr, from.c_str(), nullptr), -1);
	EXPECT_EQ(os_safe_replace(target.c_str(), nullptr, nullptr), -1);

	/* Only the three names remain: no staging file is left behind. */
	std::vector<std::string> names;
	os_dir_t *d = os_opendir(dir.root.c_str());
	ASSERT_NE(d, nullptr);
	while (struct os_dirent *ent = os_readdir(d))
		names.push_back(ent->name);
	os_closedir(d);
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{".", "..", "t", "t.bak"}));
}

// The link to a folder is reported as a folder, so the flag describes what a link points to.
TEST(Listing, ReadsEntriesWithFolderFlags)
{
	TempDir dir;
	os_mkdir(dir.path("folder").c_str());
	write_raw(dir.path("file.txt"), "x");
	ASSERT_EQ(symlink("folder", dir.path("link").c_str()), 0);

	std::map<std::string, bool> seen;
	os_dir_t *d = os_opendir(dir.root.c_str());
	ASSERT_NE(d, nullptr);
	while (struct os_dirent *ent = os_readdir(d))
		seen[ent->name] = ent->directory;
	EXPECT_EQ(os_readdir(d), nullptr);
	os_closedir(d);

	EXPECT_EQ(
	    seen,
	    (std::map<std::string, bool>{
		{".", true}, {"..", true}, {"file.txt", false}, {"folder", true}, {"link", true}}));

	EXPECT_EQ(os_opendir(dir.path("file.txt").c_str()), nullptr);
	EXPECT_EQ(os_opendir(dir.path("missing").c_str()), nullptr);
	EXPECT_EQ(os_opendir(nullptr), nullptr);
	EXPECT_EQ(os_readdir(nullptr), nullptr);
	os_closedir(nullptr);
}

namespace
{

// Copies the matches and frees the glob result, so callers hold plain values. The return code is
// passed out separately, because an empty list alone does not show that the call failed.
std::vector<std::pair<std::string, bool>> glob_list(const std::string &pattern, int *ret)
{
	std::vector<std::pair<std::string, bool>> out;
	os_glob_t *g = nullptr;
	*ret = os_glob(pattern.c_str(), 0, &g);
	if (g) {
		for (size_t i = 0; i < g->count; i++)
			out.emplace_back(g->entries[i].path, g->entries[i].directory);
		os_globfree(g);
	}
	return out;
}

} // namespace

// Only the last path element is a pattern; the folder part is taken literally and repeated in each
// result. The expected lists also fix the order, by name.
TEST(Glob, MatchesTheLastElementAndKeepsTheFolderPart)
{
	TempDir dir;
	/* Brackets in a folder name are plain characters. */
	const std::string base = dir.path("clips [2023]");
	os_mkdir(base.c_str());
	write_raw(base + "/a.txt", "");
	write_raw(base + "/b.txt", "");
	write_raw(base + "/c.log", "");
	write_raw(base + "/README", "");
	os_mkdir((base + "/d.txt").c_str());

	using List = std::vector<std::pair<std::string, bool>>;
	int ret = -1;
	EXPECT_EQ(
	    glob_list(base + "/*.txt", &ret),
	    (List{{base + "/a.txt", false}, {base + "/b.txt", false}, {base + "/d.txt", true}}));
	EXPECT_EQ(ret, 0);

	EXPECT_EQ(glob_list(base + "/?.log", &ret), (List{{base + "/c.log", false}}));

	/* "*.*" lists every entry, names without a dot and "." and ".." too. */
	List all = glob_list(base + "/*.*", &ret);
	// Four files, one folder, "." and ".." make 7.
	EXPECT_EQ(all.size(), 7u);
	EXPECT_NE(std::find(all.begin(), all.end(), List::value_type{base + "/README", false}),
		  all.end());
	EXPECT_NE(std::find(all.begin(), all.end(), List::value_type{base + "/.", true}),
		  all.end());

	/* A pattern without a folder gives bare names. */
	char old[PATH_MAX];
	ASSERT_NE(os_getcwd(old, sizeof(old)), nullptr);
	ASSERT_EQ(os_chdir(base.c_str()), 0);
	List bare = glob_list("*.log", &ret);
	// Restored before the result is checked, so a mismatch cannot leave the process in the
	// temporary folder.
	os_chdir(old);
	EXPECT_EQ(bare, (List{{"c.log", false}}));

	/* A plain path lists itself. */
	EXPECT_EQ(glob_list(base + "/a.txt", &ret), (List{{base + "/a.txt", false}}));

	// Starts non-null, so the check below shows that a failed call clears the pointer itself.
	os_glob_t *g = reinterpret_cast<os_glob_t *>(1);
	EXPECT_EQ(os_glob((base + "/*.none").c_str(), 0, &g), -1);
	EXPECT_EQ(g, nullptr);
	EXPECT_EQ(os_glob((dir.path("missing") + "/*").c_str(), 0, &g), -1);
	EXPECT_EQ(os_glob(nullptr, 0, &g), -1);
	os_globfree(nullptr);
}

// A question mark takes one UTF-8 character, not one byte: each accented letter here is two bytes
// long, and "?t?.txt" still matches.
TEST(Glob, WildcardsMatchWholeCharacters)
{
	TempDir dir;
	write_raw(dir.path("\xC3\xA9t\xC3\xA9.txt"), "");
	write_raw(dir.path("abab.txt"), "");
	int ret = -1;
	using List = std::vector<std::pair<std::string, bool>>;
	EXPECT_EQ(glob_list(dir.path("?t?.txt"), &ret),
		  (List{{dir.path("\xC3\xA9t\xC3\xA9.txt"), false}}));
	// The first star takes nothing and the second takes "a", which leaves "b.txt" to match the end
	// of abab.txt.
	EXPECT_EQ(glob_list(dir.path("*ab*b.txt"), &ret), (List{{dir.path("abab.txt"), false}}));
	// The pattern fits only the front of the name, "aba", and a match has to cover all of it.
	EXPECT_EQ(glob_list(dir.path("a*a"), &ret), List{});
	EXPECT_EQ(ret, -1);
}

TEST(FileOps, ExistsAndFreeSpace)
{
	TempDir dir;
	write_raw(dir.path("here.txt"), "x");
	ASSERT_EQ(symlink("nowhere", dir.path("dangling").c_str()), 0);

	EXPECT_TRUE(os_file_exists(dir.path("here.txt").c_str()));
	EXPECT_TRUE(os_file_exists(dir.root.c_str()));
	// The link itself counts as existing, though its target does not.
	EXPECT_TRUE(os_file_exists(dir.path("dangling").c_str()));
	// Wildcards are accepted here: one matching entry is enough.
	EXPECT_TRUE(os_file_exists(dir.path("*.txt").c_str()));
	EXPECT_FALSE(os_file_exists(dir.path("*.log").c_str()));
	EXPECT_FALSE(os_file_exists(dir.path("gone").c_str()));
	EXPECT_FALSE(os_file_exists(nullptr));

	EXPECT_GT(os_get_free_disk_space(dir.root.c_str()), 0u);
	// The two helpers report failure differently, 0 here and UINT64_MAX below, so callers cannot
	// share one error test; the second value would pass for plenty of space.
	EXPECT_EQ(os_get_free_disk_space(dir.path("gone/x").c_str()), 0u);
	EXPECT_GT(os_get_free_space(dir.root.c_str()), 0u);
	EXPECT_EQ(os_get_free_space(dir.path("gone/x").c_str()), UINT64_MAX);
}
