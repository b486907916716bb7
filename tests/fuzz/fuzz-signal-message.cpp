/* The signalling client's parsing of the server's text frames. */

#include "signal-message.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const SignalMessage msg = parseSignalMessage(std::string((const char *)data, size));
	if (msg.kind == SignalMessage::Kind::Invalid &&
	    (!msg.sdp.empty() || !msg.candidate.empty() || msg.code != 0))
		__builtin_trap(); /* nothing half-read leaks out of a refused text */
	return 0;
}
