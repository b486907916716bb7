/* Depth-stencil buffers: one renderbuffer each, attached by render
 * targets. */

#include "gl-subsystem.h"

// Creates and frees depth-stencil renderbuffers. device_zstencil_create translates the format
// twice, into the storage format that gl_init_zsbuffer allocates with and into the attachment
// point kept beside it. A failed step ends in zstencil_free, which copes with a buffer that was
// never generated. Destroying the buffer in current use first takes it off the device.
static GLenum get_attachment(enum gs_zstencil_format format)
{
	switch (format) {
	case GS_Z16:
		return GL_DEPTH_ATTACHMENT;
	case GS_Z24_S8:
		return GL_DEPTH_STENCIL_ATTACHMENT;
	case GS_Z32F:
		return GL_DEPTH_ATTACHMENT;
	case GS_Z32F_S8X24:
		return GL_DEPTH_STENCIL_ATTACHMENT;
	case GS_ZS_NONE:
		return 0;
	}
	return 0;
}

static GLenum convert_zstencil_format(enum gs_zstencil_format format)
{
	switch (format) {
	case GS_Z16:
		return GL_DEPTH_COMPONENT16;
	case GS_Z24_S8:
		return GL_DEPTH24_STENCIL8;
	case GS_Z32F:
		return GL_DEPTH_COMPONENT32F;
	case GS_Z32F_S8X24:
		return GL_DEPTH32F_STENCIL8;
	// Zero is no renderbuffer format, so glRenderbufferStorage raises an error for it.
	case GS_ZS_NONE:
		return 0;
	}
	return 0;
}

// On failure a generated name stays in zs->buffer for the caller to delete through zstencil_free.
static bool gl_init_zsbuffer(gs_zstencil_t *zs, uint32_t width, uint32_t height)
{
	glGenRenderbuffers(1, &zs->buffer);
	if (!gl_success("glGenRenderbuffers"))
		return false;

	if (!gl_bind_renderbuffer(GL_RENDERBUFFER, zs->buffer))
		return false;

	glRenderbufferStorage(GL_RENDERBUFFER, zs->format, width, height);
	bool success = gl_success("glRenderbufferStorage");

	gl_bind_renderbuffer(GL_RENDERBUFFER, 0);
	return success;
}

static void zstencil_free(gs_zstencil_t *zs)
{
	if (zs->buffer) {
		glDeleteRenderbuffers(1, &zs->buffer);
		gl_success("glDeleteRenderbuffers");
	}
	delete zs;
}

gs_zstencil_t *device_zstencil_create(gs_device_t *device, uint32_t width, uint32_t height,
				      enum gs_zstencil_format format)
{
	auto *zs = new gs_zstencil_buffer{};
	zs->device = device;
	zs->format = convert_zstencil_format(format);
	zs->attachment = get_attachment(format);

	if (!gl_init_zsbuffer(zs, width, height)) {
		blog(LOG_ERROR, "device_zstencil_create (GL) failed");
		zstencil_free(zs);
		return nullptr;
	}

	return zs;
}

void gs_zstencil_destroy(gs_zstencil_t *zs)
{
	if (!zs)
		return;

	/* Detach it first so the device never refers to a freed buffer. */
	gs_device_t *device = zs->device;
	// The colour target, side and colour space are passed back as they are; only the depth-stencil
	// buffer changes.
	if (device->cur_zstencil_buffer == zs)
		gl_set_target(device, device->cur_render_target, device->cur_render_side, nullptr,
			      device->cur_color_space);

	zstencil_free(zs);
}
