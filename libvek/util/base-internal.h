#pragma once

/* For the crash handler of this library only. */

#ifdef __cplusplus
extern "C" {
#endif

/* Called from a crash signal handler with the finished report: hands it to
 * the crash handler set through base_set_crash_handler (the default one
 * writes it to stderr with write(2) alone), then ends the process with
 * _exit(), so that no atexit handler or static destructor runs in the crashed
 * process. */
__attribute__((noreturn)) void bcrash_from_signal(const char *report);

#ifdef __cplusplus
}
#endif
