/*
 * Packs named values into one byte buffer and reads them back by name. The setter and both getters
 * locate values through find_entry, a linear scan that returns offsets, which stay usable when the
 * buffer is reallocated. The setter creates the buffer on first use, overwrites a value of equal
 * length in place, shifts the tail when the length changes, and appends unknown names. Nothing
 * here locks, so threads sharing a record must be kept apart by the caller.
 */
#include "calldata.h"
#include "callback-internal.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr size_t word = sizeof(size_t);

// Length words follow names of any length and so can be unaligned; memcpy avoids an unaligned
// size_t access.
inline size_t read_word(const uint8_t *p)
{
	size_t v;
	memcpy(&v, p, word);
	return v;
}

inline void write_word(uint8_t *p, size_t v)
{
	memcpy(p, &v, word);
}

/* Location of a named entry: offset of its data-length word. */
struct entry_pos {
	bool found;
	size_t size_pos; /* offset of the data-length word */
	size_t data_len;
};

/* Walks the entries from the first; bounded by the bytes in use so that a
 * damaged record cannot send the scan past the buffer. */
entry_pos find_entry(const calldata_t *data, const char *name)
{
	size_t name_size = strlen(name) + 1;
	size_t pos = 0;

	while (pos + word <= data->size) {
		size_t len = read_word(data->stack + pos);
		if (!len)
			break;
		size_t name_pos = pos + word;
		size_t size_pos = name_pos + len;
		if (size_pos + word > data->size)
			break;
		size_t data_len = read_word(data->stack + size_pos);
		if (size_pos + word + data_len > data->size)
			break;

		// The stored length counts the terminator, so "vol" (4) cannot match the start of "volume"
		// (7).
		if (len == name_size && memcmp(data->stack + name_pos, name, len) == 0)
			return {true, size_pos, data_len};

		pos = size_pos + word + data_len;
	}
	return {false, 0, 0};
}

/* A new size that reaches the capacity needs more room; fixed buffers refuse. */
bool ensure_room(calldata_t *data, size_t new_size)
{
	// Reaching the capacity exactly already counts as full: with 128 bytes, a new size of 127 fits
	// and 128 grows the buffer to 256.
	if (new_size < data->capacity)
		return true;

	if (data->fixed) {
		blog(LOG_ERROR, "Tried to go above fixed calldata stack size!");
		return false;
	}

	size_t new_cap = std::max(data->capacity * 2, new_size);
	data->stack = (uint8_t *)brealloc(data->stack, new_cap);
	data->capacity = new_cap;
	return true;
}

inline void write_data(uint8_t *dst, const void *in, size_t len)
{
	// Zero length returns first, so a null source is fine there; with a length, null means
	// zero-filled data.
	if (!len)
		return;
	if (in)
		memcpy(dst, in, len);
	else
		memset(dst, 0, len);
}

} // namespace

void calldata_set_data(calldata_t *data, const char *name, const void *in, size_t len)
{
	if (!CALLBACK_PTR_VALID(data) || !CALLBACK_PTR_VALID(name) || !*name)
		return;

	size_t name_size = strlen(name) + 1;

	if (!data->stack) {
		if (data->fixed) {
			blog(LOG_ERROR, "Tried to go above fixed calldata stack size!");
			return;
		}

		// Three words: name length, data length and closing zero. With 8-byte words, a double
		// named "volume" takes 7 + 8 + 24 = 39 bytes.
		size_t size = name_size + len + 3 * word;
		data->capacity = std::max<size_t>(128, size);
		data->stack = (uint8_t *)bmalloc(data->capacity);
		data->size = size;

		uint8_t *p = data->stack;
		write_word(p, name_size);
		memcpy(p + word, name, name_size);
		write_word(p + word + name_size, len);
		write_data(p + 2 * word + name_size, in, len);
		write_word(p + size - word, 0);
		return;
	}

	entry_pos e = find_entry(data, name);

	if (e.found) {
		size_t data_pos = e.size_pos + word;
		if (e.data_len == len) {
			write_data(data->stack + data_pos, in, len);
			return;
		}

		size_t new_size = data->size - e.data_len + len;
		// Shrinking needs no room check, so it also works in a full fixed buffer. On refusal the
		// old value stays untouched.
		if (len > e.data_len && !ensure_room(data, new_size))
			return;

		// The tail includes the closing zero word. It must move before the new data is written, or
		// a longer value would overwrite the next entry.
		size_t tail_pos = data_pos + e.data_len;
		memmove(data->stack + data_pos + len, data->stack + tail_pos,
			data->size - tail_pos);
		write_word(data->stack + e.size_pos, len);
		write_data(data->stack + data_pos, in, len);
		data->size = new_size;
		return;
	}

	// Only two words are added because data->size already counts the closing one.
	size_t new_size = data->size + name_size + len + 2 * word;
	if (!ensure_room(data, new_size))
		return;

	/* the new entry goes over the closing zero word */
	uint8_t *p = data->stack + data->size - word;
	write_word(p, name_size);
	memcpy(p + word, name, name_size);
	write_word(p + word + name_size, len);
	write_data(p + 2 * word + name_size, in, len);
	write_word(data->stack + new_size - word, 0);
	data->size = new_size;
}

// The stored length must equal size exactly; otherwise the call fails and out is left unwritten.
bool calldata_get_data(const calldata_t *data, const char *name, void *out, size_t size)
{
	if (!CALLBACK_PTR_VALID(data) || !CALLBACK_PTR_VALID(name) || !*name)
		return false;
	if (!data->stack)
		return false;

	entry_pos e = find_entry(data, name);
	if (!e.found || e.data_len != size)
		return false;

	if (size) {
		if (!CALLBACK_PTR_VALID(out))
			return false;
		memcpy(out, data->stack + e.size_pos + word, size);
	}
	return true;
}

// The returned text points into the buffer, so a later set on the same record can move or
// overwrite it. A zero-length entry gives true with a null string, unlike a missing one, which
// gives false.
bool calldata_get_string(const calldata_t *data, const char *name, const char **str)
{
	if (!CALLBACK_PTR_VALID(data) || !CALLBACK_PTR_VALID(name) || !*name ||
	    !CALLBACK_PTR_VALID(str))
		return false;
	if (!data->stack)
		return false;

	entry_pos e = find_entry(data, name);
	if (!e.found)
		return false;

	*str = e.data_len ? (const char *)(data->stack + e.size_pos + word) : nullptr;
	return true;
}
