/* Read-back through stage surfaces (a pixel-pack buffer each) and
 * texture-to-texture copies. */

#include "gl-subsystem.h"

// Pixels come back to the CPU in two steps: device_stage_texture has GL write a texture into the
// surface's pack buffer, and gs_stagesurface_map later exposes that buffer for reading until
// gs_stagesurface_unmap. The surface's format and size are fixed at creation and must equal the
// texture's. Texture copies do not use stage surfaces: both device entry points validate their
// arguments and then call gl_copy_texture, which follows the device's copy_type. Buffer and
// texture bindings are reset to zero afterwards, while the read framebuffer goes back to the one
// saved.
gs_stagesurface_t *device_stagesurface_create(gs_device_t *device, uint32_t width, uint32_t height,
					      enum gs_color_format color_format)
{
	gl_format_info fi = gl_get_format_info(color_format);

	auto *surf = new gs_stage_surface{};
	surf->device = device;
	surf->format = color_format;
	surf->width = width;
	surf->height = height;
	surf->bytes_per_pixel = fi.bpp / 8;
	surf->gl_format = fi.format;
	surf->gl_internal_format = (GLint)fi.internal_format;
	surf->gl_type = fi.type;

	bool success = gl_gen_buffers(1, &surf->pack_buffer) &&
		       gl_bind_buffer(GL_PIXEL_PACK_BUFFER, surf->pack_buffer);
	if (success) {
		// The row size comes from gl_row_pitch, which also gives the caller linesize on mapping;
		// the two must agree or rows would be read at wrong offsets. The null pointer below
		// allocates storage without filling it.
		GLsizeiptr size = (GLsizeiptr)gl_row_pitch(surf->bytes_per_pixel, width) * height;
		glBufferData(GL_PIXEL_PACK_BUFFER, size, nullptr, GL_DYNAMIC_READ);
		success = gl_success("glBufferData");
	}
	// Unbound even after a failure, because a pack buffer left bound would redirect later pixel
	// reads into it.
	if (!gl_bind_buffer(GL_PIXEL_PACK_BUFFER, 0))
		success = false;

	if (!success) {
		blog(LOG_ERROR, "device_stagesurface_create (GL) failed");
		if (surf->pack_buffer)
			gl_delete_buffers(1, &surf->pack_buffer);
		delete surf;
		return nullptr;
	}
	return surf;
}

void gs_stagesurface_destroy(gs_stagesurface_t *stagesurf)
{
	if (!stagesurf)
		return;
	if (stagesurf->pack_buffer)
		gl_delete_buffers(1, &stagesurf->pack_buffer);
	delete stagesurf;
}

// The null checks come before the comparisons that read the same pointers. Sizes must be equal,
// not merely large enough, since glGetTexImage writes the whole level into a buffer sized for the
// surface.
static bool can_stage(const gs_stagesurface_t *dst, const gs_texture_t *src)
{
	if (!src) {
		blog(LOG_ERROR, "Source texture is NULL");
		return false;
	}

	if (src->type != GS_TEXTURE_2D) {
		blog(LOG_ERROR, "Source texture must be a 2D texture");
		return false;
	}

	if (!dst) {
		blog(LOG_ERROR, "Destination surface is NULL");
		return false;
	}

	if (src->format != dst->format) {
		blog(LOG_ERROR, "Source and destination formats do not match");
		return false;
	}

	if (src->width != dst->width || src->height != dst->height) {
		blog(LOG_ERROR, "Source and destination must have the same dimensions");
		return false;
	}

	return true;
}

void device_stage_texture(gs_device_t *device, gs_stagesurface_t *dst, gs_texture_t *src)
{
	UNUSED_PARAMETER(device);

	if (!can_stage(dst, src))
		goto failed;

	if (!gl_bind_buffer(GL_PIXEL_PACK_BUFFER, dst->pack_buffer))
		goto failed;
	if (!gl_bind_edit_texture(GL_TEXTURE_2D, src->texture))
		goto failed;

	// With a pack buffer bound, the last argument is a byte offset into that buffer, so 0 means
	// its start. Without the binding GL would take it as a client address.
	glGetTexImage(GL_TEXTURE_2D, 0, dst->gl_format, dst->gl_type, 0);
	if (!gl_success("glGetTexImage"))
		goto failed;

	gl_bind_edit_texture(GL_TEXTURE_2D, 0);
	gl_bind_buffer(GL_PIXEL_PACK_BUFFER, 0);
	return;

// Also reached when validation failed and nothing was bound; binding zero then just clears.
failed:
	gl_bind_buffer(GL_PIXEL_PACK_BUFFER, 0);
	gl_bind_edit_texture(GL_TEXTURE_2D, 0);
	blog(LOG_ERROR, "device_stage_texture (GL) failed");
}

uint32_t gs_stagesurface_get_width(const gs_stagesurface_t *stagesurf)
{
	return stagesurf->width;
}

uint32_t gs_stagesurface_get_height(const gs_stagesurface_t *stagesurf)
{
	return stagesurf->height;
}

enum gs_color_format gs_stagesurface_get_color_format(const gs_stagesurface_t *stagesurf)
{
	return stagesurf->format;
}

// On success the buffer stays mapped after it is unbound, and data stays valid until
// gs_stagesurface_unmap. linesize, the distance in bytes between rows, is set on success alone.
bool gs_stagesurface_map(gs_stagesurface_t *stagesurf, uint8_t **data, uint32_t *linesize)
{
	if (!gl_bind_buffer(GL_PIXEL_PACK_BUFFER, stagesurf->pack_buffer))
		goto fail;

	*data = (uint8_t *)glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
	if (!gl_success("glMapBuffer"))
		goto fail;

	gl_bind_buffer(GL_PIXEL_PACK_BUFFER, 0);

	*linesize = gl_row_pitch(stagesurf->bytes_per_pixel, stagesurf->width);
	return true;

fail:
	gl_bind_buffer(GL_PIXEL_PACK_BUFFER, 0);
	blog(LOG_ERROR, "stagesurf_map (GL) failed");
	return false;
}

void gs_stagesurface_unmap(gs_stagesurface_t *stagesurf)
{
	// glUnmapBuffer acts on the bound buffer, so the surface's buffer has to be bound again first.
	if (!gl_bind_buffer(GL_PIXEL_PACK_BUFFER, stagesurf->pack_buffer))
		return;

	glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
	gl_success("glUnmapBuffer");

	gl_bind_buffer(GL_PIXEL_PACK_BUFFER, 0);
}

/* ------------------------------------------------------------------------- */
/* Copies */

static bool copy_through_read_framebuffer(gs_texture_t *dst, uint32_t dst_x, uint32_t dst_y,
					  gs_texture_t *src, uint32_t src_x, uint32_t src_y,
					  uint32_t src_w, uint32_t src_h)
{
	// Attaches the source as the read framebuffer's colour and copies from there into the bound
	// destination texture. The previous read framebuffer is saved so that it can be put back.
	gl_framebuffer *fb = gl_get_framebuffer(src, src->width, src->height);
	if (!fb)
		return false;

	GLint last_fbo = 0;
	glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &last_fbo);
	if (!gl_success("glGetIntegerv"))
		return false;

	bool success = false;
	if (!gl_bind_framebuffer(GL_READ_FRAMEBUFFER, fb->fbo))
		return false;

	if (gl_bind_edit_texture(dst->gl_target, dst->texture)) {
		glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, src->gl_target,
				       src->texture, 0);
		if (gl_success("glFramebufferTexture2D")) {
			glReadBuffer(GL_COLOR_ATTACHMENT0);
			if (gl_success("glReadBuffer")) {
				glCopyTexSubImage2D(dst->gl_target, 0, dst_x, dst_y, src_x, src_y,
						    src_w, src_h);
				success = gl_success("glCopyTexSubImage2D");
			}
		}
	}

	gl_bind_edit_texture(dst->gl_target, 0);
	gl_bind_framebuffer(GL_READ_FRAMEBUFFER, (GLuint)last_fbo);
	return success;
}

bool gl_copy_texture(gs_device_t *device, gs_texture_t *dst, uint32_t dst_x, uint32_t dst_y,
		     gs_texture_t *src, uint32_t src_x, uint32_t src_y, uint32_t src_w,
		     uint32_t src_h)
{
	bool success = false;

	// The two glCopyImageSubData forms copy between texture objects without binding them; their
	// zeros are mip level and slice, and the final 1 is the depth. The framebuffer path needs the
	// bindings that its helper sets and restores.
	switch (device->copy_type) {
	case GL_COPY_ARB:
		glCopyImageSubData(src->texture, src->gl_target, 0, src_x, src_y, 0, dst->texture,
				   dst->gl_target, 0, dst_x, dst_y, 0, src_w, src_h, 1);
		success = gl_success("glCopyImageSubData");
		break;
	case GL_COPY_NV:
		glCopyImageSubDataNV(src->texture, src->gl_target, 0, src_x, src_y, 0, dst->texture,
				     dst->gl_target, 0, dst_x, dst_y, 0, src_w, src_h, 1);
		success = gl_success("glCopyImageSubDataNV");
		break;
	case GL_COPY_FBO_BLIT:
		success = copy_through_read_framebuffer(dst, dst_x, dst_y, src, src_x, src_y, src_w,
							src_h);
		if (!success)
			blog(LOG_ERROR, "gl_copy_texture failed");
		break;
	}

	return success;
}

// Sizes are left to the callers, as the region copy and the whole copy have different limits.
static bool can_copy(const gs_texture_t *dst, const gs_texture_t *src)
{
	if (!src) {
		blog(LOG_ERROR, "Source texture is NULL");
		return false;
	}

	if (!dst) {
		blog(LOG_ERROR, "Destination texture is NULL");
		return false;
	}

	if (dst->type != GS_TEXTURE_2D || src->type != GS_TEXTURE_2D) {
		blog(LOG_ERROR, "Source and destination textures must be 2D textures");
		return false;
	}

	if (dst->format != src->format) {
		blog(LOG_ERROR, "Source and destination formats do not match");
		return false;
	}

	return true;
}

void device_copy_texture_region(gs_device_t *device, gs_texture_t *dst, uint32_t dst_x,
				uint32_t dst_y, gs_texture_t *src, uint32_t src_x, uint32_t src_y,
				uint32_t src_w, uint32_t src_h)
{
	if (!can_copy(dst, src))
		goto fail;

	{
		uint32_t src_width = src->width;
		uint32_t src_height = src->height;
		uint32_t dst_width = dst->width;
		uint32_t dst_height = dst->height;

		// Zero means the rest of the source from the offset: with a source 640 wide, src_x 600 and
		// src_w 0 give nw 40. The destination then needs 40 free columns, so dst_x 610 in a
		// destination 640 wide is refused, having 30.
		uint32_t nw = src_w ? src_w : src_width - src_x;
		uint32_t nh = src_h ? src_h : src_height - src_y;

		/* An offset past the destination's edge leaves no room at all
		 * rather than wrapping round to a huge one. */
		if (dst_x > dst_width || dst_y > dst_height || dst_width - dst_x < nw ||
		    dst_height - dst_y < nh) {
			blog(LOG_ERROR, "Destination texture region is not big enough to hold "
					"the source region");
			goto fail;
		}

		if (!gl_copy_texture(device, dst, dst_x, dst_y, src, src_x, src_y, nw, nh))
			goto fail;
	}

	return;

fail:
	blog(LOG_ERROR, "device_copy_texture (GL) failed");
}

void device_copy_texture(gs_device_t *device, gs_texture_t *dst, gs_texture_t *src)
{
	if (!can_copy(dst, src))
		goto fail;

	// A larger destination is accepted, and the part outside the source's size keeps its contents.
	if (dst->width < src->width || dst->height < src->height) {
		blog(LOG_ERROR,
		     "Destination texture region is not big enough to hold the source region");
		goto fail;
	}

	if (!gl_copy_texture(device, dst, 0, 0, src, 0, 0, src->width, src->height))
		goto fail;

	return;

fail:
	blog(LOG_ERROR, "device_copy_texture (GL) failed");
}
