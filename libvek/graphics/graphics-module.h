#pragma once

/* Opening the back-end library. Internal to the core. */

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a back end by module name. A bare name is looked for in the folder
 * that holds the core library itself (the runnable tree's lib/), then on the
 * loader's search path; ".so" is appended when the name lacks it. */
void *gs_module_open(const char *module);
void *gs_module_sym(void *module, const char *name);
void gs_module_close(void *module);

#ifdef __cplusplus
}
#endif
