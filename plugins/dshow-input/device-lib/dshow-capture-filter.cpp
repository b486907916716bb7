/*
 * Receives samples at the end of a capture graph and passes them straight to a callback. The pin
 * offers its expected major type until a connection or an accepted format change replaces the
 * stored type, and isAcceptable guards both Connect and QueryAccept. Connections are refused while
 * the filter runs. During a flush, samples are turned away before they reach the callback.
 */
#include "dshow-capture-filter.hpp"
#include "dshow-formats.hpp"

#include <cstring>

namespace DShow
{

namespace
{

const wchar_t CapturePinId[] = L"Capture Pin";

} // namespace

CapturePin::CapturePin(CaptureFilter *filter, const CaptureInfo &info)
    : CgObject(*filter, CapturePinId), callback(info.callback),
      expectedMajorType(info.expectedMajorType), expectedSubtype(info.expectedSubtype),
      filter(filter)
{
	mediaType.majortype = expectedMajorType;
}

CapturePin::~CapturePin()
{
	MediaTypeFree(mediaType);
}

bool CapturePin::isAcceptable(const AM_MEDIA_TYPE *mt) const
{
	if (mt->majortype != expectedMajorType)
		return false;
	// A type without a format block is a partial proposal, so the major type alone decides and the
	// subtype is not compared.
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
	if (peer)
		return VFW_E_ALREADY_CONNECTED;
	// A missing or wildcard type puts no limit on the connection. Nothing is connected here: the
	// peer is set through ReceiveConnection.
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
	return CgPushInputPin::ReceiveConnection(connector, mt);
}

HRESULT CapturePin::connecting(const AM_MEDIA_TYPE &mt)
{
	MediaTypeFree(mediaType);
	MediaTypeCopy(&mediaType, &mt);
	return S_OK;
}

const wchar_t *CapturePin::pinName()
{
	return expectedMajorType == MEDIATYPE_Video ? L"Video Capture" : L"Audio Capture";
}

AM_MEDIA_TYPE *CapturePin::typeAt(ULONG)
{
	return MediaTypeClone(mediaType);
}

HRESULT CapturePin::ConnectionMediaType(AM_MEDIA_TYPE *mt)
{
	if (!peer)
		return VFW_E_NOT_CONNECTED;
	if (!mt)
		return E_POINTER;
	return MediaTypeCopy(mt, &mediaType);
}

HRESULT CapturePin::QueryAccept(const AM_MEDIA_TYPE *mt)
{
	if (!mt || !isAcceptable(mt))
		return S_FALSE;
	if (peer) {
		// The copy is made aside first, so a failed copy leaves the stored type whole. The
		// assignment then hands the copy's format block to the pin.
		AM_MEDIA_TYPE copy{};
		if (MediaTypeCopy(&copy, mt) == S_OK) {
			MediaTypeFree(mediaType);
			mediaType = copy;
		}
	}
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
	// A null array or null entry is skipped, yet the processed count still reports the full batch.
	for (LONG i = 0; samples && i < count; i++)
		if (samples[i])
			callback(samples[i]);
	if (processed)
		*processed = count;
	return S_OK;
}

CaptureFilter::CaptureFilter(const CaptureInfo &info)
    : CgObject(AM_FILTER_MISC_FLAGS_IS_RENDERER), pin(new CapturePin(this, info))
{
}

CaptureFilter::~CaptureFilter() = default;

HRESULT CaptureFilter::JoinFilterGraph(IFilterGraph *graph, const wchar_t *name)
{
	heldGraph.share(graph);
	return CgFilterBase::JoinFilterGraph(graph, name);
}

} // namespace DShow
