/* Cut (switches at once) and fade (cross-fade). Rendering runs on the
 * graphics thread, the volume curves on the audio thread; the records hold
 * nothing either changes after create. */

#include "transition-common.hpp"

namespace transitions
{
namespace
{

struct cut_transition_data {
	// Must stay the first member: audio_render and sides_space read the record's address as a
	// pointer to this field.
	vek_source_t *source;
};

void *cut_create(vek_data_t *, vek_source_t *source)
{
	auto *cut = new cut_transition_data{};
	cut->source = source;
	// A cut has no length, so its duration is fixed at 0 ms.
	vek_transition_enable_fixed(source, true, 0);
	return cut;
}

void cut_destroy(void *data)
{
	delete static_cast<cut_transition_data *>(data);
}

void cut_video_render(void *data, gs_effect_t *)
{
	// No blend callback is passed, as a cut has no mixed picture to draw.
	vek_transition_video_render(static_cast<cut_transition_data *>(data)->source, nullptr);
}

/* ------------------------------------------------------------------------- */

struct fade_transition_data {
	// Must stay the first member, since audio_render reads it through the record's address.
	vek_source_t *source;
	gs_effect_t *effect;
	gs_effect_param_t *a_param;
	gs_effect_param_t *b_param;
	gs_effect_param_t *fade_param;
};

void *fade_create(vek_data_t *, vek_source_t *source)
{
	gs_effect_t *effect = load_effect("fade_transition.effect", "Could not find %s");
	// Returning null before the record is allocated leaves nothing to free.
	if (!effect)
		return nullptr;

	auto *fade = new fade_transition_data{};
	fade->source = source;
	fade->effect = effect;
	fade->a_param = gs_effect_get_param_by_name(effect, "tex_a");
	fade->b_param = gs_effect_get_param_by_name(effect, "tex_b");
	fade->fade_param = gs_effect_get_param_by_name(effect, "fade_val");
	return fade;
}

/* The graphics system keeps the effect. */
void fade_destroy(void *data)
{
	delete static_cast<fade_transition_data *>(data);
}

void fade_blend(void *data, gs_texture_t *a, gs_texture_t *b, float t, uint32_t cx, uint32_t cy)
{
	auto *fade = static_cast<fade_transition_data *>(data);
	const char *technique;
	if (a && b) {
		// On an SRGB target the stored values are mixed as they are; any other target gets the
		// sRGB-decoding setters and the linear technique. Technique and setters must change
		// together.
		if (gs_get_color_space() == GS_CS_SRGB) {
			gs_effect_set_texture(fade->a_param, a);
			gs_effect_set_texture(fade->b_param, b);
			technique = "Fade";
		} else {
			gs_effect_set_texture_srgb(fade->a_param, a);
			gs_effect_set_texture_srgb(fade->b_param, b);
			technique = "FadeLinear";
		}
		gs_effect_set_float(fade->fade_param, t);
	} else if (a || b) {
		// A lone side uses the tex_a slot whichever side it is. At t = 0.25 a lone A is drawn with
		// 0.75 and a lone B with 0.25, so A fades out and B fades in.
		gs_effect_set_texture_srgb(fade->a_param, a ? a : b);
		gs_effect_set_float(fade->fade_param, a ? 1.0f - t : t);
		technique = "FadeSingle";
	} else {
		// With neither side there is no technique to draw, so the target stays as it was.
		return;
	}
	draw_passes(fade->effect, technique, cx, cy);
}

/* Without a placeholder for an absent side, so that a single side fades
 * on its own. */
void fade_video_render(void *data, gs_effect_t *)
{
	// Linear sRGB is switched on only around the render of the sides and then restored for the
	// caller.
	const bool previous = gs_set_linear_srgb(true);
	vek_transition_video_render2(static_cast<fade_transition_data *>(data)->source, fade_blend,
				     nullptr);
	gs_set_linear_srgb(previous);
}

enum gs_color_space fade_color_space(void *data, size_t count, const enum gs_color_space *preferred)
{
	return preferred_match(static_cast<fade_transition_data *>(data)->source, count, preferred);
}

} // namespace

struct vek_source_info cut_info()
{
	struct vek_source_info info = {};
	info.id = "cut_transition";
	info.type = VEK_SOURCE_TYPE_TRANSITION;
	info.get_name = [](void *) { return vek_module_text("CutTransition"); };
	info.create = cut_create;
	info.destroy = cut_destroy;
	info.video_render = cut_video_render;
	// The sound fades linearly in t, in step with fade_val.
	info.audio_render = audio_render<mix_linear_a, mix_linear_b>;
	// The cut changes no pixels, so it reports the sides' space and ignores the caller's
	// preferences; the fade honours them through preferred_match.
	info.video_get_color_space = sides_space;
	return info;
}

struct vek_source_info fade_info()
{
	struct vek_source_info info = {};
	info.id = "fade_transition";
	info.type = VEK_SOURCE_TYPE_TRANSITION;
	info.get_name = [](void *) { return vek_module_text("FadeTransition"); };
	info.create = fade_create;
	info.destroy = fade_destroy;
	info.video_render = fade_video_render;
	info.audio_render = audio_render<mix_linear_a, mix_linear_b>;
	info.video_get_color_space = fade_color_space;
	return info;
}

} // namespace transitions
