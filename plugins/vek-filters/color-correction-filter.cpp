/* Colour correction: every setting but gamma folds into one colour matrix
 * on update; the effect applies the gamma exponent, then the matrix. The
 * update runs on the caller's thread, the render on the graphics thread
 * (the core keeps them apart with the filter's own lock). */

#include "filter-common.hpp"

#include <cmath>

namespace filters
{
namespace
{

// Folds the slider and colour settings into one gamma exponent and one matrix, which the two
// render callbacks hand to the effect through cc_draw. cc_create loads the effect, sets the
// constant parts of the record and then runs cc_update once, so the matrix is complete before a
// first draw. The v2 flag is fixed at creation by the two info functions at the end; it picks the
// contrast curve, the order of the first product, the type of the opacity and which colour keys
// are read.
struct color_correction {
	vek_source_t *source;
	gs_effect_t *effect;
	gs_effect_param_t *gamma_param;
	gs_effect_param_t *matrix_param;
	bool v2;

	float gamma;
	struct matrix4 contrast, brightness, saturation, hue, colour, final;
	struct vec4 half_unit;
};

// The fourth row, t, carries the offsets added to the channels; the first three rows scale and mix
// them.
void set_rows(struct matrix4 *m, const struct vec4 &x, const struct vec4 &y, const struct vec4 &z,
	      const struct vec4 &t)
{
	m->x = x;
	m->y = y;
	m->z = z;
	m->t = t;
}

struct vec4 v4(float x, float y, float z, float w)
{
	struct vec4 v;
	vec4_set(&v, x, y, z, w);
	return v;
}

/* The sheet's bound of the contrast; the other sliders' ranges are the
 * same in both versions. */
double cc_contrast_limit(bool v2)
{
	return v2 ? 4.0 : 2.0;
}

void cc_update(void *data, vek_data_t *settings)
{
	auto *f = static_cast<color_correction *>(data);

	const double g = setting_double(settings, "gamma", -3.0, 3.0);
	// Both branches meet at exponent 1 for g = 0, and opposite settings give reciprocal exponents:
	// -3 gives 4, 3 gives 0.25. The divisor is at least 1, since that branch only sees g >= 0.
	f->gamma = (float)(g < 0.0 ? 1.0 - g : 1.0 / (g + 1.0));

	const double contrast_limit = cc_contrast_limit(f->v2);
	const float k =
	    (float)setting_double(settings, "contrast", -contrast_limit, contrast_limit);
	if (f->v2) {
		// A plain scale about black without an offset. The curve is reciprocal around zero: k = 4
		// gives 5, k = -4 gives 0.2, so the scale never reaches zero or turns negative.
		const float c = k < 0.0f ? 1.0f / (1.0f - k) : k + 1.0f;
		set_rows(&f->contrast, v4(c, 0, 0, 0), v4(0, c, 0, 0), v4(0, 0, c, 0),
			 v4(0, 0, 0, 1));
	} else {
		const float c = k + 1.0f;
		// The offset keeps mid-grey in place: k = 1 gives c = 2 and o = -0.5, so 0.5 maps to 0.5 *
		// 2 - 0.5 = 0.5. At k = -2, c is -1 and o is 1, which inverts the picture.
		const float o = (1.0f - c) * 0.5f;
		set_rows(&f->contrast, v4(c, 0, 0, 0), v4(0, c, 0, 0), v4(0, 0, c, 0),
			 v4(o, o, o, 1));
	}

	const float b = (float)setting_double(settings, "brightness", -1.0, 1.0);
	// Only the offset row is written here. The other three rows keep the identity that cc_create
	// put there before its first update.
	f->brightness.t = v4(b, b, b, 1);

	const float s = (float)setting_double(settings, "saturation", -1.0, 5.0) + 1.0f;
	// The three weights add up to 1 - s, so each column of the matrix sums to 1 and greys stay as
	// they are. At s = 1 the weights vanish and the matrix is the identity; at s = 0 the three
	// output channels get the same weighted sum, which is greyscale.
	const float sr = (1.0f - s) * 0.299f, sg = (1.0f - s) * 0.587f, sb = (1.0f - s) * 0.114f;
	set_rows(&f->saturation, v4(sr + s, sr, sr, 0), v4(sg, sg + s, sg, 0),
		 v4(sb, sb, sb + s, 0), v4(0, 0, 0, 1));

	// Half the hue angle in radians; 180 degrees gives about 1.571. The products of its sine and
	// cosine below build the full rotation.
	const float half =
	    (float)setting_double(settings, "hue_shift", -180.0, 180.0) / 57.2957763671875f * 0.5f;
	const float m = 0.57735f * (float)sin((double)half);
	const float kc = (float)cos((double)half);
	const float q = m * m, p = m * kc;
	// The same factor from two setting types: v2 stores a fraction, v1 a whole percentage, so 100
	// becomes 1.0. It lands in the last element of the hue matrix and so scales alpha.
	const float opacity = f->v2 ? (float)setting_double(settings, "opacity", 0.0, 1.0)
				    : (float)setting_int(settings, "opacity", 0, 100) * 0.01f;
	// With half_unit.x at 0.5 this is 1 - 4q, and each column then sums to 1, which leaves greys
	// unchanged. Hue 0 gives q = p = 0 and the identity; hue 180 gives q = 1/3 and p = 0, so the
	// diagonal is -1/3 and the other terms are 2/3.
	const float d = 2.0f * (f->half_unit.x - 2.0f * q);
	set_rows(&f->hue, v4(d, 2.0f * (q - p), 2.0f * (q + p), 0),
		 v4(2.0f * (q + p), d, 2.0f * (q - p), 0), v4(2.0f * (q - p), 2.0f * (q + p), d, 0),
		 v4(0, 0, 0, opacity));

	if (f->v2) {
		struct vec3 mul = colour_from_setting(vek_data_get_int(settings, "color_multiply"));
		struct vec3 add = colour_from_setting(vek_data_get_int(settings, "color_add"));
		// Both colours are converted before they enter the matrix, so the multiply and the add
		// work on linear values. The v1 branch uses its bytes unconverted.
		srgb_to_linear(&mul);
		srgb_to_linear(&add);
		set_rows(&f->colour, v4(mul.x, 0, 0, 0), v4(0, mul.y, 0, 0), v4(0, 0, mul.z, 0),
			 v4(add.x, add.y, add.z, 1));
	} else {
		// Red sits in the lowest byte and alpha in the highest. The unsigned type keeps the shifts
		// free of sign bits.
		const auto c = static_cast<uint32_t>(vek_data_get_int(settings, "color"));
		const float r = (float)(c & 0xFF) / 255.0f, gr = (float)((c >> 8) & 0xFF) / 255.0f,
			    bl = (float)((c >> 16) & 0xFF) / 255.0f,
			    a = (float)((c >> 24) & 0xFF) / 255.0f;
		// The colour multiplies the picture and is also added in proportion to its alpha. White
		// with alpha 0 is therefore neutral, while white with alpha 255 adds a full 1.0 to each
		// channel.
		set_rows(&f->colour, v4(r, 0, 0, 0), v4(0, gr, 0, 0), v4(0, 0, bl, 0),
			 v4(a * r, a * gr, a * bl, 1));
	}

	// The operand order is part of each version's look, since an offset and a scale do not
	// commute: with an offset of 0.1 and a scale of 2, one order adds 0.1 and the other 0.2.
	if (f->v2)
		matrix4_mul(&f->final, &f->contrast, &f->brightness);
	else
		matrix4_mul(&f->final, &f->brightness, &f->contrast);
	// From here on the running product is both operand and destination, so these calls depend on
	// matrix4_mul accepting that, and their order matters as well.
	matrix4_mul(&f->final, &f->final, &f->saturation);
	matrix4_mul(&f->final, &f->final, &f->hue);
	matrix4_mul(&f->final, &f->final, &f->colour);
}

void *cc_create(vek_data_t *settings, vek_source_t *source, bool v2)
{
	gs_effect_t *effect = load_effect("color_correction_filter.effect");
	// Nothing has been allocated yet, so a failed load can simply return null.
	if (!effect)
		return nullptr;
	auto *f = new color_correction{};
	f->source = source;
	f->v2 = v2;
	f->effect = effect;
	f->gamma_param = gs_effect_get_param_by_name(effect, "gamma");
	f->matrix_param = gs_effect_get_param_by_name(effect, "color_matrix");
	matrix4_identity(&f->brightness);
	matrix4_identity(&f->colour);
	vec4_set(&f->half_unit, 0.5f, 0.5f, 0.5f, 0.0f);
	// Has to come last: it reads v2 and half_unit and completes the brightness matrix. With
	// half_unit still zero the hue diagonal would be -4q instead of 1 - 4q.
	cc_update(f, settings);
	return f;
}

void cc_destroy(void *data)
{
	auto *f = static_cast<color_correction *>(data);
	destroy_effect(f->effect);
	delete f;
}

// Call this only after a begin call has returned true, as both renderers do; end_premultiplied
// finishes the pass which that call opened.
void cc_draw(color_correction *f)
{
	gs_effect_set_float(f->gamma_param, f->gamma);
	gs_effect_set_matrix4(f->matrix_param, &f->final);
	end_premultiplied(f->source, f->effect);
}

void cc_render_v1(void *data, gs_effect_t *)
{
	auto *f = static_cast<color_correction *>(data);
	if (vek_source_process_filter_begin(f->source, GS_RGBA, VEK_ALLOW_DIRECT_RENDERING))
		cc_draw(f);
}

// Differs from v1 only in how the pass is opened. When begin_sdr_only returns false, nothing more
// is drawn here.
void cc_render_v2(void *data, gs_effect_t *)
{
	auto *f = static_cast<color_correction *>(data);
	if (begin_sdr_only(f->source))
		cc_draw(f);
}

// Zero is neutral for these five: the exponent becomes 1 and the matrices become identities.
// Opacity and colours are left to the info functions, because their keys or types differ between
// versions.
void cc_defaults_common(vek_data_t *settings)
{
	vek_data_set_default_double(settings, "gamma", 0.0);
	vek_data_set_default_double(settings, "contrast", 0.0);
	vek_data_set_default_double(settings, "brightness", 0.0);
	vek_data_set_default_double(settings, "saturation", 0.0);
	vek_data_set_default_double(settings, "hue_shift", 0.0);
}

// The slider bounds repeat the ranges that cc_update passes when reading the same keys, so change
// both together. Contrast shares its bound through cc_contrast_limit.
vek_properties_t *cc_properties(bool v2)
{
	vek_properties_t *props = vek_properties_create();
	if (v2)
		add_sdr_only_info(props);
	vek_properties_add_float_slider(props, "gamma", filters_module_text("Gamma"), -3.0, 3.0,
					0.01);
	vek_properties_add_float_slider(props, "contrast", filters_module_text("Contrast"),
					-cc_contrast_limit(v2), cc_contrast_limit(v2), 0.01);
	vek_properties_add_float_slider(props, "brightness", filters_module_text("Brightness"),
					-1.0, 1.0, v2 ? 0.0001 : 0.01);
	vek_properties_add_float_slider(props, "saturation", filters_module_text("Saturation"),
					-1.0, 5.0, 0.01);
	vek_properties_add_float_slider(props, "hue_shift", filters_module_text("HueShift"), -180.0,
					180.0, 0.01);
	if (v2) {
		vek_properties_add_float_slider(props, "opacity", filters_module_text("Opacity"),
						0.0, 1.0, 0.0001);
		vek_properties_add_color(props, "color_multiply",
					 filters_module_text("ColorMultiply"));
		vek_properties_add_color(props, "color_add", filters_module_text("ColorAdd"));
	} else {
		vek_properties_add_int_slider(props, "opacity", filters_module_text("Opacity"), 0,
					      100, 1);
		vek_properties_add_color_alpha(props, "color", filters_module_text("Color"));
	}
	return props;
}

// Holds what both versions have in common, including the id; the version field that v2 sets tells
// them apart.
struct vek_source_info cc_info()
{
	struct vek_source_info info = {};
	info.id = "color_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.get_name = [](void *) { return filters_module_text("ColorFilter"); };
	info.destroy = cc_destroy;
	info.update = cc_update;
	return info;
}

} // namespace

struct vek_source_info color_filter_v1_info()
{
	struct vek_source_info info = cc_info();
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CAP_DISABLED;
	info.create = [](vek_data_t *s, vek_source_t *src) { return cc_create(s, src, false); };
	info.get_defaults = [](vek_data_t *settings) {
		cc_defaults_common(settings);
		vek_data_set_default_int(settings, "opacity", 100);
		// White with zero alpha: multiplies by 1 and adds 0.
		vek_data_set_default_int(settings, "color", 0x00FFFFFF);
	};
	info.get_properties = [](void *) { return cc_properties(false); };
	info.video_render = cc_render_v1;
	return info;
}

struct vek_source_info color_filter_v2_info()
{
	struct vek_source_info info = cc_info();
	info.version = 2;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_SRGB;
	info.create = [](vek_data_t *s, vek_source_t *src) { return cc_create(s, src, true); };
	info.get_defaults = [](vek_data_t *settings) {
		cc_defaults_common(settings);
		vek_data_set_default_double(settings, "opacity", 1.0);
		// Multiplying by white and adding black leaves the picture as it is.
		vek_data_set_default_int(settings, "color_multiply", 0xFFFFFF);
		vek_data_set_default_int(settings, "color_add", 0x000000);
	};
	info.get_properties = [](void *) { return cc_properties(true); };
	info.video_render = cc_render_v2;
	info.video_get_color_space = sdr_only_space;
	return info;
}

} // namespace filters
