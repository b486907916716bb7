#pragma once

/* A core with audio and the capture module loaded from the runnable tree,
 * over a PulseAudio daemon of the suite's own: the two null sinks of the
 * shared daemon plus a "line" sink whose monitor a remap source "mic" turns
 * into a capture device (the default source). What a source delivers is
 * read through an audio capture callback on the real core. */

#include "pulse_daemon.hpp"
#include "webrtc-log-capture.hpp"

#include <gtest/gtest.h>

#include <vek-internal.h>
#include <vek.h>

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace wasapi_test
{

constexpr uint32_t rate = 48000;

struct Block {
	uint64_t timestamp;
	uint64_t arrived; /* system clock when the callback ran */
	uint32_t frames;
};

/* What one source delivered. */
struct Delivery {
	std::mutex mutex;
	std::vector<float> left;
	std::vector<Block> blocks;
};

struct Level {
	double rms = 0;
	double hz = 0;
};

/* Level and frequency of the sound in the samples (silence around it
 * left out); zero when there is none. */
Level measure(const std::vector<float> &samples);

/* An open file of a sine as 48 kHz float stereo, already unlinked. */
int tone_file(double hz, float amplitude, double seconds);
/* pacat playing the file on the sink, its two channels at the positions
 * of channel_map when given (as pacat takes it); its process id. */
pid_t spawn_player(int fd, const std::string &sink, const std::string &channel_map = "");
/* Plays a sine for seconds on the sink; waits until played. */
void play(const std::string &sink, double hz, float amplitude, double seconds,
	  const std::string &channel_map = "");
/* The same from a new process of its own, which returns at once; its id. */
pid_t play_async(const std::string &sink, double hz, float amplitude, double seconds,
		 const std::string &channel_map = "");
void wait_process(pid_t pid);

/* A capture of a device: kind, settings, the sink its sound is played on
 * and the device's name as the "initialized" line gives it. */
struct DeviceCase {
	const char *kind;
	const char *json;
	const char *sink;
	const char *device;
};
/* The captures with device timing: output (its default) and input. */
extern const DeviceCase device_timed[2];

class PulseSuite : public ::testing::Test
{
      protected:
	static void SetUpTestSuite();
	static void TearDownTestSuite();
	static monitor_test::PulseDaemon *daemon;
	static std::string daemon_dir;
	/* pactl, with arguments; its output. */
	static std::string pactl(const std::string &args);
};

class CaptureCore : public PulseSuite
{
      protected:
	void SetUp() override;
	void TearDown() override;

	/* Module switches for the sources created next. */
	void use_work_queue(bool enable);

	/* A source of the kind, settings as JSON; delivery collected. */
	vek_source_t *create(const char *kind, const char *json, bool activate = true,
			     const char *name = "capture");
	void activate(vek_source_t *source);
	void change_activation(vek_source_t *source, bool on);
	Delivery &delivery(vek_source_t *source);
	void destroy(vek_source_t *source);

	/* A source of the case's kind, once its device opened; null after a
	 * failure when it did not. */
	vek_source_t *open_device(const DeviceCase &c);
	/* Polls until check holds, for at most 10 s. */
	static bool wait_until(const std::function<bool()> &check);
	size_t lines(const std::string &text);
	/* Every line logged so far, for a failure's message. */
	std::string logged();
	bool wait_lines(const std::string &text, size_t count)
	{
		return wait_until([&] { return lines(text) >= count; });
	}
	/* What each source delivers while a tone plays on the sink, measured
	 * once the first of them has all of it. */
	std::vector<Level> capture_tone(const std::vector<vek_source_t *> &list,
					const std::string &sink, double hz,
					const std::string &channel_map = "");
	Level capture_tone(vek_source_t *source, const std::string &sink, double hz,
			   const std::string &channel_map = "")
	{
		return capture_tone(std::vector<vek_source_t *>{source}, sink, hz, channel_map)[0];
	}
	/* The core's total audio buffering as logged from line `from` of the
	 * log on, in milliseconds; 0 when it added none. */
	int buffering_ms(size_t from);
	/* A fresh core in place of this one (its audio buffering starts
	 * again): sources destroyed, the module loaded anew. */
	void restart_core();
	/* Blocks delivered so far. */
	std::vector<Block> blocks(vek_source_t *source);

	LogCapture log;
	vek_module_t *module = nullptr;

      private:
	static void on_audio(void *param, vek_source_t *, const struct audio_data *data, bool);

	struct Entry {
		vek_source_t *source;
		std::unique_ptr<Delivery> delivery;
	};
	std::vector<Entry> sources;
};

} // namespace wasapi_test
