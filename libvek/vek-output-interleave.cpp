/* Packet interleaving of encoded outputs that capture video and audio: both
 * start together at a video keyframe with timestamps near zero, and the kind
 * gets the packets one at a time in decode-time order. */

#include "vek-internal.h"

namespace
{

using packet_list = decltype(vek_output::interleaved_packets);

bool is_video(const struct encoder_packet &packet)
{
	return packet.type == VEK_ENCODER_VIDEO;
}

/* Caller holds the interleave lock, as for everything below. */
void release_range(vek_output_t *output, size_t from, size_t to)
{
	for (size_t i = from; i < to; i++)
		vek_encoder_packet_release(&output->interleaved_packets.array[i]);
	if (to > from)
		da_erase_range(output->interleaved_packets, from, to);
}

/* The sent packets' slots go; the start-up steps below see only packets
 * still to send. */
void drop_sent(vek_output_t *output)
{
	if (output->interleaved_head)
		da_erase_range(output->interleaved_packets, 0, output->interleaved_head);
	output->interleaved_head = 0;
}

/* A video packet goes before audio of the same time; equal audio packets
 * keep their order of arrival. Packets come nearly in order, so the place
 * is looked for from the back. */
void insert_packet(vek_output_t *output, const struct encoder_packet *out)
{
	packet_list &list = output->interleaved_packets;
	size_t idx = list.num;
	while (idx > output->interleaved_head) {
		const struct encoder_packet &cur = list.array[idx - 1];
		if (cur.dts_usec < out->dts_usec ||
		    (!is_video(*out) && cur.dts_usec == out->dts_usec))
			break;
		idx--;
	}
	da_insert(list, idx, out);
}

void rebase(vek_output_t *output, struct encoder_packet *packet)
{
	const int64_t offset =
	    is_video(*packet) ? output->video_offset : output->audio_offsets[packet->track_idx];
	packet->dts -= offset;
	packet->pts -= offset;
	const int64_t den = packet->timebase_den ? packet->timebase_den : 1;
	packet->dts_usec = packet->dts * 1000000 / den;
}

void raise_highest(vek_output_t *output, const struct encoder_packet *packet)
{
	int64_t &highest = is_video(*packet) ? output->highest_video_ts : output->highest_audio_ts;
	if (packet->dts_usec > highest)
		highest = packet->dts_usec;
}

/* Leading packets older than a video packet that cannot start the stream. */
void discard_older(vek_output_t *output, int64_t dts_usec)
{
	packet_list &list = output->interleaved_packets;
	size_t count = 0;
	while (count < list.num && list.array[count].dts_usec < dts_usec)
		count++;
	release_range(output, 0, count);
}

struct first_packets {
	size_t video = DARRAY_INVALID;
	size_t audio[MAX_OUTPUT_AUDIO_ENCODERS];
};

/* Indexes of the first video packet and the first audio packet of each track
 * in use; false, with the flag of the missing kind cleared, when one is
 * missing. */
bool find_first_packets(vek_output_t *output, first_packets &first)
{
	const size_t tracks = output_audio_mix_count(output);
	for (size_t &idx : first.audio)
		idx = DARRAY_INVALID;
	first.video = DARRAY_INVALID;

	packet_list &list = output->interleaved_packets;
	for (size_t i = 0; i < list.num; i++) {
		const struct encoder_packet &p = list.array[i];
		if (is_video(p)) {
			if (first.video == DARRAY_INVALID)
				first.video = i;
		} else if (p.track_idx < tracks && first.audio[p.track_idx] == DARRAY_INVALID) {
			first.audio[p.track_idx] = i;
		}
	}

	if (first.video == DARRAY_INVALID) {
		output->received_video = false;
		return false;
	}
	for (size_t t = 0; t < tracks; t++) {
		if (first.audio[t] == DARRAY_INVALID) {
			output->received_audio = false;
			return false;
		}
	}
	return true;
}

/* Of the first video packet and the audio packet closest to it in time, the
 * earlier index. */
size_t interleave_start_index(vek_output_t *output)
{
	packet_list &list = output->interleaved_packets;
	size_t video_idx = DARRAY_INVALID;
	for (size_t i = 0; i < list.num; i++) {
		if (is_video(list.array[i])) {
			video_idx = i;
			break;
		}
	}
	if (video_idx == DARRAY_INVALID)
		return 0;

	const int64_t video_ts = list.array[video_idx].dts_usec;
	size_t audio_idx = DARRAY_INVALID;
	int64_t closest = INT64_MAX;
	for (size_t i = 0; i < list.num; i++) {
		const struct encoder_packet &p = list.array[i];
		if (is_video(p))
			continue;
		const int64_t diff =
		    p.dts_usec > video_ts ? p.dts_usec - video_ts : video_ts - p.dts_usec;
		if (diff < closest) {
			closest = diff;
			audio_idx = i;
		}
	}
	return audio_idx < video_idx ? audio_idx : video_idx;
}

/* After the first pruning the stream must still begin at a keyframe: leading
 * video up to the next keyframe goes, with the audio older than it; with no
 * keyframe buffered the video waits for the next one. */
bool start_at_keyframe(vek_output_t *output)
{
	packet_list &list = output->interleaved_packets;
	size_t key = DARRAY_INVALID;
	for (size_t i = 0; i < list.num; i++) {
		if (is_video(list.array[i]) && list.array[i].keyframe) {
			key = i;
			break;
		}
	}

	const int64_t key_ts = key == DARRAY_INVALID ? INT64_MAX : list.array[key].dts_usec;
	size_t kept = 0;
	for (size_t i = 0; i < list.num; i++) {
		struct encoder_packet &p = list.array[i];
		const bool before_key = key == DARRAY_INVALID || i < key;
		if (before_key && (is_video(p) || p.dts_usec < key_ts)) {
			vek_encoder_packet_release(&p);
			continue;
		}
		list.array[kept++] = p;
	}
	list.num = kept;

	if (key == DARRAY_INVALID) {
		output->received_video = false;
		return false;
	}
	return true;
}

bool prune_packets(vek_output_t *output)
{
	packet_list &list = output->interleaved_packets;

	size_t video = DARRAY_INVALID;
	for (size_t i = 0; i < list.num; i++) {
		if (is_video(list.array[i])) {
			video = i;
			break;
		}
	}
	if (video == DARRAY_INVALID) {
		output->received_video = false;
		return false;
	}

	const struct encoder_packet &vp = list.array[video];
	const int64_t den = vp.timebase_den ? vp.timebase_den : 1;
	const int64_t frame_duration = static_cast<int64_t>(vp.timebase_num) * 1000000 / den;

	const size_t tracks = output_audio_mix_count(output);
	size_t highest = video;
	int64_t diff = 0;
	for (size_t t = 0; t < tracks; t++) {
		size_t audio = DARRAY_INVALID;
		for (size_t i = 0; i < list.num; i++) {
			const struct encoder_packet &p = list.array[i];
			if (!is_video(p) && p.track_idx == t) {
				audio = i;
				break;
			}
		}
		if (audio == DARRAY_INVALID) {
			output->received_audio = false;
			return false;
		}
		if (audio > highest)
			highest = audio;
		diff = list.array[audio].dts_usec - list.array[video].dts_usec;
	}

	if (diff > frame_duration) {
		release_range(output, 0, highest + 1);
		return start_at_keyframe(output);
	}

	release_range(output, 0, interleave_start_index(output));
	return true;
}

bool initialize_interleaving(vek_output_t *output)
{
	first_packets first;
	if (!find_first_packets(output, first))
		return false;

	packet_list &list = output->interleaved_packets;
	const size_t tracks = output_audio_mix_count(output);
	const int64_t video_ts = list.array[first.video].dts_usec;

	/* every track needs audio at or after the first video packet */
	for (size_t t = 0; t < tracks; t++) {
		size_t last = DARRAY_INVALID;
		for (size_t i = list.num; i > 0; i--) {
			const struct encoder_packet &p = list.array[i - 1];
			if (!is_video(p) && p.track_idx == t) {
				last = i - 1;
				break;
			}
		}
		if (last == DARRAY_INVALID || list.array[last].dts_usec < video_ts) {
			output->received_audio = false;
			return false;
		}
	}

	const size_t start = interleave_start_index(output);
	if (start) {
		release_range(output, 0, start);
		if (!find_first_packets(output, first))
			return false;
	}

	output->video_offset = list.array[first.video].pts;
	for (size_t t = 0; t < tracks; t++)
		output->audio_offsets[t] = list.array[first.audio[t]].dts;

	output->highest_audio_ts -= list.array[first.audio[0]].dts_usec;
	output->highest_video_ts -= list.array[first.video].dts_usec;

	for (size_t i = 0; i < list.num; i++)
		rebase(output, &list.array[i]);
	return true;
}

void resort_packets(vek_output_t *output)
{
	packet_list old = {};
	da_move(old, output->interleaved_packets);
	for (size_t i = 0; i < old.num; i++)
		insert_packet(output, &old.array[i]);
	da_free(old);
}

/* At most one packet a call, and none before the other kind has a later
 * one. */
void send_interleaved(vek_output_t *output)
{
	packet_list &list = output->interleaved_packets;
	size_t &head = output->interleaved_head;
	if (head == list.num)
		return;

	struct encoder_packet out = list.array[head];
	if (is_video(out) ? out.dts_usec >= output->highest_audio_ts
			  : out.dts_usec >= output->highest_video_ts)
		return;

	/* The slot is cleared rather than erased: the list moves up only when
	 * it is empty or half of it is sent. */
	memset(&list.array[head], 0, sizeof(list.array[head]));
	head++;
	if (head == list.num) {
		list.num = 0;
		head = 0;
	} else if (head >= 16 && head * 2 >= list.num) {
		drop_sent(output);
	}

	/* after the end of capture nothing more reaches the kind or counts */
	if (!flag_get(&output->data_active)) {
		vek_encoder_packet_release(&out);
		return;
	}

	if (is_video(out)) {
		__atomic_add_fetch(&output->total_frames, 1, __ATOMIC_SEQ_CST);
		pthread_mutex_lock(&output->caption_mutex);
		output_caption_insert(output, &out);
		pthread_mutex_unlock(&output->caption_mutex);
	}

	if (output->info.encoded_packet)
		output->info.encoded_packet(output->context.data, &out);
	vek_encoder_packet_release(&out);
}

} // namespace

/* Caller holds the interleave lock. */
void output_reset_packets(vek_output_t *output)
{
	release_range(output, 0, output->interleaved_packets.num);
	output->interleaved_head = 0;

	output->received_video = false;
	output->received_audio = false;
	output->highest_audio_ts = 0;
	output->highest_video_ts = 0;
	output->video_offset = 0;
	for (int64_t &offset : output->audio_offsets)
		offset = 0;
}

/* At destruction: nothing else touches the output any more. */
void output_free_packets(vek_output_t *output)
{
	release_range(output, 0, output->interleaved_packets.num);
	da_free(output->interleaved_packets);
	output->interleaved_head = 0;
}

/* The packet callback of outputs capturing video and audio; the encoding
 * threads. The packet's data is a counted buffer (the encoder's one copy,
 * shared by every output it feeds): without a delay the caller keeps its
 * reference and the list takes one of its own; with a delay active the
 * packet is the delay path's reference, whose ownership passes here. */
void output_interleave_packet(void *param, struct encoder_packet *packet)
{
	auto *output = static_cast<vek_output_t *>(param);
	if (!flag_get(&output->active)) {
		/* a stop can land between the delay's pop and here */
		if (delay_active(output))
			vek_encoder_packet_release(packet);
		return;
	}

	if (packet->type == VEK_ENCODER_AUDIO)
		packet->track_idx = output_track_of(output, packet->encoder);

	pthread_mutex_lock(&output->interleaved_mutex);
	if (!output->received_audio || !output->received_video)
		drop_sent(output);

	/* Nothing older than a video packet that cannot start the stream is
	 * kept. */
	if (!output->received_video && is_video(*packet) && !packet->keyframe) {
		discard_older(output, packet->dts_usec);
		pthread_mutex_unlock(&output->interleaved_mutex);
		if (delay_active(output))
			vek_encoder_packet_release(packet);
		return;
	}

	const bool started = output->received_audio && output->received_video;

	struct encoder_packet out;
	if (delay_active(output))
		out = *packet;
	else
		vek_encoder_packet_ref(&out, packet);

	if (started)
		rebase(output, &out);
	else if (is_video(out))
		output->received_video = true;
	else
		output->received_audio = true;

	insert_packet(output, &out);
	raise_highest(output, &out);

	if (output->received_audio && output->received_video) {
		if (!started) {
			if (prune_packets(output) && initialize_interleaving(output)) {
				resort_packets(output);
				send_interleaved(output);
			}
		} else {
			send_interleaved(output);
		}
	}

	pthread_mutex_unlock(&output->interleaved_mutex);
}
