/* The graphics thread: once per frame interval it ticks the sources, renders
 * every video mix, reads finished frames back into the mixes' video outputs,
 * draws the displays and runs queued graphics tasks, then sleeps to the next
 * frame time. */

#include "vek-internal.h"
#include "util/platform.h"
#include "media-io/video-frame.h"

#include <cstdlib>
#include <ctime>

namespace
{

/* ------------------------------------------------------------------------- */
/* Clock */

uint64_t system_now(void *)
{
	return os_gettime_ns();
}

// frame_pace_sleep takes true to mean the wait ended at time_ns and false to mean that time had
// already passed, so a replacement clock must answer the same way.
bool system_sleep_to(void *, uint64_t time_ns)
{
	return os_sleepto_ns(time_ns);
}

const struct vek_video_clock video_system_clock = {system_now, system_sleep_to, nullptr};

// A clock counts as installed once its now is set. Only that member is tested, so an installed
// clock must bring sleep_to as well, which frame_pace_sleep calls unchecked.
const struct vek_video_clock &video_clock()
{
	return vek->video.clock.now ? vek->video.clock : video_system_clock;
}

/* ------------------------------------------------------------------------- */
/* The optional Windows Runtime module: on this platform nothing provides
 * it, but a library of that name is still bound and driven as specified. */

struct winrt_module {
	void *module = nullptr;
	// Set only when all six entries were found. unload_winrt calls into the module on this
	// condition alone, so the pointers below may be null while it is false.
	bool initialized = false;
	void (*winrt_initialize)(void) = nullptr;
	void (*winrt_uninitialize)(void) = nullptr;
	void *(*winrt_dispatcher_init)(void) = nullptr;
	void (*winrt_dispatcher_free)(void *dispatcher) = nullptr;
	void (*winrt_capture_thread_start)(void) = nullptr;
	void (*winrt_capture_thread_stop)(void) = nullptr;
	void *dispatcher = nullptr;
};

constexpr const char *winrt_module_name = "libvek-winrt";

// Stores the entry in func even when it is null, logs a missing one, and reports whether it was
// found.
template <typename F> bool load_winrt_func(void *module, F &func, const char *name)
{
	func = reinterpret_cast<F>(os_dlsym(module, name));
	if (!func)
		blog(LOG_ERROR, "Could not load function '%s' from module '%s'", name,
		     winrt_module_name);
	return func != nullptr;
}

void load_winrt(winrt_module &winrt)
{
	winrt.module = os_dlopen(winrt_module_name);
	if (!winrt.module)
		return;

	/* Every entry is looked up, so each missing one is named. */
	bool complete = true;
	complete &= load_winrt_func(winrt.module, winrt.winrt_initialize, "winrt_initialize");
	complete &= load_winrt_func(winrt.module, winrt.winrt_uninitialize, "winrt_uninitialize");
	complete &=
	    load_winrt_func(winrt.module, winrt.winrt_dispatcher_init, "winrt_dispatcher_init");
	complete &=
	    load_winrt_func(winrt.module, winrt.winrt_dispatcher_free, "winrt_dispatcher_free");
	complete &= load_winrt_func(winrt.module, winrt.winrt_capture_thread_start,
				    "winrt_capture_thread_start");
	complete &= load_winrt_func(winrt.module, winrt.winrt_capture_thread_stop,
				    "winrt_capture_thread_stop");
	// The module stays open but uninitialized here; unload_winrt then only closes it.
	if (!complete)
		return;

	winrt.initialized = true;
	winrt.winrt_initialize();
	winrt.dispatcher = winrt.winrt_dispatcher_init();
	// The capture thread is started last, inside graphics, once the runtime and its dispatcher
	// exist. unload_winrt goes the other way: capture thread, dispatcher, runtime, library.
	vek_enter_graphics();
	winrt.winrt_capture_thread_start();
	vek_leave_graphics();
}

void unload_winrt(winrt_module &winrt)
{
	if (!winrt.module)
		return;
	if (winrt.initialized) {
		winrt.winrt_capture_thread_stop();
		if (winrt.dispatcher)
			winrt.winrt_dispatcher_free(winrt.dispatcher);
		winrt.winrt_uninitialize();
	}
	os_dlclose(winrt.module);
}

/* ------------------------------------------------------------------------- */
/* One mix's frame (graphics thread) */

/* Planes of a frame mapped for delivery, valid until they are unmapped at
 * the next staging. */
struct mapped_frame {
	uint8_t *data[NUM_CHANNELS] = {};
	uint32_t linesize[NUM_CHANNELS] = {};
};

// Renders the canvas at base size into render_texture. The target is cleared to zero in all
// channels, the draw callbacks go first, and the view is then drawn over whatever they left.
void render_main_texture(struct vek_core_video_mix *mix)
{
	static const char *const name = "render_main_texture";
	profile_start(name);

	const uint32_t base_width = vek->video.base_width;
	const uint32_t base_height = vek->video.base_height;

	struct vec4 clear_color;
	vec4_zero(&clear_color);
	gs_set_render_target_with_color_space(mix->render_texture, nullptr, mix->render_space);
	gs_clear(GS_CLEAR_COLOR, &clear_color, 1.0f, 0);
	set_render_size(base_width, base_height);

	pthread_mutex_lock(&vek->data.draw_callbacks_mutex);
	// Runs from the last entry down to the first. Counting i one above the index keeps the
	// unsigned value from wrapping, and an empty array runs nothing.
	for (size_t i = vek->data.draw_callbacks.num; i > 0; i--) {
		struct draw_callback *callback = &vek->data.draw_callbacks.array[i - 1];
		callback->draw(callback->param, base_width, base_height);
	}
	pthread_mutex_unlock(&vek->data.draw_callbacks_mutex);

	vek_view_render(mix->view);
	mix->texture_rendered = true;

	profile_end(name);
}

// Picks the effect by how far the target is from the base size. With a 1920x1080 base, 1904x1064
// differs by only 16 and takes the default effect, 1280x720 follows the mix's scale type, and
// 640x360 takes the low-resolution one.
gs_effect_t *scale_effect(const struct vek_core_video_mix *mix, uint32_t width, uint32_t height)
{
	struct vek_core_video *video = &vek->video;
	const uint32_t base_width = video->base_width, base_height = video->base_height;

	// The larger value is put first in each subtraction, since the sizes are unsigned and a
	// negative difference would wrap to a huge one.
	bool scaling = (width > base_width ? width - base_width : base_width - width) > 16 ||
		       (height > base_height ? height - base_height : base_height - height) > 16;
	if (!scaling)
		return video->default_effect;

	gs_effect_t *effect;
	// Overrides the mix's scale type, but only when both sides are below half: 960x540 from
	// 1920x1080 is exactly half and still follows the scale type.
	if (width < base_width / 2 && height < base_height / 2) {
		effect = video->bilinear_lowres_effect;
	} else {
		switch (mix->scale_type) {
		case VEK_SCALE_BILINEAR:
			return video->default_effect;
		case VEK_SCALE_LANCZOS:
			effect = video->lanczos_effect;
			break;
		case VEK_SCALE_AREA:
			effect = video->area_effect;
			break;
		default:
			effect = video->bicubic_effect;
			break;
		}
	}
	// An effect that is not loaded is replaced by bicubic, and if that is absent too by the
	// default effect, so a missing scaler costs quality rather than the frame.
	if (!effect)
		effect = video->bicubic_effect;
	return effect ? effect : video->default_effect;
}

// Returns the texture that later steps must read: output_texture after a draw, or render_texture
// itself when there is nothing to do. Callers have to use the result and not assume output_texture
// was written.
gs_texture_t *render_output_texture(struct vek_core_video_mix *mix)
{
	gs_texture_t *texture = mix->render_texture;
	gs_texture_t *target = mix->output_texture;
	const uint32_t width = gs_texture_get_width(target);
	const uint32_t height = gs_texture_get_height(target);
	const uint32_t base_width = vek->video.base_width;
	const uint32_t base_height = vek->video.base_height;

	gs_effect_t *effect = scale_effect(mix, width, height);
	const char *tech;
	// BGRA output is drawn even at the base size because it needs the alpha-divide technique.
	// Other formats skip the draw when the sizes match.
	if (video_output_get_format(mix->video) == VIDEO_FORMAT_BGRA)
		tech = "DrawAlphaDivide";
	else if (width == base_width && height == base_height)
		return texture;
	else
		tech = "Draw";

	static const char *const name = "render_output_texture";
	profile_start(name);

	gs_set_render_target(target, nullptr);
	set_render_size(width, height);

	struct vec2 base, base_i;
	vec2_set(&base, (float)base_width, (float)base_height);
	vec2_set(&base_i, 1.0f / (float)base_width, 1.0f / (float)base_height);
	if (gs_effect_param_t *param = gs_effect_get_param_by_name(effect, "base_dimension"))
		gs_effect_set_vec2(param, &base);
	if (gs_effect_param_t *param = gs_effect_get_param_by_name(effect, "base_dimension_i"))
		gs_effect_set_vec2(param, &base_i);
	gs_effect_set_texture_srgb(gs_effect_get_param_by_name(effect, "image"), texture);

	// The texture is bound as sRGB and the target written as sRGB, so the scaler filters linear
	// values. Blending is off so that colour and alpha replace what the target held instead of
	// mixing with it.
	gs_enable_framebuffer_srgb(true);
	gs_enable_blending(false);
	while (gs_effect_loop(effect, tech))
		gs_draw_sprite(texture, 0, width, height);
	gs_enable_blending(true);
	gs_enable_framebuffer_srgb(false);

	profile_end(name);
	return target;
}

/* Draws one plane of the conversion as a triangle over the whole target;
 * the triangle is placed in texture coordinates. */
void render_convert_plane(gs_effect_t *effect, gs_texture_t *target, const char *tech)
{
	gs_set_render_target(target, nullptr);
	gs_set_viewport(0, 0, (int)gs_texture_get_width(target),
			(int)gs_texture_get_height(target));
	gs_ortho(0.0f, 1.0f, 0.0f, 1.0f, -100.0f, 100.0f);
	// No vertex buffer is bound, so the technique's vertex shader has to derive the three corners
	// from the vertex index.
	gs_load_vertexbuffer(nullptr);
	gs_load_indexbuffer(nullptr);
	while (gs_effect_loop(effect, tech))
		gs_draw(GS_TRIS, 0, 3);
}

// Runs one pass per plane. The targets are nested: a second plane is drawn only if there is a
// first, and a third only if there is a second, so a null entry ends the list.
void render_convert_texture(struct vek_core_video_mix *mix, gs_texture_t *const targets[],
			    gs_texture_t *texture)
{
	static const char *const name = "render_convert_texture";
	profile_start(name);

	gs_effect_t *effect = vek->video.conversion_effect;
	gs_effect_param_t *color_vec[3] = {
	    gs_effect_get_param_by_name(effect, "color_vec0"),
	    gs_effect_get_param_by_name(effect, "color_vec1"),
	    gs_effect_get_param_by_name(effect, "color_vec2"),
	};
	gs_effect_param_t *image = gs_effect_get_param_by_name(effect, "image");
	gs_effect_param_t *width_i = gs_effect_get_param_by_name(effect, "width_i");
	gs_effect_param_t *height_i = gs_effect_get_param_by_name(effect, "height_i");
	gs_effect_param_t *sdr_white =
	    gs_effect_get_param_by_name(effect, "sdr_white_nits_over_maximum");
	gs_effect_param_t *hdr_lw = gs_effect_get_param_by_name(effect, "hdr_lw");

	struct vec4 rows[3];
	// Row i of the matrix starts at element i * 4 and holds three channel factors and an offset.
	// Rows 0, 1 and 2 give Y, U and V, as the CPU converters also read them; the fourth row is not
	// used.
	for (size_t i = 0; i < 3; i++)
		vec4_set(&rows[i], mix->color_matrix[i * 4 + 0], mix->color_matrix[i * 4 + 1],
			 mix->color_matrix[i * 4 + 2], mix->color_matrix[i * 4 + 3]);
	// Expresses the SDR white level as a fraction of 10000 nits: a level of 300 becomes 0.03.
	const float white = vek_get_video_sdr_white_level() / 10000.0f;
	const float peak = vek_get_video_hdr_nominal_peak_level();
	auto set_levels = [&]() {
		gs_effect_set_float(sdr_white, white);
		gs_effect_set_float(hdr_lw, peak);
	};

	gs_enable_blending(false);
	gs_matrix_push();
	gs_matrix_identity();

	if (targets[0]) {
		gs_effect_set_texture(image, texture);
		gs_effect_set_vec4(color_vec[0], &rows[0]);
		set_levels();
		render_convert_plane(effect, targets[0], mix->conversion_techs[0]);

		if (targets[1]) {
			gs_effect_set_texture(image, texture);
			gs_effect_set_vec4(color_vec[1], &rows[1]);
			/* The interleaved chroma pass writes both. */
			if (!targets[2])
				gs_effect_set_vec4(color_vec[2], &rows[2]);
			gs_effect_set_float(width_i, mix->conversion_width_i);
			gs_effect_set_float(height_i, mix->conversion_height_i);
			set_levels();
			render_convert_plane(effect, targets[1], mix->conversion_techs[1]);

			if (targets[2]) {
				gs_effect_set_texture(image, texture);
				gs_effect_set_vec4(color_vec[2], &rows[2]);
				gs_effect_set_float(width_i, mix->conversion_width_i);
				gs_effect_set_float(height_i, mix->conversion_height_i);
				set_levels();
				render_convert_plane(effect, targets[2], mix->conversion_techs[2]);
			}
		}
	}

	gs_matrix_pop();
	gs_enable_blending(true);
	// stage_output_texture copies the converted planes only while this is set; update_activity
	// clears it when an idle mix becomes active.
	mix->texture_converted = true;

	profile_end(name);
}

// Queues the copy of this frame into slot cur and records which surfaces took part. download_frame
// maps exactly those surfaces when the slot comes up as the previous one.
void stage_output_texture(struct vek_core_video_mix *mix, int cur, gs_texture_t *texture,
			  gs_texture_t *const targets[], gs_stagesurface_t *const copy_surfaces[],
			  size_t channels)
{
	static const char *const name = "stage_output_texture";
	profile_start(name);

	// The planes mapped last frame were still being read after graphics was left, so they are
	// released only now. This has to precede the copies below, which may write to one of these
	// surfaces.
	for (gs_stagesurface_t *&surface : mix->mapped_surfaces) {
		if (surface)
			gs_stagesurface_unmap(surface);
		surface = nullptr;
	}

	gs_stagesurface_t **active = mix->active_copy_surfaces[cur];
	if (!mix->gpu_conversion) {
		// Without GPU conversion the whole canvas goes into the first surface and the CPU converts
		// it in output_video_data. Clearing the other two entries keeps surfaces from an earlier
		// use of the slot from being mapped.
		if (copy_surfaces[0])
			gs_stage_texture(copy_surfaces[0], texture);
		active[0] = copy_surfaces[0];
		active[1] = active[2] = nullptr;
		mix->textures_copied[cur] = true;
	} else if (mix->texture_converted) {
		for (size_t c = 0; c < NUM_CHANNELS; c++) {
			// With the encoder textures channels is 1, so the later planes are recorded as null.
			// Their chroma is then found behind the luma of the one surface, by
			// copy_interleaved_chroma.
			gs_stagesurface_t *surface = c < channels ? copy_surfaces[c] : nullptr;
			if (surface && targets[c])
				gs_stage_texture(surface, targets[c]);
			else
				surface = nullptr;
			active[c] = surface;
		}
		mix->textures_copied[cur] = true;
	}

	profile_end(name);
}

/* Inside graphics. */
void render_video(struct vek_core_video_mix *mix, bool raw_active, bool gpu_active, int cur)
{
	static const char *const name = "render_video";
	profile_start(name);

	gs_begin_scene();
	gs_enable_depth_test(false);
	gs_set_cull_mode(GS_NEITHER);

	// The canvas is rendered whether or not an output is active; scaling, conversion and staging
	// follow only when one is.
	render_main_texture(mix);

	if (raw_active || gpu_active) {
		gs_texture_t *texture = render_output_texture(mix);

		gs_texture_t *const *targets;
		gs_stagesurface_t *const *copy_surfaces;
		size_t channels;
		// When a GPU encoder is active, raw output shares its converted texture instead of having
		// the frame converted a second time.
		if (gpu_active) {
			targets = mix->convert_textures_encode;
			copy_surfaces = mix->copy_surfaces_encode;
			channels = 1;
			gs_flush();
		} else {
			targets = mix->convert_textures;
			copy_surfaces = mix->copy_surfaces[cur];
			channels = NUM_CHANNELS;
		}

		if (mix->gpu_conversion)
			render_convert_texture(mix, targets, texture);

		if (gpu_active) {
			// Submits the conversion before the encoders are handed the textures it writes.
			gs_flush();
			static const char *const gpu_name = "output_gpu_encoders";
			profile_start(gpu_name);
			output_gpu_encoders(mix, raw_active);
			profile_end(gpu_name);
		}

		if (raw_active)
			stage_output_texture(mix, cur, texture, targets, copy_surfaces, channels);
	}

	gs_set_render_target(nullptr, nullptr);
	gs_enable_blending(true);
	gs_end_scene();

	profile_end(name);
}

/* Inside graphics: maps the planes staged a frame ago. */
bool download_frame(struct vek_core_video_mix *mix, int prev, mapped_frame &frame)
{
	// Nothing has been staged in this slot yet, as on the first frame after raw output starts; no
	// frame is delivered then.
	if (!mix->textures_copied[prev])
		return false;

	for (size_t c = 0; c < NUM_CHANNELS; c++) {
		gs_stagesurface_t *surface = mix->active_copy_surfaces[prev][c];
		if (!surface)
			continue;
		if (!gs_stagesurface_map(surface, &frame.data[c], &frame.linesize[c]))
			return false;
		// Recorded plane by plane, so if a later plane fails to map, those already mapped are
		// still unmapped at the next staging.
		mix->mapped_surfaces[c] = surface;
	}
	return true;
}

// Copies rows of width_bytes, which must not exceed either line size. A null plane on either side
// is skipped.
void copy_plane(uint8_t *dst, uint32_t dst_linesize, const uint8_t *src, uint32_t src_linesize,
		uint32_t width_bytes, uint32_t rows)
{
	if (!dst || !src)
		return;
	// One block copy is right only if neither side pads its rows. With 1920 bytes of pixels and a
	// source line size of 2048, the loop below steps 2048 in the source and leaves any padding in
	// the destination untouched.
	if (width_bytes == dst_linesize && dst_linesize == src_linesize) {
		memcpy(dst, src, (size_t)dst_linesize * rows);
		return;
	}
	for (uint32_t y = 0; y < rows; y++)
		memcpy(dst + (size_t)y * dst_linesize, src + (size_t)y * src_linesize, width_bytes);
}

/* The chroma of NV12 and P010 read-back: its own plane, or, from a
 * two-plane staging surface, the rows after the luma. */
void copy_interleaved_chroma(struct video_frame *output, const mapped_frame &input,
			     uint32_t width_bytes, uint32_t height)
{
	// A zero line size means no second plane was mapped. For 1080 rows of line size 2048 the
	// chroma then begins at byte 2211840 of the first plane and spans 540 rows.
	if (input.linesize[1])
		copy_plane(output->data[1], output->linesize[1], input.data[1], input.linesize[1],
			   width_bytes, height / 2);
	else
		copy_plane(output->data[1], output->linesize[1],
			   input.data[0] + (size_t)input.linesize[0] * height, input.linesize[0],
			   width_bytes, height / 2);
}

// Widths passed on are in bytes, not samples. For a width of 1920, a chroma row is 960 bytes in
// I420, 1920 in NV12 and I010, and 3840 in P010, whose two interleaved samples take two bytes
// each.
void copy_converted_frame(struct video_frame *output, const mapped_frame &input,
			  enum video_format format, uint32_t w, uint32_t h)
{
	switch (format) {
	case VIDEO_FORMAT_I420:
		copy_plane(output->data[0], output->linesize[0], input.data[0], input.linesize[0],
			   w, h);
		copy_plane(output->data[1], output->linesize[1], input.data[1], input.linesize[1],
			   w / 2, h / 2);
		copy_plane(output->data[2], output->linesize[2], input.data[2], input.linesize[2],
			   w / 2, h / 2);
		break;
	case VIDEO_FORMAT_NV12:
		copy_plane(output->data[0], output->linesize[0], input.data[0], input.linesize[0],
			   w, h);
		copy_interleaved_chroma(output, input, w, h);
		break;
	case VIDEO_FORMAT_I444:
		for (size_t c = 0; c < 3; c++)
			copy_plane(output->data[c], output->linesize[c], input.data[c],
				   input.linesize[c], w, h);
		break;
	case VIDEO_FORMAT_I010:
		copy_plane(output->data[0], output->linesize[0], input.data[0], input.linesize[0],
			   w * 2, h);
		copy_plane(output->data[1], output->linesize[1], input.data[1], input.linesize[1],
			   w, h / 2);
		copy_plane(output->data[2], output->linesize[2], input.data[2], input.linesize[2],
			   w, h / 2);
		break;
	case VIDEO_FORMAT_P010:
		copy_plane(output->data[0], output->linesize[0], input.data[0], input.linesize[0],
			   w * 2, h);
		copy_interleaved_chroma(output, input, w * 2, h);
		break;
	default:
		break;
	}
}

void output_video_data(struct vek_core_video_mix *mix, const mapped_frame &input,
		       const struct vek_vframe_info &info)
{
	static const char *const name = "output_video_data";
	profile_start(name);

	const struct video_output_info *vi = video_output_get_info(mix->video);
	struct video_frame output;
	// If no output frame can be locked, this frame is skipped; its info has already left the
	// queue. count tells the output how many intervals the frame stands for.
	if (video_output_lock_frame(mix->video, &output, info.count, info.timestamp)) {
		// The first matching path wins: planes converted on the GPU are only copied, then come the
		// CPU converters, then the scaler. The plain copy at the end serves the four-byte formats
		// that need no conversion.
		if (mix->gpu_conversion) {
			copy_converted_frame(&output, input, vi->format, vi->width, vi->height);
		} else if (mix->cpu_deep_conversion) {
			if (input.data[0])
				convert_deep_frame(mix->color_matrix, &output, input.data[0],
						   input.linesize[0], vi->format, vi->width,
						   vi->height);
		} else if (mix->cpu_bgra_conversion) {
			if (input.data[0])
				convert_bgra_frame(mix->color_matrix, &output, input.data[0],
						   input.linesize[0], vi->format, vi->width,
						   vi->height, mix->cpu_rgba_canvas);
		} else if (mix->cpu_scaler) {
			video_scaler_scale(mix->cpu_scaler, output.data, output.linesize,
					   input.data, input.linesize);
		} else if (input.data[0] &&
			   (vi->format == VIDEO_FORMAT_BGRA || vi->format == VIDEO_FORMAT_BGRX)) {
			copy_plane(output.data[0], output.linesize[0], input.data[0],
				   input.linesize[0], vi->width * 4, vi->height);
		}
		video_output_unlock_frame(mix->video);
	}

	profile_end(name);
}

void mix_render_and_output(struct vek_core_video_mix *mix)
{
	// Uses the activity saved at the start of the frame, not the live counters, so rendering here
	// and the info queued by frame_pace_sleep agree even if an output starts or stops in between.
	const bool raw_active = mix->raw_was_active;
	const bool gpu_active = mix->gpu_was_active;
	const int cur = mix->cur_texture;
	// The slot staged one frame ago, wrapping from 0 to the last. Reading one frame late gives the
	// GPU time to finish the copy, so mapping is less likely to stall.
	const int prev = cur == 0 ? NUM_TEXTURES - 1 : cur - 1;

	static const char *const context_name = "gs_context(video->graphics)";
	profile_start(context_name);
	vek_enter_graphics();

	render_video(mix, raw_active, gpu_active, cur);

	mapped_frame frame;
	bool ready = false;
	if (raw_active) {
		static const char *const name = "download_frame";
		profile_start(name);
		ready = download_frame(mix, prev, frame);
		profile_end(name);
	}

	static const char *const flush_name = "gs_flush";
	profile_start(flush_name);
	gs_flush();
	profile_end(flush_name);

	// Delivery happens outside graphics, so converting or copying the frame does not hold up other
	// threads that need the context. The mapping outlasts the leave.
	vek_leave_graphics();
	profile_end(context_name);

	struct vek_vframe_info info;
	// Frame N is staged and its info queued at its end; frame N + 1 maps those planes and pops
	// that info. Popping only when a frame was mapped keeps the first, empty round from using up
	// an entry.
	if (raw_active && ready && mix->vframe_info_buffer.size >= sizeof(info)) {
		ring_buffer_pop_front(&mix->vframe_info_buffer, &info, sizeof(info));
		output_video_data(mix, frame, info);
	}

	mix->cur_texture = (cur + 1) % NUM_TEXTURES;
}

/* ------------------------------------------------------------------------- */
/* The loop */

struct loop_state {
	uint64_t interval = 0;
	// Video time of the last tick; 0 means none has happened yet.
	uint64_t last_tick = 0;
	// Time spent working and video time elapsed since the statistics were last published; both
	// start again from 0 afterwards.
	uint64_t render_time = 0;
	uint64_t frame_time = 0;
	uint32_t frames = 0;
	const char *profile_name = nullptr;
};

/* Activity seen at the start of a frame; it takes effect from this frame's
 * rendering and this frame's pacing on. */
void update_activity()
{
	/* texture_rendered is read inside graphics without the mixes lock. */
	pthread_mutex_lock(&vek->video.mixes_mutex);
	// The mixes lock is taken before graphics here and in output_frames. Code that takes both must
	// keep this order, or the two threads can deadlock.
	vek_enter_graphics();
	for (size_t i = 0; i < vek->video.mixes.num; i++) {
		struct vek_core_video_mix *mix = vek->video.mixes.array[i];
		bool raw = __atomic_load_n(&mix->raw_active, __ATOMIC_SEQ_CST) > 0;
		bool gpu = __atomic_load_n(&mix->gpu_encoder_active, __ATOMIC_SEQ_CST) > 0;
		bool active = raw || gpu;

		// A mix going from idle to active starts afresh at slot 0 and drops any frame infos left
		// from its last run, which would otherwise be paired with new frames.
		if (active && !mix->was_active) {
			mix->texture_rendered = false;
			mix->texture_converted = false;
			ring_buffer_free(&mix->vframe_info_buffer);
			mix->cur_texture = 0;
		}
		// Raw output may start while a GPU encoder is already running, which the block above does
		// not catch. Marking the slots as not copied keeps an old staged picture from being
		// delivered as new.
		if (raw && !mix->raw_was_active) {
			mix->textures_copied[0] = mix->textures_copied[1] = false;
			ring_buffer_free(&mix->vframe_info_buffer);
		}
		if (gpu && !mix->gpu_was_active)
			ring_buffer_free(&mix->vframe_info_buffer_gpu);

		mix->gpu_was_active = gpu;
		mix->raw_was_active = raw;
		mix->was_active = active;
	}
	vek_leave_graphics();
	pthread_mutex_unlock(&vek->video.mixes_mutex);
}

// Ticks the callbacks and then the sources with the video time passed since the last tick, so
// missed frames show up as one longer step: three intervals at 60 fps give about 0.05 seconds.
void tick_sources(loop_state &state, uint64_t frame_time)
{
	static const char *const name = "tick_sources";
	profile_start(name);

	// The first tick has no predecessor and is given exactly one interval.
	uint64_t last = state.last_tick ? state.last_tick : frame_time - state.interval;
	float seconds = (float)((double)(frame_time - last) / 1000000000.0);

	pthread_mutex_lock(&vek->data.draw_callbacks_mutex);
	for (size_t i = vek->data.tick_callbacks.num; i > 0; i--) {
		struct tick_callback *callback = &vek->data.tick_callbacks.array[i - 1];
		callback->tick(callback->param, seconds);
	}
	pthread_mutex_unlock(&vek->data.draw_callbacks_mutex);

	pthread_mutex_lock(&vek->data.sources_mutex);
	// The list links contexts, and the loop casts each back to its source, which requires context
	// to be the first member of the source.
	struct vek_context_data *context =
	    vek->data.first_source ? &vek->data.first_source->context : nullptr;
	while (context) {
		/* The next link is read before the release, which may unlink
		 * this source. */
		vek_source_t *source =
		    vek_source_get_ref(reinterpret_cast<vek_source_t *>(context));
		struct vek_context_data *next = context->next;
		if (source) {
			vek_source_video_tick(source, seconds);
			// Read again because the tick may have changed the list around this source; the
			// reference held here keeps the source itself alive until the release.
			next = context->next;
			vek_source_release(source);
		}
		context = next;
	}
	pthread_mutex_unlock(&vek->data.sources_mutex);

	state.last_tick = frame_time;
	profile_end(name);
}

void output_frames()
{
	static const char *const name = "output_frame";
	profile_start(name);

	pthread_mutex_lock(&vek->video.mixes_mutex);
	for (size_t i = 0; i < vek->video.mixes.num;) {
		struct vek_core_video_mix *mix = vek->video.mixes.array[i];
		// A mix without a view is removed here, between frames. The index stays put because
		// erasing moves the next mix into position i.
		if (!mix->view) {
			da_erase(vek->video.mixes, i);
			video_mix_free(mix);
			continue;
		}
		mix_render_and_output(mix);
		i++;
	}
	pthread_mutex_unlock(&vek->video.mixes_mutex);

	profile_end(name);
}

void output_displays()
{
	static const char *const name = "render_displays";
	profile_start(name);
	if (vek->data.valid) {
		vek_enter_graphics();
		render_displays();
		vek_leave_graphics();
	}
	profile_end(name);
}

/* Sleeps to the next frame time; a frame that ended past it counts the
 * intervals it missed, and the next frame starts at once. */
void frame_pace_sleep()
{
	struct vek_core_video *video = &vek->video;
	const struct vek_video_clock &clk = video_clock();
	const uint64_t t = video->video_time;
	const uint64_t interval = video->video_frame_interval_ns;

	uint32_t count;
	if (clk.sleep_to(clk.param, t + interval)) {
		count = 1;
	} else {
		// Signed, so a clock reading slightly before t gives a small negative number rather than a
		// huge one. With an interval of 16666666 ns and 40000000 ns gone, count is 2: one frame is
		// lagged and the video time still moves by whole intervals.
		int64_t diff = (int64_t)(clk.now(clk.param) - t);
		uint64_t late = diff > (int64_t)interval ? (uint64_t)diff : interval;
		count = (uint32_t)(late / interval);
	}

	/* Other threads read these without a lock. */
	__atomic_store_n(&video->video_time, t + (uint64_t)count * interval, __ATOMIC_RELAXED);
	__atomic_add_fetch(&video->lagged_frames, count - 1, __ATOMIC_RELAXED);
	__atomic_add_fetch(&video->total_frames, count, __ATOMIC_RELAXED);

	// Carries t, the time of the frame just rendered, not the new video time. It is queued for the
	// mixes that were active at the start of this frame, the same ones that rendered output from
	// it.
	struct vek_vframe_info info = {t, (int)count};
	pthread_mutex_lock(&video->mixes_mutex);
	for (size_t i = 0; i < video->mixes.num; i++) {
		struct vek_core_video_mix *mix = video->mixes.array[i];
		if (mix->raw_was_active)
			ring_buffer_push_back(&mix->vframe_info_buffer, &info, sizeof(info));
		if (mix->gpu_was_active)
			ring_buffer_push_back(&mix->vframe_info_buffer_gpu, &info, sizeof(info));
	}
	pthread_mutex_unlock(&video->mixes_mutex);
}

// True once each mix's video output has stopped, and also when there are no mixes; either ends the
// graphics loop.
bool video_stopped()
{
	bool stopped = true;
	pthread_mutex_lock(&vek->video.mixes_mutex);
	for (size_t i = 0; i < vek->video.mixes.num; i++)
		if (!video_output_stopped(vek->video.mixes.array[i]->video))
			stopped = false;
	pthread_mutex_unlock(&vek->video.mixes_mutex);
	return stopped;
}

// Runs one frame and returns false when the thread should end. Activity is settled before anything
// renders, sources tick before they are drawn, and graphics tasks run after mixes and displays.
bool graphics_loop_once(loop_state &state)
{
	struct vek_core_video *video = &vek->video;
	const struct vek_video_clock &clk = video_clock();
	const uint64_t frame_start = clk.now(clk.param);

	update_activity();

	profile_start(state.profile_name);
	vek_enter_graphics();
	gs_begin_frame();
	vek_leave_graphics();

	const uint64_t frame_time = video->video_time;
	tick_sources(state, frame_time);

	/* No message queue to pump on this platform. */

	output_frames();
	output_displays();
	execute_graphics_tasks();

	// Taken before the sleep, so the average frame time measures work and not waiting.
	const uint64_t frame_end = clk.now(clk.param);
	profile_end(state.profile_name);
	profile_reenable_thread();

	frame_pace_sleep();

	state.render_time += frame_end - frame_start;
	state.frame_time += video->video_time - frame_time;
	state.frames++;
	// Publishes about once per second of video time. At an interval of 16666666 ns, 60 frames fall
	// just short of the limit, so 61 are counted over 1016666626 ns, giving 60 fps.
	if (state.frame_time > 999999999ULL) {
		double fps = (double)state.frames / ((double)state.frame_time / 1e9);
		__atomic_store(&video->video_fps, &fps, __ATOMIC_RELAXED);
		__atomic_store_n(&video->video_avg_frame_time_ns, state.render_time / state.frames,
				 __ATOMIC_RELAXED);
		state.render_time = state.frame_time = 0;
		state.frames = 0;
	}

	return !video_stopped();
}

} // namespace

// Sets the projection so that one unit is one pixel of a cx by cy target, with the viewport
// covering all of it. The target must be set separately.
void set_render_size(uint32_t cx, uint32_t cy)
{
	gs_enable_depth_test(false);
	gs_set_cull_mode(GS_NEITHER);
	gs_ortho(0.0f, (float)cx, 0.0f, (float)cy, -100.0f, 100.0f);
	gs_set_viewport(0, 0, (int)cx, (int)cy);
}

// Copies the clock; null empties it, which makes video_clock fall back to the system clock. The
// clock's param is handed back on each call, so it must stay valid while installed.
void vek_video_set_clock(const struct vek_video_clock *clock)
{
	if (!vek)
		return;
	if (clock)
		vek->video.clock = *clock;
	else
		vek->video.clock = {};
}

// Unlike the getters at the end, this needs the core to exist, since video_clock reads it
// unchecked.
uint64_t video_clock_now(void)
{
	const struct vek_video_clock &clk = video_clock();
	return clk.now(clk.param);
}

void *graphics_thread_main(void *)
{
	winrt_module winrt;
	load_winrt(winrt);

	is_graphics_thread = true;

	loop_state state;
	state.interval = vek->video.video_frame_interval_ns;
	// Video time starts at the current clock reading, before the first frame, so the first sleep
	// aims one interval after this point.
	__atomic_store_n(&vek->video.video_time, video_clock_now(), __ATOMIC_RELAXED);

	os_set_thread_name("libvek: graphics thread");

	/* The space before "ms" is a no-break space. */
	state.profile_name = profile_store_name(vek->name_store, "vek_graphics_thread(%g\u00A0ms)",
						(double)state.interval / 1000000.0);
	profile_register_root(state.profile_name, state.interval);

	srand((unsigned)time(nullptr));

	while (graphics_loop_once(state))
		;
	/* Tasks queued while the last frame waited (a filter destroyed at
	 * shut-down hands its graphics objects over this way): nothing runs
	 * them once this thread has ended. */
	execute_graphics_tasks();

	// Comes after the final tasks, so the runtime and its dispatcher are still there while they
	// run.
	unload_winrt(winrt);
	return nullptr;
}

/* Written by the graphics thread alone; read without locks. */
double vek_get_active_fps(void)
{
	// Stays 0 without a core, and otherwise holds the rate of the last completed measuring period.
	double fps = 0.0;
	if (vek)
		__atomic_load(&vek->video.video_fps, &fps, __ATOMIC_RELAXED);
	return fps;
}

uint64_t vek_get_average_frame_time_ns(void)
{
	return vek ? __atomic_load_n(&vek->video.video_avg_frame_time_ns, __ATOMIC_RELAXED) : 0;
}

uint32_t vek_get_total_frames(void)
{
	// Counts frame intervals, including the missed ones: a frame that spans three intervals adds 3
	// here and 2 to the lagged count.
	return vek ? __atomic_load_n(&vek->video.total_frames, __ATOMIC_RELAXED) : 0;
}

uint32_t vek_get_lagged_frames(void)
{
	return vek ? __atomic_load_n(&vek->video.lagged_frames, __ATOMIC_RELAXED) : 0;
}

uint64_t vek_get_video_frame_time(void)
{
	// The time of the frame being rendered, until frame_pace_sleep moves it on to the next one; it
	// is not the current clock reading.
	return vek ? __atomic_load_n(&vek->video.video_time, __ATOMIC_RELAXED) : 0;
}
