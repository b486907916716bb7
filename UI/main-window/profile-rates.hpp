#pragma once

/* The frame and sample rates the program runs. A slower frame rate leaves
 * the graphics thread asleep for days, and start-up and exit wait on it; an
 * odd sample rate stalls the audio thread the same way. The settings dialog
 * offers and stores only these; other values read from a profile are put
 * back to the defaults before the core sees them. */

#include <cstdint>

constexpr uint64_t MinRunnableFps = 1;
constexpr uint64_t MaxRunnableFps = 360;

/* num/den frames per second; both must fit the core's 32-bit fields. */
inline bool FrameRateRunnable(uint64_t num, uint64_t den)
{
	if (num == 0 || den == 0 || num > UINT32_MAX || den > UINT32_MAX)
		return false;
	return num >= den * MinRunnableFps && num <= den * MaxRunnableFps;
}

inline bool SampleRateOffered(uint64_t rate)
{
	return rate == 44100 || rate == 48000;
}
