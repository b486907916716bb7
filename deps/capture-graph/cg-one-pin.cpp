#include "cg-one-pin.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace
{

/* An enumerator's walk over a list from a position. The list hands out an
 * item with a reference or copy of the caller's own, or null when it cannot:
 * that ends the walk, so no null is counted as fetched. */
template <class Interface, const IID &Iid, class Item>
class PositionList : public CgObject<Interface>
{
      public:
	explicit PositionList(ULONG position) : position(position) {}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		return CgQuery(riid, object,
			       {CgAs<IUnknown>(IID_IUnknown, this), CgAs<Interface>(Iid, this)});
	}
	HRESULT Next(ULONG count, Item *items, ULONG *fetched) override
	{
		if (!items)
			return E_POINTER;
		ULONG got = 0;
		while (got < count && position < total()) {
			Item item = itemAt(position);
			if (!item)
				break;
			items[got++] = item;
			position++;
		}
		if (fetched)
			*fetched = got;
		return got == count ? S_OK : S_FALSE;
	}
	/* Never past the end: S_FALSE when the end cut the skip short. */
	HRESULT Skip(ULONG count) override
	{
		const ULONG left = total() - std::min(position, total());
		position += std::min(count, left);
		return count <= left ? S_OK : S_FALSE;
	}
	HRESULT Reset() override
	{
		position = 0;
		return S_OK;
	}
	HRESULT Clone(Interface **out) override
	{
		if (!out)
			return E_POINTER;
		*out = cloneAt(position);
		return *out ? S_OK : E_OUTOFMEMORY;
	}

      protected:
	virtual ULONG total() = 0;
	virtual Item itemAt(ULONG index) = 0;
	virtual Interface *cloneAt(ULONG at) = 0;

      private:
	ULONG position;
};

class OnePinList final : public PositionList<IEnumPins, IID_IEnumPins, IPin *>
{
      public:
	OnePinList(IBaseFilter *filter, IPin *pin, ULONG position)
	    : PositionList(position), pin(pin)
	{
		owner.share(filter);
	}

      private:
	ULONG total() override { return 1; }
	IPin *itemAt(ULONG) override
	{
		pin->AddRef();
		return pin;
	}
	IEnumPins *cloneAt(ULONG at) override
	{
		return new (std::nothrow) OnePinList(owner.get(), pin, at);
	}

	CgPtr<IBaseFilter> owner; /* keeps the pin alive */
	IPin *pin;
};

class PinTypeList final : public PositionList<IEnumMediaTypes, IID_IEnumMediaTypes, AM_MEDIA_TYPE *>
{
      public:
	PinTypeList(CgPinBase *pin, ULONG position) : PositionList(position), pin(pin)
	{
		owner.share(pin);
	}

      private:
	ULONG total() override { return pin->typeCount(); }
	AM_MEDIA_TYPE *itemAt(ULONG index) override { return pin->typeAt(index); }
	IEnumMediaTypes *cloneAt(ULONG at) override
	{
		return new (std::nothrow) PinTypeList(pin, pin->typeCloneFrom(at));
	}

	CgPtr<IPin> owner;
	CgPinBase *pin;
};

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
	to[127] = 0;
}

} // namespace

IEnumPins *CgOnePinList(IBaseFilter *owner, IPin *pin)
{
	return new OnePinList(owner, pin, 0);
}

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
	ownerFilter.AddRef();
	info->dir = direction;
	copyName(info->achName, pinName());
	return S_OK;
}

HRESULT CgPinBase::QueryId(wchar_t **id)
{
	if (!pinId)
		return E_NOTIMPL;
	const size_t bytes = (wcslen(pinId) + 1) * sizeof(wchar_t);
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
	return (ULONG)std::max(capCount(), 0);
}

AM_MEDIA_TYPE *CgOutputPinBase::typeAt(ULONG index)
{
	std::vector<BYTE> caps((size_t)std::max(capSize(), 1));
	AM_MEDIA_TYPE *mt = nullptr;
	if (FAILED(capAt((int)index, &mt, caps.data())))
		return nullptr;
	return mt;
}

CgFilterBase::CgFilterBase(ULONG flags)
{
	if (flags)
		miscFlags = new MiscFlags(flags);
}

CgFilterBase::~CgFilterBase()
{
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
	*out = new (std::nothrow) OnePinList(this, &onePin(), 0);
	return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CgFilterBase::FindPin(const wchar_t *id, IPin **out)
{
	const wchar_t *own = onePin().Id();
	if (!own)
		return E_NOTIMPL;
	if (!id || !out)
		return E_POINTER;
	*out = nullptr;
	if (wcscmp(id, own) != 0)
		return VFW_E_NOT_FOUND;
	*out = &onePin();
	(*out)->AddRef();
	return S_OK;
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
	graph = newGraph;
	graphName = name ? name : L"";
	return S_OK;
}
