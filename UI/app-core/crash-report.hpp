#pragma once

/* Saves the core's crash report as "Crash <dated name>.txt" in the crashes
 * folder and ends the process. */

#include <cstdarg>
#include <cstdint>

/* Reserves the report buffer, caches the UTC offset and resolves the crashes
 * folder; main thread, before the handler is installed. */
void InstallCrashHandler();
/* Resolves the crashes folder again (the command line may have chosen
 * portable mode, and the folder may exist by now). Main thread. */
void RefreshCrashFolder();
/* [General] MaxLogs for the crash pruning; until it is set, nothing is pruned. */
void SetCrashMaxLogs(uint64_t maxLogs);

/* The core's crash handler. Runs in a signal handler on the crashed thread:
 * it neither allocates nor locks, and ends with _exit(-1). */
[[noreturn]] void FrontendCrashHandler(const char *format, va_list args, void *param);
