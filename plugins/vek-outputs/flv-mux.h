#pragma once

/* FLV tags from an output's description and its encoded packets, for the
 * RTMP stream output and the FLV file output. Every buffer returned is
 * allocated with bmalloc and freed by the caller with bfree. */

#include "vek.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FLV_METADATA_MAX 4096

/* A packet's time in milliseconds: dts x 1000 / timebase_den. */
int64_t flv_packet_time_ms(const struct encoder_packet *packet);

bool flv_build_metadata(vek_output_t *output, uint8_t **buf, size_t *size);
void flv_metadata_tag(vek_output_t *output, uint8_t **buf, size_t *size, bool write_header);
void flv_additional_metadata_tag(uint8_t **buf, size_t *size);
void flv_packet_tag(const struct encoder_packet *packet, int32_t offset, uint8_t **buf,
		    size_t *size, bool is_header);
#define FLV_TAG_HEADER_SIZE 11
#define FLV_DATA_PREFIX_MAX 5
/* What a packet's tag carries in front of its data (FLV_DATA_PREFIX_MAX
 * bytes at most): returns the bytes written to prefix. */
size_t flv_packet_data_prefix(const struct encoder_packet *packet, bool is_header, uint8_t *prefix);
#define FLV_ADDITIONAL_PREFIX_MAX 64
/* What an additional track's data tag carries in front of its packet's data
 * (FLV_ADDITIONAL_PREFIX_MAX bytes at most): returns the bytes written to
 * prefix. flv_additional_suffix follows the data. */
size_t flv_additional_data_prefix(const struct encoder_packet *packet, bool is_header,
				  uint8_t *prefix);
extern const uint8_t flv_additional_suffix[3];
/* The timestamp of a packet's tag as its 31 bits carry it. */
uint32_t flv_packet_tag_time(const struct encoder_packet *packet, int32_t offset, bool is_header);
void flv_additional_packet_tag(const struct encoder_packet *packet, int32_t offset, uint8_t **buf,
			       size_t *size, bool is_header, size_t index);
void flv_rewrite_file_info(FILE *file, uint64_t duration_ms, int64_t file_size);

/* One script tag (timestamp 0) around an AMF0 body, after the 13-byte file
 * header when asked. */
void flv_script_tag(const uint8_t *body, size_t body_size, uint8_t **buf, size_t *size,
		    bool write_header);

#ifdef __cplusplus
}
#endif
