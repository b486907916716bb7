/*
 * Exercises the FFmpeg decode wrapper, from its padded packet buffer to finished pictures and
 * audio blocks, together with the dshow_input helpers that stamp decoded audio and lay out raw
 * PCM. The encoded input is made on the spot: a small encoder produces H.264 bars or an AAC tone,
 * and the packets are fed back through ffmpeg_decode. A decoder is initialised, fed and freed
 * within one test or helper, so tests share no decoder state. The log filter is the exception,
 * being process-wide, and its test puts the default callback back.
 */
#include "source-test-media.hpp"

#include <dshow-frames.hpp>
#include <ffmpeg-decode.h>

#include <video_test.hpp>

extern "C" {
#include <libavutil/log.h>
}

using namespace dshow_source_test;

namespace
{

/* An H.264 stream of the bars with the colour tags and chroma layout
 * given. */
std::vector<std::vector<uint8_t>> h264Bars(AVPixelFormat format, AVColorRange range,
					   AVColorSpace space, AVColorTransferCharacteristic trc)
{
	Encoder enc;
	const bool opened = enc.open("libx264", [&](AVCodecContext *c) {
		c->width = 64;
		c->height = 48;
		c->time_base = {1, 30};
		c->pix_fmt = format;
		c->color_range = range;
		c->colorspace = space;
		c->color_trc = trc;
		c->color_primaries = AVCOL_PRI_BT709;
		// Makes every picture a key frame, so that decodeFirst can feed the same packet again and
		// again without missing references.
		c->gop_size = 1;
		av_opt_set(c->priv_data, "tune", "zerolatency", 0);
	});
	// A fatal assertion needs a void function, so a failed open is only recorded here. The empty
	// packet list then makes decodeFirst return its defaults.
	EXPECT_TRUE(opened);
	if (opened)
		encodeBars(enc, 1);
	return enc.packets;
}

// Take pixels from v00 and not through frame.data: decodeFirst frees the decoder before it returns
// this.
struct DecodedPicture {
	bool result = false;
	bool got = false;
	vek_source_frame2 frame{};
	int v00 = -1; /* the V sample of the top-left corner */
};

/* A raw AAC-LC block of 48 kHz stereo in its ADTS header. */
std::vector<uint8_t> adtsFrame(const std::vector<uint8_t> &block)
{
	// The ADTS length counts its own 7-byte header and has 13 bits, spread over three bytes as 2,
	// 8 and 3 bits. For len 300 these are 0, 37 and 4, the last stored as 4 << 5 | 0x1F = 0x9F.
	// The third and fourth bytes carry AAC-LC, rate index 3 (48 kHz) and 2 channels.
	const size_t len = block.size() + 7;
	std::vector<uint8_t> out = {0xFF,
				    0xF1,
				    (uint8_t)(1 << 6 | 3 << 2 | 2 >> 2),
				    (uint8_t)((2 & 3) << 6 | len >> 11),
				    (uint8_t)(len >> 3),
				    (uint8_t)((len & 7) << 5 | 0x1F),
				    0xFC};
	out.insert(out.end(), block.begin(), block.end());
	return out;
}

/* Blocks of a 1 kHz tone as AAC-LC, 48 kHz stereo, without headers. */
std::vector<std::vector<uint8_t>> aacTone()
{
	Encoder enc;
	EXPECT_TRUE(enc.open("aac", [](AVCodecContext *c) {
		c->sample_rate = 48000;
		c->sample_fmt = AV_SAMPLE_FMT_FLTP;
		av_channel_layout_default(&c->ch_layout, 2);
	}));
	AVFrame *f = enc.frame;
	f->format = AV_SAMPLE_FMT_FLTP;
	// The encoder sets frame_size when it opens, so this must come after open and before the
	// buffer is allocated.
	f->nb_samples = enc.ctx->frame_size;
	f->sample_rate = 48000;
	av_channel_layout_copy(&f->ch_layout, &enc.ctx->ch_layout);
	EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
	for (int i = 0; i < 4; i++) {
		// The encoder may still hold a reference to the buffer of the previous round; writing
		// without this could change samples it has yet to encode.
		EXPECT_EQ(av_frame_make_writable(f), 0);
		// Sample positions run on from frame to frame, so the tone has no jump: the second frame
		// starts at nb_samples, not at 0.
		for (int s = 0; s < f->nb_samples; s++)
			for (int ch = 0; ch < 2; ch++)
				((float *)f->data[ch])[s] =
				    0.5f *
				    (float)sin((i * f->nb_samples + s) * 2 * M_PI * 1000 / 48000);
		f->pts = i * f->nb_samples;
		enc.drain(f);
	}
	// A null frame flushes the encoder, which otherwise keeps its last blocks back.
	enc.drain(nullptr);

	return enc.packets;
}

// Feeds the first packet up to 64 times and stops at the first picture or the first refusal.
// Result and got are those of the last call, so result true with got false means that no picture
// ever came out.
DecodedPicture decodeFirst(const std::vector<std::vector<uint8_t>> &packets)
{
	DecodedPicture out;
	ffmpeg_decode d{};
	EXPECT_EQ(ffmpeg_decode_init(&d, AV_CODEC_ID_H264, false), 0);
	/* frame threads hold pictures back: an intra-only stream fed again
	 * until one comes out */
	for (int i = 0; i < 64 && !packets.empty(); i++) {
		const auto &p = packets[0];
		long long ts = i;
		out.result = ffmpeg_decode_video(&d, p.data(), p.size(), &ts, VIDEO_RANGE_DEFAULT,
						 &out.frame, &out.got);
		// Must be read before the decoder is freed. Without a third plane v00 stays -1.
		if (out.got && out.frame.data[2])
			out.v00 = out.frame.data[2][0];
		if (out.got || !out.result)
			break;
	}
	ffmpeg_decode_free(&d);
	return out;
}

} // namespace

TEST(DecoderWrapper, PaddedCopyReusesItsBufferAndZeroesThePadding)
{
	ffmpeg_decode d{};
	ASSERT_EQ(ffmpeg_decode_init(&d, AV_CODEC_ID_MJPEG, false), 0);
	std::vector<uint8_t> big(5000, 0xAB), small(100, 0xCD);
	vek_source_frame2 frame{};
	bool got;
	long long ts = 0;
	// These bytes are no JPEG picture and the result is ignored on purpose; only the copy into
	// packet_buffer matters here.
	ffmpeg_decode_video(&d, big.data(), big.size(), &ts, VIDEO_RANGE_DEFAULT, &frame, &got);
	// The 5000 bytes of the packet plus 64 of padding, which FFmpeg requires after the data
	// because its readers may run past the end.
	ASSERT_EQ(d.packet_size, 5064u);
	uint8_t *buffer = d.packet_buffer;
	ffmpeg_decode_video(&d, small.data(), small.size(), &ts, VIDEO_RANGE_DEFAULT, &frame, &got);
	// A smaller packet neither reallocates nor shrinks the buffer, so packet_size is the capacity
	// and not the length of the current packet.
	EXPECT_EQ(d.packet_buffer, buffer);
	EXPECT_EQ(d.packet_size, 5064u);
	for (size_t i = 0; i < 100; i++)
		ASSERT_EQ(d.packet_buffer[i], 0xCD);
	for (size_t i = 100; i < 164; i++)
		ASSERT_EQ(d.packet_buffer[i], 0) << i;
	// Old data from the first packet, which shows that just the 64 bytes after the new packet are
	// cleared and not the whole buffer.
	EXPECT_EQ(d.packet_buffer[164], 0xAB);
	ffmpeg_decode_free(&d);
	EXPECT_EQ(d.context, nullptr);
	EXPECT_EQ(d.packet_buffer, nullptr);
}

TEST(DecoderWrapper, HardwareAskedWithoutADeviceDecodesInSoftware)
{
	ffmpeg_decode d{};
	ASSERT_EQ(ffmpeg_decode_init(&d, AV_CODEC_ID_H264, true), 0);
	EXPECT_FALSE(d.hw);
	EXPECT_EQ(d.hw_device_ref, nullptr);
	ffmpeg_decode_free(&d);

	// An id without a decoder makes init fail, and no context may be left behind.
	EXPECT_EQ(ffmpeg_decode_init(&d, (AVCodecID)0x7fff0000, false), -1);
	EXPECT_EQ(d.context, nullptr);
}

TEST(DecoderWrapper, ColourTagsOfTheStreamChooseSpaceRangeAndTransfer)
{
	// AVCOL_RANGE_JPEG means full range and IEC61966-2-1 is the sRGB transfer curve. The expected
	// matrix below is therefore looked up with VIDEO_CS_SRGB and VIDEO_RANGE_FULL.
	const DecodedPicture p = decodeFirst(h264Bars(AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG,
						      AVCOL_SPC_BT709, AVCOL_TRC_IEC61966_2_1));
	ASSERT_TRUE(p.result);
	ASSERT_TRUE(p.got);
	EXPECT_EQ(p.frame.format, VIDEO_FORMAT_I420);
	EXPECT_EQ(p.frame.range, VIDEO_RANGE_FULL);
	EXPECT_EQ(p.frame.trc, VIDEO_TRC_SRGB);
	EXPECT_EQ(p.frame.width, 64u);
	EXPECT_EQ(p.frame.height, 48u);
	float matrix[16], lo[3], hi[3];
	ASSERT_TRUE(video_format_get_parameters_for_format(VIDEO_CS_SRGB, VIDEO_RANGE_FULL,
							   VIDEO_FORMAT_I420, matrix, lo, hi));
	for (int i = 0; i < 16; i++)
		EXPECT_FLOAT_EQ(p.frame.color_matrix[i], matrix[i]) << i;
	/* the top-left bar is red in full-range Rec. 709 */
	EXPECT_GT(p.v00, 200);
}

TEST(DecoderWrapper, FourFourFourPictureIsRefused)
{
	const DecodedPicture p = decodeFirst(
	    h264Bars(AV_PIX_FMT_YUV444P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, AVCOL_TRC_BT709));
	// The refusal shows as a failed call, not as a missing picture, so decodeFirst leaves its loop
	// without using up its 64 tries.
	EXPECT_FALSE(p.result);
	EXPECT_FALSE(p.got);
}

TEST(DecoderWrapper, AudioBlocksComeOutThenTheDrainEnds)
{
	const auto packets = aacTone();
	ASSERT_GE(packets.size(), 2u);
	ffmpeg_decode d{};
	ASSERT_EQ(ffmpeg_decode_init(&d, AV_CODEC_ID_AAC, false), 0);
	vek_source_audio audio{};
	bool got = false;
	/* devices send AAC in ADTS frames */
	const std::vector<uint8_t> adts = adtsFrame(packets[1]);
	ASSERT_TRUE(ffmpeg_decode_audio(&d, adts.data(), adts.size(), &audio, &got));
	ASSERT_TRUE(got);
	// One AAC-LC block holds 1024 samples per channel.
	EXPECT_EQ(audio.frames, 1024u);
	EXPECT_EQ(audio.samples_per_sec, 48000u);
	EXPECT_EQ(audio.speakers, SPEAKERS_STEREO);
	EXPECT_NE(audio.format, AUDIO_FORMAT_UNKNOWN);
	// Null data of size 0 drains the decoder. With nothing held back the call still succeeds, and
	// got alone tells that no block came.
	ASSERT_TRUE(ffmpeg_decode_audio(&d, nullptr, 0, &audio, &got));
	EXPECT_FALSE(got);
	ffmpeg_decode_free(&d);
}

TEST(DecoderWrapper, LogFilterLetsTheAppFieldsMessageThroughOnceAsAWarning)
{
	video_test::LogCapture log;
	ffmpeg_install_log_filter();
	for (int i = 0; i < 10; i++)
		av_log(nullptr, AV_LOG_ERROR, "unable to decode APP fields: %s\n", "Invalid data");
	av_log(nullptr, AV_LOG_WARNING, "stream %d odd\n", 3);
	av_log(nullptr, AV_LOG_INFO, "not shown\n");
	// The callback belongs to the whole process, so later tests would keep logging through the
	// filter without this.
	av_log_set_callback(av_log_default_callback);

	const auto warnings = log.at(LOG_WARNING);
	size_t app = 0;
	for (const auto &line : warnings)
		if (line.rfind("error:   unable to decode APP fields: Invalid data", 0) == 0)
			app++;
	// Ten equal messages give one line, and it arrives at warning level though it was sent as an
	// error.
	EXPECT_EQ(app, 1u);
	EXPECT_EQ(log.count(LOG_WARNING, "warning: stream 3 odd"), 1u);
	for (const auto &line : warnings)
		EXPECT_EQ(line.find("not shown"), std::string::npos);
}

TEST(DecoderWrapper, BlocksOfOnePacketAreStampedOneAfterAnother)
{
	const auto packets = aacTone();
	ASSERT_GE(packets.size(), 3u);
	std::vector<uint8_t> packet = adtsFrame(packets[1]);
	const std::vector<uint8_t> second = adtsFrame(packets[2]);
	// Two complete ADTS frames back to back in one packet, so a single call has to deliver two
	// blocks.
	packet.insert(packet.end(), second.begin(), second.end());

	ffmpeg_decode d{};
	ASSERT_EQ(ffmpeg_decode_init(&d, AV_CODEC_ID_AAC, false), 0);
	vek_source_audio audio{};
	std::vector<uint64_t> stamps;
	const int64_t s = 5000000;
	ASSERT_TRUE(dshow_input::DecodeAudioBlocks(
	    &d, packet.data(), packet.size(), s, audio,
	    [&](const vek_source_audio &block) { stamps.push_back(block.timestamp); }));
	// Input times are in 100 ns units and stamps in ns, hence the factor 100. The second block
	// starts 1024 / 48000 s later, which is 213333 units: 500000000 and then 521333300 ns.
	EXPECT_EQ(stamps, (std::vector<uint64_t>{(uint64_t)s * 100, (uint64_t)(s + 213333) * 100}));
	ffmpeg_decode_free(&d);
}

TEST(DecoderWrapper, RawAudioWithoutALayoutIsDropped)
{
	struct Case {
		DShow::AudioFormatCode format;
		int channels;
		bool delivered;
		uint32_t frames;
	} cases[] = {
	    {DShow::AudioFormatCode::Pcm16Bit, 2, true, 960},
	    {DShow::AudioFormatCode::PcmFloat, 1, true, 960},
	    {DShow::AudioFormatCode::Pcm16Bit, 6, true, 320},
	    {DShow::AudioFormatCode::PcmFloat, 8, true, 120},
	    {DShow::AudioFormatCode::Pcm16Bit, 7, false, 0},
	    {DShow::AudioFormatCode::Pcm16Bit, 12, false, 0},
	    {DShow::AudioFormatCode::Any, 2, false, 0},
	};
	// 3840 bytes divide evenly for the accepted cases: 3840 / (6 channels * 2 bytes) = 320 frames
	// and 3840 / (8 * 4) = 120. Counts of 7 and 12 channels are refused, as is Any, which names no
	// sample format.
	std::vector<uint8_t> sample(3840);
	for (const Case &c : cases) {
		vek_source_audio audio{};
		EXPECT_EQ(dshow_input::LayoutRawAudio(c.format, c.channels, 48000, sample.data(),
						      sample.size(), 7, audio),
			  c.delivered)
		    << c.channels;
		if (c.delivered) {
			EXPECT_EQ(audio.frames, c.frames) << c.channels;
			EXPECT_EQ(audio.timestamp, 700u);
			// The samples are not copied: audio points into the buffer passed in, which must
			// therefore outlive it.
			EXPECT_EQ(audio.data[0], sample.data());
		}
	}
}
