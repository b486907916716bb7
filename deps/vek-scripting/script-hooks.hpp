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

#include <pthread.h>

struct script_hook {
	struct script_hook *next;       /* script's list, then the detached list */
	struct script_hook **prev_next; /* address of the link that points here */
	void (*on_remove)(struct script_hook *hook);
	/* Takes a removed record out of the core's callback lists before it is
	 * freed at host stop; null where nothing can still call it. */
	void (*unregister)(struct script_hook *hook);
	vek_script_t *script;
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
struct script_hook *script_hook_add(vek_script_t *script, struct script_hook **list, size_t size);
/* Marks the hook removed and moves it to the detached list. Under the
 * script's lock, as the remover's last touch of the record: a timer's
 * record may be freed as soon as this returns. */
void script_hook_detach(struct script_hook *hook);

/* The on_remove of a hotkey hook: unregisters the "id" it stored (unless
 * the invalid id) from the worker. */
void script_hook_hotkey_on_remove(struct script_hook *hook);

/* Host start and stop: the detached list's mutex, and freeing its records
 * (their count is logged). */
bool script_hooks_init(void);
void script_hooks_free(void);

/* A timer hook's place in its language's timer list; the links are guarded
 * by the list's mutex. */
struct script_timer {
	struct script_hook *hook; /* the hook the timer belongs to */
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
	void (*call)(struct script_timer *timer); /* enters the script */
};

void script_timers_init(struct script_timer_list *list, void (*call)(struct script_timer *));
void script_timers_free(struct script_timer_list *list);
/* At the head; on the worker. */
void script_timers_insert(struct script_timer_list *list, struct script_timer *timer);
/* Calls each timer due at frame_time, newest first, at most once, and
 * moves its last run on by one interval; graphics thread. */
void script_timers_run(struct script_timer_list *list, uint64_t frame_time);
