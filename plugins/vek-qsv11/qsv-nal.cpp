/*
 * Walks a packet from start code to start code and rewrites slice header bytes in place.
 */
#include "qsv-nal.h"

#include <vek-avc.h>

void qsv_set_slice_ref_bits(uint8_t *data, size_t size, uint8_t ref_bits)
{
	const uint8_t *end = data + size;
	const uint8_t *nal = vek_avc_find_startcode(data, end);
	while (nal < end) {
		/* past the start code's zeros and its 1 */
		while (nal < end && *nal == 0)
			nal++;
		if (++nal >= end)
			break;
		uint8_t *header = data + (nal - data);
		const uint8_t type = *header & 0x1F;
		// 0x65 with ref_bits 0x20 becomes 0x25, keeping the type.
		if (type == 1 || type == 5)
			*header = static_cast<uint8_t>((*header & ~0x60) | (ref_bits & 0x60));
		nal = vek_avc_find_startcode(nal, end);
	}
}
