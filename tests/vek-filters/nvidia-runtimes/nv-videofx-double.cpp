/* Stands in for the NVIDIA video-effects runtime: built three times, as
 * the effects library (VFX_DOUBLE_EFFECTS), the image library
 * (VFX_DOUBLE_IMAGES) and the CUDA runtime (VFX_DOUBLE_CUDART), each with
 * its entry points. "GreenScreen" writes 0 into its destination where the
 * source pixel is pure green and 255 elsewhere. Images live in host
 * memory ("CUDA memory" here); one bound to a Direct3D 11 texture of our
 * layer reads it when mapped and writes it back when unmapped after a
 * transfer into it. The CUDA runtime's OpenGL interop works the same way on
 * the current GL context: a registered texture is read back into its array
 * when mapped and written back at unmap after a copy into the array; as
 * the real runtime, it needs a current context and a 2D texture of a
 * format it knows. Each
 * library records its calls with their parameters and fails a chosen
 * entry point with a chosen status. Calls come from the graphics thread
 * and, for settings, any other; the record is locked. */

#include "nvidia-video-fx.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#if defined(VFX_DOUBLE_IMAGES)
#include <d3d11-gl/layer-d3d11.h>
#elif defined(VFX_DOUBLE_CUDART)
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#endif

// Turns one source into three test libraries, each with its own locked call log, chosen failure
// and count of live objects. Every runtime entry point calls enter first, so a call made to fail
// is logged and returns before it changes anything; the destroy calls for effects, streams and
// images ignore the chosen status and always release. In the effects build a run needs a stream
// and a model folder, then a load, and both images set. In the image build a texture-backed image
// is mapped, transferred and unmapped in that order. In the CUDA build a texture is registered,
// mapped, fetched as an array, copied, unmapped and unregistered.
#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

using nvvfx::image;

namespace
{

// Not recursive: enter and count_live lock it themselves, so code that holds it must not call
// either of them.
std::mutex state_mutex;
/* guarded by state_mutex */
std::string fail_entry;
int fail_status = 0;
int fail_times = 0; /* 0: every call */
std::string calls;
// Counts effects and streams in the effects build, images in the image build and registered
// textures in the CUDA build. Blocks from cudaMalloc are not counted.
int live = 0;

// Logs the call before deciding its fate, so failed calls appear in the record too. The lock is
// released on return, and the entry point then does its own work unlocked.
int enter(const char *entry, const std::string &detail = "")
{
	std::lock_guard guard(state_mutex);
	calls += entry;
	if (!detail.empty())
		calls += " " + detail;
	calls += '\n';
	if (fail_entry != entry)
		return 0;
	// Counts down on matching calls only. With times 2 the first match leaves 1, the second
	// reaches 0 and drops the entry name but still returns the status below, and the third
	// succeeds. With times 0 the countdown is skipped and the failure stays until vfx_double_fail
	// is called again.
	if (fail_times > 0 && --fail_times == 0)
		fail_entry.clear();
	return fail_status;
}

// Called only once an object really exists or is gone, so a failed creation leaves the count as it
// was. The image build and the others all use it, but the attribute keeps a build quiet if one
// does not.
[[maybe_unused]] void count_live(int change)
{
	std::lock_guard guard(state_mutex);
	live += change;
}

constexpr int status_general = -1;
constexpr int status_parameter = -7;
constexpr int status_effect = -2;

} // namespace

/* Fails `entry` with `status`, `times` calls or (0) until changed; clears
 * the record of calls. */
DOUBLE_EXPORT void vfx_double_fail(const char *entry, int status, int times)
{
	std::lock_guard guard(state_mutex);
	fail_entry = entry ? entry : "";
	fail_status = status;
	fail_times = times;
	calls.clear();
}

/* The calls since the last look, a line each; forgets them. Returns the
 * objects (effects, streams, images) not yet destroyed. */
DOUBLE_EXPORT int vfx_double_calls(char *out, size_t capacity)
{
	std::lock_guard guard(state_mutex);
	snprintf(out, capacity, "%s", calls.c_str());
	calls.clear();
	return live;
}

#if defined(VFX_DOUBLE_EFFECTS)

namespace
{

/* the source image of the last run, guarded by state_mutex */
std::vector<uint8_t> last_source;
unsigned last_width = 0;

// The stream and the images are borrowed: destroying the effect frees neither, and the images must
// outlive every run that uses them.
struct effect {
	bool loaded = false;
	std::string model_dir;
	unsigned mode = 0;
	void *stream = nullptr;
	image *src = nullptr, *dst = nullptr;
};

} // namespace

// Packs one part per byte from the top down: 0, 7 and 2 give 0x00070200.
DOUBLE_EXPORT int NvVFX_GetVersion(unsigned *version)
{
	if (const int status = enter("NvVFX_GetVersion"))
		return status;
	*version = (0u << 24) | (7u << 16) | (2u << 8);
	return 0;
}

DOUBLE_EXPORT int NvVFX_CreateEffect(const char *code, void **handle)
{
	if (const int status = enter("NvVFX_CreateEffect", code))
		return status;
	if (strcmp(code, "GreenScreen") != 0)
		return status_effect;
	*handle = new effect;
	count_live(1);
	return 0;
}

// The status from enter is dropped, so the effect is freed and the count lowered even when a test
// asks this entry to fail.
DOUBLE_EXPORT int NvVFX_DestroyEffect(void *handle)
{
	enter("NvVFX_DestroyEffect");
	delete static_cast<effect *>(handle);
	count_live(-1);
	return 0;
}

DOUBLE_EXPORT int NvVFX_SetU32(void *handle, const char *param, unsigned value)
{
	if (const int status =
		enter("NvVFX_SetU32", std::string(param) + " " + std::to_string(value)))
		return status;
	if (strcmp(param, "Mode") != 0)
		return status_parameter;
	auto *e = static_cast<effect *>(handle);
	e->mode = value;
	// A change of mode drops the loaded model: NvVFX_Run refuses with status_parameter until
	// NvVFX_Load has been called again. This holds even when the new value equals the old one.
	e->loaded = false;
	return 0;
}

// Defines an entry point that logs its name and can never succeed: it returns the chosen status
// when that is nonzero and status_parameter otherwise. Its arguments are ignored, so output
// pointers are left unwritten.
#define UNUSED_SETTER(name, type)                                                                  \
	DOUBLE_EXPORT int name(void *, const char *, type)                                         \
	{                                                                                          \
		const int status = enter(#name);                                                   \
		return status ? status : status_parameter;                                         \
	}
UNUSED_SETTER(NvVFX_SetS32, int)
UNUSED_SETTER(NvVFX_SetF32, float)
UNUSED_SETTER(NvVFX_SetF64, double)
UNUSED_SETTER(NvVFX_SetU64, unsigned long long)
UNUSED_SETTER(NvVFX_SetObject, void *)
UNUSED_SETTER(NvVFX_GetU32, unsigned *)
UNUSED_SETTER(NvVFX_GetS32, int *)
UNUSED_SETTER(NvVFX_GetF32, float *)
UNUSED_SETTER(NvVFX_GetF64, double *)
UNUSED_SETTER(NvVFX_GetU64, unsigned long long *)
UNUSED_SETTER(NvVFX_GetObject, void **)
UNUSED_SETTER(NvVFX_GetCudaStream, void **)
UNUSED_SETTER(NvVFX_GetImage, image *)
UNUSED_SETTER(NvVFX_GetString, const char **)

DOUBLE_EXPORT int NvVFX_SetCudaStream(void *handle, const char *param, void *stream)
{
	if (const int status = enter("NvVFX_SetCudaStream", param))
		return status;
	static_cast<effect *>(handle)->stream = stream;
	return 0;
}

// Keeps the pointer and not a copy, so a run sees the size and pixels the image has at that
// moment. The image must not be null, since its size is read for the log before anything else.
DOUBLE_EXPORT int NvVFX_SetImage(void *handle, const char *param, image *img)
{
	if (const int status =
		enter("NvVFX_SetImage", std::string(param) + " " + std::to_string(img->width) +
					    "x" + std::to_string(img->height)))
		return status;
	auto *e = static_cast<effect *>(handle);
	if (strcmp(param, "SrcImage0") == 0)
		e->src = img;
	else if (strcmp(param, "DstImage0") == 0)
		e->dst = img;
	else
		return status_parameter;
	return 0;
}

DOUBLE_EXPORT int NvVFX_SetString(void *handle, const char *param, const char *value)
{
	if (const int status = enter("NvVFX_SetString", std::string(param) + " " + value))
		return status;
	static_cast<effect *>(handle)->model_dir = value;
	return 0;
}

DOUBLE_EXPORT int NvVFX_Load(void *handle)
{
	if (const int status = enter("NvVFX_Load"))
		return status;
	auto *e = static_cast<effect *>(handle);
	// Loading depends on earlier calls: without a model folder and a stream it fails and the
	// effect stays as it was. The folder is not opened, only checked for being set.
	if (e->model_dir.empty() || !e->stream)
		return status_parameter;
	e->loaded = true;
	return 0;
}

DOUBLE_EXPORT int NvVFX_Run(void *handle, int async)
{
	if (const int status = enter("NvVFX_Run", std::to_string(async)))
		return status;
	auto *e = static_cast<effect *>(handle);
	// Everything a run relies on is checked here, because images may have been reallocated since
	// they were set. The source must be three-byte BGR and the destination one-byte alpha, of
	// equal size.
	if (!e->loaded || !e->src || !e->dst || !e->src->pixels || !e->dst->pixels ||
	    e->src->pixel_format != nvvfx::bgr || e->dst->pixel_format != nvvfx::alpha ||
	    e->src->width != e->dst->width || e->src->height != e->dst->height)
		return status_parameter;
	{
		// Copies the input under the lock because vfx_double_source_pixel may read it from another
		// thread. The effect and its images are not covered by this lock.
		std::lock_guard guard(state_mutex);
		const auto *pixels = static_cast<const uint8_t *>(e->src->pixels);
		last_source.assign(pixels, pixels + (size_t)e->src->pitch * e->src->height);
		last_width = e->src->width;
	}
	// Each three-byte pixel gives one mask byte: blue, green, red of 0, 255, 0 gives 0, while 0,
	// 254, 0 already gives 255. Rows advance by each image's own pitch.
	for (unsigned y = 0; y < e->src->height; y++) {
		const auto *in = static_cast<const uint8_t *>(e->src->pixels) + y * e->src->pitch;
		auto *out = static_cast<uint8_t *>(e->dst->pixels) + y * e->dst->pitch;
		for (unsigned x = 0; x < e->src->width; x++, in += 3)
			out[x] = (in[0] == 0 && in[1] == 255 && in[2] == 0) ? 0 : 255;
	}
	return 0;
}

/* The pixel (blue, green, red) the last run was given at x, y; false
 * before any run or outside it. */
DOUBLE_EXPORT bool vfx_double_source_pixel(unsigned x, unsigned y, uint8_t *bgr)
{
	std::lock_guard guard(state_mutex);
	// Assumes rows without padding, which is how allocate in the image build lays them out. With a
	// width of 4, the pixel at x 1, y 2 starts at byte (2 * 4 + 1) * 3 = 27.
	const size_t at = ((size_t)y * last_width + x) * 3;
	// The test on x is needed apart from the size test: an x past the right edge would otherwise
	// land in the next row. Before any run the width is 0, so every x is refused.
	if (x >= last_width || at + 3 > last_source.size())
		return false;
	memcpy(bgr, &last_source[at], 3);
	return true;
}

DOUBLE_EXPORT int NvVFX_CudaStreamCreate(void **stream)
{
	if (const int status = enter("NvVFX_CudaStreamCreate"))
		return status;
	*stream = new int(0);
	count_live(1);
	return 0;
}

// As with effects, a chosen failure is logged but does not stop the release.
DOUBLE_EXPORT int NvVFX_CudaStreamDestroy(void *stream)
{
	enter("NvVFX_CudaStreamDestroy");
	delete static_cast<int *>(stream);
	count_live(-1);
	return 0;
}

#elif defined(VFX_DOUBLE_IMAGES)

namespace
{

/* What the runtime keeps beside an image. */
struct record {
	ID3D11Texture2D *texture = nullptr; /* not owned */
	// written is set by a transfer into the image and cleared by the next map; it decides whether
	// unmapping uploads anything.
	bool mapped = false, written = false;
};

record *record_of(const image *img)
{
	return static_cast<record *>(img->runtime);
}

// Zero marks a format that is not supported, which allocate turns into status_parameter.
int bytes_per_pixel(int format)
{
	switch (format) {
	case nvvfx::alpha:
		return 1;
	case nvvfx::bgr:
		return 3;
	case nvvfx::rgba:
	case nvvfx::bgra:
		return 4;
	default:
		return 0;
	}
}

void release_pixels(image *img)
{
	free(img->pixels);
	img->pixels = nullptr;
	img->buffer_bytes = 0;
}

// Replaces the image's buffer with a zeroed one and rewrites its description. The arguments are
// checked before the old buffer is released, so a refused request leaves the image unchanged. Rows
// are packed tightly whatever alignment is asked for: a 5x2 BGR image gets a pitch of 15 and 30
// bytes.
int allocate(image *img, unsigned width, unsigned height, int format, int type, int layout,
	     int memory_space, int alignment)
{
	const int bpp = bytes_per_pixel(format);
	if (!bpp || type != nvvfx::u8 || !width || !height)
		return status_parameter;
	release_pixels(img);
	img->width = width;
	img->height = height;
	img->pixel_format = format;
	img->component_type = type;
	img->layout = layout;
	img->memory_space = memory_space;
	img->alignment = alignment;
	img->pitch = (int)width * bpp;
	img->buffer_bytes = (size_t)img->pitch * height;
	img->pixels = calloc(1, img->buffer_bytes);
	return 0;
}

// GetDevice and GetImmediateContext each add a reference, which the destructor gives back. A copy
// of this object would release them twice, so keep it as a local.
struct device_of {
	ID3D11Device *device = nullptr;
	ID3D11DeviceContext *context = nullptr;
	explicit device_of(ID3D11Texture2D *texture)
	{
		texture->GetDevice(&device);
		device->GetImmediateContext(&context);
	}
	~device_of()
	{
		context->Release();
		device->Release();
	}
};

/* The texture's pixels into the image through a staging copy. */
bool read_texture(image *img, ID3D11Texture2D *texture)
{
	D3D11_TEXTURE2D_DESC desc = {};
	texture->GetDesc(&desc);
	// Starts from the texture's own description because CopyResource needs matching size and
	// format. A staging texture may be read by the CPU but must have no bind flags, hence the
	// zero.
	desc.Usage = D3D11_USAGE_STAGING;
	desc.BindFlags = 0;
	desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
	desc.MiscFlags = 0;
	device_of d(texture);
	ID3D11Texture2D *staging = nullptr;
	if (FAILED(d.device->CreateTexture2D(&desc, nullptr, &staging)))
		return false;
	d.context->CopyResource(staging, texture);
	D3D11_MAPPED_SUBRESOURCE mapped = {};
	const bool read = SUCCEEDED(d.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped));
	if (read) {
		// Copied row by row because the mapped RowPitch may be larger than the image's tight
		// pitch. The image must have the texture's size and pixel format, as
		// NvCVImage_InitFromD3D11Texture arranges.
		for (unsigned y = 0; y < img->height; y++)
			memcpy(static_cast<uint8_t *>(img->pixels) + y * img->pitch,
			       static_cast<const uint8_t *>(mapped.pData) + y * mapped.RowPitch,
			       img->pitch);
		d.context->Unmap(staging, 0);
	}
	staging->Release();
	return read;
}

/* The image's pixels into the texture through a dynamic copy. */
bool write_texture(const image *img, ID3D11Texture2D *texture)
{
	D3D11_TEXTURE2D_DESC desc = {};
	texture->GetDesc(&desc);
	desc.Usage = D3D11_USAGE_DYNAMIC;
	// Direct3D 11 wants a dynamic texture to have a bind flag the pipeline can read from, although
	// this one only serves as a copy source.
	desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
	desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
	desc.MiscFlags = 0;
	device_of d(texture);
	ID3D11Texture2D *upload = nullptr;
	if (FAILED(d.device->CreateTexture2D(&desc, nullptr, &upload)))
		return false;
	D3D11_MAPPED_SUBRESOURCE mapped = {};
	const bool written =
	    SUCCEEDED(d.context->Map(upload, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped));
	if (written) {
		for (unsigned y = 0; y < img->height; y++)
			memcpy(static_cast<uint8_t *>(mapped.pData) + y * mapped.RowPitch,
			       static_cast<const uint8_t *>(img->pixels) + y * img->pitch,
			       img->pitch);
		// The upload texture has to be unmapped before the GPU may copy from it.
		d.context->Unmap(upload, 0);
		d.context->CopyResource(texture, upload);
	}
	upload->Release();
	return written;
}

} // namespace

// The strings are literals, so the caller must not free them. The status asked about goes into the
// log, and a failure chosen for this entry has no effect.
DOUBLE_EXPORT const char *NvCV_GetErrorStringFromCode(int status)
{
	enter("NvCV_GetErrorStringFromCode", std::to_string(status));
	switch (status) {
	case 0:
		return "The procedure returned successfully.";
	case nvvfx::status_unsupported_gpu:
		return "The GPU is not supported.";
	case nvvfx::status_reset:
		return "The effect must be created again.";
	case status_parameter:
		return "A parameter was not set or is wrong.";
	default:
		return "An otherwise unspecified error has occurred.";
	}
}

DOUBLE_EXPORT int NvCVImage_Create(unsigned width, unsigned height, int format, int type,
				   int layout, int memory_space, int alignment, image **out)
{
	if (const int status =
		enter("NvCVImage_Create", std::to_string(width) + "x" + std::to_string(height) +
					      " " + std::to_string(format)))
		return status;
	auto *img = new image{};
	img->runtime = new record;
	// On refusal both the image and its record are freed, the output pointer stays unwritten and
	// the live count does not move.
	if (const int status =
		allocate(img, width, height, format, type, layout, memory_space, alignment)) {
		delete record_of(img);
		delete img;
		return status;
	}
	count_live(1);
	*out = img;
	return 0;
}

DOUBLE_EXPORT int NvCVImage_Alloc(image *img, unsigned width, unsigned height, int format, int type,
				  int layout, int memory_space, int alignment)
{
	if (const int status =
		enter("NvCVImage_Alloc", std::to_string(width) + "x" + std::to_string(height) +
					     " " + std::to_string(format)))
		return status;
	return allocate(img, width, height, format, type, layout, memory_space, alignment);
}

DOUBLE_EXPORT int NvCVImage_Realloc(image *img, unsigned width, unsigned height, int format,
				    int type, int layout, int memory_space, int alignment)
{
	if (const int status =
		enter("NvCVImage_Realloc", std::to_string(width) + "x" + std::to_string(height) +
					       " " + std::to_string(format)))
		return status;
	return allocate(img, width, height, format, type, layout, memory_space, alignment);
}

// Null is logged and otherwise ignored. The record goes before the image because it is reached
// through the image's runtime field. A bound texture is left alone.
DOUBLE_EXPORT void NvCVImage_Destroy(image *img)
{
	enter("NvCVImage_Destroy");
	if (!img)
		return;
	release_pixels(img);
	delete record_of(img);
	delete img;
	count_live(-1);
}

DOUBLE_EXPORT int NvCVImage_InitFromD3D11Texture(image *img, void *texture)
{
	if (const int status = enter("NvCVImage_InitFromD3D11Texture"))
		return status;
	if (!img || !texture)
		return status_parameter;
	auto *tex = static_cast<ID3D11Texture2D *>(texture);
	D3D11_TEXTURE2D_DESC desc = {};
	tex->GetDesc(&desc);
	int format;
	// Decides the image format from the texture's. The sRGB and typeless variants count as plain
	// BGRA, as the bytes are copied without conversion; other formats are refused before the image
	// is changed.
	switch (desc.Format) {
	case DXGI_FORMAT_A8_UNORM:
		format = nvvfx::alpha;
		break;
	case DXGI_FORMAT_B8G8R8A8_UNORM:
	case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
	case DXGI_FORMAT_B8G8R8A8_TYPELESS:
		format = nvvfx::bgra;
		break;
	default:
		return status_parameter;
	}
	if (const int status = allocate(img, desc.Width, desc.Height, format, nvvfx::u8,
					nvvfx::interleaved, nvvfx::gpu, 1))
		return status;
	// No reference is taken on the texture, so the caller must keep it alive for as long as the
	// image is mapped or unmapped. Nothing is read from it yet: the pixels stay zero until the
	// first map.
	record_of(img)->texture = tex;
	return 0;
}

DOUBLE_EXPORT int NvCVImage_MapResource(image *img, void *stream)
{
	(void)stream;
	if (const int status = enter("NvCVImage_MapResource"))
		return status;
	record *r = record_of(img);
	// Fails for an image without a texture, for one already mapped and when the read-back fails;
	// in each case the mapped state stays as it was.
	if (!r->texture || r->mapped || !read_texture(img, r->texture))
		return status_general;
	r->mapped = true;
	r->written = false;
	return 0;
}

DOUBLE_EXPORT int NvCVImage_UnmapResource(image *img, void *stream)
{
	(void)stream;
	if (const int status = enter("NvCVImage_UnmapResource"))
		return status;
	record *r = record_of(img);
	if (!r->mapped)
		return status_general;
	// Cleared before the upload, so the image counts as unmapped even if writing the texture
	// fails. An image that was only read from skips the upload.
	r->mapped = false;
	if (r->written && !write_texture(img, r->texture))
		return status_general;
	return 0;
}

DOUBLE_EXPORT int NvCVImage_Transfer(const image *src, image *dst, float scale, void *stream,
				     image *staging)
{
	(void)stream;
	(void)staging;
	if (const int status =
		enter("NvCVImage_Transfer", std::to_string(src->pixel_format) + " to " +
						std::to_string(dst->pixel_format)))
		return status;
	const record *rs = record_of(src);
	record *rd = record_of(dst);
	// A texture-backed image must be mapped on either side, while a plain one needs no mapping.
	// Scaling and resizing are not offered: only a scale of exactly 1.0 between equal sizes
	// passes.
	if ((rs->texture && !rs->mapped) || (rd->texture && !rd->mapped) || scale != 1.0f ||
	    src->width != dst->width || src->height != dst->height)
		return status_parameter;
	const int sb = bytes_per_pixel(src->pixel_format), db = bytes_per_pixel(dst->pixel_format);
	const bool bgra_to_bgr =
	    src->pixel_format == nvvfx::bgra && dst->pixel_format == nvvfx::bgr;
	const bool rgba_to_bgr =
	    src->pixel_format == nvvfx::rgba && dst->pixel_format == nvvfx::bgr;
	// Besides equal formats, only BGRA to BGR and RGBA to BGR are converted; RGBA to BGRA, for
	// instance, is refused.
	if (!bgra_to_bgr && !rgba_to_bgr && src->pixel_format != dst->pixel_format)
		return status_parameter;
	for (unsigned y = 0; y < src->height; y++) {
		/* a flipped view runs with a negative pitch */
		const auto *in =
		    static_cast<const uint8_t *>(src->pixels) + (ptrdiff_t)y * src->pitch;
		auto *out = static_cast<uint8_t *>(dst->pixels) + (ptrdiff_t)y * dst->pitch;
		for (unsigned x = 0; x < src->width; x++) {
			// RGBA has to be reordered: bytes 10, 20, 30, 255 become 30, 20, 10. The other branch
			// copies the destination's pixel size, so BGRA to BGR takes the first three bytes and
			// leaves out alpha.
			if (rgba_to_bgr) {
				const uint8_t *px = in + x * sb;
				const uint8_t bgr[3] = {px[2], px[1], px[0]};
				memcpy(out + x * db, bgr, 3);
			} else {
				memcpy(out + x * db, in + x * sb, db);
			}
		}
	}
	// Makes the next unmap upload the pixels. A flipped view shares its source's record, so a
	// transfer into the view marks the source image too.
	rd->written = true;
	return 0;
}

// Makes a view over the same pixels that starts at the last row and steps backwards. With 4 rows
// of 8 bytes it starts at byte 24 with a pitch of -8, so row 1 is at byte 16. The view also shares
// the runtime record and is valid only while the source keeps its buffer; it must not be freed as
// an image of its own.
DOUBLE_EXPORT int NvCVImage_FlipY(const image *src, image *dst)
{
	if (const int status = enter("NvCVImage_FlipY"))
		return status;
	if (!src || !dst || !src->pixels)
		return status_parameter;
	*dst = *src;
	dst->pixels =
	    static_cast<uint8_t *>(src->pixels) + (ptrdiff_t)(src->height - 1) * src->pitch;
	dst->pitch = -src->pitch;
	dst->buffer_bytes = 0; /* a view owns no buffer */
	return 0;
}

// Like the unused setters of the effects build, but with status_general as the answer: these
// entries log their name and never report success.
#define UNUSED_CALL(name)                                                                          \
	DOUBLE_EXPORT int name(void)                                                               \
	{                                                                                          \
		const int status = enter(#name);                                                   \
		return status ? status : status_general;                                           \
	}
UNUSED_CALL(NvCVImage_Init)
UNUSED_CALL(NvCVImage_InitView)
UNUSED_CALL(NvCVImage_Dealloc)
UNUSED_CALL(NvCVImage_ComponentOffsets)
UNUSED_CALL(NvCVImage_TransferRect)
UNUSED_CALL(NvCVImage_TransferFromYUV)
UNUSED_CALL(NvCVImage_TransferToYUV)
UNUSED_CALL(NvCVImage_Composite)
UNUSED_CALL(NvCVImage_CompositeRect)
UNUSED_CALL(NvCVImage_CompositeOverConstant)
UNUSED_CALL(NvCVImage_GetYUVPointers)
UNUSED_CALL(NvCVImage_ToD3DFormat)
UNUSED_CALL(NvCVImage_FromD3DFormat)
UNUSED_CALL(NvCVImage_ToD3DColorSpace)
UNUSED_CALL(NvCVImage_FromD3DColorSpace)

#elif defined(VFX_DOUBLE_CUDART)

DOUBLE_EXPORT int cudaMalloc(void **memory, size_t size)
{
	if (const int status = enter("cudaMalloc"))
		return status;
	*memory = malloc(size);
	return *memory ? 0 : 2;
}

DOUBLE_EXPORT int cudaFree(void *memory)
{
	if (const int status = enter("cudaFree"))
		return status;
	free(memory);
	return 0;
}

// There is nothing to wait for: the copies and fills here finish before they return, whatever
// stream they are given.
DOUBLE_EXPORT int cudaStreamSynchronize(void *)
{
	return enter("cudaStreamSynchronize");
}

// The direction argument is ignored, since both sides are host memory.
DOUBLE_EXPORT int cudaMemcpy(void *dst, const void *src, size_t size, int)
{
	if (const int status = enter("cudaMemcpy"))
		return status;
	memcpy(dst, src, size);
	return 0;
}

DOUBLE_EXPORT int cudaMemsetAsync(void *dst, int value, size_t size, void *)
{
	if (const int status = enter("cudaMemsetAsync"))
		return status;
	memset(dst, value, size);
	return 0;
}

namespace
{

constexpr int cuda_invalid_value = 1, cuda_already_mapped = 208, cuda_not_mapped = 211,
	      cuda_invalid_graphics_context = 219, cuda_unknown = 999;
// A flag bit given at registration: mapping then skips the read-back and the array starts as
// zeros.
constexpr unsigned register_write_discard = 2;

/* A registered texture and, while mapped, its level 0 as the array. */
struct gl_resource {
	// The flags are kept for later maps. format is the layout used for reading and writing through
	// GL, and bytes is the size of one pixel in it; a size of 0 means the texture's format is not
	// supported.
	GLuint texture = 0;
	unsigned flags = 0;
	GLenum format = 0;
	int width = 0, height = 0, bytes = 0;
	bool mapped = false, written = false;
	std::vector<uint8_t> pixels;
};

bool gl_current(void)
{
	return eglGetCurrentContext() != EGL_NO_CONTEXT;
}

/* Binds the texture, and no pixel buffer, for the duration; restores the
 * caller's state after. */
struct texture_scope {
	GLint texture = 0, pack = 0, unpack = 0, pack_align = 4, unpack_align = 4, row_length = 0;
	explicit texture_scope(GLuint name)
	{
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
		glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
		glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack);
		glGetIntegerv(GL_PACK_ALIGNMENT, &pack_align);
		glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_align);
		glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
		// With a pixel buffer bound, GL would take the pointers passed for reading and writing as
		// offsets into that buffer.
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
		// The array has no padding between rows. A one-byte texture 5 pixels wide has rows of 5
		// bytes, but an alignment of 4 would step by 8 and run past the end of the array.
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
		glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
		glBindTexture(GL_TEXTURE_2D, name);
	}
	~texture_scope()
	{
		glBindTexture(GL_TEXTURE_2D, (GLuint)texture);
		glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)pack);
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)unpack);
		glPixelStorei(GL_PACK_ALIGNMENT, pack_align);
		glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_align);
		glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
	}
};

/* A copy of width_bytes x height at (x_bytes, y) inside the array. */
bool inside(const gl_resource *r, size_t x_bytes, size_t y, size_t width_bytes, size_t height)
{
	// The x range is in bytes and the y range in rows. For a 4x4 RGBA array a row is 16 bytes, so
	// 8 bytes from 8 fit while 8 bytes from 12 do not. An array kept after unmapping is refused
	// because mapped is false.
	return r && r->mapped && x_bytes + width_bytes <= (size_t)r->width * r->bytes &&
	       y + height <= (size_t)r->height;
}

} // namespace

DOUBLE_EXPORT int cudaGraphicsGLRegisterImage(void **out, GLuint texture, GLenum target,
					      unsigned flags)
{
	if (const int status = enter("cudaGraphicsGLRegisterImage", std::to_string(flags)))
		return status;
	// Tested before glIsTexture, which itself needs a current context.
	if (!gl_current())
		return cuda_invalid_graphics_context;
	if (target != GL_TEXTURE_2D || !glIsTexture(texture))
		return cuda_invalid_value;
	auto *r = new gl_resource;
	r->texture = texture;
	r->flags = flags;
	GLint internal = 0;
	{
		// The inner block ends the scope here, so the caller's binding is back before any return
		// below.
		texture_scope scope(texture);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &r->width);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &r->height);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
	}
	switch (internal) {
	case GL_RGBA:
	case GL_RGBA8:
	case GL_SRGB8_ALPHA8:
		r->format = GL_RGBA;
		r->bytes = 4;
		break;
	case GL_R8:
		r->format = GL_RED;
		r->bytes = 1;
		break;
	default:
		break;
	}
	if (!r->bytes || !r->width || !r->height) {
		delete r;
		return cuda_invalid_value;
	}
	count_live(1);
	*out = r;
	return 0;
}

// Frees the registration and its array but not the texture. Pixels copied in but not yet unmapped
// are lost, and array handles from this resource become invalid.
DOUBLE_EXPORT int cudaGraphicsUnregisterResource(void *resource)
{
	if (const int status = enter("cudaGraphicsUnregisterResource"))
		return status;
	delete static_cast<gl_resource *>(resource);
	count_live(-1);
	return 0;
}

DOUBLE_EXPORT int cudaGraphicsMapResources(int count, void **resources, void *)
{
	if (const int status = enter("cudaGraphicsMapResources"))
		return status;
	if (!gl_current())
		return cuda_invalid_graphics_context;
	// Resources are mapped one at a time, so when one fails, those before it in the list stay
	// mapped.
	for (int i = 0; i < count; i++) {
		auto *r = static_cast<gl_resource *>(resources[i]);
		if (r->mapped)
			return cuda_already_mapped;
		// Zeroed on every map. With the discard flag, any part the caller does not fill is
		// therefore uploaded as zeros if it copies anything in.
		r->pixels.assign((size_t)r->width * r->height * r->bytes, 0);
		if (!(r->flags & register_write_discard)) {
			texture_scope scope(r->texture);
			glGetTexImage(GL_TEXTURE_2D, 0, r->format, GL_UNSIGNED_BYTE,
				      r->pixels.data());
			if (glGetError() != GL_NO_ERROR)
				return cuda_unknown;
		}
		r->mapped = true;
		r->written = false;
	}
	return 0;
}

DOUBLE_EXPORT int cudaGraphicsUnmapResources(int count, void **resources, void *)
{
	if (const int status = enter("cudaGraphicsUnmapResources"))
		return status;
	if (!gl_current())
		return cuda_invalid_graphics_context;
	for (int i = 0; i < count; i++) {
		auto *r = static_cast<gl_resource *>(resources[i]);
		if (!r->mapped)
			return cuda_not_mapped;
		// Cleared before the upload, so a resource whose write to GL fails is still unmapped.
		// Resources later in the list are then not reached.
		r->mapped = false;
		if (r->written) {
			texture_scope scope(r->texture);
			glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r->width, r->height, r->format,
					GL_UNSIGNED_BYTE, r->pixels.data());
			if (glGetError() != GL_NO_ERROR)
				return cuda_unknown;
		}
	}
	return 0;
}

DOUBLE_EXPORT int cudaGraphicsSubResourceGetMappedArray(void **array, void *resource,
							unsigned index, unsigned level)
{
	if (const int status = enter("cudaGraphicsSubResourceGetMappedArray"))
		return status;
	auto *r = static_cast<gl_resource *>(resource);
	if (!r->mapped)
		return cuda_not_mapped;
	// Only level 0 of a plain 2D texture is held, so any other index or level is refused. The
	// array handed out is the resource itself, which the copy calls cast back.
	if (index || level)
		return cuda_invalid_value;
	*array = r;
	return 0;
}

DOUBLE_EXPORT int cudaMemcpy2DFromArrayAsync(void *dst, size_t dst_pitch, const void *array,
					     size_t x_bytes, size_t y, size_t width_bytes,
					     size_t height, int, void *)
{
	if (const int status = enter("cudaMemcpy2DFromArrayAsync"))
		return status;
	const auto *r = static_cast<const gl_resource *>(array);
	if (!inside(r, x_bytes, y, width_bytes, height) || dst_pitch < width_bytes)
		return cuda_invalid_value;
	// The array's own row size, independent of the caller's pitch. For a 4-wide RGBA texture it is
	// 16, so a copy from x 4 bytes, row 1 starts at byte 20.
	const size_t pitch = (size_t)r->width * r->bytes;
	for (size_t row = 0; row < height; row++)
		memcpy(static_cast<uint8_t *>(dst) + row * dst_pitch,
		       &r->pixels[(y + row) * pitch + x_bytes], width_bytes);
	return 0;
}

DOUBLE_EXPORT int cudaMemcpy2DToArrayAsync(void *array, size_t x_bytes, size_t y, const void *src,
					   size_t src_pitch, size_t width_bytes, size_t height, int,
					   void *)
{
	if (const int status = enter("cudaMemcpy2DToArrayAsync"))
		return status;
	auto *r = static_cast<gl_resource *>(array);
	if (!inside(r, x_bytes, y, width_bytes, height) || src_pitch < width_bytes)
		return cuda_invalid_value;
	const size_t pitch = (size_t)r->width * r->bytes;
	for (size_t row = 0; row < height; row++)
		memcpy(&r->pixels[(y + row) * pitch + x_bytes],
		       static_cast<const uint8_t *>(src) + row * src_pitch, width_bytes);
	// Without this mark the unmap would leave the texture untouched. A refused copy returns
	// earlier and does not set it.
	r->written = true;
	return 0;
}

#endif
