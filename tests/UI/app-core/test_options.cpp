/* The command line, marker files, configuration paths, data files and the
 * preferred-language rules, without an application object. */

#include "child.hpp"
#include "app-core/launch-options.hpp"
#include "platform.hpp"
#include "app-core/user-dirs.hpp"

#include <util/base.h>
#include <util/bmem.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Gives ParseCommandLine an argv-style array with a program name at index 0, so the arguments of a
// case begin at index 1. The vector is the function's own copy, so the insertion doesn't reach the
// caller. Each call starts from default options, and action is filled only for callers that pass a
// pointer.
LaunchOptionsData parse(std::vector<const char *> args, CommandLineAction *action = nullptr)
{
	args.insert(args.begin(), "vek64");
	LaunchOptionsData o;
	CommandLineAction a = ParseCommandLine((int)args.size(), args.data(), o);
	if (action)
		*action = a;
	return o;
}

TEST(CommandLine, ExactCaseSensitiveMatches)
{
	// Each case needs at least one argument, as args[0] labels its failures. "-pp" is not read as
	// "-p" twice, and the stray "extra" does not undo the options before it.
	const struct {
		std::vector<const char *> args;
		bool portable, multi;
	} cases[] = {
	    {{"-p"}, true, false},         {{"--portable"}, true, false},
	    {{"-pp"}, false, false},       {{"--Portable"}, false, false},
	    {{"-portable"}, false, false}, {{"-m"}, false, true},
	    {{"-M"}, false, false},        {{"--multi", "-p", "extra"}, true, true},
	};
	for (const auto &c : cases) {
		LaunchOptionsData o = parse(c.args);
		EXPECT_EQ(o.portable, c.portable) << c.args[0];
		EXPECT_EQ(o.multi, c.multi) << c.args[0];
	}
}

TEST(CommandLine, ValueOptions)
{
	// With nothing after it, the option leaves the name empty.
	EXPECT_EQ(parse({"--profile"}).profileName, "");
	// A repeated option keeps its last value, so "B" replaces "A".
	EXPECT_EQ(parse({"--profile", "A", "--profile", "B"}).profileName, "B");

	LaunchOptionsData o = parse({"--collection", "My Set", "--scene", "--verbose"});
	EXPECT_EQ(o.collectionName, "My Set");
	/* The value is whatever follows, even an option. */
	EXPECT_EQ(o.sceneName, "--verbose");
	// "--scene" has consumed "--verbose" as its value, so the flag is never set.
	EXPECT_FALSE(o.verbose);

	// The assignment replaces every field, so nothing from the command line above remains in the
	// checks below.
	o = parse({"--startstreaming", "--studio-mode", "--allow-opengl", "--steam",
		   "--unfiltered_log", "--disable-updater", "--disable-missing-files-check"});
	EXPECT_TRUE(o.startStreaming && o.studioMode && o.allowOpenGL && o.steam &&
		    o.unfilteredLog && o.updaterDisabled && o.missingFilesCheckDisabled);
	EXPECT_FALSE(o.startRecording || o.restart);
}

TEST(CommandLine, HelpAndVersionStopReading)
{
	CommandLineAction action;
	// Reading ends at "--help", so the "--portable" behind it has no effect.
	LaunchOptionsData o = parse({"--help", "--portable"}, &action);
	EXPECT_EQ(action, CommandLineAction::ShowHelp);
	EXPECT_FALSE(o.portable);

	o = parse({"--verbose", "-V", "--multi"}, &action);
	EXPECT_EQ(action, CommandLineAction::ShowVersion);
	// What stood before "-V" was already applied and stays; only "--multi" behind it is dropped.
	EXPECT_TRUE(o.verbose);
	EXPECT_FALSE(o.multi);

	parse({"-h"}, &action);
	EXPECT_EQ(action, CommandLineAction::ShowHelp);
	// Here "--help" is the scene's name, so the program is to run as usual.
	parse({"--scene", "--help"}, &action);
	EXPECT_EQ(action, CommandLineAction::Run);
}

TEST(MarkerFiles, WithAndWithoutTxt)
{
	const struct {
		const char *file;
		bool portable, updater, missing;
	} cases[] = {
	    {"portable_mode", true, false, false},
	    {"vek_portable_mode.txt", true, false, false},
	    {"disable_updater", false, true, false},
	    {"disable_updater.txt", false, true, false},
	    {"disable_missing_files_check.txt", false, false, true},
	    {"disable_missing_files_check", false, false, true},
	    {"portable", false, false, false},
	};
	for (const auto &c : cases) {
		// A new folder for each case, so a marker of one case cannot set a flag in the next.
		TempDir t;
		// The temporary stream creates an empty file and closes it at the end of the statement:
		// the marker's presence counts, without any content.
		std::ofstream(t.path / c.file) << "";
		LaunchOptionsData o;
		ApplyMarkerFiles(t.path.string() + "/", o);
		EXPECT_EQ(o.portable, c.portable) << c.file;
		EXPECT_EQ(o.updaterDisabled, c.updater) << c.file;
		EXPECT_EQ(o.missingFilesCheckDisabled, c.missing) << c.file;
	}
}

TEST(ConfigPath, NormalAndPortable)
{
	TempDir t;
	setenv("XDG_CONFIG_HOME", t.path.c_str(), 1);
	// The path functions take portable mode from this global, so it has to start from defaults.
	LaunchOptions = LaunchOptionsData();

	char path[512];
	ASSERT_GT(GetConfigPath(path, sizeof(path), "Devud/global.ini"), 0);
	EXPECT_EQ(std::string(path), (t.path / "Devud/global.ini").string());

	LaunchOptions.portable = true;
	// GetInstallRoot ends with a slash, so "config" is appended directly.
	std::string root = GetInstallRoot() + "config";
	// An empty name gives the root itself, without a slash at its end.
	ASSERT_GT(GetConfigPath(path, sizeof(path), ""), 0);
	EXPECT_EQ(std::string(path), root);
	ASSERT_GT(GetConfigPath(path, sizeof(path), "Devud/global.ini"), 0);
	EXPECT_EQ(std::string(path), root + "/Devud/global.ini");

	char *alloc = GetConfigPathAlloc("Devud/logs");
	ASSERT_NE(alloc, nullptr);
	EXPECT_EQ(std::string(alloc), root + "/Devud/logs");
	// The allocated path belongs to the caller, who releases it with bfree.
	bfree(alloc);

	/* A path that does not fit is refused, not cut. */
	char small[8];
	EXPECT_LE(GetConfigPath(small, sizeof(small), "Devud/global.ini"), 0);
	LaunchOptions = LaunchOptionsData();
}

TEST(DataFiles, WorkingDirectoryFirstThenInstallation)
{
	TempDir t;
	fs::path old = fs::current_path();
	// The working directory is an empty folder, so the relative attempt must miss and the
	// installation is tried next.
	fs::current_path(t.path);

	/* Each attempt is a debug line of the log, not console output. */
	static std::vector<std::pair<int, std::string>> logged;
	// The list is static because the handler below, a plain function pointer, can capture nothing.
	// It therefore outlives the test body and is emptied first.
	logged.clear();
	base_set_log_handler(
	    [](int level, const char *format, va_list args, void *) {
		    char text[512];
		    vsnprintf(text, sizeof(text), format, args);
		    logged.emplace_back(level, text);
	    },
	    nullptr);
	std::string path;
	EXPECT_FALSE(FindDataFilePath(path, "nothing-here.ini"));
	base_set_log_handler(nullptr, nullptr);
	// After a failed search path still holds the last place tried.
	EXPECT_EQ(path, GetInstallRoot() + "data/vek-studio/nothing-here.ini");
	const std::vector<std::pair<int, std::string>> attempts = {
	    {LOG_DEBUG, "Attempted path: data/vek-studio/nothing-here.ini"},
	    {LOG_DEBUG, "Attempted path: " + path}};
	EXPECT_EQ(logged, attempts);

	fs::create_directories(t.path / "data/vek-studio");
	std::ofstream(t.path / "data/vek-studio/here.ini") << "";
	EXPECT_TRUE(FindDataFilePath(path, "here.ini"));
	// A hit in the working directory is returned as the relative path.
	EXPECT_EQ(path, "data/vek-studio/here.ini");
	// Leaves the folder before t removes it, so the process keeps an existing working directory.
	fs::current_path(old);
}

TEST(PreferredLocales, MatchingRules)
{
	// "pt-BR" has no display name and must match all the same. "de-AT" falls back to "de-DE" by
	// its language, and three German preferences still give that entry once.
	const LocaleList available = {{"en-US", "English"}, {"de-DE", "Deutsch"}, {"pt-BR", ""}};
	const struct {
		std::vector<std::string> preferred;
		std::vector<std::string> expect;
	} cases[] = {
	    {{"de-AT", "en-US"}, {"de-DE", "en-US"}},
	    {{"en-US", "de-AT"}, {"en-US", "de-DE"}},
	    {{"de-DE", "de-CH", "de"}, {"de-DE"}},
	    {{"pt-BR-x"}, {"pt-BR"}},
	    {{"fr-FR", "x"}, {}},
	    {{}, {}},
	};
	for (const auto &c : cases)
		EXPECT_EQ(PreferredLocaleList(c.preferred, available), c.expect)
		    << (c.preferred.empty() ? "(none)" : c.preferred[0]);
}

} // namespace

/* Linux keeps a nice value per thread: a priority reaches every thread of
 * the process, and "Normal" brings them back. In a child process, so the
 * test program keeps its own. */
TEST(ProcessPriority, ReachesEveryThread)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "lowering the nice value again needs root";
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		// tid is also the ready signal: it stays 0 until the other thread has stored its id.
		std::atomic<pid_t> tid{0};
		std::atomic<bool> done{false};
		std::thread other([&] {
			tid = (pid_t)syscall(SYS_gettid);
			// The thread must stay alive until both priorities have been read.
			while (!done)
				sched_yield();
		});
		while (!tid)
			sched_yield();
		int code = 0;
		SetProcessPriority("BelowNormal");
		// On Linux 0 means the calling thread and a thread id means that thread alone, so the two
		// calls check both.
		if (getpriority(PRIO_PROCESS, 0) != 5 || getpriority(PRIO_PROCESS, tid) != 5)
			code = 1;
		SetProcessPriority("Normal");
		// The second failure is a separate bit: an exit code of 3 means that both steps failed.
		if (getpriority(PRIO_PROCESS, 0) != 0 || getpriority(PRIO_PROCESS, tid) != 0)
			code |= 2;
		done = true;
		other.join();
		// _exit ends the child without running the exit handlers it inherited from the test
		// program.
		_exit(code);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	// A child ended by a signal has no exit code to read.
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "1: BelowNormal missed a thread, 2: Normal did";
}
