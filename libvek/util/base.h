/*
 * Declares logging and crash reporting: printf-style messages go to a replaceable log handler, and
 * bcrash hands its message to the crash handler and ends the process.
 */
#pragma once

#include "c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A lower number means a more severe message. */
enum { LOG_ERROR = 100, LOG_WARNING = 200, LOG_INFO = 300, LOG_DEBUG = 400 };

typedef void (*log_handler_t)(int lvl, const char *msg, va_list args, void *p);
typedef void (*crash_handler_t)(const char *format, va_list args, void *param);

EXPORT void base_get_log_handler(log_handler_t *handler, void **param);
/* A null handler restores the default. */
EXPORT void base_set_log_handler(log_handler_t handler, void *param);
EXPORT void base_set_crash_handler(crash_handler_t handler, void *param);

EXPORT void blogva(int log_level, const char *format, va_list args);
EXPORT void blog(int log_level, const char *format, ...) PRINTFATTR(2, 3);
EXPORT void bcrash(const char *format, ...) PRINTFATTR(1, 2) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
