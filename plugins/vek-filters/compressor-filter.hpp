#pragma once

/* The compressor's record (tests replace its clock) and the detector and
 * gain steps it shares with the limiter. */

#include "audio-filters.hpp"

#include <vek.h>
#include <util/ring-buffer.h>

#include <mutex>
#include <vector>

namespace filters
{

/* Detector and gain of one block, in place. `detector` holds the planes
 * whose level is followed (the block's own or the sidechain's), `out` the
 * planes multiplied; either may have missing planes. `envelope` carries
 * the level between blocks; `envelope_samples` holds at least frames. */
struct dynamics {
	float attack_coefficient, release_coefficient;
	float threshold_db, slope, output_multiplier;
};
void compress_block(const dynamics &d, float *const detector[], float *const out[], size_t channels,
		    uint32_t frames, float &envelope, float *envelope_samples);

struct compressor_state {
	vek_source_t *context = nullptr;

	/* guards the values and buffers below it; filter_audio holds it for
	 * its block */
	std::mutex lock;
	std::vector<float> envelope_samples;
	size_t envelope_capacity = 0;
	float ratio = 0.0f;
	dynamics values{};
	size_t channels = 0;
	uint64_t sample_rate = 0;
	float envelope = 0.0f;
	std::vector<float> sidechain_planes[MAX_AUDIO_CHANNELS];

	/* guards sidechain_retry_time, sidechain_ref and sidechain_name; never
	 * held while calling the core's source functions */
	std::mutex sidechain_lock;
	uint64_t sidechain_retry_time = 0;
	vek_weak_source_t *sidechain_ref = nullptr;
	char *sidechain_name = nullptr;

	/* guards the queues, sidechain_max_frames and sidechain_channels; the
	 * only lock of the capture callback; never held with sidechain_lock */
	std::mutex sidechain_data_lock;
	struct ring_buffer sidechain_queues[MAX_AUDIO_CHANNELS] = {};
	size_t sidechain_max_frames = 0;
	size_t sidechain_channels = 0;

	/* read by the tick; set at create (tests replace it before ticking) */
	audio_clock clock{};
};

} // namespace filters
