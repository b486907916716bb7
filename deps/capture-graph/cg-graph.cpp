/* The filter graph: holds its filters, connects pins directly and runs
 * every filter on one clock. Called from one thread at a time, as the
 * device graph does. */

#include "cg-list.hpp"

#include <algorithm>
#include <string>
#include <time.h>
#include <vector>

// Monotonic time in units of 100 ns, unaffected by changes to the wall clock. 2 s and 500,000,000
// ns give 20,000,000 + 5,000,000 = 25,000,000. The cast comes before the multiplication so that it
// is done in REFERENCE_TIME's width.
extern "C" REFERENCE_TIME CgClockNow(void)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (REFERENCE_TIME)ts.tv_sec * 10000000 + ts.tv_nsec / 100;
}

namespace
{

// The clock Run gives to every filter. It reads CgClockNow, as does the start time passed with it,
// so the two can be compared directly.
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

using FilterList = CgHeldList<IEnumFilters, IID_IEnumFilters, IBaseFilter>;

class FilterGraph : public CgObject<IFilterGraph, IMediaControl>
{
      public:
	~FilterGraph() override
	{
		// Filters are stopped before their pins are taken apart, so that none is still streaming
		// through a connection being undone.
		if (state != State_Stopped)
			Stop();
		/* connections hold each other's filters: undone with the graph */
		for (auto &entry : entries) {
			disconnectPins(entry.filter.get());
			// AddFilter gave the filter a pointer to this graph; null withdraws it before the
			// graph is gone.
			entry.filter->JoinFilterGraph(nullptr, nullptr);
		}
	}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		// IUnknown is answered through the IFilterGraph base whichever interface is asked, since
		// COM compares objects by that pointer.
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
		// A taken name gets a number: a second "Camera" becomes "Camera 2", a third "Camera 3".
		// Without a name the first stays empty and the next is " 2".
		std::wstring unique = name ? name : L"";
		for (int n = 2; findEntry(unique); n++)
			unique = (name ? name : L"") + std::wstring(L" ") + std::to_wstring(n);
		// The filter joins before it is listed, so one that refuses leaves no entry behind.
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
			// Stop, disconnect, leave, then erase: the entry's reference keeps the filter alive
			// through the first three steps. The rest of the graph keeps running.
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
		// A snapshot: filters added or removed later don't change an enumerator already handed
		// out.
		auto *list = new FilterList;
		for (auto &entry : entries)
			list->hold(entry.filter.get());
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
		// The output pin leads the connection and chooses the type; a null mt leaves it free to do
		// so.
		return out->Connect(in, mt);
	}
	HRESULT Reconnect(IPin *) override { return E_NOTIMPL; }
	HRESULT Disconnect(IPin *pin) override { return pin ? pin->Disconnect() : E_POINTER; }
	// There is nothing to choose, because Run sets the graph's own clock on each filter.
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
		/* Leaving stopped passes through paused, where sources commit their
		 * allocators; filters without a paused state refuse, which is fine. */
		if (state == State_Stopped)
			for (auto &entry : entries)
				entry.filter->Pause();
		// Read once, after all the Pause calls, so that every filter gets the same start and the
		// time spent pausing isn't counted as stream time.
		const REFERENCE_TIME start = CgClockNow();
		for (auto &entry : entries) {
			// Set before Run, so a filter has the clock by the time it is given a start measured
			// on it.
			entry.filter->SetSyncSource(clock.get());
			const HRESULT hr = entry.filter->Run(start);
			if (FAILED(hr)) {
				// One failure stops the whole graph, including filters not yet run, and leaves the
				// state stopped.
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
		// Goes through the filters in the order they were added and ignores their results, so one
		// failing filter doesn't keep the others running.
		for (auto &entry : entries)
			entry.filter->Stop();
		state = State_Stopped;
		return S_OK;
	}
	// Reports the graph's own record at once, without the timeout or a question to the filters. It
	// is either stopped or running, since Pause isn't offered.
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
	// The name is the one made unique by AddFilter, and FindFilterByName searches by it. It may
	// differ from the name the caller gave.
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

	// Undoes the filter's connections from both ends, as a pin's Disconnect may clear only its own
	// side, like the demultiplexer's output pin does.
	static void disconnectPins(IBaseFilter *filter)
	{
		CgPtr<IEnumPins> pins;
		if (FAILED(filter->EnumPins(pins.out())) || !pins)
			return;
		IPin *pin = nullptr;
		while (pins->Next(1, &pin, nullptr) == S_OK) {
			// The peer must be fetched first: once this pin is disconnected it can no longer name
			// it.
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

namespace
{

/* The pins of a filter in its order. */
std::vector<CgPtr<IPin>> pinsOf(IBaseFilter *filter)
{
	// Collected up front, so callers can connect pins while looping without disturbing an
	// enumerator. A null filter or a failed enumeration gives an empty list.
	std::vector<CgPtr<IPin>> pins;
	CgPtr<IEnumPins> list;
	if (!filter || FAILED(filter->EnumPins(list.out())) || !list)
		return pins;
	IPin *pin = nullptr;
	// Each pin arrives with a reference, which the CgPtr takes over and releases.
	while (list->Next(1, &pin, nullptr) == S_OK)
		pins.emplace_back(pin);
	return pins;
}

// Tests a pin against the given conditions; a null category or type, or unconnected being false,
// drops that condition.
bool pinMatches(IPin *pin, PIN_DIRECTION dir, const GUID *category, const GUID *type,
		bool unconnected)
{
	PIN_DIRECTION d;
	if (FAILED(pin->QueryDirection(&d)) || d != dir)
		return false;
	if (unconnected) {
		IPin *peer = nullptr;
		if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
			peer->Release();
			return false;
		}
	}
	// The category is read from the pin's property set, so a pin without one fails any search that
	// names a category.
	if (category) {
		CgPtr<IKsPropertySet> props;
		GUID pinCategory{};
		DWORD returned = 0;
		if (FAILED(pin->QueryInterface(IID_IKsPropertySet, (void **)props.out())) ||
		    FAILED(props->Get(AMPROPSETID_Pin, 0, nullptr, 0, &pinCategory,
				      sizeof(pinCategory), &returned)) ||
		    pinCategory != *category)
			return false;
	}
	// Only the first type the pin lists is compared. A pin listing video and then audio matches a
	// search for video, not one for audio.
	if (type) {
		CgPtr<IEnumMediaTypes> types;
		AM_MEDIA_TYPE *mt = nullptr;
		if (FAILED(pin->EnumMediaTypes(types.out())) || !types ||
		    types->Next(1, &mt, nullptr) != S_OK || !mt)
			return false;
		const bool same = mt->majortype == *type;
		// The enumerator's media type belongs to the caller: its format block, its object and the
		// structure are released separately, after majortype has been read.
		if (mt->cbFormat)
			CoTaskMemFree(mt->pbFormat);
		if (mt->pUnk)
			mt->pUnk->Release();
		CoTaskMemFree(mt);
		if (!same)
			return false;
	}
	return true;
}

class CaptureGraphBuilder : public CgObject<ICaptureGraphBuilder2>
{
      public:
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<ICaptureGraphBuilder2>(riid, IID_IUnknown, this, object) ||
		    CgOffer<ICaptureGraphBuilder2>(riid, IID_ICaptureGraphBuilder2, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT SetFiltergraph(IFilterGraph *g) override
	{
		if (!g)
			return E_POINTER;
		// The graph can be set once; a second call is refused even with the same graph.
		if (graph)
			return E_UNEXPECTED;
		graph.share(g);
		return S_OK;
	}
	HRESULT GetFiltergraph(IFilterGraph **g) override
	{
		if (!g)
			return E_POINTER;
		*g = graph.get();
		// The caller's pointer is already null when this fails.
		if (!graph)
			return E_UNEXPECTED;
		graph->AddRef();
		return S_OK;
	}
	HRESULT SetOutputFileName(const GUID *, const wchar_t *, IBaseFilter **, void **) override
	{
		return E_NOTIMPL;
	}
	HRESULT FindInterface(const GUID *category, const GUID *type, IBaseFilter *filter,
			      REFIID riid, void **object) override
	{
		if (!filter || !object)
			return E_POINTER;
		// The filter itself is asked only when no category is given, as a category can be met only
		// by a pin.
		if (!category && SUCCEEDED(filter->QueryInterface(riid, object)))
			return S_OK;
		// The search goes on past matching pins that lack the interface. Connected pins count too,
		// unlike in RenderStream.
		for (auto &pin : pinsOf(filter))
			if (pinMatches(pin.get(), PINDIR_OUTPUT, category, type, false) &&
			    SUCCEEDED(pin->QueryInterface(riid, object)))
				return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT RenderStream(const GUID *category, const GUID *type, IUnknown *source,
			     IBaseFilter *intermediate, IBaseFilter *sink) override
	{
		if (!graph)
			return E_UNEXPECTED;
		if (!source || !sink)
			return E_POINTER;
		if (intermediate)
			return E_NOTIMPL;
		CgPtr<IPin> out;
		// Takes the first matching output pin that is still unconnected.
		HRESULT hr = FindPin(source, PINDIR_OUTPUT, category, type, 1, 0, out.out());
		if (FAILED(hr))
			return hr;
		// Tries each free input of the sink in turn and connects directly, without inserting
		// filters between. A connection refused by one input moves on to the next.
		for (auto &in : pinsOf(sink))
			if (pinMatches(in.get(), PINDIR_INPUT, nullptr, nullptr, true) &&
			    graph->ConnectDirect(out.get(), in.get(), nullptr) == S_OK)
				return S_OK;
		return VFW_E_NO_ACCEPTABLE_TYPES;
	}
	HRESULT ControlStream(const GUID *, const GUID *, IBaseFilter *, REFERENCE_TIME *,
			      REFERENCE_TIME *, WORD, WORD) override
	{
		return E_NOTIMPL;
	}
	HRESULT AllocCapFile(const wchar_t *, uint64_t) override { return E_NOTIMPL; }
	HRESULT CopyCaptureFile(wchar_t *, wchar_t *, int, void *) override { return E_NOTIMPL; }
	HRESULT FindPin(IUnknown *source, PIN_DIRECTION dir, const GUID *category, const GUID *type,
			BOOL unconnected, int num, IPin **pin) override
	{
		if (!source || !pin)
			return E_POINTER;
		*pin = nullptr;
		/* a pin given as the source is its own answer */
		CgPtr<IPin> self;
		// The number is ignored for a pin given directly, but its direction, category, type and
		// connection are still checked.
		if (SUCCEEDED(source->QueryInterface(IID_IPin, (void **)self.out()))) {
			if (!pinMatches(self.get(), dir, category, type, unconnected))
				return E_FAIL;
			*pin = self.detach();
			return S_OK;
		}
		CgPtr<IBaseFilter> filter;
		if (FAILED(source->QueryInterface(IID_IBaseFilter, (void **)filter.out())))
			return E_NOINTERFACE;
		for (auto &candidate : pinsOf(filter.get())) {
			if (!pinMatches(candidate.get(), dir, category, type, unconnected))
				continue;
			// Counts matching pins only, from zero: with pins video, audio, video and a search for
			// video, number 1 gives the third pin. A negative number finds nothing.
			if (num-- == 0) {
				*pin = candidate.detach();
				return S_OK;
			}
		}
		return E_FAIL;
	}

      private:
	// Set by SetFiltergraph and held until the builder goes; RenderStream refuses to work without
	// it.
	CgPtr<IFilterGraph> graph;
};

} // namespace

HRESULT CgCreateCaptureGraphBuilder(REFIID riid, void **object)
{
	CgPtr<CaptureGraphBuilder> builder(new CaptureGraphBuilder);
	return builder->QueryInterface(riid, object);
}
