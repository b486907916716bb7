/*
 * Sets the video bitrate in SDP text, both as a b=AS: line and, for offers, as x-google minimum
 * and maximum parameters on the payloads' fmtp lines. Both entry points split the text, locate the
 * video section, edit the lines and join them again. An answer that already has a bandwidth line
 * there is left alone.
 */
#include "sdp-rewrite.h"

#include <regex>

namespace
{

struct VideoSection {
	int start;
	int end; /* inclusive */
	// A failed search gives -1, which is below any start, so it counts as outside.
	bool contains(int line) const { return line >= start && line <= end; }
};

VideoSection videoSection(const SdpLines &lines)
{
	const int audio = findLineContaining(lines, "m=audio ");
	const int video = findLineContaining(lines, "m=video ");
	VideoSection s;
	// Without a video line the section starts at 0. It runs to the audio line if that comes later,
	// else to the last line: video at 10 and audio at 40 give 10 to 40.
	s.start = video < 1 ? 0 : video;
	s.end = audio > s.start ? audio : (int)lines.size() - 1;
	return s;
}

/* After the m=video line, or after its c= line when one follows. */
void insertBandwidthLine(SdpLines &lines, const std::string &line)
{
	int at = findLineContaining(lines, "m=video ");
	if (at == -1)
		return;
	if (at + 1 < (int)lines.size() && lines[at + 1].compare(0, 2, "c=") == 0)
		at++;
	lines.insert(lines.begin() + at + 1, line);
}

// Replaces the minimum and an optional maximum right after it: with value 2500, "a=fmtp:96
// a=1;x-google-min-bitrate=500;x-google-max-bitrate=900" ends in 2500 for both. A line that does
// not match stays as it is.
void rewriteBitrateParameters(std::string &line, const std::string &value)
{
	static const std::regex pattern("(a=fmtp:[0-9]+ [^ ]+)(?:x-google-min-bitrate=[0-9]+)"
					"(?:;x-google-max-bitrate=[0-9]+)?([^ ]*)");
	std::smatch m;
	if (!std::regex_search(line, m, pattern))
		return;
	line = m[1].str() + "x-google-min-bitrate=" + value + ";x-google-max-bitrate=" + value +
	       m[2].str();
}

} // namespace

void setVideoBitrateInOffer(std::string &sdp, uint32_t bitrate, const std::vector<int> &payloads)
{
	SdpLines lines = splitSdpLines(sdp);
	const VideoSection section = videoSection(lines);
	const int bandwidth = findLineContaining(lines, "b=AS:");
	const std::string value = std::to_string(bitrate);

	if (section.contains(bandwidth))
		lines[bandwidth] = "b=AS:" + value;
	else
		insertBandwidthLine(lines, "b=AS:" + value);

	const int existing = findLineContaining(lines, "x-google-min-bitrate=" + value);
	if (section.contains(existing)) {
		rewriteBitrateParameters(lines[existing], value);
	} else {
		for (int payload : payloads) {
			const std::string p = std::to_string(payload);
			const int fmtp = findLineContaining(lines, "a=fmtp:" + p);
			const int rtpmap = findLineContaining(lines, "a=rtpmap:" + p);
			// Without an fmtp line a new one goes right below the payload's rtpmap line; a payload
			// with neither is skipped.
			if (fmtp == -1) {
				if (rtpmap != -1)
					lines.insert(lines.begin() + rtpmap + 1,
						     "a=fmtp:" + p + " x-google-min-bitrate=" +
							 value + ";x-google-max-bitrate=" + value);
			} else if (lines[fmtp].find("x-google-min-bitrate=") == std::string::npos) {
				lines[fmtp] += ";x-google-min-bitrate=" + value +
					       ";x-google-max-bitrate=" + value;
			} else {
				rewriteBitrateParameters(lines[fmtp], value);
			}
		}
	}
	sdp = joinSdpLines(lines);
}

void setVideoBitrateInAnswer(std::string &sdp, uint32_t bitrate)
{
	SdpLines lines = splitSdpLines(sdp);
	const VideoSection section = videoSection(lines);
	// Returning before the join keeps the text byte for byte, line ends included.
	if (section.contains(findLineContaining(lines, "b=AS:")))
		return;
	insertBandwidthLine(lines, "b=AS:" + std::to_string(bitrate));
	sdp = joinSdpLines(lines);
}
