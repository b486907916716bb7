/* Packets from real encoders (libx264 and libx265 through libavcodec) run
 * through the bitstream helpers and back into libavcodec's decoders. */

#include <gtest/gtest.h>

#include <vek.h>

#include "packet-test-util.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

constexpr int width = 64;
constexpr int height = 48;
constexpr int frame_count = 24;

struct Packet {
	// An owned copy of the encoded bytes, so it outlives the AVPacket it came from.
	Bytes data;
	bool key;
};

/* Annex B units by a plain byte scan, without their start codes. */
std::vector<Bytes> split_units(const Bytes &b)
{
	// Each entry is the index of the first byte after a 00 00 01 code, which is the unit's header
	// byte.
	std::vector<size_t> starts;
	// Writing the bound as i + 2 < size keeps buffers shorter than three bytes out of the loop
	// without an unsigned subtraction that would wrap.
	for (size_t i = 0; i + 2 < b.size(); i++) {
		if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
			starts.push_back(i + 3);
			// Together with the loop's own increment this steps past the whole code.
			i += 2;
		}
	}
	std::vector<Bytes> units;
	for (size_t k = 0; k < starts.size(); k++) {
		// The next unit's start minus 3 is the first byte of its 00 00 01. For 00 00 00 01 67 00
		// 00 00 01 68 the starts are 4 and 9, so end is first 6, then 5 after the zero at index 5
		// is dropped, which leaves the unit {67}.
		size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
		// A NAL unit does not end in a zero byte, so a zero here belongs to the next start code.
		// The last unit has no code after it and is taken up to the end of the buffer.
		if (k + 1 < starts.size() && end > starts[k] && b[end - 1] == 0)
			end--; /* the leading zero of a four-byte start code */
		units.emplace_back(b.begin() + (long)starts[k], b.begin() + (long)end);
	}
	return units;
}

std::vector<Bytes> split_length_prefixed(const uint8_t *p, size_t size)
{
	std::vector<Bytes> units;
	size_t pos = 0;
	while (pos + 4 <= size) {
		// The bytes are widened before shifting, because a uint8_t promotes to int and a high byte
		// shifted by 24 would reach the sign bit. The order is big-endian: 00 00 01 02 gives 258.
		const uint32_t len = (uint32_t)p[pos] << 24 | (uint32_t)p[pos + 1] << 16 |
				     (uint32_t)p[pos + 2] << 8 | p[pos + 3];
		pos += 4;
		// A length that runs past the packet stops the walk before any byte outside the buffer is
		// read.
		if (pos + len > size)
			break;
		units.emplace_back(p + pos, p + pos + len);
		pos += len;
	}
	EXPECT_EQ(pos, size) << "length prefixes do not cover the packet";
	return units;
}

// Encodes frame_count synthetic frames and returns the packets in the order the encoder emits
// them, which is decoding order. The global header flag is not set, so parameter sets travel
// inside the packets, and the tests read them from there.
std::vector<Packet> encode(const char *encoder_name, const char *option, const char *value)
{
	std::vector<Packet> packets;
	const AVCodec *codec = avcodec_find_encoder_by_name(encoder_name);
	// ASSERT macros need a function that returns void, so this records the failure and returns an
	// empty list; the callers' ASSERT_GE on the packet count then ends the test before packets[0]
	// is touched.
	EXPECT_NE(codec, nullptr) << encoder_name << " is not available in libavcodec";
	if (!codec)
		return packets;

	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	ctx->width = width;
	ctx->height = height;
	ctx->pix_fmt = AV_PIX_FMT_YUV420P;
	// One tick is one frame, so the loop index can serve as the pts.
	ctx->time_base = {1, 30};
	ctx->framerate = {30, 1};
	ctx->gop_size = 12;
	// B-frames make the encoder hold frames back and reorder them, so a sent frame need not yield
	// a packet at once.
	ctx->max_b_frames = 2;
	ctx->thread_count = 1;
	// Private options have to be set before avcodec_open2, which is when the encoder is configured
	// from them.
	if (option)
		av_opt_set(ctx->priv_data, option, value, 0);
	EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);

	AVFrame *frame = av_frame_alloc();
	frame->format = ctx->pix_fmt;
	frame->width = width;
	frame->height = height;
	// Format and dimensions must be set before this call, which sizes the planes from them. The
	// rows may be padded, so the fill loops below step by linesize and not by width.
	av_frame_get_buffer(frame, 0);
	AVPacket *pkt = av_packet_alloc();

	auto drain = [&] {
		while (avcodec_receive_packet(ctx, pkt) == 0) {
			// The bytes are copied because av_packet_unref gives up the packet's buffer before the
			// next round.
			packets.push_back({Bytes(pkt->data, pkt->data + pkt->size),
					   (pkt->flags & AV_PKT_FLAG_KEY) != 0});
			av_packet_unref(pkt);
		}
	};

	for (int i = 0; i < frame_count; i++) {
		// The encoder may still hold a reference to the previous picture. This gives the frame a
		// buffer of its own before the pixels are overwritten, so delayed frames keep their
		// content.
		av_frame_make_writable(frame);
		// A diagonal luma gradient that shifts by 5 per frame, so successive pictures differ. The
		// cast wraps the sum: x 63, y 47 and i 23 give 351, stored as 95.
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++)
				frame->data[0][y * frame->linesize[0] + x] =
				    (uint8_t)(x * 3 + y + i * 5);
		// In 4:2:0 both chroma planes have half the width and height, here 32 by 24, and each is
		// filled with one value that rises from 128 to 151 over the run.
		for (int p = 1; p < 3; p++)
			for (int y = 0; y < height / 2; y++)
				memset(frame->data[p] + y * frame->linesize[p], 128 + i, width / 2);
		frame->pts = i;
		EXPECT_EQ(avcodec_send_frame(ctx, frame), 0);
		drain();
	}
	// A null frame tells the encoder that the input has ended. Without it the frames still held
	// for reordering would never come out and the packet count would fall short.
	avcodec_send_frame(ctx, nullptr);
	drain();

	av_packet_free(&pkt);
	av_frame_free(&frame);
	avcodec_free_context(&ctx);
	return packets;
}

/* Decodes the packets; returns the number of frames that came out. */
int decode(AVCodecID id, const Bytes &extradata, const std::vector<Bytes> &packets)
{
	const AVCodec *codec = avcodec_find_decoder(id);
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	ctx->thread_count = 1;
	// With an H.264 configuration record as extradata the decoder expects length-prefixed packets;
	// with none it reads Annex B and finds the parameter sets in the stream.
	if (!extradata.empty()) {
		// The context owns extradata and avcodec_free_context releases it, so it must come from
		// libavutil's allocator. The zeroed padding is required because the bitstream readers may
		// read past the end.
		ctx->extradata =
		    (uint8_t *)av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE);
		memcpy(ctx->extradata, extradata.data(), extradata.size());
		ctx->extradata_size = (int)extradata.size();
	}
	EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);

	AVPacket *pkt = av_packet_alloc();
	AVFrame *frame = av_frame_alloc();
	int frames = 0;
	auto drain = [&] {
		while (avcodec_receive_frame(ctx, frame) == 0) {
			EXPECT_EQ(frame->width, width);
			EXPECT_EQ(frame->height, height);
			frames++;
			av_frame_unref(frame);
		}
	};
	for (const Bytes &b : packets) {
		// The packet gets its own buffer, since av_new_packet adds the padding that decoders
		// require and a plain vector lacks.
		av_new_packet(pkt, (int)b.size());
		memcpy(pkt->data, b.data(), b.size());
		EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
		av_packet_unref(pkt);
		// Taking out all finished frames after each packet keeps the decoder ready to accept the
		// next one.
		drain();
	}
	// The null packet flushes the frames that the decoder still holds for output reordering,
	// without which the returned count would be too low.
	avcodec_send_packet(ctx, nullptr);
	drain();

	av_frame_free(&frame);
	av_packet_free(&pkt);
	avcodec_free_context(&ctx);
	return frames;
}

class EncodedPackets : public ::testing::Test
{
      protected:
	// Runs once before the suite's first test. The level applies to the whole process and hides
	// libavcodec messages below error severity.
	static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
};

// Checks each converted packet against values worked out from the plain byte scan, then decodes
// all of them with a configuration record built from the first packet. Decoding succeeds only if
// the record and the length prefixes agree.
TEST_F(EncodedPackets, H264FromLibx264)
{
	const std::vector<Packet> packets = encode("libx264", "preset", "fast");
	ASSERT_GE(packets.size(), (size_t)frame_count);
	ASSERT_TRUE(packets[0].key);

	std::set<int> priorities;
	std::vector<Bytes> converted;
	for (const Packet &p : packets) {
		const std::vector<Bytes> units = split_units(p.data);
		ASSERT_FALSE(units.empty());

		int expected_priority = 0;
		bool has_idr = false;
		for (const Bytes &u : units) {
			// The top bits of the H.264 header byte hold nal_ref_idc and the low five the unit
			// type: 0x65 gives 3 and type 5, 0x41 gives 2 and type 1. The packet's priority is the
			// highest among its units.
			expected_priority = std::max(expected_priority, u[0] >> 5);
			has_idr |= (u[0] & 0x1f) == VEK_NAL_SLICE_IDR;
		}

		EXPECT_EQ(vek_avc_keyframe(p.data.data(), p.data.size()), p.key);

		encoder_packet src = {};
		// src only borrows the vector's bytes, so it is never released; the cast is needed because
		// the field is a non-const pointer.
		src.data = const_cast<uint8_t *>(p.data.data());
		src.size = p.data.size();
		src.type = VEK_ENCODER_VIDEO;
		EXPECT_EQ(vek_parse_avc_packet_priority(&src), expected_priority);

		encoder_packet out;
		EXPECT_EQ(vek_parse_avc_packet(&out, &src), expected_priority);
		EXPECT_EQ(out.keyframe, has_idr);
		EXPECT_EQ(out.keyframe, p.key);
		EXPECT_EQ(out.drop_priority, expected_priority);
		// The same units must come back in the same order; only the framing in front of them may
		// differ.
		EXPECT_EQ(split_length_prefixed(out.data, out.size), units);
		// Copied now because the decoder needs the bytes after release_packet has given them up.
		converted.emplace_back(out.data, out.data + out.size);
		release_packet(out);

		priorities.insert(expected_priority);
	}
	/* B-frames without reference, P-frames and IDR frames */
	EXPECT_GE(priorities.size(), 2u);
	// A std::set is sorted, so rbegin is the highest priority seen.
	EXPECT_EQ(*priorities.rbegin(), VEK_NAL_PRIORITY_HIGHEST);

	/* The configuration record from the first keyframe's parameter sets
	 * lets libavcodec decode the length-prefixed packets. */
	uint8_t *frame_data, *header, *sei;
	size_t frame_size, header_size, sei_size;
	vek_extract_avc_headers(packets[0].data.data(), packets[0].data.size(), &frame_data,
				&frame_size, &header, &header_size, &sei, &sei_size);
	ASSERT_NE(header, nullptr);
	EXPECT_GT(frame_size, 0u);
	// The three parts keep their start codes, so together they must account for every byte of the
	// packet.
	EXPECT_EQ(frame_size + header_size + sei_size, packets[0].data.size());

	uint8_t *record = nullptr;
	const size_t record_size = vek_parse_avc_header(&record, header, header_size);
	ASSERT_GT(record_size, 7u);
	const Bytes avcc(record, record + record_size);
	EXPECT_EQ(avcc[0], 1);
	EXPECT_EQ(avcc[1], 100); /* High profile, from the SPS */
	bfree(record);
	bfree(frame_data);
	bfree(header);
	bfree(sei);

	EXPECT_EQ(decode(AV_CODEC_ID_H264, avcc, converted), (int)packets.size());
}

// Follows the H.264 test with HEVC rules, but decodes Annex B data rebuilt from the extracted
// parts instead of the length-prefixed output, so no configuration record is needed.
TEST_F(EncodedPackets, HevcFromLibx265)
{
	// libx265 prints messages of its own that av_log_set_level does not govern, hence the encoder
	// parameter.
	const std::vector<Packet> packets = encode("libx265", "x265-params", "log-level=none");
	ASSERT_GE(packets.size(), (size_t)frame_count);
	ASSERT_TRUE(packets[0].key);

	std::vector<Bytes> reassembled;
	for (const Packet &p : packets) {
		const std::vector<Bytes> units = split_units(p.data);
		ASSERT_FALSE(units.empty());

		int expected_priority = 0;
		bool has_irap = false;
		for (const Bytes &u : units) {
			// The HEVC unit type is in bits 1 to 6 of the first header byte: 0x26 gives 19, an IDR
			// slice.
			const int type = (u[0] >> 1) & 0x3f;
			// Types 16 to 23 are random access pictures and set the top value. Other slices below
			// 10 raise the result to 2 through max, so they cannot lower a 3 found earlier.
			// Parameter sets and SEI, from 32 up, leave it unchanged.
			if (type >= 16 && type <= 23) {
				expected_priority = 3;
				has_irap = true;
			} else if (type < 10) {
				expected_priority = std::max(expected_priority, 2);
			}
		}

		EXPECT_EQ(vek_hevc_keyframe(p.data.data(), p.data.size()), p.key);

		encoder_packet src = {};
		src.data = const_cast<uint8_t *>(p.data.data());
		src.size = p.data.size();
		EXPECT_EQ(vek_parse_hevc_packet_priority(&src), expected_priority);

		encoder_packet out;
		EXPECT_EQ(vek_parse_hevc_packet(&out, &src), expected_priority);
		EXPECT_EQ(out.keyframe, has_irap);
		EXPECT_EQ(out.keyframe, p.key);
		EXPECT_EQ(split_length_prefixed(out.data, out.size), units);
		release_packet(out);

		/* header, SEI and frame parts put back together decode alike */
		uint8_t *frame_data, *header, *sei;
		size_t frame_size, header_size, sei_size;
		vek_extract_hevc_headers(p.data.data(), p.data.size(), &frame_data, &frame_size,
					 &header, &header_size, &sei, &sei_size);
		// In these streams the parameter sets accompany the keyframes, so other packets must yield
		// no header.
		EXPECT_EQ(header != nullptr, p.key);
		Bytes joined;
		// The parameter sets go first because the slices refer to them. For a packet without a
		// header or SEI the insert is an empty range.
		joined.insert(joined.end(), header, header + header_size);
		joined.insert(joined.end(), sei, sei + sei_size);
		joined.insert(joined.end(), frame_data, frame_data + frame_size);
		EXPECT_EQ(joined.size(), p.data.size());
		reassembled.push_back(joined);
		bfree(frame_data);
		bfree(header);
		bfree(sei);
	}

	EXPECT_EQ(decode(AV_CODEC_ID_HEVC, {}, reassembled), (int)packets.size());
}

} // namespace
