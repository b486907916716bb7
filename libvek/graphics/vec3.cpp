/*
 * Vector operations that need the full plane, matrix or vec4 types, which the header only
 * forward-declares.
 */
#include "vec3.h"
#include "vec4.h"
#include "matrix3.h"
#include "matrix4.h"
#include "plane.h"
#include "math-extra.h"

void vec3_from_vec4(struct vec3 *dst, const struct vec4 *v)
{
	vec3_set(dst, v->x, v->y, v->z);
}

// With a unit-length dir this is a signed distance: positive on the side dir points to, 0 on the
// plane.
float vec3_plane_dist(const struct vec3 *v, const struct plane *p)
{
	return vec3_dot(v, &p->dir) - p->dist;
}

// Goes through a vec4 with w = 1; the resulting w is dropped without dividing by it.
void vec3_transform(struct vec3 *dst, const struct vec3 *v, const struct matrix4 *m)
{
	struct vec4 temp;
	vec4_from_vec3(&temp, v);
	vec4_transform(&temp, &temp, m);
	vec3_from_vec4(dst, &temp);
}

void vec3_rotate(struct vec3 *dst, const struct vec3 *v, const struct matrix3 *m)
{
	struct vec3 temp;
	vec3_set(&temp, vec3_dot(v, &m->x), vec3_dot(v, &m->y), vec3_dot(v, &m->z));
	vec3_copy(dst, &temp);
}

// The offset t comes off before the projection onto the axes; swapping the two steps gives another
// point.
void vec3_transform3x4(struct vec3 *dst, const struct vec3 *v, const struct matrix3 *m)
{
	struct vec3 temp;
	vec3_sub(&temp, v, &m->t);
	vec3_set(dst, vec3_dot(&temp, &m->x), vec3_dot(&temp, &m->y), vec3_dot(&temp, &m->z));
}

// With dir (0, 1, 0) and dist 1, a point at y = 3 is 2 away, moves back by 4 and lands at y = -1.
void vec3_mirror(struct vec3 *dst, const struct vec3 *v, const struct plane *p)
{
	struct vec3 temp;
	vec3_mulf(&temp, &p->dir, vec3_plane_dist(v, p) * 2.0f);
	vec3_sub(dst, v, &temp);
}

// Mirrors a direction, so the plane's dist plays no part.
void vec3_mirrorv(struct vec3 *dst, const struct vec3 *v, const struct plane *p)
{
	struct vec3 temp;
	vec3_mulf(&temp, &p->dir, vec3_dot(v, &p->dir) * 2.0f);
	vec3_sub(dst, v, &temp);
}

void vec3_rand(struct vec3 *dst, int positive_only)
{
	/* Drawn one after the other so the order of x, y, z is fixed. */
	float x = rand_float(positive_only);
	float y = rand_float(positive_only);
	float z = rand_float(positive_only);
	vec3_set(dst, x, y, z);
}
