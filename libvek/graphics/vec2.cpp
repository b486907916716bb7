/*
 * Absolute value, rounding, tolerance comparison and normalising for two-component vectors.
 */
#include "vec2.h"

void vec2_abs(struct vec2 *dst, const struct vec2 *v)
{
	vec2_set(dst, fabsf(v->x), fabsf(v->y));
}

void vec2_floor(struct vec2 *dst, const struct vec2 *v)
{
	vec2_set(dst, floorf(v->x), floorf(v->y));
}

void vec2_ceil(struct vec2 *dst, const struct vec2 *v)
{
	vec2_set(dst, ceilf(v->x), ceilf(v->y));
}

bool vec2_close(const struct vec2 *v1, const struct vec2 *v2, float epsilon)
{
	return close_float(v1->x, v2->x, epsilon) && close_float(v1->y, v2->y, epsilon);
}

// Dividing by the length gives a unit vector: (3, 4) has length 5 and becomes (0.6, 0.8).
void vec2_norm(struct vec2 *dst, const struct vec2 *v)
{
	float len = vec2_len(v);
	/* A zero vector has no direction: dst keeps what it held. */
	if (len > 0.0f)
		vec2_divf(dst, v, len);
}
