/* Deinterlacing of asynchronous frames: the source keeps the current and
 * the previous frame, in two texture sets, and draws both through the
 * effect of its mode, which combines their fields. The "2x" modes show
 * each field for half the time between two frames. */

#include "vek-source-async.hpp"
#include "util/atomic.hpp"

#include <iterator>
#include <utility>

namespace
{

constexpr uint64_t ms = 1000000ULL;
/* A field is due this much before its exact time. */
constexpr uint64_t field_tolerance = 1 * ms;
/* An unbuffered source keeps its pair when the second field is due within
 * this much, rather than jumping to newer frames. */
constexpr uint64_t unbuffered_guard = 70 * ms;

const char *const effect_files[] = {
    nullptr,
    "deinterlace_discard.effect",
    "deinterlace_discard_2x.effect",
    "deinterlace_blend.effect",
    "deinterlace_blend_2x.effect",
    "deinterlace_linear.effect",
    "deinterlace_linear_2x.effect",
    "deinterlace_yadif.effect",
    "deinterlace_yadif_2x.effect",
};
static_assert(std::size(effect_files) ==
	      sizeof(vek_core_video::deinterlace_effects) / sizeof(gs_effect_t *));

uint32_t mode_of(const vek_source_t *source)
{
	return atomic_of(source->deinterlace_mode).load();
}

/* Inside graphics; null without video or when the file does not load. */
gs_effect_t *effect_of(uint32_t mode)
{
	if (mode == VEK_DEINTERLACE_MODE_DISABLE || !vek->video.graphics)
		return nullptr;
	return core_load_effect_cached(&vek->video.deinterlace_effects[mode], effect_files[mode]);
}

/* Async mutex held. */
void give_back_pair(vek_source_t *source)
{
	async_give_back(source, source->prev_async_frame);
	async_give_back(source, source->cur_async_frame);
	source->prev_async_frame = nullptr;
	source->cur_async_frame = nullptr;
}

void drop_first(vek_source_t *source)
{
	vek_source_frame *old = source->async_frames.array[0];
	da_erase(source->async_frames, 0);
	async_give_back(source, old);
}

/* Async mutex held, frames queued: whether a pair can be taken from the
 * front of the queue at video time now; passed-over frames are given back
 * on the way and the older frame of the pair is marked. */
bool ready_deinterlace_frames(vek_source_t *source, uint64_t now)
{
	auto &frames = source->async_frames;
	if (atomic_of(source->async_unbuffered).load()) {
		while (frames.num > 2)
			drop_first(source);
		if (frames.num == 2) {
			vek_source_frame *first = frames.array[0], *second = frames.array[1];
			if (source->deinterlace_offset &&
			    now < source->deinterlace_offset + second->timestamp)
				source->deinterlace_frame_ts =
				    2 * first->timestamp - second->timestamp;
			else
				first->prev_frame = true;
		}
		source->deinterlace_offset = 0;
		atomic_of(source->last_frame_ts).store(frames.array[0]->timestamp);
		return true;
	}

	vek_source_frame *next = frames.array[0];
	if (async_ts_out_of_bounds(next->timestamp, source->last_frame_ts)) {
		atomic_of(source->last_frame_ts).store(next->timestamp);
		source->deinterlace_offset = 0;
		return true;
	}

	/* unsigned: the differences wrap and unwrap consistently */
	uint64_t frame_time = next->timestamp;
	uint64_t frame_offset = frame_time - source->last_frame_ts;
	atomic_of(source->last_frame_ts).fetch_add(now - source->last_sys_timestamp);
	if (next->timestamp >= source->last_frame_ts)
		return false;

	vek_source_frame *candidate = nullptr, *prev_candidate = nullptr;
	while (source->last_frame_ts >= next->timestamp &&
	       source->last_frame_ts - next->timestamp >= async_max_lateness) {
		if (prev_candidate) {
			da_erase(frames, 0);
			async_give_back(source, prev_candidate);
		}

		if (frames.num <= 2) {
			if (prev_candidate) {
				prev_candidate->prev_frame = true;
				source->deinterlace_offset = 0;
				return true;
			}
			if (candidate || frames.num != 2) {
				source->deinterlace_offset = 0;
				return true;
			}
		}

		vek_source_frame *after = frames.array[candidate ? 2 : 1];
		if (after->timestamp > frame_time &&
		    after->timestamp - frame_time > async_max_ts_jump) {
			source->deinterlace_offset = 0;
			atomic_of(source->last_frame_ts).store(after->timestamp - frame_offset);
		}

		frame_time = after->timestamp;
		frame_offset = frame_time - source->last_frame_ts;
		prev_candidate = candidate;
		candidate = next;
		next = after;
		if (next->timestamp >= source->last_frame_ts)
			break;
	}

	if (prev_candidate)
		prev_candidate->prev_frame = true;
	return candidate != nullptr;
}

/* Whether the field computed on the CPU, opaque sRGB, can go into the
 * target as a copy: drawn unscaled at whole texels into an 8-bit sRGB
 * target of its own kind, with a blend that replaces, its codes would be
 * decoded to linear light and encoded back to the same codes, at the cost
 * of a draw pass on a software renderer. The target and where the field
 * lands in it. */
bool field_copies(uint32_t flip, uint32_t cx, uint32_t cy, gs_texture_t **target, uint32_t *x,
		  uint32_t *y)
{
	if (flip || vek->video.deinterlace_field_drawn || gs_get_color_space() != GS_CS_SRGB ||
	    !gs_blend_replaces_opaque() || !gs_sprite_covers_texels(cx, cy, x, y))
		return false;
	*target = gs_get_render_target();
	const enum gs_color_format format = gs_texture_get_color_format(*target);
	return format == GS_RGBA || format == GS_BGRA;
}

} // namespace

bool deinterlacing_enabled(const vek_source_t *source)
{
	return mode_of(source) != VEK_DEINTERLACE_MODE_DISABLE;
}

void deinterlace_process_last_frame(vek_source_t *source, uint64_t now)
{
	give_back_pair(source);

	if (atomic_of(source->async_unbuffered).load() && source->deinterlace_offset) {
		const uint64_t frame_end =
		    source->deinterlace_frame_ts + source->deinterlace_offset +
		    2 * (uint64_t)source->deinterlace_half_duration - field_tolerance;
		if (now < frame_end && frame_end - now < unbuffered_guard)
			return;
	}

	auto &frames = source->async_frames;
	if (!frames.num)
		return;

	if (source->last_frame_ts) {
		if (!ready_deinterlace_frames(source, now))
			return;
	} else if (frames.num > 1) {
		frames.array[0]->prev_frame = true;
	}

	vek_source_frame *cur = frames.array[0];
	da_erase(frames, 0);
	if (frames.num && cur->prev_frame) {
		source->prev_async_frame = cur;
		cur = frames.array[0];
		da_erase(frames, 0);
	}

	const uint64_t before = source->prev_async_frame ? source->prev_async_frame->timestamp
							 : source->deinterlace_frame_ts;
	source->deinterlace_half_duration = (uint32_t)((cur->timestamp - before) >> 1);

	if (!source->last_frame_ts)
		atomic_of(source->last_frame_ts).store(cur->timestamp);
	source->deinterlace_frame_ts = cur->timestamp;
	source->cur_async_frame = cur;

	const uint64_t offset = now - cur->timestamp;
	const uint64_t old = source->deinterlace_offset;
	const uint64_t drift = old > offset ? old - offset : offset - old;
	if (!old || drift > vek->video.video_half_frame_interval_ns)
		source->deinterlace_offset = offset;
}

bool deinterlace_second_field(const vek_source_t *source, uint64_t now)
{
	return now >= source->deinterlace_frame_ts + source->deinterlace_offset +
			  source->deinterlace_half_duration - field_tolerance;
}

void deinterlace_update_async_video(vek_source_t *source)
{
	if (source->deinterlace_rendered)
		return;

	pthread_mutex_lock(&source->async_mutex);
	vek_source_frame *prev = source->prev_async_frame;
	source->prev_async_frame = nullptr;
	if (prev)
		__atomic_add_fetch(&prev->refs, 1, __ATOMIC_ACQ_REL);
	const bool have_current = source->cur_async_frame != nullptr;
	pthread_mutex_unlock(&source->async_mutex);
	source->deinterlace_rendered = true;

	vek_source_frame *frame = prev ? async_filter_frame(source, prev) : nullptr;
	if (frame) {
		if (async_texture_setup(source, frame)) {
			vek_enter_graphics();
			async_upload_to(source, frame, true);
			vek_leave_graphics();
		}
		vek_source_release_frame(source, frame);
		return;
	}
	if (!have_current)
		return;

	/* The textures of the frame shown last become the previous set and
	 * the new frame goes into the other one. */
	vek_enter_graphics();
	for (size_t i = 0; i < MAX_AV_PLANES; i++)
		std::swap(source->async_textures[i], source->async_prev_textures[i]);
	if (source->async_texrender)
		std::swap(source->async_texrender, source->async_prev_texrender);
	deinterlace_cpu_swap(source);
	vek_leave_graphics();
}

namespace
{

/* The deinterlacing effect's textures and parameters for this frame. */
void set_effect_params(vek_source_t *source, gs_effect_t *effect, gs_texture_t *cur,
		       gs_texture_t *prev, bool linear, float multiplier)
{
	gs_effect_param_t *image = gs_effect_get_param_by_name(effect, "image");
	gs_effect_param_t *previous_image = gs_effect_get_param_by_name(effect, "previous_image");
	if (linear) {
		gs_effect_set_texture_srgb(image, cur);
		gs_effect_set_texture_srgb(previous_image, prev);
	} else {
		gs_effect_set_texture(image, cur);
		gs_effect_set_texture(previous_image, prev);
	}
	gs_effect_set_float(gs_effect_get_param_by_name(effect, "multiplier"), multiplier);
	gs_effect_set_int(gs_effect_get_param_by_name(effect, "field_order"),
			  atomic_of(source->deinterlace_top_first).load() ? 1 : 0);
	struct vec2 size;
	vec2_set(&size, (float)source->async_width, (float)source->async_height);
	gs_effect_set_vec2(gs_effect_get_param_by_name(effect, "dimensions"), &size);
	gs_effect_set_bool(gs_effect_get_param_by_name(effect, "frame2"),
			   deinterlace_second_field(source, vek->video.video_time));
}

/* The field as computed on the CPU, drawn as a frame is. */
void draw_cpu_field(gs_texture_t *field, uint32_t flip, uint32_t cx, uint32_t cy, bool linear,
		    float multiplier, const char *tech_name)
{
	gs_effect_t *draw = vek->video.default_effect;
	/* the field is opaque: where the blend would only replace what is
	 * under it, leaving it off gives the same pixels without reading and
	 * blending the target's */
	const bool replaces = gs_blend_replaces_opaque();
	if (replaces) {
		gs_blend_state_push();
		gs_enable_blending(false);
	}
	gs_effect_set_float(gs_effect_get_param_by_name(draw, "multiplier"), multiplier);
	gs_technique_t *tech = gs_effect_get_technique(draw, tech_name);
	gs_technique_begin(tech);
	gs_technique_begin_pass(tech, 0);
	bind_image(draw, field, linear);
	gs_draw_sprite(field, flip, cx, cy);
	gs_technique_end_pass(tech);
	gs_technique_end(tech);
	if (replaces)
		gs_blend_state_pop();
}

} // namespace

void deinterlace_render(vek_source_t *source)
{
	const uint32_t mode = mode_of(source);
	if (!source->deinterlace_effect)
		source->deinterlace_effect = effect_of(mode);
	gs_effect_t *effect = source->deinterlace_effect;

	gs_texture_t *cur = source->async_texrender
				? gs_texrender_get_texture(source->async_texrender)
				: source->async_textures[0];
	gs_texture_t *prev = source->async_prev_texrender
				 ? gs_texrender_get_texture(source->async_prev_texrender)
				 : source->async_prev_textures[0];
	const uint32_t cx = source->async_width, cy = source->async_height;
	/* a source told it has no frame shows nothing, as without a mode */
	if (!effect || !cx || !cy || !atomic_of(source->async_active).load())
		return;
	const uint32_t flip = source->async_flip ? GS_FLIP_V : 0;
	/* a field computed on the CPU leaves the effect's textures unused */
	uint32_t at_x = 0, at_y = 0;
	gs_texture_t *target = nullptr;
	const bool copies =
	    vek->video.deinterlace_on_cpu && field_copies(flip, cx, cy, &target, &at_x, &at_y);
	gs_texture_t *field =
	    vek->video.deinterlace_on_cpu
		? deinterlace_cpu_field(source, mode,
					atomic_of(source->deinterlace_top_first).load(),
					deinterlace_second_field(source, vek->video.video_time),
					copies ? gs_texture_get_color_format(target) : GS_RGBA)
		: nullptr;
	if (!field && (!cur || !prev))
		return;
	if (field && copies) {
		gs_copy_texture_region(target, at_x, at_y, field, 0, 0, cx, cy);
		deinterlace_cpu_count_copy(source);
		return;
	}

	const enum gs_color_space space = async_color_space(source);
	const enum gs_color_space current = gs_get_color_space();
	const bool discarding =
	    mode == VEK_DEINTERLACE_MODE_DISCARD || mode == VEK_DEINTERLACE_MODE_RETRO;
	const bool linear = !(space == GS_CS_SRGB && !gs_get_linear_srgb() && discarding);
	float multiplier;
	const char *tech_name = vek_get_draw_technique(space, current, false, &multiplier);

	const bool previous_srgb = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(linear);

	set_effect_params(source, effect, cur, prev, linear, multiplier);

	if (field) {
		draw_cpu_field(field, flip, cx, cy, linear, multiplier, tech_name);
	} else {
		while (gs_effect_loop(effect, tech_name))
			gs_draw_sprite(nullptr, flip, cx, cy);
	}

	gs_enable_framebuffer_srgb(previous_srgb);
}

/* ------------------------------------------------------------------------- */
/* Exported */

void vek_source_set_deinterlace_mode(vek_source_t *source, enum vek_deinterlace_mode mode)
{
	if (!CORE_PTR_VALID(source))
		return;
	/* a damaged saved mode has no effect file */
	if ((uint32_t)mode >= std::size(effect_files)) {
		blog(LOG_WARNING, "source '%s': unknown deinterlace mode %u",
		     vek_source_get_name(source), (unsigned)mode);
		return;
	}

	vek_enter_graphics();
	const uint32_t old = mode_of(source);
	if (old == (uint32_t)mode) {
		vek_leave_graphics();
		return;
	}

	if (mode == VEK_DEINTERLACE_MODE_DISABLE) {
		async_free_prev_textures(source);
		source->deinterlace_effect = nullptr;
	} else {
		if (old == VEK_DEINTERLACE_MODE_DISABLE) {
			const bool has_textures = source->async_format != VIDEO_FORMAT_NONE &&
						  source->async_width && source->async_height &&
						  vek->video.graphics;
			if (has_textures)
				async_create_prev_textures(source);
			pthread_mutex_lock(&source->async_mutex);
			async_give_back(source, source->prev_async_frame);
			source->prev_async_frame = nullptr;
			pthread_mutex_unlock(&source->async_mutex);
		}
		source->deinterlace_effect = effect_of(mode);
	}
	atomic_of(source->deinterlace_mode).store((uint32_t)mode);
	vek_leave_graphics();
}

enum vek_deinterlace_mode vek_source_get_deinterlace_mode(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? (enum vek_deinterlace_mode)mode_of(source)
				      : VEK_DEINTERLACE_MODE_DISABLE;
}

void vek_source_set_deinterlace_field_order(vek_source_t *source,
					    enum vek_deinterlace_field_order field_order)
{
	if (!CORE_PTR_VALID(source))
		return;
	atomic_of(source->deinterlace_top_first)
	    .store(field_order == VEK_DEINTERLACE_FIELD_ORDER_TOP);
}

enum vek_deinterlace_field_order vek_source_get_deinterlace_field_order(const vek_source_t *source)
{
	if (!CORE_PTR_VALID(source))
		return VEK_DEINTERLACE_FIELD_ORDER_TOP;
	return atomic_of(source->deinterlace_top_first).load() ? VEK_DEINTERLACE_FIELD_ORDER_TOP
							       : VEK_DEINTERLACE_FIELD_ORDER_BOTTOM;
}
