#pragma once

/* A PulseAudio daemon of the test's own: private runtime folder and home,
 * the native protocol and two null sinks at 48 kHz float stereo, then any
 * further lines of start-up script the test adds. Started and stopped by
 * process id; parec records a sink's monitor. */

#include <gtest/gtest.h>

#include <util/platform.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace monitor_test
{

class PulseDaemon
{
      public:
	explicit PulseDaemon(const std::string &dir, const std::string &extra_script = "")
		: dir_(dir)
	{
		mkdir((dir_ + "/run").c_str(), 0700);
		mkdir((dir_ + "/home").c_str(), 0700);
		FILE *f = fopen((dir_ + "/default.pa").c_str(), "w");
		if (f) {
			fputs("load-module module-native-protocol-unix\n"
			      "load-module module-null-sink sink_name=monitor_a rate=48000 "
			      "format=float32le channels=2 "
			      "sink_properties=device.description=Monitor_A\n"
			      "load-module module-null-sink sink_name=monitor_b rate=48000 "
			      "format=float32le channels=2 "
			      "sink_properties=device.description=Monitor_B\n"
			      "set-default-sink monitor_a\n",
			      f);
			fputs(extra_script.c_str(), f);
			fclose(f);
		}
		/* libpulse in this process finds the server through these */
		setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
		setenv("HOME", (dir_ + "/home").c_str(), 1);
		unsetenv("PULSE_SERVER");
	}

	~PulseDaemon() { stop(); }

	bool start()
	{
		const std::string socket = dir_ + "/run/pulse/native";
		unlink(socket.c_str());
		pid_ = fork();
		if (pid_ == 0) {
			/* a test that dies without its destructors takes the
			 * daemon along, rather than leaving it holding the
			 * test's output open */
			prctl(PR_SET_PDEATHSIG, SIGTERM);
			/* no shared memory: the daemon aborts on a memfd block it
			 * never registered when clients come and go under load */
			const std::string script = dir_ + "/default.pa";
			execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--system=false",
			       "--exit-idle-time=-1", "--disable-shm=yes", "-n", "-F", script.c_str(),
			       "--log-target=stderr", "--log-level=error", (char *)nullptr);
			_exit(127);
		}
		if (pid_ < 0)
			return false;
		/* ready once the socket answers */
		for (int i = 0; i < 200; i++) {
			if (access(socket.c_str(), F_OK) == 0 && run("pactl info >/dev/null 2>&1"))
				return true;
			os_sleep_ms(50);
		}
		return false;
	}

	void stop()
	{
		if (pid_ <= 0)
			return;
		kill(pid_, SIGTERM);
		waitpid(pid_, nullptr, 0);
		pid_ = -1;
	}

	static bool run(const std::string &command) { return system(command.c_str()) == 0; }

	static std::string output(const std::string &command)
	{
		std::string out;
		FILE *p = popen(command.c_str(), "r");
		if (!p)
			return out;
		char buf[256];
		while (fgets(buf, sizeof(buf), p))
			out += buf;
		pclose(p);
		return out;
	}

      private:
	std::string dir_;
	pid_t pid_ = -1;
};

/* Records a sink's monitor as 48 kHz float stereo until destroyed. */
class Recorder
{
      public:
	explicit Recorder(const std::string &sink)
	{
		int fds[2];
		if (pipe(fds) != 0)
			return;
		pid_ = fork();
		if (pid_ == 0) {
			dup2(fds[1], STDOUT_FILENO);
			close(fds[0]);
			close(fds[1]);
			const std::string device = "--device=" + sink + ".monitor";
			execlp("parec", "parec", device.c_str(), "--format=float32le",
			       "--rate=48000", "--channels=2", "--raw", "--latency-msec=20",
			       (char *)nullptr);
			_exit(127);
		}
		close(fds[1]);
		pipe_ = fdopen(fds[0], "r");
	}
	/* The pipe closes first: parec, told to stop, still writes what it
	 * holds, and a full pipe nobody reads kept it (and the test) waiting
	 * for half an hour in one run. A parec that still does not go within
	 * five seconds is killed. */
	~Recorder()
	{
		if (pipe_)
			fclose(pipe_);
		if (pid_ <= 0)
			return;
		kill(pid_, SIGTERM);
		for (int i = 0; i < 100; i++) {
			const pid_t done = waitpid(pid_, nullptr, WNOHANG);
			if (done == pid_ || done < 0)
				return;
			os_sleep_ms(50);
		}
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}

	/* Reads until frames stereo frames arrived (false at end of stream). */
	bool read(std::vector<float> &left, size_t frames)
	{
		float frame[2];
		while (left.size() < frames) {
			if (!pipe_ || fread(frame, sizeof(frame), 1, pipe_) != 1)
				return false;
			left.push_back(frame[0]);
		}
		return true;
	}

      private:
	FILE *pipe_ = nullptr;
	pid_t pid_ = -1;
};

} // namespace monitor_test
