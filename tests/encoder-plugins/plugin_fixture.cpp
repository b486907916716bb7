/*
 * Runs the core with the x264 and AAC modules for one test at a time, feeds them synthetic
 * pictures and sound, and measures what comes back. SetUp starts the core and loads both modules.
 * open_video and open_audio then create the sources that x264, aac and output bind to, so a source
 * has to be opened before anything that uses it. Frames go in through push_frame with their number
 * drawn into the luma, and read_number recovers it. Packets caught by Receiver go through
 * decode_aac to float samples, which tone_level and rms turn into figures a test can compare.
 */
#include "plugin_fixture.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace plugin_test
{

std::string rundir_path(const std::string &relative)
{
	return std::string(VEK_TEST_RUNDIR) + "/" + relative;
}

// The name gives both the binary and the data directory. The data path stays in the runnable tree
// even when plugins_dir points elsewhere.
bool load_plugin(const char *name, const std::string &plugins_dir)
{
	const std::string bin = plugins_dir + "/" + name + ".so";
	const std::string data = rundir_path("data/vek-plugins/") + name;
	vek_module_t *module = nullptr;
	if (vek_open_module(&module, bin.c_str(), data.c_str()) != MODULE_OPEN_SUCCESS)
		return false;
	return vek_init_module(module);
}

void Receiver::callback(void *param, struct encoder_packet *packet)
{
	auto *self = static_cast<Receiver *>(param);
	std::lock_guard lock(self->mutex);
	// The payload is copied into a vector of its own, so the record does not depend on the
	// encoder's buffer once the callback has returned.
	self->packets.push_back({packet->type, packet->keyframe, packet->pts, packet->dts,
				 packet->dts_usec, packet->track_idx,
				 std::vector<uint8_t>(packet->data, packet->data + packet->size)});
}

std::vector<output_test::Packet> Receiver::copy()
{
	// Copying under the lock gives the caller a stable list even if the callback appends
	// meanwhile.
	std::lock_guard lock(mutex);
	return packets;
}

DecodedAudio decode_aac(const std::vector<uint8_t> &config,
			const std::vector<output_test::Packet> &packets)
{
	DecodedAudio out;
	const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	// libavcodec wants zeroed padding behind the extradata, here 64 bytes that extradata_size
	// leaves out. The block comes from av_mallocz because avcodec_free_context frees it.
	ctx->extradata = static_cast<uint8_t *>(av_mallocz(config.size() + 64));
	memcpy(ctx->extradata, config.data(), config.size());
	ctx->extradata_size = static_cast<int>(config.size());
	EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);

	AVPacket *pkt = av_packet_alloc();
	AVFrame *frame = av_frame_alloc();
	// Takes frames until the decoder wants more input or has reached its end. Each plane is
	// appended to its channel, and the resize keeps the samples already there as long as the
	// channel count stays the same.
	auto drain = [&] {
		while (avcodec_receive_frame(ctx, frame) == 0) {
			EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
			out.sample_rate = frame->sample_rate;
			out.channels.resize(static_cast<size_t>(frame->ch_layout.nb_channels));
			for (int ch = 0; ch < frame->ch_layout.nb_channels; ch++) {
				const auto *s = reinterpret_cast<const float *>(frame->data[ch]);
				out.channels[static_cast<size_t>(ch)].insert(
				    out.channels[static_cast<size_t>(ch)].end(), s,
				    s + frame->nb_samples);
			}
		}
	};
	for (const output_test::Packet &p : packets) {
		av_new_packet(pkt, static_cast<int>(p.data.size()));
		memcpy(pkt->data, p.data.data(), p.data.size());
		EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
		av_packet_unref(pkt);
		drain();
	}
	// A null packet switches the decoder to flushing, so the second drain gets the frames it was
	// still holding.
	avcodec_send_packet(ctx, nullptr);
	drain();
	av_frame_free(&frame);
	av_packet_free(&pkt);
	avcodec_free_context(&ctx);
	return out;
}

double tone_level(const std::vector<float> &samples, size_t from, size_t count, double frequency,
		  int sample_rate)
{
	/* correlation with a complex tone: the amplitude of that component */
	double re = 0, im = 0;
	// A tone of amplitude A sums to about A * count / 2, hence the factor 2 / count below. The
	// phase may start at 0 wherever the window lies, since the magnitude of re and im does not
	// depend on it. Leakage from other tones vanishes when the window holds whole periods: 4800
	// samples at 48 kHz are 100 periods of 1 kHz.
	for (size_t i = 0; i < count && from + i < samples.size(); i++) {
		const double phase = 2.0 * M_PI * frequency * static_cast<double>(i) / sample_rate;
		re += samples[from + i] * std::cos(phase);
		im += samples[from + i] * std::sin(phase);
	}
	return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(count);
}

double rms(const std::vector<float> &samples, size_t from, size_t count)
{
	double sum = 0;
	for (size_t i = 0; i < count && from + i < samples.size(); i++)
		sum += static_cast<double>(samples[from + i]) * samples[from + i];
	// The divisor is the requested count, so a window running past the end of the samples reads
	// too low; callers check the length first or pick a window well inside.
	return std::sqrt(sum / static_cast<double>(count));
}

/* ------------------------------------------------------------------------- */

void Plugins::SetUp()
{
	ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-encoder-plugin-test", nullptr));
	output_test::register_kinds();
	output_test::clear_recordings();
	ASSERT_TRUE(load_plugin("vek-x264"));
	ASSERT_TRUE(load_plugin("aac-coreaudio"));
}

void Plugins::TearDown()
{
	// The core goes down before the audio and video that its encoders and outputs were bound to.
	vek_shutdown();
	audio.reset();
	if (video)
		video_output_close(video);
	video = nullptr;
	output_test::clear_recordings();
}

void Plugins::open_video(uint32_t width, uint32_t height, uint32_t fps_num, uint32_t fps_den,
			 enum video_format format, enum video_colorspace space)
{
	if (video)
		video_output_close(video);
	video_output_info info = {};
	info.name = "plugin test video";
	info.format = format;
	info.fps_num = fps_num;
	info.fps_den = fps_den;
	info.width = width;
	info.height = height;
	info.cache_size = 4;
	info.colorspace = space;
	info.range = VIDEO_RANGE_PARTIAL;
	ASSERT_EQ(video_output_open(&video, &info), VIDEO_OUTPUT_SUCCESS);
}

void Plugins::open_audio(uint32_t rate, enum speaker_layout speakers,
			 std::function<float(size_t plane, uint64_t frame)> fill)
{
	// Audio time starts at t0, so a test that stamps its frames from t0 as well gets both streams
	// on one clock.
	audio = std::make_unique<Harness>(t0);
	audio->renderer.fill = [fill](size_t, size_t plane, uint64_t frame) {
		return fill(plane, frame);
	};
	ASSERT_EQ(audio->open(rate, AUDIO_FORMAT_FLOAT_PLANAR, speakers), AUDIO_OUTPUT_SUCCESS);
	audio->stepped.run_ticks(0);
}

uint8_t pattern_y(uint32_t x, uint32_t y, int number)
{
	// Block x / 32 shows that bit of the number, in the limits of partial range: number 5 makes
	// blocks 0 and 2 white (235) and the other fourteen black (16). Below and beside the blocks
	// the ramp runs from 16 to 125, as 511 * 219 / 1023 is 109.
	if (y < 32 && x < 16 * 32)
		return (number >> (x / 32)) & 1 ? 235 : 16;
	return static_cast<uint8_t>(16 + ((x + y + 4u * static_cast<uint32_t>(number)) % 512) *
					     219 / 1023);
}

uint8_t pattern_u(uint32_t cx, uint32_t, uint32_t cwidth, uint32_t)
{
	return static_cast<uint8_t>(48 + cx * 160 / cwidth);
}

uint8_t pattern_v(uint32_t, uint32_t cy, uint32_t, uint32_t cheight)
{
	return static_cast<uint8_t>(48 + cy * 160 / cheight);
}

int read_number(const uint8_t *y, int linesize)
{
	int number = 0;
	for (int bit = 0; bit < 16; bit++) {
		// Reads the centre of each block, where coding errors from the edges matter least, against
		// a threshold about midway between 16 and 235. The plane needs at least 17 rows and 497
		// columns, and numbers above 65535 lose their upper bits.
		const uint8_t v = y[16 * linesize + bit * 32 + 16];
		if (v > 128)
			number |= 1 << bit;
	}
	return number;
}

void Plugins::push_frame(uint64_t ts, int number)
{
	const video_output_info *info = video_output_get_info(video);
	// Read before the frame is queued; taken later, the count might already include this frame and
	// the wait below would run into its deadline.
	const uint32_t before = video_output_get_total_frames(video);
	video_frame frame;
	ASSERT_TRUE(video_output_lock_frame(video, &frame, 1, ts));
	if (info->format == VIDEO_FORMAT_NV12) {
		for (uint32_t y = 0; y < info->height; y++) {
			uint8_t *row = frame.data[0] + static_cast<size_t>(y) * frame.linesize[0];
			for (uint32_t x = 0; x < info->width; x++)
				row[x] = pattern_y(x, y, number);
		}
		// NV12 has one chroma pair for every 2x2 luma pixels, U and V interleaved in the second
		// plane.
		const uint32_t cw = info->width / 2, ch = info->height / 2;
		for (uint32_t y = 0; y < ch; y++) {
			uint8_t *row = frame.data[1] + static_cast<size_t>(y) * frame.linesize[1];
			for (uint32_t x = 0; x < cw; x++) {
				row[2 * x] = pattern_u(x, y, cw, ch);
				row[2 * x + 1] = pattern_v(x, y, cw, ch);
			}
		}
	}
	video_output_unlock_frame(video);

	const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
	while (video_output_get_total_frames(video) == before) {
		ASSERT_LT(std::chrono::steady_clock::now(), until) << "video thread hangs";
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

vek_encoder_t *Plugins::x264(const char *name, const char *json)
{
	vek_data_t *settings = vek_data_create_from_json(json);
	vek_encoder_t *encoder = vek_video_encoder_create("vek_x264", name, settings, nullptr);
	vek_data_release(settings);
	vek_encoder_set_video(encoder, video);
	return encoder;
}

vek_encoder_t *Plugins::aac(const char *name, const char *json)
{
	vek_data_t *settings = vek_data_create_from_json(json);
	vek_encoder_t *encoder =
	    vek_audio_encoder_create("CoreAudio_AAC", name, settings, 0, nullptr);
	vek_data_release(settings);
	// Dereferences audio, so open_audio must have run.
	vek_encoder_set_audio(encoder, audio->audio);
	return encoder;
}

vek_output_t *Plugins::output(const char *name, const char *id)
{
	vek_output_t *out = vek_output_create(id, name, nullptr, nullptr);
	vek_output_set_media(out, video, audio ? audio->audio : nullptr);
	return out;
}

void Plugins::start(vek_output_t *out)
{
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	// The recording is looked up by the output's name, so outputs alive together need different
	// names.
	ASSERT_TRUE(output_test::recording(vek_output_get_name(out))->wait_signal("start"));
}

void Plugins::stop(vek_output_t *out)
{
	vek_output_stop(out);
	ASSERT_TRUE(output_test::recording(vek_output_get_name(out))->wait_signal("deactivate"));
	const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
	// The signal alone does not prove that the output has gone inactive, so the flag is polled as
	// well, up to the hang guard.
	while (vek_output_active(out)) {
		ASSERT_LT(std::chrono::steady_clock::now(), until) << "output stays active";
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

} // namespace plugin_test
