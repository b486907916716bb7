#include "dshow-capture-filter.hpp"
#include "dshow-filter-parts.hpp"
#include "dshow-formats.hpp"

#include <cstring>
#include <new>

namespace DShow
{

namespace
{

const wchar_t CapturePinId[] = L"Capture Pin";

} // namespace

wchar_t *TaskMemString(const wchar_t *text)
{
	const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
	auto *copy = static_cast<wchar_t *>(CoTaskMemAlloc(bytes));
	if (copy)
		memcpy(copy, text, bytes);
	return copy;
}

HRESULT FindOnlyPin(const wchar_t *id, const wchar_t *pinId, IPin *pin, IPin **out)
{
	if (!id || !out)
		return E_POINTER;
	if (wcscmp(id, pinId) != 0) {
		*out = nullptr;
		return VFW_E_NOT_FOUND;
	}
	pin->AddRef();
	*out = pin;
	return S_OK;
}

HRESULT EnumOnlyPin(IBaseFilter *filter, IPin *pin, IEnumPins **out)
{
	if (!out)
		return E_POINTER;
	*out = new (std::nothrow) OnePinEnum(filter, pin, 0);
	return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT PeerOf(IPin *peer, IPin **out)
{
	if (!out)
		return E_POINTER;
	*out = peer;
	if (!peer)
		return VFW_E_NOT_CONNECTED;
	peer->AddRef();
	return S_OK;
}

void FillFilterInfo(FILTER_INFO *info, const wchar_t *text, IFilterGraph *graph)
{
	wcsncpy(info->achName, text, 127);
	info->achName[127] = 0;
	info->pGraph = graph;
	if (graph)
		graph->AddRef();
}

/* Hands out the pin's stored type once, at position 0. */
class CaptureEnumMediaTypes final : public CgObject<IEnumMediaTypes>
{
      public:
	explicit CaptureEnumMediaTypes(CapturePin *pin) { this->pin.share(pin); }

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		*object = nullptr;
		if (CgOffer<IUnknown>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IEnumMediaTypes>(riid, IID_IEnumMediaTypes, this, object))
			return S_OK;
		return E_NOINTERFACE;
	}
	HRESULT Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override
	{
		ULONG got = 0;
		if (types && position == 0 && count > 0) {
			auto *mt =
			    static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
			if (mt) {
				memset(mt, 0, sizeof(*mt));
				if (pin->CopyStoredType(mt) != S_OK) {
					CoTaskMemFree(mt);
					mt = nullptr;
				}
			}
			types[0] = mt;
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
	HRESULT Clone(IEnumMediaTypes **out) override
	{
		if (!out)
			return E_POINTER;
		*out = new (std::nothrow) CaptureEnumMediaTypes(pin.get());
		return *out ? S_OK : E_OUTOFMEMORY;
	}

      private:
	CgPtr<CapturePin> pin;
	ULONG position = 0;
};

CapturePin::CapturePin(CaptureFilter *filter, const CaptureInfo &info)
    : callback(info.callback), expectedMajorType(info.expectedMajorType),
      expectedSubtype(info.expectedSubtype), filter(filter)
{
	mediaType.majortype = expectedMajorType;
}

CapturePin::~CapturePin()
{
	MediaTypeFree(mediaType);
}

HRESULT CapturePin::QueryInterface(REFIID riid, void **object)
{
	if (!object)
		return E_POINTER;
	*object = nullptr;
	if (CgOffer<IPin>(riid, IID_IUnknown, this, object) ||
	    CgOffer<IPin>(riid, IID_IPin, this, object) ||
	    CgOffer<IMemInputPin>(riid, IID_IMemInputPin, this, object))
		return S_OK;
	return E_NOINTERFACE;
}

bool CapturePin::isAcceptable(const AM_MEDIA_TYPE *mt) const
{
	if (mt->majortype != expectedMajorType)
		return false;
	if (!mt->pbFormat)
		return true;
	if (mt->subtype != expectedSubtype)
		return false;
	if (expectedMajorType == MEDIATYPE_Video) {
		const BITMAPINFOHEADER *bmi = MediaTypeBitmapHeader(*mt);
		if (!bmi || bmi->biWidth == 0 || bmi->biHeight == 0)
			return false;
	}
	return true;
}

HRESULT CapturePin::Connect(IPin *, const AM_MEDIA_TYPE *mt)
{
	if (filter->State() == State_Running)
		return VFW_E_NOT_STOPPED;
	if (connected)
		return VFW_E_ALREADY_CONNECTED;
	if (!mt || (mt->majortype == GUID_NULL && expectedMajorType != GUID_NULL))
		return S_OK;
	if (mt->majortype == expectedMajorType)
		return isAcceptable(mt) ? S_OK : S_FALSE;
	return S_FALSE;
}

HRESULT CapturePin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt)
{
	if (filter->State() != State_Stopped)
		return VFW_E_NOT_STOPPED;
	if (!connector || !mt)
		return E_POINTER;
	if (connected)
		return VFW_E_ALREADY_CONNECTED;
	if (QueryAccept(mt) != S_OK)
		return VFW_E_TYPE_NOT_ACCEPTED;
	connected.share(connector);
	MediaTypeFree(mediaType);
	MediaTypeCopy(&mediaType, mt);
	return S_OK;
}

HRESULT CapturePin::Disconnect()
{
	if (!connected)
		return S_FALSE;
	connected.reset();
	return S_OK;
}

HRESULT CapturePin::ConnectedTo(IPin **pin)
{
	return PeerOf(connected.get(), pin);
}

HRESULT CapturePin::CopyStoredType(AM_MEDIA_TYPE *out) const
{
	return MediaTypeCopy(out, &mediaType);
}

HRESULT CapturePin::ConnectionMediaType(AM_MEDIA_TYPE *mt)
{
	if (!connected)
		return VFW_E_NOT_CONNECTED;
	if (!mt)
		return E_POINTER;
	return MediaTypeCopy(mt, &mediaType);
}

HRESULT CapturePin::QueryPinInfo(PIN_INFO *info)
{
	if (!info)
		return E_POINTER;
	info->pFilter = filter;
	filter->AddRef();
	info->dir = PINDIR_INPUT;
	const wchar_t *name =
	    expectedMajorType == MEDIATYPE_Video ? L"Video Capture" : L"Audio Capture";
	wcsncpy(info->achName, name, 127);
	info->achName[127] = 0;
	return S_OK;
}

HRESULT CapturePin::QueryDirection(PIN_DIRECTION *dir)
{
	if (!dir)
		return E_POINTER;
	*dir = PINDIR_INPUT;
	return S_OK;
}

HRESULT CapturePin::QueryId(wchar_t **id)
{
	if (!id)
		return E_POINTER;
	*id = TaskMemString(CapturePinId);
	return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CapturePin::QueryAccept(const AM_MEDIA_TYPE *mt)
{
	if (!mt || !isAcceptable(mt))
		return S_FALSE;
	if (connected) {
		AM_MEDIA_TYPE copy{};
		if (MediaTypeCopy(&copy, mt) == S_OK) {
			MediaTypeFree(mediaType);
			mediaType = copy;
		}
	}
	return S_OK;
}

HRESULT CapturePin::EnumMediaTypes(IEnumMediaTypes **out)
{
	if (!out)
		return E_POINTER;
	*out = new (std::nothrow) CaptureEnumMediaTypes(this);
	return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CapturePin::QueryInternalConnections(IPin **, ULONG *)
{
	return E_NOTIMPL;
}

HRESULT CapturePin::EndOfStream()
{
	return S_OK;
}

HRESULT CapturePin::BeginFlush()
{
	flushing = true;
	return S_OK;
}

HRESULT CapturePin::EndFlush()
{
	flushing = false;
	return S_OK;
}

HRESULT CapturePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double)
{
	return S_OK;
}

HRESULT CapturePin::GetAllocator(IMemAllocator **allocator)
{
	if (allocator)
		*allocator = nullptr;
	return VFW_E_NO_ALLOCATOR;
}

HRESULT CapturePin::NotifyAllocator(IMemAllocator *, BOOL)
{
	return S_OK;
}

HRESULT CapturePin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *)
{
	return E_NOTIMPL;
}

HRESULT CapturePin::Receive(IMediaSample *sample)
{
	if (flushing)
		return S_FALSE;
	if (sample)
		callback(sample);
	return S_OK;
}

HRESULT CapturePin::ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed)
{
	if (flushing)
		return S_FALSE;
	for (LONG i = 0; samples && i < count; i++)
		if (samples[i])
			callback(samples[i]);
	if (processed)
		*processed = count;
	return S_OK;
}

HRESULT CapturePin::ReceiveCanBlock()
{
	return S_FALSE;
}

CaptureFilter::CaptureFilter(const CaptureInfo &info)
    : pin(new CapturePin(this, info)), miscFlags(new MiscFlagsHandler)
{
}

CaptureFilter::~CaptureFilter() = default;

HRESULT CaptureFilter::QueryInterface(REFIID riid, void **object)
{
	if (!object)
		return E_POINTER;
	*object = nullptr;
	if (CgOffer<IBaseFilter>(riid, IID_IUnknown, this, object) ||
	    CgOffer<IBaseFilter>(riid, IID_IPersist, this, object) ||
	    CgOffer<IBaseFilter>(riid, IID_IMediaFilter, this, object) ||
	    CgOffer<IBaseFilter>(riid, IID_IBaseFilter, this, object) ||
	    CgOffer<IAMFilterMiscFlags>(riid, IID_IAMFilterMiscFlags, miscFlags.get(), object))
		return S_OK;
	return E_NOINTERFACE;
}

HRESULT CaptureFilter::GetClassID(CLSID *)
{
	return E_NOTIMPL;
}

HRESULT CaptureFilter::Stop()
{
	state = State_Stopped;
	return S_OK;
}

HRESULT CaptureFilter::Pause()
{
	state = State_Paused;
	return S_OK;
}

HRESULT CaptureFilter::Run(REFERENCE_TIME)
{
	state = State_Running;
	return S_OK;
}

HRESULT CaptureFilter::GetState(DWORD, FILTER_STATE *out)
{
	if (!out)
		return E_POINTER;
	*out = state;
	return S_OK;
}

HRESULT CaptureFilter::SetSyncSource(IReferenceClock *)
{
	return S_OK;
}

HRESULT CaptureFilter::GetSyncSource(IReferenceClock **clock)
{
	if (!clock)
		return E_POINTER;
	*clock = nullptr;
	return S_OK;
}

HRESULT CaptureFilter::EnumPins(IEnumPins **out)
{
	return EnumOnlyPin(this, pin.get(), out);
}

HRESULT CaptureFilter::FindPin(const wchar_t *id, IPin **out)
{
	return FindOnlyPin(id, CapturePinId, pin.get(), out);
}

HRESULT CaptureFilter::QueryFilterInfo(FILTER_INFO *info)
{
	if (!info)
		return E_POINTER;
	FillFilterInfo(info, L"Capture Filter", graph.get());
	return S_OK;
}

HRESULT CaptureFilter::JoinFilterGraph(IFilterGraph *newGraph, const wchar_t *)
{
	graph.share(newGraph);
	return S_OK;
}

HRESULT CaptureFilter::QueryVendorInfo(wchar_t **)
{
	return E_NOTIMPL;
}

} // namespace DShow
