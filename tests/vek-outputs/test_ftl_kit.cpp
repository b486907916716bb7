/* The FTL kit: its wire formats on their own, and whole sessions against the
 * tests' fake ingest (ftl_ingest_server.py) on loopback. */

#include "rtmp-servers.hpp"

#include <ftl-kit.h>
#include <ftl-protocol.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

using namespace rtmp_servers;

namespace
{

// Checks the FTL wire formats with tables of good and bad input, then drives whole kit sessions
// against a Python ingest on loopback. The session tests share a fixture: start() launches the
// ingest and stores its address in host, create() builds the handle from that host and a stream
// key, and only then can the handle connect and send. Results are read from two sides, the JSON
// event lines the ingest prints and the status messages queued on the handle. Both arrive in their
// own time, so the fixture offers bounded waits for each.
std::vector<uint8_t> bytes_of(const std::string &hex)
{
	std::vector<uint8_t> out;
	// Two digits make a byte, so "00ff" gives 0x00 and 0xff; an odd last digit is dropped without
	// an error.
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
	return out;
}

TEST(FtlProtocol, ReplyLines)
{
	ftl::LineReader reader;
	// Either line ending must work, and "bad" still comes out as a line: the reader only splits,
	// and parse_reply() judges the content.
	const std::string input = "200 abcd\r\n201\nbad\n";
	reader.append(input.data(), input.size());
	std::string line;
	std::vector<std::string> lines;
	while (reader.next(&line))
		lines.push_back(line);
	EXPECT_EQ(lines, (std::vector<std::string>{"200 abcd", "201", "bad"}));

	ftl::LineReader flood;
	// No newline within the limit: the reader must report overflow rather than go on collecting.
	const std::string big(ftl::kMaxLine + 2, 'x');
	flood.append(big.data(), big.size());
	EXPECT_FALSE(flood.next(&line));
	EXPECT_TRUE(flood.overflow());

	// A code is exactly three digits followed by the end or a space, hence "20" and "2000" are
	// both refused.
	const struct {
		const char *line;
		bool ok;
		int code;
		const char *text;
	} replies[] = {{"200", true, 200, ""},
		       {"200 hi. Use UDP port 8082", true, 200, "hi. Use UDP port 8082"},
		       {"401 Invalid key", true, 401, "Invalid key"},
		       {"20", false, 0, ""},
		       {"2000", false, 0, ""},
		       {"x00 y", false, 0, ""},
		       {"", false, 0, ""}};
	for (const auto &r : replies) {
		ftl::Reply reply;
		EXPECT_EQ(ftl::parse_reply(r.line, &reply), r.ok) << r.line;
		if (r.ok) {
			EXPECT_EQ(reply.code, r.code);
			EXPECT_EQ(reply.text, r.text);
		}
	}

	// Zero stands for "no port". Valid ports are 1 to 65535, and the last entry is too large even
	// for a 32-bit integer.
	const struct {
		const char *text;
		int port;
	} ports[] = {{"hi. Use UDP port 8082", 8082},
		     {"Use UDP port 65536", 0},
		     {"Use UDP port 0", 0},
		     {"Use UDP port x", 0},
		     {"no port", 0},
		     {"Use UDP port 99999999999", 0}};
	for (const auto &p : ports)
		EXPECT_EQ(ftl::parse_media_port(p.text), p.port) << p.text;

	std::vector<uint8_t> nonce;
	EXPECT_TRUE(ftl::parse_nonce("00ff7A", &nonce));
	EXPECT_EQ(nonce, (std::vector<uint8_t>{0x00, 0xff, 0x7a}));
	for (const char *bad : {"", "abc", "zz", "0g"})
		EXPECT_FALSE(ftl::parse_nonce(bad, &nonce)) << bad;
	// This is one byte past the limit, with an even count of valid digits, so only the length can
	// be the cause of the refusal.
	EXPECT_FALSE(ftl::parse_nonce(std::string(2 * ftl::kMaxNonce + 2, 'a'), &nonce));
}

TEST(FtlProtocol, StreamKeysHostsAndTheChallengeAnswer)
{
	// The key splits at its first dash, so "4294967295-a-b" keeps "a-b" as its secret. The channel
	// must be nonzero and fit 32 bits: 4294967295 is the last one accepted.
	const struct {
		const char *key;
		bool ok;
		uint32_t channel;
		const char *secret;
	} keys[] = {{"123-secret", true, 123, "secret"},
		    {"4294967295-a-b", true, 4294967295u, "a-b"},
		    {"4294967296-x", false, 0, ""},
		    {"0-x", false, 0, ""},
		    {"abc-x", false, 0, ""},
		    {"123-", false, 0, ""},
		    {"-x", false, 0, ""},
		    {"123", false, 0, ""},
		    {"12-with space", false, 0, ""}};
	for (const auto &k : keys) {
		uint32_t channel = 0;
		std::string secret;
		EXPECT_EQ(ftl::parse_stream_key(k.key, &channel, &secret), k.ok) << k.key;
		if (k.ok) {
			EXPECT_EQ(channel, k.channel);
			EXPECT_EQ(secret, k.secret);
		}
	}

	// Without a port the default is 8084. A bare "::1" is taken whole as an address, so an IPv6
	// address needs brackets to carry a port.
	const struct {
		const char *in;
		bool ok;
		const char *host;
		int port;
	} hosts[] = {{"ingest.example", true, "ingest.example", 8084},
		     {"127.0.0.1:9000", true, "127.0.0.1", 9000},
		     {"[::1]:9000", true, "::1", 9000},
		     {"[::1]", true, "::1", 8084},
		     {"::1", true, "::1", 8084},
		     {"host:0", false, "", 0},
		     {"host:70000", false, "", 0},
		     {"host:", false, "", 0},
		     {":9000", false, "", 0},
		     {"[::1", false, "", 0},
		     {"FTL://127.0.0.1:9000", false, "", 0}};
	for (const auto &h : hosts) {
		std::string host;
		int port = 0;
		EXPECT_EQ(ftl::split_host_port(h.in, &host, &port), h.ok) << h.in;
		if (h.ok) {
			EXPECT_EQ(host, h.host);
			EXPECT_EQ(port, h.port);
		}
	}

	/* the published HMAC-SHA512 example: key "Jefe" */
	const std::string msg = "what do ya want for nothing?";
	EXPECT_EQ(ftl::hmac_sha512_hex("Jefe", std::vector<uint8_t>(msg.begin(), msg.end())),
		  "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
		  "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
}

TEST(FtlProtocol, FragmentsAndNacks)
{
	/* a unit that fits goes whole; a larger one in FU-A fragments whose
	 * bodies rebuild it */
	std::vector<uint8_t> nal(3000);
	// The pattern repeats only every 256 bytes, so a fragment that is lost, repeated or out of
	// place shows up in the comparison.
	for (size_t i = 0; i < nal.size(); i++)
		nal[i] = (uint8_t)(i * 7);
	nal[0] = 0x65;
	EXPECT_EQ(ftl::h264_payloads(nal.data(), 100, 1380).size(), 1u);
	const auto parts = ftl::h264_payloads(nal.data(), nal.size(), 1380);
	// The unit's header byte is not repeated in the bodies, and each fragment spends 2 of its 1380
	// bytes on its own headers: 2999 bytes split as 1378 + 1378 + 243.
	ASSERT_EQ(parts.size(), 3u);
	// The original header byte is spread over both FU bytes: 0x7c gives the top bits 0x60, 0x85
	// gives the type 5, together 0x65.
	std::vector<uint8_t> rebuilt = {(uint8_t)((parts[0][0] & 0xe0) | (parts[0][1] & 0x1f))};
	for (size_t i = 0; i < parts.size(); i++) {
		EXPECT_LE(parts[i].size(), 1380u);
		EXPECT_EQ(parts[i][0] & 0x1f, 28);
		// The start bit belongs to the first fragment only, and the end bit below to the last
		// only.
		EXPECT_EQ((parts[i][1] & 0x80) != 0, i == 0);
		EXPECT_EQ((parts[i][1] & 0x40) != 0, i == parts.size() - 1);
		rebuilt.insert(rebuilt.end(), parts[i].begin() + 2, parts[i].end());
	}
	EXPECT_EQ(rebuilt, nal);

	/* two NACKs in one compound packet, the second with a bit mask; then a
	 * length that runs past the end */
	const auto compound = bytes_of("81cd0003000000000000007c000a0000" /* 10 */
				       "81cd0003000000000000007cfffe0005" /* 65534, +1, +3 */
				       "81cd00ff00000000");
	const auto nacks = ftl::parse_nacks(compound.data(), compound.size());
	std::vector<std::pair<uint32_t, int>> got;
	for (const ftl::Nack &n : nacks)
		got.push_back({n.media_ssrc, n.seq});
	// Mask 0x0005 has bits 0 and 2 set, meaning 65534 + 1 and 65534 + 3; the latter wraps at 16
	// bits to 1. The third packet claims 1024 bytes but has 8, and must not cost the NACKs before
	// it.
	EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int>>{
			   {124, 10}, {124, 65534}, {124, 65535}, {124, 1}}));
	// A receiver report is valid RTCP but asks for nothing again.
	EXPECT_TRUE(ftl::parse_nacks(bytes_of("80c9000100000000").data(), 8).empty());
}

/* The fake ingest and a kit handle pointed at it. */
struct FtlSession : ::testing::Test {
	python_server ingest;
	// Zeroed because TearDown() passes it to destroy even when a test stops before create().
	ftl_handle_t handle = {};
	std::string host;

	bool start(const std::vector<std::string> &args)
	{
		if (!ingest.start("ftl_ingest_server.py", args))
			return false;
		host = "127.0.0.1:" + std::to_string(ingest.port);
		return true;
	}

	// The codec and vendor values here are the ones the login test expects back as attributes.
	ftl_status_t create(const char *key)
	{
		ftl_ingest_params_t params = {};
		params.ingest_hostname = host.c_str();
		params.stream_key = key;
		params.video_codec = FTL_VIDEO_H264;
		params.audio_codec = FTL_AUDIO_OPUS;
		params.vendor_name = "test vendor";
		params.vendor_version = "1.0";
		return ftl_ingest_create(&handle, &params);
	}

	void TearDown() override { ftl_ingest_destroy(&handle); }

	std::vector<nlohmann::json> events(const std::string &kind)
	{
		std::vector<nlohmann::json> out;
		for (const std::string &l : ingest.lines()) {
			// Parsing without exceptions lets other output of the server, such as plain text, be
			// skipped.
			auto j = nlohmann::json::parse(l, nullptr, false);
			if (!j.is_discarded() && j["event"] == kind)
				out.push_back(j);
		}
		return out;
	}

	/* Bounded wait for n events of a kind. */
	std::vector<nlohmann::json> wait_events(const std::string &kind, size_t n)
	{
		// Up to about 10 s. After that the caller gets whatever came, so its own size check
		// reports the shortfall.
		for (int i = 0; i < 1000; i++) {
			auto e = events(kind);
			if (e.size() >= n)
				return e;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return events(kind);
	}

	/* The next status message of a kind, skipping others. */
	bool next_status(int type, ftl_status_msg_t *msg)
	{
		// Messages of other types are consumed and lost, so a test that needs two kinds must ask
		// in their order of arrival or read the queue itself.
		for (int i = 0; i < 100; i++) {
			const ftl_status_t st = ftl_ingest_get_status(&handle, msg, 200);
			if (st == FTL_SUCCESS && msg->type == type)
				return true;
		}
		return false;
	}
};

TEST_F(FtlSession, LogsInSendsAttributesAndRefusesAWrongKey)
{
	ASSERT_TRUE(start({"--key", "77-right"}));
	// Same channel, other secret: the key is well formed, so create() accepts it and the refusal
	// comes only from the ingest.
	ASSERT_EQ(create("77-wrong"), FTL_SUCCESS);
	EXPECT_EQ(ftl_ingest_connect(&handle), FTL_BAD_STREAM_KEY);
	EXPECT_STREQ(ftl_status_code_to_string(FTL_BAD_STREAM_KEY), "Invalid stream key");
	ftl_ingest_destroy(&handle);

	ASSERT_EQ(create("77-right"), FTL_SUCCESS);
	ASSERT_EQ(ftl_ingest_connect(&handle), FTL_SUCCESS);
	const auto logins = events("login");
	ASSERT_EQ(logins.size(), 2u);
	EXPECT_FALSE(logins[0]["ok"]);
	EXPECT_TRUE(logins[1]["ok"]);
	std::map<std::string, std::string> attrs;
	for (const auto &a : events("attribute"))
		attrs[a["name"]] = a["value"];
	EXPECT_EQ(attrs["VideoCodec"], "H264");
	EXPECT_EQ(attrs["AudioCodec"], "OPUS");
	EXPECT_EQ(attrs["VendorName"], "test vendor");
	// The audio SSRC is the channel number and the video SSRC the next one.
	EXPECT_EQ(attrs["AudioIngestSSRC"], "77");
	EXPECT_EQ(attrs["VideoIngestSSRC"], "78");
	/* the key never goes over the wire, nor into the kit's log */
	for (const std::string &l : ingest.lines())
		EXPECT_EQ(l.find("right"), std::string::npos) << l;
	ftl_status_msg_t msg;
	// Emptying the queue also matters for the check after the disconnect: an older event left here
	// would be found first.
	while (ftl_ingest_get_status(&handle, &msg, 0) == FTL_SUCCESS) {
		const std::string text = msg.type == FTL_STATUS_LOG ? msg.msg.log.text : "";
		EXPECT_EQ(text.find("right"), std::string::npos);
	}

	EXPECT_EQ(ftl_ingest_disconnect(&handle), FTL_SUCCESS);
	EXPECT_EQ(wait_events("disconnect", 1).size(), 1u);
	ASSERT_TRUE(next_status(FTL_STATUS_EVENT, &msg));
	EXPECT_EQ(msg.msg.event.type, FTL_EVENT_DISCONNECTED);
	EXPECT_EQ(msg.msg.event.reason, FTL_REASON_API_REQUEST);
}

TEST_F(FtlSession, ConnectFailuresHaveTheirCodes)
{
	/* nobody listening, then a host name that does not resolve */
	host = "127.0.0.1:" + std::to_string(free_port());
	ASSERT_EQ(create("1-x"), FTL_SUCCESS);
	EXPECT_EQ(ftl_ingest_connect(&handle), FTL_CONNECT_ERROR);
	ftl_ingest_destroy(&handle);
	// The .invalid domain is reserved and never resolves.
	host = "no-such-host.invalid";
	ASSERT_EQ(create("1-x"), FTL_SUCCESS);
	EXPECT_EQ(ftl_ingest_connect(&handle), FTL_DNS_FAILURE);
	ftl_ingest_destroy(&handle);
	// A malformed key is refused before any connection, and the handle stays unusable, as the next
	// status call shows.
	EXPECT_EQ(create("no key"), FTL_BAD_STREAM_KEY);
	ftl_status_msg_t msg;
	EXPECT_EQ(ftl_ingest_get_status(&handle, &msg, 10), FTL_NOT_INITIALIZED);
}

TEST_F(FtlSession, FramesArriveWholeWithLostPacketsResent)
{
	/* packets 1 and 4 are lost once: the ingest asks for them again */
	ASSERT_TRUE(start({"--lose", "1,4"}));
	ASSERT_EQ(create("123-secret"), FTL_SUCCESS);
	ASSERT_EQ(ftl_ingest_connect(&handle), FTL_SUCCESS);

	std::vector<std::vector<uint8_t>> frames;
	for (int f = 0; f < 3; f++) {
		std::vector<uint8_t> nal(f == 1 ? 4000 : 300);
		// The frame number shifts the pattern, so frames delivered in the wrong order do not
		// compare equal.
		for (size_t i = 0; i < nal.size(); i++)
			nal[i] = (uint8_t)(i + f * 31);
		nal[0] = f == 0 ? 0x65 : 0x41;
		// The return value counts packet headers too, hence more than the frame's size.
		EXPECT_GT(ftl_ingest_send_media_dts(&handle, FTL_VIDEO_DATA, f * 100000, nal.data(),
						    (int32_t)nal.size(), 1),
			  (int)nal.size());
		frames.push_back(nal);
	}
	const uint8_t opus[] = {0xfc, 1, 2, 3};
	// 4 bytes of payload and a 12-byte RTP header.
	EXPECT_EQ(ftl_ingest_send_media_dts(&handle, FTL_AUDIO_DATA, 20000, opus, 4, 1), 16);

	const auto got = wait_events("frame", 3);
	ASSERT_EQ(got.size(), 3u);
	for (size_t f = 0; f < 3; f++) {
		EXPECT_EQ(got[f]["nals"].size(), 1u);
		EXPECT_EQ(bytes_of(got[f]["nals"][0]), frames[f]) << f;
		EXPECT_TRUE(got[f]["marker"]);
		// Times go in as microseconds and leave on the 90 kHz video clock: 100000 us is 9000
		// ticks.
		EXPECT_EQ(got[f]["ts"], f * 9000);
	}
	EXPECT_EQ(events("nack").size(), 2u);
	const auto audio = events("audio");
	ASSERT_EQ(audio.size(), 1u);
	EXPECT_EQ(audio[0]["data"], "fc010203");
	// Audio runs at 48 kHz: 20000 us is 960 ticks.
	EXPECT_EQ(audio[0]["ts"], 960);

	/* the statistics count both packets asked for */
	ftl_status_msg_t msg;
	ASSERT_TRUE(next_status(FTL_STATUS_VIDEO_PACKETS, &msg));
	EXPECT_EQ(msg.msg.pkt_stats.nack_requests, 2);
}

TEST_F(FtlSession, SpeedTestCountsWhatArrived)
{
	/* every 4th packet of the burst does not count at the ingest */
	ASSERT_TRUE(start({"--speedtest-drop", "4"}));
	ASSERT_EQ(create("123-secret"), FTL_SUCCESS);
	ASSERT_EQ(ftl_ingest_connect(&handle), FTL_SUCCESS);
	speed_test_t results;
	ASSERT_EQ(ftl_ingest_speed_test_ex(&handle, 2000, 200, &results), FTL_SUCCESS);
	const auto st = events("speedtest");
	ASSERT_EQ(st.size(), 1u);
	// 2000 kbit/s is 250000 bytes a second, so 200 ms allow 50000 bytes, sent as whole packets of
	// the largest size.
	EXPECT_EQ(results.pkts_sent, (int64_t)2000 * 1000 / 8 / 5 / (int64_t)ftl::kMaxPacket);
	EXPECT_EQ(st[0]["sent"], results.pkts_sent);
	// Integer division: a burst of 35 packets would count 8 lost.
	EXPECT_EQ(results.lost_pkts, results.pkts_sent / 4);
	// On loopback a round trip may well measure as 0.
	EXPECT_GE(results.starting_rtt, 0);
	EXPECT_GE(results.ending_rtt, 0);
	EXPECT_GT(results.peak_kbps, 0);
}

TEST_F(FtlSession, IngestEndsTheSessionWithAReason)
{
	ASSERT_TRUE(start({"--disconnect-after-frames", "1", "--reason", "410 Replaced"}));
	ASSERT_EQ(create("123-secret"), FTL_SUCCESS);
	ASSERT_EQ(ftl_ingest_connect(&handle), FTL_SUCCESS);
	const uint8_t nal[] = {0x65, 1, 2, 3};
	ftl_ingest_send_media_dts(&handle, FTL_VIDEO_DATA, 0, nal, 4, 1);

	ftl_status_msg_t msg;
	bool logged_reason = false;
	bool ended = false;
	// One loop watches for both messages, since next_status() would throw away the log line while
	// looking for the event. The loop stops at the event, so the reason has to be logged before
	// it.
	for (int i = 0; i < 100 && !ended; i++) {
		if (ftl_ingest_get_status(&handle, &msg, 200) != FTL_SUCCESS)
			continue;
		if (msg.type == FTL_STATUS_LOG &&
		    std::string(msg.msg.log.text).find("410 Replaced") != std::string::npos)
			logged_reason = true;
		if (msg.type == FTL_STATUS_EVENT && msg.msg.event.type == FTL_EVENT_DISCONNECTED) {
			ended = true;
			EXPECT_EQ(msg.msg.event.reason, FTL_REASON_INGEST);
			EXPECT_EQ(msg.msg.event.error_code, FTL_INGEST_SERVER_TERMINATE);
		}
	}
	EXPECT_TRUE(ended);
	EXPECT_TRUE(logged_reason);
	// With the session over, a send reports 0 bytes instead of sending.
	EXPECT_EQ(ftl_ingest_send_media_dts(&handle, FTL_VIDEO_DATA, 0, nal, 4, 1), 0);

	/* the same handle connects again */
	EXPECT_EQ(ftl_ingest_connect(&handle), FTL_SUCCESS);
	// The second login shows that the handle really went back to the ingest without being
	// destroyed and created anew.
	EXPECT_EQ(events("login").size(), 2u);
}

} // namespace
