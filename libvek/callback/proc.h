#pragma once

#include "../util/c99defs.h"
#include "calldata.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Named procedures called with a calldata whose "out" values they fill. */

struct proc_handler;
typedef struct proc_handler proc_handler_t;

typedef void (*proc_callback_t)(void *data, calldata_t *cd);

EXPORT proc_handler_t *proc_handler_create(void);
EXPORT void proc_handler_destroy(proc_handler_t *handler);

EXPORT void proc_handler_add(proc_handler_t *handler, const char *decl_string, proc_callback_t proc,
			     void *data);

/* false when there is no procedure of that name */
EXPORT bool proc_handler_call(proc_handler_t *handler, const char *name, calldata_t *params);

#ifdef __cplusplus
}
#endif
