#pragma once

/* The header every source, output, encoder and service starts with, and the
 * reference record shared by an object and its weak references. Private to
 * the core; the functions are exported so that tests can build objects. */

#include "util/c99defs.h"
#include "util/darray.h"
#include "vek-core.h"

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

struct vek_weak_object {
	volatile int32_t refs;
	volatile int32_t weak_refs;
	void *object;
};

typedef void (*vek_destroy_cb)(void *obj);

struct vek_context_data {
	char *name;
	void *data;
	vek_data_t *settings;
	signal_handler_t *signals;
	proc_handler_t *procs;
	enum vek_obj_type type;

	struct vek_weak_object *control;
	vek_destroy_cb destroy;

	DARRAY(size_t) hotkeys;
	DARRAY(size_t) hotkey_pairs;
	vek_data_t *hotkey_data;

	DARRAY(char *) rename_cache;
	pthread_mutex_t rename_cache_mutex;

	pthread_mutex_t *mutex;
	struct vek_context_data *next;
	struct vek_context_data **prev_next;

	bool private_;
};

EXPORT bool context_data_init(struct vek_context_data *context, enum vek_obj_type type,
			      vek_data_t *settings, const char *name, vek_data_t *hotkey_data,
			      bool private_);
EXPORT void context_init_control(struct vek_context_data *context, void *object,
				 vek_destroy_cb destroy);
/* One more strong reference; the caller holds one already. */
EXPORT void context_data_addref(struct vek_context_data *context);
EXPORT void context_data_free(struct vek_context_data *context);
EXPORT void context_data_insert(struct vek_context_data *context, pthread_mutex_t *mutex,
				void *first);
EXPORT void context_data_remove(struct vek_context_data *context);
EXPORT void context_data_setname(struct vek_context_data *context, const char *name);
EXPORT void context_data_wait(struct vek_context_data *context);

#ifdef __cplusplus
}
#endif
