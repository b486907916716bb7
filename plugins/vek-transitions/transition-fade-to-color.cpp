/* Fade to colour: A blends into a fill colour up to the switch point, the
 * colour gives way to B after it. update runs at the core's video tick and
 * writes plain numbers that the graphics and audio threads read. */

#include "transition-common.hpp"

#include <cmath>

namespace transitions
{
namespace
{

struct fade_to_color_data {
	vek_source_t *source;
	gs_effect_t *effect;
	gs_effect_param_t *tex_param;
	gs_effect_param_t *swp_param;
	gs_effect_param_t *color_param;
	struct vec4 color;
	struct vec4 color_linear;
	float switch_point;
};

float srgb_to_linear(float c)
{
	return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

/* The two phases' positions: towards the colour (a) and away from it (b).
 * A switch point at either end leaves one phase empty instead of dividing
 * by zero. */
float phase_towards(float t, float s)
{
	return s > 0.0f ? clamp_unit(t / s) : 1.0f;
}

float phase_away(float t, float s)
{
	return s < 1.0f ? clamp_unit((t - s) / (1.0f - s)) : 0.0f;
}

void ftc_update(void *data, vek_data_t *settings)
{
	auto *ftc = static_cast<fade_to_color_data *>(data);
	const uint32_t rgba = (uint32_t)vek_data_get_int(settings, "color") | 0xFF000000u;
	const auto switch_point = (uint32_t)vek_data_get_int(settings, "switch_point");

	struct vec4 color;
	vec4_set(&color, (float)(rgba & 0xFF) / 255.0f, (float)((rgba >> 8) & 0xFF) / 255.0f,
		 (float)((rgba >> 16) & 0xFF) / 255.0f, 1.0f);
	ftc->color = color;
	vec4_set(&ftc->color_linear, srgb_to_linear(color.x), srgb_to_linear(color.y),
		 srgb_to_linear(color.z), 1.0f);
	ftc->switch_point = (float)switch_point / 100.0f;
}

void *ftc_create(vek_data_t *, vek_source_t *source)
{
	gs_effect_t *effect = load_effect("fade_to_color_transition.effect", "Could not find %s");
	if (!effect)
		return nullptr;

	auto *ftc = new fade_to_color_data{};
	ftc->source = source;
	ftc->effect = effect;
	ftc->tex_param = gs_effect_get_param_by_name(effect, "tex");
	ftc->swp_param = gs_effect_get_param_by_name(effect, "swp");
	ftc->color_param = gs_effect_get_param_by_name(effect, "color");
	vek_source_update(source, nullptr);
	return ftc;
}

void ftc_destroy(void *data)
{
	delete static_cast<fade_to_color_data *>(data);
}

void ftc_defaults(vek_data_t *settings)
{
	vek_data_set_default_int(settings, "color", 0xFF000000);
	vek_data_set_default_int(settings, "switch_point", 50);
}

vek_properties_t *ftc_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_properties_add_color(props, "color", vek_module_text("Color"));
	vek_property_t *p = vek_properties_add_int_slider(
	    props, "switch_point", vek_module_text("SwitchPoint"), 0, 100, 1);
	vek_property_int_set_suffix(p, "%");
	return props;
}

void ftc_blend(void *data, gs_texture_t *a, gs_texture_t *b, float t, uint32_t cx, uint32_t cy)
{
	auto *ftc = static_cast<fade_to_color_data *>(data);
	const float s = ftc->switch_point;
	const bool towards = t < s;
	gs_texture_t *tex = towards ? a : b;
	const float swp = towards ? smoothstep_unit(phase_towards(t, s))
				  : 1.0f - smoothstep_unit(phase_away(t, s));

	/* An SDR target mixes the stored values with the sRGB colour and writes
	 * them as they are; any other mixes in linear light. */
	const bool linear = gs_get_color_space() != GS_CS_SRGB;
	if (linear) {
		gs_effect_set_texture_srgb(ftc->tex_param, tex);
		gs_effect_set_vec4(ftc->color_param, &ftc->color_linear);
	} else {
		gs_effect_set_texture(ftc->tex_param, tex);
		gs_effect_set_vec4(ftc->color_param, &ftc->color);
	}
	gs_effect_set_float(ftc->swp_param, swp);
	draw_passes(ftc->effect, "FadeToColor", cx, cy, linear);
}

void ftc_video_render(void *data, gs_effect_t *)
{
	const bool previous = gs_set_linear_srgb(true);
	vek_transition_video_render(static_cast<fade_to_color_data *>(data)->source, ftc_blend);
	gs_set_linear_srgb(previous);
}

float ftc_mix_a(void *data, float t)
{
	const float s = static_cast<fade_to_color_data *>(data)->switch_point;
	return (1.0f - smoothstep_unit(phase_towards(t, s))) * (1.0f - t);
}

float ftc_mix_b(void *data, float t)
{
	const float s = static_cast<fade_to_color_data *>(data)->switch_point;
	return smoothstep_unit(phase_away(t, s)) * t;
}

enum gs_color_space ftc_color_space(void *data, size_t count, const enum gs_color_space *preferred)
{
	return preferred_match(static_cast<fade_to_color_data *>(data)->source, count, preferred);
}

} // namespace

struct vek_source_info fade_to_color_info()
{
	struct vek_source_info info = {};
	info.id = "fade_to_color_transition";
	info.type = VEK_SOURCE_TYPE_TRANSITION;
	info.get_name = [](void *) { return vek_module_text("FadeToColorTransition"); };
	info.create = ftc_create;
	info.destroy = ftc_destroy;
	info.get_defaults = ftc_defaults;
	info.get_properties = ftc_properties;
	info.update = ftc_update;
	info.video_render = ftc_video_render;
	info.audio_render = audio_render<ftc_mix_a, ftc_mix_b>;
	info.video_get_color_space = ftc_color_space;
	return info;
}

} // namespace transitions
