#pragma once

#include "serializer.h"
#include "darray.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Memory writer: every write appends to bytes; the caller owns the state and
 * frees it with array_output_serializer_free. */
struct array_output_state {
	DARRAY(uint8_t) bytes;
};

EXPORT void array_output_serializer_init(struct serializer *s, struct array_output_state *state);
EXPORT void array_output_serializer_free(struct array_output_state *state);

#ifdef __cplusplus
}
#endif
