#include "base.h"
#include "base-internal.h"
#include "signal-safe.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

static volatile sig_atomic_t crashing = 0;
static void *log_param = nullptr;
static void *crash_param = nullptr;

static void def_log_handler(int log_level, const char *format, va_list args, void *param)
{
	char out[4096];
	vsnprintf(out, sizeof(out), format, args);

	switch (log_level) {
	case LOG_DEBUG:
		fprintf(stdout, "debug: %s\n", out);
		fflush(stdout);
		break;
	case LOG_INFO:
		fprintf(stdout, "info: %s\n", out);
		fflush(stdout);
		break;
	case LOG_WARNING:
		fprintf(stdout, "warning: %s\n", out);
		fflush(stdout);
		break;
	case LOG_ERROR:
		fprintf(stderr, "error: %s\n", out);
		fflush(stderr);
		break;
	default:
		break;
	}
	(void)param;
}

/* A crash must never read as success to whoever waits on the process. */
static constexpr int crash_exit_code = 1;

[[noreturn]] static void def_crash_handler(const char *format, va_list args, void *param)
{
	vfprintf(stderr, format, args);
	fflush(stderr);
	(void)param;
	exit(crash_exit_code);
}

static log_handler_t log_handler = def_log_handler;
static crash_handler_t crash_handler = def_crash_handler;

/* A line copies the handler and its parameter and counts itself a user of
 * that generation; a change swaps them and waits until no line is still in
 * the old handler, whose data its owner may free at once (a log file closed
 * at exit while threads still log). Lines that start after the swap go to
 * the new handler, so a busy log cannot hold a change back. Static
 * initialisers: a constructor in another file may log first.
 * log_mutex: handler, parameter, generation and users. */
static pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t log_idle = PTHREAD_COND_INITIALIZER;
/* one change at a time */
static pthread_mutex_t log_change_mutex = PTHREAD_MUTEX_INITIALIZER;
static unsigned log_generation;
static size_t log_users[2];

void base_get_log_handler(log_handler_t *handler, void **param)
{
	pthread_mutex_lock(&log_mutex);
	if (handler)
		*handler = log_handler;
	if (param)
		*param = log_param;
	pthread_mutex_unlock(&log_mutex);
}

/* Any thread, never from inside a log handler (it would wait for itself). */
void base_set_log_handler(log_handler_t handler, void *param)
{
	if (!handler)
		handler = def_log_handler;

	pthread_mutex_lock(&log_change_mutex);
	pthread_mutex_lock(&log_mutex);
	const unsigned old = log_generation & 1;
	log_param = param;
	log_handler = handler;
	log_generation++;
	while (log_users[old] != 0)
		pthread_cond_wait(&log_idle, &log_mutex);
	pthread_mutex_unlock(&log_mutex);
	pthread_mutex_unlock(&log_change_mutex);
}

void base_set_crash_handler(crash_handler_t handler, void *param)
{
	crash_param = param;
	crash_handler = handler;
}

void bcrash(const char *format, ...)
{
	va_list args;

	if (crashing) {
		fputs("Crashed in the crash handler", stderr);
		fflush(stderr);
		exit(2);
	}

	crashing = 1;
	va_start(args, format);
	crash_handler(format, args, crash_param);
	va_end(args);

	exit(crash_exit_code);
}

static void pass_report(void *param, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	crash_handler(format, args, param);
	va_end(args);
}

void bcrash_from_signal(const char *report)
{
	if (crashing) {
		signal_safe::write_str(STDERR_FILENO, "Crashed in the crash handler");
		_exit(2);
	}
	crashing = 1;

	if (crash_handler == def_crash_handler)
		signal_safe::write_str(STDERR_FILENO, report);
	else
		pass_report(crash_param, "%s", report);
	_exit(crash_exit_code);
}

void blogva(int log_level, const char *format, va_list args)
{
	log_handler_t handler;
	void *param;
	unsigned generation;
	pthread_mutex_lock(&log_mutex);
	handler = log_handler;
	param = log_param;
	generation = log_generation & 1;
	log_users[generation]++;
	pthread_mutex_unlock(&log_mutex);

	handler(log_level, format, args, param);

	pthread_mutex_lock(&log_mutex);
	if (--log_users[generation] == 0 && generation != (log_generation & 1))
		pthread_cond_broadcast(&log_idle);
	pthread_mutex_unlock(&log_mutex);
}

void blog(int log_level, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	blogva(log_level, format, args);
	va_end(args);
}
