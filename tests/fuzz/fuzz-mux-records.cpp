/* The muxing process's record reader over every input: the first byte
 * chooses the announced tracks, the rest is standard input. */

#include "fuzz-common.hpp"

#include <mux-records.h>

#include <cstring>

namespace
{

struct source {
	const uint8_t *data;
	size_t size;
	size_t pos;
};

size_t read_source(void *param, uint8_t *buf, size_t len)
{
	auto *s = static_cast<source *>(param);
	/* short reads, as a pipe gives them */
	size_t n = std::min(len, s->size - s->pos);
	if (n > 7 && (s->pos & 1))
		n = 7;
	memcpy(buf, s->data + s->pos, n);
	s->pos += n;
	return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const bool has_video = data[0] & 1;
	const size_t audio_tracks = (data[0] >> 1) % (MUX_MAX_AUDIO_TRACKS + 1);
	source s = {data + 1, size - 1, 0};

	mux_record record;
	std::string error;
	size_t consumed = 0;
	for (;;) {
		const mux_read_result r =
		    mux_read_record(read_source, &s, has_video, audio_tracks, record, error);
		if (r != mux_read_result::record)
			break;
		consumed += MUX_RECORD_HEADER_SIZE + record.payload.size();
		if (consumed > s.size)
			abort(); /* a record larger than the input */
		if (record.type == MUX_RECORD_VIDEO && (!has_video || record.track != 0))
			abort();
		if (record.type == MUX_RECORD_AUDIO && record.track >= audio_tracks)
			abort();
	}
	return 0;
}
