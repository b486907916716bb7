/*
 * Tests logging and crash handling. Whatever writes to the standard streams or ends the process
 * runs in a forked child, whose output comes back through two pipes and whose exit status tells
 * how it ended. Handler storage and replacement are tested in the test process itself, so those
 * tests save the current handler first and restore it last.
 */
#include <gtest/gtest.h>

#include <util/base.h>
#include <util/bmem.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

/* Runs fn in a forked child and returns (exit status, stdout, stderr). */
struct ChildResult {
	int status = -1;
	std::string out, err;
};

std::string drain(int fd)
{
	std::string s;
	char buf[4096];
	ssize_t n;
	// Reading ends at end of file, which comes when the last write end of the pipe is closed.
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		s.append(buf, (size_t)n);
	close(fd);
	return s;
}

template <typename Fn> ChildResult run_child(Fn fn)
{
	int out[2], err[2];
	EXPECT_EQ(pipe(out), 0);
	EXPECT_EQ(pipe(err), 0);
	// Text still buffered at the fork would be copied into the child and flushed into its pipe as
	// well.
	fflush(stdout);
	fflush(stderr);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out[1], 1);
		dup2(err[1], 2);
		close(out[0]);
		close(err[0]);
		fn();
		fflush(stdout);
		// _exit keeps the child from running the test program's own exit handlers. Status 42 marks
		// that fn returned, which the crash tests check against.
		_exit(42);
	}
	// The parent's copies of the write ends must go first, or drain would never see end of file.
	close(out[1]);
	close(err[1]);
	ChildResult r;
	r.out = drain(out[0]);
	r.err = drain(err[0]);
	waitpid(pid, &r.status, 0);
	return r;
}

// Appends "level:text;" to the string behind p, with the text cut at 63 characters.
void capture_handler(int level, const char *fmt, va_list args, void *p)
{
	char buf[64];
	vsnprintf(buf, sizeof(buf), fmt, args);
	*static_cast<std::string *>(p) += std::to_string(level) + ":" + buf + ";";
}

} // namespace

TEST(Log, DefaultHandlerRoutesByLevel)
{
	struct Case {
		int level;
		const char *out;
		const char *err;
	};
	// Errors go to stderr and the other three named levels to stdout. 250 and 0 match no named
	// level and print nothing.
	const Case cases[] = {
	    {LOG_ERROR, "", "error: x=5\n"},
	    {LOG_WARNING, "warning: x=5\n", ""},
	    {LOG_INFO, "info: x=5\n", ""},
	    {LOG_DEBUG, "debug: x=5\n", ""},
	    {250, "", ""},
	    {0, "", ""},
	};
	for (const Case &c : cases) {
		ChildResult r = run_child([&] {
			base_set_log_handler(nullptr, nullptr);
			blog(c.level, "x=%d", 5);
		});
		ASSERT_TRUE(WIFEXITED(r.status));
		EXPECT_EQ(r.out, c.out) << c.level;
		EXPECT_EQ(r.err, c.err) << c.level;
	}
}

TEST(Log, LongMessagesAreCutTo4095Characters)
{
	std::string big(5000, 'a');
	ChildResult r = run_child([&] { blog(LOG_INFO, "%s", big.c_str()); });
	// Of 5000 characters 4095 remain; the prefix and the newline are not counted in that limit.
	EXPECT_EQ(r.out, "info: " + std::string(4095, 'a') + "\n");
}

TEST(Log, HandlerAndParameterAreStoredAndRestored)
{
	log_handler_t prev;
	void *prev_param;
	base_get_log_handler(&prev, &prev_param);

	std::string got;
	base_set_log_handler(capture_handler, &got);
	blog(LOG_WARNING, "one %s", "two");
	blog(1234, "any level reaches a custom handler");
	EXPECT_EQ(got, "200:one two;1234:any level reaches a custom handler;");

	int marker = 0;
	// Null selects the default handler, yet the parameter is stored as given, as the checks below
	// show.
	base_set_log_handler(nullptr, &marker);
	log_handler_t h = nullptr;
	void *p = nullptr;
	base_get_log_handler(&h, &p);
	EXPECT_NE(h, capture_handler);
	EXPECT_NE(h, nullptr);
	EXPECT_EQ(p, &marker);
	base_get_log_handler(nullptr, nullptr); // either destination may be absent

	base_set_log_handler(prev, prev_param);
}

/* Lines logged while the handler changes: once the set returns, the old
 * handler is never inside a call, so its owner may free what it writes to. */
struct SlowSink {
	std::atomic<bool> gone{false};
	std::atomic<int> late{0};
	std::atomic<int> lines{0};
};

// Reads the flag after the sleep, so a call still running when the owner sets gone is counted as
// late.
static void slow_handler(int, const char *, va_list, void *param)
{
	auto *sink = static_cast<SlowSink *>(param);
	sink->lines++;
	std::this_thread::sleep_for(std::chrono::microseconds(200));
	if (sink->gone)
		sink->late++;
}

static void quiet_handler(int, const char *, va_list, void *) {}

TEST(LogThreads, ChangingTheHandlerWaitsForLinesInTheOldOne)
{
	log_handler_t prev;
	void *prev_param;
	base_get_log_handler(&prev, &prev_param);

	for (int round = 0; round < 20; round++) {
		SlowSink sink;
		base_set_log_handler(slow_handler, &sink);
		std::atomic<bool> stop{false};
		std::vector<std::thread> loggers;
		for (int i = 0; i < 4; i++)
			loggers.emplace_back([&] {
				while (!stop)
					blog(LOG_INFO, "line");
			});
		// Eight lines begun by four threads make it likely that some are inside the slow handler
		// at the swap.
		while (sink.lines < 8)
			std::this_thread::yield();
		base_set_log_handler(quiet_handler, nullptr);
		// Set once the swap has returned: from here on a call still in the old handler would show
		// up in late. The threads are joined before the sink goes out of scope.
		sink.gone = true;
		stop = true;
		for (std::thread &t : loggers)
			t.join();
		EXPECT_EQ(sink.late, 0) << "round " << round;
	}
	base_set_log_handler(prev, prev_param);
}

// Returns normally, to show that the process ends even when a handler does not end it.
static void returning_crash_handler(const char *fmt, va_list args, void *)
{
	vfprintf(stderr, fmt, args);
}

// Crashes again from inside the handler; the test expects status 2 and a fixed message, not
// endless recursion.
static void recrashing_handler(const char *, va_list, void *)
{
	bcrash("again");
}

TEST(Crash, EndsTheProcessWithAFailureCode)
{
	ChildResult def = run_child([] { bcrash("boom %d", 7); });
	ASSERT_TRUE(WIFEXITED(def.status));
	EXPECT_NE(WEXITSTATUS(def.status), 0);
	EXPECT_NE(WEXITSTATUS(def.status), 42); // never returned to the caller
	EXPECT_EQ(def.err, "boom 7");

	ChildResult ret = run_child([] {
		base_set_crash_handler(returning_crash_handler, nullptr);
		bcrash("handled");
	});
	ASSERT_TRUE(WIFEXITED(ret.status));
	EXPECT_NE(WEXITSTATUS(ret.status), 0);
	EXPECT_NE(WEXITSTATUS(ret.status), 42);
	EXPECT_EQ(ret.err, "handled");

	ChildResult twice = run_child([] {
		base_set_crash_handler(recrashing_handler, nullptr);
		bcrash("first");
	});
	ASSERT_TRUE(WIFEXITED(twice.status));
	EXPECT_EQ(WEXITSTATUS(twice.status), 2);
	EXPECT_EQ(twice.err, "Crashed in the crash handler");
}
