#pragma once

/* What the core logs about the machine at start-up, and small start-up
 * helpers: default plug-in paths, the core's data files, the module file
 * extension. */

#include "c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Logs CPU, cores, memory, kernel, distribution and whether the process runs
 * as root, at info level. */
EXPORT void log_system_info(void);

/* There is no COM here: always true. */
EXPORT bool com_initialize(void);

/* Adds the plug-in folder and its data folder beside the core library's
 * folder ("../vek-plugins", "../data/vek-plugins/%module%"). */
EXPORT void core_add_default_module_paths(void);

/* A new text naming the core's data file (beside the core library, in
 * "../data/libvek/"), or null when it does not exist. */
EXPORT char *find_libvek_data_file(const char *file);

EXPORT const char *module_file_extension(void);

#ifdef __cplusplus
}
#endif
