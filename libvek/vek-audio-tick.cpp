/* The audio tick the core installs into its audio output: every 1024
 * frames it renders every source, grows buffering when sources lag, mixes
 * the sources of the output channels into the six tracks and consumes the
 * input the tick used. Audio thread only. */

#include "vek-internal.h"
#include "util/atomic.hpp"
#include "vek-audio-time.hpp"

#include <cinttypes>

namespace
{

constexpr size_t tick_bytes = AUDIO_OUTPUT_FRAMES * sizeof(float);

// Half-open: a timestamp equal to end belongs to the next tick. Intervals pass through the
// tick_times ring as raw bytes, so pushes and pops must use this exact size.
struct tick_interval {
	uint64_t start;
	uint64_t end;
};

/* Duration of count ticks, never accumulated. */
uint64_t ticks_ns(size_t rate, uint64_t count)
{
	// Multiplying before rounding keeps the error below 1 ns: at 48000 Hz one tick is 21333333 ns,
	// yet three ticks are 64000000 and not 63999999.
	return audio_frames_to_ns(rate, count * AUDIO_OUTPUT_FRAMES);
}

// The first insertion fixes a source's place, so a child shared by two parents stays ahead of
// both. An entry owns one reference, released at the end of the tick; a source that yields none is
// left out.
void add_to_render_list(vek_source_t *source)
{
	auto &list = vek->audio.render_list;
	for (size_t i = 0; i < list.num; i++)
		if (list.array[i] == source)
			return;
	vek_source_t *held = vek_source_get_ref(source);
	if (held)
		da_push_back(list, &held);
}

void add_child(vek_source_t *, vek_source_t *child, void *)
{
	add_to_render_list(child);
}

bool in_render_list(const vek_source_t *source)
{
	const auto &list = vek->audio.render_list;
	for (size_t i = 0; i < list.num; i++)
		if (list.array[i] == source)
			return true;
	return false;
}

/* The output channels' trees, children first. */
void collect_sources()
{
	for (uint32_t channel = 0; channel < MAX_CHANNELS; channel++) {
		vek_source_t *source = vek_get_output_source(channel);
		if (!source)
			continue;
		vek_source_enum_active_tree(source, add_child, nullptr);
		add_to_render_list(source);
		// The root list borrows its pointers from the render list's references, so a source that
		// could not be held must not enter it.
		if (in_render_list(source))
			da_push_back(vek->audio.root_list, &source);
		vek_source_release(source);
	}

	// Audio sources outside the channel trees are rendered too, but not being roots they are not
	// mixed directly. The mutex keeps the linked list stable during the walk.
	pthread_mutex_lock(&vek->data.audio_sources_mutex);
	for (vek_source_t *s = vek->data.first_audio_source; s; s = s->next_audio_source)
		add_to_render_list(s);
	pthread_mutex_unlock(&vek->data.audio_sources_mutex);
}

void drop_front(vek_source_t *source, size_t channels, size_t bytes)
{
	for (size_t ch = 0; ch < channels; ch++) {
		struct ring_buffer *ring = &source->audio_input_buf[ch];
		ring_buffer_pop_front(ring, nullptr, bytes < ring->size ? bytes : ring->size);
	}
}

/* A source behind the tick at maximum buffering drops its oldest input;
 * true when it caught up. Audio-buffer mutex held. */
bool drop_lagging_input(vek_source_t *source, size_t channels, size_t rate, uint64_t start)
{
	const size_t floats = source->audio_input_buf[0].size / sizeof(float);
	uint64_t &ts = source->audio_ts;

	if (!ts && floats) {
		drop_front(source, channels, floats * sizeof(float));
		source->last_audio_input_buf_size = 0;
		return false;
	}

	if (floats) {
		// Rounds a partial frame up: at 48000 Hz a lag of 1000000 ns gives 47 + 1 = 48 frames,
		// which last exactly 1000000 ns.
		size_t drop = (size_t)audio_ns_to_frames(rate, start - ts - 1) + 1;
		if (drop > floats)
			drop = floats;
		drop_front(source, channels, drop * sizeof(float));
		source->last_audio_input_buf_size = 0;
		ts += audio_frames_to_ns(rate, drop);
		blog(LOG_DEBUG, "[src: %s] ts lag after ignoring: %" PRIu64, source->context.name,
		     start > ts ? start - ts : 0);
		// Frame durations are rounded down, which can leave the result 1 ns short: a lag of 20834
		// ns at 48000 Hz drops 1 frame, worth 20833 ns. Snapping to start matters because
		// mix_source accepts no earlier timestamp.
		if (ts == start - 1) {
			ts = start;
			return true;
		}
		if (ts >= start)
			return true;
	}

	if (!(source->audio_pending && !floats))
		blog(LOG_WARNING,
		     "Source %s audio is lagging (over by %.02f ms) at max audio buffering. "
		     "Restarting source audio.",
		     source->context.name, (double)(start - ts) / 1000000.0);
	// Pending keeps the source out of lowest_timestamp and out of the mix, and a timestamp of 0
	// means none, so a stalled source no longer holds the tick back.
	source->audio_pending = true;
	ts = 0;
	atomic_of(source->timing_set).store(false);
	return false;
}

void render_sources(uint32_t mixers, size_t channels, size_t rate, uint64_t start)
{
	struct vek_core_audio *audio = &vek->audio;
	for (size_t i = 0; i < audio->render_list.num; i++) {
		vek_source_t *source = audio->render_list.array[i];
		source_audio_render_tick(source, mixers, channels, rate, tick_bytes);

		pthread_mutex_lock(&source->audio_buf_mutex);
		const uint64_t ts = source->audio_ts;
		pthread_mutex_unlock(&source->audio_buf_mutex);
		// Input is dropped just when buffering cannot grow further; below the maximum,
		// grow_buffering can make room for a late source instead.
		if ((uint32_t)audio->buffering_ticks != audio->max_buffering_ticks || !ts ||
		    ts >= start)
			continue;
		if (source->info.audio_render) {
			blog(LOG_DEBUG, "render audio source %s timestamp has gone backwards",
			     source->context.name);
			source->audio_pending = true;
			continue;
		}
		pthread_mutex_lock(&source->audio_buf_mutex);
		const bool caught_up = drop_lagging_input(source, channels, rate, start);
		pthread_mutex_unlock(&source->audio_buf_mutex);
		// The output above was rendered before the drop, so it is rendered again from the new
		// front of the input.
		if (caught_up)
			source_audio_render_tick(source, mixers, channels, rate, tick_bytes);
	}
}

/* Audio-source list mutex held. */
vek_source_t *lowest_timestamp(uint64_t *min_ts)
{
	// *min_ts comes in as the bound and is replaced by lower values alone, so null means that no
	// source was found before it. Pending sources and those without a timestamp do not count.
	vek_source_t *found = nullptr;
	for (vek_source_t *s = vek->data.first_audio_source; s; s = s->next_audio_source) {
		pthread_mutex_lock(&s->audio_buf_mutex);
		const uint64_t ts = s->audio_ts;
		pthread_mutex_unlock(&s->audio_buf_mutex);
		if (!s->audio_pending && ts && ts < *min_ts) {
			*min_ts = ts;
			found = s;
		}
	}
	return found;
}

/* Marks sources without enough input for this tick; list mutex held. */
bool mark_short_sources(size_t rate, uint64_t min_ts)
{
	bool marked = false;
	for (vek_source_t *s = vek->data.first_audio_source; s; s = s->next_audio_source) {
		if (s->info.audio_render || s->audio_pending)
			continue;
		pthread_mutex_lock(&s->audio_buf_mutex);
		const uint64_t ts = s->audio_ts;
		// A source that starts inside the tick needs input just for the rest of it: 10 ms after
		// min_ts at 48000 Hz is frame 480, so 544 frames are needed; from frame 1024 on, none are.
		// A start 1 ns early counts as on time, since the unsigned subtraction would wrap.
		size_t needed = AUDIO_OUTPUT_FRAMES;
		if (ts && ts != min_ts && ts != min_ts - 1) {
			const uint64_t offset = audio_ns_to_frames(rate, ts - min_ts);
			needed = offset >= AUDIO_OUTPUT_FRAMES
				     ? 0
				     : AUDIO_OUTPUT_FRAMES - (size_t)offset;
		}
		if (ts && s->audio_input_buf[0].size < needed * sizeof(float)) {
			s->audio_pending = true;
			marked = true;
		}
		pthread_mutex_unlock(&s->audio_buf_mutex);
	}
	return marked;
}

/* Inserts earlier intervals in front of the pending ones; the tick takes
 * the earliest. */
void insert_ticks(int ticks, size_t rate, struct tick_interval *tick)
{
	// An interval's start and the end of the next one pushed come from the same formula, so they
	// meet without a gap. With origin T, no waiting ticks and ticks = 2 at 48000 Hz, T - 21333333
	// to T is pushed first, then T - 42666666 to T - 21333333, which becomes *tick.
	struct vek_core_audio *audio = &vek->audio;
	for (int i = 0; i < ticks; i++) {
		const uint64_t end = audio->buffering_origin_ts - ticks_ns(rate, audio->wait_ticks);
		audio->wait_ticks++;
		const uint64_t begin =
		    audio->buffering_origin_ts - ticks_ns(rate, audio->wait_ticks);
		const struct tick_interval interval = {begin, end};
		ring_buffer_push_front(&audio->tick_times, &interval, sizeof(interval));
		*tick = interval;
	}
}

void grow_buffering(size_t rate, const vek_source_t *source, uint64_t min_ts,
		    struct tick_interval *tick)
{
	struct vek_core_audio *audio = &vek->audio;
	const int max = (int)audio->max_buffering_ticks;
	if (audio->buffering_ticks == max)
		return;
	// While inserted ticks are still waiting the origin must stay: wait_ticks counts back from it,
	// so the origin minus that many ticks is where the front interval begins.
	if (!audio->wait_ticks)
		audio->buffering_origin_ts = tick->start;

	const uint64_t frames = audio_ns_to_frames(rate, tick->start - min_ts);
	// Rounds up to whole ticks: a source 30 ms behind at 48000 Hz lacks 1440 frames, which takes 2
	// ticks.
	int ticks = (int)((frames + AUDIO_OUTPUT_FRAMES - 1) / AUDIO_OUTPUT_FRAMES);
	const int previous = audio->buffering_ticks;
	audio->buffering_ticks += ticks;
	if (audio->buffering_ticks >= max) {
		audio->buffering_ticks = max;
		blog(LOG_WARNING, "Max audio buffering reached!");
		ticks = max - previous;
	}

	blog(LOG_INFO,
	     "adding %d milliseconds of audio buffering, total audio buffering is now %d "
	     "milliseconds (source: %s)\n",
	     (int)((int64_t)ticks * 1024000 / (int64_t)rate),
	     (int)((int64_t)audio->buffering_ticks * 1024000 / (int64_t)rate),
	     source ? source->context.name : "?");
	insert_ticks(ticks, rate, tick);
}

void take_fixed_buffering(size_t rate, struct tick_interval *tick)
{
	struct vek_core_audio *audio = &vek->audio;
	const int max = (int)audio->max_buffering_ticks;
	if (audio->buffering_ticks >= max)
		return;
	if (!audio->wait_ticks)
		audio->buffering_origin_ts = tick->start;
	const int previous = audio->buffering_ticks;
	audio->buffering_ticks = max;
	blog(LOG_INFO,
	     "Enabling fixed audio buffering, total audio buffering is now %d milliseconds",
	     (int)((int64_t)max * 1024000 / (int64_t)rate));
	insert_ticks(max - previous, rate, tick);
}

/* Audio-buffer mutex held. */
void mix_source(struct audio_output_data *mixes, vek_source_t *source, size_t channels, size_t rate,
		const struct tick_interval &tick)
{
	const uint64_t ts = source->audio_ts;
	if (ts < tick.start || ts >= tick.end)
		return;
	// in[0] belongs to the source's own timestamp, not to the tick start. A source 5 ms into the
	// tick at 48000 Hz is added from frame 240, and 784 of its samples fit.
	size_t first = 0;
	if (ts != tick.start) {
		first = (size_t)audio_ns_to_frames(rate, ts - tick.start);
		if (first >= AUDIO_OUTPUT_FRAMES)
			return;
	}
	const size_t count = AUDIO_OUTPUT_FRAMES - first;
	for (size_t mix = 0; mix < MAX_AUDIO_MIXES; mix++) {
		for (size_t ch = 0; ch < channels; ch++) {
			float *out = mixes[mix].data[ch];
			const float *in = source->audio_output_buf[mix][ch];
			if (!out)
				continue;
			for (size_t k = 0; k < count; k++)
				out[first + k] += in[k];
		}
	}
}

/* True when the input was thrown away; audio-buffer mutex held. */
bool discard_if_stopped(vek_source_t *source, size_t channels)
{
	// Detects a source that stopped with less input than the tick needs, which would otherwise
	// stay in the rings. If 1200 bytes stay unchanged, starting from zeroed fields, the first call
	// records the size, the second sets pending_stop and the third empties the rings and clears
	// the timestamp.
	const size_t size = source->audio_input_buf[0].size;
	if (!size)
		return false;
	if (size != source->last_audio_input_buf_size) {
		source->last_audio_input_buf_size = size;
		return false;
	}
	if (!source->pending_stop) {
		source->pending_stop = true;
		return false;
	}
	for (size_t ch = 0; ch < channels; ch++) {
		struct ring_buffer *ring = &source->audio_input_buf[ch];
		ring_buffer_pop_front(ring, nullptr, ring->size);
	}
	source->pending_stop = false;
	source->audio_ts = 0;
	source->last_audio_input_buf_size = 0;
	return true;
}

/* Audio-buffer mutex held. */
void consume_input(vek_source_t *source, size_t channels, size_t rate,
		   const struct tick_interval &tick)
{
	if (source->info.audio_render) {
		source->audio_ts = 0;
		return;
	}
	const uint64_t ts = source->audio_ts;
	if (ts >= tick.end)
		return;
	if (ts < tick.start - 1) {
		if (source->audio_pending && source->audio_input_buf[0].size < tick_bytes)
			discard_if_stopped(source, channels);
		return;
	}

	size_t frames = AUDIO_OUTPUT_FRAMES;
	// Consuming just up to the tick's end brings a source that began inside the tick onto the tick
	// grid: one that starts at frame 480 gives up 544 frames, and its next input then starts at
	// tick.end.
	if (ts != tick.start && ts != tick.start - 1) {
		const uint64_t offset = audio_ns_to_frames(rate, ts - tick.start);
		if (offset >= AUDIO_OUTPUT_FRAMES)
			return;
		frames -= (size_t)offset;
	}
	const size_t size = frames * sizeof(float);
	if (source->audio_input_buf[0].size < size) {
		// A source running short moves on to the next tick with its input kept. After a discard
		// the timestamp must stay 0.
		if (!discard_if_stopped(source, channels))
			source->audio_ts = tick.end;
		return;
	}
	for (size_t ch = 0; ch < channels; ch++)
		ring_buffer_pop_front(&source->audio_input_buf[ch], nullptr, size);
	source->last_audio_input_buf_size = 0;
	source->pending_stop = false;
	source->audio_ts = tick.end;
}

/* Composite kinds (scenes, transitions) are not in the audio-source list,
 * yet what they rendered must not outlive the tick either. */
void reset_composite_timestamps()
{
	const auto &list = vek->audio.render_list;
	for (size_t i = 0; i < list.num; i++) {
		vek_source_t *source = list.array[i];
		if (!source->info.audio_render)
			continue;
		pthread_mutex_lock(&source->audio_buf_mutex);
		source->audio_ts = 0;
		pthread_mutex_unlock(&source->audio_buf_mutex);
	}
}

} // namespace

bool core_audio_render_tick(void *, uint64_t start_ts, uint64_t end_ts, uint64_t *out_ts,
			    uint32_t mixers, struct audio_output_data *mixes)
{
	struct vek_core_audio *audio = &vek->audio;
	const size_t rate = audio_output_get_sample_rate(audio->audio);
	const size_t channels = audio_output_get_channels(audio->audio);

	da_resize(audio->render_list, 0);
	da_resize(audio->root_list, 0);

	// The new interval queues at the back and the front one is worked on; once 2 ticks of
	// buffering are in place, that is the interval handed in two calls earlier.
	const struct tick_interval now = {start_ts, end_ts};
	ring_buffer_push_back(&audio->tick_times, &now, sizeof(now));
	struct tick_interval tick;
	ring_buffer_peek_front(&audio->tick_times, &tick, sizeof(tick));
	uint64_t min_ts = tick.start;

	collect_sources();
	render_sources(mixers, channels, rate, tick.start);

	// audio_buf_mutex is taken inside this mutex, here and in the consuming loop; code that took
	// them in reverse order could deadlock with it.
	pthread_mutex_lock(&vek->data.audio_sources_mutex);
	const vek_source_t *buffering = lowest_timestamp(&min_ts);
	if (mark_short_sources(rate, min_ts))
		buffering = lowest_timestamp(&min_ts);
	pthread_mutex_unlock(&vek->data.audio_sources_mutex);

	if (audio->fixed_buffer) {
		take_fixed_buffering(rate, &tick);
	} else if (min_ts < tick.start) {
		grow_buffering(rate, buffering, min_ts, &tick);
	}

	if (!audio->wait_ticks) {
		for (size_t i = 0; i < audio->root_list.num; i++) {
			vek_source_t *source = audio->root_list.array[i];
			if (source->audio_pending)
				continue;
			pthread_mutex_lock(&source->audio_buf_mutex);
			if (source->audio_output_buf[0][0] && source->audio_ts)
				mix_source(mixes, source, channels, rate, tick);
			pthread_mutex_unlock(&source->audio_buf_mutex);
		}
	}

	// Comes after the mix, which still needs audio_ts at the rendered position; consuming moves it
	// to the tick's end. It runs for waiting ticks too.
	pthread_mutex_lock(&vek->data.audio_sources_mutex);
	for (vek_source_t *s = vek->data.first_audio_source; s; s = s->next_audio_source) {
		pthread_mutex_lock(&s->audio_buf_mutex);
		consume_input(s, channels, rate, tick);
		pthread_mutex_unlock(&s->audio_buf_mutex);
	}
	pthread_mutex_unlock(&vek->data.audio_sources_mutex);
	reset_composite_timestamps();

	for (size_t i = 0; i < audio->render_list.num; i++)
		vek_source_release(audio->render_list.array[i]);
	da_resize(audio->render_list, 0);
	da_resize(audio->root_list, 0);
	// One push and one pop per call keep the queue's depth constant, so inserted ticks remain as a
	// lasting delay.
	ring_buffer_pop_front(&audio->tick_times, nullptr, sizeof(tick));
	*out_ts = tick.start;

	// With 2 ticks inserted, this call and the next return false, and the third mixes again.
	if (audio->wait_ticks) {
		audio->wait_ticks--;
		return false;
	}

	execute_audio_tasks();
	return true;
}

void core_audio_free_tick_state(void)
{
	struct vek_core_audio *audio = &vek->audio;
	// The lists hold no references between ticks, so freeing their storage is enough. The counters
	// are zeroed together with the ring, because wait_ticks refers to intervals inside it.
	da_free(audio->render_list);
	da_free(audio->root_list);
	ring_buffer_free(&audio->tick_times);
	audio->buffering_origin_ts = 0;
	audio->wait_ticks = 0;
	audio->buffering_ticks = 0;
}
