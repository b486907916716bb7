/* What an FTL ingest sends the kit: the control connection's bytes split
 * into reply lines, each read as a reply with its challenge and media port,
 * and the same bytes as a datagram of RTCP NACKs. */

#include "ftl-protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 65536)
		return 0;

	/* in pieces, as recv hands them over */
	ftl::LineReader reader;
	const size_t piece = size > 0 ? (size_t)data[0] % 64 + 1 : 1;
	std::string line;
	for (size_t at = 0; at < size; at += piece) {
		const size_t n = size - at < piece ? size - at : piece;
		reader.append((const char *)data + at, n);
		while (reader.next(&line)) {
			ftl::Reply reply;
			if (!ftl::parse_reply(line, &reply))
				continue;
			std::vector<uint8_t> nonce;
			if (ftl::parse_nonce(reply.text, &nonce) && nonce.size() > ftl::kMaxNonce)
				__builtin_trap();
			const int port = ftl::parse_media_port(reply.text);
			if (port < 0 || port > 65535)
				__builtin_trap();
		}
		if (reader.overflow())
			break;
	}

	const std::string text((const char *)data, size);
	uint32_t channel;
	std::string secret, host;
	int port;
	ftl::parse_stream_key(text, &channel, &secret);
	if (ftl::split_host_port(text, &host, &port) && (port < 1 || port > 65535))
		__builtin_trap();

	const auto nacks = ftl::parse_nacks(data, size);
	/* at most 17 packets per 4 bytes of feedback */
	if (nacks.size() > size / 4 * 17)
		__builtin_trap();
	return 0;
}
