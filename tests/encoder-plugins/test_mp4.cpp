/*
 * Encodes three seconds of picture and sound through a single output and checks that the packets,
 * in the order received, make a valid MP4 file. The test steps audio and video from one thread on
 * a shared clock, then takes the recorded packets and both encoders' configurations to write_mp4,
 * which muxes them with libavformat. ffprobe then reads back the codecs, start times and
 * durations.
 */
#include "plugin_fixture.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>

using output_test::Packet;
using namespace plugin_test;

namespace
{

constexpr uint32_t rate = 48000;

/* Writes the packets in the order the output received them. */
bool write_mp4(const std::string &path, const std::vector<uint8_t> &video_config,
	       const std::vector<uint8_t> &audio_config, const std::vector<Packet> &packets)
{
	AVFormatContext *oc = nullptr;
	if (avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) < 0)
		return false;

	auto add_stream = [&](AVMediaType type, AVCodecID id, const std::vector<uint8_t> &config,
			      AVRational time_base) {
		AVStream *st = avformat_new_stream(oc, nullptr);
		// A request only: avformat_write_header may choose another time base, which is why the
		// packets are rescaled below to whatever the stream holds by then.
		st->time_base = time_base;
		AVCodecParameters *par = st->codecpar;
		par->codec_type = type;
		par->codec_id = id;
		// Allocated with libavutil because avformat_free_context frees it along with the stream.
		par->extradata = static_cast<uint8_t *>(
		    av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
		memcpy(par->extradata, config.data(), config.size());
		par->extradata_size = static_cast<int>(config.size());
		return st;
	};
	// Video is added first, which gives the h264, aac order expected from ffprobe.
	AVStream *vs = add_stream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, video_config, {1, 30});
	vs->codecpar->width = 640;
	vs->codecpar->height = 360;
	AVStream *as = add_stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, audio_config, {1, 48000});
	av_channel_layout_default(&as->codecpar->ch_layout, 2);
	as->codecpar->sample_rate = 48000;
	as->codecpar->frame_size = 1024;

	const AVRational video_tb = {1, 30}, audio_tb = {1, 48000};
	bool ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
		  avformat_write_header(oc, nullptr) >= 0;
	AVPacket *pkt = av_packet_alloc();
	for (const Packet &p : packets) {
		if (!ok)
			break;
		const bool video = p.type == VEK_ENCODER_VIDEO;
		av_new_packet(pkt, static_cast<int>(p.data.size()));
		memcpy(pkt->data, p.data.data(), p.data.size());
		pkt->stream_index = video ? vs->index : as->index;
		pkt->pts = p.pts;
		pkt->dts = p.dts;
		pkt->duration = video ? 1 : 1024;
		if (p.keyframe)
			pkt->flags |= AV_PKT_FLAG_KEY;
		av_packet_rescale_ts(pkt, video ? video_tb : audio_tb,
				     video ? vs->time_base : as->time_base);
		// av_write_frame does not reorder anything, unlike av_interleaved_write_frame, so the file
		// keeps the output's own interleaving and decode times running backwards in a stream make
		// the write fail.
		ok = av_write_frame(oc, pkt) >= 0;
		// av_write_frame leaves the packet with the caller. The unref also resets the flags, so a
		// key flag does not carry over to the next packet.
		av_packet_unref(pkt);
	}
	av_packet_free(&pkt);
	if (ok)
		ok = av_write_trailer(oc) >= 0;
	avio_closep(&oc->pb);
	avformat_free_context(oc);
	return ok;
}

} // namespace

/* Both encoders on one output: the interleaved packets make an MP4 file
 * whose two streams start near 0 and last as long as each other. */
TEST_F(Plugins, VideoAndAudioMakeOneMp4)
{
	open_video(640, 360);
	open_audio(rate, SPEAKERS_STEREO, [](size_t, uint64_t n) {
		return static_cast<float>(0.3 * std::sin(2.0 * M_PI * 440.0 * n / rate));
	});
	/* Packets interleave by decode time, and B-frames put the presentation
	 * of the last video frames up to their count beyond it: without them
	 * both streams end within a frame of each other. */
	vek_encoder_t *venc = x264("video", R"({"bitrate":1000,"bf":0})");
	vek_encoder_t *aenc = aac("audio", R"({"bitrate":128})");
	vek_output_t *out = output("mp4", "test_recorder");
	vek_output_set_video_encoder(out, venc);
	vek_output_set_audio_encoder(out, aenc, 0);
	start(out);

	uint8_t *data = nullptr;
	size_t size = 0;
	ASSERT_TRUE(vek_encoder_get_extra_data(venc, &data, &size));
	// Copied at once, as data and size are reused for the audio encoder.
	const std::vector<uint8_t> video_config(data, data + size);
	ASSERT_TRUE(vek_encoder_get_extra_data(aenc, &data, &size));
	const std::vector<uint8_t> audio_config(data, data + size);

	/* three seconds, each frame published once the audio has caught up */
	audio->stepped.run_ticks(1);
	uint64_t ticks = 1;
	for (int i = 0; i < 90; i++) {
		// Multiplying before dividing keeps the rounding from adding up: frame 3 falls on exactly
		// 100 ms.
		const uint64_t ts = t0 + static_cast<uint64_t>(i) * 1000000000ULL / 30;
		// A tick is 1024 frames, 21.3 ms. Frame 1 is due at 33.3 ms, so a second tick is run,
		// taking the audio to 42.7 ms, before the frame is pushed.
		while (t0 + ticks * 1024ULL * 1000000000ULL / rate <= ts) {
			audio->stepped.run_ticks(1);
			ticks++;
		}
		push_frame(ts, i);
	}
	// Takes the audio past the end of the last frame, so the stop does not cut it short of the
	// video.
	audio->stepped.run_ticks(2);
	stop(out);

	const std::vector<Packet> packets = output_test::recording("mp4")->packets_copy();
	size_t videos = 0, audios = 0;
	for (const Packet &p : packets)
		(p.type == VEK_ENCODER_VIDEO ? videos : audios)++;
	// Loose lower bounds: 90 frames were pushed, and three seconds of audio are about 140 packets.
	ASSERT_GT(videos, 30u);
	ASSERT_GT(audios, 60u);

	const std::string path = ::testing::TempDir() + "av-" + std::to_string(getpid()) + ".mp4";
	ASSERT_TRUE(write_mp4(path, video_config, audio_config, packets));

	const auto probe =
	    ffprobe(path, {"-show_entries", "stream=codec_name,start_time,duration"});
	EXPECT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"h264", "aac"}));
	const std::vector<std::string> starts = all(probe, "start_time");
	const std::vector<std::string> durations = all(probe, "duration");
	ASSERT_EQ(starts.size(), 2u);
	ASSERT_EQ(durations.size(), 2u);
	for (const std::string &start : starts)
		EXPECT_NEAR(std::stod(start), 0.0, 0.1) << start;
	// One frame interval at 30 fps is the largest difference allowed between the two durations.
	EXPECT_NEAR(std::stod(durations[0]), std::stod(durations[1]), 1.0 / 30)
	    << durations[0] << " " << durations[1];
	std::remove(path.c_str());

	vek_output_release(out);
	vek_encoder_release(venc);
	vek_encoder_release(aenc);
}
