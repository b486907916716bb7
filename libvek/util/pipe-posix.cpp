#include "pipe.h"
#include "bmem.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

struct os_process_pipe {
	bool read_pipe;
	int handle;
	int handle_err;
	pid_t process;
};

static inline bool is_blank(char c)
{
	return c == ' ' || c == '\t';
}

/* The command line comes from callers that build it from user file paths, so
 * it is split here by the Windows quoting rules and handed to the program as
 * an argument vector; no shell ever sees it. */
static std::vector<std::string> split_command_line(const char *p)
{
	std::vector<std::string> args;

	while (is_blank(*p))
		p++;
	if (!*p)
		return args;

	/* The program name knows no escapes: quotes only group. */
	std::string prog;
	bool quoted = false;
	for (; *p && (quoted || !is_blank(*p)); p++) {
		if (*p == '"')
			quoted = !quoted;
		else
			prog += *p;
	}
	args.push_back(std::move(prog));

	for (;;) {
		while (is_blank(*p))
			p++;
		if (!*p)
			break;

		std::string arg;
		quoted = false;
		while (*p && (quoted || !is_blank(*p))) {
			size_t slashes = 0;
			while (*p == '\\') {
				slashes++;
				p++;
			}
			if (*p == '"') {
				/* 2n backslashes before a quote give n and the quote
				 * groups; 2n+1 give n and a literal quote. */
				arg.append(slashes / 2, '\\');
				if (slashes % 2) {
					arg += '"';
					p++;
				} else if (quoted && p[1] == '"') {
					arg += '"';
					p += 2;
				} else {
					quoted = !quoted;
					p++;
				}
			} else {
				arg.append(slashes, '\\');
				if (*p && (quoted || !is_blank(*p)))
					arg += *p++;
			}
		}
		args.push_back(std::move(arg));
	}
	return args;
}

static void close_fd(int &fd)
{
	if (fd >= 0) {
		close(fd);
		fd = -1;
	}
}

/* The program of args[0], found on the path, with the three descriptors as
 * its standard input, output and error (a negative one left as it is) and
 * nothing else open. */
static bool spawn_child(std::vector<std::string> &args, int child_in, int child_out, int child_err,
			pid_t *pid)
{
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attr;
	posix_spawn_file_actions_init(&actions);
	posix_spawnattr_init(&attr);

	bool ok =
	    child_in < 0 || posix_spawn_file_actions_adddup2(&actions, child_in, STDIN_FILENO) == 0;
	if (ok && child_out >= 0)
		ok = posix_spawn_file_actions_adddup2(&actions, child_out, STDOUT_FILENO) == 0;
	if (ok)
		ok = posix_spawn_file_actions_adddup2(&actions, child_err, STDERR_FILENO) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
	if (ok)
		ok = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
#endif

	/* The child starts with a clean signal mask and default SIGPIPE, whatever
	 * the calling thread had blocked or ignored. */
	sigset_t empty, pipe_only;
	sigemptyset(&empty);
	sigemptyset(&pipe_only);
	sigaddset(&pipe_only, SIGPIPE);
	if (ok)
		ok = posix_spawnattr_setsigmask(&attr, &empty) == 0 &&
		     posix_spawnattr_setsigdefault(&attr, &pipe_only) == 0 &&
		     posix_spawnattr_setflags(&attr,
					      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

	if (ok)
		ok = posix_spawnp(pid, argv[0], &actions, &attr, argv.data(), environ) == 0;

	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attr);
	return ok;
}

os_process_pipe_t *os_process_pipe_create(const char *cmd_line, const char *type)
{
	if (!cmd_line || !type)
		return nullptr;
	if (*type != 'r' && *type != 'w')
		return nullptr;
	const bool read_pipe = *type == 'r';

	std::vector<std::string> args = split_command_line(cmd_line);
	if (args.empty() || args[0].empty())
		return nullptr;

	/* Every descriptor is close-on-exec; only the ends dup'ed onto the
	 * child's standard handles reach it. */
	int main_pipe[2] = {-1, -1};
	int err_pipe[2] = {-1, -1};
	int null_fd = -1;
	if (pipe2(main_pipe, O_CLOEXEC) != 0)
		return nullptr;
	if (pipe2(err_pipe, O_CLOEXEC) != 0) {
		close_fd(main_pipe[0]);
		close_fd(main_pipe[1]);
		return nullptr;
	}
	null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);

	int &ours = read_pipe ? main_pipe[0] : main_pipe[1];
	int &theirs = read_pipe ? main_pipe[1] : main_pipe[0];

	/* The side the caller does not use gets the null device, never our own
	 * standard handles. */
	const int child_in = read_pipe ? null_fd : theirs;
	const int child_out = read_pipe ? theirs : null_fd;
	pid_t pid = -1;
	const bool ok = null_fd >= 0 && spawn_child(args, child_in, child_out, err_pipe[1], &pid);

	close_fd(theirs);
	close_fd(err_pipe[1]);
	close_fd(null_fd);

	if (!ok) {
		close_fd(ours);
		close_fd(err_pipe[0]);
		return nullptr;
	}

	auto *pp = static_cast<os_process_pipe_t *>(bmalloc(sizeof(os_process_pipe_t)));
	pp->read_pipe = read_pipe;
	pp->handle = ours;
	pp->handle_err = err_pipe[0];
	pp->process = pid;
	return pp;
}

int os_process_pipe_destroy(os_process_pipe_t *pp)
{
	if (!pp)
		return 0;

	close_fd(pp->handle);
	close_fd(pp->handle_err);

	int status = 0;
	pid_t ret;
	do {
		ret = waitpid(pp->process, &status, 0);
	} while (ret < 0 && errno == EINTR);

	int code = 0;
	if (ret == pp->process) {
		if (WIFEXITED(status))
			code = WEXITSTATUS(status);
		/* A child killed by a signal did not succeed: report it the way
		 * shells do rather than as exit code 0. */
		else if (WIFSIGNALED(status))
			code = 128 + WTERMSIG(status);
	}

	bfree(pp);
	return code;
}

/* One system read at most, with the count capped to 32 bits. */
static size_t read_once(int fd, uint8_t *data, size_t len)
{
	if (fd < 0 || !data || !len)
		return 0;
	if (len > UINT32_MAX)
		len = UINT32_MAX;
	ssize_t n;
	do {
		n = read(fd, data, len);
	} while (n < 0 && errno == EINTR);
	return n > 0 ? (size_t)n : 0;
}

size_t os_process_pipe_read(os_process_pipe_t *pp, uint8_t *data, size_t len)
{
	if (!pp || !pp->read_pipe)
		return 0;
	return read_once(pp->handle, data, len);
}

size_t os_process_pipe_read_err(os_process_pipe_t *pp, uint8_t *data, size_t len)
{
	if (!pp)
		return 0;
	return read_once(pp->handle_err, data, len);
}

void os_process_pipe_close_input(os_process_pipe_t *pp)
{
	if (pp && !pp->read_pipe)
		close_fd(pp->handle);
}

/* A child that has gone away must make the write fail, not raise SIGPIPE in
 * the caller's process: the signal is blocked on this thread for the write and
 * a pending one is taken back before the mask is restored. A child that ends
 * while a large write is blocked raises the signal too, yet the write returns
 * the part already written rather than EPIPE. */
size_t os_process_pipe_write(os_process_pipe_t *pp, const uint8_t *data, size_t len)
{
	if (!pp || pp->read_pipe || pp->handle < 0 || !data || !len)
		return 0;
	if (len > UINT32_MAX)
		len = UINT32_MAX;

	sigset_t pipe_set, old_set;
	sigemptyset(&pipe_set);
	sigaddset(&pipe_set, SIGPIPE);
	sigset_t pending;
	sigpending(&pending);
	const bool was_pending = sigismember(&pending, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);

	ssize_t n;
	do {
		n = write(pp->handle, data, len);
	} while (n < 0 && errno == EINTR);

	sigpending(&pending);
	if (!was_pending && sigismember(&pending, SIGPIPE)) {
		const struct timespec zero = {0, 0};
		while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
		}
	}
	pthread_sigmask(SIG_SETMASK, &old_set, nullptr);

	return n > 0 ? (size_t)n : 0;
}

bool os_process_pipe_wait(os_process_pipe_t *pp, uint32_t timeout_ms)
{
	if (!pp)
		return true;
	/* WNOWAIT leaves the child to destroy's waitpid. */
	for (uint32_t waited = 0;; waited += 10) {
		siginfo_t info = {};
		const int ret =
		    waitid(P_PID, (id_t)pp->process, &info, WEXITED | WNOHANG | WNOWAIT);
		if (ret < 0 && errno == EINTR)
			continue;
		if (ret < 0 || info.si_pid == pp->process)
			return true;
		if (waited >= timeout_ms)
			return false;
		const struct timespec step = {0, 10000000};
		nanosleep(&step, nullptr);
	}
}

void os_process_pipe_kill(os_process_pipe_t *pp)
{
	/* The child is not reaped before destroy, so its id is still ours. */
	if (pp && pp->process > 0)
		kill(pp->process, SIGKILL);
}
