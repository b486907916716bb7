#pragma once

/* Unit walking and packet building shared by the H.264 and HEVC helpers. */

#include "vek-nal.h"
#include "vek-encoder-packet.h"
#include "util/array-serializer.h"

#include <cstdint>

namespace vek_nal
{

struct Unit {
	const uint8_t *start_code; /* the unit's own start code */
	const uint8_t *data;       /* header byte onwards */
	const uint8_t *end;        /* next start code or the end of the buffer */

	size_t size() const { return (size_t)(end - data); }
};

/* Calls f(unit) for every non-empty unit in [p, end). */
template <typename F> void for_each_unit(const uint8_t *p, const uint8_t *end, F &&f)
{
	const uint8_t *pos = vek_nal_find_startcode(p, end);
	for (;;) {
		const uint8_t *code = pos;
		while (pos < end && *pos == 0)
			pos++;
		if (pos < end)
			pos++; /* the 01 closing the start code */
		if (pos >= end)
			break;

		const uint8_t *unit_end = vek_nal_find_startcode(pos, end);
		if (unit_end > pos)
			f(Unit{code, pos, unit_end});
		pos = unit_end;
	}
}

enum class Part { frame, header, sei };

/* Splits a packet by Part classify(header byte). */
void extract_headers(const uint8_t *packet, size_t size, uint8_t **frame, size_t *frame_size,
		     uint8_t **header, size_t *header_size, uint8_t **sei, size_t *sei_size,
		     Part (*classify)(uint8_t header_byte), const char *func);

/* Rewrites src with 4-byte length prefixes into a new buffer that starts with
 * a reference count of 1; update(packet, header byte) sets keyframe and
 * priority per unit. Returns the resulting priority. */
int parse_packet(struct encoder_packet *out, const struct encoder_packet *src,
		 void (*update)(struct encoder_packet *packet, uint8_t header_byte),
		 const char *func);

/* The packet's priority raised unit by unit with
 * unit_priority(priority so far, header byte). */
int packet_priority(const struct encoder_packet *packet,
		    int (*unit_priority)(int priority, uint8_t header_byte), const char *func);

} // namespace vek_nal
