/*
 * Turns a quaternion into a unit axis and a radian angle, or all zeros when the vector part is
 * negligible.
 */
#include "axisang.h"
#include "quat.h"

void axisang_from_quat(struct axisang *dst, const struct quat *q)
{
	float len = q->x * q->x + q->y * q->y + q->z * q->z;

	if (fabsf(len) <= EPSILON) {
		axisang_zero(dst);
		return;
	}

	float l = sqrtf(len);
	axisang_set(dst, q->x / l, q->y / l, q->z / l, acosf(q->w) * 2.0f);
}
