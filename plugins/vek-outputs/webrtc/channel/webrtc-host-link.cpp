/*
 * Starts the helper program with one end of a socket pair and owns both the process and the other
 * end. A reader thread takes messages off the channel, writes log messages to the host's log
 * itself and passes the others to the handlers. Destruction asks the helper to exit, waits for it,
 * and only then ends the reader.
 */
#include "webrtc-host-link.h"

#include <util/base.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{

/* The helper's end of the channel is this descriptor in the helper. */
constexpr int kHelperChannelFd = 3;

void reapChild(pid_t pid)
{
	/* The helper ends once its stream is gone; a helper stuck past this
	 * is killed so the output never hangs on it. */
	using namespace std::chrono;
	const auto deadline = steady_clock::now() + seconds(10);
	for (;;) {
		const pid_t r = waitpid(pid, nullptr, WNOHANG);
		// waitpid gives 0 while the helper still runs, which leads to another look 5 ms later; an
		// error other than EINTR means there is nothing left to wait for.
		if (r == pid || (r < 0 && errno != EINTR))
			return;
		if (steady_clock::now() >= deadline)
			break;
		usleep(5000);
	}
	blog(LOG_WARNING, "[webrtc host] helper %d did not end, killing it", (int)pid);
	kill(pid, SIGKILL);
	// Even a killed child has to be collected, or it would stay behind as a zombie.
	while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
	}
}

} // namespace

std::string WebRTCHostLink::defaultHelperPath()
{
	Dl_info info{};
	// Looks up the binary that contains this very function, so "/a/lib/x.so" gives
	// "/a/lib/../bin/vek-webrtc-host".
	if (!dladdr((void *)&WebRTCHostLink::defaultHelperPath, &info) || !info.dli_fname)
		return std::string();
	std::string dir = info.dli_fname;
	const size_t slash = dir.rfind('/');
	dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
	return dir + "/../bin/vek-webrtc-host";
}

std::unique_ptr<WebRTCHostLink> WebRTCHostLink::spawn(Handlers handlers,
						      const std::string &helperPath, int stderrFd)
{
	const std::string path = helperPath.empty() ? defaultHelperPath() : helperPath;
	int fds[2];
	if (path.empty() || !Channel::makePair(fds)) {
		blog(LOG_ERROR, "[webrtc host] cannot create the channel");
		return nullptr;
	}

	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	/* dup2 onto the fixed number also clears close-on-exec there. */
	posix_spawn_file_actions_adddup2(&fa, fds[1], kHelperChannelFd);
	if (stderrFd >= 0)
		posix_spawn_file_actions_adddup2(&fa, stderrFd, STDERR_FILENO);
	const std::string fdArg = std::to_string(kHelperChannelFd);
	char *argv[] = {(char *)path.c_str(), (char *)"--channel-fd", (char *)fdArg.c_str(),
			nullptr};
	pid_t pid = -1;
	const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&fa);
	// The helper has its own copy by now. Were this one left open, the reader would not see the
	// channel close when the helper exits.
	close(fds[1]);
	if (rc != 0) {
		blog(LOG_ERROR, "[webrtc host] cannot start '%s': %s", path.c_str(), strerror(rc));
		close(fds[0]);
		return nullptr;
	}
	return std::unique_ptr<WebRTCHostLink>(
	    new WebRTCHostLink(fds[0], pid, std::move(handlers)));
}

WebRTCHostLink::WebRTCHostLink(int fd, pid_t child, Handlers h)
    : channel(fd), child(child), handlers(std::move(h))
{
	// Started in the body, once channel and handlers are initialised, because readLoop() uses both
	// straight away.
	reader = std::thread([this] { readLoop(); });
}

WebRTCHostLink::~WebRTCHostLink()
{
	// The reader keeps running during the wait, so handlers can still be called until the join and
	// what they use must outlive it. Destroying the link from a handler would make the reader
	// thread join itself.
	channel.send(ChannelKind::Shutdown, nullptr, 0);
	/* The helper closes its end when it exits; the reader then ends. */
	reapChild(child);
	channel.shutdown();
	if (reader.joinable())
		reader.join();
}

void WebRTCHostLink::readLoop()
{
	ChannelMessage msg;
	while (channel.receive(msg)) {
		if (msg.kind == ChannelKind::Log) {
			int level;
			std::string text;
			if (decodeLogMessage(msg.payload, level, text))
				blog(level, "%s", text.c_str());
			continue;
		}
		// The message is reused for the next receive, so a handler that wants to keep the
		// descriptor must call takeFd().
		if (handlers.onMessage)
			handlers.onMessage(msg);
	}
	// Runs on the reader thread, and also when the destructor ends the channel, not just when the
	// helper dies.
	if (handlers.onClosed)
		handlers.onClosed();
}
