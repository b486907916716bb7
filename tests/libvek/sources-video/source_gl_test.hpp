#pragma once

/* Sources drawn on the OpenGL back end (llvmpipe) and read back from the
 * canvas through a raw video callback. */

#include "source_video_test.hpp"
#include "video_test.hpp"

#include <cstdlib>
#include <memory>

namespace source_video_test
{

struct Rgb {
	int r, g, b;
};

class SourceGl : public video_test::Core
{
      protected:
	static constexpr uint32_t canvas_w = 64, canvas_h = 64;

	/* The graphics module the canvas renders on. */
	virtual const char *back_end() const { return "libvek-opengl"; }

	void SetUp() override
	{
		unsetenv("DISPLAY");
		video_test::Core::SetUp();
		register_source_kinds();
		struct vek_video_info ovi = video_test::video_info(
		    back_end(), canvas_w, canvas_h, canvas_w, canvas_h, VIDEO_FORMAT_BGRA);
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		sink = std::make_unique<video_test::FrameSink>(VIDEO_FORMAT_BGRA, canvas_w,
							       canvas_h, 2);
		ASSERT_TRUE(vek_add_raw_video_callback(nullptr, video_test::FrameSink::callback,
						       sink.get()));
		counter = std::make_unique<video_test::FrameCounter>();
		/* Drawing starts once the graphics thread is under way: what was
		 * drawn or converted before its first frames came out empty on
		 * llvmpipe (a frame converted then stayed black). */
		ASSERT_TRUE(counter->wait_frames(3));
	}

	void TearDown() override
	{
		vek_set_output_source(0, nullptr);
		counter.reset();
		vek_remove_raw_video_callback(video_test::FrameSink::callback, sink.get());
		video_test::Core::TearDown();
	}

	/* The newest canvas once the graphics thread drew `ticks` more frames
	 * and one of those reached the raw callback. The callback trails by any
	 * number of frames on a loaded machine, so no count of frames received
	 * says which were drawn after a change: a frame stamped past the video
	 * time read once the ticks went by was. A frame the full output queue
	 * had no room for is delivered as a repeat of the last queued one,
	 * stamped later but showing the older picture; a wait in which any
	 * frame was repeated that way is started again. Such a repeat is
	 * counted after its delivery, so the count is read once the frame
	 * after it arrived too. */
	video_test::Frame canvas_after(size_t ticks = 3)
	{
		EXPECT_TRUE(counter->wait_frames(ticks));
		video_t *video = vek_get_video();
		for (int tries = 0; tries < 100; tries++) {
			const uint32_t skipped = video_output_get_skipped_frames(video);
			const uint64_t drawn = vek_get_video_frame_time();
			if (!sink->wait_after(drawn))
				break;
			video_test::Frame newest = sink->frames().back();
			if (!sink->wait_for(sink->received() + 1))
				break;
			if (video_output_get_skipped_frames(video) == skipped)
				return newest;
		}
		ADD_FAILURE() << "no frame drawn after the change reached the raw callback";
		return sink->frames().back();
	}

	/* Ticks until the source took a frame of that width; false when it
	 * never does (a dead pipeline, not a slow one). */
	bool wait_width(vek_source_t *source, uint32_t width)
	{
		for (int i = 0; i < 600; i++) {
			if (vek_source_get_base_width(source) == width)
				return true;
			counter->wait_frames(1);
		}
		return false;
	}

	static Rgb pixel(const video_test::Frame &f, uint32_t x, uint32_t y)
	{
		const uint8_t *p = f.planes[0].data() + (size_t)y * f.linesizes[0] + 4 * x;
		return {p[2], p[1], p[0]};
	}

	std::unique_ptr<video_test::FrameSink> sink;
	std::unique_ptr<video_test::FrameCounter> counter;
};

inline ::testing::AssertionResult near(const Rgb &got, const Rgb &want, int tolerance)
{
	if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
	    std::abs(got.b - want.b) <= tolerance)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure()
	       << "got (" << got.r << ", " << got.g << ", " << got.b << ") want (" << want.r << ", "
	       << want.g << ", " << want.b << ")";
}

} // namespace source_video_test
