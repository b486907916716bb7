/* The HDR tone map drawn on llvmpipe: SDR pictures pass, and the PQ test
 * source comes out as the formulas stated in the effect file give. */

#include "filters_test.hpp"

#include <cmath>

using namespace filters_test;

namespace
{

// Rebuilds the value from the sign, 5-bit exponent and 10-bit mantissa. 0x3C00 has exponent 15 and
// mantissa 0, so it gives 1024 x 2^-10 = 1.0.
float half_to_float(uint16_t h)
{
	const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
	const float sign = (h & 0x8000) ? -1.0f : 1.0f;
	// Zero and subnormals have no implicit leading bit, so 0x400 must not be added for them.
	if (exponent == 0)
		return sign * std::ldexp((float)mantissa, -24);
	if (exponent == 31)
		return mantissa ? NAN : sign * INFINITY;
	return sign * std::ldexp((float)(mantissa | 0x400), exponent - 25);
}

class TonemapFilter : public FilterCore
{
      protected:
	/* The source drawn into a half-float target in GS_CS_709_EXTENDED;
	 * RGBA per pixel. */
	std::vector<float> draw_linear(vek_source_t *source, uint32_t cx, uint32_t cy)
	{
		const std::vector<uint8_t> raw =
		    render_raw(cx, cy, GS_RGBA16F, GS_CS_709_EXTENDED, [source] {
			    gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
			    vek_source_video_render(source);
		    });
		std::vector<float> out(raw.size() / 2);
		// Low byte first, four halves per pixel: channel ch of (x, y) lands at (y * cx + x) * 4 +
		// ch.
		for (size_t i = 0; i < out.size(); i++)
			out[i] = half_to_float((uint16_t)(raw[2 * i] | raw[2 * i + 1] << 8));
		return out;
	}
};

TEST_F(TonemapFilter, SdrPicturePassesThrough)
{
	Picture picture = asymmetric(16, 16, warm, cool, yellow);
	write_picture(picture, dir, "p.png");
	for (const char *json : {"{}", "{\"transform\": 1}"}) {
		SCOPED_TRACE(json);
		vek_source_t *source = picture_source(picture);
		ASSERT_NE(attach(source, "hdr_tonemap_filter", json), nullptr);
		tick_all(source);
		EXPECT_TRUE(matches(
		    draw(source, 16, 16), picture, [](Rgba c) { return c; }, 0));
	}
}

/* Reinhard to SDR and MaxRGB to a lower peak on the PQ source. */
TEST_F(TonemapFilter, PqSourceFollowsTheFormulas)
{
	register_hdr_kind();
	vek_source_t *hdr = create("filters_test_hdr", "hdr", "{}");
	ASSERT_NE(hdr, nullptr);
	push_pq_frame(hdr);
	tick_all(hdr, 0.02f);
	// Drawn before a filter is attached, as the input for the reference formulas.
	const std::vector<float> plain = draw_linear(hdr, 16, 16);
	ASSERT_GT(plain[(2 * 16 + 8) * 4 + 1], plain[(12 * 16 + 8) * 4 + 1] + 0.2f)
	    << "the top half is brighter";

	const float white = vek_get_video_sdr_white_level();
	const struct {
		const char *json;
		std::function<float(float, float)> reference; /* (channel, max channel) */
	} cases[] = {
	    {"{\"sdr_white_level_nits\": 200}",
	     [&](float v, float) {
		     // v is in multiples of SDR white. With white at 300 nits, v = 1 gives c = 1.5 and an
		     // output of 0.6.
		     const float c = v * white / 200.0f;
		     return c / (1.0f + c);
	     }},
	    {"{\"transform\": 1, \"hdr_input_maximum_nits\": 1000, \"hdr_output_maximum_nits\": "
	     "400}",
	     [&](float v, float max) {
		     // With 10,000 nits as 1, lo is the 400 nit output peak and w is 1000 / 400. A maximum
		     // of 1000 nits gives x = 2.5 and mapped = 0.1 x 1.4 / 3.5 = 0.04, exactly that peak.
		     const float k = white * 0.0001f, lo = 0.04f, w = 2.5f;
		     const float x = max * k / lo;
		     const float mapped = lo * x * (1.0f + x / (w * w)) / (1.0f + x);
		     // One ratio, taken from the largest channel, scales all three and so keeps their
		     // proportions; the last division returns to multiples of SDR white.
		     return v * k * (mapped / (max * k)) / k;
	     }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.json);
		vek_source_t *filter = attach(hdr, "hdr_tonemap_filter", c.json);
		ASSERT_NE(filter, nullptr);
		tick_all(hdr, 0.02f);
		const std::vector<float> got = draw_linear(hdr, 16, 16);
		int wrong = 0;
		for (size_t px = 0; px < 16 * 16; px++) {
			const float *in = &plain[px * 4];
			const float max = std::max({in[0], in[1], in[2]});
			for (int ch = 0; ch < 3; ch++) {
				const float want = c.reference(std::max(in[ch], 0.0f), max);
				// wrong++ runs only on a mismatch: four are reported, the rest just counted.
				if (std::fabs(got[px * 4 + ch] - want) > 0.01f + 0.01f * want &&
				    wrong++ < 4)
					ADD_FAILURE() << "pixel " << px << " channel " << ch << ": "
						      << got[px * 4 + ch] << " want " << want;
			}
			EXPECT_FLOAT_EQ(got[px * 4 + 3], 1.0f);
		}
		EXPECT_EQ(wrong, 0);
		// Without this the next case would be mapped on top of this one.
		vek_source_filter_remove(hdr, filter);
	}
}

} // namespace
