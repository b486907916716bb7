/*
 * Runs a publishing session against scripted Python servers, and nginx in one test, and checks
 * both ends: the session's state and log, and the lines the server printed. A script_server is
 * started with a scenario name, a publisher is pointed at its port, and publish() connects and
 * waits for the publish to start. Server-side checks search the printed lines for exact fragments,
 * so spacing and field order in the patterns must match the script's output. That output arrives
 * while the test runs, so checks on commands sent late first wait for them.
 */
#include "rtmp-servers.hpp"
#include "rtmp-test-util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace
{

using namespace rtmp_servers;

const char *const user = "alice";
const char *const password = "s3cret!";

/* The tests' own RTMP server (Python) playing one scenario. */
class script_server : public python_server
{
      public:
	// The script gets the same user name and password as the publisher uses by default, so a
	// failed login comes from the scenario or from a name passed on purpose.
	bool start(const std::string &scenario)
	{
		return python_server::start("rtmp_script_server.py", {scenario, user, password});
	}

	// Counts lines, not occurrences: the comparison adds 0 or 1, so a line that holds the text
	// twice still counts once.
	int count(const std::string &part) const
	{
		int n = 0;
		for (const auto &l : lines())
			n += l.find(part) != std::string::npos;
		return n;
	}

	/* The server logs as it goes; wait (bounded) until it has seen this. */
	bool wait_for(const std::string &part, int times = 1) const
	{
		// 500 rounds of 10 ms give up after about five seconds. More matches than asked for also
		// end the wait, so a test that needs an exact number calls count() afterwards.
		for (int i = 0; i < 500; i++) {
			if (count(part) >= times)
				return true;
			usleep(10000);
		}
		return false;
	}

	std::string all() const
	{
		std::string s;
		for (const auto &l : lines())
			s += l + "\n";
		return s;
	}
};

// Holds one session from set-up to close. The URL is copied into a member so that the text given
// to RTMP_ApplyURL lives as long as the session, whatever string the caller passed.
struct publisher {
	RTMPSession r;
	std::string url;

	publisher(const std::string &u, const char *key = "key", const char *name = user,
		  const char *pass = password)
	    : url(u)
	{
		RTMP_InitSession(&r);
		RTMP_ApplyURL(&r, url.c_str());
		RTMP_EnablePublishing(&r);
		RTMP_AddPublishStream(&r, key);
		r.m_nOutChunkSize = 4096;
		r.m_nRecvTimeoutSec = 10;
		// Pointer and length are set together; an empty name gives length 0, which the case
		// without a user name relies on.
		r.m_pubUser = AMFText{name, (int32_t)strlen(name)};
		r.m_pubPasswd = AMFText{pass, (int32_t)strlen(pass)};
	}
	// If the connect fails, the wait for the publish start is skipped.
	bool publish() { return RTMP_Connect(&r, nullptr) && RTMP_AwaitPublishStart(&r, 0); }
	// The close goes before freeing the TLS context, and both run while url still exists. Closing
	// also sends the commands that end the streams, so tests leave the publisher's scope before
	// they look for deleteStream.
	~publisher()
	{
		RTMP_CloseSession(&r);
		RTMP_TLS_FreeContext(&r);
	}
};

std::string url_of(int port, const std::string &app = "live")
{
	return "rtmp://127.0.0.1:" + std::to_string(port) + "/" + app;
}

// The member initialiser reads the old threshold before the constructor body raises it, so the
// destructor can put it back.
struct threshold_all {
	int saved = RTMP_LogGetThreshold();
	threshold_all() { RTMP_LogSetThreshold(RTMP_LOGALL); }
	~threshold_all() { RTMP_LogSetThreshold(saved); }
};

TEST(RTMPAuth, SchemesThatSucceed)
{
	// The token is appended to the app as it stands, even after an existing query:
	// "name/instance?query" becomes "name/instance?query?authmod=llnw&user=alice", with a second
	// question mark.
	const struct {
		const char *scenario;
		const char *app;
		const char *token1;
	} cases[] = {
	    {"adobe", "live", "?authmod=adobe&user=alice"},
	    {"adobe-noopaque", "live", "?authmod=adobe&user=alice"},
	    {"llnw", "name/instance?query", "?authmod=llnw&user=alice"},
	    {"llnw", "live", "?authmod=llnw&user=alice"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.scenario) + " " + c.app);
		// Declared first and so destroyed last: the old threshold returns after the publisher has
		// closed.
		threshold_all all_levels;
		rtmp_log_capture log;
		script_server server;
		ASSERT_TRUE(server.start(c.scenario));
		publisher pub(url_of(server.port, c.app));
		EXPECT_TRUE(pub.publish()) << log.all() << server.all();
		// One successful login takes three connects, but the server reports success once.
		EXPECT_EQ(server.count("\"cmd\": \"connect\""), 3);
		EXPECT_EQ(server.count("\"auth_ok\": true"), 1) << server.all();

		/* The second connect carries the user name in app and tcUrl. */
		const std::string app2 = std::string("\"app\": \"") + c.app + c.token1 + "\"";
		EXPECT_EQ(server.count(app2), 1) << server.all();
		// The closing quote in both patterns ends the match right after the user name, so a
		// connect whose query goes on past it is not counted.
		const std::string tc2 = url_of(server.port, c.app) + c.token1 + "\"";
		EXPECT_EQ(server.count(tc2), 1) << server.all();
		// Comparing with the full mask requires all three bits; a plain truth test would pass with
		// one of them.
		EXPECT_EQ(pub.r.m_nAuthFlags & (RTMP_PUB_NAME | RTMP_PUB_RESP | RTMP_PUB_CLEAN),
			  RTMP_PUB_NAME | RTMP_PUB_RESP | RTMP_PUB_CLEAN);

		/* Every level was captured, hex dumps included; the password is
		 * in none of it. */
		EXPECT_TRUE(log.contains("PublisherAuth, md5(")) << log.all();
		EXPECT_TRUE(log.contains("********"));
		EXPECT_FALSE(log.contains(password)) << log.all();
	}
}

TEST(RTMPAuth, FailuresDoNotReconnect)
{
	// How far the login gets decides the number of connects: without a user name it stops after 1,
	// for an unknown user or a second 403 after 2, and for a wrong password after 3.
	const struct {
		const char *scenario;
		// Hides the file's constant inside the struct only; the initialisers below still refer to
		// that constant.
		const char *user;
		const char *line;
		int connections;
	} cases[] = {
	    {"wrongpass", user, "PublisherAuth, Authentication failed: wrong password", 3},
	    {"nosuchuser", user, "PublisherAuth, Authentication failed: no such user", 2},
	    {"llnw-authfail", user, "PublisherAuth, Authentication failed", 3},
	    {"403twice", user, "PublisherAuth, wrong pubUser & pubPasswd for publisher auth", 2},
	    {"adobe", "", "PublisherAuth, need to set pubUser & pubPasswd for publisher auth", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.scenario);
		rtmp_log_capture log;
		script_server server;
		ASSERT_TRUE(server.start(c.scenario));
		{
			// The inner block closes the session first, so the password check after it covers what
			// the close logged as well.
			publisher pub(url_of(server.port), "key", c.user);
			EXPECT_FALSE(pub.publish());
			EXPECT_TRUE(log.contains(c.line, RTMP_LOGERROR)) << log.all();
			EXPECT_TRUE(pub.r.m_nAuthFlags & RTMP_PUB_CLEAN);
		}
		EXPECT_EQ(server.count("\"cmd\": \"connect\""), c.connections) << server.all();
		EXPECT_FALSE(log.contains(password));
	}
}

TEST(RTMPCommands, ErrorsOfReleaseAndFCPublishStillPublish)
{
	rtmp_log_capture log;
	script_server server;
	ASSERT_TRUE(server.start("errors"));
	publisher pub(url_of(server.port));
	EXPECT_TRUE(pub.publish()) << log.all();
	/* releaseStream and FCPublish are not tracked: their errors match no
	 * pending call and change nothing. */
	EXPECT_TRUE(
	    log.contains("HandleInvoke, received result id 2.000000 without matching request"))
	    << log.all();
	EXPECT_TRUE(
	    log.contains("HandleInvoke, received result id 3.000000 without matching request"));
	EXPECT_EQ(pub.r.m_streams[0].id, 7);
	EXPECT_EQ(pub.r.m_nNumCalls, 0) << "every tracked call was answered";
}

TEST(RTMPCommands, TwoStreamsInOrderAndClose)
{
	// The script hands out stream ids 7 and 9, which differ from the indexes 0 and 1, so mixing up
	// index and id would show.
	script_server server;
	ASSERT_TRUE(server.start("publish"));
	{
		publisher pub(url_of(server.port), "one");
		RTMP_AddPublishStream(&pub.r, "two");
		ASSERT_TRUE(pub.publish());
		ASSERT_TRUE(server.wait_for("\"cmd\": \"publish\"", 2)) << server.all();
		EXPECT_EQ(pub.r.m_streams[0].id, 7);
		EXPECT_EQ(pub.r.m_streams[1].id, 9);
		EXPECT_EQ(pub.r.m_nCurStream, 2);
	}
	// Both deletes come from the publisher's destructor. The second is the last command sent, so
	// once it is logged the earlier ones are there too and the whole list can be compared.
	ASSERT_TRUE(server.wait_for("\"cmd\": \"deleteStream\"", 2)) << server.all();

	/* In the order sent: two of each, then the publishes on their ids. */
	std::vector<std::string> cmds;
	for (const auto &l : server.lines()) {
		// The pattern is 8 characters long, so at + 8 is the first letter of the command, and the
		// next quote after it ends the name.
		const size_t at = l.find("\"cmd\": \"");
		if (at != std::string::npos)
			cmds.push_back(l.substr(at + 8, l.find('"', at + 8) - at - 8));
	}
	const std::vector<std::string> expected = {
	    "connect",      "releaseStream", "releaseStream", "FCPublish", "FCPublish",
	    "createStream", "createStream",  "publish",       "publish",   "FCUnpublish",
	    "deleteStream", "FCUnpublish",   "deleteStream"};
	EXPECT_EQ(cmds, expected) << server.all();
	// The transaction numbers follow from the order above: connect takes 1, releaseStream 2 and 3,
	// FCPublish 4 and 5, createStream 6 and 7, which leaves 8 and 9 for the publishes.
	EXPECT_EQ(server.count("\"cmd\": \"publish\", \"txn\": 8.0, \"msid\": 7, \"args\": [null, "
			       "\"one\", \"live\"]"),
		  1)
	    << server.all();
	EXPECT_EQ(server.count("\"cmd\": \"publish\", \"txn\": 9.0, \"msid\": 9, \"args\": [null, "
			       "\"two\", \"live\"]"),
		  1);
	EXPECT_EQ(server.count("\"args\": [null, 7.0]"), 1) << server.all();
	EXPECT_EQ(server.count("\"args\": [null, 9.0]"), 1);
}

TEST(RTMPCommands, ServerCalls)
{
	// A null server_saw or line skips that check. The bwdone scenario has two rows because the
	// session sends two things in it, a _checkbw call and a _result, and a row can hold one
	// pattern.
	const struct {
		const char *scenario;
		bool started;
		const char *server_saw; /* and how often */
		int times;
		const char *line;
	} cases[] = {
	    {"bwdone", true, "\"cmd\": \"_checkbw\"", 1, nullptr},
	    {"bwdone", true,
	     "\"cmd\": \"_result\", \"txn\": 0.0, \"msid\": 0, \"args\": [null, 0.0]", 1, nullptr},
	    {"ping", true, "\"cmd\": \"pong\", \"txn\": 42.0", 1, nullptr},
	    {"close", false, nullptr, 0, "rtmp server requested close"},
	    {"status:NetStream.Publish.BadName", false, nullptr, 0,
	     ":\nNetStream.Publish.BadName (Stream key is denied)"},
	    {"status:NetStream.Publish.Denied", false, nullptr, 0,
	     ":\nNetStream.Publish.Denied (Stream key is denied)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.scenario);
		rtmp_log_capture log;
		script_server server;
		ASSERT_TRUE(server.start(c.scenario));
		{
			publisher pub(url_of(server.port));
			EXPECT_EQ(pub.publish(), c.started) << log.all();
			if (!c.started) {
				// Checked before the destructor runs, so it is the refusal itself that must have
				// closed the session.
				EXPECT_FALSE(RTMP_IsOpen(&pub.r));
			}
		}
		if (c.server_saw) {
			// deleteStream follows the replies, so when it is logged they are as well and the
			// exact count is final.
			ASSERT_TRUE(server.wait_for("\"cmd\": \"deleteStream\"")) << server.all();
			EXPECT_EQ(server.count(c.server_saw), c.times) << server.all();
		}
		if (c.line) {
			EXPECT_TRUE(log.contains(c.line, RTMP_LOGERROR)) << log.all();
		}
	}
}

/* A server that answers connect with the first chunk of a 64 KiB message on
 * each of 4,000 chunk streams: the bodies held for them grow with their
 * chunks and stay within the set-up limit in all, then the session closes
 * with its reason, freeing every one. */
TEST(RTMPCommands, PartialMessagesOnManyChunkStreamsAreBounded)
{
	rtmp_log_capture log;
	script_server server;
	ASSERT_TRUE(server.start("partials"));
	publisher pub(url_of(server.port));
	// Only the connect is sent; the loop below reads the packets itself so that it can watch the
	// held bytes after each one.
	ASSERT_TRUE(RTMP_Connect(&pub.r, nullptr)) << log.all();

	uint64_t peak = 0;
	int partials = 0;
	while (RTMP_IsOpen(&pub.r)) {
		RTMPPacket p = {};
		// The chunk that would pass the limit makes the read fail, so it ends the loop without
		// being counted.
		if (!RTMP_ReadPacket(&pub.r, &p))
			break;
		partials += p.m_nBytesRead < p.m_nBodySize;
		peak = std::max(peak, pub.r.m_nHeldIn);
		RTMPPacket_Release(&p);
	}
	EXPECT_FALSE(RTMP_IsOpen(&pub.r)) << log.all();
	EXPECT_LE(peak, (uint64_t)RTMP_MAX_SETUP_HELD);
	/* 128 bytes each with their headroom: as many as the limit holds */
	EXPECT_EQ(partials, RTMP_MAX_SETUP_HELD / (128 + RTMP_MAX_HEADER_SIZE));
	// The publisher still exists here, so the count went back to zero through the session's own
	// close.
	EXPECT_EQ(pub.r.m_nHeldIn, 0u);
	EXPECT_TRUE(log.contains("RTMP_ReadPacket, partial messages would hold 65700 bytes before "
				 "publishing, at most 65554",
				 RTMP_LOGERROR))
	    << log.all();
}

TEST(RTMPCommands, SecondPublisherOfAKeyOnNginx)
{
	nginx_rtmp nginx;
	ASSERT_TRUE(nginx.start());
	rtmp_log_capture log;
	// Must stay in scope until the end, because it has to hold the key while the second publisher
	// asks for it.
	publisher first(url_of(nginx.port), "samekey");
	ASSERT_TRUE(first.publish()) << log.all();
	publisher second(url_of(nginx.port), "samekey");
	EXPECT_FALSE(second.publish());
	EXPECT_TRUE(
	    log.contains(url_of(nginx.port) + ":\nNetStream.Publish.BadName (", RTMP_LOGERROR))
	    << log.all();
}

} // namespace
