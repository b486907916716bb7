/* The query of an SRT URL as the MPEG-TS output reads it, over every
 * input: parsing only, no socket. */

#include "fuzz-common.hpp"

#include <mpegts-transport.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string uri(reinterpret_cast<const char *>(data), size);
	srt_options options;
	const int ret = srt_parse_options(uri.c_str(), options);
	if (ret != 0 && ret != -22)
		__builtin_trap();
	return 0;
}
