/*
 * Builds, combines and interpolates rotations held as quaternions. Conversions from an axis and
 * angle, a matrix or a direction yield a quaternion, and quat_mul chains two of them. The
 * interpolation functions build on each other: the cubic form is three calls of quat_interpolate.
 * Inputs are taken to be of unit length and are not normalised here.
 */
#include "quat.h"
#include "axisang.h"
#include "matrix3.h"
#include "matrix4.h"

// The vector part is w1 v2 + w2 v1 + v1 x v2 and the scalar w1 w2 - v1 . v2. The order matters
// because the cross product changes sign when q1 and q2 are swapped.
void quat_mul(struct quat *dst, const struct quat *q1, const struct quat *q2)
{
	struct vec3 q1axis, q2axis, temp1, temp2;

	vec3_set(&q1axis, q1->x, q1->y, q1->z);
	vec3_set(&q2axis, q2->x, q2->y, q2->z);

	vec3_mulf(&temp1, &q2axis, q1->w);
	vec3_mulf(&temp2, &q1axis, q2->w);
	vec3_add(&temp1, &temp1, &temp2);
	vec3_cross(&temp2, &q1axis, &q2axis);
	vec3_add(&temp1, &temp1, &temp2);

	quat_set(dst, temp1.x, temp1.y, temp1.z, q1->w * q2->w - vec3_dot(&q1axis, &q2axis));
}

void quat_from_axisang(struct quat *dst, const struct axisang *aa)
{
	float halfa = aa->w * 0.5f;
	float sine = sinf(halfa);

	quat_set(dst, aa->x * sine, aa->y * sine, aa->z * sine, cosf(halfa));
}

/* Rotation to quaternion on the 3 x 3 part; rows are four floats apart in both
 * matrix kinds. */
static void quat_from_rows(struct quat *dst, const float *r0, const float *r1, const float *r2)
{
	const float *m[3] = {r0, r1, r2};
	float trace = m[0][0] + m[1][1] + m[2][2];
	float out[4];

	// Here s is 2w, so inv_half is 1 / (4w) and each difference of mirrored elements, 4w times a
	// component, yields that component. The identity has trace 3, s = 2 and w = 1.
	if (trace > 0.0f) {
		float s = sqrtf(trace + 1.0f);
		float inv_half = 0.5f / s;
		quat_set(dst, (m[1][2] - m[2][1]) * inv_half, (m[2][0] - m[0][2]) * inv_half,
			 (m[0][1] - m[1][0]) * inv_half, s * 0.5f);
		return;
	}

	int i;
	// With w small, dividing by it would lose precision, so the largest diagonal element picks the
	// component to divide by. A half turn about x has the diagonal (1, -1, -1): i = 0, s = 2 and
	// the result is (1, 0, 0, 0).
	if (m[0][0] > m[1][1])
		i = (m[2][2] > m[0][0]) ? 2 : 0;
	else
		i = (m[2][2] > m[1][1]) ? 2 : 1;
	int j = (i + 1) % 3;
	int k = (i + 2) % 3;

	float s = sqrtf(m[i][i] - m[j][j] - m[k][k] + 1.0f);
	float inv_half = 0.5f / s;
	out[i] = s * 0.5f;
	out[j] = (m[i][j] + m[j][i]) * inv_half;
	out[k] = (m[i][k] + m[k][i]) * inv_half;
	out[3] = (m[j][k] - m[k][j]) * inv_half;

	quat_set(dst, out[0], out[1], out[2], out[3]);
}

void quat_from_matrix3(struct quat *dst, const struct matrix3 *m)
{
	quat_from_rows(dst, m->x.ptr, m->y.ptr, m->z.ptr);
}

void quat_from_matrix4(struct quat *dst, const struct matrix4 *m)
{
	quat_from_rows(dst, m->x.ptr, m->y.ptr, m->z.ptr);
}

void quat_get_dir(struct vec3 *dst, const struct quat *q)
{
	struct matrix3 m;
	matrix3_from_quat(&m, q);
	vec3_copy(dst, &m.z);
}

void quat_set_look_dir(struct quat *dst, const struct vec3 *dir)
{
	struct vec3 new_dir;
	struct quat yaw, pitch;

	vec3_norm(&new_dir, dir);

	/* A heading only exists when the direction leaves the y axis, and a
	 * pitch only when it leaves the x-z plane. */
	bool has_yaw =
	    !close_float(new_dir.x, 0.0f, EPSILON) || !close_float(new_dir.z, 0.0f, EPSILON);
	bool has_pitch = !close_float(new_dir.y, 0.0f, EPSILON);

	// Half angles, as a quaternion needs them. The direction (0, 0, -1) has heading 0 and gives
	// the identity.
	if (has_yaw) {
		float h = atan2f(-new_dir.x, -new_dir.z) * 0.5f;
		quat_set(&yaw, 0.0f, sinf(h), 0.0f, cosf(h));
	}
	if (has_pitch) {
		float g = asinf(-new_dir.y) * 0.5f;
		quat_set(&pitch, -sinf(g), 0.0f, 0.0f, cosf(g));
	}

	if (has_yaw && has_pitch)
		quat_mul(dst, &yaw, &pitch);
	else if (has_yaw)
		quat_copy(dst, &yaw);
	else if (has_pitch)
		quat_copy(dst, &pitch);
	else
		quat_identity(dst);
}

void quat_log(struct quat *dst, const struct quat *q)
{
	float angle = acosf(q->w);
	float sine = sinf(angle);
	float w = q->w;

	quat_set(dst, q->x, q->y, q->z, 0.0f);
	// Near w = 1 the factor angle / sine tends to 1, so the vector part stays unscaled. The test
	// on w also keeps out the NaN that acosf returns for a w rounded past 1.
	if (fabsf(w) < 1.0f && fabsf(sine) >= EPSILON)
		quat_mulf(dst, dst, angle / sine);
}

void quat_exp(struct quat *dst, const struct quat *q)
{
	float length = sqrtf(q->x * q->x + q->y * q->y + q->z * q->z);
	float sine = sinf(length);

	// The limit of sin(x) / x at 0 is 1, which avoids dividing by a zero length.
	sine = (length > EPSILON) ? (sine / length) : 1.0f;
	quat_mulf(dst, q, sine);
	dst->w = cosf(length);
}

void quat_interpolate(struct quat *dst, const struct quat *q1, const struct quat *q2, float t)
{
	float dot = quat_dot(q1, q2);
	float angle = acosf(dot);

	// A dot rounded above 1 makes angle NaN, which fails this test and so takes the linear branch,
	// as nearly equal inputs do.
	if (angle >= EPSILON) {
		float sine = sinf(angle);
		float sinei = 1.0f / sine;
		float sinet = sinf(angle * t) * sinei;
		float sineti = sinf(angle * (1.0f - t)) * sinei;
		struct quat temp;

		quat_mulf(&temp, q1, sineti);
		quat_mulf(dst, q2, sinet);
		quat_add(dst, &temp, dst);
	} else {
		struct quat temp;
		quat_sub(&temp, q2, q1);
		quat_mulf(&temp, &temp, t);
		quat_add(dst, &temp, q1);
	}
}

void quat_get_tangent(struct quat *dst, const struct quat *prev, const struct quat *q,
		      const struct quat *next)
{
	struct quat temp1, temp2;

	// The two differences add up to next - prev, so the result is half of that and q cancels out
	// apart from rounding.
	quat_sub(&temp1, q, prev);
	quat_sub(&temp2, next, q);
	quat_add(&temp1, &temp1, &temp2);
	quat_mulf(dst, &temp1, 0.5f);
}

void quat_interpolate_cubic(struct quat *dst, const struct quat *q1, const struct quat *q2,
			    const struct quat *m1, const struct quat *m2, float t)
{
	struct quat temp1, temp2;

	quat_interpolate(&temp1, q1, q2, t);
	quat_interpolate(&temp2, m1, m2, t);
	// The weight is 0 at t = 0 and t = 1 and peaks at 0.5 for t = 0.5, so the curve meets q1 and
	// q2 at its ends and is drawn towards m1 and m2 between them.
	quat_interpolate(dst, &temp1, &temp2, 2.0f * (1.0f - t) * t);
}
