/* Moving media through an active encoder: raw frames and audio blocks in,
 * packets out to the receivers, and the counted packet buffers. */

#include "vek-internal.h"
#include "util/profiler.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

/* ------------------------------------------------------------------------- */
/* Packet buffers: a 32-bit count immediately before the data */

namespace
{

inline std::atomic_ref<int32_t> packet_refs(uint8_t *data)
{
	return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t *>(data - sizeof(int32_t)));
}

/* Room for size bytes behind a count of one; the caller owns the
 * reference. */
uint8_t *counted_buffer(size_t size)
{
	auto *buffer = static_cast<uint8_t *>(bmalloc(sizeof(int32_t) + size));
	const int32_t one = 1;
	memcpy(buffer, &one, sizeof(one));
	return buffer + sizeof(int32_t);
}

} // namespace

void vek_duplicate_encoder_packet(struct encoder_packet *dst, const struct encoder_packet *src)
{
	if (!CORE_PTR_VALID(dst) || !CORE_PTR_VALID(src))
		return;

	*dst = *src;
	dst->data = counted_buffer(src->size);
	if (src->size)
		memcpy(dst->data, src->data, src->size);
}

void vek_encoder_packet_ref(struct encoder_packet *dst, struct encoder_packet *src)
{
	if (!src || !dst)
		return;
	if (src->data)
		packet_refs(src->data).fetch_add(1);
	*dst = *src;
}

void vek_encoder_packet_release(struct encoder_packet *packet)
{
	if (!packet)
		return;
	if (packet->data && packet_refs(packet->data).fetch_sub(1) == 1)
		bfree(packet->data - sizeof(int32_t));
	memset(packet, 0, sizeof(*packet));
}

void vek_free_encoder_packet(struct encoder_packet *packet)
{
	vek_encoder_packet_release(packet);
}

/* ------------------------------------------------------------------------- */
/* Encoding */

namespace
{

const char *do_encode_name = "do_encode";
const char *receive_video_name = "receive_video";
const char *receive_audio_name = "receive_audio";
const char *buffer_audio_name = "buffer_audio";
const char *send_packet_name = "send_packet";

/* Frames of audio in a span of ns at the encoder's rate. */
size_t frames_in(const vek_encoder_t *encoder, uint64_t ns)
{
	return static_cast<size_t>(mul_div64(ns, encoder->samplerate, 1000000000ULL));
}

void send_first_video_packet(vek_encoder_t *encoder, struct encoder_callback *cb,
			     struct encoder_packet *packet)
{
	uint8_t *sei = nullptr;
	size_t sei_size = 0;

	/* Every receiver starts at a keyframe that carries the codec's SEI,
	 * so that a stream joined late decodes from its first frame. */
	if (!packet->keyframe)
		return;

	if (encoder->impl.get_sei_data &&
	    encoder->impl.get_sei_data(encoder->context.data, &sei, &sei_size) && sei && sei_size) {
		struct encoder_packet first = *packet;
		first.size = sei_size + packet->size;
		first.data = counted_buffer(first.size);
		memcpy(first.data, sei, sei_size);
		memcpy(first.data + sei_size, packet->data, packet->size);
		cb->new_packet(cb->param, &first);
		vek_encoder_packet_release(&first);
	} else {
		cb->new_packet(cb->param, packet);
	}
	cb->sent_first_packet = true;
}

/* Caller holds the callbacks lock. */
void send_packet(vek_encoder_t *encoder, struct encoder_callback *cb, struct encoder_packet *packet)
{
	if (encoder->info.type == VEK_ENCODER_VIDEO && !cb->sent_first_packet)
		send_first_video_packet(encoder, cb, packet);
	else
		cb->new_packet(cb->param, packet);
}

/* A released encoder whose receivers an encode failure dropped: freed on
 * the destroy queue once the outputs it fed have finished stopping, since
 * their end-capture threads still call into it. */
struct deferred_free {
	vek_encoder_t *encoder;
	std::vector<vek_output_t *> outputs;
};

void deferred_free_task(void *param)
{
	auto *task = static_cast<deferred_free *>(param);
	for (vek_output_t *output : task->outputs) {
		os_event_wait(output->stopping_event);
		vek_output_release(output);
	}
	encoder_free(task->encoder);
	delete task;
}

/* An encode failed: every output the encoder feeds is stopped and its kind
 * told with a null packet; the instance stays until the next initialise.
 * Runs on the encoding thread, inside the media layer's delivery. */
void encoder_fail(vek_encoder_t *encoder)
{
	blog(LOG_ERROR, "Error encoding with encoder '%s'", encoder->context.name);

	/* The outputs are stopped from a list of strong references rather
	 * than under the outputs lock: a stop may end in this encoder's
	 * release, which takes that lock. */
	std::vector<vek_output_t *> outputs;
	pthread_mutex_lock(&encoder->outputs_mutex);
	for (size_t i = 0; i < encoder->outputs.num; i++) {
		vek_output_t *output = vek_output_get_ref(encoder->outputs.array[i]);
		if (output)
			outputs.push_back(output);
	}
	pthread_mutex_unlock(&encoder->outputs_mutex);

	/* The receivers go before the outputs stop, so that their stops
	 * find nothing left to detach and the instance stays. The list, the
	 * media and the free are settled in one hold of the callbacks lock:
	 * a stop or a release elsewhere sees all of it or none. This thread
	 * holds the media layer's delivery lock already, so leaving the
	 * media takes no new lock. */
	pthread_mutex_lock(&encoder->callbacks_mutex);
	const bool had_callbacks = encoder->callbacks.num != 0;
	da_free(encoder->callbacks);
	encoder_disconnect_media(encoder, false);
	flag_set(&encoder->initialized, false);
	/* A release waiting for the last receiver would wait forever now. */
	const bool free_later = had_callbacks && flag_get(&encoder->destroy_on_stop);
	pthread_mutex_unlock(&encoder->callbacks_mutex);

	for (vek_output_t *output : outputs) {
		vek_output_force_stop(output);

		pthread_mutex_lock(&output->interleaved_mutex);
		if (output->info.encoded_packet && output->context.data)
			output->info.encoded_packet(output->context.data, nullptr);
		pthread_mutex_unlock(&output->interleaved_mutex);
	}

	if (free_later) {
		auto *task = new deferred_free{encoder, std::move(outputs)};
		vek_queue_task(VEK_TASK_DESTROY, deferred_free_task, task, false);
		return;
	}
	for (vek_output_t *output : outputs)
		vek_output_release(output);
}

} // namespace

bool encoder_encode_frame(vek_encoder_t *encoder, struct encoder_frame *frame)
{
	profile_start(do_encode_name);

	if (!encoder->profile_encoder_encode_name)
		encoder->profile_encoder_encode_name = profile_store_name(
		    vek_get_profiler_name_store(), "encode(%s)", encoder->context.name);

	struct encoder_packet packet = {};
	bool received = false;

	if (__atomic_exchange_n(&encoder->reconfigure_requested, false, __ATOMIC_SEQ_CST) &&
	    encoder->impl.update)
		encoder->impl.update(encoder->context.data, encoder->context.settings);

	packet.timebase_num = static_cast<int32_t>(encoder->timebase_num);
	packet.timebase_den = static_cast<int32_t>(encoder->timebase_den);
	packet.encoder = encoder;

	/* A kind with only the texture operation fed raw frames fails like an
	 * encode error rather than calling through null. */
	bool success = false;
	profile_start(encoder->profile_encoder_encode_name);
	if (encoder->impl.encode)
		success = encoder->impl.encode(encoder->context.data, frame, &packet, &received);
	profile_end(encoder->profile_encoder_encode_name);

	encoder_dispatch_packet(encoder, success, received, &packet);

	profile_end(do_encode_name);
	return success;
}

void encoder_dispatch_packet(vek_encoder_t *encoder, bool success, bool received,
			     struct encoder_packet *packet)
{
	if (!success) {
		encoder_fail(encoder);
		return;
	}
	if (!received)
		return;

	const int64_t den = packet->timebase_den ? packet->timebase_den : 1;
	if (!flag_get(&encoder->first_received)) {
		encoder->offset_usec = packet->dts * 1000000 / den;
		flag_set(&encoder->first_received, true);
	}

	packet->dts_usec = static_cast<int64_t>(encoder_start_ts(encoder) / 1000) +
			   packet->dts * 1000000 / den - encoder->offset_usec;
	packet->sys_dts_usec =
	    packet->dts_usec + static_cast<int64_t>(pause_get_offset(&encoder->pause) / 1000);

	pthread_mutex_lock(&encoder->callbacks_mutex);
	/* The receivers share one counted copy of the kind's data: each takes
	 * a reference of its own for what it keeps, and this one goes at the
	 * end. The receiver added last gets each packet first. A receiver may
	 * stop itself or others, so the index is checked against the list. */
	if (encoder->callbacks.num) {
		struct encoder_packet shared;
		vek_duplicate_encoder_packet(&shared, packet);
		for (size_t i = encoder->callbacks.num; i > 0; i--) {
			if (i > encoder->callbacks.num)
				continue;
			profile_start(send_packet_name);
			send_packet(encoder, &encoder->callbacks.array[i - 1], &shared);
			profile_end(send_packet_name);
		}
		vek_encoder_packet_release(&shared);
	}
	pthread_mutex_unlock(&encoder->callbacks_mutex);
}

/* ------------------------------------------------------------------------- */
/* Video: the video output thread of the encoder's mix */

void encoder_receive_video(void *param, struct video_data *frame)
{
	auto *encoder = static_cast<vek_encoder_t *>(param);
	vek_encoder_t *pair = encoder->paired_encoder;

	profile_start(receive_video_name);

	/* The video of a pair waits for its audio, so that the audio can
	 * start exactly at the first frame. */
	if (!flag_get(&encoder->first_received) && pair) {
		if (!flag_get(&pair->first_received) ||
		    encoder_first_raw_ts(pair) > frame->timestamp)
			goto out;
	}

	if (pause_check_frame(&encoder->pause, frame->timestamp))
		goto out;

	{
		struct encoder_frame enc_frame = {};
		for (size_t i = 0; i < MAX_AV_PLANES; i++) {
			enc_frame.data[i] = frame->data[i];
			enc_frame.linesize[i] = frame->linesize[i];
		}
		if (!encoder_start_ts(encoder))
			__atomic_store_n(&encoder->start_ts, frame->timestamp, __ATOMIC_SEQ_CST);
		enc_frame.frames = 1;
		enc_frame.pts = encoder->cur_pts;

		if (encoder_encode_frame(encoder, &enc_frame))
			encoder->cur_pts += encoder->timebase_num;
	}

out:
	profile_end(receive_video_name);
}

/* ------------------------------------------------------------------------- */
/* Audio: the audio thread */

namespace
{

void clear_audio(vek_encoder_t *encoder)
{
	for (size_t i = 0; i < encoder->planes && i < MAX_AV_PLANES; i++)
		if (encoder->audio_input_buffer[i].size)
			ring_buffer_pop_front(&encoder->audio_input_buffer[i], nullptr,
					      encoder->audio_input_buffer[i].size);
}

void push_audio(vek_encoder_t *encoder, const struct audio_data *data, size_t size, size_t offset)
{
	if (offset >= size)
		return;
	for (size_t i = 0; i < encoder->planes && i < MAX_AV_PLANES; i++)
		ring_buffer_push_back(&encoder->audio_input_buffer[i], data->data[i] + offset,
				      size - offset);
}

/* The video started after the audio that is already buffered: take it out
 * and append again from the video start on. */
void start_from_buffer(vek_encoder_t *encoder, uint64_t v_start_ts)
{
	const size_t size = encoder->audio_input_buffer[0].size;
	if (!size)
		return;

	struct audio_data buffered = {};
	std::vector<std::vector<uint8_t>> planes(encoder->planes);
	for (size_t i = 0; i < encoder->planes && i < MAX_AV_PLANES; i++) {
		struct ring_buffer &ring = encoder->audio_input_buffer[i];
		planes[i].resize(size);
		ring_buffer_pop_front(&ring, planes[i].data(), std::min(size, ring.size));
		buffered.data[i] = planes[i].data();
	}

	size_t offset = 0;
	const uint64_t first_raw = encoder_first_raw_ts(encoder);
	if (first_raw < v_start_ts)
		offset = frames_in(encoder, v_start_ts - first_raw) * encoder->blocksize;
	push_audio(encoder, &buffered, size, offset);
}

/* Returns true when there is audio to encode. */
bool buffer_audio(vek_encoder_t *encoder, const struct audio_data *data)
{
	profile_start(buffer_audio_name);

	const size_t size = static_cast<size_t>(data->frames) * encoder->blocksize;
	size_t offset = 0;
	bool ready = true;
	vek_encoder_t *pair = encoder->paired_encoder;

	if (!encoder_start_ts(encoder) && pair) {
		const uint64_t v_start_ts = encoder_start_ts(pair);
		const uint64_t end_ts =
		    data->timestamp + mul_div64(data->frames, 1000000000ULL,
						encoder->samplerate ? encoder->samplerate : 1);

		if (!v_start_ts || end_ts <= v_start_ts) {
			ready = false;
		} else {
			if (data->timestamp < v_start_ts) {
				offset = frames_in(encoder, v_start_ts - data->timestamp) *
					 encoder->blocksize;
				clear_audio(encoder);
			} else if (data->timestamp == v_start_ts) {
				clear_audio(encoder);
			}
			__atomic_store_n(&encoder->start_ts, v_start_ts, __ATOMIC_SEQ_CST);

			if (v_start_ts < data->timestamp)
				start_from_buffer(encoder, v_start_ts);
		}
	} else if (!encoder_start_ts(encoder)) {
		__atomic_store_n(&encoder->start_ts, data->timestamp, __ATOMIC_SEQ_CST);
	}

	push_audio(encoder, data, size, offset);

	profile_end(buffer_audio_name);
	return ready;
}

} // namespace

void encoder_receive_audio(void *param, size_t mix_idx, struct audio_data *in)
{
	UNUSED_PARAMETER(mix_idx);
	auto *encoder = static_cast<vek_encoder_t *>(param);
	struct audio_data data = *in;

	profile_start(receive_audio_name);

	if (!flag_get(&encoder->first_received)) {
		__atomic_store_n(&encoder->first_raw_ts, data.timestamp, __ATOMIC_SEQ_CST);
		flag_set(&encoder->first_received, true);
		clear_audio(encoder);
	}

	if (pause_check_audio(&encoder->pause, &data, encoder->samplerate, encoder->blocksize))
		goto out;

	if (!buffer_audio(encoder, &data))
		goto out;

	while (encoder->framesize_bytes &&
	       encoder->audio_input_buffer[0].size >= encoder->framesize_bytes) {
		struct encoder_frame frame = {};
		for (size_t i = 0; i < encoder->planes && i < MAX_AV_PLANES; i++) {
			ring_buffer_pop_front(&encoder->audio_input_buffer[i],
					      encoder->audio_output_buffer[i],
					      encoder->framesize_bytes);
			frame.data[i] = encoder->audio_output_buffer[i];
			frame.linesize[i] = static_cast<uint32_t>(encoder->framesize_bytes);
		}
		frame.frames = static_cast<uint32_t>(encoder->framesize);
		frame.pts = encoder->cur_pts;

		if (!encoder_encode_frame(encoder, &frame))
			break;
		encoder->cur_pts += encoder->framesize;
	}

out:
	profile_end(receive_audio_name);
}
