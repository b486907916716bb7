#pragma once

#include "graphics.h"

#ifdef __cplusplus
extern "C" {
#endif

enum gs_image_alpha_mode {
	GS_IMAGE_ALPHA_STRAIGHT = 0,
	GS_IMAGE_ALPHA_PREMULTIPLY_SRGB = 1,
	GS_IMAGE_ALPHA_PREMULTIPLY = 2,
};

/* Decodes the first frame of an image file into packed pixels (bfree them).
 * The out arguments are written only on success. */
EXPORT uint8_t *gs_create_texture_file_data(const char *file, enum gs_color_format *format,
					    uint32_t *cx, uint32_t *cy);
EXPORT uint8_t *gs_create_texture_file_data2(const char *file, enum gs_image_alpha_mode alpha_mode,
					     enum gs_color_format *format, uint32_t *cx,
					     uint32_t *cy);
EXPORT uint8_t *gs_create_texture_file_data3(const char *file, enum gs_image_alpha_mode alpha_mode,
					     enum gs_color_format *format, uint32_t *cx,
					     uint32_t *cy, enum gs_color_space *space);

#ifdef __cplusplus
}
#endif
