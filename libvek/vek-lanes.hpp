#pragma once

/* Eight floats at a time for the CPU's picture loops. Each helper does what
 * the one-value code beside it does, in the same order, so a lane gives the
 * same bits as that code. The build has no -march: a loop written with these
 * is compiled twice, for the baseline and for AVX2 (without FMA, which would
 * round differently), and the copy is chosen at run time. */

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define VEK_LANES_AVX2 1
#endif

/* eight-lane vectors are passed only between inlined functions */
#pragma GCC diagnostic ignored "-Wpsabi"

#define VEK_LANES inline __attribute__((always_inline))

namespace lanes
{

constexpr uint32_t count = 8;
typedef float f __attribute__((vector_size(32)));
typedef int32_t i __attribute__((vector_size(32)));
typedef uint32_t u __attribute__((vector_size(32)));
typedef uint8_t b __attribute__((vector_size(8)));
typedef uint8_t b2 __attribute__((vector_size(16)));

VEK_LANES f load(const float *from)
{
	f v;
	memcpy(&v, from, sizeof(v));
	return v;
}

VEK_LANES void store(float *to, const f &v)
{
	memcpy(to, &v, sizeof(v));
}

VEK_LANES void store(uint8_t *to, const b &v)
{
	memcpy(to, &v, sizeof(v));
}

VEK_LANES f splat(float v)
{
	return f{} + v;
}

/* std::min, std::max, std::clamp and std::fabs, with their comparisons; for
 * one float as well, for code written once for both */
VEK_LANES float min(float a, float b_)
{
	return b_ < a ? b_ : a;
}

VEK_LANES float max(float a, float b_)
{
	return a < b_ ? b_ : a;
}

VEK_LANES float abs(float v)
{
	return __builtin_fabsf(v);
}

VEK_LANES f min(const f &a, const f &b_)
{
	return b_ < a ? b_ : a;
}

VEK_LANES f max(const f &a, const f &b_)
{
	return a < b_ ? b_ : a;
}

VEK_LANES f clamp(const f &v, const f &lo, const f &hi)
{
	return v < lo ? lo : (hi < v ? hi : v);
}

VEK_LANES f abs(const f &v)
{
	const i sign = i{} + INT32_MAX;
	return (f)((i)v & sign);
}

/* Codes of 0 .. 255 to bytes: the compiler's own narrowing goes a lane at
 * a time. */
VEK_LANES b narrow(const i &codes)
{
#ifdef __SSE2__
	__m128i low, high;
	memcpy(&low, &codes, sizeof(low));
	memcpy(&high, reinterpret_cast<const char *>(&codes) + sizeof(low), sizeof(high));
	const __m128i words = _mm_packs_epi32(low, high);
	const __m128i bytes = _mm_packus_epi16(words, words);
	b out;
	memcpy(&out, &bytes, sizeof(out));
	return out;
#else
	return __builtin_convertvector(codes, b);
#endif
}

/* std::lrint in the default rounding mode (to nearest, ties to even) of
 * values from 0 to 2^22: adding 2^23 leaves no fraction bits to round in. */
VEK_LANES i round_unsigned(const f &v)
{
	const f shift = splat(8388608.0f);
	return __builtin_convertvector((v + shift) - shift, i);
}

/* Whether the AVX2 copies may run; asked once. */
inline bool avx2()
{
#ifdef VEK_LANES_AVX2
	static const bool has = __builtin_cpu_supports("avx2");
	return has;
#else
	return false;
#endif
}

} // namespace lanes

/* Defines name(args) running body_fn(args) compiled for AVX2 where the CPU
 * has it and for the baseline elsewhere. body_fn is a VEK_LANES function. */
#ifdef VEK_LANES_AVX2
#define VEK_LANES_DISPATCH(name, body_fn, params, args)                                            \
	__attribute__((target("avx2"))) static void name##_avx2 params                             \
	{                                                                                          \
		body_fn args;                                                                      \
	}                                                                                          \
	static void name##_baseline params                                                         \
	{                                                                                          \
		body_fn args;                                                                      \
	}                                                                                          \
	static void name params                                                                    \
	{                                                                                          \
		if (lanes::avx2())                                                                 \
			name##_avx2 args;                                                          \
		else                                                                               \
			name##_baseline args;                                                      \
	}
#else
#define VEK_LANES_DISPATCH(name, body_fn, params, args)                                            \
	static void name params                                                                    \
	{                                                                                          \
		body_fn args;                                                                      \
	}
#endif
