/*
 * Finds start codes in a byte stream and uses them to cut packets into units.
 * vek_nal_find_startcode wraps the word-wise scan and widens a match to its four-byte form;
 * for_each_unit calls it repeatedly and hands each unit to a lambda. The packet functions differ
 * in that lambda: copy the unit into one of three buffers, rewrite it with a length prefix, or
 * fold its header byte into a priority.
 */
#include "vek-nal-internal.hpp"
#include "util/base.h"
#include "util/bmem.h"

#include <cstring>

namespace
{

inline bool is_startcode(const uint8_t *q)
{
	return q[0] == 0 && q[1] == 0 && q[2] == 1;
}

/* First q in [p, end - 3) holding 00 00 01, else end. Whole words are tested
 * for a zero byte first: a start code cannot begin in a word without one. */
const uint8_t *find_three_byte_code(const uint8_t *p, const uint8_t *end)
{
	// Three code bytes plus one after them need at least four bytes; returning here also keeps end
	// - 3 from falling before p.
	if (end - p < 4)
		return end;

	const uint8_t *last = end - 3; /* q < last keeps one byte after the code */
	const uint8_t *q = p;

	while (q < last && ((uintptr_t)q & 3) != 0) {
		if (is_startcode(q))
			return q;
		q++;
	}

	while (last - q > 4) {
		uint32_t x;
		memcpy(&x, q, sizeof(x));
		// A zero byte leaves its top bit set: (00 - 01) & ~00 & 80 is 80, while 41 gives 40 & be &
		// 80, which is 0. A hit only calls for the exact test at all four positions.
		if (((x - 0x01010101u) & ~x & 0x80808080u) != 0) {
			for (int i = 0; i < 4; i++) {
				if (is_startcode(q + i))
					return q + i;
			}
		}
		q += 4;
	}

	for (; q < last; q++) {
		if (is_startcode(q))
			return q;
	}
	return end;
}

} // namespace

const uint8_t *vek_nal_find_startcode(const uint8_t *p, const uint8_t *end)
{
	if (!p || !end || end < p)
		return end;

	const uint8_t *q = find_three_byte_code(p, end);
	// For 00 00 00 01 at p the scan matches at p + 1 and the step back returns p. Testing q > p
	// keeps q[-1] inside the buffer.
	if (q < end && q > p && q[-1] == 0)
		return q - 1;
	return q;
}

namespace vek_nal
{

void extract_headers(const uint8_t *packet, size_t size, uint8_t **frame, size_t *frame_size,
		     uint8_t **header, size_t *header_size, uint8_t **sei, size_t *sei_size,
		     Part (*classify)(uint8_t header_byte), const char *func)
{
	if (!frame || !frame_size || !header || !header_size || !sei || !sei_size) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", func, "out");
		return;
	}

	array_output_state frame_out, header_out, sei_out;
	serializer frame_s, header_s, sei_s;
	array_output_serializer_init(&frame_s, &frame_out);
	array_output_serializer_init(&header_s, &header_out);
	array_output_serializer_init(&sei_s, &sei_out);

	if (packet) {
		for_each_unit(packet, packet + size, [&](const Unit &u) {
			serializer *s = &frame_s;
			switch (classify(u.data[0])) {
			case Part::header:
				s = &header_s;
				break;
			case Part::sei:
				s = &sei_s;
				break;
			case Part::frame:
				break;
			}
			s_write(s, u.start_code, (size_t)(u.end - u.start_code));
		});
	}

	*frame = frame_out.bytes.array;
	*frame_size = frame_out.bytes.num;
	*header = header_out.bytes.array;
	*header_size = header_out.bytes.num;
	*sei = sei_out.bytes.array;
	*sei_size = sei_out.bytes.num;
}

int parse_packet(struct encoder_packet *out, const struct encoder_packet *src,
		 void (*update)(struct encoder_packet *packet, uint8_t header_byte),
		 const char *func)
{
	if (!out) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", func, "out");
		return 0;
	}
	if (!src) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", func, "src");
		return 0;
	}

	/* out may be src itself */
	struct encoder_packet packet = *src;

	array_output_state state;
	serializer s;
	array_output_serializer_init(&s, &state);

	const uint32_t refs = 1;
	s_write(&s, &refs, sizeof(refs));

	if (src->data) {
		for_each_unit(src->data, src->data + src->size, [&](const Unit &u) {
			update(&packet, u.data[0]);
			s_wb32(&s, (uint32_t)u.size());
			s_write(&s, u.data, u.size());
		});
	}

	// The count sits in front of data and is left out of size: one 5-byte unit takes 4 + 4 + 5 =
	// 13 buffer bytes and gives a size of 9.
	packet.data = state.bytes.array + sizeof(refs);
	packet.size = state.bytes.num - sizeof(refs);
	packet.drop_priority = packet.priority;
	*out = packet;
	return packet.priority;
}

int packet_priority(const struct encoder_packet *packet,
		    int (*unit_priority)(int priority, uint8_t header_byte), const char *func)
{
	if (!packet) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", func, "packet");
		return 0;
	}

	int priority = packet->priority;
	if (packet->data) {
		for_each_unit(packet->data, packet->data + packet->size, [&](const Unit &u) {
			priority = unit_priority(priority, u.data[0]);
		});
	}
	return priority;
}

} // namespace vek_nal
