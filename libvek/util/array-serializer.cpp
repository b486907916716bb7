/*
 * Backs a serializer with a growing byte array, so that written data collects in memory.
 */
#include "array-serializer.h"
#include "base.h"

#include <cstring>

static size_t array_output_write(void *param, const void *data, size_t size)
{
	auto *state = static_cast<array_output_state *>(param);
	// An empty or null write reports its full size, so it does not look like a short write.
	if (!state || !data || !size)
		return size;

	// The old count is the write offset and must be read before the resize changes it.
	size_t old_num = state->bytes.num;
	darray_resize(1, &state->bytes.da, old_num + size);
	memcpy(state->bytes.array + old_num, data, size);
	return size;
}

static int64_t array_output_get_pos(void *param)
{
	auto *state = static_cast<array_output_state *>(param);
	return (int64_t)state->bytes.num;
}

void array_output_serializer_init(struct serializer *s, struct array_output_state *state)
{
	if (!s || !state) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "array_output_serializer_init",
		     !s ? "s" : "state");
		return;
	}
	// Zeroing frees nothing, so state must not still hold bytes.
	memset(state, 0, sizeof(*state));
	memset(s, 0, sizeof(*s));
	s->data = state;
	s->write = array_output_write;
	s->get_pos = array_output_get_pos;
}

void array_output_serializer_free(struct array_output_state *state)
{
	if (!state) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "array_output_serializer_free", "state");
		return;
	}
	da_free(state->bytes);
}
