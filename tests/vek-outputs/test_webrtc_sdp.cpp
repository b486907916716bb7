/*
 * Checks the text-level rewriting of WebRTC session descriptions: splitting and joining lines,
 * keeping one codec per media section, and setting video bitrate and Opus parameters, plus the
 * test that matches an ICE candidate to a transport. The rewriters change the string they are
 * given, so table-driven tests pass them a copy of each input. Most inputs come from sdpText with
 * CRLF line ends, while some literals mix line ends or add blank lines to show whether a call
 * re-joined the text or left it alone.
 */
#include "sdp-rewrite.h"

#include <gtest/gtest.h>

namespace
{

// Ends the last line with CRLF too, the form joinSdpLines returns, so whole results can be
// compared directly.
std::string sdpText(std::initializer_list<const char *> lines)
{
	std::string out;
	for (const char *line : lines)
		out += std::string(line) + "\r\n";
	return out;
}

// The line comes back without its ending. A missing line gives a marker that equals no expected
// m-line, so a lost section can't pass for an empty one.
std::string lineStartingWith(const std::string &sdp, const std::string &head)
{
	for (const std::string &line : splitSdpLines(sdp)) {
		if (line.compare(0, head.size(), head) == 0)
			return line;
	}
	return "<none>";
}

/* Audio first; video with VP8, H.264 in two profiles and both packetization
 * modes, VP9 profiles 0 and 2, each with its rtx partner. */
const std::string kOffer = sdpText({
    "v=0",
    "o=- 1 2 IN IP4 127.0.0.1",
    "s=-",
    "t=0 0",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 9 0",
    "c=IN IP4 0.0.0.0",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=mid:0",
    "a=rtpmap:111 opus/48000/2",
    "a=fmtp:111 minptime=10;useinbandfec=1",
    "a=rtpmap:9 G722/8000",
    "a=rtpmap:0 PCMU/8000",
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 105 106 107 98 99 100 101",
    "c=IN IP4 0.0.0.0",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=mid:1",
    "a=rtpmap:96 VP8/90000",
    "a=rtpmap:97 rtx/90000",
    "a=fmtp:97 apt=96",
    "a=rtpmap:102 H264/90000",
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f",
    "a=rtpmap:103 rtx/90000",
    "a=fmtp:103 apt=102",
    "a=rtpmap:104 H264/90000",
    "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f",
    "a=rtpmap:105 rtx/90000",
    "a=fmtp:105 apt=104",
    "a=rtpmap:106 H264/90000",
    "a=fmtp:106 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
    "a=rtpmap:107 rtx/90000",
    "a=fmtp:107 apt=106",
    "a=rtpmap:98 VP9/90000",
    "a=fmtp:98 profile-id=0",
    "a=rtpmap:99 rtx/90000",
    "a=fmtp:99 apt=98",
    "a=rtpmap:100 VP9/90000",
    "a=fmtp:100 profile-id=2",
    "a=rtpmap:101 rtx/90000",
    "a=fmtp:101 apt=100",
});

} // namespace

TEST(SdpLines, SplitDropsEmptyPiecesAndJoinEndsEveryLine)
{
	struct Case {
		std::string in;
		std::vector<std::string> lines;
	} cases[] = {
	    {"a\r\nb\r\n", {"a", "b"}},
	    {"a\rb\rc", {"a", "b", "c"}},
	    {"a\n\n\r\nb\r\n\r\n", {"a", "b"}},
	    {"", {}},
	    {"\r\n\r\n", {}},
	};
	// The join is checked on the split result: "a\rb\rc" has to come back as "a\r\nb\r\nc\r\n",
	// and input of only line ends as an empty string.
	for (const Case &c : cases) {
		EXPECT_EQ(splitSdpLines(c.in), c.lines) << c.in;
		std::string joined;
		for (const std::string &l : c.lines)
			joined += l + "\r\n";
		EXPECT_EQ(joinSdpLines(splitSdpLines(c.in)), joined);
	}
}

TEST(SdpLines, SearchesAndCaseFolding)
{
	const SdpLines lines = {"a=rtpmap:96 VP8/90000", "a=fmtp:96 x=1"};
	EXPECT_EQ(findLineContaining(lines, "fmtp"), 1);
	EXPECT_EQ(findLineContaining(lines, "FMTP"), -1);
	EXPECT_EQ(findLineMatching(lines, "rtpmap:([0-9]+) VP8"), 0);
	EXPECT_EQ(findLineMatching(lines, "VP9"), -1);
	EXPECT_TRUE(equalsIgnoreCase("H264", "h264"));
	EXPECT_FALSE(equalsIgnoreCase("h264", "h26"));
}

TEST(SdpCodecFilter, KeepsTheWantedCodecWithItsRtxPartner)
{
	// The expected m-lines include the rtx partner, while the payload lists name only the codec
	// that was asked for: the h264 case keeps 106 and 107 in the m-line but reports just 106.
	struct Case {
		const char *audio;
		const char *video;
		int vp9Profile;
		const char *audioLine;
		const char *videoLine;
		std::vector<int> audioPayloads;
		std::vector<int> videoPayloads;
	} cases[] = {
	    {"opus",
	     "h264",
	     0,
	     "m=audio 9 UDP/TLS/RTP/SAVPF 111",
	     "m=video 9 UDP/TLS/RTP/SAVPF 106 107",
	     {111},
	     {106}},
	    {"opus",
	     "H264",
	     0,
	     "m=audio 9 UDP/TLS/RTP/SAVPF 111",
	     "m=video 9 UDP/TLS/RTP/SAVPF 106 107",
	     {111},
	     {106}},
	    {"opus",
	     "vp8",
	     0,
	     "m=audio 9 UDP/TLS/RTP/SAVPF 111",
	     "m=video 9 UDP/TLS/RTP/SAVPF 96 97",
	     {111},
	     {96}},
	    {"opus",
	     "VP9",
	     0,
	     "m=audio 9 UDP/TLS/RTP/SAVPF 111",
	     "m=video 9 UDP/TLS/RTP/SAVPF 98 99",
	     {111},
	     {98}},
	    {"opus",
	     "vp9",
	     2,
	     "m=audio 9 UDP/TLS/RTP/SAVPF 111",
	     "m=video 9 UDP/TLS/RTP/SAVPF 100 101",
	     {111},
	     {100}},
	    /* a codec the offer lacks empties the section's list */
	    {"multiopus",
	     "av1",
	     0,
	     "m=audio 9 UDP/TLS/RTP/SAVPF",
	     "m=video 9 UDP/TLS/RTP/SAVPF",
	     {},
	     {}},
	    /* an empty name keeps every payload once, in rtpmap order */
	    {"",
	     "",
	     0,
	     "m=audio 9 UDP/TLS/RTP/SAVPF 111 9 0",
	     "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 105 106 107 98 99 100 101",
	     {111, 9, 0},
	     {96, 97, 102, 103, 104, 105, 106, 107, 98, 99, 100, 101}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.audio) + "/" + c.video);
		std::string sdp = kOffer;
		std::vector<int> audio, video;
		// Mode 1 and profile 42e01f single out one of the three H264 payloads: 102 has the right
		// mode but profile 42001f, 104 the right profile but mode 0, and 106 has both.
		ASSERT_TRUE(
		    filterCodecs(sdp, audio, video, c.audio, c.video, 1, "42e01f", c.vp9Profile));
		EXPECT_EQ(lineStartingWith(sdp, "m=audio"), c.audioLine);
		EXPECT_EQ(lineStartingWith(sdp, "m=video"), c.videoLine);
		EXPECT_EQ(audio, c.audioPayloads);
		EXPECT_EQ(video, c.videoPayloads);
		/* Every listed payload still has its rtpmap line; no other does. */
		for (const std::string &line : splitSdpLines(sdp)) {
			if (line.compare(0, 9, "a=rtpmap:") != 0)
				continue;
			const std::string number = line.substr(9, line.find(' ') - 9);
			// The lines carry no section, so it is told by codec name. Another audio codec added
			// to kOffer must be added here too, or its payload would be looked for in the video
			// m-line.
			const std::string mline =
			    lineStartingWith(sdp, line.find("opus") != std::string::npos ||
							  line.find("G722") != std::string::npos ||
							  line.find("PCMU") != std::string::npos
						      ? "m=audio"
						      : "m=video");
			// The spaces make the whole number match, so 10 would not be found in 101; the one
			// added to the m-line serves its last payload.
			EXPECT_NE((mline + " ").find(" " + number + " "), std::string::npos)
			    << line;
		}
	}
}

TEST(SdpCodecFilter, RemovedPayloadsTakeEveryColonNumberLine)
{
	std::string sdp = kOffer;
	std::vector<int> audio, video;
	// The expected text keeps a=mid:0 although payload 0 (PCMU) is removed: its number ends the
	// line, while in a=rtcp:9 a space follows. The port 9 in both m-lines is not a payload and
	// stays.
	ASSERT_TRUE(filterCodecs(sdp, audio, video, "opus", "h264", 1, "42e01f", 0));
	/* Dropping G722 (payload 9) also drops both rtcp:9 lines. */
	EXPECT_EQ(sdp, sdpText({
			   "v=0",
			   "o=- 1 2 IN IP4 127.0.0.1",
			   "s=-",
			   "t=0 0",
			   "m=audio 9 UDP/TLS/RTP/SAVPF 111",
			   "c=IN IP4 0.0.0.0",
			   "a=mid:0",
			   "a=rtpmap:111 opus/48000/2",
			   "a=fmtp:111 minptime=10;useinbandfec=1",
			   "m=video 9 UDP/TLS/RTP/SAVPF 106 107",
			   "c=IN IP4 0.0.0.0",
			   "a=mid:1",
			   "a=rtpmap:106 H264/90000",
			   "a=fmtp:106 level-asymmetry-allowed=1;packetization-mode=1;"
			   "profile-level-id=42e01f",
			   "a=rtpmap:107 rtx/90000",
			   "a=fmtp:107 apt=106",
		       }));
}

TEST(SdpCodecFilter, UpperCaseHexAndOddLineEnds)
{
	/* The upper-case profile does not match the format pattern, so the
	 * payload is kept whatever its profile; CR-only and blank lines come back
	 * as CRLF lines. */
	std::string sdp =
	    "v=0\rm=video 1 RTP/AVP 96 97\r\r"
	    "a=rtpmap:96 H264/90000\n\n"
	    "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42E01F\r"
	    "a=rtpmap:97 VP8/90000";
	std::vector<int> audio, video;
	// Payload 97 is dropped because h264 is asked for, while 96 stays although its
	// packetization-mode=0 differs from the requested 1.
	ASSERT_TRUE(filterCodecs(sdp, audio, video, "opus", "h264", 1, "42e01f", 0));
	// The m-line is written anew rather than edited: port 1 and RTP/AVP in the input come out as 9
	// and UDP/TLS/RTP/SAVPF.
	EXPECT_EQ(sdp, sdpText({"v=0", "m=video 9 UDP/TLS/RTP/SAVPF 96", "a=rtpmap:96 H264/90000",
				"a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=0;"
				"profile-level-id=42E01F"}));
	EXPECT_EQ(video, std::vector<int>{96});
	EXPECT_TRUE(audio.empty());

	std::string none = "v=0\r\n\r\ns=-";
	ASSERT_TRUE(filterCodecs(none, audio, video, "opus", "h264", 1, "42e01f", 0));
	EXPECT_EQ(none, "v=0\r\ns=-\r\n");
}

TEST(SdpCodecFilter, OverlongPayloadNumberFailsAndLeavesTheText)
{
	// Payload numbers have to fit an int, in fmtp lines as well as rtpmap ones. 2147483648 is one
	// above the largest, 4294967296 would become 0 if cut to 32 bits, and the last number does not
	// fit 64 bits either.
	for (const char *line : {"a=rtpmap:4294967296 VP8/90000", "a=rtpmap:2147483648 H264/90000",
				 "a=fmtp:99999999999999999999 apt=96"}) {
		std::string sdp =
		    sdpText({"v=0", "m=video 9 RTP/AVP 96", "a=rtpmap:96 VP8/90000", line});
		const std::string before = sdp;
		std::vector<int> audio, video;
		EXPECT_FALSE(filterCodecs(sdp, audio, video, "opus", "h264", 1, "42e01f", 0))
		    << line;
		// A successful call would have dropped payload 96, since h264 is asked for, so the
		// unchanged text shows that no part of the edit is kept after a failure.
		EXPECT_EQ(sdp, before);
		EXPECT_TRUE(video.empty());
	}
	std::string largest =
	    sdpText({"v=0", "m=video 9 RTP/AVP 2147483647", "a=rtpmap:2147483647 VP8/90000"});
	std::vector<int> audio, video;
	EXPECT_TRUE(filterCodecs(largest, audio, video, "opus", "vp8", 1, "42e01f", 0));
	EXPECT_EQ(video, std::vector<int>{2147483647});
}

TEST(SdpVideoBitrate, OfferAndAnswerPlacement)
{
	const std::string audioFirst = sdpText(
	    {"v=0", "m=audio 9 RTP 111", "c=IN IP4 0.0.0.0", "b=AS:64", "a=rtpmap:111 opus/48000/2",
	     "m=video 9 RTP 96 102", "c=IN IP4 0.0.0.0", "b=AS:900", "a=rtpmap:96 VP8/90000",
	     "a=rtpmap:102 H264/90000",
	     "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
	     "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96"});
	// The only b=AS here belongs to the audio section, so it must stay as it is and must not be
	// taken for the video section's own.
	const std::string videoFirst =
	    sdpText({"v=0", "m=video 9 RTP 96", "c=IN IP4 0.0.0.0", "a=rtpmap:96 VP8/90000",
		     "m=audio 9 RTP 111", "b=AS:64", "a=rtpmap:111 opus/48000/2"});
	struct Case {
		const char *name;
		std::string in;
		bool offer;
		std::vector<std::string> expected;
	} cases[] = {
	    {"offer, audio first with two b=AS",
	     audioFirst,
	     true,
	     {"v=0", "m=audio 9 RTP 111", "c=IN IP4 0.0.0.0", "b=AS:64",
	      "a=rtpmap:111 opus/48000/2", "m=video 9 RTP 96 102", "c=IN IP4 0.0.0.0", "b=AS:2500",
	      "b=AS:900", "a=rtpmap:96 VP8/90000",
	      "a=fmtp:96 x-google-min-bitrate=2500;x-google-max-bitrate=2500",
	      "a=rtpmap:102 H264/90000",
	      "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f;"
	      "x-google-min-bitrate=2500;x-google-max-bitrate=2500",
	      "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96"}},
	    {"offer, video first, b=AS only in audio",
	     videoFirst,
	     true,
	     {"v=0", "m=video 9 RTP 96", "c=IN IP4 0.0.0.0", "b=AS:2500", "a=rtpmap:96 VP8/90000",
	      "a=fmtp:96 x-google-min-bitrate=2500;x-google-max-bitrate=2500", "m=audio 9 RTP 111",
	      "b=AS:64", "a=rtpmap:111 opus/48000/2"}},
	    {"answer, b=AS only in audio",
	     videoFirst,
	     false,
	     {"v=0", "m=video 9 RTP 96", "c=IN IP4 0.0.0.0", "b=AS:2500", "a=rtpmap:96 VP8/90000",
	      "m=audio 9 RTP 111", "b=AS:64", "a=rtpmap:111 opus/48000/2"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::string sdp = c.in;
		// An offer also gets x-google limits for the listed payloads: 96 has no fmtp line and gets
		// one right after its rtpmap, 102 has one and is extended, and the unlisted rtx payload 97
		// is left alone. An answer gets only the b=AS line.
		if (c.offer)
			setVideoBitrateInOffer(sdp, 2500, {96, 102});
		else
			setVideoBitrateInAnswer(sdp, 2500);
		EXPECT_EQ(splitSdpLines(sdp), c.expected);
	}
}

TEST(SdpVideoBitrate, ExistingValuesReplacedInOfferKeptInAnswer)
{
	const std::string withLine =
	    sdpText({"m=video 9 RTP 96", "b=AS:300", "a=rtpmap:96 VP8/90000",
		     "a=fmtp:96 foo=1;x-google-min-bitrate=10;"
		     "x-google-max-bitrate=20;bar=2"});
	std::string offer = withLine;
	// The old numbers are replaced where they stand, so foo=1 and bar=2 keep their places and
	// neither x-google key appears twice.
	setVideoBitrateInOffer(offer, 2500, {96});
	EXPECT_EQ(offer, sdpText({"m=video 9 RTP 96", "b=AS:2500", "a=rtpmap:96 VP8/90000",
				  "a=fmtp:96 foo=1;x-google-min-bitrate=2500;"
				  "x-google-max-bitrate=2500;bar=2"}));
	// withLine already ends in CRLF; the extra one makes a blank line that a split and join would
	// remove, so equality proves the text was not touched.
	std::string answer = withLine + "\r\n";
	setVideoBitrateInAnswer(answer, 2500);
	EXPECT_EQ(answer, withLine + "\r\n") << "an answer with its own b=AS is not even re-joined";

	/* No video section: no bandwidth line, only the re-join. */
	std::string audioOnly = "m=audio 9 RTP 111\r\n\r\na=rtpmap:111 opus/48000/2";
	setVideoBitrateInOffer(audioOnly, 2500, {});
	EXPECT_EQ(audioOnly, sdpText({"m=audio 9 RTP 111", "a=rtpmap:111 opus/48000/2"}));
}

TEST(SdpOpus, ParametersInsertedAppendedOrLeftAlone)
{
	const std::string stereo = ";stereo=1;sprop-stereo=1;maxplaybackrate=48000;"
				   "sprop-maxcapturerate=48000";
	struct Case {
		const char *name;
		std::string in;
		// With 128 the expected maxaveragebitrate is 128 * 1024 = 131072, while the x-google
		// limits carry 128 unchanged. With 0 all three parameters are left out.
		int bitrate;
		std::string expected;
	} cases[] = {
	    {"appended to an existing line",
	     sdpText({"m=audio 9 RTP 111", "a=rtpmap:111 opus/48000/2",
		      "a=fmtp:111 minptime=10;useinbandfec=1"}),
	     128,
	     sdpText(
		 {"m=audio 9 RTP 111", "a=rtpmap:111 opus/48000/2",
		  ("a=fmtp:111 minptime=10;useinbandfec=1" + stereo +
		   ";maxaveragebitrate=131072;x-google-min-bitrate=128;x-google-max-bitrate=128")
		      .c_str()})},
	    {"inserted after rtpmap, no bitrate",
	     sdpText({"m=audio 9 RTP 109", "a=rtpmap:109 OPUS/48000/2", "a=rtpmap:0 PCMU/8000"}), 0,
	     sdpText({"m=audio 9 RTP 109", "a=rtpmap:109 OPUS/48000/2",
		      ("a=fmtp:109 minptime=10;useinbandfec=1" + stereo).c_str(),
		      "a=rtpmap:0 PCMU/8000"})},
	    {"multiopus left alone", "m=audio 9 RTP 111\r\n\r\na=rtpmap:111 multiopus/48000/6\n",
	     128, "m=audio 9 RTP 111\r\n\r\na=rtpmap:111 multiopus/48000/6\n"},
	    {"an echoed stereo answer left byte for byte",
	     "m=audio 9 RTP 111\n\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 "
	     "stereo=1;sprop-stereo=1\n",
	     128,
	     "m=audio 9 RTP 111\n\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 "
	     "stereo=1;sprop-stereo=1\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::string sdp = c.in;
		// The rtpmap name decides: OPUS in capitals is accepted and its payload 109 is used for
		// the new fmtp line, whereas multiopus, which merely ends in opus, is not. Texts left
		// alone keep their mixed line ends.
		setOpusParameters(sdp, c.bitrate);
		EXPECT_EQ(sdp, c.expected);
		// After the first pass an edited fmtp line holds stereo=1, as the echoed answer does from
		// the start, so repeating the call must not append the parameters again.
		setOpusParameters(sdp, c.bitrate);
		EXPECT_EQ(sdp, c.expected) << "a second pass changes nothing";
	}
}

TEST(IceCandidateFilter, TransportOfTheCandidate)
{
	struct Case {
		const char *candidate;
		const char *protocol;
		bool pass;
	} cases[] = {
	    {"candidate:842163049 1 udp 1677729535 1.2.3.4 3478 typ srflx", "UDP", true},
	    {"candidate:842163049 1 udp 1677729535 1.2.3.4 3478 typ srflx", "TCP", false},
	    {"a=candidate:1 1 TCP 1518280447 10.0.0.1 9 typ host tcptype passive", "tcp", true},
	    {"candidate:abc 1 udp 1 1.2.3.4 1 typ host", "UDP", false},
	    {"candidate:1 x udp 1 1.2.3.4 1 typ host", "UDP", false},
	    {"candidate:1 1 udp 1 1.2.3.4 1 typ host", "sctp", false},
	    {"candidate:1 1 tdp 1 1.2.3.4 1 typ host", "TDP", true},
	    {"", "UDP", false},
	};
	// The transport is compared with the wanted name regardless of case: udp passes for UDP and
	// fails for TCP, and even tdp passes for TDP. The foundation and component before it have to
	// be numeric, so abc and x fail, and a leading "a=" is allowed.
	for (const Case &c : cases)
		EXPECT_EQ(candidateMatchesTransport(c.candidate, c.protocol), c.pass)
		    << c.candidate << " / " << c.protocol;
}
