/* Installs the crash handler, starts named worker threads, then faults in
 * the crash module: crash-child <report file> <fault> <module>. The report
 * reaches the crash handler of base.h, which writes it to the file.
 * Prefixes of the fault: "stderr-" leaves the default crash handler (the
 * report goes to stderr), "locked-" faults while holding a lock that a
 * static destructor takes. */

#include <util/base.h>
#include <util/crash-handler.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

static int report_fd = -1;

/* A process that ran its static destructors after the crash would hang
 * here. */
static pthread_mutex_t held = PTHREAD_MUTEX_INITIALIZER;
static struct LockAtExit {
	~LockAtExit()
	{
		pthread_mutex_lock(&held);
		pthread_mutex_unlock(&held);
	}
} lock_at_exit;

static bool take_prefix(const char *&text, const char *prefix)
{
	size_t n = strlen(prefix);
	if (strncmp(text, prefix, n) != 0)
		return false;
	text += n;
	return true;
}

static void write_report(const char *format, va_list args, void *)
{
	vdprintf(report_fd, format, args);
	close(report_fd);
}

int main(int argc, char **argv)
{
	if (argc != 4)
		return 2;

	const char *fault = argv[2];
	const bool to_stderr = take_prefix(fault, "stderr-");
	const bool locked = take_prefix(fault, "locked-");

	report_fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (report_fd < 0)
		return 3;
	if (!to_stderr)
		base_set_crash_handler(write_report, nullptr);

	void *module = dlopen(argv[3], RTLD_NOW);
	auto run = module ? (void (*)(const char *))dlsym(module, "crash_test_run") : nullptr;
	if (!run)
		return 4;

	/* One thread that can be traced, one that blocks every signal. */
	std::atomic<int> named{0};
	for (bool blocked : {false, true}) {
		std::thread worker([&named, blocked] {
			if (blocked) {
				sigset_t all;
				sigfillset(&all);
				pthread_sigmask(SIG_BLOCK, &all, nullptr);
			}
			pthread_setname_np(pthread_self(),
					   blocked ? "crash-blocked" : "crash-worker");
			named++;
			for (;;)
				pause();
		});
		worker.detach();
	}
	while (named < 2)
		std::this_thread::yield();

	vek_init_win32_crash_handler();
	vek_init_win32_crash_handler();
	if (locked)
		pthread_mutex_lock(&held);
	run(fault);
	return 5;
}
