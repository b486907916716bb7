/* Two ways of delaying video: a ring of rendered frames on the GPU for any
 * source, and a queue of the frames an asynchronous source pushes. */

#include "filter-common.hpp"
#include "video-geometry.hpp"

#include <deque>
#include <mutex>
#include <vector>

namespace filters
{
namespace
{

/* The longest delays the sheets offer. */
constexpr int gpu_delay_max_ms = 500;
constexpr int async_delay_max_ms = 20000;

uint64_t delay_setting_ns(vek_data_t *settings, int max_ms)
{
	return (uint64_t)setting_int(settings, "delay_ms", 0, max_ms) * 1000000ULL;
}

vek_properties_t *delay_properties(int max_ms)
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *p =
	    vek_properties_add_int(props, "delay_ms", filters_module_text("DelayMs"), 0, max_ms, 1);
	vek_property_int_set_suffix(p, " ms");
	return props;
}

/* One delayed frame: its render and the space it was drawn in. */
struct delay_entry {
	gs_texrender_t *render;
	enum gs_color_space space;
	uint64_t timestamp;
};

/* The ring is touched only inside graphics: tick and render on the
 * graphics thread, update and destroy after entering graphics. The front
 * entry is the oldest frame; a ring of n entries delays by n - 1 frames,
 * since each render pushes the new frame before showing the front. */
struct gpu_delay {
	vek_source_t *source;
	std::deque<delay_entry> ring;
	uint64_t delay_ns, interval_ns;
	uint32_t width, height;
	bool target_valid, processed;
};

/* Inside graphics. */
void free_ring(gpu_delay *f)
{
	for (delay_entry &e : f->ring)
		gs_texrender_destroy(e.render);
	f->ring.clear();
}

void gpu_delay_update(void *data, vek_data_t *settings)
{
	auto *f = static_cast<gpu_delay *>(data);
	vek_enter_graphics();
	f->delay_ns = delay_setting_ns(settings, gpu_delay_max_ms);
	f->width = f->height = 0;
	f->interval_ns = 0;
	free_ring(f);
	vek_leave_graphics();
}

void *gpu_delay_create(vek_data_t *settings, vek_source_t *source)
{
	auto *f = new gpu_delay{};
	f->source = source;
	gpu_delay_update(f, settings);
	return f;
}

void gpu_delay_destroy(void *data)
{
	auto *f = static_cast<gpu_delay *>(data);
	vek_enter_graphics();
	free_ring(f);
	vek_leave_graphics();
	delete f;
}

void resize_ring(gpu_delay *f, uint64_t interval_ns)
{
	f->interval_ns = interval_ns;
	const size_t wanted = delay_ring_entries(f->delay_ns, interval_ns);
	vek_enter_graphics();
	while (f->ring.size() < wanted)
		f->ring.push_back({gs_texrender_create(GS_RGBA, GS_ZS_NONE), GS_CS_SRGB, 0});
	while (f->ring.size() > wanted) {
		gs_texrender_destroy(f->ring.front().render);
		f->ring.pop_front();
	}
	vek_leave_graphics();
}

void gpu_delay_tick(void *data, float)
{
	auto *f = static_cast<gpu_delay *>(data);
	f->processed = false;
	vek_source_t *target = vek_filter_get_target(f->source);
	const uint32_t w = target ? vek_source_get_base_width(target) : 0;
	const uint32_t h = target ? vek_source_get_base_height(target) : 0;
	f->target_valid = w && h;
	if (!f->target_valid)
		return;
	if (w != f->width || h != f->height) {
		f->width = w;
		f->height = h;
		f->interval_ns = 0;
		vek_enter_graphics();
		free_ring(f);
		vek_leave_graphics();
	}
	struct vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	const uint64_t interval = frame_interval_ns(ovi.fps_num, ovi.fps_den);
	if (interval != f->interval_ns)
		resize_ring(f, interval);
}

void draw_front(gpu_delay *f)
{
	const delay_entry &front = f->ring.front();
	gs_texture_t *texture = gs_texrender_get_texture(front.render);
	if (!texture)
		return;
	const draw_technique technique = choose_draw_technique(front.space);
	gs_effect_t *effect = vek_get_base_effect(VEK_EFFECT_DEFAULT);
	const bool was_srgb = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(true);
	gs_effect_set_texture_srgb(gs_effect_get_param_by_name(effect, "image"), texture);
	gs_effect_set_float(gs_effect_get_param_by_name(effect, "multiplier"),
			    technique.multiplier);
	while (gs_effect_loop(effect, technique.technique))
		gs_draw_sprite(texture, 0, f->width, f->height);
	gs_enable_framebuffer_srgb(was_srgb);
}

void render_newest(gpu_delay *f, vek_source_t *target, vek_source_t *parent)
{
	delay_entry entry = f->ring.front();
	f->ring.pop_front();
	const enum gs_color_space space = target_space(f->source);
	const enum gs_color_format format = format_of_space(space);
	if (gs_texrender_get_format(entry.render) != format) {
		gs_texrender_destroy(entry.render);
		entry.render = gs_texrender_create(format, GS_ZS_NONE);
	}

	gs_texrender_reset(entry.render);
	gs_blend_state_push();
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
	if (gs_texrender_begin_with_color_space(entry.render, f->width, f->height, space)) {
		struct vec4 clear_colour;
		vec4_zero(&clear_colour);
		gs_clear(GS_CLEAR_COLOR, &clear_colour, 0.0f, 0);
		gs_ortho(0.0f, (float)f->width, 0.0f, (float)f->height, -100.0f, 100.0f);
		const uint32_t flags = vek_source_get_output_flags(target);
		if (target != parent || (flags & (VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_ASYNC)))
			vek_source_video_render(target);
		else
			vek_source_default_render(target);
		gs_texrender_end(entry.render);
		entry.space = space;
	}
	gs_blend_state_pop();
	f->ring.push_back(entry);
}

void gpu_delay_render(void *data, gs_effect_t *)
{
	auto *f = static_cast<gpu_delay *>(data);
	vek_source_t *target = vek_filter_get_target(f->source);
	vek_source_t *parent = vek_filter_get_parent(f->source);
	if (!f->target_valid || !target || !parent || f->ring.empty()) {
		vek_source_skip_video_filter(f->source);
		return;
	}
	if (!f->processed) {
		render_newest(f, target, parent);
		f->processed = true;
	}
	draw_front(f);
}

enum gs_color_space gpu_delay_space(void *data, size_t count, const enum gs_color_space *preferred)
{
	auto *f = static_cast<gpu_delay *>(data);
	const bool has_entry = f->target_valid && vek_filter_get_target(f->source) &&
			       vek_filter_get_parent(f->source) && !f->ring.empty();
	return delay_space(has_entry, has_entry ? f->ring.front().space : GS_CS_SRGB, count,
			   preferred);
}

/* The queue and its timing are guarded by `mutex`: frames arrive on the
 * delivering thread while update (graphics thread) and removal (any
 * thread) drain the queue. The mutex is a leaf: frames are handed back to
 * the core only after it is left. */
struct async_delay {
	vek_source_t *source;
	std::mutex mutex;
	std::deque<struct vek_source_frame *> queue; /* guarded */
	uint64_t last_timestamp = 0;                 /* guarded */
	uint64_t interval_ns = 0;                    /* guarded */
	bool video_cleared = false;                  /* guarded */
	bool reset_requested = false;                /* guarded */
};

using frame_list = std::vector<struct vek_source_frame *>;

/* Under the mutex: empties the queue into `out`. */
void take_queue(async_delay *f, frame_list &out)
{
	out.insert(out.end(), f->queue.begin(), f->queue.end());
	f->queue.clear();
}

/* Without the mutex: gives the frames back to the source they came from. */
void release_frames(vek_source_t *parent, const frame_list &frames)
{
	for (struct vek_source_frame *frame : frames)
		vek_source_release_frame(parent, frame);
}

void async_delay_update(void *data, vek_data_t *settings)
{
	auto *f = static_cast<async_delay *>(data);
	const uint64_t interval = delay_setting_ns(settings, async_delay_max_ms);
	frame_list dropped;
	{
		std::lock_guard<std::mutex> lock(f->mutex);
		if (interval < f->interval_ns)
			take_queue(f, dropped);
		f->video_cleared = false;
		f->reset_requested = true;
		f->interval_ns = interval;
	}
	release_frames(vek_filter_get_parent(f->source), dropped);
}

void *async_delay_create(vek_data_t *settings, vek_source_t *source)
{
	auto *f = new async_delay{};
	f->source = source;
	async_delay_update(f, settings);
	return f;
}

void async_delay_destroy(void *data)
{
	delete static_cast<async_delay *>(data);
}

/* The delivering thread. Owns `frame` from here: it is queued and the
 * front frame, if due, is handed back to the core to show. */
struct vek_source_frame *async_delay_video(void *data, struct vek_source_frame *frame)
{
	auto *f = static_cast<async_delay *>(data);
	frame_list dropped;
	struct vek_source_frame *out = nullptr;
	{
		std::lock_guard<std::mutex> lock(f->mutex);
		const uint64_t ts = frame->timestamp;
		if (f->reset_requested || ts < f->last_timestamp ||
		    ts - f->last_timestamp > 1000000000ULL) {
			take_queue(f, dropped);
			f->reset_requested = false;
			f->video_cleared = false;
		}
		f->last_timestamp = ts;
		f->queue.push_back(frame);
		if (f->video_cleared || ts - f->queue.front()->timestamp >= f->interval_ns) {
			out = f->queue.front();
			f->queue.pop_front();
			f->video_cleared = true;
		}
	}
	release_frames(vek_filter_get_parent(f->source), dropped);
	return out;
}

void async_delay_remove(void *data, vek_source_t *parent)
{
	auto *f = static_cast<async_delay *>(data);
	frame_list dropped;
	{
		std::lock_guard<std::mutex> lock(f->mutex);
		take_queue(f, dropped);
	}
	release_frames(parent, dropped);
}

} // namespace

struct vek_source_info gpu_delay_filter_info()
{
	struct vek_source_info info = {};
	info.id = "gpu_delay";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_VIDEO;
	info.get_name = [](void *) { return filters_module_text("GPUDelayFilter"); };
	info.create = gpu_delay_create;
	info.destroy = gpu_delay_destroy;
	info.update = gpu_delay_update;
	info.get_properties = [](void *) { return delay_properties(gpu_delay_max_ms); };
	info.video_tick = gpu_delay_tick;
	info.video_render = gpu_delay_render;
	info.video_get_color_space = gpu_delay_space;
	return info;
}

struct vek_source_info async_delay_filter_info()
{
	struct vek_source_info info = {};
	info.id = "async_delay_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC;
	info.get_name = [](void *) { return filters_module_text("AsyncDelayFilter"); };
	info.create = async_delay_create;
	info.destroy = async_delay_destroy;
	info.update = async_delay_update;
	info.get_properties = [](void *) { return delay_properties(async_delay_max_ms); };
	info.filter_video = async_delay_video;
	info.filter_remove = async_delay_remove;
	return info;
}

} // namespace filters
