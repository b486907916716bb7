#pragma once
/* SDP text rewriting of the WebRTC outputs: codec filter, video bitrate,
 * Opus parameters and the remote candidate transport test. Plain string
 * work, no state between calls, callable from any thread. */

#include <cstdint>
#include <string>
#include <vector>

using SdpLines = std::vector<std::string>;

SdpLines splitSdpLines(const std::string &sdp);
std::string joinSdpLines(const SdpLines &lines);
int findLineContaining(const SdpLines &lines, const std::string &text);
int findLineMatching(const SdpLines &lines, const std::string &pattern);
bool equalsIgnoreCase(const std::string &a, const std::string &b);
void removePayloadLines(std::string &sdp, int payload);

/* Keeps only the wanted codec of each media section (with its retransmission
 * payloads) and rewrites both m= lines. Returns false, leaving `sdp` and both
 * lists as they were, when a payload number does not fit 32 bits: the caller
 * then treats the offer as failed instead of sending a half-rewritten text. */
bool filterCodecs(std::string &sdp, std::vector<int> &audioPayloads,
		  std::vector<int> &videoPayloads, const std::string &audioCodec,
		  const std::string &videoCodec, int h264PacketizationMode,
		  const std::string &h264ProfileLevelId, int vp9ProfileId);

void setVideoBitrateInOffer(std::string &sdp, uint32_t bitrate, const std::vector<int> &payloads);
void setVideoBitrateInAnswer(std::string &sdp, uint32_t bitrate);

void setOpusParameters(std::string &sdp, int audioBitrate);

bool candidateMatchesTransport(const std::string &candidate, const std::string &protocol);
