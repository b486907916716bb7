/*
 * Compares the FLV tags made for packets, byte by byte, with tags worked out by hand. Each test
 * wraps a string in a packet, has a tag built from it and checks the 11-byte tag header, the codec
 * bytes, the payload and the trailing size. The times are chosen so that conversion to
 * milliseconds, the removed offset and the split timestamp show up in the bytes. Additional audio
 * tracks are covered too, whose data travels inside an AMF script tag with a length of variable
 * size.
 */
#include "flv-mux.h"
#include "rtmp-test-util.hpp"

#include <gtest/gtest.h>

namespace
{

// Takes over the buffer: the bytes are copied and the original freed, so buf must not be used
// after this.
std::string tag_bytes(uint8_t *buf, size_t size)
{
	std::string s((const char *)buf, size);
	bfree(buf);
	return s;
}

/* The packet points into data, which outlives it. */
encoder_packet packet_of(const std::string &data, vek_encoder_type type, int64_t dts, int64_t pts,
			 int32_t den, bool keyframe)
{
	encoder_packet p = {};
	p.data = (uint8_t *)data.data();
	p.size = data.size();
	p.type = type;
	p.dts = dts;
	p.pts = pts;
	p.timebase_num = 1;
	p.timebase_den = den;
	p.keyframe = keyframe;
	return p;
}

TEST(FLVMux, VideoKeyframeTag)
{
	const std::string data(1000, 'v');
	/* pts - dts of two frames at 1/30 */
	const encoder_packet p = packet_of(data, VEK_ENCODER_VIDEO, 30, 32, 30, true);
	uint8_t *buf;
	size_t size;
	// dts 30 at 1/30 is 1000 ms, 0x03e8 in the header. The composition offset of 2 frames is 66.67
	// ms, cut to 66. The body is 5 codec bytes and 1000 of data, 0x03ed, and the trailing size
	// counts body and header: 1005 + 11 = 1016.
	flv_packet_tag(&p, 0, &buf, &size, false);
	const std::string tag = tag_bytes(buf, size);

	ASSERT_EQ(tag.size(), 11u + 1005 + 4);
	EXPECT_EQ(tag.substr(0, 11), bytes({9, 0, 0x03, 0xed, 0, 0x03, 0xe8, 0, 0, 0, 0}));
	EXPECT_EQ(tag.substr(11, 5), bytes({0x17, 1, 0, 0, 66}));
	EXPECT_EQ(tag.substr(16, 1000), data);
	EXPECT_EQ(AMF_GetInt32(tag.data() + 11 + 1005), 1016u);

	/* a header: packet type 0, timestamp without the offset */
	const std::string avcc = "avcC";
	const encoder_packet h = packet_of(avcc, VEK_ENCODER_VIDEO, 30, 30, 30, true);
	// The offset of 500 must have no effect on a header, which keeps its 1000 ms.
	flv_packet_tag(&h, 500, &buf, &size, true);
	const std::string header = tag_bytes(buf, size);
	EXPECT_EQ(header.substr(4, 3), bytes({0, 0x03, 0xe8}));
	EXPECT_EQ(header.substr(11, 2), bytes({0x17, 0}));

	/* a non-keyframe with the offset taken off */
	const std::string one = "x";
	const encoder_packet n = packet_of(one, VEK_ENCODER_VIDEO, 30, 30, 30, false);
	// 1000 - 400 = 600 ms, which is 0x0258. The first codec byte is 0x27, frame type 2 for an
	// inter frame, against 0x17 for a keyframe.
	flv_packet_tag(&n, 400, &buf, &size, false);
	const std::string inter = tag_bytes(buf, size);
	EXPECT_EQ(inter.substr(4, 3), bytes({0, 0x02, 0x58}));
	EXPECT_EQ((uint8_t)inter[11], 0x27);
}

TEST(FLVMux, AudioTagsAndLargeTimestamps)
{
	const std::string data(10, 'a');
	// One millisecond per tick, with a time past 24 bits: the low part 00 00 64 is written first
	// and the high byte 01 after it.
	const encoder_packet p =
	    packet_of(data, VEK_ENCODER_AUDIO, (1 << 24) + 100, (1 << 24) + 100, 1000, true);
	uint8_t *buf;
	size_t size;
	flv_packet_tag(&p, 0, &buf, &size, false);
	const std::string tag = tag_bytes(buf, size);
	ASSERT_EQ(tag.size(), 11u + 12 + 4);
	EXPECT_EQ(tag.substr(0, 11), bytes({8, 0, 0, 12, 0x00, 0x00, 0x64, 0x01, 0, 0, 0}));
	EXPECT_EQ(tag.substr(11, 2), bytes({0xaf, 1}));
	EXPECT_EQ(AMF_GetInt32(tag.data() + 23), 23u);

	/* nothing for a packet without data */
	const std::string none;
	const encoder_packet empty = packet_of(none, VEK_ENCODER_AUDIO, 0, 0, 1000, true);
	flv_packet_tag(&empty, 0, &buf, &size, false);
	// buf still holds the address freed above, so null shows that the call resets both results.
	EXPECT_EQ(buf, nullptr);
	EXPECT_EQ(size, 0u);
}

TEST(FLVMux, AdditionalTrackPacket)
{
	const std::string data(200, 'n');
	const encoder_packet p = packet_of(data, VEK_ENCODER_AUDIO, 441, 441, 44100, true);
	uint8_t *buf;
	size_t size;
	// 441 ticks at 44100 are 10 ms. Track index 1 appears in the tag as "stream0".
	flv_additional_packet_tag(&p, 0, &buf, &size, false, 1);
	const std::string tag = tag_bytes(buf, size);

	// The data is an AMF3 byte array, 0x11 0x0c, with the length (2 + 200) x 2 + 1 = 405 = 3 x 128
	// + 21, written as 83 15.
	const std::string body = amf_str("additionalMedia") + bytes({0x03}) + amf_name("id") +
				 amf_str("stream0") + amf_name("media") +
				 bytes({0x11, 0x0c, 0x83, 0x15, 0xaf, 1}) + data + amf_end();
	EXPECT_EQ(tag.substr(0, 11),
		  bytes({18}) + std::string(1, 0) +
		      bytes({(int)(body.size() >> 8), (int)(body.size() & 0xff)}) +
		      bytes({0, 0, 10, 0, 0, 0, 0}));
	EXPECT_EQ(tag.substr(11, body.size()), body);
	EXPECT_EQ(AMF_GetInt32(tag.data() + 11 + body.size()), 11 + body.size());
}

TEST(FLVMux, AdditionalMediaDescription)
{
	uint8_t *buf;
	size_t size;
	flv_additional_metadata_tag(&buf, &size);
	const std::string tag = tag_bytes(buf, size);

	// Of the end markers after "PNAR", the first closes mediaLabels, the next stream0 and the
	// third additionalMedia. The three after "PRM" close mediaLabels, audio and defaultMedia, and
	// the last one the outer object.
	const std::string body =
	    amf_str("@setDataFrame") + amf_str("onExpectAdditionalMedia") + bytes({0x03}) +
	    amf_name("processingIntents") + bytes({0x0a, 0, 0, 0, 1}) +
	    amf_str("ArchiveProgramNarrationAudio") + amf_name("additionalMedia") + bytes({0x03}) +
	    amf_name("stream0") + bytes({0x03}) + amf_name("type") + amf_num(8) +
	    amf_name("mediaLabels") + bytes({0x03}) + amf_name("contentType") + amf_str("PNAR") +
	    amf_end() + amf_end() + amf_end() + amf_name("defaultMedia") + bytes({0x03}) +
	    amf_name("audio") + bytes({0x03}) + amf_name("mediaLabels") + bytes({0x03}) +
	    amf_name("contentType") + amf_str("PRM") + amf_end() + amf_end() + amf_end() +
	    amf_end();
	ASSERT_EQ(tag.size(), 11 + body.size() + 4);
	EXPECT_EQ((uint8_t)tag[0], 18);
	EXPECT_EQ(AMF_GetInt24(tag.data() + 1), body.size());
	EXPECT_EQ(tag.substr(4, 7), std::string(7, '\0'));
	EXPECT_EQ(tag.substr(11, body.size()), body);
}

TEST(FLVMux, U29Lengths)
{
	/* (2 + size) x 2 + 1 around each boundary of the encoding */
	const struct {
		// The 2 are the audio codec bytes ahead of the data, and the low bit marks an inline
		// array. Size 61 gives 127, the last value in one byte; 62 gives 129 and needs two. The
		// fourth byte holds 8 bits, so 1048574 ends in 80 01.
		size_t size;
		std::string u29;
	} cases[] = {
	    {60, bytes({0x7d})},
	    {61, bytes({0x7f})},
	    {62, bytes({0x81, 0x01})},
	    {200, bytes({0x83, 0x15})},
	    {8189, bytes({0xff, 0x7f})},
	    {8190, bytes({0x81, 0x80, 0x01})},
	    {1048573, bytes({0xff, 0xff, 0x7f})},
	    {1048574, bytes({0x80, 0xc0, 0x80, 0x01})},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		const std::string data(c.size, 'u');
		const encoder_packet p = packet_of(data, VEK_ENCODER_AUDIO, 0, 0, 1000, true);
		uint8_t *buf;
		size_t size;
		flv_additional_packet_tag(&p, 0, &buf, &size, true, 1);
		const std::string tag = tag_bytes(buf, size);
		// The payload is made of one letter, so it cannot contain the two markers searched for.
		const size_t at = tag.find(bytes({0x11, 0x0c}));
		ASSERT_NE(at, std::string::npos);
		EXPECT_EQ(tag.substr(at + 2, c.u29.size()), c.u29);
		EXPECT_EQ(tag.substr(at + 2 + c.u29.size(), 2), bytes({0xaf, 0}));

		/* and our own reader agrees */
		int32_t v;
		EXPECT_EQ(AMF3ReadU29(tag.data() + at + 2, 4, &v), (int)c.u29.size());
		EXPECT_EQ(v, (int32_t)((2 + c.size) * 2 + 1));
	}
}

} // namespace
