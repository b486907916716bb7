/* The program as a child process: exit codes, the files it leaves and the
 * single-instance lock. */

#include "child.hpp"
#include "../support/pulse_daemon.hpp"
#include "../vek-outputs/rtmp-servers.hpp"
#include "../vek-ffmpeg/silent_listener.hpp"

#include <cctype>
#include <cmath>
#include <sstream>

namespace
{

// Fixture that gives each test a throwaway tree under t and starts the program with its
// configuration and runtime folders inside it. The order of the fields matters: cfg and run are
// built from t.path, so t has to be declared, and thus constructed, before them.
struct ProgramTest : ::testing::Test {
	TempDir t;
	fs::path cfg = t.path / "cfg";
	fs::path run = t.path / "run";
	// Number of the next output file. It goes up with each child started through next_out(), so
	// two children that run at the same time in one test write to different files.
	int outputs = 0;

	// Creates the runtime folder but leaves cfg absent, so a test can tell a configuration the
	// program made from one it prepared itself.
	void SetUp() override { fs::create_directories(run); }

	// Base environment of a child. The hooks are a comma-separated list in one variable, and Qt's
	// offscreen platform lets the windows run without a display.
	std::map<std::string, std::string> env(const std::string &hooks) const
	{
		return {{"XDG_CONFIG_HOME", cfg.string()},
			{"XDG_RUNTIME_DIR", run.string()},
			{"QT_QPA_PLATFORM", "offscreen"},
			{"VEK_TEST_HOOKS", hooks}};
	}

	// The counter is raised after use, so the names run out0.txt, out1.txt and so on.
	fs::path next_out() { return t.path / ("out" + std::to_string(outputs++) + ".txt"); }

	// Runs the program to its end and returns its exit code, so it suits runs that finish by
	// themselves. A test that needs an instance to stay alive beside another makes a Child
	// directly instead.
	int run_program(const std::string &program, const std::vector<std::string> &args,
			const std::string &hooks, std::string *output = nullptr,
			std::map<std::string, std::string> extra = {})
	{
		std::vector<std::string> argv = {program};
		argv.insert(argv.end(), args.begin(), args.end());
		auto e = env(hooks);
		// Entries in extra replace those of env() with the same key, so a test can redirect a
		// folder as well as add a variable.
		for (auto &kv : extra)
			e[kv.first] = kv.second;
		Child child(argv, e, next_out());
		int code = child.wait();
		// The text is assigned, not appended, so a test may pass the same string to several runs
		// and search just the latest output.
		if (output)
			*output = child.output();
		return code;
	}

	/* The test program in an installation tree of its own, sharing the
	 * built data: it finds its data from its own location. */
	fs::path host()
	{
		// Installs on the first call and returns the same program afterwards. Without the check a
		// second call in one test would throw, because copy_file refuses to overwrite an existing
		// target.
		fs::path program = t.path / "inst/bin/vek64";
		return fs::exists(program) ? program : install_tree(t.path / "inst");
	}

	/* A copy of the test program in an installation tree of its own,
	 * sharing the built data, or with a copy of it that the test may change. */
	fs::path install_tree(const fs::path &root, bool ownData = false)
	{
		// The root must not hold a program yet: copy_file and the data link both fail with an
		// exception if their target exists. Tests that need several installations give each a root
		// of its own.
		fs::create_directories(root / "bin");
		fs::copy_file(VEK64_HOST, root / "bin" / "vek64");
		fs::path data = fs::path(VEK_TEST_RUNDIR) / "data";
		// Through the link, removing a data file would remove it from the built data that the
		// other tests use. A test that deletes or edits data therefore has to ask for its own
		// copy, which costs a recursive copy of the folder.
		if (ownData)
			fs::copy(data, root / "data", fs::copy_options::recursive);
		else
			fs::create_directory_symlink(data, root / "data");
		return root / "bin" / "vek64";
	}
};

// Runs the built program itself, not a copy in an installation tree, because these options must
// end before any data or configuration is needed. Mixed orders such as --portable before --help
// check that the option works at any position.
TEST_F(ProgramTest, HelpAndVersionExitAtOnceAndCreateNothing)
{
	const struct {
		std::vector<std::string> args;
		const char *expect;
	} cases[] = {
	    {{"--help"}, "--portable, -p: Use portable mode.\n"},
	    {{"-h", "--portable"}, "--help, -h: Get list of available commands.\n"},
	    {{"--portable", "--help"}, "appear on startup.\n\n"},
	    {{"--version"}, "Devud-VEK-Real-Time - 1.4.2-28.1.2-d104 (64-bit, linux)\n"},
	    {{"-V", "--multi"}, "(64-bit, linux)\n"},
	};
	for (const auto &c : cases) {
		std::string out;
		EXPECT_EQ(run_program(VEK64_PROGRAM, c.args, "", &out), 0) << c.args[0];
		EXPECT_NE(out.find(c.expect), std::string::npos) << c.args[0] << ": " << out;
		// These two options are accepted or known elsewhere but must not appear in the text,
		// neither in the help cases nor in the version cases.
		EXPECT_EQ(out.find("--allow-opengl"), std::string::npos);
		EXPECT_EQ(out.find("--version"), std::string::npos);
	}
	// Checked once after the loop, so a file left by any of the runs fails it. SetUp made the run
	// folder, so it has to be empty, while cfg must not exist at all.
	EXPECT_FALSE(fs::exists(cfg));
	EXPECT_TRUE(fs::is_empty(run));
}

TEST_F(ProgramTest, FreshStartLeavesTheFolderTreeAndExitsZero)
{
	std::string out;
	EXPECT_EQ(run_program(host(), {}, "close-when-shown", &out), 0) << out;

	for (const char *dir : {"basic", "basic/profiles/Untitled", "basic/scenes", "logs",
				"profiler_data", "crashes", "updates", "plugin_config"})
		EXPECT_TRUE(fs::is_directory(cfg / "Devud" / dir)) << dir;

	// A first start must record that none of the older default sets apply, hence the value false
	// for each mark.
	std::string ini = read_file(cfg / "Devud/global.ini");
	for (const char *mark : {"Pre19Defaults=false", "Pre21Defaults=false",
				 "Pre23Defaults=false", "Pre24.1Defaults=false"})
		EXPECT_NE(ini.find(mark), std::string::npos) << ini;
}

/* A close while the about box's contributor request hangs on a server that
 * never answers: the window waits for the request's time limit and the
 * program ends normally, its fetch thread joined. */
TEST_F(ProgramTest, CloseDuringAHangingFetchWaitsForItAndExitsZero)
{
	SilentListener silent;
	// Fatal, because a URL without a listening port would be refused at once and the fetch would
	// not be hanging when the window closes.
	ASSERT_GT(silent.port, 0);
	std::string out;
	const std::string url =
	    "https://127.0.0.1:" + std::to_string(silent.port) + "/contributors.json";
	// The fetch has to be running before the close, so its hook is named first. The limit of 3
	// seconds bounds how long the close waits for the server that stays silent.
	EXPECT_EQ(run_program(host(), {}, "fetch-when-shown,close-when-shown", &out,
			      {{"VEK_TEST_FETCH_URL", url}, {"VEK_TEST_FETCH_SECONDS", "3"}}),
		  0)
	    << out;
	// Shows that the close really overlapped the fetch; without this line an exit code of zero
	// would prove nothing about the waiting.
	EXPECT_NE(out.find("fetch running at close\n"), std::string::npos) << out;
	// Part of the message Qt prints when a QThread object is destroyed while its thread still
	// runs, which would mean the fetch thread was not joined.
	EXPECT_EQ(out.find("Destroyed while thread"), std::string::npos) << out;
	// Confirms that the request reached the listener, so the wait was for an answer and not for
	// some earlier failure.
	EXPECT_TRUE(silent.wait_connection());
}

// Pairs each marker name with the place where global.ini must turn up. With portable_mode.txt it
// is root/config/Devud and cfg stays empty; with portable_mode.ini, which is no marker, or with no
// file at all, it is cfg/Devud.
TEST_F(ProgramTest, MarkerFilesInTheInstallationRootSelectPortableMode)
{
	const struct {
		const char *marker;
		bool portable;
	} cases[] = {
	    {"portable_mode", true},      {"portable_mode.txt", true},
	    {"vek_portable_mode", true},  {"vek_portable_mode.txt", true},
	    {"portable_mode.ini", false}, {nullptr, false},
	};
	int n = 0;
	for (const auto &c : cases) {
		// A marker stays in its installation root, so a shared root would leave later cases
		// portable whatever their own marker is.
		fs::path root = t.path / ("inst" + std::to_string(n++));
		fs::path program = install_tree(root);
		// The content does not matter, only that the file exists. The temporary stream is closed
		// at the end of the statement, before the program starts.
		if (c.marker)
			std::ofstream(root / c.marker) << "";
		// Clears what an earlier non-portable case wrote, so the check of cfg below speaks for
		// this run alone.
		fs::remove_all(cfg);

		std::string out;
		EXPECT_EQ(run_program(program, {}, "close-when-shown", &out), 0) << out;
		const char *name = c.marker ? c.marker : "(none)";
		EXPECT_EQ(fs::exists(root / "config/Devud/global.ini"), c.portable) << name;
		EXPECT_EQ(fs::exists(cfg / "Devud/global.ini"), !c.portable) << name;
	}
}

// The old profile is placed in the portable tree, not in cfg, so the upgrade has to look where
// portable mode keeps its profiles.
TEST_F(ProgramTest, ProfilesOfThePortableTreeAreUpgradedAtStart)
{
	fs::path root = t.path / "inst";
	fs::path program = install_tree(root);
	std::ofstream(root / "portable_mode") << "";
	fs::path old = root / "config/Devud/basic/profiles/Old/basic.ini";
	fs::create_directories(old.parent_path());
	std::ofstream(old) << "[AdvOut]\nFFURL=/videos/clip.mkv\n";

	std::string out;
	EXPECT_EQ(run_program(program, {}, "close-when-shown", &out), 0) << out;
	std::string ini = read_file(old);
	// The old key must be gone, not just accompanied by the new one: the upgrade turns
	// FFURL=/videos/clip.mkv into an FFFilePath entry and rewrites the file.
	EXPECT_EQ(ini.find("FFURL"), std::string::npos) << ini;
	EXPECT_NE(ini.find("FFFilePath=/videos"), std::string::npos) << ini;
}

// Keeps one instance alive and starts others against it: a plain one must ask, one with --multi
// and a portable one must not. The portable one is free to run because its lock name contains its
// own configuration path, see InstanceMutexNames.
TEST_F(ProgramTest, SecondInstanceAsksUnlessMultiOrElsewhere)
{
	fs::path shown = t.path / "shown";
	// This file is not created during the test, so the first instance stays until kill_now() ends
	// it.
	fs::path release = t.path / "release";
	Child first(
	    {host().string()},
	    [&] {
		    auto e = env("close-when-shown,stay-until-file,shown-file");
		    e["VEK_TEST_SHOWN"] = shown.string();
		    e["VEK_TEST_RELEASE"] = release.string();
		    return e;
	    }(),
	    next_out());
	// The second start has to come after the first instance is up and holds the lock. Without this
	// wait the two would race and the box might not appear.
	ASSERT_TRUE(wait_for_file(shown));

	std::string out;
	EXPECT_EQ(run_program(host(), {}, "answer-cancel", &out), 0);
	// Cancel is a normal end, so the exit code is 0 and cannot tell it from a full run. The line
	// about portable mode, which start-up writes later, has to be absent to show that the program
	// stopped at the box.
	EXPECT_NE(out.find("modal: Already running"), std::string::npos) << out;
	EXPECT_EQ(out.find("Portable mode:"), std::string::npos) << "ran on after Cancel";

	// The cancelling hook stays set although no box is expected: a box that did appear would be
	// answered and show up as a "modal:" line.
	EXPECT_EQ(run_program(host(), {"--multi"}, "answer-cancel,close-when-shown", &out), 0);
	EXPECT_EQ(out.find("modal:"), std::string::npos) << out;

	fs::path portable = install_tree(t.path / "portable");
	std::ofstream(t.path / "portable/portable_mode") << "";
	EXPECT_EQ(run_program(portable, {}, "answer-cancel,close-when-shown", &out), 0);
	EXPECT_EQ(out.find("modal:"), std::string::npos) << out;

	/* A killed instance leaves no lock behind. */
	first.kill_now();
	// Same call as the one that had to ask above, now with the holder gone, so the difference in
	// outcome comes from the lock alone.
	EXPECT_EQ(run_program(host(), {}, "answer-cancel,close-when-shown", &out), 0);
	EXPECT_EQ(out.find("modal:"), std::string::npos) << out;
}

TEST_F(ProgramTest, CoreThatDoesNotStartEndsWithMinusOne)
{
	std::string out;
	// A process reports just the low eight bits of its exit status, so a return value of -1
	// arrives here as 255. The later tests for failed starts and crashes rely on the same value.
	EXPECT_EQ(run_program(host(), {}, "take-core,close-when-shown", &out), 255) << out;
	EXPECT_EQ(out.find("Portable mode:"), std::string::npos) << out;
}

// Both the first run and its restarted copy append to one log, so the test expects two entries for
// the arguments and two for the exit. One argument holds a space to check that it survives being
// passed on.
TEST_F(ProgramTest, RestartPassesTheSameArguments)
{
	fs::path log = t.path / "restart.log";
	std::string out;
	// This waits for the first process alone, which ends with 0 while its successor may still be
	// starting.
	EXPECT_EQ(run_program(host(), {"--verbose", "--scene", "Two words"},
			      "close-when-shown,restart-once,answer-cancel", &out,
			      {{"VEK_TEST_RESTART_LOG", log.string()}}),
		  0)
	    << out;

	/* The restarted copy is detached: wait for its own last line. */
	auto count = [](const std::string &text, const std::string &needle) {
		// Counts occurrences, moving on by one character after each hit, so overlapping matches
		// would count too.
		size_t n = 0;
		for (size_t p = text.find(needle); p != std::string::npos;
		     p = text.find(needle, p + 1))
			n++;
		return n;
	};
	// Polls every 10 ms, so limit_seconds * 100 rounds make up about limit_seconds seconds. The
	// loop looks for "exit " with any code, so a copy that fails ends the wait early and the
	// checks below report its real code.
	for (int i = 0; i < Child::limit_seconds * 100 && count(read_file(log), "exit ") < 2; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));

	std::string text = read_file(log);
	EXPECT_EQ(count(text, "exit 0\n"), 2u) << text;
	EXPECT_EQ(count(text, "--verbose --scene Two words\n"), 2u) << text;
	// The argument list handed to the new process must start after the program's own name;
	// otherwise the path would show up as an extra argument in the log.
	EXPECT_EQ(text.find("vek64"), std::string::npos) << "program path passed on: " << text;
}

// Returns a regular file in dir whose name starts with prefix, or an empty path if there is none.
// With several matches the result depends on the directory order, so callers use it where a single
// run has written one file. A folder that does not exist throws.
fs::path only_file(const fs::path &dir, const std::string &prefix = "")
{
	fs::path found;
	// rfind with position 0 can match only at the start of the name, which makes it a prefix test.
	for (auto &e : fs::directory_iterator(dir))
		if (e.is_regular_file() && e.path().filename().string().rfind(prefix, 0) == 0)
			found = e.path();
	return found;
}

// Counts regular files directly in dir; subfolders and their contents do not count. Each true from
// is_regular_file() adds one.
size_t count_files(const fs::path &dir)
{
	size_t n = 0;
	for (auto &e : fs::directory_iterator(dir))
		n += e.is_regular_file();
	return n;
}

// Ties three things to one run: the log's opening lines, its closing line and the profiler dump
// that carries the same name.
TEST_F(ProgramTest, LogFileAndProfilerDumpShareTheirName)
{
	std::string out;
	ASSERT_EQ(run_program(host(), {"--verbose"}, "close-when-shown", &out), 0) << out;
	fs::path log = only_file(cfg / "Devud/logs");
	// Fatal, since an empty path would make the reads and the stem below meaningless.
	ASSERT_FALSE(log.empty());
	std::string text = read_file(log);
	EXPECT_NE(text.find(": Portable mode: false\n"), std::string::npos) << text;
	EXPECT_NE(text.find(": Command Line Arguments: --verbose\n"), std::string::npos);
	// The leak count is written at the very end of the program, so it reaches the file only if the
	// log handler is still installed then.
	EXPECT_NE(text.find("Number of memory leaks"), std::string::npos)
	    << "handler removed early";
	// Both files take their name from the same start: a log X.txt must be matched by
	// profiler_data/X.csv.gz.
	std::string stem = log.stem().string();
	EXPECT_TRUE(fs::exists(cfg / "Devud/profiler_data" / (stem + ".csv.gz"))) << stem;
}

TEST_F(ProgramTest, SecondInstanceLaunchedAnywayWarnsInItsLog)
{
	fs::path shown = t.path / "shown";
	Child first(
	    {host().string()},
	    [&] {
		    auto e = env("close-when-shown,stay-until-file,shown-file");
		    e["VEK_TEST_SHOWN"] = shown.string();
		    // No step creates this file, so the first instance runs for the whole test and the
		    // second one meets its lock.
		    e["VEK_TEST_RELEASE"] = (t.path / "never").string();
		    return e;
	    }(),
	    next_out());
	ASSERT_TRUE(wait_for_file(shown));
	// Taken while one instance has run, so the folder holds a single log. The path is kept to tell
	// the second log from it later.
	fs::path firstLog = only_file(cfg / "Devud/logs");

	std::string out;
	EXPECT_EQ(run_program(host(), {}, "answer-launch,close-when-shown", &out), 0) << out;
	fs::path log;
	// Two logs exist now, and the one that is not the first instance's belongs to the run just
	// ended.
	for (auto &e : fs::directory_iterator(cfg / "Devud/logs"))
		if (e.path() != firstLog)
			log = e.path();
	ASSERT_FALSE(log.empty());
	std::string text = read_file(log);
	// Start of the framed warning. The search goes on from this rule, so the lines below have to
	// come after it and in the order given.
	size_t at = text.find(": ================================\n");
	ASSERT_NE(at, std::string::npos) << text;
	for (const char *l :
	     {": Warning: VEK is already running!\n", ": ================================\n",
	      ": User is now running multiple instances of VEK!\n"}) {
		// Continuing one character past the last hit keeps the second rule of equal signs from
		// matching the first one again.
		at = text.find(l, at + 1);
		EXPECT_NE(at, std::string::npos) << l;
	}
}

// Covers the crash report and the limit on how many are kept. Old reports are made up to a given
// number, then one crash adds its own.
TEST_F(ProgramTest, CrashLeavesADatedReport)
{
	fs::path crashes = cfg / "Devud/crashes";
	const struct {
		int before;
		// With no old reports the new one is the only file. With 10 it makes 11, which is still
		// allowed. With 11 it would make 12, so one is deleted and 11 remain.
		size_t after;
	} cases[] = {{0, 1}, {10, 11}, {11, 11}};
	for (const auto &c : cases) {
		// Each case starts from an empty folder, as reports of the case before would change the
		// count.
		fs::remove_all(crashes);
		fs::create_directories(crashes);
		for (int i = 0; i < c.before; i++) {
			char name[64];
			// The number goes into the seconds, so the names sort by age and number 00 is the
			// oldest.
			snprintf(name, sizeof(name), "Crash 2020-01-01 00-00-%02d.txt", i);
			std::ofstream(crashes / name) << "old";
		}
		std::string out;
		EXPECT_EQ(run_program(host(), {}, "crash-when-shown", &out), 255) << out;
		EXPECT_EQ(count_files(crashes), c.after) << c.before;
		// Shows which file the limit removes. With 0 old reports this name was never there, with
		// 10 it stays, and with 11 it is the one deleted.
		EXPECT_EQ(fs::exists(crashes / "Crash 2020-01-01 00-00-00.txt"), c.before == 10)
		    << c.before;

		fs::path report;
		// The prepared files all contain "old", so the file with other content is the report of
		// this crash. This avoids guessing its dated name.
		for (auto &e : fs::directory_iterator(crashes))
			if (read_file(e.path()) != "old")
				report = e.path();
		ASSERT_FALSE(report.empty());
		EXPECT_NE(read_file(report).find("Unhandled exception: "), std::string::npos);
		EXPECT_NE(out.find("Woops, VEK has crashed!"), std::string::npos) << out;
		// The message shows the resolved path, so the expected one is made canonical too; a
		// temporary folder reached through a link would otherwise not match.
		EXPECT_NE(out.find(fs::canonical(report).string()), std::string::npos) << out;
	}
}

TEST_F(ProgramTest, UnsavableCrashReportGoesToStandardError)
{
	// The parent has to exist before the link can be put in the place of the crash folder.
	fs::create_directories(cfg / "Devud");
	/* No file can be made there, not even by root. */
	fs::create_directory_symlink("/proc/self", cfg / "Devud/crashes");
	std::string out;
	EXPECT_EQ(run_program(host(), {}, "crash-when-shown", &out), 255) << out;
	EXPECT_NE(out.find("The crash log could not be saved to:"), std::string::npos) << out;
	EXPECT_NE(out.find("Unhandled exception: "), std::string::npos) << out;
	// The sentence that promises a saved report must not appear when saving has failed; the report
	// itself goes to the output instead.
	EXPECT_EQ(out.find("will still be saved"), std::string::npos) << out;
}

// Runs one damaged installation twice: first without a language setting, where start-up has to end
// with an error, then with one, where it has to succeed.
TEST_F(ProgramTest, MissingLocaleListWithoutUserLanguageEndsStartUp)
{
	fs::path root = t.path / "noloc";
	// Its own data copy, because the next line deletes a file from it.
	fs::path program = install_tree(root, true);
	fs::remove(root / "data/vek-studio/locale.ini");

	std::string out;
	EXPECT_EQ(run_program(program, {}, "answer-cancel", &out), 255) << out;
	EXPECT_NE(out.find("Could not find locale.ini path"), std::string::npos) << out;

	/* With a user language locale.ini is never read. */
	fs::create_directories(cfg / "Devud");
	std::ofstream(cfg / "Devud/global.ini") << "[General]\nLanguage=en-US\n";
	// The same program with the same damaged data, so the stored language alone makes the
	// difference between 255 and 0.
	EXPECT_EQ(run_program(program, {}, "answer-cancel,close-when-shown", &out), 0) << out;
}

// Both the default theme and its fallback are removed from a private data copy. Removing one of
// them would leave the program something to load.
TEST_F(ProgramTest, NeitherThemeNorSystemEndsStartUp)
{
	fs::path root = t.path / "notheme";
	fs::path program = install_tree(root, true);
	fs::remove(root / "data/vek-studio/themes/Rira.qss");
	fs::remove(root / "data/vek-studio/themes/System.qss");

	std::string out;
	EXPECT_EQ(run_program(program, {}, "answer-cancel", &out), 255) << out;
	EXPECT_NE(out.find("Failed to load theme"), std::string::npos) << out;
}

// Builds the expected lock name on the test's side: each character that is not a letter or digit
// becomes an underscore, so "/my dir:x/config" turns into "_my_dir_x_config".
std::string mangle(std::string name)
{
	for (char &c : name)
		if (!isalnum((unsigned char)c))
			c = '_';
	return name;
}

// Outside portable mode the lock has one fixed name, so ordinary installations exclude each other
// wherever they lie. In portable mode the configuration path is part of the name, so each portable
// tree has its own lock.
TEST_F(ProgramTest, InstanceMutexNames)
{
	// The space and the colon are there to be replaced, along with the slashes.
	fs::path root = t.path / "my dir:x";
	fs::path program = install_tree(root);
	std::string out;

	EXPECT_EQ(run_program(program, {}, "print-mutex", &out), 0);
	// Compared whole, so this hook must print the name and nothing else.
	EXPECT_EQ(out, "VEKStudioCore\n");

	EXPECT_EQ(run_program(program, {"-p"}, "print-mutex", &out), 0);
	EXPECT_EQ(out, mangle("VEKStudioPortable" + (root / "config").string()) + "\n");
	EXPECT_NE(out.find("_my_dir_x_config"), std::string::npos) << out;

	std::ofstream(root / "vek_portable_mode.txt") << "";
	// A marker file must lead to the same name as the -p switch; otherwise one portable tree could
	// be opened twice by starting it in two ways.
	EXPECT_EQ(run_program(program, {}, "print-mutex", &out), 0);
	EXPECT_EQ(out, mangle("VEKStudioPortable" + (root / "config").string()) + "\n");
}

/* A runnable tree of the core libraries (without the OpenGL back end when
 * asked) and the plug-ins start-up needs (the service, and the encoders the
 * simple output makes at start); the child finds the core there through the
 * loader path, and with it the tree's plug-ins. */
struct BareTreeTest : ProgramTest {
	fs::path root = t.path / "bare";

	// Lays out the tree and returns its program. Call it once per test, since install_tree and the
	// links fail on a root that is already filled. The modules are named without their .so ending.
	fs::path BareTree(bool opengl, std::initializer_list<const char *> modules = {
					   "stream-services", "vek-x264", "aac-coreaudio"})
	{
		fs::path program = install_tree(root);
		fs::create_directories(root / "lib");
		for (auto &e : fs::directory_iterator(fs::path(VEK_TEST_RUNDIR) / "lib")) {
			std::string name = e.path().filename().string();
			// A prefix test, so a library file and its versioned names are left out together.
			if (!opengl && name.rfind("libvek-opengl", 0) == 0)
				continue;
			if (!d3d11 && name.rfind("libvek-d3d11.", 0) == 0)
				continue;
			// Links keep the tree cheap, and leaving one out hides a library from the child
			// without touching the build.
			fs::create_symlink(e.path(), root / "lib" / name);
		}
		fs::create_directories(root / "vek-plugins");
		for (const char *module : modules)
			fs::create_symlink(fs::path(VEK_TEST_RUNDIR) / "vek-plugins" /
					       (std::string(module) + ".so"),
					   root / "vek-plugins" / (std::string(module) + ".so"));
		return program;
	}

	/* Whether BareTree lays out the Direct3D 11 back end. */
	bool d3d11 = true;

	// What a child needs to load the tree's own libraries. Tests pass it as the extra variables of
	// run_program, on top of the fixture's base environment.
	std::map<std::string, std::string> TreeEnv() const
	{
		return {{"LD_LIBRARY_PATH", (root / "lib").string()}};
	}

	/* One run of the program with the settings script; what it wrote. */
	std::string RunScript(const fs::path &program, const std::string &steps,
			      const fs::path &out)
	{
		// The script is rewritten on each call while cfg stays, so two calls in a row act as two
		// starts of the program on the same settings. That is how the tests below check what
		// outlives a run.
		fs::path script = t.path / "script.txt";
		std::ofstream(script) << steps;
		// This local map hides the fixture's env() within the function; run_program adds the base
		// variables itself.
		auto env = TreeEnv();
		env["VEK_TEST_SCRIPT"] = script.string();
		env["VEK_TEST_SCRIPT_OUT"] = out.string();
		std::string log;
		// A wrong exit code is recorded but does not stop the function, so the caller still gets
		// whatever the script wrote and can compare it.
		EXPECT_EQ(run_program(program, {}, "settings-script,answer-cancel", &log, env), 0)
		    << log;
		return read_file(out);
	}
};

TEST_F(BareTreeTest, WithoutTheOpenGLBackEndStartUpEndsAfterItsBox)
{
	std::string out;
	EXPECT_EQ(run_program(BareTree(false), {}, "close-when-shown,answer-cancel", &out,
			      TreeEnv()),
		  255)
	    << out;
	// The box has to be answered for the program to get on to its exit, which is why the run has
	// the answering hook.
	EXPECT_NE(out.find("modal: Error\nmodal text: Failed to initialize video:  Graphics "
			   "module not found\n"),
		  std::string::npos)
	    << out;
}

/* A failing module is listed in the box; with only the binaries' variable
 * set the pair is not added, so nothing fails and no box shows. */
TEST_F(BareTreeTest, FailedPluginsBoxOnlyWhenBothVariablesNameThem)
{
	fs::path program = BareTree(true);
	fs::path extra = t.path / "extra";
	fs::create_directories(extra);
	// The link's name decides how the module is called in messages, here frontend-failing.
	fs::create_symlink(VEK_TEST_FAILING_MODULE, extra / "frontend-failing.so");

	std::map<std::string, std::string> env = TreeEnv();
	env["VEK_PLUGINS_PATH"] = extra.string();
	env["VEK_PLUGINS_DATA_PATH"] = (t.path / "extra-data").string();
	std::string out;
	EXPECT_EQ(run_program(program, {}, "close-when-shown,answer-cancel", &out, env), 0)
	    << out;
	EXPECT_EQ(out.find("modal: Plug-in load error\nmodal text: These plug-ins failed to "
			   "load:\n\nfrontend-failing\n\nUpdate or remove them.\n"),
		  std::string::npos)
	    << out;

	env.erase("VEK_PLUGINS_DATA_PATH");
	EXPECT_EQ(run_program(program, {}, "close-when-shown,answer-cancel", &out, env), 0)
	    << out;
	// Looks for any box at all, not just the one about plug-ins.
	EXPECT_EQ(out.find("modal:"), std::string::npos) << out;
}

/* Without the Direct3D back end: one warning, the OpenGL retry starts the
 * program and the profile's levels apply. */
TEST_F(BareTreeTest, Direct3DRendererFallsBackToOpenGL)
{
	// Has to come before BareTree, which leaves the library out according to this flag.
	d3d11 = false;
	fs::path program = BareTree(true);
	fs::create_directories(cfg / "Devud/basic/profiles/Untitled");
	std::ofstream(cfg / "Devud/global.ini") << "[Video]\nRenderer=Direct3D 11\n";
	std::ofstream(cfg / "Devud/basic/profiles/Untitled/basic.ini")
	    << "[General]\nName=Untitled\n[Video]\nSdrWhiteLevel=250\nHdrNominalPeakLevel=800\n";
	std::string out;
	ASSERT_EQ(run_program(program, {}, "print-video,close-when-shown", &out, TreeEnv()), 0)
	    << out;
	// The two values come from the profile written above, so they show that the settings were
	// applied to the video that the retry started.
	EXPECT_NE(out.find("levels: 250 800\n"), std::string::npos) << out;

	std::string log = read_file(only_file(cfg / "Devud/logs"));
	const std::string warning =
	    "with graphics_module='libvek-d3d11', retrying with graphics_module='libvek-opengl'";
	// Finds the warning once and then searches again behind it: it must be there, and a second one
	// would mean that the program retried more than once.
	size_t first = log.find(warning);
	ASSERT_NE(first, std::string::npos) << log;
	EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << log;
}

/* With the back end in the tree the program starts on Direct3D 11: no
 * retry is logged. */
TEST_F(BareTreeTest, Direct3DRendererRuns)
{
	fs::path program = BareTree(true);
	fs::create_directories(cfg / "Devud");
	// The same setting as in the fallback test; here the tree holds the library, as d3d11 keeps
	// its default.
	std::ofstream(cfg / "Devud/global.ini") << "[Video]\nRenderer=Direct3D 11\n";
	std::string out;
	ASSERT_EQ(run_program(program, {}, "close-when-shown", &out, TreeEnv()), 0) << out;
	std::string log = read_file(only_file(cfg / "Devud/logs"));
	EXPECT_NE(log.find("Initializing D3D11..."), std::string::npos) << log;
	// Start-up alone would not prove the renderer, since the fallback would also end with exit
	// code 0.
	EXPECT_EQ(log.find("retrying with graphics_module='libvek-opengl'"), std::string::npos)
	    << log;
}

/* At a device pixel ratio of 1.5 the placement fits the preview's device
 * pixels, rounded half away from zero. */
TEST_F(BareTreeTest, PreviewPlacementInDevicePixels)
{
	std::map<std::string, std::string> env = TreeEnv();
	env["QT_SCALE_FACTOR"] = "1.5";
	std::string out;
	ASSERT_EQ(run_program(BareTree(true), {}, "print-video,close-when-shown", &out, env), 0)
	    << out;
	size_t at = out.find("preview: ");
	ASSERT_NE(at, std::string::npos) << out;
	// Skips the nine characters of "preview: " so that the stream starts at the first number.
	std::istringstream line(out.substr(at + 9));
	int width = 0, height = 0, x = 0, y = 0, cx = 0, cy = 0;
	double ratio = 0.0;
	float scale = 0.0f;
	// The order has to match the printed line: preview size and pixel ratio, then the placement's
	// x, y and scale, then the canvas size.
	line >> width >> height >> ratio >> x >> y >> scale >> cx >> cy;
	// The calculation below uses 1.5 as a constant, so a different ratio would make its results
	// meaningless.
	ASSERT_EQ(ratio, 1.5) << out;
	// The canvas size is a divisor below, so zero has to stop the test here.
	ASSERT_GT(cx * cy, 0) << out;

	// Device size less a margin of 10 pixels on each side. lround takes halves away from zero: a
	// width of 401 gives 601.5, then 602, and 582 without the margins.
	int w = (int)std::lround(width * 1.5) - 20, h = (int)std::lround(height * 1.5) - 20;
	double canvas = (double)cx / cy;
	bool wide = (double)w / h > canvas;
	// The side that limits the picture is kept whole and the other follows from the canvas shape,
	// cut to an integer. For an area of 1000x500 and a canvas of 1920x1080 the area is wider, so
	// the height is 500 and the width 888.
	int drawnW = wide ? (int)(h * canvas) : w, drawnH = wide ? h : (int)(w / canvas);
	EXPECT_FLOAT_EQ(scale, wide ? (float)h / cy : (float)w / cx) << out;
	// Each half is cut to an integer on its own, which is not the same as halving the difference:
	// 1000 and 889 give 500 - 444 = 56, while (1000 - 889) / 2 gives 55. The 10 puts the margin
	// back.
	EXPECT_EQ(x, w / 2 - drawnW / 2 + 10) << out;
	EXPECT_EQ(y, h / 2 - drawnH / 2 + 10) << out;
}

/* Run one picks the RTMP service, a server on nginx and a key in the settings
 * dialog, and two General choices; run two shows them and streams under that
 * key. */
TEST_F(BareTreeTest, SettingsOutliveTheProgramAndTheStreamReachesTheServer)
{
	rtmp_servers::nginx_rtmp nginx;
	TempDir received;
	// Fatal, as the port used in the server address below is of use only with a running server.
	ASSERT_TRUE(nginx.start(false, received.path.string()));
	std::string server = "rtmp://127.0.0.1:" + std::to_string(nginx.port) + "/live";
	fs::path program =
	    BareTree(true, {"stream-services", "vek-x264", "vek-ffmpeg", "vek-outputs"});
	auto run = [&](const std::string &steps, const fs::path &out) {
		return RunScript(program, steps, out);
	};

	const std::string layout = "Horizontal, top (18 scenes)";
	// The script ends with ok so that the dialog stores the choices. The second script reads them
	// and ends its dialog with cancel, so it cannot store them again itself.
	run("open\nclick orvexRtmpRadioButton\nset customServer " + server +
		"\nset key run-one\nclick centerSnapping\nset multiviewLayout " + layout + "\nok\n",
	    t.path / "first.txt");
	std::string second = run("open\ndump orvexRtmpRadioButton\ndump customServer\ndump key\n"
				 "dump centerSnapping\ndump multiviewLayout\n"
				 "cancel\nfact service-mode\nstream 2\n",
				 t.path / "second.txt");
	// Compared as a whole, so the dumps must come in the script's order and a failed stream step
	// shows as a different last line.
	EXPECT_EQ(second, "orvexRtmpRadioButton=checked\ncustomServer=" + server +
			      "\nkey=run-one\ncenterSnapping=checked\nmultiviewLayout=" + layout +
			      "\nservice-mode=600\nstream=ok\n");

	// The server names the file after the stream key, so its existence shows that the key from the
	// first run was used.
	fs::path flv = received.path / "run-one.flv";
	std::string streams;
	// Up to 200 rounds with a pause of 100 ms, so at least 20 seconds before giving up. The file
	// may not exist yet or may hold no readable stream at first, so each round probes it afresh.
	for (int i = 0; i < 200 && streams.find("video") == std::string::npos; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		if (!fs::exists(flv))
			continue;
		Child probe({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
			     "stream=codec_type", "-of", "csv=p=0", flv.string()},
			    {}, next_out());
		probe.wait();
		streams = probe.output();
	}
	EXPECT_NE(streams.find("video"), std::string::npos) << streams;
	EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
}

/* Run one sets the simple mode's MP4 format and folder on a 320x180 canvas;
 * run two finds them on the page, records through the output handler and
 * lowers the priority while the recording runs: the nice value changes at
 * once. */
TEST_F(BareTreeTest, OutputPageOutlivesTheProgramAndPriorityAppliesWhileRecording)
{
	fs::path program =
	    BareTree(true, {"stream-services", "vek-x264", "vek-ffmpeg", "vek-outputs"});
	// The profile is written before the first start to make the canvas small; the size is checked
	// again in the recorded file.
	fs::create_directories(cfg / "Devud/basic/profiles/Untitled");
	std::ofstream(cfg / "Devud/basic/profiles/Untitled/basic.ini")
	    << "[General]\nName=Untitled\n[Video]\nBaseCX=320\nBaseCY=180\nOutputCX=320\n"
	       "OutputCY=180\n";
	fs::path recordings = t.path / "recordings";
	fs::create_directories(recordings);
	/* The file output's muxer runs beside the program. */
	fs::create_symlink(fs::path(VEK_TEST_RUNDIR) / "bin/vek-ffmpeg-mux",
			   root / "bin/vek-ffmpeg-mux");

	RunScript(program,
		  "open\nset simpleOutRecFormat mp4\nset simpleOutputPath " + recordings.string() +
		      "\nok\n",
		  t.path / "first.txt");
	// The priority is changed between start-record and stop-record, and the nice value is read
	// before the recording stops. BelowNormal has to show as 5.
	std::string second =
	    RunScript(program,
		      "open\ndump simpleOutRecFormat\ndump simpleOutputPath\ncancel\n"
		      "start-record\nopen\nset processPriority BelowNormal\nok\n"
		      "fact nice\nstop-record\n",
		      t.path / "second.txt");
	EXPECT_EQ(second, "simpleOutRecFormat=mp4\nsimpleOutputPath=" + recordings.string() +
			      "\nstart-record=ok\nnice=5\nstop-record=ok\n");

	std::string file;
	// One recording is made, so the loop ends with its path; an empty folder leaves the string
	// empty.
	for (const auto &e : fs::directory_iterator(recordings))
		file = e.path().string();
	// Guards the next line: for a shorter name the subtraction would wrap round and substr would
	// throw.
	ASSERT_GT(file.size(), 4u);
	EXPECT_EQ(file.substr(file.size() - 4), ".mp4");
	Child probe({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
		     "stream=codec_name,width,height:format=format_name", "-of", "csv=p=0", file},
		    {}, next_out());
	probe.wait();
	// The codec and the size come from the file itself, so they confirm the 320x180 profile and
	// not just the page's entries.
	EXPECT_NE(probe.output().find("h264,320,180"), std::string::npos) << probe.output();
	EXPECT_NE(probe.output().find("mp4"), std::string::npos) << probe.output();
}

/* Run one sets a 1280x1024 canvas scaled to 1024x818 at 29.97 fps, a sink's
 * monitor as the desktop device and the colour-blind preset; run two finds
 * them on the pages, the device on channel 1, and records at that size and
 * rate. */
TEST_F(BareTreeTest, VideoAudioAndColoursOutliveTheProgram)
{
	/* The daemon points this process's home (with its cookie) and
	 * runtime folder at its own until the test ends; the child gets the
	 * home and the socket. */
	struct KeepVariable {
		// Remembers an environment variable and puts it back when the test leaves, also when an
		// assertion returns early. Whether it was set is kept apart from its value, since an unset
		// variable and an empty one differ. Both objects are declared before the daemon and are
		// therefore destroyed after it.
		const char *name;
		std::string value = getenv(name) ? getenv(name) : "";
		bool set = getenv(name) != nullptr;
		~KeepVariable() { set ? setenv(name, value.c_str(), 1) : unsetenv(name); }
	} keepHome{"HOME"}, keepRuntime{"XDG_RUNTIME_DIR"};
	// Declared before the daemon so that the folder is still there when the daemon is destroyed.
	TempDir pulseDir;
	monitor_test::PulseDaemon pulse(pulseDir.path.string());
	ASSERT_TRUE(pulse.start());

	fs::path program = BareTree(true, {"stream-services", "vek-x264", "vek-ffmpeg",
					   "vek-outputs", "wasapi-audio"});
	fs::create_symlink(fs::path(VEK_TEST_RUNDIR) / "bin/vek-ffmpeg-mux",
			   root / "bin/vek-ffmpeg-mux");
	fs::path recordings = t.path / "recordings";
	fs::create_directories(recordings);
	std::string log;
	// Does the work of RunScript with two more variables. The fixture gives the child a runtime
	// folder of its own, where no sound server listens, so the socket has to be named in full.
	auto run = [&](const std::string &steps, const fs::path &out) {
		fs::path script = t.path / "script.txt";
		std::ofstream(script) << steps;
		auto env = TreeEnv();
		env["VEK_TEST_SCRIPT"] = script.string();
		env["VEK_TEST_SCRIPT_OUT"] = out.string();
		env["PULSE_SERVER"] = "unix:" + (pulseDir.path / "run/pulse/native").string();
		env["HOME"] = (pulseDir.path / "home").string();
		log.clear();
		EXPECT_EQ(run_program(program, {}, "settings-script,answer-cancel", &log, env), 0)
		    << log;
		return read_file(out);
	};

	run("open\nset baseResolution 1280x1024\nset outputResolution 1024x818\n"
	    "set fpsCommon 29.97\nset desktopAudioDevice1 monitor_b\n"
	    "set colorPreset Color Blind\nset simpleOutRecFormat mp4\nset simpleOutputPath " +
		recordings.string() + "\nok\n",
	    t.path / "first.txt");
	std::string second = run("open\ndump baseResolution\ndump outputResolution\n"
				 "dump fpsCommon\ndump desktopAudioDevice1\ndump colorPreset\n"
				 "dump color1\ncancel\nfact channel 1\nrecord 2\n",
				 t.path / "second.txt");
	// The device is set by monitor_b and dumped as Monitor_B, while the last check on channel 1
	// shows monitor_b again, so the page and the running source are both covered.
	EXPECT_EQ(second, "baseResolution=1280x1024\noutputResolution=1024x818\n"
			  "fpsCommon=29.97\ndesktopAudioDevice1=Monitor_B\n"
			  "colorPreset=Color Blind\ncolor1=#f94933\n"
			  "channel 1=wasapi_output_capture monitor_b\nrecord=ok\n");

	std::string file;
	for (const auto &e : fs::directory_iterator(recordings))
		file = e.path().string();
	ASSERT_FALSE(file.empty()) << "no recording\n" << log;
	Child probe({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
		     "stream=width,height,r_frame_rate", "-of", "csv=p=0", file},
		    {}, next_out());
	probe.wait();
	// 29.97 fps is stored as the exact fraction 30000/1001, and the recording must carry that
	// fraction and not a rounded rate.
	EXPECT_EQ(probe.output(), "1024,818,30000/1001\n") << file;
}

/* Without x264 a profile whose encoder is missing cannot be switched to: the
 * old profile stays current, in global.ini too, the other keeps its choice,
 * and the program starts again on the old one. */
TEST_F(BareTreeTest, ProfileWhoseOutputsCannotBeMadeKeepsTheOldOne)
{
	fs::path program = BareTree(true, {"stream-services", "vek-ffmpeg", "aac-coreaudio"});
	fs::path profiles = cfg / "Devud/basic/profiles";
	// The text ends inside the [AdvOut] section on purpose: the Encoder line added to each profile
	// below belongs to that section.
	const std::string video = "[Video]\nBaseCX=320\nBaseCY=180\nOutputCX=320\nOutputCY=180\n"
				  "[Output]\nMode=Advanced\n[AdvOut]\nRecEncoder=none\n";
	fs::create_directories(profiles / "Untitled");
	fs::create_directories(profiles / "Broken");
	std::ofstream(profiles / "Untitled/basic.ini") << "[General]\nName=Untitled\n"
						       << video << "Encoder=ffmpeg_aom_av1\n";
	std::ofstream(profiles / "Broken/basic.ini") << "[General]\nName=Broken\n"
						     << video << "Encoder=gone_encoder\n";
	std::ofstream(cfg / "Devud/global.ini")
	    << "[Basic]\nProfile=Untitled\nProfileDir=Untitled\n";

	// The switch is refused with a box, and the profile reported afterwards is still the old one
	// with its outputs made.
	EXPECT_EQ(RunScript(program, "profile Broken\nfact profile\n", t.path / "1.txt"),
		  "box=Profile Not Loaded\nprofile=Untitled outputs=made\n");
	std::string global = read_file(cfg / "Devud/global.ini");
	EXPECT_NE(global.find("ProfileDir=Untitled"), std::string::npos) << global;
	EXPECT_EQ(global.find("Broken"), std::string::npos) << global;
	// The refused profile must not be rewritten with another encoder; its owner's choice has to be
	// intact for a system that has it.
	EXPECT_NE(read_file(profiles / "Broken/basic.ini").find("Encoder=gone_encoder"),
		  std::string::npos);
	// Read before the program runs a second time, while the folder holds a single log.
	std::string log = read_file(only_file(cfg / "Devud/logs"));
	EXPECT_NE(log.find("Failed to create streaming video encoder (advanced output)"),
		  std::string::npos)
	    << log;
	EXPECT_NE(log.find("Kept profile 'Untitled': the outputs of profile 'Broken' cannot be "
			   "made"),
		  std::string::npos)
	    << log;

	// A new start reads the profile from global.ini, so this shows that the refused switch left
	// nothing behind that would lead to the other profile.
	EXPECT_EQ(RunScript(program, "fact profile\n", t.path / "2.txt"),
		  "profile=Untitled outputs=made\n");
}

/* A start on a profile whose advanced-mode encoder is missing falls back to
 * x264 after a box, and runs. */
TEST_F(ProgramTest, StartOnAProfileWithAMissingEncoderFallsBack)
{
	fs::create_directories(cfg / "Devud/basic/profiles/Untitled");
	std::ofstream(cfg / "Devud/basic/profiles/Untitled/basic.ini")
	    << "[General]\nName=Untitled\n[Output]\nMode=Advanced\n[AdvOut]\n"
	       "Encoder=gone_encoder\n";
	std::string out;
	EXPECT_EQ(run_program(host(), {}, "close-when-shown,answer-cancel", &out), 0) << out;
	EXPECT_NE(out.find("modal: Encoder Not Available\nmodal text: The encoder gone_encoder "
			   "of this profile is not available on this system."),
		  std::string::npos)
	    << out;
	// Unlike a refused switch, the start changes the profile: the fallback encoder is written over
	// the one that was not available.
	EXPECT_NE(
	    read_file(cfg / "Devud/basic/profiles/Untitled/basic.ini").find("Encoder=vek_x264"),
	    std::string::npos);
}

/* The scripts window's row and the script log window's place, kept when the
 * tools module leaves with the program, come back at the next start. */
TEST_F(BareTreeTest, ScriptsWindowRowAndLogWindowPlaceOutliveTheProgram)
{
	fs::path program = BareTree(true);
	fs::create_symlink(VEK_TEST_TOOLS_MODULE, root / "vek-plugins/ui-tools.so");
	// Builds the JSON list of scripts entry by entry; the separator is put before each entry
	// except the first.
	std::string scripts;
	for (const char *name : {"first.lua", "second.lua"}) {
		std::ofstream(t.path / name) << "function script_description() return 'idle' end\n";
		scripts += std::string(scripts.empty() ? "" : ", ") + "{\"path\": \"" +
			   (t.path / name).string() + "\"}";
	}
	fs::create_directories(cfg / "Devud/basic/scenes");
	// The scripts belong to the scene collection, so they are placed in its module data before the
	// first start.
	std::ofstream(cfg / "Devud/basic/scenes/Untitled.json")
	    << "{\"name\": \"Untitled\", \"sources\": [], \"modules\": {\"scripts-tool\": [" +
		   scripts + "]}}";

	RunScript(program,
		  "tools Scripts\nwindow ScriptsTool\nset scripts 1\nwindow ScriptLogWindow\n"
		  "place 40 50 500 300\n",
		  t.path / "first.txt");
	std::string second = RunScript(program,
				       "tools Scripts\nwindow ScriptsTool\ndump scripts\n"
				       "window ScriptLogWindow\ngeometry\n",
				       t.path / "second.txt");
	// The second script sets nothing, so the row and the place must have been stored by the first
	// run as it closed.
	EXPECT_EQ(second, "scripts=1\ngeometry=40 50 500 300\n");
}

/* A collection whose file and backup do not parse is not replaced at the
 * start: both are kept aside, the operator is told once the window runs,
 * and the program starts and closes on a new default collection. */
TEST_F(BareTreeTest, UnreadableCollectionIsKeptAsideAtStart)
{
	fs::path program = BareTree(true);
	fs::path scenes = cfg / "Devud/basic/scenes";
	fs::create_directories(scenes);
	// A control character makes this invalid JSON, while the backup is cut off in the middle. The
	// two differ so that the checks can tell which file was kept under which name.
	const std::string damaged = "{\"name\": \"Untitled\", \"sources\": [\x01]}";
	const std::string backup = "{\"name\": \"Untitled\", \"sources\": [";
	std::ofstream(scenes / "Untitled.json") << damaged;
	std::ofstream(scenes / "Untitled.json.bak") << backup;

	std::string out;
	EXPECT_EQ(run_program(program, {}, "close-when-shown,answer-cancel", &out, TreeEnv()), 0)
	    << out;
	EXPECT_NE(out.find("modal: Scene Collection Unreadable\n"), std::string::npos) << out;
	// Compared byte for byte: the damaged files have to be kept exactly as they were, so that
	// their owner can still repair them.
	EXPECT_EQ(read_file(scenes / "Untitled.json.bad"), damaged);
	EXPECT_EQ(read_file(scenes / "Untitled.json.bak.bad"), backup);
	// The original name now holds a proper collection, recognised by a key that neither of the
	// damaged texts contains.
	EXPECT_NE(read_file(scenes / "Untitled.json").find("\"scene_order\""), std::string::npos);
}

/* Rates a profile may hold that the program cannot run (a frame every 11.6
 * days hung start-up and exit): each start and close completes, the core
 * runs the defaults and the log says what was put back; runnable rates
 * stay. */
TEST_F(BareTreeTest, UnrunnableProfileRatesAreRepairedAtStart)
{
	// FPSType 1 takes the rate from FPSInt, type 2 from FPSNum over FPSDen. 4294967326 is 2^32 +
	// 30, so cutting it to 32 bits would give a harmless looking 30; the log must name the full
	// number. The last case has rates that can run and expects no repair, hence the null line.
	const struct {
		const char *ini;
		const char *rates;
		const char *line;
	} cases[] = {
	    {"[Video]\nFPSType=2\nFPSNum=1\nFPSDen=1000000\n", "30/1 48000",
	     "Profile frame rate 1/1000000 fps cannot run, reset to 30/1 fps"},
	    {"[Video]\nFPSType=2\nFPSNum=1000000\nFPSDen=1\n", "30/1 48000",
	     "Profile frame rate 1000000/1 fps cannot run, reset to 30/1 fps"},
	    {"[Video]\nFPSType=2\nFPSNum=30\nFPSDen=0\n", "30/1 48000",
	     "Profile frame rate 30/0 fps cannot run, reset to 30/1 fps"},
	    {"[Video]\nFPSType=1\nFPSInt=0\n", "30/1 48000",
	     "Profile frame rate 0 fps cannot run, reset to 30 fps"},
	    {"[Video]\nFPSType=1\nFPSInt=4294967326\n", "30/1 48000",
	     "Profile frame rate 4294967326 fps cannot run, reset to 30 fps"},
	    {"[Audio]\nSampleRate=1\n", "30/1 48000",
	     "Profile sample rate 1 Hz cannot run, reset to 48000 Hz"},
	    {"[Audio]\nSampleRate=44100\n[Video]\nFPSType=2\nFPSNum=60000\nFPSDen=1001\n",
	     "60000/1001 44100", nullptr},
	};
	fs::path program = BareTree(true);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.ini);
		// Each case needs a fresh folder: settings repaired before must not carry over, and
		// only_file below expects a single log.
		fs::remove_all(cfg);
		fs::create_directories(cfg / "Devud/basic/profiles/Untitled");
		std::ofstream(cfg / "Devud/basic/profiles/Untitled/basic.ini")
		    << "[General]\nName=Untitled\n"
		    << c.ini;
		EXPECT_EQ(RunScript(program, "fact rates\n", next_out()),
			  std::string("rates=") + c.rates + "\n");
		std::string log = read_file(only_file(cfg / "Devud/logs"));
		// Without an expected line the log must not mention a repair at all.
		if (c.line)
			EXPECT_NE(log.find(c.line), std::string::npos) << log;
		else
			EXPECT_EQ(log.find("cannot run"), std::string::npos) << log;
	}
}

/* The Video page says so and stores nothing while its fraction gives a
 * rate the program cannot run; a runnable one is stored and used. */
TEST_F(BareTreeTest, VideoPageStoresOnlyRunnableFrameRates)
{
	fs::path program = BareTree(true);
	const std::string invalid =
	    "videoMsg=Invalid frame rate. The fraction must give 1 to 360 frames per second.\n";
	// One frame in 1000000 seconds is below the lower limit. Pressing ok must leave the stored
	// rate alone, so the core still runs 30/1.
	EXPECT_EQ(RunScript(program,
			    "open\nset fpsType Fractional FPS Value\nset fpsNumerator 1\n"
			    "set fpsDenominator 1000000\ndump videoMsg\nok\nfact rates\n",
			    next_out()),
		  invalid + "rates=30/1 48000\n");
	// The first rates line shows that the run before stored nothing. The numerator alone gives far
	// too high a rate and the message appears; with 1001 below it the rate is about 119.88, the
	// message goes away and ok applies it.
	EXPECT_EQ(RunScript(program,
			    "fact rates\nopen\nset fpsType Fractional FPS Value\n"
			    "set fpsNumerator 120000\ndump videoMsg\nset fpsDenominator 1001\n"
			    "dump videoMsg\nok\nfact rates\n",
			    next_out()),
		  "rates=30/1 48000\n" + invalid + "videoMsg=\nrates=120000/1001 48000\n");
	// A third start reads the fields back from the profile, so the accepted fraction was stored
	// and not just used.
	EXPECT_EQ(RunScript(program, "open\ndump fpsNumerator\ndump fpsDenominator\ncancel\n",
			    next_out()),
		  "fpsNumerator=120000\nfpsDenominator=1001\n");
}

} // namespace
