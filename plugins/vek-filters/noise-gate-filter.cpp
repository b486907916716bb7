/* Noise gate: a level detector with separate open and close thresholds, a
 * hold time and linear attack and release ramps. Update runs on the
 * caller's thread and filter_audio on the audio thread; both take the
 * gate's lock. */

#include "audio-filters.hpp"
#include "filter-common.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace filters
{
namespace
{

// Settings converted to per-sample steps, plus the running state of the gate. All channels share
// one level and one gain.
struct noise_gate_state {
	vek_source_t *context;
	std::mutex lock; /* guards every field below */
	float sample_period = 0.0f;
	size_t channels = 0;
	float open_threshold = 0.0f, close_threshold = 0.0f;
	// Amounts per sample: the decay is taken off the level, the attack added to the gain and the
	// release taken off it.
	float decay_rate = 0.0f, attack_rate = 0.0f, release_rate = 0.0f;
	float hold_time = 0.0f;
	bool is_open = false;
	// Despite its name, `attenuation` is the gain applied: 0 is silence, 1 leaves the sound as it
	// is. `level` is a peak that sinks steadily, and `held_time` counts the seconds since the gate
	// closed.
	float attenuation = 0.0f, level = 0.0f, held_time = 0.0f;
};

const char *gate_name(void *)
{
	return filters_module_text("NoiseGate");
}

/* The sheet's bounds of the thresholds and the times. */
constexpr double gate_min_db = -96.0;
constexpr int gate_max_ms = 10000;

void gate_update(void *data, vek_data_t *settings)
{
	auto *g = static_cast<noise_gate_state *>(data);
	audio_t *audio = vek_get_audio();
	const float rate = (float)audio_output_get_sample_rate(audio);
	// Both thresholds become linear amplitudes, to be compared with samples directly: -26 dB is
	// about 0.050 and -32 dB about 0.025.
	const float open = setting_multiplier(settings, "open_threshold", gate_min_db, 0.0);
	const float close = setting_multiplier(settings, "close_threshold", gate_min_db, 0.0);
	const auto attack_ms = (float)setting_int(settings, "attack_time", 0, gate_max_ms);
	const auto hold_ms = (float)setting_int(settings, "hold_time", 0, gate_max_ms);
	const auto release_ms = (float)setting_int(settings, "release_time", 0, gate_max_ms);

	std::lock_guard guard(g->lock);
	g->sample_period = 1.0f / rate;
	g->channels = audio_output_get_channels(audio);
	g->open_threshold = open;
	g->close_threshold = close;
	// Every update restarts the gate closed and silent, so even a small change of settings mutes
	// the sound until a sample passes the open threshold again.
	g->is_open = false;
	g->attenuation = 0.0f;
	g->level = 0.0f;
	g->held_time = 0.0f;
	/* a time of 0 gives an infinite rate: the ramp ends in one sample */
	g->attack_rate = 1.0f / (attack_ms / 1000.0f * rate);
	// 150 ms at 48 kHz are 7200 samples, so the gain drops by 1/7200 per sample.
	g->release_rate = 1.0f / (release_ms / 1000.0f * rate);
	g->hold_time = hold_ms / 1000.0f;
	// Sized so that the level sinks from the open to the close threshold in about 13.3 ms, which
	// is 640 samples at 48 kHz.
	g->decay_rate = (open - close) / (rate * 0.013333334f);
}

void *gate_create(vek_data_t *settings, vek_source_t *source)
{
	auto *g = new noise_gate_state{};
	g->context = source;
	gate_update(g, settings);
	return g;
}

void gate_destroy(void *data)
{
	delete static_cast<noise_gate_state *>(data);
}

struct audio_data *gate_filter_audio(void *data, struct audio_data *audio)
{
	auto *g = static_cast<noise_gate_state *>(data);
	std::lock_guard guard(g->lock);
	const size_t channels = std::min<size_t>(g->channels, MAX_AUDIO_CHANNELS);
	// Only the first `channels` entries are set, so each loop below has to stop there.
	float *planes[MAX_AUDIO_CHANNELS];
	for (size_t ch = 0; ch < channels; ch++) {
		planes[ch] = reinterpret_cast<float *>(audio->data[ch]);
		silence_non_finite(planes[ch], audio->frames);
	}

	for (uint32_t i = 0; i < audio->frames; i++) {
		// The loudest channel decides for all, which keeps the balance between them unchanged.
		float cur = 0.0f;
		for (size_t ch = 0; ch < channels; ch++)
			if (planes[ch])
				cur = std::max(cur, fabsf(planes[ch][i]));

		// After silence, the first loud sample opens the gate and the next test closes it again,
		// as the level is still 0. That sample then raises the level, so a second loud one opens
		// the gate to stay.
		if (cur > g->open_threshold && !g->is_open)
			g->is_open = true;
		/* tested against the level the previous sample left */
		if (g->level < g->close_threshold && g->is_open) {
			g->held_time = 0.0f;
			g->is_open = false;
		}
		// The peak jumps up at once and sinks by one step per sample. As `cur` is at least 0,
		// silence cannot pull it further down than one step below 0.
		g->level = std::max(g->level, cur) - g->decay_rate;

		if (g->is_open) {
			// The ramp goes on from the present gain, so a gate reopened during its release does
			// not jump. The bound also turns an infinite rate into exactly 1.
			g->attenuation = std::min(1.0f, g->attenuation + g->attack_rate);
		} else {
			// While the hold lasts the gain stays where it was; 200 ms are about 9600 samples at
			// 48 kHz. Only then does the release begin.
			g->held_time += g->sample_period;
			if (g->held_time > g->hold_time)
				g->attenuation = std::max(0.0f, g->attenuation - g->release_rate);
		}
		for (size_t ch = 0; ch < channels; ch++)
			if (planes[ch])
				planes[ch][i] *= g->attenuation;
	}
	return audio;
}

void gate_defaults(vek_data_t *settings)
{
	// The 6 dB between the thresholds stop chatter: a peak level hovering at -29 dB neither opens
	// a closed gate nor closes an open one.
	vek_data_set_default_double(settings, "open_threshold", -26.0);
	vek_data_set_default_double(settings, "close_threshold", -32.0);
	vek_data_set_default_int(settings, "attack_time", 25);
	vek_data_set_default_int(settings, "hold_time", 200);
	vek_data_set_default_int(settings, "release_time", 150);
}

vek_properties_t *gate_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	add_float_slider(props, "close_threshold", "NoiseGate.CloseThreshold", gate_min_db, 0.0,
			 1.0, " dB");
	add_float_slider(props, "open_threshold", "NoiseGate.OpenThreshold", gate_min_db, 0.0, 1.0,
			 " dB");
	const std::pair<const char *, const char *> times[] = {
	    {"attack_time", "NoiseGate.AttackTime"},
	    {"hold_time", "NoiseGate.HoldTime"},
	    {"release_time", "NoiseGate.ReleaseTime"},
	};
	// The three times share the bounds and the unit that gate_update expects.
	for (const auto &[key, label] : times) {
		vek_property_t *p = vek_properties_add_int(props, key, filters_module_text(label),
							   0, gate_max_ms, 1);
		vek_property_int_set_suffix(p, " ms");
	}
	return props;
}

} // namespace

struct vek_source_info noise_gate_filter_info()
{
	struct vek_source_info info = {};
	info.id = "noise_gate_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_AUDIO;
	info.get_name = gate_name;
	info.create = gate_create;
	info.destroy = gate_destroy;
	info.update = gate_update;
	info.filter_audio = gate_filter_audio;
	info.get_defaults = gate_defaults;
	info.get_properties = gate_properties;
	return info;
}

} // namespace filters
