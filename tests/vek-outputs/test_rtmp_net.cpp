/*
 * Connects sessions to real servers on the loopback, nginx directly or through a TLS tunnel, and
 * checks what a session holds and logs when an attempt fails. RTMP_Connect returns with the answer
 * to the connect command still unread. expect_connect_result therefore fetches it through
 * read_command, which also applies the control messages that arrive before it.
 */
#include "rtmp-servers.hpp"
#include "rtmp-test-util.hpp"

#include <gtest/gtest.h>

namespace
{

using namespace rtmp_servers;

/* A publisher session for the URL, set up as the stream output does. */
struct publisher {
	RTMPSession r;
	std::string url;

	explicit publisher(const std::string &u) : url(u)
	{
		RTMP_InitSession(&r);
		RTMP_ApplyURL(&r, url.c_str());
		RTMP_EnablePublishing(&r);
		RTMP_AddPublishStream(&r, "key");
		r.m_nOutChunkSize = 4096;
		r.m_bUseNagle = true;
		r.m_nRecvTimeoutSec = 10;
	}
	~publisher()
	{
		RTMP_CloseSession(&r);
		RTMP_TLS_FreeContext(&r);
	}
};

/* Reads messages, handling protocol control, until a command arrives;
 * returns its decoded values (freed by the caller). */
bool read_command(RTMPSession *r, AMFObject *obj, std::string *body_out)
{
	// The bound of 100 reads keeps a server that never sends a command from holding the test
	// forever.
	for (int i = 0; i < 100; i++) {
		RTMPPacket p = {};
		if (!RTMP_ReadPacket(r, &p))
			return false;
		// A read may return with only part of a message in; the rest comes with later reads.
		if (!p.m_body || p.m_nBytesRead != p.m_nBodySize)
			continue;
		if (p.m_packetType == RTMP_PACKET_TYPE_INVOKE) {
			// The body is copied before the packet is released, and decoding works on that copy,
			// which the caller holds next to obj.
			body_out->assign(p.m_body, p.m_nBodySize);
			RTMPPacket_Release(&p);
			return AMF_DecodeObject(obj, body_out->data(), (int)body_out->size(), 0) >
			       0;
		}
		// This is where the server's chunk size takes effect, which expect_connect_result checks
		// afterwards.
		RTMP_ClientPacket(r, &p);
		RTMPPacket_Release(&p);
	}
	return false;
}

std::string code_of(const AMFObject &obj)
{
	AMFObject info;
	// The values of a result are its name, the transaction number, a properties object and this
	// information object, so the index is 3. Inside it, code is looked up by name, with -1 as the
	// index.
	AMFProp_GetObject(AMF_FindProperty(&obj, nullptr, 3), &info);
	const AMFText code = AMF_TEXT("code");
	AMFText value;
	AMFProp_GetString(AMF_FindProperty(&info, &code, -1), &value);
	return str_of(value);
}

void expect_connect_result(RTMPSession *r)
{
	AMFObject obj;
	std::string body;
	// A failed ASSERT leaves only this function; the calling test goes on.
	ASSERT_TRUE(read_command(r, &obj, &body));
	AMFText method;
	AMFProp_GetString(AMF_FindProperty(&obj, nullptr, 0), &method);
	EXPECT_EQ(str_of(method), "_result");
	// connect is the session's first call, so its answer carries number 1.
	EXPECT_EQ(AMFProp_GetNumber(AMF_FindProperty(&obj, nullptr, 1)), 1.0);
	EXPECT_EQ(code_of(obj), "NetConnection.Connect.Success");
	AMF_FreeObject(&obj);
	EXPECT_EQ(r->m_nInChunkSize, 4000) << "the server's chunk size is followed";
}

TEST(RTMPNet, ConnectToNginx)
{
	nginx_rtmp nginx;
	ASSERT_TRUE(nginx.start(has_ipv6_loopback())) << nginx.error_log();

	publisher pub("rtmp://127.0.0.1:" + std::to_string(nginx.port) + "/live");
	ASSERT_TRUE(RTMP_Connect(&pub.r, nullptr));
	EXPECT_TRUE(RTMP_IsOpen(&pub.r));
	EXPECT_GE(pub.r.m_nConnectTimeMs, 0);
	EXPECT_TRUE(pub.r.m_bSendAcks);
	expect_connect_result(&pub.r);

	// The IPv4 half has run by now, so a machine without IPv6 reports a skip, not a failure.
	if (nginx.port6 < 0)
		GTEST_SKIP() << "no IPv6 loopback on this machine";
	publisher pub6("rtmp://[::1]:" + std::to_string(nginx.port6) + "/live");
	ASSERT_TRUE(RTMP_Connect(&pub6.r, nullptr));
	expect_connect_result(&pub6.r);
}

TEST(RTMPNet, RefusedPort)
{
	rtmp_log_capture log;
	const int port = free_port();
	publisher pub("rtmp://127.0.0.1:" + std::to_string(port) + "/live");
	EXPECT_FALSE(RTMP_Connect(&pub.r, nullptr));
	EXPECT_EQ(pub.r.m_nLastError, 10061);
	EXPECT_EQ(pub.r.m_sb.sb_socket, -1);
	EXPECT_TRUE(log.contains("127.0.0.1 is offline. Try a different server (ECONNREFUSED).",
				 RTMP_LOGERROR))
	    << log.all();
}

TEST(RTMPNet, BindToAnAddressNotOnTheMachine)
{
	rtmp_log_capture log;
	// A running server rules out a refused connection as the cause, so the failure must come from
	// the bind.
	nginx_rtmp nginx;
	ASSERT_TRUE(nginx.start());
	publisher pub("rtmp://127.0.0.1:" + std::to_string(nginx.port) + "/live");
	auto *a = (sockaddr_in *)&pub.r.m_bindAddr;
	a->sin_family = AF_INET;
	// The address is from a block reserved for documentation, so no interface should have it and
	// the bind fails with EADDRNOTAVAIL, code 10049.
	inet_pton(AF_INET, "192.0.2.1", &a->sin_addr);
	pub.r.m_nBindAddrLen = sizeof(sockaddr_in);

	EXPECT_FALSE(RTMP_Connect(&pub.r, nullptr));
	EXPECT_EQ(pub.r.m_nLastError, 10049);
	EXPECT_EQ(pub.r.m_sb.sb_socket, -1);
	EXPECT_TRUE(log.contains("RTMP_Connect0, failed to bind socket: ", RTMP_LOGERROR));
	EXPECT_EQ(pub.r.m_nBindAddrLen, 0) << "the close clears the bind address";
}

class RTMPSNet : public ::testing::Test
{
      protected:
	// The certificates are made once and shared by the suite, while each test gets its own nginx
	// and tunnel. The server certificate is made with testca, so otherca is a valid authority that
	// does not vouch for it.
	static void SetUpTestSuite()
	{
		certs = make_temp_dir("vek-certs");
		ASSERT_TRUE(make_ca(certs, "testca"));
		ASSERT_TRUE(make_ca(certs, "otherca"));
		ASSERT_TRUE(make_server_cert(certs, "testca"));
	}
	static void TearDownTestSuite() { remove_dir(certs); }

	void SetUp() override
	{
		// nginx goes first, as the tunnel needs its port to forward to.
		ASSERT_TRUE(nginx.start()) << nginx.error_log();
		ASSERT_TRUE(tunnel.start(certs, nginx.port));
	}
	// The variable belongs to the whole process and would otherwise carry over into later tests.
	void TearDown() override { unsetenv("SSL_CERT_FILE"); }

	std::string url() const
	{
		return "rtmps://localhost:" + std::to_string(tunnel.port) + "/live";
	}

	static std::string certs;
	nginx_rtmp nginx;
	stunnel_front tunnel;
};
std::string RTMPSNet::certs;

TEST_F(RTMPSNet, TestCASucceeds)
{
	// Has to be set before the publisher is built, because the certificates are loaded while the
	// session is being set up.
	setenv("SSL_CERT_FILE", (certs + "/testca.pem").c_str(), 1);
	publisher pub(url());
	ASSERT_TRUE(RTMP_Connect(&pub.r, nullptr));
	EXPECT_NE(pub.r.m_sb.sb_ssl, nullptr);
	expect_connect_result(&pub.r);
}

TEST_F(RTMPSNet, OtherCAFailsVerification)
{
	rtmp_log_capture log;
	// This file loads without trouble; the failure comes later, when the server's certificate is
	// verified against it.
	setenv("SSL_CERT_FILE", (certs + "/otherca.pem").c_str(), 1);
	publisher pub(url());
	EXPECT_FALSE(RTMP_Connect(&pub.r, nullptr));
	EXPECT_EQ(pub.r.m_nLastError, -0x2700);
	EXPECT_TRUE(log.contains("RTMP_Connect1, Cert verify failed: ", RTMP_LOGERROR))
	    << log.all();
	EXPECT_FALSE(RTMP_IsOpen(&pub.r));
}

TEST_F(RTMPSNet, UnreadableCAFile)
{
	rtmp_log_capture log;
	setenv("SSL_CERT_FILE", (certs + "/missing.pem").c_str(), 1);
	publisher pub(url());
	// Checked before the connect: the load error is logged during set-up, which carries on, and
	// the connect then fails with a code other than the one for a failed verification.
	EXPECT_TRUE(log.contains("RTMP_TLS_LoadCerts: Failed to load root certificate chains, "
				 "RTMPS connections will likely fail",
				 RTMP_LOGERROR));
	EXPECT_FALSE(RTMP_Connect(&pub.r, nullptr));
	EXPECT_EQ(pub.r.m_nLastError, -0x7680);
	EXPECT_TRUE(log.contains("RTMP_Connect1, TLS_Connect failed: -0x7680", RTMP_LOGERROR))
	    << log.all();
}

} // namespace
