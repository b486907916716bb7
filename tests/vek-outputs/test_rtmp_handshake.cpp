/*
 * Checks the bytes a session puts on the wire while it opens a connection: the handshake blocks,
 * the connect command after them and the HTTP request that opens a tunnel. Most tests play the
 * server by hand on the fixture's peer socket, using a thread where the session blocks until it
 * gets an answer. Such a thread is joined before the test reads what it captured. The encrypted
 * case uses a real listening socket instead.
 */
#include "rtmp-peer.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <thread>

namespace
{

class RTMPHandshake : public ::testing::Test, public rtmp_peer_fixture
{
};

TEST_F(RTMPHandshake, BlocksAndWarnings)
{
	const struct {
		char s0;
		bool echo;
		const char *warning;
	} cases[] = {
	    {3, true, nullptr},
	    {6, true, "HandShake: Type mismatch: client sent 3, server answered 6"},
	    {3, false, "HandShake: client signature does not match!"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.s0);
		rtmp_log_capture log;
		// Each case needs a new connection, since a handshake uses up the one it runs on; the
		// test's own fixture members are not used here.
		rtmp_peer_fixture f;
		std::string c0c1, c2, s1;
		std::thread server([&] {
			// One byte of C0 and 1536 of C1.
			c0c1 = f.read_exact(1537);
			// The value changes from byte to byte, so a C2 shifted by a few bytes would not
			// compare equal. It wraps at 256: i = 37 gives 259, stored as 3.
			for (int i = 0; i < 1536; i++)
				s1 += (char)(i * 7);
			f.send(std::string(1, c.s0) + s1);
			c2 = f.read_exact(1536);
			// A correct S2 is C1 sent back, so the leading C0 byte is dropped.
			f.send(c.echo ? c0c1.substr(1) : std::string(1536, 'w'));
		});
		// A wrong type or signature only warns; the handshake is expected to succeed in all three
		// cases.
		EXPECT_TRUE(HandShake(&f.r));
		server.join();

		ASSERT_EQ(c0c1.size(), 1537u);
		EXPECT_EQ(c0c1[0], 3);
		// With C0 at index 0, C1's time field takes indexes 1 to 4, this field 5 to 8, and the
		// filler starts at 9.
		EXPECT_EQ(c0c1.substr(5, 4), std::string(4, '\0')) << "no client version";
		// Each group of four is one little-endian value. Two zero high bytes and a clear top bit
		// in the second byte leave at most 0x7fff, or 32767.
		for (size_t i = 9; i < 1537; i += 4) {
			EXPECT_EQ(c0c1[i + 2], 0);
			EXPECT_EQ(c0c1[i + 3] & 0xff, 0) << "filler values stay below 32768";
			EXPECT_EQ(c0c1[i + 1] & 0x80, 0);
		}
		EXPECT_EQ(c2, s1) << "C2 is S1 sent back";
		if (c.warning) {
			EXPECT_TRUE(log.contains(c.warning, RTMP_LOGWARNING)) << log.all();
		} else {
			EXPECT_FALSE(log.contains("", RTMP_LOGWARNING)) << log.all();
		}
		EXPECT_TRUE(log.contains("HandShake: Handshaking finished...."));
	}
}

TEST_F(RTMPHandshake, ShortAnswerFails)
{
	rtmp_log_capture log;
	std::thread server([this] {
		read_exact(1537);
		// S0 and 100 of the 1536 bytes of S1. Shutting down the write side then gives the session
		// an end of stream, so its read fails instead of waiting for the rest.
		send(bytes({3}) + std::string(100, 's'));
		shutdown(peer, SHUT_WR);
	});
	EXPECT_FALSE(HandShake(&r));
	server.join();
	EXPECT_FALSE(RTMP_IsOpen(&r));
}

/* The connect command as a publisher sends it after the handshake. */
char *add_go_away(char **cursor, char *end)
{
	// The caller's cursor is moved as well as returned, so the next property is written right
	// behind this one.
	static const AMFText name = AMF_TEXT("supportsGoAway");
	*cursor = AMF_PutNamedBoolean(*cursor, end, &name, 1);
	return *cursor;
}

TEST_F(RTMPHandshake, ConnectCommandAfterHandshake)
{
	const char *url = "rtmp://127.0.0.1/live/app";
	ASSERT_TRUE(RTMP_ApplyURL(&r, url));
	RTMP_EnablePublishing(&r);
	RTMP_AddPublishStream(&r, "key");
	r.m_nOutChunkSize = 4096;
	r.m_flashVer = AMF_TEXT("FMLE/3.0 (compatible; FMSc/1.0)");
	r.m_swfUrl = r.m_tcUrl;
	r.m_pfnConnectExtras = add_go_away;

	std::string after;
	std::thread server([&] {
		std::string c = read_exact(1537);
		send(bytes({3}) + std::string(1536, 's'));
		read_exact(1536);
		send(c.substr(1));
	});
	ASSERT_TRUE(RTMP_Connect1(&r, nullptr));
	server.join();

	const std::string out = take();
	// The announcement has to come first: at the protocol's default of 128 a longer connect would
	// be split by further chunk headers, and the check for 12 + size bytes would fail.
	const std::string chunk_size = message(2, 0, 1, be32(4096));
	ASSERT_EQ(out.substr(0, chunk_size.size()), chunk_size);

	/* connect on chunk stream 3, cut at the announced 4096 */
	const std::string cmd = out.substr(chunk_size.size());
	ASSERT_GT(cmd.size(), 12u);
	EXPECT_EQ(cmd.substr(0, 1), basic_header(0, 3));
	// The 12 header bytes are 1 basic header, 3 of time, 3 of length from offset 4, the type at 7
	// and 4 of stream id.
	EXPECT_EQ((uint8_t)cmd[7], 0x14);
	const uint32_t size = AMF_GetInt24(cmd.data() + 4);
	ASSERT_EQ(cmd.size(), 12 + size);

	AMFObject obj;
	ASSERT_EQ(AMF_DecodeObject(&obj, cmd.data() + 12, (int)size, 0), (int)size);
	ASSERT_EQ(obj.count, 3);
	EXPECT_EQ(str_of(obj.props[0].value.text), "connect");
	EXPECT_EQ(obj.props[1].value.number, 1.0);
	const AMFObject &o = obj.props[2].value.object;
	// The extra property lands between type and flashVer, which fixes where the hook is called.
	const char *names[] = {"app", "type", "supportsGoAway", "flashVer", "swfUrl", "tcUrl"};
	ASSERT_EQ(o.count, 6);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(str_of(o.props[i].name), names[i]);
	EXPECT_EQ(str_of(o.props[0].value.text), "live/app");
	EXPECT_EQ(str_of(o.props[1].value.text), "nonprivate");
	EXPECT_EQ(o.props[2].type, AMF_BOOLEAN);
	EXPECT_EQ(str_of(o.props[5].value.text), url);
	AMF_FreeObject(&obj);

	// The server thread sent no result, so connect is still pending.
	ASSERT_EQ(r.m_nNumCalls, 1);
	EXPECT_STREQ(r.m_pMethodCalls[0].name.str, "connect");
	EXPECT_EQ(r.m_pMethodCalls[0].num, 1);
}

TEST_F(RTMPHandshake, TunnelOpenRequest)
{
	rtmp_log_capture log;
	ASSERT_TRUE(RTMP_ApplyURL(&r, "rtmpt://127.0.0.1/app"));
	/* an answer without a length header: the open fails at once */
	send("HTTP/1.1 200 OK\r\nServer: test\r\n\r\n");
	EXPECT_FALSE(RTMP_Connect1(&r, nullptr));
	EXPECT_TRUE(log.contains("RTMP_Connect1, Could not connect for handshake"));
	EXPECT_FALSE(RTMP_IsOpen(&r));
	// The URL names no port, so Host shows 80. The one-byte body is a zero, added as a character
	// because a string literal would end at it.
	EXPECT_EQ(take(), std::string("POST /open/1 HTTP/1.1\r\nHost: 127.0.0.1:80\r\nAccept: "
				      "*/*\r\nUser-Agent: Shockwave Flash\r\nConnection: "
				      "Keep-Alive\r\nCache-Control: no-cache\r\nContent-type: "
				      "application/x-fcs\r\nContent-length: 1\r\n\r\n") +
			      '\0');
}

TEST(RTMPConnect, EncryptedRefusedAfterTcpConnect)
{
	rtmp_log_capture log;
	int lsock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(lsock, 0);
	sockaddr_in sa = {};
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(lsock, (sockaddr *)&sa, sizeof(sa)), 0);
	// The kernel completes connections to a listening socket by itself, so the connect succeeds
	// although accept() is called only at the end.
	ASSERT_EQ(listen(lsock, 1), 0);
	// The socket was bound to port 0, so the port the system picked has to be read back for the
	// URL.
	socklen_t len = sizeof(sa);
	getsockname(lsock, (sockaddr *)&sa, &len);

	const std::string url = "rtmpe://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/app";
	RTMPSession r;
	RTMP_InitSession(&r);
	ASSERT_TRUE(RTMP_ApplyURL(&r, url.c_str()));
	RTMP_EnablePublishing(&r);
	EXPECT_FALSE(RTMP_Connect(&r, nullptr));
	EXPECT_TRUE(log.contains("HandShake: encrypted RTMP is not supported", RTMP_LOGERROR));
	EXPECT_TRUE(log.contains("RTMP_Connect1, handshake failed.", RTMP_LOGERROR));
	EXPECT_FALSE(RTMP_IsOpen(&r));

	/* The TCP connection was made, then closed without a byte. */
	int conn = accept(lsock, nullptr, nullptr);
	ASSERT_GE(conn, 0);
	char c;
	EXPECT_EQ(recv(conn, &c, 1, 0), 0);
	close(conn);
	close(lsock);
	RTMP_TLS_FreeContext(&r);
}

} // namespace
