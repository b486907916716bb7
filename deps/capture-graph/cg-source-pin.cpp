/*
 * Takes a capture source from connection to streaming: Connect settles the format and keeps the
 * peer with its sample input, Run starts the stream only if that input is there, and Stop ends the
 * stream before changing the state. The format stays with the derived source and is reached
 * through applyFormat and currentType, so connecting, SetFormat and GetFormat work on the same
 * one. Types are handed out as deep copies that the receiver frees, and a sample owns the type
 * attached to it.
 */
#include "cg-source-pin.hpp"

#include <cstring>

AM_MEDIA_TYPE *CgCopyMediaType(const AM_MEDIA_TYPE &src)
{
	auto *mt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
	if (!mt)
		return nullptr;
	*mt = src;
	// The struct assignment copied this pointer without taking a reference; left in place,
	// CgDeleteMediaType would release an object the copy does not hold.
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
	// The sample input was fetched first, so a peer without one is turned away before it hears of
	// a connection. The peer fields are set only once it has agreed.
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
	// Only the outer struct is freed; its format block now belongs to the caller's type.
	CoTaskMemFree(copy);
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

HRESULT CgSourceSample::QueryInterface(REFIID riid, void **object)
{
	return CgQuery(
	    riid, object,
	    {CgAs<IMediaSample>(IID_IUnknown, this), CgAs<IMediaSample>(IID_IMediaSample, this)});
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
	// The old type goes only after the copy has succeeded, so a failure keeps it.
	CgDeleteMediaType(type);
	type = copy;
	return S_OK;
}
