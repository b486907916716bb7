/* Surfaces live in the layer's Direct3D 11 textures: a render texture the
 * SDK reads and a staging twin the CPU maps. The maps and device objects are
 * process-wide and guarded by the module lock, as every caller holds it. */

#include "qsv-d3d11.h"
#include "qsv-allocator-books.h"
#include "qsv-mfx.h"
#include "qsv-session.h"

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>
#include <util/base.h>

#include <dlfcn.h>

#include <chrono>
#include <new>
#include <thread>

namespace
{

// dlsym returns untyped pointers, so the compiler cannot check these two signatures; they must
// match what the layer exports.
typedef HRESULT (*create_factory1_t)(REFIID riid, void **factory);
typedef HRESULT (*create_device_t)(IDXGIAdapter *, D3D_DRIVER_TYPE, void *, UINT,
				   const D3D_FEATURE_LEVEL *, UINT, UINT, ID3D11Device **,
				   D3D_FEATURE_LEVEL *, ID3D11DeviceContext **);

constexpr DXGI_FORMAT format_yuy2 = static_cast<DXGI_FORMAT>(107);
constexpr DXGI_FORMAT format_p8 = static_cast<DXGI_FORMAT>(113);
constexpr UINT bind_decoder = 512;
constexpr UINT max_eviction_priority = 0xC8000000;

/* The render resource the SDK sees and the staging texture the CPU maps
 * (null for P8, whose render resource is a staging buffer). */
struct mem_id_d3d11 {
	ID3D11Resource *render;
	ID3D11Texture2D *staging;
	// The top four bits of the request's type. 0x1000 makes lock copy render into staging before
	// the map; 0x2000 makes unlock copy staging back into render.
	mfxU16 rw;
};

IDXGIFactory1 *factory;
IDXGIAdapter *adapter;
ID3D11Device *device;
ID3D11DeviceContext *context;

void *layer()
{
	// RTLD_NOLOAD finds a copy that is already in the process, and only without one is the library
	// loaded. The handle is not closed, so the entry points taken from it stay valid.
	void *lib = dlopen(qsv_dxgi_library, RTLD_NOW | RTLD_NOLOAD);
	return lib ? lib : dlopen(qsv_dxgi_library, RTLD_NOW);
}

// Takes the pointer by reference so the caller's variable becomes null, which makes a second
// release of it do nothing.
template <typename T> void release(T *&object)
{
	if (object)
		object->Release();
	object = nullptr;
}

mfxStatus create_device(mfxSession session, mfxHDL *handle)
{
	// Zero maps to adapter 0, so that is the choice if the query leaves the value alone.
	mfxIMPL impl = 0;
	qsv_sdk.QueryIMPL(session, &impl);
	void *lib = layer();
	auto create_factory =
	    lib ? reinterpret_cast<create_factory1_t>(dlsym(lib, "CreateDXGIFactory1")) : nullptr;
	auto create_device =
	    lib ? reinterpret_cast<create_device_t>(dlsym(lib, "D3D11CreateDevice")) : nullptr;
	if (!create_factory || !create_device)
		return MFX_ERR_DEVICE_FAILED;
	// The factory outlives a failed attempt and is reused by the next one until
	// qsv_release_devices drops it.
	if (!factory && FAILED(create_factory(IID_PPV_ARGS(&factory))))
		factory = nullptr;
	if (!factory || FAILED(factory->EnumAdapters(qsv_adapter_number(impl), &adapter))) {
		adapter = nullptr;
		return MFX_ERR_DEVICE_FAILED;
	}
	static const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
						   D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
	D3D_FEATURE_LEVEL level;
	// Direct3D 11 requires the driver type UNKNOWN when an explicit adapter is given. The feature
	// levels are tried in array order, highest first.
	if (FAILED(create_device(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels, 4,
				 D3D11_SDK_VERSION, &device, &level, &context))) {
		device = nullptr;
		context = nullptr;
		return MFX_ERR_DEVICE_FAILED;
	}
	*handle = device;
	return MFX_ERR_NONE;
}

// NumFrameActual bounds the walk, so a creation that stops early must first set it to the number
// of records it made. Either resource of a record may still be null.
void free_surfaces(mfxFrameAllocResponse *response)
{
	for (mfxU16 i = 0; i < response->NumFrameActual; i++) {
		auto *mid = static_cast<mem_id_d3d11 *>(response->mids[i]);
		if (!mid)
			continue;
		release(mid->render);
		release(mid->staging);
		delete mid;
	}
	delete[] response->mids;
	response->mids = nullptr;
}

DXGI_FORMAT map_format(mfxU32 fourcc)
{
	switch (fourcc) {
	case MFX_FOURCC_NV12:
		return DXGI_FORMAT_NV12;
	case MFX_FOURCC_RGB4:
		return DXGI_FORMAT_B8G8R8A8_UNORM;
	case MFX_FOURCC_YUY2:
		return format_yuy2;
	case MFX_FOURCC_P8:
		return format_p8;
	default:
		// Zero marks an unsupported format, and create_surfaces tests for it before it allocates
		// anything.
		return static_cast<DXGI_FORMAT>(0);
	}
}

mfxStatus create_surfaces(mfxFrameAllocRequest *request, mfxFrameAllocResponse *response)
{
	const DXGI_FORMAT format = map_format(request->Info.FourCC);
	if (!format)
		return MFX_ERR_UNSUPPORTED;
	const mfxU16 count = request->NumFrameSuggested;
	// The whole type is saved before the request loses its top four bits, because those become
	// each record's rw. A type of 0x3020 leaves 0x0020 in the request and 0x3000 in rw.
	const mfxU16 type = request->Type;
	request->Type &= 0x0FFF;

	response->mids = nullptr;
	response->NumFrameActual = 0;
	if (!count || !device)
		return MFX_ERR_MEMORY_ALLOC;
	auto *mids = new (std::nothrow) mfxMemId[count]();
	if (!mids)
		return MFX_ERR_MEMORY_ALLOC;
	response->mids = mids;
	for (mfxU16 i = 0; i < count; i++) {
		auto *mid = new (std::nothrow)
		    mem_id_d3d11{nullptr, nullptr, static_cast<mfxU16>(type & 0xF000)};
		if (!mid) {
			// Records 0 to i - 1 exist at this point: a failure at i = 3 frees exactly three.
			response->NumFrameActual = i;
			free_surfaces(response);
			return MFX_ERR_MEMORY_ALLOC;
		}
		mids[i] = mid;
	}
	response->NumFrameActual = count;

	// P8 gets one buffer, held by record 0, whatever the count. The other records keep a null
	// render, and qsv_d3d11_lock refuses them.
	if (format == format_p8) {
		D3D11_BUFFER_DESC desc = {};
		// The cast makes the product unsigned; two 16-bit sides would otherwise multiply as int
		// and could overflow. A 64 x 32 request gives 2048 bytes.
		desc.ByteWidth = static_cast<UINT>(request->Info.Width) * request->Info.Height;
		desc.Usage = D3D11_USAGE_STAGING;
		desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
		ID3D11Buffer *buffer = nullptr;
		if (FAILED(device->CreateBuffer(&desc, nullptr, &buffer)) || !buffer) {
			free_surfaces(response);
			return MFX_ERR_MEMORY_ALLOC;
		}
		static_cast<mem_id_d3d11 *>(mids[0])->render = buffer;
		return MFX_ERR_NONE;
	}

	D3D11_TEXTURE2D_DESC desc = {};
	desc.Width = request->Info.Width;
	desc.Height = request->Info.Height;
	desc.MipLevels = 1;
	desc.ArraySize = 1;
	desc.Format = format;
	desc.SampleDesc.Count = 1;
	desc.Usage = D3D11_USAGE_DEFAULT;
	// Either bit of 0x820 gives a render target for every texture format, while 0x400 alone does
	// so only for BGRA. NV12 with type 0x0400 therefore gets bind_decoder, and with 0x0420 a
	// render target.
	const bool target =
	    (type & 0x820) || (format == DXGI_FORMAT_B8G8R8A8_UNORM && (type & 0x400));
	desc.BindFlags = target ? D3D11_BIND_RENDER_TARGET : bind_decoder;
	for (mfxU16 i = 0; i < count; i++) {
		auto *mid = static_cast<mem_id_d3d11 *>(mids[i]);
		ID3D11Texture2D *texture = nullptr;
		if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture)) || !texture) {
			free_surfaces(response);
			return MFX_ERR_MEMORY_ALLOC;
		}
		mid->render = texture;
	}
	// The twin keeps the size and format of the render texture, since whole-resource copies run
	// between the two. Direct3D 11 allows no bind flags on a staging texture, so they are cleared.
	D3D11_TEXTURE2D_DESC staging = desc;
	staging.Usage = D3D11_USAGE_STAGING;
	staging.BindFlags = 0;
	staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
	for (mfxU16 i = 0; i < count; i++) {
		auto *mid = static_cast<mem_id_d3d11 *>(mids[i]);
		if (FAILED(device->CreateTexture2D(&staging, nullptr, &mid->staging)) ||
		    !mid->staging) {
			// Nulled so that free_surfaces does not release a pointer from a failed call.
			mid->staging = nullptr;
			free_surfaces(response);
			return MFX_ERR_MEMORY_ALLOC;
		}
	}
	return MFX_ERR_NONE;
}

/* Polls while the GPU still draws into the surface, for a few frame times at
 * most: a stuck GPU fails the frame, it does not hold the encode thread. */
mfxStatus map_resource(ID3D11Resource *resource, D3D11_MAPPED_SUBRESOURCE *mapped)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
	HRESULT hr;
	// DO_NOT_WAIT makes Map return at once while the GPU is busy, which leaves the time limit to
	// this loop: with sleeps of 200 microseconds, at most about 500 tries fit in the 100 ms. Any
	// other result, success or failure, ends the loop immediately.
	while ((hr = context->Map(resource, 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT,
				  mapped)) == DXGI_ERROR_WAS_STILL_DRAWING) {
		if (std::chrono::steady_clock::now() >= deadline) {
			blog(LOG_ERROR, "[qsv] map_resource: the surface was still drawn into "
					"after 100 ms");
			return MFX_ERR_LOCK_MEMORY;
		}
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	return FAILED(hr) ? MFX_ERR_LOCK_MEMORY : MFX_ERR_NONE;
}

} // namespace

namespace
{

// These books serve the Direct3D 11 surfaces alone; the Direct3D 9 side keeps its own, so a
// response must be freed through the side that made it.
qsv_allocator_books<mfxStatus (*)(mfxHDL, mfxFrameAllocRequest *, mfxFrameAllocResponse *),
		    void (*)(mfxFrameAllocResponse *)>
    books;

// Drops the owner, which the books pass to every creator but which plays no part in making these
// surfaces.
mfxStatus create(mfxHDL, mfxFrameAllocRequest *request, mfxFrameAllocResponse *response)
{
	return create_surfaces(request, response);
}

} // namespace

mfxStatus qsv_d3d11_alloc(mfxHDL owner, mfxFrameAllocRequest *request,
			  mfxFrameAllocResponse *response)
{
	return books.alloc(owner, request, response, create);
}

mfxStatus qsv_d3d11_lock(mfxHDL, mfxMemId memory, mfxFrameData *data)
{
	auto *mid = static_cast<mem_id_d3d11 *>(memory);
	if (!mid || !data || !mid->render || !context)
		return MFX_ERR_LOCK_MEMORY;
	D3D11_MAPPED_SUBRESOURCE mapped = {};
	// A record without a staging texture holds a buffer, which has no texture description to ask,
	// so P8 is assumed from the start.
	DXGI_FORMAT format = format_p8;
	UINT height = 0;
	if (mid->staging) {
		D3D11_TEXTURE2D_DESC desc = {};
		static_cast<ID3D11Texture2D *>(mid->render)->GetDesc(&desc);
		format = desc.Format;
		height = desc.Height;
		// The copy is only queued here; the map below waits until the GPU has done it. Without the
		// 0x1000 bit the CPU sees whatever staging already held.
		if (mid->rw & 0x1000)
			context->CopySubresourceRegion(mid->staging, 0, 0, 0, 0, mid->render, 0,
						       nullptr);
		if (map_resource(mid->staging, &mapped) != MFX_ERR_NONE)
			return MFX_ERR_LOCK_MEMORY;
	} else if (map_resource(mid->render, &mapped) != MFX_ERR_NONE) {
		return MFX_ERR_LOCK_MEMORY;
	}
	auto *p = static_cast<mfxU8 *>(mapped.pData);
	switch (static_cast<uint32_t>(format)) {
	case DXGI_FORMAT_NV12:
		data->Y = p;
		// Chroma starts after height rows of the mapped pitch, which can exceed the width: 1080
		// rows at pitch 2048 put UV at byte 2211840.
		data->UV = p + static_cast<size_t>(height) * mapped.RowPitch;
		data->V = data->UV + 1;
		break;
	case DXGI_FORMAT_B8G8R8A8_UNORM:
		data->B = p;
		data->G = p + 1;
		data->R = p + 2;
		data->A = p + 3;
		break;
	case format_yuy2:
		data->Y = p;
		data->U = p + 1;
		data->V = p + 3;
		break;
	case format_p8:
		data->Y = p;
		data->U = nullptr;
		data->V = nullptr;
		break;
	default:
		// The resource is already mapped here, so refusing the format has to undo that first.
		context->Unmap(mid->staging ? mid->staging : mid->render, 0);
		return MFX_ERR_LOCK_MEMORY;
	}
	data->Pitch = static_cast<mfxU16>(mapped.RowPitch & 0xFFFF);
	return MFX_ERR_NONE;
}

mfxStatus qsv_d3d11_unlock(mfxHDL, mfxMemId memory, mfxFrameData *data)
{
	auto *mid = static_cast<mem_id_d3d11 *>(memory);
	if (!mid || !mid->render || !context)
		return MFX_ERR_INVALID_HANDLE;
	if (mid->staging) {
		// Unmapping comes before the copy back, because the GPU cannot use a resource that is
		// still mapped.
		context->Unmap(mid->staging, 0);
		if (mid->rw & 0x2000)
			context->CopySubresourceRegion(mid->render, 0, 0, 0, 0, mid->staging, 0,
						       nullptr);
	} else {
		context->Unmap(mid->render, 0);
	}
	if (data) {
		data->Pitch = 0;
		// The addresses lose their meaning with the unmap, so they are cleared to stop later use
		// through data.
		data->Y = data->U = data->V = data->A = nullptr;
	}
	return MFX_ERR_NONE;
}

mfxStatus qsv_d3d11_get_hdl(mfxHDL, mfxMemId memory, mfxHDL *handle)
{
	auto *mid = static_cast<mem_id_d3d11 *>(memory);
	// The caller's pointer must have room for two handles, as a whole pair is written through it.
	// The resource comes first, borrowed without an added reference, and the second half is null.
	auto *pair = reinterpret_cast<mfxHDLPair *>(handle);
	if (!mid || !pair)
		return MFX_ERR_INVALID_HANDLE;
	pair->first = mid->render;
	pair->second = nullptr;
	return MFX_ERR_NONE;
}

mfxStatus qsv_d3d11_free(mfxHDL owner, mfxFrameAllocResponse *response)
{
	return books.free(owner, response, free_surfaces);
}

mfxStatus qsv_copy_shared_texture(mfxHDL, mfxMemId memory, uint32_t handle, uint64_t lock_key,
				  uint64_t *next_key)
{
	auto *mid = static_cast<mem_id_d3d11 *>(memory);
	if (!mid || !device || !context)
		return MFX_ERR_INVALID_HANDLE;
	ID3D11Texture2D *input = nullptr;
	if (FAILED(device->OpenSharedResource(reinterpret_cast<HANDLE>(uintptr_t(handle)),
					      IID_PPV_ARGS(&input))) ||
	    !input)
		return MFX_ERR_INVALID_HANDLE;
	IDXGIKeyedMutex *mutex = nullptr;
	// A shared texture without a keyed mutex is turned away here, as the copy depends on that
	// mutex for its turn.
	if (FAILED(input->QueryInterface(IID_PPV_ARGS(&mutex))) || !mutex) {
		input->Release();
		return MFX_ERR_INVALID_HANDLE;
	}
	input->SetEvictionPriority(max_eviction_priority);
	/* A few frame times: a producer that does not hand the texture over by
	 * then costs one frame, never the encode thread. */
	const HRESULT acquired = mutex->AcquireSync(lock_key, 100);
	// The timeout is a positive code that FAILED does not catch, so it needs its own test.
	if (acquired == WAIT_TIMEOUT_RESULT || FAILED(acquired)) {
		blog(LOG_ERROR, "[qsv] qsv_copy_shared_texture: AcquireSync failed: 0x%08lX",
		     (unsigned long)(uint32_t)acquired);
		*next_key = lock_key;
		mutex->Release();
		input->Release();
		return MFX_ERR_LOCK_MEMORY;
	}
	D3D11_TEXTURE2D_DESC desc = {};
	input->GetDesc(&desc);
	// The box spans the input's full width and height. Its depth runs from 0 to 1 because an empty
	// range would copy nothing.
	const D3D11_BOX box = {0, 0, 0, desc.Width, desc.Height, 1};
	context->CopySubresourceRegion(mid->render, 0, 0, 0, 0, input, 0, &box);
	// The mutex is handed on only after the copy has been issued, and the value of *next_key
	// decides who can acquire it next.
	mutex->ReleaseSync(*next_key);
	mutex->Release();
	input->Release();
	return MFX_ERR_NONE;
}

mfxStatus qsv_initialize_session(mfxIMPL impl, mfxVersion version, mfxSession *session,
				 mfxFrameAllocator *allocator, mfxHDL *device_handle, bool d3d9)
{
	mfxStatus status = qsv_sdk.Init(impl, &version, session);
	if (status != MFX_ERR_NONE) {
		QSV_PRINT_STATUS(status);
		return status;
	}
	// A handle passed in is reused, which lets several sessions share one device; only a null one
	// leads to creation.
	if (!*device_handle) {
		status = d3d9 ? qsv_create_d3d9_device(*session, device_handle)
			      : create_device(*session, device_handle);
		if (status != MFX_ERR_NONE)
			QSV_PRINT_STATUS(status);
	}
	// A failed creation leaves the handle null and ends here, so the caller gets
	// MFX_ERR_DEVICE_FAILED while the specific status is only printed.
	if (!*device_handle) {
		QSV_PRINT_STATUS(MFX_ERR_DEVICE_FAILED);
		return MFX_ERR_DEVICE_FAILED;
	}
	status = qsv_sdk.SetHandle(*session,
				   d3d9 ? MFX_HANDLE_D3D9_DEVICE_MANAGER : MFX_HANDLE_D3D11_DEVICE,
				   *device_handle);
	if (status != MFX_ERR_NONE) {
		QSV_PRINT_STATUS(status);
		return status;
	}
	// The session becomes the first argument of every allocator call, and so the owner under which
	// the books file its allocations.
	allocator->pthis = *session;
	allocator->Alloc = d3d9 ? qsv_d3d9_alloc : qsv_d3d11_alloc;
	allocator->Lock = d3d9 ? qsv_d3d9_lock : qsv_d3d11_lock;
	allocator->Unlock = d3d9 ? qsv_d3d9_unlock : qsv_d3d11_unlock;
	allocator->GetHDL = d3d9 ? qsv_d3d9_get_hdl : qsv_d3d11_get_hdl;
	allocator->Free = d3d9 ? qsv_d3d9_free : qsv_d3d11_free;
	status = qsv_sdk.SetFrameAllocator(*session, allocator);
	if (status != MFX_ERR_NONE)
		QSV_PRINT_STATUS(status);
	return status;
}

uint32_t qsv_adapter_number(mfxIMPL impl)
{
	// Only the low byte selects the adapter: 0x0305 is read as 5 and gives adapter 1. Values
	// without a case fall back to adapter 0.
	switch (impl & 0xFF) {
	case MFX_IMPL_HARDWARE2:
		return 1;
	case MFX_IMPL_HARDWARE3:
		return 2;
	case MFX_IMPL_HARDWARE4:
		return 3;
	default:
		return 0;
	}
}

// Each pointer is null afterwards, so a repeated call does nothing. Surfaces still in the books
// are not freed here, and lock and unlock refuse them while context is null.
void qsv_release_devices()
{
	release(adapter);
	release(context);
	release(device);
	release(factory);
	qsv_release_d3d9();
}
