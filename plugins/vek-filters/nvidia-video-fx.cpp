/* Binds the NVIDIA video-effects runtime (effects, images, CUDA runtime)
 * once, on the thread that loads modules, before any filter exists. The
 * runtime counts as available only when every entry point bound that the
 * graphics module's interop needs (the Direct3D 11 texture calls of the
 * Windows libraries, or the CUDA runtime's OpenGL interop on Linux) and a
 * test effect could be made. */

#include "filter-common.hpp"
#include "nvidia-video-fx.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace filters
{

namespace
{

// Loading goes through stages that build on one another: open the three libraries, learn which
// interop the graphics module uses, look up the entry points that interop needs, then make and
// destroy one trial effect. Handles, function table and availability flag are shared by the whole
// file. A stage that fails leaves through vfx_disabled, which empties that state again, so
// nvvfx_runtime gives out either null or a fully bound table.
enum library { effects, images, cudart, library_count };
// Indexed by `library`, so the order must match the enum; the same index picks the handle in
// `vfx_handles`.
constexpr const char *library_names[library_count] = {"libVideoFX.so", "libNVCVImage.so",
						      "libcudart.so.11.0"};
void *vfx_handles[library_count] = {};
nvvfx::api vfx_bound = {};
bool vfx_available = false;
/* the models' folder, fixed at load */
std::string model_dir;

/* Every entry point the runtime must export, in binding order; those the
 * filter calls land in `vfx_bound`. Some are needed by one interop only. */
enum needed_by { both, d3d11_only, gl_only };
// A null `slot` means the symbol must exist but its address is not kept. Rows that leave out
// `needed` get `both` and are checked under either interop.
struct vfx_entry_point {
	library lib;
	const char *name;
	void **slot;
	needed_by needed = both;
};
// Lets one table hold slots for functions of different signatures. It relies on function and data
// pointers having the same size and form, as dlsym itself does.
template <typename T> void **vfx_slot(T &fn)
{
	return reinterpret_cast<void **>(&fn);
}
// The rows keep addresses of members inside `vfx_bound`; clearing that object on unload changes
// the values but not the addresses, so a later load can use the same table.
const vfx_entry_point vfx_entry_points[] = {
    {effects, "NvVFX_GetVersion", vfx_slot(vfx_bound.get_version)},
    {effects, "NvVFX_CreateEffect", vfx_slot(vfx_bound.create_effect)},
    {effects, "NvVFX_DestroyEffect", vfx_slot(vfx_bound.destroy_effect)},
    {effects, "NvVFX_SetU32", vfx_slot(vfx_bound.set_u32)},
    {effects, "NvVFX_SetS32", nullptr},
    {effects, "NvVFX_SetF32", nullptr},
    {effects, "NvVFX_SetF64", nullptr},
    {effects, "NvVFX_SetU64", nullptr},
    {effects, "NvVFX_SetObject", nullptr},
    {effects, "NvVFX_SetCudaStream", vfx_slot(vfx_bound.set_cuda_stream)},
    {effects, "NvVFX_SetImage", vfx_slot(vfx_bound.set_image)},
    {effects, "NvVFX_SetString", vfx_slot(vfx_bound.set_string)},
    {effects, "NvVFX_GetU32", nullptr},
    {effects, "NvVFX_GetS32", nullptr},
    {effects, "NvVFX_GetF32", nullptr},
    {effects, "NvVFX_GetF64", nullptr},
    {effects, "NvVFX_GetU64", nullptr},
    {effects, "NvVFX_GetObject", nullptr},
    {effects, "NvVFX_GetCudaStream", nullptr},
    {effects, "NvVFX_GetImage", nullptr},
    {effects, "NvVFX_GetString", nullptr},
    {effects, "NvVFX_Run", vfx_slot(vfx_bound.run)},
    {effects, "NvVFX_Load", vfx_slot(vfx_bound.load)},
    {effects, "NvVFX_CudaStreamCreate", vfx_slot(vfx_bound.stream_create)},
    {effects, "NvVFX_CudaStreamDestroy", vfx_slot(vfx_bound.stream_destroy)},
    {images, "NvCV_GetErrorStringFromCode", vfx_slot(vfx_bound.error_string)},
    {images, "NvCVImage_Init", nullptr},
    {images, "NvCVImage_InitView", nullptr},
    {images, "NvCVImage_Alloc", vfx_slot(vfx_bound.image_alloc)},
    {images, "NvCVImage_Realloc", vfx_slot(vfx_bound.image_realloc)},
    {images, "NvCVImage_Dealloc", nullptr},
    {images, "NvCVImage_Create", vfx_slot(vfx_bound.image_create)},
    {images, "NvCVImage_Destroy", vfx_slot(vfx_bound.image_destroy)},
    {images, "NvCVImage_ComponentOffsets", nullptr},
    {images, "NvCVImage_Transfer", vfx_slot(vfx_bound.transfer)},
    {images, "NvCVImage_TransferRect", nullptr},
    {images, "NvCVImage_TransferFromYUV", nullptr},
    {images, "NvCVImage_TransferToYUV", nullptr},
    {images, "NvCVImage_MapResource", vfx_slot(vfx_bound.map_resource), d3d11_only},
    {images, "NvCVImage_UnmapResource", vfx_slot(vfx_bound.unmap_resource), d3d11_only},
    {images, "NvCVImage_Composite", nullptr},
    {images, "NvCVImage_CompositeRect", nullptr},
    {images, "NvCVImage_CompositeOverConstant", nullptr},
    {images, "NvCVImage_FlipY", vfx_slot(vfx_bound.flip_y)},
    {images, "NvCVImage_GetYUVPointers", nullptr},
    {images, "NvCVImage_InitFromD3D11Texture", vfx_slot(vfx_bound.init_from_d3d11_texture),
     d3d11_only},
    {images, "NvCVImage_ToD3DFormat", nullptr, d3d11_only},
    {images, "NvCVImage_FromD3DFormat", nullptr, d3d11_only},
    {images, "NvCVImage_ToD3DColorSpace", nullptr, d3d11_only},
    {images, "NvCVImage_FromD3DColorSpace", nullptr, d3d11_only},
    {cudart, "cudaMalloc", nullptr},
    {cudart, "cudaStreamSynchronize", nullptr},
    {cudart, "cudaFree", nullptr},
    {cudart, "cudaMemcpy", nullptr},
    {cudart, "cudaMemsetAsync", nullptr},
    {cudart, "cudaGraphicsGLRegisterImage", vfx_slot(vfx_bound.gl_register_image), gl_only},
    {cudart, "cudaGraphicsUnregisterResource", vfx_slot(vfx_bound.unregister_resource), gl_only},
    {cudart, "cudaGraphicsMapResources", vfx_slot(vfx_bound.map_resources), gl_only},
    {cudart, "cudaGraphicsUnmapResources", vfx_slot(vfx_bound.unmap_resources), gl_only},
    {cudart, "cudaGraphicsSubResourceGetMappedArray", vfx_slot(vfx_bound.mapped_array), gl_only},
    {cudart, "cudaMemcpy2DFromArrayAsync", vfx_slot(vfx_bound.copy_from_array), gl_only},
    {cudart, "cudaMemcpy2DToArrayAsync", vfx_slot(vfx_bound.copy_to_array), gl_only},
};

/* The folder named by NV_VIDEO_EFFECTS_PATH, or empty when it is unset,
 * empty or too long for the runtime's own buffer of 260. */
std::string runtime_folder(void)
{
	const char *env = getenv("NV_VIDEO_EFFECTS_PATH");
	// A path of 258 characters passes; one of 259 counts as unset, and the loader's own search is
	// used instead.
	if (!env || !*env || strlen(env) >= 259)
		return {};
	return env;
}

/* Beside the video library as the loader found it. */
std::string loaded_folder(void *handle)
{
	char origin[4096] = "";
	if (dlinfo(handle, RTLD_DI_ORIGIN, origin) != 0)
		return ".";
	return origin;
}

/* The interop of the graphics module in use; false without graphics. */
bool graphics_interop(nvvfx::interop *path)
{
	struct vek_video_info ovi;
	if (!vek_get_video_info(&ovi))
		return false;
	// The device type is read while the graphics context is held. `path` is written for the two
	// known devices and left as it was when the result is false.
	vek_enter_graphics();
	const int type = gs_get_device_type();
	vek_leave_graphics();
	if (type == GS_DEVICE_DIRECT3D_11)
		*path = nvvfx::interop::d3d11;
	else if (type == GS_DEVICE_OPENGL)
		*path = nvvfx::interop::gl;
	else
		return false;
	return true;
}

bool vfx_disabled(void)
{
	unload_nvvfx();
	return false;
}

} // namespace

const nvvfx::api *nvvfx_runtime(void)
{
	return vfx_available ? &vfx_bound : nullptr;
}

// Points into `model_dir`, so it holds until a load assigns that string again; unloading leaves it
// unchanged. Empty until a load has got past binding.
const char *nvvfx_model_dir(void)
{
	return model_dir.c_str();
}

// Drops the flag and the function pointers before closing the libraries they point into. Null
// handles are skipped, so it also fits a half-finished load or a second call.
void unload_nvvfx(void)
{
	vfx_available = false;
	vfx_bound = {};
	for (void *&handle : vfx_handles) {
		if (handle)
			dlclose(handle);
		handle = nullptr;
	}
}

// Expects no library to be open, since the handles are overwritten; after a successful load,
// unload_nvvfx must come before another.
bool load_nvvfx(void)
{
	const std::string folder = runtime_folder();
	bool all = true;
	for (int lib = 0; lib < library_count && all; lib++) {
		// RTLD_NOW resolves symbols at opening, so an unmet dependency fails here rather than at a
		// later call. A library that doesn't open from the folder is tried next by bare name.
		if (!folder.empty())
			vfx_handles[lib] = dlopen((folder + "/" + library_names[lib]).c_str(),
						  RTLD_NOW | RTLD_LOCAL);
		if (!vfx_handles[lib])
			vfx_handles[lib] = dlopen(library_names[lib], RTLD_NOW | RTLD_LOCAL);
		all = vfx_handles[lib] != nullptr;
	}
	if (!all) {
		blog(LOG_INFO, "[NVIDIA RTX VIDEO FX]: FX disabled, redistributable not found.");
		return vfx_disabled();
	}

	nvvfx::interop path = nvvfx::interop::d3d11;
	if (!graphics_interop(&path)) {
		blog(LOG_INFO, "[NVIDIA RTX VIDEO FX]: disabled, needs the Direct3D 11 renderer");
		return vfx_disabled();
	}
	// The group to skip: under OpenGL the `d3d11_only` rows are passed over and their slots stay
	// null, under Direct3D 11 the `gl_only` ones. Callers must look at `path` before using either
	// group.
	const needed_by other = path == nvvfx::interop::gl ? d3d11_only : gl_only;
	for (const vfx_entry_point &entry : vfx_entry_points) {
		if (entry.needed == other)
			continue;
		errno = 0;
		void *fn = dlsym(vfx_handles[entry.lib], entry.name);
		if (!fn) {
			const unsigned long code = (unsigned long)errno;
			printf("[NVIDIA RTX VIDEO FX]: Couldn't load %s from %s: %lu (0x%lx)\n",
			       entry.name, library_names[entry.lib], code, code);
			fflush(stdout);
			return vfx_disabled();
		}
		if (entry.slot)
			*entry.slot = fn;
	}
	// With a folder of `/opt/vfx` this gives `/opt/vfx/models`; without one, the directory the
	// video library was loaded from takes its place.
	model_dir = (folder.empty() ? loaded_folder(vfx_handles[effects]) : folder) + "/models";
	vfx_bound.path = path;

	nvvfx::handle test = nullptr;
	// Bound symbols don't show that the GPU can run effects, so one is made as a trial. Status -17
	// means an unsupported GPU and is logged as information; other non-zero values are logged as
	// errors.
	const int status = vfx_bound.create_effect("GreenScreen", &test);
	if (status == nvvfx::status_unsupported_gpu) {
		blog(LOG_INFO, "[NVIDIA RTX VIDEO FX]: disabled, unsupported GPU");
		return vfx_disabled();
	}
	if (status) {
		blog(LOG_ERROR, "[NVIDIA RTX VIDEO FX]: disabled, error %i", status);
		return vfx_disabled();
	}
	vfx_bound.destroy_effect(test);
	// Set last, so nvvfx_runtime returns null until binding and the trial have both succeeded.
	vfx_available = true;
	blog(LOG_INFO, "[NVIDIA RTX VIDEO FX]: enabled, redistributable found");
	return true;
}

} // namespace filters
