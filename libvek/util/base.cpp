#include "base.h"
#include "base-internal.h"
#include "signal-safe.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void base_get_log_handler(log_handler_t *handler, void **param)
{
	if (handler)
		*handler = log_handler;
	if (param)
		*param = log_param;
}

void base_set_log_handler(log_handler_t handler, void *param)
{
	if (!handler)
		handler = def_log_handler;

	log_param = param;
	log_handler = handler;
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
	log_handler(log_level, format, args, log_param);
}

void blog(int log_level, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	blogva(log_level, format, args);
	va_end(args);
}
