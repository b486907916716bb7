#include "output_fixture.hpp"

#include <vek-nal.h>

#include <cstring>

using namespace output_test;

namespace
{

/* An output marked active by hand, to which video packets are "sent" as the
 * interleaver does. */
struct Captions : Media {
	vek_output_t *out = nullptr;

	void SetUp() override
	{
		Media::SetUp();
		out = output("cc", "test_recorder");
		flag_set(&out->active, true);
	}

	void TearDown() override
	{
		flag_set(&out->active, false);
		vek_output_release(out);
		Media::TearDown();
	}

	/* An H.264 frame at pts (30 fps) through caption insertion: the units
	 * of head (parameter sets), then one slice; the bytes that would go to
	 * the kind. */
	std::vector<uint8_t> send(int64_t pts, int priority = 0, std::vector<uint8_t> head = {})
	{
		const uint8_t slice[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
		std::vector<uint8_t> frame = head;
		frame.insert(frame.end(), std::begin(slice), std::end(slice));
		struct encoder_packet in = {};
		in.data = frame.data();
		in.size = frame.size();
		in.type = VEK_ENCODER_VIDEO;
		in.pts = in.dts = pts;
		in.timebase_num = 1;
		in.timebase_den = 30;
		in.priority = priority;

		struct encoder_packet p;
		vek_duplicate_encoder_packet(&p, &in);
		pthread_mutex_lock(&out->caption_mutex);
		output_caption_insert(out, &p);
		pthread_mutex_unlock(&out->caption_mutex);
		std::vector<uint8_t> bytes(p.data, p.data + p.size);
		EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin())) << "the head comes first";
		EXPECT_EQ(memcmp(bytes.data() + bytes.size() - sizeof(slice), slice, sizeof(slice)), 0)
		    << "the slice comes last";
		vek_encoder_packet_release(&p);
		return bytes;
	}

	void queue(const std::vector<uint8_t> &triples)
	{
		struct vek_source_cea_708 cc = {triples.data(),
						static_cast<uint32_t>(triples.size() / 3), 0};
		vek_output_caption(out, &cc);
	}
};

/* The cc_data pairs of the CEA-708 packet in the appended SEI; empty when
 * the packet carries none. */
std::vector<std::pair<uint8_t, uint8_t>> cc_pairs(const std::vector<uint8_t> &bytes, bool *found)
{
	static const uint8_t ga94[] = {'G', 'A', '9', '4'};
	std::vector<std::pair<uint8_t, uint8_t>> pairs;
	auto at = std::search(bytes.begin(), bytes.end(), std::begin(ga94), std::end(ga94));
	*found = at != bytes.end();
	if (!*found)
		return pairs;
	const size_t pos = static_cast<size_t>(at - bytes.begin()) + 4;
	EXPECT_EQ(bytes[pos], 0x03) << "cc data type code";
	const size_t count = bytes[pos + 1] & 0x1f;
	for (size_t i = 0; i < count; i++) {
		EXPECT_EQ(bytes[pos + 3 + 3 * i], 0xFC) << "valid field 1 entry";
		pairs.emplace_back(bytes[pos + 4 + 3 * i], bytes[pos + 5 + 3 * i]);
	}
	return pairs;
}

/* NAL unit types in order, split at the start codes. */
std::vector<int> unit_types(const std::vector<uint8_t> &bytes)
{
	std::vector<int> types;
	const uint8_t *end = bytes.data() + bytes.size();
	const uint8_t *p = vek_nal_find_startcode(bytes.data(), end);
	while (p < end) {
		while (p < end && !*p)
			p++;
		if (++p >= end)
			break;
		types.push_back(*p & 0x1f);
		p = vek_nal_find_startcode(p, end);
	}
	return types;
}

} // namespace

TEST_F(Captions, TextsAreKeptOnlyWhileActiveAndCut)
{
	flag_set(&out->active, false);
	vek_output_output_caption_text1(out, "lost");
	EXPECT_EQ(out->caption_head, nullptr);

	flag_set(&out->active, true);
	const std::string long_text(200, 'x');
	vek_output_output_caption_text1(out, long_text.c_str());
	ASSERT_NE(out->caption_head, nullptr);
	EXPECT_EQ(std::string(out->caption_head->text), long_text.substr(0, 128));
	EXPECT_EQ(out->caption_head->display_duration, 2.0);
}

/* The second text waits for the first one's display time; a packet of
 * priority 2 or 3 carries nothing. */
TEST_F(Captions, TextsAreSpacedAndSkipLowPriorityPackets)
{
	const size_t plain = send(0).size();
	vek_output_output_caption_text2(out, "first", 2.0);
	vek_output_output_caption_text2(out, "second", 1.0);

	EXPECT_GT(send(30).size(), plain) << "first at 1 s";
	EXPECT_EQ(send(60).size(), plain) << "second waits until 3 s";
	EXPECT_EQ(send(90, 2).size(), plain) << "priority 2";
	EXPECT_EQ(send(90, 3).size(), plain) << "priority 3";
	ASSERT_NE(out->caption_head, nullptr);
	EXPECT_STREQ(out->caption_head->text, "second");
	const std::vector<uint8_t> second = send(90);
	EXPECT_GT(second.size(), plain);
	EXPECT_EQ(unit_types(second), (std::vector<int>{6, 5}));
	EXPECT_EQ(out->caption_head, nullptr);
}

/* Field 1 triples with data, not padding and of odd parity go into a
 * CEA-708 SEI before the frame's slice, after its parameter sets; with none
 * kept the SEI still comes. */
TEST_F(Captions, TriplesAreFilteredIntoAnSeiBeforeTheSlice)
{
	queue({
	    0xFC, 0x94, 0x2C, /* kept */
	    0xFD, 0x94, 0x2C, /* cc type 1 */
	    0xFE, 0x94, 0x2C, /* cc type 2 */
	    0xFF, 0x94, 0x2C, /* cc type 3 */
	    0xFC, 0x80, 0x80, /* padding */
	    0xFC, 0x00, 0x00, /* no data */
	    0xFC, 0x14, 0x2C, /* even parity */
	    0xFC, 0x94, 0x14, /* even parity */
	    0xFC, 0x20, 0xC1, /* kept */
	});
	const std::vector<uint8_t> bytes = send(1, 0, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xce});
	EXPECT_EQ(unit_types(bytes), (std::vector<int>{7, 8, 6, 5}));
	bool found = false;
	EXPECT_EQ(cc_pairs(bytes, &found),
		  (std::vector<std::pair<uint8_t, uint8_t>>{{0x94, 0x2C}, {0x20, 0xC1}}));
	EXPECT_TRUE(found);

	queue({0xFD, 0x94, 0x2C, 0xFC, 0x80, 0x80});
	const std::vector<uint8_t> dropped = send(2);
	EXPECT_EQ(unit_types(dropped), (std::vector<int>{6, 5}));
	EXPECT_TRUE(cc_pairs(dropped, &found).empty());
	EXPECT_TRUE(found) << "the SEI comes with no cc data";
}

/* One CEA-708 packet holds 31 entries: the rest waits for the next frame. */
TEST_F(Captions, FortyTriplesGoOutAsThirtyOneThenNine)
{
	std::vector<uint8_t> triples;
	for (int i = 0; i < 40; i++)
		triples.insert(triples.end(), {0xFC, 0x94, 0x2C});
	queue(triples);

	bool found = false;
	EXPECT_EQ(cc_pairs(send(1), &found).size(), 31u);
	EXPECT_EQ(cc_pairs(send(2), &found).size(), 9u);
	EXPECT_EQ(out->caption_data.size, 0u);
}
