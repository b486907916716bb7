/* The FFmpeg output fed raw media by a running core: files read back with
 * ffprobe and the ffmpeg tool, RTMP through nginx, and the failures of
 * set-up and writing. */

#include "ffmpeg_output_fixture.hpp"
#include "../vek-outputs/rtmp-servers.hpp"
#include "silent_listener.hpp"

#include <vek-output-internal.h>

#include <atomic>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace ffmpeg_output_test;

namespace
{

// Runs one "ffmpeg_output" against media the test feeds it. A test opens the media first, since
// create() hands `video` and `audio->audio` to the output, then builds the output from JSON
// settings, and either calls record() for a whole run or starts, feeds and stops by hand. Results
// are read from the stop code, the last error and the written file. `out` is shared by the helpers
// and by TearDown.
class FFmpegOutput : public OutputFeed
{
      protected:
	// One reference, held by the fixture. create() overwrites it without releasing, so a test that
	// creates several outputs releases each and sets this back to null; TearDown then releases
	// only what is left.
	vek_output_t *out = nullptr;

	void TearDown() override
	{
		if (out)
			vek_output_release(out);
		OutputFeed::TearDown();
	}

	vek_output_t *create(const std::string &json)
	{
		vek_data_t *settings = vek_data_create_from_json(json.c_str());
		out = vek_output_create("ffmpeg_output", "ffout", settings, nullptr);
		vek_data_release(settings);
		vek_output_set_media(out, video, audio->audio);
		// Bit 0 alone: just mix 0 is recorded, unless a test sets another mask before the start.
		vek_output_set_mixers(out, 1);
		watch_stops(out);
		return out;
	}

	/* Records `frames` frames and stops; the stop code. */
	long long record(uint64_t frames)
	{
		// EXPECT, not ASSERT: gtest's fatal checks return void and can't be used in a method that
		// returns a value. After a failed start the method therefore goes on to the feed and the
		// waits.
		EXPECT_TRUE(vek_output_start(out));
		EXPECT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
		feed(frames);
		vek_output_stop(out);
		wait_inactive(out);
		return wait_stop_code();
	}

	/* Mix `mix` plays a tone of its own. */
	static double tone_of(size_t mix) { return 440.0 * (double)(mix + 1); }
	// Gives mix 0 a tone of 440 Hz, mix 1 880 Hz and mix 2 1320 Hz, so that a decoded stream shows
	// which mix it came from.
	void tones_per_mix()
	{
		audio->renderer.fill = [](size_t mix, size_t, uint64_t n) {
			return static_cast<float>(0.3 *
						  std::sin(2.0 * M_PI * tone_of(mix) * n / rate));
		};
	}
};

// The first value of a key, or "" when ffprobe gave none. An EXPECT_EQ then shows a plain
// mismatch, but std::stod on the "" throws.
std::string one(const std::multimap<std::string, std::string> &probe, const std::string &key)
{
	const auto values = all(probe, key);
	return values.empty() ? "" : values.front();
}

/* One audio stream of a file decoded to mono floats at 48 kHz. */
std::vector<float> decode_audio(const std::string &path, int stream)
{
	int status = 0;
	// "0:a:N" counts audio streams only, so 0 is the first audio stream even when a video stream
	// precedes it. "-" sends the raw samples to standard output.
	const std::string raw = run_program({"ffmpeg", "-v", "error", "-i", path, "-map",
					     "0:a:" + std::to_string(stream), "-ac", "1", "-ar",
					     "48000", "-f", "f32le", "-"},
					    &status);
	EXPECT_EQ(status, 0);
	// The division drops a trailing partial sample, and the copy is sized by the result, so it
	// never reads past `raw`.
	std::vector<float> samples(raw.size() / sizeof(float));
	memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
	return samples;
}

TEST_F(FFmpegOutput, RecordsH264AndAacIntoMatroska)
{
	media(1280, 720);
	const std::string path = dir + "out.mkv";
	create(R"({"url":")" + path +
	       R"(","video_encoder":"libx264","audio_encoder":"aac","video_bitrate":1500,
		  "audio_bitrate":128,"video_settings":"tune=zerolatency"})");
	ASSERT_EQ(record(150), 0);
	EXPECT_GT(vek_output_get_total_bytes(out), 0u);

	// -count_packets makes ffprobe read the packets through, which nb_read_packets needs. Both
	// streams report that count; one() takes the first, the video's.
	const auto probe = ffprobe(path, {"-count_packets", "-show_entries",
					  "stream=codec_name,width,height,nb_read_packets:"
					  "format=duration"});
	EXPECT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"h264", "aac"}));
	EXPECT_EQ(one(probe, "width"), "1280");
	EXPECT_EQ(one(probe, "height"), "720");
	/* every frame, the encoder's delayed ones too */
	EXPECT_EQ(one(probe, "nb_read_packets"), "150");
	// 150 frames at 30 per second make 5 s; the slack leaves room for audio that doesn't end
	// exactly with the video.
	EXPECT_NEAR(std::stod(one(probe, "duration")), 5.0, 0.1);
}

/* Mixes 0 and 2 make streams 0 and 1; mix 1 is left out. */
TEST_F(FFmpegOutput, MixMaskChoosesTheAudioStreams)
{
	media(256, 144);
	tones_per_mix();
	const std::string path = dir + "mixes.mkv";
	create(R"({"url":")" + path +
	       R"(","video_encoder":"libx264","audio_encoder":"aac","audio_bitrate":128})");
	// Replaces the mask from create(), and must come before the start in record().
	vek_output_set_mixers(out, 0b101);
	ASSERT_EQ(record(60), 0);

	const auto probe = ffprobe(path, {"-show_entries", "stream=codec_name"});
	ASSERT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"h264", "aac", "aac"}));
	const size_t mixes[] = {0, 2};
	for (int stream = 0; stream < 2; stream++) {
		SCOPED_TRACE(stream);
		const std::vector<float> pcm = decode_audio(path, stream);
		// 60 frames give about 2 s, or 96000 samples. The check makes sure that the measured
		// stretch, up to 4800 + 38400 = 43200, exists.
		ASSERT_GT(pcm.size(), 48000u);
		const double wanted = tone_level(pcm, 4800, 38400, tone_of(mixes[stream]), rate);
		EXPECT_GT(wanted, 0.2);
		for (size_t other = 0; other < 3; other++)
			if (other != mixes[stream]) {
				EXPECT_LT(tone_level(pcm, 4800, 38400, tone_of(other), rate), 0.02);
			}
	}
}

/* Audio handed to the output before its first video frame: dropped when the
 * container has video, kept when it has none. */
TEST_F(FFmpegOutput, AudioBeforeTheFirstFrame)
{
	struct early_case {
		const char *file;
		bool kept;
	};
	// Both rounds name the same encoders, so the container chosen by the file name is the only
	// difference.
	const early_case cases[] = {{"early.mkv", false}, {"early.wav", true}};
	for (const early_case &c : cases) {
		SCOPED_TRACE(c.file);
		// Forgets the previous round's stop, which wait_stop_code() could otherwise take for this
		// one's.
		stops.codes.clear();
		media(256, 144);
		const std::string path = dir + c.file;
		create(R"({"url":")" + path +
		       R"(","video_encoder":"libx264","audio_encoder":"pcm_s16le"})");
		ASSERT_TRUE(vek_output_start(out));
		ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);

		/* 0.2 s of a loud 3 kHz tone straight to the output */
		std::vector<int16_t> early(2 * 1024);
		for (int block = 0; block < 10; block++) {
			for (size_t i = 0; i < 1024; i++) {
				// Counts samples across blocks (block 1 begins at 1024), so the tone runs on
				// without a jump at block borders.
				const double n = (double)(block * 1024 + (int)i);
				const auto v =
				    (int16_t)(20000 * std::sin(2.0 * M_PI * 3000.0 * n / rate));
				early[2 * i] = early[2 * i + 1] = v;
			}
			struct audio_data data = {};
			data.data[0] = reinterpret_cast<uint8_t *>(early.data());
			data.frames = 1024;
			// A block of 1024 samples lasts 21.33 ms at 48 kHz. The ten start at t0 - 400 ms and
			// end near t0 - 187 ms, all before the frames that feed() sends.
			data.timestamp = t0 - 400000000ULL + (uint64_t)block * 21333333ULL;
			out->info.raw_audio2(out->context.data, 0, &data);
		}
		feed(30);
		vek_output_stop(out);
		wait_inactive(out);
		ASSERT_EQ(wait_stop_code(), 0);

		const std::vector<float> pcm = decode_audio(path, 0);
		// The first 4096 samples are about 85 ms, well inside the 213 ms of early tone if it was
		// kept.
		ASSERT_GT(pcm.size(), 4096u);
		const double early_tone = tone_level(pcm, 0, 4096, 3000.0, rate);
		if (c.kept)
			EXPECT_GT(early_tone, 0.3);
		else
			EXPECT_LT(early_tone, 0.02);
		vek_output_release(out);
		out = nullptr;
	}
}

TEST_F(FFmpegOutput, ScalesToTheEncodedSize)
{
	media(256, 144);
	const std::string path = dir + "scaled.mkv";
	create(R"({"url":")" + path +
	       R"(","video_encoder":"libx264","audio_encoder":"aac","scale_width":640,
		  "scale_height":360})");
	ASSERT_EQ(record(30), 0);
	const auto probe = ffprobe(path, {"-count_packets", "-select_streams", "v", "-show_entries",
					  "stream=width,height,nb_read_packets"});
	EXPECT_EQ(one(probe, "width"), "640");
	EXPECT_EQ(one(probe, "height"), "360");
	EXPECT_EQ(one(probe, "nb_read_packets"), "30");
}

TEST_F(FFmpegOutput, UnknownVideoOptionWarnsAndGoesOn)
{
	media(256, 144);
	const std::string path = dir + "opts.mkv";
	create(R"({"url":")" + path +
	       R"(","video_encoder":"libx264","audio_encoder":"aac",
		  "video_settings":"no_such_option=1 crf=30"})");
	// The capture starts before record() because the options are applied, and the warnings logged,
	// during the run.
	core_test::LogCapture log;
	ASSERT_EQ(record(30), 0);
	EXPECT_TRUE(log.has(LOG_WARNING, "Failed to set no_such_option=1"));
	EXPECT_TRUE(log.has(LOG_WARNING, "If you're trying to set x264 parameters, use "
					 "x264-params=name=value:name=value"));
	// crf=30 follows the bad option, so this also shows that the words after a failure are still
	// applied.
	EXPECT_FALSE(log.has(LOG_WARNING, "Failed to set crf=30"));
	const auto probe = ffprobe(path, {"-show_entries", "stream=codec_name"});
	EXPECT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"h264", "aac"}));
}

/* Whatever the settings name, RTMP gets FLV with H.264 and AAC. */
TEST_F(FFmpegOutput, RtmpStreamsFlvToNginx)
{
	const std::string records = rtmp_servers::make_temp_dir("vek-ffout-rtmp");
	{
		rtmp_servers::nginx_rtmp nginx;
		ASSERT_TRUE(nginx.start(false, records));
		media(256, 144);
		create(R"({"url":"rtmp://127.0.0.1:)" + std::to_string(nginx.port) +
		       R"(/live/key","format_name":"matroska","video_encoder":"mpeg4",
			  "audio_encoder":"pcm_s16le"})");
		core_test::LogCapture log;
		ASSERT_EQ(record(60), 0);
		// SIGQUIT is nginx's graceful shutdown. The server is ended before the recording is probed
		// below.
		rtmp_servers::stop(nginx.pid, SIGQUIT);
		/* the key is masked wherever the URL is shown */
		EXPECT_EQ(log.lines.find("/live/key"), std::string::npos);
	}
	const auto probe = ffprobe(records + "/key.flv",
				   {"-show_entries", "stream=codec_name:format=format_name"});
	EXPECT_EQ(one(probe, "format_name"), "flv");
	EXPECT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"h264", "aac"}));
	rtmp_servers::remove_dir(records);
}

TEST_F(FFmpegOutput, HdrPqCarriesSideData)
{
	media(256, 144);
	// Replaces the video that media() opened with 10-bit PQ; it has to happen before create()
	// passes `video` on.
	open_video(256, 144, 30, 1, VIDEO_FORMAT_P010, VIDEO_CS_2100_PQ);
	const std::string path = dir + "hdr.mkv";
	create(R"({"url":")" + path + R"(","video_encoder":"libx264","audio_encoder":"aac"})");
	ASSERT_EQ(record(10), 0);
	const auto probe = ffprobe(path, {"-select_streams", "v", "-show_streams"});
	EXPECT_EQ(one(probe, "pix_fmt"), "yuv420p10le");
	EXPECT_EQ(one(probe, "color_transfer"), "smpte2084");
	EXPECT_EQ(one(probe, "color_primaries"), "bt2020");
	const auto types = all(probe, "side_data_type");
	EXPECT_NE(std::find(types.begin(), types.end(), "Mastering display metadata"), types.end());
	EXPECT_NE(std::find(types.begin(), types.end(), "Content light level metadata"),
		  types.end());
}

/* Set-up failures stop with -2 and the reason as the last error. */
TEST_F(FFmpegOutput, SetupFailures)
{
	struct failure_case {
		std::string json;
		std::string error;
	};
	const failure_case cases[] = {
	    {R"({"url":""})", "Empty URL"},
	    {R"({"url":")" + dir + R"(x.nothing","format_name":"no_such_format"})",
	     "Couldn't find matching output format with parameters: name=no_such_format, url=" +
		 dir + "x.nothing, mime=(NULL)"},
	};
	media(256, 144);
	for (const failure_case &c : cases) {
		SCOPED_TRACE(c.json);
		stops.codes.clear();
		core_test::LogCapture log;
		create(c.json);
		// The start itself succeeds in both cases; the failure arrives only as a stop code.
		ASSERT_TRUE(vek_output_start(out));
		EXPECT_EQ(wait_stop_code(), VEK_OUTPUT_CONNECT_FAILED);
		EXPECT_FALSE(vek_output_active(out));
		// Must be fatal: the next line would compare a null pointer with a std::string.
		ASSERT_NE(vek_output_get_last_error(out), nullptr);
		EXPECT_EQ(vek_output_get_last_error(out), c.error);
		EXPECT_TRUE(log.has(LOG_WARNING, "ffmpeg_data_init failed"));
		vek_output_release(out);
		out = nullptr;
	}
}

/* The kernel's always-full device: the writer stops the output with -7. */
/* The writer ends the run itself; the output may go while that end still
 * runs on the writer, which the destroy then waits out. */
TEST_F(FFmpegOutput, FullDeviceStopsWithNoSpace)
{
	media(256, 144);
	for (const bool release_at_stop : {false, true}) {
		SCOPED_TRACE(release_at_stop ? "released at the stop" : "released when inactive");
		stops.codes.clear();
		create(R"({"url":"/dev/full","format_name":"matroska","video_encoder":"libx264",
			  "audio_encoder":"aac","video_bitrate":4000})");
		ASSERT_TRUE(vek_output_start(out));
		ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
		// Feeds until the first stop code is recorded, as the write error needs enough encoded
		// data to reach the device. The limit of 600 frames keeps a missing stop from looping for
		// ever.
		for (int i = 0; i < 600 && stops.copy().empty(); i++)
			next_frame();
		EXPECT_EQ(wait_stop_code(), VEK_OUTPUT_NO_SPACE);
		if (!release_at_stop) {
			wait_inactive(out);
			EXPECT_NE(std::string(vek_output_get_last_error(out))
				      .find("Error writing packet"),
				  std::string::npos);
		}
		vek_output_release(out);
		out = nullptr;
	}
}

/* A stop or a destroy during a handshake that never ends: set-up gives up,
 * capture never begins, a stop reports 0. */
TEST_F(FFmpegOutput, StopDuringStalledHandshake)
{
	media(256, 144);
	for (const bool destroy : {false, true}) {
		SCOPED_TRACE(destroy ? "destroy" : "stop");
		SilentListener peer;
		ASSERT_GT(peer.port, 0);
		stops.codes.clear();
		create(R"({"url":"rtmp://127.0.0.1:)" + std::to_string(peer.port) +
		       R"(/live/key"})");
		// Static, so that the lambda can reach it without a capture and still convert to a plain
		// function pointer. It outlives a round, hence the reset.
		static std::atomic<int> activations;
		activations = 0;
		signal_handler_connect(
		    vek_output_get_signal_handler(out), "activate",
		    [](void *, calldata_t *) { activations++; }, nullptr);
		ASSERT_TRUE(vek_output_start(out));
		// Makes sure set-up has reached the peer, so that the stop or release lands in the
		// handshake and not before it.
		ASSERT_TRUE(peer.wait_connection());
		if (!destroy) {
			/* the core's plain stop does nothing before capture began */
			vek_output_force_stop(out);
			EXPECT_EQ(wait_stop_code(), 0);
		}
		vek_output_release(out);
		out = nullptr;
		// Checked after the release, so an activation during the destroy would count too.
		EXPECT_EQ(activations, 0);
		// Compares the whole list: a forced stop reports exactly once, a bare destroy not at all.
		EXPECT_EQ(stops.copy(),
			  destroy ? std::vector<long long>{} : std::vector<long long>{0});
	}
}

} // namespace
