#pragma once

/* Transitions: sources of the transition type that blend side A (the
 * current source) into side B (the destination). The core keeps the sides,
 * the timing, the fitting of each side into the area and the hand-over;
 * the kind only blends. */

#include "util/c99defs.h"
#include "graphics/graphics.h"
#include "media-io/audio-io.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vek_source vek_source_t;
struct vek_source_audio_mix;

enum vek_transition_target {
	VEK_TRANSITION_SOURCE_A,
	VEK_TRANSITION_SOURCE_B,
};

enum vek_transition_mode {
	VEK_TRANSITION_MODE_AUTO,
	VEK_TRANSITION_MODE_MANUAL,
};

enum vek_transition_scale_type {
	VEK_TRANSITION_SCALE_MAX_ONLY,
	VEK_TRANSITION_SCALE_ASPECT,
	VEK_TRANSITION_SCALE_STRETCH,
};

typedef void (*vek_transition_video_render_callback_t)(void *data, gs_texture_t *a, gs_texture_t *b,
						       float t, uint32_t cx, uint32_t cy);
typedef float (*vek_transition_audio_mix_callback_t)(void *data, float t);

EXPORT vek_source_t *vek_transition_get_source(vek_source_t *transition,
					       enum vek_transition_target target);
EXPORT void vek_transition_clear(vek_source_t *transition);
EXPORT vek_source_t *vek_transition_get_active_source(vek_source_t *transition);
EXPORT bool vek_transition_start(vek_source_t *transition, enum vek_transition_mode mode,
				 uint32_t duration_ms, vek_source_t *dest);
EXPORT void vek_transition_set(vek_source_t *transition, vek_source_t *source);
EXPORT void vek_transition_force_stop(vek_source_t *transition);
EXPORT float vek_transition_get_time(vek_source_t *transition);

EXPORT void vek_transition_set_size(vek_source_t *transition, uint32_t cx, uint32_t cy);
EXPORT void vek_transition_get_size(const vek_source_t *transition, uint32_t *cx, uint32_t *cy);
EXPORT void vek_transition_set_alignment(vek_source_t *transition, uint32_t alignment);
EXPORT uint32_t vek_transition_get_alignment(const vek_source_t *transition);
EXPORT void vek_transition_set_scale_type(vek_source_t *transition,
					  enum vek_transition_scale_type type);
EXPORT enum vek_transition_scale_type vek_transition_get_scale_type(const vek_source_t *transition);
EXPORT void vek_transition_enable_fixed(vek_source_t *transition, bool enable,
					uint32_t duration_ms);
EXPORT bool vek_transition_fixed(vek_source_t *transition);
EXPORT void vek_transition_set_manual_time(vek_source_t *transition, float t);
EXPORT void vek_transition_set_manual_torque(vek_source_t *transition, float torque, float clamp);

/* Graphics thread, inside graphics: from the kind's video_render. */
EXPORT void vek_transition_video_render(vek_source_t *transition,
					vek_transition_video_render_callback_t callback);
EXPORT void vek_transition_video_render2(vek_source_t *transition,
					 vek_transition_video_render_callback_t callback,
					 gs_texture_t *placeholder_texture);
EXPORT bool vek_transition_video_render_direct(vek_source_t *transition,
					       enum vek_transition_target target);
EXPORT enum gs_color_space vek_transition_video_get_color_space(vek_source_t *transition);

/* Audio thread: from the kind's audio_render. */
EXPORT bool vek_transition_audio_render(vek_source_t *transition, uint64_t *ts_out,
					struct vek_source_audio_mix *audio, uint32_t mixers,
					size_t channels, size_t sample_rate,
					vek_transition_audio_mix_callback_t mix_a,
					vek_transition_audio_mix_callback_t mix_b);

/* Moves a running state from source to dest (e.g. between views); begin
 * leaves both side-texture locks held until end. */
EXPORT void vek_transition_swap_begin(vek_source_t *dest, vek_source_t *source);
EXPORT void vek_transition_swap_end(vek_source_t *dest, vek_source_t *source);

#ifdef __cplusplus
}
#endif
