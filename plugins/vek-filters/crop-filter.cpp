/* Crop and pad: four edge distances or an offset and a size. Update runs on
 * the caller's thread, tick and render on the graphics thread. */

#include "filter-common.hpp"
#include "video-geometry.hpp"

namespace filters
{
namespace
{

// Crops or pads the picture by a layout worked out from the settings and the target's current
// size. crop_update stores the edges and the mode, crop_tick turns them into a layout through
// layout_crop, and crop_render passes that layout to the effect. The size callbacks read the same
// layout, so the reported size and the drawn size agree. A changed setting shows from the next
// tick on.
struct crop {
	vek_source_t *source;
	gs_effect_t *effect;
	gs_effect_param_t *mul_param, *add_param, *multiplier_param;
	crop_edges edges;
	crop_layout layout;
};

/* The sheet's bound of every edge and size. */
constexpr int crop_limit = 8192;

// Edges may be negative, which pads instead of cropping. The same limit bounds the sheet, so the
// two ranges stay in step.
int32_t crop_edge(vek_data_t *settings, const char *key)
{
	return (int32_t)setting_int(settings, key, -crop_limit, crop_limit);
}

// Unlike an edge, a size starts at 0.
int32_t crop_size(vek_data_t *settings, const char *key)
{
	return (int32_t)setting_int(settings, key, 0, crop_limit);
}

void crop_update(void *data, vek_data_t *settings)
{
	auto *f = static_cast<crop *>(data);
	// Stored inverted from the setting. All six values below are read in either mode, and this
	// flag tells layout_crop which mode applies.
	f->edges.absolute = !vek_data_get_bool(settings, "relative");
	f->edges.left = crop_edge(settings, "left");
	f->edges.top = crop_edge(settings, "top");
	f->edges.right = crop_edge(settings, "right");
	f->edges.bottom = crop_edge(settings, "bottom");
	f->edges.cx = crop_size(settings, "cx");
	f->edges.cy = crop_size(settings, "cy");
}

void *crop_create(vek_data_t *settings, vek_source_t *source)
{
	gs_effect_t *effect = load_effect("crop_filter.effect");
	// The record does not exist yet, so there is nothing to free on failure.
	if (!effect)
		return nullptr;
	auto *f = new crop{};
	f->source = source;
	f->effect = effect;
	f->mul_param = gs_effect_get_param_by_name(effect, "mul_val");
	f->add_param = gs_effect_get_param_by_name(effect, "add_val");
	f->multiplier_param = gs_effect_get_param_by_name(effect, "multiplier");
	// Gives the size callbacks 1x1 instead of 0x0 until a tick has found a target.
	f->layout.width = f->layout.height = 1;
	crop_update(f, settings);
	return f;
}

void crop_destroy(void *data)
{
	auto *f = static_cast<crop *>(data);
	destroy_effect(f->effect);
	delete f;
}

void crop_tick(void *data, float)
{
	auto *f = static_cast<crop *>(data);
	vek_source_t *target = vek_filter_get_target(f->source);
	if (!target) {
		// Without a target only the scale and the offset are cleared; width and height keep their
		// last values, so the reported size does not collapse.
		vec2_zero(&f->layout.mul_val);
		vec2_zero(&f->layout.add_val);
		return;
	}
	// Recomputed on each tick, because the target can change its size without any update of this
	// filter's settings.
	f->layout = layout_crop(f->edges, vek_source_get_base_width(target),
				vek_source_get_base_height(target));
}

void crop_render(void *data, gs_effect_t *)
{
	auto *f = static_cast<crop *>(data);
	draw_technique technique;
	// begin_converting also fills in the technique and multiplier used below, so neither may be
	// read when it returns false.
	if (!begin_converting(f->source, &technique))
		return;
	gs_effect_set_vec2(f->mul_param, &f->layout.mul_val);
	gs_effect_set_vec2(f->add_param, &f->layout.add_val);
	gs_effect_set_float(f->multiplier_param, technique.multiplier);
	// Draws at the layout's size, not the target's, which is what makes the output smaller or
	// larger than the input.
	end_premultiplied(f->source, f->effect, technique.technique, (uint32_t)f->layout.width,
			  (uint32_t)f->layout.height);
}

bool relative_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	const bool relative = vek_data_get_bool(settings, "relative");
	// The same two settings serve both modes: edge distances in relative mode, the X and Y offset
	// otherwise, so their labels have to follow the checkbox.
	vek_property_set_description(vek_properties_get(props, "left"),
				     relative ? filters_module_text("Crop.Left") : "X");
	vek_property_set_description(vek_properties_get(props, "top"),
				     relative ? filters_module_text("Crop.Top") : "Y");
	// Right and bottom edges show in relative mode and the two sizes in the other mode, so one
	// pair is hidden at a time. Hidden settings keep their values.
	for (const char *key : {"right", "bottom"})
		vek_property_set_visible(vek_properties_get(props, key), relative);
	for (const char *key : {"cx", "cy"})
		vek_property_set_visible(vek_properties_get(props, key), !relative);
	// True reports that the sheet was changed and has to be shown afresh.
	return true;
}

vek_properties_t *crop_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *relative =
	    vek_properties_add_bool(props, "relative", filters_module_text("Crop.Relative"));
	vek_property_set_modified_callback(relative, relative_modified);
	// One row per number field. The minimum is 0 for the two sizes and negative for the edges,
	// matching crop_size and crop_edge.
	const struct {
		const char *key, *label;
		int min;
	} edges[] = {
	    {"left", "Crop.Left", -crop_limit},
	    {"top", "Crop.Top", -crop_limit},
	    {"right", "Crop.Right", -crop_limit},
	    {"bottom", "Crop.Bottom", -crop_limit},
	    {"cx", "Crop.Width", 0},
	    {"cy", "Crop.Height", 0},
	};
	for (const auto &e : edges)
		vek_properties_add_int(props, e.key, filters_module_text(e.label), e.min,
				       crop_limit, 1);
	return props;
}

} // namespace

struct vek_source_info crop_filter_info()
{
	struct vek_source_info info = {};
	info.id = "crop_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_SRGB;
	info.get_name = [](void *) { return filters_module_text("CropFilter"); };
	info.create = crop_create;
	info.destroy = crop_destroy;
	info.update = crop_update;
	// Reports the cropped size from the last tick, so whatever follows in the chain sees the new
	// dimensions, not the target's.
	info.get_width = [](void *data) {
		return (uint32_t) static_cast<crop *>(data)->layout.width;
	};
	info.get_height = [](void *data) {
		return (uint32_t) static_cast<crop *>(data)->layout.height;
	};
	info.get_defaults = [](vek_data_t *settings) {
		// Relative mode is the default, so a new filter starts with the four edge distances.
		vek_data_set_default_bool(settings, "relative", true);
	};
	info.get_properties = crop_properties;
	info.video_tick = crop_tick;
	info.video_render = crop_render;
	info.video_get_color_space = converting_filter_space;
	return info;
}

} // namespace filters
