#pragma once
/* The WebRTC tests' signalling peer (webrtc_signal_server.py, with an aiortc
 * answerer) and the network namespace each net test runs in. */

#include "rtmp-servers.hpp"

#include <media-io/audio-io.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace webrtc_test
{

/* Audio-thread input of a 48 kHz stereo output: 440 Hz on the left, 660 Hz
 * on the right, the peaks the answerer looks for. */
inline bool renderTone(void *, uint64_t start_ts, uint64_t, uint64_t *out_ts, uint32_t mixers,
		       struct audio_output_data *mixes)
{
	static uint64_t frame = 0;
	for (uint32_t m = 0; m < MAX_AUDIO_MIXES; m++) {
		if (!(mixers & (1u << m)))
			continue;
		for (size_t i = 0; i < AUDIO_OUTPUT_FRAMES; i++) {
			const double t = (double)(frame + i) / 48000.0;
			mixes[m].data[0][i] = 0.3f * (float)sin(2.0 * M_PI * 440.0 * t);
			mixes[m].data[1][i] = 0.3f * (float)sin(2.0 * M_PI * 660.0 * t);
		}
	}
	frame += AUDIO_OUTPUT_FRAMES;
	*out_ts = start_ts;
	return true;
}

/* A fresh network namespace with its loopback up, entered before any thread
 * exists (namespaces belong to threads; later threads and children inherit
 * it). Where namespaces are refused the host's loopback is used. */
inline bool enterFreshNetworkNamespace()
{
	const int old = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
	if (old < 0 || unshare(CLONE_NEWNET) != 0) {
		if (old >= 0)
			close(old);
		return false;
	}
	if (!rtmp_servers::run({"ip", "link", "set", "lo", "up"})) {
		setns(old, CLONE_NEWNET);
		close(old);
		return false;
	}
	close(old);
	return true;
}

/* Reads the server's event lines on a thread of its own. */
class SignalServer
{
      public:
	~SignalServer() { stop(); }

	bool start(const std::vector<std::string> &args)
	{
		int out[2];
		if (pipe2(out, O_CLOEXEC) != 0)
			return false;
		std::vector<std::string> all = {"/usr/bin/python3", VEK_TEST_SOURCE_DIR
						"/tests/vek-outputs/webrtc_signal_server.py"};
		all.insert(all.end(), args.begin(), args.end());
		std::vector<char *> argv;
		for (auto &a : all)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		posix_spawn_file_actions_t fa;
		posix_spawn_file_actions_init(&fa);
		posix_spawn_file_actions_adddup2(&fa, out[1], 1);
		const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&fa);
		close(out[1]);
		if (rc != 0) {
			close(out[0]);
			pid = -1;
			return false;
		}
		reader = std::thread([this, fd = out[0]] { readLines(fd); });
		const std::string first = waitLine("port ");
		if (first.empty())
			return false;
		port = std::stoi(first.substr(5));
		return true;
	}

	void stop()
	{
		rtmp_servers::stop(pid, SIGTERM);
		if (reader.joinable())
			reader.join();
	}

	/* The first line not yet taken that begins with `prefix`, or "" once
	 * the server has ended without one (a hang is the test's timeout). */
	std::string waitLine(const std::string &prefix)
	{
		std::unique_lock<std::mutex> lock(mutex);
		for (;;) {
			for (auto it = lines.begin(); it != lines.end(); ++it) {
				if (it->compare(0, prefix.size(), prefix) == 0) {
					std::string line = *it;
					lines.erase(it);
					return line;
				}
			}
			if (ended)
				return "";
			changed.wait(lock);
		}
	}

	/* Forgets the lines not yet taken (between two sessions). */
	void forget()
	{
		std::lock_guard<std::mutex> lock(mutex);
		lines.clear();
	}

	int port = -1;

      private:
	void readLines(int fd)
	{
		FILE *f = fdopen(fd, "r");
		char *line = nullptr;
		size_t cap = 0;
		ssize_t n;
		while ((n = getline(&line, &cap, f)) > 0) {
			std::lock_guard<std::mutex> lock(mutex);
			lines.emplace_back(line, n && line[n - 1] == '\n' ? n - 1 : n);
			changed.notify_all();
		}
		free(line);
		fclose(f);
		std::lock_guard<std::mutex> lock(mutex);
		ended = true;
		changed.notify_all();
	}

	pid_t pid = -1;
	std::thread reader;
	std::mutex mutex;
	std::condition_variable changed;
	std::deque<std::string> lines;
	bool ended = false;
};

} // namespace webrtc_test
