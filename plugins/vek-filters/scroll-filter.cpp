/* Scroll: the crop effect drawn with a moving offset through a wrapping or
 * bordered sampler. Update runs on the caller's thread and swaps the
 * sampler inside the graphics context; show, tick and render run on the
 * graphics thread. */

#include "filter-common.hpp"
#include "video-geometry.hpp"

#include <cstring>

namespace filters
{
namespace
{

// Draws the filter's target through the crop effect, shifted by an offset that each tick moves on.
// Update copies the settings into the struct and builds the sampler that decides what lies beyond
// the picture's edge. Render stores the reciprocal of the target's size, and tick uses it to turn
// speeds in pixels into texture units, so the offset stands still until a target with a size has
// been rendered. The info function at the end ties these callbacks together, and each of them gets
// the struct back as its data pointer.
struct scroll {
	vek_source_t *source;
	gs_effect_t *effect;
	gs_effect_param_t *add_param, *mul_param, *image_param, *multiplier_param;
	gs_samplerstate_t *sampler;
	float speed_x, speed_y;
	bool limit_cx, limit_cy, loop;
	uint32_t cx, cy;
	// size_i is 1/width and 1/height of the target, or zero while it has no size; offset is in
	// texture units and carries over from frame to frame.
	struct vec2 size_i, offset;
};

/* The sheet's bounds of the limited size and the speeds. */
constexpr int scroll_max_side = 8192;
constexpr double scroll_max_speed = 500.0;

void scroll_update(void *data, vek_data_t *settings)
{
	auto *f = static_cast<scroll *>(data);
	f->limit_cx = vek_data_get_bool(settings, "limit_cx");
	f->limit_cy = vek_data_get_bool(settings, "limit_cy");
	f->cx = (uint32_t)setting_int(settings, "cx", 1, scroll_max_side);
	f->cy = (uint32_t)setting_int(settings, "cy", 1, scroll_max_side);
	f->speed_x =
	    (float)setting_double(settings, "speed_x", -scroll_max_speed, scroll_max_speed);
	f->speed_y =
	    (float)setting_double(settings, "speed_y", -scroll_max_speed, scroll_max_speed);
	f->loop = vek_data_get_bool(settings, "loop");

	struct gs_sampler_info info = {};
	info.filter = GS_FILTER_LINEAR;
	// Wrapping repeats the picture past its edge, while the border mode shows the border colour
	// there once the offset has moved the picture away.
	info.address_u = info.address_v = f->loop ? GS_ADDRESS_WRAP : GS_ADDRESS_BORDER;
	info.address_w = GS_ADDRESS_CLAMP;
	// Destroy and create share one stay in the graphics context, so a render cannot run between
	// them and find a destroyed sampler.
	vek_enter_graphics();
	gs_samplerstate_destroy(f->sampler);
	f->sampler = gs_samplerstate_create(&info);
	vek_leave_graphics();

	// A stopped axis goes back to 0; otherwise the picture would stay shifted by whatever offset
	// it had when the speed was set to zero.
	if (f->speed_x == 0.0f)
		f->offset.x = 0.0f;
	if (f->speed_y == 0.0f)
		f->offset.y = 0.0f;
}

void *scroll_create(vek_data_t *settings, vek_source_t *source)
{
	// Loaded before the struct is allocated, so a failure can return null with nothing to free.
	gs_effect_t *effect = load_effect("crop_filter.effect");
	if (!effect)
		return nullptr;
	// The braces zero every field: the sampler is null when the first update replaces it, and a
	// zero size_i keeps the offset still until the first render.
	auto *f = new scroll{};
	f->source = source;
	f->effect = effect;
	f->add_param = gs_effect_get_param_by_name(effect, "add_val");
	f->mul_param = gs_effect_get_param_by_name(effect, "mul_val");
	f->image_param = gs_effect_get_param_by_name(effect, "image");
	f->multiplier_param = gs_effect_get_param_by_name(effect, "multiplier");
	scroll_update(f, settings);
	return f;
}

void scroll_destroy(void *data)
{
	auto *f = static_cast<scroll *>(data);
	destroy_effect(f->effect);
	vek_enter_graphics();
	gs_samplerstate_destroy(f->sampler);
	vek_leave_graphics();
	delete f;
}

uint32_t scroll_width(void *data)
{
	auto *f = static_cast<scroll *>(data);
	// A limited side is reported even if the target has no size; an unlimited one follows the
	// target.
	return f->limit_cx ? f->cx : vek_source_get_base_width(vek_filter_get_target(f->source));
}

uint32_t scroll_height(void *data)
{
	auto *f = static_cast<scroll *>(data);
	return f->limit_cy ? f->cy : vek_source_get_base_height(vek_filter_get_target(f->source));
}

void scroll_tick(void *data, float seconds)
{
	auto *f = static_cast<scroll *>(data);
	// At 96 pixels a second on a target 1920 wide, half a second adds 96 * 0.5 / 1920 = 0.025 of
	// the width.
	advance_scroll(&f->offset, f->size_i, f->speed_x, f->speed_y, seconds, f->loop);
}

void scroll_render(void *data, gs_effect_t *)
{
	auto *f = static_cast<scroll *>(data);
	vek_source_t *target = vek_filter_get_target(f->source);
	const uint32_t w = vek_source_get_base_width(target);
	const uint32_t h = vek_source_get_base_height(target);
	// The same choice as in scroll_width and scroll_height, so that the drawn size agrees with the
	// reported one.
	const uint32_t cx = f->limit_cx ? f->cx : w, cy = f->limit_cy ? f->cy : h;
	if (!w || !h) {
		// A target without size would divide by zero below. Clearing size_i also halts the
		// scrolling until there is a picture again.
		vec2_zero(&f->size_i);
		vek_source_skip_video_filter(f->source);
		return;
	}
	vec2_set(&f->size_i, 1.0f / (float)w, 1.0f / (float)h);
	struct vec2 mul_val;
	// Share of the target that the output spans: a limit of 960 on a width of 1920 gives 0.5, half
	// the picture at its own scale, and 3840 gives 2.0, which runs past the edge into the
	// sampler's wrap or border.
	vec2_set(&mul_val, (float)cx / (float)w, (float)cy / (float)h);

	draw_technique technique;
	if (!begin_converting(f->source, &technique))
		return;
	gs_effect_set_vec2(f->add_param, &f->offset);
	gs_effect_set_vec2(f->mul_param, &mul_val);
	gs_effect_set_float(f->multiplier_param, technique.multiplier);
	// Handed over on each render, because an update may have replaced the sampler object since the
	// last one.
	gs_effect_set_next_sampler(f->image_param, f->sampler);
	end_premultiplied(f->source, f->effect, technique.technique, cx, cy);
}

bool limit_modified(vek_properties_t *props, vek_property_t *p, vek_data_t *settings)
{
	// One callback serves both checkboxes and tells them apart by name; whatever is not "limit_cx"
	// is treated as the height limit.
	const bool width = strcmp(vek_property_name(p), "limit_cx") == 0;
	vek_property_set_visible(vek_properties_get(props, width ? "cx" : "cy"),
				 vek_data_get_bool(settings, width ? "limit_cx" : "limit_cy"));
	return true;
}

vek_properties_t *scroll_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_properties_add_float_slider(props, "speed_x",
					filters_module_text("ScrollFilter.SpeedX"),
					-scroll_max_speed, scroll_max_speed, 1.0);
	vek_properties_add_float_slider(props, "speed_y",
					filters_module_text("ScrollFilter.SpeedY"),
					-scroll_max_speed, scroll_max_speed, 1.0);
	for (const char *axis : {"cx", "cy"}) {
		// The second letter of "cx" or "cy" picks the names and texts of that axis.
		const bool width = axis[1] == 'x';
		vek_property_t *limit = vek_properties_add_bool(
		    props, width ? "limit_cx" : "limit_cy",
		    filters_module_text(width ? "ScrollFilter.LimitWidth"
					      : "ScrollFilter.LimitHeight"));
		vek_property_set_modified_callback(limit, limit_modified);
		vek_properties_add_int(props, axis,
				       filters_module_text(width ? "Crop.Width" : "Crop.Height"), 1,
				       scroll_max_side, 1);
	}
	vek_properties_add_bool(props, "loop", filters_module_text("ScrollFilter.Loop"));
	return props;
}

} // namespace

struct vek_source_info scroll_filter_info()
{
	struct vek_source_info info = {};
	info.id = "scroll_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_SRGB;
	info.get_name = [](void *) { return filters_module_text("ScrollFilter"); };
	info.create = scroll_create;
	info.destroy = scroll_destroy;
	info.update = scroll_update;
	info.get_width = scroll_width;
	info.get_height = scroll_height;
	info.get_defaults = [](vek_data_t *settings) {
		vek_data_set_default_int(settings, "cx", 100);
		vek_data_set_default_int(settings, "cy", 100);
		vek_data_set_default_bool(settings, "loop", true);
	};
	info.get_properties = scroll_properties;
	// Each show starts again from the unshifted picture.
	info.show = [](void *data) { vec2_zero(&static_cast<scroll *>(data)->offset); };
	info.video_tick = scroll_tick;
	info.video_render = scroll_render;
	info.video_get_color_space = converting_filter_space;
	return info;
}

} // namespace filters
