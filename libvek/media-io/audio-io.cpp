/*
 * Runs an audio thread that, once per block of AUDIO_OUTPUT_FRAMES, asks a single input callback
 * to fill the mixes and hands each mix to its connected consumers. Opening an output starts
 * audio_thread, which paces itself by a clock and calls render_tick; that clamps the active mixes
 * and passes each one to deliver_mix, which resamples where a consumer asked for another format.
 * Consumers come and go from other threads or from within callbacks, with input_mutex guarding the
 * lists. Closing stops and joins the thread before anything is freed.
 */
#include "audio-io.h"
#include "audio-resampler.h"
#include "audio-thread-priority.hpp"
#include "../util/base.h"
#include "../util/bmem.h"
#include "../util/darray.h"
#include "../util/mutex.h"
#include "../util/platform.h"
#include "../util/profiler.h"
#include "../vek-core.h"
#include "../util/threading.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <pthread.h>
#include <vector>

// One connected consumer, identified within its mix by callback and param together. A null
// resampler means it takes the output's own format.
struct audio_input {
	struct audio_convert_info conversion = {};
	audio_resampler_t *resampler = nullptr;

	audio_output_callback_t callback = nullptr;
	void *param = nullptr;

	/* Disconnected while a delivery was running; freed when it ends. */
	bool removed = false;
};

struct audio_mix {
	std::vector<audio_input *> inputs;
	size_t num_inputs = 0; /* copy of inputs.size() for readers without the lock */
	// The channel buffers lie back to back, which clamp_mix needs for packed layouts.
	float buffer[MAX_AUDIO_CHANNELS][AUDIO_OUTPUT_FRAMES] = {};
};

struct audio_output {
	struct audio_output_info info;
	// Bytes per frame within one plane: 4 for planar float, 8 for packed float stereo.
	size_t block_size;
	size_t channels;
	size_t planes;

	pthread_t thread;
	os_event_t *stop_event;

	bool initialized;

	audio_input_callback_t input_cb;
	void *input_param;
	// Recursive, since consumer callbacks run with it held and may connect or disconnect.
	pthread_mutex_t input_mutex;
	struct audio_mix mixes[MAX_AUDIO_MIXES];

	/* Delivery bookkeeping, guarded by input_mutex: the consumers a
	 * delivery started with, and those that left while it ran. */
	bool delivering = false;
	std::vector<audio_input *> delivery;
	std::vector<audio_input *> retired;

	struct audio_output_clock clock;
};

namespace
{

uint64_t audio_clock_now(void *)
{
	return os_gettime_ns();
}

void audio_clock_sleep_to(void *, uint64_t time_ns)
{
	os_sleepto_ns_fast(time_ns);
}

const struct audio_output_clock audio_system_clock = {audio_clock_now, audio_clock_sleep_to,
						      nullptr};

/* Ticks the thread may lag behind the clock before it skips ahead. */
constexpr uint64_t max_late_ticks = 4;

// Falls back to a fixed name without a store, so outputs then share one profiler entry.
const char *make_profile_name(const audio_t *audio)
{
	profiler_name_store_t *store = vek_get_profiler_name_store();
	if (!store)
		return "audio_thread";
	return profile_store_name(store, "audio_thread(%s)", audio->info.name);
}

/* End of the block that holds frame number `frames`, from absolute frame
 * counts so that rounding never accumulates. */
uint64_t tick_time(uint64_t start, uint64_t frames, uint32_t rate)
{
	// 1024 frames at 48000 per second give 21333333 ns. In 64 bits, frames times 1000000000 would
	// overflow after about 4.4 days at that rate.
	return start + (uint64_t)((unsigned __int128)frames * 1000000000u / rate);
}

void clamp_plane(float *samples, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		float v = samples[i];
		// NaN needs its own test because it fails both range comparisons and would pass through.
		if (std::isnan(v))
			v = 0.0f;
		else if (v > 1.0f)
			v = 1.0f;
		else if (v < -1.0f)
			v = -1.0f;
		samples[i] = v;
	}
}

void clamp_mix(audio_t *audio, struct audio_mix *mix)
{
	/* A packed layout keeps all channels in the first plane, which runs on
	 * through the following channel buffers. */
	float *base = &mix->buffer[0][0];
	// Packed float stereo has a block size of 8, giving 2 * AUDIO_OUTPUT_FRAMES samples in its one
	// plane.
	const size_t count = audio->block_size * AUDIO_OUTPUT_FRAMES / sizeof(float);
	for (size_t plane = 0; plane < audio->planes; plane++)
		clamp_plane(base + plane * AUDIO_OUTPUT_FRAMES, count);
}

void free_input(audio_input *input)
{
	audio_resampler_destroy(input->resampler);
	delete input;
}

/* Audio thread. Walks a copy of the list: a callback may connect or
 * disconnect consumers (the mutex is recursive); each consumer connected now
 * and still connected at its turn gets the block once, and a consumer that
 * leaves keeps its resampler, which its block may point into, until the
 * pass ends. */
void deliver_mix(audio_t *audio, size_t mix_idx, uint64_t timestamp)
{
	struct audio_mix *mix = &audio->mixes[mix_idx];

	pthread_mutex_lock(&audio->input_mutex);

	audio->delivering = true;
	// Connecting and disconnecting change only mix->inputs, so this list stays stable while the
	// loop walks it.
	audio->delivery.assign(mix->inputs.rbegin(), mix->inputs.rend()); /* newest first */

	for (audio_input *input : audio->delivery) {
		if (input->removed)
			continue;

		// Rebuilt for each consumer because the resampled block replaces it. Consumers without a
		// resampler share the mix buffer itself, so a write by one is seen by the next.
		struct audio_data data = {};
		for (size_t p = 0; p < audio->planes; p++)
			data.data[p] = (uint8_t *)mix->buffer[p];
		data.frames = AUDIO_OUTPUT_FRAMES;
		data.timestamp = timestamp;

		if (input->resampler) {
			const uint8_t *in[MAX_AV_PLANES] = {};
			for (size_t p = 0; p < audio->planes; p++)
				in[p] = data.data[p];

			struct audio_data converted = {};
			uint64_t offset = 0;
			// A failure costs only this consumer its block for this tick.
			if (!audio_resampler_resample(input->resampler, converted.data,
						      &converted.frames, &offset, in,
						      AUDIO_OUTPUT_FRAMES))
				continue;
			// The offset moves the timestamp back: a block stamped 5000000 ns with an offset of
			// 200000 goes out as 4800000.
			converted.timestamp = timestamp - offset;
			data = converted;
		}

		input->callback(input->param, mix_idx, &data);
	}

	audio->delivering = false;
	audio->delivery.clear();
	// Only now is nothing in the pass still reading these entries or their resampled data.
	for (audio_input *input : audio->retired)
		free_input(input);
	audio->retired.clear();

	pthread_mutex_unlock(&audio->input_mutex);
}

// Renders the interval from prev_time to audio_time: takes stock of the mixes in use, lets the
// input callback fill them, clamps and delivers.
void render_tick(audio_t *audio, uint64_t audio_time, uint64_t prev_time)
{
	struct audio_output_data data[MAX_AUDIO_MIXES] = {};
	// One bit per mix with consumers: mixes 0 and 2 give 5. The input callback and the clamping
	// use the same snapshot even if consumers change meanwhile.
	uint32_t active_mixes = 0;

	pthread_mutex_lock(&audio->input_mutex);
	for (size_t i = 0; i < MAX_AUDIO_MIXES; i++) {
		if (!audio->mixes[i].inputs.empty())
			active_mixes |= 1u << i;
	}
	// Released before the input callback, so mixing does not hold up connects and disconnects.
	pthread_mutex_unlock(&audio->input_mutex);

	for (size_t i = 0; i < MAX_AUDIO_MIXES; i++) {
		struct audio_mix *mix = &audio->mixes[i];
		// Clearing first means whatever the callback leaves unwritten plays as silence.
		memset(mix->buffer, 0, sizeof(mix->buffer));
		for (size_t p = 0; p < audio->planes; p++)
			data[i].data[p] = mix->buffer[p];
	}

	uint64_t timestamp = 0;
	// On false nothing is delivered for this tick, but the thread's clock still moves on.
	if (!audio->input_cb(audio->input_param, prev_time, audio_time, &timestamp, active_mixes,
			     data))
		return;

	for (size_t i = 0; i < MAX_AUDIO_MIXES; i++) {
		if (active_mixes & (1u << i))
			clamp_mix(audio, &audio->mixes[i]);
	}

	for (size_t i = 0; i < MAX_AUDIO_MIXES; i++)
		deliver_mix(audio, i, timestamp);
}

void *audio_thread(void *param)
{
	auto *audio = static_cast<audio_t *>(param);
	const struct audio_output_clock &clock = audio->clock;
	const uint32_t rate = audio->info.samples_per_sec;

	os_set_thread_name("audio-io: audio thread");
	// Lives until the thread function returns, so the priority covers the whole loop.
	vek_media::AudioThreadPriority priority;

	const uint64_t start_time = clock.now(clock.param);
	const char *profile_name = make_profile_name(audio);

	uint64_t frames = 0;
	uint64_t prev_time = start_time;

	// OS_EVENT_EAGAIN means the stop event is not signalled yet. A stop is noticed only here,
	// between ticks.
	while (os_event_try(audio->stop_event) == OS_EVENT_EAGAIN) {
		frames += AUDIO_OUTPUT_FRAMES;
		uint64_t audio_time = tick_time(start_time, frames, rate);

		// Waits for the end of the block, so a block is rendered once its time span has passed.
		clock.sleep_to(clock.param, audio_time);

		/* After a stall, catching up tick by tick would run at real-time
		 * priority back to back and starve every other thread: skip to
		 * the last tick the clock has passed. */
		const uint64_t now = clock.now(clock.param);
		// With 1024-frame blocks at 48000 per second, the limit is about 85 ms past audio_time.
		if (now > tick_time(audio_time, max_late_ticks * AUDIO_OUTPUT_FRAMES, rate)) {
			const uint64_t elapsed =
			    (uint64_t)((unsigned __int128)(now - start_time) * rate / 1000000000u);
			// Integer division drops the partial tick: with 1024-frame blocks, 10000 elapsed
			// frames become 9216.
			frames = elapsed / AUDIO_OUTPUT_FRAMES * AUDIO_OUTPUT_FRAMES;
			blog(LOG_WARNING,
			     "audio-io: audio thread of '%s' fell %" PRIu64
			     " ms behind; resynchronising to the clock",
			     audio->info.name, (now - audio_time) / 1000000);
			audio_time = tick_time(start_time, frames, rate);
			// Without this the next render would span the whole stall instead of one tick. The
			// subtraction cannot wrap, as the clock is already several ticks past the start.
			prev_time = tick_time(start_time, frames - AUDIO_OUTPUT_FRAMES, rate);
		}

		profile_start(profile_name);
		render_tick(audio, audio_time, prev_time);
		profile_end(profile_name);

		profile_reenable_thread();
		prev_time = audio_time;
	}

	return nullptr;
}

// Returns end() when the pair is not connected. The caller holds input_mutex.
std::vector<audio_input *>::iterator find_input(struct audio_mix *mix,
						audio_output_callback_t callback, void *param)
{
	return std::find_if(mix->inputs.begin(), mix->inputs.end(), [&](audio_input *in) {
		return in->callback == callback && in->param == param;
	});
}

// Expects conv with its defaults filled in; an unset field would count as a difference.
bool conversion_differs(const audio_t *audio, const struct audio_convert_info &conv)
{
	return conv.samples_per_sec != audio->info.samples_per_sec ||
	       conv.format != audio->info.format || conv.speakers != audio->info.speakers;
}

// Skips the resampler when rate, format and layout all match the output's. On failure the caller
// still owns input and frees it.
bool audio_input_init(struct audio_input *input, const audio_t *audio)
{
	input->resampler = nullptr;
	if (!conversion_differs(audio, input->conversion))
		return true;

	const struct resample_info from = {audio->info.samples_per_sec, audio->info.format,
					   audio->info.speakers};
	const struct resample_info to = {input->conversion.samples_per_sec,
					 input->conversion.format, input->conversion.speakers};

	// The destination comes first, the source second.
	input->resampler = audio_resampler_create(&to, &from);
	if (!input->resampler) {
		blog(LOG_ERROR, "audio_input_init: Failed to create resampler");
		return false;
	}
	return true;
}

// Also frees consumers that never disconnected. The audio thread must have ended, or never have
// started, by now.
void free_audio(audio_t *audio)
{
	for (struct audio_mix &mix : audio->mixes)
		for (audio_input *input : mix.inputs)
			free_input(input);
	delete audio;
}

bool valid_info(const struct audio_output_info *info)
{
	return info->format != AUDIO_FORMAT_UNKNOWN && info->name && info->samples_per_sec &&
	       (int)info->speakers > 0 && info->input_callback;
}

} // namespace

// A null clock selects the system clock; a supplied one needs both functions. Each failure undoes
// the steps before it, in reverse, and leaves the caller without an output.
int audio_output_open_with_clock(audio_t **audio, struct audio_output_info *info,
				 const struct audio_output_clock *clock)
{
	if (!audio || !info || !valid_info(info))
		return AUDIO_OUTPUT_INVALIDPARAM;
	if (clock && (!clock->now || !clock->sleep_to))
		return AUDIO_OUTPUT_INVALIDPARAM;

	auto *out = new audio_t();

	// Copies the struct but not the string behind name, which must therefore outlive the output.
	out->info = *info;
	out->channels = get_audio_channels(info->speakers);
	out->planes = get_audio_planes(info->format, info->speakers);
	out->block_size = get_audio_block_size(info->format, info->speakers);
	out->input_cb = info->input_callback;
	out->input_param = info->input_param;
	out->clock = clock ? *clock : audio_system_clock;

	if (mutex_init_recursive(&out->input_mutex) != 0) {
		free_audio(out);
		return AUDIO_OUTPUT_FAIL;
	}
	// A manual event stays signalled, so the loop sees a stop whenever it next looks.
	if (os_event_init(&out->stop_event, OS_EVENT_TYPE_MANUAL) != 0) {
		pthread_mutex_destroy(&out->input_mutex);
		free_audio(out);
		return AUDIO_OUTPUT_FAIL;
	}
	// Published before the thread starts: its input callback may reach this
	// output through the caller's pointer (the core's mix does).
	out->initialized = true;
	*audio = out;
	if (pthread_create(&out->thread, nullptr, audio_thread, out) != 0) {
		*audio = nullptr;
		// No thread exists at this point, so there is nothing to signal or join.
		os_event_destroy(out->stop_event);
		pthread_mutex_destroy(&out->input_mutex);
		free_audio(out);
		return AUDIO_OUTPUT_FAIL;
	}
	return AUDIO_OUTPUT_SUCCESS;
}

int audio_output_open(audio_t **audio, struct audio_output_info *info)
{
	return audio_output_open_with_clock(audio, info, nullptr);
}

// Blocks until the current tick and its callbacks finish. It cannot be called from those
// callbacks, since the thread would be joining itself.
void audio_output_close(audio_t *audio)
{
	if (!audio)
		return;

	if (audio->initialized) {
		os_event_signal(audio->stop_event);
		pthread_join(audio->thread, nullptr);
		os_event_destroy(audio->stop_event);
		pthread_mutex_destroy(&audio->input_mutex);
	}
	free_audio(audio);
}

// False for bad arguments, a failed resampler, or a callback and param pair already on this mix.
// The same pair may connect to several mixes.
bool audio_output_connect(audio_t *audio, size_t mix_idx,
			  const struct audio_convert_info *conversion,
			  audio_output_callback_t callback, void *param)
{
	if (!audio) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "audio");
		return false;
	}
	if (!callback) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "callback");
		return false;
	}
	if (mix_idx >= MAX_AUDIO_MIXES)
		return false;

	struct audio_mix *mix = &audio->mixes[mix_idx];

	/* The resampler is built before the lock that the real-time audio
	 * thread takes every tick; a duplicate throws it away. */
	auto *input = new audio_input();
	input->callback = callback;
	input->param = param;
	if (conversion)
		input->conversion = *conversion;
	// Unset fields take the output's own values, so a null conversion ends up needing no
	// resampler.
	if (!input->conversion.samples_per_sec)
		input->conversion.samples_per_sec = audio->info.samples_per_sec;
	if (input->conversion.format == AUDIO_FORMAT_UNKNOWN)
		input->conversion.format = audio->info.format;
	if (input->conversion.speakers == SPEAKERS_UNKNOWN)
		input->conversion.speakers = audio->info.speakers;

	if (!audio_input_init(input, audio)) {
		free_input(input);
		return false;
	}

	pthread_mutex_lock(&audio->input_mutex);
	// Checked under the same lock as the insertion, so two threads cannot both add the same pair.
	const bool success = find_input(mix, callback, param) == mix->inputs.end();
	if (success) {
		mix->inputs.push_back(input);
		// Atomic because audio_output_active reads it without the mutex.
		__atomic_store_n(&mix->num_inputs, mix->inputs.size(), __ATOMIC_RELAXED);
	}
	pthread_mutex_unlock(&audio->input_mutex);

	if (!success)
		free_input(input);
	return success;
}

// From another thread this waits for a running delivery to end, so the callback is not called for
// this mix after it returns. An unknown pair is ignored.
void audio_output_disconnect(audio_t *audio, size_t mix_idx, audio_output_callback_t callback,
			     void *param)
{
	if (!audio) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "audio");
		return;
	}
	if (mix_idx >= MAX_AUDIO_MIXES)
		return;

	struct audio_mix *mix = &audio->mixes[mix_idx];

	pthread_mutex_lock(&audio->input_mutex);

	auto it = find_input(mix, callback, param);
	if (it != mix->inputs.end()) {
		audio_input *input = *it;
		mix->inputs.erase(it);
		__atomic_store_n(&mix->num_inputs, mix->inputs.size(), __ATOMIC_RELAXED);

		// Delivery holds the mutex throughout, so delivering can be true here only on the audio
		// thread itself, inside a callback. Freeing now would pull the entry from under
		// deliver_mix.
		if (audio->delivering) {
			input->removed = true;
			audio->retired.push_back(input);
		} else {
			free_input(input);
		}
	}

	pthread_mutex_unlock(&audio->input_mutex);
}

// Takes no lock, so the answer may be out of date as soon as it is given.
bool audio_output_active(const audio_t *audio)
{
	if (!audio)
		return false;

	for (const struct audio_mix &mix : audio->mixes) {
		if (__atomic_load_n(&mix.num_inputs, __ATOMIC_RELAXED) != 0)
			return true;
	}
	return false;
}

size_t audio_output_get_block_size(const audio_t *audio)
{
	return audio ? audio->block_size : 0;
}

size_t audio_output_get_planes(const audio_t *audio)
{
	return audio ? audio->planes : 0;
}

size_t audio_output_get_channels(const audio_t *audio)
{
	return audio ? audio->channels : 0;
}

uint32_t audio_output_get_sample_rate(const audio_t *audio)
{
	return audio ? audio->info.samples_per_sec : 0;
}

// Points into the output itself and is valid only until the output is closed.
const struct audio_output_info *audio_output_get_info(const audio_t *audio)
{
	return audio ? &audio->info : nullptr;
}
