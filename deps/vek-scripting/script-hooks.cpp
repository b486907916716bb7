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
	pthread_mutex_unlock(&detached_mutex);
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
