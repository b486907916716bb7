#pragma once

#include "c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most-significant-bit-first reader for short bit-packed structures. The byte
 * index is 8 bits wide, so a reader covers at most the first 256 bytes of its
 * buffer; reading stops there as it does at the end of the buffer. */
struct bitstream_reader {
	uint8_t pos;
	uint8_t bit;
	const uint8_t *buf;
	size_t len;
};

EXPORT void bitstream_reader_init(struct bitstream_reader *bits, const uint8_t *data, size_t len);
EXPORT uint8_t bitstream_reader_read_bits(struct bitstream_reader *bits, int num_bits);
EXPORT uint8_t bitstream_reader_r8(struct bitstream_reader *bits);
EXPORT uint16_t bitstream_reader_r16(struct bitstream_reader *bits);

#ifdef __cplusplus
}
#endif
