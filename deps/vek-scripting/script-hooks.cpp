#include "scripting-internal.hpp"
#include "script-hooks.hpp"

#include <cstring>
#include <pthread.h>

namespace
{

/* Guards detached: removed records wait there until the host stops. */
pthread_mutex_t detached_mutex;
struct script_hook *detached = nullptr;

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
	pthread_mutex_lock(&detached_mutex);
	unlink_hook(hook);
	pthread_mutex_unlock(&detached_mutex);
	if (hook->unregister)
		hook->unregister(hook);
	calldata_free(&hook->extra);
	bfree(hook);
}

} // namespace

struct script_hook *script_hook_add(vek_script_t *script, struct script_hook **list, size_t size)
{
	auto *hook = static_cast<struct script_hook *>(bmalloc(size));
	memset(hook, 0, size);
	hook->script = script;
	calldata_init(&hook->extra);
	link_hook(list, hook);
	return hook;
}

void script_hook_detach(struct script_hook *hook)
{
	__atomic_store_n(&hook->removed, true, __ATOMIC_RELEASE);
	unlink_hook(hook);

	pthread_mutex_lock(&detached_mutex);
	link_hook(&detached, hook);
	__atomic_store_n(&hook->detached, true, __ATOMIC_RELEASE);
	pthread_mutex_unlock(&detached_mutex);
}

void script_hook_hotkey_on_remove(struct script_hook *hook)
{
	auto id = (vek_hotkey_id)calldata_int(&hook->extra, "id");
	if (id != VEK_INVALID_HOTKEY_ID)
		scripting_defer_post(
		    [](void *param) { vek_hotkey_unregister((vek_hotkey_id)(uintptr_t)param); },
		    (void *)(uintptr_t)id);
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

void script_timers_init(struct script_timer_list *list, void (*call)(struct script_timer *))
{
	mutex_init_recursive(&list->mutex);
	list->first = nullptr;
	list->call = call;
}

void script_timers_free(struct script_timer_list *list)
{
	pthread_mutex_destroy(&list->mutex);
	list->first = nullptr;
}

void script_timers_insert(struct script_timer_list *list, struct script_timer *timer)
{
	pthread_mutex_lock(&list->mutex);
	timer->next = list->first;
	timer->prev_next = &list->first;
	if (list->first)
		list->first->prev_next = &timer->next;
	list->first = timer;
	pthread_mutex_unlock(&list->mutex);
}

void script_timers_run(struct script_timer_list *list, uint64_t frame_time)
{
	pthread_mutex_lock(&list->mutex);
	struct script_timer *timer = list->first;
	while (timer) {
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
			list->call(timer);
			timer->last_ts += timer->interval;
		}
		timer = next;
	}
	pthread_mutex_unlock(&list->mutex);
}
