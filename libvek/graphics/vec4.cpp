/*
 * Conversion from vec3 and the matrix transform that vec3_transform relies on.
 */
#include "vec4.h"
#include "vec3.h"
#include "matrix4.h"

// With w = 1 the matrix's t row is added in full.
void vec4_from_vec3(struct vec4 *dst, const struct vec3 *v)
{
	vec4_set(dst, v->x, v->y, v->z, 1.0f);
}

// Transposing turns columns into rows for vec4_dot; temp lets dst be v.
void vec4_transform(struct vec4 *dst, const struct vec4 *v, const struct matrix4 *m)
{
	struct matrix4 transpose;
	struct vec4 temp;

	matrix4_transpose(&transpose, m);
	vec4_set(&temp, vec4_dot(v, &transpose.x), vec4_dot(v, &transpose.y),
		 vec4_dot(v, &transpose.z), vec4_dot(v, &transpose.t));
	vec4_copy(dst, &temp);
}
