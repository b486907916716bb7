/* Monitoring of a source with video on a test device: audio waits for its
 * frames, late audio is dropped block by block, a stalled video does not
 * hold audio back and a pause empties the queue. */

#include "monitor_test.hpp"
#include "test_device.hpp"

#include <test-switches.hpp>

using namespace monitor_test;

namespace
{

constexpr uint64_t ms = 1000000;

class VideoSync : public CoreWithMonitoring
{
      protected:
	void SetUp() override
	{
		CoreWithMonitoring::SetUp();
		audio_monitor_set_device(&test_device);
		device.take();
		device.queued = 0;
		device.now = 1000 * ms;
		source = make("monitored_av");
		vek_source_set_monitoring_type(source, VEK_MONITORING_TYPE_MONITOR_ONLY);
		ASSERT_NE(source->monitor, nullptr);
		video = os_gettime_ns();
		source->last_frame_ts = video;
	}

	void TearDown() override
	{
		CoreWithMonitoring::TearDown();
		audio_monitor_set_device(nullptr);
	}

	/* A block of value `value` at video + offset; the device clock moves on
	 * by one block. */
	void push_at(int64_t offset, float value)
	{
		device.now += block_ns;
		push(source, (uint64_t)((int64_t)video + offset), value);
	}

	static constexpr int64_t block_ns = (int64_t)block_frames * 1000000000 / rate;
	TestDevice &device = TestDevice::get();
	vek_source_t *source = nullptr;
	uint64_t video = 0;
};

TEST_F(VideoSync, AudioAheadOfItsFramesWaits)
{
	push_at(100 * ms, 0.1f);
	push_at(100 * ms + block_ns, 0.2f);
	EXPECT_TRUE(device.take().empty());

	/* the frames catch up: the oldest block plays */
	source->last_frame_ts = video + 100 * ms;
	push_at(100 * ms + 2 * block_ns, 0.3f);
	auto written = device.take();
	ASSERT_EQ(written.size(), 1u);
	EXPECT_FLOAT_EQ(written[0].first, 0.1f);
	EXPECT_EQ(written[0].frames, block_frames);
}

TEST_F(VideoSync, LateAudioIsDroppedDownToOneBlock)
{
	for (int i = 0; i < 3; i++)
		push_at(100 * ms + i * block_ns, 0.1f * (float)(i + 1));
	EXPECT_TRUE(device.take().empty());

	/* the frames jump 200 ms past the queue: all but the newest go */
	source->last_frame_ts = video + 300 * ms;
	push_at(100 * ms + 3 * block_ns, 0.4f);
	auto written = device.take();
	ASSERT_EQ(written.size(), 1u);
	EXPECT_FLOAT_EQ(written[0].first, 0.4f);
}

TEST_F(VideoSync, AStalledVideoDoesNotHoldAudioBack)
{
	/* the frame stays put: after 100 ms of audio it is not trusted */
	int first_played = -1;
	for (int i = 0; i < 8 && first_played < 0; i++) {
		push_at(100 * ms + i * block_ns, 0.1f);
		if (!device.take().empty())
			first_played = i;
	}
	EXPECT_EQ(first_played, 5); /* 5 blocks of 21.3 ms after the first */
}

TEST_F(VideoSync, APauseOverOneSecondEmptiesTheQueue)
{
	push_at(100 * ms, 0.1f);
	push_at(100 * ms + block_ns, 0.2f);
	EXPECT_TRUE(device.take().empty());

	/* the oldest block would play now, had the pause not dropped it */
	source->last_frame_ts = video + 100 * ms + 2 * block_ns;
	device.now += 1500 * ms;
	push_at(100 * ms + 2 * block_ns, 0.3f);
	auto written = device.take();
	ASSERT_EQ(written.size(), 1u);
	EXPECT_FLOAT_EQ(written[0].first, 0.3f);
}

TEST_F(VideoSync, AMutedSourceWritesSilence)
{
	vek_source_set_muted(source, true);
	source->last_frame_ts = video + 100 * ms;
	push_at(100 * ms, 0.5f);
	auto written = device.take();
	ASSERT_EQ(written.size(), 1u);
	EXPECT_TRUE(written[0].silent);
	EXPECT_EQ(written[0].frames, block_frames);
}

} // namespace
