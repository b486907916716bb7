#pragma once

#include <graphics/graphics.h>
#include <gtest/gtest.h>

#include <array>

using Lanes = std::array<float, 4>;
using Rows = std::array<float, 16>;

/* Hand-computed values are compared within the system's own tolerance. */
constexpr float kTol = EPSILON;

constexpr float kPi = 3.14159265f;

inline Lanes lanes(const float *p)
{
	return {p[0], p[1], p[2], p[3]};
}

inline Lanes lanes(const vec2 &v)
{
	return {v.x, v.y, 0.0f, 0.0f};
}

/* matrix3 and matrix4 share the layout: four rows of four floats. */
template <typename Matrix> inline Rows rows(const Matrix &m)
{
	Rows r;
	for (int i = 0; i < 4; i++) {
		r[i] = m.x.ptr[i];
		r[4 + i] = m.y.ptr[i];
		r[8 + i] = m.z.ptr[i];
		r[12 + i] = m.t.ptr[i];
	}
	return r;
}

template <size_t N>
inline void expect_near_all(const std::array<float, N> &got, const std::array<float, N> &want,
			    float tol = kTol)
{
	for (size_t i = 0; i < N; i++)
		EXPECT_NEAR(got[i], want[i], tol) << "lane " << i;
}

inline matrix4 mat4(const Rows &r)
{
	matrix4 m;
	vec4_set(&m.x, r[0], r[1], r[2], r[3]);
	vec4_set(&m.y, r[4], r[5], r[6], r[7]);
	vec4_set(&m.z, r[8], r[9], r[10], r[11]);
	vec4_set(&m.t, r[12], r[13], r[14], r[15]);
	return m;
}

inline vec3 v3(float x, float y, float z)
{
	vec3 v;
	vec3_set(&v, x, y, z);
	return v;
}

inline quat q4(float x, float y, float z, float w)
{
	quat q;
	quat_set(&q, x, y, z, w);
	return q;
}

inline axisang aa4(float x, float y, float z, float w)
{
	axisang a;
	axisang_set(&a, x, y, z, w);
	return a;
}

/* A frame turned by angle about z and moved to (tx, ty, tz): orthonormal. */
inline matrix3 frame(float angle, float tx, float ty, float tz)
{
	matrix3 m;
	axisang a = aa4(0.0f, 0.0f, 1.0f, angle);
	matrix3_from_axisang(&m, &a);
	m.t = v3(tx, ty, tz);
	return m;
}
