#pragma once

#include "c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The allocator cannot be replaced; kept for callers that still pass one. */
struct base_allocator {
	void *(*malloc)(size_t);
	void *(*realloc)(void *, size_t);
	void (*free)(void *);
};

EXPORT void base_set_allocator(struct base_allocator *defs);

EXPORT void *bmalloc(size_t size);
EXPORT void *brealloc(void *ptr, size_t size);
EXPORT void bfree(void *ptr);
EXPORT int base_get_alignment(void);
EXPORT int32_t bnum_allocs(void);
EXPORT void *bmemdup(const void *ptr, size_t size);

#ifdef __cplusplus
}
#endif
