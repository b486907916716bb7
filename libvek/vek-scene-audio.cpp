/* A scene's audio for one tick: its items' mixes added from the earliest
 * item timestamp, with a per-frame gain envelope that lands each show and
 * hide on the audio frame at which it was made. */

#include "vek-scene-internal.h"
#include "util/atomic.hpp"

namespace
{

uint64_t ns_to_frames(uint64_t ns, size_t sample_rate)
{
	return (uint64_t)((unsigned __int128)ns * sample_rate / 1000000000u);
}

bool hide_running(const vek_sceneitem_t *item)
{
	return item->hide_transition && transition_is_running(item->hide_transition);
}

/* What the item sounds through: its running show or hide transition, else
 * its source. */
vek_source_t *audio_source_of(const vek_sceneitem_t *item)
{
	if (item->audio_visible && item->show_transition &&
	    transition_is_running(item->show_transition))
		return item->show_transition;
	if (!item->audio_visible && hide_running(item))
		return item->hide_transition;
	return item->source;
}

void fill(float *envelope, uint64_t from, uint64_t to, bool on)
{
	for (uint64_t i = from; i < to && i < AUDIO_OUTPUT_FRAMES; i++)
		envelope[i] = on ? 1.0f : 0.0f;
}

/* Applies the item's actions due before frame 1024 of the tick at ts (all
 * of them when ts is 0), filling the envelope when given. Audio thread,
 * scene's audio lock held. */
void apply_visibility_actions(vek_sceneitem_t *item, float *envelope, uint64_t ts,
			      size_t sample_rate)
{
	bool current = item->audio_visible;
	uint64_t frame = 0;
	int hides = 0;

	pthread_mutex_lock(&item->actions_mutex);
	while (item->visibility_actions.num) {
		const struct sceneitem_visibility_action action = item->visibility_actions.array[0];
		const uint64_t at = action.timestamp > ts ? action.timestamp : ts;
		const uint64_t n = ns_to_frames(at - ts, sample_rate);
		if (ts && n > AUDIO_OUTPUT_FRAMES - 1)
			break;
		da_erase(item->visibility_actions, 0);
		item->audio_visible = action.visible;
		if (envelope) {
			fill(envelope, frame, n, current);
			frame = n > frame ? n : frame;
		}
		current = item->audio_visible;
		if (!action.visible)
			hides++;
	}
	if (envelope)
		fill(envelope, frame, AUDIO_OUTPUT_FRAMES, current);
	pthread_mutex_unlock(&item->actions_mutex);

	/* the source leaves the tree only now that its audio has faded out */
	for (int i = 0; i < hides; i++)
		if (atomic_of(item->active_count).fetch_sub(1) == 1)
			vek_source_remove_active_child(item->scene->source, item->source);
}

bool action_due(vek_sceneitem_t *item, uint64_t tick_end)
{
	pthread_mutex_lock(&item->actions_mutex);
	const bool due =
	    item->visibility_actions.num && item->visibility_actions.array[0].timestamp < tick_end;
	pthread_mutex_unlock(&item->actions_mutex);
	return due;
}

void mix_item(const vek_source_t *source, struct vek_source_audio_mix *out, uint32_t mixers,
	      size_t channels, uint64_t pos, const float *envelope)
{
	if (pos >= AUDIO_OUTPUT_FRAMES)
		return;
	const size_t count = AUDIO_OUTPUT_FRAMES - (size_t)pos;
	struct vek_source_audio_mix in = {};
	vek_source_get_audio_mix(source, &in);

	for (size_t m = 0; m < MAX_AUDIO_MIXES; m++) {
		if (!(mixers & (1u << m)))
			continue;
		for (size_t ch = 0; ch < channels && ch < MAX_AUDIO_CHANNELS; ch++) {
			float *dst = out->output[m].data[ch];
			const float *src = in.output[m].data[ch];
			if (!dst || !src)
				continue;
			src += pos;
			if (envelope) {
				const float *gain = envelope + pos;
				for (size_t i = 0; i < count; i++)
					dst[i] += src[i] * gain[i];
			} else {
				for (size_t i = 0; i < count; i++)
					dst[i] += src[i];
			}
		}
	}
}

} // namespace

/* Audio thread. */
bool scene_audio_render(void *data, uint64_t *ts_out, struct vek_source_audio_mix *audio_output,
			uint32_t mixers, size_t channels, size_t sample_rate)
{
	auto *scene = static_cast<vek_scene_t *>(data);
	float envelope[AUDIO_OUTPUT_FRAMES];

	pthread_mutex_lock(&scene->audio_mutex);

	uint64_t min_ts = 0;
	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next) {
		vek_source_t *source = audio_source_of(item);
		if (vek_source_audio_pending(source) ||
		    !(item->audio_visible || hide_running(item)))
			continue;
		const uint64_t ts = vek_source_get_audio_timestamp(source);
		if (ts && (!min_ts || ts < min_ts))
			min_ts = ts;
	}

	if (!min_ts) {
		for (vek_sceneitem_t *item = scene->head_item; item; item = item->next)
			apply_visibility_actions(item, nullptr, 0, sample_rate);
		pthread_mutex_unlock(&scene->audio_mutex);
		return false;
	}

	const uint64_t tick_end = min_ts + AUDIO_OUTPUT_FRAMES * 1000000000ull / sample_rate;
	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next) {
		const bool use_envelope = action_due(item, tick_end);
		if (use_envelope)
			apply_visibility_actions(item, envelope, min_ts, sample_rate);

		vek_source_t *source = audio_source_of(item);
		if (vek_source_audio_pending(source))
			continue;
		const uint64_t ts = vek_source_get_audio_timestamp(source);
		/* an item that turned audible this tick may run behind min_ts:
		 * nothing of it falls into this tick */
		if (!ts || ts < min_ts)
			continue;
		if (!use_envelope && !item->audio_visible && !hide_running(item))
			continue;
		mix_item(source, audio_output, mixers, channels,
			 ns_to_frames(ts - min_ts, sample_rate), use_envelope ? envelope : nullptr);
	}

	*ts_out = min_ts;
	pthread_mutex_unlock(&scene->audio_mutex);
	return true;
}
