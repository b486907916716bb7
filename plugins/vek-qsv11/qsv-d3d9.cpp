/* Surfaces of the older path: our d3d9 layer's host-memory surfaces, made by
 * the DXVA2 video services of the process-wide device. Under the module
 * lock, as the Direct3D 11 side. */

#include "qsv-allocator-books.h"
#include "qsv-d3d11.h"
#include "qsv-mfx.h"
#include "d3d9/device-d3d9.h"

#include <new>

namespace
{

// One frame's record, which owns a reference to its surface. shared_handle is filled for external
// frames and stays 0 for the rest.
struct mem_id_d3d9 {
	d3d9::surface *surface;
	uintptr_t shared_handle;
};

CD3D9Device *device9;
// Holds a reference of its own, apart from the one inside device9.
d3d9::device_manager *manager9;
// Zero means not yet opened, for both handles.
uintptr_t decoder_handle;
uintptr_t processor_handle;
d3d9::video_service *decoder_service;
d3d9::video_service *processor_service;

d3d9::format d3d9_format(mfxU32 fourcc)
{
	switch (fourcc) {
	case MFX_FOURCC_NV12:
		return d3d9::format_nv12;
	case MFX_FOURCC_RGB4:
		return d3d9::format_a8r8g8b8;
	case MFX_FOURCC_YUY2:
		return d3d9::format_yuy2;
	case MFX_FOURCC_P8:
		return d3d9::format_p8;
	case MFX_FOURCC_YV12:
		return d3d9::format_yv12;
	case MFX_FOURCC_P010:
		return d3d9::format_p010;
	case MFX_FOURCC_A2RGB10:
		return d3d9::format_a2r10g10b10;
	case MFX_FOURCC_RGB3:
		return d3d9::format_r8g8b8;
	default:
		return d3d9::format_unknown;
	}
}

/* The service of a request's target kind, opened once per process. */
d3d9::video_service *d3d9_service_for(mfxU16 type, mfxStatus *status)
{
	// A request with both target bits set goes to the decoder service, as that bit is tested first
	// below.
	const bool decoder = type & MFX_MEMTYPE_DXVA2_DECODER_TARGET;
	const bool processor = type & MFX_MEMTYPE_DXVA2_PROCESSOR_TARGET;
	if (!decoder && !processor) {
		*status = MFX_ERR_UNSUPPORTED;
		return nullptr;
	}
	// References, so the handle and service obtained below land in the process-wide variables and
	// later requests find them.
	uintptr_t &handle = decoder ? decoder_handle : processor_handle;
	d3d9::video_service *&service = decoder ? decoder_service : processor_service;
	if (!service) {
		// An open handle is kept when fetching the service fails, so the next attempt does not
		// open another.
		if (!manager9 || (!handle && manager9->open_device_handle(&handle) != d3d9::ok) ||
		    manager9->get_video_service(handle, decoder ? 0 : 1, &service) != d3d9::ok) {
			service = nullptr;
			*status = MFX_ERR_MEMORY_ALLOC;
			return nullptr;
		}
	}
	*status = MFX_ERR_NONE;
	return service;
}

void free_d3d9_surfaces(mfxFrameAllocResponse *response)
{
	if (!response->mids)
		return;
	// All records form one array whose start is mids[0], so they are deleted once through it and
	// not one by one. This relies on at least one frame, which create_d3d9_surfaces ensures by
	// refusing a count of zero.
	auto *records = static_cast<mem_id_d3d9 *>(response->mids[0]);
	for (mfxU16 i = 0; i < response->NumFrameActual; i++)
		if (records[i].surface)
			records[i].surface->release();
	delete[] records;
	delete[] response->mids;
	response->mids = nullptr;
}

mfxStatus create_d3d9_surfaces(mfxHDL owner, mfxFrameAllocRequest *request,
			       mfxFrameAllocResponse *response)
{
	if (!owner) {
		QSV_PRINT_STATUS(MFX_ERR_NULL_PTR);
		return MFX_ERR_NULL_PTR;
	}
	const mfxU16 count = request->NumFrameSuggested;
	if (!count)
		return MFX_ERR_UNKNOWN;
	const d3d9::format format = d3d9_format(request->Info.FourCC);
	if (format == d3d9::format_unknown)
		return MFX_ERR_UNSUPPORTED;
	mfxStatus status;
	d3d9::video_service *service = d3d9_service_for(request->Type, &status);
	if (!service)
		return status;

	auto *records = new (std::nothrow) mem_id_d3d9[count]();
	auto *mids = new (std::nothrow) mfxMemId[count]();
	// Either allocation may have failed alone; deleting the null one has no effect.
	if (!records || !mids) {
		delete[] records;
		delete[] mids;
		return MFX_ERR_MEMORY_ALLOC;
	}
	for (mfxU16 i = 0; i < count; i++)
		mids[i] = &records[i];
	// The response is filled before any surface exists so that free_d3d9_surfaces can clean up
	// after a failure. Records not reached hold null and are skipped there.
	response->mids = mids;
	response->NumFrameActual = count;

	bool made = true;
	// External frames are made one call at a time, each with a shared handle. Others come from a
	// single call that takes back buffers and makes one surface more, hence count - 1: five frames
	// pass 4.
	if (request->Type & MFX_MEMTYPE_EXTERNAL_FRAME) {
		for (mfxU16 i = 0; i < count && made; i++) {
			d3d9::surface *surface = nullptr;
			made = service->create_surface(request->Info.Width, request->Info.Height, 0,
						       format, &surface, true) == d3d9::ok;
			if (made) {
				records[i].surface = surface;
				records[i].shared_handle = surface->shared_handle;
			}
		}
	} else {
		std::vector<d3d9::surface *> surfaces(count);
		made =
		    service->create_surface(request->Info.Width, request->Info.Height, count - 1u,
					    format, surfaces.data(), false) == d3d9::ok;
		for (mfxU16 i = 0; made && i < count; i++)
			records[i].surface = surfaces[i];
	}
	if (!made) {
		free_d3d9_surfaces(response);
		response->NumFrameActual = 0;
		return MFX_ERR_MEMORY_ALLOC;
	}
	return MFX_ERR_NONE;
}

qsv_allocator_books<mfxStatus (*)(mfxHDL, mfxFrameAllocRequest *, mfxFrameAllocResponse *),
		    void (*)(mfxFrameAllocResponse *)>
    d3d9_books;

} // namespace

mfxStatus qsv_d3d9_alloc(mfxHDL owner, mfxFrameAllocRequest *request,
			 mfxFrameAllocResponse *response)
{
	return d3d9_books.alloc(owner, request, response, create_d3d9_surfaces);
}

mfxStatus qsv_d3d9_lock(mfxHDL, mfxMemId memory, mfxFrameData *data)
{
	auto *mid = static_cast<mem_id_d3d9 *>(memory);
	if (!mid || !data)
		return MFX_ERR_NULL_PTR;
	if (!mid->surface)
		return MFX_ERR_INVALID_HANDLE;
	const d3d9::surface_desc desc = mid->surface->desc();
	// The format is checked before the lock, so a refusal never leaves the surface locked. It also
	// means the default case of the second switch sees only a8r8g8b8 and a2r10g10b10.
	switch (desc.fmt) {
	case d3d9::format_nv12:
	case d3d9::format_yv12:
	case d3d9::format_yuy2:
	case d3d9::format_p010:
	case d3d9::format_r8g8b8:
	case d3d9::format_a8r8g8b8:
	case d3d9::format_a2r10g10b10:
	case d3d9::format_p8:
		break;
	default:
		return MFX_ERR_LOCK_MEMORY;
	}
	d3d9::locked_rect rect = {};
	// A surface that is already locked fails here, so each lock must be paired with
	// qsv_d3d9_unlock.
	if (mid->surface->lock(&rect, 0x800) != d3d9::ok)
		return MFX_ERR_LOCK_MEMORY;
	auto *b = static_cast<mfxU8 *>(rect.bits);
	const size_t plane = static_cast<size_t>(rect.pitch) * desc.height;
	switch (desc.fmt) {
	case d3d9::format_nv12:
	case d3d9::format_p010:
		data->Y = b;
		data->UV = b + plane;
		data->V = data->UV + 1;
		// Pitch carries only the low 16 bits, and for P010 the rest goes here: a pitch of 70000 is
		// stored as 1 high and 4464 low.
		if (desc.fmt == d3d9::format_p010)
			data->PitchHigh = static_cast<mfxU16>(rect.pitch >> 16);
		break;
	case d3d9::format_yv12:
		data->Y = b;
		// V lies before U in this format, each a quarter of the luma plane. At pitch 1920 and
		// height 1080, V starts at byte 2073600 and U at 2592000.
		data->V = b + plane;
		data->U = data->V + plane / 4;
		break;
	case d3d9::format_yuy2:
		data->Y = b;
		data->U = b + 1;
		data->V = b + 3;
		break;
	case d3d9::format_r8g8b8:
		data->B = b;
		data->G = b + 1;
		data->R = b + 2;
		break;
	case d3d9::format_p8:
		data->Y = b;
		data->U = nullptr;
		data->V = nullptr;
		break;
	default:
		data->B = b;
		data->G = b + 1;
		data->R = b + 2;
		data->A = b + 3;
		break;
	}
	data->Pitch = static_cast<mfxU16>(rect.pitch & 0xFFFF);
	return MFX_ERR_NONE;
}

mfxStatus qsv_d3d9_unlock(mfxHDL, mfxMemId memory, mfxFrameData *data)
{
	auto *mid = static_cast<mem_id_d3d9 *>(memory);
	if (!mid)
		return MFX_ERR_NULL_PTR;
	if (!mid->surface)
		return MFX_ERR_INVALID_HANDLE;
	mid->surface->unlock();
	if (data) {
		data->Pitch = 0;
		data->Y = data->U = data->V = nullptr;
	}
	return MFX_ERR_NONE;
}

// Writes a single pointer, not a pair as on the Direct3D 11 side. The surface is borrowed, and
// CD3D9Device::render_surface casts it back to the layer's type.
mfxStatus qsv_d3d9_get_hdl(mfxHDL, mfxMemId memory, mfxHDL *handle)
{
	auto *mid = static_cast<mem_id_d3d9 *>(memory);
	if (!mid || !handle)
		return MFX_ERR_NULL_PTR;
	*handle = mid->surface;
	return MFX_ERR_NONE;
}

mfxStatus qsv_d3d9_free(mfxHDL owner, mfxFrameAllocResponse *response)
{
	return d3d9_books.free(owner, response, free_d3d9_surfaces);
}

mfxStatus qsv_create_d3d9_device(mfxSession session, mfxHDL *handle)
{
	mfxIMPL impl = 0;
	qsv_sdk.QueryIMPL(session, &impl);
	const uint32_t adapter = qsv_adapter_number(impl);
	// manager9 has its own reference, so the earlier manager survives this delete and remains in
	// place if the new set-up fails.
	delete device9;
	device9 = new CD3D9Device();
	// Zero views are enough because this device serves to make surfaces; its render_surface would
	// refuse to draw.
	const mfxStatus status = device9->init_device(d3d9::window_from_point(0, 0), 0, adapter);
	if (status != MFX_ERR_NONE)
		return status;
	mfxHDL manager = nullptr;
	device9->get_handle(MFX_HANDLE_D3D9_DEVICE_MANAGER, &manager);
	auto *next = static_cast<d3d9::device_manager *>(manager);
	// The added reference keeps the manager alive independently of device9. The pointer returned
	// in *handle has none of its own and relies on these two.
	if (next)
		next->add_ref();
	if (manager9)
		manager9->release();
	manager9 = next;
	*handle = manager;
	return MFX_ERR_NONE;
}

void qsv_release_d3d9()
{
	delete device9;
	device9 = nullptr;
	if (manager9) {
		// The handles belong to the manager, so they are closed before its reference is dropped.
		if (decoder_handle)
			manager9->close_device_handle(decoder_handle);
		if (processor_handle)
			manager9->close_device_handle(processor_handle);
		manager9->release();
	}
	manager9 = nullptr;
	decoder_handle = processor_handle = 0;
	if (decoder_service)
		decoder_service->release();
	if (processor_service)
		processor_service->release();
	// Null services and zero handles make d3d9_service_for open everything again on the next
	// manager.
	decoder_service = processor_service = nullptr;
}
