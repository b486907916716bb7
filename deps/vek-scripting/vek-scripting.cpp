/* The exports: host start and stop, script objects forwarded to their
 * language host, and the script log. */

#include "scripting-internal.hpp"
#include "scripting-defer.hpp"
#include "script-hooks.hpp"
#include "script-paths.hpp"

#include <cstdarg>
#include <cstring>

namespace
{

/* The calls into scripts on this thread, innermost first. */
thread_local struct script_call_scope *innermost_call = nullptr;

// Acts at once, without looking for calls in progress, so callers first make sure that none of the
// script's code is still running on this thread. A script of any other type is left alone.
void destroy_now(vek_script_t *script)
{
	if (script->type == VEK_SCRIPT_LANG_LUA)
		lua_script_destroy(script);
	else if (script->type == VEK_SCRIPT_LANG_PYTHON)
		python_script_destroy(script);
}

// Like destroy_now(), this leaves the timing to its callers. A script of neither language has
// nothing to load again, so its flag is returned as it stands.
bool reload_now(vek_script_t *script)
{
	if (script->type == VEK_SCRIPT_LANG_LUA)
		return lua_script_reload(script);
	if (script->type == VEK_SCRIPT_LANG_PYTHON)
		return python_script_reload(script);
	return script->loaded;
}

// Guards the start and stop: a second load is refused while it is true, and scripts are created or
// reloaded only while it is true.
bool host_loaded = false;
/* Written once before scripts load, read by any thread that logs. */
script_log_callback_t log_callback = nullptr;
void *log_param = nullptr;

const char *supported_formats[] = {"lua", "py", nullptr};

// True means that the pointer can be used; null is logged under the export's name and gives false,
// so callers test for !report_null().
bool report_null(const char *func, const void *ptr, const char *what = "script")
{
	if (!ptr)
		blog(LOG_WARNING, "vek-scripting: [%s] %s is null", func, what);
	return ptr != nullptr;
}

const char *lang_label(enum vek_script_lang type)
{
	switch (type) {
	case VEK_SCRIPT_LANG_UNKNOWN:
		return "(Unknown language)";
	case VEK_SCRIPT_LANG_LUA:
		return "Lua";
	case VEK_SCRIPT_LANG_PYTHON:
		return "Python";
	}
	// Reached only by a value outside the enum, which a cast can produce.
	return "(Unknown)";
}

/* vsnprintf gives the length it wanted; what lands in the buffer is what
 * counts. */
size_t clamp_written(int wanted, size_t room)
{
	if (wanted < 0 || room == 0)
		return 0;
	// A prefix that wanted 3000 characters in a 2048-byte buffer counts as 2047, the index of its
	// terminator. The offset thus stays inside the buffer and leaves at least one byte for what
	// follows.
	return (size_t)wanted < room ? (size_t)wanted : room - 1;
}

} // namespace

void scripting_log_line(vek_script_t *script, int level, const char *format, ...)
{
	char line[2048];
	size_t start;
	if (script)
		start = clamp_written(snprintf(line, sizeof(line), "[%s: %s] ",
					       lang_label(script->type),
					       script->file.text ? script->file.text : ""),
				      sizeof(line));
	else
		start =
		    clamp_written(snprintf(line, sizeof(line), "[Unknown Script] "), sizeof(line));

	va_list args;
	va_start(args, format);
	// Written right behind the prefix into what room is left; a long message is cut so that both
	// fit in 2047 characters.
	vsnprintf(line + start, sizeof(line) - start, format, args);
	va_end(args);

	// The callback gets only the part after the prefix, the program's log the whole line. The text
	// lives on this stack frame, so a callback that keeps it must copy it.
	if (log_callback)
		log_callback(log_param, script, level, line + start);
	blog(level, "%s", line);
}

void scripting_split_path(vek_script_t *script, const char *path, struct dstr *folder)
{
	dstr_copy(&script->path, path);
	script_path_parts(path, &script->file, folder);
}

bool vek_scripting_load(void)
{
	if (host_loaded)
		return false;
	if (!script_hooks_init())
		return false;
	// Without the deferred-call worker the hooks are given back, so a failed load leaves nothing
	// started and can be tried again.
	if (!scripting_defer_start()) {
		script_hooks_free();
		return false;
	}
	lua_host_start();
	python_host_start();
	host_loaded = true;
	return true;
}

void vek_scripting_unload(void)
{
	if (!host_loaded)
		return;
	lua_host_stop();
	/* The worker goes first: a call still queued may point at a record
	 * that the next step frees, or enter the interpreter that the next
	 * step finalises. */
	scripting_defer_stop();
	python_host_stop();
	script_hooks_free();
	host_loaded = false;
}

const char **vek_scripting_supported_formats(void)
{
	return supported_formats;
}

void vek_scripting_set_log_callback(script_log_callback_t callback, void *param)
{
	log_callback = callback;
	log_param = param;
}

vek_script_t *vek_script_create(const char *path, vek_data_t *settings)
{
	if (!host_loaded)
		return nullptr;
	if (!report_null("vek_script_create", path, "path"))
		return nullptr;

	bool dotted = false;
	switch (script_lang_of_path(path, &dotted)) {
	case VEK_SCRIPT_LANG_LUA:
		return lua_script_create(path, settings);
	case VEK_SCRIPT_LANG_PYTHON:
		return python_script_create(path, settings);
	case VEK_SCRIPT_LANG_UNKNOWN:
		break;
	}
	// Only a path flagged as dotted is worth a warning; the others give null without a log line.
	if (dotted)
		blog(LOG_WARNING, "Unsupported/unknown script type: %s", path);
	return nullptr;
}

// Puts this scope at the head of the thread's chain. Scopes must end in the reverse order of their
// making, as locals do, or the destructor would restore the wrong head.
script_call_scope::script_call_scope(vek_script_t *s) : script(s), outer(innermost_call)
{
	innermost_call = this;
}

script_call_scope::~script_call_scope()
{
	// Unlinked before the pending work starts, so that script code run by a reload does not find
	// this ending scope in the chain.
	innermost_call = outer;
	/* the script's code has returned on this thread: its state may go */
	if (pending == SCRIPT_DESTROY)
		destroy_now(script);
	else if (pending == SCRIPT_RELOAD)
		reload_now(script);
}

// True only for the call that brings the script to its stop; a warning gives false, so the caller
// acts on true alone.
bool scripting_note_graphics_call(vek_script_t *script, struct script_overrun *overrun,
				  uint64_t start)
{
	const uint64_t end = os_gettime_ns();
	// A clock that did not advance counts as 0: with start 500 and end 400 the unsigned difference
	// would wrap to a huge time and count as an overrun.
	switch (script_overrun_note(overrun, end > start ? end - start : 0,
				    vek_get_frame_interval_ns())) {
	case SCRIPT_OVERRUN_WARN:
		scripting_log_line(script, LOG_WARNING,
				   "Script '%s' keeps taking longer than a frame on the graphics "
				   "thread; it is stopped if it goes on",
				   script->file.text);
		return false;
	case SCRIPT_OVERRUN_STOP:
		scripting_log_line(
		    script, LOG_ERROR,
		    "Script '%s' took longer than a frame on the graphics thread too "
		    "often and was stopped; the graphics thread calls it no more until "
		    "it is reloaded",
		    script->file.text);
		return true;
	case SCRIPT_OVERRUN_NONE:
		break;
	}
	return false;
}

/* The outermost call of the script running on this thread, if any. */
static struct script_call_scope *outermost_call(const vek_script_t *script)
{
	// The walk goes from the newest call to the oldest and keeps the last match. With script A
	// calling into B and B back into A, it finds the first A, since A's state is in use until that
	// one returns.
	struct script_call_scope *found = nullptr;
	for (struct script_call_scope *call = innermost_call; call; call = call->outer)
		if (call->script == script)
			found = call;
	return found;
}

// Looks at this thread's chain only; a call running on another thread is not seen.
bool scripting_in_call(const vek_script_t *script)
{
	return outermost_call(script) != nullptr;
}

void vek_script_destroy(vek_script_t *script)
{
	if (!script)
		return;
	// A destroy overwrites a waiting reload, while vek_script_reload() only replaces SCRIPT_KEEP,
	// so a script given up by its caller is not loaded again.
	if (struct script_call_scope *call = outermost_call(script)) {
		/* closing the state now would return into freed memory */
		call->pending = script_call_scope::SCRIPT_DESTROY;
		return;
	}
	destroy_now(script);
}

const char *vek_script_get_description(const vek_script_t *script)
{
	if (!report_null("vek_script_get_description", script))
		return nullptr;
	// Points into the script, so it is valid no longer than the script is; unlike the file and
	// path getters it may give null for a script without a description.
	return script->desc.text;
}

const char *vek_script_get_file(const vek_script_t *script)
{
	if (!report_null("vek_script_get_file", script))
		return "";
	return script->file.text ? script->file.text : "";
}

enum vek_script_lang vek_script_get_lang(const vek_script_t *script)
{
	if (!report_null("vek_script_get_lang", script))
		return VEK_SCRIPT_LANG_UNKNOWN;
	return script->type;
}

const char *vek_script_get_path(const vek_script_t *script)
{
	if (!report_null("vek_script_get_path", script))
		return "";
	return script->path.text ? script->path.text : "";
}

vek_properties_t *vek_script_get_properties(vek_script_t *script)
{
	if (!report_null("vek_script_get_properties", script))
		return nullptr;
	vek_properties_t *props = nullptr;
	if (script->type == VEK_SCRIPT_LANG_LUA)
		props = lua_script_get_properties(script);
	else if (script->type == VEK_SCRIPT_LANG_PYTHON)
		props = python_script_get_properties(script);
	// A script that gives no sheet still yields an empty one, so the caller can show and destroy
	// the result without a special case.
	return props ? props : vek_properties_create();
}

vek_data_t *vek_script_get_settings(vek_script_t *script)
{
	if (!report_null("vek_script_get_settings", script))
		return nullptr;
	// The script's own settings object is handed out, not a copy; the added reference keeps it
	// alive if the script is destroyed first.
	vek_data_addref(script->settings);
	return script->settings;
}

bool vek_script_loaded(const vek_script_t *script)
{
	if (!report_null("vek_script_loaded", script))
		return false;
	return script->loaded;
}

bool vek_script_reload(vek_script_t *script)
{
	if (!host_loaded)
		return false;
	if (!report_null("vek_script_reload", script))
		return false;
	if (struct script_call_scope *call = outermost_call(script)) {
		if (call->pending == script_call_scope::SCRIPT_KEEP)
			call->pending = script_call_scope::SCRIPT_RELOAD;
		return script->loaded;
	}
	/* the load runs the script's code, which may have it destroyed */
	bool loaded;
	{
		// The scope makes the load count as a call, so a destroy asked for meanwhile waits for the
		// closing brace. The script may be gone after that brace, which is why the result is kept
		// in a local.
		script_call_scope call(script);
		loaded = reload_now(script);
	}
	return loaded;
}

vek_data_t *vek_script_save(vek_script_t *script)
{
	if (!report_null("vek_script_save", script))
		return nullptr;
	if (script->type == VEK_SCRIPT_LANG_LUA)
		lua_script_save(script);
	else if (script->type == VEK_SCRIPT_LANG_PYTHON)
		python_script_save(script);
	vek_data_addref(script->settings);
	return script->settings;
}

void vek_script_update(vek_script_t *script, vek_data_t *settings)
{
	if (!report_null("vek_script_update", script))
		return;
	if (script->type == VEK_SCRIPT_LANG_LUA)
		lua_script_update(script, settings);
	else if (script->type == VEK_SCRIPT_LANG_PYTHON)
		python_script_update(script, settings);
}
