/*
 * Checks the NAL helpers on small hand-made units: start code search, splitting into header, SEI
 * and frame parts, conversion to length-prefixed packets, keyframe detection and the AVC
 * configuration record. The tests join unit constants and start codes into Annex B buffers with
 * concat, call a helper and compare the result byte for byte. Buffers that a helper allocates go
 * through take, which copies and frees them, while converted packets end in release_packet. The
 * start code search is also compared with a plain byte scan over random data.
 */
#include <gtest/gtest.h>

#include <vek.h>

#include "packet-test-util.hpp"

#include <cstring>
#include <random>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts)
{
	Bytes out;
	for (const Bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// Takes ownership: data is freed here and must not be used afterwards. The copy lets a result be
// compared inside one expression without leaking it.
Bytes take(uint8_t *data, size_t size)
{
	Bytes out(data, data + size);
	bfree(data);
	return out;
}

/* Reference: first q with q + 3 < size holding 00 00 01, moved back onto a
 * leading zero. */
size_t naive_startcode(const Bytes &b, size_t from)
{
	// With from 0, the buffer 00 00 00 01 65 matches at q 1 and moves back to 0. With from 1 the
	// match is at from itself, so 1 is returned and nothing before the search range is reported.
	for (size_t q = from; q + 3 < b.size(); q++) {
		if (b[q] == 0 && b[q + 1] == 0 && b[q + 2] == 1)
			return q > from && b[q - 1] == 0 ? q - 1 : q;
	}
	return b.size();
}

// The result counts from the start of b, not from the offset, so it compares directly with
// naive_startcode. A failed search returns the end pointer and thus b.size().
size_t find(const Bytes &b, size_t from = 0)
{
	return (size_t)(vek_nal_find_startcode(b.data() + from, b.data() + b.size()) - b.data());
}

// The unit constants below carry no start code. None of them contains two zero bytes in a row, so
// joining them with sc3 or sc4 creates no codes beyond the intended ones.
const Bytes sc4 = {0, 0, 0, 1};
const Bytes sc3 = {0, 0, 1};
// Type 7 in the low five bits of 0x67. The three bytes after it, 64 00 1f, reappear in the
// configuration record.
const Bytes sps = {0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9};
const Bytes pps = {0x68, 0xeb, 0xe3, 0xcb};
const Bytes sei = {0x06, 0x05, 0x02, 0xaa, 0xbb, 0x80};
const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes slice_ref0 = {0x01, 0x9a, 0x10}; /* type 1, nal_ref_idc 0 */
const Bytes slice_ref2 = {0x41, 0x9a, 0x20}; /* type 1, nal_ref_idc 2 */
const Bytes slice_ref3 = {0x61, 0x9a, 0x30}; /* type 1, nal_ref_idc 3 */

TEST(NalStartcode, EdgePositions)
{
	struct Case {
		const char *name;
		Bytes data;
		size_t expected;
	} cases[] = {
	    {"three-byte code at the start", {0, 0, 1, 0x65}, 0},
	    {"four-byte code reported at its first zero", {0, 0, 0, 1, 0x65}, 0},
	    {"four-byte code after data", {0x11, 0x22, 0, 0, 0, 1, 0x65}, 2},
	    {"code in the last three bytes is not found", {0x11, 0x22, 0x33, 0, 0, 1}, 6},
	    {"code with exactly one byte after it", {0x11, 0, 0, 1, 0x44}, 1},
	    {"no code", {0x11, 0, 0x22, 0, 0, 2, 0, 0}, 8},
	    {"too short", {0, 0, 1}, 3},
	    {"empty", {}, 0},
	};
	// Where no code is found, the expected value equals the size of the data.
	for (const Case &c : cases)
		EXPECT_EQ(find(c.data), c.expected) << c.name;

	/* A three-byte code right at p is not moved before p. */
	Bytes b = {0, 0, 0, 1, 0x65};
	EXPECT_EQ(find(b, 1), 1u);
	EXPECT_EQ(vek_avc_find_startcode(b.data(), b.data() + b.size()), b.data());
}

TEST(NalStartcode, MatchesByteScanAtEveryAlignment)
{
	/* Mostly zeros and ones, so that codes and near misses are frequent;
	 * the word-wise search must agree with a byte scan from every start
	 * offset (and so every alignment). */
	std::mt19937 rng(7);
	// The weights give 60% zeros, 30% ones and 10% 0x55, so about one position in nine starts a 00
	// 00 01.
	std::discrete_distribution<int> pick({6, 3, 1});
	const uint8_t values[] = {0, 1, 0x55};
	for (int round = 0; round < 200; round++) {
		// Lengths run from 3 to 63 bytes, which covers buffers too short for a hit as well as ones
		// spanning several words.
		Bytes b(3 + rng() % 61);
		for (uint8_t &x : b)
			x = values[pick(rng)];
		// The upper bound is included so that the empty range at the end of the buffer is searched
		// too.
		for (size_t from = 0; from <= b.size(); from++)
			ASSERT_EQ(find(b, from), naive_startcode(b, from))
			    << "round " << round << " from " << from;
	}
}

TEST(NalExtract, SplitsHeadersSeiAndFrame)
{
	// Three- and four-byte codes are mixed on purpose: the parts must keep the code that stood
	// before each unit and not a normalised one.
	const Bytes packet = concat({sc4, sps, sc4, pps, sc3, sei, sc4, idr});

	uint8_t *frame, *header, *sei_data;
	size_t frame_size, header_size, sei_size;
	vek_extract_avc_headers(packet.data(), packet.size(), &frame, &frame_size, &header,
				&header_size, &sei_data, &sei_size);

	// Each of the three outputs is a separate allocation, so each is taken on its own. Afterwards
	// the pointers are stale until the HEVC call sets them again.
	EXPECT_EQ(take(header, header_size), concat({sc4, sps, sc4, pps}));
	EXPECT_EQ(take(sei_data, sei_size), concat({sc3, sei}));
	EXPECT_EQ(take(frame, frame_size), concat({sc4, idr}));

	/* HEVC: VPS, SPS and PPS into the header, prefix and suffix SEI apart */
	const Bytes vps_h = {0x40, 0x01, 0x0c}, sps_h = {0x42, 0x01, 0x01},
		    pps_h = {0x44, 0x01, 0xc1};
	const Bytes sei_p = {0x4e, 0x01, 0x05}, sei_s = {0x50, 0x01, 0x05},
		    idr_h = {0x26, 0x01, 0xaf};
	// The suffix SEI stands after the frame here, so the SEI part has to be gathered from two
	// separate places while keeping their order.
	const Bytes hevc =
	    concat({sc4, vps_h, sc4, sps_h, sc4, pps_h, sc4, sei_p, sc4, idr_h, sc3, sei_s});
	vek_extract_hevc_headers(hevc.data(), hevc.size(), &frame, &frame_size, &header,
				 &header_size, &sei_data, &sei_size);
	EXPECT_EQ(take(header, header_size), concat({sc4, vps_h, sc4, sps_h, sc4, pps_h}));
	EXPECT_EQ(take(sei_data, sei_size), concat({sc4, sei_p, sc3, sei_s}));
	EXPECT_EQ(take(frame, frame_size), concat({sc4, idr_h}));
}

TEST(NalExtract, BufferWithoutStartCodes)
{
	// Starts like an IDR slice and holds the near miss 00 00 02, yet without a start code no unit
	// may be recognised.
	const Bytes junk = {0x65, 0x11, 0x22, 0x00, 0x00, 0x02, 0x33};

	// The outputs begin as non-null pointers and non-zero sizes, so the checks fail if the call
	// leaves any of them unwritten.
	uint8_t *frame = (uint8_t *)1, *header = (uint8_t *)1, *sei_data = (uint8_t *)1;
	size_t frame_size = 9, header_size = 9, sei_size = 9;
	vek_extract_avc_headers(junk.data(), junk.size(), &frame, &frame_size, &header,
				&header_size, &sei_data, &sei_size);
	EXPECT_EQ(frame, nullptr);
	EXPECT_EQ(header, nullptr);
	EXPECT_EQ(sei_data, nullptr);
	EXPECT_EQ(frame_size + header_size + sei_size, 0u);

	encoder_packet src = {};
	src.data = const_cast<uint8_t *>(junk.data());
	src.size = junk.size();
	// With no unit to derive a priority from, the value of the source packet has to come through,
	// which is why 1 is expected below.
	src.priority = 1;
	encoder_packet out;
	EXPECT_EQ(vek_parse_avc_packet(&out, &src), 1);
	EXPECT_EQ(out.size, 0u);
	EXPECT_FALSE(out.keyframe);
	// Even an empty result is released like any other packet.
	release_packet(out);
}

TEST(NalPacket, AvcLengthPrefixesPriorityAndKeyframe)
{
	// The unit with the highest nal_ref_idc comes last, so a priority taken from the first unit
	// alone would be 0 and fail.
	const Bytes annexb = concat({sc4, slice_ref0, sc3, slice_ref2, sc4, slice_ref3});

	encoder_packet src = {};
	src.data = const_cast<uint8_t *>(annexb.data());
	src.size = annexb.size();
	src.pts = 1234;
	src.dts = 1200;
	src.timebase_num = 1;
	src.timebase_den = 30;
	src.type = VEK_ENCODER_VIDEO;
	src.track_idx = 3;

	EXPECT_EQ(vek_parse_avc_packet_priority(&src), VEK_NAL_PRIORITY_HIGHEST);

	encoder_packet out;
	EXPECT_EQ(vek_parse_avc_packet(&out, &src), VEK_NAL_PRIORITY_HIGHEST);
	EXPECT_EQ(out.priority, VEK_NAL_PRIORITY_HIGHEST);
	EXPECT_EQ(out.drop_priority, VEK_NAL_PRIORITY_HIGHEST);
	EXPECT_FALSE(out.keyframe);
	EXPECT_EQ(out.pts, 1234);
	EXPECT_EQ(out.dts, 1200);
	EXPECT_EQ(out.timebase_den, 30);
	EXPECT_EQ(out.track_idx, 3u);

	// The reference count occupies the bytes directly before out.data and starts at 1. The data
	// pointer is therefore not the start of an allocation, and the packet has to go through
	// release_packet. memcpy reads the count without a pointer cast.
	uint32_t refs;
	memcpy(&refs, out.data - sizeof(refs), sizeof(refs));
	EXPECT_EQ(refs, 1u);

	// Both start code lengths turn into a four-byte big-endian length, so the packet may grow: 20
	// bytes of input become 21.
	const Bytes expected =
	    concat({{0, 0, 0, 3}, slice_ref0, {0, 0, 0, 3}, slice_ref2, {0, 0, 0, 3}, slice_ref3});
	EXPECT_EQ(Bytes(out.data, out.data + out.size), expected);
	release_packet(out);

	/* an IDR slice makes a keyframe */
	const Bytes key = concat({sc4, sps, sc4, pps, sc4, idr});
	// src is reused with new bytes, and out may be filled again because it was released above.
	src.data = const_cast<uint8_t *>(key.data());
	src.size = key.size();
	vek_parse_avc_packet(&out, &src);
	EXPECT_TRUE(out.keyframe);
	release_packet(out);
}

// The type is the first byte shifted right by one: 0x02 is 1, 0x26 is 19 and 0x40 is 32. The slice
// types set the priority, while a parameter set adds nothing, so a packet holding only a VPS stays
// disposable.
TEST(NalPacket, HevcPriorities)
{
	const Bytes trail_r = {0x02, 0x01, 0xd0};    /* type 1 */
	const Bytes idr_w_radl = {0x26, 0x01, 0xaf}; /* type 19 */
	const Bytes vps_h = {0x40, 0x01, 0x0c};

	struct Case {
		const char *name;
		Bytes data;
		int priority;
		bool keyframe;
	} cases[] = {
	    {"TRAIL_R slice", concat({sc4, trail_r}), VEK_NAL_PRIORITY_HIGH, false},
	    {"IDR slice", concat({sc4, vps_h, sc4, idr_w_radl}), VEK_NAL_PRIORITY_HIGHEST, true},
	    {"parameter set only", concat({sc4, vps_h}), VEK_NAL_PRIORITY_DISPOSABLE, false},
	};
	for (const Case &c : cases) {
		encoder_packet src = {};
		src.data = const_cast<uint8_t *>(c.data.data());
		src.size = c.data.size();

		EXPECT_EQ(vek_parse_hevc_packet_priority(&src), c.priority) << c.name;
		EXPECT_EQ(vek_hevc_keyframe(src.data, src.size), c.keyframe) << c.name;

		encoder_packet out;
		EXPECT_EQ(vek_parse_hevc_packet(&out, &src), c.priority) << c.name;
		EXPECT_EQ(out.drop_priority, c.priority) << c.name;
		EXPECT_EQ(out.keyframe, c.keyframe) << c.name;
		release_packet(out);
	}
}

TEST(NalKeyframe, FirstSliceDecides)
{
	const Bytes key = concat({sc4, sps, sc4, idr});
	EXPECT_TRUE(vek_avc_keyframe(key.data(), key.size()));
	// The IDR slice comes second, so it must not turn the result into true.
	const Bytes p_then_idr = concat({sc4, slice_ref2, sc4, idr});
	EXPECT_FALSE(vek_avc_keyframe(p_then_idr.data(), p_then_idr.size()));
	const Bytes none = concat({sc4, sps, sc4, pps});
	EXPECT_FALSE(vek_avc_keyframe(none.data(), none.size()));

	/* HEVC: the first VCL unit (type below 24) decides */
	const Bytes cra_after_sei = concat({sc4, {0x4e, 0x01, 0x05}, sc4, {0x2a, 0x01, 0xaf}});
	EXPECT_TRUE(vek_hevc_keyframe(cra_after_sei.data(), cra_after_sei.size()));
	const Bytes trail_then_idr = concat({sc4, {0x02, 0x01}, sc4, {0x26, 0x01}});
	EXPECT_FALSE(vek_hevc_keyframe(trail_then_idr.data(), trail_then_idr.size()));
}

TEST(NalAvcHeader, BuildsTheConfigurationRecord)
{
	// Its profile byte 0x42 differs from the 0x64 of sps, so the record shows which of the two was
	// used.
	const Bytes old_sps = {0x67, 0x42, 0x00, 0x0a, 0x01};
	const Bytes packet = concat({sc4, old_sps, sc4, sps, sc3, pps, sc4, idr});

	uint8_t *record = nullptr;
	size_t size = vek_parse_avc_header(&record, packet.data(), packet.size());

	/* the last SPS counts */
	const Bytes expected = concat(
	    {{0x01, 0x64, 0x00, 0x1f, 0xff, 0xe1, 0x00, 0x06}, sps, {0x01, 0x00, 0x04}, pps});
	EXPECT_EQ(take(record, size), expected);

	/* data that does not start with a start code is a record already */
	record = nullptr;
	// The result is an allocation of its own and not the input pointer, so take can free it.
	size = vek_parse_avc_header(&record, expected.data(), expected.size());
	EXPECT_EQ(take(record, size), expected);

	// The record needs bytes 1 to 3 of the SPS, so a three-byte SPS cannot supply them. Each
	// refusal must return 0 and leave the output pointer null, so there is nothing to free.
	struct Refusal {
		const char *name;
		Bytes data;
	} refusals[] = {
	    {"shorter than 7 bytes", {0, 0, 0, 1, 0x67, 0x64}},
	    {"no PPS", concat({sc4, sps, sc4, idr})},
	    {"no SPS", concat({sc4, pps, sc4, idr})},
	    {"SPS shorter than 4 bytes", concat({sc4, {0x67, 0x64, 0x00}, sc4, pps})},
	};
	for (const Refusal &r : refusals) {
		record = nullptr;
		EXPECT_EQ(vek_parse_avc_header(&record, r.data.data(), r.data.size()), 0u)
		    << r.name;
		EXPECT_EQ(record, nullptr) << r.name;
	}
}

} // namespace
