#pragma once

/* Repacks interleaved 8-channel 16-bit capture audio into a smaller
 * interleaved layout, optionally exchanging front centre and LFE. */

#include <cstddef>
#include <cstdint>

enum audio_repack_mode {
	repack_mode_8to3ch = 0,
	repack_mode_8to4ch,
	repack_mode_8to5ch,
	repack_mode_8to6ch,
	repack_mode_8to5ch_swap,
	repack_mode_8to6ch_swap,
	repack_mode_8ch_swap,
};

struct audio_repack;
typedef int (*audio_repack_func_t)(struct audio_repack *repack, const uint8_t *bsrc,
				   uint32_t frame_count);

struct audio_repack {
	/* core allocator; grows, never shrinks */
	uint8_t *packet_buffer;
	uint32_t packet_size;
	uint32_t base_src_size;
	uint32_t base_dst_size;
	uint32_t extra_dst_size;
	audio_repack_func_t repack_func;
};

int audio_repack_init(struct audio_repack *repack, enum audio_repack_mode mode, uint8_t sample_bit);
void audio_repack_free(struct audio_repack *repack);
