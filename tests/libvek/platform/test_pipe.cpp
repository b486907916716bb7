#include <gtest/gtest.h>

#include <util/pipe.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

std::string read_all(os_process_pipe_t *pp, bool err = false)
{
	std::string out;
	uint8_t buf[256];
	size_t n;
	while ((n = err ? os_process_pipe_read_err(pp, buf, sizeof(buf))
			: os_process_pipe_read(pp, buf, sizeof(buf))) > 0)
		out.append(reinterpret_cast<char *>(buf), n);
	return out;
}

/* Runs the command with a read pipe; returns its output and exit code. */
std::string run(const std::string &cmd, int *code = nullptr)
{
	os_process_pipe_t *pp = os_process_pipe_create(cmd.c_str(), "r");
	EXPECT_NE(pp, nullptr) << cmd;
	if (!pp)
		return {};
	std::string out = read_all(pp);
	int c = os_process_pipe_destroy(pp);
	if (code)
		*code = c;
	return out;
}

} // namespace

TEST(ProcessPipe, WritesTheChildsInputAndReadsItsStandardError)
{
	/* tee copies its input to the named file, here its standard error. */
	os_process_pipe_t *pp = os_process_pipe_create("/usr/bin/tee /dev/stderr", "w");
	ASSERT_NE(pp, nullptr);

	const std::string text = "line one\nline two\n";
	EXPECT_EQ(
	    os_process_pipe_write(pp, reinterpret_cast<const uint8_t *>(text.data()), text.size()),
	    text.size());

	std::string echoed;
	uint8_t buf[64];
	while (echoed.size() < text.size()) {
		size_t n = os_process_pipe_read_err(pp, buf, sizeof(buf));
		if (!n)
			break;
		echoed.append(reinterpret_cast<char *>(buf), n);
	}
	EXPECT_EQ(echoed, text);

	/* A write pipe has no output to read. */
	EXPECT_EQ(os_process_pipe_read(pp, buf, sizeof(buf)), 0u);
	EXPECT_EQ(os_process_pipe_destroy(pp), 0);
}

TEST(ProcessPipe, ReadsOutputAndReturnsTheExitCode)
{
	int code = -1;
	EXPECT_EQ(run("/usr/bin/printf hello", &code), "hello");
	EXPECT_EQ(code, 0);

	run("/bin/sh -c \"exit 7\"", &code);
	EXPECT_EQ(code, 7);

	/* The program is found through PATH like any command. */
	EXPECT_EQ(run("printf found", &code), "found");
	EXPECT_EQ(code, 0);
}

TEST(ProcessPipe, ChildKilledBySignalIsNotReportedAsSuccess)
{
	int code = 0;
	run("/bin/sh -c \"kill -9 $$\"", &code);
	EXPECT_EQ(code, 128 + 9);
}

TEST(ProcessPipe, StandardErrorIsReadableInReadMode)
{
	os_process_pipe_t *pp =
	    os_process_pipe_create("/bin/sh -c \"echo out; echo err >&2\"", "r");
	ASSERT_NE(pp, nullptr);
	EXPECT_EQ(read_all(pp), "out\n");
	EXPECT_EQ(read_all(pp, true), "err\n");
	/* Drained after the child ended: nothing more. */
	uint8_t buf[4];
	EXPECT_EQ(os_process_pipe_read(pp, buf, sizeof(buf)), 0u);
	EXPECT_EQ(os_process_pipe_write(pp, buf, sizeof(buf)), 0u);
	EXPECT_EQ(os_process_pipe_destroy(pp), 0);
}

/* Each command line reaches the child as separate arguments by the Windows
 * quoting rules; printf shows each argument in brackets. */
TEST(ProcessPipe, CommandLineIsSplitByWindowsQuotingRules)
{
	struct Case {
		const char *args;
		const char *expected;
	};
	const Case cases[] = {
	    {"a b\tc", "[a][b][c]"},
	    {"\"with space\" plain", "[with space][plain]"},
	    {"\"/my files/a b.mkv\" -y", "[/my files/a b.mkv][-y]"},
	    {"mid\"dle quo\"ted", "[middle quoted]"},
	    {"\"\" x", "[][x]"},
	    {"a\\\\b", "[a\\\\b]"},
	    {"\\\"q\\\"", "[\"q\"]"},
	    {"\"a\\\\\" b", "[a\\][b]"},
	    {"\"a\\\\\\\"b\"", "[a\\\"b]"},
	    {"\"say \"\"hi\"\"\"", "[say \"hi\"]"},
	    {"  lead   trail  ", "[lead][trail]"},
	};
	for (const Case &c : cases) {
		std::string cmd = std::string("/usr/bin/printf [%s] ") + c.args;
		EXPECT_EQ(run(cmd), c.expected) << c.args;
	}
}

TEST(ProcessPipe, ProgramNameIsQuotedWithoutEscapes)
{
	EXPECT_EQ(run("\"/usr/bin/printf\" [%s] x"), "[x]");
}

TEST(ProcessPipe, NoShellEverSeesTheCommandLine)
{
	EXPECT_EQ(run("/usr/bin/printf [%s] \"$(echo hi)\" ; | `x` > out"),
		  "[$(echo hi)][;][|][`x`][>][out]");
	EXPECT_NE(access("out", F_OK), 0);
}

TEST(ProcessPipe, ModesAndBadCommands)
{
	EXPECT_EQ(os_process_pipe_create("/bin/true", "a"), nullptr);
	EXPECT_EQ(os_process_pipe_create("/bin/true", ""), nullptr);
	EXPECT_EQ(os_process_pipe_create("/bin/true", nullptr), nullptr);
	EXPECT_EQ(os_process_pipe_create(nullptr, "r"), nullptr);
	EXPECT_EQ(os_process_pipe_create("   ", "r"), nullptr);
	EXPECT_EQ(os_process_pipe_create("/nonexistent/program", "r"), nullptr);

	/* Only the first character of the mode counts. */
	os_process_pipe_t *pp = os_process_pipe_create("/usr/bin/printf rw", "rw");
	ASSERT_NE(pp, nullptr);
	EXPECT_EQ(read_all(pp), "rw");
	EXPECT_EQ(os_process_pipe_write(pp, reinterpret_cast<const uint8_t *>("x"), 1), 0u);
	EXPECT_EQ(os_process_pipe_destroy(pp), 0);

	uint8_t buf[4];
	EXPECT_EQ(os_process_pipe_read(nullptr, buf, 4), 0u);
	EXPECT_EQ(os_process_pipe_read_err(nullptr, buf, 4), 0u);
	EXPECT_EQ(os_process_pipe_write(nullptr, buf, 4), 0u);
	EXPECT_EQ(os_process_pipe_destroy(nullptr), 0);
}

/* Writing to a child that has ended fails instead of killing the caller with
 * SIGPIPE. The child's input may close a little after its standard error, so
 * writing goes on (blocking once the pipe is full) until the write fails. */
TEST(ProcessPipe, WriteToAnEndedChildFails)
{
	os_process_pipe_t *pp = os_process_pipe_create("/bin/true", "w");
	ASSERT_NE(pp, nullptr);
	read_all(pp, true);

	std::vector<uint8_t> chunk(65536, 'x');
	size_t written = 1;
	for (int i = 0; i < 100 && written; i++)
		written = os_process_pipe_write(pp, chunk.data(), chunk.size());
	EXPECT_EQ(written, 0u);
	EXPECT_EQ(os_process_pipe_destroy(pp), 0);
}

/* The child ends while a write larger than the pipe's buffer is blocked:
 * the write returns the part the pipe took, and the signal the system raised
 * for the rest must not reach the caller. */
TEST(ProcessPipe, ChildEndingDuringAWriteDoesNotKillTheCaller)
{
	os_process_pipe_t *pp = os_process_pipe_create("head -c 1", "w");
	ASSERT_NE(pp, nullptr);
	std::vector<uint8_t> big(4 << 20, 'x');
	const size_t written = os_process_pipe_write(pp, big.data(), big.size());
	EXPECT_GT(written, 0u);
	EXPECT_LT(written, big.size());
	EXPECT_EQ(os_process_pipe_write(pp, big.data(), big.size()), 0u);
	EXPECT_EQ(os_process_pipe_destroy(pp), 0);
}

/* A child that never reads: writing to it (blocked once its input is full)
 * ends when another thread kills it, and wait tells a running child from an
 * ended one while destroy still gets the code. */
TEST(ProcessPipe, KillEndsAWriteBlockedOnAChildThatNeverReads)
{
	os_process_pipe_t *pp = os_process_pipe_create("sleep 600", "w");
	ASSERT_NE(pp, nullptr);
	EXPECT_FALSE(os_process_pipe_wait(pp, 20));

	std::atomic<bool> ended{false};
	std::thread writer([&]() {
		std::vector<uint8_t> chunk(65536, 'x');
		while (os_process_pipe_write(pp, chunk.data(), chunk.size()) > 0) {
		}
		ended = true;
	});
	/* the pipe holds 64 KiB: the writer is blocked within a few chunks */
	os_process_pipe_kill(pp);
	EXPECT_TRUE(os_process_pipe_wait(pp, 60000));
	writer.join();
	EXPECT_TRUE(ended);
	EXPECT_EQ(read_all(pp, true), "");
	EXPECT_EQ(os_process_pipe_destroy(pp), 128 + SIGKILL);
}

TEST(ProcessPipe, WaitSeesAnEndedChildAndLeavesItsCode)
{
	os_process_pipe_t *pp = os_process_pipe_create("sh -c \"exit 3\"", "r");
	ASSERT_NE(pp, nullptr);
	EXPECT_TRUE(os_process_pipe_wait(pp, 60000));
	EXPECT_TRUE(os_process_pipe_wait(pp, 0));
	EXPECT_EQ(os_process_pipe_destroy(pp), 3);
	EXPECT_TRUE(os_process_pipe_wait(nullptr, 0));
	os_process_pipe_kill(nullptr);
}

TEST(ProcessPipe, ChildInheritsOnlyItsStandardHandles)
{
	int fd = fcntl(STDIN_FILENO, F_DUPFD, 77);
	ASSERT_GE(fd, 77);
	std::string listing = run("/bin/ls /proc/self/fd");
	close(fd);
	EXPECT_EQ(listing.find(std::to_string(fd)), std::string::npos) << listing;
	EXPECT_NE(listing.find("2"), std::string::npos) << listing;
}
