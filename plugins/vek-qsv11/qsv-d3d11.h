#pragma once

/* The Direct3D side of the sessions: the shared device, the surface
 * allocator the SDK asks for surfaces, the copy of the core's shared
 * textures, and the session set-up that wires device and allocator into an
 * SDK session. Process-wide objects, touched only under the module lock. */

#include "qsv-session.h"

#include <mfx/mfxvideo.h>

#include <cstdint>

/* MFXInit, then device (created into *device when it holds null) and
 * allocator. On failure the status is printed and returned; the SDK session
 * stays open for the caller to close. */
/* All exported by the tests' build (QSV_SEAM), which calls them directly. */
QSV_SEAM mfxStatus qsv_initialize_session(mfxIMPL impl, mfxVersion version, mfxSession *session,
					  mfxFrameAllocator *allocator, mfxHDL *device, bool d3d9);

/* Copies the shared NV12 texture `handle` into the surface of `mid`, under
 * the texture's keyed mutex: acquired with lock_key, released with the value
 * *next_key holds. -6 with the mutex untouched when the handle does not
 * open; MFX_ERR_LOCK_MEMORY with *next_key set to lock_key when the mutex
 * was not handed over within a few frame times. */
QSV_SEAM mfxStatus qsv_copy_shared_texture(mfxHDL owner, mfxMemId mid, uint32_t handle,
					   uint64_t lock_key, uint64_t *next_key);

/* The Direct3D 9 allocator's operations on our d3d9 layer. */
QSV_SEAM mfxStatus qsv_d3d9_alloc(mfxHDL owner, mfxFrameAllocRequest *request,
				  mfxFrameAllocResponse *response);
QSV_SEAM mfxStatus qsv_d3d9_lock(mfxHDL owner, mfxMemId mid, mfxFrameData *data);
QSV_SEAM mfxStatus qsv_d3d9_unlock(mfxHDL owner, mfxMemId mid, mfxFrameData *data);
QSV_SEAM mfxStatus qsv_d3d9_get_hdl(mfxHDL owner, mfxMemId mid, mfxHDL *handle);
QSV_SEAM mfxStatus qsv_d3d9_free(mfxHDL owner, mfxFrameAllocResponse *response);
/* The Direct3D 9 device of the adapter the session's implementation names;
 * its device manager is the handle. */
mfxStatus qsv_create_d3d9_device(mfxSession session, mfxHDL *handle);
void qsv_release_d3d9();
/* Adapter of an implementation: 2, 5, 6, 7 in the low byte give 0 to 3. */
uint32_t qsv_adapter_number(mfxIMPL impl);

/* Releases the device objects of both kinds; the next set-up creates them
 * afresh. */
QSV_SEAM void qsv_release_devices();

/* The allocator's operations, also called by the sessions themselves. */
QSV_SEAM mfxStatus qsv_d3d11_alloc(mfxHDL owner, mfxFrameAllocRequest *request,
				   mfxFrameAllocResponse *response);
QSV_SEAM mfxStatus qsv_d3d11_lock(mfxHDL owner, mfxMemId mid, mfxFrameData *data);
QSV_SEAM mfxStatus qsv_d3d11_unlock(mfxHDL owner, mfxMemId mid, mfxFrameData *data);
QSV_SEAM mfxStatus qsv_d3d11_get_hdl(mfxHDL owner, mfxMemId mid, mfxHDL *handle);
QSV_SEAM mfxStatus qsv_d3d11_free(mfxHDL owner, mfxFrameAllocResponse *response);
