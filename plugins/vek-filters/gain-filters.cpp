/* Gain and invert polarity. Update runs on the caller's thread while
 * filter_audio runs on the audio thread; the gain's values change under
 * its lock. */

#include "audio-filters.hpp"
#include "filter-common.hpp"

#include <mutex>

namespace filters
{
namespace
{

// Two audio filters that rewrite samples in place: one scales them by a level in dB, the other
// flips their sign. The gain's settings become a channel count and a multiplier in gain_update,
// which gain_create also runs, so the audio callback finds both set from the first block. Both
// filters hand back the block they were given.
struct gain_state {
	vek_source_t *context;
	std::mutex lock; /* guards channels and multiplier */
	size_t channels = 0;
	float multiplier = 1.0f;
};

const char *gain_name(void *)
{
	return filters_module_text("Gain");
}

// Shared by the slider and the clamp in gain_update, so both keep one range; 30 dB is a factor of
// about 31.6.
constexpr double gain_max_db = 30.0;

void gain_update(void *data, vek_data_t *settings)
{
	auto *g = static_cast<gain_state *>(data);
	// Read and converted before locking, which keeps this work out of the time the audio thread
	// may wait.
	const float multiplier = setting_multiplier(settings, "db", -gain_max_db, gain_max_db);
	std::lock_guard guard(g->lock);
	g->channels = audio_output_get_channels(vek_get_audio());
	g->multiplier = multiplier;
}

void *gain_create(vek_data_t *settings, vek_source_t *source)
{
	auto *g = new gain_state{};
	g->context = source;
	gain_update(g, settings);
	return g;
}

void gain_destroy(void *data)
{
	delete static_cast<gain_state *>(data);
}

struct audio_data *gain_filter_audio(void *data, struct audio_data *audio)
{
	auto *g = static_cast<gain_state *>(data);
	std::lock_guard guard(g->lock);
	// The count dates from the last update; MAX_AV_PLANES bounds the index into data.
	for (size_t ch = 0; ch < g->channels && ch < MAX_AV_PLANES; ch++) {
		auto *samples = reinterpret_cast<float *>(audio->data[ch]);
		// A missing plane is skipped, so later channels still get the gain.
		if (!samples)
			continue;
		// Zeroed before scaling, since a multiplication would carry NaN or infinity on to the
		// output.
		silence_non_finite(samples, audio->frames);
		for (uint32_t i = 0; i < audio->frames; i++)
			samples[i] *= g->multiplier;
	}
	return audio;
}

void gain_defaults(vek_data_t *settings)
{
	vek_data_set_default_double(settings, "db", 0.0);
}

vek_properties_t *gain_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	add_float_slider(props, "db", "Gain.GainDB", -gain_max_db, gain_max_db, 0.1, " dB");
	return props;
}

const char *invert_name(void *)
{
	return filters_module_text("InvertPolarity");
}

/* No settings and no state: the instance is the filter source itself. */
void *invert_create(vek_data_t *, vek_source_t *source)
{
	return source;
}

void invert_destroy(void *) {}

struct audio_data *invert_filter_audio(void *, struct audio_data *audio)
{
	// The first null plane ends the loop, unlike in the gain, which goes on past it.
	for (size_t ch = 0; ch < MAX_AUDIO_CHANNELS && audio->data[ch]; ch++) {
		auto *samples = reinterpret_cast<float *>(audio->data[ch]);
		for (uint32_t i = 0; i < audio->frames; i++)
			samples[i] = -samples[i];
	}
	return audio;
}

} // namespace

struct vek_source_info gain_filter_info()
{
	struct vek_source_info info = {};
	info.id = "gain_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_AUDIO;
	info.get_name = gain_name;
	info.create = gain_create;
	info.destroy = gain_destroy;
	info.update = gain_update;
	info.filter_audio = gain_filter_audio;
	info.get_defaults = gain_defaults;
	info.get_properties = gain_properties;
	return info;
}

struct vek_source_info invert_polarity_filter_info()
{
	struct vek_source_info info = {};
	info.id = "invert_polarity_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_AUDIO;
	info.get_name = invert_name;
	info.create = invert_create;
	info.destroy = invert_destroy;
	info.filter_audio = invert_filter_audio;
	return info;
}

} // namespace filters
