/* Index buffers: one element array buffer each. */

#include "gl-subsystem.h"

// Keeps index data in GL element array buffers. Creation takes ownership of the caller's array: a
// dynamic buffer holds on to it as the copy that a plain flush uploads, a static one frees it
// right after the first upload. Flushes rewrite the whole buffer and are refused for static ones.
gs_indexbuffer_t *device_indexbuffer_create(gs_device_t *device, enum gs_index_type type,
					    void *indices, size_t num, uint32_t flags)
{
	auto *ib = new gs_index_buffer{};
	ib->device = device;
	ib->data = indices;
	ib->dynamic = (flags & GS_DYNAMIC) != 0;
	ib->num = num;
	ib->width = type == GS_UNSIGNED_LONG ? 4 : 2;
	// In bytes: six 16-bit indices take 2 * 6 = 12.
	ib->size = ib->width * num;
	ib->type = type;
	ib->gl_type = type == GS_UNSIGNED_LONG ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;

	GLenum usage = ib->dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
	bool success = gl_buffer_create(GL_ELEMENT_ARRAY_BUFFER, &ib->buffer, (GLsizeiptr)ib->size,
					indices, usage);

	if (!ib->dynamic) {
		bfree(ib->data);
		// Keeps gs_indexbuffer_destroy from freeing the array a second time.
		ib->data = nullptr;
	}

	if (!success) {
		blog(LOG_ERROR, "device_indexbuffer_create (GL) failed");
		// Also frees a dynamic buffer's array, so the caller's indices are gone even when creation
		// fails.
		gs_indexbuffer_destroy(ib);
		return nullptr;
	}

	return ib;
}

void gs_indexbuffer_destroy(gs_indexbuffer_t *ib)
{
	if (!ib)
		return;

	if (ib->device->cur_index_buffer == ib)
		ib->device->cur_index_buffer = nullptr;

	if (ib->buffer)
		gl_delete_buffers(1, &ib->buffer);

	bfree(ib->data);
	delete ib;
}

static void indexbuffer_flush(gs_indexbuffer_t *ib, const void *data)
{
	if (!ib->dynamic) {
		blog(LOG_ERROR, "Index buffer is not dynamic");
		goto fail;
	}

	if (!gl_buffer_update(GL_ELEMENT_ARRAY_BUFFER, ib->buffer, data, ib->size))
		goto fail;

	return;

fail:
	blog(LOG_ERROR, "gs_indexbuffer_flush (GL) failed");
}

void gs_indexbuffer_flush(gs_indexbuffer_t *ib)
{
	indexbuffer_flush(ib, ib->data);
}

void gs_indexbuffer_flush_direct(gs_indexbuffer_t *ib, const void *data)
{
	// Leaves ib->data as it was; data must hold ib->size bytes.
	indexbuffer_flush(ib, data);
}

void *gs_indexbuffer_get_data(const gs_indexbuffer_t *ib)
{
	return ib->data;
}

size_t gs_indexbuffer_get_num_indices(const gs_indexbuffer_t *ib)
{
	return ib->num;
}

enum gs_index_type gs_indexbuffer_get_type(const gs_indexbuffer_t *ib)
{
	return ib->type;
}
