/*
 * Checks the log's threshold, formatting and hex dumps, then the mapping of system errors to
 * numeric codes and texts, and the host look-up. One test reads the default handler's output from
 * stderr; the others that look at log lines use a capture object. The threshold outlives a test,
 * so the tests that change it hold a guard that restores it.
 */
#include "rtmp-test-util.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
#include <thread>

namespace
{

// Has to be declared before the first RTMP_LogSetThreshold, as it saves the level in force when it
// is created.
struct threshold_guard {
	int saved = RTMP_LogGetThreshold();
	~threshold_guard() { RTMP_LogSetThreshold(saved); }
};

TEST(RTMPLog, DefaultHandlerThresholdAndNoName)
{
	threshold_guard guard;
	// Null selects the default handler, which writes to stderr, where the captures below pick it
	// up.
	RTMP_LogSetHandler(nullptr);

	// More severe levels pass a threshold, so CRIT is printed at ERROR while WARNING is dropped.
	// Texts with "no-name" are dropped even as errors at DEBUG2 and appear only once the threshold
	// is ALL.
	const struct {
		int threshold;
		int level;
		const char *text;
		const char *expected; /* empty: dropped */
	} cases[] = {
	    {RTMP_LOGERROR, RTMP_LOGERROR, "boom %d", "ERROR: boom 7\n"},
	    {RTMP_LOGERROR, RTMP_LOGCRIT, "boom %d", "CRIT: boom 7\n"},
	    {RTMP_LOGERROR, RTMP_LOGWARNING, "boom %d", ""},
	    {RTMP_LOGDEBUG2, RTMP_LOGDEBUG2, "deep %d", "DEBUG2: deep 7\n"},
	    {RTMP_LOGDEBUG2, RTMP_LOGERROR, "Name: no-name. %d", ""},
	    {RTMP_LOGALL, RTMP_LOGDEBUG, "Name: no-name. %d", "DEBUG: Name: no-name. 7\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		RTMP_LogSetThreshold(c.threshold);
		testing::internal::CaptureStderr();
		RTMP_Log(c.level, c.text, 7);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
	}

	/* Long texts are cut at 2047 characters. */
	RTMP_LogSetThreshold(RTMP_LOGERROR);
	// The limit covers the text alone: the 7 characters of "ERROR: " and the newline come on top,
	// 2055 in all.
	const std::string long_text(3000, 'a');
	testing::internal::CaptureStderr();
	RTMP_Log(RTMP_LOGERROR, "%s", long_text.c_str());
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		  "ERROR: " + std::string(2047, 'a') + "\n");
}

TEST(RTMPLog, HexDumps)
{
	threshold_guard guard;
	rtmp_log_capture log;
	// Twenty bytes, 0x3c to 0x4f, fill one row of 16 and leave a short row of 4.
	uint8_t data[20];
	for (int i = 0; i < 20; i++)
		data[i] = (uint8_t)(0x3c + i);

	RTMP_LogSetThreshold(RTMP_LOGINFO);
	RTMP_LogHex(RTMP_LOGDEBUG, data, sizeof(data));
	RTMP_LogHexString(RTMP_LOGDEBUG, data, sizeof(data));
	EXPECT_TRUE(log.snapshot().empty()) << "dumps above the threshold are not even formatted";

	RTMP_LogSetThreshold(RTMP_LOGDEBUG);
	RTMP_LogHex(RTMP_LOGDEBUG, data, sizeof(data));
	auto lines = log.snapshot();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].text, "3c 3d 3e 3f 40 41 42 43 44 45 46 47 48 49 4a 4b");
	EXPECT_EQ(lines[1].text, "4c 4d 4e 4f");

	log.clear();
	// 0x01 cannot be printed, so the text column must show a dot for it. Offsets are in hex, hence
	// 0010 for the second row, and the short row is padded to keep the text column in line.
	data[0] = 0x01;
	RTMP_LogHexString(RTMP_LOGDEBUG, data, sizeof(data));
	lines = log.snapshot();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].text,
		  "0000:  01 3d 3e 3f 40 41 42 43  44 45 46 47 48 49 4a 4b   .=>?@ABCDEFGHIJK");
	EXPECT_EQ(lines[1].text, "0010:  4c 4d 4e 4f                                        LMNO");
}

TEST(RTMPSocketErrors, ErrnoMap)
{
	// Some errors share a code: EACCES and EPERM give 10013, ECONNRESET and EPIPE give 10054.
	// EBADF stands for errors that pass through unchanged.
	const struct {
		int sys;
		int code;
	} cases[] = {
	    {ECONNREFUSED, 10061}, {EACCES, 10013},        {EPERM, 10013},
	    {ETIMEDOUT, 10060},    {EADDRNOTAVAIL, 10049}, {ECONNABORTED, 10053},
	    {ECONNRESET, 10054},   {EPIPE, 10054},         {EINTR, 4},
	    {EAGAIN, 11},          {EBADF, EBADF},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.sys);
		// Set right before the call, because building the trace may itself change errno.
		errno = c.sys;
		EXPECT_EQ(GetSockError(), c.code);
	}

	EXPECT_STREQ(RTMP_SocketErrorText(10061), strerror(ECONNREFUSED));
	// The way back yields one text per code, so an EPIPE also reads as a connection reset.
	EXPECT_STREQ(RTMP_SocketErrorText(10054), strerror(ECONNRESET));
	EXPECT_STREQ(RTMP_SocketErrorText(11001), gai_strerror(EAI_NONAME));
	EXPECT_STREQ(RTMP_SocketErrorText(11004), gai_strerror(EAI_NODATA));
	EXPECT_STREQ(RTMP_SocketErrorText(99999), "unknown error");

	/* Each thread formats into its own buffer. */
	const char *mine = RTMP_SocketErrorText(10061);
	const char *theirs = nullptr;
	// Joined before theirs is read. The thread's buffer may be gone by then, so the pointer is
	// compared but its text is not.
	std::thread([&] { theirs = RTMP_SocketErrorText(10060); }).join();
	EXPECT_NE(mine, theirs);
	EXPECT_STREQ(mine, strerror(ECONNREFUSED));
}

TEST(RTMPSocketErrors, Resolver)
{
	rtmp_log_capture log;
	sockaddr_storage addr;
	socklen_t len = 0;
	int err = 0;

	const AMFText v6 = AMF_TEXT("[::1]");
	const AMFText v4 = AMF_TEXT("127.0.0.1");
	// On a machine without IPv6 the look-up may fail, and the family is then not checked.
	if (RTMP_ResolveHost(&v6, 1935, 0, &addr, &len, &err, nullptr)) {
		EXPECT_EQ(addr.ss_family, AF_INET6) << "brackets are stripped before the look-up";
	}

	/* An IPv6 bind address cannot reach a host with IPv4 only. */
	EXPECT_FALSE(RTMP_ResolveHost(&v4, 1935, 28, &addr, &len, &err, nullptr));
	EXPECT_EQ(err, 11004);
	EXPECT_TRUE(log.contains("Could not resolve server '127.0.0.1': no valid address found"));

	ASSERT_TRUE(RTMP_ResolveHost(&v4, 1935, 16, &addr, &len, &err, nullptr));
	EXPECT_EQ(len, 16u);

	const AMFText bad = AMF_TEXT("no-such-host.invalid");
	EXPECT_FALSE(RTMP_ResolveHost(&bad, 1935, 0, &addr, &len, &err, nullptr));
	// Which of the two comes back depends on whether the machine's resolver can give a definite
	// answer.
	EXPECT_TRUE(err == 11001 || err == 11002) << err;
	EXPECT_TRUE(log.contains("Could not resolve no-such-host.invalid: "));
}

} // namespace
