#pragma once

/* A running core with the encoder modules, a video output fed frame by
 * frame and an audio output stepped in time with it, and the stop codes an
 * output reports. */

#include "../encoder-plugins/plugin_fixture.hpp"

#include <vek-output-internal.h>

#include <chrono>
#include <cmath>
#include <dlfcn.h>
#include <thread>
#include <mutex>
#include <vector>

namespace media_feed
{

using plugin_test::t0;

constexpr uint32_t rate = 48000;
constexpr uint64_t frame_ns = 1000000000ULL / 30;

/* Stop codes from the output's "stop" signal, and the frames the output
 * had counted then: the signal comes from the end-capture thread once the
 * encoders are detached and the output is inactive. */
struct StopWatch {
	std::mutex mutex;
	std::vector<long long> codes;
	int frames = 0;
	static void on_stop(void *param, calldata_t *cd)
	{
		auto *self = static_cast<StopWatch *>(param);
		auto *out = static_cast<vek_output_t *>(calldata_ptr(cd, "output"));
		std::lock_guard lock(self->mutex);
		self->codes.push_back(calldata_int(cd, "code"));
		self->frames = vek_output_get_total_frames(out);
	}
	std::vector<long long> copy()
	{
		std::lock_guard lock(mutex);
		return codes;
	}
};

struct MediaFeed : plugin_test::Plugins {
	uint64_t ticks = 0;
	uint64_t frames = 0;
	/* Time of frame 0 and of the audio clock's start. */
	uint64_t base = t0;
	StopWatch stops;

	void media(uint32_t width, uint32_t height)
	{
		open_video(width, height);
		audio.reset();
		audio = std::make_unique<Harness>(base);
		audio->renderer.fill = [](size_t, size_t, uint64_t n) {
			return static_cast<float>(0.3 * std::sin(2.0 * M_PI * 440.0 * n / rate));
		};
		ASSERT_EQ(audio->open(rate, AUDIO_FORMAT_FLOAT_PLANAR, SPEAKERS_STEREO),
			  AUDIO_OUTPUT_SUCCESS);
		audio->stepped.run_ticks(0);
		ticks = 1;
		frames = 0;
	}

	/* One more frame, the audio caught up to it first. */
	void next_frame()
	{
		const uint64_t ts = base + frames * frame_ns;
		while (audio && base + ticks * 1024ULL * 1000000000ULL / rate <= ts) {
			audio->stepped.run_ticks(1);
			ticks++;
		}
		push_frame(ts, static_cast<int>(frames));
		frames++;
	}

	int frames_at_stop()
	{
		std::lock_guard lock(stops.mutex);
		return stops.frames;
	}

	void feed(uint64_t n)
	{
		for (uint64_t i = 0; i < n; i++)
			next_frame();
	}

	/* An output whose set-up runs on a thread of its own: waits until
	 * data flows (true) or the output stopped. */
	bool wait_started(vek_output_t *out)
	{
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		while (std::chrono::steady_clock::now() < until) {
			if (vek_output_active(out))
				return true;
			if (!stops.copy().empty())
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return false;
	}

	/* Capture ended: the output is inactive and its end-capture thread,
	 * which raises "stop" last, is done. */
	static void wait_ended(vek_output_t *out)
	{
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		while (vek_output_active(out) || flag_get(&out->end_data_capture_thread_active)) {
			ASSERT_LT(std::chrono::steady_clock::now(), until) << "capture never ends";
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	/* The last stop code; 1 when none came. */
	long long wait_stop_code()
	{
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		while (stops.copy().empty() && std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		const std::vector<long long> codes = stops.copy();
		return codes.empty() ? 1 : codes.back();
	}
};

/* Names another muxing executable for the loaded module; null restores the
 * default. */
inline void set_mux_executable(const char *path)
{
	const std::string so = plugin_test::rundir_path("vek-plugins/vek-ffmpeg.so");
	void *h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(h, nullptr);
	auto fn =
	    reinterpret_cast<void (*)(const char *)>(dlsym(h, "vek_ffmpeg_set_mux_executable"));
	ASSERT_NE(fn, nullptr);
	fn(path);
	dlclose(h);
}

} // namespace media_feed
