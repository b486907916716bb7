/* Slide (both sides move) and swipe (one side moves over the other), eased
 * with the cubic curve. update runs at the core's video tick, rendering on
 * the graphics thread; the direction is a pair of plain numbers. */

#include "transition-common.hpp"

#include <cstring>

namespace transitions
{
namespace
{

/* Any text but the three others, the empty default included, is "left". */
struct vec2 direction_of(const char *text)
{
	// The signs run against the screen's axes: "left" is +1 on x and "up" is +1 on y. Opposite
	// directions are exact negatives, which swipe_blend relies on when it negates the vector for a
	// side moving in.
	struct vec2 dir;
	if (strcmp(text, "right") == 0)
		vec2_set(&dir, -1.0f, 0.0f);
	else if (strcmp(text, "up") == 0)
		vec2_set(&dir, 0.0f, 1.0f);
	else if (strcmp(text, "down") == 0)
		vec2_set(&dir, 0.0f, -1.0f);
	else
		vec2_set(&dir, 1.0f, 0.0f);
	return dir;
}

void add_direction_list(vek_properties_t *props)
{
	// Shared by both property sheets. The stored values must match the texts direction_of
	// compares; "left" has no comparison there and works through its final branch.
	vek_property_t *list =
	    vek_properties_add_list(props, "direction", vek_module_text("Direction"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_list_add_string(list, vek_module_text("Direction.Left"), "left");
	vek_property_list_add_string(list, vek_module_text("Direction.Right"), "right");
	vek_property_list_add_string(list, vek_module_text("Direction.Up"), "up");
	vek_property_list_add_string(list, vek_module_text("Direction.Down"), "down");
}

/* ------------------------------------------------------------------------- */

struct slide_transition_data {
	// Must stay the first member: audio_render and sides_space read the source through the
	// record's address.
	vek_source_t *source;
	gs_effect_t *effect;
	gs_effect_param_t *a_param;
	gs_effect_param_t *b_param;
	gs_effect_param_t *a_dir_param;
	gs_effect_param_t *b_dir_param;
	// Zero from create until the first update, which leaves both sides unmoved; afterwards one
	// component is 1 or -1 and the other 0.
	struct vec2 dir;
};

void slide_update(void *data, vek_data_t *settings)
{
	static_cast<slide_transition_data *>(data)->dir =
	    direction_of(vek_data_get_string(settings, "direction"));
}

void *slide_create(vek_data_t *, vek_source_t *source)
{
	gs_effect_t *effect = load_effect("slide_transition.effect", "Could not find %s");
	if (!effect)
		return nullptr;

	auto *slide = new slide_transition_data{};
	slide->source = source;
	slide->effect = effect;
	slide->a_param = gs_effect_get_param_by_name(effect, "tex_a");
	slide->b_param = gs_effect_get_param_by_name(effect, "tex_b");
	slide->a_dir_param = gs_effect_get_param_by_name(effect, "tex_a_dir");
	slide->b_dir_param = gs_effect_get_param_by_name(effect, "tex_b_dir");
	// The settings passed to create are not read here; this request makes slide_update fill in the
	// direction.
	vek_source_update(source, nullptr);
	return slide;
}

void slide_destroy(void *data)
{
	delete static_cast<slide_transition_data *>(data);
}

void slide_blend(void *data, gs_texture_t *a, gs_texture_t *b, float t, uint32_t cx, uint32_t cy)
{
	auto *slide = static_cast<slide_transition_data *>(data);
	// Both offsets come from one eased value, so the sides stay exactly one picture apart. At t =
	// 0.25 the curve gives 4 * 0.25^3 = 0.0625: A is offset by 0.0625 of the direction and B by
	// 0.9375. At t = 1 A is a full step away and B is at zero.
	const float u = ease_cubic(t);
	struct vec2 a_dir, b_dir;
	vec2_mulf(&a_dir, &slide->dir, u);
	vec2_mulf(&b_dir, &slide->dir, 1.0f - u);

	// The sRGB setters pair with the sRGB writes that draw_passes turns on by default, so values
	// decoded on reading are encoded again on writing.
	gs_effect_set_texture_srgb(slide->a_param, a);
	gs_effect_set_texture_srgb(slide->b_param, b);
	gs_effect_set_vec2(slide->a_dir_param, &a_dir);
	gs_effect_set_vec2(slide->b_dir_param, &b_dir);
	draw_passes(slide->effect, "Slide", cx, cy);
}

void slide_video_render(void *data, gs_effect_t *)
{
	vek_transition_video_render(static_cast<slide_transition_data *>(data)->source,
				    slide_blend);
}

vek_properties_t *slide_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	add_direction_list(props);
	return props;
}

/* ------------------------------------------------------------------------- */

struct swipe_transition_data {
	// Must stay the first member, for the same reason as in slide_transition_data.
	vek_source_t *source;
	gs_effect_t *effect;
	gs_effect_param_t *a_param;
	gs_effect_param_t *b_param;
	gs_effect_param_t *swipe_param;
	struct vec2 dir;
	// Chooses which side moves; swipe_blend uses it for both the offset and the texture order, and
	// the two have to agree.
	bool swipe_in;
};

void swipe_update(void *data, vek_data_t *settings)
{
	auto *swipe = static_cast<swipe_transition_data *>(data);
	swipe->dir = direction_of(vek_data_get_string(settings, "direction"));
	swipe->swipe_in = vek_data_get_bool(settings, "swipe_in");
}

void *swipe_create(vek_data_t *, vek_source_t *source)
{
	gs_effect_t *effect = load_effect("swipe_transition.effect", "Could not find %s");
	if (!effect)
		return nullptr;

	auto *swipe = new swipe_transition_data{};
	swipe->source = source;
	swipe->effect = effect;
	swipe->a_param = gs_effect_get_param_by_name(effect, "tex_a");
	swipe->b_param = gs_effect_get_param_by_name(effect, "tex_b");
	swipe->swipe_param = gs_effect_get_param_by_name(effect, "swipe_val");
	// Has swipe_update read the direction and the swipe-in switch; until then the record holds a
	// zero direction and false.
	vek_source_update(source, nullptr);
	return swipe;
}

void swipe_destroy(void *data)
{
	delete static_cast<swipe_transition_data *>(data);
}

/* Without swipe-in A moves away over a still B; with it B moves in over a
 * still A. */
void swipe_blend(void *data, gs_texture_t *a, gs_texture_t *b, float t, uint32_t cx, uint32_t cy)
{
	auto *swipe = static_cast<swipe_transition_data *>(data);
	const float u = ease_cubic(t);
	struct vec2 offset;
	// Swiping in starts a full step away on the opposite side and ends at zero; otherwise the
	// offset grows from zero to a full step. For "left" at t = 0.25, with u = 0.0625, x is -0.9375
	// when swiping in and 0.0625 when not.
	if (swipe->swipe_in) {
		vec2_neg(&offset, &swipe->dir);
		vec2_mulf(&offset, &offset, 1.0f - u);
	} else {
		vec2_mulf(&offset, &swipe->dir, u);
	}

	// The moving side is bound to tex_a and the still one to tex_b, so one technique serves both
	// modes.
	gs_effect_set_texture_srgb(swipe->a_param, swipe->swipe_in ? b : a);
	gs_effect_set_texture_srgb(swipe->b_param, swipe->swipe_in ? a : b);
	gs_effect_set_vec2(swipe->swipe_param, &offset);
	draw_passes(swipe->effect, "Swipe", cx, cy);
}

void swipe_video_render(void *data, gs_effect_t *)
{
	vek_transition_video_render(static_cast<swipe_transition_data *>(data)->source,
				    swipe_blend);
}

vek_properties_t *swipe_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	add_direction_list(props);
	// No defaults are registered for this kind, so an unset switch reads as false and A is the
	// side that moves.
	vek_properties_add_bool(props, "swipe_in", vek_module_text("SwipeIn"));
	return props;
}

} // namespace

struct vek_source_info swipe_info()
{
	struct vek_source_info info = {};
	info.id = "swipe_transition";
	info.type = VEK_SOURCE_TYPE_TRANSITION;
	info.get_name = [](void *) { return vek_module_text("SwipeTransition"); };
	info.create = swipe_create;
	info.destroy = swipe_destroy;
	info.get_properties = swipe_properties;
	info.update = swipe_update;
	info.video_render = swipe_video_render;
	// The volumes follow the same cubic curve as the movement: at t = 0.25 A still has 0.9375 of
	// its volume.
	info.audio_render = audio_render<mix_cubic_a, mix_cubic_b>;
	info.video_get_color_space = sides_space;
	return info;
}

struct vek_source_info slide_info()
{
	struct vek_source_info info = {};
	info.id = "slide_transition";
	info.type = VEK_SOURCE_TYPE_TRANSITION;
	info.get_name = [](void *) { return vek_module_text("SlideTransition"); };
	info.create = slide_create;
	info.destroy = slide_destroy;
	info.get_properties = slide_properties;
	info.update = slide_update;
	info.video_render = slide_video_render;
	// Cubic like the offsets in slide_blend, so that sound and picture change sides together.
	info.audio_render = audio_render<mix_cubic_a, mix_cubic_b>;
	info.video_get_color_space = sides_space;
	return info;
}

} // namespace transitions
