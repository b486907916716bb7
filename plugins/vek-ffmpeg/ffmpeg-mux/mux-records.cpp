/*
 * Packs record fields into header bytes and rebuilds records from a byte source. The reader
 * collects a whole header, checks type, track and size against what was announced, and only then
 * takes the payload. A refused record leaves its payload unread, so the source is no longer at a
 * record boundary and reading cannot go on after an error.
 */
#include "mux-records.h"

#include <algorithm>
#include <cstdio>

// Works on values rather than memory, so the host's byte order does not matter: 0x0102 in two
// bytes is stored as 02 01.
static void put_le(uint8_t *p, uint64_t v, size_t n)
{
	for (size_t i = 0; i < n; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

static uint64_t get_le(const uint8_t *p, size_t n)
{
	uint64_t v = 0;
	for (size_t i = 0; i < n; i++)
		v |= (uint64_t)p[i] << (8 * i);
	return v;
}

void mux_record_encode_header(uint8_t out[MUX_RECORD_HEADER_SIZE], int64_t pts, int64_t dts,
			      uint32_t size, uint32_t track, uint32_t type, bool keyframe)
{
	// Negative timestamps travel as their two's complement bits, and the reader's cast restores
	// them.
	put_le(out, (uint64_t)pts, 8);
	put_le(out + 8, (uint64_t)dts, 8);
	put_le(out + 16, size, 4);
	put_le(out + 20, track, 4);
	put_le(out + 24, type, 4);
	out[28] = keyframe ? 1 : 0;
	out[29] = out[30] = out[31] = 0;
}

/* Reads exactly len bytes; returns how many arrived before the end. */
static size_t read_full(mux_byte_source source, void *param, uint8_t *buf, size_t len)
{
	size_t got = 0;
	while (got < len) {
		// Sources may deliver less than asked, as pipes do, so the loop goes on until len is
		// reached. A count above the request is treated like the end.
		size_t n = source(param, buf + got, len - got);
		if (n == 0 || n > len - got)
			break;
		got += n;
	}
	return got;
}

mux_read_result mux_read_record(mux_byte_source source, void *param, bool has_video,
				size_t audio_tracks, mux_record &record, std::string &error)
{
	uint8_t header[MUX_RECORD_HEADER_SIZE];
	const size_t got = read_full(source, param, header, sizeof(header));
	// No byte at all is the regular end of input; a partial header is a cut record.
	if (got == 0)
		return mux_read_result::end;
	if (got < sizeof(header)) {
		error = "input ended inside a record header";
		return mux_read_result::error;
	}

	record.pts = (int64_t)get_le(header, 8);
	record.dts = (int64_t)get_le(header + 8, 8);
	const uint32_t size = (uint32_t)get_le(header + 16, 4);
	record.track = (uint32_t)get_le(header + 20, 4);
	record.type = (uint32_t)get_le(header + 24, 4);
	record.keyframe = header[28] != 0;

	char text[160];
	switch (record.type) {
	case MUX_RECORD_VIDEO:
		if (!has_video || record.track != 0) {
			snprintf(text, sizeof(text), "video record for unannounced track %u",
				 record.track);
			error = text;
			return mux_read_result::error;
		}
		break;
	case MUX_RECORD_AUDIO:
		if (record.track >= audio_tracks) {
			snprintf(text, sizeof(text), "audio record for unannounced track %u",
				 record.track);
			error = text;
			return mux_read_result::error;
		}
		break;
	case MUX_RECORD_NEW_FILE:
	case MUX_RECORD_STREAM_KEY:
		if (size > MUX_MAX_TEXT_PAYLOAD) {
			snprintf(text, sizeof(text), "text record of %u bytes is too large", size);
			error = text;
			return mux_read_result::error;
		}
		break;
	default:
		snprintf(text, sizeof(text), "unknown record type %u", record.type);
		error = text;
		return mux_read_result::error;
	}
	if (size > MUX_MAX_PAYLOAD) {
		snprintf(text, sizeof(text), "record payload of %u bytes is too large", size);
		error = text;
		return mux_read_result::error;
	}

	/* Grown as bytes arrive, so a lying size costs no more memory than the
	 * input really holds. */
	record.payload.clear();
	// A payload of 2.5 MiB is read in steps of 1, 1 and 0.5 MiB; a size of 0 skips the loop and
	// leaves the payload empty.
	const size_t chunk = 1u << 20;
	while (record.payload.size() < size) {
		const size_t want = std::min<size_t>(chunk, size - record.payload.size());
		const size_t old = record.payload.size();
		record.payload.resize(old + want);
		const size_t n = read_full(source, param, record.payload.data() + old, want);
		if (n < want) {
			error = "input ended inside a record payload";
			return mux_read_result::error;
		}
	}
	return mux_read_result::record;
}
