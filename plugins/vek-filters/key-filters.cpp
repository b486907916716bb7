/* Chroma key (compares in the Cb/Cr plane and removes spill) and colour
 * key (compares RGB). The CPU side turns the settings into effect
 * parameters; update runs on the caller's thread, render on the graphics
 * thread. */

#include "filter-common.hpp"

#include <cstring>

namespace filters
{
namespace
{

// Turns a key colour and picture adjustments into effect parameters for two keying filters, each
// in two versions. One record type serves all four: key_create loads the effect for the kind and
// version, then runs that kind's update, which calls common_update before deriving its key value.
// A render passes through common_begin, common_set_params, the kind's own parameters and
// common_end, with the version choosing how the frame begins and blends. The key_info template
// fixes kind and version at compile time, so each record's update and render match what key_create
// filled in.
struct key_colour_type {
	const char *label;
	const char *value;
	uint32_t colour; /* 0xBBGGRR */
};

// Bytes run blue, green, red: 0xFF9900 is blue 255, green 153, red 0. The 0 of the custom row is
// never used as a colour, because key_colour passes that row over.
const key_colour_type chroma_types[] = {
    {"Green", "green", 0x00FF00},
    {"Blue", "blue", 0xFF9900},
    {"Magenta", "magenta", 0xFF00FF},
    {"Custom", "custom", 0},
};

const key_colour_type colour_types[] = {
    {"Green", "green", 0x00FF00},     {"Blue", "blue", 0xFF0000},   {"Red", "red", 0x0000FF},
    {"Magenta", "magenta", 0xFF00FF}, {"CustomColor", "custom", 0},
};

template <size_t N> uint32_t key_colour(vek_data_t *settings, const key_colour_type (&types)[N])
{
	const char *type = vek_data_get_string(settings, "key_color_type");
	// The stored colour is the starting value, so it serves the custom type and also a type with
	// no row in the table, such as "red" for the chroma key.
	uint32_t colour = static_cast<uint32_t>(vek_data_get_int(settings, "key_color"));
	for (const key_colour_type &t : types) {
		if (strcmp(t.value, "custom") != 0 && strcmp(type, t.value) == 0) {
			colour = t.colour;
			break;
		}
	}
	// Forces the alpha byte to opaque, so 0x00FF00 becomes 0xFF00FF00; both updates read just the
	// three lower bytes.
	return colour | 0xFF000000u;
}

/* The state of either key; the chroma and colour parts are used by their
 * kind only. */
struct key_filter {
	// Must stay the first member, because sdr_only_space finds the filter source at the start of
	// the record.
	vek_source_t *source;
	gs_effect_t *effect;
	bool v2;
	gs_effect_param_t *color_param, *opacity_param, *contrast_param, *brightness_param,
	    *gamma_param, *similarity_param, *smoothness_param;

	struct vec4 colour; /* version 1: (1, 1, 1, opacity) */
	float opacity, contrast, brightness, gamma, similarity, smoothness;

	/* chroma key */
	gs_effect_param_t *chroma_param, *pixel_size_param, *spill_param;
	struct vec2 chroma;
	float spill;

	/* colour key */
	gs_effect_param_t *key_colour_param;
	struct vec4 key;
};

// Looks up both color and opacity whichever version is loaded; common_set_params then sets the one
// its version uses.
void common_load_params(key_filter *k)
{
	gs_effect_t *e = k->effect;
	k->color_param = gs_effect_get_param_by_name(e, "color");
	k->opacity_param = gs_effect_get_param_by_name(e, "opacity");
	k->contrast_param = gs_effect_get_param_by_name(e, "contrast");
	k->brightness_param = gs_effect_get_param_by_name(e, "brightness");
	k->gamma_param = gs_effect_get_param_by_name(e, "gamma");
	k->similarity_param = gs_effect_get_param_by_name(e, "similarity");
	k->smoothness_param = gs_effect_get_param_by_name(e, "smoothness");
}

/* The sheet's bound of the per-mille sliders and of the contrast. */
constexpr int key_per_mille_max = 1000;
// Bounds both the slider and the clamp. After the conversion in common_update, version 2 spans
// factors 0.2 to 5 and version 1 spans 0.5 to 2.
double key_contrast_limit(bool v2)
{
	return v2 ? 4.0 : 1.0;
}

/* A per-mille slider as a fraction. */
float key_fraction(vek_data_t *settings, const char *key)
{
	// The lower bound of 1 keeps the fraction at 0.001 or more, never zero; 400 gives 0.4.
	return (float)setting_int(settings, key, 1, key_per_mille_max) / 1000.0f;
}

void common_update(key_filter *k, vek_data_t *settings)
{
	if (k->v2) {
		k->opacity = (float)setting_double(settings, "opacity", 0.0, 1.0);
	} else {
		// The percentage passes through a whole byte and is cut off, not rounded: 50 gives 12750 /
		// 100 = 127, an alpha of about 0.498.
		const uint32_t a = (uint32_t)(setting_int(settings, "opacity", 0, 100) * 255 / 100);
		vec4_set(&k->colour, 1.0f, 1.0f, 1.0f, (float)a / 255.0f);
	}
	const double limit = key_contrast_limit(k->v2);
	const double c = setting_double(settings, "contrast", -limit, limit);
	// Zero gives the neutral factor 1, and opposite settings give reciprocal factors: 1 doubles,
	// -1 halves. The divisor is above 1 on its branch, so it cannot reach zero.
	k->contrast = (float)(c < 0.0 ? 1.0 / (1.0 - c) : c + 1.0);
	const double b = setting_double(settings, "brightness", -1.0, 1.0);
	// Version 1 takes half the slider's value, so its full range of -1 to 1 becomes -0.5 to 0.5.
	k->brightness = (float)(k->v2 ? b : b * 0.5);
	const double g = setting_double(settings, "gamma", -1.0, 1.0);
	// Runs the opposite way to the contrast: a setting of 1 gives 0.5, 0 gives 1 and -1 gives 2.
	k->gamma = (float)(g < 0.0 ? 1.0 - g : 1.0 / (g + 1.0));
	k->similarity = key_fraction(settings, "similarity");
	k->smoothness = key_fraction(settings, "smoothness");
}

// Similarity and smoothness are not set here; each kind's render sets them along with its own
// parameters.
void common_set_params(key_filter *k)
{
	if (k->v2)
		gs_effect_set_float(k->opacity_param, k->opacity);
	else
		gs_effect_set_vec4(k->color_param, &k->colour);
	gs_effect_set_float(k->contrast_param, k->contrast);
	gs_effect_set_float(k->brightness_param, k->brightness);
	gs_effect_set_float(k->gamma_param, k->gamma);
}

/* Begins the filter's frame as its version says; false when nothing is to
 * be drawn (skipped or failed). */
bool common_begin(key_filter *k)
{
	// Version 1 draws in 8-bit RGBA without asking for the target's space. Version 2 leaves that
	// to begin_sdr_only, which may draw an extended-range target unchanged and return false.
	if (!k->v2)
		return vek_source_process_filter_begin(k->source, GS_RGBA,
						       VEK_ALLOW_DIRECT_RENDERING);
	return begin_sdr_only(k->source);
}

/* Version 1 leaves the blend state as it finds it. */
void common_end(key_filter *k)
{
	// Closes the frame common_begin opened, so it may be called only after that returned true.
	if (k->v2)
		end_premultiplied(k->source, k->effect);
	else
		vek_source_process_filter_end(k->source, k->effect, 0, 0);
}

void key_destroy(void *data)
{
	auto *k = static_cast<key_filter *>(data);
	destroy_effect(k->effect);
	delete k;
}

bool key_type_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	// The other types take their colour from the table, so the picker is hidden for them.
	const bool custom = strcmp(vek_data_get_string(settings, "key_color_type"), "custom") == 0;
	vek_property_set_visible(vek_properties_get(props, "key_color"), custom);
	return true;
}

template <size_t N>
vek_properties_t *key_properties(bool v2, const key_colour_type (&types)[N], bool spill)
{
	vek_properties_t *props = vek_properties_create();
	if (v2)
		add_sdr_only_info(props);
	vek_property_t *list =
	    vek_properties_add_list(props, "key_color_type", filters_module_text("KeyColorType"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	// The fixed value is what gets stored and what key_colour compares; the translated label is
	// for display, so changing the language leaves settings valid.
	for (const key_colour_type &t : types)
		vek_property_list_add_string(list, filters_module_text(t.label), t.value);
	vek_property_set_modified_callback(list, key_type_modified);
	vek_properties_add_color(props, "key_color", filters_module_text("KeyColor"));
	vek_properties_add_int_slider(props, "similarity", filters_module_text("Similarity"), 1,
				      key_per_mille_max, 1);
	vek_properties_add_int_slider(props, "smoothness", filters_module_text("Smoothness"), 1,
				      key_per_mille_max, 1);
	if (spill)
		vek_properties_add_int_slider(props, "spill",
					      filters_module_text("ColorSpillReduction"), 1,
					      key_per_mille_max, 1);
	// The control's type has to match what common_update reads: a double from 0 to 1 in version 2,
	// a whole percentage in version 1.
	if (v2)
		vek_properties_add_float_slider(props, "opacity", filters_module_text("Opacity"),
						0.0, 1.0, 0.0001);
	else
		vek_properties_add_int_slider(props, "opacity", filters_module_text("Opacity"), 0,
					      100, 1);
	vek_properties_add_float_slider(props, "contrast", filters_module_text("Contrast"),
					-key_contrast_limit(v2), key_contrast_limit(v2), 0.01);
	vek_properties_add_float_slider(props, "brightness", filters_module_text("Brightness"),
					-1.0, 1.0, v2 ? 0.0001 : 0.01);
	vek_properties_add_float_slider(props, "gamma", filters_module_text("Gamma"), -1.0, 1.0,
					0.01);
	return props;
}

void key_defaults(vek_data_t *settings, bool v2, int similarity, int smoothness)
{
	vek_data_set_default_string(settings, "key_color_type", "green");
	vek_data_set_default_int(settings, "key_color", 0x00FF00);
	vek_data_set_default_int(settings, "similarity", similarity);
	vek_data_set_default_int(settings, "smoothness", smoothness);
	// Both defaults mean fully opaque, each in its version's unit. The zeros below come out of
	// common_update as contrast 1, brightness 0 and gamma 1.
	if (v2)
		vek_data_set_default_double(settings, "opacity", 1.0);
	else
		vek_data_set_default_int(settings, "opacity", 100);
	vek_data_set_default_double(settings, "contrast", 0.0);
	vek_data_set_default_double(settings, "brightness", 0.0);
	vek_data_set_default_double(settings, "gamma", 0.0);
}

/* ------------------------------------------------------------------------- */

void chroma_update(void *data, vek_data_t *settings)
{
	auto *k = static_cast<key_filter *>(data);
	common_update(k, settings);
	const uint32_t c = key_colour(settings, chroma_types);
	// Red sits in the lowest byte. The channels stay sRGB-encoded, with no decoding to linear
	// light before the matrix.
	const float r = (float)(c & 0xFF) / 255.0f, g = (float)((c >> 8) & 0xFF) / 255.0f,
		    b = (float)((c >> 16) & 0xFF) / 255.0f;
	// The Cb and Cr rows of the limited-range BT.709 matrix, with 128/255 as the centre. Each
	// row's weights sum to zero, so any grey lands on (0.502, 0.502); pure green gives about
	// (0.163, 0.103).
	vec2_set(&k->chroma, -0.100644f * r - 0.338572f * g + 0.439216f * b + 0.501961f,
		 0.439216f * r - 0.398942f * g - 0.040274f * b + 0.501961f);
	k->spill = key_fraction(settings, "spill");
}

void chroma_render(void *data, gs_effect_t *)
{
	auto *k = static_cast<key_filter *>(data);
	vek_source_t *target = vek_filter_get_target(k->source);
	const uint32_t width = vek_source_get_base_width(target);
	const uint32_t height = vek_source_get_base_height(target);
	if (!common_begin(k))
		return;
	struct vec2 pixel_size;
	// One pixel's step in texture coordinates: a 1920 by 1080 target gives about 0.00052 and
	// 0.00093.
	vec2_set(&pixel_size, 1.0f / (float)width, 1.0f / (float)height);
	common_set_params(k);
	gs_effect_set_vec2(k->chroma_param, &k->chroma);
	gs_effect_set_vec2(k->pixel_size_param, &pixel_size);
	gs_effect_set_float(k->similarity_param, k->similarity);
	gs_effect_set_float(k->smoothness_param, k->smoothness);
	gs_effect_set_float(k->spill_param, k->spill);
	common_end(k);
}

/* ------------------------------------------------------------------------- */

void colour_key_update(void *data, vek_data_t *settings)
{
	auto *k = static_cast<key_filter *>(data);
	common_update(k, settings);
	const uint32_t c = key_colour(settings, colour_types);
	// Green, 0x00FF00, becomes (0, 1, 0, 1).
	vec4_set(&k->key, (float)(c & 0xFF) / 255.0f, (float)((c >> 8) & 0xFF) / 255.0f,
		 (float)((c >> 16) & 0xFF) / 255.0f, 1.0f);
}

void *key_create(vek_data_t *settings, vek_source_t *source, bool chroma, bool v2)
{
	const char *file = chroma
			       ? (v2 ? "chroma_key_filter_v2.effect" : "chroma_key_filter.effect")
			       : (v2 ? "color_key_filter_v2.effect" : "color_key_filter.effect");
	gs_effect_t *effect = load_effect(file);
	if (!effect)
		return nullptr;
	// Value-initialised, so the other kind's parameter pointers stay null; key_info never pairs a
	// record with the other kind's render.
	auto *k = new key_filter{};
	k->source = source;
	k->effect = effect;
	// Has to be set before the update below, since common_update picks the opacity's unit and the
	// contrast limit by it.
	k->v2 = v2;
	common_load_params(k);
	if (chroma) {
		k->chroma_param = gs_effect_get_param_by_name(effect, "chroma_key");
		k->pixel_size_param = gs_effect_get_param_by_name(effect, "pixel_size");
		k->spill_param = gs_effect_get_param_by_name(effect, "spill");
		chroma_update(k, settings);
	} else {
		k->key_colour_param = gs_effect_get_param_by_name(effect, "key_color");
		colour_key_update(k, settings);
	}
	return k;
}

void colour_key_render(void *data, gs_effect_t *)
{
	auto *k = static_cast<key_filter *>(data);
	if (!common_begin(k))
		return;
	common_set_params(k);
	gs_effect_set_vec4(k->key_colour_param, &k->key);
	gs_effect_set_float(k->similarity_param, k->similarity);
	gs_effect_set_float(k->smoothness_param, k->smoothness);
	common_end(k);
}

/* The records of both keys in both versions. */
template <bool chroma, bool v2> struct vek_source_info key_info()
{
	struct vek_source_info info = {};
	// Both versions share one id and differ in the version field, which version 1 leaves at 0.
	info.id = chroma ? "chroma_key_filter" : "color_key_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.get_name = [](void *) {
		return filters_module_text(chroma ? "ChromaKeyFilter" : "ColorKeyFilter");
	};
	// Kind and version are template arguments, so the lambda captures nothing and converts to a
	// plain function pointer.
	info.create = [](vek_data_t *settings, vek_source_t *source) {
		return key_create(settings, source, chroma, v2);
	};
	info.destroy = key_destroy;
	info.update = chroma ? chroma_update : colour_key_update;
	info.video_render = chroma ? chroma_render : colour_key_render;
	info.get_defaults = [](vek_data_t *settings) {
		// In per mille: the chroma key starts at similarity 0.4 and smoothness 0.08, the colour
		// key at 0.08 and 0.05.
		key_defaults(settings, v2, chroma ? 400 : 80, chroma ? 80 : 50);
		if (chroma)
			vek_data_set_default_int(settings, "spill", 100);
	};
	info.get_properties = [](void *) {
		// The tables have 4 and 5 rows, so each branch calls its own instance of key_properties.
		if constexpr (chroma)
			return key_properties(v2, chroma_types, true);
		else
			return key_properties(v2, colour_types, false);
	};
	if (v2) {
		info.version = 2;
		info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_SRGB;
		// Goes with begin_sdr_only, which common_begin uses for version 2; version 1 sets no
		// colour-space callback.
		info.video_get_color_space = sdr_only_space;
	} else {
		info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CAP_DISABLED;
	}
	return info;
}

} // namespace

// The template arguments here and below are the kind, true for chroma, and then whether it is
// version 2.
struct vek_source_info chroma_key_filter_v1_info()
{
	return key_info<true, false>();
}
struct vek_source_info chroma_key_filter_v2_info()
{
	return key_info<true, true>();
}
struct vek_source_info color_key_filter_v1_info()
{
	return key_info<false, false>();
}
struct vek_source_info color_key_filter_v2_info()
{
	return key_info<false, true>();
}

} // namespace filters
