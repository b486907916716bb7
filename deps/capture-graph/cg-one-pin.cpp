/*
 * Implements the common COM side of DirectShow pins and filters, and calls hooks such as capAt,
 * connecting and pinList for what differs between them. An output pin's media types come from its
 * capability list, so the type enumerator and GetStreamCaps both draw on capAt. An input pin holds
 * its peer from ReceiveConnection until Disconnect. A filter answers EnumPins and FindPin from
 * pinList, and the pins and interfaces it hands out carry a reference that the caller must
 * release.
 */
#include "cg-one-pin.hpp"
#include "cg-list.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace
{

// Stores no types: each one is asked of the pin when Next reaches it. `owner` holds the reference
// that keeps the pin usable, while `pin` gives access to the methods IPin does not have.
class PinTypeList final
    : public CgPositionList<IEnumMediaTypes, IID_IEnumMediaTypes, AM_MEDIA_TYPE *>
{
      public:
	PinTypeList(CgPinBase *pin, ULONG position) : CgPositionList(position), pin(pin)
	{
		owner.share(pin);
	}

      private:
	ULONG total() override { return pin->typeCount(); }
	AM_MEDIA_TYPE *itemAt(ULONG index) override { return pin->typeAt(index); }
	IEnumMediaTypes *cloneAt(ULONG at) override
	{
		// The pin decides through typeCloneFrom where a clone starts, which need not be the
		// position of this list.
		return new (std::nothrow) PinTypeList(pin, pin->typeCloneFrom(at));
	}

	CgPtr<IPin> owner;
	CgPinBase *pin;
};

// An object with a count of its own that keeps nothing of the filter, so a caller may hold it
// longer than the filter lives.
class MiscFlags final : public CgObject<IAMFilterMiscFlags>
{
      public:
	explicit MiscFlags(ULONG flags) : flags(flags) {}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		return CgQuery(riid, object, {CgAs<IUnknown>(IID_IUnknown, this)});
	}
	ULONG GetMiscFlags() override { return flags; }

      private:
	const ULONG flags;
};

void copyName(wchar_t (&to)[128], const wchar_t *name)
{
	wcsncpy(to, name, 127);
	// wcsncpy writes no terminator when the name has 127 characters or more.
	to[127] = 0;
}

} // namespace

// detach passes the peer's reference on to the caller; a null peer means there is no connection.
HRESULT CgPinBase::ConnectedTo(IPin **pin)
{
	if (!pin)
		return E_POINTER;
	*pin = connectedPeer().detach();
	return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CgPinBase::QueryPinInfo(PIN_INFO *info)
{
	if (!info)
		return E_POINTER;
	info->pFilter = &ownerFilter;
	// The caller releases pFilter, as COM asks for an interface returned in a structure.
	ownerFilter.AddRef();
	info->dir = direction;
	copyName(info->achName, pinName());
	return S_OK;
}

HRESULT CgPinBase::QueryId(wchar_t **id)
{
	// A pin without an id answers this before `id` is looked at.
	if (!pinId)
		return E_NOTIMPL;
	const size_t bytes = (wcslen(pinId) + 1) * sizeof(wchar_t);
	// The copy is the caller's to free with CoTaskMemFree. For a null `id` nothing is allocated,
	// and CgAnswer returns E_POINTER.
	auto *copy = id ? static_cast<wchar_t *>(CoTaskMemAlloc(bytes)) : nullptr;
	if (copy)
		memcpy(copy, pinId, bytes);
	else if (id)
		return E_OUTOFMEMORY;
	return CgAnswer(id, copy);
}

HRESULT CgPinBase::EnumMediaTypes(IEnumMediaTypes **out)
{
	if (!out)
		return E_POINTER;
	*out = new (std::nothrow) PinTypeList(this, 0);
	return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CgOutputPinBase::QueryInterface(REFIID riid, void **object)
{
	// Several bases derive from IUnknown, so the cast names IPin: the object must give the same
	// IUnknown pointer each time, as COM compares identity by it.
	return CgQuery(riid, object,
		       {CgAs<IPin>(IID_IUnknown, this), CgAs<IPin>(IID_IPin, this),
			CgAs<IAMStreamConfig>(IID_IAMStreamConfig, this),
			CgAs<IKsPropertySet>(IID_IKsPropertySet, this)});
}

HRESULT CgOutputPinBase::GetNumberOfCapabilities(int *count, int *size)
{
	if (!count || !size)
		return E_POINTER;
	*count = capCount();
	*size = capSize();
	return S_OK;
}

HRESULT CgOutputPinBase::GetStreamCaps(int index, AM_MEDIA_TYPE **mt, BYTE *caps)
{
	if (!mt || !caps)
		return E_POINTER;
	// S_FALSE tells a caller counting upwards that the list has ended; a negative index is an
	// error instead.
	if (index >= capCount())
		return S_FALSE;
	if (index < 0)
		return E_INVALIDARG;
	return capAt(index, mt, caps);
}

HRESULT CgOutputPinBase::Get(REFGUID set, DWORD id, void *, DWORD, void *data, DWORD dataSize,
			     DWORD *returned)
{
	if (set != AMPROPSETID_Pin)
		return E_PROP_SET_UNSUPPORTED;
	if (id != AMPROPERTY_PIN_CATEGORY)
		return E_PROP_ID_UNSUPPORTED;
	// Set before the buffer is checked, so a caller whose buffer is too small also learns the
	// size.
	if (returned)
		*returned = sizeof(GUID);
	/* a caller may ask the size alone */
	if (!data)
		return returned ? S_OK : E_POINTER;
	if (dataSize < sizeof(GUID))
		return E_UNEXPECTED;
	memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
	return S_OK;
}

HRESULT CgOutputPinBase::QuerySupported(REFGUID set, DWORD id, DWORD *support)
{
	if (set != AMPROPSETID_Pin)
		return E_PROP_SET_UNSUPPORTED;
	if (id != AMPROPERTY_PIN_CATEGORY)
		return E_PROP_ID_UNSUPPORTED;
	if (support)
		*support = KSPROPERTY_SUPPORT_GET;
	return S_OK;
}

ULONG CgOutputPinBase::typeCount()
{
	// A negative count would become a huge ULONG.
	return (ULONG)std::max(capCount(), 0);
}

AM_MEDIA_TYPE *CgOutputPinBase::typeAt(ULONG index)
{
	// capAt fills a capability block too, though only the type is wanted here. At least one byte
	// is allocated, so that the pointer is not null.
	std::vector<BYTE> caps((size_t)std::max(capSize(), 1));
	AM_MEDIA_TYPE *mt = nullptr;
	// A null ends the enumerator's walk without being counted as fetched.
	if (FAILED(capAt((int)index, &mt, caps.data())))
		return nullptr;
	return mt;
}

HRESULT CgPushInputPin::QueryInterface(REFIID riid, void **object)
{
	return CgQuery(riid, object,
		       {CgAs<IPin>(IID_IUnknown, this), CgAs<IPin>(IID_IPin, this),
			CgAs<IMemInputPin>(IID_IMemInputPin, this)});
}

HRESULT CgPushInputPin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt)
{
	if (!connector || !mt)
		return E_POINTER;
	if (peer)
		return VFW_E_ALREADY_CONNECTED;
	// Compared with S_OK because S_FALSE, a refusal, would pass SUCCEEDED.
	if (QueryAccept(mt) != S_OK)
		return VFW_E_TYPE_NOT_ACCEPTED;
	const HRESULT hr = connecting(*mt);
	if (FAILED(hr))
		return hr;
	// The peer is set last, so a connection that `connecting` refuses leaves the pin unconnected.
	peer.share(connector);
	return S_OK;
}

HRESULT CgPushInputPin::Disconnect()
{
	if (!peer)
		return S_FALSE;
	peer.reset();
	return S_OK;
}

HRESULT CgPushInputPin::GetAllocator(IMemAllocator **allocator)
{
	if (allocator)
		*allocator = nullptr;
	return VFW_E_NO_ALLOCATOR;
}

CgFilterBase::CgFilterBase(ULONG flags)
{
	// Without flags there is no object, and QueryInterface answers E_NOINTERFACE for
	// IAMFilterMiscFlags.
	if (flags)
		miscFlags = new MiscFlags(flags);
}

CgFilterBase::~CgFilterBase()
{
	// Gives up only the filter's own reference; the object stays while callers still hold it.
	if (miscFlags)
		miscFlags->Release();
}

HRESULT CgFilterBase::QueryInterface(REFIID riid, void **object)
{
	if (miscFlags && riid == IID_IAMFilterMiscFlags)
		return CgQuery(riid, object, {CgAs(IID_IAMFilterMiscFlags, miscFlags)});
	return CgQuery(
	    riid, object,
	    {CgAs<IBaseFilter>(IID_IUnknown, this), CgAs<IBaseFilter>(IID_IPersist, this),
	     CgAs<IBaseFilter>(IID_IMediaFilter, this), CgAs<IBaseFilter>(IID_IBaseFilter, this)});
}

HRESULT CgFilterBase::EnumPins(IEnumPins **out)
{
	if (!out)
		return E_POINTER;
	// The list holds the filter as well as each pin, so the pins outlast the caller's own
	// reference to the filter. It keeps the pins as they were at this call.
	auto *list = new (std::nothrow) CgHeldList<IEnumPins, IID_IEnumPins, IPin>(this);
	if (list)
		for (CgPinBase *pin : pinList())
			list->hold(pin);
	*out = list;
	return *out ? S_OK : E_OUTOFMEMORY;
}

/* A filter none of whose pins has an id answers no search. */
HRESULT CgFilterBase::FindPin(const wchar_t *id, IPin **out)
{
	const std::vector<CgPinBase *> pins = pinList();
	if (std::none_of(pins.begin(), pins.end(), [](CgPinBase *pin) { return pin->Id(); }))
		return E_NOTIMPL;
	if (!id || !out)
		return E_POINTER;
	*out = nullptr;
	for (CgPinBase *pin : pins) {
		// Pins without an id are skipped, as wcscmp cannot take null.
		if (pin->Id() && wcscmp(id, pin->Id()) == 0) {
			*out = pin;
			pin->AddRef();
			return S_OK;
		}
	}
	return VFW_E_NOT_FOUND;
}

HRESULT CgFilterBase::QueryFilterInfo(FILTER_INFO *info)
{
	if (!info)
		return E_POINTER;
	copyName(info->achName, FilterName());
	info->pGraph = graph;
	if (graph)
		graph->AddRef();
	return S_OK;
}

HRESULT CgFilterBase::JoinFilterGraph(IFilterGraph *newGraph, const wchar_t *name)
{
	// Kept without a reference: a graph holds its filters, and counting it here would form a cycle
	// that keeps both alive.
	graph = newGraph;
	graphName = name ? name : L"";
	return S_OK;
}
