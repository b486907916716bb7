/* Scale and aspect: the core's scaling effects, chosen every tick from the
 * sampling and the amount of downscaling. Update runs on the caller's
 * thread; tick and render on the graphics thread. */

#include "filter-common.hpp"
#include "video-geometry.hpp"

#include <strings.h>

namespace filters
{
namespace
{

// Fits the filtered source's picture to a chosen size. Settings become a request; a tick turns
// that request and the target's current size into a layout and, if there is something to draw, an
// effect with its parameters; rendering draws from what the last tick left. The object carries all
// this between the calls, and the width and height reported to the core come from the same layout.
// It starts zeroed, so before the first tick it reports 0 x 0 and rendering skips the filter.
struct scale {
	vek_source_t *source;
	gs_effect_t *effect;
	gs_effect_param_t *image_param, *dimension_param, *dimension_i_param, *undistort_param,
	    *multiplier_param;
	gs_samplerstate_t *point_sampler;
	scale_request request;
	enum vek_scale_type sampling;
	bool undistort_allowed;
	scale_layout layout;
	struct vec2 dimension, dimension_i;
};

void canvas_size(uint32_t *width, uint32_t *height)
{
	// Zeroed first, so fields the call leaves unset come out as 0.
	struct vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	*width = ovi.base_width;
	*height = ovi.base_height;
}

void scale_update(void *data, vek_data_t *settings)
{
	auto *f = static_cast<scale *>(data);
	uint32_t w, h;
	canvas_size(&w, &h);
	// The resolution list stores the translated canvas text as its value, so the parser is handed
	// the same text.
	f->request = parse_scale_request(vek_data_get_string(settings, "resolution"),
					 filters_module_text("Base.Canvas"), w, h);
	// An invalid resolution leaves the sampling and undistort choices as they were, though the
	// request itself is already replaced.
	if (!f->request.valid)
		return;
	f->sampling = parse_sampling(vek_data_get_string(settings, "sampling"));
	f->undistort_allowed = vek_data_get_bool(settings, "undistort");
}

void *scale_create(vek_data_t *settings, vek_source_t *source)
{
	auto *f = new scale{};
	f->source = source;
	struct gs_sampler_info info = {};
	info.filter = GS_FILTER_POINT;
	info.address_u = info.address_v = info.address_w = GS_ADDRESS_CLAMP;
	vek_enter_graphics();
	f->point_sampler = gs_samplerstate_create(&info);
	vek_leave_graphics();
	scale_update(f, settings);
	return f;
}

// Frees the sampler, which this filter made itself; the effect comes from the core and is left
// alone.
void scale_destroy(void *data)
{
	auto *f = static_cast<scale *>(data);
	vek_enter_graphics();
	gs_samplerstate_destroy(f->point_sampler);
	vek_leave_graphics();
	delete f;
}

void scale_tick(void *data, float)
{
	auto *f = static_cast<scale *>(data);
	// The canvas can change without a settings update, so its size is read again on each tick; a
	// zero width or height makes the request invalid.
	if (f->request.base_canvas) {
		uint32_t w, h;
		canvas_size(&w, &h);
		f->request.width = (int32_t)w;
		f->request.height = (int32_t)h;
		f->request.valid = w && h;
	}
	vek_source_t *target = vek_filter_get_target(f->source);
	const uint32_t cx = target ? vek_source_get_base_width(target) : 0;
	const uint32_t cy = target ? vek_source_get_base_height(target) : 0;
	f->layout = layout_scale(f->request, f->sampling, f->undistort_allowed, cx, cy);
	// Without a target, or with an empty one, the reported size is 0 x 0 whatever the request
	// asked for.
	if (!cx || !cy)
		f->layout.width = f->layout.height = 0;
	// The effect and parameters keep their earlier values here; scale_render tests `draw` first
	// and doesn't use them.
	if (!f->layout.draw)
		return;

	vec2_set(&f->dimension, (float)cx, (float)cy);
	// One pixel's share of the picture: for a 1920 x 1080 target, about 0.00052 by 0.00093.
	vec2_set(&f->dimension_i, 1.0f / (float)cx, 1.0f / (float)cy);
	f->effect = vek_get_base_effect(f->layout.effect);
	// The default effect isn't asked for the base dimensions and leaves both pointers null, which
	// makes scale_render pass over them. The undistort factor is looked up for bicubic and lanczos
	// alone.
	const bool sized = f->layout.effect != VEK_EFFECT_DEFAULT;
	const bool undistorting =
	    f->layout.effect == VEK_EFFECT_BICUBIC || f->layout.effect == VEK_EFFECT_LANCZOS;
	f->image_param = gs_effect_get_param_by_name(f->effect, "image");
	f->dimension_param =
	    sized ? gs_effect_get_param_by_name(f->effect, "base_dimension") : nullptr;
	f->dimension_i_param =
	    sized ? gs_effect_get_param_by_name(f->effect, "base_dimension_i") : nullptr;
	f->undistort_param =
	    undistorting ? gs_effect_get_param_by_name(f->effect, "undistort_factor") : nullptr;
	f->multiplier_param = gs_effect_get_param_by_name(f->effect, "multiplier");
}

void scale_render(void *data, gs_effect_t *)
{
	auto *f = static_cast<scale *>(data);
	if (!f->layout.draw || !f->effect) {
		vek_source_skip_video_filter(f->source);
		return;
	}
	draw_technique chosen;
	if (!begin_converting(f->source, &chosen))
		return;
	// Held in a named string because end_premultiplied gets a pointer into it.
	const std::string technique = scale_technique(chosen.technique, f->layout);
	if (f->dimension_param)
		gs_effect_set_vec2(f->dimension_param, &f->dimension);
	if (f->dimension_i_param)
		gs_effect_set_vec2(f->dimension_i_param, &f->dimension_i);
	if (f->undistort_param)
		gs_effect_set_float(f->undistort_param, (float)f->layout.undistort_factor);
	if (f->multiplier_param)
		gs_effect_set_float(f->multiplier_param, chosen.multiplier);
	// The point choice hands over this filter's own sampler; for the others none is set here.
	if (f->sampling == VEK_SCALE_POINT)
		gs_effect_set_next_sampler(f->image_param, f->point_sampler);
	end_premultiplied(f->source, f->effect, technique.c_str(), (uint32_t)f->layout.width,
			  (uint32_t)f->layout.height);
}

// Hides the undistort box for point, bilinear and area, compared without regard to case, so `Area`
// hides it too; bicubic and lanczos show it.
bool sampling_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	const char *sampling = vek_data_get_string(settings, "sampling");
	bool shown = true;
	for (const char *plain : {"point", "bilinear", "area"})
		if (strcasecmp(sampling, plain) == 0)
			shown = false;
	vek_property_set_visible(vek_properties_get(props, "undistort"), shown);
	return true;
}

vek_properties_t *scale_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *sampling =
	    vek_properties_add_list(props, "sampling", filters_module_text("ScaleFiltering"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	const struct {
		const char *label, *value;
	} methods[] = {
	    {"ScaleFiltering.Point", "point"},     {"ScaleFiltering.Bilinear", "bilinear"},
	    {"ScaleFiltering.Bicubic", "bicubic"}, {"ScaleFiltering.Lanczos", "lanczos"},
	    {"ScaleFiltering.Area", "area"},
	};
	for (const auto &m : methods)
		vek_property_list_add_string(sampling, filters_module_text(m.label), m.value);
	vek_property_set_modified_callback(sampling, sampling_modified);

	vek_property_t *resolution =
	    vek_properties_add_list(props, "resolution", filters_module_text("Resolution"),
				    VEK_COMBO_TYPE_EDITABLE, VEK_COMBO_FORMAT_STRING);
	for (const char *key : {"None", "Base.Canvas"})
		vek_property_list_add_string(resolution, filters_module_text(key),
					     filters_module_text(key));
	for (const char *ratio : {"16:9", "16:10", "4:3", "1:1"})
		vek_property_list_add_string(resolution, ratio, ratio);
	// These sizes come from the canvas as it is when the properties are built, so a list already
	// made doesn't follow later canvas changes.
	uint32_t w, h;
	canvas_size(&w, &h);
	for (const std::string &size : canvas_scaled_sizes(w, h))
		vek_property_list_add_string(resolution, size.c_str(), size.c_str());

	vek_properties_add_bool(props, "undistort", filters_module_text("UndistortCenter"));
	return props;
}

} // namespace

struct vek_source_info scale_filter_info()
{
	struct vek_source_info info = {};
	info.id = "scale_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_SRGB;
	info.get_name = [](void *) { return filters_module_text("ScaleFilter"); };
	info.create = scale_create;
	info.destroy = scale_destroy;
	info.update = scale_update;
	info.get_width = [](void *data) {
		return (uint32_t) static_cast<scale *>(data)->layout.width;
	};
	info.get_height = [](void *data) {
		return (uint32_t) static_cast<scale *>(data)->layout.height;
	};
	info.get_defaults = [](vek_data_t *settings) {
		vek_data_set_default_string(settings, "sampling", "bicubic");
		// Stored as translated text, matching the value the resolution list gives this entry.
		vek_data_set_default_string(settings, "resolution", filters_module_text("None"));
		vek_data_set_default_bool(settings, "undistort", false);
	};
	info.get_properties = scale_properties;
	info.video_tick = scale_tick;
	info.video_render = scale_render;
	info.video_get_color_space = converting_filter_space;
	return info;
}

} // namespace filters
