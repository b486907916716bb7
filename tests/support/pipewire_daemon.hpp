#pragma once

/* A PipeWire daemon of the test's own: a private runtime folder and a
 * minimal configuration (native protocol, client nodes, access, links, a
 * dummy driver; without the access module clients wait for ever), no
 * session manager, so readers are linked by hand with pw-link.
 * Started and stopped by process id; every wait is bounded. Programs the
 * test starts (pw-cli, pw-link, gst-launch-1.0) find it through the
 * environment this sets. */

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

namespace pipewire_test
{

/* True when every named program is on the PATH. */
inline bool HavePrograms(const std::vector<std::string> &names)
{
	for (const std::string &name : names)
		if (system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) != 0)
			return false;
	return true;
}

/* A command's standard output; the command is cut off after 10 s. */
inline std::string Output(const std::string &command)
{
	std::string out;
	FILE *p = popen(("timeout 10 " + command + " </dev/null 2>/dev/null").c_str(), "r");
	if (!p)
		return out;
	char buf[512];
	while (fgets(buf, sizeof(buf), p))
		out += buf;
	pclose(p);
	return out;
}

/* Waits for a child for at most `ms`, then kills it; its exit status, or
 * -1 when it had to be killed. */
inline int Reap(pid_t pid, int ms)
{
	int status = 0;
	for (int waited = 0; waited < ms; waited += 20) {
		if (waitpid(pid, &status, WNOHANG) == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		os_sleep_ms(20);
	}
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	return -1;
}

/* Starts argv[0] from the PATH with the process's environment. */
inline pid_t Spawn(const std::vector<std::string> &args)
{
	const pid_t pid = fork();
	if (pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		std::vector<char *> argv;
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	return pid;
}

class PipeWireDaemon
{
      public:
	explicit PipeWireDaemon(const std::string &dir) : dir_(dir), run_(dir + "/run")
	{
		mkdir(run_.c_str(), 0700);
		if (FILE *f = fopen((dir_ + "/pipewire.conf").c_str(), "w")) {
			fputs("context.properties = { core.daemon = true core.name = pipewire-0 "
			      "support.dbus = false }\n"
			      "context.spa-libs = { support.* = support/libspa-support }\n"
			      "context.modules = [\n"
			      "  { name = libpipewire-module-protocol-native }\n"
			      "  { name = libpipewire-module-metadata }\n"
			      "  { name = libpipewire-module-spa-node-factory }\n"
			      "  { name = libpipewire-module-client-node }\n"
			      "  { name = libpipewire-module-access }\n"
			      "  { name = libpipewire-module-adapter }\n"
			      "  { name = libpipewire-module-link-factory }\n"
			      "]\n"
			      "context.objects = [\n"
			      "  { factory = spa-node-factory args = { factory.name = "
			      "support.node.driver node.name = Dummy-Driver priority.driver = "
			      "20000 } }\n"
			      "]\n",
			      f);
			fclose(f);
		}
		/* libpipewire here and in the programs started finds it through these */
		setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
		setenv("PIPEWIRE_RUNTIME_DIR", run_.c_str(), 1);
		unsetenv("PIPEWIRE_REMOTE");
	}
	~PipeWireDaemon() { Stop(); }

	bool Start()
	{
		const std::string socket = run_ + "/pipewire-0";
		unlink(socket.c_str());
		pid_ = Spawn({"pipewire", "-c", dir_ + "/pipewire.conf"});
		if (pid_ < 0)
			return false;
		for (int i = 0; i < 200; i++) {
			if (access(socket.c_str(), F_OK) == 0 &&
			    Output("pw-cli ls Node").find("Dummy-Driver") != std::string::npos)
				return true;
			os_sleep_ms(50);
		}
		return false;
	}

	void Stop()
	{
		if (pid_ <= 0)
			return;
		kill(pid_, SIGTERM);
		Reap(pid_, 5000);
		pid_ = -1;
	}

	/* The id of the node named `name` and its media class, from pw-cli;
	 * id -1 when there is none. */
	struct Node {
		int id = -1;
		std::string mediaClass;
	};
	static Node FindNode(const std::string &name)
	{
		const std::string list = Output("pw-cli ls Node");
		Node node;
		size_t at = 0;
		while ((at = list.find("\tid ", at)) != std::string::npos) {
			const size_t end = list.find("\tid ", at + 4);
			const std::string block = list.substr(at, end - at);
			at = end == std::string::npos ? list.size() : end;
			if (block.find("node.name = \"" + name + "\"") == std::string::npos)
				continue;
			node.id = atoi(block.c_str() + 4);
			const std::string key = "media.class = \"";
			const size_t c = block.find(key);
			if (c != std::string::npos)
				node.mediaClass =
				    block.substr(c + key.size(),
						 block.find('"', c + key.size()) - c - key.size());
			break;
		}
		return node;
	}

	/* The first port of `direction` ("-o" or "-i") whose name begins with
	 * `node` + ":", or empty. */
	static std::string FindPort(const char *direction, const std::string &node)
	{
		const std::string list = Output(std::string("pw-link ") + direction);
		size_t at = 0;
		while (at < list.size()) {
			const size_t end = list.find('\n', at);
			const std::string line = list.substr(
			    at, end == std::string::npos ? std::string::npos : end - at);
			at = end == std::string::npos ? list.size() : end + 1;
			if (line.rfind(node + ":", 0) == 0)
				return line;
		}
		return "";
	}

      private:
	std::string dir_, run_;
	pid_t pid_ = -1;
};

} // namespace pipewire_test
