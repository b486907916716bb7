/* The filters' arithmetic that needs no graphics: the technique chooser and
 * colour decoding. */

#include "audio-filters.hpp"
#include "filter-common.hpp"

#include <cmath>

namespace filters
{

namespace
{

// Computes, with no state kept between calls, how a result in one colour space is drawn into
// another, how colour settings become floats, and how audio levels and smoothing times become
// factors. The chooser treats both SDR spaces as one class, so a pair within it needs no
// conversion.
bool is_sdr(enum gs_color_space space)
{
	return space == GS_CS_SRGB || space == GS_CS_SRGB_16F;
}

} // namespace

draw_technique choose_draw_technique(enum gs_color_space source, enum gs_color_space current,
				     float sdr_white_level)
{
	switch (source) {
	case GS_CS_SRGB:
	case GS_CS_SRGB_16F:
		// In scRGB 1.0 stands for 80 nits, so a 300-nit white is scaled by 3.75 going in and by
		// about 0.267 coming out.
		if (current == GS_CS_709_SCRGB)
			return {"DrawMultiply", sdr_white_level / 80.0f};
		break;
	case GS_CS_709_EXTENDED:
		if (is_sdr(current))
			return {"DrawTonemap", 1.0f};
		if (current == GS_CS_709_SCRGB)
			return {"DrawMultiply", sdr_white_level / 80.0f};
		break;
	case GS_CS_709_SCRGB:
		if (is_sdr(current))
			return {"DrawMultiplyTonemap", 80.0f / sdr_white_level};
		if (current == GS_CS_709_EXTENDED)
			return {"DrawMultiply", 80.0f / sdr_white_level};
		break;
	}
	// Pairs that matched no case, equal spaces among them, are drawn unscaled.
	return {"Draw", 1.0f};
}

float srgb_channel_to_linear(float u)
{
	return u <= 0.04045f ? u / 12.92f : powf((u + 0.055f) / 1.055f, 2.4f);
}

void srgb_to_linear(struct vec3 *colour)
{
	colour->x = srgb_channel_to_linear(colour->x);
	colour->y = srgb_channel_to_linear(colour->y);
	colour->z = srgb_channel_to_linear(colour->z);
}

struct vec3 colour_from_setting(long long value)
{
	const auto v = static_cast<uint32_t>(value);
	struct vec3 c;
	vec3_set(&c, (float)(v & 0xFF) / 255.0f, (float)((v >> 8) & 0xFF) / 255.0f,
		 (float)((v >> 16) & 0xFF) / 255.0f);
	return c;
}

} // namespace filters

namespace filters
{

float db_to_mul(float db)
{
	return std::isfinite(db) ? powf(10.0f, db / 20.0f) : 0.0f;
}

void silence_non_finite(float *samples, uint32_t frames)
{
	if (!samples)
		return;
	for (uint32_t i = 0; i < frames; i++)
		if (!std::isfinite(samples[i]))
			samples[i] = 0.0f;
}

float smoothing_coefficient(float ms, float rate)
{
	// 10 ms at 48000 Hz is 480 samples, giving exp(-1/480), about 0.9979; 0 ms gives minus
	// infinity here and so 0.
	const float exponent = -1.0f / (ms / 1000.0f * rate);
	return (float)exp((double)exponent);
}

} // namespace filters
