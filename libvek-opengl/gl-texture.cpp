/* 2D, volume and cube textures: formats, creation with their mip levels,
 * getters, and CPU writes to dynamic textures through an unpack buffer. */

#include "gl-subsystem.h"

// Creates, updates, queries and frees GL textures, with one format table supplying GL formats and
// pixel sizes. The create functions share a path: allocate a zeroed object, generate the GL name,
// upload or reserve the levels, then limit the highest level. If a step fails, texture_free cleans
// up whatever exists so far. Dynamic 2D textures are written through gs_texture_map and
// gs_texture_unmap, which pass pixels through an unpack buffer, persistently mapped where the
// device supports it. A fence left by unmap keeps the next map from overwriting data that the GPU
// is still reading.
gl_format_info gl_get_format_info(enum gs_color_format format)
{
	// The last field counts bits per pixel, not bytes, so that block formats fit: DXT1 packs 4x4
	// pixels into 8 bytes, which is 4 bits each.
	switch (format) {
	case GS_UNKNOWN:
		return {0, 0, 0, 0};
	case GS_A8:
		return {GL_RED, GL_R8, GL_UNSIGNED_BYTE, 8};
	case GS_R8:
		return {GL_RED, GL_R8, GL_UNSIGNED_BYTE, 8};
	case GS_RGBA:
		// The plain 8-bit colour formats use sRGB storage, so the decode mode chosen at load time
		// affects them; the _UNORM variants hold the same bytes without it.
		return {GL_RGBA, GL_SRGB8_ALPHA8, GL_UNSIGNED_BYTE, 32};
	case GS_BGRX:
		// The X byte is present in the caller's data, hence 32 bits, but the internal format drops
		// it.
		return {GL_BGRA, GL_SRGB8, GL_UNSIGNED_BYTE, 32};
	case GS_BGRA:
		return {GL_BGRA, GL_SRGB8_ALPHA8, GL_UNSIGNED_BYTE, 32};
	case GS_R10G10B10A2:
		return {GL_RGBA, GL_RGB10_A2, GL_UNSIGNED_INT_2_10_10_10_REV, 32};
	case GS_RGBA16:
		return {GL_RGBA, GL_RGBA16, GL_UNSIGNED_SHORT, 64};
	case GS_R16:
		return {GL_RED, GL_R16, GL_UNSIGNED_SHORT, 16};
	case GS_RGBA16F:
		return {GL_RGBA, GL_RGBA16F, GL_HALF_FLOAT, 64};
	case GS_RGBA32F:
		return {GL_RGBA, GL_RGBA32F, GL_FLOAT, 128};
	case GS_RG16F:
		return {GL_RG, GL_RG16F, GL_HALF_FLOAT, 32};
	case GS_RG32F:
		return {GL_RG, GL_RG32F, GL_FLOAT, 64};
	case GS_R16F:
		return {GL_RED, GL_R16F, GL_HALF_FLOAT, 16};
	case GS_R32F:
		return {GL_RED, GL_R32F, GL_FLOAT, 32};
	case GS_DXT1:
		return {GL_RGB, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE, 4};
	case GS_DXT3:
		return {GL_RGBA, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_UNSIGNED_BYTE, 8};
	case GS_DXT5:
		return {GL_RGBA, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_UNSIGNED_BYTE, 8};
	case GS_R8G8:
		return {GL_RG, GL_RG8, GL_UNSIGNED_BYTE, 16};
	case GS_RGBA_UNORM:
		return {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 32};
	case GS_BGRX_UNORM:
		return {GL_BGRA, GL_RGB, GL_UNSIGNED_BYTE, 32};
	case GS_BGRA_UNORM:
		return {GL_BGRA, GL_RGBA, GL_UNSIGNED_BYTE, 32};
	case GS_RG16:
		return {GL_RG, GL_RG16, GL_UNSIGNED_SHORT, 32};
	}
	// A value outside the enum gets zero bits per pixel, so sizes computed from it are zero.
	return {0, 0, GL_UNSIGNED_BYTE, 0};
}

// Counts the halvings of the largest dimension down to 1, plus the full-size level: 1920x1080x1
// gives 1920, 960, 480, 240, 120, 60, 30, 15, 7, 3, 1, so 11 levels. A size of 0 still yields one
// level.
uint32_t gs_get_total_levels(uint32_t width, uint32_t height, uint32_t depth)
{
	uint32_t size = width > height ? width : height;
	size = size > depth ? size : depth;

	uint32_t num_levels = 1;
	while (size > 1) {
		size /= 2;
		num_levels++;
	}
	return num_levels;
}

static void texture_set_format(gs_texture_t *tex, enum gs_color_format format)
{
	gl_format_info fi = gl_get_format_info(format);
	// The original format is kept beside the GL values because GS_A8 and GS_R8 map to the same
	// ones, and only GS_A8 gets a swizzle when a sampler is applied.
	tex->format = format;
	tex->gl_format = fi.format;
	tex->gl_internal_format = fi.internal_format;
	tex->gl_type = fi.type;
}

/* Initial data comes in rows of exactly width x bytes per pixel, as the other
 * back end reads it; GL's default of rows padded to 4 bytes would misread
 * narrow rows of 1- and 2-byte formats and read past the end of the caller's
 * data. Transfer buffers keep the padded rows. */
class tight_unpack_rows
{
      public:
	// Unpack alignment is context-wide state, so the object's scope limits the change to one
	// upload function. A three-pixel GS_R8 row is read as 3 bytes instead of 4.
	explicit tight_unpack_rows(bool active) : active(active)
	{
		if (active) {
			glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
			gl_success("glPixelStorei");
		}
	}
	// Puts back GL's default of 4, which the padded rows uploaded by gs_texture_unmap depend on.
	~tight_unpack_rows()
	{
		if (active) {
			glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
			gl_success("glPixelStorei");
		}
	}

      private:
	bool active;
};

/* Uploads count levels of a 2D image (or one cube face) from the data cursor,
 * halving the size per level; the cursor ends after the last entry used. */
static bool gl_upload_levels(GLenum target, GLenum type, uint32_t num_levels, GLenum format,
			     GLint internal_format, bool compressed, uint32_t width,
			     uint32_t height, uint32_t size, const uint8_t ***p_data)
{
	// A null p_data means there is no initial data: each level gets a null pointer, which reserves
	// storage with undefined contents.
	const uint8_t **data = p_data ? *p_data : nullptr;
	bool success = true;
	tight_unpack_rows rows(data != nullptr);

	for (uint32_t i = 0; i < num_levels; i++) {
		const uint8_t *level = data ? *data : nullptr;

		if (compressed) {
			glCompressedTexImage2D(target, i, internal_format, width, height, 0, size,
					       level);
			// A failed level does not end the loop. The cursor still passes all levels, so the
			// next cube face starts at its own data.
			if (!gl_success("glCompressedTexImage2D"))
				success = false;
		} else {
			glTexImage2D(target, i, internal_format, width, height, 0, format, type,
				     level);
			if (!gl_success("glTexImage2D"))
				success = false;
		}

		if (data)
			data++;

		size /= 4;
		// Each dimension stops at 1 independently: 8x2 goes on as 4x1, 2x1 and 1x1.
		if (width > 1)
			width /= 2;
		if (height > 1)
			height /= 2;
	}

	// Handing the cursor back lets the cube path continue with the next face. With three levels
	// per face, the third face starts at entry 6.
	if (data)
		*p_data = data;
	return success;
}

static bool gl_upload_levels_3d(GLenum target, GLenum type, uint32_t num_levels, GLenum format,
				GLint internal_format, bool compressed, uint32_t bpp,
				uint32_t width, uint32_t height, uint32_t depth,
				const uint8_t *const **p_data)
{
	const uint8_t *const *data = p_data ? *p_data : nullptr;
	bool success = true;
	tight_unpack_rows rows(data != nullptr);

	for (uint32_t i = 0; i < num_levels; i++) {
		const uint8_t *level = data ? *data : nullptr;

		if (compressed) {
			uint32_t size = bpp * width * height * depth / 8;
			glCompressedTexImage3D(target, i, internal_format, width, height, depth, 0,
					       size, level);
			if (!gl_success("glCompressedTexImage3D"))
				success = false;
		} else {
			glTexImage3D(target, i, internal_format, width, height, depth, 0, format,
				     type, level);
			if (!gl_success("glTexImage3D"))
				success = false;
		}

		if (data)
			data++;

		// Depth shrinks along with the other dimensions: 16x16x4 becomes 8x8x2, 4x4x1, 2x2x1 and
		// 1x1x1, the five levels gs_get_total_levels reports.
		if (width > 1)
			width /= 2;
		if (height > 1)
			height /= 2;
		if (depth > 1)
			depth /= 2;
	}

	if (data)
		*p_data = data;
	return success;
}

// Gives a dynamic texture its transfer buffer. On failure the buffer stays recorded in the
// texture, and the caller's texture_free deletes it.
static bool create_unpack_buffer(gs_texture_t *tex, size_t size)
{
	if (!gl_gen_buffers(1, &tex->unpack_buffer))
		return false;
	if (!gl_bind_buffer(GL_PIXEL_UNPACK_BUFFER, tex->unpack_buffer))
		return false;

	bool success;
	// Only 2D textures can be mapped through gs_texture_map, so only they get the lasting mapping.
	if (tex->type == GS_TEXTURE_2D && tex->device->buffer_storage) {
		/* Mapped once for the texture's life rather than per
		 * upload. */
		const GLbitfield flags =
		    GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
		// A persistent mapping needs immutable storage created with the same access bits. The
		// coherent bit makes CPU writes visible to the GPU without an explicit flush, so
		// gs_texture_unmap issues none.
		glBufferStorage(GL_PIXEL_UNPACK_BUFFER, size, nullptr, flags);
		success = gl_success("glBufferStorage");
		if (success) {
			tex->unpack_map =
			    (uint8_t *)glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, size, flags);
			success = gl_success("glMapBufferRange") && tex->unpack_map;
		}
	} else {
		glBufferData(GL_PIXEL_UNPACK_BUFFER, size, nullptr, GL_DYNAMIC_DRAW);
		success = gl_success("glBufferData");
	}

	// Unbinding is needed on success and failure alike: with an unpack buffer bound, GL would read
	// the initial data pointers of the following upload as buffer offsets.
	if (!gl_bind_buffer(GL_PIXEL_UNPACK_BUFFER, 0))
		success = false;
	return success;
}

// Meant for uncompressed formats: DXT1's 4 bits would divide down to 0 bytes, which is why
// unpack_buffer_size treats block formats separately.
static uint32_t bytes_per_pixel(enum gs_color_format format)
{
	return gl_get_format_info(format).bpp / 8;
}

// The texture's format and dimensions must be set before this call. A 256x256 DXT1 texture needs 4
// * 256 * 256 / 8 = 32768 bytes; uncompressed ones need the row pitch times the number of rows.
static size_t unpack_buffer_size(const gs_texture_t *tex)
{
	uint32_t bpp = gl_get_format_info(tex->format).bpp;
	// Only volumes have depth filled in. For a 2D texture the field is still 0 and would make the
	// buffer empty.
	size_t depth = tex->type == GS_TEXTURE_3D ? tex->depth : 1;

	if (gs_is_compressed_format(tex->format))
		return (size_t)bpp * tex->width * tex->height * depth / 8;
	return (size_t)gl_row_pitch(bytes_per_pixel(tex->format), tex->width) * tex->height * depth;
}

// The highest index is one less than the count, so 3 levels give 2. GL's default of 1000 would
// make a texture with a shorter mip chain incomplete under mipmapped filters. The texture must be
// bound on the target.
static bool set_max_level(GLenum target, uint32_t levels)
{
	return gl_tex_param_i(target, GL_TEXTURE_MAX_LEVEL, (GLint)levels - 1);
}

static gs_texture_t *texture_alloc(gs_device_t *device, enum gs_texture_type type, GLenum target,
				   enum gs_color_format format, uint32_t levels, uint32_t flags)
{
	// Value initialisation leaves GL names at 0 and pointers null, which lets texture_free tell
	// what was created when a create function fails halfway.
	auto *tex = new gs_texture{};
	tex->device = device;
	tex->type = type;
	tex->gl_target = target;
	texture_set_format(tex, format);
	// Kept as requested: 0 stays 0 here, while the create functions work out the full chain length
	// on their own.
	tex->levels = levels;
	tex->is_dynamic = (flags & GS_DYNAMIC) != 0;
	tex->is_render_target = (flags & GS_RENDER_TARGET) != 0;
	tex->is_dummy = (flags & GS_STORAGE_ONLY) != 0;
	tex->gen_mipmaps = (flags & GS_BUILD_MIPMAPS) != 0;
	return tex;
}

// Also cleans up half-built textures. References held by the device are cleared before the GL
// objects go, and the object itself is deleted last.
static void texture_free(gs_texture_t *tex)
{
	gs_device_t *device = tex->device;

	/* A texture still bound somewhere must not be reached through the
	 * device once it is gone. */
	for (int i = 0; i < GS_MAX_TEXTURE_UNITS; i++) {
		// The same texture may sit on several units, so the search goes on after a match.
		if (device->cur_textures[i] == tex) {
			gl_active_texture(GL_TEXTURE0 + i);
			gl_bind_texture(tex->gl_target, 0);
			device->cur_textures[i] = nullptr;
		}
	}
	// Only the colour target is dropped; the depth-stencil buffer and colour space are passed on
	// as they were.
	if (device->cur_render_target == tex)
		gl_set_target(device, nullptr, 0, device->cur_zstencil_buffer,
			      device->cur_color_space);

	// Gives back the reference taken when the sampler was applied.
	gl_sampler_release(tex->cur_sampler);
	tex->cur_sampler = nullptr;

	if (tex->unpack_fence)
		glDeleteSync(tex->unpack_fence);
	// Deleting a buffer also ends its mapping, so unpack_map needs no unmap call of its own.
	if (tex->unpack_buffer)
		gl_delete_buffers(1, &tex->unpack_buffer);
	if (tex->texture)
		gl_delete_textures(1, &tex->texture);
	gl_framebuffer_free(tex->fbo);
	delete tex;
}

// The caller owns the result and frees it with gs_texture_destroy; any failure returns null after
// cleanup. A level count of 0 asks for the full mip chain, and a null data pointer leaves the
// contents undefined.
gs_texture_t *device_texture_create(gs_device_t *device, uint32_t width, uint32_t height,
				    enum gs_color_format color_format, uint32_t levels,
				    const uint8_t **data, uint32_t flags)
{
	gs_texture_t *tex =
	    texture_alloc(device, GS_TEXTURE_2D, GL_TEXTURE_2D, color_format, levels, flags);
	tex->width = width;
	tex->height = height;

	if (!gl_gen_textures(1, &tex->texture))
		goto fail;

	// Storage-only textures get a single empty level. The data and level arguments are ignored,
	// and no unpack buffer is made even if the dynamic flag is set.
	if (tex->is_dummy) {
		if (!gl_bind_edit_texture(GL_TEXTURE_2D, tex->texture))
			goto fail;
		bool ok =
		    gl_upload_levels(GL_TEXTURE_2D, tex->gl_type, 1, tex->gl_format,
				     tex->gl_internal_format, false, width, height, 0, nullptr) &&
		    set_max_level(GL_TEXTURE_2D, 1);
		gl_bind_edit_texture(GL_TEXTURE_2D, 0);
		if (!ok)
			goto fail;
		return tex;
	}

	if (tex->is_dynamic && !create_unpack_buffer(tex, unpack_buffer_size(tex)))
		goto fail;

	{
		// These variables sit in a block of their own because C++ forbids the earlier jumps to
		// fail from crossing an initialisation that is still in scope at the label.
		uint32_t num_levels = levels ? levels : gs_get_total_levels(width, height, 1);
		uint32_t bpp = gl_get_format_info(color_format).bpp;
		uint32_t size = height * bpp * width / 8;
		// The upload advances this local copy, so the caller's own pointer does not move.
		const uint8_t **cursor = data;

		if (!gl_bind_edit_texture(GL_TEXTURE_2D, tex->texture))
			goto fail;
		bool ok =
		    gl_upload_levels(GL_TEXTURE_2D, tex->gl_type, num_levels, tex->gl_format,
				     tex->gl_internal_format, gs_is_compressed_format(color_format),
				     width, height, size, data ? &cursor : nullptr) &&
		    set_max_level(GL_TEXTURE_2D, num_levels);
		// Unbound before the result is checked, so a failed upload leaves no texture on the edit
		// binding.
		gl_bind_edit_texture(GL_TEXTURE_2D, 0);
		if (!ok)
			goto fail;
	}

	return tex;

fail:
	texture_free(tex);
	blog(LOG_ERROR, "device_texture_create (GL) failed");
	return nullptr;
}

gs_texture_t *device_voltexture_create(gs_device_t *device, uint32_t width, uint32_t height,
				       uint32_t depth, enum gs_color_format color_format,
				       uint32_t levels, const uint8_t *const *data, uint32_t flags)
{
	/* Volumes are never render targets. */
	flags &= ~(uint32_t)GS_RENDER_TARGET;

	// The render-target flag is already cleared, so the texture never records itself as one.
	gs_texture_t *tex =
	    texture_alloc(device, GS_TEXTURE_3D, GL_TEXTURE_3D, color_format, levels, flags);
	tex->width = width;
	tex->height = height;
	tex->depth = depth;

	if (!gl_gen_textures(1, &tex->texture))
		goto fail;

	if (tex->is_dummy) {
		if (!gl_bind_edit_texture(GL_TEXTURE_3D, tex->texture))
			goto fail;
		bool ok = gl_upload_levels_3d(GL_TEXTURE_3D, tex->gl_type, 1, tex->gl_format,
					      tex->gl_internal_format, false, 0, width, height,
					      depth, nullptr) &&
			  set_max_level(GL_TEXTURE_3D, 1);
		gl_bind_edit_texture(GL_TEXTURE_3D, 0);
		if (!ok)
			goto fail;
		return tex;
	}

	if (tex->is_dynamic && !create_unpack_buffer(tex, unpack_buffer_size(tex)))
		goto fail;

	{
		// Depth takes part in the count: 64x64x128 gets 8 levels because 128 is the largest
		// dimension.
		uint32_t num_levels = levels ? levels : gs_get_total_levels(width, height, depth);
		const uint8_t *const *cursor = data;

		if (!gl_bind_edit_texture(GL_TEXTURE_3D, tex->texture))
			goto fail;
		bool ok = gl_upload_levels_3d(GL_TEXTURE_3D, tex->gl_type, num_levels,
					      tex->gl_format, tex->gl_internal_format,
					      gs_is_compressed_format(color_format),
					      gl_get_format_info(color_format).bpp, width, height,
					      depth, data ? &cursor : nullptr) &&
			  set_max_level(GL_TEXTURE_3D, num_levels);
		gl_bind_edit_texture(GL_TEXTURE_3D, 0);
		if (!ok)
			goto fail;
	}

	return tex;

fail:
	texture_free(tex);
	blog(LOG_ERROR, "device_voltexture_create (GL) failed");
	return nullptr;
}

// Builds the six faces of one size. The data array holds every level of the first face, then every
// level of the next, and so on. With the dynamic flag masked off, cubes never get an unpack
// buffer.
gs_texture_t *device_cubetexture_create(gs_device_t *device, uint32_t size,
					enum gs_color_format color_format, uint32_t levels,
					const uint8_t **data, uint32_t flags)
{
	/* Cubes take only the build-mipmaps and render-target flags. */
	flags &= GS_BUILD_MIPMAPS | GS_RENDER_TARGET;

	gs_texture_t *tex = texture_alloc(device, GS_TEXTURE_CUBE, GL_TEXTURE_CUBE_MAP,
					  color_format, levels, flags);
	tex->width = size;
	tex->height = size;

	// Declared and initialised ahead of the first jump to fail, as C++ requires for variables in
	// scope at the label.
	uint32_t num_levels = levels ? levels : gs_get_total_levels(size, size, 1);
	uint32_t image_size = size * size * (gl_get_format_info(color_format).bpp / 8);
	bool compressed = gs_is_compressed_format(color_format);
	const uint8_t **cursor = data;
	bool ok = true;

	if (!gl_gen_textures(1, &tex->texture))
		goto fail;
	if (!gl_bind_edit_texture(GL_TEXTURE_CUBE_MAP, tex->texture))
		goto fail;

	// The face targets are consecutive enum values in the order +X, -X, +Y, -Y, +Z, -Z, and the
	// shared cursor runs on from one face to the next.
	for (uint32_t face = 0; face < 6; face++) {
		if (!gl_upload_levels(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, tex->gl_type,
				      num_levels, tex->gl_format, tex->gl_internal_format,
				      compressed, size, size, image_size, data ? &cursor : nullptr))
			ok = false;
	}
	// Parameters belong to the cube as a whole, so this uses the cube target and not a face
	// target.
	if (!set_max_level(GL_TEXTURE_CUBE_MAP, num_levels))
		ok = false;
	gl_bind_edit_texture(GL_TEXTURE_CUBE_MAP, 0);
	if (!ok)
		goto fail;

	return tex;

fail:
	texture_free(tex);
	blog(LOG_ERROR, "device_cubetexture_create (GL) failed");
	return nullptr;
}

// Accepts null. The cube and volume variants below do the same and share texture_free, which works
// from the texture's own target.
void gs_texture_destroy(gs_texture_t *tex)
{
	if (tex)
		texture_free(tex);
}

void gs_cubetexture_destroy(gs_texture_t *cubetex)
{
	if (cubetex)
		texture_free(cubetex);
}

void gs_voltexture_destroy(gs_texture_t *voltex)
{
	if (voltex)
		texture_free(voltex);
}

/* ------------------------------------------------------------------------- */
/* Getters */

enum gs_texture_type device_get_texture_type(const gs_texture_t *texture)
{
	return texture->type;
}

// Logs under the name of the calling function, so each getter's failure can be told apart. The
// size getters then answer 0.
static bool is_texture_2d(const gs_texture_t *tex, const char *func)
{
	bool is_tex2d = tex->type == GS_TEXTURE_2D;
	if (!is_tex2d)
		blog(LOG_ERROR, "%s (GL) failed:  Not a 2D texture", func);
	return is_tex2d;
}

uint32_t gs_texture_get_width(const gs_texture_t *tex)
{
	if (!is_texture_2d(tex, "gs_texture_get_width"))
		return 0;
	return tex->width;
}

uint32_t gs_texture_get_height(const gs_texture_t *tex)
{
	if (!is_texture_2d(tex, "gs_texture_get_height"))
		return 0;
	return tex->height;
}

enum gs_color_format gs_texture_get_color_format(const gs_texture_t *tex)
{
	return tex->format;
}

// Returns the address of the GL name, not the name itself. It points into the texture object and
// is valid only as long as that object lives.
void *gs_texture_get_obj(gs_texture_t *tex)
{
	if (!is_texture_2d(tex, "gs_texture_get_obj")) {
		blog(LOG_ERROR, "gs_texture_get_obj (GL) failed");
		return nullptr;
	}
	return &tex->texture;
}

bool gs_texture_is_rect(const gs_texture_t *tex)
{
	// Volumes answer quietly, because applying a sampler asks this for them too and the 2D check
	// would log an error.
	if (tex->type == GS_TEXTURE_3D)
		return false;

	if (!is_texture_2d(tex, "gs_texture_is_rect")) {
		blog(LOG_ERROR, "gs_texture_is_rect (GL) failed");
		return false;
	}
	return tex->gl_target == GL_TEXTURE_RECTANGLE;
}

uint32_t gs_cubetexture_get_size(const gs_texture_t *cubetex)
{
	if (cubetex->type != GS_TEXTURE_CUBE) {
		blog(LOG_ERROR, "%s (GL) failed:  Not a cubemap texture",
		     "gs_cubetexture_get_size");
		return 0;
	}
	// Width stands for both dimensions, since creation sets them to the same size.
	return cubetex->width;
}

enum gs_color_format gs_cubetexture_get_color_format(const gs_texture_t *cubetex)
{
	return cubetex->format;
}

/* This back end keeps the sizes of volumes but does not report them. */
uint32_t gs_voltexture_get_width(const gs_texture_t *voltex)
{
	UNUSED_PARAMETER(voltex);
	return 0;
}

uint32_t gs_voltexture_get_height(const gs_texture_t *voltex)
{
	UNUSED_PARAMETER(voltex);
	return 0;
}

uint32_t gs_voltexture_get_depth(const gs_texture_t *voltex)
{
	UNUSED_PARAMETER(voltex);
	return 0;
}

// The format is withheld as well: GS_UNKNOWN comes back although the texture stores its real one.
enum gs_color_format gs_voltexture_get_color_format(const gs_texture_t *voltex)
{
	UNUSED_PARAMETER(voltex);
	return GS_UNKNOWN;
}

/* ------------------------------------------------------------------------- */
/* Dynamic textures */

/* The persistent buffer may still be read by the last upload's copy into the
 * texture; writing before that is done would tear the previous picture. */
static bool wait_for_last_upload(gs_texture_t *tex)
{
	// No fence means nothing was uploaded since the last successful wait, so writing can start at
	// once.
	if (!tex->unpack_fence)
		return true;

	/* A driver that has not finished in seconds is hung: the map fails
	 * rather than the graphics thread waiting for ever. */
	GLenum status = GL_TIMEOUT_EXPIRED;
	// Each try waits up to 1000000000 ns, one second, so the limit is about five seconds. The
	// flush bit submits pending commands; without it the fence itself might never reach the GPU.
	for (int i = 0; i < 5 && status == GL_TIMEOUT_EXPIRED; i++)
		status =
		    glClientWaitSync(tex->unpack_fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ULL);
	// The fence survives a failure, so a later map waits on it again instead of writing too early.
	if (!gl_success("glClientWaitSync") || status == GL_TIMEOUT_EXPIRED ||
	    status == GL_WAIT_FAILED)
		return false;

	glDeleteSync(tex->unpack_fence);
	tex->unpack_fence = nullptr;
	return true;
}

// Hands out write access to the transfer buffer; the texture changes only at gs_texture_unmap.
// Callers must step rows by linesize, which can exceed width times bytes per pixel because rows
// are padded.
bool gs_texture_map(gs_texture_t *tex, uint8_t **ptr, uint32_t *linesize)
{
	if (!is_texture_2d(tex, "gs_texture_map"))
		goto fail;

	if (!tex->is_dynamic) {
		blog(LOG_ERROR, "Texture is not dynamic");
		goto fail;
	}

	// The persistent pointer is the same at each map, and GL does not synchronise access to it, so
	// the fence wait takes that role. The other branch maps the buffer anew each time.
	if (tex->unpack_map) {
		if (!wait_for_last_upload(tex))
			goto fail;
		*ptr = tex->unpack_map;
	} else {
		if (!gl_bind_buffer(GL_PIXEL_UNPACK_BUFFER, tex->unpack_buffer))
			goto fail;

		*ptr = (uint8_t *)glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
		if (!gl_success("glMapBuffer"))
			goto fail;

		// The mapping belongs to the buffer object, not to the binding point, so the pointer stays
		// valid while other uploads run between map and unmap.
		gl_bind_buffer(GL_PIXEL_UNPACK_BUFFER, 0);
	}

	*linesize = gl_row_pitch(bytes_per_pixel(tex->format), tex->width);
	return true;

fail:
	/* A bound unpack buffer would turn later upload pointers into
	 * offsets. */
	gl_bind_buffer(GL_PIXEL_UNPACK_BUFFER, 0);
	blog(LOG_ERROR, "gs_texture_map (GL) failed");
	return false;
}

// Copies the buffer into level 0 and leaves any other levels as they were.
void gs_texture_unmap(gs_texture_t *tex)
{
	if (!is_texture_2d(tex, "gs_texture_unmap"))
		goto failed;

	// While this buffer is bound, the final 0 passed to glTexSubImage2D is an offset into it, not
	// a null pointer.
	if (!gl_bind_buffer(GL_PIXEL_UNPACK_BUFFER, tex->unpack_buffer))
		goto failed;

	if (!tex->unpack_map) {
		// GL refuses to read from a buffer that is mapped without the persistent bit, so this
		// mapping must end before the copy.
		glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
		if (!gl_success("glUnmapBuffer"))
			goto failed;
	}

	if (!gl_bind_edit_texture(GL_TEXTURE_2D, tex->texture))
		goto failed;

	/* Level 0 already has its storage: an upload fills it rather than
	 * redefining the image, which a driver may answer with a new one. */
	glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tex->width, tex->height, tex->gl_format,
			tex->gl_type, 0);
	if (!gl_success("glTexSubImage2D"))
		goto failed;

	if (tex->unpack_map) {
		/* an unmap without a map: the new fence covers the older one */
		if (tex->unpack_fence)
			glDeleteSync(tex->unpack_fence);
		// Placed after the copy command, so that its signal proves the GPU has finished reading
		// the buffer. wait_for_last_upload consumes it at the next map.
		tex->unpack_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
		if (!gl_success("glFenceSync") || !tex->unpack_fence)
			goto failed;
	}

	gl_bind_buffer(GL_PIXEL_UNPACK_BUFFER, 0);
	gl_bind_edit_texture(GL_TEXTURE_2D, 0);
	return;

failed:
	// Any of the steps above may have left either object bound, so both bindings are cleared here
	// too.
	gl_bind_buffer(GL_PIXEL_UNPACK_BUFFER, 0);
	gl_bind_edit_texture(GL_TEXTURE_2D, 0);
	blog(LOG_ERROR, "gs_texture_unmap (GL) failed");
}
