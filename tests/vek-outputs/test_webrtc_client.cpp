/* The signalling client against the tests' Python server (an aiortc
 * answerer behind it), each test in a fresh network namespace. */

#include "webrtc-stream-ref.h"
#include "webrtc-test-peer.hpp"
#include "websocket-client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace
{

// Evaluated once while the program initialises its statics, before main runs the tests. A refusal
// does not fail them; SetUp just prints a note.
const bool kIsolated = webrtc_test::enterFreshNetworkNamespace();

/* Records every listener call as a line; any call after `closed` was set
 * counts as a fault. */
class RecordingListener : public WebsocketClient::Listener
{
      public:
	void onConnected() override { add("connected"); }
	void onDisconnected() override { add("disconnected"); }
	void onLogged() override { add("logged"); }
	void onLoggedError(int code) override
	{
		// The code is recorded before the callback runs, since the callback may destroy the client
		// and wake the waiting test.
		add("login_error " + std::to_string(code));
		if (onRefused)
			onRefused();
	}
	void onOpened(const std::string &sdp) override { add("opened " + sdp); }
	void onOpenedError(int code) override { add("publish_error " + std::to_string(code)); }
	void onRemoteIceCandidate(const std::string &c) override { add("candidate " + c); }

	// Returns the first event from taken onwards that starts with prefix, blocking without a
	// timeout until there is one. Events it skips are used up too: after "connected" and "logged",
	// wait("logged") sets taken to 2, and a later wait("connected") would need a new event.
	std::string wait(const std::string &prefix)
	{
		std::unique_lock<std::mutex> lock(mutex);
		for (;;) {
			for (size_t i = taken; i < events.size(); i++) {
				if (events[i].compare(0, prefix.size(), prefix) == 0) {
					taken = i + 1;
					return events[i];
				}
			}
			changed.wait(lock);
		}
	}
	// Returns a copy of the whole history, including events that wait has already consumed.
	std::vector<std::string> all()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return events;
	}

	// Set by a test once its disconnect has returned; from then on add counts a call as late,
	// though it still records the event.
	std::atomic<bool> closed{false};
	std::atomic<int> callsAfterClose{0};
	std::function<void()> onRefused;

      private:
	void add(const std::string &e)
	{
		if (closed)
			callsAfterClose++;
		std::lock_guard<std::mutex> lock(mutex);
		events.push_back(e);
		changed.notify_all();
	}
	std::mutex mutex;
	std::condition_variable changed;
	std::vector<std::string> events;
	// Index of the first event that wait has not yet passed.
	size_t taken = 0;
};

std::string url(const webrtc_test::SignalServer &server, const char *scheme = "ws")
{
	return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port) + "/signal";
}

/* An offer the WebRTC library made: audio and video, send-only. */
std::string libraryOffer()
{
	WebRTCStreamRef::quietLibraryLogging();
	WebRTCStreamRef stream = WebRTCStreamRef::create();
	EXPECT_TRUE(stream.preparePeerConnection(true));
	// Hands the text from the callback to this thread. A failure arrives as an empty string, and
	// get keeps the promise alive on this stack until the callback has set it.
	std::promise<std::string> offer;
	stream.createOffer(
	    [&](bool ok, const std::string &text) { offer.set_value(ok ? text : std::string()); });
	std::string text = offer.get_future().get();
	stream.reset();
	// reset alone may return before the stream is gone, so the helper waits here to leave no
	// library object behind for the test that follows.
	WebRTCStreamRef::waitForDestructions();
	return text;
}

class WebRTCClient : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		if (!kIsolated)
			std::fprintf(stderr, "network namespaces refused: host loopback\n");
	}
	void start(std::vector<std::string> args) { ASSERT_TRUE(server.start(args)); }
	// A true result from connect means the attempt has started; its outcome arrives through the
	// listener. Callers therefore wait for "logged" before they call open.
	std::unique_ptr<WebsocketClient> connect(int type, const std::string &token = "tok")
	{
		std::unique_ptr<WebsocketClient> c(createWebsocketClient(type));
		EXPECT_TRUE(c);
		EXPECT_TRUE(c->connect(url(server), "room1", "stream1", token, &listener));
		return c;
	}

	// The tests hold their clients in locals, which are destroyed before these members, so the
	// listener outlives the client that calls it.
	webrtc_test::SignalServer server;
	RecordingListener listener;
};

} // namespace

TEST_F(WebRTCClient, ConnectedThenLoggedWithTheTokenWhereTheTypeSendsIt)
{
	start({"--mode", "accept"});
	// The token is part of the login message for both types, but type 1 also sends it as a Bearer
	// authorization header.
	struct Case {
		int type;
		const char *auth;
	} cases[] = {{0, ""}, {1, "Bearer tok"}};
	for (const Case &c : cases) {
		// Declared before the client so that it is destroyed after it.
		RecordingListener l;
		std::unique_ptr<WebsocketClient> client(createWebsocketClient(c.type));
		ASSERT_TRUE(client->connect(url(server), "room1", "stream1", "tok", &l));
		EXPECT_EQ(l.wait("connected"), "connected");
		EXPECT_EQ(l.wait("logged"), "logged");
		EXPECT_EQ(server.waitLine("login "),
			  std::string("login {\"room\": \"room1\", \"streamName\": \"stream1\", "
				      "\"token\": \"tok\", \"auth\": \"") +
			      c.auth + "\"}");
		EXPECT_TRUE(client->disconnect(true));
		const auto events = l.all();
		// A disconnect the caller asked for is not reported back: no "disconnected" follows
		// "logged".
		EXPECT_EQ(events, (std::vector<std::string>{"connected", "logged"}));
	}
	// Types 0 and 1 exist; another number gives null instead of a default client.
	EXPECT_EQ(createWebsocketClient(2), nullptr);
}

TEST_F(WebRTCClient, RefusedLoginGivesItsCodeAndTheListenerMayCloseFromIt)
{
	start({"--mode", "refuse-login", "--login-code", "4031"});
	std::unique_ptr<WebsocketClient> client(createWebsocketClient(1));
	/* As the stream does: close from inside the callback, on the client's
	 * own thread, which must not join itself. */
	std::promise<void> closed;
	// This destroys the client while one of its own callbacks is still on the stack, so the client
	// may not touch its freed state afterwards. closed is set after the reset, and the promise
	// last, so the test thread looks at the listener once the teardown is complete.
	listener.onRefused = [&] {
		client->disconnect(false);
		client.reset();
		listener.closed = true;
		closed.set_value();
	};
	ASSERT_TRUE(client->connect(url(server), "room1", "stream1", "bad", &listener));
	closed.get_future().get();
	EXPECT_EQ(listener.all(), (std::vector<std::string>{"connected", "login_error 4031"}));
	EXPECT_EQ(listener.callsAfterClose, 0);
}

TEST_F(WebRTCClient, OpenWithALibraryOfferReturnsTheAnswerAndRefusalsTheirCode)
{
	const std::string offer = libraryOffer();
	ASSERT_NE(offer.find("m=video"), std::string::npos);
	start({"--mode", "accept"});
	auto client = connect(1);
	listener.wait("logged");
	ASSERT_TRUE(client->open(offer, "h264", "opus", "stream1", true, "src7"));
	const std::string opened = listener.wait("opened ");
	// Drops the 7 characters of "opened ", the prefix the listener adds.
	const std::string answer = opened.substr(7);
	EXPECT_EQ(answer.compare(0, 4, "v=0\r"), 0);
	EXPECT_NE(answer.find("m=audio"), std::string::npos);
	// The offer is send-only, so the answering side must declare itself receive-only.
	EXPECT_NE(answer.find("a=recvonly"), std::string::npos);
	EXPECT_EQ(server.waitLine("publish "),
		  "publish {\"videoCodec\": \"h264\", \"audioCodec\": \"opus\", \"streamName\": "
		  "\"stream1\", \"multisource\": true, \"sourceId\": \"src7\"}");
	/* The server prints its answer JSON-quoted: compare its origin line. */
	const std::string sent = server.waitLine("answered ");
	// The + 2 skips the line break, so the text starts at "o=" and runs to the next carriage
	// return. The JSON quoting escapes line breaks, but a single line without them can be found in
	// the server's output.
	const size_t o = answer.find("\r\no=") + 2;
	const std::string origin = answer.substr(o, answer.find('\r', o) - o);
	EXPECT_NE(sent.find(origin), std::string::npos) << origin;
	client->disconnect(true);

	webrtc_test::SignalServer refusing;
	ASSERT_TRUE(refusing.start({"--mode", "refuse-publish", "--publish-code", "409"}));
	RecordingListener l;
	// The second half uses type 0 and an empty video codec, stream name and source id, so it also
	// shows that open accepts those.
	std::unique_ptr<WebsocketClient> c(createWebsocketClient(0));
	ASSERT_TRUE(c->connect(url(refusing), "", "", "", &l));
	l.wait("logged");
	ASSERT_TRUE(c->open(offer, "", "opus", "", false, ""));
	EXPECT_EQ(l.wait("publish_error"), "publish_error 409");
	c->disconnect(false);
}

TEST_F(WebRTCClient, TrickleBothWaysWithTheEmptyEndMarker)
{
	const std::string offer = libraryOffer();
	start({"--mode", "trickle"});
	auto client = connect(1);
	listener.wait("logged");
	ASSERT_TRUE(client->open(offer, "", "opus", "stream1", false, ""));
	const std::string opened = listener.wait("opened ");
	// In trickle mode the answer carries no candidates; they must arrive as separate events after
	// it.
	EXPECT_EQ(opened.find("a=candidate"), std::string::npos);
	const std::string first = listener.wait("candidate ");
	// 20 is the length of "candidate candidate:", the listener's prefix followed by the start of
	// the candidate text itself.
	EXPECT_EQ(first.compare(0, 20, "candidate candidate:"), 0) << first;
	EXPECT_NE(first.find("127.0.0.1"), std::string::npos);
	const std::string sentCount = server.waitLine("sent-candidates ");
	// 16 is the length of "sent-candidates ". The first candidate has already been taken, so the
	// loop below starts at 1 and consumes the remaining ones, which leaves the end marker as the
	// next event.
	const int count = std::stoi(sentCount.substr(16));
	EXPECT_GE(count, 1);
	for (int i = 1; i < count; i++)
		listener.wait("candidate candidate:");
	EXPECT_EQ(listener.wait("candidate"), "candidate ") << "the end marker";

	ASSERT_TRUE(client->trickle("0", 0, "candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host",
				    false));
	EXPECT_EQ(
	    server.waitLine("candidate "),
	    "candidate {\"mid\": \"0\", \"mlineIndex\": 0, \"candidate\": \"candidate:1 1 udp "
	    "2130706431 127.0.0.1 40000 typ host\"}");
	// The final true marks the last candidate: the client sends it and then an empty one with the
	// same mid and index. The first waitLine passes the candidate, the second checks the marker.
	ASSERT_TRUE(
	    client->trickle("1", 1, "candidate:2 1 udp 2130706431 127.0.0.1 40002 typ host", true));
	server.waitLine("candidate ");
	EXPECT_EQ(server.waitLine("candidate "),
		  "candidate {\"mid\": \"1\", \"mlineIndex\": 1, \"candidate\": \"\"}");
	client->disconnect(true);
}

TEST_F(WebRTCClient, ServerCloseAndNetworkFailuresArriveAsDisconnected)
{
	start({"--mode", "close"});
	auto client = connect(0);
	EXPECT_EQ(listener.wait("connected"), "connected");
	EXPECT_EQ(listener.wait("disconnected"), "disconnected");
	// Once the server has closed the connection, open must report failure instead of queueing the
	// offer.
	EXPECT_FALSE(client->open("v=0\r\n", "", "opus", "", false, ""));
	client->disconnect(false);

	/* Nobody listens on the port any more. */
	const int port = rtmp_servers::free_port();
	RecordingListener l;
	std::unique_ptr<WebsocketClient> c(createWebsocketClient(1));
	// connect still returns true, since the refusal is found later. It arrives as a lone
	// "disconnected", with no "connected" before it.
	ASSERT_TRUE(c->connect("ws://127.0.0.1:" + std::to_string(port), "", "", "", &l));
	EXPECT_EQ(l.wait("disconnected"), "disconnected");
	EXPECT_EQ(l.all(), std::vector<std::string>{"disconnected"});
	c->disconnect(true);
}

TEST_F(WebRTCClient, BadUrlsAndHeaderBreakingTokensAreRefusedAtOnce)
{
	// Covers an empty URL, other schemes, a single slash, a missing scheme and an upper-case one:
	// the scheme comparison is case-sensitive.
	for (const char *bad :
	     {"", "http://127.0.0.1:1/", "wss:/x", "WS://127.0.0.1:1", "ftp://a", "127.0.0.1:80"}) {
		std::unique_ptr<WebsocketClient> c(createWebsocketClient(1));
		EXPECT_FALSE(c->connect(bad, "r", "s", "t", &listener)) << bad;
		// Nothing was started, so there is nothing to disconnect and the call returns false.
		EXPECT_FALSE(c->disconnect(false));
	}
	std::unique_ptr<WebsocketClient> c(createWebsocketClient(1));
	// Type 1 puts the token in a request header, where a line break would end that header and
	// begin another, so connect must refuse it before sending.
	EXPECT_FALSE(c->connect("ws://127.0.0.1:1/", "r", "s", "t\r\nX-Injected: 1", &listener));
	EXPECT_TRUE(listener.all().empty());
}

TEST_F(WebRTCClient, WssWithTheTestsCaAndAnotherCaThatFails)
{
	const std::string dir = rtmp_servers::make_temp_dir("vek-wss");
	ASSERT_TRUE(rtmp_servers::make_ca(dir, "ca") && rtmp_servers::make_ca(dir, "other") &&
		    rtmp_servers::make_server_cert(dir, "ca"));
	start({"--mode", "accept", "--cert", dir + "/server.pem", "--key", dir + "/server.key"});

	// Connects by address and by name, so the server certificate has to be valid for both.
	for (const char *host : {"127.0.0.1", "localhost"}) {
		// Names the file of trusted CAs for the TLS library, and must be set before the client
		// connects.
		setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
		RecordingListener l;
		std::unique_ptr<WebsocketClient> c(createWebsocketClient(1));
		ASSERT_TRUE(
		    c->connect(std::string("wss://") + host + ":" + std::to_string(server.port),
			       "room1", "stream1", "tok", &l));
		EXPECT_EQ(l.wait("logged"), "logged") << host;
		c->disconnect(true);
	}

	// This CA did not sign the server's certificate, so verification fails and the listener sees a
	// disconnect without a "connected" before it.
	setenv("SSL_CERT_FILE", (dir + "/other.pem").c_str(), 1);
	RecordingListener l;
	std::unique_ptr<WebsocketClient> c(createWebsocketClient(1));
	ASSERT_TRUE(c->connect(url(server, "wss"), "room1", "stream1", "tok", &l));
	EXPECT_EQ(l.wait("disconnected"), "disconnected");
	EXPECT_EQ(l.all(), std::vector<std::string>{"disconnected"});
	c->disconnect(false);
	// The environment belongs to the whole process, so the setting must not leak into later tests.
	unsetenv("SSL_CERT_FILE");
	rtmp_servers::remove_dir(dir);
}

TEST_F(WebRTCClient, NoListenerCallAfterDisconnectWhileTheServerKeepsSending)
{
	start({"--mode", "flood"});
	// The fault looked for is a race between disconnect and incoming messages, so the attempt is
	// repeated.
	for (int round = 0; round < 8; round++) {
		RecordingListener l;
		std::unique_ptr<WebsocketClient> c(createWebsocketClient(1));
		ASSERT_TRUE(c->connect(url(server), "room1", "stream1", "tok", &l));
		// Two received candidates show that the flood is under way when disconnect is called.
		l.wait("candidate ");
		l.wait("candidate ");
		c->disconnect(false);
		l.closed = true;
		/* The server is still sending; give its frames a chance to land. */
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		// The client stays alive through the pause, so a late call would reach the listener and be
		// counted, and not be hidden by the client's destruction.
		c.reset();
		EXPECT_EQ(l.callsAfterClose, 0) << "round " << round;
	}
}
