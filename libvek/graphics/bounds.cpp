/*
 * Arithmetic and intersection tests on axis-aligned boxes. The transforms rebuild a box around its
 * eight moved corners, and the oriented-box tests run that in both directions before comparing
 * plain boxes. The line test normalises its segment and hands it to the ray test, while the two
 * plane predicates share one choice of extreme corners.
 */
#include "bounds.h"
#include "matrix3.h"
#include "matrix4.h"
#include "plane.h"

void bounds_move(struct bounds *dst, const struct bounds *b, const struct vec3 *v)
{
	vec3_add(&dst->min, &b->min, v);
	vec3_add(&dst->max, &b->max, v);
}

// Scales about the origin, not the box centre: a 1 to 3 range times 2 becomes 2 to 6.
void bounds_scale(struct bounds *dst, const struct bounds *b, const struct vec3 *v)
{
	vec3_mul(&dst->min, &b->min, v);
	vec3_mul(&dst->max, &b->max, v);
}

void bounds_merge(struct bounds *dst, const struct bounds *b1, const struct bounds *b2)
{
	vec3_min(&dst->min, &b1->min, &b2->min);
	vec3_max(&dst->max, &b1->max, &b2->max);
}

void bounds_merge_point(struct bounds *dst, const struct bounds *b, const struct vec3 *v)
{
	vec3_min(&dst->min, &b->min, v);
	vec3_max(&dst->max, &b->max, v);
}

void bounds_get_point(struct vec3 *dst, const struct bounds *b, unsigned int i)
{
	// An index past the last corner leaves dst untouched. Index 5 gives max x, min y (5 % 4 is 1)
	// and max z.
	if (i > 7)
		return;

	float x = (i >= 4) ? b->max.x : b->min.x;
	float y = ((i % 4) >= 2) ? b->max.y : b->min.y;
	float z = (i & 1) ? b->max.z : b->min.z;
	vec3_set(dst, x, y, z);
}

void bounds_get_center(struct vec3 *dst, const struct bounds *b)
{
	// dst is written before b->min is read again, so it must not be b->min itself.
	vec3_sub(dst, &b->max, &b->min);
	vec3_mulf(dst, dst, 0.5f);
	vec3_add(dst, dst, &b->min);
}

// The result builds up in a local box and reaches dst last, so dst may be b. fn gets the same
// vector as source and target and must tolerate that.
template <typename Matrix, typename Fn>
static void transform_corners(struct bounds *dst, const struct bounds *b, const Matrix *m, Fn fn)
{
	struct bounds src, out;
	bounds_copy(&src, b);

	for (unsigned int i = 0; i < 8; i++) {
		struct vec3 p;
		bounds_get_point(&p, &src, i);
		fn(&p, &p, m);

		// The first corner seeds both ends, so no artificial starting extremes are needed.
		if (i == 0) {
			vec3_copy(&out.min, &p);
			vec3_copy(&out.max, &p);
		} else {
			vec3_min(&out.min, &out.min, &p);
			vec3_max(&out.max, &out.max, &p);
		}
	}
	bounds_copy(dst, &out);
}

void bounds_transform(struct bounds *dst, const struct bounds *b, const struct matrix4 *m)
{
	transform_corners(dst, b, m, vec3_transform);
}

void bounds_transform3x4(struct bounds *dst, const struct bounds *b, const struct matrix3 *m)
{
	transform_corners(dst, b, m, vec3_transform3x4);
}

// Narrows an entry and exit interval axis by axis; t counts multiples of dir and is written only
// on a hit. With x from 2 to 4 and dir x of 1, an origin at 0 gives t = 2; an origin at 3, inside,
// gives the exit at t = 1.
bool bounds_intersection_ray(const struct bounds *b, const struct vec3 *orig,
			     const struct vec3 *dir, float *t)
{
	float t_max = M_INFINITE;
	float t_min = -M_INFINITE;
	struct vec3 center, max_offset, box_offset;

	bounds_get_center(&center, b);
	vec3_sub(&max_offset, &b->max, &center);
	vec3_sub(&box_offset, &center, orig);

	for (int i = 0; i < 3; i++) {
		float e = box_offset.ptr[i];
		float h = max_offset.ptr[i];
		float f = dir->ptr[i];

		// A zero component would divide by zero, so that axis only checks that the origin lies
		// between the two faces.
		if (fabsf(f) > 0.0f) {
			float t1 = (e + h) / f;
			float t2 = (e - h) / f;
			t_min = fmaxf(t_min, fminf(t1, t2));
			t_max = fminf(t_max, fmaxf(t1, t2));
			// Either the slabs do not overlap along the ray, or the box lies wholly behind the
			// origin.
			if (t_max < t_min || t_max < 0.0f)
				return false;
		} else if (-e - h > 0.0f || h - e < 0.0f) {
			/* Parallel to this slab and outside it. */
			return false;
		}
	}

	*t = (t_min > 0.0f) ? t_min : t_max;
	return true;
}

// t is a fraction of the way from p1 to p2 and may exceed 1, since a hit beyond p2 still counts.
bool bounds_intersection_line(const struct bounds *b, const struct vec3 *p1, const struct vec3 *p2,
			      float *t)
{
	struct vec3 dir;
	vec3_sub(&dir, p2, p1);

	float len2 = vec3_dot(&dir, &dir);
	// Written as a negation so that a NaN length is rejected too.
	if (!(len2 > 0.0f))
		return false;
	float len = sqrtf(len2);
	if (len <= TINY_EPSILON)
		return false;

	vec3_divf(&dir, &dir, len);
	if (!bounds_intersection_ray(b, p1, &dir, t))
		return false;

	*t /= len;
	return true;
}

/* Corners with the smallest and the largest projection on the plane normal. */
static void projection_corners(struct vec3 *low, struct vec3 *high, const struct bounds *b,
			       const struct plane *p)
{
	// For a normal of (1, -1, 0) the low corner is min x, max y, min z.
	vec3_set(low, p->dir.x >= 0.0f ? b->min.x : b->max.x,
		 p->dir.y >= 0.0f ? b->min.y : b->max.y, p->dir.z >= 0.0f ? b->min.z : b->max.z);
	vec3_set(high, p->dir.x >= 0.0f ? b->max.x : b->min.x,
		 p->dir.y >= 0.0f ? b->max.y : b->min.y, p->dir.z >= 0.0f ? b->max.z : b->min.z);
}

/* True when the plane passes through the box: neither wholly in front of it
 * nor wholly behind. */
bool bounds_plane_test(const struct bounds *b, const struct plane *p)
{
	struct vec3 low, high;
	projection_corners(&low, &high, b, p);

	// If even the lowest corner is in front, the whole box is. Touching counts as passing through.
	if (vec3_plane_dist(&low, p) > 0.0f)
		return false;
	return vec3_plane_dist(&high, p) >= 0.0f;
}

// Only the lowest corner is tested, so a box that straddles the plane also returns true.
bool bounds_under_plane(const struct bounds *b, const struct plane *p)
{
	struct vec3 low, high;
	projection_corners(&low, &high, b, p);
	return vec3_dot(&low, &p->dir) <= p->dist;
}

// Compares the gap on each axis with epsilon: ranges 0 to 1 and 1.05 to 2 pass with 0.1. At zero,
// touching boxes intersect.
bool bounds_intersects(const struct bounds *b1, const struct bounds *b2, float epsilon)
{
	return ((b1->min.x - b2->max.x) <= epsilon) && ((b2->min.x - b1->max.x) <= epsilon) &&
	       ((b1->min.y - b2->max.y) <= epsilon) && ((b2->min.y - b1->max.y) <= epsilon) &&
	       ((b1->min.z - b2->max.z) <= epsilon) && ((b2->min.z - b1->max.z) <= epsilon);
}

// m carries b1 into the space of b2. Both directions must pass, yet true can still be reported for
// boxes that narrowly miss, because each transformed box is enlarged to fit its corners.
bool bounds_intersects_obb(const struct bounds *b1, const struct bounds *b2,
			   const struct matrix4 *m, float epsilon)
{
	struct bounds b1_to_b2;
	struct matrix4 m_inv;

	bounds_transform(&b1_to_b2, b1, m);
	bool forward = bounds_intersects(&b1_to_b2, b2, epsilon);

	/* A flattening m has no inverse; the forward test is all there is. */
	if (!matrix4_inv(&m_inv, m))
		return forward;

	struct bounds b2_to_b1;
	bounds_transform(&b2_to_b1, b2, &m_inv);
	return bounds_intersects(b1, &b2_to_b1, epsilon) && forward;
}

bool bounds_intersects_obb3x4(const struct bounds *b1, const struct bounds *b2,
			      const struct matrix3 *m, float epsilon)
{
	struct bounds b1_to_b2, b2_to_b1;
	struct matrix3 m_inv;

	// A transpose stands in for the inverse only while the axes of m are orthonormal, so m must
	// not scale or shear.
	matrix3_transpose(&m_inv, m);
	bounds_transform3x4(&b1_to_b2, b1, m);
	bounds_transform3x4(&b2_to_b1, b2, &m_inv);
	return bounds_intersects(b1, &b2_to_b1, epsilon) &&
	       bounds_intersects(&b1_to_b2, b2, epsilon);
}

float bounds_min_dist(const struct bounds *b, const struct plane *p)
{
	struct vec3 center, extent;

	bounds_get_center(&center, b);
	vec3_sub(&extent, &b->max, &b->min);

	// Half the box's extent along the normal: sizes (2, 4, 6) with normal (0, 1, 0) give 2.
	float vec_len =
	    (fabsf(p->dir.x) * extent.x + fabsf(p->dir.y) * extent.y + fabsf(p->dir.z) * extent.z) *
	    0.5f;
	return (vec3_plane_dist(&center, p) + p->dist) - vec_len;
}
