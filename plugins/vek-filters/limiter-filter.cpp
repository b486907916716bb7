/* Limiter: the compressor's detector with a practically instant attack and
 * an infinite ratio. Update runs on the caller's thread, filter_audio on
 * the audio thread; both take the limiter's lock. */

#include "compressor-filter.hpp"
#include "filter-common.hpp"

#include <algorithm>
#include <cmath>

namespace filters
{
namespace
{

// Everything one limiter instance keeps between blocks. Update replaces the settings as a whole,
// while the envelope and its buffer carry on across changes of settings.
struct limiter_state {
	vek_source_t *context;
	std::mutex lock; /* guards every field below */
	std::vector<float> envelope_samples;
	// Kept equal to envelope_samples.size(). 0 marks a state that no update has filled yet.
	size_t envelope_capacity = 0;
	dynamics values{};
	size_t channels = 0;
	uint64_t sample_rate = 0;
	float envelope = 0.0f;
};

const char *limiter_name(void *)
{
	return filters_module_text("Limiter");
}

void limiter_update(void *data, vek_data_t *settings)
{
	auto *l = static_cast<limiter_state *>(data);
	audio_t *audio = vek_get_audio();
	const uint64_t rate = audio_output_get_sample_rate(audio);
	dynamics values{};
	values.threshold_db = (float)setting_double(settings, "threshold", -60.0, 0.0);
	// A time constant of one microsecond: at 48 kHz the exponent is -1 / 0.048, about -20.8, and
	// the coefficient about 9e-10, so next to nothing of the past remains after one sample.
	values.attack_coefficient = (float)exp((double)(-1.0f / ((float)rate * 0.000001f)));
	values.release_coefficient = smoothing_coefficient(
	    (float)setting_int(settings, "release_time", 1, 1000), (float)rate);
	// 0 dB is a factor of 1: no make-up gain is added after limiting.
	values.output_multiplier = db_to_mul(0.0f);
	// 1 - 1/ratio reaches 1 as the ratio goes to infinity; a ratio of 4 would give 0.75.
	values.slope = 1.0f;

	// The new values are worked out before the lock is taken, so the audio thread waits for little
	// more than the assignments.
	std::lock_guard guard(l->lock);
	l->sample_rate = rate;
	l->channels = audio_output_get_channels(audio);
	l->values = values;
	// Only the first update sizes the buffer, to 10 ms (480 samples at 48 kHz). Later growth is
	// left to limiter_filter_audio, which knows the real block length.
	if (l->envelope_capacity == 0) {
		l->envelope_capacity = rate * 10 / 1000;
		l->envelope_samples.resize(l->envelope_capacity);
	}
}

void *limiter_create(vek_data_t *settings, vek_source_t *source)
{
	auto *l = new limiter_state{};
	l->context = source;
	// Fills in rate, channels, values and buffer before the state is handed out, so the first
	// block finds them set.
	limiter_update(l, settings);
	return l;
}

void limiter_destroy(void *data)
{
	delete static_cast<limiter_state *>(data);
}

struct audio_data *limiter_filter_audio(void *data, struct audio_data *audio)
{
	auto *l = static_cast<limiter_state *>(data);
	if (!audio->frames)
		return audio;
	std::lock_guard guard(l->lock);
	// The buffer grows to the largest block seen and never shrinks, so blocks of a steady size
	// allocate nothing. It must happen before data() is taken below, as a resize may move the
	// storage.
	if (l->envelope_capacity < audio->frames) {
		l->envelope_capacity = audio->frames;
		l->envelope_samples.resize(l->envelope_capacity);
	}
	const size_t channels = std::min<size_t>(l->channels, MAX_AUDIO_CHANNELS);
	float *planes[MAX_AUDIO_CHANNELS] = {};
	for (size_t ch = 0; ch < channels; ch++) {
		planes[ch] = reinterpret_cast<float *>(audio->data[ch]);
		// Done before detection, since the envelope outlives the block and a NaN in it could spoil
		// later ones.
		silence_non_finite(planes[ch], audio->frames);
	}
	// The same planes serve as input and output, so the caller's block is changed in place.
	compress_block(l->values, planes, planes, channels, audio->frames, l->envelope,
		       l->envelope_samples.data());
	return audio;
}

void limiter_defaults(vek_data_t *settings)
{
	vek_data_set_default_double(settings, "threshold", -6.0);
	vek_data_set_default_int(settings, "release_time", 60);
}

vek_properties_t *limiter_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	// The bounds of both sliders repeat those limiter_update reads with; change them together.
	add_float_slider(props, "threshold", "Limiter.Threshold", -60.0, 0.0, 0.1, " dB");
	add_int_slider(props, "release_time", "Limiter.ReleaseTime", 1, 1000, 1, " ms");
	return props;
}

} // namespace

struct vek_source_info limiter_filter_info()
{
	struct vek_source_info info = {};
	info.id = "limiter_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_AUDIO;
	info.get_name = limiter_name;
	info.create = limiter_create;
	info.destroy = limiter_destroy;
	info.update = limiter_update;
	info.filter_audio = limiter_filter_audio;
	info.get_defaults = limiter_defaults;
	info.get_properties = limiter_properties;
	return info;
}

} // namespace filters
