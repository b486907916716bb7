/*
 * Reads a byte buffer bit by bit, highest bit first, with a byte index and a one-bit mask as the
 * position. Reading past the end gives zero bits and no error, so callers must check lengths
 * themselves.
 */
#include "bitstream.h"
#include "base.h"

#include <cstring>

/* A mask of 0 marks a reader that ran past byte 255: the 8-bit index cannot
 * go further without wrapping back to the start of the buffer. */
static inline bool exhausted(const struct bitstream_reader *bits)
{
	return bits->bit == 0 || bits->pos >= bits->len;
}

static inline uint8_t read_bit(struct bitstream_reader *bits)
{
	if (exhausted(bits))
		return 0;

	uint8_t bit = (bits->buf[bits->pos] & bits->bit) ? 1 : 0;
	bits->bit >>= 1;
	if (bits->bit == 0) {
		// The mask stays 0 here, which marks the reader as exhausted.
		if (bits->pos == UINT8_MAX)
			return bit;
		bits->bit = 0x80;
		bits->pos++;
	}
	return bit;
}

void bitstream_reader_init(struct bitstream_reader *bits, const uint8_t *data, size_t len)
{
	if (!bits) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "bitstream_reader_init", "bits");
		return;
	}
	bits->pos = 0;
	bits->bit = 0x80;
	bits->buf = data;
	// Null data counts as empty, so reads return 0.
	bits->len = data ? len : 0;
}

uint8_t bitstream_reader_read_bits(struct bitstream_reader *bits, int num_bits)
{
	if (!bits) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "bitstream_reader_read_bits", "bits");
		return 0;
	}
	uint8_t res = 0;
	// From the byte 0xA5, reading 3 bits gives 5 and the next 5 bits give 5 again. Beyond 8 bits,
	// just the last 8 remain.
	for (int i = 0; i < num_bits; i++)
		res = (uint8_t)((res << 1) | read_bit(bits));
	return res;
}

uint8_t bitstream_reader_r8(struct bitstream_reader *bits)
{
	return bitstream_reader_read_bits(bits, 8);
}

uint16_t bitstream_reader_r16(struct bitstream_reader *bits)
{
	if (!bits) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "bitstream_reader_r16", "bits");
		return 0;
	}
	uint16_t res = 0;
	for (int i = 0; i < 16; i++)
		res = (uint16_t)((res << 1) | read_bit(bits));
	return res;
}
