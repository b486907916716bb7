#pragma once

/* Growable byte ring used as a first-in first-out queue. Header only: every
 * deliverable compiles its own copy. No locking: the owner guards it. */

#include "c99defs.h"
#include "base.h"
#include "bmem.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ring_buffer {
	uint8_t *data;
	size_t size;
	size_t start_pos;
	size_t end_pos; /* may equal capacity: the next write then wraps to 0 */
	size_t capacity;
};

static inline void ring_buffer_init(struct ring_buffer *rb)
{
	memset(rb, 0, sizeof(*rb));
}

static inline void ring_buffer_free(struct ring_buffer *rb)
{
	bfree(rb->data);
	memset(rb, 0, sizeof(*rb));
}

/* Called once size already holds the new total. Only the wrapped tail moves,
 * to the end of the grown storage, so the bytes stay in ring order. */
static inline void ring_buffer_ensure_capacity(struct ring_buffer *rb)
{
	size_t old_capacity = rb->capacity;
	size_t new_capacity;

	if (rb->size <= old_capacity)
		return;

	if (__builtin_mul_overflow(old_capacity, (size_t)2, &new_capacity) ||
	    rb->size > new_capacity)
		new_capacity = rb->size;

	rb->data = (uint8_t *)brealloc(rb->data, new_capacity);
	rb->capacity = new_capacity;

	if (rb->size && rb->start_pos && rb->start_pos >= rb->end_pos) {
		size_t diff = new_capacity - old_capacity;
		memmove(rb->data + rb->start_pos + diff, rb->data + rb->start_pos,
			old_capacity - rb->start_pos);
		rb->start_pos += diff;
	}
}

/* Writes n bytes (zeros when src is NULL) at storage position pos, going on
 * from the start of the storage past the capacity. pos may equal capacity. */
static inline void ring_buffer_write_(struct ring_buffer *rb, size_t pos, const void *src, size_t n)
{
	size_t first = rb->capacity - pos;
	if (first > n)
		first = n;

	if (src) {
		if (first)
			memcpy(rb->data + pos, src, first);
		if (n > first)
			memcpy(rb->data, (const uint8_t *)src + first, n - first);
	} else {
		if (first)
			memset(rb->data + pos, 0, first);
		if (n > first)
			memset(rb->data, 0, n - first);
	}
}

static inline void ring_buffer_read_(const struct ring_buffer *rb, size_t pos, void *dst, size_t n)
{
	size_t first = rb->capacity - pos;
	if (first > n)
		first = n;

	if (first)
		memcpy(dst, rb->data + pos, first);
	if (n > first)
		memcpy((uint8_t *)dst + first, rb->data, n - first);
}

static inline bool ring_buffer_check_(const struct ring_buffer *rb, size_t n, const char *func)
{
	if (n <= rb->size)
		return true;
	blog(LOG_ERROR, "%s: %zu bytes requested, %zu queued", func, n, rb->size);
	return false;
}

static inline void ring_buffer_push_back_(struct ring_buffer *rb, const void *data, size_t n)
{
	size_t end_pos = rb->end_pos;

	if (!n)
		return;

	rb->size += n;
	ring_buffer_ensure_capacity(rb);
	ring_buffer_write_(rb, end_pos, data, n);

	end_pos += n;
	if (end_pos > rb->capacity)
		end_pos -= rb->capacity;
	rb->end_pos = end_pos;
}

static inline void ring_buffer_push_back(struct ring_buffer *rb, const void *data, size_t n)
{
	if (data)
		ring_buffer_push_back_(rb, data, n);
}

static inline void ring_buffer_push_back_zero(struct ring_buffer *rb, size_t n)
{
	ring_buffer_push_back_(rb, NULL, n);
}

/* Grows the queued data to size bytes, zero bytes at the end. */
static inline void ring_buffer_upsize(struct ring_buffer *rb, size_t size)
{
	if (size > rb->size)
		ring_buffer_push_back_(rb, NULL, size - rb->size);
}

static inline void ring_buffer_push_front_(struct ring_buffer *rb, const void *data, size_t n)
{
	if (!n)
		return;

	rb->size += n;
	ring_buffer_ensure_capacity(rb);

	if (rb->size == n) {
		rb->start_pos = 0;
		rb->end_pos = n;
		ring_buffer_write_(rb, 0, data, n);
	} else if (rb->start_pos >= n) {
		rb->start_pos -= n;
		ring_buffer_write_(rb, rb->start_pos, data, n);
	} else {
		/* the first part goes to the very end of the storage, the rest
		 * before the old start */
		size_t back_size = n - rb->start_pos;
		rb->start_pos = rb->capacity - back_size;
		ring_buffer_write_(rb, rb->start_pos, data, n);
	}
}

static inline void ring_buffer_push_front(struct ring_buffer *rb, const void *data, size_t n)
{
	if (data)
		ring_buffer_push_front_(rb, data, n);
}

static inline void ring_buffer_push_front_zero(struct ring_buffer *rb, size_t n)
{
	ring_buffer_push_front_(rb, NULL, n);
}

/* Overwrites n queued bytes starting offset bytes after the start. */
static inline void ring_buffer_place(struct ring_buffer *rb, size_t offset, const void *data,
				     size_t n)
{
	size_t pos;

	if (offset > rb->size || n > rb->size - offset) {
		blog(LOG_ERROR, "ring_buffer_place: %zu bytes at %zu, %zu queued", n, offset,
		     rb->size);
		return;
	}
	if (!n || !data)
		return;

	pos = rb->start_pos + offset;
	if (pos >= rb->capacity)
		pos -= rb->capacity;
	ring_buffer_write_(rb, pos, data, n);
}

static inline void ring_buffer_peek_front(const struct ring_buffer *rb, void *data, size_t n)
{
	if (!ring_buffer_check_(rb, n, "ring_buffer_peek_front"))
		return;
	if (n && data)
		ring_buffer_read_(rb, rb->start_pos, data, n);
}

/* Copies the last n bytes out without removing them. */
static inline void ring_buffer_peek_back(const struct ring_buffer *rb, void *data, size_t n)
{
	size_t pos;

	if (!ring_buffer_check_(rb, n, "ring_buffer_peek_back"))
		return;
	if (!n || !data)
		return;

	pos = rb->end_pos >= n ? rb->end_pos - n : rb->end_pos + rb->capacity - n;
	ring_buffer_read_(rb, pos, data, n);
}

/* Removes the first n bytes, copying them out first when data is given. */
static inline void ring_buffer_pop_front(struct ring_buffer *rb, void *data, size_t n)
{
	if (!ring_buffer_check_(rb, n, "ring_buffer_pop_front"))
		return;
	if (!n)
		return;

	if (data)
		ring_buffer_read_(rb, rb->start_pos, data, n);

	rb->size -= n;
	if (!rb->size) {
		rb->start_pos = 0;
		rb->end_pos = 0;
		return;
	}

	rb->start_pos += n;
	if (rb->start_pos >= rb->capacity)
		rb->start_pos -= rb->capacity;
}

static inline void ring_buffer_pop_back(struct ring_buffer *rb, size_t n)
{
	if (!ring_buffer_check_(rb, n, "ring_buffer_pop_back"))
		return;
	if (!n)
		return;

	rb->size -= n;
	if (!rb->size) {
		rb->start_pos = 0;
		rb->end_pos = 0;
		return;
	}

	if (n < rb->end_pos)
		rb->end_pos -= n;
	else
		rb->end_pos = rb->end_pos + rb->capacity - n;
}

/* The byte at offset idx from the start, in place; NULL past the queued
 * bytes. A record read through it must not cross the end of the storage. */
static inline void *ring_buffer_data(const struct ring_buffer *rb, size_t idx)
{
	size_t pos;

	if (idx >= rb->size)
		return NULL;

	pos = rb->start_pos + idx;
	if (pos >= rb->capacity)
		pos -= rb->capacity;
	return rb->data + pos;
}

#ifdef __cplusplus
}
#endif
