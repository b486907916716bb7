/* Device creation and destruction, the object list and the small entry
 * points of the device. */

#include "d3d11-subsystem.hpp"

#include <d3d11-gl/layer-perf.h>

#include <graphics/vec3.h>
#include <util/utf8.h>

#include <dlfcn.h>

#include <cinttypes>
#include <cstring>

// Builds and tears down the Direct3D 11 device record and keeps the intrusive list that links
// device objects to it. Creation runs in a fixed order, compiler, factory, adapter choice,
// adapter, then device, since each later step uses what an earlier one stored in the record. A
// step that fails throws; device_create turns the throw into an error code and deletes the partial
// record. Making the device also settles the NV12 and P010 flags, which the small entry points
// later just read back.
gs_obj::gs_obj(gs_device_t *device_, gs_type type)
    : device(device_), obj_type(type), next(nullptr), prev_next(nullptr)
{
	if (!device)
		return;
	// prev_next holds the address of whichever pointer leads to this object, the list head or a
	// neighbour's next, so removal needs no special case for the head.
	prev_next = &device->first_obj;
	next = device->first_obj;
	device->first_obj = this;
	// With A already listed, adding B gives first_obj = B and B.next = A, and A.prev_next must
	// move from &first_obj to &B.next.
	if (next)
		next->prev_next = &next;
}

// Unlinks in constant time. The first object's prev_next points into the device record, so listed
// objects must be destroyed before the device. An object made with a null device has both links
// null and skips both steps.
gs_obj::~gs_obj()
{
	if (prev_next)
		*prev_next = next;
	if (next)
		next->prev_next = prev_next;
}

gs_device::gs_device()
{
	matrix4_identity(&curProjMatrix);
	matrix4_identity(&curViewMatrix);
	matrix4_identity(&curViewProjMatrix);
}

// Objects still in the list are not deleted here; only the cached states and the four interfaces
// are released.
gs_device::~gs_device()
{
	// Unbinds everything from the pipeline first, so the context no longer holds the states
	// released below. The context is null when creation failed early.
	if (context)
		context->ClearState();
	// The caches keep raw pointers, so each reference has to be released by hand, unlike the
	// com_ptr members.
	for (auto &saved : zstencilStates)
		if (saved.state)
			saved.state->Release();
	for (auto &saved : rasterStates)
		if (saved.state)
			saved.state->Release();
	for (auto &saved : blendStates)
		if (saved.state)
			saved.state->Release();
	context.reset();
	device.reset();
	adapter.reset();
	factory.reset();
}

std::string wide_text_utf8(const wchar_t *text, size_t max_bytes)
{
	// The buffer is sized for the worst case up front, then cut to the length the conversion
	// reports.
	std::string out(max_bytes, '\0');
	size_t len = os_wcs_to_utf8(text, 0, out.data(), max_bytes);
	out.resize(len);
	return out;
}

void log_hr_error(gs_device_t *device, const char *func, const HRError &error)
{
	// HRESULT is signed, so it goes through uint32_t first: where long has 64 bits, 887A0005 would
	// otherwise print as FFFFFFFF887A0005.
	blog(LOG_ERROR, "%s (D3D11): %s (%08lX)", func, error.str,
	     (unsigned long)(uint32_t)error.hr);
	// The removal reason can only be asked of an existing device, hence both null checks.
	if (error.hr == DXGI_ERROR_DEVICE_REMOVED && device && device->device)
		blog(LOG_ERROR, "  Device Removed Reason: %08lX",
		     (unsigned long)(uint32_t)device->device->GetDeviceRemovedReason());
}

/* The compiler library stays loaded for the life of the process. */
void gs_device::InitCompiler()
{
	char name[40];
	// Tries the highest number first and stops at the first library that both loads and exports
	// D3DCompile. One without the symbol is closed again and the search goes on.
	for (int n = 49; n >= 31; n--) {
		snprintf(name, sizeof(name), "libd3dcompiler_%02d.so", n);
		void *module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
		if (!module)
			continue;
		d3dCompile = (pD3DCompile)dlsym(module, "D3DCompile");
		if (d3dCompile)
			return;
		dlclose(module);
	}
	// Thrown as plain text, which device_create reports as GS_ERROR_FAIL rather than as
	// unsupported hardware.
	throw "Could not find any D3DCompiler libraries. Make sure you've installed the "
	      "<a href=\"https://vek-studio.example/help/directx-components\">DirectX "
	      "components</a> that VEK Studio "
	      "requires.";
}

void gs_device::InitFactory()
{
	factory.reset();
	HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(factory.assign()));
	if (FAILED(hr))
		throw UnsupportedHWError("Failed to create DXGIFactory", hr);
}

// Changes the caller's index only when there are Intel adapters both above and not above 512 MiB
// of dedicated memory. The smaller one then counts as adapter 0 and the others keep their relative
// order.
void gs_device::ReorderAdapters(uint32_t &adapterIdx)
{
	std::vector<uint32_t> order;
	bool hasLargeIntel = false;
	uint32_t smallIntel = 0;
	bool hasSmallIntel = false;

	com_ptr<IDXGIAdapter> candidate;
	for (uint32_t i = 0; SUCCEEDED(factory->EnumAdapters(i, candidate.assign())); i++) {
		order.push_back(i);
		DXGI_ADAPTER_DESC desc;
		if (FAILED(candidate->GetDesc(&desc)) || desc.VendorId != 0x8086)
			continue;
		if (desc.DedicatedVideoMemory > 0x20000000) {
			hasLargeIntel = true;
		} else {
			hasSmallIntel = true;
			// With several small ones, the last enumerated wins.
			smallIntel = i;
		}
	}
	if (!hasLargeIntel || !hasSmallIntel)
		return;

	// order[i] equals i until this point, so the adapter index is also its position. Example: with
	// the small one at 2 of three, order becomes 2, 0, 1, so a requested 0 opens adapter 2 and a
	// requested 1 opens adapter 0.
	order.erase(order.begin() + smallIntel);
	order.insert(order.begin(), smallIntel);
	/* Past the end the index goes on unchanged; opening it fails. */
	if (adapterIdx < order.size())
		adapterIdx = order[adapterIdx];
}

void gs_device::InitAdapter(uint32_t adapterIdx)
{
	adapter.reset();
	// An index past the last adapter fails here and ends as GS_ERROR_NOT_SUPPORTED.
	HRESULT hr = factory->EnumAdapters1(adapterIdx, adapter.assign());
	if (FAILED(hr))
		throw UnsupportedHWError("Failed to enumerate DXGIAdapter", hr);
}

void gs_device::InitDevice(uint32_t adapterIdx)
{
	adpIdx = adapterIdx;

	std::string adapterName = "<unknown>";
	DXGI_ADAPTER_DESC desc;
	// A missing description only affects the log. It holds 128 wide characters, at most 4 UTF-8
	// bytes each, hence 512.
	if (SUCCEEDED(adapter->GetDesc(&desc)))
		adapterName = wide_text_utf8(desc.Description, 512);
	blog(LOG_INFO, "Loading up D3D11 on adapter %s (%" PRIu32 ")", adapterName.c_str(),
	     adapterIdx);

	// Tried in order, so the highest level the adapter offers is used; below 10.0 creation fails.
	static const D3D_FEATURE_LEVEL featureLevels[] = {
	    D3D_FEATURE_LEVEL_11_0,
	    D3D_FEATURE_LEVEL_10_1,
	    D3D_FEATURE_LEVEL_10_0,
	};
	context.reset();
	device.reset();
	D3D_FEATURE_LEVEL levelUsed = D3D_FEATURE_LEVEL_10_0;
	// Direct3D requires the UNKNOWN driver type when an explicit adapter is passed.
	HRESULT hr = D3D11CreateDevice(
	    adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
	    featureLevels, 3, D3D11_SDK_VERSION, device.assign(), &levelUsed, context.assign());
	if (FAILED(hr))
		throw UnsupportedHWError("Failed to create device", hr);

	blog(LOG_INFO, "D3D11 loaded successfully, feature level used: %x", (unsigned)levelUsed);

	// Both calls query the new device, and the second may draw with it, so they come after
	// creation has succeeded.
	set_maximum_frame_latency(this);
	check_yuv_render_targets(this);
}

// Failure is only logged: the device works on with its existing latency setting.
void set_maximum_frame_latency(gs_device_t *device)
{
	com_ptr<IDXGIDevice1> dxgiDevice;
	if (FAILED(device->device->QueryInterface(IID_PPV_ARGS(dxgiDevice.assign())))) {
		blog(LOG_DEBUG, "%s: Failed to get IDXGIDevice1", "increase_maximum_frame_latency");
	} else if (FAILED(dxgiDevice->SetMaximumFrameLatency(16))) {
		blog(LOG_DEBUG, "%s: SetMaximumFrameLatency failed",
		     "increase_maximum_frame_latency");
	} else {
		blog(LOG_INFO, "DXGI increase maximum frame latency success");
		return;
	}
	blog(LOG_INFO, "DXGI increase maximum frame latency failed");
}

/* Owns what the NV12 probe makes; each goes with it, whatever happened. */
struct nv12_probe_objects {
	gs_texture_t *luma = nullptr;
	gs_texture_t *chroma = nullptr;
	gs_stagesurface_t *stage = nullptr;
	gs_shader_t *vs = nullptr;
	gs_shader_t *luma_ps = nullptr;
	gs_shader_t *chroma_ps = nullptr;
	gs_vertexbuffer_t *quad = nullptr;

	// Members start null and are filled one by one, so a throw midway through the probe still
	// releases what was made. The chroma texture goes before the luma texture it was built over.
	~nv12_probe_objects()
	{
		gs_vertexbuffer_destroy(quad);
		gs_shader_destroy(chroma_ps);
		gs_shader_destroy(luma_ps);
		gs_shader_destroy(vs);
		gs_stagesurface_destroy(stage);
		delete chroma;
		delete luma;
	}
};

/* Renders full luma and chroma into an NV12 texture and reads the first
 * chroma byte back: 0 means the driver's NV12 targets cannot be trusted. */
static bool HasBadNV12Output(gs_device_t *device)
{
	try {
		nv12_probe_objects o;
		constexpr uint32_t flags = GS_RENDER_TARGET | GS_SHARED_KM_TEX;
		// The final true asks for a two-plane texture: this object is the 128x128 luma plane, and
		// the next one wraps the same native texture as chroma.
		auto *luma = new gs_texture_2d(device, 128, 128, GS_R8, 1, nullptr, flags,
					       GS_TEXTURE_2D, false, true);
		o.luma = luma;
		o.chroma = new gs_texture_2d(device, luma->texture.get(), flags);
		o.vs = device_vertexshader_create(
		    device,
		    "struct VertInOut { \tfloat4 pos : POSITION; }; VertInOut main(VertInOut "
		    "vert_in) { \tVertInOut vert_out; \tvert_out.pos = float4(vert_in.pos.xyz, "
		    "1.0); \treturn vert_out; } ",
		    "", nullptr);
		o.luma_ps = device_pixelshader_create(
		    device,
		    "struct VertInOut { \tfloat4 pos : POSITION; }; float main(VertInOut vert_in) "
		    ": TARGET { \treturn 1.0; }",
		    "", nullptr);
		o.chroma_ps = device_pixelshader_create(
		    device,
		    "struct VertInOut { \tfloat4 pos : POSITION; }; float2 main(VertInOut "
		    "vert_in) : TARGET { \treturn float2(1.0, 1.0); }",
		    "", nullptr);
		o.stage = new gs_stage_surface(device, 128, 128, false);
		auto *data = (gs_vertexbuffer_data *)bmalloc(sizeof(gs_vertexbuffer_data));
		memset(data, 0, sizeof(*data));
		data->num = 4;
		data->points = (vec3 *)bmalloc(sizeof(vec3) * 4);
		// Strip order, bottom left, top left, bottom right, top right: two triangles covering the
		// whole viewport.
		vec3_set(&data->points[0], -1.0f, -1.0f, 0.0f);
		vec3_set(&data->points[1], -1.0f, 1.0f, 0.0f);
		vec3_set(&data->points[2], 1.0f, -1.0f, 0.0f);
		vec3_set(&data->points[3], 1.0f, 1.0f, 0.0f);
		o.quad = new gs_vertex_buffer(device, data, 0);
		// Shader creation reports failure by returning null, so it is checked here before drawing.
		if (!o.vs || !o.luma_ps || !o.chroma_ps)
			throw "Failed to create shaders";

		device_load_vertexbuffer(device, o.quad);
		device_load_vertexshader(device, o.vs);
		device_set_cull_mode(device, GS_NEITHER);
		device_enable_depth_test(device, false);
		device_enable_blending(device, false);
		device_set_viewport(device, 0, 0, 128, 128);
		device_set_render_target(device, o.luma, nullptr);
		device_load_pixelshader(device, o.luma_ps);
		device_draw(device, GS_TRISTRIP, 0, 4);
		// NV12 chroma has half the luma size in both directions, so 128 becomes 64.
		device_set_viewport(device, 0, 0, 64, 64);
		device_set_render_target(device, o.chroma, nullptr);
		device_load_pixelshader(device, o.chroma_ps);
		device_draw(device, GS_TRISTRIP, 0, 4);

		// Unbinds the probe's objects before the copy, so the device record does not keep pointing
		// at them once they are destroyed.
		device_load_pixelshader(device, nullptr);
		device_load_vertexbuffer(device, nullptr);
		device_load_vertexshader(device, nullptr);
		device_set_render_target(device, nullptr, nullptr);
		device_stage_texture(device, o.stage, o.luma);
		uint8_t *bytes = nullptr;
		uint32_t linesize = 0;
		if (!gs_stagesurface_map(o.stage, &bytes, &linesize))
			throw "Could not map surface";
		// The mapped copy holds 128 luma rows and then the chroma rows, so chroma begins at
		// linesize * 128. A correct draw of 1.0 reads back as 255.
		const uint8_t first_chroma = bytes[(size_t)linesize * 128];
		gs_stagesurface_unmap(o.stage);
		if (first_chroma == 0) {
			blog(LOG_WARNING, "Bad NV12 texture handling detected!  "
					  "Disabling NV12 texture support.");
			return true;
		}
	} catch (const HRError &error) {
		blog(LOG_WARNING, "HasBadNV12Output failed: %s (%08lX)", error.str,
		     (unsigned long)(uint32_t)error.hr);
	} catch (const char *error) {
		blog(LOG_WARNING, "HasBadNV12Output failed: %s", error);
	}
	// Also reached when the probe itself failed: only a chroma byte read as zero counts as bad, so
	// an error leaves NV12 enabled.
	return false;
}

void check_yuv_render_targets(gs_device_t *device)
{
	// Cleared first, so every early return below means unsupported.
	device->nv12Supported = false;
	device->p010Supported = false;

	DXGI_ADAPTER_DESC desc;
	if (SUCCEEDED(device->adapter->GetDesc(&desc)) && desc.VendorId == basic_render_vendor &&
	    desc.DeviceId == basic_render_device)
		return;

	com_ptr<ID3D11Device1> device1;
	if (FAILED(device->device->QueryInterface(IID_PPV_ARGS(device1.assign()))))
		return;
	D3D11_FEATURE_DATA_D3D11_OPTIONS options{};
	if (FAILED(device1->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS, &options,
						sizeof(options))) ||
	    !options.ExtendedResourceSharing)
		return;

	constexpr UINT wanted = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
	UINT support = 0;
	// The short circuit runs the drawing probe only once both format capabilities are reported.
	// P010 is considered only if NV12 passed, and has no probe of its own.
	device->nv12Supported =
	    SUCCEEDED(device1->CheckFormatSupport(DXGI_FORMAT_NV12, &support)) &&
	    (support & wanted) == wanted && !HasBadNV12Output(device);
	if (!device->nv12Supported)
		return;
	support = 0;
	device->p010Supported =
	    SUCCEEDED(device1->CheckFormatSupport(DXGI_FORMAT_P010, &support)) &&
	    (support & wanted) == wanted;
}

/* ------------------------------------------------------------------------- */
/* Entry points */

const char *device_get_name(void)
{
	return "Direct3D 11";
}

int device_get_type(void)
{
	return GS_DEVICE_DIRECT3D_11;
}

const char *device_preprocessor_name(void)
{
	return "_D3D11";
}

static void set_render_target_to_swap_chain(gs_device_t *device)
{
	gs_swap_chain *swap = device->curSwapChain;
	// Target and depth buffer are members embedded in the swap chain, so these pointers are valid
	// only as long as it lives. Without a swap chain both become null.
	device->curRenderTarget = swap ? &swap->target : nullptr;
	device->curZStencilBuffer = swap ? &swap->zs : nullptr;
	device->curRenderSide = 0;
	device->curColorSpace = GS_CS_SRGB;
	device->curFramebufferInvalidate = true;
}

int device_create(gs_device_t **p_device, uint32_t adapter)
{
	gs_device *device = nullptr;
	int errorcode = GS_SUCCESS;
	*p_device = nullptr;

	try {
		blog(LOG_INFO, "---------------------------------");
		blog(LOG_INFO, "Initializing D3D11...");
		LogD3DAdapters();

		// Stays null if the adapter report above throws; deleting null in the error path is
		// harmless.
		device = new gs_device();
		device->InitCompiler();
		device->InitFactory();
		// May rewrite the local adapter index, so it must come before the two steps that use it.
		device->ReorderAdapters(adapter);
		device->InitAdapter(adapter);
		device->InitDevice(adapter);
		set_render_target_to_swap_chain(device);
	} catch (const UnsupportedHWError &error) {
		blog(LOG_ERROR, "device_create (D3D11): %s (%08lX)", error.str,
		     (unsigned long)(uint32_t)error.hr);
		errorcode = GS_ERROR_NOT_SUPPORTED;
	} catch (const HRError &error) {
		blog(LOG_ERROR, "device_create (D3D11): %s (%08lX)", error.str,
		     (unsigned long)(uint32_t)error.hr);
		errorcode = GS_ERROR_FAIL;
	} catch (const char *error) {
		/* Leaving as an exception would cross the core's C interface. */
		blog(LOG_ERROR, "device_create (D3D11): %s", error);
		errorcode = GS_ERROR_FAIL;
	}

	if (errorcode != GS_SUCCESS) {
		delete device;
		return errorcode;
	}
	*p_device = device;
	return GS_SUCCESS;
}

void device_destroy(gs_device_t *device)
{
	delete device;
}

// Entering, leaving and ending a scene change no state in this back end.
void device_enter_context(gs_device_t *device)
{
	UNUSED_PARAMETER(device);
}

void device_leave_context(gs_device_t *device)
{
	UNUSED_PARAMETER(device);
}

void device_end_scene(gs_device_t *device)
{
	UNUSED_PARAMETER(device);
}

void device_load_default_samplerstate(gs_device_t *device, bool b_3d, int unit)
{
	UNUSED_PARAMETER(device);
	UNUSED_PARAMETER(b_3d);
	UNUSED_PARAMETER(unit);
}

// Hands out the native pointer without adding a reference, so it stays the device's own.
void *device_get_device_obj(gs_device_t *device)
{
	return device->device.get();
}

bool device_nv12_available(gs_device_t *device)
{
	return device->nv12Supported;
}

bool device_p010_available(gs_device_t *device)
{
	return device->p010Supported;
}

void device_register_loss_callbacks(gs_device_t *device, const gs_device_loss *callbacks)
{
	// Stores a copy, so the caller's structure need not outlive the call.
	device->loss_callbacks.push_back(*callbacks);
}

void device_unregister_loss_callbacks(gs_device_t *device, void *data)
{
	// Matches on the data pointer alone and removes the first hit. Returning at once matters
	// because erase invalidates the iterator.
	for (auto it = device->loss_callbacks.begin(); it != device->loss_callbacks.end(); ++it) {
		if (it->data == data) {
			device->loss_callbacks.erase(it);
			return;
		}
	}
}

void device_debug_marker_begin(gs_device_t *, const char *markername, const float color[4])
{
	/* The converter refuses a buffer too small, so the whole name is
	 * converted and then cut at 64 characters. */
	wchar_t *wide = nullptr;
	if (os_utf8_to_wcs_ptr(markername, 0, &wide) > 64)
		wide[64] = 0;
	// Scales 0..1 to 0..255 and keeps the low byte, so values outside wrap instead of clamping:
	// 2.0 gives 510, then 254. Going through a signed integer keeps negative input defined.
	auto channel = [](float f) { return (uint32_t)(int64_t)(f * 255.0f) & 0xff; };
	// Input is RGBA, output packed ARGB: {1, 0.5, 0, 1} becomes FFFF7F00.
	const uint32_t argb = channel(color[3]) << 24 | channel(color[0]) << 16 |
			      channel(color[1]) << 8 | channel(color[2]);
	D3DPERF_BeginEvent(argb, wide);
	bfree(wide);
}

void device_debug_marker_end(gs_device_t *)
{
	D3DPERF_EndEvent();
}
