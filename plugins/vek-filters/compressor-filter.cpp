/* Compressor with an optional sidechain source. Update and the sheet run on
 * the caller's thread, video_tick on the graphics thread, filter_audio and
 * the sidechain's capture callback on the audio thread. Lock order: `lock`
 * before `sidechain_lock` or `sidechain_data_lock`; the last two are never
 * held together. */

#include "compressor-filter.hpp"
#include "filter-common.hpp"

#include <util/bmem.h>
#include <util/dstr.h>
#include <util/platform.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace filters
{

// Turns audio down where a followed level rises above a threshold; the level comes from the audio
// itself or from a sidechain source. compressor_update stores the values and the sidechain's name,
// compressor_tick resolves that name and attaches sidechain_capture, which queues samples that
// compressor_filter_audio later takes as the detector for compress_block. References leave the
// record under sidechain_lock and are dropped after it is released, through drop_sidechain. The
// envelope carried from block to block keeps the gain continuous.
void compress_block(const dynamics &d, float *const detector[], float *const out[], size_t channels,
		    uint32_t frames, float &envelope, float *envelope_samples)
{
	// The channel loop keeps the maximum in this array, so values left from the previous block
	// must be cleared first.
	std::fill(envelope_samples, envelope_samples + frames, 0.0f);
	for (size_t ch = 0; ch < channels; ch++) {
		const float *x = detector[ch];
		if (!x)
			continue;
		// Each channel starts from the same level, the loudest one at the end of the previous
		// block, so all channels later share one gain.
		float e = envelope;
		for (uint32_t j = 0; j < frames; j++) {
			// The coefficient is the share of the old distance that remains: with e = 0, a = 1 and
			// a coefficient of 0.9 the level moves to 0.1. Rising input uses the attack
			// coefficient, falling input the release one.
			const float a = fabsf(x[j]);
			if (a > e)
				e = a + d.attack_coefficient * (e - a);
			else
				e = a + d.release_coefficient * (e - a);
			envelope_samples[j] = std::max(envelope_samples[j], e);
		}
	}
	// Needs at least one frame; compressor_filter_audio returns early on an empty block for this
	// reason.
	envelope = envelope_samples[frames - 1];

	for (uint32_t j = 0; j < frames; j++) {
		const float value = envelope_samples[j];
		const float level = value == 0.0f ? -INFINITY : 20.0f * log10f(value);
		// With slope 0.9, threshold -18 and level -8 this gives 0.9 * -10 = -9 dB. Below the
		// threshold the product is positive and is cut to 0. Keep 0.0f as the first argument: at
		// ratio 1 the slope is 0, silence makes the product NaN, and std::min then returns the
		// first argument.
		const float gain_db = std::min(0.0f, d.slope * (d.threshold_db - level));
		// The output gain applies to quiet samples too, not just to reduced ones.
		const float gain = db_to_mul(gain_db) * d.output_multiplier;
		for (size_t ch = 0; ch < channels; ch++)
			if (out[ch])
				out[ch][j] *= gain;
	}
}

namespace
{

// Three seconds between attempts to find the sidechain source by name.
constexpr uint64_t retry_ns = 3000000000ULL;

uint64_t system_now(void *)
{
	return os_gettime_ns();
}

const char *compressor_name(void *)
{
	return filters_module_text("Compressor");
}

/* Caller holds c->lock. */
void size_buffers(compressor_state *c, size_t n)
{
	// The planes grow together with the envelope because compressor_filter_audio fills
	// envelope_capacity samples in a plane, which can be more than the block's frames.
	c->envelope_capacity = n;
	c->envelope_samples.resize(n);
	for (auto &plane : c->sidechain_planes)
		plane.resize(n);
}

void sidechain_capture(void *param, vek_source_t *, const struct audio_data *audio, bool muted)
{
	auto *c = static_cast<compressor_state *>(param);
	std::lock_guard guard(c->sidechain_data_lock);
	// The largest block seen so far, raised here and in compressor_filter_audio; it sets the limit
	// for the backlog below.
	c->sidechain_max_frames = std::max<size_t>(c->sidechain_max_frames, audio->frames);
	if (!c->sidechain_max_frames)
		return;
	const size_t max_bytes = c->sidechain_max_frames * sizeof(float);
	// Bounds the backlog when samples arrive faster than they are consumed. With blocks of 1024
	// frames, max_bytes is 4096, and a queue above 8192 bytes loses its oldest 4096. The first
	// queue decides for all, and std::min covers queues that are shorter.
	if (c->sidechain_queues[0].size > 2 * max_bytes)
		for (auto &queue : c->sidechain_queues)
			ring_buffer_pop_front(&queue, nullptr, std::min(queue.size, max_bytes));
	const size_t bytes = (size_t)audio->frames * sizeof(float);
	for (size_t ch = 0; ch < c->sidechain_channels; ch++) {
		// Silence is queued for muted or missing channels so that the queues advance by the same
		// amount and stay aligned in time.
		if (muted || !audio->data[ch])
			ring_buffer_push_back_zero(&c->sidechain_queues[ch], bytes);
		else
			ring_buffer_push_back(&c->sidechain_queues[ch], audio->data[ch], bytes);
	}
}

/* Removes the capture callback from the source behind a reference taken
 * out of the record, then drops the reference. No lock of ours held. */
void drop_sidechain(compressor_state *c, vek_weak_source_t *weak)
{
	if (!weak)
		return;
	// The source may already be gone, in which case there is no callback left to remove and only
	// the weak reference is released.
	if (vek_source_t *source = vek_weak_source_get_source(weak)) {
		vek_source_remove_audio_capture_callback(source, sidechain_capture, c);
		vek_source_release(source);
	}
	vek_weak_source_release(weak);
}

void compressor_update(void *data, vek_data_t *settings)
{
	auto *c = static_cast<compressor_state *>(data);
	audio_t *audio = vek_get_audio();
	const uint64_t rate = audio_output_get_sample_rate(audio);
	const size_t channels = audio_output_get_channels(audio);
	const auto ratio = (float)setting_double(settings, "ratio", 1.0, 32.0);
	dynamics values{};
	values.threshold_db = (float)setting_double(settings, "threshold", -60.0, 0.0);
	values.attack_coefficient =
	    smoothing_coefficient((float)setting_int(settings, "attack_time", 1, 500), (float)rate);
	values.release_coefficient = smoothing_coefficient(
	    (float)setting_int(settings, "release_time", 1, 1000), (float)rate);
	values.output_multiplier = setting_multiplier(settings, "output_gain", -32.0, 32.0);
	// Ratio 1 gives slope 0, which means no reduction; ratio 10 gives 0.9. The lower bound of 1 on
	// the ratio keeps the slope from going negative.
	values.slope = 1.0f - 1.0f / ratio;

	{
		std::lock_guard guard(c->lock);
		c->sample_rate = rate;
		c->channels = channels;
		c->ratio = ratio;
		c->values = values;
		// Runs on the first update only and holds 10 ms, which is 480 samples at 48000 Hz. Later
		// growth happens in compressor_filter_audio, and the buffers never shrink.
		if (c->envelope_capacity == 0)
			size_buffers(c, rate * 10 / 1000);
	}
	{
		std::lock_guard guard(c->sidechain_data_lock);
		// Capped because the capture callback uses this count to index the fixed array of queues.
		c->sidechain_channels = std::min<size_t>(channels, MAX_AUDIO_CHANNELS);
	}

	const char *name = vek_data_get_string(settings, "sidechain_source");
	const bool none = !name || !*name || strcmp(name, "none") == 0;
	vek_weak_source_t *taken = nullptr;
	{
		std::lock_guard guard(c->sidechain_lock);
		if (none) {
			// The reference is moved out under the lock and dropped at the end of the function,
			// since removing the callback calls into the core.
			taken = c->sidechain_ref;
			c->sidechain_ref = nullptr;
			bfree(c->sidechain_name);
			c->sidechain_name = nullptr;
		} else if (!c->sidechain_name || strcmp(c->sidechain_name, name) != 0) {
			// An unchanged name does not get here, so its attached source stays connected when
			// other settings change.
			taken = c->sidechain_ref;
			c->sidechain_ref = nullptr;
			bfree(c->sidechain_name);
			c->sidechain_name = bstrdup(name);
			// Backdating the last attempt lets the next tick look the source up at once instead of
			// waiting out the interval. The subtraction may wrap for small clock values, but the
			// unsigned difference taken in the tick wraps back.
			c->sidechain_retry_time = c->clock.now(c->clock.param) - retry_ns;
		}
	}
	drop_sidechain(c, taken);
}

void *compressor_create(vek_data_t *settings, vek_source_t *source)
{
	auto *c = new compressor_state{};
	c->context = source;
	// Must be set before the first update, which reads the clock when a sidechain name is
	// configured.
	c->clock = {system_now, nullptr};
	for (auto &queue : c->sidechain_queues)
		ring_buffer_init(&queue);
	compressor_update(c, settings);
	return c;
}

void compressor_destroy(void *data)
{
	auto *c = static_cast<compressor_state *>(data);
	vek_weak_source_t *taken = nullptr;
	{
		std::lock_guard guard(c->sidechain_lock);
		taken = c->sidechain_ref;
		c->sidechain_ref = nullptr;
	}
	// The callback has to be removed before the queues are freed, because it pushes into them.
	drop_sidechain(c, taken);
	for (auto &queue : c->sidechain_queues)
		ring_buffer_free(&queue);
	bfree(c->sidechain_name);
	delete c;
}

void compressor_tick(void *data, float)
{
	auto *c = static_cast<compressor_state *>(data);
	char *name = nullptr;
	{
		std::lock_guard guard(c->sidechain_lock);
		const uint64_t now = c->clock.now(c->clock.param);
		if (c->sidechain_name && !c->sidechain_ref &&
		    now - c->sidechain_retry_time > retry_ns) {
			// The name is copied so that the lookup can run without the lock while an update may
			// replace the original.
			name = bstrdup(c->sidechain_name);
			c->sidechain_retry_time = now;
		}
	}
	if (!name)
		return;

	vek_source_t *source = *name ? vek_get_source_by_name(name) : nullptr;
	vek_weak_source_t *weak = source ? vek_source_get_weak_source(source) : nullptr;
	bool stored = false;
	if (weak) {
		std::lock_guard guard(c->sidechain_lock);
		// An update may have changed or cleared the name during the unlocked lookup, so it is
		// compared again before the result is stored.
		if (c->sidechain_name && strcmp(c->sidechain_name, name) == 0 &&
		    !c->sidechain_ref) {
			// The record takes over the weak reference here; when it is not stored, it is released
			// below.
			c->sidechain_ref = weak;
			stored = true;
		}
	}
	if (stored)
		vek_source_add_audio_capture_callback(source, sidechain_capture, c);
	else
		vek_weak_source_release(weak);
	vek_source_release(source);
	bfree(name);
}

struct audio_data *compressor_filter_audio(void *data, struct audio_data *audio)
{
	auto *c = static_cast<compressor_state *>(data);
	const uint32_t frames = audio->frames;
	if (!frames)
		return audio;

	std::lock_guard guard(c->lock);
	bool sidechain;
	{
		std::lock_guard side(c->sidechain_lock);
		sidechain = c->sidechain_ref != nullptr;
	}
	// Grow before taking pointers into the buffers, since resizing can move them.
	if (c->envelope_capacity < frames)
		size_buffers(c, frames);

	const size_t channels = std::min<size_t>(c->channels, MAX_AUDIO_CHANNELS);
	float *own[MAX_AUDIO_CHANNELS] = {};
	float *detector[MAX_AUDIO_CHANNELS] = {};
	for (size_t ch = 0; ch < channels; ch++) {
		own[ch] = detector[ch] = reinterpret_cast<float *>(audio->data[ch]);
		// One NaN or infinity in the detector would carry over in the envelope and spoil the
		// blocks that follow.
		silence_non_finite(own[ch], frames);
	}

	if (sidechain) {
		const size_t n = c->envelope_capacity;
		std::lock_guard side(c->sidechain_data_lock);
		c->sidechain_max_frames = std::max<size_t>(c->sidechain_max_frames, frames);
		// All or nothing: when the first queue is too short, the detector planes are filled with
		// silence, so the envelope decays at the release rate and the gain recovers.
		const bool enough = c->sidechain_queues[0].size >= n * sizeof(float);
		for (size_t ch = 0; ch < channels; ch++) {
			float *plane = c->sidechain_planes[ch].data();
			if (enough)
				ring_buffer_pop_front(
				    &c->sidechain_queues[ch], plane,
				    std::min(n * sizeof(float), c->sidechain_queues[ch].size));
			else
				std::fill(plane, plane + n, 0.0f);
			silence_non_finite(plane, frames);
			// Only the detector is redirected. The gain is still applied to this filter's own
			// planes, so the other source's level controls this audio.
			detector[ch] = plane;
		}
	}

	compress_block(c->values, detector, own, channels, frames, c->envelope,
		       c->envelope_samples.data());
	return audio;
}

void compressor_defaults(vek_data_t *settings)
{
	vek_data_set_default_double(settings, "ratio", 10.0);
	vek_data_set_default_double(settings, "threshold", -18.0);
	vek_data_set_default_int(settings, "attack_time", 6);
	vek_data_set_default_int(settings, "release_time", 60);
	vek_data_set_default_double(settings, "output_gain", 0.0);
	// compressor_update treats this value like an empty name and detaches the sidechain.
	vek_data_set_default_string(settings, "sidechain_source", "none");
}

struct sidechain_list {
	vek_property_t *list;
	vek_source_t *parent;
};

bool add_sidechain_choice(void *param, vek_source_t *source)
{
	auto *choices = static_cast<sidechain_list *>(param);
	// The filter's own parent and sources without audio are left out. Returning true here just
	// moves the enumeration on to the next source.
	if (source == choices->parent || !(vek_source_get_output_flags(source) & VEK_SOURCE_AUDIO))
		return true;
	const char *name = vek_source_get_name(source);
	vek_property_list_add_string(choices->list, name, name);
	return true;
}

vek_properties_t *compressor_properties(void *data)
{
	auto *c = static_cast<compressor_state *>(data);
	vek_properties_t *props = vek_properties_create();
	add_float_slider(props, "ratio", "Compressor.Ratio", 1.0, 32.0, 0.5, ":1");
	add_float_slider(props, "threshold", "Compressor.Threshold", -60.0, 0.0, 0.1, " dB");
	add_int_slider(props, "attack_time", "Compressor.AttackTime", 1, 500, 1, " ms");
	add_int_slider(props, "release_time", "Compressor.ReleaseTime", 1, 1000, 1, " ms");
	add_float_slider(props, "output_gain", "Compressor.OutputGain", -32.0, 32.0, 0.1, " dB");

	vek_property_t *p = add_text_list(props, "sidechain_source", "Compressor.SidechainSource");
	vek_property_list_add_string(p, filters_module_text("None"), "none");
	// The record can be null, and then no parent is excluded from the list.
	sidechain_list choices{p, c ? vek_filter_get_parent(c->context) : nullptr};
	vek_enum_sources(add_sidechain_choice, &choices);
	return props;
}

} // namespace

struct vek_source_info compressor_filter_info()
{
	struct vek_source_info info = {};
	info.id = "compressor_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_AUDIO;
	info.get_name = compressor_name;
	info.create = compressor_create;
	info.destroy = compressor_destroy;
	info.update = compressor_update;
	// An audio filter with a video tick: the tick is where the sidechain source is found and
	// attached, so without it the sidechain would never start.
	info.video_tick = compressor_tick;
	info.filter_audio = compressor_filter_audio;
	info.get_defaults = compressor_defaults;
	info.get_properties = compressor_properties;
	return info;
}

} // namespace filters
