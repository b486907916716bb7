/* The H.264 and HEVC bitstream helpers, both over every input: start codes,
 * keyframes, header extraction, the H.264 decoder configuration record,
 * packet conversion and priorities. */

#include "fuzz-common.hpp"

#include <util/bmem.h>
#include <vek-avc.h>
#include <vek-hevc.h>

namespace
{

struct codec {
	bool (*keyframe)(const uint8_t *data, size_t size);
	void (*extract)(const uint8_t *packet, size_t size, uint8_t **new_packet_data,
			size_t *new_packet_size, uint8_t **header_data, size_t *header_size,
			uint8_t **sei_data, size_t *sei_size);
	int (*parse_packet)(struct encoder_packet *out, const struct encoder_packet *src);
	int (*priority)(const struct encoder_packet *packet);
};

const codec kCodecs[] = {
    {vek_avc_keyframe, vek_extract_avc_headers, vek_parse_avc_packet,
     vek_parse_avc_packet_priority},
    {vek_hevc_keyframe, vek_extract_hevc_headers, vek_parse_hevc_packet,
     vek_parse_hevc_packet_priority},
};

void run(const codec &c, const uint8_t *data, size_t size)
{
	(void)c.keyframe(data, size);

	uint8_t *frame = nullptr, *header = nullptr, *sei = nullptr;
	size_t frame_size = 0, header_size = 0, sei_size = 0;
	c.extract(data, size, &frame, &frame_size, &header, &header_size, &sei, &sei_size);
	if (frame_size + header_size + sei_size > size + 4 * size / 3 + 4)
		abort(); /* at most a 4-byte start code more per 3-byte one */
	bfree(frame);
	bfree(header);
	bfree(sei);

	encoder_packet src = {};
	src.data = const_cast<uint8_t *>(data);
	src.size = size;
	src.type = VEK_ENCODER_VIDEO;
	(void)c.priority(&src);
	encoder_packet out = {};
	(void)c.parse_packet(&out, &src);
	if (out.data)
		bfree(out.data - sizeof(uint32_t)); /* the buffer starts with its count */
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const uint8_t *end = data + size;
	for (const uint8_t *p = vek_nal_find_startcode(data, end); p < end;
	     p = vek_nal_find_startcode(p + 3, end)) {
		if (p < data || p + 3 >= end)
			abort();
	}

	for (const codec &c : kCodecs)
		run(c, data, size);

	uint8_t *record = nullptr;
	(void)vek_parse_avc_header(&record, data, size);
	bfree(record);
	return 0;
}
