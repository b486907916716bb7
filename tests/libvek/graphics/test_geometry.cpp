/*
 * Checks the plane, box and scalar helpers of the math code, mostly against results that can be
 * worked out by hand. The plane transform tests check a property instead: points of a plane, moved
 * by the same transform, must lie on the moved plane. Within a test, outputs such as t and d are
 * reused from call to call, and some checks rely on the value left or preset before the call, so
 * statements should not be reordered freely.
 */
#include "math-test-util.h"

#include <cstdlib>
#include <vector>

namespace
{

// Stores the corners as given, without sorting them, so a test can also describe a box whose min
// exceeds its max on some axis.
bounds box(float x0, float y0, float z0, float x1, float y1, float z1)
{
	bounds b;
	b.min = v3(x0, y0, z0);
	b.max = v3(x1, y1, z1);
	return b;
}

// Compares all four lanes of each corner, so a stray value in the unused w fails too.
void expect_box(const bounds &got, const bounds &want)
{
	expect_near_all(lanes(got.min.ptr), lanes(want.min.ptr));
	expect_near_all(lanes(got.max.ptr), lanes(want.max.ptr));
}

/* ------------------------------------------------------------------------- */
/* Planes */

TEST(MathPlanes, FromTriangle)
{
	// All three points have z = 2. The edges (1,0,0) and (0,1,0) cross to (0,0,1), and any of the
	// points dotted with that normal gives the distance 2.
	vec3 a = v3(0, 0, 2), b = v3(1, 0, 2), c = v3(0, 1, 2);
	plane p;
	plane_from_tri(&p, &a, &b, &c);
	expect_near_all(lanes(p.dir.ptr), {0, 0, 1, 0});
	EXPECT_NEAR(p.dist, 2.0f, kTol);

	/* Collinear points span no plane. */
	vec3 d = v3(2, 0, 2);
	// The edges are parallel, so their cross product is zero and cannot be normalised. The result
	// must be exact zeros, not NaN.
	plane_from_tri(&p, &a, &b, &d);
	expect_near_all(lanes(p.dir.ptr), {0, 0, 0, 0}, 0.0f);
	EXPECT_EQ(p.dist, 0.0f);
}

TEST(MathPlanes, RayIntersection)
{
	plane p;
	plane_setf(&p, 0, 0, 1, 2);
	// The direction along climbs only 0.00005 per unit, so it would meet z = 2 at t = 40000; it is
	// expected to count as parallel.
	vec3 origin = v3(1, 1, 0), up = v3(0, 0, 1), along = v3(1, 0, 0.00005f);
	float t = -1.0f;

	EXPECT_TRUE(plane_intersection_ray(&p, &origin, &up, &t));
	EXPECT_NEAR(t, 2.0f, kTol);

	// The preset shows that a miss overwrites t with 0.
	t = -1.0f;
	EXPECT_FALSE(plane_intersection_ray(&p, &origin, &along, &t));
	EXPECT_EQ(t, 0.0f);
}

TEST(MathPlanes, LineIntersection)
{
	plane p;
	plane_setf(&p, 0, 0, 1, 1);
	vec3 on1 = v3(0, 0, 1), on2 = v3(5, 5, 1), below = v3(0, 0, 0), above = v3(0, 0, 4),
	     higher = v3(1, 1, 6);
	float t = -1.0f;

	// Both ends lie in the plane, so there is no single crossing. Unlike the ray form, a miss here
	// leaves t untouched.
	EXPECT_FALSE(plane_intersection_line(&p, &on1, &on2, &t));
	EXPECT_EQ(t, -1.0f);

	// t is the fraction of the way from the first point to the second, so an end on the plane
	// gives exactly 1 and a start on it exactly 0.
	EXPECT_TRUE(plane_intersection_line(&p, &below, &on1, &t));
	EXPECT_EQ(t, 1.0f);

	EXPECT_TRUE(plane_intersection_line(&p, &on1, &above, &t));
	EXPECT_EQ(t, 0.0f);

	// From z = 0 to z = 4 the plane z = 1 is a quarter of the way.
	EXPECT_TRUE(plane_intersection_line(&p, &below, &above, &t));
	EXPECT_NEAR(t, 0.25f, kTol);

	// t still holds 0.25, so it is reset to show that this miss does not write it.
	t = -1.0f;
	EXPECT_FALSE(plane_intersection_line(&p, &above, &higher, &t));
	EXPECT_EQ(t, -1.0f);
}

TEST(MathPlanes, InsideBandTests)
{
	plane p;
	plane_setf(&p, 0, 0, 1, 0);
	vec3 a = v3(0, 0, 0.05f), b = v3(1, 0, -0.05f), c = v3(0, 1, 0), far = v3(0, 0, 0.5f);

	// The result is true once some point lies outside the band around the plane, and false when
	// all are within it: 0.05 and -0.05 fit in 0.1, 0.5 does not.
	EXPECT_FALSE(plane_line_inside(&p, &a, &b, 0.1f));
	EXPECT_FALSE(plane_tri_inside(&p, &a, &b, &c, 0.1f));
	EXPECT_TRUE(plane_line_inside(&p, &a, &far, 0.1f));
	EXPECT_TRUE(plane_tri_inside(&p, &a, &b, &far, 0.1f));
	/* A point exactly at the band's edge counts as outside. */
	vec3 edge = v3(0, 0, -0.1f);
	EXPECT_TRUE(plane_line_inside(&p, &a, &edge, 0.1f));
}

/* Points of a plane must land on the transformed plane, the way the same
 * transform moves a box's corners. */
TEST(MathPlanes, TransformCarriesThePlanesPoints)
{
	matrix4 m;
	matrix4_identity(&m);
	axisang turn = aa4(1, 2, 0.5f, 0.9f);
	// The axis must have unit length for a pure rotation; (1, 2, 0.5) is sqrt(5.25), about 2.29,
	// long.
	float len = std::sqrt(1 + 4 + 0.25f);
	turn.x /= len;
	turn.y /= len;
	turn.z /= len;
	// The unequal stretch is the hard part: a normal transformed like an ordinary direction would
	// no longer be perpendicular to the surface, and the point checks below would fail.
	vec3 stretch = v3(2, 0.5f, 3), move = v3(4, -1, 7);
	matrix4_scale(&m, &m, &stretch);
	matrix4_rotate_aa(&m, &m, &turn);
	matrix4_translate3v(&m, &m, &move);

	vec3 a = v3(1, 0, 0), b = v3(0, 2, 0.5f), c = v3(-1, 1, 3);
	plane p, moved;
	plane_from_tri(&p, &a, &b, &c);
	plane_transform(&moved, &p, &m);
	// Plane distances are true lengths only while the normal has unit length.
	EXPECT_NEAR(vec3_len(&moved.dir), 1.0f, kTol);

	for (const vec3 &v : {a, b, c}) {
		vec3 w;
		vec3_transform(&w, &v, &m);
		EXPECT_NEAR(vec3_plane_dist(&w, &moved), 0.0f, 0.001f);
	}

	/* A pure move shifts the plane without turning it. */
	plane ground, lifted;
	plane_setf(&ground, 0, 0, 1, 0);
	matrix4 lift;
	matrix4_identity(&lift);
	// Only the part of the move along the normal changes dist: 0 + 5 = 5. The 3 and 1 slide the
	// plane within itself.
	vec3 up = v3(3, 1, 5);
	matrix4_translate3v(&lift, &lift, &up);
	plane_transform(&lifted, &ground, &lift);
	expect_near_all(lanes(lifted.dir.ptr), {0, 0, 1, 0});
	EXPECT_NEAR(lifted.dist, 5.0f, kTol);
}

TEST(MathPlanes, Transform3x4CarriesThePlanesPoints)
{
	matrix3 f = frame(0.6f, 2, -3, 4);
	vec3 a = v3(1, 0, 0), b = v3(0, 2, 0.5f), c = v3(-1, 1, 3);
	plane p, moved;
	plane_from_tri(&p, &a, &b, &c);
	plane_transform3x4(&moved, &p, &f);

	for (const vec3 &v : {a, b, c}) {
		vec3 w;
		vec3_transform3x4(&w, &v, &f);
		EXPECT_NEAR(vec3_plane_dist(&w, &moved), 0.0f, 0.001f);
	}

	/* Expressed in a frame whose origin sits at z = 5, the ground is at -5. */
	plane ground, local;
	plane_setf(&ground, 0, 0, 1, 0);
	matrix3 raised = frame(0, 0, 0, 5);
	plane_transform3x4(&local, &ground, &raised);
	expect_near_all(lanes(local.dir.ptr), {0, 0, 1, 0});
	EXPECT_NEAR(local.dist, -5.0f, kTol);
}

/* ------------------------------------------------------------------------- */
/* Boxes */

TEST(MathBounds, CornersCentreAndSimpleOps)
{
	// Six different coordinates make a mixed-up axis visible. Each bit of the corner index picks
	// max over min for one axis: 2 raises y alone, 5 raises x and z, 7 raises all three.
	bounds b = box(1, 2, 3, 4, 5, 6);
	vec3 p;

	bounds_get_point(&p, &b, 0);
	expect_near_all(lanes(p.ptr), {1, 2, 3, 0}, 0.0f);
	bounds_get_point(&p, &b, 7);
	expect_near_all(lanes(p.ptr), {4, 5, 6, 0}, 0.0f);
	bounds_get_point(&p, &b, 5);
	expect_near_all(lanes(p.ptr), {4, 2, 6, 0}, 0.0f);
	bounds_get_point(&p, &b, 2);
	expect_near_all(lanes(p.ptr), {1, 5, 3, 0}, 0.0f);
	// Valid indices are 0 to 7. The preset shows that index 9 leaves the output alone.
	p = v3(9, 9, 9);
	bounds_get_point(&p, &b, 9);
	expect_near_all(lanes(p.ptr), {9, 9, 9, 0}, 0.0f);

	bounds_get_center(&p, &b);
	expect_near_all(lanes(p.ptr), {2.5f, 3.5f, 4.5f, 0});

	bounds d;
	vec3 v = v3(1, -1, 2);
	bounds_move(&d, &b, &v);
	expect_box(d, box(2, 1, 5, 5, 4, 8));
	// Each corner is scaled on its own and not sorted again: y runs from 2 x -1 = -2 to 5 x -1 =
	// -5, so min.y ends above max.y.
	bounds_scale(&d, &b, &v);
	expect_box(d, box(1, -2, 6, 4, -5, 12));

	bounds other = box(-1, 3, 0, 2, 9, 5);
	bounds_merge(&d, &b, &other);
	expect_box(d, box(-1, 2, 0, 4, 9, 6));
	vec3 outside = v3(0, 10, 4);
	// Only the axes the point exceeds grow: x down to 0 and y up to 10, while z = 4 is already
	// within 3 to 6.
	bounds_merge_point(&d, &b, &outside);
	expect_box(d, box(0, 2, 3, 4, 10, 6));
}

TEST(MathBounds, TransformTakesAllCorners)
{
	bounds b = box(0, 0, 0, 1, 2, 3), d;
	matrix4 quarter;
	// A quarter turn about z sends (x, y) to (-y, x), so y's 0 to 2 becomes x's -2 to 0. Turning
	// just min and max would leave min.x = 0 above max.x = -2.
	axisang a = aa4(0, 0, 1, kPi / 2);
	matrix4_from_axisang(&quarter, &a);

	bounds_transform(&d, &b, &quarter);
	expect_box(d, box(-2, 0, 0, 0, 1, 3));

	/* The frame form expresses the box in the frame's axes. */
	matrix3 f = frame(kPi / 2, 1, 0, 0);
	// Here (x, y) reads as (y, 1 - x), measured from the frame's origin (1, 0, 0): x spans 0 to 2
	// and y spans 0 to 1.
	bounds_transform3x4(&d, &b, &f);
	expect_box(d, box(0, 0, 0, 2, 1, 3));

	/* In place. */
	bounds_transform(&b, &b, &quarter);
	// Source and destination are the same box, so its corners must be read before the result is
	// written.
	expect_box(b, box(-2, 0, 0, 0, 1, 3));
}

TEST(MathBounds, RayAndLineIntersection)
{
	bounds b = box(-1, -1, -1, 1, 1, 1);
	float t = -1.0f;

	vec3 left = v3(-5, 0, 0), right = v3(1, 0, 0), centre = v3(0, 0, 0);
	// The near face is at x = -1, 4 units from the start at -5.
	EXPECT_TRUE(bounds_intersection_ray(&b, &left, &right, &t));
	EXPECT_NEAR(t, 4.0f, kTol);

	/* From inside the exit distance is reported. */
	EXPECT_TRUE(bounds_intersection_ray(&b, &centre, &right, &t));
	EXPECT_NEAR(t, 1.0f, kTol);

	vec3 beside = v3(-5, 2, 0), behind = v3(5, 0, 0);
	// The first ray passes at y = 2, above the box; the second starts past it and points away.
	EXPECT_FALSE(bounds_intersection_ray(&b, &beside, &right, &t));
	EXPECT_FALSE(bounds_intersection_ray(&b, &behind, &right, &t));

	vec3 diag = v3(1, 1, 0), corner_origin = v3(-3, -3, 0);
	// With a unit direction t is a distance: (-3, -3) to the corner (-1, -1) is 2 x sqrt(2).
	vec3_norm(&diag, &diag);
	EXPECT_TRUE(bounds_intersection_ray(&b, &corner_origin, &diag, &t));
	EXPECT_NEAR(t, 2.0f * std::sqrt(2.0f), kTol);

	/* A degenerate segment never hits; one that reaches the box beyond
	 * its end reports a fraction above 1. */
	EXPECT_FALSE(bounds_intersection_line(&b, &left, &left, &t));
	vec3 short_end = v3(-3, 0, 0);
	// The box is 4 away and the segment 2 long, so t = 4 / 2 = 2. A caller that wants hits within
	// the segment must also check t <= 1.
	EXPECT_TRUE(bounds_intersection_line(&b, &left, &short_end, &t));
	EXPECT_NEAR(t, 2.0f, kTol);
	vec3 long_end = v3(3, 0, 0);
	EXPECT_TRUE(bounds_intersection_line(&b, &left, &long_end, &t));
	EXPECT_NEAR(t, 0.5f, kTol);
}

TEST(MathBounds, BoxesIntersect)
{
	bounds a = box(0, 0, 0, 1, 1, 1), touching = box(1, 0, 0, 2, 1, 1),
	       apart = box(1.1f, 0, 0, 2, 1, 1);

	// Sharing the face x = 1 counts as intersecting. The last argument widens the test: a gap of
	// 0.1 is bridged by 0.2.
	EXPECT_TRUE(bounds_intersects(&a, &touching, 0.0f));
	EXPECT_FALSE(bounds_intersects(&a, &apart, 0.0f));
	EXPECT_TRUE(bounds_intersects(&a, &apart, 0.2f));

	bounds far = box(3, 0, 0, 4, 1, 1);
	matrix4 m;
	matrix4_identity(&m);
	EXPECT_FALSE(bounds_intersects_obb(&a, &far, &m, 0.0f));
	// Moved by 3, the first box covers x = 3 to 4, exactly where far lies.
	vec3 move = v3(3, 0, 0);
	matrix4_translate3v(&m, &m, &move);
	EXPECT_TRUE(bounds_intersects_obb(&a, &far, &m, 0.0f));

	// Seen from a frame whose origin is at x = -3, the first box's 0 to 1 reads as 3 to 4.
	matrix3 ident = frame(0, 0, 0, 0), moved = frame(0, -3, 0, 0);
	EXPECT_FALSE(bounds_intersects_obb3x4(&a, &far, &ident, 0.0f));
	EXPECT_TRUE(bounds_intersects_obb3x4(&a, &far, &moved, 0.0f));

	/* A flattening matrix has no inverse and must not be read as one. */
	matrix4 flat;
	matrix4_identity(&flat);
	flat.z.z = 0.0f;
	// Flattening the unit box gives z = 0 throughout, which coincides with this slab.
	bounds slab = box(0, 0, 0, 1, 1, 0);
	EXPECT_TRUE(bounds_intersects_obb(&a, &slab, &flat, 0.0f));
}

TEST(MathBounds, PlaneRelations)
{
	bounds b = box(0, 0, 0, 2, 2, 2);
	plane mid, below, above, tilted;
	plane_setf(&mid, 0, 0, 1, 1);
	plane_setf(&below, 0, 0, 1, -1);
	plane_setf(&above, 0, 0, 1, 3);
	// The same plane as mid, z = 1, but facing down, so the box's upper half is now the side under
	// it.
	plane_setf(&tilted, 0, 0, -1, -1);

	// Part of the box below the plane is enough, whereas bounds_plane_test needs the plane to cut
	// the box.
	EXPECT_TRUE(bounds_under_plane(&b, &mid));
	EXPECT_FALSE(bounds_under_plane(&b, &below));
	EXPECT_TRUE(bounds_under_plane(&b, &tilted));

	EXPECT_TRUE(bounds_plane_test(&b, &mid));
	EXPECT_FALSE(bounds_plane_test(&b, &below));
	EXPECT_FALSE(bounds_plane_test(&b, &above));

	EXPECT_NEAR(bounds_min_dist(&b, &mid), 0.0f, kTol);
	bounds raised = box(1, 1, 1, 3, 3, 3);
	// The expected values follow the box's lowest reach along the normal, measured from the
	// origin: z = 0 above, z = 1 here.
	EXPECT_NEAR(bounds_min_dist(&raised, &mid), 1.0f, kTol);
}

/* ------------------------------------------------------------------------- */
/* Scalar helpers */

TEST(MathHelpers, TorqueSteps)
{
	// The step is distance x torque x t: 10 x 0.5 x 0.1 = 0.5.
	EXPECT_NEAR(calc_torquef(0, 10, 0.5f, 1, 0.1f), 0.5f, kTol);
	EXPECT_NEAR(calc_torquef(10, 0, 0.5f, 1, 0.1f), 9.5f, kTol);
	/* A small distance still moves by min_adjust x t. */
	EXPECT_NEAR(calc_torquef(0, 10, 0.001f, 1, 0.1f), 0.1f, kTol);
	/* Never past the target, and a close value snaps onto it. */
	EXPECT_EQ(calc_torquef(9.9f, 10, 0.5f, 1, 1), 10.0f);
	// The least step, 1 x 1, is longer than the remaining 0.1, so the result stops at the target.
	EXPECT_EQ(calc_torquef(0.1f, 0, 0.5f, 1, 1), 0.0f);
	EXPECT_EQ(calc_torquef(10.00005f, 10, 0.5f, 1, 0.1f), 10.0f);

	vec3 cur = v3(0, 0, 0), target = v3(10, 0, 0), d;
	calc_torque(&d, &cur, &target, 0.5f, 1, 0.1f);
	expect_near_all(lanes(d.ptr), {0.5f, 0, 0, 0});

	/* Below the target on every axis is not arrived. */
	vec3 diag = v3(10, 10, 10);
	calc_torque(&d, &cur, &diag, 0.5f, 1, 0.1f);
	/* |diff| x torque x t = 0.866 along the diagonal: 0.05 of the way. */
	expect_near_all(lanes(d.ptr), {0.5f, 0.5f, 0.5f, 0});

	// Only 0.005 remains, less than the least step of 0.1, so the result must be the target
	// exactly.
	vec3 near_target = v3(9.995f, 0, 0);
	calc_torque(&d, &near_target, &target, 0.5f, 1, 0.1f);
	expect_near_all(lanes(d.ptr), {10, 0, 0, 0}, 0.0f);
}

TEST(MathHelpers, PolarConversions)
{
	// d starts nonzero to show that it is written; a zero vector has no direction to derive angles
	// from.
	vec3 zero = v3(0, 0, 0), d = v3(1, 1, 1);
	cart_to_polar(&d, &zero);
	expect_near_all(lanes(d.ptr), {0, 0, 0, 0}, 0.0f);

	vec3 x = v3(1, 0, 0);
	cart_to_polar(&d, &x);
	// The lanes hold elevation, angle around the y axis, and length. +x is a quarter turn from +z.
	expect_near_all(lanes(d.ptr), {0, kPi / 2, 1, 0});

	vec3 v = v3(1, 2, 3), polar, back;
	cart_to_polar(&polar, &v);
	polar_to_cart(&back, &polar);
	expect_near_all(lanes(back.ptr), {1, 2, 3, 0});

	vec2 hp;
	vec3 up = v3(0, 1, 0);
	norm_to_polar(&hp, &up);
	// The vec2 form has the opposite order: angle around first, elevation second.
	expect_near_all(lanes(hp), {0, kPi / 2, 0, 0});

	vec2 sideways;
	vec2_set(&sideways, kPi / 2, 0);
	vec3 n = v3(0, 0, 0);
	// The comparison below reads w as well, so it needs a known value.
	n.w = 0.0f;
	polar_to_norm(&n, &sideways);
	expect_near_all(lanes(n.ptr), {1, 0, 0, 0});
}

TEST(MathHelpers, RandomFloatsStayInRangeAndReachBothEnds)
{
	srand(1);
	// Both start beyond the opposite end of the range, so the first draw replaces them.
	float lo = 2, hi = -2;
	for (int i = 0; i < 200000; i++) {
		float r = rand_float(1);
		// ASSERT stops at the first bad draw instead of reporting up to 200000 of them.
		ASSERT_GE(r, 0.0f);
		ASSERT_LE(r, 1.0f);
		lo = std::min(lo, r);
		hi = std::max(hi, r);
	}
	// If draws are even, the chance that none of 200000 falls in the lowest thousandth is about
	// e^-200.
	EXPECT_LT(lo, 0.001f);
	EXPECT_GT(hi, 0.999f);

	lo = 2, hi = -2;
	for (int i = 0; i < 200000; i++) {
		// An argument of 0 widens the range to -1 to 1, so the 0.002 margins below are again a
		// thousandth of it.
		float r = rand_float(0);
		ASSERT_GE(r, -1.0f);
		ASSERT_LE(r, 1.0f);
		lo = std::min(lo, r);
		hi = std::max(hi, r);
	}
	EXPECT_LT(lo, -0.998f);
	EXPECT_GT(hi, 0.998f);

	vec3 v;
	vec3_rand(&v, 1);
	EXPECT_EQ(v.w, 0.0f);
	EXPECT_GE(v.x, 0.0f);
	EXPECT_GE(v.y, 0.0f);
	EXPECT_GE(v.z, 0.0f);
}

} // namespace
