/* The image source: a still or animated picture file at its own size,
 * reloaded when the file's modification time changes. The core calls
 * update, show, hide and activate on threads of its choosing and the tick
 * and render on the graphics thread; decoding runs outside the graphics
 * context, texture work inside it. No lock of its own. */

#include "picture-source.h"

#include <atomic>
#include <cstring>
#include <string>
#include <sys/stat.h>

#define image_log(level, format, ...)                                                              \
	blog(level, "[picture_source: '%s'] " format, vek_source_get_name(d->source), ##__VA_ARGS__)

namespace
{

constexpr const char *image_filter =
    "All formats (*.bmp *.tga *.png *.jpeg *.jpg *.jxr *.gif *.psd *.webp);;"
    "BMP Files (*.bmp);;Targa Files (*.tga);;PNG Files (*.png);;"
    "JPEG Files (*.jpeg *.jpg);;JXR Files (*.jxr);;GIF Files (*.gif);;"
    "PSD Files (*.psd);;WebP Files (*.webp);;All Files (*.*)";

struct picture_source_data {
	vek_source_t *source;
	char *file;
	bool persistent;
	bool linear_alpha;
	int64_t file_time;
	float update_time_elapsed;
	uint64_t last_time;
	bool active;
	bool restart_gif;
	/* every pixel of the still picture has full alpha: drawn with the
	 * default effect, without blending, which gives the same pixels and on
	 * a software renderer spares reading back and converting every pixel
	 * under it */
	bool opaque;
	/* nearest texel, for a picture that lands as stored: each pixel
	 * samples a texel's centre, where filtering would blend nothing, and
	 * a software renderer skips the filter's arithmetic; graphics
	 * thread, made on first use */
	gs_samplerstate_t *point;
	/* the still picture in a target's other byte order (RGBA against
	 * BGRA), for copying where it lands as stored: a copy takes only the
	 * same order. A draw that found such a target asks for it and the next
	 * tick draws it, outside the core's pass; inside graphics, but for
	 * the tick's look whether one is wanted. */
	std::atomic<enum gs_color_format> reorder_wanted{GS_UNKNOWN};
	gs_texrender_t *reordered;
	gs_image_file4_t if4;
};

gs_image_file_t *image_of(picture_source_data *d)
{
	return &d->if4.image3.image2.image;
}

/* A still picture whose alpha is full everywhere, before its pixels go to
 * the texture. */
bool opaque_pixels(const gs_image_file_t *image)
{
	if (image->animated || !image->pixels)
		return false;
	if (image->format == GS_BGRX)
		return true;
	if (image->format != GS_RGBA && image->format != GS_BGRA)
		return false;
	const size_t pixels = (size_t)image->width * image->height;
	const uint8_t *alpha = image->pixels + 3;
	for (size_t i = 0; i < pixels; i++, alpha += 4)
		if (*alpha != 255)
			return false;
	return true;
}

/* Modification time in ns, -1 when the file cannot be read. */
int64_t file_time_of(const char *path)
{
	struct stat st = {};
	if (!path || os_stat(path, &st) != 0)
		return -1;
	return (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

void unload_image(picture_source_data *d)
{
	vek_enter_graphics();
	gs_image_file_free(image_of(d));
	gs_texrender_destroy(d->reordered);
	d->reordered = nullptr;
	d->reorder_wanted = GS_UNKNOWN;
	vek_leave_graphics();
	d->if4.image3.image2.mem_usage = 0;
}

void load_image(picture_source_data *d)
{
	unload_image(d);
	if (!d->file || !*d->file)
		return;

	image_log(LOG_DEBUG, "loading texture '%s'", d->file);
	d->file_time = file_time_of(d->file);
	gs_image_file4_init(&d->if4, d->file,
			    d->linear_alpha ? GS_IMAGE_ALPHA_PREMULTIPLY_SRGB
					    : GS_IMAGE_ALPHA_PREMULTIPLY);
	d->update_time_elapsed = 0.0f;
	const bool opaque = opaque_pixels(image_of(d));

	/* the draw reads both inside graphics */
	vek_enter_graphics();
	d->opaque = opaque;
	gs_image_file_init_texture(image_of(d));
	vek_leave_graphics();

	if (!image_of(d)->loaded)
		image_log(LOG_WARNING, "failed to load texture '%s'", d->file);
}

/* Back to the first frame and loop; graphics thread or any thread that
 * may enter graphics. */
void rewind_animation(picture_source_data *d)
{
	gs_image_file_t *image = image_of(d);
	image->current_frame = 0;
	image->current_loop = 0;
	image->elapsed_ns = 0;
	vek_enter_graphics();
	gs_image_file4_update_texture(&d->if4);
	vek_leave_graphics();
}

const char *image_get_name(void *)
{
	return vek_module_text("ImageInput");
}

void image_update(void *data, vek_data_t *settings)
{
	auto *d = static_cast<picture_source_data *>(data);
	bfree(d->file);
	d->file = bstrdup(vek_data_get_string(settings, "file"));
	d->persistent = !vek_data_get_bool(settings, "unload");
	d->linear_alpha = vek_data_get_bool(settings, "linear_alpha");

	if (d->persistent || vek_source_showing(d->source))
		load_image(d);
	else
		unload_image(d);
}

void *image_create(vek_data_t *settings, vek_source_t *source)
{
	auto *d = new picture_source_data();
	d->source = source;
	d->file_time = -1;
	image_update(d, settings);
	return d;
}

void image_destroy(void *data)
{
	auto *d = static_cast<picture_source_data *>(data);
	unload_image(d);
	if (d->point) {
		vek_enter_graphics();
		gs_samplerstate_destroy(d->point);
		vek_leave_graphics();
	}
	bfree(d->file);
	delete d;
}

uint32_t image_get_width(void *data)
{
	return image_of(static_cast<picture_source_data *>(data))->width;
}

uint32_t image_get_height(void *data)
{
	return image_of(static_cast<picture_source_data *>(data))->height;
}

void image_defaults(vek_data_t *settings)
{
	vek_data_set_default_bool(settings, "unload", false);
	vek_data_set_default_bool(settings, "linear_alpha", false);
}

vek_properties_t *image_properties(void *data)
{
	auto *d = static_cast<picture_source_data *>(data);
	vek_properties_t *props = vek_properties_create();

	std::string folder;
	if (d && d->file && *d->file) {
		folder = d->file;
		const size_t slash = folder.find_last_of('/');
		folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
	}
	vek_properties_add_path(props, "file", vek_module_text("File"), VEK_PATH_FILE, image_filter,
				folder.empty() ? nullptr : folder.c_str());
	vek_properties_add_bool(props, "unload", vek_module_text("UnloadWhenNotShowing"));
	vek_properties_add_bool(props, "linear_alpha", vek_module_text("LinearAlpha"));
	return props;
}

void image_show(void *data)
{
	auto *d = static_cast<picture_source_data *>(data);
	if (!d->persistent)
		load_image(d);
}

void image_hide(void *data)
{
	auto *d = static_cast<picture_source_data *>(data);
	if (!d->persistent)
		unload_image(d);
}

void image_activate(void *data)
{
	static_cast<picture_source_data *>(data)->restart_gif = true;
}

/* The nearest texel of the picture, for draws that land as stored. */
void sample_as_stored(picture_source_data *d, gs_effect_t *effect, gs_texture_t *texture)
{
	gs_effect_param_t *param = gs_effect_get_param_by_name(effect, "image");
	gs_effect_set_texture(param, texture);
	if (!d->point) {
		struct gs_sampler_info info = {};
		info.filter = GS_FILTER_POINT;
		info.address_u = info.address_v = info.address_w = GS_ADDRESS_CLAMP;
		d->point = gs_samplerstate_create(&info);
	}
	if (d->point)
		gs_effect_set_next_sampler(param, d->point);
}

/* Graphics thread, inside graphics: the picture drawn as stored into a
 * texture of the byte order a draw asked for, the same bytes it writes
 * into such a target. */
void make_reordered(picture_source_data *d)
{
	gs_image_file_t *image = image_of(d);
	const enum gs_color_format format = d->reorder_wanted.exchange(GS_UNKNOWN);
	if (format == GS_UNKNOWN || !image->texture || d->reordered)
		return;
	/* kept even when it cannot be drawn: asked for once */
	d->reordered = gs_texrender_create(format, GS_ZS_NONE);
	if (!gs_texrender_begin(d->reordered, image->width, image->height))
		return;
	gs_ortho(0.0f, (float)image->width, 0.0f, (float)image->height, -100.0f, 100.0f);
	const bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(false);
	gs_blend_state_push();
	gs_enable_blending(false);
	gs_effect_t *effect = vek_get_base_effect(VEK_EFFECT_DEFAULT);
	sample_as_stored(d, effect, image->texture);
	while (gs_effect_loop(effect, "Draw"))
		gs_draw_sprite(image->texture, 0, image->width, image->height);
	gs_blend_state_pop();
	gs_enable_framebuffer_srgb(previous);
	gs_texrender_end(d->reordered);
}

/* Graphics thread. */
void image_tick(void *data, float seconds)
{
	auto *d = static_cast<picture_source_data *>(data);
	gs_image_file_t *image = image_of(d);
	if (d->reorder_wanted != GS_UNKNOWN) {
		vek_enter_graphics();
		make_reordered(d);
		vek_leave_graphics();
	}
	const uint64_t frame_time = vek_get_video_frame_time();
	const bool showing = vek_source_showing(d->source);

	d->update_time_elapsed += seconds;
	if (showing && d->update_time_elapsed >= 1.0f) {
		const int64_t t = file_time_of(d->file);
		d->update_time_elapsed = 0.0f;
		if (t != d->file_time)
			load_image(d);
	}

	if (showing) {
		if (!d->active) {
			d->active = true;
			if (image->animated)
				d->last_time = frame_time;
		}
		if (d->restart_gif && image->animated) {
			rewind_animation(d);
			d->restart_gif = false;
		}
		if (d->last_time && image->animated) {
			const uint64_t elapsed = frame_time - d->last_time;
			if (gs_image_file4_tick(&d->if4, elapsed)) {
				vek_enter_graphics();
				gs_image_file4_update_texture(&d->if4);
				vek_leave_graphics();
			}
		}
		d->last_time = frame_time;
	} else if (d->active) {
		if (image->animated)
			rewind_animation(d);
		d->restart_gif = false;
		d->active = false;
	}
}

/* Whether the picture, drawn now without blending, lands texel for texel
 * on an eight-bit sRGB target: each pixel then takes one texel whole, and
 * decoding it to linear light for the target to encode back gives the
 * stored bytes. The target and where the picture lands in it. */
bool lands_as_stored(const gs_image_file_t *image, gs_texture_t **target, uint32_t *x, uint32_t *y)
{
	*target = gs_get_render_target();
	if (!*target || gs_get_color_space() != GS_CS_SRGB)
		return false;
	const enum gs_color_format format = gs_texture_get_color_format(*target);
	if (format != GS_RGBA && format != GS_BGRA && format != GS_BGRX)
		return false;
	return gs_sprite_covers_texels(image->width, image->height, x, y);
}

/* The picture's bytes in the target's order, for a copy; null when there
 * are none yet (then asked of the next tick). */
gs_texture_t *stored_in_order_of(picture_source_data *d, gs_texture_t *target)
{
	gs_texture_t *texture = image_of(d)->texture;
	const enum gs_color_format format = gs_texture_get_color_format(target);
	if (gs_texture_get_color_format(texture) == format)
		return texture;
	gs_texture_t *reordered = d->reordered ? gs_texrender_get_texture(d->reordered) : nullptr;
	if (reordered && gs_texture_get_color_format(reordered) == format)
		return reordered;
	if (!d->reordered)
		d->reorder_wanted = format;
	return nullptr;
}

/* Graphics thread, inside graphics, within the pass the core runs. An
 * opaque picture replaces what is under it; where it also lands as stored
 * its bytes are copied into the target, the same bytes a draw writes
 * without the sRGB conversions, which a software renderer pays for on
 * every pixel, both ways, with a pixel stage besides. */
void image_render(void *data, gs_effect_t *effect)
{
	auto *d = static_cast<picture_source_data *>(data);
	gs_image_file_t *image = image_of(d);
	if (!image->texture)
		return;

	/* a filter drawing the picture directly hands its own effect, which
	 * may make opaque texels translucent */
	const bool replaces = d->opaque && effect == vek_get_base_effect(VEK_EFFECT_DEFAULT);
	gs_texture_t *target = nullptr;
	uint32_t x = 0, y = 0;
	const bool stored = replaces && lands_as_stored(image, &target, &x, &y);
	/* a copy skips the pixel stage: only the plain technique gives the
	 * texel as it is */
	if (stored &&
	    gs_effect_get_current_technique(effect) == gs_effect_get_technique(effect, "Draw")) {
		if (gs_texture_t *bytes = stored_in_order_of(d, target)) {
			gs_copy_texture_region(target, x, y, bytes, 0, 0, image->width,
					       image->height);
			return;
		}
	}

	const bool linear = !stored;
	const bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(linear);
	gs_blend_state_push();
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
	if (replaces)
		gs_enable_blending(false);

	if (linear)
		gs_effect_set_texture_srgb(gs_effect_get_param_by_name(effect, "image"),
					   image->texture);
	else
		sample_as_stored(d, effect, image->texture);
	gs_draw_sprite(image->texture, 0, image->width, image->height);

	gs_blend_state_pop();
	gs_enable_framebuffer_srgb(previous);
}

void image_file_fixed(void *data, const char *new_path, void *)
{
	auto *d = static_cast<picture_source_data *>(data);
	vek_data_t *settings = vek_source_get_settings(d->source);
	vek_data_set_string(settings, "file", new_path);
	vek_source_update(d->source, settings);
	vek_data_release(settings);
}

vek_missing_files_t *image_missing_files(void *data)
{
	auto *d = static_cast<picture_source_data *>(data);
	vek_missing_files_t *files = vek_missing_files_create();
	if (d->file && *d->file && !os_file_exists(d->file)) {
		vek_missing_file_t *file = vek_missing_file_create(
		    d->file, image_file_fixed, VEK_MISSING_FILE_SOURCE, d->source, nullptr);
		vek_missing_files_add_file(files, file);
	}
	return files;
}

enum gs_color_space image_color_space(void *data, size_t, const enum gs_color_space *)
{
	auto *d = static_cast<picture_source_data *>(data);
	return image_of(d)->texture ? d->if4.space : GS_CS_SRGB;
}

} // namespace

void register_image_source(void)
{
	struct vek_source_info info = {};
	info.id = "picture_source";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_SRGB;
	info.icon_type = 1;
	info.get_name = image_get_name;
	info.create = image_create;
	info.destroy = image_destroy;
	info.get_width = image_get_width;
	info.get_height = image_get_height;
	info.get_defaults = image_defaults;
	info.get_properties = image_properties;
	info.update = image_update;
	info.activate = image_activate;
	info.show = image_show;
	info.hide = image_hide;
	info.video_tick = image_tick;
	info.video_render = image_render;
	info.missing_files = image_missing_files;
	info.video_get_color_space = image_color_space;
	vek_register_source(&info);
}

uint64_t image_source_memory_use(vek_source_t *source)
{
	if (!source || strcmp(vek_source_get_id(source), "picture_source") != 0)
		return 0;
	auto *d = static_cast<picture_source_data *>(vek_obj_get_data(source));
	return d ? d->if4.image3.image2.mem_usage : 0;
}
