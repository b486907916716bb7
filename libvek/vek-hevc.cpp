/*
 * Supplies the HEVC side of the shared NAL code in vek_nal, judging a unit by its first header
 * byte alone. The exported functions hand the classifiers below to the shared walkers as
 * callbacks, while vek_hevc_keyframe walks the units itself.
 */
#include "vek-hevc.h"
#include "vek-nal-internal.hpp"

using namespace vek_nal;

namespace
{

inline int hevc_type(uint8_t header_byte)
{
	// 0x40 gives 32, a VPS; 0x26 gives 19, an IDR slice.
	return (header_byte >> 1) & 0x3f;
}

inline bool is_irap(int type)
{
	return type >= VEK_HEVC_NAL_BLA_W_LP && type <= VEK_HEVC_NAL_RSV_IRAP_VCL23;
}

Part hevc_part(uint8_t header_byte)
{
	switch (hevc_type(header_byte)) {
	case VEK_HEVC_NAL_VPS:
	case VEK_HEVC_NAL_SPS:
	case VEK_HEVC_NAL_PPS:
		return Part::header;
	case VEK_HEVC_NAL_SEI_PREFIX:
	case VEK_HEVC_NAL_SEI_SUFFIX:
		return Part::sei;
	default:
		return Part::frame;
	}
}

/* IRAP slices are the highest priority; other slices at least high. */
int hevc_unit_priority(int priority, uint8_t header_byte)
{
	int type = hevc_type(header_byte);
	if (is_irap(type))
		return VEK_NAL_PRIORITY_HIGHEST;
	// Only raises: a higher priority passed in stays, and types 10 to 15 and 24 up leave it as it
	// was.
	if (type < VEK_HEVC_NAL_RSV_VCL_N10 && priority < VEK_NAL_PRIORITY_HIGH)
		return VEK_NAL_PRIORITY_HIGH;
	return priority;
}

void hevc_update(struct encoder_packet *packet, uint8_t header_byte)
{
	// Sets the flag but does not clear it, so a later non-IRAP unit cannot undo it.
	if (is_irap(hevc_type(header_byte)))
		packet->keyframe = true;
	packet->priority = hevc_unit_priority(packet->priority, header_byte);
}

} // namespace

bool vek_hevc_keyframe(const uint8_t *data, size_t size)
{
	if (!data)
		return false;

	int found = -1;
	// Parameter sets ahead of the slice are passed over: types 32, 33, 34, 19 leave found at 19.
	// Without a slice it stays -1 and the answer is false.
	for_each_unit(data, data + size, [&](const Unit &u) {
		int type = hevc_type(u.data[0]);
		if (found < 0 && type < VEK_HEVC_NAL_RSV_VCL24)
			found = type;
	});
	return found >= 0 && is_irap(found);
}

void vek_extract_hevc_headers(const uint8_t *packet, size_t size, uint8_t **new_packet_data,
			      size_t *new_packet_size, uint8_t **header_data, size_t *header_size,
			      uint8_t **sei_data, size_t *sei_size)
{
	extract_headers(packet, size, new_packet_data, new_packet_size, header_data, header_size,
			sei_data, sei_size, hevc_part, __func__);
}

int vek_parse_hevc_packet(struct encoder_packet *hevc_packet, const struct encoder_packet *src)
{
	return parse_packet(hevc_packet, src, hevc_update, __func__);
}

int vek_parse_hevc_packet_priority(const struct encoder_packet *packet)
{
	return packet_priority(packet, hevc_unit_priority, __func__);
}
