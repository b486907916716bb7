#pragma once

#include "../util/c99defs.h"
#include "calldata.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Named signals declared by text. Callbacks run on the emitting thread with
 * the signal's lock held, so one signal's callbacks never run on two threads
 * at once; a callback may connect, disconnect or emit on the same handler.
 */

struct signal_handler;
typedef struct signal_handler signal_handler_t;

typedef void (*signal_callback_t)(void *data, calldata_t *cd);
typedef void (*global_signal_callback_t)(void *data, const char *name, calldata_t *cd);

EXPORT signal_handler_t *signal_handler_create(void);
EXPORT void signal_handler_destroy(signal_handler_t *handler);
/* Another reference to the handler, for a caller that connects to it later
 * from another thread; signal_handler_destroy gives each one back. */
EXPORT void signal_handler_addref(signal_handler_t *handler);

EXPORT bool signal_handler_add(signal_handler_t *handler, const char *signal_decl);

/* Adds every declaration of a null-terminated list, also after a failure. */
static inline bool signal_handler_add_array(signal_handler_t *handler, const char **signal_decls)
{
	bool success = true;
	if (!signal_decls)
		return false;

	while (*signal_decls)
		if (!signal_handler_add(handler, *(signal_decls++)))
			success = false;

	return success;
}

EXPORT void signal_handler_connect(signal_handler_t *handler, const char *signal,
				   signal_callback_t callback, void *data);
/* Always adds a connection, which keeps the handler alive until it is dropped. */
EXPORT void signal_handler_connect_ref(signal_handler_t *handler, const char *signal,
				       signal_callback_t callback, void *data);
EXPORT void signal_handler_disconnect(signal_handler_t *handler, const char *signal,
				      signal_callback_t callback, void *data);

EXPORT void signal_handler_connect_global(signal_handler_t *handler,
					  global_signal_callback_t callback, void *data);
EXPORT void signal_handler_disconnect_global(signal_handler_t *handler,
					     global_signal_callback_t callback, void *data);

/* Removes the callback running on this thread once its emission finishes. */
EXPORT void signal_handler_remove_current(void);

EXPORT void signal_handler_signal(signal_handler_t *handler, const char *signal,
				  calldata_t *params);

#ifdef __cplusplus
}
#endif
