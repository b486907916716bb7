/*
 * Drives the x264 encoder through the plugin fixture and checks what comes out. Numbered pattern
 * frames pass through the encoder to a recording output, whose packets the tests inspect. The
 * first test also writes the packets to a raw H.264 file, which ffprobe counts and libavcodec
 * decodes, so that each picture is compared with the source frame whose number it carries. The
 * other tests read settings, warnings and errors from a captured log. Video is opened before an
 * encoder is made, since the encoder's size and frame rate come from it.
 */
#include "plugin_fixture.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>

using core_test::LogCapture;
using output_test::Packet;
using namespace plugin_test;

namespace
{

// One frame at 30 fps, rounded down from 33333333.33 ns; over 90 frames the timestamps fall only
// 30 ns behind.
constexpr uint64_t frame_ns = 33333333ULL;

/* The SEI block the kind hands out, read through its record. */
std::vector<uint8_t> sei_of(vek_encoder_t *encoder)
{
	uint8_t *data = nullptr;
	size_t size = 0;
	if (!encoder->info.get_sei_data ||
	    !encoder->info.get_sei_data(encoder->context.data, &data, &size))
		return {};
	return std::vector<uint8_t>(data, data + size);
}

bool starts_with(const std::vector<uint8_t> &data, const std::vector<uint8_t> &prefix)
{
	// An empty prefix counts as no match; otherwise a missing SEI block would seem to be found at
	// the start of any packet. The size test keeps std::equal from reading past a short packet.
	return !prefix.empty() && data.size() >= prefix.size() &&
	       std::equal(prefix.begin(), prefix.end(), data.begin());
}

/* Mean absolute difference of decoded frame planes against the pattern of
 * the frame number they carry. */
struct FrameError {
	int number;
	double y, u, v;
};

// Each frame the decoder returns becomes one entry, in display order. The checks are EXPECT
// because ASSERT needs a function returning void; a file that does not open gives an empty list,
// which the caller's size check catches.
std::vector<FrameError> decode_and_compare(const std::string &path, uint32_t width, uint32_t height)
{
	std::vector<FrameError> out;
	AVFormatContext *fmt = nullptr;
	EXPECT_EQ(avformat_open_input(&fmt, path.c_str(), av_find_input_format("h264"), nullptr),
		  0);
	if (!fmt)
		return out;
	EXPECT_GE(avformat_find_stream_info(fmt, nullptr), 0);
	const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	avcodec_parameters_to_context(ctx, fmt->streams[0]->codecpar);
	EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);

	AVPacket *pkt = av_packet_alloc();
	AVFrame *frame = av_frame_alloc();
	// One packet may yield no frame or several, because B-frames are reordered, so the decoder is
	// emptied after each packet. A non-zero return means that it needs more input or has reached
	// the end.
	auto drain = [&] {
		while (avcodec_receive_frame(ctx, frame) == 0) {
			EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
			EXPECT_EQ(static_cast<uint32_t>(frame->width), width);
			FrameError e{read_number(frame->data[0], frame->linesize[0]), 0, 0, 0};
			double sy = 0, su = 0, sv = 0;
			// The top 32 luma rows are left out of the sum and of the divisor, as are the matching
			// 16 rows of each half-size chroma plane. At 1280x720 that leaves 688 x 1280 luma
			// samples and 344 x 640 in each chroma plane.
			for (uint32_t y = 32; y < height; y++)
				for (uint32_t x = 0; x < width; x++)
					sy += std::abs(frame->data[0][y * frame->linesize[0] + x] -
						       pattern_y(x, y, e.number));
			const uint32_t cw = width / 2, ch = height / 2;
			for (uint32_t y = 16; y < ch; y++)
				for (uint32_t x = 0; x < cw; x++) {
					su += std::abs(frame->data[1][y * frame->linesize[1] + x] -
						       pattern_u(x, y, cw, ch));
					sv += std::abs(frame->data[2][y * frame->linesize[2] + x] -
						       pattern_v(x, y, cw, ch));
				}
			e.y = sy / (static_cast<double>(height - 32) * width);
			e.u = su / (static_cast<double>(ch - 16) * cw);
			e.v = sv / (static_cast<double>(ch - 16) * cw);
			out.push_back(e);
		}
	};
	while (av_read_frame(fmt, pkt) >= 0) {
		EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
		av_packet_unref(pkt);
		drain();
	}
	// A null packet starts draining. Without it the frames still held for reordering would be lost
	// and the result would be shorter than the packet list.
	avcodec_send_packet(ctx, nullptr);
	drain();
	av_frame_free(&frame);
	av_packet_free(&pkt);
	avcodec_free_context(&ctx);
	avformat_close_input(&fmt);
	return out;
}

} // namespace

/* 90 numbered frames through the encoder object and an output: the Annex B
 * stream (headers, then every packet) probes as that many 1280x720 frames,
 * decodes to the source pattern, and keyframes come every 60 frames. */
TEST_F(Plugins, EncodesFramesThatDecodeToTheSource)
{
	open_video(1280, 720);
	vek_encoder_t *encoder = x264("x264", R"({"keyint_sec":2})");
	vek_output_t *out = output("recorder", "test_video_recorder");
	vek_output_set_video_encoder(out, encoder);
	start(out);

	uint8_t *extra = nullptr;
	size_t extra_size = 0;
	ASSERT_TRUE(vek_encoder_get_extra_data(encoder, &extra, &extra_size));
	const std::vector<uint8_t> headers(extra, extra + extra_size);
	const std::vector<uint8_t> sei = sei_of(encoder);
	ASSERT_FALSE(sei.empty());

	// Attached after frame 10 has been pushed, so it joins in mid-stream; with 90 frames pushed,
	// the keyframe due by frame 60 is within its reach.
	Receiver late;
	for (int i = 0; i < 90; i++) {
		push_frame(t0 + static_cast<uint64_t>(i) * frame_ns, i);
		/* a receiver attached later starts at the next keyframe */
		if (i == 10)
			vek_encoder_start(encoder, Receiver::callback, &late);
	}
	// The encoder was given a pointer to this local object, so it is detached before the function
	// can return.
	vek_encoder_stop(encoder, Receiver::callback, &late);
	stop(out);

	const std::vector<Packet> packets = output_test::recording("recorder")->packets_copy();
	// Frames may still sit in the lookahead when the output stops, so fewer than 90 packets are
	// accepted. The lower bound also makes packets 0 and 1 valid to index below.
	ASSERT_GT(packets.size(), 30u) << "x264 keeps only its lookahead back";
	ASSERT_LE(packets.size(), 90u);

	/* every receiver's first packet carries the SEI before the keyframe */
	EXPECT_TRUE(packets[0].keyframe);
	EXPECT_TRUE(starts_with(packets[0].data, sei));
	const std::vector<Packet> late_packets = late.copy();
	ASSERT_FALSE(late_packets.empty());
	EXPECT_TRUE(late_packets[0].keyframe);
	EXPECT_TRUE(starts_with(late_packets[0].data, sei));
	EXPECT_FALSE(starts_with(packets[1].data, sei));

	/* "keyint_sec" 2 at 30 fps: keyframes at most 60 frames apart */
	std::vector<int64_t> keyframes;
	// The pts values count frames here, so the limit is 2 s x 30 fps = 60: keyframes at 0 and 60
	// pass, at 0 and 61 they do not.
	for (const Packet &p : packets)
		if (p.keyframe)
			keyframes.push_back(p.pts);
	ASSERT_GE(keyframes.size(), 2u);
	for (size_t i = 1; i < keyframes.size(); i++)
		EXPECT_LE(keyframes[i] - keyframes[i - 1], 60);
	EXPECT_GE(packets.back().pts - keyframes[0], 60);

	const std::string path =
	    ::testing::TempDir() + "x264-" + std::to_string(getpid()) + ".h264";
	{
		// The enclosing block closes the file before ffprobe opens it, so no bytes are left in the
		// buffer. The headers go first because a decoder needs the parameter sets before the first
		// picture.
		std::ofstream file(path, std::ios::binary);
		file.write(reinterpret_cast<const char *>(headers.data()),
			   static_cast<std::streamsize>(headers.size()));
		for (const Packet &p : packets)
			file.write(reinterpret_cast<const char *>(p.data.data()),
				   static_cast<std::streamsize>(p.data.size()));
	}

	// A raw stream stores no frame count, so ffprobe is told to decode and count. Each packet must
	// give exactly one frame.
	const auto probe =
	    ffprobe(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
			   "stream=codec_name,width,height,nb_read_frames"});
	EXPECT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"h264"}));
	EXPECT_EQ(all(probe, "width"), (std::vector<std::string>{"1280"}));
	EXPECT_EQ(all(probe, "height"), (std::vector<std::string>{"720"}));
	EXPECT_EQ(all(probe, "nb_read_frames"),
		  (std::vector<std::string>{std::to_string(packets.size())}));

	const std::vector<FrameError> decoded = decode_and_compare(path, 1280, 720);
	ASSERT_EQ(decoded.size(), packets.size());
	EXPECT_EQ(decoded[0].number, 0);
	for (size_t i = 0; i < decoded.size(); i++) {
		SCOPED_TRACE(i);
		/* display order; B-frames held back at the end may leave gaps */
		if (i > 0) {
			EXPECT_GT(decoded[i].number, decoded[i - 1].number);
		}
		EXPECT_LT(decoded[i].number, 90);
		/* swapped chroma planes differ by about 50 on average */
		EXPECT_LT(decoded[i].y, 4.0);
		EXPECT_LT(decoded[i].u, 4.0);
		EXPECT_LT(decoded[i].v, 4.0);
	}
	std::remove(path.c_str());

	vek_output_release(out);
	vek_encoder_release(encoder);
}

/* The settings line of each rate-control mode, read after the options. */
TEST_F(Plugins, SettingsLineOfEachMode)
{
	struct Case {
		const char *settings;
		uint32_t fps_num, fps_den;
		const char *line;
	};
	// Without "use_bufsize" the buffer size follows the bitrate, 3000 giving 3000; with it the
	// given 500 is used. CRF zeroes both, even when they are set. Upper or lower case does not
	// matter, and the unknown CQP falls back to CBR at the default bitrate of 2500. With
	// "keyint_sec" 2 at 30000/1001 fps the interval is 2 x 30000 / 1001 = 59.94, cut to 59;
	// without it the line shows 250.
	const Case cases[] = {
	    {R"({"rate_control":"CBR","bitrate":3000})", 30, 1,
	     "rate_control: CBR\n\tbitrate:      3000\n\tbuffer size:  3000\n\tcrf:          23\n"
	     "\tfps_num:      30\n\tfps_den:      1\n\twidth:        320\n\theight:       240\n"
	     "\tkeyint:       250\n"},
	    {R"({"rate_control":"ABR","bitrate":1000,"use_bufsize":true,"buffer_size":500})", 30, 1,
	     "rate_control: ABR\n\tbitrate:      1000\n\tbuffer size:  500\n\tcrf:          23\n"},
	    {R"({"rate_control":"VBR","bitrate":1500,"crf":30})", 30, 1,
	     "rate_control: VBR\n\tbitrate:      1500\n\tbuffer size:  1500\n\tcrf:          30\n"},
	    {R"({"rate_control":"CRF","bitrate":4000,"buffer_size":900,"use_bufsize":true,"crf":18})",
	     30, 1,
	     "rate_control: CRF\n\tbitrate:      0\n\tbuffer size:  0\n\tcrf:          18\n"},
	    {R"({"rate_control":"crf","crf":20})", 30, 1,
	     "rate_control: CRF\n\tbitrate:      0\n\tbuffer size:  0\n\tcrf:          20\n"},
	    {R"({"rate_control":"CQP"})", 30, 1, "rate_control: CBR\n\tbitrate:      2500\n"},
	    {R"({"keyint_sec":2})", 30000, 1001,
	     "fps_num:      30000\n\tfps_den:      1001\n\twidth:        320\n\theight:       240\n"
	     "\tkeyint:       59\n"},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.settings);
		open_video(320, 240, c.fps_num, c.fps_den);
		// Made anew on each pass, so a line logged by an earlier case cannot satisfy this one.
		LogCapture log;
		vek_encoder_t *encoder = x264("modes", c.settings);
		ASSERT_TRUE(encoder_initialize(encoder));
		EXPECT_NE(log.text().find("[x264 encoder: 'modes'] settings:\n"),
			  std::string::npos);
		EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
		vek_encoder_release(encoder);
	}
}

TEST_F(Plugins, OptionsTextAndBaseParameters)
{
	open_video(320, 240);
	{
		LogCapture log;
		// Words are split at blanks, and each needs a name, an equals sign and a value: "=x" lacks
		// the name, "y=" the value and "z" the sign.
		vek_encoder_t *encoder =
		    x264("opts", R"({"x264opts":"keyint=120  bframes=0 =x y= z"})");
		ASSERT_TRUE(encoder_initialize(encoder));
		EXPECT_TRUE(log.has(LOG_INFO, "[x264 encoder: 'opts'] custom settings: "
					      "\n\tkeyint = 120\n\tbframes = 0"))
		    << log.text();
		for (const char *word : {"=x", "y=", "z"})
			EXPECT_TRUE(log.has(
			    LOG_WARNING, std::string("[x264 encoder: 'opts'] ignoring invalid x264 "
						     "option: ") +
					     word))
			    << word;
		// The exact count also shows that the double blank does not produce an empty word.
		EXPECT_EQ(log.count("ignoring invalid x264 option"), 3u);
		/* options come last: they beat "keyint_sec" */
		EXPECT_NE(log.text().find("\tkeyint:       120\n"), std::string::npos);
		vek_encoder_release(encoder);
	}
	{
		LogCapture log;
		// The preset in "x264opts" replaces the "preset" key before the preset is logged. A tune
		// that joins two names with a comma is refused with a warning, yet initialization still
		// succeeds.
		vek_encoder_t *encoder = x264(
		    "base",
		    R"({"preset":"ultrafast","tune":"film,zerolatency","x264opts":"preset=slow"})");
		ASSERT_TRUE(encoder_initialize(encoder));
		EXPECT_TRUE(log.has(LOG_INFO, "[x264 encoder: 'base'] preset: slow")) << log.text();
		EXPECT_EQ(log.count("preset: ultrafast"), 0u);
		EXPECT_TRUE(
		    log.has(LOG_WARNING, "[x264 encoder: 'base'] Invalid tune: film,zerolatency"));
		/* not passed on as a library option */
		EXPECT_EQ(log.count("custom settings"), 1u);
		EXPECT_EQ(log.count("x264 param: preset"), 0u);
		vek_encoder_release(encoder);
	}
}

TEST_F(Plugins, RefusesTenBitAndRec2100Outputs)
{
	struct Case {
		enum video_format format;
		enum video_colorspace space;
		const char *error;
		const char *line;
	};
	// Each case breaks one rule only: the first pairs a 10-bit format with Rec. 709, the second an
	// 8-bit format with a Rec. 2100 space, so neither error can hide the other.
	const Case cases[] = {
	    {VIDEO_FORMAT_I010, VIDEO_CS_709,
	     "Cannot use x264 with a 10-bit video format: choose an 8-bit colour format in the "
	     "advanced video settings.",
	     "VEK does not support using x264 with 10-bit formats"},
	    {VIDEO_FORMAT_NV12, VIDEO_CS_2100_HLG,
	     "Cannot use x264 with Rec. 2100 colour spaces: choose another colour space in the "
	     "advanced video settings.",
	     "VEK does not support using x264 with Rec. 2100"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		open_video(320, 240, 30, 1, c.format, c.space);
		LogCapture log;
		vek_encoder_t *encoder = x264("refused");
		/* the format test holds even when I420 is preferred */
		vek_encoder_set_preferred_video_format(encoder, VIDEO_FORMAT_I420);
		EXPECT_FALSE(encoder_initialize(encoder));
		EXPECT_STREQ(vek_encoder_get_last_error(encoder), c.error);
		EXPECT_TRUE(
		    log.has(LOG_WARNING, std::string("[x264 encoder: 'refused'] ") + c.line));
		vek_encoder_release(encoder);
	}
}

TEST_F(Plugins, BitrateUpdateWhileActiveReconfigures)
{
	open_video(320, 240);
	vek_encoder_t *encoder = x264("live", R"({"bitrate":2000})");
	vek_output_t *out = output("live-out", "test_video_recorder");
	vek_output_set_video_encoder(out, encoder);
	start(out);
	for (int i = 0; i < 20; i++)
		push_frame(t0 + static_cast<uint64_t>(i) * frame_ns, i);

	// Created after the start, so the settings line of the first initialization is not counted
	// below.
	LogCapture log;
	vek_data_t *update = vek_data_create_from_json(R"({"bitrate":800})");
	vek_encoder_update(encoder, update);
	vek_data_release(update);
	// Counted after the update, so the growth checked below comes from the 20 new frames. At least
	// 11 packets must arrive, which leaves room for 9 frames held back in the encoder.
	const size_t before = output_test::recording("live-out")->packets_copy().size();
	for (int i = 20; i < 40; i++)
		push_frame(t0 + static_cast<uint64_t>(i) * frame_ns, i);

	EXPECT_EQ(log.count("Failed to reconfigure"), 0u) << log.text();
	/* an update logs no settings line and keeps encoding */
	EXPECT_EQ(log.count("settings:"), 0u);
	EXPECT_GT(output_test::recording("live-out")->packets_copy().size(), before + 10);
	vek_data_t *settings = vek_encoder_get_settings(encoder);
	EXPECT_EQ(vek_data_get_int(settings, "bitrate"), 800);
	vek_data_release(settings);
	EXPECT_TRUE(vek_encoder_active(encoder));

	stop(out);
	vek_output_release(out);
	vek_encoder_release(encoder);
}
