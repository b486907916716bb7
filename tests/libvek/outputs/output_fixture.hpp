#pragma once

/* A running core with the test kinds, a video output fed frame by frame and
 * an audio output driven tick by tick, whose tracks carry a ramp: the sample
 * of frame n (counted from the first tick) is ramp(n), exact in float. */

#include "output_kinds.hpp"
#include "../audio-io/audio_test_util.hpp"
#include "../core/core_test.hpp"

#include <vek-output-internal.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace output_test
{

/* Audio tick 0 starts here; video frame times are chosen relative to it. */
constexpr uint64_t t0 = 1000000000ULL;
constexpr uint32_t sample_rate = 48000;
/* One video frame at 30 fps, in ns (timestamps need not be on this grid). */
constexpr uint64_t frame_ns = 33333333ULL;

/* Mixes are clamped to -1..1: the ramp climbs by 2^-16 a frame. */
inline float ramp(uint64_t frame)
{
	return static_cast<float>(frame) / 65536.0f;
}

struct Media : ::testing::Test {
	video_t *video = nullptr;
	std::unique_ptr<Harness> audio;

	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-output-test", nullptr));
		register_kinds();
		encoder_stats().reset();
		clear_recordings();

		video_output_info info = {};
		info.name = "test video";
		info.format = VIDEO_FORMAT_NV12;
		info.fps_num = 30;
		info.fps_den = 1;
		info.width = 32;
		info.height = 18;
		info.cache_size = 4;
		info.colorspace = VIDEO_CS_709;
		info.range = VIDEO_RANGE_PARTIAL;
		ASSERT_EQ(video_output_open(&video, &info), VIDEO_OUTPUT_SUCCESS);

		audio = std::make_unique<Harness>(t0);
		audio->renderer.fill = [](size_t, size_t, uint64_t frame) { return ramp(frame); };
		ASSERT_EQ(audio->open(sample_rate), AUDIO_OUTPUT_SUCCESS);
		/* past its start-up, which names itself in the core's store */
		audio->stepped.run_ticks(0);
	}

	void TearDown() override
	{
		vek_shutdown();
		audio.reset();
		video_output_close(video);
		clear_recordings();
	}

	/* Publishes one frame and returns once the video thread has handed it
	 * to every consumer. */
	void push_frame(uint64_t ts)
	{
		const uint32_t before = video_output_get_total_frames(video);
		video_frame frame;
		ASSERT_TRUE(video_output_lock_frame(video, &frame, 1, ts));
		memset(frame.data[0], 0x80, frame.linesize[0] * 18);
		video_output_unlock_frame(video);

		const auto until = std::chrono::steady_clock::now() + hang_guard;
		while (video_output_get_total_frames(video) == before) {
			ASSERT_LT(std::chrono::steady_clock::now(), until) << "video thread hangs";
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	/* Frames 0..count-1 of the 30 fps grid, from first on. */
	void push_frames(int first, int count)
	{
		for (int i = first; i < first + count; i++)
			push_frame(t0 + static_cast<uint64_t>(i) * frame_ns);
	}

	vek_encoder_t *video_encoder(const char *name, const char *json = "{}",
				     const char *id = "test_h264")
	{
		vek_data_t *settings = vek_data_create_from_json(json);
		vek_encoder_t *encoder = vek_video_encoder_create(id, name, settings, nullptr);
		vek_data_release(settings);
		vek_encoder_set_video(encoder, video);
		return encoder;
	}

	vek_encoder_t *audio_encoder(const char *name)
	{
		vek_encoder_t *encoder =
		    vek_audio_encoder_create("test_aac", name, nullptr, 0, nullptr);
		vek_encoder_set_audio(encoder, audio->audio);
		return encoder;
	}

	vek_output_t *output(const char *name, const char *id = "test_video_recorder",
			     const char *json = "{}")
	{
		vek_data_t *settings = vek_data_create_from_json(json);
		vek_output_t *out = vek_output_create(id, name, settings, nullptr);
		vek_data_release(settings);
		vek_output_set_media(out, video, audio->audio);
		return out;
	}

	/* Starts and waits until data capture has begun. */
	void start(vek_output_t *out)
	{
		ASSERT_TRUE(vek_output_start(out));
		ASSERT_TRUE(recording(vek_output_get_name(out))->wait_signal("start"));
	}

	/* Stops and waits until the end-capture thread is done. */
	void stop(vek_output_t *out)
	{
		vek_output_stop(out);
		ASSERT_TRUE(recording(vek_output_get_name(out))->wait_signal("deactivate"));
		wait_inactive(out);
	}

	/* "deactivate" is emitted just before the active flag clears, "stop"
	 * after it, before the end-capture thread is done. */
	static void wait_inactive(vek_output_t *out)
	{
		const auto until = std::chrono::steady_clock::now() + hang_guard;
		while (vek_output_active(out) || flag_get(&out->end_data_capture_thread_active)) {
			ASSERT_LT(std::chrono::steady_clock::now(), until) << "output stays active";
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
};

} // namespace output_test
