#pragma once

#include "../util/c99defs.h"
#include "../util/bmem.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Named values passed to signals and procedures. The layout is read directly
 * by scripts and plug-ins: one byte buffer of entries, each
 *   [name length incl. zero: size_t][name][data length: size_t][data]
 * closed by a zero name length.
 */
struct calldata {
	uint8_t *stack;
	size_t size;     /* bytes in use, closing zero word included */
	size_t capacity; /* bytes available */
	bool fixed;      /* caller-owned buffer that must not grow */
};

typedef struct calldata calldata_t;

EXPORT void calldata_set_data(calldata_t *data, const char *name, const void *in, size_t new_size);
EXPORT bool calldata_get_data(const calldata_t *data, const char *name, void *out, size_t size);
EXPORT bool calldata_get_string(const calldata_t *data, const char *name, const char **str);

static inline void calldata_init(calldata_t *data)
{
	memset(data, 0, sizeof(*data));
}

/* A caller buffer of at least 8 bytes; the core's own emissions use 128. */
static inline void calldata_init_fixed(calldata_t *data, uint8_t *stack, size_t size)
{
	memset(data, 0, sizeof(*data));
	data->fixed = true;
	if (!stack || size < sizeof(size_t))
		return;
	data->stack = stack;
	data->capacity = size;
	data->size = sizeof(size_t);
	memset(stack, 0, sizeof(size_t));
}

static inline void calldata_clear(calldata_t *data)
{
	if (data->stack) {
		data->size = sizeof(size_t);
		memset(data->stack, 0, sizeof(size_t));
	}
}

static inline void calldata_free(calldata_t *data)
{
	if (!data->fixed)
		bfree(data->stack);
	memset(data, 0, sizeof(*data));
}

/* ------------------------------------------------------------------------- */
/* typed setters: integers 64-bit, floats double, bools one byte, pointers */

static inline void calldata_set_int(calldata_t *data, const char *name, long long val)
{
	calldata_set_data(data, name, &val, sizeof(val));
}

static inline void calldata_set_float(calldata_t *data, const char *name, double val)
{
	calldata_set_data(data, name, &val, sizeof(val));
}

static inline void calldata_set_bool(calldata_t *data, const char *name, bool val)
{
	calldata_set_data(data, name, &val, sizeof(val));
}

static inline void calldata_set_ptr(calldata_t *data, const char *name, void *ptr)
{
	calldata_set_data(data, name, &ptr, sizeof(ptr));
}

/* A null text is stored with data length 0. */
static inline void calldata_set_string(calldata_t *data, const char *name, const char *str)
{
	if (str)
		calldata_set_data(data, name, str, strlen(str) + 1);
	else
		calldata_set_data(data, name, NULL, 0);
}

/* ------------------------------------------------------------------------- */
/* typed getters: true when present with the expected size */

static inline bool calldata_get_int(const calldata_t *data, const char *name, long long *val)
{
	return calldata_get_data(data, name, val, sizeof(*val));
}

static inline bool calldata_get_float(const calldata_t *data, const char *name, double *val)
{
	return calldata_get_data(data, name, val, sizeof(*val));
}

static inline bool calldata_get_bool(const calldata_t *data, const char *name, bool *val)
{
	return calldata_get_data(data, name, val, sizeof(*val));
}

/* p_ptr is the address of a pointer variable of any type. */
static inline bool calldata_get_ptr(const calldata_t *data, const char *name, void *p_ptr)
{
	return calldata_get_data(data, name, p_ptr, sizeof(void *));
}

/* value getters: 0, false or null when absent */

static inline long long calldata_int(const calldata_t *data, const char *name)
{
	long long val = 0;
	calldata_get_int(data, name, &val);
	return val;
}

static inline double calldata_float(const calldata_t *data, const char *name)
{
	double val = 0.0;
	calldata_get_float(data, name, &val);
	return val;
}

static inline bool calldata_bool(const calldata_t *data, const char *name)
{
	bool val = false;
	calldata_get_bool(data, name, &val);
	return val;
}

static inline void *calldata_ptr(const calldata_t *data, const char *name)
{
	void *val = NULL;
	calldata_get_ptr(data, name, &val);
	return val;
}

static inline const char *calldata_string(const calldata_t *data, const char *name)
{
	const char *val = NULL;
	calldata_get_string(data, name, &val);
	return val;
}

#ifdef __cplusplus
}
#endif
