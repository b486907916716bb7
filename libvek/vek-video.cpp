/* Video reset, the core's effects and the video mixes that turn views into
 * frames. */

#include "vek-internal.h"
#include "vek-test-switches.h"
#include "graphics/matrix4.h"
#include "util/platform.h"

#include <utility>

namespace
{

/* What the level getters give while no level was set. */
constexpr float default_sdr_white_level = 300.0f;
constexpr float default_hdr_nominal_peak_level = 1000.0f;

constexpr uint32_t max_video_size = 32768;

const char *scale_type_name(enum vek_scale_type type)
{
	switch (type) {
	case VEK_SCALE_DISABLE:
		return "Disabled";
	case VEK_SCALE_POINT:
		return "Point";
	case VEK_SCALE_BICUBIC:
		return "Bicubic";
	case VEK_SCALE_BILINEAR:
		return "Bilinear";
	case VEK_SCALE_LANCZOS:
		return "Lanczos";
	case VEK_SCALE_AREA:
		return "Area";
	}
	return "";
}

const char *colorspace_name(enum video_colorspace space)
{
	switch (space) {
	case VIDEO_CS_601:
		return "Rec. 601";
	case VIDEO_CS_DEFAULT:
	case VIDEO_CS_709:
		return "Rec. 709";
	case VIDEO_CS_SRGB:
		return "sRGB";
	case VIDEO_CS_2100_PQ:
		return "Rec. 2100 (PQ)";
	case VIDEO_CS_2100_HLG:
		return "Rec. 2100 (HLG)";
	}
	return "Unknown";
}

/* Formats of more than 8 bits a sample render in 16-bit float. */
bool is_high_depth(enum video_format format)
{
	return video_format_get_bit_depth(format) > 8;
}

gs_effect_t *load_effect(const char *file)
{
	char *path = vek_find_data_file(file);
	gs_effect_t *effect = path ? gs_effect_create_from_file(path, nullptr) : nullptr;
	bfree(path);
	return effect;
}

/* UI thread, while video is stopped. */
int core_video_init(const struct vek_video_info *ovi)
{
	struct vek_core_video *video = &vek->video;

	int code = gs_create(&video->graphics, ovi->graphics_module, ovi->adapter);
	if (code != GS_SUCCESS) {
		video->graphics = nullptr;
		if (code == GS_ERROR_NOT_SUPPORTED)
			return VEK_VIDEO_NOT_SUPPORTED;
		if (code == GS_ERROR_MODULE_NOT_FOUND)
			return VEK_VIDEO_MODULE_NOT_FOUND;
		return VEK_VIDEO_FAIL;
	}

	gs_enter_context(video->graphics);

	video->software_device = gs_device_is_software();
	bool opengl = gs_get_device_type() == GS_DEVICE_OPENGL;
	video->deinterlace_on_cpu = video->software_device;
	video->default_effect = load_effect("default.effect");
	if (opengl)
		video->default_rect_effect = load_effect("default_rect.effect");
	video->opaque_effect = load_effect("opaque.effect");
	video->solid_effect = load_effect("solid.effect");
	video->repeat_effect = load_effect("repeat.effect");
	video->conversion_effect = load_effect("format_conversion.effect");
	video->bicubic_effect = load_effect("bicubic_scale.effect");
	video->lanczos_effect = load_effect("lanczos_scale.effect");
	video->area_effect = load_effect("area.effect");
	video->bilinear_lowres_effect = load_effect("bilinear_lowres_scale.effect");
	video->premultiplied_alpha_effect = load_effect("premultiplied_alpha.effect");

	struct gs_sampler_info point = {};
	point.filter = GS_FILTER_POINT;
	point.address_u = GS_ADDRESS_CLAMP;
	point.address_v = GS_ADDRESS_CLAMP;
	point.address_w = GS_ADDRESS_CLAMP;
	point.max_anisotropy = 1;
	video->point_sampler = gs_samplerstate_create(&point);

	uint8_t transparent[2 * 2 * 4] = {};
	const uint8_t *levels[] = {transparent};
	video->transparent_texture = gs_texture_create(2, 2, GS_RGBA, 1, levels, 0);

	gs_leave_context();

	/* Scaling effects may be missing: the output scaler falls back. */
	bool complete = video->point_sampler && video->transparent_texture &&
			video->default_effect && video->opaque_effect && video->solid_effect &&
			video->conversion_effect && video->premultiplied_alpha_effect &&
			(!opengl || video->default_rect_effect);
	return complete ? VEK_VIDEO_SUCCESS : VEK_VIDEO_FAIL;
}

/* One plane of the GPU conversion: target and staging format and size. */
struct conversion_plane {
	enum gs_color_format format;
	uint32_t width;
	uint32_t height;
};

/* The planes of a format with a conversion row; 0 for the others. */
size_t conversion_planes(struct vek_core_video_mix *mix, const struct vek_video_info *ovi,
			 conversion_plane planes[NUM_CHANNELS])
{
	const uint32_t w = ovi->output_width, h = ovi->output_height;
	const bool pq = ovi->colorspace == VIDEO_CS_2100_PQ;
	const bool hlg = ovi->colorspace == VIDEO_CS_2100_HLG;

	switch (ovi->output_format) {
	case VIDEO_FORMAT_I420:
		mix->conversion_techs[0] = "Planar_Y";
		mix->conversion_techs[1] = "Planar_U_Left";
		mix->conversion_techs[2] = "Planar_V_Left";
		mix->conversion_width_i = 1.0f / (float)w;
		planes[0] = {GS_R8, w, h};
		planes[1] = {GS_R8, w / 2, h / 2};
		planes[2] = {GS_R8, w / 2, h / 2};
		return 3;
	case VIDEO_FORMAT_NV12:
		mix->conversion_techs[0] = "NV12_Y";
		mix->conversion_techs[1] = "NV12_UV";
		mix->conversion_width_i = 1.0f / (float)w;
		planes[0] = {GS_R8, w, h};
		planes[1] = {GS_R8G8, w / 2, h / 2};
		return 2;
	case VIDEO_FORMAT_I444:
		mix->conversion_techs[0] = "Planar_Y";
		mix->conversion_techs[1] = "Planar_U";
		mix->conversion_techs[2] = "Planar_V";
		planes[0] = planes[1] = planes[2] = {GS_R8, w, h};
		return 3;
	case VIDEO_FORMAT_I010:
		mix->conversion_techs[0] = pq ? "I010_PQ_Y" : hlg ? "I010_HLG_Y" : "I010_SRGB_Y";
		mix->conversion_techs[1] = pq ? "I010_PQ_U" : hlg ? "I010_HLG_U" : "I010_SRGB_U";
		mix->conversion_techs[2] = pq ? "I010_PQ_V" : hlg ? "I010_HLG_V" : "I010_SRGB_V";
		mix->conversion_width_i = 1.0f / (float)w;
		mix->conversion_height_i = 1.0f / (float)h;
		planes[0] = {GS_R16, w, h};
		planes[1] = {GS_R16, w / 2, h / 2};
		planes[2] = {GS_R16, w / 2, h / 2};
		return 3;
	case VIDEO_FORMAT_P010:
		mix->conversion_techs[0] = pq ? "P010_PQ_Y" : hlg ? "P010_HLG_Y" : "P010_SRGB_Y";
		mix->conversion_techs[1] = pq ? "P010_PQ_UV" : hlg ? "P010_HLG_UV" : "P010_SRGB_UV";
		mix->conversion_width_i = 1.0f / (float)w;
		mix->conversion_height_i = 1.0f / (float)h;
		planes[0] = {GS_R16, w, h};
		planes[1] = {GS_RG16, w / 2, h / 2};
		return 2;
	default:
		return 0;
	}
}

/* Inside graphics. */
bool init_gpu_conversion(struct vek_core_video_mix *mix, const struct vek_video_info *ovi)
{
	const uint32_t w = ovi->output_width, h = ovi->output_height;

	mix->using_nv12_tex = ovi->output_format == VIDEO_FORMAT_NV12 && gs_nv12_available();
	mix->using_p010_tex = ovi->output_format == VIDEO_FORMAT_P010 && gs_p010_available();

	conversion_plane planes[NUM_CHANNELS] = {};
	size_t count = conversion_planes(mix, ovi, planes);
	if (!count) {
		blog(LOG_INFO, "GPU conversion not available for format: %u",
		     (unsigned)ovi->output_format);
		mix->gpu_conversion = false;
		mix->using_nv12_tex = false;
		mix->using_p010_tex = false;
		blog(LOG_INFO, "NV12 texture support not available");
		return true;
	}

	blog(LOG_INFO, mix->using_nv12_tex ? "NV12 texture support enabled"
					   : "NV12 texture support not available");
	blog(LOG_INFO, mix->using_p010_tex ? "P010 texture support enabled"
					   : "P010 texture support not available");

	const uint32_t shared = GS_RENDER_TARGET | GS_SHARED_KM_TEX;
	if (mix->using_nv12_tex &&
	    !gs_texture_create_nv12(&mix->convert_textures_encode[0],
				    &mix->convert_textures_encode[1], w, h, shared))
		return false;
	if (mix->using_p010_tex &&
	    !gs_texture_create_p010(&mix->convert_textures_encode[0],
				    &mix->convert_textures_encode[1], w, h, shared))
		return false;

	for (size_t c = 0; c < count; c++) {
		mix->convert_textures[c] =
		    gs_texture_create(planes[c].width, planes[c].height, planes[c].format, 1,
				      nullptr, GS_RENDER_TARGET);
		if (!mix->convert_textures[c])
			return false;
	}
	mix->conversion_needed = true;
	return true;
}

/* Inside graphics. */
bool init_textures(struct vek_core_video_mix *mix, const struct vek_video_info *ovi)
{
	const uint32_t w = ovi->output_width, h = ovi->output_height;
	/* the CPU converts it: read back as the renderer keeps it */
	mix->cpu_rgba_canvas = !mix->gpu_conversion && !is_high_depth(ovi->output_format) &&
			       bgra_cpu_conversion_available(ovi->output_format);
	const enum gs_color_format format = is_high_depth(ovi->output_format) ? GS_RGBA16F
					    : mix->cpu_rgba_canvas            ? GS_RGBA
									      : GS_BGRA;

	conversion_plane planes[NUM_CHANNELS] = {};
	size_t count = mix->gpu_conversion ? conversion_planes(mix, ovi, planes) : 0;

	for (size_t slot = 0; slot < NUM_TEXTURES; slot++) {
		if (mix->using_nv12_tex &&
		    !(mix->copy_surfaces_encode[slot] = gs_stagesurface_create_nv12(w, h)))
			return false;
		if (mix->using_p010_tex &&
		    !(mix->copy_surfaces_encode[slot] = gs_stagesurface_create_p010(w, h)))
			return false;

		if (mix->gpu_conversion) {
			for (size_t c = 0; c < count; c++) {
				mix->copy_surfaces[slot][c] = gs_stagesurface_create(
				    planes[c].width, planes[c].height, planes[c].format);
				if (!mix->copy_surfaces[slot][c])
					return false;
			}
		} else {
			mix->copy_surfaces[slot][0] = gs_stagesurface_create(w, h, format);
			if (!mix->copy_surfaces[slot][0])
				return false;
		}
	}

	if (ovi->colorspace == VIDEO_CS_2100_PQ || ovi->colorspace == VIDEO_CS_2100_HLG)
		mix->render_space = GS_CS_709_EXTENDED;
	else if (ovi->output_format == VIDEO_FORMAT_I010 || ovi->output_format == VIDEO_FORMAT_P010)
		mix->render_space = GS_CS_SRGB_16F;
	else
		mix->render_space = GS_CS_SRGB;

	mix->render_texture = gs_texture_create(ovi->base_width, ovi->base_height, format, 1,
						nullptr, GS_RENDER_TARGET);
	mix->output_texture = gs_texture_create(w, h, format, 1, nullptr, GS_RENDER_TARGET);
	return mix->render_texture && mix->output_texture;
}

/* Formats the conversion passes write. */
bool has_gpu_conversion(enum video_format format)
{
	switch (format) {
	case VIDEO_FORMAT_I420:
	case VIDEO_FORMAT_NV12:
	case VIDEO_FORMAT_I444:
	case VIDEO_FORMAT_I010:
	case VIDEO_FORMAT_P010:
		return true;
	default:
		return false;
	}
}

/* Whether the CPU converts read-back frames into the output format. */
bool cpu_conversion_available(const struct vek_video_info *ovi)
{
	if (is_high_depth(ovi->output_format))
		return deep_cpu_conversion_available(ovi->output_format, ovi->colorspace);
	return true;
}

/* On a software renderer the conversion passes cost more CPU than the
 * video scaler on the read-back frame, so the CPU converts where it can. */
bool use_gpu_conversion(const struct vek_video_info *ovi)
{
	const struct vek_core_video *video = &vek->video;
	if (!ovi->gpu_conversion)
		return false;
	const struct vek_test_switches *test = test_switches();
	if (!video->software_device || (test && test->keep_gpu_conversion_on_software) ||
	    !has_gpu_conversion(ovi->output_format))
		return true;
	return !cpu_conversion_available(ovi);
}

void log_conversion_choice(const struct vek_video_info *ovi)
{
	if (!ovi->gpu_conversion || !vek->video.software_device ||
	    !has_gpu_conversion(ovi->output_format))
		return;
	blog(LOG_INFO, use_gpu_conversion(ovi)
			   ? "Software renderer: output frames are converted on the GPU"
			   : "Software renderer: output frames are converted on the CPU");
}

/* Frames read back as BGRA without GPU conversion fit a frame of the output
 * format only when that is BGRA or BGRX; any other format (RGBA's channel
 * order, planar YUV's smaller planes) is converted on the CPU, so nothing is
 * written past a plane or delivered with swapped channels. */
bool init_cpu_conversion(struct vek_core_video_mix *mix, const struct vek_video_info *ovi)
{
	enum video_format format = ovi->output_format;
	if (mix->gpu_conversion || format == VIDEO_FORMAT_BGRA || format == VIDEO_FORMAT_BGRX)
		return true;
	if (is_high_depth(format)) {
		mix->cpu_deep_conversion = deep_cpu_conversion_available(format, ovi->colorspace);
		if (!mix->cpu_deep_conversion)
			blog(LOG_WARNING, "CPU conversion not available for format: %u",
			     (unsigned)format);
		return true;
	}
	/* The scaler sites chroma elsewhere than the conversion passes. */
	if (bgra_cpu_conversion_available(format)) {
		mix->cpu_bgra_conversion = true;
		return true;
	}

	struct video_scale_info src = {VIDEO_FORMAT_BGRA, ovi->output_width, ovi->output_height,
				       VIDEO_RANGE_FULL, VIDEO_CS_SRGB};
	struct video_scale_info dst = {format, ovi->output_width, ovi->output_height, ovi->range,
				       ovi->colorspace};
	return video_scaler_create(&mix->cpu_scaler, &dst, &src, VIDEO_SCALE_POINT) ==
	       VIDEO_SCALER_SUCCESS;
}

void destroy_stagesurf(gs_stagesurface_t *&surface)
{
	if (surface)
		gs_stagesurface_destroy(surface);
	surface = nullptr;
}

void destroy_texture(gs_texture_t *&texture)
{
	if (texture)
		gs_texture_destroy(texture);
	texture = nullptr;
}

void destroy_effect(gs_effect_t *&slot)
{
	if (slot)
		gs_effect_destroy(slot);
	slot = nullptr;
}

bool any_mix_active()
{
	bool active = false;
	pthread_mutex_lock(&vek->video.mixes_mutex);
	for (size_t i = 0; i < vek->video.mixes.num; i++) {
		struct vek_core_video_mix *mix = vek->video.mixes.array[i];
		if (__atomic_load_n(&mix->raw_active, __ATOMIC_SEQ_CST) > 0 ||
		    __atomic_load_n(&mix->gpu_encoder_active, __ATOMIC_SEQ_CST) > 0)
			active = true;
	}
	pthread_mutex_unlock(&vek->video.mixes_mutex);
	return active;
}

void log_video_settings(const struct vek_video_info *ovi)
{
	bool yuv = format_is_yuv(ovi->output_format);
	const char *range = ovi->range == VIDEO_RANGE_FULL ? "Full" : "Partial";

	blog(LOG_INFO, "---------------------------------");
	blog(LOG_INFO,
	     "video settings reset:\n"
	     "\tbase resolution:   %dx%d\n"
	     "\toutput resolution: %dx%d\n"
	     "\tdownscale filter:  %s\n"
	     "\tfps:               %d/%d\n"
	     "\tformat:            %s\n"
	     "\tYUV mode:          %s%s%s",
	     ovi->base_width, ovi->base_height, ovi->output_width, ovi->output_height,
	     scale_type_name(ovi->scale_type), ovi->fps_num, ovi->fps_den,
	     get_video_format_name(ovi->output_format),
	     yuv ? colorspace_name(ovi->colorspace) : "None", yuv ? "/" : "", yuv ? range : "");
}

int validate(const struct vek_video_info *ovi)
{
	if (ovi->output_width <= 1 || ovi->output_height <= 1 ||
	    ovi->output_width > max_video_size || ovi->output_height > max_video_size)
		return VEK_VIDEO_INVALID_PARAM;
	if (ovi->base_width <= 1 || ovi->base_height <= 1 || ovi->base_width > max_video_size ||
	    ovi->base_height > max_video_size)
		return VEK_VIDEO_INVALID_PARAM;
	/* The frame interval divides by the rate and pacing by the interval. */
	if (ovi->fps_num == 0 || ovi->fps_den == 0)
		return VEK_VIDEO_INVALID_PARAM;
	return VEK_VIDEO_SUCCESS;
}

void store_video_info(const struct vek_video_info *ovi)
{
	struct vek_core_video *video = &vek->video;
	bfree(const_cast<char *>(video->ovi.graphics_module));
	video->ovi = *ovi;
	video->ovi.graphics_module = ovi->graphics_module ? bstrdup(ovi->graphics_module) : nullptr;
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Mixes */

struct vek_core_video_mix *video_mix_create(const struct vek_video_info *ovi)
{
	auto *mix = static_cast<struct vek_core_video_mix *>(
	    core_zalloc(sizeof(struct vek_core_video_mix)));
	if (pthread_mutex_init(&mix->gpu_encoder_mutex, nullptr) != 0) {
		bfree(mix);
		return nullptr;
	}

	struct video_output_info vi = {};
	vi.name = "video";
	vi.format = ovi->output_format;
	vi.fps_num = ovi->fps_num;
	vi.fps_den = ovi->fps_den;
	vi.width = ovi->output_width;
	vi.height = ovi->output_height;
	vi.cache_size = 6;
	vi.colorspace = ovi->colorspace;
	vi.range = ovi->range;

	int code = video_output_open(&mix->video, &vi);
	if (code != VIDEO_OUTPUT_SUCCESS) {
		blog(LOG_ERROR, code == VIDEO_OUTPUT_INVALIDPARAM
				    ? "Invalid video parameters specified"
				    : "Could not open video output");
		mix->video = nullptr;
		video_mix_free(mix);
		return nullptr;
	}

	/* The conversion passes take rows of the RGB-to-YUV matrix. */
	struct matrix4 matrix;
	matrix4_identity(&matrix);
	if (format_is_yuv(ovi->output_format)) {
		struct matrix4 to_rgb;
		if (video_format_get_parameters_for_format(
			ovi->colorspace, ovi->range, ovi->output_format,
			reinterpret_cast<float *>(&to_rgb), nullptr, nullptr))
			matrix4_inv(&matrix, &to_rgb);
	}
	memcpy(mix->color_matrix, &matrix, sizeof(mix->color_matrix));

	mix->gpu_conversion = use_gpu_conversion(ovi);
	mix->scale_type = ovi->scale_type;

	vek_enter_graphics();
	bool success =
	    (!mix->gpu_conversion || init_gpu_conversion(mix, ovi)) && init_textures(mix, ovi);
	vek_leave_graphics();

	if (!success || !init_cpu_conversion(mix, ovi)) {
		video_mix_free(mix);
		return nullptr;
	}
	return mix;
}

void video_mix_free(struct vek_core_video_mix *mix)
{
	if (!mix)
		return;

	if (mix->video) {
		video_output_close(mix->video);
		mix->video = nullptr;
	}

	bool graphics = vek && vek->video.graphics;
	if (graphics) {
		vek_enter_graphics();
		for (gs_stagesurface_t *&surface : mix->mapped_surfaces) {
			if (surface)
				gs_stagesurface_unmap(surface);
			surface = nullptr;
		}
		for (auto &slot : mix->copy_surfaces)
			for (gs_stagesurface_t *&surface : slot)
				destroy_stagesurf(surface);
		for (gs_stagesurface_t *&surface : mix->copy_surfaces_encode)
			destroy_stagesurf(surface);
		destroy_texture(mix->render_texture);
		destroy_texture(mix->output_texture);
		for (gs_texture_t *&texture : mix->convert_textures)
			destroy_texture(texture);
		for (gs_texture_t *&texture : mix->convert_textures_encode)
			destroy_texture(texture);
		gpu_encoding_release(mix);
		vek_leave_graphics();
	}

	ring_buffer_free(&mix->vframe_info_buffer);
	ring_buffer_free(&mix->vframe_info_buffer_gpu);
	ring_buffer_free(&mix->gpu_encoder_queue);
	ring_buffer_free(&mix->gpu_encoder_avail_queue);
	if (mix->cpu_scaler)
		video_scaler_destroy(mix->cpu_scaler);
	pthread_mutex_destroy(&mix->gpu_encoder_mutex);
	da_free(mix->gpu_encoders);
	bfree(mix);
}

void update_main_mix(void)
{
	struct vek_core_video *video = &vek->video;
	struct vek_core_video_mix *main_mix = nullptr;
	for (size_t i = 0; i < video->mixes.num; i++) {
		if (video->mixes.array[i]->view == &vek->data.main_view) {
			main_mix = video->mixes.array[i];
			break;
		}
	}
	vek_enter_graphics();
	video->main_mix = main_mix;
	vek_leave_graphics();
}

/* ------------------------------------------------------------------------- */
/* Reset, stop and free */

void core_stop_video(void)
{
	struct vek_core_video *video = &vek->video;

	pthread_mutex_lock(&video->mixes_mutex);
	for (size_t i = 0; i < video->mixes.num; i++)
		if (video->mixes.array[i]->video)
			video_output_stop(video->mixes.array[i]->video);
	pthread_mutex_unlock(&video->mixes_mutex);

	if (video->thread_initialized) {
		pthread_join(video->video_thread, nullptr);
		video->thread_initialized = false;
	}
}

void core_free_video(void)
{
	struct vek_core_video *video = &vek->video;

	pthread_mutex_lock(&video->mixes_mutex);
	vek_enter_graphics();
	video->main_mix = nullptr;
	vek_leave_graphics();
	for (size_t i = 0; i < video->mixes.num; i++)
		video_mix_free(video->mixes.array[i]);
	da_free(video->mixes);
	pthread_mutex_unlock(&video->mixes_mutex);

	pthread_mutex_lock(&video->task_mutex);
	ring_buffer_free(&video->tasks);
	pthread_mutex_unlock(&video->task_mutex);
}

void core_free_graphics(void)
{
	struct vek_core_video *video = &vek->video;

	if (video->graphics) {
		gs_enter_context(video->graphics);
		destroy_texture(video->transparent_texture);
		if (video->point_sampler)
			gs_samplerstate_destroy(video->point_sampler);
		video->point_sampler = nullptr;
		gs_effect_t **effects[] = {
		    &video->default_effect,
		    &video->default_rect_effect,
		    &video->opaque_effect,
		    &video->solid_effect,
		    &video->repeat_effect,
		    &video->conversion_effect,
		    &video->bicubic_effect,
		    &video->lanczos_effect,
		    &video->area_effect,
		    &video->bilinear_lowres_effect,
		    &video->premultiplied_alpha_effect,
		};
		for (gs_effect_t **effect : effects)
			destroy_effect(*effect);
		for (gs_effect_t *&effect : video->deinterlace_effects)
			destroy_effect(effect);
		gs_leave_context();

		gs_destroy(video->graphics);
		video->graphics = nullptr;
	}

	bfree(const_cast<char *>(video->ovi.graphics_module));
	video->ovi.graphics_module = nullptr;
}

/* Outputs and video encoders keep the main video they were given, and a
 * reset frees it. Before the free, those holding it let go (a start in
 * between fails rather than reading freed memory); once the new main video
 * exists they take it. None is active: the reset is refused while video
 * is. */
static void detach_from_main_video(video_t *old)
{
	pthread_mutex_lock(&vek->data.outputs_mutex);
	for (vek_context_data *c = vek->data.first_output ? &vek->data.first_output->context
							  : nullptr;
	     c; c = c->next) {
		auto *output = reinterpret_cast<vek_output_t *>(c);
		output->follows_main_video = old && output->video == old;
		if (output->follows_main_video)
			output->video = nullptr;
	}
	pthread_mutex_unlock(&vek->data.outputs_mutex);

	pthread_mutex_lock(&vek->data.encoders_mutex);
	for (vek_context_data *c = vek->data.first_encoder ? &vek->data.first_encoder->context
							   : nullptr;
	     c; c = c->next) {
		auto *encoder = reinterpret_cast<vek_encoder_t *>(c);
		encoder->follows_main_video =
		    old && encoder->info.type == VEK_ENCODER_VIDEO && encoder->media == old;
		if (encoder->follows_main_video)
			encoder->media = nullptr;
	}
	pthread_mutex_unlock(&vek->data.encoders_mutex);
}

static void attach_to_main_video(video_t *video)
{
	pthread_mutex_lock(&vek->data.outputs_mutex);
	for (vek_context_data *c = vek->data.first_output ? &vek->data.first_output->context
							  : nullptr;
	     c; c = c->next) {
		auto *output = reinterpret_cast<vek_output_t *>(c);
		if (std::exchange(output->follows_main_video, false))
			output->video = video;
	}
	pthread_mutex_unlock(&vek->data.outputs_mutex);

	pthread_mutex_lock(&vek->data.encoders_mutex);
	for (vek_context_data *c = vek->data.first_encoder ? &vek->data.first_encoder->context
							   : nullptr;
	     c; c = c->next) {
		auto *encoder = reinterpret_cast<vek_encoder_t *>(c);
		if (std::exchange(encoder->follows_main_video, false))
			encoder->media = video;
	}
	pthread_mutex_unlock(&vek->data.encoders_mutex);
}

int vek_reset_video(struct vek_video_info *ovi)
{
	if (!vek)
		return VEK_VIDEO_FAIL;
	if (!CORE_PTR_VALID(ovi))
		return VEK_VIDEO_INVALID_PARAM;

	/* Refusals change nothing: the running video goes on. */
	if (vek_video_active())
		return VEK_VIDEO_CURRENTLY_ACTIVE;
	int code = validate(ovi);
	if (code != VEK_VIDEO_SUCCESS)
		return code;

	core_stop_video();
	detach_from_main_video(vek_get_video());
	core_free_video();

	ovi->output_width &= ~3u;
	ovi->output_height &= ~1u;

	struct vek_core_video *video = &vek->video;
	if (!video->graphics) {
		code = core_video_init(ovi);
		if (code != VEK_VIDEO_SUCCESS) {
			core_free_graphics();
			return code;
		}
	}

	log_video_settings(ovi);
	log_conversion_choice(ovi);

	video->base_width = ovi->base_width;
	video->base_height = ovi->base_height;
	video->video_frame_interval_ns = (uint64_t)ovi->fps_den * 1000000000ULL / ovi->fps_num;
	video->video_half_frame_interval_ns = (uint64_t)ovi->fps_den * 500000000ULL / ovi->fps_num;
	store_video_info(ovi);

	if (!vek_view_add(&vek->data.main_view))
		return VEK_VIDEO_FAIL;
	attach_to_main_video(vek_get_video());

	if (pthread_create(&video->video_thread, nullptr, graphics_thread_main, nullptr) != 0)
		return VEK_VIDEO_FAIL;
	video->thread_initialized = true;
	return VEK_VIDEO_SUCCESS;
}

/* ------------------------------------------------------------------------- */
/* Queries */

bool vek_get_video_info(struct vek_video_info *ovi)
{
	if (!vek || !vek->video.graphics || !CORE_PTR_VALID(ovi))
		return false;
	*ovi = vek->video.ovi;
	return true;
}

bool vek_video_active(void)
{
	return vek && any_mix_active();
}

video_t *vek_get_video(void)
{
	if (!vek)
		return nullptr;
	pthread_mutex_lock(&vek->video.mixes_mutex);
	video_t *video = vek->video.main_mix ? vek->video.main_mix->video : nullptr;
	pthread_mutex_unlock(&vek->video.mixes_mutex);
	return video;
}

/* The main mix, its texture and the texture's state change only with both
 * the mixes lock held and graphics entered, so either guards a read. Inside
 * graphics the lock must not be taken: it comes before graphics, and the
 * graphics thread holds it while it waits to enter. */
static gs_texture_t *main_texture(enum gs_color_space *space)
{
	const bool inside = vek->video.graphics && gs_get_context() == vek->video.graphics;
	if (!inside)
		pthread_mutex_lock(&vek->video.mixes_mutex);
	struct vek_core_video_mix *mix = vek->video.main_mix;
	gs_texture_t *texture = mix && mix->texture_rendered ? mix->render_texture : nullptr;
	if (space)
		*space = mix ? mix->render_space : GS_CS_SRGB;
	if (!inside)
		pthread_mutex_unlock(&vek->video.mixes_mutex);
	return texture;
}

gs_texture_t *vek_get_main_texture(void)
{
	return vek ? main_texture(nullptr) : nullptr;
}

static bool main_mix_flag(bool vek_core_video_mix::*flag)
{
	if (!vek)
		return false;
	pthread_mutex_lock(&vek->video.mixes_mutex);
	bool set = vek->video.main_mix && vek->video.main_mix->*flag;
	pthread_mutex_unlock(&vek->video.mixes_mutex);
	return set;
}

bool vek_nv12_tex_active(void)
{
	return main_mix_flag(&vek_core_video_mix::using_nv12_tex);
}

bool vek_p010_tex_active(void)
{
	return main_mix_flag(&vek_core_video_mix::using_p010_tex);
}

gs_effect_t *vek_get_base_effect(enum vek_base_effect effect)
{
	if (!vek)
		return nullptr;

	struct vek_core_video *video = &vek->video;
	switch (effect) {
	case VEK_EFFECT_DEFAULT:
		return video->default_effect;
	case VEK_EFFECT_DEFAULT_RECT:
		return video->default_rect_effect;
	case VEK_EFFECT_OPAQUE:
		return video->opaque_effect;
	case VEK_EFFECT_SOLID:
		return video->solid_effect;
	case VEK_EFFECT_BICUBIC:
		return video->bicubic_effect;
	case VEK_EFFECT_LANCZOS:
		return video->lanczos_effect;
	case VEK_EFFECT_BILINEAR_LOWRES:
		return video->bilinear_lowres_effect;
	case VEK_EFFECT_PREMULTIPLIED_ALPHA:
		return video->premultiplied_alpha_effect;
	case VEK_EFFECT_REPEAT:
		return video->repeat_effect;
	case VEK_EFFECT_AREA:
		return video->area_effect;
	}
	return nullptr;
}

gs_effect_t *vek_get_default_rect_effect(void)
{
	return vek ? vek->video.default_rect_effect : nullptr;
}

uint64_t vek_get_frame_interval_ns(void)
{
	return vek ? vek->video.video_frame_interval_ns : 0;
}

void vek_set_video_levels(float sdr_white_level, float hdr_nominal_peak_level)
{
	if (!vek)
		return;
	vek->video.sdr_white_level = sdr_white_level;
	vek->video.hdr_nominal_peak_level = hdr_nominal_peak_level;
}

/* A level of 0 (never set) would divide the conversions by zero: the
 * defaults stand in until a level is set. */
float vek_get_video_sdr_white_level(void)
{
	if (!vek || !vek->video.graphics || vek->video.sdr_white_level <= 0.0f)
		return default_sdr_white_level;
	return vek->video.sdr_white_level;
}

float vek_get_video_hdr_nominal_peak_level(void)
{
	if (!vek || !vek->video.graphics || vek->video.hdr_nominal_peak_level <= 0.0f)
		return default_hdr_nominal_peak_level;
	return vek->video.hdr_nominal_peak_level;
}

/* ------------------------------------------------------------------------- */
/* Drawing the main frame (graphics thread, inside graphics) */

static void render_main_texture_internal(enum gs_blend_type src_c, enum gs_blend_type dest_c,
					 enum gs_blend_type src_a, enum gs_blend_type dest_a)
{
	if (!vek)
		return;

	enum gs_color_space render_space;
	gs_texture_t *texture = main_texture(&render_space);
	if (!texture)
		return;

	float multiplier;
	const char *tech =
	    vek_get_draw_technique(render_space, gs_get_color_space(), false, &multiplier);

	const bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(true);

	gs_effect_t *effect = vek->video.default_effect;
	gs_effect_set_texture_srgb(gs_effect_get_param_by_name(effect, "image"), texture);
	gs_effect_set_float(gs_effect_get_param_by_name(effect, "multiplier"), multiplier);

	gs_blend_state_push();
	gs_blend_function_separate(src_c, dest_c, src_a, dest_a);
	while (gs_effect_loop(effect, tech))
		gs_draw_sprite(texture, 0, gs_texture_get_width(texture),
			       gs_texture_get_height(texture));
	gs_blend_state_pop();

	gs_enable_framebuffer_srgb(previous);
}

void vek_render_main_texture(void)
{
	render_main_texture_internal(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE,
				     GS_BLEND_INVSRCALPHA);
}

void vek_render_main_texture_src_color_only(void)
{
	render_main_texture_internal(GS_BLEND_ONE, GS_BLEND_ZERO, GS_BLEND_ONE,
				     GS_BLEND_INVSRCALPHA);
}
