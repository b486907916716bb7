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
};

} // namespace nvvfx

namespace filters
{

/* Null unless the runtime bound completely, the graphics module is the
 * Direct3D 11 one and a test effect was made. Set at module load, read on
 * any thread after. */
const nvvfx::api *nvvfx_runtime(void);
/* Where the effects find their models; any thread. */
const char *nvvfx_model_dir(void);
struct vek_source_info nv_greenscreen_filter_info();

} // namespace filters
