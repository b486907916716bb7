#include "dshow-encoder-parts.hpp"

#include <vek.h>

#include <cstdlib>

namespace dshow_input
{

void EncoderOutputSize(uint32_t width, uint32_t height, uint32_t &cx, uint32_t &cy)
{
	/* |w/h - 16/9| <= |w/h - 4/3| in integers, so that a tie is exact */
	const long long w = width, h = height;
	const bool wide = std::llabs(9 * w - 16 * h) <= 3 * std::llabs(3 * w - 4 * h);
	cx = wide ? 1280 : 1024;
	cy = wide ? 720 : 768;
}

void SplitParameterSets(const uint8_t *data, size_t size, std::vector<uint8_t> &header,
			std::vector<uint8_t> &body)
{
	const uint8_t *end = data + size;
	const uint8_t *start = vek_avc_find_startcode(data, end);
	while (start < end) {
		/* the unit's type follows its start code (three or four bytes) */
		const uint8_t *payload = start;
		while (payload < end && *payload == 0)
			payload++;
		if (payload < end)
			payload++;
		const uint8_t *next = payload < end ? vek_avc_find_startcode(payload, end) : end;
		const int type = payload < end ? (*payload & 0x1F) : 0;
		std::vector<uint8_t> &to = type == 7 || type == 8 ? header : body;
		to.insert(to.end(), start, next);
		start = next;
	}
}

} // namespace dshow_input
