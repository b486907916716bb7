/*
 * Fills test frames row by row through linesize, leaving any row padding untouched.
 */
#pragma once

#include "vek.h"

#include <cstring>

/* Fills an NV12 frame with one colour. */
inline void fill_nv12(video_frame &f, uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v)
{
	for (uint32_t row = 0; row < h; row++)
		memset(f.data[0] + row * f.linesize[0], y, w);
	// Chroma rounds up, so 25 luma rows get 13 chroma rows.
	for (uint32_t row = 0; row < (h + 1) / 2; row++)
		for (uint32_t i = 0; i < (w + 1) / 2; i++) {
			f.data[1][row * f.linesize[1] + i * 2] = u;
			f.data[1][row * f.linesize[1] + i * 2 + 1] = v;
		}
}
