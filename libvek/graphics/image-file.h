#pragma once

#include "graphics.h"
#include "gif-decoder.h"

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

/* A picture file loaded into memory, then into a texture; animated GIFs
 * play frame by frame. The record is zeroed before every load and when
 * freed. */
struct gs_image_file {
	gs_texture_t *texture;
	enum gs_color_format format;
	uint32_t width;
	uint32_t height;
	bool animated;
	bool frame_changed; /* for users of the record; the core leaves it */
	bool loaded;

	struct gif_anim gif;
	uint8_t *gif_data;
	uint8_t **frame_cache; /* per frame, null until decoded */
	uint8_t *frame_data;   /* one block holding every cached frame */
	uint64_t elapsed_ns;
	int32_t current_frame;
	int32_t current_loop;
	int32_t last_decoded_frame;

	uint8_t *pixels; /* still image, until the texture is made */
	struct gif_bitmap_callbacks bitmap_callbacks;
};

struct gs_image_file2 {
	struct gs_image_file image;
	uint64_t mem_usage;
};

struct gs_image_file3 {
	struct gs_image_file2 image2;
	enum gs_image_alpha_mode alpha_mode;
};

struct gs_image_file4 {
	struct gs_image_file3 image3;
	enum gs_color_space space;
};

typedef struct gs_image_file gs_image_file_t;
typedef struct gs_image_file2 gs_image_file2_t;
typedef struct gs_image_file3 gs_image_file3_t;
typedef struct gs_image_file4 gs_image_file4_t;

EXPORT void gs_image_file_init(gs_image_file_t *image, const char *file);
EXPORT void gs_image_file_free(gs_image_file_t *image);
EXPORT void gs_image_file_init_texture(gs_image_file_t *image);
EXPORT bool gs_image_file_tick(gs_image_file_t *image, uint64_t elapsed_time_ns);
EXPORT void gs_image_file_update_texture(gs_image_file_t *image);

/* The loaders add to mem_usage and never reset it. */
EXPORT void gs_image_file2_init(gs_image_file2_t *if2, const char *file);
EXPORT bool gs_image_file2_tick(gs_image_file2_t *if2, uint64_t elapsed_time_ns);
EXPORT void gs_image_file2_update_texture(gs_image_file2_t *if2);

EXPORT void gs_image_file3_init(gs_image_file3_t *if3, const char *file,
				enum gs_image_alpha_mode alpha_mode);
EXPORT bool gs_image_file3_tick(gs_image_file3_t *if3, uint64_t elapsed_time_ns);
EXPORT void gs_image_file3_update_texture(gs_image_file3_t *if3);

EXPORT void gs_image_file4_init(gs_image_file4_t *if4, const char *file,
				enum gs_image_alpha_mode alpha_mode);
EXPORT bool gs_image_file4_tick(gs_image_file4_t *if4, uint64_t elapsed_time_ns);
EXPORT void gs_image_file4_update_texture(gs_image_file4_t *if4);

#ifdef __cplusplus
}
#endif
