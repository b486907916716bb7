/*
 * Reduces an SDP text to the wanted audio and video codec and rewrites the media lines to list
 * just the payloads that remain. filterCodecs works on a copy, runs filterMediaCodecs for audio
 * and then for video, and each run passes its rtpmap entries one by one to filterPayload. Results
 * reach the caller's arguments only after both runs succeed, so an exception for an oversized
 * number leaves them untouched.
 */
#include "sdp-rewrite.h"

#include <algorithm>
#include <regex>

namespace
{

/* Thrown inside one filterCodecs call only, for a payload number that does
 * not fit 32 bits; filterCodecs catches it and restores the text. */
struct PayloadOutOfRange {
};

/* The patterns only let digits through; the value may still be too large. */
int payloadNumber(const std::string &digits)
{
	// The range is tested after every digit, so the 64-bit value cannot overflow however long the
	// text is.
	int64_t value = 0;
	for (char c : digits) {
		value = value * 10 + (c - '0');
		if (value > INT32_MAX)
			throw PayloadOutOfRange{};
	}
	if (digits.empty())
		throw PayloadOutOfRange{};
	return (int)value;
}

bool contains(const std::vector<int> &list, int value)
{
	return std::find(list.begin(), list.end(), value) != list.end();
}

// Holds a reference to the caller's profile string, so it must not outlive the filterCodecs call
// that builds it.
struct CodecSettings {
	int h264PacketizationMode;
	const std::string &h264ProfileLevelId;
	int vp9ProfileId;
};

// `lines` is a snapshot taken before any removal while `sdp` is the text being cut down, so line
// indexes stay valid throughout. An empty codec name means every codec is kept.
void filterPayload(std::string &sdp, const SdpLines &lines, std::string &payloadText,
		   std::vector<int> &payloads, std::vector<int> &rtxPayloads,
		   const std::string &name, const std::string &payload, bool emptyName,
		   bool nameMatches, const CodecSettings &settings)
{
	const std::string h264Pattern = payload +
					" level-asymmetry-allowed=[0-1];packetization-mode=([0-9]);"
					"profile-level-id=([0-9a-f]{6})";
	const std::string vp9Pattern = payload + " profile-id=([0-9])";
	const int h264Line = findLineMatching(lines, h264Pattern);
	const int vp9Line = findLineMatching(lines, vp9Pattern);
	const int number = payloadNumber(payload);

	bool keep;
	if (nameMatches) {
		std::smatch m;
		// H264 and VP9 must also match the configured profile. If no line has the expected
		// parameter form, the name alone decides.
		if (equalsIgnoreCase(name, "h264") && h264Line != -1) {
			std::regex_search(lines[h264Line], m, std::regex(h264Pattern));
			keep = equalsIgnoreCase(m[2].str(), settings.h264ProfileLevelId) &&
			       payloadNumber(m[1].str()) == settings.h264PacketizationMode;
		} else if (equalsIgnoreCase(name, "vp9") && vp9Line != -1) {
			std::regex_search(lines[vp9Line], m, std::regex(vp9Pattern));
			keep = payloadNumber(m[1].str()) == settings.vp9ProfileId;
		} else {
			keep = true;
		}
	} else {
		keep = emptyName;
	}

	bool hasPartner = false;
	int partner = 0;
	// A retransmission payload points at its main payload through apt=. For "a=fmtp:97 apt=96",
	// payload 96 gets partner 97.
	const int rtxLine = findLineContaining(lines, "apt=" + payload);
	if (rtxLine != -1) {
		std::smatch m;
		if (std::regex_search(lines[rtxLine], m, std::regex("a=fmtp:([0-9]+) apt"))) {
			hasPartner = true;
			partner = payloadNumber(m[1].str());
		}
	}

	if (keep) {
		payloadText += " " + payload;
		payloads.push_back(number);
		if (hasPartner) {
			// With a codec name given, the partner's own rtpmap entry fails the name test, so it
			// is listed here. Without one, that entry lists itself, and adding it here would list
			// it twice.
			if (!emptyName)
				payloadText += " " + std::to_string(partner);
			rtxPayloads.push_back(partner);
		}
	} else if (!contains(rtxPayloads, number) && !contains(payloads, number)) {
		removePayloadLines(sdp, number);
	}
}

void filterMediaCodecs(std::string &sdp, std::string &payloadText, std::vector<int> &payloads,
		       const std::string &media, const std::string &codec,
		       const CodecSettings &settings)
{
	const SdpLines lines = splitSdpLines(sdp);
	const int count = (int)lines.size();
	const int audio = findLineContaining(lines, "m=audio ");
	const int video = findLineContaining(lines, "m=video ");
	int start = 0, end = count;
	// A section ends where the other one starts if that lies further down, else at the end of the
	// text: audio at 9 and video at 40 give 9 to 39 for audio and 40 onward for video.
	if (media == "audio") {
		start = audio < 1 ? 0 : audio;
		end = start < video ? video : count;
	} else if (media == "video") {
		start = video < 1 ? 0 : video;
		end = start < audio ? audio : count;
	}

	static const std::regex rtpmap("a=rtpmap:([0-9]+) ([a-zA-Z0-9-]+)");
	std::vector<int> rtxPayloads;
	for (int i = start; i < end; i++) {
		std::smatch m;
		if (!std::regex_search(lines[i], m, rtpmap))
			continue;
		filterPayload(sdp, lines, payloadText, payloads, rtxPayloads, m[2].str(),
			      m[1].str(), codec.empty(), equalsIgnoreCase(codec, m[2].str()),
			      settings);
	}
}

void replaceMediaLine(SdpLines &lines, const char *needle, const std::string &head)
{
	const int line = findLineContaining(lines, needle);
	if (line != -1)
		lines[line] = head;
}

} // namespace

bool filterCodecs(std::string &sdp, std::vector<int> &audioPayloads,
		  std::vector<int> &videoPayloads, const std::string &audioCodec,
		  const std::string &videoCodec, int h264PacketizationMode,
		  const std::string &h264ProfileLevelId, int vp9ProfileId)
{
	const CodecSettings settings{h264PacketizationMode, h264ProfileLevelId, vp9ProfileId};
	// The video run reads the text as the audio run left it, so it never sees payloads already
	// removed.
	std::string text = sdp;
	std::vector<int> audio, video;
	std::string audioText, videoText;
	try {
		filterMediaCodecs(text, audioText, audio, "audio", audioCodec, settings);
		filterMediaCodecs(text, videoText, video, "video", videoCodec, settings);
	} catch (const PayloadOutOfRange &) {
		return false;
	}

	SdpLines lines = splitSdpLines(text);
	// The whole line is replaced, port and protocol included; a kept 96 with partner 97 ends it in
	// " 96 97". A missing media line is not added.
	replaceMediaLine(lines, "m=audio", "m=audio 9 UDP/TLS/RTP/SAVPF" + audioText);
	replaceMediaLine(lines, "m=video", "m=video 9 UDP/TLS/RTP/SAVPF" + videoText);
	sdp = joinSdpLines(lines);
	// Appended, so entries the caller already had in the lists stay in front.
	audioPayloads.insert(audioPayloads.end(), audio.begin(), audio.end());
	videoPayloads.insert(videoPayloads.end(), video.begin(), video.end());
	return true;
}
