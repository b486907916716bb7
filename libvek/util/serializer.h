/*
 * Forwards reads, writes and seeks to the callbacks held in a record, and builds fixed-width
 * number writers on top of them. Each number writer splits its value into smaller parts until
 * single bytes reach s_w8, so the write callback receives a number as a run of one-byte calls. The
 * wl writers send the low byte first, the wb writers the high byte first.
 */
#pragma once

#include "c99defs.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One byte-stream record, so that a writer or reader works on memory and on
 * files alike. Any function may be null; the helpers below check. */

enum serialize_seek_type {
	SERIALIZE_SEEK_START = 0,
	SERIALIZE_SEEK_CURRENT = 1,
	SERIALIZE_SEEK_END = 2,
};

struct serializer {
	/* Handed to each callback as its first argument; the helpers themselves never look inside it. */
	void *data;
	size_t (*read)(void *data, void *dst, size_t size);
	size_t (*write)(void *data, const void *src, size_t size);
	int64_t (*seek)(void *data, int64_t offset, enum serialize_seek_type seek_type);
	int64_t (*get_pos)(void *data);
};

/* A result of 0 also stands for a null record, callback or destination and for a zero size, so it
   does not by itself prove the end of the data. */
static inline size_t s_read(struct serializer *s, void *dst, size_t size)
{
	if (s && s->read && dst && size)
		return s->read(s->data, dst, size);
	return 0;
}

static inline size_t s_write(struct serializer *s, const void *src, size_t size)
{
	if (s && s->write && src && size)
		return s->write(s->data, src, size);
	return 0;
}

/* The failure value is -1 here, since 0 is a valid position. */
static inline int64_t s_seek(struct serializer *s, int64_t offset,
			     enum serialize_seek_type seek_type)
{
	if (s && s->seek)
		return s->seek(s->data, offset, seek_type);
	return -1;
}

static inline int64_t s_getpos(struct serializer *s)
{
	if (s && s->get_pos)
		return s->get_pos(s->data);
	return -1;
}

static inline void s_w8(struct serializer *s, uint8_t u8)
{
	s_write(s, &u8, sizeof(u8));
}

/* Multi-byte values go out byte by byte, so the host's byte order never
 * matters. */
static inline void s_wl16(struct serializer *s, uint16_t u16)
{
	s_w8(s, (uint8_t)u16);
	s_w8(s, (uint8_t)(u16 >> 8));
}

/* The casts drop bits 24 to 31: 0xAB123456 goes out as 56 34 12. */
static inline void s_wl24(struct serializer *s, uint32_t u24)
{
	s_w8(s, (uint8_t)u24);
	s_wl16(s, (uint16_t)(u24 >> 8));
}

static inline void s_wl32(struct serializer *s, uint32_t u32)
{
	s_wl16(s, (uint16_t)u32);
	s_wl16(s, (uint16_t)(u32 >> 16));
}

static inline void s_wl64(struct serializer *s, uint64_t u64)
{
	s_wl32(s, (uint32_t)u64);
	s_wl32(s, (uint32_t)(u64 >> 32));
}

static inline void s_wlf(struct serializer *s, float f)
{
	uint32_t u32;
	/* Copying the bytes avoids reading a float through an integer pointer, which the aliasing
	   rules forbid. With IEEE 754 floats 1.0f is 0x3F800000 and goes out as 00 00 80 3F. */
	memcpy(&u32, &f, sizeof(u32));
	s_wl32(s, u32);
}

static inline void s_wld(struct serializer *s, double d)
{
	uint64_t u64;
	memcpy(&u64, &d, sizeof(u64));
	s_wl64(s, u64);
}

static inline void s_wb16(struct serializer *s, uint16_t u16)
{
	s_w8(s, (uint8_t)(u16 >> 8));
	s_w8(s, (uint8_t)u16);
}

/* The upper two bytes go first: 0x123456 goes out as 12 34 56. */
static inline void s_wb24(struct serializer *s, uint32_t u24)
{
	s_wb16(s, (uint16_t)(u24 >> 8));
	s_w8(s, (uint8_t)u24);
}

static inline void s_wb32(struct serializer *s, uint32_t u32)
{
	s_wb16(s, (uint16_t)(u32 >> 16));
	s_wb16(s, (uint16_t)u32);
}

static inline void s_wb64(struct serializer *s, uint64_t u64)
{
	s_wb32(s, (uint32_t)(u64 >> 32));
	s_wb32(s, (uint32_t)u64);
}

static inline void s_wbf(struct serializer *s, float f)
{
	uint32_t u32;
	memcpy(&u32, &f, sizeof(u32));
	s_wb32(s, u32);
}

static inline void s_wbd(struct serializer *s, double d)
{
	uint64_t u64;
	memcpy(&u64, &d, sizeof(u64));
	s_wb64(s, u64);
}

#ifdef __cplusplus
}
#endif
