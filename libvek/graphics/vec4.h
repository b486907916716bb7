/*
 * Four-component vector arithmetic on SSE registers. All four lanes carry data, so unlike vec3
 * nothing is reset after an operation, and w counts in dot products, lengths and comparisons.
 * Results are computed in full before they are stored, which lets dst be one of the inputs.
 * vec4_len, vec4_dist and vec4_norm all rest on vec4_dot.
 */
#pragma once

#include "math-defs.h"
#include <xmmintrin.h>

#ifdef __cplusplus
extern "C" {
#endif

struct vec3;
struct matrix4;

struct vec4 {
	/* Three views of the same 16 bytes: ptr[3] is w and also the top lane of m. The __m128 member
	   imposes 16-byte alignment. */
	union {
		struct {
			float x, y, z, w;
		};
		float ptr[4];
		__m128 m;
	};
};

static inline void vec4_zero(struct vec4 *v)
{
	v->m = _mm_setzero_ps();
}

/* The arguments are reversed because _mm_set_ps expects the highest lane first. */
static inline void vec4_set(struct vec4 *dst, float x, float y, float z, float w)
{
	dst->m = _mm_set_ps(w, z, y, x);
}

static inline void vec4_copy(struct vec4 *dst, const struct vec4 *v)
{
	dst->m = v->m;
}

static inline void vec4_add(struct vec4 *dst, const struct vec4 *v1, const struct vec4 *v2)
{
	dst->m = _mm_add_ps(v1->m, v2->m);
}

static inline void vec4_sub(struct vec4 *dst, const struct vec4 *v1, const struct vec4 *v2)
{
	dst->m = _mm_sub_ps(v1->m, v2->m);
}

static inline void vec4_mul(struct vec4 *dst, const struct vec4 *v1, const struct vec4 *v2)
{
	dst->m = _mm_mul_ps(v1->m, v2->m);
}

/* Divides all four lanes, so w of v2 needs to be nonzero as well. */
static inline void vec4_div(struct vec4 *dst, const struct vec4 *v1, const struct vec4 *v2)
{
	dst->m = _mm_div_ps(v1->m, v2->m);
}

/* f is added to w too: a point with w = 1 and f = 2 ends with w = 3. */
static inline void vec4_addf(struct vec4 *dst, const struct vec4 *v, float f)
{
	dst->m = _mm_add_ps(v->m, _mm_set1_ps(f));
}

static inline void vec4_subf(struct vec4 *dst, const struct vec4 *v, float f)
{
	dst->m = _mm_sub_ps(v->m, _mm_set1_ps(f));
}

static inline void vec4_mulf(struct vec4 *dst, const struct vec4 *v, float f)
{
	dst->m = _mm_mul_ps(v->m, _mm_set1_ps(f));
}

static inline void vec4_divf(struct vec4 *dst, const struct vec4 *v, float f)
{
	dst->m = _mm_div_ps(v->m, _mm_set1_ps(f));
}

static inline void vec4_neg(struct vec4 *dst, const struct vec4 *v)
{
	vec4_set(dst, -v->x, -v->y, -v->z, -v->w);
}

/* (1, 2, 3, 1) with itself gives 1 + 4 + 9 + 1 = 15, the last 1 coming from w. */
static inline float vec4_dot(const struct vec4 *v1, const struct vec4 *v2)
{
	return v1->x * v2->x + v1->y * v2->y + v1->z * v2->z + v1->w * v2->w;
}

static inline float vec4_len(const struct vec4 *v)
{
	return sqrtf(vec4_dot(v, v));
}

static inline float vec4_dist(const struct vec4 *v1, const struct vec4 *v2)
{
	struct vec4 temp;
	vec4_sub(&temp, v1, v2);
	return vec4_len(&temp);
}

/* Scales w along with the rest, so (0, 0, 3, 4) becomes (0, 0, 0.6, 0.8). A zero vector gives zero
   rather than a division by zero. */
static inline void vec4_norm(struct vec4 *dst, const struct vec4 *v)
{
	float dot_val = vec4_dot(v, v);
	if (dot_val > 0.0f)
		vec4_divf(dst, v, sqrtf(dot_val));
	else
		vec4_zero(dst);
}

static inline bool vec4_close(const struct vec4 *v1, const struct vec4 *v2, float epsilon)
{
	return close_float(v1->x, v2->x, epsilon) && close_float(v1->y, v2->y, epsilon) &&
	       close_float(v1->z, v2->z, epsilon) && close_float(v1->w, v2->w, epsilon);
}

/* If either operand is NaN in a lane, _mm_min_ps takes that lane from v2. */
static inline void vec4_min(struct vec4 *dst, const struct vec4 *v1, const struct vec4 *v2)
{
	dst->m = _mm_min_ps(v1->m, v2->m);
}

static inline void vec4_minf(struct vec4 *dst, const struct vec4 *v, float f)
{
	dst->m = _mm_min_ps(v->m, _mm_set1_ps(f));
}

static inline void vec4_max(struct vec4 *dst, const struct vec4 *v1, const struct vec4 *v2)
{
	dst->m = _mm_max_ps(v1->m, v2->m);
}

/* A NaN lane in v comes out as f, since _mm_max_ps returns its second operand then. */
static inline void vec4_maxf(struct vec4 *dst, const struct vec4 *v, float f)
{
	dst->m = _mm_max_ps(v->m, _mm_set1_ps(f));
}

static inline void vec4_abs(struct vec4 *dst, const struct vec4 *v)
{
	vec4_set(dst, fabsf(v->x), fabsf(v->y), fabsf(v->z), fabsf(v->w));
}

static inline void vec4_floor(struct vec4 *dst, const struct vec4 *v)
{
	vec4_set(dst, floorf(v->x), floorf(v->y), floorf(v->z), floorf(v->w));
}

static inline void vec4_ceil(struct vec4 *dst, const struct vec4 *v)
{
	vec4_set(dst, ceilf(v->x), ceilf(v->y), ceilf(v->z), ceilf(v->w));
}

EXPORT void vec4_from_vec3(struct vec4 *dst, const struct vec3 *v);
EXPORT void vec4_transform(struct vec4 *dst, const struct vec4 *v, const struct matrix4 *m);

#ifdef __cplusplus
}
#endif
