/* Raw media delivery: outputs without the encoded flag get converted frames
 * from a video output and audio regrouped into blocks of 1024 frames,
 * stamped from a running frame count per track. */

#include "vek-internal.h"

namespace
{

// The same constant sizes each row of the output's audio_data, so one plane of 4-byte samples
// fills a row exactly.
constexpr size_t block_frames = AUDIO_OUTPUT_FRAMES;

bool has_raw_audio2(const vek_output_t *output)
{
	return output->info.raw_audio2 != nullptr;
}

/* The lowest set track of the mask, 0 when none is set. */
size_t first_track(const vek_output_t *output)
{
	for (size_t i = 0; i < MAX_AUDIO_MIXES; i++)
		if (output->mixer_mask & (static_cast<size_t>(1) << i))
			return i;
	return 0;
}

// A kind with raw_audio2 is told the track of each block, so it gets each track set in its mask.
// The plain raw_audio callback carries no track, so it gets the lowest one only: mask 6 gives
// track 1, and an empty mask still gives track 0.
bool track_used(const vek_output_t *output, size_t track)
{
	if (has_raw_audio2(output))
		return (output->mixer_mask & (static_cast<size_t>(1) << track)) != 0;
	return track == first_track(output);
}

/* A set conversion with its zero size filled in; else the preferred size
 * when it differs from the video output's; else none (null). */
const struct video_scale_info *video_conversion(vek_output_t *output,
						struct video_scale_info *storage)
{
	// The sizes are filled in on the caller's copy; the stored conversion keeps its zeros, so they
	// are resolved anew at each connect.
	if (output->video_conversion_set) {
		*storage = output->video_conversion;
		if (!storage->width)
			storage->width = vek_output_get_width(output);
		if (!storage->height)
			storage->height = vek_output_get_height(output);
		return storage;
	}

	const struct video_output_info *voi = video_output_get_info(output->video);
	if (voi && output->scaled_width && output->scaled_height &&
	    (output->scaled_width != voi->width || output->scaled_height != voi->height)) {
		*storage = {};
		storage->format = voi->format;
		storage->width = output->scaled_width;
		storage->height = output->scaled_height;
		return storage;
	}
	return nullptr;
}

} // namespace

// Copies the conversion; output_raw_connect reads it when capture begins, so it has to be set
// before then.
void vek_output_set_video_conversion(vek_output_t *output,
				     const struct video_scale_info *conversion)
{
	if (!CORE_PTR_VALID(output) || !CORE_PTR_VALID(conversion))
		return;
	output->video_conversion = *conversion;
	output->video_conversion_set = true;
}

void vek_output_set_audio_conversion(vek_output_t *output,
				     const struct audio_convert_info *conversion)
{
	if (!CORE_PTR_VALID(output) || !CORE_PTR_VALID(conversion))
		return;
	output->audio_conversion = *conversion;
	output->audio_conversion_set = true;
}

/* Begin of data capture, before the consumers connect. */
void output_reset_raw_output(vek_output_t *output)
{
	// Up to a block per track can be left from the last capture and would otherwise be played
	// ahead of the new audio.
	for (auto &track : output->audio_buffer)
		for (struct ring_buffer &plane : track)
			ring_buffer_free(&plane);

	if (output->audio) {
		const struct audio_output_info *aoi = audio_output_get_info(output->audio);
		// Starts from the audio output's own format; a zero field in the set conversion keeps that
		// value.
		struct audio_convert_info conv = {aoi->samples_per_sec, aoi->format, aoi->speakers};
		if (output->audio_conversion_set) {
			const struct audio_convert_info &set = output->audio_conversion;
			if (set.samples_per_sec)
				conv.samples_per_sec = set.samples_per_sec;
			if (set.format)
				conv.format = set.format;
			if (set.speakers)
				conv.speakers = set.speakers;
		}
		output->sample_rate = conv.samples_per_sec;
		output->planes = get_audio_planes(conv.format, conv.speakers);
		// Bytes of one frame in one plane, the unit of every offset and length in the audio
		// callback.
		output->audio_size = get_audio_block_size(conv.format, conv.speakers);
	}
	// Block times are the start time plus this count, so both have to restart together.
	for (size_t &frames : output->total_audio_frames)
		frames = 0;

	output->audio_start_ts = 0;
	output->video_start_ts = 0;
	pause_reset(&output->pause);
}

void output_raw_video_callback(void *param, struct video_data *frame)
{
	auto *output = static_cast<vek_output_t *>(param);

	// Runs before the data_active test because it also records the frame's time, which the audio
	// callback needs to find its start.
	if (pause_check_frame(&output->pause, frame->timestamp))
		return;
	if (!flag_get(&output->data_active))
		return;
	if (output->info.raw_video)
		output->info.raw_video(output->context.data, frame);
	__atomic_add_fetch(&output->total_frames, 1, __ATOMIC_SEQ_CST);
}

void output_raw_audio_callback(void *param, size_t track, struct audio_data *in)
{
	auto *output = static_cast<vek_output_t *>(param);
	if (!flag_get(&output->data_active) || track >= MAX_AUDIO_MIXES)
		return;

	/* Audio starts at the latest video frame seen when it first came. */
	if (!output->video_start_ts) {
		// The video side writes this time under the pause lock. While it is 0 no frame has come
		// since the reset, and audio is dropped.
		pthread_mutex_lock(&output->pause.mutex);
		output->video_start_ts = output->pause.last_video_ts;
		pthread_mutex_unlock(&output->pause.mutex);
		if (!output->video_start_ts)
			return;
	}

	struct audio_data data = *in;
	if (data.timestamp < output->video_start_ts) {
		const uint64_t end_ts =
		    data.timestamp + mul_div64(data.frames, 1000000000ULL, output->sample_rate);
		if (end_ts <= output->video_start_ts)
			return;
		// Trims the part before the first video. At 48000 Hz, a block of 1024 frames that begins
		// 10 ms early loses 480 frames and keeps 544. Only the local copy's pointers move, not the
		// caller's.
		const uint64_t cutoff = mul_div64(output->video_start_ts - data.timestamp,
						  output->sample_rate, 1000000000ULL);
		data.timestamp = output->video_start_ts;
		for (size_t i = 0; i < output->planes; i++)
			data.data[i] += cutoff * output->audio_size;
		data.frames -= static_cast<uint32_t>(cutoff);
	}

	if (pause_check_audio(&output->pause, &data, output->sample_rate, output->audio_size))
		return;

	// Shared by all tracks and set once, after the pause check has moved the timestamp back. Later
	// input timestamps no longer affect block times.
	if (!output->audio_start_ts)
		output->audio_start_ts = data.timestamp;

	const size_t bytes = static_cast<size_t>(data.frames) * output->audio_size;
	for (size_t i = 0; i < output->planes; i++)
		ring_buffer_push_back(&output->audio_buffer[track][i], data.data[i], bytes);

	const size_t block_bytes = block_frames * output->audio_size;
	// Plane 0 stands for all planes, which receive equal byte counts. The comparison is strict:
	// exactly 1024 buffered frames wait for more input, and any remainder stays for the next call.
	while (output->audio_buffer[track][0].size > block_bytes) {
		struct audio_data block = {};
		for (size_t i = 0; i < output->planes; i++) {
			// One scratch area serves all tracks: the next block overwrites it, so the kind's
			// callback has to finish with the data before it returns.
			auto *plane = reinterpret_cast<uint8_t *>(output->audio_data[i]);
			ring_buffer_pop_front(&output->audio_buffer[track][i], plane, block_bytes);
			block.data[i] = plane;
		}
		block.frames = block_frames;
		// Computed from the total count, so rounding does not add up: at 48000 Hz the third block
		// lies 2048 frames, or 42666666 ns, after the start. Paused audio was never counted, so
		// the paused time is added back to keep step with the video frames, which are passed on
		// with their timestamps unchanged.
		block.timestamp = output->audio_start_ts +
				  mul_div64(output->total_audio_frames[track], 1000000000ULL,
					    output->sample_rate) +
				  pause_get_offset(&output->pause);
		output->total_audio_frames[track] += block_frames;

		if (has_raw_audio2(output))
			output->info.raw_audio2(output->context.data, track, &block);
		else if (output->info.raw_audio)
			output->info.raw_audio(output->context.data, &block);
	}
}

void output_raw_connect(vek_output_t *output, bool video, bool audio)
{
	if (video) {
		struct video_scale_info storage;
		raw_video_start(output->video, video_conversion(output, &storage),
				output_raw_video_callback, output);
	}
	if (audio) {
		const struct audio_convert_info *conv =
		    output->audio_conversion_set ? &output->audio_conversion : nullptr;
		output->raw_audio_tracks = 0;
		for (size_t track = 0; track < MAX_AUDIO_MIXES; track++) {
			if (!track_used(output, track))
				continue;
			audio_output_connect(output->audio, track, conv, output_raw_audio_callback,
					     output);
			// Remembered so that output_raw_disconnect undoes these connections and no others.
			output->raw_audio_tracks |= 1u << track;
		}
	}
}

/* Disconnects the tracks connected at begin: the mixer mask may have
 * changed since. */
void output_raw_disconnect(vek_output_t *output, bool video, bool audio)
{
	if (video)
		raw_video_stop(output->video, output_raw_video_callback, output);
	if (audio) {
		for (size_t track = 0; track < MAX_AUDIO_MIXES; track++)
			if (output->raw_audio_tracks & (1u << track))
				audio_output_disconnect(output->audio, track,
							output_raw_audio_callback, output);
		// A repeated call then finds no audio track left to disconnect.
		output->raw_audio_tracks = 0;
	}
}
