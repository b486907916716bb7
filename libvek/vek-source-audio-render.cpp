/* A source's part of the audio tick: its block copied from the input rings
 * (or rendered by a composite kind) into the six mix buffers by its track
 * mask, with volume, mute, push-to-mute and push-to-talk applied at the
 * sample their actions were requested. Audio thread. */

#include "vek-internal.h"
#include "util/atomic.hpp"
#include "vek-audio-time.hpp"

namespace
{

// Volumes this close to 0 or 1 count as exactly 0 or 1, so apply_volume can clear the block or
// leave it untouched instead of multiplying: 0.99995 becomes 1.0 and 0.00005 becomes 0.0.
constexpr float volume_snap = 0.0001f;

/* The multiplier at time t from the state the audio thread applied;
 * audio thread. */
float volume_at(vek_source_t *source, uint64_t t)
{
	/* the settings change under the audio mutex, which this thread does
	 * not take */
	const bool ptm_enabled = atomic_of(source->push_to_mute_enabled).load();
	const bool ptt_enabled = atomic_of(source->push_to_talk_enabled).load();
	// While the key is down, each call moves the stop time on, so after release it stays at the
	// last pressed time plus the delay. The delay is in milliseconds: 200 adds 200,000,000 ns.
	if (ptm_enabled && source->push_to_mute_pressed)
		source->push_to_mute_stop_time =
		    t + atomic_of(source->push_to_mute_delay).load() * 1000000;
	if (ptt_enabled && source->push_to_talk_pressed)
		source->push_to_talk_stop_time =
		    t + atomic_of(source->push_to_talk_delay).load() * 1000000;

	if (!atomic_of(source->enabled).load() || source->muted)
		return 0.0f;
	if (ptm_enabled && (source->push_to_mute_pressed || t < source->push_to_mute_stop_time))
		return 0.0f;
	// Push-to-talk works the other way round from push-to-mute: sound passes only while the key is
	// down or its delay is still running.
	if (ptt_enabled && !(source->push_to_talk_pressed || t < source->push_to_talk_stop_time))
		return 0.0f;

	const float v = source->volume;
	if (v < volume_snap && v > -volume_snap)
		return 0.0f;
	if (v > 1.0f - volume_snap && v < 1.0f + volume_snap)
		return 1.0f;
	return v;
}

// Changes only the state that volume_at reads. The caller has to ask volume_at again afterwards,
// or the samples that follow keep the old multiplier.
void apply_action(vek_source_t *source, const struct audio_action &action)
{
	switch (action.type) {
	case AUDIO_ACTION_VOL:
		atomic_of(source->volume).store(action.vol);
		break;
	case AUDIO_ACTION_MUTE:
		atomic_of(source->muted).store(action.set);
		break;
	case AUDIO_ACTION_PTT:
		source->push_to_talk_pressed = action.set;
		break;
	case AUDIO_ACTION_PTM:
		source->push_to_mute_pressed = action.set;
		break;
	}
}

// With multipliers given, each sample has its own factor and v is ignored; with null, v scales the
// whole block.
void multiply_tracks(vek_source_t *source, uint32_t tracks, size_t channels,
		     const float *multipliers, float v)
{
	for (size_t mix = 0; mix < MAX_AUDIO_MIXES; mix++) {
		if (!(tracks & (1u << mix)))
			continue;
		for (size_t ch = 0; ch < channels; ch++) {
			float *plane = source->audio_output_buf[mix][ch];
			for (size_t i = 0; i < AUDIO_OUTPUT_FRAMES; i++)
				plane[i] *= multipliers ? multipliers[i] : v;
		}
	}
}

void clear_tracks(vek_source_t *source, uint32_t tracks, size_t channels)
{
	for (size_t mix = 0; mix < MAX_AUDIO_MIXES; mix++)
		if (tracks & (1u << mix))
			for (size_t ch = 0; ch < channels; ch++)
				memset(source->audio_output_buf[mix][ch], 0,
				       AUDIO_OUTPUT_FRAMES * sizeof(float));
}

/* Applies the actions whose time falls in this tick sample by sample. */
void apply_volume(vek_source_t *source, uint64_t ts, uint32_t mixers, size_t channels, size_t rate)
{
	// First moment after this block; an action stamped at or beyond it waits in the queue for a
	// later tick.
	const uint64_t end = ts + audio_frames_to_ns(rate, AUDIO_OUTPUT_FRAMES);

	pthread_mutex_lock(&source->audio_actions_mutex);
	const bool timed =
	    source->audio_actions.num && source->audio_actions.array[0].timestamp < end;
	if (timed) {
		float multipliers[AUDIO_OUTPUT_FRAMES];
		float current = volume_at(source, ts);
		size_t frame = 0;
		while (source->audio_actions.num) {
			// Copied by value, because the erase below takes the entry out of the array before it
			// is applied.
			const struct audio_action action = source->audio_actions.array[0];
			// An action older than the block takes effect at frame 0. One stamped 5 ms after ts at
			// 48 kHz gives frame 240: frames 0 to 239 keep the old multiplier, the rest get the
			// new one.
			const uint64_t at = action.timestamp > ts ? action.timestamp : ts;
			const size_t action_frame = (size_t)audio_ns_to_frames(rate, at - ts);
			if (action_frame >= AUDIO_OUTPUT_FRAMES)
				break;
			da_erase(source->audio_actions, 0);
			apply_action(source, action);
			for (; frame < action_frame; frame++)
				multipliers[frame] = current;
			current = volume_at(source, action.timestamp);
		}
		// The state after the last applied action holds to the end of the block.
		for (; frame < AUDIO_OUTPUT_FRAMES; frame++)
			multipliers[frame] = current;
		pthread_mutex_unlock(&source->audio_actions_mutex);
		multiply_tracks(source, source->audio_mixers, channels, multipliers, 0.0f);
		return;
	}
	pthread_mutex_unlock(&source->audio_actions_mutex);

	const float v = volume_at(source, ts);
	// An exact comparison is enough here, since volume_at returns exactly 1 or 0 for values near
	// them.
	if (v == 1.0f)
		return;
	if (v == 0.0f || !mixers) {
		clear_tracks(source, 0x3F, channels);
		return;
	}
	multiply_tracks(source, source->audio_mixers & mixers, channels, nullptr, v);
}

void render_composite(vek_source_t *source, uint32_t mixers, size_t channels, size_t rate)
{
	// Without the kind's data there is nothing to render with, so the source is reported as
	// pending.
	if (!source->context.data) {
		source->audio_pending = true;
		return;
	}

	// The record points straight at the source's own output buffers, so whatever the kind writes
	// needs no copy afterwards.
	struct vek_source_audio_mix mix = {};
	for (size_t m = 0; m < MAX_AUDIO_MIXES; m++)
		for (size_t ch = 0; ch < MAX_AUDIO_CHANNELS; ch++)
			mix.output[m].data[ch] = source->audio_output_buf[m][ch];

	clear_tracks(source, source->audio_mixers & mixers, channels);
	uint64_t ts = 0;
	const bool success =
	    source->info.audio_render(source->context.data, &ts, &mix, mixers, channels, rate);
	// A failed render sets the timestamp to 0, so a stale time from an earlier tick is not taken
	// for this block's.
	source->audio_ts = success ? ts : 0;
	source->audio_pending = !success;
	if (!success || !ts || !mixers)
		return;

	// The kind was given the full requested mask and may have written tracks the source is not
	// routed to; those are silenced before the volume is applied.
	clear_tracks(source, mixers & ~source->audio_mixers, channels);
	apply_volume(source, ts, mixers, channels, rate);
}

/* A kind that mixes its own block pushes it like any other source. */
void render_mixed(vek_source_t *source, size_t channels, size_t rate)
{
	// The mix buffers still hold the previous tick's block, so they are zeroed before the kind
	// mixes into them.
	for (size_t ch = 0; ch < channels; ch++)
		memset(source->audio_mix_buf[ch], 0, AUDIO_OUTPUT_FRAMES * sizeof(float));

	struct audio_output_data out = {};
	for (size_t ch = 0; ch < MAX_AUDIO_CHANNELS; ch++)
		out.data[ch] = source->audio_mix_buf[ch];
	uint64_t ts = 0;
	if (!source->info.audio_mix(source->context.data, &ts, &out, channels, rate) ||
	    atomic_of(source->destroying).load())
		return;

	struct vek_source_audio block = {};
	for (size_t ch = 0; ch < channels; ch++)
		block.data[ch] = reinterpret_cast<const uint8_t *>(source->audio_mix_buf[ch]);
	block.frames = AUDIO_OUTPUT_FRAMES;
	block.format = AUDIO_FORMAT_FLOAT_PLANAR;
	// The cast relies on each layout's enumerator being equal to its channel count.
	block.speakers = (enum speaker_layout)channels;
	block.samples_per_sec = (uint32_t)rate;
	block.timestamp = ts;
	// From here the block passes through conversion, filters and the input rings, and the tick
	// then reads it back from the rings like pushed audio.
	source_push_audio(source, &block);
}

} // namespace

void source_audio_render_tick(vek_source_t *source, uint32_t mixers, size_t channels, size_t rate,
			      size_t size)
{
	if (!source->audio_output_buf[0][0]) {
		source->audio_pending = true;
		return;
	}

	if (source->info.audio_render) {
		render_composite(source, mixers, channels, rate);
		return;
	}
	if (source->info.audio_mix && source->context.data)
		render_mixed(source, channels, rate);

	pthread_mutex_lock(&source->audio_buf_mutex);
	const uint64_t ts = source->audio_ts;
	// Only a full block is used. With no time base or too few bytes the rings stay as they are and
	// the source is pending for this tick.
	if (!ts || source->audio_input_buf[0].size < size) {
		source->audio_pending = true;
		pthread_mutex_unlock(&source->audio_buf_mutex);
		return;
	}
	// Peeking leaves the samples in the rings; this function does not consume them.
	for (size_t ch = 0; ch < channels; ch++)
		ring_buffer_peek_front(&source->audio_input_buf[ch],
				       source->audio_output_buf[0][ch], size);
	pthread_mutex_unlock(&source->audio_buf_mutex);

	const uint32_t both = source->audio_mixers & mixers;
	const bool submix = (source->info.output_flags & VEK_SOURCE_SUBMIX) != 0;
	/* a submix kind hands its block on in track 1 alone */
	for (size_t mix = 1; mix < (submix ? 2 : MAX_AUDIO_MIXES); mix++) {
		// For a submix kind, bit 0 of the mask decides about buffer 1; otherwise each buffer
		// follows its own bit. With a mask of 0x5, buffers 0 and 2 carry sound.
		const bool fill = (both & (submix ? 1u : 1u << mix)) != 0;
		for (size_t ch = 0; ch < channels; ch++) {
			if (fill)
				memcpy(source->audio_output_buf[mix][ch],
				       source->audio_output_buf[0][ch], size);
			else
				memset(source->audio_output_buf[mix][ch], 0, size);
		}
	}
	// A submix block leaves without volume or mute applied, and buffer 0 keeps the block.
	if (submix) {
		source->audio_pending = false;
		return;
	}
	// Buffer 0 was the copy source for the other tracks, so it can be silenced only after the
	// loop, when its own track is not wanted.
	if (!(both & 1))
		clear_tracks(source, 1, channels);
	apply_volume(source, ts, mixers, channels, rate);
	source->audio_pending = false;
}
