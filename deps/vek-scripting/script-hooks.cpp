/*
 * Keeps the records that tie script functions to core and front-end callbacks. A registration goes
 * to the core from the worker, or at once for hotkeys, with a shared trampoline and the record as
 * its parameter; the trampoline checks the removed flag, then enters the language through the
 * record's calls table. Removal only sets flags and moves the record to the detached list, because
 * a queued call or a callback list may still hold its address. script_timers_run frees detached
 * timer records early; script_hooks_free frees the rest, and must come after the worker has
 * stopped.
 */
#include "scripting-internal.hpp"
#include "script-hooks.hpp"

#include <cstring>
#include <pthread.h>

namespace
{

/* Guards detached: removed records wait there until the host stops. */
pthread_mutex_t detached_mutex;
struct script_hook *detached = nullptr;

// Needs no list head, since prev_next holds the address of whichever link points here, head
// included. A null prev_next means the record is in no list, so a repeated call does nothing.
void unlink_hook(struct script_hook *hook)
{
	if (!hook->prev_next)
		return;
	*hook->prev_next = hook->next;
	if (hook->next)
		hook->next->prev_next = hook->prev_next;
	hook->next = nullptr;
	hook->prev_next = nullptr;
}

void link_hook(struct script_hook **list, struct script_hook *hook)
{
	hook->next = *list;
	hook->prev_next = list;
	if (*list)
		(*list)->prev_next = &hook->next;
	*list = hook;
}

/* A detached record that nothing can reach any more. */
void free_detached(struct script_hook *hook)
{
	// The detacher sets the detached flag while holding this mutex, so taking it here also waits
	// until that thread has finished with the list.
	pthread_mutex_lock(&detached_mutex);
	unlink_hook(hook);
	pthread_mutex_unlock(&detached_mutex);
	if (hook->unregister)
		hook->unregister(hook);
	calldata_free(&hook->extra);
	bfree(hook);
}

} // namespace

// The size must cover at least struct script_hook, which heads the language's larger record.
// Zeroing leaves on_remove and unregister null, and later code tests unregister before calling it.
struct script_hook *script_hook_add(vek_script_t *script, const struct script_hook_calls *calls,
				    struct script_hook **list, size_t size)
{
	auto *hook = static_cast<struct script_hook *>(bmalloc(size));
	memset(hook, 0, size);
	hook->script = script;
	hook->calls = calls;
	calldata_init(&hook->extra);
	link_hook(list, hook);
	return hook;
}

void script_hook_detach(struct script_hook *hook)
{
	// Set before the record changes lists, so a trampoline that reads the flag from here on turns
	// back instead of entering the script.
	__atomic_store_n(&hook->removed, true, __ATOMIC_RELEASE);
	unlink_hook(hook);

	pthread_mutex_lock(&detached_mutex);
	link_hook(&detached, hook);
	// Stored last, after the links are in place: script_timers_run may free the record once it
	// reads true.
	__atomic_store_n(&hook->detached, true, __ATOMIC_RELEASE);
	pthread_mutex_unlock(&detached_mutex);
}

// The records stay linked in the script's list and are not yet detached, so script_timers_run
// unlinks their timers without freeing anything.
void script_hooks_mark_removed(struct script_hook *first)
{
	for (struct script_hook *hook = first; hook; hook = hook->next)
		__atomic_store_n(&hook->removed, true, __ATOMIC_RELEASE);
}

namespace
{

/* ---- tick and main render ---- */

void trampoline_tick(void *param, float seconds)
{
	// The pattern of the trampolines that remove themselves: param is the record, still allocated
	// even when the script has dropped the hook, and a removed one leaves the callback list on its
	// next call.
	auto *hook = static_cast<struct script_hook *>(param);
	if (script_hook_removed(hook)) {
		vek_remove_tick_callback(trampoline_tick, hook);
		return;
	}
	hook->calls->tick(hook, seconds);
}

void trampoline_render(void *param, uint32_t cx, uint32_t cy)
{
	auto *hook = static_cast<struct script_hook *>(param);
	if (script_hook_removed(hook)) {
		vek_remove_main_render_callback(trampoline_render, hook);
		return;
	}
	hook->calls->render(hook, cx, cy);
}

void unregister_tick(struct script_hook *hook)
{
	vek_remove_tick_callback(trampoline_tick, hook);
}

void unregister_render(struct script_hook *hook)
{
	vek_remove_main_render_callback(trampoline_render, hook);
}

// Runs on the worker. A hook removed while this call was queued is never registered.
void post_add_tick(void *param)
{
	if (!script_hook_removed(static_cast<struct script_hook *>(param)))
		vek_add_tick_callback(trampoline_tick, param);
}

void post_add_render(void *param)
{
	if (!script_hook_removed(static_cast<struct script_hook *>(param)))
		vek_add_main_render_callback(trampoline_render, param);
}

/* ---- signals ---- */

void trampoline_signal(void *param, calldata_t *cd)
{
	auto *hook = static_cast<struct script_hook *>(param);
	if (script_hook_removed(hook)) {
		// Takes out the connection being signalled, so it works only from inside the callback and
		// needs neither handler nor signal name.
		signal_handler_remove_current();
		return;
	}
	hook->calls->signal(hook, cd);
}

void trampoline_global_signal(void *param, const char *name, calldata_t *cd)
{
	auto *hook = static_cast<struct script_hook *>(param);
	if (script_hook_removed(hook)) {
		signal_handler_remove_current();
		return;
	}
	hook->calls->global_signal(hook, name, cd);
}

signal_handler_t *connected_handler(const struct script_hook *hook)
{
	return static_cast<signal_handler_t *>(calldata_ptr(&hook->extra, "handler"));
}

/* The connection keeps the reference the connect took until the record is
 * freed: a removed hook stays connected until a signal takes it out, so at
 * host stop the handler must still be there to disconnect it from, even when
 * its owner went long ago (or a connect still queued is freed unmade). */
void disconnect_signal(struct script_hook *hook)
{
	if (!calldata_bool(&hook->extra, "held"))
		return;
	// Cleared first, so that a second call returns above and the reference is dropped only once.
	calldata_set_bool(&hook->extra, "held", false);
	signal_handler_t *handler = connected_handler(hook);
	const char *signal = calldata_string(&hook->extra, "signal");
	// No stored signal name means the hook was connected to all signals, which has its own
	// disconnect call.
	if (signal)
		signal_handler_disconnect(handler, signal, trampoline_signal, hook);
	else
		signal_handler_disconnect_global(handler, trampoline_global_signal, hook);
	signal_handler_destroy(handler);
}

void post_connect(void *param)
{
	auto *hook = static_cast<struct script_hook *>(param);
	if (!script_hook_removed(hook))
		signal_handler_connect(connected_handler(hook),
				       calldata_string(&hook->extra, "signal"), trampoline_signal,
				       hook);
}

void post_connect_global(void *param)
{
	auto *hook = static_cast<struct script_hook *>(param);
	if (!script_hook_removed(hook))
		signal_handler_connect_global(connected_handler(hook), trampoline_global_signal,
					      hook);
}

/* ---- hotkeys: the trampoline only posts; the call runs on the worker ---- */

void call_hotkey_down(void *param)
{
	// Checked again here, since the hook may have been removed between the key press and the
	// worker's turn.
	auto *hook = static_cast<struct script_hook *>(param);
	if (!script_hook_removed(hook))
		hook->calls->hotkey(hook, true);
}

void call_hotkey_up(void *param)
{
	auto *hook = static_cast<struct script_hook *>(param);
	if (!script_hook_removed(hook))
		hook->calls->hotkey(hook, false);
}

void trampoline_hotkey(void *param, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *hook = static_cast<struct script_hook *>(param);
	// A deferred call carries one pointer, already used for the hook, so the choice of function
	// carries the pressed state.
	if (!script_hook_removed(hook))
		scripting_defer_post(pressed ? call_hotkey_down : call_hotkey_up, hook);
}

/* Unregisters the "id" the hook stored (unless the invalid id) from the
 * worker. */
void hotkey_on_remove(struct script_hook *hook)
{
	auto id = (vek_hotkey_id)calldata_int(&hook->extra, "id");
	// The posted call carries the id itself in its data pointer and so does not touch the record.
	if (id != VEK_INVALID_HOTKEY_ID)
		scripting_defer_post(
		    [](void *param) { vek_hotkey_unregister((vek_hotkey_id)(uintptr_t)param); },
		    (void *)(uintptr_t)id);
}

/* ---- front-end events and saves ---- */

void trampoline_frontend_event(enum vek_frontend_event event, void *param)
{
	auto *hook = static_cast<struct script_hook *>(param);
	if (script_hook_removed(hook)) {
		vek_frontend_remove_event_callback(trampoline_frontend_event, hook);
		return;
	}
	hook->calls->frontend_event(hook, event);
}

void trampoline_frontend_save(vek_data_t *save_data, bool saving, void *param)
{
	auto *hook = static_cast<struct script_hook *>(param);
	if (script_hook_removed(hook)) {
		vek_frontend_remove_save_callback(trampoline_frontend_save, hook);
		return;
	}
	hook->calls->frontend_save(hook, save_data, saving);
}

void unregister_frontend_event(struct script_hook *hook)
{
	vek_frontend_remove_event_callback(trampoline_frontend_event, hook);
}

void unregister_frontend_save(struct script_hook *hook)
{
	vek_frontend_remove_save_callback(trampoline_frontend_save, hook);
}

void post_add_frontend_event(void *param)
{
	if (!script_hook_removed(static_cast<struct script_hook *>(param)))
		vek_frontend_add_event_callback(trampoline_frontend_event, param);
}

void post_add_frontend_save(void *param)
{
	if (!script_hook_removed(static_cast<struct script_hook *>(param)))
		vek_frontend_add_save_callback(trampoline_frontend_save, param);
}

/* ---- timers ---- */

void post_insert_timer(void *param)
{
	auto *timer = static_cast<struct script_timer *>(param);
	// A timer removed before its insertion never enters the list, so script_timers_run cannot free
	// its record; that waits for script_hooks_free.
	if (script_hook_removed(timer->hook))
		return;
	struct script_timer_list *list = timer->list;
	pthread_mutex_lock(&list->mutex);
	timer->next = list->first;
	timer->prev_next = &list->first;
	if (list->first)
		list->first->prev_next = &timer->next;
	list->first = timer;
	pthread_mutex_unlock(&list->mutex);
}

} // namespace

void script_hook_add_tick(struct script_hook *hook)
{
	// Set before posting, because the worker may run the registration at once.
	hook->unregister = unregister_tick;
	scripting_defer_post(post_add_tick, hook);
}

void script_hook_add_render(struct script_hook *hook)
{
	hook->unregister = unregister_render;
	scripting_defer_post(post_add_render, hook);
}

void script_hook_connect(struct script_hook *hook, signal_handler_t *handler, const char *signal)
{
	/* the handler's owner may go before the worker connects, or while the
	 * removed hook is still connected */
	signal_handler_addref(handler);
	calldata_set_bool(&hook->extra, "held", handler != nullptr);
	hook->unregister = disconnect_signal;
	calldata_set_ptr(&hook->extra, "handler", handler);
	// The key is left out for a global connection; disconnect_signal and script_hook_on_signal
	// rely on its absence.
	if (signal)
		calldata_set_string(&hook->extra, "signal", signal);
	scripting_defer_post(signal ? post_connect : post_connect_global, hook);
}

bool script_hook_on_signal(const struct script_hook *hook, signal_handler_t *handler,
			   const char *signal)
{
	if (connected_handler(hook) != handler)
		return false;
	const char *stored = calldata_string(&hook->extra, "signal");
	// A null signal matches any hook on this handler, but a named one does not match a hook
	// connected to all signals.
	return !signal || (stored && strcmp(stored, signal) == 0);
}

vek_hotkey_id script_hook_register_hotkey(struct script_hook *hook, const char *name,
					  const char *description)
{
	hook->on_remove = hotkey_on_remove;
	vek_hotkey_id id = vek_hotkey_register_frontend(name, description, trampoline_hotkey, hook);
	// Stored even when registration was refused; hotkey_on_remove then finds the invalid id and
	// posts nothing.
	calldata_set_int(&hook->extra, "id", (long long)id);
	return id;
}

void script_hook_add_frontend_event(struct script_hook *hook)
{
	hook->unregister = unregister_frontend_event;
	scripting_defer_post(post_add_frontend_event, hook);
}

void script_hook_add_frontend_save(struct script_hook *hook)
{
	hook->unregister = unregister_frontend_save;
	scripting_defer_post(post_add_frontend_save, hook);
}

bool script_hooks_init(void)
{
	detached = nullptr;
	return pthread_mutex_init(&detached_mutex, nullptr) == 0;
}

void script_hooks_free(void)
{
	/* Taken out whole: unregistering takes core locks, under which
	 * trampolines detach hooks. */
	pthread_mutex_lock(&detached_mutex);
	struct script_hook *hook = detached;
	detached = nullptr;
	pthread_mutex_unlock(&detached_mutex);
	pthread_mutex_destroy(&detached_mutex);

	int count = 0;
	while (hook) {
		// Read before bfree releases the record that holds the link.
		struct script_hook *next = hook->next;
		if (hook->unregister)
			hook->unregister(hook);
		calldata_free(&hook->extra);
		bfree(hook);
		hook = next;
		count++;
	}
	blog(LOG_INFO, "[Scripting] Total detached callbacks: %d", count);
}

void script_timers_init(struct script_timer_list *list)
{
	mutex_init_recursive(&list->mutex);
	list->first = nullptr;
}

void script_timers_free(struct script_timer_list *list)
{
	pthread_mutex_destroy(&list->mutex);
	list->first = nullptr;
}

void script_timer_add(struct script_timer_list *list, struct script_timer *timer,
		      struct script_hook *hook, uint64_t interval)
{
	timer->hook = hook;
	timer->list = list;
	timer->interval = interval;
	// Counting starts now, not when the worker inserts the timer, so queueing delay does not
	// lengthen the first interval.
	timer->last_ts = vek_get_video_frame_time();
	scripting_defer_post(post_insert_timer, timer);
}

// The list mutex stays held through the timer calls, so a timer added by one of them is inserted
// by the worker only after this run and is first considered in a later one.
void script_timers_run(struct script_timer_list *list, uint64_t frame_time)
{
	pthread_mutex_lock(&list->mutex);
	struct script_timer *timer = list->first;
	while (timer) {
		// Saved first, because the removal branch clears the link and may free the record.
		struct script_timer *next = timer->next;
		if (script_hook_removed(timer->hook)) {
			*timer->prev_next = next;
			if (next)
				next->prev_next = timer->prev_next;
			timer->next = nullptr;
			timer->prev_next = nullptr;
			/* out of the list, no call can reach it; a record only
			 * marked (its script unloading) waits for host stop */
			if (__atomic_load_n(&timer->hook->detached, __ATOMIC_ACQUIRE))
				free_detached(timer->hook);
		} else if (frame_time - timer->last_ts >= timer->interval) {
			timer->hook->calls->timer(timer->hook);
			// Moves on by one interval rather than to frame_time, so late timers catch up over
			// later frames. With interval 100 and last_ts 0, a frame at 250 runs once and leaves
			// 100; a frame at 266 runs it again and leaves 200.
			timer->last_ts += timer->interval;
		}
		timer = next;
	}
	pthread_mutex_unlock(&list->mutex);
}
