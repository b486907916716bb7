/* A transition drawn on each back end (llvmpipe): a test kind blends
 * side A and side B by t with a small effect; the canvas shows A at 0, the
 * even mix at 0.5 and B once the run ends. */

#include "gl_kinds.hpp"
#include "source_gl_test.hpp"

#include <vek-internal.h>
#include <util/platform.h>

#include <string>

using namespace source_video_test;

namespace
{

using namespace gl_kinds;

constexpr uint64_t ms = 1000000ull;

struct TransitionGl : SourceGl, testing::WithParamInterface<const char *> {
	const char *back_end() const override { return GetParam(); }

	void SetUp() override
	{
		SourceGl::SetUp();
		register_kinds();
		transition_set_test_clock(t0);
	}
	void TearDown() override
	{
		vek_set_output_source(0, nullptr);
		vek_source_release(tr);
		vek_source_release(a);
		vek_source_release(b);
		SourceGl::TearDown();
		transition_set_test_clock(0);
		mix_effect = nullptr; /* went with the device */
	}

	uint64_t t0 = os_gettime_ns();
	vek_source_t *tr = nullptr, *a = nullptr, *b = nullptr;
};

TEST_P(TransitionGl, BlendAtProgressZeroHalfAndOne)
{
	a = make_colour("a", canvas_w, canvas_h, 0xFF0000C8); /* (200, 0, 0) */
	b = make_colour("b", canvas_w, canvas_h, 0xFFC80000); /* (0, 0, 200) */
	tr = vek_source_create("test_mix_transition", "tr", nullptr, nullptr);
	vek_transition_set(tr, a);
	vek_set_output_source(0, tr);
	EXPECT_TRUE(near(pixel(canvas_after(), 10, 10), {200, 0, 0}, 2));

	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 1000, b));
	EXPECT_TRUE(near(pixel(canvas_after(), 10, 10), {200, 0, 0}, 2));

	transition_set_test_clock(t0 + 500 * ms);
	EXPECT_TRUE(near(pixel(canvas_after(), 10, 10), {100, 0, 100}, 2));
	EXPECT_TRUE(transition_is_running(tr));

	transition_set_test_clock(t0 + 1000 * ms);
	EXPECT_TRUE(near(pixel(canvas_after(), 10, 10), {0, 0, 200}, 2));
	/* this core mixes no audio: the audio pass the mixer would run ends
	 * the run, as neither side has audio */
	struct vek_source_audio_mix mix = {};
	uint64_t ts = 0;
	EXPECT_FALSE(vek_transition_audio_render(tr, &ts, &mix, 1, 2, 48000, nullptr, nullptr));
	vek_source_t *side_a = vek_transition_get_source(tr, VEK_TRANSITION_SOURCE_A);
	EXPECT_EQ(side_a, b);
	vek_source_release(side_a);
	EXPECT_FALSE(transition_is_running(tr));
	EXPECT_TRUE(near(pixel(canvas_after(), 10, 10), {0, 0, 200}, 2));
}

/* Sides smaller and larger than the area, placed top left by default. */
TEST_P(TransitionGl, SidesArePlacedInTheArea)
{
	struct Row {
		enum vek_transition_scale_type type;
		uint32_t w, h;
		uint32_t inside_x, inside_y, outside_x, outside_y;
	};
	const Row table[] = {
	    /* smaller: kept at scale 1 in the top left corner */
	    {VEK_TRANSITION_SCALE_MAX_ONLY, 32, 16, 30, 14, 40, 20},
	    /* larger 128 x 64: fitted to 64 x 32 */
	    {VEK_TRANSITION_SCALE_MAX_ONLY, 128, 64, 60, 30, 60, 40},
	    /* smaller 32 x 16 grown to the width: 64 x 32 */
	    {VEK_TRANSITION_SCALE_ASPECT, 32, 16, 60, 30, 60, 40},
	    /* stretched over the whole area */
	    {VEK_TRANSITION_SCALE_STRETCH, 32, 16, 60, 60, 60, 60},
	};
	tr = vek_source_create("test_mix_transition", "tr", nullptr, nullptr);
	vek_transition_set_size(tr, canvas_w, canvas_h);
	vek_set_output_source(0, tr);
	for (const Row &row : table) {
		SCOPED_TRACE(testing::Message() << row.type << " " << row.w << "x" << row.h);
		vek_source_t *side = make_colour("side", row.w, row.h, 0xFF00C800);
		vek_transition_set_scale_type(tr, row.type);
		vek_transition_set(tr, side);
		const video_test::Frame f = canvas_after(4);
		EXPECT_TRUE(near(pixel(f, 1, 1), {0, 200, 0}, 2));
		EXPECT_TRUE(near(pixel(f, row.inside_x, row.inside_y), {0, 200, 0}, 2));
		if (row.type != VEK_TRANSITION_SCALE_STRETCH) {
			EXPECT_TRUE(near(pixel(f, row.outside_x, row.outside_y), {0, 0, 0}, 2));
		}
		vek_source_release(side);
	}
	vek_transition_clear(tr);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, TransitionGl, testing::Values("libvek-opengl", "libvek-d3d11"),
			 [](const testing::TestParamInfo<const char *> &info) {
				 return std::string(info.param) == "libvek-opengl" ? "OpenGL"
										   : "D3D11";
			 });

} // namespace
