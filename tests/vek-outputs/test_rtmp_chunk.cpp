#include "rtmp-peer.hpp"

#include <gtest/gtest.h>

#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <sys/eventfd.h>
#include <thread>
#include <vector>

namespace
{

class RTMPChunk : public ::testing::Test, public rtmp_peer_fixture
{
      protected:
	/* A body in a packet with headroom, as the library's callers build it. */
	RTMPPacket make_packet(int csid, int header_type, int type, uint32_t ts,
			       const std::string &body)
	{
		RTMPPacket p = {};
		EXPECT_TRUE(RTMPPacket_Reserve(&p, (uint32_t)body.size()));
		memcpy(p.m_body, body.data(), body.size());
		p.m_nBodySize = (uint32_t)body.size();
		p.m_nChannel = csid;
		p.m_headerType = (uint8_t)header_type;
		p.m_packetType = (uint8_t)type;
		p.m_nTimeStamp = ts;
		return p;
	}

	std::string command_body(size_t size)
	{
		std::string b = amf_str("releaseStream") + amf_num(4) + bytes({0x05});
		b += amf_str(std::string(size - b.size() - 3, 'k'));
		return b;
	}
};

TEST_F(RTMPChunk, CommandOfThreeChunks)
{
	const std::string body = command_body(300);
	RTMPPacket p = make_packet(3, RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_INVOKE, 0, body);
	ASSERT_TRUE(RTMP_SendPacket(&r, &p, true));
	RTMPPacket_Release(&p);

	const std::string out = take();
	EXPECT_EQ(out, message(3, 0, 0x14, body));
	ASSERT_EQ(out.size(), 12u + 300 + 2);
	EXPECT_EQ((uint8_t)out[12 + 128], 0xc3);
	EXPECT_EQ((uint8_t)out[12 + 128 + 1 + 128], 0xc3);

	/* Tracked: name and transaction number wait for their result. */
	ASSERT_EQ(r.m_nNumCalls, 1);
	EXPECT_STREQ(r.m_pMethodCalls[0].name.str, "releaseStream");
	EXPECT_EQ(r.m_pMethodCalls[0].num, 4);
}

TEST_F(RTMPChunk, TagAtChunkSize4096InTwoChunks)
{
	r.m_nOutChunkSize = 4096;
	r.m_streams[0].id = 1;
	const std::string data(5000, 'v');
	const std::string tag = flv_tag(9, 0, data);
	EXPECT_EQ(RTMP_Write(&r, tag.data(), (int)tag.size(), 0), (int)tag.size());
	EXPECT_EQ(take(), message(4, 0, 9, data, 4096, 1));
}

TEST_F(RTMPChunk, HeaderTypesOnTheMediaChannel)
{
	const struct {
		int type;
		uint32_t ts;
		size_t size;
		std::string header; /* basic header and message header */
	} tags[] = {
	    {8, 0, 10, basic_header(0, 4) + be24(0) + be24(10) + bytes({8, 0, 0, 0, 0})},
	    {8, 23, 10, basic_header(2, 4) + be24(23)},
	    {8, 23, 10, basic_header(3, 4)},
	    {9, 40, 20, basic_header(1, 4) + be24(17) + be24(20) + bytes({9})},
	    {8, 46, 10, basic_header(1, 4) + be24(6) + be24(10) + bytes({8})},
	    {18, 50, 10, basic_header(0, 4) + be24(50) + be24(10) + bytes({18, 0, 0, 0, 0})},
	    {9, 0, 20, basic_header(0, 4) + be24(0) + be24(20) + bytes({9, 0, 0, 0, 0})},
	    /* past 2^24 - 1 ms the delta goes into the extended timestamp */
	    {9, 0x1000000 + 100, 20, basic_header(2, 4) + be24(0xffffff) + be32(0x1000000 + 100)},
	};
	for (const auto &t : tags) {
		SCOPED_TRACE(t.ts);
		const std::string data(t.size, 'd');
		const std::string tag = flv_tag(t.type, t.ts, data);
		ASSERT_EQ(RTMP_Write(&r, tag.data(), (int)tag.size(), 0), (int)tag.size());
		EXPECT_EQ(take(), t.header + data);
	}
}

TEST_F(RTMPChunk, FlvFileHeaderAndSplitTags)
{
	const std::string a = flv_tag(8, 0, std::string(10, 'a'));
	const std::string b = flv_tag(8, 5, std::string(10, 'b'));
	const std::string file = std::string("FLV") + bytes({1, 5, 0, 0, 0, 9, 0, 0, 0, 0}) + a + b;
	EXPECT_EQ(RTMP_Write(&r, file.data(), (int)file.size(), 0), (int)file.size());
	EXPECT_EQ(take(), message(4, 0, 8, std::string(10, 'a')) + basic_header(2, 4) + be24(5) +
			      std::string(10, 'b'));

	/* A tag cut across two calls is continued, also right after its
	 * header; a buffer ending inside a back pointer counts it missing. */
	const std::string c = flv_tag(9, 0, std::string(300, 'c'));
	EXPECT_EQ(RTMP_Write(&r, c.data(), 11, 0), 11);
	EXPECT_EQ(take(), "");
	EXPECT_EQ(RTMP_Write(&r, c.data() + 11, 300 + 2, 0), 300);
	EXPECT_EQ(take(), message(4, 0, 9, std::string(300, 'c')));

	EXPECT_EQ(RTMP_Write(&r, c.data(), 10, 0), 0) << "a new tag needs 11 bytes";
	EXPECT_EQ(RTMP_Write(&r, file.data(), 12, 0), 0);
	EXPECT_EQ(RTMP_Write(&r, c.data(), (int)c.size(), 8), -1) << "no ninth stream";
}

/* A session writing into a string: through the plain custom send, or
 * through the one for pieces taking at most `most` bytes a call. */
struct CollectingSession {
	RTMPSession r;
	std::string out;
	size_t most = 0;
	int calls = 0;

	explicit CollectingSession(bool pieces, size_t most_per_call = 0) : most(most_per_call)
	{
		RTMP_InitSession(&r);
		r.m_nOutChunkSize = 128;
		r.m_streams[0].id = 1;
		r.m_bCustomSend = true;
		r.m_pfnCustomSend = whole;
		if (pieces)
			r.m_pfnCustomSendPieces = in_pieces;
		r.m_pCustomSendParam = this;
	}
	~CollectingSession()
	{
		RTMP_CloseSession(&r);
		RTMP_TLS_FreeContext(&r);
	}
	static int whole(RTMPSockBuf *, const char *buf, int len, void *param)
	{
		auto *self = static_cast<CollectingSession *>(param);
		self->calls++;
		self->out.append(buf, (size_t)len);
		return len;
	}
	static int in_pieces(RTMPSockBuf *, const struct iovec *iov, int count, void *param)
	{
		auto *self = static_cast<CollectingSession *>(param);
		self->calls++;
		size_t taken = 0;
		for (int i = 0; i < count && taken < self->most; i++) {
			const size_t n = std::min(iov[i].iov_len, self->most - taken);
			self->out.append((const char *)iov[i].iov_base, n);
			taken += n;
		}
		return (int)taken;
	}
};

/* Messages from pieces leave as their FLV tags do through RTMP_Write, over
 * the socket, gathered for the plain custom send or chunk by chunk for the
 * one that takes pieces (here a few bytes at a time), and the pieces are
 * never written to. */
TEST_F(RTMPChunk, MessagesFromPiecesAsTheirTags)
{
	const struct {
		int type;
		uint32_t ts;
		std::vector<std::string> pieces;
	} messages[] = {
	    {9, 0, {std::string("\x17\x00\x00\x00\x00", 5), std::string(300, 'k')}},
	    {8, 0, {"\xaf\x01", std::string(100, 'a')}},
	    {8, 23, {"\xaf\x01", std::string(100, 'b')}},
	    {8, 23, {"\xaf\x01", std::string(100, 'c')}},
	    {9, 40, {std::string("\x27\x01\x00\x00\x21", 5), std::string(123, 'p'), "", "xyz"}},
	    {18, 50, {std::string(255, 's'), std::string(2, 't')}},
	    {9, 0x1000000 + 100, {std::string("\x27\x01\x00\x00\x00", 5), std::string(256, 'e')}},
	    {8, 0x1000000 + 120, {std::string(1, 'x')}},
	};
	std::string tags_out;
	CollectingSession tags(false), gathered(false), chunked(true, 7);
	for (const auto &m : messages) {
		SCOPED_TRACE(m.ts);
		std::string body;
		std::vector<struct iovec> iov;
		for (const std::string &piece : m.pieces) {
			body += piece;
			iov.push_back({(void *)piece.data(), piece.size()});
		}
		const std::string tag = flv_tag(m.type, m.ts, body);
		ASSERT_EQ(RTMP_Write(&tags.r, tag.data(), (int)tag.size(), 0), (int)tag.size());
		r.m_streams[0].id = 1;
		for (RTMPSession *s : {&r, &gathered.r, &chunked.r})
			ASSERT_EQ(RTMP_WriteMessage(s, (uint8_t)m.type, m.ts, iov.data(),
						    (int)iov.size(), 0),
				  (int)body.size());
		std::string after;
		for (const std::string &piece : m.pieces)
			after += piece;
		EXPECT_EQ(after, body);
	}
	EXPECT_EQ(take(), tags.out);
	EXPECT_EQ(gathered.out, tags.out);
	EXPECT_EQ(chunked.out, tags.out);
	EXPECT_GT(chunked.calls, (int)tags.out.size() / 7);
}

TEST_F(RTMPChunk, MessageFromPiecesRefused)
{
	CollectingSession s(true, 0);
	const std::string data(10, 'd');
	struct iovec iov[RTMP_MAX_PIECES + 1];
	for (auto &v : iov)
		v = {(void *)data.data(), data.size()};
	EXPECT_EQ(RTMP_WriteMessage(&s.r, 9, 0, iov, RTMP_MAX_PIECES + 1, 0), -1);
	EXPECT_EQ(RTMP_WriteMessage(&s.r, 9, 0, iov, 1, RTMP_MAX_STREAMS), -1);
	EXPECT_EQ(s.calls, 0);
	/* a send taking nothing fails the message and leaves the session open */
	EXPECT_EQ(RTMP_WriteMessage(&s.r, 9, 0, iov, 1, 0), -1);
	EXPECT_EQ(s.calls, 1);
	EXPECT_TRUE(s.out.empty());
}

TEST_F(RTMPChunk, ChunkStreamIds64And320)
{
	for (int csid : {63, 64, 319, 320, 65599}) {
		SCOPED_TRACE(csid);
		const std::string body(200, 'x');
		RTMPPacket p = make_packet(csid, RTMP_PACKET_SIZE_LARGE, 9, 7, body);
		ASSERT_TRUE(RTMP_SendPacket(&r, &p, false));
		RTMPPacket_Release(&p);
		const std::string out = take();
		EXPECT_EQ(out, message(csid, 7, 9, body));
		if (csid == 64) {
			EXPECT_EQ(out.substr(0, 2), bytes({0x00, 0x00}));
		}
		if (csid == 320) {
			EXPECT_EQ(out.substr(0, 3), bytes({0x01, 0x00, 0x01}));
		}

		/* and back in */
		send(out);
		RTMPPacket in = {};
		ASSERT_TRUE(RTMP_ReadPacket(&r, &in));
		ASSERT_TRUE(RTMP_ReadPacket(&r, &in));
		EXPECT_EQ(in.m_nChannel, csid);
		ASSERT_EQ(in.m_nBytesRead, 200u);
		EXPECT_EQ(std::string(in.m_body, 200), body);
		RTMPPacket_Release(&in);
	}
}

TEST_F(RTMPChunk, InboundMessageCompleteOnThirdRead)
{
	const std::string body = command_body(300);
	send(message(3, 1000, 0x14, body));

	RTMPPacket p = {};
	for (uint32_t expect : {128u, 256u}) {
		ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
		EXPECT_EQ(p.m_body, nullptr);
		EXPECT_EQ(p.m_nBytesRead, expect);
	}
	ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
	ASSERT_NE(p.m_body, nullptr);
	EXPECT_EQ(p.m_nBytesRead, p.m_nBodySize);
	EXPECT_EQ(std::string(p.m_body, 300), body);
	EXPECT_EQ(p.m_nTimeStamp, 1000u);
	EXPECT_EQ(p.m_packetType, 0x14);
	RTMPPacket_Release(&p);

	/* A type-2 message on the same channel adds its delta. */
	send(basic_header(2, 3) + be24(50) + std::string(128, 'y') + basic_header(3, 3) +
	     std::string(128, 'y') + basic_header(3, 3) + std::string(44, 'y'));
	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
	ASSERT_NE(p.m_body, nullptr);
	EXPECT_EQ(p.m_nTimeStamp, 1050u);
	RTMPPacket_Release(&p);
}

/* Before publishing only commands come, and they are small: a message over
 * the limit is refused from its header and the session closes; once the
 * stream has started the header's size is taken as it is. */
TEST_F(RTMPChunk, MessagesBeforePublishingAreBounded)
{
	const struct {
		uint32_t size;
		bool started;
		bool taken;
	} cases[] = {{RTMP_MAX_SETUP_MESSAGE, false, true},
		     {RTMP_MAX_SETUP_MESSAGE + 1, false, false},
		     {RTMP_MAX_SETUP_MESSAGE + 1, true, true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		SCOPED_TRACE(c.started);
		rtmp_peer_fixture f;
		f.r.m_bStreamStarted = c.started;
		rtmp_log_capture log;
		const std::string bytes = message(3, 0, 0x14, command_body(c.size));
		std::thread writer([&] { f.send(bytes); });
		RTMPPacket p = {};
		bool ok = true;
		while (ok && !(p.m_body && p.m_nBytesRead == p.m_nBodySize))
			ok = RTMP_ReadPacket(&f.r, &p);
		writer.join();
		EXPECT_EQ(ok, c.taken);
		EXPECT_EQ(RTMP_IsOpen(&f.r), c.taken);
		if (c.taken)
			EXPECT_EQ(p.m_nBodySize, c.size);
		else
			EXPECT_TRUE(log.contains("message of 65537 bytes before publishing"));
		RTMPPacket_Release(&p);
	}
}

TEST_F(RTMPChunk, NewHeaderDropsPartialMessage)
{
	rtmp_log_capture log;
	/* 100 of 300 bytes, then a type-1 header announcing 1000 bytes on the
	 * same channel: the old body of 300 must not take the new message. */
	std::string partial = message(5, 0, 9, std::string(300, 'p')).substr(0, 12 + 100);
	r.m_nInChunkSize = 100;
	send(partial);
	RTMPPacket p = {};
	ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
	EXPECT_EQ(p.m_body, nullptr);

	const std::string big(1000, 'n');
	r.m_nInChunkSize = 1000;
	send(basic_header(1, 5) + be24(10) + be24(1000) + bytes({9}) + big);
	ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
	ASSERT_NE(p.m_body, nullptr);
	EXPECT_EQ(p.m_nBodySize, 1000u);
	EXPECT_EQ(std::string(p.m_body, 1000), big);
	RTMPPacket_Release(&p);

	/* The same with a type-0 header. */
	r.m_nInChunkSize = 100;
	send(message(6, 0, 9, std::string(300, 'q')).substr(0, 12 + 100));
	ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
	r.m_nInChunkSize = 1000;
	send(message(6, 0, 8, big, 1000));
	ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
	ASSERT_NE(p.m_body, nullptr);
	EXPECT_EQ(std::string(p.m_body, 1000), big);
	RTMPPacket_Release(&p);
}

/* A body takes room as its chunks arrive, doubling up to the message's size,
 * never the size its header declares: m_nHeldIn counts what partial messages
 * hold (with their headroom) until they complete, are replaced or the
 * session closes. */
TEST_F(RTMPChunk, InboundBodiesGrowWithTheirChunks)
{
	const uint32_t head = RTMP_MAX_HEADER_SIZE;
	r.m_bStreamStarted = true; /* no set-up limit: 16 MiB may be declared */
	std::string chunks = basic_header(0, 3) + be24(0) + be24(0xffffff) + bytes({9, 0, 0, 0, 0});
	for (int i = 0; i < 4; i++)
		chunks += (i ? basic_header(3, 3) : std::string()) + std::string(128, 'b');
	send(chunks);
	RTMPPacket p = {};
	for (uint32_t held : {128 + head, 256 + head, 512 + head, 512 + head}) {
		ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
		EXPECT_EQ(p.m_body, nullptr);
		EXPECT_EQ(r.m_nHeldIn, held);
	}

	/* a partial one on another stream, then a new message replaces the
	 * first: only the new partial one is held */
	send(message(4, 0, 9, std::string(300, 'c')).substr(0, 12 + 128));
	ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
	EXPECT_EQ(r.m_nHeldIn, 512 + head + 128 + head);
	send(message(3, 0, 8, std::string(100, 'd')));
	ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
	ASSERT_NE(p.m_body, nullptr);
	EXPECT_EQ(std::string(p.m_body, 100), std::string(100, 'd'));
	RTMPPacket_Release(&p);
	EXPECT_EQ(r.m_nHeldIn, 128 + head);

	/* the rest of the second one completes it */
	send(basic_header(3, 4) + std::string(128, 'c') + basic_header(3, 4) +
	     std::string(44, 'c'));
	for (uint32_t held : {256 + head, 0u}) {
		ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
		EXPECT_EQ(r.m_nHeldIn, held);
	}
	ASSERT_NE(p.m_body, nullptr);
	EXPECT_EQ(std::string(p.m_body, 300), std::string(300, 'c'));
	RTMPPacket_Release(&p);

	send(message(5, 0, 9, std::string(1000, 'e')).substr(0, 12 + 128));
	ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
	EXPECT_EQ(r.m_nHeldIn, 128 + head);
	RTMP_CloseSession(&r);
	EXPECT_EQ(r.m_nHeldIn, 0u);
}

TEST_F(RTMPChunk, ControlMessages)
{
	rtmp_log_capture log;
	const struct {
		const char *what;
		std::string msg;
	} in[] = {
	    {"chunk size", message(2, 0, 1, be32(4096))},
	    {"window size", message(2, 0, 5, be32(5000000))},
	    {"peer bandwidth", message(2, 0, 6, be32(3000000) + bytes({2}))},
	    {"ping", message(2, 0, 4, bytes({0, 6}) + be32(0x12345678))},
	    {"stream begin", message(2, 0, 4, bytes({0, 0}) + be32(1))},
	    {"swf verification", message(2, 0, 4, bytes({0, 26, 1}))},
	    {"unknown", message(2, 0, 0x30, "??")},
	};
	for (const auto &m : in) {
		SCOPED_TRACE(m.what);
		send(m.msg);
		RTMPPacket p = {};
		ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
		EXPECT_EQ(RTMP_ClientPacket(&r, &p), 0);
		RTMPPacket_Release(&p);
	}
	EXPECT_EQ(r.m_nInChunkSize, 4096);
	EXPECT_EQ(r.m_nPeerBandwidth, 3000000);
	EXPECT_TRUE(log.contains("HandleChangeChunkSize, received: chunk size change to 4096"));
	EXPECT_TRUE(log.contains("HandleServerBW: server BW = 5000000"));
	EXPECT_TRUE(log.contains("HandleClientBW: client BW = 3000000 2"));
	EXPECT_TRUE(log.contains("HandleCtrl, Ping 305419896"));
	EXPECT_TRUE(log.contains("HandleCtrl, Stream Begin 1"));
	EXPECT_TRUE(log.contains("HandleCtrl: Ignoring SWFVerification request, use --swfVfy!",
				 RTMP_LOGERROR));
	EXPECT_TRUE(log.contains("RTMP_ClientPacket, unknown packet type received: 0x30"));

	/* The ping was answered with event 7 and the same value; the SWF
	 * request got nothing. */
	EXPECT_EQ(take(), basic_header(1, 2) + be24(0) + be24(6) + bytes({4}) + bytes({0, 7}) +
			      be32(0x12345678));

	/* Media and commands as the dispatcher classifies them. */
	const struct {
		int type;
		int result;
	} kinds[] = {{8, 1}, {9, 1}, {0x16, 1}, {0x14, 0}, {0x12, 0}, {0x0f, 0}};
	for (const auto &k : kinds) {
		send(message(5, 0, k.type, amf_str("onStatus") + amf_num(0)));
		RTMPPacket p = {};
		ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
		EXPECT_EQ(RTMP_ClientPacket(&r, &p), k.result) << k.type;
		RTMPPacket_Release(&p);
	}
}

TEST_F(RTMPChunk, InvalidChunkSizeClosesTheSession)
{
	for (uint32_t size : {0u, 0x80000000u, 0xffffffffu}) {
		SCOPED_TRACE(size);
		rtmp_log_capture log;
		rtmp_peer_fixture f;
		f.send(message(2, 0, 1, be32(size)));
		RTMPPacket p = {};
		ASSERT_TRUE(RTMP_ReadPacket(&f.r, &p));
		RTMP_ClientPacket(&f.r, &p);
		RTMPPacket_Release(&p);
		EXPECT_FALSE(RTMP_IsOpen(&f.r));
		EXPECT_EQ(f.r.m_nInChunkSize, 128);
		EXPECT_TRUE(log.contains("invalid chunk size", RTMP_LOGERROR));
	}
}

TEST_F(RTMPChunk, AcknowledgementAtATenthOfPeerBandwidth)
{
	r.m_bSendAcks = true;
	const std::string body(4000, 'm');
	std::thread writer([&] {
		send(message(2, 0, 1, be32(65536)));
		for (int i = 0; i < 70; i++)
			send(message(5, (uint32_t)i, 9, body, 65536));
	});

	RTMPPacket p = {};
	std::string acks;
	int32_t before = 0, reached = 0;
	for (int i = 0; i < 71 && acks.empty(); i++) {
		before = r.m_nBytesIn;
		ASSERT_TRUE(RTMP_ReadPacket(&r, &p));
		if (i == 0)
			RTMP_ClientPacket(&r, &p);
		RTMPPacket_Release(&p);
		reached = r.m_nBytesIn;
		acks = take();
	}
	const int32_t acked_field = r.m_nBytesInAcked;
	/* the writer may still be sending: closing ends its sends */
	RTMP_CloseSession(&r);
	writer.join();

	ASSERT_EQ(acks.size(), 12u);
	EXPECT_EQ(acks.substr(0, 8), basic_header(1, 2) + be24(0) + be24(4) + bytes({3}));
	const uint32_t acked = AMF_GetInt32(acks.data() + 8);
	EXPECT_LE(before, 250000);
	EXPECT_GT((int32_t)acked, 250000);
	EXPECT_LE((int32_t)acked, reached);
	EXPECT_EQ(acked_field, (int32_t)acked);
}

TEST_F(RTMPChunk, PeerCloseAndTruncatedInput)
{
	rtmp_log_capture log;
	send(message(3, 0, 0x14, std::string(300, 'x')).substr(0, 60));
	shutdown(peer, SHUT_WR);
	RTMPPacket p = {};
	EXPECT_FALSE(RTMP_ReadPacket(&r, &p));
	EXPECT_EQ(p.m_body, nullptr);
	EXPECT_FALSE(RTMP_IsOpen(&r));
	EXPECT_TRUE(log.contains("RTMPSockBuf_Fill, remote host closed connection"));
	EXPECT_TRUE(log.contains("RTMP_ReadPacket, failed to read RTMP packet body. len: 300"));

	/* A closed session reads nothing and frees nothing twice. */
	EXPECT_FALSE(RTMP_ReadPacket(&r, &p));
}

int send_hook_calls;
int refusing_hook(RTMPSockBuf *, const char *, int, void *param)
{
	send_hook_calls++;
	if (*(int *)param < 0)
		errno = EPIPE;
	return *(int *)param;
}

TEST_F(RTMPChunk, CustomSendHook)
{
	int answer = 0;
	send_hook_calls = 0;
	r.m_bCustomSend = true;
	r.m_pfnCustomSend = refusing_hook;
	r.m_pCustomSendParam = &answer;

	const std::string tag = flv_tag(9, 0, "abc");
	EXPECT_EQ(RTMP_Write(&r, tag.data(), (int)tag.size(), 0), -1);
	EXPECT_EQ(send_hook_calls, 1);
	EXPECT_TRUE(RTMP_IsOpen(&r)) << "a hook taking nothing fails the write only";
	EXPECT_EQ(take(), "");

	rtmp_log_capture log;
	answer = -1;
	EXPECT_EQ(RTMP_Write(&r, tag.data(), (int)tag.size(), 0), -1);
	EXPECT_FALSE(RTMP_IsOpen(&r));
	EXPECT_EQ(r.m_nLastError, 10054);
	EXPECT_TRUE(log.contains("WriteN, RTMP send error 10054 (15 bytes)"));
	EXPECT_FALSE(r.m_bCustomSend) << "close clears the hook";
}

TEST_F(RTMPChunk, SendToAClosedPeerRaisesNoSignal)
{
	close(peer);
	peer = -1;
	const std::string tag = flv_tag(9, 0, std::string(100, 'z'));
	EXPECT_EQ(RTMP_Write(&r, tag.data(), (int)tag.size(), 0), -1);
	EXPECT_EQ(r.m_nLastError, 10054);
}

/* A read of a message the peer never finishes and a send to a peer that
 * takes nothing, each held in a socket wait on a thread of its own: the
 * wait limit ends them, where the socket's own 30 s time-outs would
 * restart or never end. */
TEST_F(RTMPChunk, WaitLimitEndsBlockedReadsAndSends)
{
	enum class End { cancel, stall_after_wake, deadline_after_wake };
	const struct {
		const char *what;
		bool sending;
		End how;
		int error;
	} cases[] = {
	    {"read, cancelled", false, End::cancel, 0},
	    {"send, cancelled", true, End::cancel, ECANCELED},
	    {"read, stalled after the wake", false, End::stall_after_wake, 0},
	    {"send, stalled after the wake", true, End::stall_after_wake, ETIMEDOUT},
	    {"send, deadline set with the wake", true, End::deadline_after_wake, ETIMEDOUT},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		rtmp_peer_fixture f;
		const timeval tv = {30, 0};
		setsockopt(f.r.m_sb.sb_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
		setsockopt(f.r.m_sb.sb_socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
		const int cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		RTMPWaitLimit limit = {cancel_fd, 0, wake_fd,
				       c.how == End::stall_after_wake ? 200 : 0};
		f.r.m_sb.sb_limit = &limit;

		const std::string data(1 << 20, 'x');
		if (!c.sending)
			/* the first byte of a chunk header, then nothing */
			f.send(bytes({0x03}));
		auto blocked = std::async(std::launch::async, [&] {
			if (!c.sending) {
				RTMPPacket p = {};
				const bool read = RTMP_ReadPacket(&f.r, &p);
				RTMPPacket_Release(&p);
				return std::make_pair(read ? 0 : -1, errno);
			}
			const int sent =
			    RTMPSockBuf_Write(&f.r.m_sb, data.data(), (int)data.size());
			const int error = errno;
			/* a send the peer made room for takes what fits: try again */
			if (sent >= 0)
				return std::make_pair(
				    RTMPSockBuf_Write(&f.r.m_sb, data.data(), (int)data.size()),
				    errno);
			return std::make_pair(sent, error);
		});
		/* still waiting: nothing ends it by itself */
		EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(300)),
			  std::future_status::timeout);

		const uint64_t one = 1;
		if (c.how == End::deadline_after_wake)
			__atomic_store_n(&limit.deadline_ns, os_gettime_ns() + 100000000ULL,
					 __ATOMIC_RELEASE);
		EXPECT_EQ(write(c.how == End::cancel ? cancel_fd : wake_fd, &one, sizeof(one)),
			  (ssize_t)sizeof(one));
		ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
		const auto [result, error] = blocked.get();
		EXPECT_EQ(result, -1);
		/* a failed read logs, which may change errno */
		if (c.sending) {
			EXPECT_EQ(error, c.error);
		}
		f.r.m_sb.sb_limit = nullptr;
		close(cancel_fd);
		close(wake_fd);
	}
}

/* A peer that drips a message a byte every 20 ms keeps each socket wait
 * short, so neither the socket's 30 s time-out nor a woken wait's hurry
 * bound ends the read: the step bound does, at its deadline, or hurry_ms
 * after the wake, long before the message is whole. */
TEST_F(RTMPChunk, StepBoundEndsAReadThatAPeerDrips)
{
	for (const bool woken : {false, true}) {
		SCOPED_TRACE(woken ? "woken" : "deadline");
		rtmp_peer_fixture f;
		const timeval tv = {30, 0};
		setsockopt(f.r.m_sb.sb_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
		const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		RTMPWaitLimit limit = {-1, 0, wake_fd, 100, 0};
		f.r.m_sb.sb_limit = &limit;

		const std::string msg = message(3, 0, 0x14, std::string(400, '\x05'));
		std::atomic_bool reading_done{false};
		std::atomic_size_t dripped{0};
		std::thread peer([&] {
			for (char c : msg) {
				if (reading_done)
					break;
				if (::send(f.peer, &c, 1, MSG_NOSIGNAL) != 1)
					break;
				dripped++;
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			}
		});
		/* 30 s ahead: only the wake ends the step in that case */
		limit.step_deadline_ns = os_gettime_ns() + (woken ? 30000000000ULL : 200000000ULL);
		auto reading = std::async(std::launch::async, [&] {
			RTMPPacket p = {};
			const bool read = RTMP_ReadPacket(&f.r, &p);
			const int error = errno;
			RTMPPacket_Release(&p);
			return std::make_pair(read, error);
		});
		if (woken) {
			/* still reading: the bytes keep coming */
			EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(300)),
				  std::future_status::timeout);
			const uint64_t one = 1;
			EXPECT_EQ(write(wake_fd, &one, sizeof(one)), (ssize_t)sizeof(one));
		}
		ASSERT_EQ(reading.wait_for(std::chrono::seconds(20)), std::future_status::ready);
		const auto [read, error] = reading.get();
		const size_t at_end = dripped;
		reading_done = true;
		peer.join();
		EXPECT_FALSE(read);
		EXPECT_EQ(error, ETIMEDOUT);
		/* ended by the bound, not by the message's end */
		EXPECT_LT(at_end, msg.size());
		f.r.m_sb.sb_limit = nullptr;
		close(wake_fd);
	}
}

} // namespace
