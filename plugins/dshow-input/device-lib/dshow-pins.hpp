#pragma once
/* Finding pins and device filters. Every pin or filter returned carries one
 * reference the caller releases; none is returned as null. */

#include <capture-graph.h>

namespace DShow
{

/* The first pin of that direction that offers the major type and whose
 * category (when it tells one) is `category`. */
IPin *FindPinByCategory(IBaseFilter *filter, REFGUID majorType, REFGUID category,
			PIN_DIRECTION dir);

/* The first pin of that direction named exactly `name` (any when null). */
IPin *FindPinByName(IBaseFilter *filter, PIN_DIRECTION dir, const wchar_t *name);

/* The pin's first medium that identifies a connection; false (and a zeroed
 * medium) when it has none. */
bool QueryPinMedium(IPin *pin, KSPIN_MEDIUM &medium);

/* The first device filter of the category with a pin on that medium. */
IBaseFilter *GetFilterByMedium(REFCLSID category, const KSPIN_MEDIUM &medium);

/* The pin's first offered type, CoTaskMemAlloc'd with its block: freed by the
 * caller with MediaTypeDelete. */
AM_MEDIA_TYPE *GetPinFirstMediaType(IPin *pin);

/* The graph, its capture builder and its control, one reference each; all
 * or none. */
bool CreateGraphObjects(IFilterGraph **graph, ICaptureGraphBuilder2 **builder,
			IMediaControl **control);

/* Each free output pin of `from` to the first free input pin of `to` that
 * takes it; true when any connection was made. */
bool DirectConnectFilters(IFilterGraph *graph, IBaseFilter *from, IBaseFilter *to);

/* Removes every filter from the graph, one at a time from the front, as
 * removing one may change the rest. */
void RemoveAllFilters(IFilterGraph *graph);

/* The names of the graph's filters, at debug level. */
void LogGraphFilters(IFilterGraph *graph);

} // namespace DShow
