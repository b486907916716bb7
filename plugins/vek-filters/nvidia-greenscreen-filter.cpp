/* Background removal through the NVIDIA video-effects runtime: the target
 * is rendered, converted to 8-bit BGRA, handed to the runtime (as a
 * Direct3D 11 texture, or on OpenGL copied from the texture CUDA maps into
 * an image in CUDA memory), and the mask it writes into an alpha texture
 * cuts the target when drawn.
 *
 * Threads: create runs on the creating thread before the instance is
 * known; update on the settings thread only stores values; everything that
 * touches the effect handle, the stream, the images or the textures runs
 * on the graphics thread (tick, render, and the tasks queued for a reset, a
 * mode change and destruction), so a reset never pulls the handle from
 * under a run. */

#include "filter-common.hpp"
#include "nvidia-video-fx.hpp"

#include <atomic>
#include <iterator>

namespace filters
{

namespace
{

constexpr uint32_t min_width = 512, min_height = 288;
constexpr uint32_t no_mode = 0xFFFFFFFF;
constexpr unsigned gl_texture_2d = 0x0DE1;

struct greenscreen {
	vek_source_t *source; /* first: the colour-space callback reads it */
	const nvvfx::api *nv;

	/* set by any runtime failure, cleared by a successful reset; read by
	 * tick and render before they touch the runtime */
	std::atomic<bool> processing_stop{false};
	/* set by filter_video on the source's thread, taken by render */
	std::atomic<bool> new_frame{false};
	/* written by update, applied by a graphics task */
	std::atomic<uint32_t> wanted_mode{no_mode};
	std::atomic<float> threshold{1.0f};
	/* the parent whose "update_properties" resets us; set by the first
	 * render, taken by destroy */
	std::atomic<vek_weak_source_t *> parent{nullptr};

	/* graphics thread from here on */
	bool images_allocated = false, source_bound = false, processed = true;
	bool target_valid = false;
	nvvfx::handle handle = nullptr;
	nvvfx::stream stream = nullptr;
	uint32_t mode = no_mode;
	/* src is bound to the conversion texture, dst to the alpha texture;
	 * on OpenGL they are images in CUDA memory and the two textures are
	 * registered with CUDA as src_res and dst_res */
	nvvfx::image *src = nullptr, *bgr_src = nullptr, *a_dst = nullptr, *dst = nullptr,
		     *staging = nullptr;
	nvvfx::resource src_res = nullptr, dst_res = nullptr;
	/* src seen the right way up: OpenGL render targets hold the picture's
	 * bottom row first */
	nvvfx::image src_upright = {};
	gs_effect_t *effect = nullptr;
	gs_effect_param_t *mask_param = nullptr, *image_param = nullptr, *threshold_param = nullptr,
			  *multiplier_param = nullptr;
	gs_texrender_t *render = nullptr, *render_unorm = nullptr;
	gs_texture_t *alpha = nullptr;
	uint32_t width = 0, height = 0;
	enum gs_color_space space = GS_CS_SRGB;
};

#define GS_LOG(level, format, ...)                                                                 \
	blog(level, "[NVIDIA RTX AI Greenscreen (Background removal): '%s'] " format,              \
	     vek_source_get_name(f->source), ##__VA_ARGS__)

const char *error_text(const greenscreen *f, int status)
{
	const char *text = f->nv->error_string(status);
	return text ? text : "";
}

void destroy_image(greenscreen *f, nvvfx::image *&img)
{
	if (img)
		f->nv->image_destroy(img);
	img = nullptr;
}

void unregister(greenscreen *f, nvvfx::resource &res)
{
	if (res)
		f->nv->unregister_resource(res);
	res = nullptr;
}

/* Registers the texture with CUDA in place of what res held; inside the
 * graphics context, whose GL context CUDA registers against. */
int register_texture(greenscreen *f, gs_texture_t *texture, unsigned flags, nvvfx::resource &res)
{
	unregister(f, res);
	const auto *name = static_cast<const unsigned *>(gs_texture_get_obj(texture));
	if (!name)
		return -1;
	const int status = f->nv->gl_register_image(&res, *name, gl_texture_2d, flags);
	if (status)
		res = nullptr;
	return status;
}

/* The single cleanup site of an instance; graphics thread. */
void destroy_task(void *data)
{
	auto *f = static_cast<greenscreen *>(data);
	if (f->nv) {
		f->processing_stop = true;
		vek_enter_graphics();
		unregister(f, f->src_res);
		unregister(f, f->dst_res);
		gs_texture_destroy(f->alpha);
		gs_texrender_destroy(f->render);
		gs_texrender_destroy(f->render_unorm);
		vek_leave_graphics();
		for (nvvfx::image **img : {&f->src, &f->bgr_src, &f->a_dst, &f->dst, &f->staging})
			destroy_image(f, *img);
		if (f->stream)
			f->nv->stream_destroy(f->stream);
		if (f->handle)
			f->nv->destroy_effect(f->handle);
		destroy_effect(f->effect);
	}
	delete f;
}

/* Makes the effect and its stream; false with the failure logged. */
bool make_effect(greenscreen *f, const char *create_failure)
{
	int status = f->nv->create_effect("GreenScreen", &f->handle);
	if (status) {
		f->handle = nullptr;
		GS_LOG(LOG_ERROR, "%s; error %i: %s", create_failure, status,
		       error_text(f, status));
		return false;
	}
	f->nv->set_string(f->handle, "ModelDir", nvvfx_model_dir());
	if ((status = f->nv->stream_create(&f->stream))) {
		f->stream = nullptr;
		GS_LOG(LOG_ERROR, "Error creating CUDA Stream; error %i: %s", status,
		       error_text(f, status));
		return false;
	}
	if ((status = f->nv->set_cuda_stream(f->handle, "CudaStream", f->stream))) {
		GS_LOG(LOG_ERROR, "Error setting CUDA Stream %i", status);
		return false;
	}
	return true;
}

bool load_mode(greenscreen *f)
{
	f->nv->set_u32(f->handle, "Mode", f->mode);
	if (const int status = f->nv->load(f->handle)) {
		GS_LOG(LOG_ERROR, "Error loading AI Greenscreen FX %i", status);
		return false;
	}
	return true;
}

/* Graphics thread. A failed re-creation leaves processing stopped, the
 * target passing through, until the next reset. */
void reset(greenscreen *f)
{
	f->processing_stop = true;
	if (f->stream)
		f->nv->stream_destroy(f->stream);
	if (f->handle)
		f->nv->destroy_effect(f->handle);
	f->stream = f->handle = nullptr;
	if (!make_effect(f, "Error recreating AI Greenscreen FX") || !load_mode(f))
		return;
	f->images_allocated = false;
	f->processing_stop = false;
}

void reset_task(void *data)
{
	reset(static_cast<greenscreen *>(data));
}

/* Emitted on whatever thread changes the parent's properties. */
void parent_properties_updated(void *data, calldata_t *)
{
	vek_queue_task(VEK_TASK_GRAPHICS, reset_task, data, false);
}

void apply_mode_task(void *data)
{
	auto *f = static_cast<greenscreen *>(data);
	const uint32_t wanted = f->wanted_mode;
	if (!f->handle || wanted == f->mode)
		return;
	f->mode = wanted;
	load_mode(f);
}

bool allocation_failed(greenscreen *f)
{
	GS_LOG(LOG_ERROR, "Error during allocation of images");
	f->processing_stop = true;
	return false;
}

/* Creates or resizes one image; a new image is created and then sized. */
bool size_image(greenscreen *f, nvvfx::image *&img, int format, int layout)
{
	const auto *nv = f->nv;
	if (img)
		return nv->image_realloc(img, f->width, f->height, format, nvvfx::u8, layout,
					 nvvfx::gpu, 1) == 0;
	if (nv->image_create(f->width, f->height, format, nvvfx::u8, layout, nvvfx::gpu, 1, &img)) {
		img = nullptr;
		return false;
	}
	return nv->image_alloc(img, f->width, f->height, format, nvvfx::u8, layout, nvvfx::gpu,
			       1) == 0;
}

/* Graphics thread, inside the graphics context. */
bool allocate_images(greenscreen *f)
{
	const auto *nv = f->nv;
	gs_texture_destroy(f->alpha);
	f->alpha = gs_texture_create(f->width, f->height, GS_A8, 1, nullptr, 0);
	if (!f->alpha) {
		GS_LOG(LOG_ERROR, "Alpha texture couldn't be created");
		return allocation_failed(f);
	}
	if (!f->dst && nv->image_create(f->width, f->height, nvvfx::alpha, nvvfx::u8,
					nvvfx::interleaved, nvvfx::gpu, 1, &f->dst)) {
		f->dst = nullptr;
		return allocation_failed(f);
	}
	if (nv->path == nvvfx::interop::gl) {
		if (const int status =
			register_texture(f, f->alpha, nvvfx::register_write_discard, f->dst_res)) {
			GS_LOG(LOG_ERROR, "Error passing dst GL texture to CUDA; error %i: %s",
			       status, error_text(f, status));
			return allocation_failed(f);
		}
		if (!size_image(f, f->dst, nvvfx::alpha, nvvfx::interleaved))
			return allocation_failed(f);
	} else if (const int status =
		       nv->init_from_d3d11_texture(f->dst, gs_texture_get_obj(f->alpha))) {
		GS_LOG(LOG_ERROR, "Error passing dst ID3D11Texture to img; error %i: %s", status,
		       error_text(f, status));
		return allocation_failed(f);
	}
	gs_texrender_destroy(f->render);
	f->render = gs_texrender_create(format_of_space(f->space), GS_ZS_NONE);
	if (!f->render) {
		GS_LOG(LOG_ERROR, "Failed to create render texrenderer");
		return allocation_failed(f);
	}
	gs_texrender_destroy(f->render_unorm);
	f->render_unorm = gs_texrender_create(GS_BGRA_UNORM, GS_ZS_NONE);
	if (!f->render_unorm) {
		GS_LOG(LOG_ERROR, "Failed to create render_unorm texrenderer");
		return allocation_failed(f);
	}
	if (!size_image(f, f->bgr_src, nvvfx::bgr, nvvfx::interleaved) ||
	    !size_image(f, f->a_dst, nvvfx::alpha, nvvfx::interleaved) ||
	    !size_image(f, f->staging, nvvfx::rgba, nvvfx::planar))
		return allocation_failed(f);
	if (nv->set_image(f->handle, "SrcImage0", f->bgr_src) ||
	    nv->set_image(f->handle, "DstImage0", f->a_dst))
		return allocation_failed(f);
	f->images_allocated = true;
	return true;
}

void *greenscreen_create(vek_data_t *settings, vek_source_t *source)
{
	auto *f = new greenscreen;
	f->source = source;
	f->nv = nvvfx_runtime();
	if (!f->nv)
		goto fail;
	if (!make_effect(f, "Error creating AI Greenscreen FX"))
		goto fail;
	if (unsigned version = 0; f->nv->get_version(&version) == 0)
		GS_LOG(LOG_INFO, "RTX VIDEO FX version: %i.%i.%i", (int)(version >> 24),
		       (int)((version >> 16) & 0xFF), (int)((version >> 8) & 0xFF));
	f->effect = load_effect("rtx_greenscreen.effect");
	if (!f->effect)
		goto fail;
	f->mask_param = gs_effect_get_param_by_name(f->effect, "mask");
	f->image_param = gs_effect_get_param_by_name(f->effect, "image");
	f->threshold_param = gs_effect_get_param_by_name(f->effect, "threshold");
	f->multiplier_param = gs_effect_get_param_by_name(f->effect, "multiplier");

	/* nobody else sees the instance yet: the mode applies here */
	f->mode = f->wanted_mode = (uint32_t)vek_data_get_int(settings, "mode");
	load_mode(f);
	f->threshold = (float)setting_double(settings, "threshold", 0.0, 1.0);
	return f;

fail:
	vek_queue_task(VEK_TASK_GRAPHICS, destroy_task, f, false);
	return nullptr;
}

void greenscreen_destroy(void *data)
{
	auto *f = static_cast<greenscreen *>(data);
	/* no reset task can be queued after this, so destroy_task runs last */
	if (vek_weak_source_t *weak = f->parent.exchange(nullptr)) {
		if (vek_source_t *parent = vek_weak_source_get_source(weak)) {
			signal_handler_disconnect(vek_source_get_signal_handler(parent),
						  "update_properties", parent_properties_updated,
						  f);
			vek_source_release(parent);
		}
		vek_weak_source_release(weak);
	}
	vek_queue_task(VEK_TASK_GRAPHICS, destroy_task, f, false);
}

void greenscreen_update(void *data, vek_data_t *settings)
{
	auto *f = static_cast<greenscreen *>(data);
	f->threshold = (float)setting_double(settings, "threshold", 0.0, 1.0);
	const auto wanted = (uint32_t)vek_data_get_int(settings, "mode");
	if (f->wanted_mode.exchange(wanted) != wanted)
		vek_queue_task(VEK_TASK_GRAPHICS, apply_mode_task, f, false);
}

void greenscreen_tick(void *data, float)
{
	auto *f = static_cast<greenscreen *>(data);
	vek_source_t *target = vek_filter_get_target(f->source);
	if (f->processing_stop || !target)
		return;
	f->target_valid = true;
	const uint32_t w = vek_source_get_base_width(target);
	const uint32_t h = vek_source_get_base_height(target);
	if (w == 0 && h == 0) {
		f->target_valid = false;
		return;
	}
	if (w < min_width || h < min_height) {
		f->target_valid = false;
		GS_LOG(LOG_ERROR, "Size must be larger than (%u,%u)", min_width, min_height);
		return;
	}
	if (w != f->width || h != f->height) {
		f->images_allocated = false;
		f->width = w;
		f->height = h;
	}
	if (!f->images_allocated) {
		vek_enter_graphics();
		allocate_images(f);
		vek_leave_graphics();
		f->source_bound = false;
	}
	f->processed = false;
}

/* Logs a failure whose text carries the status and its meaning. */
void log_status(const greenscreen *f, const char *format, int status)
{
	char message[256];
	snprintf(message, sizeof(message), format, status, error_text(f, status));
	GS_LOG(LOG_ERROR, "%s", message);
}

/* Copies between a texture registered with CUDA and an image in CUDA
 * memory, inside the map: into the image when `in`, else out of it. The
 * status of the first call that failed, with the message for it. */
int copy_mapped(greenscreen *f, nvvfx::resource res, nvvfx::image *img, bool in,
		const char **failure)
{
	const auto *nv = f->nv;
	const size_t row = (size_t)img->width * (img->pixel_format == nvvfx::alpha ? 1 : 4);
	nvvfx::array array = nullptr;
	int status = nv->mapped_array(&array, res, 0, 0);
	if (!status)
		status =
		    in ? nv->copy_from_array(img->pixels, (size_t)img->pitch, array, 0, 0, row,
					     img->height, nvvfx::copy_device_to_device, f->stream)
		       : nv->copy_to_array(array, 0, 0, img->pixels, (size_t)img->pitch, row,
					   img->height, nvvfx::copy_device_to_device, f->stream);
	if (status)
		*failure = in ? "Error copying src texture to img; error %i: %s"
			      : "Error transferring mask to alpha texture; error %i: %s ";
	return status;
}

/* Hands the converted picture to the runtime and takes its mask into the
 * alpha texture; false with processing stopped. Graphics thread. */
bool run_effect(greenscreen *f)
{
	const auto *nv = f->nv;
	const bool gl = nv->path == nvvfx::interop::gl;
	const auto failed = [f](const char *format, int status) {
		log_status(f, format, status);
		f->processing_stop = true;
		return false;
	};
	const char *failure = nullptr;
	int status;
	if ((status = gl ? nv->map_resources(1, &f->src_res, f->stream)
			 : nv->map_resource(f->src, f->stream)))
		return failed("Error mapping resource for source texture; error %i : %s", status);
	if (gl && (status = copy_mapped(f, f->src_res, f->src, true, &failure)))
		return failed(failure, status);
	if (!gl && (status = nv->transfer(f->src, f->bgr_src, 1.0f, f->stream, f->staging)))
		return failed("Error converting src to BGR img; error %i: %s", status);
	if ((status = gl ? nv->unmap_resources(1, &f->src_res, f->stream)
			 : nv->unmap_resource(f->src, f->stream)))
		return failed("Error unmapping resource for src texture; error %i: %s", status);
	if (gl &&
	    ((status = nv->flip_y(f->src, &f->src_upright)) ||
	     (status = nv->transfer(&f->src_upright, f->bgr_src, 1.0f, f->stream, f->staging))))
		return failed("Error converting src to BGR img; error %i: %s", status);
	if ((status = nv->run(f->handle, 1))) {
		log_status(f, "Error running the FX; error %i: %s", status);
		if (status == nvvfx::status_reset)
			reset(f);
	}
	if (gl && (status = nv->transfer(f->a_dst, f->dst, 1.0f, f->stream, f->staging)))
		return failed("Error transferring mask to alpha texture; error %i: %s ", status);
	if ((status = gl ? nv->map_resources(1, &f->dst_res, f->stream)
			 : nv->map_resource(f->dst, f->stream)))
		return failed("Error mapping resource for dst texture; error %i: %s", status);
	if (gl && (status = copy_mapped(f, f->dst_res, f->dst, false, &failure)))
		return failed(failure, status);
	if (!gl && (status = nv->transfer(f->a_dst, f->dst, 1.0f, f->stream, f->staging)))
		return failed("Error transferring mask to alpha texture; error %i: %s ", status);
	if ((status = gl ? nv->unmap_resources(1, &f->dst_res, f->stream)
			 : nv->unmap_resource(f->dst, f->stream)))
		return failed("Error unmapping resource for dst texture; error %i: %s", status);
	return true;
}

/* The target in its own space into the render texture, then converted to
 * 8-bit BGRA for the runtime. Graphics thread. */
void render_target(greenscreen *f, vek_source_t *target, vek_source_t *parent)
{
	const uint32_t target_flags = vek_source_get_output_flags(target);
	const bool custom_draw = (target_flags & VEK_SOURCE_CUSTOM_DRAW) != 0;
	const bool async = (target_flags & VEK_SOURCE_ASYNC) != 0;

	gs_texrender_reset(f->render);
	gs_blend_state_push();
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
	if (gs_texrender_begin_with_color_space(f->render, f->width, f->height, f->space)) {
		struct vec4 clear_color;
		vec4_zero(&clear_color);
		gs_clear(GS_CLEAR_COLOR, &clear_color, 0.0f, 0);
		gs_ortho(0.0f, (float)f->width, 0.0f, (float)f->height, -100.0f, 100.0f);
		if (target == parent && !custom_draw && !async)
			vek_source_default_render(target);
		else
			vek_source_video_render(target);
		gs_texrender_end(f->render);
	}

	gs_texrender_reset(f->render_unorm);
	if (gs_texrender_begin_with_color_space(f->render_unorm, f->width, f->height, GS_CS_SRGB)) {
		const bool previous = gs_framebuffer_srgb_enabled();
		gs_enable_framebuffer_srgb(true);
		gs_enable_blending(false);
		gs_ortho(0.0f, (float)f->width, 0.0f, (float)f->height, -100.0f, 100.0f);
		const char *technique = "ConvertUnorm";
		float multiplier = 1.0f;
		if (f->space == GS_CS_709_EXTENDED) {
			technique = "ConvertUnormTonemap";
		} else if (f->space == GS_CS_709_SCRGB) {
			technique = "ConvertUnormMultiplyTonemap";
			multiplier = 80.0f / vek_get_video_sdr_white_level();
		}
		gs_effect_set_texture_srgb(f->image_param, gs_texrender_get_texture(f->render));
		gs_effect_set_float(f->multiplier_param, multiplier);
		while (gs_effect_loop(f->effect, technique))
			gs_draw(GS_TRIS, 0, 3);
		gs_texrender_end(f->render_unorm);
		gs_enable_blending(true);
		gs_enable_framebuffer_srgb(previous);
	}
	gs_blend_state_pop();
}

/* Binds the conversion texture to the source image once per allocation;
 * false when nothing is to be drawn this frame. */
bool bind_source(greenscreen *f)
{
	void *texture = gs_texture_get_obj(gs_texrender_get_texture(f->render_unorm));
	if (!texture) {
		GS_LOG(LOG_ERROR, "%s",
		       f->nv->path == nvvfx::interop::gl ? "Couldn't retrieve the GL texture."
							 : "Couldn't retrieve d3d11texture2d.");
		return false;
	}
	const auto *nv = f->nv;
	if (nv->path == nvvfx::interop::gl) {
		/* a CUDA array of the texture's RGBA8 holds red first */
		if (!size_image(f, f->src, nvvfx::rgba, nvvfx::interleaved)) {
			GS_LOG(LOG_ERROR, "Error creating src img");
			f->processing_stop = true;
			return false;
		}
		if (const int status =
			register_texture(f, gs_texrender_get_texture(f->render_unorm),
					 nvvfx::register_read_only, f->src_res)) {
			log_status(f, "Error passing src GL texture to CUDA; error %i: %s", status);
			f->processing_stop = true;
			return false;
		}
		f->source_bound = true;
		return true;
	}
	if (!f->src) {
		if (const int status =
			nv->image_create(f->width, f->height, nvvfx::bgra, nvvfx::u8,
					 nvvfx::interleaved, nvvfx::gpu, 1, &f->src)) {
			f->src = nullptr;
			log_status(f, "Error creating src img; error %i: %s", status);
			f->processing_stop = true;
			return false;
		}
	}
	if (const int status = nv->init_from_d3d11_texture(f->src, texture)) {
		log_status(f, "Error passing src ID3D11Texture to img; error %i: %s", status);
		f->processing_stop = true;
		return false;
	}
	f->source_bound = true;
	return true;
}

/* The target cut by the mask, converted into the current target's space. */
void draw_masked(greenscreen *f)
{
	const draw_technique technique = choose_draw_technique(f->space);
	if (!vek_source_process_filter_begin_with_color_space(f->source, format_of_space(f->space),
							      f->space, VEK_ALLOW_DIRECT_RENDERING))
		return;
	gs_effect_set_texture(f->mask_param, f->alpha);
	gs_effect_set_texture_srgb(f->image_param, gs_texrender_get_texture(f->render));
	gs_effect_set_float(f->threshold_param, f->threshold);
	gs_effect_set_float(f->multiplier_param, technique.multiplier);
	end_premultiplied(f->source, f->effect, technique.technique);
	f->processed = true;
}

/* Every space the target may be in, scRGB included: the conversion for
 * the runtime tone-maps it. */
enum gs_color_space query_space(vek_source_t *target)
{
	const enum gs_color_space preferred[] = {GS_CS_SRGB, GS_CS_SRGB_16F, GS_CS_709_EXTENDED,
						 GS_CS_709_SCRGB};
	return vek_source_get_color_space(target, std::size(preferred), preferred);
}

void greenscreen_render(void *data, gs_effect_t *)
{
	auto *f = static_cast<greenscreen *>(data);
	vek_source_t *target = vek_filter_get_target(f->source);
	vek_source_t *parent = vek_filter_get_parent(f->source);
	if (f->processing_stop || !f->target_valid || !target || !parent) {
		vek_source_skip_video_filter(f->source);
		return;
	}
	if (f->processed) {
		draw_masked(f);
		return;
	}
	if (!f->parent.load()) {
		vek_weak_source_t *weak = vek_source_get_weak_source(parent);
		signal_handler_connect(vek_source_get_signal_handler(parent), "update_properties",
				       parent_properties_updated, f);
		f->parent = weak;
	}
	if (!f->render) {
		vek_source_skip_video_filter(f->source);
		return;
	}
	const enum gs_color_space space = query_space(target);
	if (space != f->space) {
		f->space = space;
		allocate_images(f);
		f->source_bound = false;
	}
	if (!f->images_allocated) {
		vek_source_skip_video_filter(f->source);
		return;
	}
	render_target(f, target, parent);
	if (!f->source_bound && !bind_source(f))
		return;

	const bool async = (vek_source_get_output_flags(target) & VEK_SOURCE_ASYNC) != 0;
	if (!async || f->new_frame) {
		const bool ran = run_effect(f);
		f->new_frame = false;
		if (!ran)
			return;
	}
	draw_masked(f);
}

struct vek_source_frame *greenscreen_filter_video(void *data, struct vek_source_frame *frame)
{
	static_cast<greenscreen *>(data)->new_frame = true;
	return frame;
}

vek_properties_t *greenscreen_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *mode =
	    vek_properties_add_list(props, "mode", filters_module_text("Greenscreen.Mode"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_list_add_int(mode, filters_module_text("Greenscreen.Quality"), 0);
	vek_property_list_add_int(mode, filters_module_text("Greenscreen.Performance"), 1);
	vek_properties_add_float_slider(
	    props, "threshold", filters_module_text("Greenscreen.Threshold"), 0.0, 1.0, 0.05);
	return props;
}

} // namespace

struct vek_source_info nv_greenscreen_filter_info()
{
	struct vek_source_info info = {};
	info.id = "nv_greenscreen_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_SRGB;
	info.get_name = [](void *) { return filters_module_text("NvidiaGreenscreenFilter"); };
	info.create = greenscreen_create;
	info.destroy = greenscreen_destroy;
	info.get_defaults = [](vek_data_t *settings) {
		vek_data_set_default_int(settings, "mode", 0);
		vek_data_set_default_double(settings, "threshold", 1.0);
	};
	info.get_properties = greenscreen_properties;
	info.update = greenscreen_update;
	info.video_tick = greenscreen_tick;
	info.video_render = greenscreen_render;
	info.filter_video = greenscreen_filter_video;
	info.video_get_color_space = converting_filter_space;
	return info;
}

} // namespace filters
