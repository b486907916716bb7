#pragma once

/* Frame and nanosecond conversions of the audio path; 128-bit products so
 * that long runs stay exact. */

#include <cstddef>
#include <cstdint>

inline uint64_t audio_frames_to_ns(size_t rate, uint64_t frames)
{
	return (uint64_t)((unsigned __int128)frames * 1000000000u / rate);
}

inline uint64_t audio_ns_to_frames(size_t rate, uint64_t duration)
{
	return (uint64_t)((unsigned __int128)duration * rate / 1000000000u);
}

inline uint64_t audio_ts_diff(uint64_t a, uint64_t b)
{
	return a > b ? a - b : b - a;
}
