#include "../platform/test_util.hpp"

#include <util/crash-trace-slot.hpp>

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

/* The child ends through the crash handler's exit, where leak checking has
 * nothing to say. */
std::vector<std::string> child_environment()
{
	std::vector<std::string> env;
	for (char **e = environ; *e; e++)
		if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
			env.emplace_back(*e);
	env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
	return env;
}

std::vector<char *> pointers(std::vector<std::string> &texts)
{
	std::vector<char *> list;
	for (std::string &text : texts)
		list.push_back(text.data());
	list.push_back(nullptr);
	return list;
}

/* The child's wait status; stderr_file, when given, takes its stderr. A
 * child still running after a minute hangs: it is killed and reported. */
int run_child(const std::string &report, const char *fault, const char *stderr_file = nullptr)
{
	std::vector<std::string> args = {CRASH_CHILD, report, fault, CRASH_MODULE};
	std::vector<std::string> env = child_environment();
	std::vector<char *> argv = pointers(args), envp = pointers(env);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	if (stderr_file)
		posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file,
						 O_WRONLY | O_CREAT | O_TRUNC, 0644);
	pid_t pid;
	EXPECT_EQ(posix_spawn(&pid, CRASH_CHILD, &actions, nullptr, argv.data(), envp.data()), 0);
	posix_spawn_file_actions_destroy(&actions);

	int status = 0;
	for (int i = 0; i < 600; i++) {
		pid_t ended = waitpid(pid, &status, WNOHANG);
		if (ended == pid)
			return status;
		EXPECT_EQ(ended, 0);
		usleep(100 * 1000);
	}
	ADD_FAILURE() << "the crashed child hangs";
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	return status;
}

/* The lines of one thread's section, from its header to the next blank line. */
std::vector<std::string> thread_section(const std::string &report, const std::string &header)
{
	std::vector<std::string> lines;
	size_t pos = report.find(header);
	if (pos == std::string::npos)
		return lines;
	pos = report.find("\r\n", pos) + 2;
	while (pos < report.size()) {
		size_t end = report.find("\r\n", pos);
		if (end == std::string::npos || end == pos)
			break;
		lines.push_back(report.substr(pos, end - pos));
		pos = end + 2;
	}
	return lines;
}

const std::string column_header =
    "Stack            EIP              Arg0             Arg1             "
    "Arg2             Arg3             Address";

std::string module_file()
{
	std::string path = CRASH_MODULE;
	return path.substr(path.rfind('/') + 1);
}

enum class fault_place { module, libc, nowhere };

struct fault_case {
	const char *fault;
	int sig;
	const char *function; /* first frame of the module's own in the trace */
	fault_place place;
};

const fault_case fault_cases[] = {
    {"segv", SIGSEGV, "crash_write_null", fault_place::module},
    {"ill", SIGILL, "crash_illegal", fault_place::module},
    {"fpe", SIGFPE, "crash_divide", fault_place::module},
    {"bus", SIGBUS, "crash_bus", fault_place::module},
    {"abort", SIGABRT, "crash_abort", fault_place::libc},
    {"null-call", SIGSEGV, nullptr, fault_place::nowhere},
};

} // namespace

TEST(CrashReport, NamesTheFaultingModuleAndFunctionForEveryFault)
{
	vek_test::TempDir dir;
	const std::regex frame_line("^[0-9A-F]{16}( [0-9A-F]{16}){5} ([^!]+)!(.+)$");

	for (const fault_case &c : fault_cases) {
		SCOPED_TRACE(c.fault);
		std::string path = dir.path(std::string(c.fault) + ".txt");
		int status = run_child(path, c.fault);
		ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
		EXPECT_EQ(WEXITSTATUS(status), 1);

		std::string report = vek_test::read_file(path);
		char expected_start[64];
		snprintf(expected_start, sizeof(expected_start), "Unhandled exception: %x\r\n",
			 c.sig);
		ASSERT_EQ(report.rfind(expected_start, 0), 0u) << report.substr(0, 200);

		EXPECT_TRUE(std::regex_search(
		    report,
		    std::regex("\r\nDate/Time: \\d{4}-\\d{2}-\\d{2}, \\d{2}:\\d{2}:\\d{2}\r\n")));
		EXPECT_NE(report.find("\r\nlibvek version: 1.4.2-28.1.2-d104 (64-bit)\r\n"),
			  std::string::npos);
		EXPECT_NE(report.find("\r\nKernel version: Linux "), std::string::npos);
		EXPECT_NE(report.find("\r\nCPU: "), std::string::npos);

		std::smatch fault;
		ASSERT_TRUE(std::regex_search(
		    report, fault, std::regex("\r\nFault address: ([0-9A-F]+) \\(([^)]*)\\)\r\n")));
		uint64_t address = std::stoull(fault[1].str(), nullptr, 16);
		if (c.place == fault_place::module) {
			EXPECT_EQ(fault[2].str(), CRASH_MODULE);
		} else if (c.place == fault_place::libc) {
			EXPECT_NE(fault[2].str().find("libc.so"), std::string::npos) << fault[2];
		} else {
			EXPECT_EQ(fault[2].str(), "");
		}

		/* The crashed thread comes first, named after the program. */
		std::smatch crashed;
		ASSERT_TRUE(std::regex_search(
		    report, crashed,
		    std::regex("\r\n\r\nThread ([0-9A-F]+): crash-child \\(Crashed\\)\r\n")));
		EXPECT_EQ(report.find("\r\nThread "), (size_t)crashed.position(0) + 2);
		std::vector<std::string> frames =
		    thread_section(report, crashed[0].str().substr(4));
		ASSERT_GE(frames.size(), 2u);
		EXPECT_EQ(frames[0], column_header);

		std::vector<std::string> named;
		for (size_t i = 1; i < frames.size(); i++) {
			std::smatch m;
			ASSERT_TRUE(std::regex_match(frames[i], m, frame_line)) << frames[i];
			named.push_back(m[2].str() + "!" + m[3].str());
		}

		if (c.place == fault_place::nowhere) {
			/* No module holds address 0. */
			EXPECT_EQ(address, 0u);
			EXPECT_EQ(named[0], "<unknown>!0x0");
		} else {
			/* The faulting function, then its exported caller, then
			 * the program's main, each by module and name. */
			auto at = [&](const std::string &prefix) {
				for (size_t i = 0; i < named.size(); i++)
					if (named[i].rfind(prefix, 0) == 0)
						return (int)i;
				return -1;
			};
			int function = at(module_file() + "!" + c.function);
			int entry = at(module_file() + "!crash_test_run+0x");
			int main = at("crash-child!main+0x");
			ASSERT_GE(function, 0) << report;
			if (c.place == fault_place::module) {
				EXPECT_EQ(function, 0);
			}
			EXPECT_GT(entry, function);
			EXPECT_GT(main, entry);
		}

		/* The other thread is traced under its name; the one that
		 * blocks every signal cannot be asked and is left out. */
		EXPECT_EQ(report.find("crash-blocked"), std::string::npos);
		std::vector<std::string> worker = thread_section(report, ": crash-worker\r\n");
		ASSERT_GE(worker.size(), 2u) << report;
		EXPECT_EQ(worker[0], column_header);
		EXPECT_TRUE(std::regex_match(worker[1], frame_line)) << worker[1];

		/* The module list holds the module around the fault address. */
		size_t modules = report.find(
		    "\r\nLoaded modules:\r\nBase Address                      Module\r\n");
		ASSERT_NE(modules, std::string::npos);
		std::smatch range;
		std::string list = report.substr(modules);
		ASSERT_TRUE(std::regex_search(list, range,
					      std::regex("\r\n([0-9A-F]{16})-([0-9A-F]{16}) " +
							 std::string(CRASH_MODULE) + "\r\n")));
		if (c.place == fault_place::module) {
			EXPECT_GE(address, std::stoull(range[1].str(), nullptr, 16));
			EXPECT_LT(address, std::stoull(range[2].str(), nullptr, 16));
		}
	}
}
/* A crashed process ends without running its static destructors or atexit
 * handlers: one that takes a lock the faulting thread held would never
 * return. Both the default handler (write(2) to stderr) and a handler of the
 * program's own receive the report first. */
TEST(CrashReport, EndsWithItsReportWhileTheFaultingThreadHoldsALock)
{
	vek_test::TempDir dir;
	const std::string handler_file = dir.path("handler.txt");
	const std::string stderr_file = dir.path("stderr.txt");

	struct Case {
		const char *fault;
		const char *stderr_to;
		std::string read_from;
	} cases[] = {
	    {"locked-segv", nullptr, handler_file},
	    {"stderr-locked-segv", stderr_file.c_str(), stderr_file},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.fault);
		int status = run_child(handler_file, c.fault, c.stderr_to);
		ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
		EXPECT_EQ(WEXITSTATUS(status), 1);

		std::string report = vek_test::read_file(c.read_from);
		EXPECT_EQ(report.find("Unhandled exception: b\r\n"), 0u) << report.substr(0, 200);
		EXPECT_NE(report.find("crash_test_run+0x"), std::string::npos);
		EXPECT_NE(report.find("\r\nLoaded modules:\r\n"), std::string::npos);
	}
}

/* Under a debugger the handler stands aside: the debugger sees the fault and
 * the process ends by the signal, with no report. */
TEST(CrashReport, DebuggerSeesTheFault)
{
	vek_test::TempDir dir;
	std::string path = dir.path("traced.txt");
	std::vector<std::string> args = {CRASH_CHILD, path, "segv", CRASH_MODULE};
	std::vector<std::string> env = child_environment();
	std::vector<char *> argv = pointers(args), envp = pointers(env);

	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
			_exit(90);
		execve(CRASH_CHILD, argv.data(), envp.data());
		_exit(91);
	}

	int status = 0;
	int segv_stops = 0;
	for (;;) {
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		if (!WIFSTOPPED(status))
			break;
		int sig = WSTOPSIG(status);
		if (sig == SIGSEGV)
			segv_stops++;
		ptrace(PTRACE_CONT, pid, nullptr, (void *)(intptr_t)(sig == SIGTRAP ? 0 : sig));
	}

	ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
	EXPECT_EQ(WTERMSIG(status), SIGSEGV);
	EXPECT_GE(segv_stops, 1);
	EXPECT_EQ(vek_test::read_file(path), "");
}

/* The crashed thread gives up on a thread that did not answer and asks the
 * next; the first one's late answer must not claim the next request, or its
 * stack would be printed under the other thread's name. */
TEST(CrashTraceSlot, ALateAnswerNeverClaimsAnotherThreadsRequest)
{
	using vek_crash::trace_slot;
	trace_slot slot;
	const pid_t slow = 101, next = 102;

	slot.request(slow);
	EXPECT_EQ(slot.current(slow), trace_slot::requested);
	EXPECT_TRUE(slot.cancel(slow));
	EXPECT_FALSE(slot.claim(slow));

	slot.request(next);
	EXPECT_EQ(slot.current(slow), trace_slot::idle);
	EXPECT_FALSE(slot.claim(slow));
	EXPECT_EQ(slot.current(next), trace_slot::requested);

	EXPECT_TRUE(slot.claim(next));
	EXPECT_FALSE(slot.cancel(next)); /* begun: the crashed thread waits */
	EXPECT_FALSE(slot.claim(next));
	slot.finish(next);
	EXPECT_EQ(slot.current(next), trace_slot::done);

	slot.reset();
	EXPECT_EQ(slot.current(next), trace_slot::idle);
}
