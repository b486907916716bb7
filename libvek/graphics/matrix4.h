/*
 * Declares the 4 x 4 matrix, its inline copy and identity, and the functions that build, combine
 * and invert such matrices. Transforms are chained by passing the result of one call as m to the
 * next; the plain forms append the new step and the _i forms prepend it.
 */
#pragma once

#include "vec3.h"
#include "vec4.h"
#include "axisang.h"

#ifdef __cplusplus
extern "C" {
#endif

struct matrix3;
struct quat;

/* Row vectors: a point transforms as (x, y, z, 1) x M, the translation lives
 * in row t, and m1 x m2 applies m1 first. */
struct matrix4 {
	/* In an affine matrix the w lanes of x, y and z are 0 and t.w is 1. The product, determinant
	   and inverse use all sixteen values and do not rely on that. */
	struct vec4 x, y, z, t;
};

static inline void matrix4_copy(struct matrix4 *dst, const struct matrix4 *m)
{
	dst->x.m = m->x.m;
	dst->y.m = m->y.m;
	dst->z.m = m->z.m;
	dst->t.m = m->t.m;
}

static inline void matrix4_identity(struct matrix4 *dst)
{
	vec4_zero(&dst->x);
	vec4_zero(&dst->y);
	vec4_zero(&dst->z);
	vec4_zero(&dst->t);
	dst->x.x = dst->y.y = dst->z.z = dst->t.w = 1.0f;
}

EXPORT void matrix4_from_matrix3(struct matrix4 *dst, const struct matrix3 *m);
EXPORT void matrix4_from_quat(struct matrix4 *dst, const struct quat *q);
EXPORT void matrix4_from_axisang(struct matrix4 *dst, const struct axisang *aa);

/* dst may be m1 or m2, and so the transform functions below can update a matrix in place. */
EXPORT void matrix4_mul(struct matrix4 *dst, const struct matrix4 *m1, const struct matrix4 *m2);

EXPORT float matrix4_determinant(const struct matrix4 *m);

EXPORT void matrix4_translate3v(struct matrix4 *dst, const struct matrix4 *m, const struct vec3 *v);
EXPORT void matrix4_translate4v(struct matrix4 *dst, const struct matrix4 *m, const struct vec4 *v);
EXPORT void matrix4_rotate(struct matrix4 *dst, const struct matrix4 *m, const struct quat *q);
EXPORT void matrix4_rotate_aa(struct matrix4 *dst, const struct matrix4 *m,
			      const struct axisang *aa);
EXPORT void matrix4_scale(struct matrix4 *dst, const struct matrix4 *m, const struct vec3 *v);
/* Returns false and leaves dst alone when the determinant is closer to 0 than 0.0005. */
EXPORT bool matrix4_inv(struct matrix4 *dst, const struct matrix4 *m);
EXPORT void matrix4_transpose(struct matrix4 *dst, const struct matrix4 *m);

/* The _i forms put the new transform first: it applies before m. */
EXPORT void matrix4_translate3v_i(struct matrix4 *dst, const struct vec3 *v,
				  const struct matrix4 *m);
EXPORT void matrix4_translate4v_i(struct matrix4 *dst, const struct vec4 *v,
				  const struct matrix4 *m);
EXPORT void matrix4_rotate_i(struct matrix4 *dst, const struct quat *q, const struct matrix4 *m);
EXPORT void matrix4_rotate_aa_i(struct matrix4 *dst, const struct axisang *aa,
				const struct matrix4 *m);
/* Unlike matrix4_scale, this keeps the translation of m unscaled. */
EXPORT void matrix4_scale_i(struct matrix4 *dst, const struct vec3 *v, const struct matrix4 *m);

#ifdef __cplusplus
}
#endif
