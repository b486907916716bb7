/*
 * Drives a raw, unencoded output tick by tick and compares the blocks and frames its recording
 * collects with positions computed beforehand. The order matters: an output gets its mixer mask
 * and any video settings before start, next_tick is read before a video frame is pushed, and only
 * then do further audio ticks run. Sample values come from a ramp over the frame count, so a
 * block's first and last samples reveal where in the audio it was cut.
 */
#include "output_fixture.hpp"

#include <vector>

using namespace output_test;

namespace
{

// Length of one 1024-frame block, multiplied before dividing to keep precision: at 48 kHz
// 1024000000000 / 48000 gives 21333333 ns, the remainder cut off.
constexpr uint64_t block_ns = 1024ULL * 1000000000ULL / sample_rate;
constexpr uint64_t ms10 = 10000000ULL; /* 480 frames at 48 kHz */

/* The first sample frame (counted from the first tick) and the start time of
 * the tick the audio thread runs next. */
struct NextTick {
	uint64_t frame;
	uint64_t ts;
};

NextTick next_tick(Harness &audio)
{
	// A copy of the render calls so far. Their number times the frames per tick gives the next
	// frame, and the last call's end is the next tick's start; before any call both fall back to
	// the origin, 0 and t0.
	const std::vector<RenderCall> calls = audio.renderer.calls();
	if (calls.empty())
		return {0, t0};
	return {calls.size() * AUDIO_OUTPUT_FRAMES, calls.back().end_ts};
}

struct RawMedia : Media {
	vek_output_t *raw(const char *name, size_t mixers)
	{
		vek_output_t *out = output(name, "test_raw");
		vek_output_set_mixers(out, mixers);
		return out;
	}
};

} // namespace

TEST_F(RawMedia, AudioBeforeVideoIsDroppedAndStartsAtTheLatestFrame)
{
	vek_output_t *out = raw("raw", 1);
	start(out);
	std::shared_ptr<Recording> rec = recording("raw");

	audio->stepped.run_ticks(2);
	EXPECT_TRUE(rec->raw_blocks_copy().empty()) << "no video frame yet";

	/* two frames inside the next block; the latest decides */
	const NextTick next = next_tick(*audio);
	// Pushed 5 ms and 10 ms into the coming tick. Were the first to decide, the block would start
	// at frame 240 instead of 480.
	push_frame(next.ts + ms10 / 2);
	push_frame(next.ts + ms10);

	/* 1024 - 480 frames kept, then 1024 more: one block */
	audio->stepped.run_ticks(1);
	EXPECT_TRUE(rec->raw_blocks_copy().empty());
	// The first tick left 544 frames, too few for a block. This one makes 1568, so one block
	// leaves and 544 frames stay behind.
	audio->stepped.run_ticks(1);

	const std::vector<RawBlock> blocks = rec->raw_blocks_copy();
	ASSERT_EQ(blocks.size(), 1u);
	EXPECT_EQ(blocks[0].track, 0u);
	EXPECT_EQ(blocks[0].frames, 1024u);
	EXPECT_EQ(blocks[0].timestamp, next.ts + ms10);
	EXPECT_EQ(blocks[0].first, ramp(next.frame + 480));
	EXPECT_EQ(blocks[0].last, ramp(next.frame + 480 + 1023));

	stop(out);
	vek_output_release(out);
}

/* Mask 0b101: tracks 0 and 2 get their own blocks and their own running
 * count; a full 1024 frames wait for one more; the end of capture
 * disconnects the tracks connected at begin although the mask changed. */
TEST_F(RawMedia, TracksGetTheirOwnBlocksAndEndOfCaptureDisconnects)
{
	// Each mix gets its own offset, 0 for track 0 and 0.5 for track 2, so a block delivered under
	// the wrong track fails on its sample value.
	audio->renderer.fill = [](size_t mix, size_t, uint64_t frame) {
		return ramp(frame) + 0.25f * static_cast<float>(mix);
	};
	vek_output_t *out = raw("raw", 0b101);
	start(out);
	std::shared_ptr<Recording> rec = recording("raw");

	// This tick runs before any video, so its audio is dropped and the expected samples start at
	// next.frame, not at 0.
	audio->stepped.run_ticks(1);
	const NextTick next = next_tick(*audio);
	push_frame(next.ts);

	audio->stepped.run_ticks(1);
	EXPECT_TRUE(rec->raw_blocks_copy().empty()) << "exactly 1024 frames are not enough";
	// Three ticks give 3072 frames per track. Two blocks leave and the last 1024 frames wait,
	// hence 2 tracks times 2 blocks.
	audio->stepped.run_ticks(2);

	const std::vector<RawBlock> blocks = rec->raw_blocks_copy();
	ASSERT_EQ(blocks.size(), 4u);
	for (size_t track : {0u, 2u}) {
		SCOPED_TRACE(track);
		std::vector<RawBlock> mine;
		for (const RawBlock &b : blocks)
			if (b.track == track)
				mine.push_back(b);
		ASSERT_EQ(mine.size(), 2u);
		for (size_t i = 0; i < mine.size(); i++) {
			EXPECT_EQ(mine[i].timestamp, next.ts + i * block_ns);
			EXPECT_EQ(mine[i].first, ramp(next.frame + i * 1024) + 0.25f * track);
		}
	}

	vek_output_set_mixers(out, 0b1);
	stop(out);
	EXPECT_FALSE(audio_output_active(audio->audio));
	EXPECT_FALSE(video_output_active(video));

	const size_t frames = rec->raw_frames_copy().size();
	// Media pushed after the stop must reach nobody: both recorded counts have to stay as they
	// were.
	push_frame(next.ts + 10 * ms10);
	audio->stepped.run_ticks(2);
	EXPECT_EQ(rec->raw_frames_copy().size(), frames);
	EXPECT_EQ(rec->raw_blocks_copy().size(), 4u);
	vek_output_release(out);
}

TEST_F(RawMedia, ConversionAndPreferredSizeAreHonoured)
{
	struct Case {
		const char *name;
		bool convert;
		struct video_scale_info conversion;
		uint32_t preferred_width, preferred_height;
		uint32_t linesize0, linesize1;
		bool second_plane;
	};
	// RGBA takes four bytes per pixel in one plane, so width 16 gives a line size of 64 and width
	// 24 gives 96. The cases without conversion keep two planes whose line sizes both equal the
	// width.
	const Case cases[] = {
	    {"as the video output", false, {}, 0, 0, 32, 32, true},
	    {"preferred size", false, {}, 16, 8, 16, 16, true},
	    {"conversion",
	     true,
	     {VIDEO_FORMAT_RGBA, 16, 8, VIDEO_RANGE_FULL, VIDEO_CS_709},
	     0,
	     0,
	     64,
	     0,
	     false},
	    {"conversion sized by the preferred size",
	     true,
	     {VIDEO_FORMAT_RGBA, 0, 0, VIDEO_RANGE_FULL, VIDEO_CS_709},
	     24,
	     10,
	     96,
	     0,
	     false},
	};

	uint64_t ts = t0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		vek_output_t *out = raw(c.name, 1);
		if (c.convert)
			vek_output_set_video_conversion(out, &c.conversion);
		if (c.preferred_width)
			vek_output_set_preferred_size(out, c.preferred_width, c.preferred_height);
		start(out);
		// The time carries over from case to case, so timestamps keep rising on the shared video
		// output.
		push_frame(ts += frame_ns);

		const std::vector<RawFrame> frames = recording(c.name)->raw_frames_copy();
		ASSERT_EQ(frames.size(), 1u);
		EXPECT_EQ(frames[0].timestamp, ts);
		EXPECT_EQ(frames[0].linesize[0], c.linesize0);
		EXPECT_EQ(frames[0].linesize[1], c.linesize1);
		EXPECT_EQ(frames[0].second_plane, c.second_plane);
		if (c.convert)
			EXPECT_EQ(frames[0].first[3], 255) << "opaque RGBA";
		else
			EXPECT_EQ(frames[0].first[0], 0x80) << "the luma as published";

		stop(out);
		vek_output_release(out);
	}
}
