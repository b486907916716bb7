/*
 * Adds stereo, sample rate and optional bitrate parameters to the Opus payload of an SDP text. The
 * payload number is read from the rtpmap line, then its fmtp line is extended or, if there is
 * none, created just below. Text without Opus is left unchanged.
 */
#include "sdp-rewrite.h"

#include <regex>

void setOpusParameters(std::string &sdp, int audioBitrate)
{
	SdpLines lines = splitSdpLines(sdp);
	const int audio = findLineContaining(lines, "m=audio ");
	const int video = findLineContaining(lines, "m=video ");
	const int start = audio < 1 ? 0 : audio;
	const int end = video > start ? video : (int)lines.size() - 1;

	/* Already stereo, e.g. echoed by the server: leave the text byte for byte. */
	const int stereo = findLineContaining(lines, "stereo=1;sprop-stereo=1");
	// A failed search gives -1, which is below start and so does not return here.
	if (stereo >= start && stereo <= end)
		return;

	static const char *opusPattern = "a=rtpmap:([0-9]{1,3}) [oO][pP][uU][sS]";
	const int opus = findLineMatching(lines, opusPattern);
	if (opus == -1)
		return;
	std::smatch m;
	// findLineMatching gives only the index, so the pattern runs again to capture the payload
	// number.
	std::regex_search(lines[opus], m, std::regex(opusPattern));
	const std::string payload = m[1].str();

	std::string params =
	    ";stereo=1;sprop-stereo=1;maxplaybackrate=48000;sprop-maxcapturerate=48000";
	// A bitrate of 0 or less adds no limits. The 64-bit product below cannot overflow for any int.
	if (audioBitrate > 0) {
		/* Kilobits shifted by 10 bits: 128 gives 131072. */
		params += ";maxaveragebitrate=" + std::to_string((int64_t)audioBitrate * 1024) +
			  ";x-google-min-bitrate=" + std::to_string(audioBitrate) +
			  ";x-google-max-bitrate=" + std::to_string(audioBitrate);
	}

	const int fmtp = findLineContaining(lines, "a=fmtp:" + payload);
	if (fmtp == -1)
		lines.insert(lines.begin() + opus + 1,
			     "a=fmtp:" + payload + " minptime=10;useinbandfec=1" + params);
	else
		lines[fmtp] += params;
	sdp = joinSdpLines(lines);
}
