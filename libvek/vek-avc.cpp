/*
 * Supplies the H.264 side of the NAL handling: small functions that judge a unit by its header
 * byte are handed to the shared routines of vek_nal. That is how headers are split off, packets
 * converted and priorities found, while the configuration record is put together here. Nothing is
 * kept between calls.
 */
#include "vek-avc.h"
#include "vek-nal-internal.hpp"
#include "util/base.h"
#include "util/bmem.h"

#include <algorithm>

using namespace vek_nal;

namespace
{

inline int avc_type(uint8_t header_byte)
{
	return header_byte & 0x1f;
}

inline int avc_ref_idc(uint8_t header_byte)
{
	// The two importance bits sit below the top bit, which H.264 keeps 0: a header byte of 0x67
	// gives 3 here and type 7, an SPS.
	return header_byte >> 5;
}

Part avc_part(uint8_t header_byte)
{
	switch (avc_type(header_byte)) {
	case VEK_NAL_SPS:
	case VEK_NAL_PPS:
		return Part::header;
	case VEK_NAL_SEI:
		return Part::sei;
	default:
		return Part::frame;
	}
}

int avc_unit_priority(int priority, uint8_t header_byte)
{
	return std::max(priority, avc_ref_idc(header_byte));
}

void avc_update(struct encoder_packet *packet, uint8_t header_byte)
{
	if (avc_type(header_byte) == VEK_NAL_SLICE_IDR)
		packet->keyframe = true;
	packet->priority = avc_unit_priority(packet->priority, header_byte);
}

bool has_startcode_prefix(const uint8_t *data, size_t size)
{
	if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
		return true;
	return size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

} // namespace

const uint8_t *vek_avc_find_startcode(const uint8_t *p, const uint8_t *end)
{
	return vek_nal_find_startcode(p, end);
}

bool vek_avc_keyframe(const uint8_t *data, size_t size)
{
	if (!data)
		return false;

	// Later slices do not change what the first one decided, and -1 stays when there is no slice,
	// so such a packet is no keyframe.
	int found = -1;
	for_each_unit(data, data + size, [&](const Unit &u) {
		int type = avc_type(u.data[0]);
		if (found < 0 && (type == VEK_NAL_SLICE || type == VEK_NAL_SLICE_IDR))
			found = type;
	});
	return found == VEK_NAL_SLICE_IDR;
}

void vek_extract_avc_headers(const uint8_t *packet, size_t size, uint8_t **new_packet_data,
			     size_t *new_packet_size, uint8_t **header_data, size_t *header_size,
			     uint8_t **sei_data, size_t *sei_size)
{
	extract_headers(packet, size, new_packet_data, new_packet_size, header_data, header_size,
			sei_data, sei_size, avc_part, __func__);
}

size_t vek_parse_avc_header(uint8_t **header, const uint8_t *data, size_t size)
{
	if (!header) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "header");
		return 0;
	}
	// When 0 is returned *header is left as it was, so callers must go by the size.
	if (!data || size < 7)
		return 0;

	if (!has_startcode_prefix(data, size)) {
		/* already a configuration record */
		*header = (uint8_t *)bmemdup(data, size);
		return size;
	}

	// Units are copied so that they outlast the callback; with several parameter sets of a kind
	// the last one wins.
	const Unit *sps = nullptr, *pps = nullptr;
	Unit last_sps{}, last_pps{};
	for_each_unit(data, data + size, [&](const Unit &u) {
		int type = avc_type(u.data[0]);
		if (type == VEK_NAL_SPS) {
			last_sps = u;
			sps = &last_sps;
		} else if (type == VEK_NAL_PPS) {
			last_pps = u;
			pps = &last_pps;
		}
	});

	/* The record stores each length in 16 bits. */
	if (!sps || !pps || sps->size() < 4 || sps->size() > 0xffff || pps->size() > 0xffff)
		return 0;

	array_output_state state;
	serializer s;
	array_output_serializer_init(&s, &state);

	// Version 1, then profile, compatibility and level from the SPS, which is why it needs 4
	// bytes; 0xff announces 4-byte length prefixes and 0xe1 one SPS. An SPS of 25 and a PPS of 4
	// bytes make a record of 40.
	s_w8(&s, 0x01);
	s_write(&s, sps->data + 1, 3);
	s_w8(&s, 0xff);
	s_w8(&s, 0xe1);
	s_wb16(&s, (uint16_t)sps->size());
	s_write(&s, sps->data, sps->size());
	s_w8(&s, 0x01);
	s_wb16(&s, (uint16_t)pps->size());
	s_write(&s, pps->data, pps->size());

	*header = state.bytes.array;
	return state.bytes.num;
}

int vek_parse_avc_packet(struct encoder_packet *avc_packet, const struct encoder_packet *src)
{
	return parse_packet(avc_packet, src, avc_update, __func__);
}

int vek_parse_avc_packet_priority(const struct encoder_packet *packet)
{
	return packet_priority(packet, avc_unit_priority, __func__);
}
