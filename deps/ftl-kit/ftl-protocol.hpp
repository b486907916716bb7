#pragma once

/* What the kit reads from and writes to the ingest, without sockets: reply
 * lines of the control connection, the stream key, the challenge answer, RTP
 * packets and the ingest's NACKs. Everything read is outside input. */

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ftl
{

constexpr int kDefaultPort = 8084;
constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxNonce = 128;
constexpr size_t kRtpHeader = 12;
/* RTP packets stay below a common path MTU after IP and UDP headers. */
constexpr size_t kMaxPacket = 1392;
constexpr uint8_t kVideoPayloadType = 96;
constexpr uint8_t kAudioPayloadType = 97;
constexpr uint8_t kSpeedTestPayloadType = 127;

/* Splits the control connection's bytes into lines ending in "\n" (a "\r"
 * before it is dropped). A line longer than kMaxLine is a protocol error. */
class LineReader
{
      public:
	void append(const char *data, size_t len) { buffer_.append(data, len); }
	/* true with a line; false when none is whole yet or on overflow */
	bool next(std::string *line);
	bool overflow() const { return overflow_; }

      private:
	std::string buffer_;
	bool overflow_ = false;
};

struct Reply {
	int code = 0;
	std::string text; /* after the code and one blank */
};

/* "NNN" or "NNN text": false for anything else. */
bool parse_reply(const std::string &line, Reply *reply);
/* The challenge of "200 <hex>": 1 to kMaxNonce bytes of even-length hex. */
bool parse_nonce(const std::string &text, std::vector<uint8_t> *nonce);
/* The media port of "... Use UDP port <n>": 0 when missing or out of range. */
int parse_media_port(const std::string &text);
/* "<channel id>-<secret>" with a decimal id in 1..2^32-1 and a secret. */
bool parse_stream_key(const std::string &key, uint32_t *channel, std::string *secret);
/* Lower-case hex of HMAC-SHA512(key = secret, message = nonce). */
std::string hmac_sha512_hex(const std::string &secret, const std::vector<uint8_t> &nonce);
/* host, host:port, [v6] or [v6]:port; false when the text is none of them */
bool split_host_port(const std::string &in, std::string *host, int *port);

struct RtpHeader {
	uint8_t payload_type = 0;
	bool marker = false;
	uint16_t seq = 0;
	uint32_t timestamp = 0;
	uint32_t ssrc = 0;
};

void write_rtp_header(uint8_t *out, const RtpHeader &h);

/* The RTP payloads of one H.264 NAL unit: whole when it fits, else FU-A
 * fragments. nal is the unit without a start code or length. */
std::vector<std::vector<uint8_t>> h264_payloads(const uint8_t *nal, size_t len, size_t max_payload);

struct Nack {
	uint32_t media_ssrc;
	uint16_t seq;
};

/* The packets asked for by the RTCP generic NACKs of one datagram (a
 * compound packet may hold several). Malformed parts end the walk. */
std::vector<Nack> parse_nacks(const uint8_t *data, size_t len);

} // namespace ftl
