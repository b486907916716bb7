/*
 * Gives the transition kinds their volume curves, effect loading, pass drawing and colour-space
 * answers. The paired curves add up to 1 at every t, so side A falls exactly as B rises. Effects
 * are loaded once, in a kind's create; its blend callback then hands them to draw_passes.
 */
#include "transition-common.hpp"

namespace transitions
{

float mix_linear_a(void *, float t)
{
	return 1.0f - t;
}

float mix_linear_b(void *, float t)
{
	return t;
}

float mix_cubic_a(void *, float t)
{
	return 1.0f - ease_cubic(t);
}

float mix_cubic_b(void *, float t)
{
	return ease_cubic(t);
}

gs_effect_t *load_effect(const char *file, const char *failure)
{
	char *path = vek_module_file(file);
	char *error = nullptr;
	gs_effect_t *effect = nullptr;
	if (path) {
		vek_enter_graphics();
		effect = gs_effect_create_from_file(path, &error);
		vek_leave_graphics();
		bfree(path);
	}
	/* without a file there is no compiler text: the reason is the file */
	if (!effect)
		blog(LOG_ERROR, failure, file, error ? error : "file not found");
	bfree(error);
	return effect;
}

void draw_passes(gs_effect_t *effect, const char *technique, uint32_t cx, uint32_t cy,
		 bool srgb_writes)
{
	// The saved state is put back so that later draws keep theirs.
	const bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(srgb_writes);
	while (gs_effect_loop(effect, technique))
		gs_draw_sprite(nullptr, 0, cx, cy);
	gs_enable_framebuffer_srgb(previous);
}

enum gs_color_space preferred_match(vek_source_t *transition, size_t count,
				    const enum gs_color_space *preferred)
{
	const enum gs_color_space space = vek_transition_video_get_color_space(transition);
	if (!count)
		return space;
	// The order of the list matters only when the transition's own space is absent from it.
	if (std::find(preferred, preferred + count, space) != preferred + count)
		return space;
	return preferred[count - 1];
}

enum gs_color_space sides_space(void *data, size_t, const enum gs_color_space *)
{
	return vek_transition_video_get_color_space(*static_cast<vek_source_t **>(data));
}

} // namespace transitions
