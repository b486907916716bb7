#pragma once

/* HEVC bitstream helpers, the counterparts of the H.264 ones. */

#include "vek-nal.h"
#include "vek-encoder-packet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* type = (header byte >> 1) & 0x3f: below 10 non-IRAP slices, 16 to 23
 * IRAP slices, 24 and above non-VCL units */
enum {
	VEK_HEVC_NAL_TRAIL_R = 1,
	VEK_HEVC_NAL_RSV_VCL_N10 = 10,
	VEK_HEVC_NAL_BLA_W_LP = 16,
	VEK_HEVC_NAL_IDR_W_RADL = 19,
	VEK_HEVC_NAL_RSV_IRAP_VCL23 = 23,
	VEK_HEVC_NAL_RSV_VCL24 = 24,
	VEK_HEVC_NAL_VPS = 32,
	VEK_HEVC_NAL_SPS = 33,
	VEK_HEVC_NAL_PPS = 34,
	VEK_HEVC_NAL_SEI_PREFIX = 39,
	VEK_HEVC_NAL_SEI_SUFFIX = 40,
};

/* True when the first VCL unit of the packet is an IRAP unit. */
EXPORT bool vek_hevc_keyframe(const uint8_t *data, size_t size);

EXPORT void vek_extract_hevc_headers(const uint8_t *packet, size_t size, uint8_t **new_packet_data,
				     size_t *new_packet_size, uint8_t **header_data,
				     size_t *header_size, uint8_t **sei_data, size_t *sei_size);

EXPORT int vek_parse_hevc_packet(struct encoder_packet *hevc_packet,
				 const struct encoder_packet *src);

EXPORT int vek_parse_hevc_packet_priority(const struct encoder_packet *packet);

#ifdef __cplusplus
}
#endif
