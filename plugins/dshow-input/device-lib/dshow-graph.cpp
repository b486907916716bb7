/*
 * Creates the objects of a filter graph, links filters pin to pin, empties a graph and writes its
 * filter names to the debug log. No state is kept between calls: each function works on the graph
 * passed in. References are held in CgPtr while a function runs, so early returns release them,
 * and only CreateGraphObjects hands references to its caller.
 */
#include "dshow-log.hpp"
#include "dshow-pins.hpp"

#include <cg-object.hpp>

#include <vector>

namespace DShow
{

namespace
{

// A snapshot with a reference to each pin, so the caller can connect pins while walking it without
// disturbing an enumerator. Empty if the filter cannot list its pins.
std::vector<CgPtr<IPin>> pinsWithDirection(IBaseFilter *filter, PIN_DIRECTION want)
{
	std::vector<CgPtr<IPin>> pins;
	CgPtr<IEnumPins> list;
	if (FAILED(filter->EnumPins(list.out())) || !list)
		return pins;
	IPin *raw = nullptr;
	while (list->Next(1, &raw, nullptr) == S_OK) {
		CgPtr<IPin> pin(raw);
		PIN_DIRECTION dir;
		if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == want)
			pins.push_back(std::move(pin));
	}
	return pins;
}

bool isConnected(IPin *pin)
{
	CgPtr<IPin> peer;
	return SUCCEEDED(pin->ConnectedTo(peer.out())) && peer;
}

} // namespace

bool CreateGraphObjects(IFilterGraph **graphOut, ICaptureGraphBuilder2 **builderOut,
			IMediaControl **controlOut)
{
	// The out parameters are written only after all the steps succeed; on failure they stay
	// untouched.
	CgPtr<IFilterGraph> graph;
	CgPtr<ICaptureGraphBuilder2> builder;
	CgPtr<IMediaControl> control;
	HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
				      IID_IFilterGraph, (void **)graph.out());
	if (FAILED(hr)) {
		LogErrorHResult(L"Failed to create IGraphBuilder", hr);
		return false;
	}
	hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
			      IID_ICaptureGraphBuilder2, (void **)builder.out());
	if (FAILED(hr)) {
		LogErrorHResult(L"Failed to create ICaptureGraphBuilder2", hr);
		return false;
	}
	hr = builder->SetFiltergraph(graph.get());
	if (FAILED(hr)) {
		LogErrorHResult(L"Failed to set filter graph", hr);
		return false;
	}
	hr = graph->QueryInterface(IID_IMediaControl, (void **)control.out());
	if (FAILED(hr)) {
		LogErrorHResult(L"Failed to create IMediaControl", hr);
		return false;
	}
	*graphOut = graph.detach();
	*builderOut = builder.detach();
	*controlOut = control.detach();
	return true;
}

// Gives each free output the first free input that accepts it, with no filters inserted between.
// True means at least one link: with two outputs and one input, the second output stays open and
// the result is still true.
bool DirectConnectFilters(IFilterGraph *graph, IBaseFilter *from, IBaseFilter *to)
{
	if (!graph || !from || !to)
		return false;
	bool connected = false;
	for (auto &out : pinsWithDirection(from, PINDIR_OUTPUT)) {
		if (isConnected(out.get()))
			continue;
		for (auto &in : pinsWithDirection(to, PINDIR_INPUT)) {
			if (isConnected(in.get()))
				continue;
			if (graph->ConnectDirect(out.get(), in.get(), nullptr) == S_OK) {
				connected = true;
				break;
			}
		}
	}
	return connected;
}

void RemoveAllFilters(IFilterGraph *graph)
{
	if (!graph)
		return;
	// Removing a filter puts a running enumerator out of step with the graph, so each turn starts
	// a new one and takes the first filter. A failed removal has to end the loop, or it would meet
	// the same filter forever.
	for (;;) {
		CgPtr<IEnumFilters> list;
		if (FAILED(graph->EnumFilters(list.out())) || !list)
			return;
		IBaseFilter *raw = nullptr;
		if (list->Next(1, &raw, nullptr) != S_OK)
			return;
		CgPtr<IBaseFilter> filter(raw);
		if (FAILED(graph->RemoveFilter(filter.get())))
			return;
	}
}

void LogGraphFilters(IFilterGraph *graph)
{
	CgPtr<IEnumFilters> filters;
	if (!graph || FAILED(graph->EnumFilters(filters.out())) || !filters)
		return;
	LogDebug(L"Loaded filters:");
	IBaseFilter *raw = nullptr;
	while (filters->Next(1, &raw, nullptr) == S_OK) {
		CgPtr<IBaseFilter> filter(raw);
		FILTER_INFO info{};
		if (FAILED(filter->QueryFilterInfo(&info)))
			continue;
		// QueryFilterInfo adds a reference to the graph it reports; without this release the graph
		// would never be freed.
		if (info.pGraph)
			info.pGraph->Release();
		info.achName[127] = 0;
		LogDebug(L"\t%ls", info.achName);
	}
}

} // namespace DShow
