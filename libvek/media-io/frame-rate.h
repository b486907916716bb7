#pragma once

#include "../util/c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A frame rate as a fraction; settings trees store it as an object with
 * "numerator" and "denominator" (or an "option" text). */
struct media_frames_per_second {
	uint32_t numerator;
	uint32_t denominator;
};

#ifdef __cplusplus
}
#endif
