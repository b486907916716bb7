/* Luma wipe: A gives way to B along the brightness of a grey image from the
 * module's "luma_wipes" folder. update runs at the core's video tick (and
 * once from create); it replaces the image in three steps that each take or
 * avoid the graphics context, as decoding needs no context. */

#include "transition-common.hpp"

#include <graphics/image-file.h>

#include <string>

namespace transitions
{
namespace
{

struct luma_wipe_data {
	vek_source_t *source;
	gs_effect_t *effect;
	gs_effect_param_t *a_param;
	gs_effect_param_t *b_param;
	gs_effect_param_t *l_param;
	gs_effect_param_t *progress_param;
	gs_effect_param_t *invert_param;
	gs_effect_param_t *softness_param;
	gs_image_file_t luma_image;
	bool invert;
	float softness;
	vek_data_t *wipes_list; /* owned; null without a readable list */
};

void luma_update(void *data, vek_data_t *settings)
{
	auto *lwipe = static_cast<luma_wipe_data *>(data);
	const char *name = vek_data_get_string(settings, "luma_image");
	lwipe->invert = vek_data_get_bool(settings, "luma_invert");
	lwipe->softness = (float)vek_data_get_double(settings, "luma_softness");

	/* An empty name leaves the folder itself, which loads as no image. */
	const std::string relative = std::string("luma_wipes/") + name;
	char *path = vek_module_file(relative.c_str());

	vek_enter_graphics();
	gs_image_file_free(&lwipe->luma_image);
	vek_leave_graphics();

	gs_image_file_init(&lwipe->luma_image, path);

	vek_enter_graphics();
	gs_image_file_init_texture(&lwipe->luma_image);
	vek_leave_graphics();

	bfree(path);
}

void *luma_create(vek_data_t *settings, vek_source_t *source)
{
	gs_effect_t *effect = load_effect("luma_wipe_transition.effect", "Could not open %s");
	if (!effect)
		return nullptr;

	auto *lwipe = new luma_wipe_data{};
	lwipe->source = source;
	lwipe->effect = effect;
	lwipe->a_param = gs_effect_get_param_by_name(effect, "a_tex");
	lwipe->b_param = gs_effect_get_param_by_name(effect, "b_tex");
	lwipe->l_param = gs_effect_get_param_by_name(effect, "l_tex");
	lwipe->progress_param = gs_effect_get_param_by_name(effect, "progress");
	lwipe->invert_param = gs_effect_get_param_by_name(effect, "invert");
	lwipe->softness_param = gs_effect_get_param_by_name(effect, "softness");

	char *list = vek_module_file("luma_wipes/wipes.json");
	if (list)
		lwipe->wipes_list = vek_data_create_from_json_file(list);
	bfree(list);

	luma_update(lwipe, settings);
	return lwipe;
}

void luma_destroy(void *data)
{
	auto *lwipe = static_cast<luma_wipe_data *>(data);
	vek_enter_graphics();
	gs_image_file_free(&lwipe->luma_image);
	vek_leave_graphics();
	vek_data_release(lwipe->wipes_list);
	delete lwipe;
}

void luma_defaults(vek_data_t *settings)
{
	vek_data_set_default_string(settings, "luma_image", "linear-h.png");
	vek_data_set_default_double(settings, "luma_softness", 0.03);
	vek_data_set_default_bool(settings, "luma_invert", false);
}

/* Without a record (a sheet for the kind alone) the image list stays
 * empty. A member whose value is no text is offered with an empty one. */
vek_properties_t *luma_properties(void *data)
{
	auto *lwipe = static_cast<luma_wipe_data *>(data);
	vek_properties_t *props = vek_properties_create();
	vek_property_t *list =
	    vek_properties_add_list(props, "luma_image", vek_module_text("LumaWipe.Image"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	if (lwipe && lwipe->wipes_list) {
		vek_data_item_t *item = vek_data_first(lwipe->wipes_list);
		for (; item; vek_data_item_next(&item))
			vek_property_list_add_string(list,
						     vek_module_text(vek_data_item_get_name(item)),
						     vek_data_item_get_string(item));
	}
	vek_properties_add_float(props, "luma_softness", vek_module_text("LumaWipe.Softness"), 0.0,
				 1.0, 0.05);
	vek_properties_add_bool(props, "luma_invert", vek_module_text("LumaWipe.Invert"));
	return props;
}

void luma_blend(void *data, gs_texture_t *a, gs_texture_t *b, float t, uint32_t cx, uint32_t cy)
{
	auto *lwipe = static_cast<luma_wipe_data *>(data);
	gs_effect_set_texture_srgb(lwipe->a_param, a);
	gs_effect_set_texture_srgb(lwipe->b_param, b);
	gs_effect_set_texture(lwipe->l_param, lwipe->luma_image.texture);
	gs_effect_set_float(lwipe->progress_param, t);
	gs_effect_set_bool(lwipe->invert_param, lwipe->invert);
	gs_effect_set_float(lwipe->softness_param, lwipe->softness);
	draw_passes(lwipe->effect, "LumaWipe", cx, cy);
}

void luma_video_render(void *data, gs_effect_t *)
{
	vek_transition_video_render(static_cast<luma_wipe_data *>(data)->source, luma_blend);
}

} // namespace

struct vek_source_info luma_wipe_info()
{
	struct vek_source_info info = {};
	info.id = "wipe_transition";
	info.type = VEK_SOURCE_TYPE_TRANSITION;
	info.get_name = [](void *) { return vek_module_text("LumaWipeTransition"); };
	info.create = luma_create;
	info.destroy = luma_destroy;
	info.get_defaults = luma_defaults;
	info.get_properties = luma_properties;
	info.update = luma_update;
	info.video_render = luma_video_render;
	info.audio_render = audio_render<mix_linear_a, mix_linear_b>;
	info.video_get_color_space = sides_space;
	return info;
}

} // namespace transitions
