/*
 * Keeps a table of procedures, each registered under the name in its declaration, and calls them
 * by that name. The handler's mutex guards the table during adding and lookup, but not while a
 * procedure runs. Destroying the handler takes no lock, so no other thread may still be using it.
 */
#include "proc.h"
#include "decl.h"
#include "callback-internal.h"
#include "../util/mutex.h"

#include <pthread.h>

#include <cstring>
#include <vector>

namespace
{

struct proc_entry {
	struct parsed_decl func;
	void *data;
	proc_callback_t callback;
};

} // namespace

struct proc_handler {
	pthread_mutex_t mutex;
	std::vector<proc_entry> procs;
};

// The caller must hold the mutex. The result points into the vector, and a later add may
// invalidate it.
static proc_entry *find_proc(proc_handler_t *handler, const char *name)
{
	for (auto &proc : handler->procs)
		if (strcmp(proc.func.name, name) == 0)
			return &proc;
	return nullptr;
}

proc_handler_t *proc_handler_create(void)
{
	auto *handler = new proc_handler;

	if (mutex_init_recursive(&handler->mutex) != 0) {
		blog(LOG_ERROR, "Couldn't create proc_handler mutex");
		delete handler;
		return nullptr;
	}

	return handler;
}

void proc_handler_destroy(proc_handler_t *handler)
{
	if (!handler)
		return;

	for (auto &proc : handler->procs)
		parsed_decl_free(&proc.func);
	pthread_mutex_destroy(&handler->mutex);
	delete handler;
}

void proc_handler_add(proc_handler_t *handler, const char *decl_string, proc_callback_t proc,
		      void *data)
{
	if (!CALLBACK_PTR_VALID(handler) || !CALLBACK_PTR_VALID(decl_string) ||
	    !CALLBACK_PTR_VALID((void *)proc))
		return;

	struct parsed_decl func = {};
	if (!parse_decl_string(&func, decl_string)) {
		blog(LOG_ERROR, "Function declaration invalid: %s", decl_string);
		return;
	}

	pthread_mutex_lock(&handler->mutex);

	// Checked under the same lock as the insertion, so two threads cannot both add one name. The
	// first registration wins.
	if (find_proc(handler, func.name)) {
		blog(LOG_WARNING, "Procedure '%s' already exists", func.name);
		parsed_decl_free(&func);
	} else {
		// The struct is copied shallowly: the table now owns its name and parameters, so func must
		// not be freed here.
		handler->procs.push_back(proc_entry{func, data, proc});
	}

	pthread_mutex_unlock(&handler->mutex);
}

bool proc_handler_call(proc_handler_t *handler, const char *name, calldata_t *params)
{
	if (!CALLBACK_PTR_VALID(handler) || !CALLBACK_PTR_VALID(name))
		return false;

	proc_callback_t callback = nullptr;
	void *data = nullptr;

	// Both fields are copied out because the entry may move once the lock is released.
	pthread_mutex_lock(&handler->mutex);
	if (proc_entry *proc = find_proc(handler, name)) {
		callback = proc->callback;
		data = proc->data;
	}
	pthread_mutex_unlock(&handler->mutex);

	/* outside the lock: a procedure may call or add others */
	if (!callback)
		return false;

	callback(data, params);
	return true;
}
