#pragma once
/* Pieces the library's own one-pin filters share: the misc-flags object and
 * the enumerator over the single pin. */

#include <capture-graph.h>
#include <cg-object.hpp>

#include <new>

namespace DShow
{

template <ULONG Flags> class MiscFlags final : public CgObject<IAMFilterMiscFlags>
{
      public:
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		*object = nullptr;
		if (CgOffer<IUnknown>(riid, IID_IUnknown, this, object))
			return S_OK;
		return E_NOINTERFACE;
	}
	ULONG GetMiscFlags() override { return Flags; }
};

typedef MiscFlags<AM_FILTER_MISC_FLAGS_IS_RENDERER> MiscFlagsHandler;
typedef MiscFlags<AM_FILTER_MISC_FLAGS_IS_SOURCE> SourceMiscFlags;

/* Hands out the filter's one pin. Holds a reference to the filter, which
 * keeps the pin alive. */
class OnePinEnum final : public CgObject<IEnumPins>
{
      public:
	OnePinEnum(IBaseFilter *filter, IPin *pin, ULONG position) : pin(pin), position(position)
	{
		owner.share(filter);
	}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		*object = nullptr;
		if (CgOffer<IUnknown>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IEnumPins>(riid, IID_IEnumPins, this, object))
			return S_OK;
		return E_NOINTERFACE;
	}
	HRESULT Next(ULONG count, IPin **pins, ULONG *fetched) override
	{
		ULONG got = 0;
		if (pins && position == 0 && count > 0) {
			pin->AddRef();
			pins[0] = pin;
			position = 1;
			got = 1;
		}
		if (fetched)
			*fetched = got;
		return got == count ? S_OK : S_FALSE;
	}
	HRESULT Skip(ULONG count) override
	{
		position += count;
		return position > 1 ? S_FALSE : S_OK;
	}
	HRESULT Reset() override
	{
		position = 0;
		return S_OK;
	}
	HRESULT Clone(IEnumPins **out) override
	{
		if (!out)
			return E_POINTER;
		*out = new (std::nothrow) OnePinEnum(owner.get(), pin, position);
		return *out ? S_OK : E_OUTOFMEMORY;
	}

      private:
	CgPtr<IBaseFilter> owner;
	IPin *pin;
	ULONG position;
};

typedef OnePinEnum CaptureEnumPins;
typedef OnePinEnum OutputEnumPins;

/* A CoTaskMemAlloc'd copy of `text`, or null. */
wchar_t *TaskMemString(const wchar_t *text);

/* FindPin of a filter with one pin called `pinId`. */
HRESULT FindOnlyPin(const wchar_t *id, const wchar_t *pinId, IPin *pin, IPin **out);

/* EnumPins of a filter with one pin. */
HRESULT EnumOnlyPin(IBaseFilter *filter, IPin *pin, IEnumPins **out);

/* ConnectedTo: the peer with a reference, or VFW_E_NOT_CONNECTED. */
HRESULT PeerOf(IPin *peer, IPin **out);

/* `text` cut to 127 characters and the graph with a reference added. */
void FillFilterInfo(FILTER_INFO *info, const wchar_t *text, IFilterGraph *graph);

} // namespace DShow
