/*
 * Defines the quaternion type and its componentwise arithmetic on SSE registers, and declares the
 * rotation functions built on it. The same sixteen bytes are seen as named components, as an array
 * or as one register, so a write through one view shows in the others. The componentwise
 * operations do not restore unit length; quat_norm does that where a rotation is needed again.
 */
#pragma once

#include "math-defs.h"
#include "vec3.h"
#include <xmmintrin.h>

#ifdef __cplusplus
extern "C" {
#endif

struct matrix3;
struct matrix4;
struct axisang;

/* w is the scalar part; the identity is (0, 0, 0, 1). */
struct quat {
	union {
		struct {
			float x, y, z, w;
		};
		float ptr[4];
		/* This member gives the whole struct 16-byte alignment, which storage obtained by hand
		   must respect too. */
		__m128 m;
	};
};

static inline void quat_identity(struct quat *q)
{
	q->m = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
}

static inline void quat_set(struct quat *dst, float x, float y, float z, float w)
{
	/* _mm_set_ps takes the highest lane first, hence the reversed order that puts x in ptr[0] and
	   w in ptr[3]. */
	dst->m = _mm_set_ps(w, z, y, x);
}

static inline void quat_copy(struct quat *dst, const struct quat *q)
{
	dst->m = q->m;
}

static inline void quat_add(struct quat *dst, const struct quat *q1, const struct quat *q2)
{
	dst->m = _mm_add_ps(q1->m, q2->m);
}

static inline void quat_sub(struct quat *dst, const struct quat *q1, const struct quat *q2)
{
	dst->m = _mm_sub_ps(q1->m, q2->m);
}

static inline void quat_mulf(struct quat *dst, const struct quat *q, float f)
{
	/* Scales w along with the vector part; quat_exp therefore overwrites w afterwards. */
	dst->m = _mm_mul_ps(q->m, _mm_set1_ps(f));
}

static inline void quat_divf(struct quat *dst, const struct quat *q, float f)
{
	dst->m = _mm_div_ps(q->m, _mm_set1_ps(f));
}

static inline void quat_neg(struct quat *dst, const struct quat *q)
{
	quat_set(dst, -q->x, -q->y, -q->z, -q->w);
}

static inline float quat_dot(const struct quat *q1, const struct quat *q2)
{
	return q1->x * q2->x + q1->y * q2->y + q1->z * q2->z + q1->w * q2->w;
}

static inline float quat_len(const struct quat *q)
{
	return sqrtf(quat_dot(q, q));
}

/* Measures the four numbers, not the rotation: q and -q turn things alike, yet for unit length
   they are 2 apart. */
static inline float quat_dist(const struct quat *q1, const struct quat *q2)
{
	struct quat temp;
	quat_sub(&temp, q1, q2);
	return quat_len(&temp);
}

static inline void quat_norm(struct quat *dst, const struct quat *q)
{
	float dot_val = quat_dot(q, q);
	/* A zero quaternion has no direction to keep and stays zero, which avoids a division by 0; it
	   does not become the identity. */
	if (dot_val > 0.0f)
		quat_divf(dst, q, sqrtf(dot_val));
	else
		dst->m = _mm_setzero_ps();
}

static inline bool quat_close(const struct quat *q1, const struct quat *q2, float epsilon)
{
	return close_float(q1->x, q2->x, epsilon) && close_float(q1->y, q2->y, epsilon) &&
	       close_float(q1->z, q2->z, epsilon) && close_float(q1->w, q2->w, epsilon);
}

EXPORT void quat_mul(struct quat *dst, const struct quat *q1, const struct quat *q2);
EXPORT void quat_from_axisang(struct quat *dst, const struct axisang *aa);
EXPORT void quat_from_matrix3(struct quat *dst, const struct matrix3 *m);
EXPORT void quat_from_matrix4(struct quat *dst, const struct matrix4 *m);
EXPORT void quat_get_dir(struct vec3 *dst, const struct quat *q);
EXPORT void quat_set_look_dir(struct quat *dst, const struct vec3 *dir);
EXPORT void quat_log(struct quat *dst, const struct quat *q);
EXPORT void quat_exp(struct quat *dst, const struct quat *q);
/* t runs from 0 for q1 to 1 for q2. */
EXPORT void quat_interpolate(struct quat *dst, const struct quat *q1, const struct quat *q2,
			     float t);
EXPORT void quat_get_tangent(struct quat *dst, const struct quat *prev, const struct quat *q,
			     const struct quat *next);
EXPORT void quat_interpolate_cubic(struct quat *dst, const struct quat *q1, const struct quat *q2,
				   const struct quat *m1, const struct quat *m2, float t);

#ifdef __cplusplus
}
#endif
