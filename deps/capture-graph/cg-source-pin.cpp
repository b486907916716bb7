#include "cg-source-pin.hpp"

#include <cstring>
#include <vector>

AM_MEDIA_TYPE *CgCopyMediaType(const AM_MEDIA_TYPE &src)
{
	auto *mt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
	if (!mt)
		return nullptr;
	*mt = src;
	mt->pUnk = nullptr;
	if (src.cbFormat && src.pbFormat) {
		mt->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(src.cbFormat));
		if (!mt->pbFormat) {
			CoTaskMemFree(mt);
			return nullptr;
		}
		memcpy(mt->pbFormat, src.pbFormat, src.cbFormat);
	} else {
		mt->cbFormat = 0;
		mt->pbFormat = nullptr;
	}
	return mt;
}

void CgDeleteMediaType(AM_MEDIA_TYPE *mt)
{
	if (!mt)
		return;
	CoTaskMemFree(mt->pbFormat);
	if (mt->pUnk)
		mt->pUnk->Release();
	CoTaskMemFree(mt);
}

namespace
{

class OnePinList : public CgObject<IEnumPins>
{
      public:
	CgPtr<IBaseFilter> owner;
	IPin *pin = nullptr;
	bool done = false;
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IEnumPins>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IEnumPins>(riid, IID_IEnumPins, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT Next(ULONG count, IPin **pins, ULONG *fetched) override
	{
		if (!pins)
			return E_POINTER;
		ULONG n = 0;
		if (count > 0 && !done) {
			pin->AddRef();
			pins[n++] = pin;
			done = true;
		}
		if (fetched)
			*fetched = n;
		return n == count ? S_OK : S_FALSE;
	}
	HRESULT Skip(ULONG count) override
	{
		done = done || count > 0;
		return done ? S_FALSE : S_OK;
	}
	HRESULT Reset() override
	{
		done = false;
		return S_OK;
	}
	HRESULT Clone(IEnumPins **) override { return E_NOTIMPL; }
};

class CapTypes : public CgObject<IEnumMediaTypes>
{
      public:
	CgPtr<IPin> owner; /* holds the filter */
	CgSourcePin *pin = nullptr;
	int next = 0;
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IEnumMediaTypes>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IEnumMediaTypes>(riid, IID_IEnumMediaTypes, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override
	{
		if (!types)
			return E_POINTER;
		std::vector<BYTE> caps((size_t)std::max(pin->capSize(), 1));
		ULONG n = 0;
		while (n < count && next < pin->capCount()) {
			AM_MEDIA_TYPE *mt = nullptr;
			if (FAILED(pin->capAt(next++, &mt, caps.data())) || !mt)
				break;
			types[n++] = mt;
		}
		if (fetched)
			*fetched = n;
		return n == count ? S_OK : S_FALSE;
	}
	HRESULT Skip(ULONG count) override
	{
		next = std::min(pin->capCount(), next + (int)count);
		return next < pin->capCount() ? S_OK : S_FALSE;
	}
	HRESULT Reset() override
	{
		next = 0;
		return S_OK;
	}
	HRESULT Clone(IEnumMediaTypes **) override { return E_NOTIMPL; }
};

} // namespace

IEnumPins *CgOnePinList(IBaseFilter *owner, IPin *pin)
{
	auto *list = new OnePinList;
	list->owner.share(owner);
	list->pin = pin;
	return list;
}

HRESULT CgSourcePin::QueryInterface(REFIID riid, void **object)
{
	if (!object)
		return E_POINTER;
	if (CgOffer<IPin>(riid, IID_IUnknown, this, object) ||
	    CgOffer<IPin>(riid, IID_IPin, this, object) ||
	    CgOffer<IAMStreamConfig>(riid, IID_IAMStreamConfig, this, object) ||
	    CgOffer<IKsPropertySet>(riid, IID_IKsPropertySet, this, object))
		return S_OK;
	*object = nullptr;
	return E_NOINTERFACE;
}

HRESULT CgSourcePin::Connect(IPin *receive, const AM_MEDIA_TYPE *mt)
{
	if (!receive)
		return E_POINTER;
	if (peer)
		return VFW_E_ALREADY_CONNECTED;
	if (mt && mt->pbFormat) {
		const HRESULT hr = applyFormat(*mt);
		if (FAILED(hr))
			return hr;
	}
	const AM_MEDIA_TYPE *type = currentType();
	if (!type)
		return VFW_E_NO_ACCEPTABLE_TYPES;
	CgPtr<IMemInputPin> input;
	if (FAILED(receive->QueryInterface(IID_IMemInputPin, (void **)input.out())))
		return VFW_E_NO_ACCEPTABLE_TYPES;
	const HRESULT hr = receive->ReceiveConnection(this, type);
	if (FAILED(hr))
		return hr;
	peer.share(receive);
	peerInput = std::move(input);
	return S_OK;
}

HRESULT CgSourcePin::Disconnect()
{
	if (!peer)
		return S_FALSE;
	peer.reset();
	peerInput.reset();
	return S_OK;
}

HRESULT CgSourcePin::ConnectedTo(IPin **pin)
{
	if (!pin)
		return E_POINTER;
	*pin = peer.get();
	if (!peer)
		return VFW_E_NOT_CONNECTED;
	peer->AddRef();
	return S_OK;
}

HRESULT CgSourcePin::ConnectionMediaType(AM_MEDIA_TYPE *mt)
{
	if (!mt)
		return E_POINTER;
	const AM_MEDIA_TYPE *type = currentType();
	if (!peer || !type)
		return VFW_E_NOT_CONNECTED;
	AM_MEDIA_TYPE *copy = CgCopyMediaType(*type);
	if (!copy)
		return E_OUTOFMEMORY;
	*mt = *copy;
	CoTaskMemFree(copy);
	return S_OK;
}

HRESULT CgSourcePin::QueryPinInfo(PIN_INFO *info)
{
	if (!info)
		return E_POINTER;
	info->pFilter = &filter;
	filter.AddRef();
	info->dir = PINDIR_OUTPUT;
	wcsncpy(info->achName, name, 127);
	info->achName[127] = 0;
	return S_OK;
}

HRESULT CgSourcePin::QueryDirection(PIN_DIRECTION *dir)
{
	if (!dir)
		return E_POINTER;
	*dir = PINDIR_OUTPUT;
	return S_OK;
}

HRESULT CgSourcePin::EnumMediaTypes(IEnumMediaTypes **out)
{
	if (!out)
		return E_POINTER;
	auto *types = new CapTypes;
	types->owner.share(this);
	types->pin = this;
	*out = types;
	return S_OK;
}

HRESULT CgSourcePin::SetFormat(AM_MEDIA_TYPE *mt)
{
	if (!mt)
		return E_POINTER;
	if (!stopped())
		return VFW_E_NOT_STOPPED;
	return applyFormat(*mt);
}

HRESULT CgSourcePin::GetFormat(AM_MEDIA_TYPE **mt)
{
	if (!mt)
		return E_POINTER;
	const AM_MEDIA_TYPE *type = currentType();
	*mt = type ? CgCopyMediaType(*type) : nullptr;
	return *mt ? S_OK : E_FAIL;
}

HRESULT CgSourcePin::GetNumberOfCapabilities(int *count, int *size)
{
	if (!count || !size)
		return E_POINTER;
	*count = capCount();
	*size = capSize();
	return S_OK;
}

HRESULT CgSourcePin::GetStreamCaps(int index, AM_MEDIA_TYPE **mt, BYTE *caps)
{
	if (!mt || !caps)
		return E_POINTER;
	if (index < 0 || index >= capCount())
		return S_FALSE;
	return capAt(index, mt, caps);
}

HRESULT CgSourcePin::Get(REFGUID set, DWORD id, void *, DWORD, void *data, DWORD size,
			 DWORD *returned)
{
	if (set != AMPROPSETID_Pin || id != 0)
		return E_PROP_ID_UNSUPPORTED;
	if (!data || size < sizeof(GUID))
		return E_POINTER;
	memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
	if (returned)
		*returned = sizeof(GUID);
	return S_OK;
}

HRESULT CgSourcePin::QuerySupported(REFGUID set, DWORD id, DWORD *support)
{
	if (set != AMPROPSETID_Pin || id != 0)
		return E_PROP_ID_UNSUPPORTED;
	if (support)
		*support = 1; /* get */
	return S_OK;
}

HRESULT CgSourceFilter::Stop()
{
	stopStream();
	state = State_Stopped;
	return S_OK;
}

HRESULT CgSourceFilter::Run(REFERENCE_TIME start)
{
	if (state == State_Running)
		return S_OK;
	if (outputPin().peerInput) {
		const HRESULT hr = startStream(start);
		if (FAILED(hr))
			return hr;
	}
	state = State_Running;
	return S_OK;
}

HRESULT CgSourceFilter::GetState(DWORD, FILTER_STATE *out)
{
	if (!out)
		return E_POINTER;
	*out = state;
	return S_OK;
}

HRESULT CgSourceFilter::GetSyncSource(IReferenceClock **clock)
{
	if (!clock)
		return E_POINTER;
	*clock = nullptr;
	return S_FALSE;
}

HRESULT CgSourceFilter::EnumPins(IEnumPins **out)
{
	if (!out)
		return E_POINTER;
	*out = CgOnePinList(this, &outputPin());
	return S_OK;
}

HRESULT CgSourceFilter::QueryFilterInfo(FILTER_INFO *info)
{
	if (!info)
		return E_POINTER;
	wcsncpy(info->achName, graphName.c_str(), 127);
	info->achName[127] = 0;
	info->pGraph = graph;
	if (graph)
		graph->AddRef();
	return S_OK;
}

HRESULT CgSourceFilter::JoinFilterGraph(IFilterGraph *g, const wchar_t *name)
{
	graph = g;
	graphName = name ? name : L"";
	return S_OK;
}

HRESULT CgSourceSample::QueryInterface(REFIID riid, void **object)
{
	if (!object)
		return E_POINTER;
	if (CgOffer<IMediaSample>(riid, IID_IUnknown, this, object) ||
	    CgOffer<IMediaSample>(riid, IID_IMediaSample, this, object))
		return S_OK;
	*object = nullptr;
	return E_NOINTERFACE;
}

HRESULT CgSourceSample::GetTime(REFERENCE_TIME *s, REFERENCE_TIME *e)
{
	if (!s || !e)
		return E_POINTER;
	*s = start;
	*e = stop;
	return S_OK;
}

HRESULT CgSourceSample::SetTime(REFERENCE_TIME *s, REFERENCE_TIME *e)
{
	if (s)
		start = *s;
	if (e)
		stop = *e;
	return S_OK;
}

HRESULT CgSourceSample::SetActualDataLength(LONG l)
{
	if (l < 0 || l > GetSize())
		return E_INVALIDARG;
	length = l;
	return S_OK;
}

HRESULT CgSourceSample::GetMediaType(AM_MEDIA_TYPE **mt)
{
	if (!mt)
		return E_POINTER;
	*mt = nullptr;
	if (!type)
		return S_FALSE;
	*mt = CgCopyMediaType(*type);
	return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CgSourceSample::SetMediaType(AM_MEDIA_TYPE *mt)
{
	AM_MEDIA_TYPE *copy = nullptr;
	if (mt && !(copy = CgCopyMediaType(*mt)))
		return E_OUTOFMEMORY;
	CgDeleteMediaType(type);
	type = copy;
	return S_OK;
}
