#pragma once

#include "math-defs.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vec2;
struct vec3;

/* Polar triples hold (elevation, heading, distance). */
EXPORT void polar_to_cart(struct vec3 *dst, const struct vec3 *v);
EXPORT void cart_to_polar(struct vec3 *dst, const struct vec3 *v);

/* Polar pairs hold (heading, elevation). */
EXPORT void norm_to_polar(struct vec2 *dst, const struct vec3 *norm);
EXPORT void polar_to_norm(struct vec3 *dst, const struct vec2 *polar);

EXPORT float calc_torquef(float val1, float val2, float torque, float min_adjust, float t);
EXPORT void calc_torque(struct vec3 *dst, const struct vec3 *v1, const struct vec3 *v2,
			float torque, float min_adjust, float t);

/* 0 to 1 when positive_only is non-zero, else -1 to 1. */
EXPORT float rand_float(int positive_only);

#ifdef __cplusplus
}
#endif
