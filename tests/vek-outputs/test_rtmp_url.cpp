/*
 * Checks session setup without a network: how a URL splits into protocol flags, host, port, app
 * and tcUrl, how a stream key becomes a playpath, and how the publish stream table and the release
 * calls behave. Two of the tests walk tables of inputs and expected results, with a new session or
 * output for each row. Sessions are initialised before use, except where a zeroed one is the
 * subject.
 */
#include "rtmp-test-util.hpp"
#include "rtmp-internal.h"

#include <gtest/gtest.h>

namespace
{

struct url_case {
	const char *url;
	// When false, the loop skips the comparison of protocol, host, app, tc_url and port, so their
	// values in that row have no effect.
	bool ok;
	int protocol;
	const char *host;
	const char *app;
	const char *tc_url;
	int port;
	const char *log; /* expected line or null */
};

TEST(RTMPURL, ApplyURL)
{
	// 256 characters, one over the limit of 255: the parse still succeeds but leaves the host
	// empty. The table keeps a pointer into this string, so the string has to outlive it.
	static const std::string long_host = "rtmp://" + std::string(256, 'h') + "/app";
	// A missing or out-of-range port falls back to the scheme's default: 80 for rtmpt and rtmpte,
	// 443 for rtmps and rtmpts, 1935 for the rest. So host:65536 logs an error and gets 1935.
	const url_case cases[] = {
	    {"rtmp://host", true, 0, "host", "", "rtmp://host", 1935,
	     "No application or playpath in URL!"},
	    {"rtmps://host/app/", true, RTMP_FEATURE_SSL, "host", "app", "rtmps://host/app", 443,
	     nullptr},
	    {"rtmpt://host/app", true, RTMP_FEATURE_HTTP, "host", "app", "rtmpt://host/app", 80,
	     nullptr},
	    {"rtmp://host:65536/app", true, 0, "host", "app", "rtmp://host:65536/app", 1935,
	     "Invalid port number!"},
	    {"rtmp://[::1]:1940/live/x", true, 0, "[::1]", "live/x", "rtmp://[::1]:1940/live/x",
	     1940, nullptr},
	    {"rtmp://[::1]/live", true, 0, "[::1]", "live", "rtmp://[::1]/live", 1935, nullptr},
	    {"RTMPS://Host:444/app", true, RTMP_FEATURE_SSL, "Host", "app", "RTMPS://Host:444/app",
	     444, nullptr},
	    {"rtmpe://h/a", true, RTMP_FEATURE_ENC, "h", "a", "rtmpe://h/a", 1935, nullptr},
	    {"rtmpte://h/a", true, RTMP_FEATURE_ENC | RTMP_FEATURE_HTTP, "h", "a", "rtmpte://h/a",
	     80, nullptr},
	    {"rtmpts://h/a", true, RTMP_FEATURE_SSL | RTMP_FEATURE_HTTP, "h", "a", "rtmpts://h/a",
	     443, nullptr},
	    {"rtmfp://h/a", true, RTMP_FEATURE_MFP, "h", "a", "rtmfp://h/a", 1935, nullptr},
	    {"http://h/a", true, 0, "h", "a", "http://h/a", 1935, "Unknown protocol!"},
	    {"rtmp://host:1936", true, 0, "host", "", "rtmp://host:1936", 1936, nullptr},
	    {"host/app", false, 0, "", "", "", 0, "RTMP URL: No :// in url!"},
	    {"rtmp://", false, 0, "", "", "", 0, "No hostname in URL!"},
	    {long_host.c_str(), true, 0, "", "app", long_host.c_str(), 1935,
	     "Hostname exceeds 255 characters!"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.url);
		rtmp_log_capture log;
		RTMPSession r;
		RTMP_InitSession(&r);
		EXPECT_EQ(RTMP_ApplyURL(&r, c.url), c.ok);
		if (c.ok) {
			EXPECT_EQ(r.m_nProtocol, c.protocol);
			EXPECT_EQ(str_of(r.m_hostname), c.host);
			EXPECT_EQ(str_of(r.m_app), c.app);
			EXPECT_EQ(str_of(r.m_tcUrl), c.tc_url);
			EXPECT_EQ(r.m_nPort, c.port);
		}
		if (c.log) {
			EXPECT_TRUE(log.contains(c.log)) << log.all();
		}
		RTMP_TLS_FreeContext(&r);
	}
}

TEST(RTMPURL, StreamKeys)
{
	// An mp4 or f4v extension turns into an mp4: prefix and a query is kept, so key.mp4?token=1
	// gives mp4:key?token=1. A key that already has the prefix keeps its extension. %41 decodes to
	// A, while incomplete or non-hex escapes stay as written. A slist parameter supplies the
	// playpath up to the next ampersand.
	const struct {
		const char *key;
		const char *playpath;
	} cases[] = {
	    {"key.mp4", "mp4:key"},
	    {"key.f4v", "mp4:key"},
	    {"mp4:key.mp4", "mp4:key.mp4"},
	    {"key.flv", "key"},
	    {"key.mp3", "mp3:key"},
	    {"key.mp4?token=1", "mp4:key?token=1"},
	    {"%41bc", "Abc"},
	    {"a%4", "a%4"},
	    {"a%zz", "a%zz"},
	    {"?foo=1&slist=abc.flv&x=2", "abc.flv"},
	    {"?foo=1&slist=abc.mp4", "mp4:abc"},
	    {"a?b", "a?b"},
	    {"live_123_abc", "live_123_abc"},
	    {"", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.key);
		const AMFText key = {c.key, (int32_t)strlen(c.key)};
		AMFText out;
		RTMP_ParseStreamKey(&key, &out);
		EXPECT_EQ(str_of(out), c.playpath);
		if (out.len) {
			EXPECT_EQ(out.str[out.len], '\0');
		}
		// The parsed text is a heap block that belongs to the caller.
		free((void *)out.str);
	}
}

TEST(RTMPURL, PublishStreams)
{
	RTMPSession r;
	RTMP_InitSession(&r);
	RTMP_EnablePublishing(&r);
	EXPECT_EQ(r.m_nProtocol & RTMP_FEATURE_WRITE, RTMP_FEATURE_WRITE);

	RTMP_AddPublishStream(&r, nullptr);
	EXPECT_EQ(r.m_streams[0].playpath.len, 0);
	EXPECT_EQ(r.m_streams[0].id, -1);

	/* The table holds eight; a ninth is refused instead of written past it. */
	rtmp_log_capture log;
	// Slot 0 is already taken, so of these eight calls seven fill the table and the last is
	// refused.
	for (int i = 1; i < 9; i++)
		RTMP_AddPublishStream(&r, "key");
	EXPECT_EQ(r.m_nStreams, RTMP_MAX_STREAMS);
	EXPECT_TRUE(log.contains("no more than 8 streams"));

	/* A reconnection to log in keeps the streams; a close frees them,
	 * and twice is harmless. */
	RTMP_CloseSessionForReconnect(&r);
	EXPECT_EQ(r.m_nStreams, RTMP_MAX_STREAMS);
	RTMP_CloseSession(&r);
	RTMP_CloseSession(&r);
	EXPECT_EQ(r.m_nStreams, 0);
	EXPECT_FALSE(RTMP_IsOpen(&r));
	RTMP_TLS_FreeContext(&r);
	RTMP_TLS_FreeContext(&r);
}

TEST(RTMPURL, ZeroedSession)
{
	RTMPSession r = {};
	RTMP_TLS_FreeContext(&r);
	EXPECT_TRUE(RTMP_IsOpen(&r)); /* socket 0: callers initialise first */

	RTMPSockBuf sb = {};
	// A zeroed buffer would name descriptor 0, which is a valid descriptor; -1 marks it as having
	// no socket.
	sb.sb_socket = -1;
	EXPECT_EQ(RTMPSockBuf_Release(&sb), 0);
}

} // namespace
