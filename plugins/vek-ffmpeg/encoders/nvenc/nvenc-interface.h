#pragma once

/* NVIDIA's encode interface as this module uses it: the packaged interface
 * header (11.1) on top of our graphics layer's GUID, plus what 11.1 lacks and
 * the AV1 kind needs, declared here alone: the AV1 codec and profile ids, the
 * AV1 configuration record inside the codec-configuration union, and the
 * version composition of interface 12.0. A real runtime first meets these in
 * the probe program, so a disagreement shows there, not in an encoder. */

#include <d3d11-gl/layer-base.h>

/* the vendor header then takes the layer's GUID, of the same layout */
#ifndef GUID_DEFINED
#define GUID_DEFINED
#endif
#include <ffnvcodec/nvEncodeAPI.h>

#include <cstdint>

/* major in the low byte, minor in bits 24..27 */
constexpr uint32_t nvenc_interface(uint32_t major, uint32_t minor)
{
	return major | (minor << 24);
}

constexpr uint32_t nvenc_interface_11_1 = nvenc_interface(11, 1);
constexpr uint32_t nvenc_interface_12_0 = nvenc_interface(12, 0);

/* A structure version of the packaged header (its struct number, the 0x7
 * nibble and bit 31 where marked) moved to another interface. */
constexpr uint32_t nvenc_struct_version(uint32_t packaged, uint32_t interface_version)
{
	return (packaged & ~0x0F0000FFu) | interface_version;
}

/* The interface a structure version names, as major × 16 + minor. */
constexpr uint32_t nvenc_version_number(uint32_t struct_version)
{
	return ((struct_version & 0xFF) << 4) | ((struct_version >> 24) & 0xF);
}

static const GUID nvenc_codec_av1_guid = {
    0x0a352289, 0x0aa7, 0x4759, {0x86, 0x2d, 0x5d, 0x15, 0xcd, 0x16, 0xd2, 0x54}};
static const GUID nvenc_av1_profile_main_guid = {
    0x5f2a39f5, 0xf14e, 0x4f95, {0x9a, 0x9e, 0xb7, 0x6d, 0x56, 0x8f, 0xcf, 0x97}};

/* The AV1 member of NV_ENC_CODEC_CONFIG at interface 12.0; only the fields
 * this module sets are named, the rest is kept zero. */
struct nvenc_av1_config {
	uint32_t level;
	uint32_t tier;
	uint32_t min_part_size;
	uint32_t max_part_size;
	uint32_t output_annexb : 1;
	uint32_t timing_info : 1;
	uint32_t decoder_model_info : 1;
	uint32_t frame_id_numbers : 1;
	uint32_t disable_seq_hdr : 1;
	uint32_t repeat_seq_hdr : 1;
	uint32_t intra_refresh : 1;
	uint32_t chroma_format_idc : 2;
	uint32_t bitstream_padding : 1;
	uint32_t custom_tile_config : 1;
	uint32_t film_grain_params : 1;
	uint32_t input_bit_depth_minus8 : 3;
	uint32_t bit_depth_minus8 : 3;
	uint32_t reserved_bits : 14;
	uint32_t idr_period;
	uint32_t intra_refresh_period;
	uint32_t intra_refresh_count;
	uint32_t max_ref_frames_in_dpb;
	uint32_t tile_columns;
	uint32_t tile_rows;
	uint32_t reserved_word;
	uint32_t *tile_widths;
	uint32_t *tile_heights;
	uint32_t max_temporal_layers_minus1;
	uint32_t color_primaries;
	uint32_t transfer_characteristics;
	uint32_t matrix_coefficients;
	uint32_t color_range;
	uint32_t chroma_sample_position;
	uint32_t bframes_as_ref;
	void *film_grain;
	uint32_t forward_refs;
	uint32_t backward_refs;
};

static_assert(sizeof(nvenc_av1_config) <= sizeof(NV_ENC_CODEC_CONFIG),
	      "the AV1 record lies inside the codec union");

inline nvenc_av1_config &nvenc_av1(NV_ENC_CONFIG &config)
{
	return *reinterpret_cast<nvenc_av1_config *>(&config.encodeCodecConfig);
}

inline const nvenc_av1_config &nvenc_av1(const NV_ENC_CONFIG &config)
{
	return *reinterpret_cast<const nvenc_av1_config *>(&config.encodeCodecConfig);
}
