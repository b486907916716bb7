/* Image mask and blend: combines the target with a picture file through the
 * effect the "type" setting names. Update runs on the caller's thread,
 * tick and render on the graphics thread; the core keeps update apart from
 * both. The picture is decoded on a file loader's worker, at each update and
 * when its file changes on disk, and the tick makes its texture. */

#include "filter-common.hpp"

#include <graphics/image-file.h>
#include <util/platform.h>

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>

namespace filters
{
namespace
{

/* What the loader's worker made of the picture file. */
struct mask_load {
	vek_files::file_status status = vek_files::file_status::ok;
	decoded_image image;
};

struct mask_filter {
	vek_source_t *source;
	gs_effect_t *effect;
	bool v2;

	uint64_t last_step_ns; /* 0 before the first animation step */
	std::string path;
	int64_t modified; /* of the file at load, -1 when it could not be examined */
	float since_check;

	decoded_image image;
	gs_texture_t *mask; /* the image's texture */
	struct vec4 colour; /* red, green, blue and opacity */
	bool lock_aspect;
	/* decodes the picture on a worker; the tick makes its texture. Last,
	 * so that it is destroyed first */
	vek_files::background_loader<mask_load> loader;
};

int64_t modified_time(const std::string &path)
{
	struct stat st;
	if (os_stat(path.c_str(), &st) != 0)
		return -1;
	return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

/* Asks the worker for the picture (none without a path); the tick takes
 * it. The file's time is taken now, so the watch waits for the next save.
 * Any thread. */
void reload_image(mask_filter *f)
{
	f->since_check = 0.0f;
	if (f->path.empty()) {
		f->loader.cancel();
		vek_enter_graphics();
		f->image.reset();
		vek_leave_graphics();
		f->mask = nullptr;
		return;
	}
	f->modified = modified_time(f->path);
	f->loader.request([path = f->path] {
		mask_load load;
		load.image = decode_regular_image(path, &load.status);
		return load;
	});
}

/* A decoded picture replaces the shown one; graphics thread. */
void apply_image(mask_filter *f, mask_load &&load)
{
	if (load.status == vek_files::file_status::not_regular)
		blog(LOG_WARNING, "Mask image %s is not a regular file: not read", f->path.c_str());
	vek_enter_graphics();
	f->image = std::move(load.image);
	if (f->image)
		gs_image_file_init_texture(f->image.get());
	vek_leave_graphics();
	f->mask = f->image ? f->image->texture : nullptr;
	f->last_step_ns = 0;
}

void mask_file_loading(void *data, calldata_t *cd)
{
	calldata_set_bool(cd, "loading", static_cast<mask_filter *>(data)->loader.busy());
}

const struct {
	const char *label;
	const char *effect;
} mask_types[] = {
    {"MaskBlendType.MaskColor", "mask_color_filter.effect"},
    {"MaskBlendType.MaskAlpha", "mask_alpha_filter.effect"},
    {"MaskBlendType.BlendMultiply", "blend_mul_filter.effect"},
    {"MaskBlendType.BlendAddition", "blend_add_filter.effect"},
    {"MaskBlendType.BlendSubtraction", "blend_sub_filter.effect"},
};

/* The setting names an effect file; only ours are taken, so that a saved
 * setting never reaches outside the module's data folder. */
bool known_type(const char *type)
{
	for (const auto &t : mask_types)
		if (type && strcmp(type, t.effect) == 0)
			return true;
	return false;
}

void mask_update(void *data, vek_data_t *settings)
{
	auto *f = static_cast<mask_filter *>(data);
	const char *path = vek_data_get_string(settings, "image_path");
	const char *type = vek_data_get_string(settings, "type");
	f->path = path ? path : "";

	struct vec3 rgb = colour_from_setting(vek_data_get_int(settings, "color"));
	if (f->v2)
		srgb_to_linear(&rgb);
	const float opacity = f->v2 ? (float)setting_double(settings, "opacity", 0.0, 1.0)
				    : (float)setting_int(settings, "opacity", 0, 100) * 0.01f;
	vec4_set(&f->colour, rgb.x, rgb.y, rgb.z, opacity);

	reload_image(f);
	f->lock_aspect = !vek_data_get_bool(settings, "stretch");

	vek_enter_graphics();
	gs_effect_destroy(f->effect);
	f->effect = nullptr;
	if (char *file = known_type(type) ? vek_module_file(type) : nullptr) {
		f->effect = gs_effect_create_from_file(file, nullptr);
		bfree(file);
	}
	vek_leave_graphics();
}

void *mask_create(vek_source_t *source, bool v2)
{
	auto *f = new mask_filter{};
	f->source = source;
	/* whether a read of the file is still on its way (tests wait for it) */
	proc_handler_add(vek_source_get_proc_handler(source), "void file_loading(out bool loading)",
			 mask_file_loading, f);
	f->v2 = v2;
	f->modified = -1;
	vek_source_update(source, nullptr);
	return f;
}

void mask_destroy(void *data)
{
	auto *f = static_cast<mask_filter *>(data);
	vek_enter_graphics();
	gs_effect_destroy(f->effect);
	f->image.reset();
	vek_leave_graphics();
	delete f;
}

void mask_tick(void *data, float seconds)
{
	auto *f = static_cast<mask_filter *>(data);
	if (std::optional<mask_load> load = f->loader.take())
		apply_image(f, std::move(*load));
	f->since_check += seconds;
	if (f->since_check >= 1.0f) {
		const int64_t modified = f->path.empty() ? -1 : modified_time(f->path);
		f->since_check = 0.0f;
		if (modified != f->modified)
			reload_image(f);
	}

	if (f->image && f->image->animated) {
		const uint64_t now = vek_get_video_frame_time();
		if (!f->last_step_ns)
			f->last_step_ns = now;
		gs_image_file_tick(f->image.get(), now - f->last_step_ns);
		vek_enter_graphics();
		gs_image_file_update_texture(f->image.get());
		vek_leave_graphics();
		f->last_step_ns = now;
	}
}

void mask_render(void *data, gs_effect_t *)
{
	auto *f = static_cast<mask_filter *>(data);
	struct vec2 mul_val, add_val;
	vec2_set(&mul_val, 1.0f, 1.0f);
	vec2_zero(&add_val);

	vek_source_t *target = vek_filter_get_target(f->source);
	if (!target || !f->mask || !f->effect) {
		vek_source_skip_video_filter(f->source);
		return;
	}

	if (f->lock_aspect) {
		const float W = (float)vek_source_get_base_width(target);
		const float H = (float)vek_source_get_base_height(target);
		const float w = (float)gs_texture_get_width(f->mask);
		const float h = (float)gs_texture_get_height(f->mask);
		const float scale = w / h > W / H ? W / w : H / h;
		const float fitted_w = w * scale, fitted_h = h * scale;
		vec2_set(&mul_val, W / fitted_w, H / fitted_h);
		vec2_set(&add_val, -(W * 0.5f - fitted_w * 0.5f) / fitted_w,
			 -(H * 0.5f - fitted_h * 0.5f) / fitted_h);
	}

	if (!begin_sdr_only(f->source))
		return;

	gs_effect_t *e = f->effect;
	gs_effect_set_texture_srgb(gs_effect_get_param_by_name(e, "target"), f->mask);
	gs_effect_set_vec4(gs_effect_get_param_by_name(e, "color"), &f->colour);
	gs_effect_set_vec2(gs_effect_get_param_by_name(e, "mul_val"), &mul_val);
	gs_effect_set_vec2(gs_effect_get_param_by_name(e, "add_val"), &add_val);
	end_premultiplied(f->source, e);
}

vek_properties_t *mask_properties(bool v2)
{
	vek_properties_t *props = vek_properties_create();
	add_sdr_only_info(props);
	vek_property_t *list =
	    vek_properties_add_list(props, "type", filters_module_text("Type"), VEK_COMBO_TYPE_LIST,
				    VEK_COMBO_FORMAT_STRING);
	for (const auto &t : mask_types)
		vek_property_list_add_string(list, filters_module_text(t.label), t.effect);

	std::string filter = filters_module_text("BrowsePath.Images");
	filter += " (*.bmp *.jpg *.jpeg *.tga *.gif *.png);;";
	const char *all = filters_module_text("BrowsePath.AllFiles");
	if (*all)
		filter += all;
	filter += " (*.*)";
	vek_properties_add_path(props, "image_path", filters_module_text("Path"), VEK_PATH_FILE,
				filter.c_str(), nullptr);
	vek_properties_add_color(props, "color", filters_module_text("Color"));
	if (v2)
		vek_properties_add_float_slider(props, "opacity", filters_module_text("Opacity"),
						0.0, 1.0, 0.0001);
	else
		vek_properties_add_int_slider(props, "opacity", filters_module_text("Opacity"), 0,
					      100, 1);
	vek_properties_add_bool(props, "stretch", filters_module_text("StretchImage"));
	return props;
}

void mask_defaults_common(vek_data_t *settings)
{
	vek_data_set_default_string(settings, "type", "mask_color_filter.effect");
	vek_data_set_default_int(settings, "color", 0xFFFFFF);
	vek_data_set_default_bool(settings, "stretch", false);
}

struct vek_source_info mask_info()
{
	struct vek_source_info info = {};
	info.id = "mask_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.get_name = [](void *) { return filters_module_text("MaskFilter"); };
	info.destroy = mask_destroy;
	info.update = mask_update;
	info.video_tick = mask_tick;
	info.video_render = mask_render;
	return info;
}

} // namespace

struct vek_source_info mask_filter_v1_info()
{
	struct vek_source_info info = mask_info();
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CAP_DISABLED;
	info.create = [](vek_data_t *, vek_source_t *source) { return mask_create(source, false); };
	info.get_defaults = [](vek_data_t *settings) {
		mask_defaults_common(settings);
		vek_data_set_default_int(settings, "opacity", 100);
	};
	info.get_properties = [](void *) { return mask_properties(false); };
	return info;
}

struct vek_source_info mask_filter_v2_info()
{
	struct vek_source_info info = mask_info();
	info.version = 2;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_SRGB;
	info.create = [](vek_data_t *, vek_source_t *source) { return mask_create(source, true); };
	info.get_defaults = [](vek_data_t *settings) {
		mask_defaults_common(settings);
		vek_data_set_default_double(settings, "opacity", 1.0);
	};
	info.get_properties = [](void *) { return mask_properties(true); };
	info.video_get_color_space = sdr_only_space;
	return info;
}

} // namespace filters
