#pragma once

/* The texture size rule of the text source: each side 2..16384 and at most
 * 16,777,216 pixels in all, the larger side (cy when equal) reduced. */

#include <algorithm>
#include <cstdint>

constexpr uint32_t text_max_side = 16384;

inline void text_clamp_size(uint32_t &cx, uint32_t &cy)
{
	constexpr uint32_t min_side = 2, max_side = text_max_side;
	constexpr uint64_t max_area = 16777216;
	cx = std::clamp(cx, min_side, max_side);
	cy = std::clamp(cy, min_side, max_side);
	/* 64-bit, so that no product wraps below the limit. */
	if ((uint64_t)cx * cy <= max_area)
		return;
	if (cx > cy)
		cx = (uint32_t)std::min<uint64_t>(max_side, max_area / cy);
	else
		cy = (uint32_t)std::min<uint64_t>(max_side, max_area / cx);
}
