#pragma once

/* An audio converter library: interleaved float PCM in, AAC-LC packets out,
 * driven by a pull callback. Records and codes are four-character values
 * stored with the first character in the most significant byte.
 *
 * The library is loaded by name and its nine functions bound by name, so
 * this header also gives the pointer type of each. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AC_FOURCC(a, b, c, d)                                                                      \
	((int32_t)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) |          \
		   (uint32_t)(d)))

typedef int32_t ac_status;
typedef uint32_t ac_property_id;
typedef struct ac_converter *ac_converter_ref;

/* 40 bytes */
struct ac_stream_description {
	double sample_rate;
	uint32_t format_id;
	uint32_t format_flags;
	uint32_t bytes_per_packet;
	uint32_t frames_per_packet;
	uint32_t bytes_per_frame;
	uint32_t channels_per_frame;
	uint32_t bits_per_channel;
	uint32_t reserved;
};

struct ac_value_range {
	double minimum;
	double maximum;
};

struct ac_buffer {
	uint32_t channels;
	uint32_t data_size;
	void *data;
};

/* Always one buffer: interleaved data. */
struct ac_buffer_list {
	uint32_t count;
	struct ac_buffer buffers[1];
};

struct ac_packet_description {
	int64_t start_offset;
	uint32_t variable_frames;
	uint32_t data_size;
};

/* Asked for *packets input packets (frames of PCM): fills the list with up to
 * that many and sets *packets to the count given. A non-zero status ends the
 * fill call with that status; 0 packets with status 0 means the input ended. */
typedef ac_status (*ac_input_proc)(ac_converter_ref converter, uint32_t *packets,
				   struct ac_buffer_list *data,
				   struct ac_packet_description **descriptions, void *user);

/* Status codes */
#define AC_ERR_UNSPECIFIED AC_FOURCC('w', 'h', 'a', 't')
#define AC_ERR_OPERATION_NOT_SUPPORTED AC_FOURCC('o', 'p', '?', '?')
#define AC_ERR_PROPERTY_NOT_SUPPORTED AC_FOURCC('p', 'r', 'o', 'p')
#define AC_ERR_INVALID_INPUT_SIZE AC_FOURCC('i', 'n', 's', 'z')
#define AC_ERR_INVALID_OUTPUT_SIZE AC_FOURCC('o', 't', 's', 'z')
#define AC_ERR_FORMAT_NOT_SUPPORTED AC_FOURCC('f', 'm', 't', '?')
#define AC_ERR_BAD_PROPERTY_SIZE AC_FOURCC('!', 's', 'i', 'z')
#define AC_ERR_INPUT_RATE_OUT_OF_RANGE AC_FOURCC('!', 'i', 's', 'r')
#define AC_ERR_OUTPUT_RATE_OUT_OF_RANGE AC_FOURCC('!', 'o', 's', 'r')
#define AC_ERR_PARAM (-50)
#define AC_ERR_MEM_FULL (-108)

/* Formats */
#define AC_FORMAT_LINEAR_PCM AC_FOURCC('l', 'p', 'c', 'm')
#define AC_FORMAT_AAC AC_FOURCC('a', 'a', 'c', ' ')
#define AC_FORMAT_AAC_HE AC_FOURCC('a', 'a', 'c', 'h')
#define AC_FORMAT_AAC_HE_V2 AC_FOURCC('a', 'a', 'c', 'p')
/* PCM flags: float samples, packed */
#define AC_PCM_FLOAT 0x1
#define AC_PCM_PACKED 0x8

/* Converter properties */
#define AC_PROP_CODEC_QUALITY AC_FOURCC('c', 'd', 'q', 'u')
#define AC_PROP_ENCODE_BITRATE AC_FOURCC('b', 'r', 'a', 't')
#define AC_PROP_BITRATE_CONTROL_MODE AC_FOURCC('a', 'c', 'b', 'f')
#define AC_PROP_CURRENT_INPUT_DESCRIPTION AC_FOURCC('a', 'c', 'i', 'd')
#define AC_PROP_CURRENT_OUTPUT_DESCRIPTION AC_FOURCC('a', 'c', 'o', 'd')
#define AC_PROP_APPLICABLE_BITRATES AC_FOURCC('a', 'e', 'b', 'r')
#define AC_PROP_MAX_OUTPUT_PACKET_SIZE AC_FOURCC('x', 'o', 'p', 's')
#define AC_PROP_INPUT_CHANNEL_LAYOUT AC_FOURCC('i', 'c', 'l', ' ')
#define AC_PROP_OUTPUT_CHANNEL_LAYOUT AC_FOURCC('o', 'c', 'l', ' ')
#define AC_PROP_CHANNEL_MAP AC_FOURCC('c', 'h', 'm', 'p')
#define AC_PROP_MAGIC_COOKIE AC_FOURCC('c', 'm', 'g', 'c')

/* Format properties */
#define AC_FORMAT_PROP_FORMAT_INFO AC_FOURCC('f', 'm', 't', 'i')
#define AC_FORMAT_PROP_ENCODE_SAMPLE_RATES AC_FOURCC('a', 'e', 's', 'r')

/* The file name of the library in the runnable tree's lib/ folder. */
#define AC_LIBRARY_FILE "libvek-audio-converter.so"

typedef ac_status (*AudioConverterNew_t)(const struct ac_stream_description *in,
					 const struct ac_stream_description *out,
					 ac_converter_ref *converter);
typedef ac_status (*AudioConverterDispose_t)(ac_converter_ref converter);
typedef ac_status (*AudioConverterReset_t)(ac_converter_ref converter);
typedef ac_status (*AudioConverterGetProperty_t)(ac_converter_ref converter, ac_property_id id,
						 uint32_t *size, void *data);
typedef ac_status (*AudioConverterGetPropertyInfo_t)(ac_converter_ref converter, ac_property_id id,
						     uint32_t *size, uint8_t *writable);
typedef ac_status (*AudioConverterSetProperty_t)(ac_converter_ref converter, ac_property_id id,
						 uint32_t size, const void *data);
typedef ac_status (*AudioConverterFillComplexBuffer_t)(ac_converter_ref converter,
						       ac_input_proc proc, void *user,
						       uint32_t *packets,
						       struct ac_buffer_list *out,
						       struct ac_packet_description *descriptions);
typedef ac_status (*AudioFormatGetProperty_t)(ac_property_id id, uint32_t specifier_size,
					      const void *specifier, uint32_t *size, void *data);
typedef ac_status (*AudioFormatGetPropertyInfo_t)(ac_property_id id, uint32_t specifier_size,
						  const void *specifier, uint32_t *size);

#ifdef __cplusplus
}
#endif
