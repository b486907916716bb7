/*
 * Looks up the encoder SDK's entry points by name with dlopen and dlsym, gathers them in a local
 * table and publishes that table in one assignment once the whole set is found.
 */
#include "qsv-mfx.h"

#include <util/base.h>

#include <dlfcn.h>

qsv_mfx qsv_sdk = {};

namespace
{

template <typename T> bool bind_call(void *lib, const char *name, T &slot)
{
	slot = reinterpret_cast<T>(dlsym(lib, name));
	if (!slot)
		blog(LOG_INFO, "[qsv] %s is missing from the SDK library", name);
	return slot != nullptr;
}

} // namespace

bool qsv_mfx_bind(const char *library)
{
	void *lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
	if (!lib) {
		blog(LOG_INFO, "[qsv] SDK library %s not loaded: %s", library, dlerror());
		return false;
	}
	// Bound into a local first, so a failed lookup leaves qsv_sdk as it was.
	qsv_mfx calls = {};
	bool all = bind_call(lib, "MFXInit", calls.Init);
	// &= rather than && keeps the lookups going after a miss, so one run logs every absent symbol.
	all &= bind_call(lib, "MFXClose", calls.Close);
	all &= bind_call(lib, "MFXQueryIMPL", calls.QueryIMPL);
	all &= bind_call(lib, "MFXQueryVersion", calls.QueryVersion);
	all &= bind_call(lib, "MFXVideoCORE_SyncOperation", calls.SyncOperation);
	all &= bind_call(lib, "MFXVideoCORE_SetHandle", calls.SetHandle);
	all &= bind_call(lib, "MFXVideoCORE_SetFrameAllocator", calls.SetFrameAllocator);
	all &= bind_call(lib, "MFXVideoENCODE_Query", calls.EncodeQuery);
	all &= bind_call(lib, "MFXVideoENCODE_QueryIOSurf", calls.EncodeQueryIOSurf);
	all &= bind_call(lib, "MFXVideoENCODE_Init", calls.EncodeInit);
	all &= bind_call(lib, "MFXVideoENCODE_GetVideoParam", calls.EncodeGetVideoParam);
	all &= bind_call(lib, "MFXVideoENCODE_EncodeFrameAsync", calls.EncodeFrameAsync);
	all &= bind_call(lib, "MFXVideoENCODE_Close", calls.EncodeClose);
	if (!all)
		return false;
	qsv_sdk = calls;
	return true;
}
