/* Task memory, strings, the process's class table and the runtime's error
 * texts. */

#include "cg-keystore.hpp"
#include "cg-object.hpp"
#include "cg-text.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <mutex>
#include <vector>

extern "C" {

// A zero size still asks for one byte, since malloc(0) may return null and a caller would take
// that for running out of memory.
void *CoTaskMemAlloc(size_t size)
{
	return malloc(size ? size : 1);
}

void CoTaskMemFree(void *block)
{
	free(block);
}

// The copy is a plain malloc block with no length stored in front, so its length can only be found
// by the terminator. Null gives null, which is also the answer when memory runs out.
BSTR SysAllocString(const wchar_t *text)
{
	if (!text)
		return nullptr;
	const size_t len = wcslen(text);
	// One extra element for the terminator: L"abc" needs room for 4 wchar_t.
	auto *copy = static_cast<wchar_t *>(malloc((len + 1) * sizeof(wchar_t)));
	if (copy)
		wmemcpy(copy, text, len + 1);
	return copy;
}

void SysFreeString(BSTR text)
{
	free(text);
}

void VariantInit(VARIANT *value)
{
	if (value) {
		value->vt = VT_EMPTY;
		value->bstrVal = nullptr;
	}
}

// Only a VT_BSTR payload is freed here. Resetting to VT_EMPTY afterwards makes a second call
// harmless, as no freed string is left behind.
HRESULT VariantClear(VARIANT *value)
{
	if (!value)
		return E_POINTER;
	if (value->vt == VT_BSTR)
		SysFreeString(value->bstrVal);
	VariantInit(value);
	return S_OK;
}

HRESULT CoInitialize(void *)
{
	return S_OK;
}

void CoUninitialize(void) {}

} // extern "C"

namespace
{

struct ClassEntry {
	CLSID clsid;
	IClassFactory *factory; /* one reference of the table's */
	DWORD cookie;
};

/* Guards classes and nextCookie. */
std::mutex classMutex;
std::vector<ClassEntry> classes;
// Counting starts at 1, so a zero-initialised cookie doesn't match the first registration.
DWORD nextCookie = 1;

// The reference is taken under the lock, so a revoke on another thread can drop the table's own
// while the caller still uses the factory. If a class is registered twice, the earlier entry
// answers until it is revoked.
CgPtr<IClassFactory> findFactory(REFCLSID clsid)
{
	std::lock_guard lock(classMutex);
	for (auto &entry : classes) {
		if (entry.clsid == clsid) {
			CgPtr<IClassFactory> factory;
			factory.share(entry.factory);
			return factory;
		}
	}
	return {};
}

typedef HRESULT (*GetClassObjectProc)(REFCLSID clsid, REFIID riid, void **object);

/* Loaded class modules stay loaded: objects they made may live anywhere.
 * Guards loadedModules. */
std::mutex moduleMutex;
std::vector<std::pair<std::string, void *>> loadedModules;

/* The factory of a class registered in the key store: its InprocServer32
 * module (an absolute path) loaded and asked with DllGetClassObject. */
HRESULT storedFactory(REFCLSID clsid, IClassFactory **factory)
{
	const std::wstring key = L"CLSID\\" + CgGuidString(clsid) + L"\\InprocServer32";
	wchar_t path[4096];
	// One wchar_t is held back so that the terminator written below always fits, even after a
	// value that fills the rest.
	DWORD size = sizeof(path) - sizeof(wchar_t);
	DWORD type = 0;
	if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_ANY, &type, path, &size) !=
		ERROR_SUCCESS ||
	    type != REG_SZ)
		return REGDB_E_CLASSNOTREG;
	// The size comes back in bytes and is divided into an index. The stored text need not carry
	// its own terminator.
	path[size / sizeof(wchar_t)] = 0;
	const std::string file = CgNarrow(path);
	// A bare name would make dlopen search the library directories, so only a path from the root
	// is accepted.
	if (file.empty() || file[0] != '/')
		return REGDB_E_CLASSNOTREG;

	void *module = nullptr;
	{
		// Held across dlopen as well, so two threads asking for the same file can't both add it to
		// the list.
		std::lock_guard lock(moduleMutex);
		for (auto &loaded : loadedModules)
			if (loaded.first == file)
				module = loaded.second;
		if (!module) {
			// RTLD_NOW makes unresolved symbols fail here instead of at a later call. RTLD_LOCAL
			// keeps one module's symbols from satisfying another's.
			module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
			if (!module)
				return CLASS_E_CLASSNOTAVAILABLE;
			loadedModules.emplace_back(file, module);
		}
	}
	auto getClassObject =
	    reinterpret_cast<GetClassObjectProc>(dlsym(module, "DllGetClassObject"));
	if (!getClassObject)
		return CLASS_E_CLASSNOTAVAILABLE;
	return getClassObject(clsid, IID_IClassFactory, (void **)factory);
}

} // namespace

// Makers of the built-in classes, which CoCreateInstance tries before any registered factory.
HRESULT CgCreateSystemDeviceEnum(REFIID riid, void **object);
HRESULT CgCreateFilterGraph(REFIID riid, void **object);
HRESULT CgCreateCaptureGraphBuilder(REFIID riid, void **object);
HRESULT CgCreateFilterMapper(REFIID riid, void **object);
HRESULT CgCreateMemoryAllocator(REFIID riid, void **object);
HRESULT CgCreatePulseRenderer(REFIID riid, void **object);
HRESULT CgCreateDemultiplexer(REFIID riid, void **object);

extern "C" {

// Looks among the built-in classes first, then the factories registered in this process, then the
// key store. A registration for a built-in class is therefore never reached. The context argument
// is ignored.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD, REFIID riid, void **object)
{
	if (!object)
		return E_POINTER;
	*object = nullptr;
	if (outer)
		return CLASS_E_NOAGGREGATION;
	if (clsid == CLSID_SystemDeviceEnum)
		return CgCreateSystemDeviceEnum(riid, object);
	if (clsid == CLSID_FilterGraph)
		return CgCreateFilterGraph(riid, object);
	if (clsid == CLSID_CaptureGraphBuilder2)
		return CgCreateCaptureGraphBuilder(riid, object);
	if (clsid == CLSID_FilterMapper2)
		return CgCreateFilterMapper(riid, object);
	if (clsid == CLSID_MemoryAllocator)
		return CgCreateMemoryAllocator(riid, object);
	if (clsid == CLSID_MPEG2Demultiplexer)
		return CgCreateDemultiplexer(riid, object);
	/* both renderer kinds play on the sound server's default sink */
	if (clsid == CLSID_AudioRender || clsid == CLSID_DSoundRender)
		return CgCreatePulseRenderer(riid, object);
	// A factory from the key store isn't added to the class table: the next creation asks its
	// module again, which by then is already loaded.
	CgPtr<IClassFactory> factory = findFactory(clsid);
	if (!factory) {
		const HRESULT hr = storedFactory(clsid, factory.out());
		if (FAILED(hr))
			return hr;
		// A module may report success and still hand back nothing.
		if (!factory)
			return CLASS_E_CLASSNOTAVAILABLE;
	}
	return factory->CreateInstance(nullptr, riid, object);
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *unknown, DWORD, DWORD, DWORD *cookie)
{
	if (!unknown || !cookie)
		return E_POINTER;
	// The reference QueryInterface gives becomes the table's and is released by
	// CoRevokeClassObject.
	IClassFactory *factory = nullptr;
	HRESULT hr = unknown->QueryInterface(IID_IClassFactory, (void **)&factory);
	if (FAILED(hr))
		return hr;
	// Taken only after QueryInterface, so the caller's object never runs under the lock.
	std::lock_guard lock(classMutex);
	*cookie = nextCookie++;
	classes.push_back({clsid, factory, *cookie});
	return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
	IClassFactory *factory = nullptr;
	{
		std::lock_guard lock(classMutex);
		for (auto it = classes.begin(); it != classes.end(); ++it) {
			if (it->cookie == cookie) {
				factory = it->factory;
				classes.erase(it);
				break;
			}
		}
	}
	if (!factory)
		return E_INVALIDARG;
	// Released outside the lock: this may be the last reference, and a destructor that came back
	// to the class table would block on the mutex.
	factory->Release();
	return S_OK;
}

// Packs the errno into the low 16 bits, where CgErrorText finds it again: ENOENT, 2, becomes
// 0x80070002. Zero also gives a failure code, so call this only after an error.
HRESULT CgHResultFromErrno(int error)
{
	if (error == EBUSY)
		return E_DEVICE_IN_USE;
	return (HRESULT)(0x80070000u | ((uint32_t)error & 0xFFFFu));
}

bool CgErrorText(HRESULT hr, wchar_t *text, size_t size)
{
	static const struct {
		HRESULT hr;
		const wchar_t *text;
	} table[] = {
	    {S_OK, L"The operation completed successfully.\n"},
	    {S_FALSE, L"The operation completed with a false or empty result.\n"},
	    {E_NOTIMPL, L"Not implemented\n"},
	    {E_NOINTERFACE, L"No such interface supported\n"},
	    {E_POINTER, L"Invalid pointer\n"},
	    {E_ABORT, L"Operation aborted\n"},
	    {E_FAIL, L"Unspecified error\n"},
	    {E_UNEXPECTED, L"Catastrophic failure\n"},
	    {E_OUTOFMEMORY, L"Not enough memory resources are available to complete this "
			    L"operation.\n"},
	    {E_INVALIDARG, L"The parameter is incorrect.\n"},
	    {E_DEVICE_IN_USE, L"The device is in use by another application.\n"},
	    {CLASS_E_NOAGGREGATION, L"Class does not support aggregation\n"},
	    {CLASS_E_CLASSNOTAVAILABLE, L"ClassFactory cannot supply requested class\n"},
	    {REGDB_E_CLASSNOTREG, L"Class not registered\n"},
	    {VFW_E_ALREADY_CONNECTED, L"The operation cannot be performed because the pins "
				      L"are already connected.\n"},
	    {VFW_E_NO_ACCEPTABLE_TYPES, L"No combination of intermediate filters could be "
					L"found to make the connection.\n"},
	    {VFW_E_NOT_CONNECTED, L"The operation cannot be performed because the pins are "
				  L"not connected.\n"},
	    {VFW_E_NOT_STOPPED, L"The operation cannot be performed because the filter is "
				L"not stopped.\n"},
	    {VFW_E_TYPE_NOT_ACCEPTED, L"This media type is not accepted.\n"},
	};
	if (!text || size == 0)
		return false;
	// From here on, a false return leaves an empty string.
	text[0] = 0;
	const wchar_t *found = nullptr;
	wchar_t errnoText[512];
	for (auto &entry : table)
		if (entry.hr == hr)
			found = entry.text;
	// The table goes first; only codes it lacks are read as an errno. 0x80070005 gives 5, which is
	// EIO on Linux.
	if (!found && ((uint32_t)hr & 0xFFFF0000u) == 0x80070000u) {
		char buf[256];
		// This strerror_r returns the message's address, which need not be buf, so the returned
		// pointer is the one to print.
		const char *message = strerror_r((int)((uint32_t)hr & 0xFFFFu), buf, sizeof(buf));
		swprintf(errnoText, 512, L"%s\n", message);
		found = errnoText;
	}
	if (!found)
		return false;
	wcsncpy(text, found, size - 1);
	// wcsncpy writes no terminator when the text fills the space, so a long message is cut and
	// ended here.
	text[size - 1] = 0;
	return true;
}

} // extern "C"
