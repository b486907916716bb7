#pragma once

/* The records the outputs write into the muxing process's standard input:
 * a 32-byte little-endian header followed by the payload. */

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum mux_record_type : uint32_t {
	MUX_RECORD_VIDEO = 0,
	MUX_RECORD_AUDIO = 1,
	MUX_RECORD_NEW_FILE = 2,
	/* the stream key, sent first so it never shows in the command line */
	MUX_RECORD_STREAM_KEY = 3,
};

constexpr size_t MUX_RECORD_HEADER_SIZE = 32;
constexpr size_t MUX_MAX_AUDIO_TRACKS = 6;
/* Larger than any encoded frame; a bigger size is a damaged stream. */
constexpr uint32_t MUX_MAX_PAYLOAD = 256u * 1024u * 1024u;
/* File names and keys are texts, never this long. */
constexpr uint32_t MUX_MAX_TEXT_PAYLOAD = 65536;

struct mux_record {
	int64_t pts = 0;
	int64_t dts = 0;
	uint32_t track = 0;
	uint32_t type = 0;
	bool keyframe = false;
	std::vector<uint8_t> payload;
};

/* Fills the 32-byte header of a record. */
void mux_record_encode_header(uint8_t out[MUX_RECORD_HEADER_SIZE], int64_t pts, int64_t dts,
			      uint32_t size, uint32_t track, uint32_t type, bool keyframe);

/* Reads up to len bytes into buf; returns how many, 0 at the end of input. */
using mux_byte_source = size_t (*)(void *param, uint8_t *buf, size_t len);

enum class mux_read_result { record, end, error };

/* Reads the next record. `end` only between records; a cut record, an
 * oversized payload, an unknown type or a track the command line did not
 * announce is an error with its text in `error`. */
mux_read_result mux_read_record(mux_byte_source source, void *param, bool has_video,
				size_t audio_tracks, mux_record &record, std::string &error);
