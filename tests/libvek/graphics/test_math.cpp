/*
 * Checks the vector, matrix and quaternion functions against values worked out by hand and against
 * identities that have to hold between them. The table tests store each calculation as a function
 * that returns a flat set of floats, run it under a trace carrying its name and compare within a
 * tolerance. The other tests cover what a table can't show well, such as aliased arguments, the
 * order of composition and round trips between representations. Throughout, a vector is a row
 * multiplied from the left, so in a product the left matrix acts first and row four holds the
 * translation.
 */
#include "math-test-util.h"

#include <cmath>
#include <functional>
#include <vector>

namespace
{

const float kS45 = 0.70710678f; /* sin and cos of 45 degrees */

/* Row-major 4 x 4 used by several cases: rows 1..4, 5..8, 9..12, 13..16. */
matrix4 counting_matrix()
{
	// The rows are evenly spaced, so row 1 plus row 3 equals twice row 2 and the determinant is 0.
	// The singular cases below rely on that.
	return mat4({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
}

struct VecCase {
	const char *name;
	// Stored as a function so that the calculation runs inside the loop, under the trace that
	// names its case. Unused lanes are returned as 0.
	std::function<Lanes()> compute;
	Lanes expected;
};

TEST(MathVectors, HandComputedTable)
{
	const std::vector<VecCase> cases = {
	    {"vec3_cross x by y",
	     [] {
		     vec3 a = v3(1, 0, 0), b = v3(0, 1, 0), d;
		     vec3_cross(&d, &a, &b);
		     return lanes(d.ptr);
	     },
	     {0, 0, 1, 0}},
	    {"vec3_cross general",
	     [] {
		     // By components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3.
		     vec3 a = v3(1, 2, 3), b = v3(4, 5, 6), d;
		     vec3_cross(&d, &a, &b);
		     return lanes(d.ptr);
	     },
	     {-3, 6, -3, 0}},
	    {"vec3_dot",
	     [] {
		     vec3 a = v3(1, 2, 3), b = v3(4, 5, 6);
		     return Lanes{vec3_dot(&a, &b), 0, 0, 0};
	     },
	     {32, 0, 0, 0}},
	    {"vec3_norm",
	     [] {
		     vec3 a = v3(3, 0, 4), d;
		     vec3_norm(&d, &a);
		     return lanes(d.ptr);
	     },
	     {0.6f, 0, 0.8f, 0}},
	    {"vec3_norm of zero is zero",
	     [] {
		     // The destination starts at 5, so a zero result has to be written and not merely left
		     // over. The two-component version further down behaves differently and keeps its old
		     // content.
		     vec3 a = v3(0, 0, 0), d = v3(5, 5, 5);
		     vec3_norm(&d, &a);
		     return lanes(d.ptr);
	     },
	     {0, 0, 0, 0}},
	    {"vec3_divf keeps the fourth lane 0",
	     [] {
		     // Dividing by zero leaves nothing useful in the first three lanes, so only w is
		     // returned. It must be 0, where dividing all four lanes would give 0/0, which is not
		     // a number.
		     vec3 a = v3(2, 4, 6), d;
		     vec3_divf(&d, &a, 0.0f);
		     return Lanes{0, 0, 0, d.w};
	     },
	     {0, 0, 0, 0}},
	    {"vec2_norm",
	     [] {
		     vec2 a, d;
		     vec2_set(&a, 3, 4);
		     vec2_norm(&d, &a);
		     return lanes(d);
	     },
	     {0.6f, 0.8f, 0, 0}},
	    {"vec2_norm of zero leaves dst",
	     [] {
		     vec2 a, d;
		     vec2_set(&a, 0, 0);
		     // The 7s must survive: for a zero vector vec2_norm does not write its destination.
		     vec2_set(&d, 7, 7);
		     vec2_norm(&d, &a);
		     return lanes(d);
	     },
	     {7, 7, 0, 0}},
	    {"vec2_abs",
	     [] {
		     vec2 a, d;
		     vec2_set(&a, -1.5f, 2);
		     vec2_abs(&d, &a);
		     return lanes(d);
	     },
	     {1.5f, 2, 0, 0}},
	    {"vec2_floor and vec2_ceil",
	     [] {
		     vec2 a, f, c;
		     // A negative half tells rounding down from truncation: -1.5 floors to -2 and its
		     // ceiling is -1.
		     vec2_set(&a, 1.5f, -1.5f);
		     vec2_floor(&f, &a);
		     vec2_ceil(&c, &a);
		     return Lanes{f.x, f.y, c.x, c.y};
	     },
	     {1, -2, 2, -1}},
	    {"vec2_close within and beyond the tolerance",
	     [] {
		     vec2 a, b, c;
		     vec2_set(&a, 1, 1);
		     // Each component of b is off by about 0.00005 and c.x by 0.0002, so the expected 1
		     // and 0 place EPSILON between the two.
		     vec2_set(&b, 1.00005f, 0.99995f);
		     vec2_set(&c, 1.0002f, 1);
		     return Lanes{(float)vec2_close(&a, &b, EPSILON),
				  (float)vec2_close(&a, &c, EPSILON), 0, 0};
	     },
	     {1, 0, 0, 0}},
	    {"vec4_from_vec3 sets w to 1",
	     [] {
		     vec3 a = v3(1, 2, 3);
		     vec4 d;
		     vec4_from_vec3(&d, &a);
		     return lanes(d.ptr);
	     },
	     {1, 2, 3, 1}},
	    {"vec3_from_vec4 clears the fourth lane",
	     [] {
		     vec4 a;
		     vec3 d;
		     vec4_set(&a, 1, 2, 3, 9);
		     vec3_from_vec4(&d, &a);
		     return lanes(d.ptr);
	     },
	     {1, 2, 3, 0}},
	    {"vec4_transform is v times m",
	     [] {
		     vec4 v, d;
		     matrix4 m = counting_matrix();
		     // The first lane is 1*1 + 2*5 + 3*9 + 1*13 = 51, a sum down the first column. The
		     // last term comes from the fourth row and enters because w is 1.
		     vec4_set(&v, 1, 2, 3, 1);
		     vec4_transform(&d, &v, &m);
		     return lanes(d.ptr);
	     },
	     {51, 58, 65, 72}},
	    {"vec3_transform applies the translation row",
	     [] {
		     matrix4 m;
		     vec3 v = v3(1, 2, 3), t = v3(10, 20, 30), d;
		     matrix4_identity(&m);
		     matrix4_translate3v(&m, &m, &t);
		     vec3_transform(&d, &v, &m);
		     return lanes(d.ptr);
	     },
	     {11, 22, 33, 0}},
	    {"vec3_rotate expresses in the frame's axes",
	     [] {
		     // The frame's axes are (0,1,0), (-1,0,0) and (0,0,1), and the result holds the dot
		     // product with each: 0, -1, 0. The origin of 5, 5, 5 must have no influence.
		     matrix3 m = frame(kPi / 2, 5, 5, 5);
		     vec3 v = v3(1, 0, 0), d;
		     vec3_rotate(&d, &v, &m);
		     return lanes(d.ptr);
	     },
	     {0, -1, 0, 0}},
	    {"vec3_transform3x4 subtracts the origin first",
	     [] {
		     matrix3 m = frame(kPi / 2, 1, 2, 3);
		     // Subtracting the origin leaves (1,1,0); its dot products with the axes (0,1,0),
		     // (-1,0,0) and (0,0,1) are 1, -1 and 0.
		     vec3 v = v3(2, 3, 3), d;
		     vec3_transform3x4(&d, &v, &m);
		     return lanes(d.ptr);
	     },
	     {1, -1, 0, 0}},
	    {"vec3_plane_dist",
	     [] {
		     plane p;
		     vec3 v = v3(1, 2, 3);
		     // The normal is the z axis and the distance is 1, so a point at z = 3 lies 3 - 1 = 2
		     // from the plane.
		     plane_setf(&p, 0, 0, 1, 1);
		     return Lanes{vec3_plane_dist(&v, &p), 0, 0, 0};
	     },
	     {2, 0, 0, 0}},
	    {"vec3_mirror reflects the point",
	     [] {
		     plane p;
		     vec3 v = v3(1, 2, 3), d;
		     // The point is moved back by twice its distance to the plane: 3 - 2*2 = -1.
		     plane_setf(&p, 0, 0, 1, 1);
		     vec3_mirror(&d, &v, &p);
		     return lanes(d.ptr);
	     },
	     {1, 2, -1, 0}},
	    {"vec3_mirrorv ignores the distance",
	     [] {
		     plane p;
		     vec3 v = v3(1, 2, 3), d;
		     // For a direction the plane is taken through the origin, so z simply changes sign.
		     plane_setf(&p, 0, 0, 1, 1);
		     vec3_mirrorv(&d, &v, &p);
		     return lanes(d.ptr);
	     },
	     {1, 2, -3, 0}},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		expect_near_all(c.compute(), c.expected);
	}
}

TEST(MathVectors, FourthLaneIsExactlyZeroOrOne)
{
	vec3 a = v3(1, 2, 3);
	vec4 w;
	vec4_from_vec3(&w, &a);
	EXPECT_EQ(w.w, 1.0f);

	// The large w would show up in the result if the conversion copied all four lanes. Exact
	// comparison is used because even a small remainder in this lane would be wrong.
	vec4_set(&w, 4, 5, 6, 123.0f);
	vec3 back;
	vec3_from_vec4(&back, &w);
	EXPECT_EQ(back.w, 0.0f);
}

struct MatCase {
	const char *name;
	std::function<Rows()> compute;
	Rows expected;
};

TEST(MathMatrices, HandComputedTable)
{
	const std::vector<MatCase> cases = {
	    {"matrix4_mul by a column permutation",
	     [] {
		     matrix4 m = counting_matrix(), d;
		     // Swaps columns 1 and 2 as well as 3 and 4, so the first row 1 2 3 4 becomes 2 1 4 3.
		     // Multiplying in the other order would swap rows instead.
		     matrix4 p = mat4({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0});
		     matrix4_mul(&d, &m, &p);
		     return rows(d);
	     },
	     {2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 14, 13, 16, 15}},
	    {"matrix4_transpose",
	     [] {
		     matrix4 m = counting_matrix(), d;
		     matrix4_transpose(&d, &m);
		     return rows(d);
	     },
	     {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}},
	    {"matrix4_inv of a general matrix",
	     [] {
		     // The determinant is 30, so each entry of the inverse is a multiple of 1/30; the
		     // first one, 5/6, is 25/30.
		     matrix4 m = mat4({1, 0, 2, -1, 3, 0, 0, 5, 2, 1, 4, -3, 1, 0, 5, 0}), d;
		     EXPECT_TRUE(matrix4_inv(&d, &m));
		     return rows(d);
	     },
	     {5.f / 6, 1.f / 6, 0, -1.f / 3, -5.f / 2, 1.f / 10, 1, 1.f / 5, -1.f / 6, -1.f / 30, 0,
	      4.f / 15, -1.f / 2, 1.f / 10, 0, 1.f / 5}},
	    {"matrix4_inv at the singular threshold still inverts",
	     [] {
		     // The determinant of this diagonal matrix is 0.0005, the smallest value the tests
		     // expect to be accepted. InverseRefusesNearlySingularAndLeavesDst covers 0.000499,
		     // just below it.
		     matrix4 m = mat4({0.0005f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), d;
		     EXPECT_TRUE(matrix4_inv(&d, &m));
		     return rows(d);
	     },
	     {1.0f / 0.0005f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
	    {"matrix4_from_quat turns x toward y",
	     [] {
		     quat q;
		     // The first row is where the x axis goes: (cos 30, sin 30) = (0.866, 0.5), a turn
		     // toward positive y.
		     axisang a = aa4(0, 0, 1, kPi / 6);
		     quat_from_axisang(&q, &a);
		     matrix4 d;
		     matrix4_from_quat(&d, &q);
		     return rows(d);
	     },
	     {0.8660254f, 0.5f, 0, 0, -0.5f, 0.8660254f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
	    {"matrix4_from_quat of the zero quaternion is the identity",
	     [] {
		     quat q = q4(0, 0, 0, 0);
		     matrix4 d;
		     matrix4_from_quat(&d, &q);
		     return rows(d);
	     },
	     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
	    {"matrix4_from_quat of a non-unit quaternion is still a rotation",
	     [] {
		     // This is the quarter turn about z scaled to length 2. The matrix has to come out as
		     // a pure rotation, so the length must be divided out.
		     quat q = q4(0, 0, 2 * kS45, 2 * kS45);
		     matrix4 d;
		     matrix4_from_quat(&d, &q);
		     return rows(d);
	     },
	     {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
	    {"matrix4_translate4v keeps w",
	     [] {
		     matrix4 m, d;
		     vec4 v;
		     matrix4_identity(&m);
		     vec4_set(&v, 1, 2, 3, 2);
		     matrix4_translate4v(&d, &m, &v);
		     return rows(d);
	     },
	     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 2}},
	    {"matrix4_from_matrix3 sets t.w to 1",
	     [] {
		     matrix3 m = frame(0, 4, 5, 6);
		     matrix4 d;
		     matrix4_from_matrix3(&d, &m);
		     return rows(d);
	     },
	     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}},
	    {"matrix3_from_matrix4 clears the fourth lanes",
	     [] {
		     // The first three values of every row are kept, and the fourth row becomes the origin
		     // of the frame.
		     matrix4 m = counting_matrix();
		     matrix3 d;
		     matrix3_from_matrix4(&d, &m);
		     return rows(d);
	     },
	     {1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0, 13, 14, 15, 0}},
	    {"matrix3_scale scales every row",
	     [] {
		     matrix3 m = frame(0, 1, 1, 1), d;
		     // The factors apply per column, and the origin is scaled along with the axes: (1,1,1)
		     // becomes (2,3,4).
		     vec3 s = v3(2, 3, 4);
		     matrix3_scale(&d, &m, &s);
		     return rows(d);
	     },
	     {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 3, 4, 0}},
	    {"matrix3_transpose inverts an orthonormal frame",
	     [] {
		     // The origin (1,2,3) has the dot products 2, -1 and 3 with the axes, which gives
		     // (-2,1,-3) once negated.
		     matrix3 m = frame(kPi / 2, 1, 2, 3), d;
		     matrix3_transpose(&d, &m);
		     return rows(d);
	     },
	     /* axes (0,1,0), (-1,0,0), (0,0,1); origin -(t . axes) */
	     {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -2, 1, -3, 0}},
	    {"matrix3_mirrorv and matrix3_mirror",
	     [] {
		     matrix3 m = frame(0, 1, 2, 3), a, b;
		     plane p;
		     plane_setf(&p, 0, 0, 1, 1);
		     matrix3_mirrorv(&a, &m, &p);
		     matrix3_mirror(&b, &m, &p);
		     // Packs the affected parts of both results into one set. The z axis is flipped alike
		     // in both; the origin's z goes from 3 to -3 when treated as a direction and to 3 -
		     // 2*2 = -1 when treated as a point.
		     return Rows{a.z.x, a.z.y, a.z.z, a.t.z, b.z.x, b.z.y, b.z.z, b.t.z,
				 a.t.x, a.t.y, b.t.x, b.t.y, 0,     0,     0,     0};
	     },
	     {0, 0, -1, -3, 0, 0, -1, -1, 1, 2, 1, 2, 0, 0, 0, 0}},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		expect_near_all(c.compute(), c.expected);
	}
}

TEST(MathMatrices, DeterminantByCofactors)
{
	// Column two has a single non-zero entry, the 1 in row three. Its minor is -30 and its sign is
	// negative, so the determinant is 30.
	matrix4 general = mat4({1, 0, 2, -1, 3, 0, 0, 5, 2, 1, 4, -3, 1, 0, 5, 0});
	// Nothing stands above the diagonal, so the determinant is 2*3*4*1 = 24 whatever the
	// translation row holds.
	matrix4 diagonal = mat4({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1});
	matrix4 singular = counting_matrix();

	EXPECT_NEAR(matrix4_determinant(&general), 30.0f, kTol);
	EXPECT_NEAR(matrix4_determinant(&diagonal), 24.0f, kTol);
	EXPECT_NEAR(matrix4_determinant(&singular), 0.0f, kTol);
}

TEST(MathMatrices, InverseRefusesNearlySingularAndLeavesDst)
{
	matrix4 m = mat4({0.000499f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
	matrix4 dst = counting_matrix();

	EXPECT_FALSE(matrix4_inv(&dst, &m));
	// Tolerance 0 demands that the refused call left the destination exactly as it was.
	expect_near_all(rows(dst), rows(counting_matrix()), 0.0f);

	matrix4 singular = counting_matrix();
	EXPECT_FALSE(matrix4_inv(&dst, &singular));
}

TEST(MathMatrices, InverseTimesMatrixIsIdentity)
{
	matrix4 m = mat4({1, 0, 2, -1, 3, 0, 0, 5, 2, 1, 4, -3, 1, 0, 5, 0}), inv, prod, ident;
	ASSERT_TRUE(matrix4_inv(&inv, &m));
	matrix4_mul(&prod, &m, &inv);
	matrix4_identity(&ident);
	expect_near_all(rows(prod), rows(ident));
}

TEST(MathMatrices, AliasedDestinationsGiveTheSameResult)
{
	matrix4 m = mat4({1, 0, 2, -1, 3, 0, 0, 5, 2, 1, 4, -3, 1, 0, 5, 0});
	matrix4 separate, aliased;

	// Each function runs first into a separate matrix and then in place. Tolerance 0 asks for the
	// very same values, so an input overwritten before its last use would show.
	matrix4_inv(&separate, &m);
	aliased = m;
	EXPECT_TRUE(matrix4_inv(&aliased, &aliased));
	expect_near_all(rows(aliased), rows(separate), 0.0f);

	matrix4_mul(&separate, &m, &m);
	aliased = m;
	matrix4_mul(&aliased, &aliased, &aliased);
	expect_near_all(rows(aliased), rows(separate), 0.0f);

	matrix4_transpose(&separate, &m);
	aliased = m;
	matrix4_transpose(&aliased, &aliased);
	expect_near_all(rows(aliased), rows(separate), 0.0f);

	matrix3 m1 = frame(0.3f, 1, 2, 3), m2 = frame(-1.1f, -4, 5, 0.5f), sep3;
	matrix3_mul(&sep3, &m1, &m2);
	// Here the destination is the second operand only, which catches code that guards just the
	// first.
	matrix3_mul(&m2, &m1, &m2);
	expect_near_all(rows(m2), rows(sep3), 0.0f);
}

TEST(MathMatrices, ProductAppliesTheFirstMatrixFirst)
{
	matrix4 t, s, ts, st;
	vec3 p = v3(1, 1, 1), out;

	matrix4_identity(&t);
	vec4_set(&t.t, 1, 2, 3, 1);
	matrix4_identity(&s);
	vec3 sv = v3(2, 3, 4);
	matrix4_scale(&s, &s, &sv);

	// Move, then scale: (1,1,1) goes to (2,3,4) and then to (4,9,16). The swapped product below
	// scales first, giving (2,3,4) + (1,2,3) = (3,5,7).
	matrix4_mul(&ts, &t, &s);
	vec3_transform(&out, &p, &ts);
	expect_near_all(lanes(out.ptr), {4, 9, 16, 0});

	matrix4_mul(&st, &s, &t);
	vec3_transform(&out, &p, &st);
	expect_near_all(lanes(out.ptr), {3, 5, 7, 0});
}

TEST(MathMatrices, PlainFormsApplyAfterAndInverseFormsBefore)
{
	matrix4 scale2, m;
	vec3 p = v3(1, 1, 1), out, move = v3(1, 0, 0), two = v3(2, 2, 2);
	matrix4_identity(&scale2);
	matrix4_scale(&scale2, &scale2, &two);

	// The plain form adds its step after the matrix: (1,1,1) is doubled to (2,2,2) and then moved
	// to (3,2,2).
	matrix4_translate3v(&m, &scale2, &move);
	vec3_transform(&out, &p, &m);
	expect_near_all(lanes(out.ptr), {3, 2, 2, 0});

	// The _i form puts its step in front: the point moves to (2,1,1) first and is then doubled to
	// (4,2,2).
	matrix4_translate3v_i(&m, &move, &scale2);
	vec3_transform(&out, &p, &m);
	expect_near_all(lanes(out.ptr), {4, 2, 2, 0});

	vec4 move4;
	// With w set to 1 the vector acts as a position, so the result has to equal that of the
	// three-component form.
	vec4_set(&move4, 1, 0, 0, 1);
	matrix4_translate4v_i(&m, &move4, &scale2);
	vec3_transform(&out, &p, &m);
	expect_near_all(lanes(out.ptr), {4, 2, 2, 0});

	matrix4 moved;
	matrix4_identity(&moved);
	matrix4_translate3v(&moved, &moved, &move);
	matrix4_scale(&m, &moved, &two);
	vec3_transform(&out, &p, &m);
	expect_near_all(lanes(out.ptr), {4, 2, 2, 0});
	matrix4_scale_i(&m, &two, &moved);
	vec3_transform(&out, &p, &m);
	expect_near_all(lanes(out.ptr), {3, 2, 2, 0});

	/* Quarter turn about z after / before the move. */
	axisang a = aa4(0, 0, 1, kPi / 2);
	quat q;
	quat_from_axisang(&q, &a);

	// The point moves to (2,1,1), and a quarter turn takes (x,y) to (-y,x), which gives (-1,2,1).
	matrix4_rotate_aa(&m, &moved, &a);
	vec3_transform(&out, &p, &m);
	expect_near_all(lanes(out.ptr), {-1, 2, 1, 0});
	matrix4_rotate(&m, &moved, &q);
	vec3_transform(&out, &p, &m);
	expect_near_all(lanes(out.ptr), {-1, 2, 1, 0});

	// Turning first gives (-1,1,1), and the move then brings x to 0.
	matrix4_rotate_aa_i(&m, &a, &moved);
	vec3_transform(&out, &p, &m);
	expect_near_all(lanes(out.ptr), {0, 1, 1, 0});
	matrix4_rotate_i(&m, &q, &moved);
	vec3_transform(&out, &p, &m);
	expect_near_all(lanes(out.ptr), {0, 1, 1, 0});
}

TEST(MathMatrices, FrameAndItsTransposeCancel)
{
	matrix3 f = frame(0.7f, 3, -2, 5), ft, prod, ident;
	vec3 p = v3(1.5f, -4, 2.25f), local, back;

	matrix3_transpose(&ft, &f);
	// Expresses the point in the frame; going through the transposed frame afterwards must lead
	// back to the starting point.
	vec3_transform3x4(&local, &p, &f);
	vec3_transform3x4(&back, &local, &ft);
	expect_near_all(lanes(back.ptr), lanes(p.ptr));

	// Multiplying by a frame expresses the left side in it, so a frame times itself is the
	// identity, unlike an ordinary matrix product.
	matrix3_mul(&prod, &f, &f);
	matrix3_identity(&ident);
	expect_near_all(rows(prod), rows(ident));

	matrix3 inv;
	EXPECT_TRUE(matrix3_inv(&inv, &f));
	EXPECT_EQ(inv.t.w, 0.0f);
	/* The general inverse undoes the frame as a matrix4 row transform. */
	matrix4 f4, inv4, check;
	// Both are widened to 4 x 4 with a fourth-row w of 1, so the translations take part in the
	// product and have to cancel too.
	matrix4_from_matrix3(&f4, &f);
	matrix4_from_matrix3(&inv4, &inv);
	matrix4_mul(&check, &f4, &inv4);
	matrix4 id4;
	matrix4_identity(&id4);
	expect_near_all(rows(check), rows(id4));
}

TEST(MathMatrices, Matrix3RotateMatchesRotationFrame)
{
	matrix3 ident, a, b, c;
	matrix3_identity(&ident);
	axisang aa = aa4(0, 0, 1, kPi / 2);
	quat q;
	quat_from_axisang(&q, &aa);

	matrix3_rotate(&a, &ident, &q);
	matrix3_rotate_aa(&b, &ident, &aa);
	matrix3_from_axisang(&c, &aa);
	// The transpose of a rotation frame is its inverse, and it is computed in place here.
	matrix3_transpose(&c, &c);
	/* Multiplying by a frame expresses in it, i.e. applies its inverse. */
	expect_near_all(rows(a), rows(c));
	expect_near_all(rows(b), rows(c));
}

struct QuatCase {
	const char *name;
	std::function<Lanes()> compute;
	Lanes expected;
};

TEST(MathQuaternions, HandComputedTable)
{
	const std::vector<QuatCase> cases = {
	    {"quat_from_axisang quarter turn about z",
	     [] {
		     quat q;
		     // A quaternion holds half the angle: 90 degrees gives the sine and cosine of 45 in z
		     // and w.
		     axisang a = aa4(0, 0, 1, kPi / 2);
		     quat_from_axisang(&q, &a);
		     return lanes(q.ptr);
	     },
	     {0, 0, kS45, kS45}},
	    {"quat_mul i j = k",
	     [] {
		     quat i = q4(1, 0, 0, 0), j = q4(0, 1, 0, 0), d;
		     quat_mul(&d, &i, &j);
		     return lanes(d.ptr);
	     },
	     {0, 0, 1, 0}},
	    {"quat_mul j i = -k",
	     [] {
		     quat i = q4(1, 0, 0, 0), j = q4(0, 1, 0, 0), d;
		     quat_mul(&d, &j, &i);
		     return lanes(d.ptr);
	     },
	     {0, 0, -1, 0}},
	    {"quat_mul two quarter turns make a half turn",
	     [] {
		     // z is twice kS45 squared, or 1, and w is the difference of two equal squares, or 0:
		     // the half turn about z.
		     quat a = q4(0, 0, kS45, kS45), d;
		     quat_mul(&d, &a, &a);
		     return lanes(d.ptr);
	     },
	     {0, 0, 1, 0}},
	    {"axisang_from_quat of the identity",
	     [] {
		     quat q;
		     // The 9s have to be replaced: the identity has no axis, and the result is defined as
		     // all zeros.
		     axisang d = aa4(9, 9, 9, 9);
		     quat_identity(&q);
		     axisang_from_quat(&d, &q);
		     return lanes(d.ptr);
	     },
	     {0, 0, 0, 0}},
	    {"axisang_from_quat normalises the axis",
	     [] {
		     quat q;
		     // The axis has length 2 on the way in and must come back with length 1 while the
		     // angle stays the same.
		     axisang a = aa4(0, 0, 2, kPi / 2), d;
		     quat_from_axisang(&q, &a);
		     axisang_from_quat(&d, &q);
		     return lanes(d.ptr);
	     },
	     {0, 0, 1, kPi / 2}},
	    {"quat_get_dir of the identity",
	     [] {
		     quat q;
		     vec3 d;
		     quat_identity(&q);
		     quat_get_dir(&d, &q);
		     return lanes(d.ptr);
	     },
	     {0, 0, 1, 0}},
	    {"quat_log of a quarter turn",
	     [] {
		     // The logarithm is the axis scaled by half the angle, here 45 degrees or pi / 4 along
		     // z, with w equal to 0.
		     quat q = q4(0, 0, kS45, kS45), d;
		     quat_log(&d, &q);
		     return lanes(d.ptr);
	     },
	     {0, 0, kPi / 4, 0}},
	    {"quat_exp undoes quat_log",
	     [] {
		     quat v = q4(0, 0, kPi / 4, 0), d;
		     quat_exp(&d, &v);
		     return lanes(d.ptr);
	     },
	     {0, 0, kS45, kS45}},
	    {"quat_log of the identity is zero",
	     [] {
		     quat q, d;
		     quat_identity(&q);
		     quat_log(&d, &q);
		     return lanes(d.ptr);
	     },
	     {0, 0, 0, 0}},
	    {"quat_exp of zero is the identity",
	     [] {
		     quat v = q4(0, 0, 0, 0), d;
		     quat_exp(&d, &v);
		     return lanes(d.ptr);
	     },
	     {0, 0, 0, 1}},
	    {"quat_interpolate halfway to a quarter turn",
	     [] {
		     quat a, b = q4(0, 0, kS45, kS45), d;
		     quat_identity(&a);
		     // Halfway to 90 degrees is a turn of 45, so z and w are the sine and cosine of 22.5
		     // degrees.
		     quat_interpolate(&d, &a, &b, 0.5f);
		     return lanes(d.ptr);
	     },
	     {0, 0, 0.38268343f, 0.92387953f}},
	    {"quat_interpolate of equal quaternions is the linear blend",
	     [] {
		     // Equal inputs have no angle between them, and spherical weights would divide by its
		     // sine, which is 0. The result has to be the input and not an invalid number.
		     quat a = q4(0.1f, 0.2f, 0.3f, 0.9273618f), d;
		     quat_interpolate(&d, &a, &a, 0.3f);
		     return lanes(d.ptr);
	     },
	     {0.1f, 0.2f, 0.3f, 0.9273618f}},
	    {"quat_interpolate_cubic of one quaternion is that quaternion",
	     [] {
		     quat a = q4(0, 0, kS45, kS45), d;
		     quat_interpolate_cubic(&d, &a, &a, &a, &a, 0.25f);
		     return lanes(d.ptr);
	     },
	     {0, 0, kS45, kS45}},
	    {"quat_get_tangent",
	     [] {
		     // The result is half the difference between next and prev: (2,2,2,1) / 2. The middle
		     // quaternion drops out, which is why its values are unrelated to the others.
		     quat prev = q4(0, 0, 0, 1), q = q4(1, 2, 3, 4), next = q4(2, 2, 2, 2), d;
		     quat_get_tangent(&d, &prev, &q, &next);
		     return lanes(d.ptr);
	     },
	     {1, 1, 1, 0.5f}},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		expect_near_all(c.compute(), c.expected);
	}
}

/* q and -q are the same rotation. */
void expect_same_rotation(const quat &got, const quat &want)
{
	// A negative dot product means the two have opposite signs overall, so one is flipped before
	// the lanes are compared.
	float sign = quat_dot(&got, &want) < 0.0f ? -1.0f : 1.0f;
	quat flipped;
	quat_mulf(&flipped, &got, sign);
	expect_near_all(lanes(flipped.ptr), lanes(want.ptr));
}

TEST(MathQuaternions, MatrixRoundTripIncludingHalfTurns)
{
	// Half turns are the difficult inputs: w is 0 and the rotation part's diagonal sums to -1, so
	// the axis can't be found by dividing by w. They cover each main axis and some mixed ones, and
	// the last entry is a turn by nothing.
	const std::vector<axisang> rotations = {
	    aa4(0, 0, 1, 0.4f), aa4(1, 2, 3, 1.2f),     aa4(1, 0, 0, kPi),
	    aa4(0, 1, 0, kPi),  aa4(0, 0, 1, kPi),      aa4(1, 1, 0, kPi),
	    aa4(0, 1, 1, kPi),  aa4(-2, 1, 0.5f, 2.9f), aa4(0, 0, 1, 0),
	};

	// Taken by value, because the axis is scaled to unit length in place. None of the listed axes
	// is zero, so the division is defined.
	for (auto a : rotations) {
		SCOPED_TRACE(testing::Message()
			     << a.x << "," << a.y << "," << a.z << " by " << a.w);
		float len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
		a.x /= len;
		a.y /= len;
		a.z /= len;

		quat q, back;
		quat_from_axisang(&q, &a);

		matrix4 m4;
		matrix4_from_quat(&m4, &q);
		quat_from_matrix4(&back, &m4);
		expect_same_rotation(back, q);

		matrix3 m3;
		matrix3_from_quat(&m3, &q);
		quat_from_matrix3(&back, &m3);
		expect_same_rotation(back, q);
	}
}

TEST(MathQuaternions, LookDirectionTurnsForwardOntoTheDirection)
{
	// Includes the forward direction itself, its exact opposite, straight up and down, and several
	// vectors that are not of unit length.
	const std::vector<vec3> dirs = {v3(0, 0, -1), v3(-1, 0, 0), v3(1, 0, 0),  v3(0, 0, 5),
					v3(0, 1, 0),  v3(0, -2, 0), v3(1, 1, -1), v3(-3, -2, 4)};

	for (const auto &dir : dirs) {
		SCOPED_TRACE(testing::Message() << dir.x << "," << dir.y << "," << dir.z);
		quat q;
		matrix4 m;
		vec3 forward = v3(0, 0, -1), got, want;

		quat_set_look_dir(&q, &dir);
		matrix4_from_quat(&m, &q);
		vec3_transform(&got, &forward, &m);
		// The rotation keeps the unit length of forward, so the target direction has to be
		// normalised before comparing.
		vec3_norm(&want, &dir);
		expect_near_all(lanes(got.ptr), lanes(want.ptr));
	}

	quat q;
	// A zero vector has no direction, and the result must then be exactly the identity rotation.
	vec3 zero = v3(0, 0, 0);
	quat_set_look_dir(&q, &zero);
	expect_near_all(lanes(q.ptr), {0, 0, 0, 1}, 0.0f);
}

} // namespace
