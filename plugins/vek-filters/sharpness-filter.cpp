/* Sharpness: one effect pass given the strength and the target's size.
 * Update runs on the caller's thread, render on the graphics thread. */

#include "filter-common.hpp"

namespace filters
{
namespace
{

// Sharpens the target in a single effect pass. Creation loads the effect, looks up its parameters
// once and runs the same update that later setting changes use; render then passes the stored
// strength and the current target size. Two public functions publish the filter as separate
// versions built from one shared description, differing in flags, version number and colour space
// callback.
struct sharpness {
	vek_source_t *source;
	gs_effect_t *effect;
	gs_effect_param_t *strength_param, *width_param, *height_param;
	float strength;
	uint32_t width, height;
};

void sharpness_update(void *data, vek_data_t *settings)
{
	static_cast<sharpness *>(data)->strength =
	    (float)setting_double(settings, "sharpness", 0.0, 1.0);
}

void *sharpness_create(vek_data_t *settings, vek_source_t *source)
{
	// Nothing else has been allocated yet, so a failed load just returns null.
	gs_effect_t *effect = load_effect("sharpness.effect");
	if (!effect)
		return nullptr;
	auto *f = new sharpness{};
	f->source = source;
	f->effect = effect;
	f->strength_param = gs_effect_get_param_by_name(effect, "sharpness");
	f->width_param = gs_effect_get_param_by_name(effect, "texture_width");
	f->height_param = gs_effect_get_param_by_name(effect, "texture_height");
	sharpness_update(f, settings);
	return f;
}

void sharpness_destroy(void *data)
{
	auto *f = static_cast<sharpness *>(data);
	destroy_effect(f->effect);
	delete f;
}

void sharpness_render(void *data, gs_effect_t *)
{
	auto *f = static_cast<sharpness *>(data);
	// On false nothing has been set up for drawing here, so the parameters and the closing draw
	// are skipped.
	if (!begin_sdr_only(f->source))
		return;
	vek_source_t *target = vek_filter_get_target(f->source);
	// Read on every render, since the target can change size between frames.
	f->width = vek_source_get_width(target);
	f->height = vek_source_get_height(target);
	gs_effect_set_float(f->strength_param, f->strength);
	gs_effect_set_float(f->width_param, (float)f->width);
	gs_effect_set_float(f->height_param, (float)f->height);
	end_premultiplied(f->source, f->effect);
}

// Leaves output_flags and version at zero; each public function has to set its own flags on the
// copy it gets.
struct vek_source_info sharpness_info()
{
	struct vek_source_info info = {};
	info.id = "sharpness_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.get_name = [](void *) { return filters_module_text("SharpnessFilter"); };
	info.create = sharpness_create;
	info.destroy = sharpness_destroy;
	info.update = sharpness_update;
	info.video_render = sharpness_render;
	info.get_defaults = [](vek_data_t *settings) {
		vek_data_set_default_double(settings, "sharpness", 0.08);
	};
	info.get_properties = [](void *) {
		vek_properties_t *props = vek_properties_create();
		add_sdr_only_info(props);
		vek_properties_add_float_slider(props, "sharpness",
						filters_module_text("Sharpness"), 0.0, 1.0, 0.01);
		return props;
	};
	return info;
}

} // namespace

struct vek_source_info sharpness_filter_v1_info()
{
	struct vek_source_info info = sharpness_info();
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CAP_DISABLED;
	return info;
}

struct vek_source_info sharpness_filter_v2_info()
{
	// Shares its id with the first version, so the version number is what tells the two apart. The
	// first leaves the colour space callback null.
	struct vek_source_info info = sharpness_info();
	info.version = 2;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_SRGB;
	info.video_get_color_space = sdr_only_space;
	return info;
}

} // namespace filters
