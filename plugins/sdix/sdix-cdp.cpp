/*
 * Steps through a caption packet's header to reach its cc_data triplets. Most fields are read just
 * to advance the reader; two flags decide whether a time code is skipped and whether anything is
 * returned.
 */
#include "sdix-cdp.hpp"

#include <util/bitstream.h>

bool sdix_parse_cdp(const uint8_t *data, uint32_t size, std::vector<uint8_t> &triplets,
		    uint32_t &count)
{
	triplets.clear();
	count = 0;
	bitstream_reader reader;
	bitstream_reader_init(&reader, data, size);

	/* identifier and length, frame rate, reserved */
	bitstream_reader_r8(&reader);
	bitstream_reader_r16(&reader);
	bitstream_reader_read_bits(&reader, 4);
	bitstream_reader_read_bits(&reader, 4);

	const bool timeCodePresent = bitstream_reader_read_bits(&reader, 1);
	bitstream_reader_read_bits(&reader, 5);
	const bool serviceActive = bitstream_reader_read_bits(&reader, 1);
	bitstream_reader_read_bits(&reader, 1);

	bitstream_reader_r16(&reader); /* sequence counter */

	if (timeCodePresent) {
		bitstream_reader_r8(&reader); /* section id */
		// These add up to 32 bits, so the reader is byte aligned again afterwards.
		for (int bits : {2, 2, 4, 1, 3, 4, 1, 3, 4, 1, 1, 2, 4})
			bitstream_reader_read_bits(&reader, bits);
	}
	if (!serviceActive)
		return false;

	bitstream_reader_r8(&reader); /* cc data id */
	bitstream_reader_read_bits(&reader, 3);
	const uint32_t promised = bitstream_reader_read_bits(&reader, 5);

	// Without a time code the triplets start at byte 9: a 20-byte packet promising 5 yields (20 -
	// 9) / 3 = 3.
	const size_t at = reader.pos;
	const size_t available = at < size ? (size - at) / 3 : 0;
	count = promised < available ? promised : (uint32_t)available;
	triplets.assign(data + at, data + at + (size_t)count * 3);
	return true;
}
