#pragma once

/* Hook records: one per function a script hands to the core or the front
 * end. A record is never freed before the host stops, because the core, the
 * front end or the worker may still call its trampoline after removal; the
 * trampoline sees `removed` and takes itself out.
 *
 * A script's hook list changes only under that script's lock. The detached
 * list has a mutex of its own, held only to insert one record or, at host
 * stop, to free them all. */

#include <vek.h>
#include <vek-frontend-api.h>

#include <pthread.h>

struct script_hook;

/* A language's side of the shared trampolines: each enters the hook's
 * script under that language's own lock (a Lua script's lock, the Python
 * interpreter lock) and calls the hook's function. The shared side takes no
 * lock, so each language keeps its lock order. Null where the language
 * offers no such hook. */
struct script_hook_calls {
	void (*tick)(struct script_hook *hook, float seconds);
	void (*render)(struct script_hook *hook, uint32_t cx, uint32_t cy);
	void (*signal)(struct script_hook *hook, calldata_t *cd);
	void (*global_signal)(struct script_hook *hook, const char *name, calldata_t *cd);
	void (*hotkey)(struct script_hook *hook, bool pressed);
	void (*frontend_event)(struct script_hook *hook, enum vek_frontend_event event);
	void (*frontend_save)(struct script_hook *hook, vek_data_t *save_data, bool saving);
	void (*timer)(struct script_hook *hook);
};

struct script_hook {
	struct script_hook *next;       /* script's list, then the detached list */
	struct script_hook **prev_next; /* address of the link that points here */
	void (*on_remove)(struct script_hook *hook);
	/* Takes a removed record out of the core's callback lists before it is
	 * freed at host stop; null where nothing can still call it. */
	void (*unregister)(struct script_hook *hook);
	vek_script_t *script;
	const struct script_hook_calls *calls;
	calldata_t extra; /* "handler", "signal" or "id" of the kind */
	bool removed;     /* set once, atomically; read without a lock */
	/* set atomically once the record is on the detached list and its
	 * remover is done with it */
	bool detached;
};

static inline bool script_hook_removed(const struct script_hook *hook)
{
	return __atomic_load_n(&hook->removed, __ATOMIC_ACQUIRE);
}

/* Allocates a zeroed record of size bytes (a language's tail included) and
 * puts it at the head of *list. Under the script's lock. */
struct script_hook *script_hook_add(vek_script_t *script, const struct script_hook_calls *calls,
				    struct script_hook **list, size_t size);
/* Marks the hook removed and moves it to the detached list. Under the
 * script's lock, as the remover's last touch of the record: a timer's
 * record may be freed as soon as this returns. */
void script_hook_detach(struct script_hook *hook);

/* Marks every hook of a script's list removed; trampolines on other threads
 * see it at once. */
void script_hooks_mark_removed(struct script_hook *first);

/* Registrations, made by the worker (tick, render, signals, front-end
 * events and saves) or at once (hotkeys); each trampoline takes itself out
 * of the core's or the front end's list once its hook is removed. */
void script_hook_add_tick(struct script_hook *hook);
void script_hook_add_render(struct script_hook *hook);
/* A signal of the handler, or every signal of it when signal is null. */
void script_hook_connect(struct script_hook *hook, signal_handler_t *handler, const char *signal);
/* Whether the hook is connected to the handler (and, unless signal is null,
 * to that signal). */
bool script_hook_on_signal(const struct script_hook *hook, signal_handler_t *handler,
			   const char *signal);
/* The id, VEK_INVALID_HOTKEY_ID when the front end refused it (the caller
 * then removes the hook). A press posts the call to the worker. */
vek_hotkey_id script_hook_register_hotkey(struct script_hook *hook, const char *name,
					  const char *description);
void script_hook_add_frontend_event(struct script_hook *hook);
void script_hook_add_frontend_save(struct script_hook *hook);

/* Host start and stop: the detached list's mutex, and freeing its records
 * (their count is logged). */
bool script_hooks_init(void);
void script_hooks_free(void);

/* A timer hook's place in its language's timer list; the links are guarded
 * by the list's mutex. */
struct script_timer {
	struct script_hook *hook; /* the hook the timer belongs to */
	struct script_timer_list *list;
	struct script_timer *next;
	struct script_timer **prev_next;
	uint64_t last_ts;
	uint64_t interval;
};

/* One language's timers. Its mutex is recursive and taken before a
 * script's lock (or the interpreter lock); a timer removed meanwhile is
 * unlinked at the next run, and its record freed there once detached (a
 * one-shot timer would otherwise keep one record per shot until the host
 * stops). */
struct script_timer_list {
	pthread_mutex_t mutex;
	struct script_timer *first;
};

void script_timers_init(struct script_timer_list *list);
void script_timers_free(struct script_timer_list *list);
/* Starts the timer of hook from this frame: the worker puts it at the head
 * of the list. An interval of 0 runs it on every frame. */
void script_timer_add(struct script_timer_list *list, struct script_timer *timer,
		      struct script_hook *hook, uint64_t interval);
/* Calls each timer due at frame_time (its hook's `timer` call), newest
 * first, at most once, and moves its last run on by one interval; graphics
 * thread. */
void script_timers_run(struct script_timer_list *list, uint64_t frame_time);
