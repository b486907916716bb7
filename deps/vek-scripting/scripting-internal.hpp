#pragma once

/* What the host core shares with the language hosts. */

#include "vek-scripting.h"
#include "script-overrun.hpp"

#include <vek.h>

/* The head of every language's script record; the caller only holds a
 * pointer to it. */
struct vek_script {
	enum vek_script_lang type;
	bool loaded;
	vek_data_t *settings; /* one reference, for the script's whole life */
	struct dstr path;
	struct dstr file;
	struct dstr desc;
};

/* Marks one call into the script's code on this thread, outermost lock
 * included: a destroy or reload asked meanwhile on this thread (the front
 * end reacting to the script's own call) waits for the outermost one to
 * end, which then carries it out. */
struct script_call_scope {
	vek_script_t *script;
	struct script_call_scope *outer;
	/* asked for while the script's own code ran on this thread, kept by
	 * the outermost call of the script: the scope never reads the script
	 * after its lock is let go, when another thread may destroy it */
	enum { SCRIPT_KEEP, SCRIPT_RELOAD, SCRIPT_DESTROY } pending = SCRIPT_KEEP;
	explicit script_call_scope(vek_script_t *s);
	~script_call_scope();
	script_call_scope(const script_call_scope &) = delete;
	script_call_scope &operator=(const script_call_scope &) = delete;
};
/* After an outermost call of the script on the graphics thread that began
 * at start (os_gettime_ns): notes its time against the frame interval,
 * logs the warning once; true, logged, when the script is to be stopped. */
bool scripting_note_graphics_call(vek_script_t *script, struct script_overrun *overrun,
				  uint64_t start);
/* Whether the script's code runs on this thread. */
bool scripting_in_call(const vek_script_t *script);

/* Queues fn(data) to run on the worker thread "scripting: defer", after
 * every call queued before it. Dropped once the host stops. Any thread. */
void scripting_defer_post(void (*fn)(void *data), void *data);
/* Returns once every call queued before it ran. Never on the worker. */
void scripting_defer_wait(void);

/* Formats one script log line, hands it to the log callback and to blog;
 * lines longer than 2047 bytes are cut. Any thread. */
void scripting_log_line(vek_script_t *script, int level, const char *format, ...) PRINTFATTR(3, 4);

/* Splits path into the head's path and file and gives the folder (up to
 * and with the last "/", empty without one). */
void scripting_split_path(vek_script_t *script, const char *path, struct dstr *folder);

/* Language hosts, called by the exports on the UI thread. */
void lua_host_start(void);
void lua_host_stop(void);
vek_script_t *lua_script_create(const char *path, vek_data_t *settings);
bool lua_script_reload(vek_script_t *script);
void lua_script_destroy(vek_script_t *script);
void lua_script_update(vek_script_t *script, vek_data_t *settings);
void lua_script_save(vek_script_t *script);
vek_properties_t *lua_script_get_properties(vek_script_t *script);

/* The Python host; a script of a runtime that is not started is returned
 * not loaded. */
void python_host_start(void);
/* Its locks (once), then the interpreter when it ran; after the worker
 * stopped. */
void python_host_stop(void);
vek_script_t *python_script_create(const char *path, vek_data_t *settings);
bool python_script_reload(vek_script_t *script);
void python_script_destroy(vek_script_t *script);
void python_script_update(vek_script_t *script, vek_data_t *settings);
void python_script_save(vek_script_t *script);
vek_properties_t *python_script_get_properties(vek_script_t *script);

/* The runnable tree's bin/ and data/vek-scripting/ folders, absolute,
 * found from this library's own location. */
void scripting_search_folders(struct dstr *bin, struct dstr *data);
