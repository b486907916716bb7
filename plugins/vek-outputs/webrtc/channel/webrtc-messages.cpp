/*
 * Guards the channel's binary audio packets and text statistics replies, refusing input whose size
 * or form does not fit.
 */
#include "webrtc-messages.h"

#include <cstdlib>
#include <cstring>

const int16_t *audioPacketSamples(const std::string &payload, AudioPacketHeader &h)
{
	if (payload.size() < sizeof(h))
		return nullptr;
	memcpy(&h, payload.data(), sizeof(h));
	if (h.channels == 0 || h.channels > 8 || h.frames > 48000)
		return nullptr;
	const size_t samples = (size_t)h.frames * h.channels;
	// 480 frames of 2 channels are 960 samples, so exactly 1920 bytes must follow the 16-byte
	// header.
	if (payload.size() - sizeof(h) != samples * sizeof(int16_t))
		return nullptr;
	return (const int16_t *)(payload.data() + sizeof(h));
}

std::string encodeStatsReply(uint64_t id, const std::string &reports)
{
	return std::to_string(id) + "\n" + reports;
}

bool decodeStatsReply(const std::string &payload, uint64_t &id, std::string &reports)
{
	const size_t nl = payload.find('\n');
	// A 64-bit id has at most 20 decimal digits.
	if (nl == std::string::npos || nl == 0 || nl > 20)
		return false;
	char *end = nullptr;
	const std::string head = payload.substr(0, nl);
	id = strtoull(head.c_str(), &end, 10);
	if (!end || *end != '\0')
		return false;
	reports = payload.substr(nl + 1);
	return true;
}
