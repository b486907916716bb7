#pragma once

#include "../util/c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Packed 32-bit U, Y, V, X pixels into planar and semi-planar YUV. Rows are
 * taken in pairs from start_y to end_y. */
EXPORT void compress_uyvx_to_i420(const uint8_t *input, uint32_t in_linesize, uint32_t start_y,
				  uint32_t end_y, uint8_t *output[], const uint32_t out_linesize[]);
EXPORT void compress_uyvx_to_nv12(const uint8_t *input, uint32_t in_linesize, uint32_t start_y,
				  uint32_t end_y, uint8_t *output[], const uint32_t out_linesize[]);
EXPORT void convert_uyvx_to_i444(const uint8_t *input, uint32_t in_linesize, uint32_t start_y,
				 uint32_t end_y, uint8_t *output[], const uint32_t out_linesize[]);

/* Planar and packed YUV back into 32-bit pixels. */
EXPORT void decompress_nv12(const uint8_t *const input[], const uint32_t in_linesize[],
			    uint32_t start_y, uint32_t end_y, uint8_t *output,
			    uint32_t out_linesize);
EXPORT void decompress_420(const uint8_t *const input[], const uint32_t in_linesize[],
			   uint32_t start_y, uint32_t end_y, uint8_t *output,
			   uint32_t out_linesize);
EXPORT void decompress_422(const uint8_t *input, uint32_t in_linesize, uint32_t start_y,
			   uint32_t end_y, uint8_t *output, uint32_t out_linesize,
			   bool leading_lum);

#ifdef __cplusplus
}
#endif
