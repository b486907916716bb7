/* Trimming of the replay ring by size and time. */

#include "outputs/replay/ffmpeg-replay-ring.h"

#include "../libvek/containers/log_capture.hpp"

#include <gtest/gtest.h>

namespace
{

// One packet in short form; usec becomes both decode times of the packet built from it, and size
// its byte count.
struct Pkt {
	char kind; /* 'K' video keyframe, 'P' video, 'A' audio */
	int64_t usec;
	size_t size;
};

// Builds an encoder packet from the short form and hands the ring a duplicate, because src points
// into a vector that dies on return. The local packet is released right after the push, so what
// the ring keeps must not depend on it.
void push(replay_state &st, const Pkt &p)
{
	std::vector<uint8_t> bytes(p.size, 0x55);
	struct encoder_packet src = {};
	src.data = bytes.data();
	src.size = p.size;
	src.type = p.kind == 'A' ? VEK_ENCODER_AUDIO : VEK_ENCODER_VIDEO;
	src.keyframe = p.kind == 'K';
	src.dts_usec = p.usec;
	src.sys_dts_usec = p.usec;
	// With a timebase of one millionth, a tick is a microsecond, the unit of usec.
	src.timebase_num = 1;
	src.timebase_den = 1000000;
	struct encoder_packet dup;
	vek_duplicate_encoder_packet(&dup, &src);
	replay_ring_push(&st, &dup);
	vek_encoder_packet_release(&dup);
}

int keyframes_of(const std::vector<Pkt> &ring)
{
	int n = 0;
	for (const Pkt &p : ring)
		n += p.kind == 'K';
	return n;
}

// Trimming drops whole groups, from one video keyframe up to the next, so the ring still begins
// with a keyframe afterwards; audio inside a group goes with it.
TEST(ReplayRing, Trimming)
{
	struct trim_case {
		const char *what;
		int64_t max_size, max_time;
		std::vector<Pkt> ring;
		Pkt incoming;
		std::vector<int64_t> kept; /* decode times left, the incoming one last */
	};
	// Seven packets of 100 bytes make 700. An incoming 300 reaches 1000, exactly the limit, and
	// keeps all; 301 makes 1001 and drops the first group, leaving 701 from time 30 on. Time works
	// alike: a span of 70 - 0 is within 70 but over 69.
	const std::vector<Pkt> three_groups = {{'K', 0, 100},  {'A', 10, 100}, {'P', 20, 100},
					       {'K', 30, 100}, {'P', 40, 100}, {'K', 50, 100},
					       {'P', 60, 100}};
	// With two keyframes the older group goes even if the rest is still too big: 400 + 1000 bytes
	// against a limit of 400 leaves 1200.
	const trim_case cases[] = {
	    {"two keyframes over the size keep the newest group",
	     400,
	     1000000,
	     {{'K', 0, 100}, {'P', 10, 100}, {'K', 20, 100}, {'P', 30, 100}},
	     {'P', 40, 1000},
	     {20, 30, 40}},
	    {"two keyframes over the time keep the newest group",
	     0,
	     100,
	     {{'K', 0, 100}, {'A', 10, 100}, {'K', 20, 100}, {'A', 30, 100}},
	     {'P', 1000, 1},
	     {20, 30, 1000}},
	    {"two keyframes within the limits keep all",
	     1000,
	     1000,
	     {{'K', 0, 100}, {'P', 10, 100}, {'K', 20, 100}, {'P', 30, 100}},
	     {'P', 40, 100},
	     {0, 10, 20, 30, 40}},
	    {"one keyframe is never trimmed away",
	     1,
	     1,
	     {{'K', 0, 100}, {'P', 10, 100}, {'P', 20, 100}},
	     {'P', 1000, 1000},
	     {0, 10, 20, 1000}},
	    {"size at the limit keeps all",
	     1000,
	     1000000,
	     three_groups,
	     {'P', 70, 300},
	     {0, 10, 20, 30, 40, 50, 60, 70}},
	    {"size one over purges a group",
	     1000,
	     1000000,
	     three_groups,
	     {'P', 70, 301},
	     {30, 40, 50, 60, 70}},
	    {"time at the limit keeps all",
	     1000000,
	     70,
	     three_groups,
	     {'P', 70, 1},
	     {0, 10, 20, 30, 40, 50, 60, 70}},
	    {"time one over purges a group",
	     1000000,
	     69,
	     three_groups,
	     {'P', 70, 1},
	     {30, 40, 50, 60, 70}},
	    {"no size limit trims by time only",
	     0,
	     69,
	     three_groups,
	     {'P', 70, 100000},
	     {30, 40, 50, 60, 70}},
	    {"no size limit, within the time",
	     0,
	     1000,
	     three_groups,
	     {'P', 70, 100000},
	     {0, 10, 20, 30, 40, 50, 60, 70}},
	};
	for (const auto &c : cases) {
		replay_state st;
		st.max_size = c.max_size;
		st.max_time = c.max_time;
		for (const Pkt &p : c.ring)
			push(st, p);
		// Capture starts after the fill, so only what the incoming packet causes is searched.
		LogCapture log;
		push(st, c.incoming);
		/* keeping less than two groups is said in the log */
		const bool short_trim =
		    c.ring.size() + 1 > c.kept.size() && keyframes_of(c.ring) <= 2;
		EXPECT_EQ(log.lines.find("trimming to the newest keyframe") != std::string::npos,
			  short_trim)
		    << c.what;

		std::vector<int64_t> kept;
		int64_t size = 0;
		int keys = 0;
		// The totals are recounted from the packets left, to check the ring's running counters
		// against them.
		for (const struct encoder_packet &p : st.packets) {
			kept.push_back(p.dts_usec);
			size += (int64_t)p.size;
			keys += p.type == VEK_ENCODER_VIDEO && p.keyframe;
		}
		EXPECT_EQ(kept, c.kept) << c.what;
		EXPECT_EQ(st.cur_size, size) << c.what;
		EXPECT_EQ(st.keyframes, keys) << c.what;
		EXPECT_EQ(st.cur_time, kept.empty() ? 0 : kept.front()) << c.what;
		replay_ring_release(&st);
		EXPECT_EQ(st.cur_size, 0);
		EXPECT_TRUE(st.packets.empty());
	}
}

} // namespace
