#pragma once
/* Payloads of the session messages between the output module and its
 * helper. Commands and events are JSON texts; audio and frames are fixed
 * binary headers, checked against the packet's size on receipt. */

#include <cstddef>
#include <cstdint>
#include <string>

struct AudioPacketHeader {
	uint64_t timestamp; /* ns */
	uint32_t frames;
	uint32_t channels;
};

/* The samples of an Audio payload (16-bit interleaved), or null when the
 * header does not match the payload's size. */
const int16_t *audioPacketSamples(const std::string &payload, AudioPacketHeader &header);

/* Stats payload: the request id, a line feed, then the encoded reports
 * (empty when there are none). */
std::string encodeStatsReply(uint64_t id, const std::string &reports);
bool decodeStatsReply(const std::string &payload, uint64_t &id, std::string &reports);
