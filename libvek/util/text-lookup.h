#pragma once

#include "c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Locale texts by key, read from files of key="text" lines. Keys match
 * without regard to ASCII case; a file added later replaces the texts it
 * defines. Filled once, then read from any thread. */

struct text_lookup;
typedef struct text_lookup text_lookup_t;

EXPORT text_lookup_t *text_lookup_create(const char *path);
EXPORT bool text_lookup_add(text_lookup_t *lookup, const char *path);
EXPORT void text_lookup_destroy(text_lookup_t *lookup);

/* The text stays owned by the lookup, valid until it is destroyed or the key
 * is loaded again. */
EXPORT bool text_lookup_getstr(text_lookup_t *lookup, const char *lookup_val, const char **out);

#ifdef __cplusplus
}
#endif
