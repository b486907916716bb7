/* HDR tone map: Reinhard to SDR against a chosen white, or MaxRGB to a
 * lower peak; SDR targets pass through. Update runs on the caller's
 * thread, render on the graphics thread. */

#include "filter-common.hpp"
#include "video-geometry.hpp"

namespace filters
{
namespace
{

// Applies a tone-mapping effect to the filter's target. tonemap_create compiles the effect, looks
// its parameters up once and runs tonemap_update, so the record is filled before the first render.
// Rendering asks for the target's space each frame and, when it is HDR, sets the multiplier and
// the peaks between beginning and ending the filter's frame. The colour-space callback answers
// from the same target space and transform that the renderer uses. The property sheet shows the
// white level for Reinhard and the two peaks otherwise.
struct hdr_tonemap {
	vek_source_t *source;
	gs_effect_t *effect;
	gs_effect_param_t *multiplier_param, *input_param, *output_param;
	int transform;
	float white_reciprocal, input_nits, output_nits;
};

/* The sheet's ranges of the white level and of the two peaks. */
struct nits_range {
	int min, max;
};
// Both ranges serve the clamps in tonemap_update and the sliders of the sheet, so a change here
// moves the two together.
constexpr nits_range white_nits = {80, 480};
constexpr nits_range peak_nits = {5, 10000};

void tonemap_update(void *data, vek_data_t *settings)
{
	auto *f = static_cast<hdr_tonemap *>(data);
	f->transform = (int)vek_data_get_int(settings, "transform");
	// Kept as a reciprocal: 300 nits gives about 0.00333. The range's minimum of 80 rules out a
	// division by zero.
	f->white_reciprocal = 1.0f / (float)setting_int(settings, "sdr_white_level_nits",
							white_nits.min, white_nits.max);
	f->input_nits =
	    (float)setting_int(settings, "hdr_input_maximum_nits", peak_nits.min, peak_nits.max);
	f->output_nits =
	    (float)setting_int(settings, "hdr_output_maximum_nits", peak_nits.min, peak_nits.max);
}

void *tonemap_create(vek_data_t *settings, vek_source_t *source)
{
	gs_effect_t *effect = load_effect("hdr_tonemap_filter.effect");
	// Tested before the record is allocated, so a failed load leaves nothing to free.
	if (!effect)
		return nullptr;
	auto *f = new hdr_tonemap{};
	f->source = source;
	f->effect = effect;
	f->multiplier_param = gs_effect_get_param_by_name(effect, "multiplier");
	f->input_param = gs_effect_get_param_by_name(effect, "hdr_input_maximum_nits");
	f->output_param = gs_effect_get_param_by_name(effect, "hdr_output_maximum_nits");
	tonemap_update(f, settings);
	return f;
}

void tonemap_destroy(void *data)
{
	auto *f = static_cast<hdr_tonemap *>(data);
	// The effect's pointer lives in the record, so the effect has to go first.
	destroy_effect(f->effect);
	delete f;
}

void tonemap_render(void *data, gs_effect_t *)
{
	auto *f = static_cast<hdr_tonemap *>(data);
	const enum gs_color_space space = target_space(f->source);
	// Decided before any frame is begun, because the skip takes the place of the whole begin and
	// end pair.
	if (!is_hdr_space(space)) {
		vek_source_skip_video_filter(f->source);
		return;
	}
	// Worked out each frame, so a new target space or video white level takes effect without an
	// update.
	const float multiplier = tonemap_multiplier(space, f->transform, f->white_reciprocal,
						    vek_get_video_sdr_white_level());
	// Half-float channels keep values above 1.0, which GS_RGBA would clip before the effect could
	// compress them. When this returns false the end call must not follow.
	if (!vek_source_process_filter_begin_with_color_space(f->source, GS_RGBA16F, space,
							      VEK_NO_DIRECT_RENDERING))
		return;
	gs_effect_set_float(f->multiplier_param, multiplier);
	gs_effect_set_float(f->input_param, f->input_nits);
	gs_effect_set_float(f->output_param, f->output_nits);
	// The transform is stored as read, without a clamp; a value that is neither constant is drawn
	// with Reinhard.
	end_premultiplied(f->source, f->effect,
			  f->transform == TONEMAP_MAXRGB ? "MaxRGB" : "Reinhard");
}

enum gs_color_space tonemap_color_space(void *data, size_t count,
					const enum gs_color_space *preferred)
{
	auto *f = static_cast<hdr_tonemap *>(data);
	return tonemap_space(target_space(f->source), f->transform, count, preferred);
}

bool transform_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	const bool reinhard = vek_data_get_int(settings, "transform") == TONEMAP_REINHARD;
	vek_property_set_visible(vek_properties_get(props, "sdr_white_level_nits"), reinhard);
	for (const char *key : {"hdr_input_maximum_nits", "hdr_output_maximum_nits"})
		vek_property_set_visible(vek_properties_get(props, key), !reinhard);
	return true;
}

vek_properties_t *tonemap_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_properties_add_text(props, "override_info",
				filters_module_text("HdrTonemap.Description"), VEK_TEXT_INFO);
	vek_property_t *transform = vek_properties_add_list(
	    props, "transform", filters_module_text("HdrTonemap.ToneTransform"),
	    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_list_add_int(transform, filters_module_text("HdrTonemap.SdrReinhard"),
				  TONEMAP_REINHARD);
	vek_property_list_add_int(transform, filters_module_text("HdrTonemap.HdrMaxrgb"),
				  TONEMAP_MAXRGB);
	vek_property_set_modified_callback(transform, transform_modified);
	// One row per level. Each key must match the one tonemap_update reads and transform_modified
	// shows or hides.
	const struct {
		const char *key, *label;
		nits_range range;
	} levels[] = {
	    {"sdr_white_level_nits", "HdrTonemap.SdrWhiteLevel", white_nits},
	    {"hdr_input_maximum_nits", "HdrTonemap.HdrInputMaximum", peak_nits},
	    {"hdr_output_maximum_nits", "HdrTonemap.HdrOutputMaximum", peak_nits},
	};
	for (const auto &l : levels) {
		vek_property_t *p = vek_properties_add_int(
		    props, l.key, filters_module_text(l.label), l.range.min, l.range.max, 1);
		vek_property_int_set_suffix(p, " nits");
	}
	return props;
}

} // namespace

struct vek_source_info hdr_tonemap_filter_info()
{
	struct vek_source_info info = {};
	info.id = "hdr_tonemap_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_SRGB;
	info.get_name = [](void *) { return filters_module_text("HdrTonemapFilter"); };
	info.create = tonemap_create;
	info.destroy = tonemap_destroy;
	info.update = tonemap_update;
	// These defaults lie inside the clamped ranges, 300 within 80 to 480 and both peaks within 5
	// to 10000, so tonemap_update passes them on unchanged.
	info.get_defaults = [](vek_data_t *settings) {
		vek_data_set_default_int(settings, "transform", TONEMAP_REINHARD);
		vek_data_set_default_int(settings, "sdr_white_level_nits", 300);
		vek_data_set_default_int(settings, "hdr_input_maximum_nits", 4000);
		vek_data_set_default_int(settings, "hdr_output_maximum_nits", 1000);
	};
	info.get_properties = tonemap_properties;
	info.video_render = tonemap_render;
	info.video_get_color_space = tonemap_color_space;
	return info;
}

} // namespace filters
