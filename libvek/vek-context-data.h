#pragma once

#include "util/c99defs.h"

/* Only the start of the header that every source, output, encoder and service
 * carries: the property code needs the instance data of an object. The core
 * context adds the remaining fields after these two. */

#ifdef __cplusplus
extern "C" {
#endif

struct vek_context_data {
	char *name;
	void *data;
};

/* The instance data that the object's kind created; null for null. */
EXPORT void *vek_obj_get_data(void *obj);

#ifdef __cplusplus
}
#endif
