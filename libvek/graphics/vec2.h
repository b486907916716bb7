/*
 * Scalar arithmetic on pairs of floats, with results written through dst. The arithmetic functions
 * work out both components first and pass them by value to vec2_set, so dst may be the same object
 * as an input. Larger operations build on smaller ones: vec2_dist subtracts into a temporary and
 * takes its length. The functions declared at the end have C linkage and are not inline.
 */
#pragma once

#include "math-defs.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vec2 {
	/* The named fields and the array share storage: ptr[0] is x and ptr[1] is y. */
	union {
		struct {
			float x, y;
		};
		float ptr[2];
	};
};

static inline void vec2_zero(struct vec2 *dst)
{
	dst->x = 0.0f;
	dst->y = 0.0f;
}

static inline void vec2_set(struct vec2 *dst, float x, float y)
{
	dst->x = x;
	dst->y = y;
}

static inline void vec2_copy(struct vec2 *dst, const struct vec2 *v)
{
	dst->x = v->x;
	dst->y = v->y;
}

static inline void vec2_add(struct vec2 *dst, const struct vec2 *v1, const struct vec2 *v2)
{
	vec2_set(dst, v1->x + v2->x, v1->y + v2->y);
}

static inline void vec2_sub(struct vec2 *dst, const struct vec2 *v1, const struct vec2 *v2)
{
	vec2_set(dst, v1->x - v2->x, v1->y - v2->y);
}

static inline void vec2_mul(struct vec2 *dst, const struct vec2 *v1, const struct vec2 *v2)
{
	vec2_set(dst, v1->x * v2->x, v1->y * v2->y);
}

/* Divides component by component, so both components of v2 must be nonzero for a finite result. */
static inline void vec2_div(struct vec2 *dst, const struct vec2 *v1, const struct vec2 *v2)
{
	vec2_set(dst, v1->x / v2->x, v1->y / v2->y);
}

static inline void vec2_addf(struct vec2 *dst, const struct vec2 *v, float f)
{
	vec2_set(dst, v->x + f, v->y + f);
}

static inline void vec2_subf(struct vec2 *dst, const struct vec2 *v, float f)
{
	vec2_set(dst, v->x - f, v->y - f);
}

static inline void vec2_mulf(struct vec2 *dst, const struct vec2 *v, float f)
{
	vec2_set(dst, v->x * f, v->y * f);
}

static inline void vec2_divf(struct vec2 *dst, const struct vec2 *v, float f)
{
	vec2_set(dst, v->x / f, v->y / f);
}

static inline void vec2_neg(struct vec2 *dst, const struct vec2 *v)
{
	vec2_set(dst, -v->x, -v->y);
}

/* (1, 2) and (3, 4) give 3 + 8 = 11; perpendicular vectors give 0. */
static inline float vec2_dot(const struct vec2 *v1, const struct vec2 *v2)
{
	return v1->x * v2->x + v1->y * v2->y;
}

static inline float vec2_len(const struct vec2 *v)
{
	return sqrtf(v->x * v->x + v->y * v->y);
}

static inline float vec2_dist(const struct vec2 *v1, const struct vec2 *v2)
{
	struct vec2 temp;
	vec2_sub(&temp, v1, v2);
	return vec2_len(&temp);
}

/* Caps each component at val: (1, 5) with val 3 gives (1, 3). A NaN component fails the comparison
   and becomes val. */
static inline void vec2_minf(struct vec2 *dst, const struct vec2 *v, float val)
{
	vec2_set(dst, v->x < val ? v->x : val, v->y < val ? v->y : val);
}

static inline void vec2_min(struct vec2 *dst, const struct vec2 *v, const struct vec2 *min_v)
{
	vec2_set(dst, v->x < min_v->x ? v->x : min_v->x, v->y < min_v->y ? v->y : min_v->y);
}

/* Raises each component to at least val: (1, 5) with val 3 gives (3, 5). */
static inline void vec2_maxf(struct vec2 *dst, const struct vec2 *v, float val)
{
	vec2_set(dst, v->x > val ? v->x : val, v->y > val ? v->y : val);
}

static inline void vec2_max(struct vec2 *dst, const struct vec2 *v, const struct vec2 *max_v)
{
	vec2_set(dst, v->x > max_v->x ? v->x : max_v->x, v->y > max_v->y ? v->y : max_v->y);
}

EXPORT void vec2_abs(struct vec2 *dst, const struct vec2 *v);
EXPORT void vec2_floor(struct vec2 *dst, const struct vec2 *v);
EXPORT void vec2_ceil(struct vec2 *dst, const struct vec2 *v);
EXPORT bool vec2_close(const struct vec2 *v1, const struct vec2 *v2, float epsilon);
EXPORT void vec2_norm(struct vec2 *dst, const struct vec2 *v);

#ifdef __cplusplus
}
#endif
