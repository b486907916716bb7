/*
 * Declares the affine frame with its inline copy and identity, and the operations that build,
 * combine, invert and reflect such frames. Results go to dst, the first argument, and the inputs
 * are const.
 */
#pragma once

#include "vec3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* These are used only through pointers here, so callers include the matching headers to fill them
   in. */
struct quat;
struct axisang;
struct matrix4;
struct plane;

/* An affine frame: x, y, z are the axes and t the origin. Four rows of four
 * floats, so it has the memory layout of a matrix4 whose fourth column is 0. */
struct matrix3 {
	struct vec3 x;
	struct vec3 y;
	struct vec3 z;
	struct vec3 t;
};

static inline void matrix3_copy(struct matrix3 *dst, const struct matrix3 *m)
{
	vec3_copy(&dst->x, &m->x);
	vec3_copy(&dst->y, &m->y);
	vec3_copy(&dst->z, &m->z);
	vec3_copy(&dst->t, &m->t);
}

static inline void matrix3_identity(struct matrix3 *dst)
{
	vec3_zero(&dst->x);
	vec3_zero(&dst->y);
	vec3_zero(&dst->z);
	vec3_zero(&dst->t);
	dst->x.x = dst->y.y = dst->z.z = 1.0f;
}

EXPORT void matrix3_from_quat(struct matrix3 *dst, const struct quat *q);
EXPORT void matrix3_from_axisang(struct matrix3 *dst, const struct axisang *aa);
/* The fourth column of m has no place in the result, so a projection does not survive this. */
EXPORT void matrix3_from_matrix4(struct matrix3 *dst, const struct matrix4 *m);

/* dst may be m1 or m2. */
EXPORT void matrix3_mul(struct matrix3 *dst, const struct matrix3 *m1, const struct matrix3 *m2);
EXPORT void matrix3_rotate(struct matrix3 *dst, const struct matrix3 *m, const struct quat *q);
EXPORT void matrix3_rotate_aa(struct matrix3 *dst, const struct matrix3 *m,
			      const struct axisang *aa);
EXPORT void matrix3_scale(struct matrix3 *dst, const struct matrix3 *m, const struct vec3 *v);
EXPORT void matrix3_transpose(struct matrix3 *dst, const struct matrix3 *m);
/* On false, meaning a determinant closer to 0 than 0.0005, dst does not hold an inverse. */
EXPORT bool matrix3_inv(struct matrix3 *dst, const struct matrix3 *m);

EXPORT void matrix3_mirror(struct matrix3 *dst, const struct matrix3 *m, const struct plane *p);
EXPORT void matrix3_mirrorv(struct matrix3 *dst, const struct matrix3 *m, const struct plane *p);

#ifdef __cplusplus
}
#endif
