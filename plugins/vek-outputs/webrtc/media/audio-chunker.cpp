/*
 * Turns packets of varying length into 480-frame chunks: push() first completes the carried chunk,
 * then passes chunks straight from the packet and carries the rest.
 */
#include "audio-chunker.h"

#include <algorithm>
#include <cstring>

AudioChunker::AudioChunker(uint32_t channels)
    : channel_count(channels ? channels : 1), carry((size_t)kChunkFrames * channel_count)
{
}

void AudioChunker::push(const int16_t *samples, uint32_t frames,
			const std::function<void(const int16_t *)> &emit)
{
	const size_t frameSamples = channel_count;
	uint32_t next = 0;
	if (carry_count) {
		const uint32_t take = std::min(kChunkFrames - carry_count, frames);
		memcpy(carry.data() + carry_count * frameSamples, samples,
		       take * frameSamples * sizeof(int16_t));
		carry_count += take;
		next = take;
		if (carry_count < kChunkFrames)
			return;
		emit(carry.data());
		carry_count = 0;
	}
	/* A chunk ending exactly at the packet's end is carried, not passed. */
	while (next + kChunkFrames < frames) {
		emit(samples + next * frameSamples);
		next += kChunkFrames;
	}
	// With no carry, 1000 frames emit two chunks and leave 40; 960 emit one and leave 480, a full
	// carry that the next push emits first.
	if (next < frames) {
		carry_count = frames - next;
		memcpy(carry.data(), samples + next * frameSamples,
		       carry_count * frameSamples * sizeof(int16_t));
	}
}
