#pragma once

/* What the transition kinds of this module share: the easing curves, the
 * loading of their effects, the sRGB write state around a blend and the
 * colour-space answers. */

#include <vek-module.h>
#include <vek.h>

#include <algorithm>

namespace transitions
{

/* Cubic ease in and out. */
inline float ease_cubic(float t)
{
	if (t < 0.5f)
		return 4.0f * t * t * t;
	const float u = 2.0f * t - 2.0f;
	return (t - 1.0f) * u * u + 1.0f;
}

inline float smoothstep_unit(float x)
{
	return (3.0f - 2.0f * x) * x * x;
}

inline float clamp_unit(float x)
{
	return std::clamp(x, 0.0f, 1.0f);
}

/* Volumes of side A and side B over progress t; audio thread. */
float mix_linear_a(void *data, float t);
float mix_linear_b(void *data, float t);
float mix_cubic_a(void *data, float t);
float mix_cubic_b(void *data, float t);

/* Resolves the effect in the module's data folder and compiles it inside
 * the graphics context; logs `failure` (a %s for the file name, and may be
 * a second for the compiler's text or "file not found") at error level and
 * returns null when it is missing or does not compile. Any thread. */
gs_effect_t *load_effect(const char *file, const char *failure);

/* Draws a sprite of cx x cy once per pass of the technique with the
 * framebuffer's sRGB writes set as asked, restoring them afterwards.
 * Graphics thread. */
void draw_passes(gs_effect_t *effect, const char *technique, uint32_t cx, uint32_t cy,
		 bool srgb_writes = true);

/* The transition's own space when the caller takes it, else the last space
 * the caller prefers; the transition's space when the list is empty. */
enum gs_color_space preferred_match(vek_source_t *transition, size_t count,
				    const enum gs_color_space *preferred);

/* The operations below serve every kind whose record begins with its
 * source. */

/* The transition's audio with the volume curves of side A and side B;
 * audio thread. */
template <vek_transition_audio_mix_callback_t mix_a, vek_transition_audio_mix_callback_t mix_b>
bool audio_render(void *data, uint64_t *ts_out, struct vek_source_audio_mix *audio, uint32_t mixers,
		  size_t channels, size_t sample_rate)
{
	return vek_transition_audio_render(*static_cast<vek_source_t **>(data), ts_out, audio,
					   mixers, channels, sample_rate, mix_a, mix_b);
}

/* The transition's own space, whatever the caller prefers. */
enum gs_color_space sides_space(void *data, size_t count, const enum gs_color_space *preferred);

/* Kind records, registered by the module in this order. */
struct vek_source_info cut_info();
struct vek_source_info fade_info();
struct vek_source_info swipe_info();
struct vek_source_info slide_info();
struct vek_source_info stinger_info();
struct vek_source_info fade_to_color_info();
struct vek_source_info luma_wipe_info();

} // namespace transitions
