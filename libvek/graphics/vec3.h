/*
 * Three-component vector arithmetic on SSE registers, with a spare fourth lane that has to stay 0.
 * Functions that work on whole registers clear w afterwards, while those that go through vec3_set
 * get the 0 from there. vec3_dot depends on this, and vec3_len, vec3_dist and vec3_norm depend on
 * vec3_dot in turn. Anything that writes m or w directly must restore the zero lane.
 */
#pragma once

#include "math-defs.h"
#include <xmmintrin.h>

#ifdef __cplusplus
extern "C" {
#endif

struct plane;
struct matrix3;
struct matrix4;
struct vec4;

/* Four lanes so that a vec3 moves in one 128-bit load; the fourth lane is
 * always 0, which lets dot products sum all four lanes. */
struct vec3 {
	/* The __m128 member gives the struct 16-byte alignment, which storage for it must respect. */
	union {
		struct {
			float x, y, z, w;
		};
		float ptr[4];
		__m128 m;
	};
};

static inline void vec3_zero(struct vec3 *v)
{
	v->m = _mm_setzero_ps();
}

/* _mm_set_ps takes the highest lane first, so the arguments run backwards to put x in lane 0. */
static inline void vec3_set(struct vec3 *dst, float x, float y, float z)
{
	dst->m = _mm_set_ps(0.0f, z, y, x);
}

static inline void vec3_copy(struct vec3 *dst, const struct vec3 *v)
{
	dst->m = v->m;
	dst->w = 0.0f;
}

static inline void vec3_add(struct vec3 *dst, const struct vec3 *v1, const struct vec3 *v2)
{
	dst->m = _mm_add_ps(v1->m, v2->m);
	dst->w = 0.0f;
}

static inline void vec3_sub(struct vec3 *dst, const struct vec3 *v1, const struct vec3 *v2)
{
	dst->m = _mm_sub_ps(v1->m, v2->m);
	dst->w = 0.0f;
}

static inline void vec3_mul(struct vec3 *dst, const struct vec3 *v1, const struct vec3 *v2)
{
	dst->m = _mm_mul_ps(v1->m, v2->m);
	dst->w = 0.0f;
}

/* Goes by component because a whole-register division would compute 0 / 0 in the fourth lane. */
static inline void vec3_div(struct vec3 *dst, const struct vec3 *v1, const struct vec3 *v2)
{
	vec3_set(dst, v1->x / v2->x, v1->y / v2->y, v1->z / v2->z);
}

/* The broadcast f lands in the fourth lane too, so without the reset w would end up as f. */
static inline void vec3_addf(struct vec3 *dst, const struct vec3 *v, float f)
{
	dst->m = _mm_add_ps(v->m, _mm_set1_ps(f));
	dst->w = 0.0f;
}

static inline void vec3_subf(struct vec3 *dst, const struct vec3 *v, float f)
{
	dst->m = _mm_sub_ps(v->m, _mm_set1_ps(f));
	dst->w = 0.0f;
}

/* The reset matters even though 0 times f is normally 0: an infinite f would leave NaN in w. */
static inline void vec3_mulf(struct vec3 *dst, const struct vec3 *v, float f)
{
	dst->m = _mm_mul_ps(v->m, _mm_set1_ps(f));
	dst->w = 0.0f;
}

static inline void vec3_divf(struct vec3 *dst, const struct vec3 *v, float f)
{
	vec3_set(dst, v->x / f, v->y / f, v->z / f);
}

static inline void vec3_neg(struct vec3 *dst, const struct vec3 *v)
{
	vec3_set(dst, -v->x, -v->y, -v->z);
}

/* Includes w, so a stray value there would distort lengths and distances as well. */
static inline float vec3_dot(const struct vec3 *v1, const struct vec3 *v2)
{
	return v1->x * v2->x + v1->y * v2->y + v1->z * v2->z + v1->w * v2->w;
}

/* All three components are computed before vec3_set stores them, so dst may be v1 or v2. (1, 0, 0)
   with (0, 1, 0) gives (0, 0, 1). */
static inline void vec3_cross(struct vec3 *dst, const struct vec3 *v1, const struct vec3 *v2)
{
	vec3_set(dst, v1->y * v2->z - v1->z * v2->y, v1->z * v2->x - v1->x * v2->z,
		 v1->x * v2->y - v1->y * v2->x);
}

static inline float vec3_len(const struct vec3 *v)
{
	return sqrtf(vec3_dot(v, v));
}

static inline float vec3_dist(const struct vec3 *v1, const struct vec3 *v2)
{
	struct vec3 temp;
	vec3_sub(&temp, v1, v2);
	return vec3_len(&temp);
}

/* A zero vector gives zero here, whereas vec2_norm leaves dst untouched. The squared length is
   tested first, so the square root is taken only when there is something to divide. */
static inline void vec3_norm(struct vec3 *dst, const struct vec3 *v)
{
	float dot_val = vec3_dot(v, v);
	if (dot_val > 0.0f)
		vec3_divf(dst, v, sqrtf(dot_val));
	else
		vec3_zero(dst);
}

/* Compares x, y and z only; w is not looked at. */
static inline bool vec3_close(const struct vec3 *v1, const struct vec3 *v2, float epsilon)
{
	return close_float(v1->x, v2->x, epsilon) && close_float(v1->y, v2->y, epsilon) &&
	       close_float(v1->z, v2->z, epsilon);
}

/* _mm_min_ps yields its second operand when either one is NaN, so the order of v1 and v2 matters
   for such input. */
static inline void vec3_min(struct vec3 *dst, const struct vec3 *v1, const struct vec3 *v2)
{
	dst->m = _mm_min_ps(v1->m, v2->m);
	dst->w = 0.0f;
}

/* A negative f would also win in the fourth lane, hence the reset. */
static inline void vec3_minf(struct vec3 *dst, const struct vec3 *v, float f)
{
	dst->m = _mm_min_ps(v->m, _mm_set1_ps(f));
	dst->w = 0.0f;
}

static inline void vec3_max(struct vec3 *dst, const struct vec3 *v1, const struct vec3 *v2)
{
	dst->m = _mm_max_ps(v1->m, v2->m);
	dst->w = 0.0f;
}

/* Here it is a positive f that would win over the 0 in w. */
static inline void vec3_maxf(struct vec3 *dst, const struct vec3 *v, float f)
{
	dst->m = _mm_max_ps(v->m, _mm_set1_ps(f));
	dst->w = 0.0f;
}

static inline void vec3_abs(struct vec3 *dst, const struct vec3 *v)
{
	vec3_set(dst, fabsf(v->x), fabsf(v->y), fabsf(v->z));
}

static inline void vec3_floor(struct vec3 *dst, const struct vec3 *v)
{
	vec3_set(dst, floorf(v->x), floorf(v->y), floorf(v->z));
}

static inline void vec3_ceil(struct vec3 *dst, const struct vec3 *v)
{
	vec3_set(dst, ceilf(v->x), ceilf(v->y), ceilf(v->z));
}

EXPORT void vec3_from_vec4(struct vec3 *dst, const struct vec4 *v);
EXPORT float vec3_plane_dist(const struct vec3 *v, const struct plane *p);
EXPORT void vec3_transform(struct vec3 *dst, const struct vec3 *v, const struct matrix4 *m);
EXPORT void vec3_rotate(struct vec3 *dst, const struct vec3 *v, const struct matrix3 *m);
EXPORT void vec3_transform3x4(struct vec3 *dst, const struct vec3 *v, const struct matrix3 *m);
EXPORT void vec3_mirror(struct vec3 *dst, const struct vec3 *v, const struct plane *p);
EXPORT void vec3_mirrorv(struct vec3 *dst, const struct vec3 *v, const struct plane *p);
EXPORT void vec3_rand(struct vec3 *dst, int positive_only);

#ifdef __cplusplus
}
#endif
