/* The FLV muxer: packet tags laid out in place in one allocation each; the
 * script tags, built rarely, through the core's array serializer. */

#include "flv-mux.h"
#include "amf.h"

#include "util/array-serializer.h"

#include <cstring>

namespace
{

// Lays out FLV tags: an 11-byte header, the body, and a four-byte count of both. Packets are
// measured first and written into one allocation, with a short codec prefix before the data;
// script bodies grow in a serializer, and flv_script_tag wraps them. Packets of the additional
// audio stream travel inside script tags, under the stream name that flv_additional_metadata_tag
// announces. The caller owns the returned buffers, and finished files get their duration and size
// patched in afterwards.
const uint8_t FLV_AUDIO = 8;
const uint8_t FLV_VIDEO = 9;
const uint8_t FLV_SCRIPT = 18;
const size_t tag_header_size = FLV_TAG_HEADER_SIZE;

void write_string(struct serializer *s, const char *text)
{
	const size_t len = strlen(text);
	// A string value has a type marker, a 16-bit length and its bytes without a terminating null,
	// so text must stay below 65536 bytes.
	s_w8(s, AMF_STRING);
	s_wb16(s, (uint16_t)len);
	s_write(s, text, len);
}

void write_key(struct serializer *s, const char *text)
{
	const size_t len = strlen(text);
	// Keys inside an object carry no type marker, unlike string values.
	s_wb16(s, (uint16_t)len);
	s_write(s, text, len);
}

void write_object_end(struct serializer *s)
{
	// As 24 bits this gives two zero bytes, the empty key, and then the end marker.
	s_wb24(s, AMF_OBJECT_END);
}

uint8_t *put_be24(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 16);
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)v;
	return p + 3;
}

uint8_t *put_be32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	// put_be24 drops the top byte itself, so the whole value can be passed on.
	return put_be24(p + 1, v);
}

/* Tag header with the data size and the timestamp split into its low 24
 * bits and the extension byte (bits 24 to 30). */
uint8_t *put_tag_header(uint8_t *p, uint8_t type, uint32_t data_size, int32_t ts)
{
	*p++ = type;
	p = put_be24(p, data_size);
	// The low bits go first and the extension last: 0x01234567 is written as 23 45 67 01.
	p = put_be24(p, (uint32_t)ts & 0xffffff);
	*p++ = (uint8_t)(((uint32_t)ts >> 24) & 0x7f);
	return put_be24(p, 0);
}

void write_tag_header(struct serializer *s, uint8_t type, uint32_t data_size, int32_t ts)
{
	uint8_t header[tag_header_size];
	put_tag_header(header, type, data_size, ts);
	s_write(s, header, sizeof(header));
}

// Hands the serializer's array to the caller without copying, so the serializer must not be freed
// afterwards.
void take(struct array_output_state *data, uint8_t **buf, size_t *size)
{
	*buf = data->bytes.array;
	*size = data->bytes.num;
}

/* AMF3 U29: 7 bits a byte with the high bit as continuation, the fourth
 * byte carrying 8 bits. */
void write_u29(struct serializer *s, uint32_t v)
{
	if (v < 0x80) {
		s_w8(s, (uint8_t)v);
	} else if (v < 0x4000) {
		// 300 is 2 * 128 + 44 and goes out as 0x82 0x2c.
		s_w8(s, (uint8_t)((v >> 7) | 0x80));
		s_w8(s, (uint8_t)(v & 0x7f));
	} else if (v < 0x200000) {
		s_w8(s, (uint8_t)((v >> 14) | 0x80));
		s_w8(s, (uint8_t)(((v >> 7) & 0x7f) | 0x80));
		s_w8(s, (uint8_t)(v & 0x7f));
	} else {
		// The shifts are 22, 15 and 8 instead of multiples of 7, because the last byte holds 8
		// bits. Only the low 29 bits of the value are written.
		s_w8(s, (uint8_t)(((v >> 22) & 0x7f) | 0x80));
		s_w8(s, (uint8_t)(((v >> 15) & 0x7f) | 0x80));
		s_w8(s, (uint8_t)(((v >> 8) & 0x7f) | 0x80));
		s_w8(s, (uint8_t)(v & 0xff));
	}
}

} // namespace

void flv_script_tag(const uint8_t *body, size_t body_size, uint8_t **buf, size_t *size,
		    bool write_header)
{
	struct array_output_state data;
	struct serializer s;
	array_output_serializer_init(&s, &data);

	// The file header of 9 bytes, with the flags for audio and video, and the zero size of a tag
	// before the first: 13 bytes, which flv_rewrite_file_info counts on.
	if (write_header) {
		s_write(&s, "FLV", 3);
		s_w8(&s, 1);
		s_w8(&s, 5);
		s_wb32(&s, 9);
		s_wb32(&s, 0);
	}
	// Taken after the file header, so that the closing size covers this tag alone: 111 for a body
	// of 100 bytes.
	const int64_t start = s_getpos(&s);
	write_tag_header(&s, FLV_SCRIPT, (uint32_t)body_size, 0);
	s_write(&s, body, body_size);
	s_wb32(&s, (uint32_t)(s_getpos(&s) - start));
	take(&data, buf, size);
}

int64_t flv_packet_time_ms(const struct encoder_packet *packet)
{
	// Multiplied before dividing to keep the milliseconds: a dts of 3003 at 30000 gives 100.
	return packet->dts * 1000 / packet->timebase_den;
}

void flv_additional_metadata_tag(uint8_t **buf, size_t *size)
{
	struct array_output_state data;
	struct serializer s;
	array_output_serializer_init(&s, &data);

	write_string(&s, "@setDataFrame");
	write_string(&s, "onExpectAdditionalMedia");
	s_w8(&s, AMF_OBJECT);
	{
		write_key(&s, "processingIntents");
		s_w8(&s, AMF_STRICT_ARRAY);
		// The array's length, which must match the number of strings written after it.
		s_wb32(&s, 1);
		write_string(&s, "ArchiveProgramNarrationAudio");

		write_key(&s, "additionalMedia");
		s_w8(&s, AMF_OBJECT);
		{
			// The same name that flv_additional_data_prefix writes as "id" in each packet.
			write_key(&s, "stream0");
			s_w8(&s, AMF_OBJECT);
			{
				write_key(&s, "type");
				s_w8(&s, AMF_NUMBER);
				s_wbd(&s, 8.0);
				write_key(&s, "mediaLabels");
				s_w8(&s, AMF_OBJECT);
				write_key(&s, "contentType");
				write_string(&s, "PNAR");
				write_object_end(&s);
			}
			write_object_end(&s);
		}
		write_object_end(&s);

		write_key(&s, "defaultMedia");
		s_w8(&s, AMF_OBJECT);
		{
			write_key(&s, "audio");
			s_w8(&s, AMF_OBJECT);
			{
				write_key(&s, "mediaLabels");
				s_w8(&s, AMF_OBJECT);
				write_key(&s, "contentType");
				write_string(&s, "PRM");
				write_object_end(&s);
			}
			write_object_end(&s);
		}
		write_object_end(&s);
	}
	write_object_end(&s);

	// The body is copied into the tag before its array is freed. No file header is asked for, as
	// that belongs only at the start of a file.
	flv_script_tag(data.bytes.array, data.bytes.num, buf, size, false);
	array_output_serializer_free(&data);
}

void flv_packet_tag(const struct encoder_packet *packet, int32_t offset, uint8_t **buf,
		    size_t *size, bool is_header)
{
	*buf = nullptr;
	*size = 0;
	// An empty packet gives no tag: the caller sees null and size 0.
	if (!packet->data || !packet->size)
		return;

	/* The tag is laid out in place in one allocation: header, data
	 * prefix, data, previous-tag size. Nothing is written twice. */
	const bool video = packet->type == VEK_ENCODER_VIDEO;
	// Must equal what flv_packet_data_prefix returns for the same type, since the allocation is
	// sized from it.
	const size_t prefix = video ? 5 : 2;
	const uint32_t data_size = (uint32_t)(packet->size + prefix);
	// 1000 bytes of video make a data size of 1005 and a total of 1020; the closing size says
	// 1016, leaving out its own four bytes.
	const size_t total = tag_header_size + data_size + 4;
	auto *tag = static_cast<uint8_t *>(bmalloc(total));

	// Headers keep their own time; only data packets are moved back by the offset.
	const int32_t ts = (int32_t)(flv_packet_time_ms(packet) - (is_header ? 0 : offset));
	uint8_t *p = put_tag_header(tag, video ? FLV_VIDEO : FLV_AUDIO, data_size, ts);
	p += flv_packet_data_prefix(packet, is_header, p);
	memcpy(p, packet->data, packet->size);
	put_be32(p + packet->size, (uint32_t)tag_header_size + data_size);

	*buf = tag;
	*size = total;
}

size_t flv_packet_data_prefix(const struct encoder_packet *packet, bool is_header, uint8_t *prefix)
{
	if (packet->type != VEK_ENCODER_VIDEO) {
		prefix[0] = 0xaf;
		prefix[1] = is_header ? 0 : 1;
		return 2;
	}
	prefix[0] = packet->keyframe ? 0x17 : 0x27;
	// 0 marks codec setup data and 1 marks media data, for audio and video alike.
	prefix[1] = is_header ? 0 : 1;
	// How much later than its decoding time a frame is shown, in milliseconds: 2002 units at 30000
	// give 66.
	const int64_t ct = (packet->pts - packet->dts) * 1000 / packet->timebase_den;
	put_be24(prefix + 2, (uint32_t)ct);
	return 5;
}

uint32_t flv_packet_tag_time(const struct encoder_packet *packet, int32_t offset, bool is_header)
{
	const int32_t ts = (int32_t)(flv_packet_time_ms(packet) - (is_header ? 0 : offset));
	// Keeps the same 31 bits that put_tag_header writes, so the result equals the time stored in
	// the packet's tag.
	return (uint32_t)ts & 0x7fffffff;
}

// Closes the object that flv_additional_data_prefix leaves open; the packet's data goes between
// the two.
const uint8_t flv_additional_suffix[3] = {0, 0, AMF_OBJECT_END};

size_t flv_additional_data_prefix(const struct encoder_packet *packet, bool is_header,
				  uint8_t *prefix)
{
	struct array_output_state out;
	struct serializer s;
	array_output_serializer_init(&s, &out);
	write_string(&s, "additionalMedia");
	s_w8(&s, AMF_OBJECT);
	write_key(&s, "id");
	write_string(&s, "stream0");
	write_key(&s, "media");
	s_w8(&s, AMF_AVMPLUS);
	s_w8(&s, AMF3_BYTE_ARRAY);
	// The length counts the two bytes written below as well as the data, and is doubled with the
	// low bit set to mark an inline value: 100 bytes give 102 * 2 + 1 = 205, written as 0x81 0x4d.
	write_u29(&s, (uint32_t)((2 + packet->size) * 2 + 1));
	s_w8(&s, 0xaf);
	s_w8(&s, is_header ? 0 : 1);
	const size_t size = out.bytes.num;
	// The caller's array must hold the whole prefix. Only the length field varies, between one and
	// four bytes.
	memcpy(prefix, out.bytes.array, size);
	array_output_serializer_free(&out);
	return size;
}

void flv_additional_packet_tag(const struct encoder_packet *packet, int32_t offset, uint8_t **buf,
			       size_t *size, bool is_header, size_t index)
{
	*buf = nullptr;
	*size = 0;
	// The prefix written below is fixed to the audio form, so a video packet cannot be carried
	// this way.
	if (packet->type == VEK_ENCODER_VIDEO)
		bcrash("who said you could output an additional video packet?");
	if (!packet->data || !packet->size)
		return;
	(void)index;

	uint8_t prefix[FLV_ADDITIONAL_PREFIX_MAX];
	const size_t prefix_size = flv_additional_data_prefix(packet, is_header, prefix);
	const size_t body_size = prefix_size + packet->size + sizeof(flv_additional_suffix);
	const size_t total = tag_header_size + body_size + 4;
	auto *tag = static_cast<uint8_t *>(bmalloc(total));

	const int32_t ts = (int32_t)(flv_packet_time_ms(packet) - (is_header ? 0 : offset));
	uint8_t *p = put_tag_header(tag, FLV_SCRIPT, (uint32_t)body_size, ts);
	memcpy(p, prefix, prefix_size);
	p += prefix_size;
	memcpy(p, packet->data, packet->size);
	p += packet->size;
	memcpy(p, flv_additional_suffix, sizeof(flv_additional_suffix));
	put_be32(p + sizeof(flv_additional_suffix), (uint32_t)(tag_header_size + body_size));

	*buf = tag;
	*size = total;
}

void flv_rewrite_file_info(FILE *file, uint64_t duration_ms, int64_t file_size)
{
	/* file header, tag header, "@setDataFrame", "onMetaData", array marker
	 * and count: the first entry's key starts here */
	static const long duration_pos = 13 + 11 + 16 + 13 + 5;
	static const AMFText duration = AMF_TEXT("duration");
	static const AMFText size_name = AMF_TEXT("fileSize");

	char buf[64];
	char *end = buf + sizeof(buf);
	// Key and number are encoded exactly as in the metadata tag, 19 bytes an entry, so the new
	// values cover the old ones and nothing after them moves. The duration is in seconds: 12500 ms
	// becomes 12.5.
	char *p = AMF_PutNamedNumber(buf, end, &duration, (double)duration_ms / 1000.0);
	p = p ? AMF_PutNamedNumber(p, end, &size_name, (double)file_size) : nullptr;
	if (!p)
		return;

	// The position is put back afterwards, so later writes continue where they left off. The file
	// must be seekable and begin with the file header and the metadata tag.
	const long pos = ftell(file);
	fseek(file, duration_pos, SEEK_SET);
	fwrite(buf, 1, (size_t)(p - buf), file);
	fseek(file, pos, SEEK_SET);
}
