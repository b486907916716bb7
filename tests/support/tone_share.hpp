#pragma once

/* Strength of a tone of `frequency` in the samples relative to their whole
 * energy: 1 for a pure tone, about 0 where it is absent. */

#include <cmath>
#include <vector>

inline double tone_share(const std::vector<float> &samples, double frequency, double rate)
{
	if (samples.empty())
		return 0.0;
	/* Goertzel over the whole block */
	const double w = 2.0 * M_PI * frequency / rate;
	const double coeff = 2.0 * std::cos(w);
	double s1 = 0.0, s2 = 0.0, energy = 0.0;
	for (float x : samples) {
		const double s0 = x + coeff * s1 - s2;
		s2 = s1;
		s1 = s0;
		energy += (double)x * x;
	}
	const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
	/* a pure tone of amplitude A gives power (A N / 2)^2 and energy A^2 N / 2 */
	return energy > 0.0 ? 2.0 * power / ((double)samples.size() * energy) : 0.0;
}
