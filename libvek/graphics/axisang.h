#pragma once

#include "math-defs.h"
#include <xmmintrin.h>

#ifdef __cplusplus
extern "C" {
#endif

struct quat;

/* Axis in x, y, z (not required to be unit length), angle in w. */
struct axisang {
	union {
		struct {
			float x, y, z, w;
		};
		float ptr[4];
		__m128 m;
	};
};

static inline void axisang_zero(struct axisang *dst)
{
	dst->m = _mm_setzero_ps();
}

static inline void axisang_copy(struct axisang *dst, const struct axisang *aa)
{
	dst->m = aa->m;
}

static inline void axisang_set(struct axisang *dst, float x, float y, float z, float w)
{
	dst->m = _mm_set_ps(w, z, y, x);
}

EXPORT void axisang_from_quat(struct axisang *dst, const struct quat *q);

#ifdef __cplusplus
}
#endif
