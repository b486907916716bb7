/*
 * Builds, combines, inverts and reflects affine frames. A rotation given as a quaternion or as
 * axis and angle is first turned into a frame with a zero origin and then goes through the one
 * multiply, while the inverse is computed as a matrix4 and copied back.
 */
#include "matrix3.h"
#include "matrix4.h"
#include "plane.h"
#include "quat.h"

void matrix3_from_quat(struct matrix3 *dst, const struct quat *q)
{
	struct matrix4 m;
	matrix4_from_quat(&m, q);
	matrix3_from_matrix4(dst, &m);
	vec3_zero(&dst->t);
}

void matrix3_from_axisang(struct matrix3 *dst, const struct axisang *aa)
{
	struct quat q;
	quat_from_axisang(&q, aa);
	matrix3_from_quat(dst, &q);
}

void matrix3_from_matrix4(struct matrix3 *dst, const struct matrix4 *m)
{
	vec3_from_vec4(&dst->x, &m->x);
	vec3_from_vec4(&dst->y, &m->y);
	vec3_from_vec4(&dst->z, &m->z);
	vec3_from_vec4(&dst->t, &m->t);
}

void matrix3_mul(struct matrix3 *dst, const struct matrix3 *m1, const struct matrix3 *m2)
{
	/* Built in a temporary: every row reads all of m2, which may be dst. */
	struct matrix3 out;

	// The axes are directions and go through vec3_rotate; the origin is a point and needs
	// vec3_transform3x4.
	vec3_rotate(&out.x, &m1->x, m2);
	vec3_rotate(&out.y, &m1->y, m2);
	vec3_rotate(&out.z, &m1->z, m2);
	vec3_transform3x4(&out.t, &m1->t, m2);
	matrix3_copy(dst, &out);
}

void matrix3_rotate(struct matrix3 *dst, const struct matrix3 *m, const struct quat *q)
{
	struct matrix3 temp;
	matrix3_from_quat(&temp, q);
	matrix3_mul(dst, m, &temp);
}

void matrix3_rotate_aa(struct matrix3 *dst, const struct matrix3 *m, const struct axisang *aa)
{
	struct matrix3 temp;
	matrix3_from_axisang(&temp, aa);
	matrix3_mul(dst, m, &temp);
}

void matrix3_scale(struct matrix3 *dst, const struct matrix3 *m, const struct vec3 *v)
{
	vec3_mul(&dst->x, &m->x, v);
	vec3_mul(&dst->y, &m->y, v);
	vec3_mul(&dst->z, &m->z, v);
	// The origin is scaled along with the axes, as in matrix4_scale.
	vec3_mul(&dst->t, &m->t, v);
}

void matrix3_transpose(struct matrix3 *dst, const struct matrix3 *m)
{
	// The new origin is computed while m is still intact, because the row writes below overwrite m
	// when dst is the same frame.
	struct vec3 tmp;
	vec3_rotate(&tmp, &m->t, m);
	vec3_neg(&tmp, &tmp);

	/* Only the 3 x 3 part is transposed; the fourth lane of each row takes
	 * that of m.z, which is 0 in a well-formed frame. */
	__m128 a = m->x.m, b = m->y.m, c = m->z.m, d = m->z.m;
	_MM_TRANSPOSE4_PS(a, b, c, d);
	float w = m->z.w;
	dst->x.m = a;
	dst->y.m = b;
	dst->z.m = c;
	dst->x.w = w;
	dst->y.w = w;
	dst->z.w = w;
	vec3_copy(&dst->t, &tmp);
}

bool matrix3_inv(struct matrix3 *dst, const struct matrix3 *m)
{
	struct matrix4 m4, inv;

	// The matrix4 form includes the origin in the inverse: axes scaled by 2 with origin (4, 0, 0)
	// become axes scaled by 0.5 with origin (-2, 0, 0).
	matrix4_from_matrix3(&m4, m);
	bool success = matrix4_inv(&inv, &m4);
	if (success) {
		dst->x.m = inv.x.m;
		dst->y.m = inv.y.m;
		dst->z.m = inv.z.m;
		dst->t.m = inv.t.m;
	}
	// The inverse has 1 in this lane where a matrix3 keeps 0. This also runs on failure, when the
	// rest of dst stays as it was.
	dst->t.w = 0.0f;
	return success;
}

void matrix3_mirror(struct matrix3 *dst, const struct matrix3 *m, const struct plane *p)
{
	vec3_mirrorv(&dst->x, &m->x, p);
	vec3_mirrorv(&dst->y, &m->y, p);
	vec3_mirrorv(&dst->z, &m->z, p);
	vec3_mirror(&dst->t, &m->t, p);
}

void matrix3_mirrorv(struct matrix3 *dst, const struct matrix3 *m, const struct plane *p)
{
	vec3_mirrorv(&dst->x, &m->x, p);
	vec3_mirrorv(&dst->y, &m->y, p);
	vec3_mirrorv(&dst->z, &m->z, p);
	// The origin is reflected as a direction here, where matrix3_mirror treats it as a point.
	vec3_mirrorv(&dst->t, &m->t, p);
}
