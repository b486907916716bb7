/*
 * Turns 8-channel frames into smaller ones held in the struct's own buffer. audio_repack_init
 * picks the frame size and function for a mode; calls through repack_func then grow packet_buffer
 * as needed and overwrite its last contents. Init zeroes the struct without freeing, so one
 * already in use must go through audio_repack_free first.
 */
#include "sdix-audio-repack.hpp"

#include <util/bmem.h>

#include <cstring>

namespace
{

// Indexed by audio_repack_mode, so the order must follow the enum.
constexpr uint32_t kRepackChannels[] = {3, 4, 5, 6, 5, 6, 8};

bool repack_reserve(struct audio_repack *r, uint32_t frame_count, uint32_t tail)
{
	// Computed in 64 bits so that a huge frame_count is refused, not wrapped. 480 frames of 6
	// channels need 480 * 12 = 5760 bytes.
	const uint64_t needed = (uint64_t)frame_count * r->base_dst_size + tail;
	if (needed > UINT32_MAX)
		return false;
	if (r->packet_size < needed) {
		uint8_t *grown = static_cast<uint8_t *>(brealloc(r->packet_buffer, (size_t)needed));
		if (!grown)
			return false;
		r->packet_buffer = grown;
		r->packet_size = (uint32_t)needed;
	}
	return true;
}

/* Each output frame takes the first channels of its input frame; samples
 * are copied, so the buffer holds exactly the output. */
int repack_frames(struct audio_repack *r, const uint8_t *src, uint32_t frame_count, bool swap)
{
	if (!repack_reserve(r, frame_count, 0))
		return -1;
	const uint32_t channels = r->base_dst_size / 2;
	const int16_t *in = reinterpret_cast<const int16_t *>(src);
	int16_t *out = reinterpret_cast<int16_t *>(r->packet_buffer);
	for (uint32_t f = 0; f < frame_count; f++) {
		int16_t frame[8];
		// Swapping in a local copy leaves the const source untouched.
		memcpy(frame, in + (size_t)f * 8, sizeof(frame));
		if (swap) {
			const int16_t fc = frame[2];
			frame[2] = frame[3];
			frame[3] = fc;
		}
		memcpy(out + (size_t)f * channels, frame, channels * sizeof(int16_t));
	}
	return 0;
}

int repack_plain(struct audio_repack *r, const uint8_t *src, uint32_t frame_count)
{
	return repack_frames(r, src, frame_count, false);
}

int repack_swap(struct audio_repack *r, const uint8_t *src, uint32_t frame_count)
{
	return repack_frames(r, src, frame_count, true);
}

} // namespace

int audio_repack_init(struct audio_repack *repack, enum audio_repack_mode mode, uint8_t sample_bit)
{
	memset(repack, 0, sizeof(*repack));
	// A refused setup leaves the struct zeroed, with repack_func null.
	if (sample_bit != 16 || mode < repack_mode_8to3ch || mode > repack_mode_8ch_swap)
		return -1;
	const uint32_t channels = kRepackChannels[mode];
	repack->base_src_size = 16;
	repack->base_dst_size = channels * 2;
	repack->extra_dst_size = 8 - channels;
	// Relies on the swap modes coming last in the enum.
	repack->repack_func = mode >= repack_mode_8to5ch_swap ? repack_swap : repack_plain;
	return 0;
}

void audio_repack_free(struct audio_repack *repack)
{
	bfree(repack->packet_buffer);
	memset(repack, 0, sizeof(*repack));
}
