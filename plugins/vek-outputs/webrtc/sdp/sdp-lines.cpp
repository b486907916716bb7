/*
 * Line-level helpers on which the other SDP edits rest: text is split into lines, searched or
 * changed by index, and joined again. Searches give the first match from the top, or -1.
 */
#include "sdp-rewrite.h"

#include <cctype>
#include <regex>

SdpLines splitSdpLines(const std::string &sdp)
{
	SdpLines lines;
	size_t start = 0;
	while (start < sdp.size()) {
		size_t end = sdp.find_first_of("\r\n", start);
		if (end == std::string::npos)
			end = sdp.size();
		// Skips empty pieces, including the one between CR and LF, so "a\r\n\r\nb" gives two lines
		// and blank lines are lost.
		if (end > start)
			lines.emplace_back(sdp, start, end - start);
		start = end + 1;
	}
	return lines;
}

std::string joinSdpLines(const SdpLines &lines)
{
	std::string out;
	for (const std::string &line : lines) {
		out += line;
		out += "\r\n";
	}
	return out;
}

int findLineContaining(const SdpLines &lines, const std::string &text)
{
	for (size_t i = 0; i < lines.size(); i++) {
		if (lines[i].find(text) != std::string::npos)
			return (int)i;
	}
	return -1;
}

int findLineMatching(const SdpLines &lines, const std::string &pattern)
{
	// The pattern may match anywhere in a line; an invalid one makes std::regex throw.
	const std::regex re(pattern);
	for (size_t i = 0; i < lines.size(); i++) {
		if (std::regex_search(lines[i], re))
			return (int)i;
	}
	return -1;
}

bool equalsIgnoreCase(const std::string &a, const std::string &b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++) {
		// The cast matters because tolower is undefined for negative char values.
		if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
			return false;
	}
	return true;
}

void removePayloadLines(std::string &sdp, int payload)
{
	// Colon and space enclose the number, so 96 matches "a=rtpmap:96 " but not 196 or 960.
	const std::string needle = ":" + std::to_string(payload) + " ";
	SdpLines kept;
	for (std::string &line : splitSdpLines(sdp)) {
		if (line.find(needle) == std::string::npos)
			kept.push_back(std::move(line));
	}
	sdp = joinSdpLines(kept);
}
