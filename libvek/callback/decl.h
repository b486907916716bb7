#pragma once

#include "../util/c99defs.h"
#include "../util/bmem.h"
#include "../util/darray.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

enum call_param_type {
	DECL_TYPE_VOID = 0,
	DECL_TYPE_INT = 1,
	DECL_TYPE_FLOAT = 2,
	DECL_TYPE_BOOL = 3,
	DECL_TYPE_PTR = 4,
	DECL_TYPE_STRING = 5,
};

#define DECL_PARAM_IN (1 << 0)
#define DECL_PARAM_OUT (1 << 1)

struct parsed_decl_param {
	char *name;
	enum call_param_type type;
	uint32_t flags;
};

/* A declaration such as "void source_volume(ptr source, in out float volume)";
 * a non-void return type adds an out parameter named "return". */
struct parsed_decl {
	char *name;
	const char *decl_string; /* not owned */
	DARRAY(struct parsed_decl_param) params;
};

/* decl must be zeroed by the caller; on failure it is left empty. */
EXPORT bool parse_decl_string(struct parsed_decl *decl, const char *decl_string);

static inline void parsed_decl_free(struct parsed_decl *decl)
{
	for (size_t i = 0; i < decl->params.num; i++)
		bfree(decl->params.array[i].name);
	da_free(decl->params);
	bfree(decl->name);
	memset(decl, 0, sizeof(*decl));
}

#ifdef __cplusplus
}
#endif
