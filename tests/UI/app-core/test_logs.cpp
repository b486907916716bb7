/* Dated names, pruning and the log handler, in process. */

#include "child.hpp"
#include "app-core/launch-options.hpp"
#include "app-core/vek-logging.hpp"

#include <util/base.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <sys/ptrace.h>

namespace
{

TEST(DatedFiles, ParseTable)
{
	// A dated name becomes its digits read as one number, and 0 means it is not one. The prefix
	// has to be present exactly when asked for, the separator must be a blank and the seconds are
	// required, while the extension may be missing. An overlong year is refused.
	const struct {
		bool prefix;
		const char *name;
		uint64_t value;
	} cases[] = {
	    {false, "2024-03-05 14-07-09.txt", 20240305140709ull},
	    {true, "Crash 2024-03-05 14-07-09.txt", 20240305140709ull},
	    {false, "Crash 2024-03-05 14-07-09.txt", 0},
	    {true, "2024-03-05 14-07-09.txt", 0},
	    {false, "2024-03-05_14-07-09.txt", 0},
	    {false, "notes.txt", 0},
	    {false, "2024-03-05 14-07.txt", 0},
	    {false, "2024-03-05 14-07-09", 20240305140709ull},
	    {false, "99999999999-03-05 14-07-09.txt", 0},
	    {false, "", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ParseDatedFileName(c.prefix, c.name), c.value) << c.name;

	// struct tm counts years from 1900 and months from 0, so 124 and 2 stand for March 2024.
	struct tm t = {};
	t.tm_year = 124;
	t.tm_mon = 2;
	t.tm_mday = 5;
	t.tm_hour = 14;
	t.tm_min = 7;
	t.tm_sec = 9;
	char name[64];
	ASSERT_TRUE(FormatDatedFileName(name, sizeof(name), t, "txt", false));
	EXPECT_STREQ(name, "2024-03-05 14-07-09.txt");
	// The last argument puts an underscore in place of the blank, a form that ParseDatedFileName
	// refuses in the table above.
	ASSERT_TRUE(FormatDatedFileName(name, sizeof(name), t, "txt", true));
	EXPECT_STREQ(name, "2024-03-05_14-07-09.txt");
}

struct Folder : ::testing::Test {
	TempDir t;
	fs::path logs = t.path / "Devud/logs";

	void SetUp() override
	{
		// Redirects the configuration folder, so that the relative "Devud/logs" used by the tests
		// resolves inside the temporary directory.
		setenv("XDG_CONFIG_HOME", t.path.c_str(), 1);
		// The options are global and some tests change them, so each test starts from the
		// defaults.
		LaunchOptions = LaunchOptionsData();
		fs::create_directories(logs);
	}

	// Writes empty logs one minute apart, the oldest first. first_minute + count must not exceed
	// 60, or the names stop being valid times.
	void make_logs(int count, int first_minute = 10)
	{
		for (int i = 0; i < count; i++) {
			char name[64];
			snprintf(name, sizeof(name), "2024-03-05 14-%02d-00.txt", first_minute + i);
			std::ofstream(logs / name) << "";
		}
	}

	// Leaves out folders, even those named like a log.
	size_t files() const
	{
		size_t n = 0;
		for (auto &e : fs::directory_iterator(logs))
			n += e.is_regular_file();
		return n;
	}
};

TEST_F(Folder, PruneDeletesOnlyTheOldestAboveMaxLogs)
{
	/* The run's new file counts among the kept ones. */
	const struct {
		// One call removes at most one file. 9 found plus the new one make 10, and all stay; 10
		// plus one make 11, and the oldest goes; 12 plus one make 13, and 12 are left.
		int found;
		size_t left;
	} cases[] = {{9, 10}, {10, 10}, {12, 12}};
	for (const auto &c : cases) {
		fs::remove_all(logs);
		// A folder with the oldest date of all: if it counted, the first case would already exceed
		// the limit.
		fs::create_directories(logs / "2020-01-01 00-00-00.txt");
		make_logs(c.found);
		std::ofstream(logs / "2024-03-05 15-00-00.txt") << "";
		std::ofstream(logs / ".2000-01-01 00-00-00.txt") << "";
		std::ofstream(logs / "notes.txt") << "";
		PruneDatedFiles(false, "Devud/logs");
		// The two extra files are notes.txt and the dot file, neither of which takes part in
		// pruning.
		EXPECT_EQ(files(), c.left + 2) << c.found;
		EXPECT_EQ(fs::exists(logs / "2024-03-05 14-10-00.txt"), c.found < 10) << c.found;
		EXPECT_TRUE(fs::exists(logs / ".2000-01-01 00-00-00.txt"));
	}

	/* Of two equal numbers exactly one goes. */
	fs::remove_all(logs);
	fs::create_directories(logs);
	// Minutes 20 to 28, all later than the two files of 14:00 below. That makes 11 in total, so
	// one of the equal pair has to go.
	make_logs(9, 20);
	std::ofstream(logs / "2024-03-05 14-00-00.txt") << "";
	std::ofstream(logs / "2024-03-05 14-00-00.log") << "";
	PruneDatedFiles(false, "Devud/logs");
	EXPECT_EQ(files(), 10u);
	// Differing answers mean that exactly one of the two is left; which one is not fixed.
	EXPECT_NE(fs::exists(logs / "2024-03-05 14-00-00.txt"),
		  fs::exists(logs / "2024-03-05 14-00-00.log"));

	std::string newest;
	FindNewestDatedFile(false, "Devud/logs", newest);
	EXPECT_EQ(newest, "2024-03-05 14-28-00.txt");
}

TEST_F(Folder, UnopenableLogFileLeavesTheFolderAlone)
{
	make_logs(12);
	/* This run's file name is taken by folders for the next seconds, and
	 * for the last minute in case the clock is set back meanwhile. */
	for (int i = -60; i < 30; i++) {
		time_t when = time(nullptr) + i;
		struct tm local;
		localtime_r(&when, &local);
		char name[64];
		FormatDatedFileName(name, sizeof(name), local, "txt", false);
		fs::create_directories(logs / name);
	}
	std::fstream stream;
	OpenLogFile(stream);
	EXPECT_FALSE(stream.is_open());
	// Twelve logs are more than pruning would keep, so an unchanged count shows that nothing is
	// deleted when no new log could be opened.
	EXPECT_EQ(files(), 12u);
	EXPECT_TRUE(fs::exists(logs / "2024-03-05 14-10-00.txt"));
	// The last log made above, 10 + 11 = minute 21. The folders carry later dates but are passed
	// over.
	EXPECT_EQ(lastLogFile, "2024-03-05 14-21-00.txt");
}

TEST_F(Folder, ARunStartedInTheSameSecondKeepsTheEarlierLog)
{
	/* Earlier runs' logs hold the names of this second and the next two. */
	std::vector<fs::path> earlier;
	// Three names are taken, so the test holds even if the clock moves on before OpenLogFile runs.
	for (int i = 0; i < 3; i++) {
		time_t when = time(nullptr) + i;
		struct tm local;
		localtime_r(&when, &local);
		char name[64];
		FormatDatedFileName(name, sizeof(name), local, "txt", false);
		earlier.push_back(logs / name);
		std::ofstream(earlier.back()) << "earlier run\n";
	}
	std::fstream stream;
	OpenLogFile(stream);
	ASSERT_TRUE(stream.is_open());
	blog(LOG_INFO, "this run");
	// OpenLogFile has directed logging to the local stream, so the handler is detached before that
	// stream goes out of scope.
	base_set_log_handler(nullptr, nullptr);

	for (const auto &p : earlier)
		EXPECT_EQ(read_file(p), "earlier run\n") << p;
	fs::path mine = logs / currentLogFile;
	EXPECT_EQ(std::count(earlier.begin(), earlier.end(), mine), 0) << currentLogFile;
	EXPECT_NE(read_file(mine).find(": this run"), std::string::npos);
	// The substitute name must still read as a date, or pruning would never count it.
	EXPECT_NE(ParseDatedFileName(false, currentLogFile.c_str()), 0u);
}

// Calls the log handler directly with its own stream and reads the file back. The handler's memory
// of the last line outlasts a test, hence the distinct line in SetUp, which is also the first
// record each test finds.
struct Handler : Folder {
	fs::path file = t.path / "log.txt";
	std::fstream stream;

	void SetUp() override
	{
		Folder::SetUp();
		stream.open(file, std::ios::in | std::ios::out | std::ios::trunc);
		/* A line of its own ends whatever run an earlier test left. */
		line(LOG_INFO, "start %d", 0);
	}

	void line(int level, const char *format, ...)
	{
		va_list args;
		va_start(args, format);
		FrontendLogHandler(level, format, args, &stream);
		va_end(args);
	}

	/* The records without their stamps. */
	std::vector<std::string> records()
	{
		std::vector<std::string> out;
		std::istringstream in(read_file(file));
		std::string rec;
		static const std::regex stamp("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}: ");
		while (std::getline(in, rec)) {
			EXPECT_TRUE(std::regex_search(rec, stamp)) << rec;
			// The stamp takes 12 characters and the colon with its blank 2 more, so the text
			// starts at 14.
			out.push_back(rec.substr(14));
		}
		return out;
	}
};

TEST_F(Handler, LinesOfOneMessageShareTheStamp)
{
	line(LOG_INFO, "%s", "a\r\nb\n");
	std::string text = read_file(file);
	EXPECT_EQ(text.find('\r'), std::string::npos);
	auto recs = records();
	// The start line, a, b and an empty record: the closing newline of a message begins one more
	// line.
	ASSERT_EQ(recs.size(), 4u);
	EXPECT_EQ(recs[1], "a");
	EXPECT_EQ(recs[2], "b");
	EXPECT_EQ(recs[3], "");

	std::istringstream in(text);
	std::string l, stamps[4];
	for (int i = 0; i < 4 && std::getline(in, l); i++)
		stamps[i] = l.substr(0, 12);
	EXPECT_EQ(stamps[1], stamps[2]);
	EXPECT_EQ(stamps[2], stamps[3]);
}

TEST_F(Handler, DebugLinesNeedVerbose)
{
	line(LOG_DEBUG, "debug %d", 1);
	line(LOG_WARNING, "warn %d", 2);
	LaunchOptions.verbose = true;
	line(LOG_DEBUG, "debug %d", 3);
	EXPECT_EQ(records(), std::vector<std::string>({"start 0", "warn 2", "debug 3"}));
}

TEST_F(Handler, RunsOfLikeLinesAreCut)
{
	// The first line and 30 repeats are written, 31 in all; the others are only counted, so 40
	// lines leave 9 for the summary. Lines differing in one digit still count as alike.
	const struct {
		int lines;
		int written;
		const char *summary;
	} cases[] = {{40, 31, "Last log entry repeated for 9 more lines"},
		     {32, 31, "Last log entry repeated for 1 more lines"},
		     {31, 31, nullptr}};
	for (const auto &c : cases) {
		stream.close();
		stream.open(file, std::ios::in | std::ios::out | std::ios::trunc);
		for (int i = 0; i < c.lines; i++)
			line(LOG_INFO, "like line %d", i % 10);
		// A different line ends the run, which is when the summary is written, just ahead of it.
		// With 31 lines nothing was held back and no summary appears.
		line(LOG_INFO, "other %s", "line");
		auto recs = records();
		ASSERT_EQ(recs.size(), (size_t)c.written + (c.summary ? 2 : 1)) << c.lines;
		if (c.summary) {
			EXPECT_EQ(recs[c.written], c.summary);
		}
		EXPECT_EQ(recs.back(), "other line");
	}
}

TEST_F(Handler, SumsApartAndUnfiltered)
{
	/* 764 apart is the same line; 765 starts a new run each time. */
	std::string far764(6, '\x7f'), far765(6, '\x7f');
	far764 += '\x02';
	far765 += '\x03';
	const struct {
		const std::string *text;
		size_t written;
	} cases[] = {{&far764, 31 + 1 + 1}, {&far765, 40 + 1}};
	for (const auto &c : cases) {
		stream.close();
		stream.open(file, std::ios::in | std::ios::out | std::ios::trunc);
		for (int i = 0; i < 40; i++)
			line(LOG_INFO, "%s", i % 2 ? c.text->c_str() : "");
		line(LOG_INFO, "end %d", 1);
		EXPECT_EQ(records().size(), c.written);
	}

	/* Equal texts from different format strings are different lines. */
	stream.close();
	stream.open(file, std::ios::in | std::ios::out | std::ios::trunc);
	// The formats alternate, so no line follows its like, and all 40 are written although the
	// texts are equal.
	for (int i = 0; i < 20; i++) {
		line(LOG_INFO, "same");
		line(LOG_INFO, "%s", "same");
	}
	EXPECT_EQ(records().size(), 40u);

	stream.close();
	stream.open(file, std::ios::in | std::ios::out | std::ios::trunc);
	LaunchOptions.unfilteredLog = true;
	for (int i = 0; i < 40; i++)
		line(LOG_INFO, "like line %d", i % 10);
	line(LOG_INFO, "end %d", 2);
	EXPECT_EQ(records().size(), 41u);
}

TEST_F(Handler, ThreadsNeverInterleaveRecords)
{
	// With the repeat filter on, similar lines would be held back and the exact count below could
	// not hold.
	LaunchOptions.unfilteredLog = true;
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([this, t] {
			for (int i = 0; i < 300; i++)
				line(LOG_INFO, "thread %d line %d\nsecond part %d", t, i, i);
		});
	for (auto &th : threads)
		th.join();

	auto recs = records();
	// The start line plus 4 threads with 300 messages of two lines each: 2401 records.
	ASSERT_EQ(recs.size(), 1u + 4 * 300 * 2);
	static const std::regex form("^(thread \\d line \\d+|second part \\d+|start 0)$");
	for (const auto &r : recs)
		EXPECT_TRUE(std::regex_match(r, form)) << r;
}

/* Under a real tracer the lines that pass the level and repeat filters, and
 * only those, are copied to the debugger (standard error). The child waits
 * past the second for which the parent's last look at the process status
 * holds. */
TEST_F(Handler, TracedProcessCopiesFilteredLinesToTheDebugger)
{
	const fs::path err = t.path / "stderr.txt";
	// Holds the child back until the parent has attached; otherwise it could log before it is
	// traced.
	int go[2];
	ASSERT_EQ(pipe(go), 0);
	const pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		char byte;
		if (fd < 0 || dup2(fd, STDERR_FILENO) < 0 || ::read(go[0], &byte, 1) != 1)
			_exit(2);
		usleep(1100 * 1000);
		line(LOG_DEBUG, "debug %d", 1);
		line(LOG_INFO, "info %d", 2);
		// Leaves at once, without running the parent's test teardown or exit handlers in the copy.
		_exit(0);
	}
	close(go[0]);
	// PTRACE_SEIZE attaches without stopping the child. It is only expected, not asserted, so that
	// the byte is still written and the child does not wait for ever.
	EXPECT_EQ(ptrace(PTRACE_SEIZE, pid, nullptr, nullptr), 0) << strerror(errno);
	EXPECT_EQ(::write(go[1], "g", 1), 1);
	close(go[1]);

	int status = 0;
	pid_t done = 0;
	// Looks ten times a second up to the limit. A child still running after that is killed and
	// reaped, so no process is left behind.
	for (int i = 0; i < Child::limit_seconds * 10 && !done; i++) {
		done = waitpid(pid, &status, WNOHANG);
		if (!done)
			usleep(100 * 1000);
	}
	if (done != pid) {
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
	}
	ASSERT_EQ(done, pid) << "the child did not end";
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	// The debugger's copy carries no time stamp, and the debug line is absent since verbose is
	// off.
	EXPECT_EQ(read_file(err), "info 2\n");
	EXPECT_EQ(records(), std::vector<std::string>({"start 0", "info 2"}));
}

TEST(LogStamp, Form)
{
	EXPECT_TRUE(
	    std::regex_match(LogTimeStamp(), std::regex("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")));
}

} // namespace
