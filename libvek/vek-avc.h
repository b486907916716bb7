#pragma once

/* H.264 bitstream helpers: Annex B packets into the shapes that outputs and
 * muxers need. */

#include "vek-nal.h"
#include "vek-encoder-packet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* nal_unit_type = header byte & 0x1f, nal_ref_idc = header byte >> 5 */
enum {
	VEK_NAL_SLICE = 1,
	VEK_NAL_SLICE_IDR = 5,
	VEK_NAL_SEI = 6,
	VEK_NAL_SPS = 7,
	VEK_NAL_PPS = 8,
};

EXPORT const uint8_t *vek_avc_find_startcode(const uint8_t *p, const uint8_t *end);

/* True when the first slice of the packet is an IDR slice. */
EXPORT bool vek_avc_keyframe(const uint8_t *data, size_t size);

/* Splits a packet into its frame units, its parameter sets and its SEI units,
 * each unit with its start code, in three new buffers (null and 0 when a part
 * got nothing); free them with bfree. */
EXPORT void vek_extract_avc_headers(const uint8_t *packet, size_t size, uint8_t **new_packet_data,
				    size_t *new_packet_size, uint8_t **header_data,
				    size_t *header_size, uint8_t **sei_data, size_t *sei_size);

/* Builds the AVC decoder configuration record from the parameter sets in
 * data (or copies data that is a record already). Returns its size, 0 when
 * none could be built; free *header with bfree. */
EXPORT size_t vek_parse_avc_header(uint8_t **header, const uint8_t *data, size_t size);

/* Converts a packet to 4-byte length prefixes in a new reference-counted
 * buffer, setting keyframe, priority and drop_priority; returns the
 * priority. */
EXPORT int vek_parse_avc_packet(struct encoder_packet *avc_packet,
				const struct encoder_packet *src);

EXPORT int vek_parse_avc_packet_priority(const struct encoder_packet *packet);

#ifdef __cplusplus
}
#endif
