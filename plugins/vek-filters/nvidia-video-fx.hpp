#pragma once

/* The NVIDIA video-effects runtime as the background removal filter calls
 * it, declared from the documented names and parameters. Every call
 * returns a status, 0 on success, unless it says otherwise. The test
 * runtimes include this too, so both sides agree on the image record. */

#include <cstddef>
#include <cstdint>

namespace nvvfx
{

/* An image the runtime converts and runs on. `pixels` is device memory
 * for memory space 1; a texture-bound image gets its pixels while mapped. */
struct image {
	unsigned width, height;
	int pitch;
	int pixel_format;
	int component_type;
	int layout;
	int memory_space;
	int alignment;
	void *pixels;
	size_t buffer_bytes;
	void *runtime; /* the runtime's own record of the image */
};

enum pixel_format { alpha = 2, bgr = 5, rgba = 6, bgra = 7 };
enum { u8 = 1, interleaved = 0, planar = 1, gpu = 1 };
/* the run asks for the effect to be made again */
constexpr int status_reset = -1099;
constexpr int status_unsupported_gpu = -17;

using handle = void *;
using stream = void *;
/* a graphics resource registered with CUDA, and the array it maps to */
using resource = void *;
using array = void *;

/* How pictures cross between the graphics module and CUDA: Direct3D 11
 * textures bound to images (the Windows libraries), or OpenGL textures
 * registered with the CUDA runtime and copied through their mapped arrays
 * into images in CUDA memory (the Linux libraries, which have no
 * Direct3D 11 calls). */
enum class interop { d3d11, gl };

/* cudaGraphicsRegisterFlags */
constexpr unsigned register_read_only = 1, register_write_discard = 2;
/* cudaMemcpyKind */
constexpr int copy_device_to_device = 3;

struct api {
	int (*get_version)(unsigned *version);
	int (*create_effect)(const char *code, handle *effect);
	int (*destroy_effect)(handle effect);
	int (*set_u32)(handle effect, const char *param, unsigned value);
	int (*set_cuda_stream)(handle effect, const char *param, stream value);
	int (*set_image)(handle effect, const char *param, image *value);
	int (*set_string)(handle effect, const char *param, const char *value);
	int (*run)(handle effect, int async);
	int (*load)(handle effect);
	int (*stream_create)(stream *out);
	int (*stream_destroy)(stream value);
	const char *(*error_string)(int status);
	int (*image_alloc)(image *img, unsigned width, unsigned height, int format, int type,
			   int layout, int memory_space, int alignment);
	int (*image_realloc)(image *img, unsigned width, unsigned height, int format, int type,
			     int layout, int memory_space, int alignment);
	int (*image_create)(unsigned width, unsigned height, int format, int type, int layout,
			    int memory_space, int alignment, image **out);
	void (*image_destroy)(image *img);
	int (*map_resource)(image *img, stream s);
	int (*unmap_resource)(image *img, stream s);
	int (*transfer)(const image *src, image *dst, float scale, stream s, image *staging);
	int (*init_from_d3d11_texture)(image *img, void *texture);
	/* dst becomes a view of src upside down; no pixel moves */
	int (*flip_y)(const image *src, image *dst);

	/* the CUDA runtime's OpenGL interop, bound for interop::gl */
	int (*gl_register_image)(resource *out, unsigned texture, unsigned target, unsigned flags);
	int (*unregister_resource)(resource res);
	int (*map_resources)(int count, resource *resources, stream s);
	int (*unmap_resources)(int count, resource *resources, stream s);
	int (*mapped_array)(array *out, resource res, unsigned index, unsigned level);
	int (*copy_from_array)(void *dst, size_t dst_pitch, array src, size_t x_bytes, size_t y,
			       size_t width_bytes, size_t height, int kind, stream s);
	int (*copy_to_array)(array dst, size_t x_bytes, size_t y, const void *src, size_t src_pitch,
			     size_t width_bytes, size_t height, int kind, stream s);

	interop path;
};

} // namespace nvvfx

namespace filters
{

/* Null unless every entry point the graphics module's interop needs bound
 * and a test effect was made. Set at module load, read on any thread
 * after. */
const nvvfx::api *nvvfx_runtime(void);
/* Where the effects find their models; any thread. */
const char *nvvfx_model_dir(void);
struct vek_source_info nv_greenscreen_filter_info();

} // namespace filters
