/*
 * Helpers that run external programs for the tests and clean up after them. Everything goes
 * through spawn: run waits for a tool to finish, while the server classes keep the pid, write
 * their configuration to a temporary folder and report success from start once the port accepts a
 * connection. Their destructors stop the process first and remove the folder after it has exited.
 * For TLS the order is make_ca, make_server_cert in the same folder, then stunnel_front::start
 * with that folder and the port of a running server.
 */
#pragma once

/* Real peers started by the tests on free loopback ports: nginx with its
 * RTMP module, stunnel in front of it for RTMPS, and openssl to make the
 * certificates. Each is stopped and its folder removed at the end. */

#include "../support/free_port.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace rtmp_servers
{

// Starts a program found through PATH with the environment of the test and returns its pid, or -1
// when it can't be started. Without out_file its output is discarded.
inline pid_t spawn(const std::vector<std::string> &args, const std::string &out_file = "")
{
	std::vector<char *> argv;
	for (const auto &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	// The argument array must end with a null pointer. The others point into args, which outlives
	// the call.
	argv.push_back(nullptr);

	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	const std::string out = out_file.empty() ? "/dev/null" : out_file;
	// stdout and stderr are opened separately on the same file, so both append; otherwise they
	// would overwrite each other's text.
	posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
	posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
	pid_t pid = -1;
	if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
		pid = -1;
	posix_spawn_file_actions_destroy(&fa);
	return pid;
}

/* Runs a tool to its end; true when it exits with 0. */
inline bool run(const std::vector<std::string> &args, const std::string &log = "")
{
	const pid_t pid = spawn(args, log);
	if (pid < 0)
		return false;
	int status = 0;
	// A signal can interrupt the wait, in which case it is simply repeated.
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	// A tool ended by a signal counts as failed too.
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sends the signal, waits for the process to end and sets the caller's pid to -1, so a second call
// does nothing. The check for pid <= 0 matters because kill treats 0 and -1 as whole groups of
// processes.
inline void stop(pid_t &pid, int sig)
{
	if (pid <= 0)
		return;
	kill(pid, sig);
	int status;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	pid = -1;
}

inline int free_port(int family = AF_INET)
{
	return free_loopback_port(family);
}

inline bool can_connect(const char *addr, int port)
{
	sockaddr_storage ss = {};
	socklen_t len;
	// A colon occurs only in IPv6 text, so it decides the family.
	int family = strchr(addr, ':') ? AF_INET6 : AF_INET;
	if (family == AF_INET6) {
		auto *a = (sockaddr_in6 *)&ss;
		a->sin6_family = AF_INET6;
		inet_pton(AF_INET6, addr, &a->sin6_addr);
		a->sin6_port = htons((uint16_t)port);
		len = sizeof(*a);
	} else {
		auto *a = (sockaddr_in *)&ss;
		a->sin_family = AF_INET;
		inet_pton(AF_INET, addr, &a->sin_addr);
		a->sin_port = htons((uint16_t)port);
		len = sizeof(*a);
	}
	int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	bool ok = connect(s, (sockaddr *)&ss, len) == 0;
	close(s);
	return ok;
}

/* Waits for a listener by retrying connects, bounded by a count. */
inline bool wait_listening(const char *addr, int port)
{
	// Up to 500 tries with pauses of 10 ms, about 5 seconds in all.
	for (int i = 0; i < 500; i++) {
		if (can_connect(addr, port))
			return true;
		usleep(10000);
	}
	return false;
}

inline bool has_ipv6_loopback()
{
	int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (s < 0)
		return false;
	sockaddr_in6 a = {};
	a.sin6_family = AF_INET6;
	a.sin6_addr = in6addr_loopback;
	// Port 0 lets the kernel choose, so the bind tests the address alone. IPv6 sockets can exist
	// on a system where ::1 is not configured.
	bool ok = bind(s, (sockaddr *)&a, sizeof(a)) == 0;
	close(s);
	return ok;
}

inline std::string make_temp_dir(const char *name)
{
	std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
	// mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards. On
	// failure the empty result makes remove_dir do nothing.
	if (!mkdtemp(&tmpl[0]))
		return "";
	return tmpl;
}

inline void remove_dir(const std::string &dir)
{
	if (!dir.empty())
		run({"rm", "-rf", dir});
}

class nginx_rtmp
{
      public:
	std::string dir;
	int port = -1;
	// Stays at -1 unless start is asked for IPv6.
	int port6 = -1;
	pid_t pid = -1;
	int fixed_port = -1; /* a port to listen on again, else a free one */

	/* record_dir empty: no recording. */
	bool start(bool ipv6 = false, const std::string &record_dir = "")
	{
		dir = make_temp_dir("vek-nginx");
		port = fixed_port > 0 ? fixed_port : free_port();
		if (ipv6)
			port6 = free_port(AF_INET6);
		std::ofstream conf(dir + "/nginx.conf");
		// "daemon off" keeps nginx in the foreground, so the pid from spawn is the one that stop
		// signals and waits for.
		conf << "daemon off;\nuser root;\nworker_processes 1;\n"
		     << "pid " << dir << "/nginx.pid;\n"
		     << "error_log " << dir << "/error.log info;\n"
		     << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
		     << "events { worker_connections 64; }\n"
		     << "rtmp {\n  server {\n    listen 127.0.0.1:" << port << ";\n";
		if (ipv6)
			conf << "    listen [::1]:" << port6 << ";\n";
		conf << "    chunk_size 4000;\n    application live {\n      live on;\n";
		if (record_dir.empty())
			conf << "      record off;\n";
		else
			conf << "      record all;\n      record_path " << record_dir
			     << ";\n      record_unique off;\n";
		conf << "    }\n  }\n}\n";
		// Closing writes out the buffered text before nginx reads the file.
		conf.close();
		pid =
		    spawn({"nginx", "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"},
			  dir + "/stdout.log");
		// With IPv6 asked for, both listeners must answer before the start counts as done.
		return pid > 0 && wait_listening("127.0.0.1", port) &&
		       (!ipv6 || wait_listening("::1", port6));
	}

	std::string error_log() const
	{
		std::ifstream f(dir + "/error.log");
		return std::string(std::istreambuf_iterator<char>(f), {});
	}

	~nginx_rtmp()
	{
		// SIGQUIT makes nginx shut down gracefully, so it finishes its open connections before the
		// folder goes.
		stop(pid, SIGQUIT);
		remove_dir(dir);
	}
};

#ifdef VEK_TEST_SOURCE_DIR
/* A Python server of the tests (tests/vek-outputs/<script>) on a free port:
 * its arguments are the port, a log of JSON lines, then those given. */
class python_server
{
      public:
	std::string dir, log_path;
	int port = -1;
	pid_t pid = -1;

	bool start(const std::string &script, const std::vector<std::string> &args)
	{
		dir = make_temp_dir("vek-py-server");
		log_path = dir + "/server.log";
		port = free_port();
		std::vector<std::string> argv = {"/usr/bin/python3",
						 std::string(VEK_TEST_SOURCE_DIR) +
						     "/tests/vek-outputs/" + script,
						 std::to_string(port), log_path};
		// The caller's arguments come after the port and the log path, which the script expects
		// first.
		argv.insert(argv.end(), args.begin(), args.end());
		pid = spawn(argv, dir + "/server.out");
		return pid > 0 && wait_listening("127.0.0.1", port);
	}

	// Reads the log from its start at each call, so a later call also returns the lines written
	// since.
	std::vector<std::string> lines() const
	{
		std::ifstream f(log_path);
		std::vector<std::string> out;
		for (std::string l; std::getline(f, l);)
			out.push_back(l);
		return out;
	}

	~python_server()
	{
		stop(pid, SIGTERM);
		remove_dir(dir);
	}
};
#endif

/* A CA and a server certificate for "localhost" and 127.0.0.1. */
inline bool make_ca(const std::string &dir, const std::string &name)
{
	// The key has no passphrase, so nothing prompts, and the certificate lasts two days. Writes
	// name.key and name.pem into dir, which make_server_cert looks up by the same name.
	return run({"openssl",
		    "req",
		    "-x509",
		    "-newkey",
		    "ec",
		    "-pkeyopt",
		    "ec_paramgen_curve:prime256v1",
		    "-nodes",
		    "-keyout",
		    dir + "/" + name + ".key",
		    "-out",
		    dir + "/" + name + ".pem",
		    "-days",
		    "2",
		    "-subj",
		    "/CN=" + name,
		    "-addext",
		    "basicConstraints=critical,CA:TRUE",
		    "-addext",
		    "keyUsage=critical,keyCertSign,cRLSign"});
}

inline bool make_server_cert(const std::string &dir, const std::string &ca)
{
	{
		// The inner block closes the file, and so writes it out, before openssl reads it.
		std::ofstream ext(dir + "/ext.cnf");
		ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
	}
	// First a key and a signing request, then the signature by the CA; the second step runs only
	// if the first succeeded.
	return run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
		    "-nodes", "-keyout", dir + "/server.key", "-out", dir + "/server.csr", "-subj",
		    "/CN=localhost"}) &&
	       run({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA",
		    dir + "/" + ca + ".pem", "-CAkey", dir + "/" + ca + ".key", "-CAcreateserial",
		    "-out", dir + "/server.pem", "-days", "2", "-extfile", dir + "/ext.cnf"});
}

/* stunnel taking TLS on a free port and passing the bytes to a local port. */
class stunnel_front
{
      public:
	std::string dir;
	int port = -1;
	pid_t pid = -1;

	bool start(const std::string &cert_dir, int backend_port)
	{
		dir = make_temp_dir("vek-stunnel");
		port = free_port();
		std::ofstream conf(dir + "/stunnel.conf");
		// Runs in the foreground so that the pid stays valid for stop, and the empty pid setting
		// means no pid file is written.
		conf << "foreground = yes\npid =\n"
		     << "[rtmps]\naccept = 127.0.0.1:" << port
		     << "\nconnect = 127.0.0.1:" << backend_port << "\ncert = " << cert_dir
		     << "/server.pem\nkey = " << cert_dir << "/server.key\n";
		conf.close();
		pid = spawn({"stunnel4", dir + "/stunnel.conf"}, dir + "/stunnel.log");
		// This shows that stunnel accepts connections, not that the backend does, so the backend
		// should be started first.
		return pid > 0 && wait_listening("127.0.0.1", port);
	}

	~stunnel_front()
	{
		stop(pid, SIGTERM);
		remove_dir(dir);
	}
};

} // namespace rtmp_servers
