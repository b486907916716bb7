/* The helper's stream object, in this process: its threads, its log sink,
 * the library's offer (and the codec filter over it), and destruction. */

#include "sdp-rewrite.h"
#include "webrtc-log-capture.hpp"
#include "webrtc-stream-ref.h"

#include <rtc_base/logging.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

namespace
{

// Reads the thread names from /proc/self/task; equal names collapse in the set. If the directory
// can't be opened the set is empty.
std::set<std::string> threadNames()
{
	std::set<std::string> names;
	DIR *dir = opendir("/proc/self/task");
	while (dirent *e = dir ? readdir(dir) : nullptr) {
		if (e->d_name[0] == '.')
			continue;
		std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
		std::string name;
		std::getline(comm, name);
		names.insert(name);
	}
	if (dir)
		closedir(dir);
	return names;
}

// True if even one of the three remains, so expecting false demands that all of them are gone.
bool hasLibraryThreads()
{
	const auto names = threadNames();
	return names.count("network") || names.count("worker") || names.count("signaling");
}

// Turns the callback into a blocking call: get() waits until the text has been set. A failure
// comes back as text too, so a caller's check of the offer fails and can show the reason.
std::string offerOf(WebRTCStreamRef &stream)
{
	std::promise<std::string> offer;
	stream.createOffer([&](bool ok, const std::string &text) {
		offer.set_value(ok ? text : "failed: " + text);
	});
	return offer.get_future().get();
}

void waitUntilNoStream()
{
	/* A destruction handed to the owner thread runs after the release. */
	while (WebRTCStreamRef::liveCount() > 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	WebRTCStreamRef::waitForDestructions();
}

class WebRTCStreamTest : public ::testing::Test
{
      protected:
	// The tests read IsNoop as a sign of the stream's sink, so the library must be silent before a
	// stream exists.
	void SetUp() override { WebRTCStreamRef::quietLibraryLogging(); }
	// gtest calls this after the test body has returned, so streams that were local to it have
	// already been released.
	void TearDown() override
	{
		waitUntilNoStream();
		EXPECT_FALSE(hasLibraryThreads());
	}
};

} // namespace

TEST_F(WebRTCStreamTest, ThreadsAndLogSinkComeAndGoWithTheStream)
{
	// Declared outside the block so that it outlives the stream and can show that nothing arrives
	// after the release.
	LogCapture log;
	ASSERT_FALSE(hasLibraryThreads());
	ASSERT_TRUE(rtc::LogMessage::IsNoop(rtc::LS_VERBOSE));
	{
		WebRTCStreamRef stream = WebRTCStreamRef::create();
		EXPECT_TRUE(stream.hasFactory());
		const auto names = threadNames();
		EXPECT_TRUE(names.count("network") && names.count("worker") &&
			    names.count("signaling"));
		EXPECT_FALSE(rtc::LogMessage::IsNoop(rtc::LS_VERBOSE));
		RTC_LOG(LS_INFO) << "marker while alive";
		EXPECT_TRUE(log.any("marker while alive"));
	}
	// No wait comes before this check: leaving the block must have destroyed the stream and
	// stopped its threads.
	EXPECT_FALSE(hasLibraryThreads());
	EXPECT_TRUE(rtc::LogMessage::IsNoop(rtc::LS_VERBOSE))
	    << "the sink registration is as before";
	RTC_LOG(LS_INFO) << "marker after";
	EXPECT_FALSE(log.any("marker after"));
}

TEST_F(WebRTCStreamTest, TwoStreamsShareTheOneSink)
{
	WebRTCStreamRef first = WebRTCStreamRef::create();
	WebRTCStreamRef second = WebRTCStreamRef::create();
	// The sink isn't counted per stream: the first release removes it although `second` still
	// lives, and creating `third` registers it again.
	first.reset();
	EXPECT_TRUE(rtc::LogMessage::IsNoop(rtc::LS_VERBOSE)) << "removed for both";
	WebRTCStreamRef third = WebRTCStreamRef::create();
	EXPECT_FALSE(rtc::LogMessage::IsNoop(rtc::LS_VERBOSE));
}

TEST_F(WebRTCStreamTest, TheOfferCarriesOpusMultiopusAndTheFilterKeepsDecisionsWithRtx)
{
	WebRTCStreamRef stream = WebRTCStreamRef::create();
	ASSERT_TRUE(stream.preparePeerConnection(true));
	const std::string offer = offerOf(stream);
	ASSERT_EQ(offer.compare(0, 4, "v=0\r"), 0) << offer;
	EXPECT_TRUE(std::regex_search(offer, std::regex("a=rtpmap:[0-9]+ opus/48000/2\r\n")));
	EXPECT_TRUE(std::regex_search(offer, std::regex("a=rtpmap:[0-9]+ multiopus/48000/")));

	/* What the library offered, by payload. */
	std::map<std::string, std::string> codecOf, fmtpOf, rtxOf;
	std::smatch m;
	for (const std::string &line : splitSdpLines(offer)) {
		if (std::regex_search(line, m, std::regex("^a=rtpmap:([0-9]+) ([^/]+)")))
			codecOf[m[1]] = m[2];
		// Tried before the general pattern, which would match an apt line too. The key is the
		// protected payload: "a=fmtp:97 apt=96" stores rtxOf["96"] = "97".
		if (std::regex_search(line, m, std::regex("^a=fmtp:([0-9]+) apt=([0-9]+)")))
			rtxOf[m[2]] = m[1];
		else if (std::regex_search(line, m, std::regex("^a=fmtp:([0-9]+) (.*)")))
			fmtpOf[m[1]] = m[2];
	}
	// Returns the first match in the map's text order, or an empty string if there is none. A null
	// fmtp accepts any parameters.
	auto payloadOf = [&](const char *codec, const char *fmtp) {
		for (const auto &[p, c] : codecOf)
			if (c == codec && (!fmtp || fmtpOf[p] == fmtp))
				return p;
		return std::string();
	};
	const std::string h264 = payloadOf(
	    "H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
	ASSERT_FALSE(h264.empty()) << offer;
	EXPECT_FALSE(payloadOf("H264", "level-asymmetry-allowed=1;packetization-mode=0;"
				       "profile-level-id=42e01f")
			 .empty());
	EXPECT_FALSE(payloadOf("H264", "level-asymmetry-allowed=1;packetization-mode=1;"
				       "profile-level-id=42001f")
			 .empty());
	const std::string vp8 = payloadOf("VP8", nullptr);
	const std::string vp9 = payloadOf("VP9", "profile-id=0");
	ASSERT_FALSE(vp8.empty());
	ASSERT_FALSE(vp9.empty());
	const std::string vp9p2 = payloadOf("VP9", "profile-id=2");

	struct Case {
		const char *codec;
		int vp9Profile;
		std::string kept;
	} cases[] = {
	    {"h264", 0, h264},
	    {"VP8", 0, vp8},
	    {"vp9", 0, vp9},
	    {"vp9", 2, vp9p2},
	};
	for (const Case &c : cases) {
		if (c.kept.empty())
			continue; /* this libvpx lacks VP9 profile 2 */
		SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.vp9Profile));
		std::string sdp = offer;
		std::vector<int> audio, video;
		ASSERT_TRUE(
		    filterCodecs(sdp, audio, video, "opus", c.codec, 1, "42e01f", c.vp9Profile));
		// Checked before the lookups below, since operator[] would quietly insert an empty
		// partner.
		ASSERT_EQ(rtxOf.count(c.kept), 1u);
		const std::string mline =
		    "m=video 9 UDP/TLS/RTP/SAVPF " + c.kept + " " + rtxOf[c.kept];
		EXPECT_NE(sdp.find(mline + "\r\n"), std::string::npos) << sdp;
		EXPECT_EQ(video, std::vector<int>{std::stoi(c.kept)});
		EXPECT_EQ(audio.size(), 1u);
		EXPECT_NE(sdp.find("a=rtpmap:" + rtxOf[c.kept] + " rtx/90000"), std::string::npos);
		// multiopus contains the wanted name, so the audio match has to compare whole names.
		EXPECT_EQ(sdp.find("multiopus"), std::string::npos);
	}
}

TEST_F(WebRTCStreamTest, AStreamWithTransceiversIsDestroyedWithoutHanging)
{
	/* Nothing of the library holds the stream: the release destroys it. */
	WebRTCStreamRef stream = WebRTCStreamRef::create();
	ASSERT_TRUE(stream.preparePeerConnection(true));
	stream.reset();
	EXPECT_EQ(WebRTCStreamRef::liveCount(), 0);
	EXPECT_FALSE(hasLibraryThreads());

	/* After an offer the library's own reference may be the last. */
	stream = WebRTCStreamRef::create();
	ASSERT_TRUE(stream.preparePeerConnection(true));
	ASSERT_NE(offerOf(stream).find("m=video"), std::string::npos);
	stream.reset();
	// Here the library may release last, so the destruction can come after reset() returns and
	// needs a wait, unlike in the first half.
	waitUntilNoStream();
	EXPECT_FALSE(hasLibraryThreads());
}

TEST_F(WebRTCStreamTest, TheLastReleaseOnTheSignalingThreadIsNotAHang)
{
	/* The library holds the stream as the offer's observer and releases it
	 * on the signaling thread after the offer; drop ours before that. */
	WebRTCStreamRef stream = WebRTCStreamRef::create();
	ASSERT_TRUE(stream.preparePeerConnection(true));
	std::promise<std::string> threadName;
	stream.createOffer([&](bool, const std::string &) {
		char name[32] = "";
		pthread_getname_np(pthread_self(), name, sizeof(name));
		// Dropping the test's reference inside the callback leaves the library's as the last one.
		// A thread can't join itself, so the signaling thread must not be the one that waits for
		// its own end.
		stream.reset();
		// Set last, so the test thread goes on only after reset() is done with the shared
		// variable.
		threadName.set_value(name);
	});
	EXPECT_EQ(threadName.get_future().get(), "signaling");
	waitUntilNoStream();
	EXPECT_FALSE(hasLibraryThreads());
}
