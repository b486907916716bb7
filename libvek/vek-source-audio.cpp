/* Audio that sources push from their own threads: conversion to the core's
 * format, balance and mono folding, audio filters, placement by timestamp
 * in the per-channel input rings and the capture callbacks. */

#include "vek-internal.h"
#include "util/atomic.hpp"
#include "util/platform.h"
#include "vek-audio-time.hpp"

#include <cinttypes>
#include <cmath>

namespace
{

// Two seconds: beyond this a timestamp counts as a jump, and within it of the system clock as
// already being on that clock.
constexpr uint64_t max_audio_ts_jump = 2000000000ULL;
// 70 ms: deviations below this are treated as jitter and the block is joined to the one before it.
constexpr uint64_t ts_smoothing_threshold = 70000000ULL;
/* 1000 ticks of float samples per channel */
constexpr size_t max_input_size = 1000 * AUDIO_OUTPUT_FRAMES * sizeof(float);

bool same_format(const struct resample_info &a, const struct resample_info &b)
{
	return a.samples_per_sec == b.samples_per_sec && a.format == b.format &&
	       a.speakers == b.speakers;
}

/* Resampler for the block's format; pushing thread, audio mutex not
 * needed (one stream per source). */
void update_resampler(vek_source_t *source, const struct vek_source_audio *audio,
		      const struct resample_info &core)
{
	// Compared with the previous block's format, so a resampler is built only when the format
	// changes and keeps its state between blocks otherwise.
	const struct resample_info in = {audio->samples_per_sec, audio->format, audio->speakers};
	if (same_format(in, source->sample_info))
		return;

	// Noted even if creation fails below. Later blocks of this format then return early and are
	// dropped through audio_failed, without a new attempt for each one.
	source->sample_info = in;
	audio_resampler_destroy(source->resampler);
	source->resampler = nullptr;
	source->resample_offset = 0;

	// A null resampler together with audio_failed false tells convert_audio to copy the planes as
	// they are.
	if (same_format(in, core)) {
		source->audio_failed = false;
		return;
	}
	source->resampler = audio_resampler_create(&core, &in);
	source->audio_failed = source->resampler == nullptr;
	if (source->audio_failed)
		blog(LOG_ERROR, "creation of resampler failed");
}

/* Copies the converted planes into audio_data, growing its planes. */
void copy_converted(vek_source_t *source, uint8_t *const planes[], uint32_t frames,
		    uint64_t timestamp, size_t channels)
{
	const size_t size = (size_t)frames * sizeof(float);
	// The planes only grow: 1024 frames need 4096 bytes, and a following block of 480 frames
	// reuses them. Old contents need not be kept, as the new block overwrites them.
	if (size > source->audio_storage_size) {
		// All planes are freed, not just the first channels, so those beyond the core's channel
		// count end up null.
		for (size_t ch = 0; ch < MAX_AUDIO_CHANNELS; ch++) {
			bfree(source->audio_data.data[ch]);
			source->audio_data.data[ch] = nullptr;
		}
		for (size_t ch = 0; ch < channels; ch++)
			source->audio_data.data[ch] = static_cast<uint8_t *>(bmalloc(size));
		source->audio_storage_size = size;
	}
	for (size_t ch = 0; ch < channels; ch++)
		if (planes[ch] && size)
			memcpy(source->audio_data.data[ch], planes[ch], size);
	source->audio_data.frames = frames;
	source->audio_data.timestamp = timestamp;
}

void apply_balance(vek_source_t *source, enum speaker_layout block_layout,
		   enum speaker_layout core_layout)
{
	const float balance = atomic_of(source->balance).load();
	// The test is on the block's own layout, so only stereo input is balanced, even when the core
	// has more channels. Around the centre the samples stay untouched rather than being scaled by
	// about 0.707.
	if (core_layout == SPEAKERS_MONO || block_layout != SPEAKERS_STEREO ||
	    (balance >= 0.49f && balance <= 0.51f))
		return;

	auto *left = reinterpret_cast<float *>(source->audio_data.data[0]);
	auto *right = reinterpret_cast<float *>(source->audio_data.data[1]);
	// The two gains' squares add up to 1, which keeps the power constant. A balance of 0 gives 1
	// and 0; a balance of 0.25 gives about 0.92 left and 0.38 right.
	const float left_gain = sinf((1.0f - balance) * (float)M_PI_2);
	const float right_gain = sinf(balance * (float)M_PI_2);
	for (uint32_t i = 0; i < source->audio_data.frames; i++) {
		left[i] *= left_gain;
		right[i] *= right_gain;
	}
}

void fold_to_mono(vek_source_t *source, size_t channels)
{
	if (channels < 2 || !(source->flags & VEK_SOURCE_FLAG_FORCE_MONO))
		return;

	auto *first = reinterpret_cast<float *>(source->audio_data.data[0]);
	for (uint32_t i = 0; i < source->audio_data.frames; i++) {
		float sum = 0.0f;
		for (size_t ch = 0; ch < channels; ch++)
			sum += reinterpret_cast<float *>(source->audio_data.data[ch])[i];
		// Averaged, so the sum cannot exceed the loudest channel: 0.8 and 0.2 become 0.5. Writing
		// into the first plane is fine because sample i of every channel has been read by now.
		first[i] = sum / (float)channels;
	}
	for (size_t ch = 1; ch < channels; ch++)
		memcpy(source->audio_data.data[ch], first,
		       source->audio_data.frames * sizeof(float));
}

/* Converts the block into audio_data; false when it is dropped. */
bool convert_audio(vek_source_t *source, const struct vek_source_audio *audio)
{
	struct resample_info core;
	// While the core has no audio output there is no format to convert to, and the block is
	// dropped.
	if (!core_audio_format(&core))
		return false;

	update_resampler(source, audio, core);
	if (source->audio_failed)
		return false;

	const size_t channels = get_audio_channels(core.speakers);
	if (source->resampler) {
		uint8_t *output[MAX_AV_PLANES] = {};
		uint32_t frames = 0;
		uint64_t offset = 0;
		if (!audio_resampler_resample(source->resampler, output, &frames, &offset,
					      audio->data, audio->frames))
			return false;
		// The resampler's delay is kept apart; the block keeps its input timestamp and store_audio
		// subtracts the delay later.
		source->resample_offset = (int64_t)offset;
		copy_converted(source, output, frames, audio->timestamp, channels);
	} else {
		uint8_t *planes[MAX_AV_PLANES] = {};
		for (size_t ch = 0; ch < channels; ch++)
			planes[ch] = const_cast<uint8_t *>(audio->data[ch]);
		copy_converted(source, planes, audio->frames, audio->timestamp, channels);
	}

	// Balance comes before the mono fold, so it weights the channels that are averaged.
	apply_balance(source, audio->speakers, core.speakers);
	fold_to_mono(source, channels);
	return true;
}

/* Enabled filters from the first-applied to the last; filter mutex held. */
struct audio_data *filter_audio(vek_source_t *source, struct audio_data *data)
{
	// The array holds the first-applied filter last, hence the backward loop. A filter that
	// returns null ends the chain, and nothing of the block is stored.
	for (size_t i = source->filters.num; data && i > 0; i--) {
		vek_source_t *filter = source->filters.array[i - 1];
		if (atomic_of(filter->enabled).load() && filter->context.data &&
		    filter->info.filter_audio)
			data = filter->info.filter_audio(filter->context.data, data);
	}
	return data;
}

void reset_audio_timing(vek_source_t *source, uint64_t timestamp, uint64_t os_time)
{
	atomic_of(source->timing_set).store(true);
	// The difference may wrap below zero, which is fine since adding it wraps back. With a
	// timestamp of 5 s and a clock of 3 s, a block stamped 5.01 s lands at 3.01 s.
	atomic_of(source->timing_adjust).store(os_time - timestamp);
}

void push_back_block(vek_source_t *source, const struct audio_data *data, size_t channels)
{
	const size_t size = (size_t)data->frames * sizeof(float);
	// The rings are filled alike, so channel 0 speaks for all. A block that does not fit is
	// dropped whole, which keeps the channels equally long.
	if (source->audio_input_buf[0].size + size > max_input_size)
		return;
	for (size_t ch = 0; ch < channels; ch++)
		ring_buffer_push_back(&source->audio_input_buf[ch], data->data[ch], size);
	source->last_audio_input_buf_size = 0;
}

/* Writes the block at its time: zeros fill a gap before it, what lay after
 * it goes. */
void place_block(vek_source_t *source, const struct audio_data *data, uint64_t sys_ts,
		 size_t channels, size_t rate)
{
	// The start of the rings stands for audio_ts. A block from before it cannot be placed, so the
	// rings are emptied and start at this block; this also keeps the subtraction below from
	// wrapping.
	if (!source->audio_ts || sys_ts < source->audio_ts)
		reset_audio_data(source, sys_ts);

	// Byte offset of the block in the ring: 10 ms after audio_ts at 48 kHz is 480 frames, or 1920
	// bytes.
	const size_t position =
	    (size_t)audio_ns_to_frames(rate, sys_ts - source->audio_ts) * sizeof(float);
	const size_t size = (size_t)data->frames * sizeof(float);
	if (position + size > max_input_size)
		return;

	for (size_t ch = 0; ch < channels; ch++) {
		struct ring_buffer *ring = &source->audio_input_buf[ch];
		// With a position of 1920, a ring of 2400 bytes loses its last 480, and a ring of 960
		// bytes gets 960 bytes of zeros; either way the block begins at 1920.
		if (ring->size > position)
			ring_buffer_pop_back(ring, ring->size - position);
		else
			ring_buffer_push_back_zero(ring, position - ring->size);
		ring_buffer_push_back(ring, data->data[ch], size);
	}
	source->last_audio_input_buf_size = 0;
}

// The counterpart of volume_at for the capture callbacks: it uses the user's state at the moment
// of the push, with stop times of its own, since the audio thread applies the same changes later.
// A volume of 0 does not count as muted. Called with the audio mutex held, which guards the delays
// and the enabled flags.
bool muted_now(vek_source_t *source, uint64_t os_time)
{
	if (source->user_push_to_mute_pressed)
		source->user_push_to_mute_stop_time =
		    os_time + source->push_to_mute_delay * 1000000;
	if (source->user_push_to_talk_pressed)
		source->user_push_to_talk_stop_time =
		    os_time + source->push_to_talk_delay * 1000000;

	const bool ptm =
	    source->push_to_mute_enabled &&
	    (source->user_push_to_mute_pressed || os_time < source->user_push_to_mute_stop_time);
	const bool ptt =
	    source->push_to_talk_enabled &&
	    !(source->user_push_to_talk_pressed || os_time < source->user_push_to_talk_stop_time);
	return !atomic_of(source->enabled).load() || atomic_of(source->user_muted).load() || ptm ||
	       ptt;
}

/* A timestamp near the one expected is taken as the expected one, so that
 * small jitter leaves no gaps; a jump starts the timing anew. Audio mutex
 * held. */
void smooth_timestamp(vek_source_t *source, struct audio_data *data, uint64_t os_time, bool direct)
{
	const uint64_t in_ts = data->timestamp;
	if (!atomic_of(source->timing_set).load()) {
		reset_audio_timing(source, in_ts, os_time);
		return;
	}
	// store_audio may have set the timing directly before any block left an expected time, so
	// there is nothing to compare with yet.
	if (source->next_audio_ts_min == 0)
		return;
	const uint64_t diff = audio_ts_diff(source->next_audio_ts_min, in_ts);
	// A direct timestamp already follows the system clock, so a long pause is a real gap: it is
	// only logged below, and the timing is kept.
	if (diff > max_audio_ts_jump && !direct) {
		blog(LOG_DEBUG,
		     "Timestamp for source '%s' jumped by '%" PRIu64 "', expected value %" PRIu64
		     ", input value %" PRIu64,
		     source->context.name, diff, source->next_audio_ts_min, in_ts);
		// The audio thread reads the rings and audio_ts under this mutex, so both have to change
		// together inside it.
		pthread_mutex_lock(&source->audio_buf_mutex);
		reset_audio_timing(source, in_ts, os_time);
		reset_audio_data(source, os_time);
		pthread_mutex_unlock(&source->audio_buf_mutex);
	} else if (diff < ts_smoothing_threshold) {
		// Unbuffered and decoupled sources tie each block's time to its arrival instead of keeping
		// the first offset.
		if (atomic_of(source->async_unbuffered).load() && source->async_decoupled)
			atomic_of(source->timing_adjust).store(os_time - in_ts);
		// If 1.000 s is expected and 1.030 s comes in, the block is taken as 1.000 s. At 1.100 s
		// the difference exceeds 70 ms and the block keeps its own time.
		data->timestamp = source->next_audio_ts_min;
	} else {
		blog(LOG_DEBUG,
		     "Audio timestamp for '%s' exceeded TS_SMOOTHING_THRESHOLD, "
		     "diff=%" PRIu64 " ns, expected %" PRIu64 ", input %" PRIu64,
		     source->context.name, diff, source->next_audio_ts_min, in_ts);
	}
}

/* The audio as it came in, to the capture callbacks, newest first. */
void call_capture_callbacks(vek_source_t *source, const struct audio_data *in, bool muted)
{
	// Only the record is copied; the sample planes are shared with the block being stored, so a
	// callback that writes to them changes what later callbacks get.
	struct audio_data captured = *in;
	pthread_mutex_lock(&source->audio_cb_mutex);
	for (size_t i = source->audio_cb_list.num; i > 0; i--) {
		const struct audio_cb_info &cb = source->audio_cb_list.array[i - 1];
		cb.callback(cb.param, source, &captured, muted);
	}
	pthread_mutex_unlock(&source->audio_cb_mutex);
}

/* Audio mutex held. */
void store_audio(vek_source_t *source, const struct audio_data *in)
{
	struct resample_info core;
	if (!core_audio_format(&core))
		return;
	const size_t rate = core.samples_per_sec;
	const size_t channels = get_audio_channels(core.speakers);
	const uint64_t os_time = os_gettime_ns();
	const uint64_t in_ts = in->timestamp;

	// Smoothing changes the timestamp of this copy, while the original stays as it came for the
	// capture callbacks.
	struct audio_data data = *in;
	bool direct = false;
	// A timestamp within two seconds of the system clock is taken to be on that clock already and
	// needs no adjustment.
	if (audio_ts_diff(os_time, in_ts) < max_audio_ts_jump) {
		atomic_of(source->timing_adjust).store(0);
		atomic_of(source->timing_set).store(true);
		direct = true;
	}

	smooth_timestamp(source, &data, os_time, direct);

	source->last_audio_ts = data.timestamp;
	// Where the next block should begin: after 480 frames at 48 kHz, 10 ms past this one.
	source->next_audio_ts_min = data.timestamp + audio_frames_to_ns(rate, data.frames);

	pthread_mutex_lock(&source->audio_buf_mutex);
	// From the source's clock to the system clock; the sync offset is added further down, after
	// the comparison with the expected time.
	uint64_t sys_ts = data.timestamp + atomic_of(source->timing_adjust).load();
	bool append = false;
	if (source->next_audio_sys_ts_min == sys_ts) {
		append = true;
	} else if (source->next_audio_sys_ts_min) {
		const uint64_t diff = audio_ts_diff(source->next_audio_sys_ts_min, sys_ts);
		// Appending skips the position calculation, so small deviations neither cut samples off
		// nor insert zeros.
		if (diff < ts_smoothing_threshold) {
			append = true;
		} else if (diff > max_audio_ts_jump) {
			// More than two seconds off the expected system time: the clock offset is taken anew
			// and the block counts as arriving now.
			reset_audio_timing(source, in_ts, os_time);
			sys_ts = os_time;
		}
	}

	const int64_t sync_offset = atomic_of(source->sync_offset).load();
	// The signed sum is cast and added with wrap-around, so negative values move the block
	// earlier: an offset of -20 ms with a resampler delay of 5 ms moves it by -25 ms.
	sys_ts += (uint64_t)(sync_offset - source->resample_offset);
	// Kept without the sync offset, since the next block is compared before its own offset is
	// added.
	source->next_audio_sys_ts_min =
	    source->next_audio_ts_min + atomic_of(source->timing_adjust).load();
	// When a non-zero offset changes, the block is placed by its time; appended, it would stay
	// where the old offset had put the stream.
	if (sync_offset != source->last_sync_offset) {
		if (source->last_sync_offset)
			append = false;
		source->last_sync_offset = sync_offset;
	}

	// Monitor-only sources keep their timing up to date and still reach the capture callbacks, but
	// nothing enters the rings for the mix.
	if (source->monitoring_type != VEK_MONITORING_TYPE_MONITOR_ONLY) {
		// Without a time base there is nothing to append to, so place_block has to set one first.
		if (append && source->audio_ts)
			push_back_block(source, &data, channels);
		else
			place_block(source, &data, sys_ts, channels, rate);
	}
	pthread_mutex_unlock(&source->audio_buf_mutex);

	// Called after the buffer mutex is released, so slow callbacks do not hold up the audio
	// thread's reading of the rings.
	call_capture_callbacks(source, in, muted_now(source, os_time));
}

} // namespace

bool core_audio_format(struct resample_info *info)
{
	audio_t *audio = vek ? vek->audio.audio : nullptr;
	if (!audio)
		return false;
	const struct audio_output_info *output = audio_output_get_info(audio);
	info->samples_per_sec = output->samples_per_sec;
	// Sources are always mixed as planar float; only the rate and the layout come from the output.
	info->format = AUDIO_FORMAT_FLOAT_PLANAR;
	info->speakers = output->speakers;
	return true;
}

void reset_audio_data(vek_source_t *source, uint64_t os_time)
{
	// Empties the rings, so the next sample pushed is the one at the new audio_ts. The callers in
	// this file hold the buffer mutex.
	for (struct ring_buffer &ring : source->audio_input_buf)
		if (ring.size)
			ring_buffer_pop_front(&ring, nullptr, ring.size);
	source->last_audio_input_buf_size = 0;
	source->audio_ts = os_time;
	source->next_audio_sys_ts_min = os_time;
}

void source_push_audio(vek_source_t *source, const struct vek_source_audio *block)
{
	struct vek_source_audio audio = *block;
	const size_t planes = get_audio_planes(audio.format, audio.speakers);
	// Pointers beyond the planes this format uses may hold anything, so they are nulled in a copy;
	// the caller's record stays unchanged.
	for (size_t p = planes; p < MAX_AV_PLANES; p++)
		audio.data[p] = nullptr;

	if (!convert_audio(source, &audio))
		return;

	// Held until the block is stored, because the result may lie in memory that belongs to a
	// filter. The order of locks is filter, audio, then buffer or callback mutex, and other code
	// that nests them has to keep to it.
	pthread_mutex_lock(&source->filter_mutex);
	struct audio_data *output = filter_audio(source, &source->audio_data);
	if (output) {
		pthread_mutex_lock(&source->audio_mutex);
		store_audio(source, output);
		pthread_mutex_unlock(&source->audio_mutex);
	}
	pthread_mutex_unlock(&source->filter_mutex);
}

// The public way in for pushed blocks. Once destruction has begun, new blocks are ignored; audio
// the core mixes itself enters through source_push_audio instead.
void vek_source_output_audio(vek_source_t *source, const struct vek_source_audio *audio)
{
	if (!CORE_PTR_VALID(source))
		return;
	if (!audio) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "audio_in");
		return;
	}
	if (atomic_of(source->destroying).load())
		return;
	source_push_audio(source, audio);
}

void vek_source_add_audio_capture_callback(vek_source_t *source,
					   vek_source_audio_capture_t callback, void *param)
{
	if (!CORE_PTR_VALID(source))
		return;
	// Duplicates are not checked for: a pair added twice is called twice for each block and has to
	// be removed twice.
	const struct audio_cb_info info = {callback, param};
	pthread_mutex_lock(&source->audio_cb_mutex);
	da_push_back(source->audio_cb_list, &info);
	pthread_mutex_unlock(&source->audio_cb_mutex);
}

void vek_source_remove_audio_capture_callback(vek_source_t *source,
					      vek_source_audio_capture_t callback, void *param)
{
	if (!CORE_PTR_VALID(source))
		return;
	// The callbacks run under this mutex too, so a removal from another thread returns only after
	// a running round has ended, and param is not used for that entry afterwards.
	pthread_mutex_lock(&source->audio_cb_mutex);
	for (size_t i = 0; i < source->audio_cb_list.num; i++) {
		const struct audio_cb_info &cb = source->audio_cb_list.array[i];
		// Both callback and param have to match, so one function can be registered for several
		// receivers. Only the oldest match is removed, and an unknown pair changes nothing.
		if (cb.callback == callback && cb.param == param) {
			da_erase(source->audio_cb_list, i);
			break;
		}
	}
	pthread_mutex_unlock(&source->audio_cb_mutex);
}
