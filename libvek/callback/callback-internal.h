#pragma once

/* Private helpers of the signal, procedure and call-data code. */

#include "../util/base.h"

static inline bool callback_ptr_valid(const void *ptr, const char *name, const char *func)
{
	if (!ptr) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", func, name);
		return false;
	}
	return true;
}

#define CALLBACK_PTR_VALID(ptr) callback_ptr_valid(ptr, #ptr, __func__)
