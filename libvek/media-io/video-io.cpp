/*
 * Queues raw video frames in a fixed ring and hands them to consumers on a thread of its own. A
 * producer takes an entry with video_output_lock_frame, fills it and publishes it with
 * video_output_unlock_frame, which posts a semaphore; video_thread wakes and delivers the oldest
 * entry through video_output_cur_frame until its count is used up. data_mutex guards the ring and
 * input_mutex the consumer list; data_mutex is free during delivery, so a slow callback does not
 * block the producer. The frame counters are shared with the texture encoders. Closing joins the
 * thread before it frees anything.
 */
#include "video-io.h"
#include "video-frame.h"
#include "video-scaler.h"
#include "../util/base.h"
#include "../util/bmem.h"
#include "../util/mutex.h"
#include "../util/profiler.h"
#include "../vek-core.h"
#include "../util/threading.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <pthread.h>
#include <vector>

namespace
{

constexpr size_t max_cached_frames = 16;
constexpr size_t max_convert_buffers = 3;

// One ring entry. count holds the deliveries still owed, and skipped tells how many repeats were
// added because the ring was full.
struct cached_frame_info {
	struct video_data frame = {};
	int skipped = 0;
	int count = 0;
};

struct video_input {
	struct video_scale_info conversion = {};
	video_scaler_t *scaler = nullptr;
	// Targets for scaled pictures, used in rotation; they stay null for a consumer that needs no
	// scaler.
	struct video_frame frame[max_convert_buffers] = {};
	int cur_frame = 0;

	void (*callback)(void *param, struct video_data *frame) = nullptr;
	void *param = nullptr;

	/* Disconnected while a delivery was running; freed when it ends. */
	bool removed = false;
};

} // namespace

struct video_output {
	struct video_output_info info = {};

	pthread_t thread = {};
	pthread_mutex_t data_mutex = {};
	std::atomic<bool> stop{false};

	os_sem_t *update_semaphore = nullptr;
	// Nanoseconds between two frames; added to an entry's timestamp after each delivery.
	uint64_t frame_time = 0;
	std::atomic<uint32_t> skipped_frames{0};
	std::atomic<uint32_t> total_frames{0};

	bool initialized = false;

	pthread_mutex_t input_mutex = {};
	std::vector<video_input *> inputs;

	// Entries free for the producer, not entries waiting: cache_size when the ring is empty, 0
	// when it is full.
	size_t available_frames = 0;
	bool frame_locked = false;
	// The oldest pending entry, which the video thread delivers next; last_added is the newest.
	// With an empty ring both name the entry that will be filled next.
	size_t first_added = 0;
	size_t last_added = 0;
	cached_frame_info cache[max_cached_frames];

	// True while inputs is not empty. It is atomic so that it can be read without input_mutex.
	std::atomic<bool> raw_active{false};
	std::atomic<int32_t> gpu_refs{0};

	const char *profile_name = "video_thread";

	/* Delivery bookkeeping, guarded by input_mutex: the consumers a
	 * delivery started with, and those that left while it ran. */
	bool delivering = false;
	std::vector<video_input *> delivery;
	std::vector<video_input *> retired;
};

namespace
{

void free_input(video_input *input)
{
	for (struct video_frame &frame : input->frame)
		video_frame_free(&frame);
	video_scaler_destroy(input->scaler);
	delete input;
}

// Points data at a scaled copy when the consumer has a scaler and leaves it alone otherwise. The
// index moves before use, giving buffers 1, 2, 0, 1 and so on, so a scaled picture stays intact
// until the third scaling after it. On failure the consumer misses this one delivery.
bool scale_video_output(video_input *input, struct video_data *data)
{
	if (!input->scaler)
		return true;

	if (++input->cur_frame == (int)max_convert_buffers)
		input->cur_frame = 0;

	struct video_frame *frame = &input->frame[input->cur_frame];
	if (!video_scaler_scale(input->scaler, frame->data, frame->linesize,
				(const uint8_t *const *)data->data, data->linesize)) {
		blog(LOG_WARNING, "video-io: Could not scale frame!");
		return false;
	}

	for (size_t i = 0; i < MAX_AV_PLANES; i++) {
		data->data[i] = frame->data[i];
		data->linesize[i] = frame->linesize[i];
	}
	return true;
}

void deliver_to_inputs(video_output *video, const struct video_data &frame)
{
	// Held across all callbacks, so a disconnect from another thread waits until the running
	// delivery has ended.
	pthread_mutex_lock(&video->input_mutex);

	/* Walk a copy of the list: a callback may connect or disconnect
	 * consumers (the mutex is recursive), and every consumer connected now
	 * and still connected at its turn must get this frame. */
	video->delivering = true;
	video->delivery.assign(video->inputs.begin(), video->inputs.end()); /* grows only */

	for (video_input *input : video->delivery) {
		if (input->removed)
			continue;

		// Each consumer gets its own copy of the descriptor, because scaling replaces the plane
		// pointers and the next consumer needs the originals.
		struct video_data data = frame;
		if (!scale_video_output(input, &data))
			continue;
		input->callback(input->param, &data);
	}

	// Cleared before the mutex is released, so other threads never see it set. Only now is no
	// callback using a retired consumer's buffers, so they can be freed.
	video->delivering = false;
	video->delivery.clear();
	for (video_input *input : video->retired)
		free_input(input);
	video->retired.clear();

	pthread_mutex_unlock(&video->input_mutex);
}

/* Delivers the oldest cached frame once; true when it needs no repeat. */
bool video_output_cur_frame(video_output *video)
{
	pthread_mutex_lock(&video->data_mutex);
	cached_frame_info *frame_info = &video->cache[video->first_added];
	// Copied by value so that the lock can be dropped for the delivery. The entry stays owned by
	// this thread meanwhile, as it is not counted as available until its last delivery.
	const struct video_data frame = frame_info->frame;
	pthread_mutex_unlock(&video->data_mutex);

	deliver_to_inputs(video, frame);

	bool complete;
	pthread_mutex_lock(&video->data_mutex);
	// A repeat shows the same picture one frame interval later. count is read only after the
	// delivery, so repeats the producer added in the meantime are honoured.
	frame_info->frame.timestamp += video->frame_time;
	complete = --frame_info->count == 0;

	if (complete) {
		if (++video->first_added == video->info.cache_size)
			video->first_added = 0;
		// With the ring empty again, both indices must meet, because the next lock then fills
		// last_added without advancing it.
		if (++video->available_frames == video->info.cache_size)
			video->last_added = video->first_added;
	} else if (frame_info->skipped > 0) {
		// Skips are counted as their repeats come due. An entry with count 1 that absorbs 2 more
		// has count 3 and skipped 2: the first two deliveries each count one skip and the third
		// completes it.
		--frame_info->skipped;
		video->skipped_frames.fetch_add(1);
	}
	pthread_mutex_unlock(&video->data_mutex);

	return complete;
}

void *video_thread(void *param)
{
	video_output *video = static_cast<video_output *>(param);

	os_set_thread_name("video-io: video thread");

	// Each published frame posts once, and so does video_output_stop, hence the check of stop
	// straight after waking. Frames still queued at that point are not delivered.
	while (os_sem_wait(video->update_semaphore) == 0) {
		if (video->stop)
			break;

		profile_start(video->profile_name);
		while (!video->stop && !video_output_cur_frame(video))
			video->total_frames.fetch_add(1);

		// The loop body counts the deliveries that left repeats owing; this counts the one that
		// finished the entry.
		video->total_frames.fetch_add(1);
		profile_end(video->profile_name);

		profile_reenable_thread();
	}

	return nullptr;
}

// Both rate terms must be nonzero: fps_num divides in the frame time and fps_den in the frame
// rate.
bool valid_video_params(const struct video_output_info *info)
{
	return info->height != 0 && info->width != 0 && info->fps_den != 0 && info->fps_num != 0;
}

// Caps the size in the output's own info, which the ring indices wrap on and video_output_close
// frees by. Each entry takes over the planes of a new frame, with data[0] as the owning pointer.
void init_cache(video_output *video)
{
	if (video->info.cache_size > max_cached_frames)
		video->info.cache_size = max_cached_frames;

	for (size_t i = 0; i < video->info.cache_size; i++) {
		struct video_frame frame;
		video_frame_init(&frame, video->info.format, video->info.width, video->info.height);
		for (size_t p = 0; p < MAX_AV_PLANES; p++) {
			video->cache[i].frame.data[p] = frame.data[p];
			video->cache[i].frame.linesize[p] = frame.linesize[p];
		}
	}

	video->available_frames = video->info.cache_size;
}

const char *make_profile_name(const struct video_output_info *info)
{
	profiler_name_store_t *store = vek_get_profiler_name_store();
	if (!store)
		return "video_thread";
	return profile_store_name(store, "video_thread(%s)", info->name ? info->name : "");
}

// The object was built by placement new in bmalloc memory, so it needs an explicit destructor call
// and bfree; delete would not match.
void free_output(video_output *video)
{
	video->~video_output();
	bfree(video);
}

void reset_frames(video_output *video)
{
	video->skipped_frames = 0;
	video->total_frames = 0;
}

void log_skipped(video_output *video)
{
	const uint32_t skipped = video->skipped_frames;
	const uint32_t total = video->total_frames;
	if (skipped == 0)
		return;

	// For example, 5 skipped out of 200 is logged as 2.5%.
	const double percentage = total ? (double)skipped / (double)total * 100.0 : 0.0;
	blog(LOG_INFO,
	     "Video stopped, number of skipped frames due to encoding lag: %ld/%ld (%0.1f%%)",
	     (long)skipped, (long)total, percentage);
}

// Returns false so that bool functions can log and fail in one statement.
inline bool log_null(const char *func, const char *param)
{
	blog(LOG_DEBUG, "%s: Null '%s' parameter", func, param);
	return false;
}

/* Default and sRGB share Rec. 709's matrix; HLG shares PQ's. */
enum video_colorspace fold_colorspace(enum video_colorspace cs)
{
	switch (cs) {
	case VIDEO_CS_DEFAULT:
	case VIDEO_CS_SRGB:
		return VIDEO_CS_709;
	case VIDEO_CS_2100_HLG:
		return VIDEO_CS_2100_PQ;
	default:
		return cs;
	}
}

bool video_input_init(video_input *input, video_output *video)
{
	const struct video_scale_info &c = input->conversion;
	const struct video_output_info &info = video->info;
	// Only full range differs from the others here; default and partial count as equal.
	const bool same_range = (c.range == VIDEO_RANGE_FULL) == (info.range == VIDEO_RANGE_FULL);

	// With nothing to convert, the scaler stays null and the consumer is handed the cache's own
	// planes.
	if (c.width == info.width && c.height == info.height && c.format == info.format &&
	    same_range && fold_colorspace(c.colorspace) == fold_colorspace(info.colorspace))
		return true;

	const struct video_scale_info from = {info.format, info.width, info.height, info.range,
					      info.colorspace};
	const int ret = video_scaler_create(&input->scaler, &input->conversion, &from,
					    VIDEO_SCALE_FAST_BILINEAR);
	if (ret != VIDEO_SCALER_SUCCESS) {
		if (ret == VIDEO_SCALER_BAD_CONVERSION)
			blog(LOG_ERROR, "video_input_init: Bad scale conversion type");
		else
			blog(LOG_ERROR, "video_input_init: Failed to create scaler");
		// Keeps the null-means-no-scaler rule, so free_input does not destroy a half-made one.
		input->scaler = nullptr;
		return false;
	}

	for (struct video_frame &frame : input->frame)
		video_frame_init(&frame, c.format, c.width, c.height);
	return true;
}

// A consumer is identified by callback and param together, so one callback may be connected
// several times with different params. Callers hold input_mutex.
std::vector<video_input *>::iterator
find_input(video_output *video, void (*callback)(void *, struct video_data *), void *param)
{
	return std::find_if(video->inputs.begin(), video->inputs.end(), [&](video_input *in) {
		return in->callback == callback && in->param == param;
	});
}

} // namespace

int video_output_open(video_t **video, const struct video_output_info *info)
{
	if (!video || !info || !valid_video_params(info))
		return VIDEO_OUTPUT_INVALIDPARAM;

	auto *out = new (bmalloc(sizeof(video_output))) video_output();
	out->info = *info;
	// Truncated to whole nanoseconds: 30000/1001 gives 1001 * 1000000000 / 30000 = 33366666.
	out->frame_time = (uint64_t)info->fps_den * 1000000000ULL / info->fps_num;

	// These record which mutexes exist, since the failure path may only destroy initialised ones.
	bool data_mutex = false, input_mutex = false;
	if (mutex_init_recursive(&out->data_mutex) != 0)
		goto fail;
	data_mutex = true;
	if (mutex_init_recursive(&out->input_mutex) != 0)
		goto fail;
	input_mutex = true;
	if (os_sem_init(&out->update_semaphore, 0) != 0)
		goto fail;

	/* Formatted here: the caller's name text is not copied. */
	out->profile_name = make_profile_name(info);

	if (pthread_create(&out->thread, nullptr, video_thread, out) != 0)
		goto fail;

	// The running thread does not touch the cache yet: the semaphore starts at 0 and nobody can
	// post before the caller has the pointer. Allocating after the last step that can fail means
	// the failure path has no planes to free.
	init_cache(out);
	out->initialized = true;
	*video = out;
	return VIDEO_OUTPUT_SUCCESS;

fail:
	os_sem_destroy(out->update_semaphore);
	if (input_mutex)
		pthread_mutex_destroy(&out->input_mutex);
	if (data_mutex)
		pthread_mutex_destroy(&out->data_mutex);
	free_output(out);
	return VIDEO_OUTPUT_FAIL;
}

void video_output_close(video_t *video)
{
	if (!video)
		return;

	// Must come first: once the thread is joined, no delivery can be using the consumers or cache
	// planes freed below without a lock.
	video_output_stop(video);

	for (video_input *input : video->inputs)
		free_input(input);
	video->inputs.clear();

	for (size_t i = 0; i < video->info.cache_size; i++)
		bfree(video->cache[i].frame.data[0]);

	os_sem_destroy(video->update_semaphore);
	pthread_mutex_destroy(&video->data_mutex);
	pthread_mutex_destroy(&video->input_mutex);
	free_output(video);
}

bool video_output_connect(video_t *video, const struct video_scale_info *conversion,
			  void (*callback)(void *param, struct video_data *frame), void *param)
{
	if (!video)
		return log_null("video_output_connect", "video");
	if (!callback)
		return log_null("video_output_connect", "callback");

	/* The scaler is built before the lock that the video thread holds
	 * while it delivers; a duplicate throws it away. */
	auto *input = new video_input();
	input->callback = callback;
	input->param = param;

	if (conversion) {
		input->conversion = *conversion;
	} else {
		input->conversion.format = video->info.format;
		input->conversion.width = video->info.width;
		input->conversion.height = video->info.height;
	}
	if (input->conversion.width == 0)
		input->conversion.width = video->info.width;
	if (input->conversion.height == 0)
		input->conversion.height = video->info.height;

	if (!video_input_init(input, video)) {
		free_input(input);
		return false;
	}

	pthread_mutex_lock(&video->input_mutex);
	// Tested under the lock, so two threads connecting the same pair cannot both succeed.
	const bool success = find_input(video, callback, param) == video->inputs.end();
	if (success) {
		if (video->inputs.empty()) {
			// The first raw consumer starts a new count, unless texture encoders are already
			// counting.
			if (video->gpu_refs == 0)
				reset_frames(video);
			video->raw_active = true;
		}
		video->inputs.push_back(input);
	}
	pthread_mutex_unlock(&video->input_mutex);

	if (!success)
		free_input(input);
	return success;
}

// Once this returns, no later delivery reaches the consumer. A call from another thread first
// waits for a running delivery; a call from inside a callback takes the recursive mutex at once.
bool video_output_remove_input(video_t *video,
			       void (*callback)(void *param, struct video_data *frame), void *param)
{
	if (!video) {
		log_null("video_output_disconnect", "video");
		return false;
	}
	if (!callback)
		return false;

	pthread_mutex_lock(&video->input_mutex);

	auto it = find_input(video, callback, param);
	bool found = it != video->inputs.end();
	if (found) {
		video_input *input = *it;
		video->inputs.erase(it);

		// Seen as true only by a callback on the delivering thread, as others cannot hold the
		// mutex then. The consumer may be the one now running, with its scaled buffers in use, so
		// it is marked and freed after the walk.
		if (video->delivering) {
			input->removed = true;
			video->retired.push_back(input);
		} else {
			free_input(input);
		}

		if (video->inputs.empty()) {
			video->raw_active = false;
			// The last user of either kind writes the summary; remaining texture encoders leave
			// that to video_output_dec_texture_encoders.
			if (video->gpu_refs == 0)
				log_skipped(video);
		}
	}

	pthread_mutex_unlock(&video->input_mutex);
	return found;
}

void video_output_disconnect(video_t *video,
			     void (*callback)(void *param, struct video_data *frame), void *param)
{
	video_output_remove_input(video, callback, param);
}

bool video_output_active(const video_t *video)
{
	if (!video)
		return false;
	return video->raw_active;
}

const struct video_output_info *video_output_get_info(const video_t *video)
{
	if (!video) {
		log_null("video_output_get_info", "video");
		return nullptr;
	}
	return &video->info;
}

bool video_output_lock_frame(video_t *video, struct video_frame *frame, int count,
			     uint64_t timestamp)
{
	if (!video)
		return log_null("video_output_lock_frame", "video");
	if (!frame)
		return log_null("video_output_lock_frame", "frame");
	/* A count below one would never finish delivering. */
	if (count < 1)
		return false;

	bool locked = true;
	pthread_mutex_lock(&video->data_mutex);

	// All entries are pending, so the newest picture is repeated in place of the one that does not
	// fit, and the caller's frame is left untouched. With 3 entries pending and count 1 each, a
	// fourth frame makes the newest count 2, skipped 1.
	if (video->available_frames == 0) {
		cached_frame_info &newest = video->cache[video->last_added];
		newest.count += count;
		newest.skipped += count;
		locked = false;
	} else {
		// An empty ring reuses last_added, which already equals first_added; otherwise the entry
		// after the newest is taken.
		if (video->available_frames != video->info.cache_size) {
			if (++video->last_added == video->info.cache_size)
				video->last_added = 0;
		}

		cached_frame_info &cfi = video->cache[video->last_added];
		cfi.frame.timestamp = timestamp;
		cfi.count = count;
		cfi.skipped = 0;

		// Lends the entry's planes to the caller, who fills them without the mutex. The video
		// thread is not told of the entry until the unlock.
		for (size_t i = 0; i < MAX_AV_PLANES; i++) {
			frame->data[i] = cfi.frame.data[i];
			frame->linesize[i] = cfi.frame.linesize[i];
		}
		video->frame_locked = true;
	}

	pthread_mutex_unlock(&video->data_mutex);
	return locked;
}

void video_output_unlock_frame(video_t *video)
{
	if (!video) {
		log_null("video_output_unlock_frame", "video");
		return;
	}

	pthread_mutex_lock(&video->data_mutex);
	/* Without a locked frame there is nothing to publish: an unlock of its
	 * own would hand the thread an entry that never finishes. */
	if (video->frame_locked) {
		video->frame_locked = false;
		// The entry stops being free only here, before the post that lets the thread deliver it.
		video->available_frames--;
		os_sem_post(video->update_semaphore);
	}
	pthread_mutex_unlock(&video->data_mutex);
}

uint64_t video_output_get_frame_time(const video_t *video)
{
	if (!video) {
		log_null("video_output_get_frame_time", "video");
		return 0;
	}
	return video->frame_time;
}

// Joins the video thread, so it must not be called from a consumer callback. The output stays
// readable until it is closed.
void video_output_stop(video_t *video)
{
	if (!video)
		return;
	if (!video->initialized)
		return;

	// Makes a second call return early, as when video_output_close follows an explicit stop; a
	// thread may be joined only once.
	video->initialized = false;
	// Set before the post, so the woken thread finds it and leaves.
	video->stop = true;
	os_sem_post(video->update_semaphore);
	pthread_join(video->thread, nullptr);
}

bool video_output_stopped(video_t *video)
{
	if (!video)
		return true;
	return video->stop;
}

enum video_format video_output_get_format(const video_t *video)
{
	if (!video) {
		log_null("video_output_get_format", "video");
		return VIDEO_FORMAT_NONE;
	}
	return video->info.format;
}

uint32_t video_output_get_width(const video_t *video)
{
	if (!video) {
		log_null("video_output_get_width", "video");
		return 0;
	}
	return video->info.width;
}

uint32_t video_output_get_height(const video_t *video)
{
	if (!video) {
		log_null("video_output_get_height", "video");
		return 0;
	}
	return video->info.height;
}

double video_output_get_frame_rate(const video_t *video)
{
	if (!video) {
		log_null("video_output_get_frame_rate", "video");
		return 0.0;
	}
	return (double)video->info.fps_num / (double)video->info.fps_den;
}

uint32_t video_output_get_skipped_frames(const video_t *video)
{
	if (!video) {
		log_null("video_output_get_skipped_frames", "video");
		return 0;
	}
	return video->skipped_frames;
}

uint32_t video_output_get_total_frames(const video_t *video)
{
	if (!video) {
		log_null("video_output_get_total_frames", "video");
		return 0;
	}
	return video->total_frames;
}

void video_output_inc_texture_encoders(video_t *video)
{
	if (!video)
		return;
	// fetch_add returns the old value, so 0 means the first encoder; counts restart only if no raw
	// consumer is using them.
	if (video->gpu_refs.fetch_add(1) == 0 && !video->raw_active)
		reset_frames(video);
}

void video_output_dec_texture_encoders(video_t *video)
{
	if (!video)
		return;
	// An old value of 1 means the last encoder has left.
	if (video->gpu_refs.fetch_sub(1) == 1 && !video->raw_active)
		log_skipped(video);
}

void video_output_inc_texture_frames(video_t *video)
{
	if (video)
		video->total_frames.fetch_add(1);
}

void video_output_inc_texture_skipped_frames(video_t *video)
{
	if (video)
		video->skipped_frames.fetch_add(1);
}
