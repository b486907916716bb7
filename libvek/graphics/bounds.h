/*
 * The box type and the operations on it. Results go through a leading dst pointer, while
 * predicates return bool and may fill a trailing t. The inline helpers need only the vector
 * header; the rest are exported with C linkage.
 */
#pragma once

#include "vec3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pointers are all this header uses of these types, so their headers are left to the callers. */
struct plane;
struct matrix3;
struct matrix4;

/* An axis-aligned box. Corner i (0 to 7) takes x from max when i >= 4, y from
 * max when (i mod 4) >= 2 and z from max when i is odd. */
struct bounds {
	/* The tests expect min to be no greater than max on each axis; nothing here enforces it. */
	struct vec3 min, max;
};

/* Gives a single point at the origin, not an empty box: merging a 2 to 3 range into it yields 0 to
   3. */
static inline void bounds_zero(struct bounds *dst)
{
	vec3_zero(&dst->min);
	vec3_zero(&dst->max);
}

static inline void bounds_copy(struct bounds *dst, const struct bounds *b)
{
	vec3_copy(&dst->min, &b->min);
	vec3_copy(&dst->max, &b->max);
}

EXPORT void bounds_move(struct bounds *dst, const struct bounds *b, const struct vec3 *v);
EXPORT void bounds_scale(struct bounds *dst, const struct bounds *b, const struct vec3 *v);
EXPORT void bounds_merge(struct bounds *dst, const struct bounds *b1, const struct bounds *b2);
EXPORT void bounds_merge_point(struct bounds *dst, const struct bounds *b, const struct vec3 *v);
EXPORT void bounds_get_point(struct vec3 *dst, const struct bounds *b, unsigned int i);
EXPORT void bounds_get_center(struct vec3 *dst, const struct bounds *b);

EXPORT void bounds_transform(struct bounds *dst, const struct bounds *b, const struct matrix4 *m);
EXPORT void bounds_transform3x4(struct bounds *dst, const struct bounds *b,
				const struct matrix3 *m);

/* t is left unwritten when the result is false, here and in the line version. */
EXPORT bool bounds_intersection_ray(const struct bounds *b, const struct vec3 *orig,
				    const struct vec3 *dir, float *t);
EXPORT bool bounds_intersection_line(const struct bounds *b, const struct vec3 *p1,
				     const struct vec3 *p2, float *t);

EXPORT bool bounds_plane_test(const struct bounds *b, const struct plane *p);
EXPORT bool bounds_under_plane(const struct bounds *b, const struct plane *p);

EXPORT bool bounds_intersects(const struct bounds *b1, const struct bounds *b2, float epsilon);
EXPORT bool bounds_intersects_obb(const struct bounds *b1, const struct bounds *b2,
				  const struct matrix4 *m, float epsilon);
EXPORT bool bounds_intersects_obb3x4(const struct bounds *b1, const struct bounds *b2,
				     const struct matrix3 *m, float epsilon);

EXPORT float bounds_min_dist(const struct bounds *b, const struct plane *p);

#ifdef __cplusplus
}
#endif
