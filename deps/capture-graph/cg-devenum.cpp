/* The system device enumerator: each category's devices come from the
 * providers added for it, listed afresh for every class enumerator. */

#include "cg-keystore.hpp"
#include "cg-list.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// A source of devices for one category. The param is passed back at each call and isn't freed when
// the provider is removed, so it stays the adder's.
struct Provider {
	CLSID category;
	CgDeviceProvider provider;
	void *param;
	DWORD cookie;
};

/* Providers are added from static initialisers of other files too: the
 * table is made on first use. Its mutex guards the list and the next cookie;
 * providers are called without it, so one may enumerate another category. */
struct ProviderTable {
	std::mutex mutex;
	std::vector<Provider> providers;
	DWORD nextCookie = 1;
};

// C++ initialises a local static once even if several threads arrive together.
ProviderTable &providerTable()
{
	static ProviderTable table;
	return table;
}

using MonikerList = CgHeldList<IEnumMoniker, IID_IEnumMoniker, IMoniker>;

// The callback given to providers. Its list must be the one CreateClassEnumerator passed along, as
// the cast isn't checked. Null is skipped, so a provider needn't test what it made.
void addToList(void *list, IMoniker *moniker)
{
	if (moniker)
		static_cast<MonikerList *>(list)->take(moniker);
}

/* A text value of the key store, or empty. */
std::wstring storedText(const std::wstring &key, const wchar_t *value)
{
	wchar_t text[1024];
	// Leaves room for the terminator added below. A value that can't be read into the buffer
	// counts as empty, and addStoredFilters then passes over its entry.
	DWORD size = sizeof(text) - sizeof(wchar_t);
	DWORD type = 0;
	if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_ANY, &type, text, &size) !=
		ERROR_SUCCESS ||
	    type != REG_SZ)
		return {};
	text[size / sizeof(wchar_t)] = 0;
	return text;
}

// Runs when a moniker is bound, not when it is listed, so enumerating a category doesn't load the
// modules of its filters.
HRESULT bindStoredFilter(void *param, IBaseFilter **filter)
{
	return CoCreateInstance(*static_cast<GUID *>(param), nullptr, CLSCTX_INPROC_SERVER,
				IID_IBaseFilter, (void **)filter);
}

// Counterpart of the new GUID in addStoredFilters; the moniker's destructor calls it.
void freeStoredFilter(void *param)
{
	delete static_cast<GUID *>(param);
}

/* Filters registered in the category with the filter mapper. */
void addStoredFilters(REFCLSID category, MonikerList &list)
{
	const std::wstring instances = L"CLSID\\" + CgGuidString(category) + L"\\Instance";
	wchar_t name[256];
	for (DWORD i = 0;
	     CgRegEnumSubKey(HKEY_CLASSES_ROOT, instances.c_str(), i, name, 256) == ERROR_SUCCESS;
	     i++) {
		const std::wstring key = instances + L"\\" + name;
		const std::wstring friendly = storedText(key, L"FriendlyName");
		GUID clsid;
		// An entry needs both a name and a readable class id. Skipping one still advances the
		// index, so a broken entry doesn't end the listing.
		if (friendly.empty() || !CgParseGuid(storedText(key, L"CLSID"), clsid))
			continue;
		// Only borrows the text of friendly, which is enough because CgCreateDeviceMoniker copies
		// it before returning.
		CgDeviceValue value{L"FriendlyName", friendly.c_str(), 0};
		// The moniker owns the new GUID from here and frees it through freeStoredFilter.
		list.take(CgCreateDeviceMoniker(&value, 1, bindStoredFilter, new GUID(clsid),
						freeStoredFilter));
	}
}

// Writes under the category's Instance key the entries that addStoredFilters reads back, so the
// key layout and value names must stay the same in both.
class FilterMapper : public CgObject<IFilterMapper2>
{
      public:
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IFilterMapper2>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IFilterMapper2>(riid, IID_IFilterMapper2, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT CreateCategory(REFCLSID category, DWORD merit, const wchar_t *description) override
	{
		const std::wstring key = L"CLSID\\" + CgGuidString(category);
		const std::wstring text = description ? description : L"";
		// Sizes are in bytes and include the terminator: a text of 3 characters is stored as 4
		// wchar_t. Merit is written only if the name was.
		LONG r =
		    RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), L"FriendlyName", REG_SZ,
				    text.c_str(), (DWORD)((text.size() + 1) * sizeof(wchar_t)));
		if (r == ERROR_SUCCESS)
			r = RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Merit", REG_DWORD,
					    &merit, sizeof(merit));
		return r == ERROR_SUCCESS ? S_OK : E_FAIL;
	}
	HRESULT UnregisterFilter(const CLSID *category, const wchar_t *instance,
				 REFCLSID filter) override
	{
		if (!category)
			return E_NOTIMPL;
		// Must build the same key as RegisterFilter. A filter registered under an instance name
		// has to be removed with that name; null stands for the filter's own id.
		const std::wstring key = L"CLSID\\" + CgGuidString(*category) + L"\\Instance\\" +
					 (instance ? std::wstring(instance) : CgGuidString(filter));
		return RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()) == ERROR_SUCCESS ? S_OK
										       : E_FAIL;
	}
	HRESULT RegisterFilter(REFCLSID filter, const wchar_t *name, IMoniker **moniker,
			       const CLSID *category, const wchar_t *instance,
			       const void *) override
	{
		if (!name || !category)
			return E_INVALIDARG;
		// No moniker is made for the registration; the caller's pointer is just cleared.
		if (moniker)
			*moniker = nullptr;
		// Registering the same instance in the same category again overwrites the earlier values.
		const std::wstring key = L"CLSID\\" + CgGuidString(*category) + L"\\Instance\\" +
					 (instance ? std::wstring(instance) : CgGuidString(filter));
		const std::wstring clsid = CgGuidString(filter);
		const std::wstring text = name;
		LONG r =
		    RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), L"FriendlyName", REG_SZ,
				    text.c_str(), (DWORD)((text.size() + 1) * sizeof(wchar_t)));
		// The class id goes in second. If writing it fails for a new entry, the name left behind
		// is ignored by addStoredFilters.
		if (r == ERROR_SUCCESS)
			r = RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), L"CLSID", REG_SZ,
					    clsid.c_str(),
					    (DWORD)((clsid.size() + 1) * sizeof(wchar_t)));
		return r == ERROR_SUCCESS ? S_OK : E_FAIL;
	}
	HRESULT EnumMatchingFilters(void **, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID *,
				    const void *, const GUID *, BOOL, BOOL, DWORD, const GUID *,
				    const void *, const GUID *) override
	{
		return E_NOTIMPL;
	}
};

class DeviceEnum : public CgObject<ICreateDevEnum>
{
      public:
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<ICreateDevEnum>(riid, IID_IUnknown, this, object) ||
		    CgOffer<ICreateDevEnum>(riid, IID_ICreateDevEnum, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker **out, DWORD) override
	{
		if (!out)
			return E_POINTER;
		*out = nullptr;
		// Matching providers are copied under the lock and called after it is released, so a
		// provider may itself add, remove or enumerate.
		std::vector<Provider> asked;
		{
			ProviderTable &table = providerTable();
			std::lock_guard lock(table.mutex);
			for (auto &p : table.providers)
				if (p.category == category)
					asked.push_back(p);
		}
		CgPtr<MonikerList> list(new MonikerList);
		for (auto &p : asked)
			p.provider(p.param, addToList, list.get());
		// Stored filters come after the providers' devices in the enumeration.
		addStoredFilters(category, *list.get());
		// S_FALSE passes a SUCCEEDED test although the enumerator is null, so callers must compare
		// with S_OK or check the pointer.
		if (list->empty())
			return S_FALSE;
		*out = list.detach();
		return S_OK;
	}
};

class DeviceBag : public CgObject<IPropertyBag>
{
      public:
	// One named property. When isText is set, text is what Read returns, otherwise number.
	struct Value {
		std::wstring name;
		std::wstring text;
		bool isText;
		LONG number;
	};
	std::vector<Value> values;

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IPropertyBag>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IPropertyBag>(riid, IID_IPropertyBag, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT Read(const wchar_t *name, VARIANT *value, void *) override
	{
		if (!name || !value)
			return E_POINTER;
		// Names must match exactly, and the first of any duplicates wins. The variant is
		// overwritten without being cleared, so it should come in empty. A text is returned as a
		// fresh copy for the caller to free.
		for (auto &v : values) {
			if (v.name != name)
				continue;
			if (v.isText) {
				value->vt = VT_BSTR;
				value->bstrVal = SysAllocString(v.text.c_str());
				return value->bstrVal ? S_OK : E_OUTOFMEMORY;
			}
			value->vt = VT_I4;
			value->lVal = v.number;
			return S_OK;
		}
		return E_INVALIDARG;
	}
	HRESULT Write(const wchar_t *, VARIANT *) override { return E_NOTIMPL; }
};

class DeviceMoniker : public CgObject<IMoniker>
{
      public:
	// Counted separately from the moniker, so a bag got through BindToStorage may outlive it.
	CgPtr<DeviceBag> bag{new DeviceBag};
	CgBindFilter bind = nullptr;
	void *param = nullptr;
	// Null means that param isn't the moniker's to free.
	void (*freeParam)(void *) = nullptr;

	~DeviceMoniker() override
	{
		if (freeParam)
			freeParam(param);
	}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IMoniker>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IMoniker>(riid, IID_IMoniker, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT GetClassID(CLSID *) override { return E_NOTIMPL; }
	HRESULT IsDirty() override { return S_FALSE; }
	HRESULT Load(void *) override { return E_NOTIMPL; }
	HRESULT Save(void *, BOOL) override { return E_NOTIMPL; }
	HRESULT GetSizeMax(uint64_t *) override { return E_NOTIMPL; }
	HRESULT BindToObject(void *, IMoniker *, REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		*object = nullptr;
		if (!bind)
			return E_FAIL;
		IBaseFilter *filter = nullptr;
		// The filter is requested anew at each call; nothing is cached in the moniker.
		HRESULT hr = bind(param, &filter);
		if (FAILED(hr))
			return hr;
		if (!filter)
			return E_FAIL;
		hr = filter->QueryInterface(riid, object);
		// Drops the reference bind gave. On success the caller holds the one from QueryInterface;
		// on failure the filter isn't leaked.
		filter->Release();
		return hr;
	}
	HRESULT BindToStorage(void *, IMoniker *, REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		return bag->QueryInterface(riid, object);
	}
};

} // namespace

// The local pointer holds the creation reference and drops it on return, so the caller is left
// with the one from QueryInterface. If the interface is refused, the object goes away.
HRESULT CgCreateFilterMapper(REFIID riid, void **object)
{
	CgPtr<FilterMapper> mapper(new FilterMapper);
	return mapper->QueryInterface(riid, object);
}

HRESULT CgCreateSystemDeviceEnum(REFIID riid, void **object)
{
	CgPtr<DeviceEnum> devEnum(new DeviceEnum);
	return devEnum->QueryInterface(riid, object);
}

extern "C" {

// Several providers may serve one category; they are asked in the order they were added. The
// cookie is the only way to remove one.
DWORD CgAddDeviceProvider(REFCLSID category, CgDeviceProvider provider, void *param)
{
	ProviderTable &table = providerTable();
	std::lock_guard lock(table.mutex);
	const DWORD cookie = table.nextCookie++;
	table.providers.push_back({category, provider, param, cookie});
	return cookie;
}

// An unknown cookie is ignored. An enumeration already under way works on its own copy and may
// still call the provider, so its param must remain valid until that ends.
void CgRemoveDeviceProvider(DWORD cookie)
{
	ProviderTable &table = providerTable();
	std::lock_guard lock(table.mutex);
	for (auto it = table.providers.begin(); it != table.providers.end(); ++it) {
		if (it->cookie == cookie) {
			table.providers.erase(it);
			return;
		}
	}
}

// Hands the caller a new moniker that owns param if freeParam is given. Names and texts are
// copied, so the values array may be temporary; a null array gives an empty bag.
IMoniker *CgCreateDeviceMoniker(const CgDeviceValue *values, size_t count, CgBindFilter bind,
				void *param, void (*freeParam)(void *param))
{
	auto *moniker = new DeviceMoniker;
	moniker->bind = bind;
	moniker->param = param;
	moniker->freeParam = freeParam;
	for (size_t i = 0; values && i < count; i++) {
		if (!values[i].name)
			continue;
		DeviceBag::Value v;
		v.name = values[i].name;
		// A non-null text makes the value a string, even when it is empty; only a null text makes
		// it a number.
		v.isText = values[i].text != nullptr;
		if (v.isText)
			v.text = values[i].text;
		v.number = values[i].number;
		moniker->bag->values.push_back(std::move(v));
	}
	return moniker;
}

} // extern "C"
