/* The texture encode path of the main mix: the graphics thread hands each
 * converted NV12 or P010 frame over as a shared texture pair to an encode
 * thread of its own, which passes the texture's handle to every texture
 * encoder in turn. Ownership of a texture moves by keyed-mutex keys. */

#include "vek-internal.h"
#include "vek-output-internal.h"
#include "util/platform.h"
#include "util/threading.h"

#include <vector>

namespace
{

const size_t tex_frame_size = sizeof(struct vek_tex_frame);

struct vek_core_video_mix *gpu_main_mix()
{
	if (!vek)
		return nullptr;
	pthread_mutex_lock(&vek->video.mixes_mutex);
	struct vek_core_video_mix *mix = vek->video.main_mix;
	pthread_mutex_unlock(&vek->video.mixes_mutex);
	return mix;
}

/* A wait on a keyed mutex that does not time out. */
const uint32_t wait_infinite = UINT32_MAX;

bool thread_initialized(const struct vek_core_video_mix *mix)
{
	return __atomic_load_n(&mix->gpu_encode_thread_initialized, __ATOMIC_SEQ_CST);
}

bool on_encode_thread(const struct vek_core_video_mix *mix)
{
	return thread_initialized(mix) && pthread_equal(pthread_self(), mix->gpu_encode_thread);
}

/* Encode thread: whether the encoder takes this frame. The video of a pair
 * waits for its audio, as on the raw path; paused time is dropped. */
bool encoder_takes_texture(vek_encoder_t *encoder, uint64_t timestamp)
{
	vek_encoder_t *pair = encoder->paired_encoder;
	if (!flag_get(&encoder->first_received) && pair &&
	    (!flag_get(&pair->first_received) || encoder_first_raw_ts(pair) > timestamp))
		return false;
	return !pause_check_frame(&encoder->pause, timestamp);
}

/* Encode thread, without the mutex. The encoder acquires the texture with
 * lock_key and releases it with *next_key. */
void encode_texture_frame(vek_encoder_t *encoder, uint32_t handle, uint64_t timestamp,
			  uint64_t lock_key, uint64_t *next_key)
{
	struct encoder_packet packet = {};
	bool received = false;

	packet.timebase_num = static_cast<int32_t>(encoder->timebase_num);
	packet.timebase_den = static_cast<int32_t>(encoder->timebase_den);
	packet.encoder = encoder;

	if (__atomic_exchange_n(&encoder->reconfigure_requested, false, __ATOMIC_SEQ_CST) &&
	    encoder->impl.update)
		encoder->impl.update(encoder->context.data, encoder->context.settings);
	if (!encoder_start_ts(encoder))
		__atomic_store_n(&encoder->start_ts, timestamp, __ATOMIC_SEQ_CST);

	/* A kind without the texture operation fails like an encode error. */
	bool success = false;
	if (encoder->impl.encode_texture)
		success =
		    encoder->impl.encode_texture(encoder->context.data, handle, encoder->cur_pts,
						 lock_key, next_key, &packet, &received);
	encoder_dispatch_packet(encoder, success, received, &packet);
}

void *gpu_encode_thread_main(void *param)
{
	auto *mix = static_cast<struct vek_core_video_mix *>(param);
	const uint64_t interval = video_output_get_frame_time(mix->video);
	int wait_frames = 1;
	std::vector<vek_encoder_t *> encoders;

	os_set_thread_name("vek gpu encode thread");

	while (os_sem_wait(mix->gpu_encode_semaphore) == 0) {
		if (__atomic_load_n(&mix->gpu_encode_stop, __ATOMIC_SEQ_CST))
			break;
		/* One frame of wait, so the encoder is never starved by the
		 * graphics thread catching up. */
		if (wait_frames > 0) {
			wait_frames--;
			continue;
		}

		os_event_reset(mix->gpu_encode_inactive);

		struct vek_tex_frame tf;
		pthread_mutex_lock(&mix->gpu_encoder_mutex);
		if (mix->gpu_encoder_queue.size < tex_frame_size) {
			pthread_mutex_unlock(&mix->gpu_encoder_mutex);
			os_event_signal(mix->gpu_encode_inactive);
			continue;
		}
		ring_buffer_pop_front(&mix->gpu_encoder_queue, &tf, tex_frame_size);
		const uint64_t timestamp = tf.timestamp;
		uint64_t lock_key = tf.lock_key;
		uint64_t next_key = lock_key;
		video_output_inc_texture_frames(mix->video);
		for (size_t i = 0; i < mix->gpu_encoders.num; i++) {
			vek_encoder_t *encoder = vek_encoder_get_ref(mix->gpu_encoders.array[i]);
			if (encoder)
				encoders.push_back(encoder);
		}
		pthread_mutex_unlock(&mix->gpu_encoder_mutex);

		/* Each encoder releases with the key the next one acquires
		 * with; the last releases with 0 for the graphics side. A
		 * skipped encoder leaves the keys as they are. */
		for (size_t i = 0; i < encoders.size(); i++) {
			vek_encoder_t *encoder = encoders[i];
			if (!encoder_takes_texture(encoder, timestamp))
				continue;
			next_key = i + 1 == encoders.size() ? 0 : next_key + 1;
			encode_texture_frame(encoder, tf.handle, timestamp, lock_key, &next_key);
			lock_key = next_key;
			encoder->cur_pts += encoder->timebase_num;
		}

		pthread_mutex_lock(&mix->gpu_encoder_mutex);
		tf.lock_key = next_key;
		if (--tf.count > 0) {
			/* A repeat: encoded again at the next wake-up. */
			tf.timestamp += interval;
			ring_buffer_push_front(&mix->gpu_encoder_queue, &tf, tex_frame_size);
			video_output_inc_texture_skipped_frames(mix->video);
		} else {
			ring_buffer_push_back(&mix->gpu_encoder_avail_queue, &tf, tex_frame_size);
		}
		pthread_mutex_unlock(&mix->gpu_encoder_mutex);

		os_event_signal(mix->gpu_encode_inactive);
		for (vek_encoder_t *encoder : encoders)
			vek_encoder_release(encoder);
		encoders.clear();
	}
	return nullptr;
}

void destroy_tex_pair(struct vek_tex_frame &tf)
{
	if (tf.tex)
		gs_texture_destroy(tf.tex);
	if (tf.tex_uv)
		gs_texture_destroy(tf.tex_uv);
	tf.tex = tf.tex_uv = nullptr;
}

/* Inside graphics, under gpu_encoder_mutex, with the thread not running. */
void gpu_encoding_free(struct vek_core_video_mix *mix)
{
	if (mix->gpu_encode_semaphore)
		os_sem_destroy(mix->gpu_encode_semaphore);
	if (mix->gpu_encode_inactive)
		os_event_destroy(mix->gpu_encode_inactive);
	mix->gpu_encode_semaphore = nullptr;
	mix->gpu_encode_inactive = nullptr;

	for (struct ring_buffer *queue : {&mix->gpu_encoder_queue, &mix->gpu_encoder_avail_queue}) {
		struct vek_tex_frame tf;
		while (queue->size >= tex_frame_size) {
			ring_buffer_pop_front(queue, &tf, tex_frame_size);
			destroy_tex_pair(tf);
		}
		ring_buffer_free(queue);
	}
}

/* Inside graphics, under gpu_encoder_mutex. */
bool gpu_encoding_init(struct vek_core_video_mix *mix)
{
	const struct video_output_info *info = video_output_get_info(mix->video);
	const bool p010 = info->format == VIDEO_FORMAT_P010;
	const uint32_t flags = GS_RENDER_TARGET | GS_SHARED_KM_TEX;

	__atomic_store_n(&mix->gpu_encode_stop, false, __ATOMIC_SEQ_CST);

	for (size_t i = 0; i < NUM_ENCODE_TEXTURES; i++) {
		struct vek_tex_frame tf = {};
		const bool made = p010 ? gs_texture_create_p010(&tf.tex, &tf.tex_uv, info->width,
								info->height, flags)
				       : gs_texture_create_nv12(&tf.tex, &tf.tex_uv, info->width,
								info->height, flags);
		if (!made) {
			destroy_tex_pair(tf);
			return false;
		}
		tf.handle = gs_texture_get_shared_handle(tf.tex);
		ring_buffer_push_back(&mix->gpu_encoder_avail_queue, &tf, tex_frame_size);
	}

	if (os_sem_init(&mix->gpu_encode_semaphore, 0) != 0)
		return false;
	if (os_event_init(&mix->gpu_encode_inactive, OS_EVENT_TYPE_MANUAL) != 0)
		return false;
	if (pthread_create(&mix->gpu_encode_thread, nullptr, gpu_encode_thread_main, mix) != 0)
		return false;

	os_event_signal(mix->gpu_encode_inactive);
	__atomic_store_n(&mix->gpu_encode_thread_initialized, true, __ATOMIC_SEQ_CST);
	return true;
}

/* Inside graphics, without gpu_encoder_mutex (the thread takes it); not on
 * the encode thread. Every caller holds graphics, so the join and the
 * freeing are not raced by another attach or detach. */
void gpu_encode_thread_stop(struct vek_core_video_mix *mix)
{
	if (!thread_initialized(mix))
		return;
	__atomic_store_n(&mix->gpu_encode_stop, true, __ATOMIC_SEQ_CST);
	os_sem_post(mix->gpu_encode_semaphore);
	pthread_join(mix->gpu_encode_thread, nullptr);
	__atomic_store_n(&mix->gpu_encode_thread_initialized, false, __ATOMIC_SEQ_CST);
}

/* Inside graphics, without gpu_encoder_mutex: stops the thread and frees the
 * textures once no encoder is attached any more. */
void gpu_encoding_stop_if_idle(struct vek_core_video_mix *mix)
{
	pthread_mutex_lock(&mix->gpu_encoder_mutex);
	const bool idle = mix->gpu_encoders.num == 0;
	pthread_mutex_unlock(&mix->gpu_encoder_mutex);
	if (!idle)
		return;

	gpu_encode_thread_stop(mix);
	pthread_mutex_lock(&mix->gpu_encoder_mutex);
	gpu_encoding_free(mix);
	pthread_mutex_unlock(&mix->gpu_encoder_mutex);
}

/* A detach from the encode thread itself (an encode failure stops its
 * encoder there) cannot join that thread: the stop runs as a task. */
void gpu_encoding_stop_task(void *param)
{
	auto *mix = static_cast<struct vek_core_video_mix *>(param);
	if (gpu_main_mix() != mix)
		return;
	vek_enter_graphics();
	gpu_encoding_stop_if_idle(mix);
	vek_leave_graphics();
}

} // namespace

/* Graphics thread, inside graphics; takes gpu_encoder_mutex. A frame that
 * stands for several intervals (count) is queued once and repeated. */
void queue_gpu_frames(struct vek_core_video_mix *mix, bool raw_active,
		      const struct vek_vframe_info *vframe_info)
{
	int count = vframe_info->count;

	pthread_mutex_lock(&mix->gpu_encoder_mutex);
	for (;;) {
		struct vek_tex_frame tf;
		const bool duplicate = mix->gpu_encoder_avail_queue.size < tex_frame_size ||
				       (mix->gpu_encoder_queue.size >= tex_frame_size && count > 1);

		if (duplicate) {
			/* Texture encoding is stopping when nothing is queued
			 * either. */
			if (mix->gpu_encoder_queue.size < tex_frame_size)
				break;
			ring_buffer_peek_back(&mix->gpu_encoder_queue, &tf, tex_frame_size);
			ring_buffer_pop_back(&mix->gpu_encoder_queue, tex_frame_size);
			tf.count++;
			ring_buffer_push_back(&mix->gpu_encoder_queue, &tf, tex_frame_size);
		} else {
			ring_buffer_pop_front(&mix->gpu_encoder_avail_queue, &tf, tex_frame_size);
			if (tf.released) {
				gs_texture_acquire_sync(tf.tex, tf.lock_key, wait_infinite);
				tf.released = false;
			}

			/* Raw frames read the mix's texture and a repeated
			 * frame is read again: those need a copy. */
			if (raw_active || count > 1) {
				gs_copy_texture(tf.tex, mix->convert_textures_encode[0]);
			} else {
				gs_texture_t *tex = mix->convert_textures_encode[0];
				gs_texture_t *tex_uv = mix->convert_textures_encode[1];
				mix->convert_textures_encode[0] = tf.tex;
				mix->convert_textures_encode[1] = tf.tex_uv;
				tf.tex = tex;
				tf.tex_uv = tex_uv;
			}

			tf.count = 1;
			tf.timestamp = vframe_info->timestamp;
			tf.released = true;
			tf.handle = gs_texture_get_shared_handle(tf.tex);
			gs_texture_release_sync(tf.tex, ++tf.lock_key);
			ring_buffer_push_back(&mix->gpu_encoder_queue, &tf, tex_frame_size);
		}

		os_sem_post(mix->gpu_encode_semaphore);
		if (count-- <= 1)
			break;
	}
	pthread_mutex_unlock(&mix->gpu_encoder_mutex);
}

/* Graphics thread, inside graphics: the frame time of this frame, when the
 * conversion ran for it. */
void output_gpu_encoders(struct vek_core_video_mix *mix, bool raw_active)
{
	struct vek_vframe_info info;
	if (!mix->texture_converted || mix->vframe_info_buffer_gpu.size < sizeof(info))
		return;
	ring_buffer_pop_front(&mix->vframe_info_buffer_gpu, &info, sizeof(info));
	queue_gpu_frames(mix, raw_active, &info);
}

/* Encoder start, under the encoder's init lock. */
bool encoder_gpu_path_start(vek_encoder_t *encoder)
{
	struct vek_core_video_mix *mix = gpu_main_mix();
	if (!mix)
		return false;

	vek_enter_graphics();
	/* A detach on the encode thread may have left the stop to a task
	 * that has not run yet. */
	gpu_encoding_stop_if_idle(mix);

	pthread_mutex_lock(&mix->gpu_encoder_mutex);
	if (mix->gpu_encoders.num == 0 && !gpu_encoding_init(mix)) {
		pthread_mutex_unlock(&mix->gpu_encoder_mutex);
		/* The thread may exist when only a later step failed. */
		gpu_encode_thread_stop(mix);
		pthread_mutex_lock(&mix->gpu_encoder_mutex);
		gpu_encoding_free(mix);
		pthread_mutex_unlock(&mix->gpu_encoder_mutex);
		vek_leave_graphics();
		return false;
	}
	da_push_back(mix->gpu_encoders, &encoder);
	pthread_mutex_unlock(&mix->gpu_encoder_mutex);
	vek_leave_graphics();

	__atomic_add_fetch(&mix->gpu_encoder_active, 1, __ATOMIC_SEQ_CST);
	video_output_inc_texture_encoders(mix->video);
	return true;
}

/* Encoder stop, under the encoder's init lock; only for an encoder whose
 * start attached it. */
void encoder_gpu_path_stop(vek_encoder_t *encoder)
{
	struct vek_core_video_mix *mix = gpu_main_mix();
	if (!mix)
		return;

	__atomic_sub_fetch(&mix->gpu_encoder_active, 1, __ATOMIC_SEQ_CST);
	video_output_dec_texture_encoders(mix->video);

	pthread_mutex_lock(&mix->gpu_encoder_mutex);
	da_erase_item(mix->gpu_encoders, &encoder);
	const bool remain = mix->gpu_encoders.num != 0;
	const bool self = on_encode_thread(mix);
	pthread_mutex_unlock(&mix->gpu_encoder_mutex);

	if (self) {
		if (!remain)
			vek_queue_task(VEK_TASK_DESTROY, gpu_encoding_stop_task, mix, false);
		return;
	}

	/* The encode thread may be calling this encoder right now. */
	os_event_wait(mix->gpu_encode_inactive);
	if (remain)
		return;

	vek_enter_graphics();
	gpu_encoding_stop_if_idle(mix);
	vek_leave_graphics();
}

/* Video reset or shut-down, inside graphics: a stop left to a task that
 * never ran still ends the thread before the mix goes. */
void gpu_encoding_release(struct vek_core_video_mix *mix)
{
	gpu_encode_thread_stop(mix);
	pthread_mutex_lock(&mix->gpu_encoder_mutex);
	gpu_encoding_free(mix);
	pthread_mutex_unlock(&mix->gpu_encoder_mutex);
}
