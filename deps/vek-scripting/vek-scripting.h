#pragma once

/* The scripting host: loads Lua and Python scripts and runs them inside the
 * program. Its caller (the scripts window) starts the host once, creates one
 * script per file the operator adds, and stops the host at shut-down. Every
 * export is called on the caller's UI thread. */

#include <util/c99defs.h>
#include <vek-data.h>
#include <vek-properties.h>

#ifdef __cplusplus
extern "C" {
#endif

enum vek_script_lang {
	VEK_SCRIPT_LANG_UNKNOWN = 0,
	VEK_SCRIPT_LANG_LUA = 1,
	VEK_SCRIPT_LANG_PYTHON = 2,
};

struct vek_script;
typedef struct vek_script vek_script_t;

/* Gets every script log line: the script (null for lines of no script), the
 * level and the message without its "[Lua: file] " prefix. Runs on the
 * thread that logs. */
typedef void (*script_log_callback_t)(void *param, vek_script_t *script, int level,
				      const char *message);

/* False when the host's threads or locks cannot be made, or when it already
 * runs. */
EXPORT bool vek_scripting_load(void);
/* Stops the host; scripts are destroyed before. Nothing when not started. */
EXPORT void vek_scripting_unload(void);
/* {"lua", "py", null}; static, never freed. */
EXPORT const char **vek_scripting_supported_formats(void);
/* Set once, before scripts load. */
EXPORT void vek_scripting_set_log_callback(script_log_callback_t callback, void *param);

EXPORT bool vek_scripting_load_python(const char *python_path);
EXPORT bool vek_scripting_python_loaded(void);
EXPORT bool vek_scripting_python_runtime_linked(void);
/* "major.minor" of the bound runtime, "0.0" before one was bound. */
EXPORT void vek_scripting_python_version(char *version, size_t size);
/* The file of the runtime library in use, as the loader resolved it; empty
 * while Python is not loaded. */
EXPORT void vek_scripting_python_library(char *path, size_t size);

/* Null when the host is not started or the extension is not ".lua" or
 * ".py"; a script whose code failed to load is returned not loaded. The
 * caller destroys it. */
EXPORT vek_script_t *vek_script_create(const char *path, vek_data_t *settings);
/* Called while the script's own code runs on this thread (the caller
 * reacting to what the script did), the script is destroyed when that call
 * returns; the caller lets go of it at once either way. */
EXPORT void vek_script_destroy(vek_script_t *script);

EXPORT const char *vek_script_get_description(const vek_script_t *script);
EXPORT const char *vek_script_get_file(const vek_script_t *script);
EXPORT enum vek_script_lang vek_script_get_lang(const vek_script_t *script);
EXPORT const char *vek_script_get_path(const vek_script_t *script);
/* A new sheet the caller destroys; never null for a script. */
EXPORT vek_properties_t *vek_script_get_properties(vek_script_t *script);
/* A new reference the caller releases. */
EXPORT vek_data_t *vek_script_get_settings(vek_script_t *script);
EXPORT bool vek_script_loaded(const vek_script_t *script);
/* Returns once the unload's deferred calls ran and the script loaded again.
 * Called while the script's own code runs on this thread, the reload waits
 * for that call to return and the loaded flag as it stands is returned. */
EXPORT bool vek_script_reload(vek_script_t *script);
/* A new reference the caller releases. */
EXPORT vek_data_t *vek_script_save(vek_script_t *script);
EXPORT void vek_script_update(vek_script_t *script, vek_data_t *settings);

#ifdef __cplusplus
}
#endif
