/* The module's FFmpeg encoders in a running core: AAC and Opus decoded back
 * to their tone, the video encoder base on a lossless codec (plane copies,
 * keyframe interval, the time-out on an injected clock) and the two AV1
 * encoders decoded back and checked against their sources. */

#include "../encoder-plugins/plugin_fixture.hpp"
#include "encoders/common/ffmpeg-encoders.h"
#include "encoders/common/ffmpeg-video-encoder.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>

using core_test::LogCapture;
using namespace plugin_test;

namespace
{

// Peak level of the generated tone. The audio test expects it back after decoding, and derives the
// RMS of a sine from it: 0.5 / sqrt(2) is about 0.354.
constexpr double amplitude = 0.5;

/* ------------------------------------------------------------------------- */
/* A video kind of the test's own over the base, on FFV1 so that whatever
 * differs from the source after decoding was lost by the base. */

struct TestVenc {
	// Has to stay the first member, because context_of() turns the record's pointer straight into
	// a pointer to the base.
	ffmpeg_venc_base ffve;
};

// Besides being the kind's destroy callback, this is the clean-up for both failure paths in
// test_venc_create, so it also runs on a base whose init or open did not succeed.
void test_venc_destroy(void *data)
{
	auto *enc = static_cast<TestVenc *>(data);
	ffmpeg_venc_base_free(&enc->ffve);
	delete enc;
}

// Builds the record in a fixed order: init, then update with the settings, then open. The options
// have to be on the codec context before it is opened. A null return reports the failure to the
// core, and by then the record has already been freed.
void *test_venc_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	// The parentheses zero the record, so a destroy after a failed init finds zeroed fields rather
	// than stray values.
	auto *enc = new TestVenc();
	const video_output_info *voi = video_output_get_info(vek_encoder_video(encoder));
	// Filled from the video output's own format, colour space and range, so the base is asked for
	// what the source already delivers and no conversion enters the comparison.
	video_scale_info info = {};
	info.format = voi->format;
	info.colorspace = voi->colorspace;
	info.range = voi->range;
	if (!ffmpeg_venc_base_init(&enc->ffve, enc, encoder, "ffv1", nullptr, "Test FFV1", nullptr,
				   nullptr)) {
		test_venc_destroy(enc);
		return nullptr;
	}
	ffmpeg_venc_base_update(&enc->ffve, 0, (int)vek_data_get_int(settings, "keyint_sec"), voi,
				&info, vek_data_get_string(settings, "ffmpeg_opts"));
	if (!ffmpeg_venc_base_open_codec(&enc->ffve)) {
		test_venc_destroy(enc);
		return nullptr;
	}
	return enc;
}

bool test_venc_encode(void *data, encoder_frame *frame, encoder_packet *packet, bool *received)
{
	return ffmpeg_video_encode(&static_cast<TestVenc *>(data)->ffve, frame, packet, received);
}

void register_test_venc()
{
	vek_encoder_info info = {};
	info.id = "test_ffv1_base";
	info.type = VEK_ENCODER_VIDEO;
	info.codec = "ffv1";
	info.get_name = [](void *) { return "Test FFV1"; };
	info.create = test_venc_create;
	info.destroy = test_venc_destroy;
	info.encode = test_venc_encode;
	vek_register_encoder(&info);
}

// Time in nanoseconds that test_clock() hands out. It moves when a test changes it, so a stall of
// several seconds takes no real time.
uint64_t test_now = 0;
uint64_t test_clock()
{
	return test_now;
}

/* Options the AV1 kinds asked for, in order, before they go to libavcodec. */
std::vector<std::pair<std::string, std::string>> av1_options;
// The setter that was installed before the recorder. SetUp fills it in and TearDown puts it back;
// recording_set_option calls through it, so it must be set before the recorder is installed.
int (*real_av1_set_option)(void *, const char *, const char *) = nullptr;
// Notes the request first and then passes it on, returning the real result. The list therefore
// also holds options that libavcodec went on to refuse, which is why the tests read values back
// from the codec context as well.
int recording_set_option(void *obj, const char *name, const char *value)
{
	av1_options.emplace_back(name, value);
	return real_av1_set_option(obj, name, value);
}

// Walks the whole list so that the latest request wins: "rc" set to "vbr" and later to "cvbr"
// gives "cvbr". A name that was never requested gives an empty string.
std::string last_option(const char *name)
{
	std::string value;
	for (const auto &o : av1_options)
		if (o.first == name)
			value = o.second;
	return value;
}

const AVCodec *(*real_find_encoder)(const char *) = nullptr;
// Hides libopus by name and leaves other lookups alone, which forces the Opus kind onto its other
// encoder even where libopus is installed.
const AVCodec *find_without_libopus(const char *name)
{
	return strcmp(name, "libopus") == 0 ? nullptr : real_find_encoder(name);
}

/* ------------------------------------------------------------------------- */

/* A planar 8- or 16-bit picture with rows padded past its width. */
struct Picture {
	// Width and height are in luma samples; bytes is the size of one sample, 1 or 2.
	int width = 0, height = 0, bytes = 1;
	std::vector<uint8_t> planes[3];
	uint32_t linesize[3] = {};

	// The pad is counted in samples, not bytes, and applies to each plane. A width of 64 with pad
	// 40 at one byte gives rows of 104 bytes for luma and 32 + 40 = 72 for chroma; with pad 8 at
	// two bytes, luma rows take 144 bytes. The number is the frame's place in the sequence and
	// shifts the content.
	Picture(int w, int h, int bytes_per_sample, int pad, int number)
	    : width(w), height(h), bytes(bytes_per_sample)
	{
		for (int p = 0; p < 3; p++) {
			// 4:2:0 layout: chroma has half the width and half the height. The halving is integer
			// division, so sizes should be even.
			const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
			linesize[p] = (uint32_t)((pw + pad) * bytes);
			/* exactly the rows the plane has, so reading more trips ASan */
			planes[p].assign((size_t)linesize[p] * ph, 0xEE);
			// Writes the first pw samples of a row and leaves the padding at 0xEE. A copy that
			// took the rows as tightly packed would pull those 238s into the image and lower the
			// PSNR.
			for (int y = 0; y < ph; y++)
				for (int x = 0; x < pw; x++)
					set(p, x, y, value(p, x, y, number));
		}
	}

	/* Smooth content that moves a little every frame. */
	static int value(int plane, int x, int y, int number)
	{
		const double t = number * 0.4;
		// Luma stays within 58 to 198, and chroma below within 88 to 168, so nothing clips in 8
		// bits or after the shift to ten.
		if (plane == 0)
			return (int)(128 + 70 * std::sin((x + 2 * number) / 9.0) *
					       std::cos((y - number) / 11.0));
		// One chroma plane varies along x and the other along y, so swapped chroma planes would
		// show up as a mismatch.
		return (int)(128 + 40 * std::sin((plane == 1 ? x : y) / 7.0 + t));
	}

	// Two-byte samples hold the 8-bit value scaled to ten bits in the low end of the word: 198 is
	// stored as 792. That is the layout of planar ten-bit formats such as I010, not the
	// high-aligned one of P010.
	void set(int p, int x, int y, int v)
	{
		// linesize is in bytes, so the row is found on the byte pointer first; x then counts
		// samples after the cast.
		uint8_t *row = planes[p].data() + (size_t)y * linesize[p];
		if (bytes == 1)
			row[x] = (uint8_t)v;
		else
			reinterpret_cast<uint16_t *>(row)[x] = (uint16_t)(v << 2);
	}

	// Undoes set(). The shift loses nothing here because the two low bits were written as zero.
	int get(int p, int x, int y) const
	{
		const uint8_t *row = planes[p].data() + (size_t)y * linesize[p];
		return bytes == 1 ? row[x] : reinterpret_cast<const uint16_t *>(row)[x] >> 2;
	}

	// The frame borrows the plane pointers and owns nothing, so the picture has to stay alive and
	// unmoved for as long as the frame is in use.
	encoder_frame frame(int64_t pts)
	{
		encoder_frame f = {};
		for (int p = 0; p < 3; p++) {
			f.data[p] = planes[p].data();
			f.linesize[p] = linesize[p];
		}
		f.frames = 1;
		f.pts = pts;
		return f;
	}
};

/* PSNR of each plane of a decoded frame against the picture, in 8-bit terms. */
std::vector<double> psnr(const Picture &src, const AVFrame *frame)
{
	std::vector<double> out;
	for (int p = 0; p < 3; p++) {
		// Just the visible samples are compared, so padding on either side has no influence.
		const int pw = p ? src.width / 2 : src.width, ph = p ? src.height / 2 : src.height;
		double sum = 0;
		for (int y = 0; y < ph; y++)
			for (int x = 0; x < pw; x++) {
				// The decoder picks its own row length, so the decoded frame is walked with its
				// linesize and not with the source's.
				const uint8_t *row =
				    frame->data[p] + (size_t)y * frame->linesize[p];
				// The sample size is taken from the source picture, so the decoded frame must use
				// the same one. Ten-bit values are cut to 8 bits, so errors in the two low bits
				// can go unseen.
				const int v = src.bytes == 1
						  ? row[x]
						  : reinterpret_cast<const uint16_t *>(row)[x] >> 2;
				const double d = v - src.get(p, x, y);
				sum += d * d;
			}
		const double mse = sum / (pw * ph);
		// Identical planes would divide by zero, so they get a fixed 99 dB. For scale, a mean
		// squared error of 1 gives about 48.1 dB, and 60 dB means an error below about 0.065.
		out.push_back(mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
	}
	return out;
}

// An encoded packet with its own copy of the bytes, so that it can be decoded after the encoder
// has gone on to later frames.
struct VideoPacket {
	int64_t pts;
	bool keyframe;
	std::vector<uint8_t> data;
};

/* Decodes the packets and hands every frame with its pts to check. */
template <typename F>
int decode_video(enum AVCodecID id, const std::vector<uint8_t> &extra,
		 const std::vector<VideoPacket> &packets, F check)
{
	const AVCodec *codec = avcodec_find_decoder(id);
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	/* FFV1 keeps the size out of its stream */
	ctx->width = 64;
	// For AV1 this is just a starting value: the size in the stream's sequence header replaces it,
	// which is how the 64x64 tests can share this helper.
	ctx->height = 48;
	if (!extra.empty()) {
		// Must come from av_malloc's family because avcodec_free_context releases it. The 64
		// zeroed bytes at the end are the padding libavcodec's readers may run into.
		ctx->extradata = static_cast<uint8_t *>(av_mallocz(extra.size() + 64));
		memcpy(ctx->extradata, extra.data(), extra.size());
		ctx->extradata_size = (int)extra.size();
	}
	// EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
	// used in a function that returns int.
	EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
	AVPacket *pkt = av_packet_alloc();
	AVFrame *frame = av_frame_alloc();
	int decoded = 0;
	// One packet may give no frame, one or several, so this reads until the decoder has nothing
	// ready. The same AVFrame is reused for each, so check must not keep the pointer.
	auto drain = [&] {
		while (avcodec_receive_frame(ctx, frame) == 0) {
			check(frame->pts, frame);
			decoded++;
		}
	};
	for (const VideoPacket &p : packets) {
		av_new_packet(pkt, (int)p.data.size());
		memcpy(pkt->data, p.data.data(), p.data.size());
		// The stored packets carry no dts, so pts fills both. The pts comes back on the decoded
		// frame, where the tests use it as an index into their source pictures.
		pkt->pts = pkt->dts = p.pts;
		EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
		av_packet_unref(pkt);
		drain();
	}
	// A null packet puts the decoder into draining mode; without it, frames it still holds would
	// be missing from the count.
	avcodec_send_packet(ctx, nullptr);
	drain();
	av_frame_free(&frame);
	av_packet_free(&pkt);
	avcodec_free_context(&ctx);
	return decoded;
}

/* ------------------------------------------------------------------------- */

struct FFmpegEncoders : Plugins {
	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-ffmpeg-encoder-test", nullptr));
		ffmpeg_register_aac();
		ffmpeg_register_av1();
		ffmpeg_register_opus();
		register_test_venc();
		// Save first, then replace: in the other order the recorder would end up calling itself.
		real_av1_set_option = ffmpeg_av1_set_option;
		ffmpeg_av1_set_option = recording_set_option;
		av1_options.clear();
		real_find_encoder = ffmpeg_audio_find_encoder;
	}

	// The hooks are globals shared by all tests in the program. Restoring them here rather than in
	// the tests also covers a test that leaves early through a failed ASSERT.
	void TearDown() override
	{
		ffmpeg_av1_set_option = real_av1_set_option;
		ffmpeg_audio_find_encoder = real_find_encoder;
		ffmpeg_venc_now_ns = os_gettime_ns;
		Plugins::TearDown();
	}

	// Attaches the fixture's current video output, so open_video() has to come first. The caller
	// releases the returned encoder.
	vek_encoder_t *video_encoder(const char *id, const char *name, const char *json = "{}")
	{
		vek_data_t *settings = vek_data_create_from_json(json);
		vek_encoder_t *encoder = vek_video_encoder_create(id, name, settings, nullptr);
		vek_data_release(settings);
		vek_encoder_set_video(encoder, video);
		return encoder;
	}

	// Dereferences the fixture's audio, so open_audio() has to come first. The caller releases the
	// returned encoder.
	vek_encoder_t *audio_encoder(const char *id, const char *name, const char *json = "{}")
	{
		vek_data_t *settings = vek_data_create_from_json(json);
		vek_encoder_t *encoder = vek_audio_encoder_create(id, name, settings, 0, nullptr);
		vek_data_release(settings);
		vek_encoder_set_audio(encoder, audio->audio);
		return encoder;
	}

	/* One frame through the kind's encode, as the video thread calls it. */
	static bool encode(vek_encoder_t *encoder, Picture &pic, int64_t pts,
			   std::vector<VideoPacket> &out)
	{
		// Calling the callback directly keeps the test in step with each frame and lets it choose
		// the pts.
		encoder_frame frame = pic.frame(pts);
		encoder_packet packet = {};
		bool received = false;
		const bool ok =
		    encoder->impl.encode(encoder->context.data, &frame, &packet, &received);
		// Checked apart from ok, since a call can hand out a packet and still fail, as the
		// time-out test expects.
		if (received)
			out.push_back(
			    {packet.pts, packet.keyframe,
			     std::vector<uint8_t>(packet.data, packet.data + packet.size)});
		return ok;
	}

	static AVCodecContext *context_of(vek_encoder_t *encoder)
	{
		/* the base is the first member of every kind's record */
		return static_cast<ffmpeg_venc_base *>(encoder->context.data)->context;
	}
};

/* ------------------------------------------------------------------------- */
/* Audio */

struct AudioPacket {
	int64_t pts;
	int32_t timebase_den;
	std::vector<uint8_t> data;
};

// Collects packets behind a mutex, as the callback may run on another thread than the test. The
// test reads the list without the lock, but not until vek_encoder_stop has returned.
struct AudioReceiver {
	std::mutex mutex;
	std::vector<AudioPacket> packets;
	static void callback(void *param, encoder_packet *packet)
	{
		auto *self = static_cast<AudioReceiver *>(param);
		std::lock_guard lock(self->mutex);
		self->packets.push_back(
		    {packet->pts, packet->timebase_den,
		     std::vector<uint8_t>(packet->data, packet->data + packet->size)});
	}
};

TEST_F(FFmpegEncoders, AacAndOpusDecodeBackToTheTone)
{
	struct Case {
		const char *id;
		uint32_t output_rate;
		enum AVCodecID decoder;
		int frame_size;
		const char *header;
	};
	/* Opus knows no 44.1 kHz: it runs at the closest rate it has */
	const Case cases[] = {
	    {"ffmpeg_aac", 48000, AV_CODEC_ID_AAC, 1024, "\x11\x90"},
	    {"ffmpeg_opus", 48000, AV_CODEC_ID_OPUS, 960, "OpusHead"},
	    {"ffmpeg_opus", 44100, AV_CODEC_ID_OPUS, 960, "OpusHead"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.output_rate));
		const uint32_t rate = c.output_rate;
		open_audio(rate, SPEAKERS_STEREO, [rate](size_t, uint64_t n) {
			return (float)(amplitude *
				       std::sin(2.0 * M_PI * 1000.0 * (double)n / rate));
		});
		vek_encoder_t *encoder = audio_encoder(c.id, "tone", R"({"bitrate":128})");
		ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
		EXPECT_EQ(vek_encoder_get_sample_rate(encoder), 48000u);
		EXPECT_EQ(vek_encoder_get_frame_size(encoder), (size_t)c.frame_size);

		uint8_t *extra = nullptr;
		size_t size = 0;
		ASSERT_TRUE(vek_encoder_get_extra_data(encoder, &extra, &size));
		const std::string magic(c.header);
		ASSERT_GE(size, magic.size());
		EXPECT_EQ(std::string(reinterpret_cast<char *>(extra), magic.size()), magic);
		const std::vector<uint8_t> header(extra, extra + size);

		AudioReceiver receiver;
		vek_encoder_start(encoder, AudioReceiver::callback, &receiver);
		audio->stepped.run_ticks(48);
		vek_encoder_stop(encoder, AudioReceiver::callback, &receiver);
		// Leaves room for the checks on the decoded signal: 31 packets of 960 samples are 29760,
		// about twice the 14400 required below.
		ASSERT_GT(receiver.packets.size(), 30u);

		std::vector<output_test::Packet> packets;
		for (size_t i = 0; i < receiver.packets.size(); i++) {
			const AudioPacket &p = receiver.packets[i];
			ASSERT_EQ(p.timebase_den, 48000);
			// Timestamps must run without gaps in 48 kHz samples, even for 44.1 kHz input: the
			// third AAC packet lies 2048 after the first. Measuring from the first packet allows a
			// start other than zero.
			ASSERT_EQ(p.pts - receiver.packets[0].pts, (int64_t)i * c.frame_size) << i;
			packets.push_back({VEK_ENCODER_AUDIO, true, p.pts, p.pts, 0, 0, p.data});
		}

		const AVCodec *codec = avcodec_find_decoder(c.decoder);
		AVCodecContext *ctx = avcodec_alloc_context3(codec);
		ctx->extradata = static_cast<uint8_t *>(av_mallocz(header.size() + 64));
		memcpy(ctx->extradata, header.data(), header.size());
		ctx->extradata_size = (int)header.size();
		ctx->sample_rate = 48000;
		av_channel_layout_default(&ctx->ch_layout, 2);
		ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
		std::vector<std::vector<float>> channels(2);
		AVPacket *pkt = av_packet_alloc();
		AVFrame *frame = av_frame_alloc();
		for (const output_test::Packet &p : packets) {
			av_new_packet(pkt, (int)p.data.size());
			memcpy(pkt->data, p.data.data(), p.data.size());
			ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
			av_packet_unref(pkt);
			while (avcodec_receive_frame(ctx, frame) == 0) {
				ASSERT_EQ(frame->sample_rate, 48000);
				ASSERT_EQ(frame->ch_layout.nb_channels, 2);
				// Planar float has one buffer per channel. Otherwise the samples are read as
				// interleaved float from the first buffer, where sample 3 of the right channel is
				// element 7.
				for (int ch = 0; ch < 2; ch++)
					for (int i = 0; i < frame->nb_samples; i++)
						channels[ch].push_back(
						    frame->format == AV_SAMPLE_FMT_FLTP
							? reinterpret_cast<float *>(
							      frame->data[ch])[i]
							: reinterpret_cast<float *>(
							      frame->data[0])[2 * i + ch]);
			}
		}
		av_frame_free(&frame);
		av_packet_free(&pkt);
		avcodec_free_context(&ctx);

		for (const std::vector<float> &channel : channels) {
			ASSERT_GT(channel.size(), 3 * 4800u);
			/* past the codec's priming */
			EXPECT_NEAR(tone_level(channel, 4800, 9600, 1000.0, 48000), amplitude,
				    0.05);
			// 918.75 Hz is where the tone would land if 48 kHz samples were taken for 44.1 kHz
			// ones.
			EXPECT_LT(tone_level(channel, 4800, 9600, 1000.0 * 44100 / 48000, 48000),
				  0.05);
			// The total level must match that of the sine alone, about 0.354, so loud noise beside
			// a correct tone fails too.
			EXPECT_NEAR(rms(channel, 4800, 9600), amplitude / std::sqrt(2.0), 0.05);
		}
		vek_encoder_release(encoder);
	}
}

TEST_F(FFmpegEncoders, AudioCreateErrorsAndOpusFallBack)
{
	open_audio(48000, SPEAKERS_STEREO, [](size_t, uint64_t) { return 0.0f; });
	// Zero, a negative value, and one that overflows when turned into bits: 2147484 * 1000 is
	// 2147484000, just past the 2147483647 an int can hold.
	for (const char *json :
	     {R"({"bitrate":0})", R"({"bitrate":-128})", R"({"bitrate":2147484})"}) {
		SCOPED_TRACE(json);
		LogCapture log;
		vek_encoder_t *encoder = audio_encoder("ffmpeg_aac", "zero", json);
		EXPECT_FALSE(encoder_initialize(encoder));
		EXPECT_TRUE(
		    log.has(LOG_WARNING, "[FFmpeg aac encoder: 'zero'] Invalid bitrate specified"))
		    << log.text();
		vek_encoder_release(encoder);
	}
	{
		ffmpeg_audio_find_encoder = find_without_libopus;
		LogCapture log;
		// No settings are passed, so the bitrate of 128 in the log line is the kind's default.
		vek_encoder_t *encoder = audio_encoder("ffmpeg_opus", "native");
		ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
		EXPECT_TRUE(log.has(LOG_INFO, "[FFmpeg opus encoder: 'native'] bitrate: 128, "
					      "channels: 2, channel_layout: 3\n"))
		    << log.text();
		vek_encoder_release(encoder);
	}
}

/* ------------------------------------------------------------------------- */
/* The video encoder base */

TEST_F(FFmpegEncoders, PaddedRowsAndHalfHeightChromaDecodeToTheSource)
{
	open_video(64, 48, 30, 1, VIDEO_FORMAT_I420);
	vek_encoder_t *encoder = video_encoder("test_ffv1_base", "ffv1");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);

	std::vector<Picture> pictures;
	std::vector<VideoPacket> packets;
	for (int n = 0; n < 3; n++) {
		// The padding of 40 makes the source rows 104 and 72 bytes long, so the planes cannot be
		// copied as one block.
		pictures.emplace_back(64, 48, 1, 40, n);
		ASSERT_TRUE(encode(encoder, pictures.back(), n, packets));
	}
	ASSERT_EQ(packets.size(), 3u);

	const int decoded =
	    decode_video(AV_CODEC_ID_FFV1, {}, packets, [&](int64_t pts, const AVFrame *frame) {
		    // The pts indexes the pictures, so its range is checked first. A failed ASSERT leaves
		    // just this lambda call; decoding goes on and the frame is still counted.
		    ASSERT_GE(pts, 0);
		    ASSERT_LT(pts, 3);
		    ASSERT_EQ(frame->format, AV_PIX_FMT_YUV420P);
		    for (double db : psnr(pictures[pts], frame))
			    EXPECT_GT(db, 60.0) << pts;
	    });
	// The checks run per decoded frame, so without this count a decoder that returned nothing
	// would pass.
	EXPECT_EQ(decoded, 3);
	vek_encoder_release(encoder);
}

TEST_F(FFmpegEncoders, KeyframeIntervalAndOptionText)
{
	// Asks the installed libavcodec for its own default, so the zero-interval case does not depend
	// on a hard-coded number.
	AVCodecContext *fresh = avcodec_alloc_context3(avcodec_find_encoder_by_name("ffv1"));
	const int default_gop = fresh->gop_size;
	avcodec_free_context(&fresh);

	struct Case {
		const char *json;
		int gop;
		int context;
	};
	// An interval of 0 leaves the codec's default, while 2 s at 30 fps gives 60. The second option
	// text mixes one good pair with an empty value, a missing name and a word without "=", none of
	// which may stop the encoder from opening or context=1 from being applied.
	const Case cases[] = {
	    {R"({"keyint_sec":0})", default_gop, 0},
	    {R"({"keyint_sec":2,"ffmpeg_opts":"context=1 tune= =x foo"})", 60, 1},
	};
	open_video(64, 48, 30, 1, VIDEO_FORMAT_I420);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.json);
		vek_encoder_t *encoder = video_encoder("test_ffv1_base", "gop", c.json);
		ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
		AVCodecContext *ctx = context_of(encoder);
		EXPECT_EQ(ctx->gop_size, c.gop);
		int64_t context = -1;
		ASSERT_GE(av_opt_get_int(ctx->priv_data, "context", 0, &context), 0);
		EXPECT_EQ(context, c.context);
		vek_encoder_release(encoder);
	}
}

/* Packets stamped more than 5 s behind the clock end the encoder; time
 * spent paused does not count. */
TEST_F(FFmpegEncoders, ClockFarBehindTheFramesTimesOut)
{
	ffmpeg_venc_now_ns = test_clock;
	test_now = 100000000000ULL;
	open_video(64, 48, 30, 1, VIDEO_FORMAT_I420);
	vek_encoder_t *encoder = video_encoder("test_ffv1_base", "slow");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);

	Picture pic(64, 48, 1, 0, 0);
	std::vector<VideoPacket> packets;
	ASSERT_TRUE(encode(encoder, pic, 0, packets));

	/* 6 s later, 2 s of it paused */
	test_now += 6000000000ULL;
	// Frame 1 belongs at about 0.03 s. With 2 s of the 6 s paused, the lag is about 3.97 s and
	// stays under the limit.
	encoder->pause.ts_offset = 2000000000ULL;
	EXPECT_TRUE(encode(encoder, pic, 1, packets));
	EXPECT_EQ(vek_encoder_get_last_error(encoder), nullptr);

	// With the pause taken away, frame 2, due at about 0.07 s, lags by about 5.93 s and crosses
	// the limit.
	encoder->pause.ts_offset = 0;
	LogCapture log;
	EXPECT_FALSE(encode(encoder, pic, 2, packets));
	/* the packet was still handed out */
	EXPECT_EQ(packets.size(), 3u);
	ASSERT_NE(vek_encoder_get_last_error(encoder), nullptr);
	// The text is the "Encoder.Timeout" pattern from ffmpeg_module_text below, with the encoder's
	// name for %1 and the seconds for %2.
	EXPECT_STREQ(vek_encoder_get_last_error(encoder), "Test FFV1 stalled for 5 s");
	EXPECT_TRUE(log.has(LOG_ERROR, "[Test FFV1 encoder: 'slow'] Encoding queue duration "
				       "surpassed 5 seconds, terminating encoder"))
	    << log.text();
	vek_encoder_release(encoder);
}

/* ------------------------------------------------------------------------- */
/* AV1 */

TEST_F(FFmpegEncoders, Av1EncodersDecodeBackAboveThreshold)
{
	for (const char *id : {"ffmpeg_svt_av1", "ffmpeg_aom_av1"}) {
		SCOPED_TRACE(id);
		open_video(64, 64, 30, 1, VIDEO_FORMAT_I420);
		LogCapture log;
		/* low delay: SVT-AV1 otherwise holds 30 small frames back */
		vek_encoder_t *encoder = video_encoder(
		    id, "av1",
		    R"({"bitrate":1000,"keyint_sec":1,"ffmpeg_opts":"svtav1-params=pred-struct=1"})");
		ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);

		const std::string display =
		    strcmp(id, "ffmpeg_svt_av1") == 0 ? "SVT-AV1" : "AOM AV1";
		// The log capture is opened before the encoder is created so that it sees this block. The
		// keyint of 30 is 1 s at 30 fps.
		EXPECT_NE(log.text().find("[AV1 encoder: 'av1'] settings:\n"
					  "\tencoder:      " +
					  display +
					  "\n"
					  "\trate_control: CBR\n"
					  "\tbitrate:      1000\n"
					  "\tcqp:          0\n"
					  "\tkeyint:       30\n"
					  "\tpreset:       8\n"
					  "\twidth:        64\n"
					  "\theight:       64\n"),
			  std::string::npos)
		    << log.text();

		std::vector<Picture> pictures;
		std::vector<VideoPacket> packets;
		for (int n = 0; n < 30; n++) {
			pictures.emplace_back(64, 64, 1, 16, n);
			ASSERT_TRUE(encode(encoder, pictures.back(), n, packets));
		}
		// The encoder is never flushed, so it may still hold some of the 30 frames. That is also
		// why the decoded count is compared with the packets and not with 30.
		ASSERT_GE(packets.size(), 5u);
		EXPECT_TRUE(packets[0].keyframe);

		uint8_t *extra = nullptr;
		size_t size = 0;
		ASSERT_TRUE(vek_encoder_get_extra_data(encoder, &extra, &size));
		const std::vector<uint8_t> header(extra, extra + size);

		/* real-time rate control lets single frames dip; the run as a
		 * whole stays well above */
		double total = 0;
		const int decoded = decode_video(
		    AV_CODEC_ID_AV1, header, packets, [&](int64_t pts, const AVFrame *frame) {
			    ASSERT_GE(pts, 0);
			    ASSERT_LT(pts, 30);
			    for (double db : psnr(pictures[pts], frame)) {
				    EXPECT_GT(db, 18.0) << pts;
				    total += db;
			    }
		    });
		EXPECT_EQ(decoded, (int)packets.size());
		// Three planes per frame enter the total, hence the factor. With no decoded frame this is
		// 0 / 0, a NaN, which fails the comparison as well. 34 dB is a mean squared error of about
		// 26, or roughly 5 levels per sample.
		EXPECT_GT(total / (3 * decoded), 34.0);
		vek_encoder_release(encoder);
	}
}

TEST_F(FFmpegEncoders, Av1RateControlAsTable)
{
	struct Case {
		const char *id;
		const char *json;
		int64_t bit_rate, min_rate, max_rate;
		int global_quality;
		const char *rc;      /* last "rc" asked of SVT */
		const char *quality; /* the private quantiser option set */
		int cpu_used;        /* AOM's speed, -1 for SVT */
	};
	// Bitrates in the settings are in thousands, so 800 becomes 800000. The mode name is accepted
	// in either case, as the "CQP" and "cqp" rows show.
	const Case cases[] = {
	    {"ffmpeg_svt_av1", R"({"rate_control":"CQP","cqp":40})", 0, 0, 0, 40, "cqp", "qp", -1},
	    /* the fastest preset is past this libaom wrapper's range: its top */
	    {"ffmpeg_aom_av1", R"({"rate_control":"cqp","cqp":40,"preset":10})", 0, 0, 0, 40, "",
	     "crf", 8},
	    {"ffmpeg_svt_av1", R"({"rate_control":"VBR","bitrate":800})", 800000, 0, 0, 0, "vbr",
	     nullptr, -1},
	    {"ffmpeg_aom_av1", R"({"rate_control":"VBR","bitrate":800,"preset":7})", 800000, 0, 0,
	     0, "", nullptr, 7},
	    /* this SVT-AV1 refuses a cap equal to the target: it gets the target */
	    {"ffmpeg_svt_av1", R"({"bitrate":700})", 700000, 0, 0, 0, "cvbr", nullptr, -1},
	    {"ffmpeg_aom_av1", R"({"bitrate":700})", 700000, 700000, 700000, 0, "", nullptr, 8},
	};
	open_video(64, 64, 30, 1, VIDEO_FORMAT_I420);
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " " + c.json);
		// Starts each row with an empty list; otherwise last_option() could answer with a request
		// from the row before.
		av1_options.clear();
		vek_encoder_t *encoder = video_encoder(c.id, "rc", c.json);
		ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
		AVCodecContext *ctx = context_of(encoder);
		EXPECT_EQ(ctx->bit_rate, c.bit_rate);
		EXPECT_EQ(ctx->rc_min_rate, c.min_rate);
		EXPECT_EQ(ctx->rc_max_rate, c.max_rate);
		EXPECT_EQ(ctx->global_quality, c.global_quality);
		EXPECT_EQ(last_option("rc"), c.rc);
		if (c.quality) {
			EXPECT_EQ(last_option(c.quality), "40");
			int64_t value = 0;
			// Reads the value back from the codec's private options, which shows that it was
			// accepted and not merely requested.
			ASSERT_GE(av_opt_get_int(ctx->priv_data, c.quality, 0, &value), 0);
			EXPECT_EQ(value, 40);
		}
		if (c.cpu_used >= 0) {
			int64_t speed = 0;
			ASSERT_GE(av_opt_get_int(ctx->priv_data, "cpu-used", 0, &speed), 0);
			EXPECT_EQ(speed, c.cpu_used);
		}
		vek_encoder_release(encoder);
	}
}

TEST_F(FFmpegEncoders, Av1HdrNeedsTenBits)
{
	open_video(64, 64, 30, 1, VIDEO_FORMAT_P010, VIDEO_CS_2100_PQ);
	vek_encoder_t *encoder = video_encoder("ffmpeg_svt_av1", "pq",
					       R"({"ffmpeg_opts":"svtav1-params=pred-struct=1"})");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	// Starts as the source's semi-planar P010; the encoder has to rewrite the format to planar
	// I010, which is what the pictures below are laid out as.
	video_scale_info info = {VIDEO_FORMAT_P010, 64, 64, VIDEO_RANGE_PARTIAL, VIDEO_CS_2100_PQ};
	encoder->impl.get_video_info(encoder->context.data, &info);
	EXPECT_EQ(info.format, VIDEO_FORMAT_I010);
	AVCodecContext *ctx = context_of(encoder);
	EXPECT_EQ(ctx->pix_fmt, AV_PIX_FMT_YUV420P10LE);
	EXPECT_EQ(ctx->color_trc, AVCOL_TRC_SMPTE2084);
	EXPECT_EQ(ctx->color_primaries, AVCOL_PRI_BT2020);
	EXPECT_EQ(ctx->chroma_sample_location, AVCHROMA_LOC_TOPLEFT);

	/* ten-bit frames go through and come back */
	std::vector<Picture> pictures;
	std::vector<VideoPacket> packets;
	for (int n = 0; n < 30; n++) {
		pictures.emplace_back(64, 64, 2, 8, n);
		ASSERT_TRUE(encode(encoder, pictures.back(), n, packets));
	}
	ASSERT_FALSE(packets.empty());
	uint8_t *extra = nullptr;
	size_t size = 0;
	ASSERT_TRUE(vek_encoder_get_extra_data(encoder, &extra, &size));
	decode_video(AV_CODEC_ID_AV1, std::vector<uint8_t>(extra, extra + size), packets,
		     [&](int64_t pts, const AVFrame *frame) {
			     // Has to come before psnr(), which reads the decoded rows as 16-bit samples
			     // because the source has two bytes per sample.
			     ASSERT_EQ(frame->format, AV_PIX_FMT_YUV420P10LE);
			     for (double db : psnr(pictures[pts], frame))
				     EXPECT_GT(db, 28.0) << pts;
		     });
	vek_encoder_release(encoder);

	// NV12 has 8 bits per sample, too few for an HDR transfer such as HLG, so here the encoder
	// must refuse to initialise.
	open_video(64, 64, 30, 1, VIDEO_FORMAT_NV12, VIDEO_CS_2100_HLG);
	LogCapture log;
	encoder = video_encoder("ffmpeg_aom_av1", "hlg");
	EXPECT_FALSE(encoder_initialize(encoder));
	// The text equals its lookup key because ffmpeg_module_text has no entry for it and returns
	// the key itself.
	EXPECT_STREQ(vek_encoder_get_last_error(encoder), "AV1.8bitUnsupportedHdr");
	EXPECT_TRUE(log.has(LOG_ERROR, "[AV1 encoder] AV1.8bitUnsupportedHdr")) << log.text();
	vek_encoder_release(encoder);
}

} // namespace

/* The encoders linked into this program look their texts up here. */
const char *ffmpeg_module_text(const char *key)
{
	// %1 and %2 are left in place for the caller to fill in. The returned pointers are string
	// literals or the caller's own key, so nothing has to be freed.
	if (strcmp(key, "Encoder.Timeout") == 0)
		return "%1 stalled for %2 s";
	if (strcmp(key, "NVENC.Error") == 0)
		return "open failed: %1";
	if (strcmp(key, "NVENC.BadGPUIndex") == 0)
		return "gpu %1 missing";
	return key;
}
