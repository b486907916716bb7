#pragma once

/* The filters module loaded from the runnable tree on a core with audio
 * only. Tests make filters of the audio kinds and feed blocks of known
 * samples through the kinds' own filter_audio. */

#include "audio_test.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace audio_filters_test
{

/* Planar float samples, one vector per channel. */
using Planes = std::vector<std::vector<float>>;

inline float db(float value)
{
	return 20.0f * log10f(value);
}
inline float from_db(float value)
{
	return powf(10.0f, value / 20.0f);
}

/* Changes settings as the property view does. */
void update(vek_source_t *filter, const std::string &json);
/* Runs the kind's filter_audio on the planes in place (an empty vector is
 * a missing plane); returns what it returned, valid until the next run. */
struct audio_data *run(vek_source_t *filter, Planes &planes, uint32_t frames, uint64_t ts = 0);
inline struct audio_data *run(vek_source_t *filter, Planes &planes)
{
	return run(filter, planes, (uint32_t)planes[0].size());
}

/* The output rate the fixture's core runs at. */
constexpr float out_rate = 48000.0f;

class AudioFilters : public audio_test::AudioCore
{
      protected:
	void SetUp() override;
	void TearDown() override;

	/* A filter of kind `id` with JSON settings, attached to `parent` when
	 * given; released by the fixture. */
	vek_source_t *filter(const char *id, const std::string &json = "{}",
			     vek_source_t *parent = nullptr);
	/* Restarts the core's audio at another rate; call before making
	 * sources. */
	bool reset_rate(uint32_t samples_per_sec);

	vek_module_t *module = nullptr;
	std::vector<vek_source_t *> filters;
};

} // namespace audio_filters_test
