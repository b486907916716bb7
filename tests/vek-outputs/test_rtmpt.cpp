/* The HTTP tunnel of rtmpt URLs against the tests' own tunnel server
 * (rtmpt_server.py) playing scripted answers, and the response parser on
 * its own. */

#include "rtmp-servers.hpp"
#include "rtmp-test-util.hpp"
#include "rtmp-internal.h"

#include <gtest/gtest.h>

namespace
{

using namespace rtmp_servers;

// Builds the line the tunnel server reports for one request. The result is compared as text, so
// spacing and key order must match the server's output exactly.
std::string request(const std::string &line, int length)
{
	return "{\"request\": \"" + line + " HTTP/1.1\", \"length\": " + std::to_string(length) +
	       "}";
}

TEST(RTMPTunnel, ScriptedAnswers)
{
	/* open: sequence 1, no session path, one byte; then the handshake's
	 * send with sequence 0 and the path; its answer holds only the polling
	 * byte, so the read asks with "idle" (the server then hangs up) */
	const std::vector<std::string> opened = {request("POST /open/1", 1),
						 request("POST /send/tunnel1/0", 1537),
						 request("POST /idle/tunnel1/1", 1)};
	// The 1537 bytes of the first send are the handshake's version byte plus a 1536-byte block. An
	// answer to the open request without a usable length ends the attempt there, so those rows
	// expect no send. A null debug_line skips the log check.
	const struct {
		const char *mode;
		std::vector<std::string> requests;
		const char *debug_line;
	} cases[] = {
	    {"poll-only", opened, nullptr},
	    {"content-case", opened, nullptr},
	    {"no-length",
	     {request("POST /open/1", 1)},
	     "RTMP_Connect1, Could not connect for handshake"},
	    {"zero-length",
	     {request("POST /open/1", 1)},
	     "RTMP_Connect1, Could not connect for handshake"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.mode);
		python_server server;
		ASSERT_TRUE(server.start("rtmpt_server.py", {c.mode}));
		rtmp_log_capture log;
		const int saved = RTMP_LogGetThreshold();
		// Lets the expected failure line through to the capture. The threshold is not tied to a
		// session, so the saved value is put back once this one is done.
		RTMP_LogSetThreshold(RTMP_LOGALL);

		RTMPSession r;
		RTMP_InitSession(&r);
		const std::string url =
		    "rtmpt://127.0.0.1:" + std::to_string(server.port) + "/live";
		ASSERT_TRUE(RTMP_ApplyURL(&r, url.c_str()));
		RTMP_EnablePublishing(&r);
		RTMP_AddPublishStream(&r, "key");
		r.m_nRecvTimeoutSec = 10;
		// Connecting fails in these four modes, and the failure itself must already have closed
		// the socket and cleared the client id, before the explicit close below.
		EXPECT_FALSE(RTMP_Connect(&r, nullptr));
		EXPECT_FALSE(RTMP_IsOpen(&r));
		EXPECT_EQ(r.m_clientId.str, nullptr);
		RTMP_CloseSession(&r);
		RTMP_TLS_FreeContext(&r);
		RTMP_LogSetThreshold(saved);

		// Whole lists are compared, so an extra, missing or reordered request fails the case.
		EXPECT_EQ(server.lines(), c.requests);
		if (c.debug_line)
			EXPECT_TRUE(log.contains(c.debug_line)) << log.all();
	}
}

TEST(RTMPTunnel, ResponseHeaders)
{
	// Without the closing blank line the answer is incomplete and more bytes are needed. A status
	// other than 200, or a length that is missing, zero, negative or too large for an int, makes
	// it invalid.
	const struct {
		std::string text;
		// header_len runs through the blank line: 17 bytes of status line, 19 for "Content-Length:
		// 5" and 2 for the empty line make 38. body_len is the announced length, so the second row
		// gives 7 although no body byte has arrived.
		int result, header_len, body_len;
	} cases[] = {
	    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", 0, 38, 5},
	    {"HTTP/1.1 200 OK\r\ncontent-LENGTH:7\r\n\r\n", 0, 37, 7},
	    {"HTTP/1.1 200 OK\r\nX-Content-Length: 3\r\n\r\n", 0, 40, 3},
	    {"HTTP/1.1 200", RTMPT_INCOMPLETE, 0, 0},
	    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", RTMPT_INCOMPLETE, 0, 0},
	    {"HTTP/1.1 404 Not Found\r\n\r\n", RTMPT_INVALID, 0, 0},
	    {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", RTMPT_INVALID, 0, 0},
	    {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", RTMPT_INVALID, 0, 0},
	    {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n", RTMPT_INVALID, 0, 0},
	    {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\n", RTMPT_INVALID, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		int header_len = 0, body_len = 0;
		EXPECT_EQ(
		    RTMPT_ParseResponse(c.text.data(), (int)c.text.size(), &header_len, &body_len),
		    c.result);
		if (c.result == 0) {
			EXPECT_EQ(header_len, c.header_len);
			EXPECT_EQ(body_len, c.body_len);
		}
	}
}

} // namespace
