/* Frames that asynchronous kinds push from their own threads: copied into
 * reusable cache buffers, queued, and picked at each tick by their own
 * clock smoothed against the video clock. */

#include "vek-source-async.hpp"
#include "util/atomic.hpp"
#include "util/platform.h"
#include "media-io/video-frame.h"

#include <cstring>

namespace
{

/* More queued frames than this means nothing draws the source. */
constexpr size_t max_queued = 30;
/* Idle takes after which a cache buffer is freed. */
constexpr uint32_t max_idle = 5;

// The functions that push, preload or show video turn away once this is set.
bool destroying(const vek_source_t *source)
{
	return atomic_of(source->destroying).load() != 0;
}

/* Async mutex held: the cache no longer owns the frames; queued ones go
 * with it, others live until their last holder releases them. */
void free_async_cache(vek_source_t *source)
{
	// Each cache entry stands for one reference. A frame that a caller still holds ends at 1 or
	// more here and is freed by that caller's release.
	for (size_t i = 0; i < source->async_cache.num; i++) {
		vek_source_frame *frame = source->async_cache.array[i].frame;
		if (__atomic_sub_fetch(&frame->refs, 1, __ATOMIC_ACQ_REL) == 0)
			async_frame_destroy(frame);
	}
	da_resize(source->async_cache, 0);
	// The queue holds plain pointers without references of their own, so emptying it is enough.
	// The two pointers below may name frames just freed and must be cleared with it.
	da_resize(source->async_frames, 0);
	source->cur_async_frame = nullptr;
	source->prev_async_frame = nullptr;
}

/* Async mutex held. A cache buffer for the frame with a reference for the
 * caller, or null when the frame is dropped. */
vek_source_frame *cache_video(vek_source_t *source, const vek_source_frame *frame)
{
	// With 30 frames waiting, the next push drops them all and itself. The clock of 0 makes
	// closest_frame take the next queued frame at once instead of comparing times.
	if (source->async_frames.num >= max_queued) {
		free_async_cache(source);
		atomic_of(source->last_frame_ts).store(0);
		return nullptr;
	}

	// Buffers are kept as long as size and conversion kind stay the same, even if the format
	// changes: YUY2 to UYVY reuses them, BGRA from full to limited range does not. That is why a
	// reused buffer has its format written again below.
	const async_convert kind = async_convert_of(frame->format, frame->full_range, frame->trc);
	if (frame->width != source->async_cache_width ||
	    frame->height != source->async_cache_height ||
	    kind != async_convert_of(source->async_cache_format, source->async_cache_full_range,
				     source->async_cache_trc)) {
		free_async_cache(source);
		source->async_cache_width = frame->width;
		source->async_cache_height = frame->height;
	}
	source->async_cache_format = frame->format;
	source->async_cache_full_range = frame->full_range;
	source->async_cache_trc = frame->trc;

	vek_source_frame *out = nullptr;
	for (size_t i = 0; i < source->async_cache.num; i++) {
		async_frame &entry = source->async_cache.array[i];
		if (!entry.used) {
			out = entry.frame;
			out->format = frame->format;
			/* a buffer given back while marked must not pair as an
			 * older frame */
			out->prev_frame = false;
			entry.used = true;
			entry.idle = 0;
			break;
		}
	}

	// Runs backwards so that erasing an entry does not shift those still to be visited. A spare
	// buffer counts one for each push that leaves it unused and is freed at the fifth; being taken
	// resets the count.
	for (size_t i = source->async_cache.num; i > 0; i--) {
		async_frame &entry = source->async_cache.array[i - 1];
		if (entry.used)
			continue;
		if (++entry.idle == max_idle) {
			async_frame_destroy(entry.frame);
			da_erase(source->async_cache, i - 1);
		}
	}

	if (!out) {
		out = async_frame_create(frame->format, frame->width, frame->height);
		// This reference belongs to the cache, and the one added below to the caller, so a new
		// frame leaves with 2. If the cache is cleared during the copy it drops to 1, and the
		// caller's release frees it.
		out->refs = 1;
		async_frame entry = {out, 0, true};
		da_push_back(source->async_cache, &entry);
	}

	__atomic_add_fetch(&out->refs, 1, __ATOMIC_ACQ_REL);
	return out;
}

/* Copies what the frame says about its picture, not its planes. */
void copy_frame_info(vek_source_frame *dst, const vek_source_frame *src)
{
	// Size and format are left out because they belong to the buffer dst was made for.
	dst->flip = src->flip;
	dst->flags = src->flags;
	dst->trc = src->trc;
	dst->full_range = src->full_range;
	dst->max_luminance = src->max_luminance;
	dst->timestamp = src->timestamp;
	memcpy(dst->color_matrix, src->color_matrix, sizeof(dst->color_matrix));
	// The limits matter only for partial range; convert_on_gpu uses 0 and 1 for full-range frames,
	// so old values left here do no harm.
	if (!dst->full_range) {
		memcpy(dst->color_range_min, src->color_range_min, sizeof(dst->color_range_min));
		memcpy(dst->color_range_max, src->color_range_max, sizeof(dst->color_range_max));
	}
}

/* Rows of each plane of a frame of that format and height. */
size_t plane_rows(enum video_format format, uint32_t height, uint32_t rows[MAX_AV_PLANES])
{
	// Rounded up like the plane textures: a height of 1079 has 540 chroma rows.
	const uint32_t h = height, h2 = (height + 1) / 2;
	switch (format) {
	case VIDEO_FORMAT_I420:
	case VIDEO_FORMAT_I010:
		rows[0] = h, rows[1] = h2, rows[2] = h2;
		return 3;
	case VIDEO_FORMAT_NV12:
	case VIDEO_FORMAT_P010:
		rows[0] = h, rows[1] = h2;
		return 2;
	case VIDEO_FORMAT_I444:
	case VIDEO_FORMAT_I422:
	case VIDEO_FORMAT_I210:
	case VIDEO_FORMAT_I412:
		rows[0] = rows[1] = rows[2] = h;
		return 3;
	case VIDEO_FORMAT_I40A:
		rows[0] = h, rows[1] = h2, rows[2] = h2, rows[3] = h;
		return 4;
	case VIDEO_FORMAT_I42A:
	case VIDEO_FORMAT_YUVA:
	case VIDEO_FORMAT_YA2L:
		rows[0] = rows[1] = rows[2] = rows[3] = h;
		return 4;
	case VIDEO_FORMAT_YVYU:
	case VIDEO_FORMAT_YUY2:
	case VIDEO_FORMAT_UYVY:
	case VIDEO_FORMAT_RGBA:
	case VIDEO_FORMAT_BGRA:
	case VIDEO_FORMAT_BGRX:
	case VIDEO_FORMAT_Y800:
	case VIDEO_FORMAT_BGR3:
	case VIDEO_FORMAT_AYUV:
	case VIDEO_FORMAT_NONE:
		rows[0] = h;
		return 1;
	}
	return 0;
}

// dst must have been made for the same format and height, since the row counts come from src alone
// and are not checked against dst.
void copy_planes(vek_source_frame *dst, const vek_source_frame *src)
{
	uint32_t rows[MAX_AV_PLANES] = {};
	const size_t planes = plane_rows(src->format, src->height, rows);
	for (size_t p = 0; p < planes; p++) {
		// A plane missing on either side is skipped, and the others are still copied.
		if (!dst->data[p] || !src->data[p])
			continue;
		const uint32_t dst_line = dst->linesize[p], src_line = src->linesize[p];
		// With equal line sizes the plane is copied in one go, padding included.
		if (dst_line == src_line) {
			memcpy(dst->data[p], src->data[p], (size_t)src_line * rows[p]);
			continue;
		}
		// Each side steps by its own line size and only the shorter length is copied: from 1984
		// bytes to 1920, each row moves 1920.
		const uint32_t line = dst_line < src_line ? dst_line : src_line;
		for (uint32_t y = 0; y < rows[p]; y++)
			memcpy(dst->data[p] + (size_t)dst_line * y,
			       src->data[p] + (size_t)src_line * y, line);
	}
}

/* Async mutex held, frames queued: whether the first queued frame's time
 * has come; passed-over frames are given back on the way. */
bool ready_async_frame(vek_source_t *source, uint64_t sys_time)
{
	auto &frames = source->async_frames;
	if (atomic_of(source->async_unbuffered).load()) {
		// Unbuffered sources show just the newest frame: of four queued, three are given back and
		// the clock is set to the last.
		while (frames.num > 1) {
			vek_source_frame *old = frames.array[0];
			da_erase(frames, 0);
			async_give_back(source, old);
		}
		atomic_of(source->last_frame_ts).store(frames.array[0]->timestamp);
		return true;
	}

	vek_source_frame *next = frames.array[0];
	vek_source_frame *passed = nullptr;
	uint64_t frame_time = next->timestamp;
	// A frame too far from the clock in either direction means the timestamps started over, so the
	// clock restarts at that frame and it is shown now.
	if (async_ts_out_of_bounds(frame_time, source->last_frame_ts)) {
		atomic_of(source->last_frame_ts).store(frame_time);
		return true;
	}

	/* unsigned: the differences wrap and unwrap consistently */
	uint64_t frame_offset = frame_time - source->last_frame_ts;
	// The source's clock moves on by the system time since the last tick, whatever the spacing of
	// the frames.
	atomic_of(source->last_frame_ts).fetch_add(sys_time - source->last_sys_timestamp);

	// Goes on while the next frame lies behind the clock by async_max_lateness or more. Take A, B
	// and C queued with A and B that late and C not: the first turn passes A, the second gives A
	// back and passes B, then the loop stops at C. B is left at the head of the queue for
	// closest_frame to take.
	while (source->last_frame_ts > next->timestamp) {
		if (source->last_frame_ts - next->timestamp < async_max_lateness)
			break;
		// Erasing the passed frame puts next at index 0, which is what makes array[1] below the
		// frame after it.
		if (passed) {
			da_erase(frames, 0);
			async_give_back(source, passed);
		}
		// Nothing newer is queued, so the late frame is shown rather than held back.
		if (frames.num == 1)
			return true;

		passed = next;
		next = frames.array[1];
		// On a large gap between neighbouring frames the clock leaps too, keeping its distance:
		// with an offset of 5, a next frame at 900000 sets it to 899995.
		if (next->timestamp > frame_time &&
		    next->timestamp - frame_time > async_max_ts_jump)
			atomic_of(source->last_frame_ts).store(next->timestamp - frame_offset);
		frame_time = next->timestamp;
		frame_offset = frame_time - source->last_frame_ts;
	}
	// With no frame passed the first one is not due yet, and the picture already in the textures
	// stays.
	return passed != nullptr;
}

// Async mutex held. A clock of 0 means none is running: the first queued frame is taken without a
// time check and starts it. The frame returned stays marked as used in the cache.
vek_source_frame *closest_frame(vek_source_t *source, uint64_t sys_time)
{
	if (!source->async_frames.num)
		return nullptr;
	if (source->last_frame_ts && !ready_async_frame(source, sys_time))
		return nullptr;

	vek_source_frame *frame = source->async_frames.array[0];
	da_erase(source->async_frames, 0);
	if (!source->last_frame_ts)
		atomic_of(source->last_frame_ts).store(frame->timestamp);
	return frame;
}

/* The frame form of a frame2: the range resolved, no light level. */
vek_source_frame frame_from_frame2(const vek_source_frame2 *frame)
{
	// Only the plane pointers are copied, so the result is good for no longer than the caller's
	// picture.
	vek_source_frame out = {};
	memcpy(out.data, frame->data, sizeof(out.data));
	memcpy(out.linesize, frame->linesize, sizeof(out.linesize));
	out.width = frame->width;
	out.height = frame->height;
	out.timestamp = frame->timestamp;
	out.format = frame->format;
	enum video_range_type range = frame->range;
	// Default means partial for YUV and full for RGB. An RGB frame2 that says partial keeps it,
	// and so reaches the limited RGB conversion.
	if (range == VIDEO_RANGE_DEFAULT)
		range = format_is_yuv(frame->format) ? VIDEO_RANGE_PARTIAL : VIDEO_RANGE_FULL;
	out.full_range = range == VIDEO_RANGE_FULL;
	memcpy(out.color_matrix, frame->color_matrix, sizeof(out.color_matrix));
	memcpy(out.color_range_min, frame->color_range_min, sizeof(out.color_range_min));
	memcpy(out.color_range_max, frame->color_range_max, sizeof(out.color_range_max));
	out.flip = frame->flip;
	out.flags = frame->flags;
	out.trc = frame->trc;
	return out;
}

/* Queues a frame whose full_range is already what the picture needs. */
void output_video_internal(vek_source_t *source, const vek_source_frame *frame)
{
	// The mutex is held to pick a buffer and again to queue it, but not while the planes are
	// copied, so a large picture does not hold up the tick.
	pthread_mutex_lock(&source->async_mutex);
	vek_source_frame *out = cache_video(source, frame);
	pthread_mutex_unlock(&source->async_mutex);
	if (!out)
		return;

	/* held by us alone until it is queued */
	copy_frame_info(out, frame);
	copy_planes(out, frame);

	pthread_mutex_lock(&source->async_mutex);
	// If the cache was cleared during the copy, ours was the last reference and the frame is freed
	// instead of queued. Otherwise the cache's own reference keeps it alive in the queue.
	if (__atomic_sub_fetch(&out->refs, 1, __ATOMIC_ACQ_REL) == 0) {
		async_frame_destroy(out);
	} else {
		da_push_back(source->async_frames, &out);
		atomic_of(source->async_active).store(true);
	}
	pthread_mutex_unlock(&source->async_mutex);
}

// The clock is stepped in several parts by ready_async_frame under this mutex, so a plain store
// without it could land in the middle.
void set_frame_clock(vek_source_t *source, uint64_t timestamp)
{
	pthread_mutex_lock(&source->async_mutex);
	atomic_of(source->last_frame_ts).store(timestamp);
	pthread_mutex_unlock(&source->async_mutex);
}

/* The preloaded frame, made again when its size or format no longer fits. */
void preload_frame_for(vek_source_t *source, const vek_source_frame *frame)
{
	vek_source_frame *pre = source->async_preload_frame;
	// This buffer is outside the cache and has no reference count; the source alone owns it. The
	// caller holds the graphics lock, so an upload cannot be reading it when it is replaced.
	if (!pre || pre->width != frame->width || pre->height != frame->height ||
	    pre->format != frame->format) {
		async_frame_destroy(pre);
		source->async_preload_frame =
		    async_frame_create(frame->format, frame->width, frame->height);
	}
	vek_source_frame_copy(source->async_preload_frame, frame);
}

/* The preloaded frame is replaced and shown under the graphics lock: a
 * show on another thread uploads it meanwhile. */
void preload_video_internal(vek_source_t *source, const vek_source_frame *frame)
{
	if (!source || destroying(source) || !frame)
		return;
	vek_enter_graphics();
	preload_frame_for(source, frame);
	// Takes the async mutex inside the graphics lock. Entering graphics while holding the async
	// mutex would be the opposite order and could deadlock.
	set_frame_clock(source, frame->timestamp);
	vek_leave_graphics();
}

void set_video_frame_internal(vek_source_t *source, const vek_source_frame *frame)
{
	if (!source || destroying(source) || !frame)
		return;
	vek_enter_graphics();
	preload_frame_for(source, frame);
	// The setup enters graphics a second time on this thread, so this depends on entries being
	// allowed to nest. async_active is left as it is, unlike in vek_source_show_preloaded_video.
	if (async_texture_setup(source, source->async_preload_frame))
		async_upload(source, source->async_preload_frame);
	set_frame_clock(source, frame->timestamp);
	vek_leave_graphics();
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Internal interface */

async_convert async_convert_of(enum video_format format, bool full_range, uint8_t trc)
{
	// The kind decides both the plane textures and whether cached buffers can be kept. Only I420
	// looks at trc, so turning from SDR to PQ empties its cache although the planes have the same
	// layout; only RGB looks at the range.
	switch (format) {
	case VIDEO_FORMAT_I420:
		return trc == VIDEO_TRC_PQ ? async_convert::i420_pq : async_convert::i420;
	case VIDEO_FORMAT_NV12:
		return async_convert::nv12;
	case VIDEO_FORMAT_YVYU:
	case VIDEO_FORMAT_YUY2:
	case VIDEO_FORMAT_UYVY:
		return async_convert::packed_422;
	case VIDEO_FORMAT_I444:
		return async_convert::i444;
	case VIDEO_FORMAT_I422:
		return async_convert::i422;
	case VIDEO_FORMAT_I40A:
		return async_convert::i40a;
	case VIDEO_FORMAT_I42A:
		return async_convert::i42a;
	case VIDEO_FORMAT_YUVA:
		return async_convert::yuva;
	case VIDEO_FORMAT_AYUV:
		return async_convert::ayuv;
	case VIDEO_FORMAT_Y800:
		return async_convert::y800;
	case VIDEO_FORMAT_BGR3:
		return async_convert::bgr3;
	case VIDEO_FORMAT_I010:
		return async_convert::i010;
	case VIDEO_FORMAT_P010:
		return async_convert::p010;
	case VIDEO_FORMAT_I210:
		return async_convert::i210;
	case VIDEO_FORMAT_I412:
		return async_convert::i412;
	case VIDEO_FORMAT_YA2L:
		return async_convert::ya2l;
	case VIDEO_FORMAT_RGBA:
	case VIDEO_FORMAT_BGRA:
	case VIDEO_FORMAT_BGRX:
		return full_range ? async_convert::none : async_convert::rgb_limited;
	case VIDEO_FORMAT_NONE:
		break;
	}
	return async_convert::none;
}

vek_source_frame *async_frame_create(enum video_format format, uint32_t width, uint32_t height)
{
	// Zeroed memory leaves refs at 0. cache_video sets the count itself, and the preloaded frame
	// never uses it.
	auto *frame = static_cast<vek_source_frame *>(core_zalloc(sizeof(vek_source_frame)));
	vek_source_frame_init(frame, format, width, height);
	return frame;
}

void async_frame_destroy(vek_source_frame *frame)
{
	if (!frame)
		return;
	vek_source_frame_free(frame);
	bfree(frame);
}

// Async mutex held. Makes the buffer available to cache_video again without touching its
// references. A frame whose cache was cleared meanwhile is not found, and nothing more happens.
void async_give_back(vek_source_t *source, vek_source_frame *frame)
{
	if (!frame)
		return;
	frame->prev_frame = false;
	for (size_t i = 0; i < source->async_cache.num; i++) {
		async_frame &entry = source->async_cache.array[i];
		if (entry.frame == frame) {
			entry.used = false;
			break;
		}
	}
}

bool async_ts_out_of_bounds(uint64_t ts, uint64_t clock)
{
	// The smaller value is always subtracted from the larger, so the unsigned difference cannot
	// wrap. A distance of exactly async_max_ts_jump is still in bounds.
	return ts < clock ? clock - ts > async_max_ts_jump : ts - clock > async_max_ts_jump;
}

void async_tick(vek_source_t *source, uint64_t sys_time)
{
	pthread_mutex_lock(&source->async_mutex);
	if (deinterlacing_enabled(source)) {
		deinterlace_process_last_frame(source, sys_time);
	} else {
		// Still set only if nobody took last tick's frame; it goes back to the cache before
		// another is chosen, or its buffer would stay marked as used.
		if (source->cur_async_frame) {
			async_give_back(source, source->cur_async_frame);
			source->cur_async_frame = nullptr;
		}
		source->cur_async_frame = closest_frame(source, sys_time);
	}
	// Stored after the choice, because ready_async_frame needs the previous tick's time to know
	// how far to move the clock.
	source->last_sys_timestamp = sys_time;
	/* A clear on another thread may free the cache while the textures are
	 * set up from the frame, so it is held until then. */
	vek_source_frame *chosen = source->cur_async_frame;
	if (chosen)
		__atomic_add_fetch(&chosen->refs, 1, __ATOMIC_ACQ_REL);
	pthread_mutex_unlock(&source->async_mutex);

	// No new frame is due: the textures and any upload still pending stay as they were.
	if (!chosen)
		return;
	// Runs without the async mutex, since it enters graphics. The upload itself waits for
	// async_update, which compares this generation before it writes.
	source->async_update_texture =
	    async_texture_setup(source, chosen, &source->async_update_generation);
	pthread_mutex_lock(&source->async_mutex);
	// Reaches 0 only if the cache was cleared during the setup, and then this is the last holder.
	if (__atomic_sub_fetch(&chosen->refs, 1, __ATOMIC_ACQ_REL) == 0)
		async_frame_destroy(chosen);
	pthread_mutex_unlock(&source->async_mutex);
}

// The arrays and the preloaded frame are freed outside the mutex, so no other thread may still be
// pushing or preloading.
void async_free(vek_source_t *source)
{
	pthread_mutex_lock(&source->async_mutex);
	free_async_cache(source);
	pthread_mutex_unlock(&source->async_mutex);
	da_free(source->async_cache);
	da_free(source->async_frames);
	async_frame_destroy(source->async_preload_frame);
	source->async_preload_frame = nullptr;
}

/* ------------------------------------------------------------------------- */
/* Exported */

void vek_source_output_video(vek_source_t *source, const struct vek_source_frame *frame)
{
	if (!source || destroying(source))
		return;

	// A null frame clears the source: drawing stops, the clock is forgotten and queued frames go.
	// The next frame pushed makes it active again.
	if (!frame) {
		pthread_mutex_lock(&source->async_mutex);
		atomic_of(source->async_active).store(false);
		atomic_of(source->last_frame_ts).store(0);
		free_async_cache(source);
		pthread_mutex_unlock(&source->async_mutex);
		return;
	}

	// A copy of the struct, so the caller's frame is not changed. RGB counts as full range here
	// whatever the caller set; only a frame2 can bring in limited RGB.
	vek_source_frame copy = *frame;
	if (!format_is_yuv(copy.format))
		copy.full_range = true;
	output_video_internal(source, &copy);
}

void vek_source_output_video2(vek_source_t *source, const struct vek_source_frame2 *frame)
{
	// Passed on so that a null clears the source in the same way through either call.
	if (!frame) {
		vek_source_output_video(source, nullptr);
		return;
	}
	if (!source || destroying(source))
		return;
	const vek_source_frame copy = frame_from_frame2(frame);
	output_video_internal(source, &copy);
}

void vek_source_preload_video(vek_source_t *source, const struct vek_source_frame *frame)
{
	// Unlike in vek_source_output_video, null is ignored and an earlier preloaded frame stays.
	if (!frame)
		return;
	vek_source_frame copy = *frame;
	if (!format_is_yuv(copy.format))
		copy.full_range = true;
	preload_video_internal(source, &copy);
}

void vek_source_preload_video2(vek_source_t *source, const struct vek_source_frame2 *frame)
{
	if (!frame)
		return;
	const vek_source_frame copy = frame_from_frame2(frame);
	preload_video_internal(source, &copy);
}

void vek_source_show_preloaded_video(vek_source_t *source)
{
	if (!source || destroying(source))
		return;

	vek_enter_graphics();
	vek_source_frame *preloaded = source->async_preload_frame;
	// If this rebuilds the textures the generation goes up, and a frame chosen by an earlier tick
	// is then not uploaded over it.
	if (preloaded && async_texture_setup(source, preloaded))
		async_upload(source, preloaded);
	// Read before leaving graphics: preloading changes the frame and the clock under the same
	// lock, so the two belong together.
	const uint64_t last_frame_ts = atomic_of(source->last_frame_ts).load();
	vek_leave_graphics();
	if (!preloaded)
		return;
	atomic_of(source->async_active).store(true);

	pthread_mutex_lock(&source->audio_buf_mutex);
	// Ties the preloaded frame's time to now: a frame stamped 2 s shown at 10 s gives an
	// adjustment of 8 s. With monitoring only, t is 0 and the frame's time maps to 0. Audio
	// restarts from the same t, so both must be set under one lock.
	const uint64_t t =
	    source->monitoring_type == VEK_MONITORING_TYPE_MONITOR_ONLY ? 0 : os_gettime_ns();
	atomic_of(source->timing_set).store(true);
	atomic_of(source->timing_adjust).store(t - last_frame_ts);
	reset_audio_data(source, t);
	pthread_mutex_unlock(&source->audio_buf_mutex);
}

void vek_source_set_video_frame(vek_source_t *source, const struct vek_source_frame *frame)
{
	if (!frame)
		return;
	vek_source_frame copy = *frame;
	if (!format_is_yuv(copy.format))
		copy.full_range = true;
	set_video_frame_internal(source, &copy);
}

void vek_source_set_video_frame2(vek_source_t *source, const struct vek_source_frame2 *frame)
{
	if (!frame)
		return;
	const vek_source_frame copy = frame_from_frame2(frame);
	set_video_frame_internal(source, &copy);
}

// The caller becomes the owner of a reference and must return it with vek_source_release_frame;
// until then the buffer is not reused. A second call before the next tick chooses a frame returns
// null.
struct vek_source_frame *vek_source_get_frame(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source))
		return nullptr;

	pthread_mutex_lock(&source->async_mutex);
	vek_source_frame *frame = source->cur_async_frame;
	source->cur_async_frame = nullptr;
	if (frame)
		__atomic_add_fetch(&frame->refs, 1, __ATOMIC_ACQ_REL);
	pthread_mutex_unlock(&source->async_mutex);
	return frame;
}

void vek_source_release_frame(vek_source_t *source, struct vek_source_frame *frame)
{
	if (!frame)
		return;
	// Without a source there is no cache or mutex to consult, so the frame is destroyed whatever
	// its count.
	if (!source) {
		async_frame_destroy(frame);
		return;
	}

	pthread_mutex_lock(&source->async_mutex);
	// A frame still referenced goes back for reuse; one at 0 has already left the cache and is
	// freed.
	if (__atomic_sub_fetch(&frame->refs, 1, __ATOMIC_ACQ_REL) == 0)
		async_frame_destroy(frame);
	else
		async_give_back(source, frame);
	pthread_mutex_unlock(&source->async_mutex);
}

// Writes only the planes, line sizes, format and size. The other fields keep what they held, so
// start from a zeroed struct as async_frame_create does. Planes already in the frame are
// overwritten, not freed.
void vek_source_frame_init(struct vek_source_frame *frame, enum video_format format, uint32_t width,
			   uint32_t height)
{
	if (!CORE_PTR_VALID(frame))
		return;

	struct video_frame planes;
	video_frame_init(&planes, format, width, height);
	memcpy(frame->data, planes.data, sizeof(frame->data));
	memcpy(frame->linesize, planes.linesize, sizeof(frame->linesize));
	frame->format = format;
	frame->width = width;
	frame->height = height;
}

// Copies into the planes dst already has and never resizes them, so both frames must have the same
// format and size.
void vek_source_frame_copy(struct vek_source_frame *dst, const struct vek_source_frame *src)
{
	if (!CORE_PTR_VALID(dst) || !CORE_PTR_VALID(src))
		return;
	copy_frame_info(dst, src);
	copy_planes(dst, src);
}

void vek_source_set_async_unbuffered(vek_source_t *source, bool unbuffered)
{
	if (!CORE_PTR_VALID(source))
		return;
	/* Capture kinds change it while their threads push media. */
	atomic_of(source->async_unbuffered).store(unbuffered);
}

bool vek_source_async_unbuffered(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? atomic_of(source->async_unbuffered).load() : false;
}

void vek_source_set_async_decoupled(vek_source_t *source, bool decouple)
{
	if (!CORE_PTR_VALID(source))
		return;
	source->async_decoupled = decouple;
	// Turning it on drops the current timing and the buffered audio, so that audio starts on a
	// timing of its own. Turning it off changes only the flag.
	if (decouple) {
		pthread_mutex_lock(&source->audio_buf_mutex);
		atomic_of(source->timing_set).store(false);
		reset_audio_data(source, 0);
		pthread_mutex_unlock(&source->audio_buf_mutex);
	}
}

bool vek_source_async_decoupled(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->async_decoupled : false;
}

// In degrees. async_render reads it once per draw, so a change shows at the next one; the stored
// width and height are not swapped.
void vek_source_set_async_rotation(vek_source_t *source, long rotation)
{
	if (source)
		atomic_of(source->async_rotation).store(rotation);
}
