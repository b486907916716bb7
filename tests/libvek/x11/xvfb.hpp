#pragma once

/* A private X server for one test process: Xvfb picks a free display itself
 * (-displayfd) and listens on no TCP port. DISPLAY names it while it runs.
 * The server dies with the test and holds none of its output, so a test that
 * crashes leaves no server behind keeping the runner waiting on its pipe. */

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

extern char **environ;

class Xvfb
{
      public:
	/* screen: width x height x depth of screen 0. */
	explicit Xvfb(const char *screen = "640x480x24") : Xvfb(std::vector<std::string>{screen}) {}

	/* One X screen per entry, each width x height x depth, numbered from
	 * 0; without Xinerama each stays a screen of its own. */
	explicit Xvfb(const std::vector<std::string> &screens)
	{
		int fds[2];
		if (pipe(fds) != 0)
			return;
		fcntl(fds[0], F_SETFD, FD_CLOEXEC);

		std::string fd = std::to_string(fds[1]);
		std::vector<std::string> numbers;
		for (size_t i = 0; i < screens.size(); i++)
			numbers.push_back(std::to_string(i));
		/* without -noreset the server resets when its last client leaves and
		 * refuses the connections made meanwhile */
		std::vector<const char *> argv = {"Xvfb",      "-displayfd", fd.c_str(),
						  "-nolisten", "tcp",        "-noreset"};
		for (size_t i = 0; i < screens.size(); i++) {
			argv.push_back("-screen");
			argv.push_back(numbers[i].c_str());
			argv.push_back(screens[i].c_str());
		}
		argv.push_back(nullptr);
		pid_t parent = getpid();
		pid = fork();
		if (pid == 0) {
			/* Only async-signal-safe calls until exec. */
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			if (getppid() != parent)
				_exit(127);
			int null = open("/dev/null", O_RDWR);
			dup2(null, 0);
			dup2(null, 1);
			dup2(null, 2);
			execvp("Xvfb", const_cast<char **>(argv.data()));
			_exit(127);
		}
		close(fds[1]);

		std::string number;
		char c;
		while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
			number += c;
		close(fds[0]);

		if (!number.empty()) {
			display = ":" + number;
			setenv("DISPLAY", display.c_str(), 1);
		}
	}

	~Xvfb()
	{
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
		}
	}

	bool running() const { return !display.empty(); }

	std::string display;

      private:
	pid_t pid = -1;
};
