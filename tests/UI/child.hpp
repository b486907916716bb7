#pragma once

/* Runs the program as a child process with its own environment, its output
 * in files, and a temporary tree that the test removes. */

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

inline std::string read_file(const fs::path &path)
{
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

/* A program of the test's own, its output dropped; -1 when it cannot start. */
inline pid_t SpawnQuiet(const std::vector<std::string> &args)
{
	std::vector<char *> argv;
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	pid_t pid = -1;
	if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
		pid = -1;
	posix_spawn_file_actions_destroy(&actions);
	return pid;
}

struct TempDir {
	fs::path path;
	TempDir()
	{
		char tmpl[] = "/tmp/vek64-test-XXXXXX";
		path = mkdtemp(tmpl);
	}
	~TempDir()
	{
		std::error_code ec;
		fs::remove_all(path, ec);
	}
};

struct Child {
	pid_t pid = -1;
	fs::path out;

	/* A bound that only stops a hung child; no test measures time. A
	 * program set to below-normal priority on a loaded machine has taken
	 * over two minutes to record and exit. */
	static constexpr int limit_seconds = 300;

	Child(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
	      const fs::path &out_)
	    : out(out_)
	{
		std::map<std::string, std::string> all;
		for (char **e = environ; *e; e++) {
			std::string kv = *e;
			size_t eq = kv.find('=');
			if (eq != std::string::npos)
				all[kv.substr(0, eq)] = kv.substr(eq + 1);
		}
		for (const auto &kv : env)
			all[kv.first] = kv.second;

		std::vector<std::string> envs;
		for (const auto &kv : all)
			envs.push_back(kv.first + "=" + kv.second);
		pid = spawn(args, envs, out, O_TRUNC);
	}

	/* args[0] run with envs ("NAME=value"), its output in out: -1 when it
	 * did not start. */
	static pid_t spawn(std::vector<std::string> args, std::vector<std::string> envs,
			   const fs::path &out, int open_mode)
	{
		std::vector<char *> envp, argv;
		for (auto &e : envs)
			envp.push_back(e.data());
		envp.push_back(nullptr);
		for (auto &s : args)
			argv.push_back(s.data());
		argv.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
						 O_WRONLY | O_CREAT | open_mode, 0644);
		posix_spawn_file_actions_adddup2(&actions, 1, 2);
		pid_t child = -1;
		if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
			child = -1;
		posix_spawn_file_actions_destroy(&actions);
		return child;
	}

	/* The exit status, or -1000 when the child did not end by itself. */
	int wait()
	{
		for (int i = 0; pid > 0 && i < limit_seconds * 100; i++) {
			int status;
			if (waitpid(pid, &status, WNOHANG) == pid) {
				pid = -1;
				return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		if (pid > 0)
			append_stacks();
		kill_now();
		return -1000;
	}

	/* A hung child's threads, at the end of its output for the failure's
	 * report; nothing when gdb is missing. */
	void append_stacks() const
	{
		const char *gdb = "/usr/bin/gdb";
		if (access(gdb, X_OK) != 0)
			return;
		std::vector<std::string> envs;
		for (char **e = environ; *e; e++)
			envs.push_back(*e);
		pid_t debugger = spawn(
		    {gdb, "-nx", "-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt"},
		    envs, out, O_APPEND);
		if (debugger > 0)
			waitpid(debugger, nullptr, 0);
	}

	void kill_now()
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
			pid = -1;
		}
	}

	~Child() { kill_now(); }

	std::string output() const { return read_file(out); }
};

/* Waits for a file the child writes; false when it never comes. */
inline bool wait_for_file(const fs::path &path, const std::string &content = "")
{
	for (int i = 0; i < Child::limit_seconds * 100; i++) {
		if (fs::exists(path) &&
		    (content.empty() || read_file(path).find(content) != std::string::npos))
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}
