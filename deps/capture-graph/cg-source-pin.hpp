#pragma once
/* The output pin of a capture source filter (a V4L2 node, a sound source):
 * capture category, stream configuration over the source's capabilities,
 * direct connection to an input pin that takes samples. The pin lives and
 * dies with its filter: its reference count is the filter's.
 * Called on the graph-building thread; `peerInput` is read by the source's
 * delivering thread between Run and Stop. */

#include "cg-one-pin.hpp"

class CgSourcePin : public CgOutputPinBase
{
      public:
	CgSourcePin(IBaseFilter &filter, const wchar_t *name)
	    : CgOutputPinBase(filter, nullptr), name(name)
	{
	}

	CgPtr<IPin> peer;
	CgPtr<IMemInputPin> peerInput;

	/* What the source provides, besides its capabilities. */
	virtual bool stopped() = 0;
	virtual HRESULT applyFormat(const AM_MEDIA_TYPE &mt) = 0;
	/* The type samples carry now, or null. */
	virtual const AM_MEDIA_TYPE *currentType() = 0;

	ULONG AddRef() override { return ownerFilter.AddRef(); }
	ULONG Release() override { return ownerFilter.Release(); }

	/* IAMStreamConfig: the format, set while stopped */
	HRESULT SetFormat(AM_MEDIA_TYPE *mt) override;
	HRESULT GetFormat(AM_MEDIA_TYPE **mt) override;

	/* IPin */
	HRESULT Connect(IPin *receive, const AM_MEDIA_TYPE *mt) override;
	HRESULT Disconnect() override;
	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *mt) override;
	HRESULT QueryAccept(const AM_MEDIA_TYPE *) override { return S_FALSE; }

      protected:
	const wchar_t *pinName() override { return name; }
	CgPtr<IPin> connectedPeer() override { return peer.ref(); }

      private:
	const wchar_t *name;
};

/* A copy with its own block (CoTaskMemAlloc'd, no object reference), or
 * null. */
AM_MEDIA_TYPE *CgCopyMediaType(const AM_MEDIA_TYPE &src);
void CgDeleteMediaType(AM_MEDIA_TYPE *mt);

/* The filter side of a capture source: its graph membership, its run state
 * and its one output pin. A derived filter starts and stops its stream;
 * the stream runs only while the pin is connected. */
class CgSourceFilter : public CgFilterBase
{
      public:
	HRESULT Stop() override;
	HRESULT Pause() override { return E_NOTIMPL; }
	HRESULT Run(REFERENCE_TIME start) override;

      protected:
	virtual CgSourcePin &outputPin() = 0;
	virtual HRESULT startStream(REFERENCE_TIME start) = 0;
	virtual void stopStream() = 0;

      private:
	std::vector<CgPinBase *> pinList() override { return {&outputPin()}; }
};

/* What a capture source's samples share: times, the type a sample starts
 * (owned), and the data length within the buffer. A derived sample says
 * where its bytes are. */
class CgSourceSample : public IMediaSample
{
      public:
	virtual ~CgSourceSample() { CgDeleteMediaType(type); }

	AM_MEDIA_TYPE *type = nullptr;
	REFERENCE_TIME start = 0, stop = 0;
	LONG length = 0;

	HRESULT QueryInterface(REFIID riid, void **object) override;
	HRESULT GetTime(REFERENCE_TIME *s, REFERENCE_TIME *e) override;
	HRESULT SetTime(REFERENCE_TIME *s, REFERENCE_TIME *e) override;
	HRESULT IsSyncPoint() override { return S_OK; }
	HRESULT SetSyncPoint(BOOL) override { return S_OK; }
	HRESULT IsPreroll() override { return S_FALSE; }
	HRESULT SetPreroll(BOOL) override { return S_OK; }
	LONG GetActualDataLength() override { return length; }
	HRESULT SetActualDataLength(LONG l) override;
	HRESULT GetMediaType(AM_MEDIA_TYPE **mt) override;
	/* Keeps a copy; null clears it. */
	HRESULT SetMediaType(AM_MEDIA_TYPE *mt) override;
	HRESULT IsDiscontinuity() override { return S_FALSE; }
	HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
	HRESULT GetMediaTime(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }
	HRESULT SetMediaTime(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }
};
