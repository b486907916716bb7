#pragma once

/* The SDK calls the module makes, bound by name from the dispatcher library
 * at load. The library's name is a build setting: the program's build names
 * the system dispatcher, the tests' build their own runtime's file. */

#include <mfx/mfxvideo.h>

struct qsv_mfx {
	mfxStatus (*Init)(mfxIMPL impl, mfxVersion *ver, mfxSession *session);
	mfxStatus (*Close)(mfxSession session);
	mfxStatus (*QueryIMPL)(mfxSession session, mfxIMPL *impl);
	mfxStatus (*QueryVersion)(mfxSession session, mfxVersion *version);
	mfxStatus (*SyncOperation)(mfxSession session, mfxSyncPoint syncp, mfxU32 wait);
	mfxStatus (*SetHandle)(mfxSession session, mfxHandleType type, mfxHDL hdl);
	mfxStatus (*SetFrameAllocator)(mfxSession session, mfxFrameAllocator *allocator);
	mfxStatus (*EncodeQuery)(mfxSession session, mfxVideoParam *in, mfxVideoParam *out);
	mfxStatus (*EncodeQueryIOSurf)(mfxSession session, mfxVideoParam *par,
				       mfxFrameAllocRequest *request);
	mfxStatus (*EncodeInit)(mfxSession session, mfxVideoParam *par);
	mfxStatus (*EncodeGetVideoParam)(mfxSession session, mfxVideoParam *par);
	mfxStatus (*EncodeFrameAsync)(mfxSession session, mfxEncodeCtrl *ctrl,
				      mfxFrameSurface1 *surface, mfxBitstream *bs,
				      mfxSyncPoint *syncp);
	mfxStatus (*EncodeClose)(mfxSession session);
};

/* Filled by qsv_mfx_bind; all null until then. Read under the module lock
 * or after load. */
extern qsv_mfx qsv_sdk;

/* Opens the dispatcher and binds every call: false, with nothing bound, when
 * the library or any one call is missing. The library stays loaded for the
 * process. Load thread. */
bool qsv_mfx_bind(const char *library);
