#include "plane.h"
#include "matrix3.h"
#include "matrix4.h"

void plane_from_tri(struct plane *dst, const struct vec3 *v1, const struct vec3 *v2,
		    const struct vec3 *v3)
{
	struct vec3 temp;
	struct vec3 edge;

	vec3_sub(&temp, v2, v1);
	vec3_sub(&edge, v3, v1);
	vec3_cross(&dst->dir, &temp, &edge);
	vec3_norm(&dst->dir, &dst->dir);
	dst->dist = vec3_dot(v1, &dst->dir);
}

/* A point of the plane: the foot of the origin. */
static void plane_point(struct vec3 *dst, const struct plane *p)
{
	float len2 = vec3_dot(&p->dir, &p->dir);
	if (len2 > 0.0f)
		vec3_mulf(dst, &p->dir, p->dist / len2);
	else
		vec3_zero(dst);
}

/* The result holds exactly the images of the plane's points under
 * vec3_transform, so that planes and bounds move alike. The normal goes
 * through the inverse transpose of the linear part and so stays
 * perpendicular under scaling; translation never turns it. */
void plane_transform(struct plane *dst, const struct plane *p, const struct matrix4 *m)
{
	struct matrix4 linear, inv;
	struct vec3 dir, point;

	plane_point(&point, p);
	vec3_transform(&point, &point, m);

	matrix4_copy(&linear, m);
	vec4_set(&linear.t, 0.0f, 0.0f, 0.0f, 1.0f);
	if (matrix4_inv(&inv, &linear)) {
		struct vec4 n;
		vec4_set(&n, p->dir.x, p->dir.y, p->dir.z, 0.0f);
		vec3_set(&dir, vec4_dot(&inv.x, &n), vec4_dot(&inv.y, &n), vec4_dot(&inv.z, &n));
	} else {
		/* A flattening transform has no inverse: carry the normal as a
		 * direction, which is right for every rotation. */
		struct vec4 n;
		vec4_set(&n, p->dir.x, p->dir.y, p->dir.z, 0.0f);
		vec4_transform(&n, &n, m);
		vec3_from_vec4(&dir, &n);
	}

	vec3_norm(&dst->dir, &dir);
	dst->dist = vec3_dot(&dst->dir, &point);
}

/* As plane_transform, for the frame transform vec3_transform3x4: the frame is
 * orthonormal, so the normal is expressed in its axes like any direction. */
void plane_transform3x4(struct plane *dst, const struct plane *p, const struct matrix3 *m)
{
	struct vec3 dir, point;

	plane_point(&point, p);
	vec3_transform3x4(&point, &point, m);
	vec3_rotate(&dir, &p->dir, m);

	vec3_norm(&dst->dir, &dir);
	dst->dist = vec3_dot(&dst->dir, &point);
}

bool plane_intersection_ray(const struct plane *p, const struct vec3 *orig, const struct vec3 *dir,
			    float *t)
{
	float c = vec3_dot(&p->dir, dir);

	if (fabsf(c) < EPSILON) {
		*t = 0.0f;
		return false;
	}

	*t = (p->dist - vec3_dot(&p->dir, orig)) / c;
	return true;
}

bool plane_intersection_line(const struct plane *p, const struct vec3 *v1, const struct vec3 *v2,
			     float *t)
{
	float p1_dist = vec3_plane_dist(v1, p);
	float p2_dist = vec3_plane_dist(v2, p);

	if (fabsf(p1_dist) > EPSILON && fabsf(p2_dist) <= EPSILON) {
		*t = 1.0f;
		return true;
	}

	if (fabsf(p1_dist) <= EPSILON) {
		if (fabsf(p2_dist) <= EPSILON)
			return false;
		*t = 0.0f;
		return true;
	}

	/* Only a line whose ends lie on opposite sides crosses the plane. */
	if ((p1_dist > 0.0f) != (p2_dist > 0.0f)) {
		float span = fabsf(p1_dist) + fabsf(p2_dist);
		if (span >= EPSILON) {
			*t = fabsf(p1_dist) / span;
			return true;
		}
	}

	return false;
}

static int side_flags(const struct plane *p, const struct vec3 *v, float precision)
{
	float dist = vec3_plane_dist(v, p);
	if (dist >= precision)
		return 2;
	if (dist <= -precision)
		return 1;
	return 0;
}

bool plane_tri_inside(const struct plane *p, const struct vec3 *v1, const struct vec3 *v2,
		      const struct vec3 *v3, float precision)
{
	int sides = side_flags(p, v1, precision) | side_flags(p, v2, precision) |
		    side_flags(p, v3, precision);
	return sides != 0;
}

bool plane_line_inside(const struct plane *p, const struct vec3 *v1, const struct vec3 *v2,
		       float precision)
{
	int sides = side_flags(p, v1, precision) | side_flags(p, v2, precision);
	return sides != 0;
}
