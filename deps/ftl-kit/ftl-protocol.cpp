/* Parsing and building of the kit's wire formats. Pure functions: the kit
 * thread and the caller's threads use them without locks. */

#include "ftl-protocol.hpp"

#include <mbedtls/md.h>

#include <cstring>

namespace ftl
{

namespace
{

// Converts between raw bytes and the values the session works with. Text from the control
// connection is cut into lines by LineReader, split into code and text by parse_reply, and
// searched further for the challenge or the media port. For the media path it writes RTP headers,
// cuts H.264 units into payloads and expands NACK packets into sequence numbers. The parsers check
// lengths and ranges before converting, and report bad input through their return value.
// LineReader alone keeps state between calls, so each connection's bytes need their own reader.
int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

bool all_digits(const std::string &s)
{
	if (s.empty())
		return false;
	for (char c : s)
		if (c < '0' || c > '9')
			return false;
	return true;
}

uint16_t be16(const uint8_t *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t *p)
{
	// The casts come before the shifts: a plain byte is promoted to int, where 0x80 << 24 would
	// not fit.
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

} // namespace

bool LineReader::next(std::string *line)
{
	// Overflow is final: once set, no further line is returned, even if a newline arrives later.
	if (overflow_)
		return false;
	const size_t end = buffer_.find('\n');
	if (end == std::string::npos) {
		// Without this check a peer that sends no newline would make the buffer grow without end.
		if (buffer_.size() > kMaxLine)
			overflow_ = true;
		return false;
	}
	if (end > kMaxLine) {
		overflow_ = true;
		return false;
	}
	size_t len = end;
	if (len > 0 && buffer_[len - 1] == '\r')
		len--;
	line->assign(buffer_, 0, len);
	// Bytes after the newline stay for the next call: "200\r\nab" yields "200" and leaves "ab".
	// Callers loop until false, as one append may complete several lines.
	buffer_.erase(0, end + 1);
	return true;
}

bool parse_reply(const std::string &line, Reply *reply)
{
	if (line.size() < 3 || !all_digits(line.substr(0, 3)))
		return false;
	if (line.size() > 3 && line[3] != ' ')
		return false;
	reply->code = std::stoi(line.substr(0, 3));
	reply->text = line.size() > 4 ? line.substr(4) : std::string();
	return true;
}

bool parse_nonce(const std::string &text, std::vector<uint8_t> *nonce)
{
	const size_t end = text.find(' ');
	// With no blank, end is npos and substr takes the whole text.
	const std::string hex = text.substr(0, end);
	if (hex.empty() || hex.size() % 2 || hex.size() / 2 > kMaxNonce)
		return false;
	nonce->clear();
	for (size_t i = 0; i < hex.size(); i += 2) {
		const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
		if (hi < 0 || lo < 0)
			return false;
		nonce->push_back((uint8_t)(hi << 4 | lo));
	}
	return true;
}

int parse_media_port(const std::string &text)
{
	static const char marker[] = "Use UDP port ";
	const size_t at = text.find(marker);
	if (at == std::string::npos)
		return 0;
	size_t i = at + sizeof(marker) - 1;
	long port = 0;
	size_t digits = 0;
	// Stopping after six digits keeps port far from overflow while still letting 655360 be read
	// and refused by the range check.
	for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6; i++, digits++)
		port = port * 10 + (text[i] - '0');
	if (digits == 0 || port < 1 || port > 65535)
		return 0;
	return (int)port;
}

bool parse_stream_key(const std::string &key, uint32_t *channel, std::string *secret)
{
	const size_t dash = key.find('-');
	// Ten digits are enough for 4294967295, and the limit keeps std::stoull below from throwing.
	// The first dash splits the key, so a secret may contain dashes itself.
	if (dash == std::string::npos || dash == 0 || dash > 10 || dash + 1 >= key.size())
		return false;
	const std::string id = key.substr(0, dash);
	if (!all_digits(id))
		return false;
	const unsigned long long value = std::stoull(id);
	if (value == 0 || value > 0xffffffffULL)
		return false;
	for (size_t i = dash + 1; i < key.size(); i++) {
		const unsigned char c = (unsigned char)key[i];
		// Blanks, control characters and non-ASCII bytes are refused, so no line break can enter
		// through the secret.
		if (c <= ' ' || c >= 0x7f)
			return false;
	}
	*channel = (uint32_t)value;
	*secret = key.substr(dash + 1);
	return true;
}

std::string hmac_sha512_hex(const std::string &secret, const std::vector<uint8_t> &nonce)
{
	unsigned char digest[64];
	const mbedtls_md_info_t *md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
	// Failure is reported as an empty string; success always gives 128 characters, two for each of
	// the 64 digest bytes.
	if (!md || mbedtls_md_hmac(md, (const unsigned char *)secret.data(), secret.size(),
				   nonce.data(), nonce.size(), digest) != 0)
		return std::string();
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (unsigned char b : digest) {
		out += digits[b >> 4];
		out += digits[b & 15];
	}
	return out;
}

bool split_host_port(const std::string &in, std::string *host, int *port)
{
	std::string rest;
	if (!in.empty() && in[0] == '[') {
		const size_t close = in.find(']');
		if (close == std::string::npos || close == 1)
			return false;
		*host = in.substr(1, close - 1);
		rest = in.substr(close + 1);
		if (!rest.empty() && rest[0] != ':')
			return false;
	} else {
		const size_t colon = in.find(':');
		// Two or more colons with nothing but address characters mean IPv6 without brackets, so
		// "::1" is a host and not a host with a port. A port after such an address needs the
		// bracketed form.
		if (colon != std::string::npos && in.find(':', colon + 1) != std::string::npos &&
		    in.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos) {
			*host = in; /* a bare IPv6 address */
			*port = kDefaultPort;
			return true;
		}
		*host = in.substr(0, colon);
		if (colon != std::string::npos)
			rest = in.substr(colon);
	}
	if (host->empty())
		return false;
	*port = kDefaultPort;
	if (rest.empty())
		return true;
	// Here rest starts with a colon. "host:" leaves no digits and fails rather than falling back
	// to the default port.
	const std::string digits = rest.substr(1);
	if (!all_digits(digits) || digits.size() > 5)
		return false;
	const int p = std::stoi(digits);
	if (p < 1 || p > 65535)
		return false;
	*port = p;
	return true;
}

void write_rtp_header(uint8_t *out, const RtpHeader &h)
{
	// Version 2 with no padding, extension or contributing sources, which makes the header exactly
	// the 12 bytes that out must have room for.
	out[0] = 0x80;
	out[1] = (uint8_t)((h.marker ? 0x80 : 0) | (h.payload_type & 0x7f));
	out[2] = (uint8_t)(h.seq >> 8);
	out[3] = (uint8_t)h.seq;
	// Both 32-bit fields are written high byte first, as the network order requires, whatever the
	// host's own order.
	for (int i = 0; i < 4; i++) {
		out[4 + i] = (uint8_t)(h.timestamp >> (24 - 8 * i));
		out[8 + i] = (uint8_t)(h.ssrc >> (24 - 8 * i));
	}
}

std::vector<std::vector<uint8_t>> h264_payloads(const uint8_t *nal, size_t len, size_t max_payload)
{
	std::vector<std::vector<uint8_t>> out;
	if (len == 0 || max_payload < 3)
		return out;
	if (len <= max_payload) {
		out.emplace_back(nal, nal + len);
		return out;
	}
	/* FU-A: the unit's header byte becomes the indicator and the type of
	 * the fragment header; the fragments carry the rest */
	const uint8_t indicator = (uint8_t)((nal[0] & 0xe0) | 28);
	const uint8_t type = nal[0] & 0x1f;
	// Two bytes of each payload go to the indicator and the fragment header. A 3000-byte unit with
	// max_payload 1380 is cut into 1378, 1378 and 243 bytes, the unit's own first byte not being
	// copied.
	const size_t chunk = max_payload - 2;
	for (size_t at = 1; at < len; at += chunk) {
		const size_t n = len - at < chunk ? len - at : chunk;
		uint8_t header = type;
		// Start bit on the first fragment, end bit on the last. For a unit beginning with 0x65 the
		// headers run 0x85, 0x05, 0x45. One fragment never has both, as a unit that fits was
		// returned whole above.
		if (at == 1)
			header |= 0x80;
		if (at + n == len)
			header |= 0x40;
		std::vector<uint8_t> p = {indicator, header};
		p.insert(p.end(), nal + at, nal + at + n);
		out.push_back(std::move(p));
	}
	return out;
}

std::vector<Nack> parse_nacks(const uint8_t *data, size_t len)
{
	std::vector<Nack> out;
	size_t at = 0;
	while (at + 4 <= len) {
		const uint8_t *p = data + at;
		if ((p[0] >> 6) != 2)
			break;
		// The length field counts 32-bit words minus one, so 3 means 16 bytes. The result is at
		// least 4, so the walk always advances.
		const size_t bytes = ((size_t)be16(p + 2) + 1) * 4;
		if (bytes > len - at)
			break;
		/* generic NACK: transport feedback (205), format 1 */
		if (p[1] == 205 && (p[0] & 0x1f) == 1 && bytes >= 12) {
			const uint32_t media_ssrc = be32(p + 8);
			for (size_t f = 12; f + 4 <= bytes; f += 4) {
				const uint16_t pid = be16(p + f);
				const uint16_t blp = be16(p + f + 2);
				out.push_back({media_ssrc, pid});
				// Bit n of the mask asks for pid + n + 1: pid 100 with mask 0x0005 requests 100,
				// 101 and 103. The cast wraps 65535 + 1 to 0, like the sequence numbers.
				for (int bit = 0; bit < 16; bit++)
					if (blp & (1u << bit))
						out.push_back(
						    {media_ssrc, (uint16_t)(pid + bit + 1)});
			}
		}
		at += bytes;
	}
	return out;
}

} // namespace ftl
