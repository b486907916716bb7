#pragma once

/* Helpers of the noise suppression tests, shared by the programs run with
 * and without the RNNoise library. */

#include "audio_filters_test.hpp"

namespace audio_filters_test
{

/* One block through the filter: the returned planes (empty when it
 * returned null) and its timestamp. */
struct Output {
	bool returned = false;
	uint32_t frames = 0;
	uint64_t timestamp = 0;
	Planes planes;
};
inline Output suppress(vek_source_t *f, Planes planes, uint64_t ts)
{
	Output out;
	struct audio_data *got = run(f, planes, (uint32_t)planes[0].size(), ts);
	if (!got)
		return out;
	out.returned = true;
	out.frames = got->frames;
	out.timestamp = got->timestamp;
	for (size_t ch = 0; ch < planes.size(); ch++) {
		const auto *samples = reinterpret_cast<const float *>(got->data[ch]);
		out.planes.emplace_back(samples, samples + got->frames);
	}
	return out;
}

/* Steady stereo blocks: a level per channel. */
inline Planes steady(uint32_t frames, float left, float right)
{
	return {std::vector<float>(frames, left), std::vector<float>(frames, right)};
}

} // namespace audio_filters_test
