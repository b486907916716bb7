/* The FLV file output: a real pipeline (video reset, x264 and AAC) writing a
 * file read back with ffprobe and libavformat, and canned packets handed to
 * the kind by the test for its stop, failure and timing rules. */

#include "../rtmp-output/rtmp_pipeline.hpp"
#include "../silent-encoders.hpp"

#include <util/platform.h>
#include <vek-internal.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <fstream>
#include <iterator>
#include <chrono>
#include <thread>

using namespace rtmp_pipeline;
using namespace rtmp_servers;
using core_test::LogCapture;
using namespace silent_encoders;

namespace
{

std::string file_bytes(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Tag {
	int type;
	uint32_t timestamp;
	std::string body;
};

/* The tags of an FLV file, as far as they are whole. */
std::vector<Tag> read_tags(const std::string &bytes)
{
	std::vector<Tag> tags;
	auto u24 = [&](size_t at) {
		return (uint32_t)(uint8_t)bytes[at] << 16 | (uint32_t)(uint8_t)bytes[at + 1] << 8 |
		       (uint8_t)bytes[at + 2];
	};
	for (size_t at = 13; at + 11 <= bytes.size();) {
		const uint32_t size = u24(at + 1);
		if (at + 11 + size + 4 > bytes.size())
			break;
		const uint32_t ts = u24(at + 4) | (uint32_t)(uint8_t)bytes[at + 7] << 24;
		tags.push_back({bytes[at], ts, bytes.substr(at + 11, size)});
		at += 11 + size + 4;
	}
	return tags;
}

/* A number entry of the metadata tag, NAN when missing. */
double metadata_number(const std::string &bytes, const std::string &key)
{
	const std::string entry = std::string(1, '\0') + (char)key.size() + key + '\0';
	const size_t at = bytes.find(entry);
	if (at == std::string::npos || at + entry.size() + 8 > bytes.size())
		return NAN;
	uint64_t bits = 0;
	for (size_t i = 0; i < 8; i++)
		bits = bits << 8 | (uint8_t)bytes[at + entry.size() + i];
	double value;
	memcpy(&value, &bits, sizeof(value));
	return value;
}

/* The first video tag carrying a picture (not the decoder configuration). */
const Tag *first_picture(const std::vector<Tag> &tags)
{
	for (const Tag &t : tags)
		if (t.type == 9 && t.body.size() > 1 && t.body[1] == 1)
			return &t;
	return nullptr;
}

class FlvOutput : public Pipeline
{
      protected:
	std::string dir, path;

	void SetUp() override
	{
		Pipeline::SetUp();
		dir = make_temp_dir("vek-flv-output");
		path = dir + "/out.flv";
	}
	void TearDown() override
	{
		Pipeline::TearDown();
		remove_dir(dir);
	}

	void make_file_output(const std::string &file)
	{
		vek_data_t *s = vek_data_create();
		vek_data_set_string(s, "path", file.c_str());
		output = vek_output_create("flv_output", "test file", s, nullptr);
		vek_data_release(s);
		ASSERT_NE(output, nullptr);
		vek_output_set_video_encoder(output, video_encoder);
		vek_output_set_audio_encoder(output, audio_encoder, 0);
		signal_handler_connect(vek_output_get_signal_handler(output), "stop",
				       Signals::on_stop, &signals);
	}

	void make_silent_encoders()
	{
		register_silent_kinds();
		video_encoder =
		    vek_video_encoder_create("test_silent_h264", "silent video", nullptr, nullptr);
		vek_encoder_set_video(video_encoder, vek_get_video());
		audio_encoder = vek_audio_encoder_create("test_silent_aac", "silent audio", nullptr,
							 0, nullptr);
		vek_encoder_set_audio(audio_encoder, tone);
	}

	/* Hands a packet to the kind as an encoder thread would. */
	void deliver(enum vek_encoder_type type, int64_t dts, int64_t sys_dts_usec,
		     size_t size = 64, bool keyframe = false)
	{
		std::vector<uint8_t> data(size, 0x42);
		if (type == VEK_ENCODER_VIDEO) {
			const uint8_t nal[] = {0, 0, 0, 1, (uint8_t)(keyframe ? 0x65 : 0x41)};
			memcpy(data.data(), nal, sizeof(nal));
		}
		struct encoder_packet p = {};
		p.data = data.data();
		p.size = data.size();
		p.type = type;
		p.dts = p.pts = dts;
		p.timebase_num = 1;
		p.timebase_den = type == VEK_ENCODER_VIDEO ? 30 : 48000;
		p.dts_usec = sys_dts_usec;
		p.sys_dts_usec = sys_dts_usec;
		p.keyframe = keyframe;
		p.encoder = type == VEK_ENCODER_VIDEO ? video_encoder : audio_encoder;
		output->info.encoded_packet(output->context.data, &p);
	}

	void deliver_null() { output->info.encoded_packet(output->context.data, nullptr); }

	std::vector<int> stops()
	{
		std::lock_guard lock(signals.mutex);
		return signals.stops;
	}
};

TEST_F(FlvOutput, PipelineWritesAFileOthersRead)
{
	make_encoders();
	make_file_output(path);
	LogCapture log;
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_TRUE(wait_frames(60));
	vek_output_stop(output);
	ASSERT_TRUE(wait_stopped());
	EXPECT_EQ(stops(), std::vector<int>{VEK_OUTPUT_SUCCESS});
	EXPECT_EQ(log.count("[flv output: 'test file'] Writing FLV file '" + path + "'..."), 1u);
	EXPECT_EQ(log.count("[flv output: 'test file'] FLV file output complete"), 1u);

	const int counted = vek_output_get_total_frames(output);
	const Recording rec = probe(path);
	/* the metadata tag starts with "@setDataFrame": readers take it for a
	 * data stream */
	EXPECT_EQ(rec.codecs, (std::vector<std::string>{"aac", "h264", "unknown"}));
	/* the packet that carries out the stop is counted, not written */
	EXPECT_LE(rec.video_frames, counted);
	EXPECT_GE(rec.video_frames, counted - 3);
	EXPECT_NEAR(rec.duration, rec.video_frames / 30.0, 0.1);

	/* libavformat: the patched duration and size in the script data, and
	 * both agreeing with the packets and the file */
	const std::string bytes = file_bytes(path);
	av_log_set_level(AV_LOG_ERROR);
	AVFormatContext *fmt = nullptr;
	ASSERT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
	ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
	std::string script;
	AVPacket *pkt = av_packet_alloc();
	while (av_read_frame(fmt, pkt) == 0) {
		if (fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_DATA)
			script.assign((const char *)pkt->data, (size_t)pkt->size);
		av_packet_unref(pkt);
	}
	av_packet_free(&pkt);
	const double duration = metadata_number(script, "duration");
	EXPECT_NEAR(duration, rec.video_frames / 30.0, 0.1);
	EXPECT_NEAR((double)fmt->duration / AV_TIME_BASE, duration, 0.1);
	EXPECT_EQ(metadata_number(script, "fileSize"), (double)bytes.size());
	EXPECT_EQ(avio_size(fmt->pb), (int64_t)bytes.size());
	avformat_close_input(&fmt);
}

TEST_F(FlvOutput, StopIsCarriedOutByTheFirstPacketAtItsTime)
{
	make_silent_encoders();
	make_file_output(path);
	ASSERT_TRUE(vek_output_start(output));
	deliver(VEK_ENCODER_VIDEO, 0, 0, 64, true);
	vek_output_stop(output);
	const int64_t after_stop = (int64_t)(os_gettime_ns() / 1000);
	/* encoded before the stop: still written */
	deliver(VEK_ENCODER_AUDIO, 1024, after_stop - 10000000);
	deliver(VEK_ENCODER_VIDEO, 1, after_stop - 10000000);
	EXPECT_TRUE(stops().empty());
	deliver(VEK_ENCODER_VIDEO, 2, after_stop);
	ASSERT_TRUE(wait_stopped());
	EXPECT_EQ(stops(), std::vector<int>{VEK_OUTPUT_SUCCESS});
	deliver(VEK_ENCODER_VIDEO, 3, after_stop + 1000);

	const std::string bytes = file_bytes(path);
	const std::vector<Tag> tags = read_tags(bytes);
	/* metadata, the two decoder configurations, then the three packets */
	ASSERT_EQ(tags.size(), 6u);
	EXPECT_EQ(tags[0].type, 18);
	EXPECT_EQ(tags[3].type, 9);
	EXPECT_EQ(tags[4].type, 8);
	EXPECT_EQ(tags[5].timestamp, 33u);
	EXPECT_DOUBLE_EQ(metadata_number(bytes, "duration"), 0.033);
	EXPECT_EQ(metadata_number(bytes, "fileSize"), (double)bytes.size());
}

TEST_F(FlvOutput, EncoderFailureFinishesTheFileAndStopsWithEncodeError)
{
	make_silent_encoders();
	make_file_output(path);
	ASSERT_TRUE(vek_output_start(output));
	for (int i = 0; i < 10; i++)
		deliver(VEK_ENCODER_VIDEO, i, i * 33333, 64, i == 0);
	deliver_null();
	ASSERT_TRUE(wait_stopped());
	EXPECT_EQ(stops(), std::vector<int>{VEK_OUTPUT_ENCODE_ERROR});

	const std::string bytes = file_bytes(path);
	EXPECT_EQ(read_tags(bytes).size(), 3u + 10u);
	EXPECT_DOUBLE_EQ(metadata_number(bytes, "duration"), 0.3);
	EXPECT_EQ(metadata_number(bytes, "fileSize"), (double)bytes.size());
}

TEST_F(FlvOutput, LateFirstVideoStartsAtZeroAndCountsInTheDuration)
{
	make_silent_encoders();
	make_file_output(path);
	ASSERT_TRUE(vek_output_start(output));
	deliver(VEK_ENCODER_VIDEO, 150, 0, 64, true);
	deliver(VEK_ENCODER_AUDIO, 240000, 0);
	deliver(VEK_ENCODER_VIDEO, 151, 0);
	deliver(VEK_ENCODER_VIDEO, 152, 0);
	deliver_null();
	ASSERT_TRUE(wait_stopped());

	const std::string bytes = file_bytes(path);
	const std::vector<Tag> tags = read_tags(bytes);
	const Tag *first = first_picture(tags);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->timestamp, 0u);
	EXPECT_EQ(tags.back().timestamp, 66u);
	EXPECT_DOUBLE_EQ(metadata_number(bytes, "duration"), 5.066);
}

TEST_F(FlvOutput, FileFailures)
{
	make_silent_encoders();

	/* a folder that does not exist: the warning, start false */
	const std::string missing = dir + "/missing/out.flv";
	make_file_output(missing);
	{
		LogCapture log;
		EXPECT_FALSE(vek_output_start(output));
		EXPECT_TRUE(
		    log.has(LOG_WARNING,
			    "[flv output: 'test file'] Unable to open FLV file '" + missing + "'"))
		    << log.text();
	}
	vek_output_release(output);
	output = nullptr;

	/* the kernel's always-full device: the first write that reaches it
	 * ends the output once with "no space" */
	make_file_output("/dev/full");
	ASSERT_TRUE(vek_output_start(output));
	LogCapture log;
	for (int i = 0; i < 10; i++)
		deliver(VEK_ENCODER_VIDEO, i, i * 33333, 20000, i == 0);
	ASSERT_TRUE(wait_stopped());
	EXPECT_EQ(stops(), std::vector<int>{VEK_OUTPUT_NO_SPACE});
	EXPECT_EQ(log.count("Unable to write to FLV file '/dev/full'"), 1u) << log.text();
}

/* A forced stop of an output that is not capturing, which no packet will
 * carry out, lets the output start again and go. */
TEST_F(FlvOutput, ForcedStopWithoutCaptureLeavesNothingPending)
{
	make_silent_encoders();
	make_file_output(path);
	vek_output_force_stop(output);
	ASSERT_TRUE(vek_output_start(output));
	deliver(VEK_ENCODER_VIDEO, 0, 0, 64, true);
	vek_output_end_data_capture(output);
	ASSERT_TRUE(wait_stopped());
	vek_output_force_stop(output);
}

TEST_F(FlvOutput, DestroyFinishesAFileStillOpen)
{
	make_silent_encoders();
	make_file_output(path);
	ASSERT_TRUE(vek_output_start(output));
	for (int i = 0; i < 5; i++)
		deliver(VEK_ENCODER_VIDEO, i, i * 33333, 64, i == 0);
	/* capture ended by the core's side, no packet carried out a stop */
	vek_output_end_data_capture(output);
	ASSERT_TRUE(wait_stopped());
	vek_output_release(output);
	output = nullptr;

	/* the end-capture thread may hold the last reference a little longer:
	 * the file is finished when the output is destroyed there */
	std::string bytes = file_bytes(path);
	for (int i = 0; i < 1000 && read_tags(bytes).size() < 3u + 5u; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		bytes = file_bytes(path);
	}
	EXPECT_EQ(read_tags(bytes).size(), 3u + 5u);
	EXPECT_DOUBLE_EQ(metadata_number(bytes, "duration"), 0.133);
	EXPECT_EQ(metadata_number(bytes, "fileSize"), (double)bytes.size());
}

} // namespace
