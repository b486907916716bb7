/*
 * Implements 4 x 4 matrix arithmetic on SSE rows: conversion from frames and rotations, product,
 * determinant, inverse and transpose. The translate, rotate and scale functions all work alike:
 * they build a temporary matrix for the one change and multiply it with m, on the right in the
 * plain forms and on the left in the _i forms. The inverse and the determinant share the minor
 * helpers.
 */
#include "matrix4.h"
#include "matrix3.h"
#include "quat.h"

/* Smallest determinant that still counts as invertible. */
static const float singular_det = 0.0005f;

void matrix4_from_matrix3(struct matrix4 *dst, const struct matrix3 *m)
{
	// The fourth lanes of the axes are copied as they are, so they must be 0 for an affine result.
	// t.w has to be 1, or the product of two such matrices would lose the translation of the
	// second.
	dst->x.m = m->x.m;
	dst->y.m = m->y.m;
	dst->z.m = m->z.m;
	dst->t.m = m->t.m;
	dst->t.w = 1.0f;
}

/* A quaternion that is not unit length still yields a pure rotation and the
 * zero quaternion the identity. */
static void quat_rotation_rows(const struct quat *q, float rows[3][3])
{
	float norm = quat_dot(q, q);
	// Dividing by the squared length removes the scale of q. For (0, 0, 1, 1), norm is 2 and s is
	// 1, so zz = wz = 1 and the first row is (0, 1, 0): a quarter turn taking x to y. Its unit
	// form gives the same, with s = 2.
	float s = (norm > 0.0f) ? (2.0f / norm) : 0.0f;

	float xx = q->x * q->x * s;
	float yy = q->y * q->y * s;
	float zz = q->z * q->z * s;
	float xy = q->x * q->y * s;
	float xz = q->x * q->z * s;
	float yz = q->y * q->z * s;
	float wx = q->w * q->x * s;
	float wy = q->w * q->y * s;
	float wz = q->w * q->z * s;

	rows[0][0] = 1.0f - (yy + zz);
	rows[0][1] = xy + wz;
	rows[0][2] = xz - wy;

	rows[1][0] = xy - wz;
	rows[1][1] = 1.0f - (xx + zz);
	rows[1][2] = yz + wx;

	rows[2][0] = xz + wy;
	rows[2][1] = yz - wx;
	rows[2][2] = 1.0f - (xx + yy);
}

void matrix4_from_quat(struct matrix4 *dst, const struct quat *q)
{
	float r[3][3];
	quat_rotation_rows(q, r);

	vec4_set(&dst->x, r[0][0], r[0][1], r[0][2], 0.0f);
	vec4_set(&dst->y, r[1][0], r[1][1], r[1][2], 0.0f);
	vec4_set(&dst->z, r[2][0], r[2][1], r[2][2], 0.0f);
	vec4_set(&dst->t, 0.0f, 0.0f, 0.0f, 1.0f);
}

void matrix4_from_axisang(struct matrix4 *dst, const struct axisang *aa)
{
	struct quat q;
	quat_from_axisang(&q, aa);
	matrix4_from_quat(dst, &q);
}

static inline void row_times_matrix(struct vec4 *dst, const struct vec4 *row,
				    const struct matrix4 *m)
{
	// The result is the sum of the rows of m, each weighted by one component of row. Four
	// broadcasts and multiplies replace sixteen scalar products.
	__m128 r = _mm_mul_ps(_mm_set1_ps(row->x), m->x.m);
	r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(row->y), m->y.m));
	r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(row->z), m->z.m));
	r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(row->w), m->t.m));
	dst->m = r;
}

void matrix4_mul(struct matrix4 *dst, const struct matrix4 *m1, const struct matrix4 *m2)
{
	// Every result row reads all of m2, so writing to dst directly would spoil the later rows when
	// dst is m2.
	struct matrix4 out;

	row_times_matrix(&out.x, &m1->x, m2);
	row_times_matrix(&out.y, &m1->y, m2);
	row_times_matrix(&out.z, &m1->z, m2);
	row_times_matrix(&out.t, &m1->t, m2);
	matrix4_copy(dst, &out);
}

// Expands along the first row. The nine values lie row by row, so entry (row, column) is m[3 * row
// + column].
static inline float get_3x3_determinant(const float *m)
{
	return (m[0] * ((m[4] * m[8]) - (m[7] * m[5]))) - (m[1] * ((m[3] * m[8]) - (m[6] * m[5]))) +
	       (m[2] * ((m[3] * m[7]) - (m[6] * m[4])));
}

static inline const float *elem(const struct matrix4 *m, int r)
{
	return (r == 0) ? m->x.ptr : (r == 1) ? m->y.ptr : (r == 2) ? m->z.ptr : m->t.ptr;
}

/* The 3 x 3 minor of m without row r and column c, row by row. */
static void get_3x3_submatrix(float *dst, const struct matrix4 *m, int r, int c)
{
	int i = 0;
	for (int row = 0; row < 4; row++) {
		if (row == r)
			continue;
		const float *src = elem(m, row);
		for (int col = 0; col < 4; col++) {
			if (col != c)
				dst[i++] = src[col];
		}
	}
}

float matrix4_determinant(const struct matrix4 *m)
{
	const float *row0 = m->x.ptr;
	float minor[9];
	float result = 0.0f;
	float sign = 1.0f;

	// Expands along row x, with signs +, -, +, -. For a diagonal of 2, 3, 4, 1 only c = 0
	// contributes: 2 times the minor 12 gives 24.
	for (int c = 0; c < 4; c++) {
		get_3x3_submatrix(minor, m, 0, c);
		result += sign * row0[c] * get_3x3_determinant(minor);
		sign = -sign;
	}
	return result;
}

/* T: identity with row t = v. */
static void translation(struct matrix4 *dst, const struct vec4 *v)
{
	matrix4_identity(dst);
	vec4_copy(&dst->t, v);
}

/* S: diagonal (v.x, v.y, v.z, 1). */
static void scaling(struct matrix4 *dst, const struct vec3 *v)
{
	vec4_set(&dst->x, v->x, 0.0f, 0.0f, 0.0f);
	vec4_set(&dst->y, 0.0f, v->y, 0.0f, 0.0f);
	vec4_set(&dst->z, 0.0f, 0.0f, v->z, 0.0f);
	vec4_set(&dst->t, 0.0f, 0.0f, 0.0f, 1.0f);
}

void matrix4_translate3v(struct matrix4 *dst, const struct matrix4 *m, const struct vec3 *v)
{
	struct matrix4 temp;
	struct vec4 row;
	vec4_from_vec3(&row, v);
	translation(&temp, &row);
	// The translation comes after m. If m scales by 2 and v is (1, 0, 0), the point (1, 0, 0) goes
	// to 2 and then to 3; matrix4_translate3v_i moves it first and gets 4.
	matrix4_mul(dst, m, &temp);
}

void matrix4_translate4v(struct matrix4 *dst, const struct matrix4 *m, const struct vec4 *v)
{
	struct matrix4 temp;
	// v fills row t whole, w included, so a plain translation needs v->w = 1.
	translation(&temp, v);
	matrix4_mul(dst, m, &temp);
}

void matrix4_rotate(struct matrix4 *dst, const struct matrix4 *m, const struct quat *q)
{
	struct matrix4 temp;
	matrix4_from_quat(&temp, q);
	matrix4_mul(dst, m, &temp);
}

void matrix4_rotate_aa(struct matrix4 *dst, const struct matrix4 *m, const struct axisang *aa)
{
	struct matrix4 temp;
	matrix4_from_axisang(&temp, aa);
	matrix4_mul(dst, m, &temp);
}

void matrix4_scale(struct matrix4 *dst, const struct matrix4 *m, const struct vec3 *v)
{
	struct matrix4 temp;
	scaling(&temp, v);
	// Multiplying on the right scales the columns, so the translation of m is scaled too: a t of
	// (4, 0, 0) scaled by 2 becomes (8, 0, 0).
	matrix4_mul(dst, m, &temp);
}

void matrix4_translate3v_i(struct matrix4 *dst, const struct vec3 *v, const struct matrix4 *m)
{
	struct matrix4 temp;
	struct vec4 row;
	vec4_from_vec3(&row, v);
	translation(&temp, &row);
	matrix4_mul(dst, &temp, m);
}

void matrix4_translate4v_i(struct matrix4 *dst, const struct vec4 *v, const struct matrix4 *m)
{
	struct matrix4 temp;
	translation(&temp, v);
	matrix4_mul(dst, &temp, m);
}

void matrix4_rotate_i(struct matrix4 *dst, const struct quat *q, const struct matrix4 *m)
{
	struct matrix4 temp;
	matrix4_from_quat(&temp, q);
	matrix4_mul(dst, &temp, m);
}

void matrix4_rotate_aa_i(struct matrix4 *dst, const struct axisang *aa, const struct matrix4 *m)
{
	struct matrix4 temp;
	matrix4_from_axisang(&temp, aa);
	matrix4_mul(dst, &temp, m);
}

void matrix4_scale_i(struct matrix4 *dst, const struct vec3 *v, const struct matrix4 *m)
{
	struct matrix4 temp;
	scaling(&temp, v);
	// On the left, S scales the rows x, y and z of m. Its last diagonal entry is 1, so row t, the
	// translation, stays as it is.
	matrix4_mul(dst, &temp, m);
}

bool matrix4_inv(struct matrix4 *dst, const struct matrix4 *m)
{
	struct matrix4 src;
	float minor[9];

	/* Work on a copy so that dst may be m. */
	matrix4_copy(&src, m);

	// The limit is absolute, not relative to the size of the entries: a uniform scale of 0.05 has
	// determinant 0.000125 and is refused. dst is untouched in that case.
	float det = matrix4_determinant(&src);
	if (fabsf(det) < singular_det)
		return false;

	float out[4][4];
	for (int r = 0; r < 4; r++) {
		for (int c = 0; c < 4; c++) {
			float sign = ((r + c) & 1) ? -1.0f : 1.0f;
			get_3x3_submatrix(minor, &src, r, c);
			// Storing at [c][r] transposes the cofactors, which the inverse requires. For a
			// diagonal of 2, 4, 1, 1 the determinant is 8 and the first entry becomes 4 / 8 = 0.5.
			out[c][r] = get_3x3_determinant(minor) * sign / det;
		}
	}

	vec4_set(&dst->x, out[0][0], out[0][1], out[0][2], out[0][3]);
	vec4_set(&dst->y, out[1][0], out[1][1], out[1][2], out[1][3]);
	vec4_set(&dst->z, out[2][0], out[2][1], out[2][2], out[2][3]);
	vec4_set(&dst->t, out[3][0], out[3][1], out[3][2], out[3][3]);
	return true;
}

void matrix4_transpose(struct matrix4 *dst, const struct matrix4 *m)
{
	// All four rows are loaded before the first write, so dst may be m.
	__m128 a = m->x.m, b = m->y.m, c = m->z.m, d = m->t.m;
	_MM_TRANSPOSE4_PS(a, b, c, d);
	dst->x.m = a;
	dst->y.m = b;
	dst->z.m = c;
	dst->t.m = d;
}
