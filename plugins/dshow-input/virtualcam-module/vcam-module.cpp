/* The module's entry points: the class factory of the camera filter, the
 * unload test, and registration in the capture runtime's key store (the
 * class key and the filter mapper's entry among video input devices).
 * Nothing in the program registers the module; an installer or the user
 * runs the registration entry points. Any thread may call them. */

#include "vcam-filter.hpp"
#include "vcam-module.h"

#include <cg-object.hpp>

#include <atomic>
#include <climits>
#include <cwchar>
#include <cstdlib>
#include <dlfcn.h>
#include <new>

#define VCAM_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

// Counts filters with a running thread and server locks alike; DllCanUnloadNow allows unloading
// only at zero.
std::atomic<long> objectCount{0};

const wchar_t CameraName[] = L"VEK Virtual Camera";

class VCamFactory final : public CgObject<IClassFactory>
{
      public:
	explicit VCamFactory(REFCLSID clsid) : clsid(clsid) {}

	// IUnknown and IClassFactory both lead to the same pointer. For any other interface the output
	// is cleared, so the caller never sees a stale one.
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IClassFactory>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IClassFactory>(riid, IID_IClassFactory, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}

	HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		*object = nullptr;
		// Aggregation is not supported, so an outer object is refused.
		if (outer || clsid != CLSID_VirtualCam)
			return E_NOINTERFACE;
		// The smart pointer holds the first reference while QueryInterface takes the client's own.
		// If that interface is refused, or the thread did not start, the filter goes away on
		// return.
		CgPtr<VCamFilter> filter(new (std::nothrow) VCamFilter);
		if (!filter)
			return E_OUTOFMEMORY;
		if (!filter->Ok())
			return E_FAIL;
		return filter->QueryInterface(riid, object);
	}

	// A lock keeps the module loaded with no filter alive. Each lock needs its matching unlock, or
	// the count never gets back to zero.
	HRESULT LockServer(BOOL lock) override
	{
		if (lock)
			vcam_module_add_object();
		else
			vcam_module_remove_object();
		return S_OK;
	}

      private:
	const CLSID clsid;
};

/* "CLSID\{A3FCE0F5-...}", upper-case and braced */
std::wstring classKey()
{
	const GUID &g = CLSID_VirtualCam;
	wchar_t key[64];
	// The key takes 44 characters, 6 for the prefix and 38 for the braced id, and fits the 64 with
	// its terminator.
	swprintf(key, 64, L"CLSID\\{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
		 g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
		 g.Data4[5], g.Data4[6], g.Data4[7]);
	return key;
}

// A null `value` writes the key's default value. The size is in bytes and includes the terminator:
// "Both" is 5 characters, 20 bytes where wchar_t has 4.
LONG setText(const std::wstring &key, const wchar_t *value, const std::wstring &text)
{
	return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), value, REG_SZ, text.c_str(),
			       (DWORD)((text.size() + 1) * sizeof(wchar_t)));
}

// Writes the camera's name to the class key and the module's path below it, where the runtime
// looks for the file to load. A failure midway can leave the first key behind; DllRegisterServer
// then removes it.
bool registerClass()
{
	const std::string path = vcam_module_path();
	if (path.empty())
		return false;
	const std::wstring wide(path.begin(), path.end());
	const std::wstring key = classKey();
	if (setText(key, nullptr, CameraName) != ERROR_SUCCESS)
		return false;
	if (setText(key + L"\\InprocServer32", nullptr, wide) != ERROR_SUCCESS)
		return false;
	setText(key + L"\\InprocServer32", L"ThreadingModel", L"Both");
	return true;
}

bool unregisterClass()
{
	if (vcam_module_path().empty())
		return false;
	// Deletes the whole tree, so the InprocServer32 key goes with its parent.
	return RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey().c_str()) == ERROR_SUCCESS;
}

// Adds the camera to the video input category or takes it out. The caller must have initialised
// COM on this thread; the mapper is released before returning, so the caller can uninitialise
// right afterwards.
bool mapFilter(bool install)
{
	CgPtr<IFilterMapper2> mapper;
	if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
				    IID_IFilterMapper2, (void **)mapper.out())))
		return false;
	if (!install)
		return SUCCEEDED(mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr,
							  CLSID_VirtualCam));
	/* the runtime keeps no pin description: none is passed */
	IMoniker *moniker = nullptr;
	const HRESULT hr =
	    mapper->RegisterFilter(CLSID_VirtualCam, CameraName, &moniker,
				   &CLSID_VideoInputDeviceCategory, nullptr, nullptr);
	// The mapper hands back a moniker that is not needed here, but its reference has to be given
	// up.
	if (moniker)
		moniker->Release();
	return SUCCEEDED(hr);
}

} // namespace

std::string vcam_module_path()
{
	// Looks up the address of a function in this module, which yields the module's own file and
	// not the host program's. realpath then makes the path absolute.
	Dl_info info{};
	if (!dladdr(reinterpret_cast<void *>(&vcam_module_path), &info) || !info.dli_fname)
		return {};
	char resolved[PATH_MAX];
	if (!realpath(info.dli_fname, resolved))
		return {};
	return resolved;
}

std::string vcam_module_directory()
{
	const std::string path = vcam_module_path();
	// For "/opt/cam/module.so" this gives "/opt/cam"; FrameLoop looks there for the placeholder
	// picture.
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void vcam_module_add_object()
{
	++objectCount;
}

void vcam_module_remove_object()
{
	--objectCount;
}

// No QueryInterface is needed: both accepted interfaces are served by the IClassFactory pointer.
VCAM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void **object)
{
	if (!object)
		return E_POINTER;
	*object = nullptr;
	if (riid != IID_IUnknown && riid != IID_IClassFactory)
		return E_NOINTERFACE;
	if (clsid != CLSID_VirtualCam)
		return E_INVALIDARG;
	auto *factory = new (std::nothrow) VCamFactory(clsid);
	if (!factory)
		return E_OUTOFMEMORY;
	*object = static_cast<IClassFactory *>(factory);
	return S_OK;
}

VCAM_EXPORT HRESULT DllCanUnloadNow()
{
	return objectCount.load() == 0 ? S_OK : S_FALSE;
}

// The class comes first and the mapper entry second. If either step fails, what was written is
// taken back, so a failed registration does not leave half an entry.
VCAM_EXPORT HRESULT DllRegisterServer()
{
	if (!registerClass()) {
		unregisterClass();
		return E_FAIL;
	}
	CoInitialize(nullptr);
	if (mapFilter(true)) {
		CoUninitialize();
		return S_OK;
	}
	mapFilter(false);
	unregisterClass();
	CoUninitialize();
	return E_FAIL;
}

// Reports success whatever the two removals return, so unregistering a module that was not
// registered is no error.
VCAM_EXPORT HRESULT DllUnregisterServer()
{
	CoInitialize(nullptr);
	mapFilter(false);
	unregisterClass();
	CoUninitialize();
	return S_OK;
}

VCAM_EXPORT HRESULT DllInstall(BOOL install, const wchar_t *)
{
	return install ? DllRegisterServer() : DllUnregisterServer();
}
