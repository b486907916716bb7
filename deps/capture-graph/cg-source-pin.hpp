#pragma once
/* The output pin of a capture source filter (a V4L2 node, a sound source):
 * capture category, stream configuration over the source's capabilities,
 * direct connection to an input pin that takes samples. The pin lives and
 * dies with its filter: its reference count is the filter's.
 * Called on the graph-building thread; `peerInput` is read by the source's
 * delivering thread between Run and Stop. */

#include "cg-object.hpp"

#include <string>

class CgSourcePin : public IPin, public IAMStreamConfig, public IKsPropertySet
{
      public:
	CgSourcePin(IBaseFilter &filter, const wchar_t *name) : filter(filter), name(name) {}
	virtual ~CgSourcePin() = default;

	CgPtr<IPin> peer;
	CgPtr<IMemInputPin> peerInput;

	/* What the source provides. */
	virtual bool stopped() = 0;
	virtual HRESULT applyFormat(const AM_MEDIA_TYPE &mt) = 0;
	/* The type samples carry now, or null. */
	virtual const AM_MEDIA_TYPE *currentType() = 0;
	virtual int capCount() = 0;
	virtual int capSize() = 0;
	/* *mt CoTaskMemAlloc'd; caps holds capSize() bytes. */
	virtual HRESULT capAt(int index, AM_MEDIA_TYPE **mt, BYTE *caps) = 0;

	HRESULT QueryInterface(REFIID riid, void **object) override;
	ULONG AddRef() override { return filter.AddRef(); }
	ULONG Release() override { return filter.Release(); }

	/* IPin */
	HRESULT Connect(IPin *receive, const AM_MEDIA_TYPE *mt) override;
	HRESULT ReceiveConnection(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
	HRESULT Disconnect() override;
	HRESULT ConnectedTo(IPin **pin) override;
	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *mt) override;
	HRESULT QueryPinInfo(PIN_INFO *info) override;
	HRESULT QueryDirection(PIN_DIRECTION *dir) override;
	HRESULT QueryId(wchar_t **) override { return E_NOTIMPL; }
	HRESULT QueryAccept(const AM_MEDIA_TYPE *) override { return S_FALSE; }
	HRESULT EnumMediaTypes(IEnumMediaTypes **out) override;
	HRESULT QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
	HRESULT EndOfStream() override { return E_UNEXPECTED; }
	HRESULT BeginFlush() override { return E_UNEXPECTED; }
	HRESULT EndFlush() override { return E_UNEXPECTED; }
	HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

	/* IAMStreamConfig */
	HRESULT SetFormat(AM_MEDIA_TYPE *mt) override;
	HRESULT GetFormat(AM_MEDIA_TYPE **mt) override;
	HRESULT GetNumberOfCapabilities(int *count, int *size) override;
	HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE **mt, BYTE *caps) override;

	/* IKsPropertySet: the pin category */
	HRESULT Set(REFGUID, DWORD, void *, DWORD, void *, DWORD) override { return E_NOTIMPL; }
	HRESULT Get(REFGUID set, DWORD id, void *, DWORD, void *data, DWORD size,
		    DWORD *returned) override;
	HRESULT QuerySupported(REFGUID set, DWORD id, DWORD *support) override;

      protected:
	IBaseFilter &filter;

      private:
	const wchar_t *name;
};

/* A copy with its own block (CoTaskMemAlloc'd, no object reference), or
 * null. */
AM_MEDIA_TYPE *CgCopyMediaType(const AM_MEDIA_TYPE &src);
void CgDeleteMediaType(AM_MEDIA_TYPE *mt);

/* The enumerator of a filter with one pin. */
IEnumPins *CgOnePinList(IBaseFilter *owner, IPin *pin);

/* The filter side of a capture source: its graph membership, its run state
 * and its one output pin. A derived filter starts and stops its stream;
 * the stream runs only while the pin is connected. */
class CgSourceFilter : public IBaseFilter
{
      public:
	HRESULT GetClassID(CLSID *) override { return E_NOTIMPL; }
	HRESULT Stop() override;
	HRESULT Pause() override { return E_NOTIMPL; }
	HRESULT Run(REFERENCE_TIME start) override;
	HRESULT GetState(DWORD, FILTER_STATE *out) override;
	HRESULT SetSyncSource(IReferenceClock *) override { return S_OK; }
	HRESULT GetSyncSource(IReferenceClock **clock) override;
	HRESULT EnumPins(IEnumPins **out) override;
	HRESULT FindPin(const wchar_t *, IPin **) override { return E_NOTIMPL; }
	HRESULT QueryFilterInfo(FILTER_INFO *info) override;
	HRESULT JoinFilterGraph(IFilterGraph *graph, const wchar_t *name) override;
	HRESULT QueryVendorInfo(wchar_t **) override { return E_NOTIMPL; }

	bool stopped() const { return state == State_Stopped; }

      protected:
	virtual CgSourcePin &outputPin() = 0;
	virtual HRESULT startStream(REFERENCE_TIME start) = 0;
	virtual void stopStream() = 0;

      private:
	FILTER_STATE state = State_Stopped;
	IFilterGraph *graph = nullptr; /* the graph holds us, not we it */
	std::wstring graphName;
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
