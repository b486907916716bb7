/* The filter graph: holds its filters, connects pins directly and runs
 * every filter on one clock. Called from one thread at a time, as the
 * device graph does. */

#include "cg-object.hpp"

#include <algorithm>
#include <string>
#include <time.h>
#include <vector>

extern "C" REFERENCE_TIME CgClockNow(void)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (REFERENCE_TIME)ts.tv_sec * 10000000 + ts.tv_nsec / 100;
}

namespace
{

class SystemClock : public CgObject<IReferenceClock>
{
      public:
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IReferenceClock>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IReferenceClock>(riid, IID_IReferenceClock, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT GetTime(REFERENCE_TIME *time) override
	{
		if (!time)
			return E_POINTER;
		*time = CgClockNow();
		return S_OK;
	}
	/* Nothing here waits on the clock's events. */
	HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, uintptr_t, uintptr_t *) override
	{
		return E_NOTIMPL;
	}
	HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, uintptr_t, uintptr_t *) override
	{
		return E_NOTIMPL;
	}
	HRESULT Unadvise(uintptr_t) override { return E_NOTIMPL; }
};

class FilterList : public CgObject<IEnumFilters>
{
      public:
	std::vector<CgPtr<IBaseFilter>> filters;
	size_t next = 0;
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IEnumFilters>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IEnumFilters>(riid, IID_IEnumFilters, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT Next(ULONG count, IBaseFilter **out, ULONG *fetched) override
	{
		if (!out)
			return E_POINTER;
		ULONG n = 0;
		while (n < count && next < filters.size()) {
			filters[next]->AddRef();
			out[n++] = filters[next++].get();
		}
		if (fetched)
			*fetched = n;
		return n == count ? S_OK : S_FALSE;
	}
	HRESULT Skip(ULONG count) override
	{
		next = std::min(filters.size(), next + count);
		return next < filters.size() ? S_OK : S_FALSE;
	}
	HRESULT Reset() override
	{
		next = 0;
		return S_OK;
	}
	HRESULT Clone(IEnumFilters **out) override
	{
		if (!out)
			return E_POINTER;
		auto *copy = new FilterList;
		for (auto &f : filters) {
			copy->filters.emplace_back();
			copy->filters.back().share(f.get());
		}
		copy->next = next;
		*out = copy;
		return S_OK;
	}
};

class FilterGraph : public CgObject<IFilterGraph, IMediaControl>
{
      public:
	~FilterGraph() override
	{
		if (state != State_Stopped)
			Stop();
		for (auto &entry : entries)
			entry.filter->JoinFilterGraph(nullptr, nullptr);
	}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IFilterGraph>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IFilterGraph>(riid, IID_IFilterGraph, this, object) ||
		    CgOffer<IMediaControl>(riid, IID_IMediaControl, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}

	/* IFilterGraph */
	HRESULT AddFilter(IBaseFilter *filter, const wchar_t *name) override
	{
		if (!filter)
			return E_POINTER;
		std::wstring unique = name ? name : L"";
		for (int n = 2; findEntry(unique); n++)
			unique = (name ? name : L"") + std::wstring(L" ") + std::to_wstring(n);
		HRESULT hr = filter->JoinFilterGraph(this, unique.c_str());
		if (FAILED(hr))
			return hr;
		Entry entry;
		entry.filter.share(filter);
		entry.name = unique;
		entries.push_back(std::move(entry));
		return S_OK;
	}
	HRESULT RemoveFilter(IBaseFilter *filter) override
	{
		for (auto it = entries.begin(); it != entries.end(); ++it) {
			if (it->filter.get() != filter)
				continue;
			if (state != State_Stopped)
				filter->Stop();
			disconnectPins(filter);
			filter->JoinFilterGraph(nullptr, nullptr);
			entries.erase(it);
			return S_OK;
		}
		return E_INVALIDARG;
	}
	HRESULT EnumFilters(IEnumFilters **out) override
	{
		if (!out)
			return E_POINTER;
		auto *list = new FilterList;
		for (auto &entry : entries) {
			list->filters.emplace_back();
			list->filters.back().share(entry.filter.get());
		}
		*out = list;
		return S_OK;
	}
	HRESULT FindFilterByName(const wchar_t *name, IBaseFilter **filter) override
	{
		if (!name || !filter)
			return E_POINTER;
		*filter = nullptr;
		for (auto &entry : entries) {
			if (entry.name == name) {
				entry.filter->AddRef();
				*filter = entry.filter.get();
				return S_OK;
			}
		}
		return E_FAIL;
	}
	HRESULT ConnectDirect(IPin *out, IPin *in, const AM_MEDIA_TYPE *mt) override
	{
		if (!out || !in)
			return E_POINTER;
		if (state != State_Stopped)
			return VFW_E_NOT_STOPPED;
		return out->Connect(in, mt);
	}
	HRESULT Reconnect(IPin *) override { return E_NOTIMPL; }
	HRESULT Disconnect(IPin *pin) override { return pin ? pin->Disconnect() : E_POINTER; }
	HRESULT SetDefaultSyncSource() override { return S_OK; }

	/* IMediaControl */
	HRESULT GetTypeInfoCount(unsigned *) override { return E_NOTIMPL; }
	HRESULT GetTypeInfo(unsigned, DWORD, void **) override { return E_NOTIMPL; }
	HRESULT GetIDsOfNames(REFIID, wchar_t **, unsigned, DWORD, LONG *) override
	{
		return E_NOTIMPL;
	}
	HRESULT Invoke(LONG, REFIID, DWORD, WORD, void *, void *, void *, unsigned *) override
	{
		return E_NOTIMPL;
	}
	HRESULT Run() override
	{
		if (state == State_Running)
			return S_OK;
		const REFERENCE_TIME start = CgClockNow();
		for (auto &entry : entries) {
			entry.filter->SetSyncSource(clock.get());
			const HRESULT hr = entry.filter->Run(start);
			if (FAILED(hr)) {
				Stop();
				return hr;
			}
		}
		state = State_Running;
		return S_OK;
	}
	HRESULT Pause() override { return E_NOTIMPL; }
	HRESULT Stop() override
	{
		for (auto &entry : entries)
			entry.filter->Stop();
		state = State_Stopped;
		return S_OK;
	}
	HRESULT GetState(LONG, LONG *out) override
	{
		if (!out)
			return E_POINTER;
		*out = state;
		return S_OK;
	}
	HRESULT RenderFile(BSTR) override { return E_NOTIMPL; }
	HRESULT AddSourceFilter(BSTR, void **) override { return E_NOTIMPL; }
	HRESULT get_FilterCollection(void **) override { return E_NOTIMPL; }
	HRESULT get_RegFilterCollection(void **) override { return E_NOTIMPL; }
	HRESULT StopWhenReady() override { return Stop(); }

      private:
	struct Entry {
		CgPtr<IBaseFilter> filter;
		std::wstring name;
	};
	std::vector<Entry> entries;
	CgPtr<SystemClock> clock{new SystemClock};
	FILTER_STATE state = State_Stopped;

	bool findEntry(const std::wstring &name)
	{
		for (auto &entry : entries)
			if (entry.name == name)
				return true;
		return false;
	}

	static void disconnectPins(IBaseFilter *filter)
	{
		CgPtr<IEnumPins> pins;
		if (FAILED(filter->EnumPins(pins.out())) || !pins)
			return;
		IPin *pin = nullptr;
		while (pins->Next(1, &pin, nullptr) == S_OK) {
			IPin *peer = nullptr;
			if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
				peer->Disconnect();
				peer->Release();
			}
			pin->Disconnect();
			pin->Release();
		}
	}
};

} // namespace

HRESULT CgCreateFilterGraph(REFIID riid, void **object)
{
	CgPtr<FilterGraph> graph(new FilterGraph);
	return graph->QueryInterface(riid, object);
}
