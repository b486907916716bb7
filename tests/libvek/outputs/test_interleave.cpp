#include "output_fixture.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace output_test;

namespace
{

constexpr int64_t frame_us = 33333;
constexpr int64_t block_us = 21333;

struct Arrival {
	char kind; /* 'v' video, 'a' audio */
	size_t track;
	int64_t usec;
	bool key;
};

struct InterleaveCase {
	const char *name;
	std::vector<Arrival> arrivals;
	/* index into arrivals of the first packet the kind must get */
	size_t first_sent;
	size_t tracks;
};

std::vector<Arrival> video_run(int64_t from, int count, int keyint, int64_t key_at = 0)
{
	std::vector<Arrival> v;
	for (int i = 0; i < count; i++) {
		const int64_t t = from + i * frame_us;
		v.push_back({'v', 0, t, keyint && (t - key_at) % (keyint * frame_us) == 0});
	}
	return v;
}

std::vector<Arrival> audio_run(int64_t from, int count, size_t track = 0)
{
	std::vector<Arrival> a;
	for (int i = 0; i < count; i++)
		a.push_back({'a', track, from + i * block_us, false});
	return a;
}

/* Both lists merged by time, video first at equal times. */
std::vector<Arrival> merged(std::vector<Arrival> a, const std::vector<Arrival> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	std::stable_sort(a.begin(), a.end(), [](const Arrival &x, const Arrival &y) {
		return x.usec < y.usec || (x.usec == y.usec && x.kind == 'v' && y.kind == 'a');
	});
	return a;
}

size_t index_of(const std::vector<Arrival> &arrivals, char kind, int64_t usec, size_t track = 0)
{
	for (size_t i = 0; i < arrivals.size(); i++)
		if (arrivals[i].kind == kind && arrivals[i].usec == usec &&
		    arrivals[i].track == track)
			return i;
	return SIZE_MAX;
}

} // namespace

TEST_F(Media, InterleavingStartsAtAKeyframeAndSendsInDecodeOrder)
{
	std::vector<InterleaveCase> cases;

	/* audio 500 ms ahead: it is dropped up to the audio nearest the
	 * keyframe; both are rebased to 0, where the video goes first */
	{
		auto arrivals = merged(video_run(500000, 8, 3, 500000), audio_run(0, 40));
		cases.push_back(
		    {"audio 500 ms early", arrivals, index_of(arrivals, 'v', 500000), 1});
	}
	/* P-frames before any keyframe go, and the audio older than each */
	{
		auto v = video_run(0, 8, 3, 2 * frame_us);
		auto arrivals = merged(v, audio_run(0, 20));
		cases.push_back(
		    {"P-frames first", arrivals, index_of(arrivals, 'v', 2 * frame_us), 1});
	}
	/* the first audio comes more than a frame after the keyframe: after
	 * the first pruning the stream starts at the next keyframe */
	{
		std::vector<Arrival> arrivals = video_run(0, 4, 4);
		auto rest = merged(video_run(4 * frame_us, 8, 4), audio_run(80000, 20));
		arrivals.insert(arrivals.end(), rest.begin(), rest.end());
		cases.push_back({"late audio", arrivals, index_of(arrivals, 'v', 4 * frame_us), 1});
	}
	/* equal decode times: the video goes first */
	{
		std::vector<Arrival> arrivals = {{'a', 0, 0, false}};
		auto rest = merged(video_run(0, 6, 2), audio_run(block_us, 10));
		arrivals.insert(arrivals.end(), rest.begin(), rest.end());
		cases.push_back({"equal times", arrivals, index_of(arrivals, 'v', 0), 1});
	}
	/* two tracks, the second later: each is rebased by its own first */
	{
		auto arrivals = merged(merged(video_run(10000, 8, 2, 10000), audio_run(0, 14, 0)),
				       audio_run(5000, 14, 1));
		cases.push_back({"two tracks", arrivals, index_of(arrivals, 'v', 10000), 2});
	}
	/* a stalled audio encoder holds the video back */
	{
		auto arrivals = merged(video_run(0, 4, 2), audio_run(0, 6));
		auto stalled = video_run(4 * frame_us, 10, 2);
		arrivals.insert(arrivals.end(), stalled.begin(), stalled.end());
		auto late = audio_run(6 * block_us, 20);
		arrivals.insert(arrivals.end(), late.begin(), late.end());
		cases.push_back({"stalled audio", arrivals, index_of(arrivals, 'v', 0), 1});
	}
	/* a long stall: a backlog of 40 frames is sent while the audio comes
	 * in again, one packet an arrival, the sent ones leaving the list
	 * part by part */
	{
		auto arrivals = merged(video_run(0, 4, 2), audio_run(0, 6));
		auto stalled = video_run(4 * frame_us, 40, 2);
		arrivals.insert(arrivals.end(), stalled.begin(), stalled.end());
		auto late = audio_run(6 * block_us, 100);
		arrivals.insert(arrivals.end(), late.begin(), late.end());
		cases.push_back({"long stall", arrivals, index_of(arrivals, 'v', 0), 1});
	}

	for (const InterleaveCase &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_NE(c.first_sent, SIZE_MAX);

		vek_output_t *out = output(c.name, "test_multi_recorder");
		vek_encoder_t *venc = video_encoder("v");
		vek_encoder_t *aenc[2] = {audio_encoder("a0"), audio_encoder("a1")};
		vek_output_set_video_encoder(out, venc);
		for (size_t t = 0; t < c.tracks; t++)
			vek_output_set_audio_encoder(out, aenc[t], t);
		/* packets are fed by hand: the output is marked as capturing */
		flag_set(&out->data_active, true);
		flag_set(&out->active, true);

		std::shared_ptr<Recording> rec = recording(c.name);
		std::vector<size_t> sent_after; /* packets the kind had after arrival i */
		for (size_t i = 0; i < c.arrivals.size(); i++) {
			const Arrival &a = c.arrivals[i];
			/* as the encoder hands it over: one counted copy, whose
			 * reference the caller keeps */
			uint8_t id = static_cast<uint8_t>(i);
			struct encoder_packet raw = {}, p;
			raw.data = &id;
			raw.size = 1;
			vek_duplicate_encoder_packet(&p, &raw);
			p.type = a.kind == 'v' ? VEK_ENCODER_VIDEO : VEK_ENCODER_AUDIO;
			p.keyframe = a.key || a.kind == 'a';
			p.pts = p.dts = p.dts_usec = a.usec;
			p.timebase_num = a.kind == 'v' ? frame_us : 1;
			p.timebase_den = 1000000;
			p.encoder = a.kind == 'v' ? venc : aenc[a.track];
			output_interleave_packet(out, &p);
			vek_encoder_packet_release(&p);
			sent_after.push_back(rec->packets_copy().size());
		}

		std::vector<Packet> sent = rec->packets_copy();
		ASSERT_GE(sent.size(), 4u);

		/* each stream's rebasing, to compare times as the interleaver does */
		std::map<std::pair<char, size_t>, int64_t> offsets;
		for (const Packet &p : sent) {
			const Arrival &orig = c.arrivals[p.data[0]];
			offsets[{orig.kind, orig.track}] = orig.usec - p.dts_usec;
		}
		EXPECT_EQ(sent[0].data[0], c.first_sent);
		EXPECT_LE(std::abs(sent[0].dts_usec), frame_us) << "starts near 0";

		bool seen_video = false;
		int64_t last = INT64_MIN;
		std::vector<bool> track_seen(c.tracks, false);
		for (size_t s = 0; s < sent.size(); s++) {
			const Packet &p = sent[s];
			const Arrival &orig = c.arrivals[p.data[0]];
			if (p.type == VEK_ENCODER_VIDEO && !seen_video) {
				EXPECT_TRUE(orig.key) << "video starts at a keyframe";
				seen_video = true;
			}
			if (p.type == VEK_ENCODER_AUDIO && !track_seen[p.track]) {
				EXPECT_EQ(p.dts, 0)
				    << "track " << p.track << " rebased by its own first";
				track_seen[p.track] = true;
			}
			EXPECT_GE(p.dts_usec, last) << "decode order";
			last = p.dts_usec;

			/* when it was sent, the other kind had a later packet */
			size_t when = 0;
			while (sent_after[when] <= s)
				when++;
			bool later = false;
			for (size_t i = 0; i <= when; i++) {
				const Arrival &other = c.arrivals[i];
				const auto offset = offsets.find({other.kind, other.track});
				later |= other.kind != orig.kind && offset != offsets.end() &&
					 other.usec - offset->second > p.dts_usec;
			}
			EXPECT_TRUE(later) << "packet " << int(p.data[0]) << " sent too early";
		}

		flag_set(&out->active, false);
		flag_set(&out->data_active, false);
		vek_output_release(out);
		vek_encoder_release(venc);
		vek_encoder_release(aenc[0]);
		vek_encoder_release(aenc[1]);
	}
}

/* Behind a delay the packet's reference passes to the interleaver, also
 * when the output stopped meanwhile; without one the caller keeps it. */
TEST_F(Media, AStoppedOutputReleasesOnlyThePacketItOwns)
{
	struct Case {
		bool delay;
		int32_t refs_after; /* the test holds one of its own */
	};
	for (const Case c : {Case{true, 1}, Case{false, 2}}) {
		SCOPED_TRACE(c.delay ? "delay" : "no delay");
		vek_output_t *out = output("stopped", "test_multi_recorder");
		flag_set(&out->delay_active, c.delay);

		uint8_t byte = 7;
		struct encoder_packet raw = {}, p, keep;
		raw.data = &byte;
		raw.size = 1;
		raw.type = VEK_ENCODER_VIDEO;
		raw.keyframe = true;
		vek_duplicate_encoder_packet(&p, &raw);
		vek_encoder_packet_ref(&keep, &p);

		output_interleave_packet(out, &p);
		int32_t refs;
		memcpy(&refs, keep.data - sizeof(int32_t), sizeof(refs));
		EXPECT_EQ(refs, c.refs_after);

		if (!c.delay)
			vek_encoder_packet_release(&p);
		vek_encoder_packet_release(&keep);
		flag_set(&out->delay_active, false);
		vek_output_release(out);
	}
}
