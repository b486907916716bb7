/* Device objects: the front keeps no record of them. Each call checks the
 * context and the arguments it names, then forwards to the back end. */

#include "graphics-internal.h"
#include "image-file.h"
#include "../util/base.h"
#include "../util/bmem.h"
#include "../util/platform.h"

#include <algorithm>
#include <cstring>

namespace
{

// Second-stage check, for pointers beyond the one that gs_context_valid_p covers. Callers chain it
// with ||, so the first null parameter is logged and those after it are not looked at.
bool param_valid(const char *func, const char *param, const void *ptr)
{
	if (ptr)
		return true;
	// Logged at debug level, so the line may not show in an ordinary log although the call was
	// refused.
	blog(LOG_DEBUG, "%s: Null '%s' parameter", func, param);
	return false;
}

/* Runs call(graphics) inside a context, else gives the neutral value. */
template <typename R, typename F> R forward(const char *func, R neutral, F &&call)
{
	// The context is looked up once and handed to the callable, so the lambdas don't fetch it
	// again and can use it without a test.
	graphics_t *graphics = gs_context_valid(func);
	// R is deduced from neutral alone. That is why callers write (gs_texture_t *)nullptr or 0u: a
	// bare nullptr would make R the type nullptr_t, which cannot hold the back end's result.
	return graphics ? call(graphics) : neutral;
}

/* As forward, also refusing a null ptr under the parameter's name. */
template <typename R, typename F>
R forward_p(const char *func, const char *param, const void *ptr, R neutral, F &&call)
{
	// ptr is used for the check alone. The lambda captures the typed pointer itself and may rely
	// on its being non-null.
	graphics_t *graphics = gs_context_valid_p(func, param, ptr);
	return graphics ? call(graphics) : neutral;
}

// Void form of forward: without a context the call is dropped. Object handles are not looked at,
// so in functions built on it, such as gs_load_texture, a null handle goes on to the back end as
// it is.
template <typename F> void forward_void(const char *func, F &&call)
{
	if (graphics_t *graphics = gs_context_valid(func))
		call(graphics);
}

// Void form of forward_p, for calls that need a context and one object and have no result to fall
// back to.
template <typename F>
void forward_void_p(const char *func, const char *param, const void *ptr, F &&call)
{
	if (graphics_t *graphics = gs_context_valid_p(func, param, ptr))
		call(graphics);
}

/* Destroy calls: the context is checked, a null handle is ignored quietly. */
template <typename T, typename F> void destroy(const char *func, T *object, F &&call)
{
	// The context is looked up before the object, so destroying null outside a context still goes
	// through the context check.
	graphics_t *graphics = gs_context_valid(func);
	// Null is a valid argument, which lets cleanup code such as the end of create_two_planes
	// destroy both handles without asking which of them exists.
	if (graphics && object)
		call(graphics);
}

// A power of two has one bit set, and subtracting 1 clears it and sets the bits below: 8 & 7 is 0,
// while 6 & 5 is 4. The lower bound excludes 0, which would pass the bit test, and also 1, so a
// texture one pixel wide or high counts as not a power of two here.
bool is_pow2(uint32_t size)
{
	return size >= 2 && (size & (size - 1)) == 0;
}

/* Mipmaps are downgraded, never refused. Returns true when the request was
 * downgraded because of a render target. */
bool downgrade_mipmaps(bool pow2, uint32_t *levels, uint32_t *flags)
{
	// Mipmaps count as requested when the flag is set or levels is anything but 1, 0 included. A
	// plain one-level request leaves here without a warning.
	if (!(*flags & GS_BUILD_MIPMAPS) && *levels == 1)
		return false;

	bool render_target = false;
	// Size is tested before usage. A 300 by 200 render target therefore gets the power-of-two
	// warning, and the function returns false for it although GS_RENDER_TARGET is set.
	if (!pow2) {
		blog(LOG_WARNING, "Cannot use mipmaps with a non-power-of-two texture.  "
				  "Disabling mipmaps for this texture.");
	} else if (*flags & GS_RENDER_TARGET) {
		blog(LOG_WARNING, "Cannot use mipmaps with render targets.  "
				  "Disabling mipmaps for this texture.");
		render_target = true;
	} else {
		// A power-of-two texture that is not a render target keeps its levels and flags as
		// requested.
		return false;
	}

	*flags &= ~(uint32_t)GS_BUILD_MIPMAPS;
	*levels = 1;
	// False covers two cases, nothing changed and downgraded for size. A caller that needs to know
	// whether mipmaps are left has to look at levels and flags.
	return render_target;
}

// Null stays null, so an attribute the source lacks is also absent from the copy. The size is in
// bytes, not elements.
template <typename T> T *dup_array(const T *array, size_t bytes)
{
	return array ? static_cast<T *>(bmemdup(array, bytes)) : nullptr;
}

// Deep copy: the record, each attribute array, the table of texture coordinates and each array in
// it get allocations of their own, so the caller may change or free the source afterwards. The
// caller has already checked that data is not null and num is not 0.
gs_vertexbuffer_data *dup_vertex_data(const gs_vertexbuffer_data *data)
{
	// Zeroed, so num_tex stays 0 and tvarray null when the source has no texture coordinates.
	auto *dup = static_cast<gs_vertexbuffer_data *>(gs_zalloc(sizeof(gs_vertexbuffer_data)));
	size_t num = data->num;

	dup->num = num;
	dup->points = dup_array(data->points, sizeof(vec3) * num);
	dup->normals = dup_array(data->normals, sizeof(vec3) * num);
	dup->tangents = dup_array(data->tangents, sizeof(vec3) * num);
	dup->colors = dup_array(data->colors, sizeof(uint32_t) * num);

	// Both the table and its count are needed. If either is missing the copy gets neither, which
	// keeps the two consistent.
	if (data->tvarray && data->num_tex) {
		dup->num_tex = data->num_tex;
		// The table is allocated first; its entries are then filled one by one with copies, so no
		// entry keeps a pointer into the source.
		dup->tvarray = static_cast<gs_texcoord_array *>(
		    gs_zalloc(sizeof(gs_texcoord_array) * data->num_tex));
		for (size_t i = 0; i < data->num_tex; i++) {
			const gs_texcoord_array &tv = data->tvarray[i];
			dup->tvarray[i].width = tv.width;
			// width is the number of floats per vertex, so 4 vertices of width 2 take 4 * 2 * 4 =
			// 32 bytes.
			dup->tvarray[i].array = dup_array(static_cast<const uint8_t *>(tv.array),
							  sizeof(float) * tv.width * num);
		}
	}
	return dup;
}

/* Two plane textures made the plain way when the back end has no native
 * form of the format. */
bool create_two_planes(const char *func, const char *size_error,
		       gs_import_device_texture_create_nv12_t *native, gs_texture_t **tex_y,
		       gs_texture_t **tex_uv, uint32_t width, uint32_t height, uint32_t flags,
		       gs_color_format luma, gs_color_format chroma)
{
	// The callers use gs_get_context just to pick the native function. The check that logs a
	// missing context under the caller's name is this one.
	graphics_t *graphics = gs_context_valid(func);
	if (!graphics)
		return false;

	// The low bit marks an odd number. Both sides must be even because the second plane is made at
	// half the width and half the height: 1920 by 1080 gives 960 by 540, while 1919 has no exact
	// half.
	if ((width & 1) || (height & 1)) {
		blog(LOG_ERROR, "%s", size_error);
		return false;
	}
	// The two output addresses are checked before anything is created, as the results are written
	// through them.
	if (!param_valid(func, "tex_y", tex_y) || !param_valid(func, "tex_uv", tex_uv))
		return false;

	// A native function that is absent and one that returns false lead to the same place: the
	// plain path below, which overwrites both outputs.
	if (native && native(graphics->device, tex_y, tex_uv, width, height, flags))
		return true;

	*tex_y = gs_texture_create(width, height, luma, 1, nullptr, flags);
	*tex_uv = gs_texture_create(width / 2, height / 2, chroma, 1, nullptr, flags);
	// A single plane is of no use to the caller, so success needs both.
	if (*tex_y && *tex_uv)
		return true;

	// One of the two may exist here. gs_texture_destroy ignores a null handle, and clearing the
	// outputs afterwards keeps the caller from being left with a handle to a destroyed texture.
	gs_texture_destroy(*tex_y);
	gs_texture_destroy(*tex_uv);
	*tex_y = nullptr;
	*tex_uv = nullptr;
	return false;
}

// Stage-surface counterpart of create_two_planes, with the same even-size rule but a single handle
// as the result. The parameter has the NV12 function type, and the P010 entry point is passed
// through it too.
gs_stagesurface_t *
create_two_plane_stagesurface(const char *func, const char *size_error,
			      gs_import_device_stagesurface_create_nv12_t *native, uint32_t width,
			      uint32_t height)
{
	graphics_t *graphics = gs_context_valid(func);
	if (!graphics)
		return nullptr;

	if ((width & 1) || (height & 1)) {
		blog(LOG_ERROR, "%s", size_error);
		return nullptr;
	}
	// There is no plain fallback as there is for textures. Null comes back when the back end lacks
	// the entry point, without a log line of its own, and also when the back end's call returns
	// null.
	return native ? native(graphics->device, width, height) : nullptr;
}

// Shared body of the two create-from-file functions. error_format is used as a printf-style format
// with file as its one argument, so it has to contain exactly one %s.
gs_shader_t *shader_from_file(const char *func, const char *error_format, bool vertex,
			      const char *file, char **error_string)
{
	// Checked before the file is read, so a call outside a context costs no disk access.
	graphics_t *graphics = gs_context_valid_p(func, "file", file);
	if (!graphics)
		return nullptr;

	char *text = os_quick_read_utf8_file(file);
	// error_string is not written on this path. A caller that inspects it should set it to null
	// beforehand.
	if (!text) {
		blog(LOG_ERROR, error_format, file);
		return nullptr;
	}

	// Goes through the public create functions, which check the context again. The file name goes
	// along with the text and reaches the back end as well.
	gs_shader_t *shader = vertex ? gs_vertexshader_create(text, file, error_string)
				     : gs_pixelshader_create(text, file, error_string);
	// The text belongs to this function and is freed whether or not the shader was created.
	bfree(text);
	return shader;
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Swap chains */

gs_swapchain_t *gs_swapchain_create(const struct gs_swapchain_info *data)
{
	return forward_p("gs_swapchain_create", "data", data, (gs_swapchain_t *)nullptr,
			 [&](graphics_t *g) {
				 // The caller's record is const, so the change is made in a local copy. The back
				 // end gets a pointer to that local, which is valid only for the length of the
				 // call.
				 struct gs_swapchain_info info = *data;
				 // A count of 0 is taken as 1; other values pass unchanged.
				 if (info.num_backbuffers == 0)
					 info.num_backbuffers = 1;
				 return g->imports.device_swapchain_create(g->device, &info);
			 });
}

void gs_swapchain_destroy(gs_swapchain_t *swapchain)
{
	// The table field has the same name as this function. Going through g->imports is what reaches
	// the back end; the bare name would call this function again. The same holds for the other gs_
	// calls below.
	destroy("gs_swapchain_destroy", swapchain,
		[&](graphics_t *g) { g->imports.gs_swapchain_destroy(swapchain); });
}

void gs_load_swapchain(gs_swapchain_t *swapchain)
{
	// The handle is not checked, so null is passed on as given.
	forward_void("gs_load_swapchain", [&](graphics_t *g) {
		g->imports.device_load_swapchain(g->device, swapchain);
	});
}

void gs_resize(uint32_t width, uint32_t height)
{
	// No swap chain is named: the call goes to the device as a whole, with the new size only.
	forward_void("gs_resize",
		     [&](graphics_t *g) { g->imports.device_resize(g->device, width, height); });
}

/* ------------------------------------------------------------------------- */
/* Textures */

gs_texture_t *gs_texture_create(uint32_t width, uint32_t height, enum gs_color_format color_format,
				uint32_t levels, const uint8_t **data, uint32_t flags)
{
	return forward("gs_texture_create", (gs_texture_t *)nullptr, [&](graphics_t *g) {
		// Both sides have to be powers of two: 512 by 256 keeps its levels, 512 by 300 is created
		// with one level and without GS_BUILD_MIPMAPS. levels and flags are this function's own
		// copies, so the caller's variables don't change.
		downgrade_mipmaps(is_pow2(width) && is_pow2(height), &levels, &flags);
		return g->imports.device_texture_create(g->device, width, height, color_format,
							levels, data, flags);
	});
}

gs_texture_t *gs_texture_create_from_file(const char *file)
{
	graphics_t *graphics = gs_context_valid("gs_texture_create");
	if (!graphics)
		return nullptr;

	enum gs_color_format format = GS_UNKNOWN;
	uint32_t width = 0, height = 0;
	// One call gives the pixels and fills in format and size. The pixels are a heap block that
	// this function has to free.
	uint8_t *pixels = gs_create_texture_file_data(file, &format, &width, &height);
	if (!pixels)
		return nullptr;

	// The back end takes an array with one pointer per mipmap level. There is a single level here,
	// so the array has one element and the count passed is 1.
	const uint8_t *levels[] = {pixels};
	gs_texture_t *tex = graphics->imports.device_texture_create(graphics->device, width, height,
								    format, 1, levels, 0);
	// Freed on success and failure alike, once the create call has returned.
	bfree(pixels);
	return tex;
}

void gs_texture_destroy(gs_texture_t *tex)
{
	destroy("gs_texture_destroy", tex,
		[&](graphics_t *g) { g->imports.gs_texture_destroy(tex); });
}

uint32_t gs_texture_get_width(const gs_texture_t *tex)
{
	// A null texture or a missing context gives 0, so a caller that divides by the width has to
	// allow for it.
	return forward_p("gs_texture_get_width", "tex", tex, 0u,
			 [&](graphics_t *g) { return g->imports.gs_texture_get_width(tex); });
}

uint32_t gs_texture_get_height(const gs_texture_t *tex)
{
	return forward_p("gs_texture_get_height", "tex", tex, 0u,
			 [&](graphics_t *g) { return g->imports.gs_texture_get_height(tex); });
}

enum gs_color_format gs_texture_get_color_format(const gs_texture_t *tex)
{
	// GS_UNKNOWN is also the answer when a check fails, which keeps it apart from the real
	// formats.
	return forward_p("gs_texture_get_color_format", "tex", tex, GS_UNKNOWN, [&](graphics_t *g) {
		return g->imports.gs_texture_get_color_format(tex);
	});
}

void *gs_texture_get_obj(gs_texture_t *tex)
{
	return forward_p("gs_texture_get_obj", "tex", tex, (void *)nullptr,
			 [&](graphics_t *g) { return g->imports.gs_texture_get_obj(tex); });
}

bool gs_texture_is_rect(const gs_texture_t *tex)
{
	return forward_p("gs_texture_is_rect", "tex", tex, false, [&](graphics_t *g) {
		// Optional entry point: a back end without it is taken to have no rectangle textures, and
		// the answer is false.
		return g->imports.gs_texture_is_rect ? g->imports.gs_texture_is_rect(tex) : false;
	});
}

enum gs_texture_type gs_get_texture_type(const gs_texture_t *texture)
{
	// When a check fails the answer is GS_TEXTURE_2D, an ordinary type. The result alone therefore
	// doesn't prove that the texture was looked at. The entry point takes the texture without the
	// device, despite its device_ prefix.
	return forward_p(
	    "gs_get_texture_type", "texture", texture, GS_TEXTURE_2D,
	    [&](graphics_t *g) { return g->imports.device_get_texture_type(texture); });
}

bool gs_texture_map(gs_texture_t *tex, uint8_t **ptr, uint32_t *linesize)
{
	// Both outputs are required. If a check fails nothing is written to them, so they must not be
	// read after a false result. A successful map has to be followed by gs_texture_unmap.
	graphics_t *graphics = gs_context_valid_p("gs_texture_map", "tex", tex);
	if (!graphics || !param_valid("gs_texture_map", "ptr", ptr) ||
	    !param_valid("gs_texture_map", "linesize", linesize))
		return false;
	return graphics->imports.gs_texture_map(tex, ptr, linesize);
}

void gs_texture_unmap(gs_texture_t *tex)
{
	forward_void_p("gs_texture_unmap", "tex", tex,
		       [&](graphics_t *g) { g->imports.gs_texture_unmap(tex); });
}

// Uploads a whole image by mapping the texture, copying rows and unmapping. data must hold
// linesize times the texture's height in bytes, since the number of rows comes from the texture
// and not from the caller. With invert the last source row lands in the first texture row.
void gs_texture_set_image(gs_texture_t *tex, const uint8_t *data, uint32_t linesize, bool invert)
{
	graphics_t *graphics = gs_context_valid_p("gs_texture_set_image", "tex", tex);
	if (!graphics || !param_valid("gs_texture_set_image", "data", data))
		return;

	uint8_t *ptr = nullptr;
	uint32_t tex_linesize = 0;
	// All argument checks come before the map, and there is no return between a successful map and
	// the unmap at the end, so the texture is not left mapped.
	if (!graphics->imports.gs_texture_map(tex, &ptr, &tex_linesize))
		return;

	// The two strides can differ through row padding. Copying the smaller one stays inside both
	// rows: with a source stride of 400 and a texture stride of 512, 400 bytes are copied and the
	// last 112 of each texture row are left as they are.
	uint32_t row_size = std::min(linesize, tex_linesize);
	uint32_t height = graphics->imports.gs_texture_get_height(tex);

	if (invert) {
		// Starts one row past the end and steps back before each copy. With a stride of 100 and 3
		// rows it starts at 300 and reads from 200, 100 and 0. The cast to size_t keeps the
		// product from being computed in 32 bits.
		const uint8_t *src = data + (size_t)linesize * height;
		for (uint32_t y = 0; y < height; y++) {
			src -= linesize;
			memcpy(ptr + (size_t)tex_linesize * y, src, row_size);
		}
	} else if (linesize == tex_linesize) {
		// Equal strides mean equal layout, so the whole image, padding included, goes over in one
		// copy.
		memcpy(ptr, data, (size_t)linesize * height);
	} else {
		// Different strides: each side advances by its own stride, and the shorter row length is
		// copied.
		for (uint32_t y = 0; y < height; y++)
			memcpy(ptr + (size_t)tex_linesize * y, data + (size_t)linesize * y,
			       row_size);
	}

	// Ends the access that the map began; ptr must not be used after this.
	graphics->imports.gs_texture_unmap(tex);
}

void gs_copy_texture(gs_texture_t *dst, gs_texture_t *src)
{
	// Source and destination are both checked, each reported under its own parameter name.
	graphics_t *graphics = gs_context_valid_p("gs_copy_texture", "dst", dst);
	if (graphics && param_valid("gs_copy_texture", "src", src))
		graphics->imports.device_copy_texture(graphics->device, dst, src);
}

void gs_copy_texture_region(gs_texture_t *dst, uint32_t dst_x, uint32_t dst_y, gs_texture_t *src,
			    uint32_t src_x, uint32_t src_y, uint32_t src_w, uint32_t src_h)
{
	forward_void_p("gs_copy_texture_region", "dst", dst, [&](graphics_t *g) {
		// Positions and sizes are handed over as given; no clipping to either texture happens at
		// this level.
		g->imports.device_copy_texture_region(g->device, dst, dst_x, dst_y, src, src_x,
						      src_y, src_w, src_h);
	});
}

void gs_stage_texture(gs_stagesurface_t *dst, gs_texture_t *src)
{
	// Copies from a texture into a stage surface, whose contents can then be read through
	// gs_stagesurface_map.
	forward_void("gs_stage_texture",
		     [&](graphics_t *g) { g->imports.device_stage_texture(g->device, dst, src); });
}

void gs_load_texture(gs_texture_t *tex, int unit)
{
	// tex is not checked, so null reaches the back end; unit is passed on without a range check
	// here.
	forward_void("gs_load_texture",
		     [&](graphics_t *g) { g->imports.device_load_texture(g->device, tex, unit); });
}

void gs_set_render_target(gs_texture_t *tex, gs_zstencil_t *zstencil)
{
	// Both handles go on as given, null included.
	forward_void("gs_set_render_target", [&](graphics_t *g) {
		g->imports.device_set_render_target(g->device, tex, zstencil);
	});
}

void gs_set_render_target_with_color_space(gs_texture_t *tex, gs_zstencil_t *zstencil,
					   enum gs_color_space space)
{
	forward_void("gs_set_render_target_with_color_space", [&](graphics_t *g) {
		g->imports.device_set_render_target_with_color_space(g->device, tex, zstencil,
								     space);
	});
}

void gs_set_cube_render_target(gs_texture_t *cubetex, int side, gs_zstencil_t *zstencil)
{
	forward_void("gs_set_cube_render_target", [&](graphics_t *g) {
		g->imports.device_set_cube_render_target(g->device, cubetex, side, zstencil);
	});
}

gs_texture_t *gs_get_render_target(void)
{
	// The returned texture is not a new object, and this layer gives the caller no ownership of
	// it.
	return forward("gs_get_render_target", (gs_texture_t *)nullptr, [](graphics_t *g) {
		return g->imports.device_get_render_target(g->device);
	});
}

gs_zstencil_t *gs_get_zstencil_target(void)
{
	return forward("gs_get_zstencil_target", (gs_zstencil_t *)nullptr, [](graphics_t *g) {
		return g->imports.device_get_zstencil_target(g->device);
	});
}

bool gs_texture_create_nv12(gs_texture_t **tex_y, gs_texture_t **tex_uv, uint32_t width,
			    uint32_t height, uint32_t flags)
{
	// Looked up here just to choose the native function. The test for null below is needed because
	// this line comes before the check that logs and refuses.
	graphics_t *graphics = gs_get_context();
	// In the fallback the first plane has one 8-bit channel at full size and the second two
	// channels at half size: 64 by 32 gives a GS_R8 texture of 64 by 32 and a GS_R8G8 texture of
	// 32 by 16.
	return create_two_planes("gs_texture_create_nv12",
				 "NV12 textures must have dimensions divisible by 2.",
				 graphics ? graphics->imports.device_texture_create_nv12 : nullptr,
				 tex_y, tex_uv, width, height, flags, GS_R8, GS_R8G8);
}

bool gs_texture_create_p010(gs_texture_t **tex_y, gs_texture_t **tex_uv, uint32_t width,
			    uint32_t height, uint32_t flags)
{
	graphics_t *graphics = gs_get_context();
	// Same path as NV12 with 16-bit channels, so the plane sizes match and each sample takes two
	// bytes instead of one.
	return create_two_planes("gs_texture_create_p010",
				 "P010 textures must have dimensions divisible by 2.",
				 graphics ? graphics->imports.device_texture_create_p010 : nullptr,
				 tex_y, tex_uv, width, height, flags, GS_R16, GS_RG16);
}

gs_texture_t *gs_texture_create_gdi(uint32_t width, uint32_t height)
{
	return forward("gs_texture_create_gdi", (gs_texture_t *)nullptr, [&](graphics_t *g) {
		// Pattern for optional entry points: take the field into a local, test it, and give the
		// neutral value when the back end lacks it. Calling through the null field would crash.
		auto *create = g->imports.device_texture_create_gdi;
		return create ? create(g->device, width, height) : nullptr;
	});
}

void *gs_texture_get_dc(gs_texture_t *gdi_tex)
{
	return forward_p("gs_texture_get_dc", "gdi_tex", gdi_tex, (void *)nullptr,
			 [&](graphics_t *g) {
				 // Null may mean a failed check or an absent entry point as well as the back end's
				 // own result, so the caller has to test it before drawing.
				 auto *get_dc = g->imports.gs_texture_get_dc;
				 return get_dc ? get_dc(gdi_tex) : nullptr;
			 });
}

void gs_texture_release_dc(gs_texture_t *gdi_tex)
{
	forward_void_p("gs_texture_release_dc", "gdi_tex", gdi_tex, [&](graphics_t *g) {
		// Does nothing when the entry point is absent; in that case gs_texture_get_dc gave null as
		// well.
		if (g->imports.gs_texture_release_dc)
			g->imports.gs_texture_release_dc(gdi_tex);
	});
}

gs_texture_t *gs_texture_open_shared(uint32_t handle)
{
	return forward("gs_texture_open_shared", (gs_texture_t *)nullptr, [&](graphics_t *g) {
		// Null when the back end cannot open shared textures; this layer logs nothing about it.
		auto *open = g->imports.device_texture_open_shared;
		return open ? open(g->device, handle) : nullptr;
	});
}

gs_texture_t *gs_texture_open_nt_shared(uint32_t handle)
{
	return forward("gs_texture_open_nt_shared", (gs_texture_t *)nullptr, [&](graphics_t *g) {
		auto *open = g->imports.device_texture_open_nt_shared;
		return open ? open(g->device, handle) : nullptr;
	});
}

uint32_t gs_texture_get_shared_handle(gs_texture_t *tex)
{
	// The neutral value is GS_INVALID_HANDLE, not 0, so callers have to compare with that
	// constant.
	return forward("gs_texture_get_shared_handle", GS_INVALID_HANDLE, [&](graphics_t *g) {
		auto *get = g->imports.device_texture_get_shared_handle;
		return get ? get(tex) : GS_INVALID_HANDLE;
	});
}

gs_texture_t *gs_texture_wrap_obj(void *obj)
{
	return forward("gs_texture_wrap_obj", (gs_texture_t *)nullptr, [&](graphics_t *g) {
		// obj goes to the back end unchecked and as an untyped pointer; what it must point to
		// depends on the back end.
		auto *wrap = g->imports.device_texture_wrap_obj;
		return wrap ? wrap(g->device, obj) : nullptr;
	});
}

int gs_texture_acquire_sync(gs_texture_t *tex, uint64_t key, uint32_t ms)
{
	// -1 stands for no context and for an absent entry point alike; other values come from the
	// back end. Don't test the result as a boolean, since -1 counts as true.
	return forward("gs_texture_acquire_sync", -1, [&](graphics_t *g) {
		auto *acquire = g->imports.device_texture_acquire_sync;
		return acquire ? acquire(tex, key, ms) : -1;
	});
}

int gs_texture_release_sync(gs_texture_t *tex, uint64_t key)
{
	// Same convention as gs_texture_acquire_sync: -1 when the call could not be made. key is
	// passed on unchanged.
	return forward("gs_texture_release_sync", -1, [&](graphics_t *g) {
		auto *release = g->imports.device_texture_release_sync;
		return release ? release(tex, key) : -1;
	});
}

/* ------------------------------------------------------------------------- */
/* Cube and volume textures */

gs_texture_t *gs_cubetexture_create(uint32_t size, enum gs_color_format color_format,
				    uint32_t levels, const uint8_t **data, uint32_t flags)
{
	return forward("gs_cubetexture_create", (gs_texture_t *)nullptr, [&](graphics_t *g) {
		// Cube faces are square, so one size decides. A render target loses its initial data along
		// with its mipmaps: size 256 with GS_RENDER_TARGET and GS_BUILD_MIPMAPS is created with
		// one level and null data. Size 300 is also reduced to one level but keeps its data, as
		// the result is then false. Assigning data changes only this function's parameter.
		if (downgrade_mipmaps(is_pow2(size), &levels, &flags))
			data = nullptr;
		return g->imports.device_cubetexture_create(g->device, size, color_format, levels,
							    data, flags);
	});
}

void gs_cubetexture_destroy(gs_texture_t *cubetex)
{
	destroy("gs_cubetexture_destroy", cubetex,
		[&](graphics_t *g) { g->imports.gs_cubetexture_destroy(cubetex); });
}

uint32_t gs_cubetexture_get_size(const gs_texture_t *cubetex)
{
	return forward_p("gs_cubetexture_get_size", "cubetex", cubetex, 0u, [&](graphics_t *g) {
		return g->imports.gs_cubetexture_get_size(cubetex);
	});
}

enum gs_color_format gs_cubetexture_get_color_format(const gs_texture_t *cubetex)
{
	return forward_p(
	    "gs_cubetexture_get_color_format", "cubetex", cubetex, GS_UNKNOWN,
	    [&](graphics_t *g) { return g->imports.gs_cubetexture_get_color_format(cubetex); });
}

void gs_cubetexture_set_image(gs_texture_t *cubetex, uint32_t side, const void *data,
			      uint32_t linesize, bool invert)
{
	UNUSED_PARAMETER(cubetex);
	UNUSED_PARAMETER(side);
	UNUSED_PARAMETER(data);
	UNUSED_PARAMETER(linesize);
	UNUSED_PARAMETER(invert);
}

gs_texture_t *gs_voltexture_create(uint32_t width, uint32_t height, uint32_t depth,
				   enum gs_color_format color_format, uint32_t levels,
				   const uint8_t *const *data, uint32_t flags)
{
	// No mipmap downgrade is applied to volume textures: levels and flags reach the back end as
	// the caller gave them.
	return forward("gs_voltexture_create", (gs_texture_t *)nullptr, [&](graphics_t *g) {
		return g->imports.device_voltexture_create(g->device, width, height, depth,
							   color_format, levels, data, flags);
	});
}

void gs_voltexture_destroy(gs_texture_t *voltex)
{
	destroy("gs_voltexture_destroy", voltex,
		[&](graphics_t *g) { g->imports.gs_voltexture_destroy(voltex); });
}

uint32_t gs_voltexture_get_width(const gs_texture_t *voltex)
{
	return forward_p("gs_voltexture_get_width", "voltex", voltex, 0u,
			 [&](graphics_t *g) { return g->imports.gs_voltexture_get_width(voltex); });
}

uint32_t gs_voltexture_get_height(const gs_texture_t *voltex)
{
	return forward_p("gs_voltexture_get_height", "voltex", voltex, 0u, [&](graphics_t *g) {
		return g->imports.gs_voltexture_get_height(voltex);
	});
}

uint32_t gs_voltexture_get_depth(const gs_texture_t *voltex)
{
	return forward_p("gs_voltexture_get_depth", "voltex", voltex, 0u,
			 [&](graphics_t *g) { return g->imports.gs_voltexture_get_depth(voltex); });
}

enum gs_color_format gs_voltexture_get_color_format(const gs_texture_t *voltex)
{
	return forward_p(
	    "gs_voltexture_get_color_format", "voltex", voltex, GS_UNKNOWN,
	    [&](graphics_t *g) { return g->imports.gs_voltexture_get_color_format(voltex); });
}

/* ------------------------------------------------------------------------- */
/* Stage surfaces, depth-stencil buffers and samplers */

gs_stagesurface_t *gs_stagesurface_create(uint32_t width, uint32_t height,
					  enum gs_color_format color_format)
{
	return forward("gs_stagesurface_create", (gs_stagesurface_t *)nullptr, [&](graphics_t *g) {
		return g->imports.device_stagesurface_create(g->device, width, height,
							     color_format);
	});
}

gs_stagesurface_t *gs_stagesurface_create_nv12(uint32_t width, uint32_t height)
{
	// As for the NV12 texture, the context is read here to pick the entry point, and its absence
	// is reported in the helper.
	graphics_t *graphics = gs_get_context();
	return create_two_plane_stagesurface(
	    "gs_stagesurface_create_nv12", "NV12 textures must have dimensions divisible by 2.",
	    graphics ? graphics->imports.device_stagesurface_create_nv12 : nullptr, width, height);
}

gs_stagesurface_t *gs_stagesurface_create_p010(uint32_t width, uint32_t height)
{
	graphics_t *graphics = gs_get_context();
	// The P010 entry point travels through the helper's NV12 function type, so the two prototypes
	// have to stay the same.
	return create_two_plane_stagesurface(
	    "gs_stagesurface_create_p010", "P010 textures must have dimensions divisible by 2.",
	    graphics ? graphics->imports.device_stagesurface_create_p010 : nullptr, width, height);
}

void gs_stagesurface_destroy(gs_stagesurface_t *stagesurf)
{
	destroy("gs_stagesurface_destroy", stagesurf,
		[&](graphics_t *g) { g->imports.gs_stagesurface_destroy(stagesurf); });
}

uint32_t gs_stagesurface_get_width(const gs_stagesurface_t *stagesurf)
{
	return forward_p(
	    "gs_stagesurface_get_width", "stagesurf", stagesurf, 0u,
	    [&](graphics_t *g) { return g->imports.gs_stagesurface_get_width(stagesurf); });
}

uint32_t gs_stagesurface_get_height(const gs_stagesurface_t *stagesurf)
{
	return forward_p(
	    "gs_stagesurface_get_height", "stagesurf", stagesurf, 0u,
	    [&](graphics_t *g) { return g->imports.gs_stagesurface_get_height(stagesurf); });
}

enum gs_color_format gs_stagesurface_get_color_format(const gs_stagesurface_t *stagesurf)
{
	// GS_UNKNOWN when a check fails, as for textures.
	return forward_p(
	    "gs_stagesurface_get_color_format", "stagesurf", stagesurf, GS_UNKNOWN,
	    [&](graphics_t *g) { return g->imports.gs_stagesurface_get_color_format(stagesurf); });
}

bool gs_stagesurface_map(gs_stagesurface_t *stagesurf, uint8_t **data, uint32_t *linesize)
{
	// Same rules as gs_texture_map: both outputs are required, they stay unwritten when a check
	// fails, and a successful map has to be matched by gs_stagesurface_unmap.
	graphics_t *graphics = gs_context_valid_p("gs_stagesurface_map", "stagesurf", stagesurf);
	if (!graphics || !param_valid("gs_stagesurface_map", "data", data) ||
	    !param_valid("gs_stagesurface_map", "linesize", linesize))
		return false;
	return graphics->imports.gs_stagesurface_map(stagesurf, data, linesize);
}

void gs_stagesurface_unmap(gs_stagesurface_t *stagesurf)
{
	forward_void_p("gs_stagesurface_unmap", "stagesurf", stagesurf,
		       [&](graphics_t *g) { g->imports.gs_stagesurface_unmap(stagesurf); });
}

gs_zstencil_t *gs_zstencil_create(uint32_t width, uint32_t height, enum gs_zstencil_format format)
{
	// Size and format are not checked at this level; the back end decides and may return null.
	return forward("gs_zstencil_create", (gs_zstencil_t *)nullptr, [&](graphics_t *g) {
		return g->imports.device_zstencil_create(g->device, width, height, format);
	});
}

void gs_zstencil_destroy(gs_zstencil_t *zstencil)
{
	destroy("gs_zstencil_destroy", zstencil,
		[&](graphics_t *g) { g->imports.gs_zstencil_destroy(zstencil); });
}

gs_samplerstate_t *gs_samplerstate_create(const struct gs_sampler_info *info)
{
	// info is read through the caller's pointer; no copy is made here.
	return forward_p(
	    "gs_samplerstate_create", "info", info, (gs_samplerstate_t *)nullptr,
	    [&](graphics_t *g) { return g->imports.device_samplerstate_create(g->device, info); });
}

void gs_samplerstate_destroy(gs_samplerstate_t *samplerstate)
{
	destroy("gs_samplerstate_destroy", samplerstate,
		[&](graphics_t *g) { g->imports.gs_samplerstate_destroy(samplerstate); });
}

void gs_load_samplerstate(gs_samplerstate_t *samplerstate, int unit)
{
	// samplerstate may be null here; it is passed on as given together with the unit.
	forward_void("gs_load_samplerstate", [&](graphics_t *g) {
		g->imports.device_load_samplerstate(g->device, samplerstate, unit);
	});
}

void gs_load_default_samplerstate(bool b_3d, int unit)
{
	forward_void("gs_load_default_samplerstate", [&](graphics_t *g) {
		g->imports.device_load_default_samplerstate(g->device, b_3d, unit);
	});
}

/* ------------------------------------------------------------------------- */
/* Vertex and index buffers */

gs_vertexbuffer_t *gs_vertexbuffer_create(struct gs_vertexbuffer_data *data, uint32_t flags)
{
	// With GS_DUP_BUFFER the back end gets a deep copy. Nothing in this function frees that copy,
	// so from this call on it belongs to the back end. Without the flag the caller's own record is
	// handed over, and the caller must not free it as if it were still its own.
	return forward("gs_vertexbuffer_create", (gs_vertexbuffer_t *)nullptr, [&](graphics_t *g) {
		/* The caller keeps its own record when it asks for a copy. */
		if ((flags & GS_DUP_BUFFER) && data && data->num)
			data = dup_vertex_data(data);
		// The flags go along unchanged, so the back end still sees GS_DUP_BUFFER although the
		// copying has been done.
		return g->imports.device_vertexbuffer_create(g->device, data, flags);
	});
}

void gs_vertexbuffer_destroy(gs_vertexbuffer_t *vertbuffer)
{
	destroy("gs_vertexbuffer_destroy", vertbuffer,
		[&](graphics_t *g) { g->imports.gs_vertexbuffer_destroy(vertbuffer); });
}

void gs_vertexbuffer_flush(gs_vertexbuffer_t *vertbuffer)
{
	forward_void_p("gs_vertexbuffer_flush", "vertbuffer", vertbuffer,
		       [&](graphics_t *g) { g->imports.gs_vertexbuffer_flush(vertbuffer); });
}

void gs_vertexbuffer_flush_direct(gs_vertexbuffer_t *vertbuffer,
				  const struct gs_vertexbuffer_data *data)
{
	graphics_t *graphics =
	    gs_context_valid_p("gs_vertexbuffer_flush_direct", "vertbuffer", vertbuffer);
	// data is required here; gs_vertexbuffer_flush is the variant that works without a separate
	// record.
	if (graphics && param_valid("gs_vertexbuffer_flush_direct", "data", data))
		graphics->imports.gs_vertexbuffer_flush_direct(vertbuffer, data);
}

struct gs_vertexbuffer_data *gs_vertexbuffer_get_data(const gs_vertexbuffer_t *vertbuffer)
{
	// The pointer comes straight from the back end and no copy is made, so it should not be used
	// after the buffer is destroyed.
	return forward_p(
	    "gs_vertexbuffer_get_data", "vertbuffer", vertbuffer, (gs_vertexbuffer_data *)nullptr,
	    [&](graphics_t *g) { return g->imports.gs_vertexbuffer_get_data(vertbuffer); });
}

void gs_load_vertexbuffer(gs_vertexbuffer_t *vertbuffer)
{
	forward_void("gs_load_vertexbuffer", [&](graphics_t *g) {
		g->imports.device_load_vertexbuffer(g->device, vertbuffer);
	});
}

gs_indexbuffer_t *gs_indexbuffer_create(enum gs_index_type type, void *indices, size_t num,
					uint32_t flags)
{
	return forward("gs_indexbuffer_create", (gs_indexbuffer_t *)nullptr, [&](graphics_t *g) {
		// Same ownership rule as for vertex buffers: with the flag a copy is handed over and the
		// caller keeps its array. A null array or a count of 0 skips the copy.
		if ((flags & GS_DUP_BUFFER) && indices && num) {
			// GS_UNSIGNED_LONG means 4 bytes per index and any other type 2, so 6 indices take 24
			// or 12 bytes. A new index type of another width would have to be added here, or too
			// little or too much would be copied.
			size_t size = type == GS_UNSIGNED_LONG ? 4 : 2;
			indices = bmemdup(indices, size * num);
		}
		return g->imports.device_indexbuffer_create(g->device, type, indices, num, flags);
	});
}

void gs_indexbuffer_destroy(gs_indexbuffer_t *indexbuffer)
{
	destroy("gs_indexbuffer_destroy", indexbuffer,
		[&](graphics_t *g) { g->imports.gs_indexbuffer_destroy(indexbuffer); });
}

void gs_indexbuffer_flush(gs_indexbuffer_t *indexbuffer)
{
	forward_void_p("gs_indexbuffer_flush", "indexbuffer", indexbuffer,
		       [&](graphics_t *g) { g->imports.gs_indexbuffer_flush(indexbuffer); });
}

void gs_indexbuffer_flush_direct(gs_indexbuffer_t *indexbuffer, const void *data)
{
	graphics_t *graphics =
	    gs_context_valid_p("gs_indexbuffer_flush_direct", "indexbuffer", indexbuffer);
	// data carries no length, so the caller has to supply as many bytes as the back end reads for
	// this buffer.
	if (graphics && param_valid("gs_indexbuffer_flush_direct", "data", data))
		graphics->imports.gs_indexbuffer_flush_direct(indexbuffer, data);
}

void *gs_indexbuffer_get_data(const gs_indexbuffer_t *indexbuffer)
{
	// Untyped, because the width of an index depends on the buffer: ask gs_indexbuffer_get_type
	// before casting.
	return forward_p(
	    "gs_indexbuffer_get_data", "indexbuffer", indexbuffer, (void *)nullptr,
	    [&](graphics_t *g) { return g->imports.gs_indexbuffer_get_data(indexbuffer); });
}

size_t gs_indexbuffer_get_num_indices(const gs_indexbuffer_t *indexbuffer)
{
	return forward_p(
	    "gs_indexbuffer_get_num_indices", "indexbuffer", indexbuffer, (size_t)0,
	    [&](graphics_t *g) { return g->imports.gs_indexbuffer_get_num_indices(indexbuffer); });
}

enum gs_index_type gs_indexbuffer_get_type(const gs_indexbuffer_t *indexbuffer)
{
	// When a check fails the answer is GS_UNSIGNED_SHORT, which is also a real type; check the
	// handle first if the difference matters.
	return forward_p(
	    "gs_indexbuffer_get_type", "indexbuffer", indexbuffer, GS_UNSIGNED_SHORT,
	    [&](graphics_t *g) { return g->imports.gs_indexbuffer_get_type(indexbuffer); });
}

void gs_load_indexbuffer(gs_indexbuffer_t *indexbuffer)
{
	forward_void("gs_load_indexbuffer", [&](graphics_t *g) {
		g->imports.device_load_indexbuffer(g->device, indexbuffer);
	});
}

/* ------------------------------------------------------------------------- */
/* Shaders and their parameters */

gs_shader_t *gs_vertexshader_create(const char *shader, const char *file, char **error_string)
{
	// Only the source text is required. file and error_string are handed on even when null.
	return forward_p("gs_vertexshader_create", "shader", shader, (gs_shader_t *)nullptr,
			 [&](graphics_t *g) {
				 return g->imports.device_vertexshader_create(g->device, shader,
									      file, error_string);
			 });
}

gs_shader_t *gs_pixelshader_create(const char *shader, const char *file, char **error_string)
{
	return forward_p("gs_pixelshader_create", "shader", shader, (gs_shader_t *)nullptr,
			 [&](graphics_t *g) {
				 return g->imports.device_pixelshader_create(g->device, shader,
									     file, error_string);
			 });
}

gs_shader_t *gs_vertexshader_create_from_file(const char *file, char **error_string)
{
	// true selects the vertex path in the shared helper; the pixel version passes false. The %s in
	// the message is filled with the file name.
	return shader_from_file("gs_vertexshader_create_from_file",
				"Could not load vertex shader file '%s'", true, file, error_string);
}

gs_shader_t *gs_pixelshader_create_from_file(const char *file, char **error_string)
{
	return shader_from_file("gs_pixelshader_create_from_file",
				"Could not load pixel shader file '%s'", false, file, error_string);
}

void gs_shader_destroy(gs_shader_t *shader)
{
	destroy("gs_shader_destroy", shader,
		[&](graphics_t *g) { g->imports.gs_shader_destroy(shader); });
}

int gs_shader_get_num_params(const gs_shader_t *shader)
{
	// With 0 as the neutral value, a loop over the parameters of a null shader simply doesn't run.
	return forward_p("gs_shader_get_num_params", "shader", shader, 0, [&](graphics_t *g) {
		return g->imports.gs_shader_get_num_params(shader);
	});
}

gs_shader_param_t *gs_shader_get_param_by_idx(gs_shader_t *shader, uint32_t param)
{
	// The index is not compared with gs_shader_get_num_params here; it goes to the back end as
	// given.
	return forward_p(
	    "gs_shader_get_param_by_idx", "shader", shader, (gs_shader_param_t *)nullptr,
	    [&](graphics_t *g) { return g->imports.gs_shader_get_param_by_idx(shader, param); });
}

gs_shader_param_t *gs_shader_get_param_by_name(gs_shader_t *shader, const char *name)
{
	// The shader is checked before the name, so when both are null the log names the shader.
	graphics_t *graphics = gs_context_valid_p("gs_shader_get_param_by_name", "shader", shader);
	if (!graphics || !param_valid("gs_shader_get_param_by_name", "name", name))
		return nullptr;
	return graphics->imports.gs_shader_get_param_by_name(shader, name);
}

gs_shader_param_t *gs_shader_get_viewproj_matrix(const gs_shader_t *shader)
{
	// Returns a parameter handle, not the matrix itself; such a handle is what
	// gs_shader_set_matrix4 takes.
	return forward_p(
	    "gs_shader_get_viewproj_matrix", "shader", shader, (gs_shader_param_t *)nullptr,
	    [&](graphics_t *g) { return g->imports.gs_shader_get_viewproj_matrix(shader); });
}

gs_shader_param_t *gs_shader_get_world_matrix(const gs_shader_t *shader)
{
	return forward_p(
	    "gs_shader_get_world_matrix", "shader", shader, (gs_shader_param_t *)nullptr,
	    [&](graphics_t *g) { return g->imports.gs_shader_get_world_matrix(shader); });
}

void gs_shader_get_param_info(const gs_shader_param_t *param, struct gs_shader_param_info *info)
{
	graphics_t *graphics = gs_context_valid_p("gs_shader_get_param_info", "param", param);
	// info is the caller's record, filled in by the back end. It stays untouched when a check
	// fails, so don't read it without having made sure of both pointers.
	if (graphics && param_valid("gs_shader_get_param_info", "info", info))
		graphics->imports.gs_shader_get_param_info(param, info);
}

void gs_shader_set_bool(gs_shader_param_t *param, bool val)
{
	forward_void_p("gs_shader_set_bool", "param", param,
		       [&](graphics_t *g) { g->imports.gs_shader_set_bool(param, val); });
}

void gs_shader_set_float(gs_shader_param_t *param, float val)
{
	forward_void_p("gs_shader_set_float", "param", param,
		       [&](graphics_t *g) { g->imports.gs_shader_set_float(param, val); });
}

void gs_shader_set_int(gs_shader_param_t *param, int val)
{
	forward_void_p("gs_shader_set_int", "param", param,
		       [&](graphics_t *g) { g->imports.gs_shader_set_int(param, val); });
}

void gs_shader_set_texture(gs_shader_param_t *param, gs_texture_t *val)
{
	// Just param is checked. val may be null and is passed on, unlike the setters below that read
	// through their pointer.
	forward_void_p("gs_shader_set_texture", "param", param,
		       [&](graphics_t *g) { g->imports.gs_shader_set_texture(param, val); });
}

void gs_shader_set_next_sampler(gs_shader_param_t *param, gs_samplerstate_t *sampler)
{
	forward_void_p("gs_shader_set_next_sampler", "param", param, [&](graphics_t *g) {
		g->imports.gs_shader_set_next_sampler(param, sampler);
	});
}

void gs_shader_set_default(gs_shader_param_t *param)
{
	forward_void_p("gs_shader_set_default", "param", param,
		       [&](graphics_t *g) { g->imports.gs_shader_set_default(param); });
}

/* The setters that take the value by pointer refuse a null one as well. */
template <typename T, typename Set>
static void set_by_pointer(const char *func, gs_shader_param_t *param, const T *val, Set set)
{
	// The parameter handle is checked first, then the value, and set runs when both are there. One
	// helper serves several value types because T is deduced from val, so each back-end call still
	// gets its exact pointer type.
	graphics_t *graphics = gs_context_valid_p(func, "param", param);
	if (graphics && param_valid(func, "val", val))
		set(graphics, param, val);
}

void gs_shader_set_matrix3(gs_shader_param_t *param, const struct matrix3 *val)
{
	// The lambda captures nothing: the helper hands it the checked pointers. Its auto parameters
	// take the types deduced there.
	set_by_pointer("gs_shader_set_matrix3", param, val, [](graphics_t *g, auto p, auto v) {
		g->imports.gs_shader_set_matrix3(p, v);
	});
}

void gs_shader_set_matrix4(gs_shader_param_t *param, const struct matrix4 *val)
{
	set_by_pointer("gs_shader_set_matrix4", param, val, [](graphics_t *g, auto p, auto v) {
		g->imports.gs_shader_set_matrix4(p, v);
	});
}

void gs_shader_set_vec2(gs_shader_param_t *param, const struct vec2 *val)
{
	set_by_pointer("gs_shader_set_vec2", param, val,
		       [](graphics_t *g, auto p, auto v) { g->imports.gs_shader_set_vec2(p, v); });
}

void gs_shader_set_vec3(gs_shader_param_t *param, const struct vec3 *val)
{
	set_by_pointer("gs_shader_set_vec3", param, val,
		       [](graphics_t *g, auto p, auto v) { g->imports.gs_shader_set_vec3(p, v); });
}

void gs_shader_set_vec4(gs_shader_param_t *param, const struct vec4 *val)
{
	set_by_pointer("gs_shader_set_vec4", param, val,
		       [](graphics_t *g, auto p, auto v) { g->imports.gs_shader_set_vec4(p, v); });
}

void gs_shader_set_val(gs_shader_param_t *param, const void *val, size_t size)
{
	// This lambda captures, unlike the other setters', because size has to reach the back end
	// beside the two pointers. size is not compared with the parameter's type here.
	set_by_pointer(
	    "gs_shader_set_val", param, static_cast<const uint8_t *>(val),
	    [&](graphics_t *g, auto p, auto v) { g->imports.gs_shader_set_val(p, v, size); });
}

void gs_load_vertexshader(gs_shader_t *vertshader)
{
	// A null shader is forwarded, not refused.
	forward_void("gs_load_vertexshader", [&](graphics_t *g) {
		g->imports.device_load_vertexshader(g->device, vertshader);
	});
}

void gs_load_pixelshader(gs_shader_t *pixelshader)
{
	forward_void("gs_load_pixelshader", [&](graphics_t *g) {
		g->imports.device_load_pixelshader(g->device, pixelshader);
	});
}

gs_shader_t *gs_get_vertex_shader(void)
{
	// Gives back the back end's handle with no change of ownership at this level.
	return forward("gs_get_vertex_shader", (gs_shader_t *)nullptr, [](graphics_t *g) {
		return g->imports.device_get_vertex_shader(g->device);
	});
}

gs_shader_t *gs_get_pixel_shader(void)
{
	return forward("gs_get_pixel_shader", (gs_shader_t *)nullptr,
		       [](graphics_t *g) { return g->imports.device_get_pixel_shader(g->device); });
}

/* ------------------------------------------------------------------------- */
/* GPU timers */

gs_timer_t *gs_timer_create(void)
{
	return forward("gs_timer_create", (gs_timer_t *)nullptr,
		       [](graphics_t *g) { return g->imports.device_timer_create(g->device); });
}

void gs_timer_destroy(gs_timer_t *timer)
{
	destroy("gs_timer_destroy", timer,
		[&](graphics_t *g) { g->imports.gs_timer_destroy(timer); });
}

void gs_timer_begin(gs_timer_t *timer)
{
	// Begin and end bracket the work to be measured; the result is fetched separately with
	// gs_timer_get_data.
	forward_void("gs_timer_begin", [&](graphics_t *g) { g->imports.gs_timer_begin(timer); });
}

void gs_timer_end(gs_timer_t *timer)
{
	forward_void("gs_timer_end", [&](graphics_t *g) { g->imports.gs_timer_end(timer); });
}

bool gs_timer_get_data(gs_timer_t *timer, uint64_t *ticks)
{
	graphics_t *graphics = gs_context_valid_p("gs_timer_get_data", "timer", timer);
	// False can mean a refused argument or the back end's own answer, and ticks should be read
	// only after true.
	if (!graphics || !param_valid("gs_timer_get_data", "ticks", ticks))
		return false;
	return graphics->imports.gs_timer_get_data(timer, ticks);
}

gs_timer_range_t *gs_timer_range_create(void)
{
	// A range is a separate object from a timer. It supplies the frequency and the disjoint flag
	// that go with the tick counts of the timers.
	return forward("gs_timer_range_create", (gs_timer_range_t *)nullptr, [](graphics_t *g) {
		return g->imports.device_timer_range_create(g->device);
	});
}

void gs_timer_range_destroy(gs_timer_range_t *range)
{
	destroy("gs_timer_range_destroy", range,
		[&](graphics_t *g) { g->imports.gs_timer_range_destroy(range); });
}

void gs_timer_range_begin(gs_timer_range_t *range)
{
	forward_void("gs_timer_range_begin",
		     [&](graphics_t *g) { g->imports.gs_timer_range_begin(range); });
}

void gs_timer_range_end(gs_timer_range_t *range)
{
	forward_void("gs_timer_range_end",
		     [&](graphics_t *g) { g->imports.gs_timer_range_end(range); });
}

bool gs_timer_range_get_data(gs_timer_range_t *range, bool *disjoint, uint64_t *frequency)
{
	graphics_t *graphics = gs_context_valid_p("gs_timer_range_get_data", "range", range);
	// Both outputs are required even if the caller wants just one. As is usual for GPU timestamps,
	// dividing ticks by the frequency gives seconds: 50,000 ticks at 10,000,000 per second are
	// 0.005 s. Ticks from a range marked disjoint should be thrown away.
	if (!graphics || !param_valid("gs_timer_range_get_data", "disjoint", disjoint) ||
	    !param_valid("gs_timer_range_get_data", "frequency", frequency))
		return false;
	return graphics->imports.gs_timer_range_get_data(range, disjoint, frequency);
}

/* ------------------------------------------------------------------------- */
/* Desktop duplication */

gs_duplicator_t *gs_duplicator_create(int monitor_idx)
{
	return forward("gs_duplicator_create", (gs_duplicator_t *)nullptr, [&](graphics_t *g) {
		// The duplication entry points are optional, so null here may simply mean that the back
		// end doesn't offer them.
		auto *create = g->imports.device_duplicator_create;
		return create ? create(g->device, monitor_idx) : nullptr;
	});
}

void gs_duplicator_destroy(gs_duplicator_t *duplicator)
{
	destroy("gs_duplicator_destroy", duplicator, [&](graphics_t *g) {
		// Tested even though a handle exists, because each optional entry point is looked up on
		// its own and one may be present without another.
		if (g->imports.gs_duplicator_destroy)
			g->imports.gs_duplicator_destroy(duplicator);
	});
}

bool gs_duplicator_update_frame(gs_duplicator_t *duplicator)
{
	return forward_p("gs_duplicator_update_frame", "duplicator", duplicator, false,
			 [&](graphics_t *g) {
				 // False covers a back end without the entry point too, so callers should not wait
				 // for this to turn true.
				 auto *update = g->imports.gs_duplicator_update_frame;
				 return update ? update(duplicator) : false;
			 });
}

gs_texture_t *gs_duplicator_get_texture(gs_duplicator_t *duplicator)
{
	return forward_p("gs_duplicator_get_texture", "duplicator", duplicator,
			 (gs_texture_t *)nullptr, [&](graphics_t *g) {
				 // The texture comes from the duplicator as the back end returns it; nothing here
				 // copies it.
				 auto *get = g->imports.gs_duplicator_get_texture;
				 return get ? get(duplicator) : nullptr;
			 });
}

bool gs_get_duplicator_monitor_info(int monitor_idx, struct gs_monitor_info *monitor_info)
{
	return forward_p("gs_get_duplicator_monitor_info", "monitor_info", monitor_info, false,
			 [&](graphics_t *g) {
				 // monitor_info is filled in by the back end. When the entry point is absent the
				 // result is false and the record keeps its old contents.
				 auto *get = g->imports.device_get_duplicator_monitor_info;
				 return get ? get(g->device, monitor_idx, monitor_info) : false;
			 });
}

int gs_duplicator_get_monitor_index(void *monitor)
{
	// Falls back to 0, not to -1 as the sync calls do, so 0 may also mean that there was no
	// context or no such entry point.
	return forward("gs_duplicator_get_monitor_index", 0, [&](graphics_t *g) {
		auto *get = g->imports.device_duplicator_get_monitor_index;
		return get ? get(g->device, monitor) : 0;
	});
}
