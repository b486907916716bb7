#pragma once

/* Shared by the files of asynchronous frames and source rendering. */

#include "vek-internal.h"
#include "vek-source-video.h"

/* How a frame's planes become RGB; two frames share cache buffers when
 * their kinds match. */
enum class async_convert {
	none,
	i420,
	i420_pq,
	nv12,
	packed_422,
	i444,
	i422,
	i40a,
	i42a,
	yuva,
	ayuv,
	y800,
	bgr3,
	i010,
	p010,
	i210,
	i412,
	ya2l,
	rgb_limited,
};

/* A reusable frame buffer of the source's cache. */
struct async_frame {
	struct vek_source_frame *frame;
	uint32_t idle;
	bool used;
};

async_convert async_convert_of(enum video_format format, bool full_range, uint8_t trc);

/* A frame record with planes of its own, freed with async_frame_destroy. */
struct vek_source_frame *async_frame_create(enum video_format format, uint32_t width,
					    uint32_t height);
void async_frame_destroy(struct vek_source_frame *frame);

/* Whether frames of this format and transfer are drawn from 16-bit float
 * textures. */
bool async_frame_is_float(enum video_format format, uint8_t trc);

/* Makes the textures fit the frame; false when there is no texture to
 * upload to. Enters the graphics context itself. generation, when given,
 * gets the number of the texture set the frame fits. */
bool async_texture_setup(vek_source_t *source, const struct vek_source_frame *frame,
			 uint64_t *generation = nullptr);
/* Uploads and converts the frame; graphics context entered. */
void async_upload(vek_source_t *source, const struct vek_source_frame *frame);
/* The same into the previous-frame set when previous is set. */
void async_upload_to(vek_source_t *source, const struct vek_source_frame *frame, bool previous);
/* The frame after the filters' filter_video, null when one dropped it;
 * graphics thread. */
struct vek_source_frame *async_filter_frame(vek_source_t *source, struct vek_source_frame *frame);
/* Draws the current asynchronous texture; graphics thread, context entered. */
void async_render(vek_source_t *source);
/* Uploads the frame chosen for this tick once; graphics thread. */
void async_update(vek_source_t *source);
/* The colour space of the frames shown. */
enum gs_color_space async_color_space(const vek_source_t *source);

/* Binds the texture to the effect's "image", as sRGB when drawing in
 * linear sRGB; graphics context entered. */
void bind_image(gs_effect_t *effect, gs_texture_t *tex, bool linear);

/* Frees frames, cache and queue (second destroy stage). */
void async_free(vek_source_t *source);
/* Frees the textures of both sets; graphics context entered. */
void async_free_textures(vek_source_t *source);
/* The previous-frame set alone, made like the current one from the
 * source's frame size and format, or freed; graphics context entered. */
void async_create_prev_textures(vek_source_t *source);
void async_free_prev_textures(vek_source_t *source);

/* Deinterlacing on the CPU (vek-source-deinterlace-cpu.cpp), graphics
 * thread, context entered. Whether the frame is converted and its fields
 * computed on the CPU rather than uploaded for the effects: */
bool deinterlace_cpu_takes(const vek_source_t *source, const struct vek_source_frame *frame);
/* Converts the frame as the current or the previous one. */
void deinterlace_cpu_convert(vek_source_t *source, const struct vek_source_frame *frame,
			     bool previous);
/* The current frame becomes the previous one. */
void deinterlace_cpu_swap(vek_source_t *source);
/* The texture of the field shown, computed when it changed, in format
 * (GS_RGBA or GS_BGRA: the software renderer stores both as RGBA, so that
 * RGBA uploads as a copy while BGRA is reordered); null while there is no
 * converted current frame. */
gs_texture_t *deinterlace_cpu_field(vek_source_t *source, uint32_t mode, bool top_first,
				    bool second, enum gs_color_format format);
/* The field went into the target as a copy. */
void deinterlace_cpu_count_copy(vek_source_t *source);
void deinterlace_cpu_free(vek_source_t *source);

/* A frame whose timestamp is this far from the source's clock starts the
 * clock anew. */
constexpr uint64_t async_max_ts_jump = 2000000000ULL;
/* A frame at most this late is still shown in its turn. */
constexpr uint64_t async_max_lateness = 2000000ULL;

/* Async mutex held: the frame is no longer queued, chosen or held. */
void async_give_back(vek_source_t *source, struct vek_source_frame *frame);
/* Whether ts lies more than the jump limit from clock, either side. */
bool async_ts_out_of_bounds(uint64_t ts, uint64_t clock);
