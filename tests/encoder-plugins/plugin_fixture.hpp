#pragma once

/* A running core with the x264 and AAC modules loaded from the runnable
 * tree, the test output kinds, a video output fed frame by frame and an
 * audio output driven tick by tick. */

#include "../libvek/audio-io/audio_test_util.hpp"
#include "../libvek/audio-io/ffprobe_util.hpp"
#include "../libvek/core/core_test.hpp"
#include "../libvek/outputs/output_kinds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plugin_test
{

constexpr uint64_t t0 = 1000000000ULL;

std::string rundir_path(const std::string &relative);

/* Opens and initialises a module of the runnable tree. */
bool load_plugin(const char *name, const std::string &plugins_dir = rundir_path("vek-plugins"));

using media_probe::all;
using media_probe::ffprobe;
using media_probe::run_program;

/* A packet receiver attached straight to an encoder. */
struct Receiver {
	std::mutex mutex;
	std::vector<output_test::Packet> packets;

	static void callback(void *param, struct encoder_packet *packet);
	std::vector<output_test::Packet> copy();
};

/* Decoded audio, one vector per channel. */
struct DecodedAudio {
	int sample_rate = 0;
	std::vector<std::vector<float>> channels;
};
DecodedAudio decode_aac(const std::vector<uint8_t> &config,
			const std::vector<output_test::Packet> &packets);

/* Power of a tone of the given frequency in samples [from, from + count). */
double tone_level(const std::vector<float> &samples, size_t from, size_t count, double frequency,
		  int sample_rate);
double rms(const std::vector<float> &samples, size_t from, size_t count);

struct Plugins : ::testing::Test {
	video_t *video = nullptr;
	std::unique_ptr<Harness> audio;

	void SetUp() override;
	void TearDown() override;

	void open_video(uint32_t width, uint32_t height, uint32_t fps_num = 30,
			uint32_t fps_den = 1, enum video_format format = VIDEO_FORMAT_NV12,
			enum video_colorspace space = VIDEO_CS_709);
	void open_audio(uint32_t rate, enum speaker_layout speakers,
			std::function<float(size_t plane, uint64_t frame)> fill);

	/* Publishes frame `number` of the test pattern and returns once the
	 * video thread has handed it to every consumer. */
	void push_frame(uint64_t ts, int number);

	vek_encoder_t *x264(const char *name, const char *json = "{}");
	vek_encoder_t *aac(const char *name, const char *json = "{}");
	vek_output_t *output(const char *name, const char *id);
	void start(vek_output_t *out);
	void stop(vek_output_t *out);
};

/* The test pattern: a diagonal luma ramp moving 4 pixels a frame, chroma
 * ramps U across and V down, and the frame number in 16 bits as black or
 * white 32x32 blocks along the top. */
uint8_t pattern_y(uint32_t x, uint32_t y, int number);
uint8_t pattern_u(uint32_t cx, uint32_t cy, uint32_t cwidth, uint32_t cheight);
uint8_t pattern_v(uint32_t cx, uint32_t cy, uint32_t cwidth, uint32_t cheight);
/* The frame number read back from a decoded luma plane. */
int read_number(const uint8_t *y, int linesize);

} // namespace plugin_test
