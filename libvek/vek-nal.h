#pragma once

/* Start codes and drop priorities shared by the H.264 and HEVC helpers. */

#include "util/c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

enum vek_nal_priority {
	VEK_NAL_PRIORITY_DISPOSABLE = 0,
	VEK_NAL_PRIORITY_LOW = 1,
	VEK_NAL_PRIORITY_HIGH = 2,
	VEK_NAL_PRIORITY_HIGHEST = 3,
};

/* Position of the next start code (00 00 01, or 00 00 00 01 reported at its
 * first zero) at or after p that has at least one byte after it; end when
 * there is none. */
EXPORT const uint8_t *vek_nal_find_startcode(const uint8_t *p, const uint8_t *end);

#ifdef __cplusplus
}
#endif
