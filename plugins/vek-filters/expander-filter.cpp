/* Expander and gate: an RMS or peak detector per channel and a gain that is
 * smoothed per channel. Update runs on the caller's thread, filter_audio on
 * the audio thread; both take the expander's lock. */

#include "audio-filters.hpp"
#include "filter-common.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace filters
{
namespace
{

// detect() compares only with detect_rms and treats any other value as peak.
enum { detect_rms = 0, detect_peak = 2 };

// Settings, scratch buffers and running state of one filter. The buffers are rewritten for each
// block; mean_square and last_gain_db carry the detector and the smoothing from one block to the
// next.
struct expander_state {
	vek_source_t *context;
	std::mutex lock; /* guards every field below */
	std::vector<float> level_samples[MAX_AUDIO_CHANNELS];
	float ratio = 0.0f, threshold_db = 0.0f;
	float attack_coefficient = 0.0f, release_coefficient = 0.0f;
	float output_multiplier = 0.0f;
	size_t channels = 0;
	uint64_t sample_rate = 0;
	float last_level[MAX_AUDIO_CHANNELS] = {};
	// Gain change in dB for each dB below the threshold, 1 - ratio: a ratio of 2 gives -1.
	float slope = 0.0f;
	int detector = detect_rms;
	float mean_square[MAX_AUDIO_CHANNELS] = {};
	bool is_gate = false;
	std::vector<float> mean_square_samples[MAX_AUDIO_CHANNELS];
	std::vector<float> gain_samples[MAX_AUDIO_CHANNELS];
	// Smoothed gain at the end of the last block, in dB, without the output gain.
	float last_gain_db[MAX_AUDIO_CHANNELS] = {};
	// Scratch for one channel at a time, overwritten by the next.
	std::vector<float> detector_input;
};

bool is_preset(vek_data_t *settings, const char *preset)
{
	const char *value = vek_data_get_string(settings, "presets");
	return value && strcmp(value, preset) == 0;
}

const char *expander_name(void *)
{
	return filters_module_text("Expander");
}

// Reads the preset already in the settings to choose between the two sets of values, so the preset
// must be stored before this is called.
void expander_defaults(vek_data_t *settings)
{
	const bool gate = is_preset(settings, "gate");
	vek_data_set_default_string(settings, "presets", gate ? "gate" : "expander");
	vek_data_set_default_double(settings, "ratio", gate ? 10.0 : 2.0);
	vek_data_set_default_double(settings, "threshold", -40.0);
	vek_data_set_default_int(settings, "attack_time", 10);
	vek_data_set_default_int(settings, "release_time", gate ? 125 : 50);
	vek_data_set_default_double(settings, "output_gain", 0.0);
	vek_data_set_default_string(settings, "detector", "RMS");
}

/* Buffers only grow. */
void grow(std::vector<float> &buffer, size_t n)
{
	if (buffer.size() < n)
		buffer.resize(n);
}

void expander_update(void *data, vek_data_t *settings)
{
	auto *x = static_cast<expander_state *>(data);
	std::lock_guard guard(x->lock);

	/* choosing the other preset resets every setting to its defaults */
	const char *reset_to = nullptr;
	if (is_preset(settings, "expander") && x->is_gate)
		reset_to = "expander";
	else if (is_preset(settings, "gate") && !x->is_gate)
		reset_to = "gate";
	if (reset_to) {
		// The order matters: clearing removes the preset too, and expander_defaults needs it back
		// to pick the right set.
		vek_data_clear(settings);
		vek_data_set_string(settings, "presets", reset_to);
		expander_defaults(settings);
		x->is_gate = reset_to[0] == 'g';
	}

	audio_t *audio = vek_get_audio();
	x->sample_rate = audio_output_get_sample_rate(audio);
	x->channels = audio_output_get_channels(audio);
	const float rate = (float)x->sample_rate;
	x->ratio = (float)setting_double(settings, "ratio", 1.0, 20.0);
	x->threshold_db = (float)setting_double(settings, "threshold", -60.0, 0.0);
	// One-pole smoothing coefficient: after the set time about 37% (1/e) of the distance to the
	// target is left. At 48000 Hz, 10 ms is 480 samples and the coefficient is e^(-1/480), about
	// 0.998. The lower limit of 1 ms keeps the divisor above zero at any nonzero rate.
	x->attack_coefficient =
	    expf(-1.0f / ((float)setting_int(settings, "attack_time", 1, 100) / 1000.0f * rate));
	x->release_coefficient =
	    expf(-1.0f / ((float)setting_int(settings, "release_time", 1, 1000) / 1000.0f * rate));
	x->output_multiplier = setting_multiplier(settings, "output_gain", -32.0, 32.0);
	x->slope = 1.0f - x->ratio;

	// A missing or unknown name leaves the detector as it was.
	const char *detector = vek_data_get_string(settings, "detector");
	if (detector && strcmp(detector, "RMS") == 0)
		x->detector = detect_rms;
	else if (detector && strcmp(detector, "peak") == 0)
		x->detector = detect_peak;

	// Room for 10 ms, 480 samples at 48000 Hz. This is only a starting size: detect and apply_gain
	// grow the buffers when a block is longer.
	const size_t n = x->sample_rate * 10 / 1000;
	for (size_t ch = 0; ch < MAX_AUDIO_CHANNELS; ch++) {
		if (x->level_samples[ch].empty())
			grow(x->level_samples[ch], n);
		if (x->mean_square_samples[ch].empty())
			grow(x->mean_square_samples[ch], n);
		if (x->gain_samples[ch].empty())
			grow(x->gain_samples[ch], n);
	}
	if (x->detector_input.empty())
		grow(x->detector_input, n);
}

void *expander_create(vek_data_t *settings, vek_source_t *source)
{
	auto *x = new expander_state{};
	x->context = source;
	/* starting from the stored preset, creating never resets settings */
	x->is_gate = is_preset(settings, "gate");
	expander_update(x, settings);
	return x;
}

void expander_destroy(void *data)
{
	delete static_cast<expander_state *>(data);
}

/* Caller holds x->lock. */
void detect(expander_state *x, float *const planes[], size_t channels, uint32_t frames)
{
	// Makes the weight of old samples halve every 10 ms: at 48000 Hz, 480 steps of 2^(-100/48000)
	// multiply to 2^-1.
	const float decay = powf(2.0f, -100.0f / (float)x->sample_rate);
	grow(x->detector_input, frames);
	std::fill_n(x->detector_input.begin(), frames, 0.0f);
	// Every channel is cleared, including those skipped below for want of a plane, so apply_gain
	// finds level 0 there and not the levels of an earlier block.
	for (size_t ch = 0; ch < MAX_AUDIO_CHANNELS; ch++) {
		grow(x->level_samples[ch], frames);
		grow(x->mean_square_samples[ch], frames);
		std::fill_n(x->level_samples[ch].begin(), frames, 0.0f);
		std::fill_n(x->mean_square_samples[ch].begin(), frames, 0.0f);
	}

	float *input = x->detector_input.data();
	for (size_t ch = 0; ch < channels; ch++) {
		const float *s = planes[ch];
		if (!s)
			continue;
		float *ms = x->mean_square_samples[ch].data();
		if (x->detector == detect_rms) {
			// The first sample continues from the mean square the previous block ended with; the
			// rest of the block chains from sample to sample.
			ms[0] = s[0] * s[0] * (1.0f - decay) + decay * x->mean_square[ch];
			input[0] = sqrtf(std::max(ms[0], 0.0f));
			for (uint32_t j = 1; j < frames; j++) {
				ms[j] = s[j] * s[j] * (1.0f - decay) + decay * ms[j - 1];
				input[j] = sqrtf(ms[j]);
			}
		} else {
			for (uint32_t j = 0; j < frames; j++) {
				// Peak mode uses no averaging, but the squares are still stored, so the carried
				// mean_square follows the signal and a switch to RMS starts from its latest
				// sample.
				ms[j] = s[j] * s[j];
				input[j] = fabsf(s[j]);
			}
		}
		// Needs at least one frame; expander_filter_audio returns early on an empty block.
		x->mean_square[ch] = ms[frames - 1];
		float *level = x->level_samples[ch].data();
		for (uint32_t j = 0; j < frames; j++)
			level[j] = std::max(level[j], input[j]);
		x->last_level[ch] = level[frames - 1];
	}
}

/* Caller holds x->lock. */
void apply_gain(expander_state *x, float *const planes[], size_t channels, uint32_t frames)
{
	for (size_t ch = 0; ch < channels; ch++) {
		grow(x->gain_samples[ch], frames);
		float *gain = x->gain_samples[ch].data();
		std::fill_n(gain, frames, 0.0f);
		const float *level_samples = x->level_samples[ch].data();
		float *s = planes[ch];
		for (uint32_t j = 0; j < frames; j++) {
			const float level =
			    level_samples[j] == 0.0f ? -INFINITY : 20.0f * log10f(level_samples[j]);
			const float below = x->threshold_db - level;
			// With a threshold of -40 dB and a level of -50 dB, below is 10: a ratio of 2 gives a
			// target of -10 dB, while a ratio of 10 gives -90, held at -60. At or above the
			// threshold the target is 0 dB.
			const float target =
			    below > 0.0f ? std::max(below * x->slope, -60.0f) : 0.0f;
			const float previous = j == 0 ? x->last_gain_db[ch] : gain[j - 1];
			// Attack applies while the gain rises, as when the signal comes back over the
			// threshold, and release while it falls.
			const float c =
			    target > previous ? x->attack_coefficient : x->release_coefficient;
			gain[j] = (1.0f - c) * target + c * previous;
			// A channel without a plane still has its gain tracked. The output gain is applied
			// here only, so it never enters the smoothing.
			if (s)
				s[j] *= db_to_mul(std::min(0.0f, gain[j])) * x->output_multiplier;
		}
		x->last_gain_db[ch] = gain[frames - 1];
	}
}

struct audio_data *expander_filter_audio(void *data, struct audio_data *audio)
{
	auto *x = static_cast<expander_state *>(data);
	const uint32_t frames = audio->frames;
	if (!frames)
		return audio;
	std::lock_guard guard(x->lock);
	// The state and plane arrays hold MAX_AUDIO_CHANNELS entries, so a larger count must not reach
	// the loops.
	const size_t channels = std::min<size_t>(x->channels, MAX_AUDIO_CHANNELS);
	float *planes[MAX_AUDIO_CHANNELS] = {};
	for (size_t ch = 0; ch < channels; ch++) {
		planes[ch] = reinterpret_cast<float *>(audio->data[ch]);
		// Comes before detection because a NaN taken into the RMS average would be carried into
		// each later block.
		silence_non_finite(planes[ch], frames);
	}
	// Detection must finish first, since apply_gain reads the levels it stores and overwrites the
	// samples in place.
	detect(x, planes, channels, frames);
	apply_gain(x, planes, channels, frames);
	return audio;
}

// Changes no setting itself; the reset to the new preset's defaults is done in expander_update.
bool presets_modified(vek_properties_t *, vek_property_t *, vek_data_t *)
{
	return true;
}

// The ranges here match the limits expander_update clamps to, and the list values are the exact
// strings it compares, case included; change both sides together.
vek_properties_t *expander_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *p = add_text_list(props, "presets", "expander.Presets");
	vek_property_list_add_string(p, filters_module_text("expander.Presets.Expander"),
				     "expander");
	vek_property_list_add_string(p, filters_module_text("expander.Presets.Gate"), "gate");
	vek_property_set_modified_callback(p, presets_modified);

	add_float_slider(props, "ratio", "expander.Ratio", 1.0, 20.0, 0.1, ":1");
	add_float_slider(props, "threshold", "expander.Threshold", -60.0, 0.0, 0.1, " dB");
	add_int_slider(props, "attack_time", "expander.AttackTime", 1, 100, 1, " ms");
	add_int_slider(props, "release_time", "expander.ReleaseTime", 1, 1000, 1, " ms");
	add_float_slider(props, "output_gain", "expander.OutputGain", -32.0, 32.0, 0.1, " dB");
	p = add_text_list(props, "detector", "expander.Detector");
	vek_property_list_add_string(p, filters_module_text("expander.RMS"), "RMS");
	vek_property_list_add_string(p, filters_module_text("expander.Peak"), "peak");
	return props;
}

} // namespace

struct vek_source_info expander_filter_info()
{
	struct vek_source_info info = {};
	info.id = "expander_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_AUDIO;
	info.get_name = expander_name;
	info.create = expander_create;
	info.destroy = expander_destroy;
	info.update = expander_update;
	info.filter_audio = expander_filter_audio;
	info.get_defaults = expander_defaults;
	info.get_properties = expander_properties;
	return info;
}

} // namespace filters
