#pragma once
/* CPU time (user and system) of this process or of a program the bench
 * runs, for figures of work spread over threads of their own. */

#include <spawn.h>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>

inline double cpu_seconds(const struct rusage &ru)
{
	return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
	       ru.ru_stime.tv_usec / 1e6;
}

inline double self_cpu_seconds()
{
	struct rusage ru = {};
	getrusage(RUSAGE_SELF, &ru);
	return cpu_seconds(ru);
}

/* Runs the program (found on PATH, no shell) to its end: its CPU seconds,
 * or -1 when it could not start or failed. */
inline double run_program_cpu_seconds(const char *const argv[])
{
	extern char **environ;
	pid_t pid;
	if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
		return -1;
	int status = 0;
	struct rusage ru = {};
	wait4(pid, &status, 0, &ru);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? cpu_seconds(ru) : -1;
}

/* Runs the program with its arguments to its end: true when it succeeded. */
inline bool run_program(const std::vector<std::string> &args)
{
	std::vector<const char *> argv;
	for (const auto &a : args)
		argv.push_back(a.c_str());
	argv.push_back(nullptr);
	return run_program_cpu_seconds(argv.data()) >= 0;
}
