#pragma once
/* Cuts 16-bit interleaved 48 kHz audio into the 10 ms chunks (480 frames)
 * the WebRTC library takes, carrying what is left to the next packet. */

#include <cstdint>
#include <functional>
#include <vector>

class AudioChunker
{
      public:
	static constexpr uint32_t kChunkFrames = 480;

	explicit AudioChunker(uint32_t channels);

	/* Audio thread. `emit` gets each full chunk (kChunkFrames frames); full
	 * chunks inside the packet are passed in place. A packet shorter than
	 * the carry needs is carried whole. */
	void push(const int16_t *samples, uint32_t frames,
		  const std::function<void(const int16_t *chunk)> &emit);

	uint32_t carried() const { return carry_count; }
	uint32_t channels() const { return channel_count; }
	const int16_t *carryData() const { return carry.data(); }

      private:
	uint32_t channel_count;
	std::vector<int16_t> carry;
	uint32_t carry_count = 0;
};
