#pragma once

/* Turns a crash into a readable report: the signal, the fault address and its
 * module, the system, a stack trace of every thread and the loaded modules.
 * The report goes to the crash handler of base.h through bcrash. */

#include "c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an
 * alternate stack; later calls do nothing. */
EXPORT void vek_init_win32_crash_handler(void);

/* Traces read symbols from the loaded module files themselves, so there is
 * no search path to set; kept for module loading, which calls it. */
EXPORT void crash_symbol_paths_update(void);

#ifdef __cplusplus
}
#endif
