#pragma once
/* The capture cards' encoders: the sizes they produce and the parameter
 * sets split out of their first packet. */

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dshow_input
{

/* 1280 x 720 when w/h is at least as near 16:9 as 4:3, else 1024 x 768. */
void EncoderOutputSize(uint32_t width, uint32_t height, uint32_t &cx, uint32_t &cy);

/* NAL units with their start codes: SPS and PPS to `header`, the rest to
 * `body`. Bytes before the first start code are dropped. */
void SplitParameterSets(const uint8_t *data, size_t size, std::vector<uint8_t> &header,
			std::vector<uint8_t> &body);

} // namespace dshow_input
