/* SDR-only filters leave an HDR picture as it is: an asynchronous source
 * pushing P010 frames in Rec. 2100 PQ is drawn the same with and without
 * each of them, while the same filters change an SDR picture. */

#include "filters_test.hpp"

using namespace filters_test;

namespace
{

using SdrOnly = FilterCore;

// Draws the PQ source once with no filter, then runs two checks per case: on a fresh SDR source
// the filter has to alter the output, and on the shared HDR source it has to equal the first
// drawing. The SDR half proves the settings have an effect, so an unchanged HDR picture cannot
// come from a filter that does nothing.
TEST_F(SdrOnly, HdrPictureIsDrawnUnchanged)
{
	register_hdr_kind();
	Picture picture = asymmetric(16, 16, warm, cool, yellow);
	write_picture(picture, dir, "p.png");
	Picture mask =
	    asymmetric(16, 16, {255, 255, 255, 64}, {255, 255, 255, 128}, {255, 255, 255, 255});
	write_picture(mask, dir, "mask.png");
	const std::string invert = (dir / "invert.cube").string();
	FILE *cube = fopen(invert.c_str(), "w");
	ASSERT_NE(cube, nullptr);
	// The two rows descend, so input 0 reads 1 and input 1 reads 0, which inverts the channels.
	fputs("LUT_1D_SIZE 2\n1 1 1\n0 0 0\n", cube);
	fclose(cube);

	// Left without its closing brace so that a case can append further keys before closing the
	// object.
	const std::string mask_json =
	    "{\"image_path\": \"" + mask.file + "\", \"type\": \"mask_alpha_filter.effect\"";
	const struct {
		const char *id;
		std::string json;
	} cases[] = {
	    {"color_filter_v2", "{\"hue_shift\": 90.0, \"contrast\": 2.0}"},
	    {"chroma_key_filter_v2", "{\"similarity\": 1000}"},
	    {"color_key_filter_v2", "{\"similarity\": 1000}"},
	    {"clut_filter", "{\"image_path\": \"" + invert + "\"}"},
	    {"sharpness_filter", "{\"sharpness\": 1.0}"},
	    {"sharpness_filter_v2", "{\"sharpness\": 1.0}"},
	    {"luma_key_filter", "{\"luma_max\": 0.0}"},
	    {"luma_key_filter_v2", "{\"luma_max\": 0.0}"},
	    {"mask_filter", mask_json + ", \"opacity\": 100}"},
	    {"mask_filter_v2", mask_json + "}"},
	};

	vek_source_t *hdr = create("filters_test_hdr", "hdr", "{}");
	ASSERT_NE(hdr, nullptr);
	push_pq_frame(hdr);
	tick_all(hdr, 0.02f);
	const Pixels plain_hdr = draw(hdr, 16, 16);
	ASSERT_EQ(vek_source_get_color_space(hdr, 0, nullptr), GS_CS_709_EXTENDED);
	// These checks guard the baseline: comparing two blank or uniform frames would pass for the
	// wrong reason.
	ASSERT_EQ(plain_hdr.at(8, 2).a, 255) << "the frame is drawn";
	ASSERT_GT(plain_hdr.at(8, 2).g, plain_hdr.at(8, 12).g + 20) << "top brighter";
	ASSERT_FALSE(picture_test::near(plain_hdr.at(1, 1), plain_hdr.at(8, 2), 10))
	    << "the block shows";

	for (const auto &c : cases) {
		SCOPED_TRACE(c.id);
		vek_source_t *sdr = picture_source(picture);
		ASSERT_NE(attach(sdr, c.id, c.json), nullptr);
		tick_all(sdr);
		EXPECT_FALSE(matches(
		    draw(sdr, 16, 16), picture, [](Rgba p) { return p; }, 0))
		    << "the filter changes an SDR picture";

		vek_source_t *filter = attach(hdr, c.id, c.json);
		ASSERT_NE(filter, nullptr);
		tick_all(hdr, 0.02f);
		const Pixels filtered = draw(hdr, 16, 16);
		EXPECT_EQ(filtered.data, plain_hdr.data);
		// Taken off again so that the next case draws the HDR source through one filter, not a
		// growing chain.
		vek_source_filter_remove(hdr, filter);
	}
}

} // namespace
