#pragma once

/* The core's video: reset with its settings, the graphics thread's frame
 * statistics, the core's own effects, views and displays. */

#include "util/c99defs.h"
#include "graphics/graphics.h"
#include "media-io/video-io.h"
#include "vek-source.h"

#ifdef __cplusplus
extern "C" {
#endif

enum vek_scale_type {
	VEK_SCALE_DISABLE,
	VEK_SCALE_POINT,
	VEK_SCALE_BICUBIC,
	VEK_SCALE_BILINEAR,
	VEK_SCALE_LANCZOS,
	VEK_SCALE_AREA,
};

/* What the front end resets video with; the output size is rounded in the
 * caller's record. */
struct vek_video_info {
	const char *graphics_module;

	uint32_t fps_num;
	uint32_t fps_den;

	uint32_t base_width;
	uint32_t base_height;

	uint32_t output_width;
	uint32_t output_height;
	enum video_format output_format;

	uint32_t adapter;

	bool gpu_conversion;

	enum video_colorspace colorspace;
	enum video_range_type range;

	enum vek_scale_type scale_type;
};

#define VEK_VIDEO_SUCCESS 0
#define VEK_VIDEO_FAIL -1
#define VEK_VIDEO_NOT_SUPPORTED -2
#define VEK_VIDEO_INVALID_PARAM -3
#define VEK_VIDEO_CURRENTLY_ACTIVE -4
#define VEK_VIDEO_MODULE_NOT_FOUND -5

enum vek_base_effect {
	VEK_EFFECT_DEFAULT,
	VEK_EFFECT_DEFAULT_RECT,
	VEK_EFFECT_OPAQUE,
	VEK_EFFECT_SOLID,
	VEK_EFFECT_BICUBIC,
	VEK_EFFECT_LANCZOS,
	VEK_EFFECT_BILINEAR_LOWRES,
	VEK_EFFECT_PREMULTIPLIED_ALPHA,
	VEK_EFFECT_REPEAT,
	VEK_EFFECT_AREA,
};

/* ------------------------------------------------------------------------- */
/* Video reset and the main mix */

EXPORT int vek_reset_video(struct vek_video_info *ovi);
EXPORT bool vek_get_video_info(struct vek_video_info *ovi);
EXPORT bool vek_video_active(void);
EXPORT video_t *vek_get_video(void);
EXPORT gs_texture_t *vek_get_main_texture(void);
EXPORT bool vek_nv12_tex_active(void);
EXPORT bool vek_p010_tex_active(void);

EXPORT gs_effect_t *vek_get_base_effect(enum vek_base_effect effect);
EXPORT gs_effect_t *vek_get_default_rect_effect(void);

EXPORT uint64_t vek_get_frame_interval_ns(void);

/* SDR white and HDR nominal peak, in nits. */
EXPORT void vek_set_video_levels(float sdr_white_level, float hdr_nominal_peak_level);
EXPORT float vek_get_video_sdr_white_level(void);
EXPORT float vek_get_video_hdr_nominal_peak_level(void);

/* The default effect's technique for drawing a picture of colour space
 * `source` into a target of space `current` (its "DrawUpscale" form with
 * upscale), and in *multiplier the value for its "multiplier": between SDR
 * and scRGB the white level over 80 nits or its inverse, else 1. Any
 * thread. */
EXPORT const char *vek_get_draw_technique(enum gs_color_space source, enum gs_color_space current,
					  bool upscale, float *multiplier);

/* Draw the main mix's current frame into the current target. */
EXPORT void vek_render_main_texture(void);
EXPORT void vek_render_main_texture_src_color_only(void);

/* ------------------------------------------------------------------------- */
/* Graphics thread statistics */

EXPORT double vek_get_active_fps(void);
EXPORT uint64_t vek_get_average_frame_time_ns(void);
EXPORT uint32_t vek_get_total_frames(void);
EXPORT uint32_t vek_get_lagged_frames(void);
EXPORT uint64_t vek_get_video_frame_time(void);

/* ------------------------------------------------------------------------- */
/* Views: 64 channels of sources drawn in channel order */

EXPORT vek_view_t *vek_view_create(void);
EXPORT void vek_view_destroy(vek_view_t *view);
EXPORT void vek_view_set_source(vek_view_t *view, uint32_t channel, vek_source_t *source);
/* A new strong reference, or null. */
EXPORT vek_source_t *vek_view_get_source(vek_view_t *view, uint32_t channel);
EXPORT void vek_view_render(vek_view_t *view);
/* Gives the view a video mix of its own; its video output, or null. */
EXPORT video_t *vek_view_add(vek_view_t *view);
EXPORT void vek_view_remove(vek_view_t *view);

/* ------------------------------------------------------------------------- */
/* Displays: swap chains the graphics thread clears, draws and presents */

EXPORT vek_display_t *vek_display_create(const struct gs_swapchain_info *graphics_data,
					 uint32_t background_color);
EXPORT void vek_display_destroy(vek_display_t *display);
EXPORT void vek_display_resize(vek_display_t *display, uint32_t cx, uint32_t cy);
EXPORT void vek_display_size(vek_display_t *display, uint32_t *width, uint32_t *height);
EXPORT void vek_display_update_color_space(vek_display_t *display);
EXPORT void vek_display_add_draw_callback(vek_display_t *display,
					  void (*draw)(void *param, uint32_t cx, uint32_t cy),
					  void *param);
EXPORT void vek_display_remove_draw_callback(vek_display_t *display,
					     void (*draw)(void *param, uint32_t cx, uint32_t cy),
					     void *param);
EXPORT void vek_display_set_enabled(vek_display_t *display, bool enable);
EXPORT bool vek_display_enabled(vek_display_t *display);
/* Red in the low byte, then green, blue and alpha. */
EXPORT void vek_display_set_background_color(vek_display_t *display, uint32_t color);

/* Red, green and blue converted in place; alpha untouched. */
EXPORT void gs_color_srgb_to_linear(struct vec4 *color);

#ifdef __cplusplus
}
#endif
