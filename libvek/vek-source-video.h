#pragma once

/* How sources draw: the rendering entry, filter chains and the frames that
 * asynchronous kinds push from their own threads. */

#include "vek-source.h"
#include "media-io/video-io.h"
#include "util/bmem.h"
#include "graphics/matrix4.h"
#include "graphics/vec3.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* Drawing and filter chains */

enum vek_order_movement {
	VEK_ORDER_MOVE_UP,
	VEK_ORDER_MOVE_DOWN,
	VEK_ORDER_MOVE_TOP,
	VEK_ORDER_MOVE_BOTTOM,
};

enum vek_allow_direct_render {
	VEK_NO_DIRECT_RENDERING,
	VEK_ALLOW_DIRECT_RENDERING,
};

/* Graphics thread, graphics context entered. */
EXPORT void vek_source_default_render(vek_source_t *source);

EXPORT uint32_t vek_source_get_width(vek_source_t *source);
EXPORT uint32_t vek_source_get_height(vek_source_t *source);
EXPORT uint32_t vek_source_get_base_width(vek_source_t *source);
EXPORT uint32_t vek_source_get_base_height(vek_source_t *source);
EXPORT enum gs_color_space vek_source_get_color_space(vek_source_t *source, size_t count,
						      const enum gs_color_space *preferred_spaces);
EXPORT bool vek_source_get_texcoords_centered(vek_source_t *source);

EXPORT void vek_source_filter_set_order(vek_source_t *source, vek_source_t *filter,
					enum vek_order_movement movement);
EXPORT size_t vek_source_filter_count(const vek_source_t *source);
/* From the first-applied filter to the last-applied one. */
EXPORT void vek_source_enum_filters(vek_source_t *source, vek_source_enum_proc_t callback,
				    void *param);
/* A new reference; null when absent. */
EXPORT vek_source_t *vek_source_get_filter_by_name(vek_source_t *source, const char *name);
EXPORT vek_source_t *vek_filter_get_parent(const vek_source_t *filter);
EXPORT vek_source_t *vek_filter_get_target(const vek_source_t *filter);
EXPORT vek_data_array_t *vek_source_backup_filters(vek_source_t *source);
/* Filters named in the array are kept with their settings, others made. */
EXPORT void vek_source_restore_filters(vek_source_t *source, vek_data_array_t *array);

/* What a video filter calls from its video_render: begin draws what lies
 * beneath the filter into its texture (or lets end draw it directly), end
 * draws that with the filter's effect. Graphics thread. */
EXPORT bool vek_source_process_filter_begin(vek_source_t *filter, enum gs_color_format format,
					    enum vek_allow_direct_render allow_direct);
EXPORT bool
vek_source_process_filter_begin_with_color_space(vek_source_t *filter, enum gs_color_format format,
						 enum gs_color_space space,
						 enum vek_allow_direct_render allow_direct);
EXPORT void vek_source_process_filter_end(vek_source_t *filter, gs_effect_t *effect, uint32_t width,
					  uint32_t height);
EXPORT void vek_source_process_filter_tech_end(vek_source_t *filter, gs_effect_t *effect,
					       uint32_t width, uint32_t height,
					       const char *tech_name);
EXPORT void vek_source_skip_video_filter(vek_source_t *filter);

/* For a kind's video_render: draws a texture with the current effect. */
EXPORT void vek_source_draw(gs_texture_t *texture, int x, int y, uint32_t cx, uint32_t cy,
			    bool flip);
EXPORT void vek_source_draw_set_color_matrix(const struct matrix4 *color_matrix,
					     const struct vec3 *color_range_min,
					     const struct vec3 *color_range_max);

/* ------------------------------------------------------------------------- */
/* Asynchronous video frames */

enum video_trc {
	VIDEO_TRC_DEFAULT,
	VIDEO_TRC_SRGB,
	VIDEO_TRC_PQ,
	VIDEO_TRC_HLG,
};

/* Alpha of the frame is linear: drawing in linear sRGB needs no
 * non-linear-alpha technique. */
#define VEK_SOURCE_FRAME_LINEAR_ALPHA (1 << 0)

struct vek_source_frame {
	uint8_t *data[MAX_AV_PLANES];
	uint32_t linesize[MAX_AV_PLANES];
	uint32_t width;
	uint32_t height;
	uint64_t timestamp;

	enum video_format format;
	float color_matrix[16];
	bool full_range;
	uint16_t max_luminance;
	float color_range_min[3];
	float color_range_max[3];
	bool flip;
	uint8_t flags;
	uint8_t trc; /* enum video_trc */

	/* core-internal */
	volatile int32_t refs;
	bool prev_frame;
};

struct vek_source_frame2 {
	uint8_t *data[MAX_AV_PLANES];
	uint32_t linesize[MAX_AV_PLANES];
	uint32_t width;
	uint32_t height;
	uint64_t timestamp;

	enum video_format format;
	enum video_range_type range;
	float color_matrix[16];
	float color_range_min[3];
	float color_range_max[3];
	bool flip;
	uint8_t flags;
	uint8_t trc; /* enum video_trc */
};

/* Any thread; a null frame stops the picture. */
EXPORT void vek_source_output_video(vek_source_t *source, const struct vek_source_frame *frame);
EXPORT void vek_source_output_video2(vek_source_t *source, const struct vek_source_frame2 *frame);

EXPORT void vek_source_preload_video(vek_source_t *source, const struct vek_source_frame *frame);
EXPORT void vek_source_preload_video2(vek_source_t *source, const struct vek_source_frame2 *frame);
EXPORT void vek_source_show_preloaded_video(vek_source_t *source);

EXPORT void vek_source_set_video_frame(vek_source_t *source, const struct vek_source_frame *frame);
EXPORT void vek_source_set_video_frame2(vek_source_t *source,
					const struct vek_source_frame2 *frame);

/* The frame chosen for this tick with one more reference, for a filter
 * that reads it; hand it back with vek_source_release_frame. */
EXPORT struct vek_source_frame *vek_source_get_frame(vek_source_t *source);
EXPORT void vek_source_release_frame(vek_source_t *source, struct vek_source_frame *frame);

EXPORT void vek_source_frame_init(struct vek_source_frame *frame, enum video_format format,
				  uint32_t width, uint32_t height);
/* Frees the planes of a frame made by vek_source_frame_init (one block). */
static inline void vek_source_frame_free(struct vek_source_frame *frame)
{
	if (frame) {
		bfree(frame->data[0]);
		memset(frame->data, 0, sizeof(frame->data));
		memset(frame->linesize, 0, sizeof(frame->linesize));
	}
}
EXPORT void vek_source_frame_copy(struct vek_source_frame *dst, const struct vek_source_frame *src);

EXPORT void vek_source_set_async_unbuffered(vek_source_t *source, bool unbuffered);
EXPORT bool vek_source_async_unbuffered(const vek_source_t *source);
EXPORT void vek_source_set_async_decoupled(vek_source_t *source, bool decouple);
EXPORT bool vek_source_async_decoupled(const vek_source_t *source);
EXPORT void vek_source_set_async_rotation(vek_source_t *source, long rotation);

/* ------------------------------------------------------------------------- */
/* Deinterlacing of asynchronous frames */

enum vek_deinterlace_mode {
	VEK_DEINTERLACE_MODE_DISABLE,
	VEK_DEINTERLACE_MODE_DISCARD,
	VEK_DEINTERLACE_MODE_RETRO,
	VEK_DEINTERLACE_MODE_BLEND,
	VEK_DEINTERLACE_MODE_BLEND_2X,
	VEK_DEINTERLACE_MODE_LINEAR,
	VEK_DEINTERLACE_MODE_LINEAR_2X,
	VEK_DEINTERLACE_MODE_YADIF,
	VEK_DEINTERLACE_MODE_YADIF_2X,
};

enum vek_deinterlace_field_order {
	VEK_DEINTERLACE_FIELD_ORDER_TOP,
	VEK_DEINTERLACE_FIELD_ORDER_BOTTOM,
};

/* Any thread; a mode outside the list leaves the mode as it was. */
EXPORT void vek_source_set_deinterlace_mode(vek_source_t *source, enum vek_deinterlace_mode mode);
EXPORT enum vek_deinterlace_mode vek_source_get_deinterlace_mode(const vek_source_t *source);
EXPORT void vek_source_set_deinterlace_field_order(vek_source_t *source,
						   enum vek_deinterlace_field_order field_order);
EXPORT enum vek_deinterlace_field_order
vek_source_get_deinterlace_field_order(const vek_source_t *source);

#ifdef __cplusplus
}
#endif
