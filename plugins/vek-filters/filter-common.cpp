/* Effect loading, colour-space answers and the premultiplied draw that the
 * video filters share, and the settings read within their sheets' ranges. */

#include "filter-common.hpp"

#include "audio-filters.hpp"
#include "video-geometry.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace filters
{

// Fills in the destination side from the current graphics state, so the answer depends on the
// colour space in effect at the time of the call.
draw_technique choose_draw_technique(enum gs_color_space source)
{
	return choose_draw_technique(source, gs_get_color_space(), vek_get_video_sdr_white_level());
}

enum gs_color_space target_space(vek_source_t *filter)
{
	const enum gs_color_space preferred[] = {GS_CS_SRGB, GS_CS_SRGB_16F, GS_CS_709_EXTENDED};
	return vek_source_get_color_space(vek_filter_get_target(filter), std::size(preferred),
					  preferred);
}

// data is read as a pointer to the filter's vek_source_t pointer, so that pointer must be the
// first member of any filter state registered with this callback.
enum gs_color_space sdr_only_space(void *data, size_t, const enum gs_color_space *)
{
	return target_space(*static_cast<vek_source_t **>(data));
}

// For an extended-range target the filter is skipped here and false comes back; the caller must
// then neither draw nor end the pass.
bool begin_sdr_only(vek_source_t *filter)
{
	const enum gs_color_space space = target_space(filter);
	if (space == GS_CS_709_EXTENDED) {
		vek_source_skip_video_filter(filter);
		return false;
	}
	return vek_source_process_filter_begin_with_color_space(filter, format_of_space(space),
								space, VEK_ALLOW_DIRECT_RENDERING);
}

// Has the same layout rule as sdr_only_space: the source pointer comes first in the filter's
// state.
enum gs_color_space converting_filter_space(void *data, size_t count,
					    const enum gs_color_space *preferred)
{
	return converting_space(target_space(*static_cast<vek_source_t **>(data)), count,
				preferred);
}

// The technique is written whether or not the begin call succeeds, but there is a pass to draw and
// end only on true.
bool begin_converting(vek_source_t *filter, draw_technique *technique)
{
	const enum gs_color_space space = target_space(filter);
	*technique = choose_draw_technique(space);
	return vek_source_process_filter_begin_with_color_space(filter, format_of_space(space),
								space, VEK_NO_DIRECT_RENDERING);
}

// Enters graphics itself. Null means there is no effect to use; otherwise the caller owns the
// result and gives it to destroy_effect.
gs_effect_t *load_effect(const char *file)
{
	char *path = vek_module_file(file);
	if (!path)
		return nullptr;
	vek_enter_graphics();
	gs_effect_t *effect = gs_effect_create_from_file(path, nullptr);
	vek_leave_graphics();
	bfree(path);
	return effect;
}

void destroy_effect(gs_effect_t *effect)
{
	// Lets callers pass on the null of a failed load_effect.
	if (!effect)
		return;
	vek_enter_graphics();
	gs_effect_destroy(effect);
	vek_leave_graphics();
}

void end_premultiplied(vek_source_t *filter, gs_effect_t *effect, const char *technique,
		       uint32_t width, uint32_t height)
{
	gs_blend_state_push();
	// The colour already contains its alpha, so the source is added unscaled: 0.5 at alpha 0.5
	// over 1.0 gives 0.5 + 0.5 * 1.0 = 1.0. Scaling by alpha again would darken translucent edges.
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
	vek_source_process_filter_tech_end(filter, effect, width, height, technique);
	gs_blend_state_pop();
}

void add_sdr_only_info(vek_properties_t *props)
{
	vek_properties_add_text(props, "sdr_only_info", filters_module_text("SdrOnlyInfo"),
				VEK_TEXT_INFO);
}

vek_property_t *add_float_slider(vek_properties_t *props, const char *key, const char *label,
				 double min, double max, double step, const char *suffix)
{
	vek_property_t *p =
	    vek_properties_add_float_slider(props, key, filters_module_text(label), min, max, step);
	vek_property_float_set_suffix(p, suffix);
	return p;
}

vek_property_t *add_int_slider(vek_properties_t *props, const char *key, const char *label, int min,
			       int max, int step, const char *suffix)
{
	vek_property_t *p =
	    vek_properties_add_int_slider(props, key, filters_module_text(label), min, max, step);
	vek_property_int_set_suffix(p, suffix);
	return p;
}

// Stored settings can lie outside the sheet's range, so they are limited on reading; min must not
// exceed max.
long long setting_int(vek_data_t *settings, const char *key, long long min, long long max)
{
	return std::clamp(vek_data_get_int(settings, key), min, max);
}

double setting_double(vek_data_t *settings, const char *key, double min, double max)
{
	const double value = vek_data_get_double(settings, key);
	// std::clamp would let NaN through, because its comparisons are false for it. Infinities are
	// clamped to the nearer limit.
	return std::isnan(value) ? min : std::clamp(value, min, max);
}

float setting_multiplier(vek_data_t *settings, const char *key, double min_db, double max_db)
{
	const double db = vek_data_get_double(settings, key);
	// Any non-finite gain, infinities included, becomes a multiplier of 0, which is silence, not a
	// limit of the range.
	return std::isfinite(db) ? db_to_mul((float)std::clamp(db, min_db, max_db)) : 0.0f;
}

vek_property_t *add_text_list(vek_properties_t *props, const char *key, const char *label)
{
	return vek_properties_add_list(props, key, filters_module_text(label), VEK_COMBO_TYPE_LIST,
				       VEK_COMBO_FORMAT_STRING);
}

// Null means only that open_regular gave no descriptor. The outcome of decoding is not checked
// here, so the caller must inspect the image itself.
decoded_image decode_regular_image(const std::string &path, vek_files::file_status *status)
{
	const int fd = vek_files::open_regular(path.c_str(), status);
	if (fd < 0)
		return nullptr;
	close(fd);
	// The deleter enters graphics on its own, so the owner can drop the image without doing so
	// first.
	decoded_image image(new gs_image_file_t{}, [](gs_image_file_t *file) {
		vek_enter_graphics();
		gs_image_file_free(file);
		vek_leave_graphics();
		delete file;
	});
	gs_image_file_init(image.get(), path.c_str());
	return image;
}

} // namespace filters
