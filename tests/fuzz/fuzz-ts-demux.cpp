/* A capture box's transport stream as the demultiplexer reads it: arbitrary
 * bytes must end in packets within the input's bounds or none, never a hang
 * or a read past what was pushed. */

#include "fuzz-common.hpp"

#include <cg-ts-reader.hpp>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > CgTsReader::QueueMax)
		return 0;
	CgTsReader reader;
	/* pushed in pieces, as samples arrive */
	for (size_t at = 0; at < size; at += 4096) {
		const size_t piece = size - at < 4096 ? size - at : 4096;
		if (!reader.push(data + at, piece))
			abort();
	}
	reader.finish();
	reader.run([](uint32_t pid, const uint8_t *bytes, size_t length, int64_t) {
		if (pid > 0x1FFF || (length > 0 && !bytes))
			abort();
	});
	return 0;
}
