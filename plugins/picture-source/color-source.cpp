/* The colour source: a rectangle of one colour, registered in three versions
 * that differ in their defaults and flags. Update runs where the core calls
 * it, the render on the graphics thread and the size is asked from any
 * thread: the values are published whole under the record's lock. */

#include "picture-source.h"

#include <cmath>
#include <mutex>

namespace
{

struct color_values {
	struct vec4 color;
	struct vec4 color_srgb_linear;
	uint32_t width;
	uint32_t height;
};

struct color_source_data {
	/* a leaf: held only to copy the values in or out */
	std::mutex lock;
	color_values values;
	vek_source_t *src;
	/* an empty size was logged; update's thread only */
	bool said_empty;

	color_values get()
	{
		std::lock_guard hold(lock);
		return values;
	}
};

float srgb_to_linear(float c)
{
	return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
}

const char *color_get_name(void *)
{
	return vek_module_text("ColorSource");
}

void color_update(void *data, vek_data_t *settings)
{
	auto *d = static_cast<color_source_data *>(data);
	color_values v;
	const auto rgba = (uint32_t)vek_data_get_int(settings, "color");
	vec4_set(&v.color, (float)(rgba & 0xFF) / 255.0f, (float)((rgba >> 8) & 0xFF) / 255.0f,
		 (float)((rgba >> 16) & 0xFF) / 255.0f, (float)(rgba >> 24) / 255.0f);
	vec4_set(&v.color_srgb_linear, srgb_to_linear(v.color.x), srgb_to_linear(v.color.y),
		 srgb_to_linear(v.color.z), v.color.w);
	v.width = (uint32_t)vek_data_get_int(settings, "width");
	v.height = (uint32_t)vek_data_get_int(settings, "height");
	{
		std::lock_guard hold(d->lock);
		d->values = v;
	}

	const bool empty = !v.width || !v.height;
	if (empty && !d->said_empty)
		blog(LOG_INFO, "[color_source: '%s'] Size %ux%u: nothing is drawn",
		     vek_source_get_name(d->src), v.width, v.height);
	d->said_empty = empty;
}

void *color_create(vek_data_t *settings, vek_source_t *source)
{
	auto *d = new color_source_data();
	d->src = source;
	color_update(d, settings);
	return d;
}

void color_destroy(void *data)
{
	delete static_cast<color_source_data *>(data);
}

uint32_t color_get_width(void *data)
{
	return static_cast<color_source_data *>(data)->get().width;
}

uint32_t color_get_height(void *data)
{
	return static_cast<color_source_data *>(data)->get().height;
}

vek_properties_t *color_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_properties_add_color_alpha(props, "color", vek_module_text("ColorSource.Color"));
	vek_properties_add_int(props, "width", vek_module_text("ColorSource.Width"), 0, 4096, 1);
	vek_properties_add_int(props, "height", vek_module_text("ColorSource.Height"), 0, 4096, 1);
	return props;
}

void set_color_defaults(vek_data_t *settings, uint32_t color, uint32_t width, uint32_t height)
{
	vek_data_set_default_int(settings, "color", color);
	vek_data_set_default_int(settings, "width", width);
	vek_data_set_default_int(settings, "height", height);
}

void color_defaults_v1(vek_data_t *settings)
{
	set_color_defaults(settings, 0xFFFFFFFF, 400, 400);
}

void color_defaults_v2(vek_data_t *settings)
{
	set_color_defaults(settings, 0xFFFFFFFF, 1920, 1080);
}

void color_defaults_v3(vek_data_t *settings)
{
	set_color_defaults(settings, 0xFFD1D1D1, 1920, 1080);
}

/* Whether the colour, drawn now, lands on every texel of the target and
 * on nothing else. */
bool covers_target(const color_values &v)
{
	uint32_t x = 0, y = 0;
	if (!gs_sprite_covers_texels(v.width, v.height, &x, &y) || x || y)
		return false;
	gs_texture_t *target = gs_get_render_target();
	return target && gs_texture_get_width(target) == v.width &&
	       gs_texture_get_height(target) == v.height;
}

/* Graphics thread, inside graphics. A translucent colour blends in linear
 * light whatever the canvas asks. An opaque colour that replaces what is
 * under it on an sRGB canvas is written as it is stored: decoding it to
 * linear light for the target to encode back gives the same value, at the
 * cost of a blend and an encode of every pixel. Where it also covers the
 * whole target, a clear writes those bytes without running a pixel stage,
 * which a software renderer pays for on every pixel. */
void color_render(void *data, gs_effect_t *)
{
	const color_values v = static_cast<color_source_data *>(data)->get();
	if (!v.width || !v.height)
		return;
	const bool replaces =
	    v.color.w >= 1.0f && gs_get_color_space() == GS_CS_SRGB && gs_blend_replaces_opaque();
	const bool linear = !replaces && (gs_get_linear_srgb() || v.color.w < 1.0f);
	const bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(linear);
	if (replaces && covers_target(v)) {
		gs_clear(GS_CLEAR_COLOR, &v.color, 1.0f, 0);
		gs_enable_framebuffer_srgb(previous);
		return;
	}
	if (replaces) {
		gs_blend_state_push();
		gs_enable_blending(false);
	}

	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"),
			   linear ? &v.color_srgb_linear : &v.color);
	gs_technique_t *tech = gs_effect_get_technique(solid, "Solid");
	gs_technique_begin(tech);
	gs_technique_begin_pass(tech, 0);
	gs_draw_sprite(nullptr, 0, v.width, v.height);
	gs_technique_end_pass(tech);
	gs_technique_end(tech);

	if (replaces)
		gs_blend_state_pop();
	gs_enable_framebuffer_srgb(previous);
}

} // namespace

void register_color_sources(void)
{
	struct vek_source_info info = {};
	info.id = "color_source";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_CAP_DISABLED;
	info.icon_type = 2;
	info.get_name = color_get_name;
	info.create = color_create;
	info.destroy = color_destroy;
	info.get_width = color_get_width;
	info.get_height = color_get_height;
	info.get_properties = color_properties;
	info.update = color_update;
	info.video_render = color_render;

	info.version = 0;
	info.get_defaults = color_defaults_v1;
	vek_register_source(&info);

	info.version = 2;
	info.get_defaults = color_defaults_v2;
	vek_register_source(&info);

	info.version = 3;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_SRGB;
	info.get_defaults = color_defaults_v3;
	vek_register_source(&info);
}
