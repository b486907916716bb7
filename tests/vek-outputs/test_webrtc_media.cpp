/* The WebRTC outputs' media pieces with fakes: audio chunking, the video
 * gate and its queue, frame copies and conversions, frame ids, and the
 * statistics pass over reports built here. */

#include "audio-chunker.h"
#include "frame-convert.h"
#include "frame-gate.h"
#include "frame-layout.h"
#include "webrtc-stats.h"
#include "webrtc-stream-ref.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{

/* ---- audio chunking ------------------------------------------------------ */

struct ChunkCase {
	const char *name;
	std::vector<uint32_t> packets;
	// Chunks are 480 frames. 1024 gives two and carries 64; by the eighth packet 448 + 1024 = 1472
	// gives three and carries 32.
	std::vector<int> chunks;     /* per packet */
	// A packet's last full 480 frames are held back: 960 gives one chunk and carries 480, and the
	// next packet releases them. A chunk that was already begun goes out as soon as it is full, so
	// 400 followed by 80 leaves 0.
	std::vector<uint32_t> carry; /* after each packet */
};

TEST(AudioChunker, ChunksCarryAndShortPackets)
{
	const ChunkCase cases[] = {
	    {"1024-frame packets",
	     {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024},
	     {2, 2, 2, 2, 2, 2, 2, 3},
	     {64, 128, 192, 256, 320, 384, 448, 32}},
	    {"960 carries a whole chunk", {960, 100}, {1, 1}, {480, 100}},
	    {"short packet is carried whole", {1024, 100, 1024}, {2, 0, 2}, {64, 164, 228}},
	    {"packet ending a carried chunk exactly", {400, 80, 480}, {0, 1, 0}, {400, 0, 480}},
	};
	for (const ChunkCase &c : cases) {
		SCOPED_TRACE(c.name);
		AudioChunker chunker(2);
		// Runs across the packets of a case, so a frame lost or repeated at a packet border shifts
		// the values checked after it.
		uint32_t next = 0;     /* frame index of the next sample fed */
		uint32_t expected = 0; /* frame index the next chunk must start at */
		for (size_t p = 0; p < c.packets.size(); p++) {
			std::vector<int16_t> samples(c.packets[p] * 2);
			for (uint32_t f = 0; f < c.packets[p]; f++) {
				// The left sample is the frame index and the right one its negative, so swapped
				// channels show up as well as misplaced frames.
				samples[f * 2] = (int16_t)(next + f);
				samples[f * 2 + 1] = (int16_t) - (int)(next + f);
			}
			next += c.packets[p];
			int chunks = 0;
			// The chunks must be handed over before push returns, since the count is compared
			// right after the call.
			chunker.push(samples.data(), c.packets[p], [&](const int16_t *chunk) {
				/* Every frame in order, both channels, none lost. */
				for (uint32_t f = 0; f < AudioChunker::kChunkFrames; f++) {
					ASSERT_EQ(chunk[f * 2], (int16_t)(expected + f));
					ASSERT_EQ(chunk[f * 2 + 1],
						  (int16_t) - (int)(expected + f));
				}
				expected += AudioChunker::kChunkFrames;
				chunks++;
			});
			EXPECT_EQ(chunks, c.chunks[p]) << "packet " << p;
			EXPECT_EQ(chunker.carried(), c.carry[p]) << "packet " << p;
		}
	}
}

/* ---- the video gate ------------------------------------------------------ */

/* Records what the gate hands over; refuses when told to (a full ring). */
struct FakeSink : FrameSink {
	std::vector<uint64_t> timestamps;
	std::vector<uint8_t> firstPixels;
	bool refuse = false;
	// Returning false tells the gate that the frame was not taken. The first pixel is read during
	// the call and no plane pointer is kept.
	bool deliverFrame(RawFormat, uint32_t, uint32_t, uint64_t ts, uint8_t *const planes[],
			  const uint32_t[]) override
	{
		if (refuse)
			return false;
		timestamps.push_back(ts);
		firstPixels.push_back(planes[0][0]);
		return true;
	}
};

/* A 4x4 I420 frame whose first luma byte is `tag`. */
struct SmallFrame {
	uint8_t y[16], u[4], v[4];
	// Points into this object's own arrays, so the planes are valid just as long as the frame
	// itself.
	uint8_t *planes[8] = {};
	uint32_t linesize[8] = {};
	explicit SmallFrame(uint8_t tag)
	{
		memset(y, tag, sizeof(y));
		memset(u, 128, sizeof(u));
		memset(v, 128, sizeof(v));
		planes[0] = y;
		planes[1] = u;
		planes[2] = v;
		linesize[0] = 4;
		linesize[1] = linesize[2] = 2;
	}
};

class Gate : public ::testing::Test
{
      protected:
	// Declared before the gate, which is built with a reference to it.
	FakeSink sink;
	FrameGate gate{sink};
	// The frame is a local whose pixels are gone when this returns, so a frame the gate queues has
	// to be a copy.
	void video(uint64_t ts, uint8_t tag = 1)
	{
		SmallFrame f(tag);
		gate.onVideoFrame(f.planes, f.linesize, ts);
	}
};

TEST_F(Gate, EqualTimestampPassesOneNanosecondLaterWaits)
{
	gate.begin(RawFormat::I420, 4, 4, true, 30);
	// Video may pass up to and including the latest audio timestamp: 1000 goes straight to the
	// sink, 1001 is held.
	gate.audioPassed(1000);
	video(1000);
	EXPECT_EQ(sink.timestamps, std::vector<uint64_t>({1000}));
	video(1001);
	EXPECT_EQ(sink.timestamps.size(), 1u);
	EXPECT_EQ(gate.queued(), 1u);
}

TEST_F(Gate, AudioReleasesCopiesOldestFirstAndStopFreesTheRest)
{
	gate.begin(RawFormat::I420, 4, 4, true, 30);
	video(10, 11);
	video(20, 22);
	video(30, 33);
	EXPECT_TRUE(sink.timestamps.empty());
	// No audio had passed before this, so the three frames were queued. 25 releases 10 and 20 in
	// order and leaves 30.
	gate.audioPassed(25);
	EXPECT_EQ(sink.timestamps, std::vector<uint64_t>({10, 20}));
	/* The copies hold the frames' own pixels. */
	EXPECT_EQ(sink.firstPixels, std::vector<uint8_t>({11, 22}));
	EXPECT_EQ(gate.queued(), 1u);
	// Frees what is waiting without handing it over, and does not count it as dropped.
	gate.clear();
	EXPECT_EQ(gate.queued(), 0u);
	EXPECT_EQ(sink.timestamps.size(), 2u);
	EXPECT_EQ(gate.dropped(), 0u);
}

TEST_F(Gate, QueueIsBoundedOldestDroppedAndCounted)
{
	gate.begin(RawFormat::I420, 4, 4, true, 3);
	// With room for three, frame 4 pushes out 1 and frame 5 pushes out 2. The later release
	// therefore starts at 3.
	for (uint64_t ts = 1; ts <= 5; ts++)
		video(ts, (uint8_t)ts);
	EXPECT_EQ(gate.queued(), 3u);
	EXPECT_EQ(gate.dropped(), 2u);
	gate.audioPassed(100);
	EXPECT_EQ(sink.timestamps, std::vector<uint64_t>({3, 4, 5}));
}

TEST_F(Gate, WithoutVideoTrackNothingIsQueued)
{
	// The false says there is no video track. The gate must ignore the frames instead of filling a
	// queue that nobody empties, and they are not drops either.
	gate.begin(RawFormat::I420, 4, 4, false, 30);
	for (uint64_t ts = 1; ts <= 100; ts++)
		video(ts);
	EXPECT_EQ(gate.queued(), 0u);
	EXPECT_EQ(gate.dropped(), 0u);
}

TEST_F(Gate, RefusedHandOverCountsAsDrop)
{
	gate.begin(RawFormat::I420, 4, 4, true, 30);
	// Audio is already past both timestamps, so the frames go directly to the sink and are refused
	// there; the gate does not keep them for another try.
	gate.audioPassed(100);
	sink.refuse = true;
	video(50);
	video(60);
	EXPECT_EQ(gate.dropped(), 2u);
}

/* ---- frame copies and conversions ----------------------------------------- */

/* One plane in a block of its own, its rows `pad` bytes longer than the
 * pixels, the padding filled with a byte no result may contain. */
struct Plane {
	// The pixels without padding, used both to fill padded and to check the packed copy.
	std::vector<uint8_t> tight;
	uint8_t *padded = nullptr;
	uint32_t linesize = 0;
	// padded comes from malloc in the test; free accepts null if a plane was not used.
	~Plane() { free(padded); }
};

struct ConvertCase {
	RawFormat format;
	const char *name;
};

/* Fills the tight planes with values the format allows, and the expected
 * I420 that any correct reading of them gives. */
void makeFrame(RawFormat f, const PlaneGeometry &g, uint32_t w, uint32_t h, Plane planes[],
	       std::vector<uint8_t> &ey, std::vector<uint8_t> &eu, std::vector<uint8_t> &ev)
{
	// A fixed seed gives the same pixels on each run, so a failure can be repeated.
	std::mt19937 rng(7);
	// Rounded up, since an odd edge still needs a chroma sample: 853x7 gives 427x4.
	const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
	ey.assign((size_t)w * h, 0);
	eu.assign((size_t)cw * ch, 0);
	ev.assign((size_t)cw * ch, 0);
	for (uint32_t i = 0; i < g.planes; i++)
		planes[i].tight.assign((size_t)g.rowBytes[i] * g.rows[i], 0);
	auto y8 = [&](uint32_t x, uint32_t y) -> uint8_t & { return ey[(size_t)y * w + x]; };
	for (uint32_t y = 0; y < h; y++)
		for (uint32_t x = 0; x < w; x++)
			y8(x, y) = (uint8_t)(16 + rng() % 220);
	/* Chroma constant over each 2x2 block, so every subsampling agrees. */
	for (size_t i = 0; i < eu.size(); i++) {
		eu[i] = (uint8_t)(16 + rng() % 224);
		ev[i] = (uint8_t)(16 + rng() % 224);
	}
	// Finds the chroma sample that covers a full-resolution pixel, so x = 852 maps to column 426.
	auto u8 = [&](uint32_t x, uint32_t y) { return eu[(size_t)(y / 2) * cw + x / 2]; };
	auto v8 = [&](uint32_t x, uint32_t y) { return ev[(size_t)(y / 2) * cw + x / 2]; };
	// Copies bytes because the vector holds uint8_t; the sample is stored in the machine's own
	// byte order.
	auto put16 = [](std::vector<uint8_t> &p, size_t at, uint16_t v) { memcpy(&p[at], &v, 2); };

	switch (f) {
	case RawFormat::NV12:
		for (uint32_t y = 0; y < h; y++)
			memcpy(&planes[0].tight[(size_t)y * w], &y8(0, y), w);
		for (uint32_t y = 0; y < ch; y++)
			for (uint32_t x = 0; x < cw; x++) {
				// NV12 keeps both chroma values in one plane, U first and then V, so a chroma row
				// is 2 * cw bytes.
				planes[1].tight[(size_t)y * cw * 2 + x * 2] = eu[y * cw + x];
				planes[1].tight[(size_t)y * cw * 2 + x * 2 + 1] = ev[y * cw + x];
			}
		break;
	case RawFormat::I420:
		planes[0].tight = ey;
		planes[1].tight = eu;
		planes[2].tight = ev;
		break;
	case RawFormat::I444:
		/* Subsampling an odd size blends neighbours: one colour per plane
		 * keeps the expectation exact (padding would still show). */
		std::fill(eu.begin(), eu.end(), 90);
		// eu and ev are filled before the loop because u8 and v8 read from them.
		std::fill(ev.begin(), ev.end(), 170);
		planes[0].tight = ey;
		for (uint32_t y = 0; y < h; y++)
			for (uint32_t x = 0; x < w; x++) {
				planes[1].tight[(size_t)y * w + x] = u8(x, y);
				planes[2].tight[(size_t)y * w + x] = v8(x, y);
			}
		break;
	case RawFormat::I010:
		/* 10-bit values; the low two bits are dropped. */
		for (uint32_t y = 0; y < h; y++)
			for (uint32_t x = 0; x < w; x++)
				put16(planes[0].tight, ((size_t)y * w + x) * 2,
				      (uint16_t)(y8(x, y) << 2 | (x & 3)));
		for (size_t i = 0; i < eu.size(); i++) {
			// The low bits are set on purpose: 100 becomes 401, and dropping two bits gives 100
			// again. A conversion that took the wrong byte or shift would miss the expected value.
			put16(planes[1].tight, i * 2, (uint16_t)(eu[i] << 2 | 1));
			put16(planes[2].tight, i * 2, (uint16_t)(ev[i] << 2 | 2));
		}
		break;
	case RawFormat::P010:
		/* 10 bits at the top of each sample: the high byte is the value. */
		for (uint32_t y = 0; y < h; y++)
			for (uint32_t x = 0; x < w; x++)
				put16(planes[0].tight, ((size_t)y * w + x) * 2,
				      (uint16_t)(y8(x, y) << 8 | 0xC0));
		for (size_t i = 0; i < eu.size(); i++) {
			// A U and V pair takes four bytes. 100 becomes 100 * 256 + 64, whose high byte is 100.
			// In the luma plane the low byte 0xC0 would push a rounding conversion up by one, so
			// the match also requires truncation.
			put16(planes[1].tight, i * 4, (uint16_t)(eu[i] << 8 | 0x40));
			put16(planes[1].tight, i * 4 + 2, (uint16_t)(ev[i] << 8 | 0x80));
		}
		break;
	case RawFormat::BGRA:
		/* Gray pixels: luma by the studio-range formula, chroma 128. */
		for (uint32_t y = 0; y < h; y++)
			for (uint32_t x = 0; x < w; x++) {
				const uint8_t v = (uint8_t)(rng() % 256);
				uint8_t *px = &planes[0].tight[((size_t)y * w + x) * 4];
				px[0] = px[1] = px[2] = v;
				px[3] = 255;
				// Replaces the random luma from above. 0 gives 16, and 255 gives (56100 + 128) >>
				// 8 = 219, plus 16 = 235, the two ends of the studio range.
				y8(x, y) = (uint8_t)(((220 * v + 128) >> 8) + 16);
			}
		std::fill(eu.begin(), eu.end(), 128);
		std::fill(ev.begin(), ev.end(), 128);
		break;
	default:
		break;
	}
}

TEST(FrameConvert, EveryFormatPlaneByPlaneWithPaddedScatteredPlanes)
{
	const ConvertCase cases[] = {
	    {RawFormat::NV12, "NV12"}, {RawFormat::I420, "I420"}, {RawFormat::I444, "I444"},
	    {RawFormat::I010, "I010"}, {RawFormat::P010, "P010"}, {RawFormat::BGRA, "BGRA"},
	};
	// Both sizes are odd, so the last column and row exercise the rounding of the chroma planes.
	const uint32_t w = 853, h = 7;
	for (const ConvertCase &c : cases) {
		SCOPED_TRACE(c.name);
		PlaneGeometry g;
		ASSERT_TRUE(planeGeometry(c.format, w, h, g));
		Plane planes[kMaxFramePlanes];
		std::vector<uint8_t> ey, eu, ev;
		makeFrame(c.format, g, w, h, planes, ey, eu, ev);

		/* Each plane in its own block, exactly as long as its rows need,
		 * so a read past a plane is an error of the address checker. */
		uint8_t *src[8] = {};
		uint32_t ls[8] = {};
		for (uint32_t i = 0; i < g.planes; i++) {
			Plane &p = planes[i];
			// The 37 extra bytes make the line size differ from the row length. For NV12 luma the
			// line is 890 bytes and the block 890 * 6 + 853 = 6193, since the last row has no
			// padding after it.
			p.linesize = g.rowBytes[i] + 37;
			const size_t size = (size_t)p.linesize * (g.rows[i] - 1) + g.rowBytes[i];
			p.padded = (uint8_t *)malloc(size);
			memset(p.padded, 0xEE, size);
			for (uint32_t y = 0; y < g.rows[i]; y++)
				memcpy(p.padded + (size_t)y * p.linesize,
				       &p.tight[(size_t)y * g.rowBytes[i]], g.rowBytes[i]);
			src[i] = p.padded;
			ls[i] = p.linesize;
		}

		std::vector<uint8_t> block(packedSize(g));
		FrameCopyInfo info;
		ASSERT_TRUE(packFrame(g, src, ls, block.data(), info));
		// packFrame provides line sizes and offsets; format and dimensions are set here, before
		// frameCopyFits checks the description.
		info.format = (uint32_t)c.format;
		info.width = w;
		info.height = h;
		// The geometry that frameCopyFits derives from info is the one the conversion uses, as for
		// a reader that has nothing but the description and the block.
		PlaneGeometry checked;
		ASSERT_TRUE(frameCopyFits(info, block.size(), checked));
		for (uint32_t i = 0; i < g.planes; i++)
			EXPECT_EQ(0, memcmp(block.data() + info.offset[i], planes[i].tight.data(),
					    planes[i].tight.size()))
			    << "plane " << i;

		const int cw = (w + 1) / 2;
		EXPECT_EQ(cw, 427);
		std::vector<uint8_t> y((size_t)w * h), u((size_t)cw * ((h + 1) / 2)), v(u.size());
		ASSERT_TRUE(convertToI420(info, checked, block.data(), y.data(), (int)w, u.data(),
					  cw, v.data(), cw));
		EXPECT_EQ(y, ey);
		EXPECT_EQ(u, eu);
		EXPECT_EQ(v, ev);
	}
}

TEST(FrameConvert, CopiesThatDoNotFitTheirSlotAreRefused)
{
	PlaneGeometry g;
	FrameCopyInfo info;
	info.format = (uint32_t)RawFormat::NV12;
	info.width = 64;
	info.height = 16;
	info.linesize[0] = 64;
	info.linesize[1] = 64;
	info.offset[1] = 64 * 16;
	// Luma takes 64 * 16 = 1024 bytes and chroma 64 * 8 = 512 from offset 1024, so 1536 = 64 * 24
	// fits exactly and one byte less does not.
	EXPECT_TRUE(frameCopyFits(info, 64 * 24, g));
	EXPECT_FALSE(frameCopyFits(info, 64 * 24 - 1, g));
	FrameCopyInfo narrow = info;
	// A row holds 64 bytes of pixels, so a line size of 63 would make rows overlap.
	narrow.linesize[0] = 63;
	EXPECT_FALSE(frameCopyFits(narrow, 1 << 20, g));
	FrameCopyInfo far = info;
	// Adding the 512 chroma bytes in 32 bits would wrap to 496 and seem to fit, so the check has
	// to use a wider sum.
	far.offset[1] = 0xFFFFFFF0u;
	EXPECT_FALSE(frameCopyFits(far, 1 << 20, g));
	FrameCopyInfo unknown = info;
	unknown.format = 99;
	EXPECT_FALSE(frameCopyFits(unknown, 1 << 20, g));
}

/* ---- frame ids ------------------------------------------------------------ */

TEST(FrameIds, RunFromOneAndWrapAt65536)
{
	WebRTCStreamRef stream = WebRTCStreamRef::create();
	ASSERT_TRUE(stream.hasFactory());
	std::vector<uint16_t> ids;
	stream.watchFrames([&](uint16_t id, int w, int h) {
		// Keeps the first three ids and then just those near the wrap: 65535, 0 and 1. The middle
		// of the run is left out of the list.
		if (ids.size() < 3 || id < 2 || id > 65534)
			ids.push_back(id);
		EXPECT_EQ(w, 2);
		EXPECT_EQ(h, 2);
	});
	PlaneGeometry g;
	ASSERT_TRUE(planeGeometry(RawFormat::I420, 2, 2, g));
	// Four luma bytes followed by one U and one V, matching the offsets 4 and 5 set below.
	uint8_t block[6] = {16, 16, 16, 16, 128, 128};
	FrameCopyInfo info;
	info.format = (uint32_t)RawFormat::I420;
	info.width = info.height = 2;
	info.linesize[0] = 2;
	info.linesize[1] = info.linesize[2] = 1;
	info.offset[1] = 4;
	info.offset[2] = 5;
	// 65537 frames: number 65535 gets the last 16-bit id, the next one 0 and the last one 1.
	for (uint32_t n = 0; n < 65537; n++) {
		info.timestamp = (uint64_t)n * 33000000;
		stream.deliverFrame(info, g, block);
	}
	// The watcher refers to ids, which is destroyed before the stream, so it is removed here.
	stream.watchFrames(nullptr);
	EXPECT_EQ(ids, std::vector<uint16_t>({1, 2, 3, 65535, 0, 1}));
}

/* ---- the statistics pass ---------------------------------------------------- */

StatsObject object(const char *type, std::vector<std::pair<const char *, const char *>> members)
{
	// A null value makes a member that is present but undefined, which is different from one with
	// empty text.
	StatsObject o;
	o.type = type;
	for (auto &m : members)
		o.members.push_back({m.first, m.second != nullptr, m.second ? m.second : ""});
	return o;
}

StatsReport audioReport()
{
	// The undefined totalSamplesDuration must produce no line in the text.
	return {
	    object("track", {{"kind", "audio"},
			     {"audioLevel", "0.5"},
			     {"totalAudioEnergy", "123.75"},
			     {"totalSamplesDuration", nullptr}}),
	    object("outbound-rtp",
		   {{"kind", "audio"}, {"packetsSent", "10"}, {"bytesSent", "1000"}}),
	    object("transport", {{"bytesSent", "5000"}, {"bytesReceived", "700"}}),
	};
}

StatsObject videoOutbound(const char *packets, const char *bytes, const char *pli, const char *qp)
{
	return object("outbound-rtp", {{"kind", "video"},
				       {"packetsSent", packets},
				       {"bytesSent", bytes},
				       {"firCount", "1"},
				       {"pliCount", pli},
				       {"nackCount", "2"},
				       {"qpSum", qp}});
}

StatsReport videoReport(const char *framesSent, int layers)
{
	StatsReport r = {object("track", {{"kind", "video"},
					  {"frameWidth", "1280"},
					  {"frameHeight", "720"},
					  {"framesSent", framesSent},
					  {"hugeFramesSent", "0"}})};
	// Simulcast sends one outbound entry per layer; here qpSum is defined for the first layer
	// alone.
	for (int i = 0; i < layers; i++)
		r.push_back(videoOutbound("100", "20000", "3", i == 0 ? "55" : nullptr));
	r.push_back(object("transport", {{"bytesSent", "9000"}, {"bytesReceived", "800"}}));
	return r;
}

TEST(WebRTCStatsPass, LinesInOrderAndCounters)
{
	WebRTCStats s;
	s.stats_clock = 1000;
	// The clock runs in units of 100 ns, so 20000000 is two seconds. Starting from no frames sent,
	// 60 frames give the 30 fps expected in the text.
	updateStatsFrom({audioReport(), videoReport("60", 1)}, 1000 + 20000000, s);
	// Lines follow the order of the reports and their objects. The data channel lines close the
	// text, as zeros, although no report mentions one.
	EXPECT_EQ(s.stats_text, "track_audio_level:0.5\n"
				"track_total_audio_energy:123.75\n"
				"outbound_audio_packets_sent:10\n"
				"outbound_audio_bytes_sent:1000\n"
				"transport_bytes_sent:5000\n"
				"transport_bytes_received:700\n"
				"track_frame_width:1280\n"
				"track_frame_height:720\n"
				"track_frames_sent:60\n"
				"track_huge_frames_sent:0\n"
				"track_fps:30\n"
				"outbound_video_packets_sent:100\n"
				"outbound_video_bytes_sent:20000\n"
				"outbound_video_fir_count:1\n"
				"outbound_video_pli_count:3\n"
				"outbound_video_nack_count:2\n"
				"outbound_video_qp_sum:55\n"
				"transport_bytes_sent:9000\n"
				"transport_bytes_received:800\n"
				"data_messages_sent:0\n"
				"data_bytes_sent:0\n"
				"data_messages_received:0\n"
				"data_bytes_received:0\n");
	EXPECT_EQ(s.audio_level, 0); /* 0.5 has the integer part 0 */
	// Fractions are cut off in the counters, while the text keeps 123.75 as reported.
	EXPECT_EQ(s.total_audio_energy, 123);
	// 1000 audio bytes plus 20000 video bytes; the transport totals are not added in.
	EXPECT_EQ(s.total_bytes, 21000);
	EXPECT_EQ(s.transport_bytes_sent, 9000); /* the last transport wins */
	EXPECT_EQ(s.frames_sent, 60);
	EXPECT_EQ(s.last_frames_sent, 60);
	EXPECT_EQ(s.stats_clock, 1000 + 20000000);
}

TEST(WebRTCStatsPass, SimulcastLayersAreSummed)
{
	WebRTCStats s;
	updateStatsFrom({videoReport("10", 3)}, statsNow(), s);
	// The counters add up the layers, 3 * 100 here, while the text still has a separate group of
	// lines for each layer, as counted below.
	EXPECT_EQ(s.video_packets_sent, 300);
	EXPECT_EQ(s.video_bytes_sent, 60000);
	EXPECT_EQ(s.pli_count, 9);
	EXPECT_EQ(s.fir_count, 3);
	EXPECT_EQ(s.nack_count, 6);
	EXPECT_EQ(s.qp_sum, 55); /* only where defined */
	size_t groups = 0;
	for (size_t at = s.stats_text.find("outbound_video_packets_sent:"); at != std::string::npos;
	     at = s.stats_text.find("outbound_video_packets_sent:", at + 1))
		groups++;
	EXPECT_EQ(groups, 3u);
}

TEST(WebRTCStatsPass, FramesPerSecondElapsedZeroAndOddValues)
{
	struct {
		const char *name;
		int64_t elapsed;
		// The rate uses the difference from this count: 160 - 100 = 60 frames over two seconds
		// give 30. An elapsed time of 0 must give 0 and not divide.
		int32_t lastFrames;
		const char *framesSent;
		const char *fps;
	} cases[] = {
	    {"60 frames in 2 s", 20000000, 100, "160", "track_fps:30\n"},
	    {"elapsed 0", 0, 100, "160", "track_fps:0\n"},
	    {"no digits count as 0", 20000000, 0, "NaN", "track_fps:0\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		WebRTCStats s;
		s.stats_clock = 5000000;
		s.last_frames_sent = c.lastFrames;
		updateStatsFrom({videoReport(c.framesSent, 1)}, 5000000 + c.elapsed, s);
		EXPECT_NE(s.stats_text.find(c.fps), std::string::npos) << s.stats_text;
	}
}

TEST(WebRTCStatsPass, NoReportKeepsThePreviousValues)
{
	WebRTCStats s;
	updateStatsFrom({audioReport()}, 1000, s);
	const std::string text = s.stats_text;
	updateStatsFrom({}, 2000, s);
	EXPECT_EQ(s.stats_text, text);
	EXPECT_EQ(s.audio_bytes_sent, 1000);
	// An empty list leaves the clock alone too, so the next rate is measured from the last pass
	// that had reports.
	EXPECT_EQ(s.stats_clock, 1000);
}

TEST(WebRTCStatsPass, ReportsSurviveTheChannelAndMalformedTextsAreRefused)
{
	const std::vector<StatsReport> reports = {audioReport(), videoReport("7", 2)};
	std::vector<StatsReport> back;
	ASSERT_TRUE(decodeStatsReports(encodeStatsReports(reports), back));
	// Running both versions through the same pass with the same clock compares them by the text
	// they produce, including the undefined members.
	WebRTCStats a, b;
	updateStatsFrom(reports, 1, a);
	updateStatsFrom(back, 1, b);
	EXPECT_EQ(a.stats_text, b.stats_text);
	// These are an empty text, an object in place of the outer list, a type that is not a string,
	// a member with two parts, and a report that is a number.
	for (const char *bad : {"", "{}", "[[{\"type\": 1}]]",
				"[[{\"type\": \"t\", \"members\": "
				"[[\"a\", true]]}]]",
				"[1]"}) {
		EXPECT_FALSE(decodeStatsReports(bad, back)) << bad;
		// The output still held the reports of the successful decode when the first bad text came
		// in, so a refusal has to clear it.
		EXPECT_TRUE(back.empty());
	}
}

} // namespace
