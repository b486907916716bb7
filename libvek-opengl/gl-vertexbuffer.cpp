/* Vertex buffers (one GL buffer per vertex component and a vertex array
 * object), the two GL buffer helpers and the vertex-input binding of draws. */

#include "gl-subsystem.h"

#include <cstring>

// Keeps each vertex component in a GL buffer of its own and ties those buffers to shader inputs at
// draw time. device_vertexbuffer_create takes over the caller's data record and create_buffers
// uploads it; a static buffer then frees the record, while a dynamic one keeps it for
// gs_vertexbuffer_flush to upload again. At a draw, gl_load_vertex_arrays binds the vertex array
// object and points the active shader inputs at the buffers get_vb_buffer picks. The create and
// update helpers finish by unbinding their target, so an earlier binding does not survive them.
bool gl_buffer_create(GLenum target, GLuint *buffer, GLsizeiptr size, const GLvoid *data,
		      GLenum usage)
{
	if (!gl_gen_buffers(1, buffer))
		return false;
	if (!gl_bind_buffer(target, *buffer))
		return false;

	glBufferData(target, size, data, usage);
	bool success = gl_success("glBufferData");

	gl_bind_buffer(target, 0);
	return success;
}

// Replaces the first size bytes. The mapping discards the whole old contents, so bytes past size
// are undefined afterwards, and a size beyond the buffer's storage makes the mapping fail.
bool gl_buffer_update(GLenum target, GLuint buffer, const void *data, size_t size)
{
	if (!gl_bind_buffer(target, buffer))
		return false;

	/* Invalidating lets the driver hand out fresh storage instead of
	 * waiting for draws that still read the old contents. */
	void *ptr = glMapBufferRange(target, 0, (GLsizeiptr)size,
				     GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
	bool success = gl_success("glMapBufferRange");
	if (success && ptr) {
		memcpy(ptr, data, size);
		glUnmapBuffer(target);
	}

	gl_bind_buffer(target, 0);
	return success;
}

static void vbdata_destroy(struct gs_vertexbuffer_data *data)
{
	if (!data)
		return;

	bfree(data->points);
	bfree(data->normals);
	bfree(data->tangents);
	bfree(data->colors);
	// The coordinate arrays are reached through tvarray, so they go before it does.
	for (size_t i = 0; i < data->num_tex; i++)
		bfree(data->tvarray[i].array);
	bfree(data->tvarray);
	bfree(data);
}

// Positions are uploaded in any case, the other components only if the record has them. On failure
// the handles made so far stay in vb, where gs_vertexbuffer_destroy finds and deletes them.
static bool create_buffers(gs_vertexbuffer_t *vb)
{
	GLenum usage = vb->dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW;
	const struct gs_vertexbuffer_data *data = vb->data;
	const GLsizeiptr vec3_size = (GLsizeiptr)(sizeof(struct vec3) * vb->num);

	if (!gl_buffer_create(GL_ARRAY_BUFFER, &vb->vertex_buffer, vec3_size, data->points, usage))
		return false;

	if (data->normals &&
	    !gl_buffer_create(GL_ARRAY_BUFFER, &vb->normal_buffer, vec3_size, data->normals, usage))
		return false;

	if (data->tangents && !gl_buffer_create(GL_ARRAY_BUFFER, &vb->tangent_buffer, vec3_size,
						data->tangents, usage))
		return false;

	if (data->colors &&
	    !gl_buffer_create(GL_ARRAY_BUFFER, &vb->color_buffer,
			      (GLsizeiptr)(sizeof(uint32_t) * vb->num), data->colors, usage))
		return false;

	for (size_t i = 0; i < data->num_tex; i++) {
		const struct gs_texcoord_array *tv = &data->tvarray[i];
		GLuint buffer = 0;
		// Width counts floats per vertex: width 2 with 100 vertices gives 4 * 2 * 100 = 800 bytes.
		GLsizeiptr size = (GLsizeiptr)(sizeof(float) * tv->width * vb->num);

		bool created = gl_buffer_create(GL_ARRAY_BUFFER, &buffer, size, tv->array, usage);
		// Listed before the result is checked, because gl_buffer_create can fail after it has
		// generated a name and gs_vertexbuffer_destroy deletes only what is listed.
		if (buffer)
			vb->uv_buffers.push_back(buffer);
		if (!created)
			return false;
		// Stays parallel to uv_buffers: get_vb_buffer reads both with the same index.
		vb->uv_sizes.push_back(tv->width);
	}

	// GL holds its own copy by now. The null pointer keeps gs_vertexbuffer_destroy from freeing
	// the record a second time.
	if (!vb->dynamic) {
		vbdata_destroy(vb->data);
		vb->data = nullptr;
	}

	return gl_gen_vertex_arrays(1, &vb->vao);
}

// A non-null record belongs to the buffer from here on, even if creation fails: the failure path
// destroys vb and the record with it, so the caller must not free it again.
gs_vertexbuffer_t *device_vertexbuffer_create(gs_device_t *device,
					      struct gs_vertexbuffer_data *data, uint32_t flags)
{
	if (!data) {
		blog(LOG_ERROR, "device_vertexbuffer_create (GL) failed");
		return nullptr;
	}

	auto *vb = new gs_vertex_buffer{};
	vb->device = device;
	vb->data = data;
	vb->num = data->num;
	vb->dynamic = (flags & GS_DYNAMIC) != 0;

	if (!create_buffers(vb)) {
		blog(LOG_ERROR, "device_vertexbuffer_create (GL) failed");
		gs_vertexbuffer_destroy(vb);
		return nullptr;
	}

	return vb;
}

void gs_vertexbuffer_destroy(gs_vertexbuffer_t *vb)
{
	if (!vb)
		return;

	// The device must not be left pointing at freed memory.
	if (vb->device->cur_vertex_buffer == vb)
		vb->device->cur_vertex_buffer = nullptr;

	if (vb->vertex_buffer)
		gl_delete_buffers(1, &vb->vertex_buffer);
	if (vb->normal_buffer)
		gl_delete_buffers(1, &vb->normal_buffer);
	if (vb->tangent_buffer)
		gl_delete_buffers(1, &vb->tangent_buffer);
	if (vb->color_buffer)
		gl_delete_buffers(1, &vb->color_buffer);
	if (!vb->uv_buffers.empty())
		gl_delete_buffers((GLsizei)vb->uv_buffers.size(), vb->uv_buffers.data());
	if (vb->vao)
		gl_delete_vertex_arrays(1, &vb->vao);

	vbdata_destroy(vb->data);
	delete vb;
}

static void vertexbuffer_flush(gs_vertexbuffer_t *vb, const struct gs_vertexbuffer_data *data)
{
	// Declared ahead of the first goto, since C++ does not allow a jump past an initialised
	// variable.
	size_t num = 0;

	// Has to come before data is touched: a static buffer has given up its record, so
	// gs_vertexbuffer_flush passes null for one.
	if (!vb->dynamic) {
		blog(LOG_ERROR, "vertex buffer is not dynamic");
		goto failed;
	}

	num = data->num;

	if (data->points && !gl_buffer_update(GL_ARRAY_BUFFER, vb->vertex_buffer, data->points,
					      num * sizeof(struct vec3)))
		goto failed;

	// An optional component is refreshed only if it exists on both sides; data for one that was
	// absent at creation is ignored.
	if (vb->normal_buffer && data->normals &&
	    !gl_buffer_update(GL_ARRAY_BUFFER, vb->normal_buffer, data->normals,
			      num * sizeof(struct vec3)))
		goto failed;

	if (vb->tangent_buffer && data->tangents &&
	    !gl_buffer_update(GL_ARRAY_BUFFER, vb->tangent_buffer, data->tangents,
			      num * sizeof(struct vec3)))
		goto failed;

	if (vb->color_buffer && data->colors &&
	    !gl_buffer_update(GL_ARRAY_BUFFER, vb->color_buffer, data->colors,
			      num * sizeof(uint32_t)))
		goto failed;

	for (size_t i = 0; i < data->num_tex && i < vb->uv_buffers.size(); i++) {
		/* The size comes from the record being read, so a narrower
		 * array is never read past its end. */
		const struct gs_texcoord_array *tv = &data->tvarray[i];
		if (!gl_buffer_update(GL_ARRAY_BUFFER, vb->uv_buffers[i], tv->array,
				      tv->width * num * sizeof(float)))
			goto failed;
	}

	return;

failed:
	blog(LOG_ERROR, "gs_vertexbuffer_flush (GL) failed");
}

void gs_vertexbuffer_flush(gs_vertexbuffer_t *vb)
{
	vertexbuffer_flush(vb, vb->data);
}

// Uploads from a record the caller keeps. vb->data is not changed, so a later
// gs_vertexbuffer_flush sends that older content again.
void gs_vertexbuffer_flush_direct(gs_vertexbuffer_t *vb, const struct gs_vertexbuffer_data *data)
{
	vertexbuffer_flush(vb, data);
}

// Null for a static buffer, whose record is gone after the upload.
struct gs_vertexbuffer_data *gs_vertexbuffer_get_data(const gs_vertexbuffer_t *vb)
{
	return vb->data;
}

/* ------------------------------------------------------------------------- */
/* Vertex input of a draw */

static bool get_vb_buffer(const gs_vertexbuffer_t *vb, const gl_shader_attrib &attrib,
			  GLuint *buffer, GLint *width, GLenum *type)
{
	*type = GL_FLOAT;
	*width = 4;

	switch (attrib.type) {
	case ATTRIB_POSITION:
		*buffer = vb->vertex_buffer;
		break;
	case ATTRIB_NORMAL:
		*buffer = vb->normal_buffer;
		break;
	case ATTRIB_TANGENT:
		*buffer = vb->tangent_buffer;
		break;
	case ATTRIB_COLOR:
		*type = GL_UNSIGNED_BYTE;
		*buffer = vb->color_buffer;
		break;
	case ATTRIB_TEXCOORD:
		// A shader may ask for more coordinate sets than the buffer has: with two sets, index 2
		// fails here.
		if (attrib.index < 0 || (size_t)attrib.index >= vb->uv_buffers.size())
			return false;
		*width = (GLint)vb->uv_sizes[attrib.index];
		*buffer = vb->uv_buffers[attrib.index];
		break;
	case ATTRIB_TARGET:
	default:
		return false;
	}

	// Zero means the component was not in the record at creation, as when a shader wants colours
	// and none were given.
	return *buffer != 0;
}

static bool load_vb_buffer(const gs_vertexbuffer_t *vb, const gl_shader_attrib &attrib,
			   GLint location)
{
	GLuint buffer = 0;
	GLint width = 0;
	GLenum type = GL_FLOAT;

	if (!get_vb_buffer(vb, attrib, &buffer, &width, &type)) {
		blog(LOG_ERROR,
		     "Vertex buffer does not have the required inputs for vertex shader");
		return false;
	}

	// glVertexAttribPointer remembers the buffer bound at the time of the call, so the binding
	// comes first and can be dropped afterwards.
	if (!gl_bind_buffer(GL_ARRAY_BUFFER, buffer))
		return false;

	/* Normalising turns colour bytes into 0 to 1 and leaves floats as
	 * they are. */
	glVertexAttribPointer(location, width, type, GL_TRUE, 0, 0);
	bool success = gl_success("glVertexAttribPointer");

	if (success) {
		glEnableVertexAttribArray(location);
		success = gl_success("glEnableVertexAttribArray");
	}

	if (!gl_bind_buffer(GL_ARRAY_BUFFER, 0))
		return false;
	return success;
}

bool gl_load_vertex_arrays(gl_program *program, gs_vertexbuffer_t *vb, gs_indexbuffer_t *ib)
{
	const gs_shader_t *vs = program->vertex_shader;

	// The attribute pointers and the element buffer binding are stored in the bound vertex array
	// object, so nothing below may run before this.
	if (!gl_bind_vertex_array(vb->vao))
		return false;

	// Both lists share one index: entry i of the program is the location of the shader's input i.
	for (size_t i = 0; i < vs->attribs.size() && i < program->attribs.size(); i++) {
		if (program->attribs[i] < 0)
			continue; /* inactive in the linked program */
		if (!load_vb_buffer(vb, vs->attribs[i], program->attribs[i]))
			return false;
	}

	if (ib)
		return gl_bind_buffer(GL_ELEMENT_ARRAY_BUFFER, ib->buffer);
	return true;
}
