#pragma once

/* What the audio filters share: the dB and smoothing conversions, and the
 * compressor's clock, which tests replace. */

#include <cstdint>

namespace filters
{

/* 10^(dB / 20) in single precision; 0 for a value that is not finite. */
float db_to_mul(float db);

/* e^(-1 / (ms / 1000 * rate)): the exponent in single precision, the
 * exponential in double. */
float smoothing_coefficient(float ms, float rate);

/* Non-finite samples of a plane made silent: one NaN or inf kept in a
 * filter's level or envelope would stay there for good. Null planes are
 * left alone. */
void silence_non_finite(float *samples, uint32_t frames);

/* The time the compressor's sidechain retry reads, in ns. */
using audio_clock_fn = uint64_t (*)(void *param);
struct audio_clock {
	audio_clock_fn now;
	void *param;
};

} // namespace filters
