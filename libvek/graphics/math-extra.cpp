/*
 * Converts between Cartesian vectors and polar angles in radians, eases values towards a target
 * and draws random floats. The easing functions keep no state: each call returns one step, and the
 * caller feeds the result back in until it equals the target.
 */
#include "math-extra.h"
#include "vec2.h"
#include "vec3.h"

#include <stdlib.h>

void polar_to_cart(struct vec3 *dst, const struct vec3 *v)
{
	float sinx = sinf(v->x), cosx = cosf(v->x);
	float siny = sinf(v->y), cosy = cosf(v->y);

	// Heading runs from +z towards +x: elevation 0, heading pi/2 and distance 2 give (2, 0, 0).
	vec3_set(dst, siny * cosx * v->z, sinx * v->z, cosy * cosx * v->z);
}

void cart_to_polar(struct vec3 *dst, const struct vec3 *v)
{
	float dist = vec3_len(v);

	// A vector this short has no usable direction, and the division below needs a non-zero length.
	if (close_float(dist, 0.0f, EPSILON)) {
		vec3_zero(dst);
		return;
	}

	float x = asinf(v->y / dist);
	float y = atan2f(v->x, v->z);
	vec3_set(dst, x, y, dist);
}

void norm_to_polar(struct vec2 *dst, const struct vec3 *norm)
{
	float heading = atan2f(norm->x, norm->z);
	// norm must have unit length: asinf returns NaN once |y| exceeds 1.
	float elevation = asinf(norm->y);
	vec2_set(dst, heading, elevation);
}

void polar_to_norm(struct vec3 *dst, const struct vec2 *polar)
{
	float sinx = sinf(polar->x);

	dst->x = cosf(polar->y) * sinx;
	dst->y = sinf(polar->y) * sinx;
	dst->z = cosf(polar->x);
}

float calc_torquef(float val1, float val2, float torque, float min_adjust, float t)
{
	if (close_float(val1, val2, EPSILON))
		return val2;

	// From 0 to 10 with torque 0.5, min_adjust 1 and t 0.1, dist is 5 and the step 0.5.
	float dist = (val2 - val1) * torque;

	if (dist > 0.0f) {
		float step = fmaxf(min_adjust, dist) * t;
		return fminf(val2, val1 + step);
	}

	float step = fminf(-min_adjust, dist) * t;
	return fmaxf(val2, val1 + step);
}

void calc_torque(struct vec3 *dst, const struct vec3 *v1, const struct vec3 *v2, float torque,
		 float min_adjust, float t)
{
	/* Arrival is judged on the distance either way round: a value below
	 * its target on every axis has not arrived. */
	if (vec3_close(v1, v2, EPSILON)) {
		vec3_copy(dst, v2);
		return;
	}

	struct vec3 line;
	vec3_sub(&line, v2, v1);
	float len2 = vec3_dot(&line, &line);
	float dist = (len2 > 0.0f) ? sqrtf(len2) : 0.0f;
	float adjust = fmaxf(min_adjust, dist * torque) * t;

	// Snapping once the step comes within LARGE_EPSILON of the distance prevents overshoot.
	if (dist - LARGE_EPSILON >= adjust) {
		vec3_mulf(&line, &line, adjust / dist);
		vec3_add(dst, v1, &line);
	} else {
		vec3_copy(dst, v2);
	}
}

float rand_float(int positive_only)
{
	/* Scaled by this C library's own range so that both ends are reached. */
	double r = (double)rand() / (double)RAND_MAX;
	if (positive_only)
		return (float)r;
	return (float)(r * 2.0 - 1.0);
}
