/*
 * Describes a plane by a normal and a distance, with inline setters that store both exactly as
 * given. Distances measured against it are true lengths only while dir has unit length, which a
 * caller of the setters must see to.
 */
#pragma once

#include "vec3.h"

#ifdef __cplusplus
extern "C" {
#endif

struct matrix3;
struct matrix4;

/* The points p with p . dir = dist; the signed distance of a point is
 * p . dir - dist, positive on the side dir points to. */
struct plane {
	struct vec3 dir;
	float dist;
};

static inline void plane_copy(struct plane *dst, const struct plane *p)
{
	vec3_copy(&dst->dir, &p->dir);
	dst->dist = p->dist;
}

static inline void plane_set(struct plane *dst, const struct vec3 *dir, float dist)
{
	vec3_copy(&dst->dir, dir);
	dst->dist = dist;
}

/* The plane is a x + b y + c z = d, with d on the right-hand side: (0, 1, 0, 3) is y = 3. */
static inline void plane_setf(struct plane *dst, float a, float b, float c, float d)
{
	vec3_set(&dst->dir, a, b, c);
	dst->dist = d;
}

EXPORT void plane_from_tri(struct plane *dst, const struct vec3 *v1, const struct vec3 *v2,
			   const struct vec3 *v3);

EXPORT void plane_transform(struct plane *dst, const struct plane *p, const struct matrix4 *m);
EXPORT void plane_transform3x4(struct plane *dst, const struct plane *p, const struct matrix3 *m);

EXPORT bool plane_intersection_ray(const struct plane *p, const struct vec3 *orig,
				   const struct vec3 *dir, float *t);
/* t is written only when the result is true, whereas the ray test stores 0 on failure. */
EXPORT bool plane_intersection_line(const struct plane *p, const struct vec3 *v1,
				    const struct vec3 *v2, float *t);

EXPORT bool plane_tri_inside(const struct plane *p, const struct vec3 *v1, const struct vec3 *v2,
			     const struct vec3 *v3, float precision);
EXPORT bool plane_line_inside(const struct plane *p, const struct vec3 *v1, const struct vec3 *v2,
			      float precision);

#ifdef __cplusplus
}
#endif
