#pragma once
/* What the filters and pins answer alike (the runtime's capture sources,
 * demultiplexer and sound renderer, the device library's own filters): the
 * pin's identity, its peer and the types it lists, an output pin's stream
 * configuration and capture category, the filter's state, graph membership
 * and pin list. A derived class keeps its connection and streaming logic and
 * says only what differs through the virtuals below. Reference counting is
 * left to the derived class. They are exported: the device library builds
 * its own filters on them. */

#include "cg-object.hpp"

#include <string>
#include <vector>

class CG_EXPORT CgPinBase : public IPin
{
      public:
	/* `id` is what QueryId and the filter's FindPin answer to; a pin
	 * without one answers neither (E_NOTIMPL). */
	CgPinBase(IBaseFilter &filter, PIN_DIRECTION dir, const wchar_t *id)
	    : ownerFilter(filter), direction(dir), pinId(id)
	{
	}
	virtual ~CgPinBase() = default;

	HRESULT ConnectedTo(IPin **pin) override;
	HRESULT QueryPinInfo(PIN_INFO *info) override;
	HRESULT QueryDirection(PIN_DIRECTION *dir) override { return CgAnswer(dir, direction); }
	HRESULT QueryId(wchar_t **id) override;
	HRESULT EnumMediaTypes(IEnumMediaTypes **out) override;
	HRESULT QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
	HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

	const wchar_t *Id() const { return pinId; }

	/* The list EnumMediaTypes walks: its length, and a CoTaskMemAlloc'd
	 * copy of one entry (null when it cannot be had). */
	virtual ULONG typeCount() = 0;
	virtual AM_MEDIA_TYPE *typeAt(ULONG index) = 0;
	/* Where a clone of an enumerator standing at `position` starts. */
	virtual ULONG typeCloneFrom(ULONG position) { return position; }

      protected:
	virtual const wchar_t *pinName() = 0;
	/* The connected pin with a reference of the caller's own, or null. */
	virtual CgPtr<IPin> connectedPeer() = 0;

	IBaseFilter &ownerFilter; /* owns the pin; no reference */

      private:
	const PIN_DIRECTION direction;
	const wchar_t *const pinId;
};

/* An output pin offering stream configuration over a list of capabilities
 * and the capture category through its property set. */
class CG_EXPORT CgOutputPinBase : public CgPinBase, public IAMStreamConfig, public IKsPropertySet
{
      public:
	CgOutputPinBase(IBaseFilter &filter, const wchar_t *id)
	    : CgPinBase(filter, PINDIR_OUTPUT, id)
	{
	}

	HRESULT QueryInterface(REFIID riid, void **object) override;

	/* An output pin neither takes a connection nor the stream's end or
	 * flushes: those go to input pins. */
	HRESULT ReceiveConnection(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
	HRESULT EndOfStream() override { return E_UNEXPECTED; }
	HRESULT BeginFlush() override { return E_UNEXPECTED; }
	HRESULT EndFlush() override { return E_UNEXPECTED; }

	/* IAMStreamConfig: the capabilities */
	HRESULT GetNumberOfCapabilities(int *count, int *size) override;
	HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE **mt, BYTE *caps) override;

	/* IKsPropertySet: the pin category, read only */
	HRESULT Set(REFGUID, DWORD, void *, DWORD, void *, DWORD) override { return E_NOTIMPL; }
	HRESULT Get(REFGUID set, DWORD id, void *instance, DWORD instanceSize, void *data,
		    DWORD dataSize, DWORD *returned) override;
	HRESULT QuerySupported(REFGUID set, DWORD id, DWORD *support) override;

	ULONG typeCount() override;
	AM_MEDIA_TYPE *typeAt(ULONG index) override;

	/* What the pin can stream. */
	virtual int capCount() = 0;
	virtual int capSize() = 0;
	/* For 0 <= index < capCount(): *mt CoTaskMemAlloc'd; caps gets capSize()
	 * bytes. */
	virtual HRESULT capAt(int index, AM_MEDIA_TYPE **mt, BYTE *caps) = 0;
};

/* An input pin the upstream pin pushes samples to with an allocator of its
 * own: it takes a connection QueryAccept takes and offers no allocator. */
class CG_EXPORT CgPushInputPin : public CgPinBase, public IMemInputPin
{
      public:
	CgPushInputPin(IBaseFilter &filter, const wchar_t *id) : CgPinBase(filter, PINDIR_INPUT, id)
	{
	}

	HRESULT QueryInterface(REFIID riid, void **object) override;

	/* An input pin is connected to, it connects nothing. */
	HRESULT Connect(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
	HRESULT ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt) override;
	HRESULT Disconnect() override;
	HRESULT EndOfStream() override { return S_OK; }
	HRESULT BeginFlush() override { return S_OK; }
	HRESULT EndFlush() override { return S_OK; }

	HRESULT GetAllocator(IMemAllocator **allocator) override;
	HRESULT NotifyAllocator(IMemAllocator *, BOOL) override { return S_OK; }
	HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) override { return E_NOTIMPL; }

      protected:
	/* A type QueryAccept took, before the connection is made: a failure
	 * refuses it. */
	virtual HRESULT connecting(const AM_MEDIA_TYPE &) { return S_OK; }
	CgPtr<IPin> connectedPeer() override { return peer.ref(); }

	CgPtr<IPin> peer;
};

/* The filter side: run state, graph membership, its pins and, when given,
 * the misc flags it reports. The graph holds the filter, not the
 * filter the graph. */
class CG_EXPORT CgFilterBase : public IBaseFilter
{
      public:
	/* `miscFlags` 0: no IAMFilterMiscFlags. */
	explicit CgFilterBase(ULONG miscFlags = 0);
	virtual ~CgFilterBase();

	HRESULT QueryInterface(REFIID riid, void **object) override;
	HRESULT GetClassID(CLSID *) override { return E_NOTIMPL; }
	/* The state alone: a derived filter starts and stops its work. */
	HRESULT Stop() override { return enter(State_Stopped); }
	HRESULT Pause() override { return enter(State_Paused); }
	HRESULT Run(REFERENCE_TIME) override { return enter(State_Running); }
	HRESULT GetState(DWORD, FILTER_STATE *out) override { return CgAnswer(out, state); }
	/* No clock of its own: the one offered is not kept. */
	HRESULT SetSyncSource(IReferenceClock *) override { return S_OK; }
	HRESULT GetSyncSource(IReferenceClock **clock) override
	{
		return CgAnswer<IReferenceClock *>(clock, nullptr);
	}
	HRESULT EnumPins(IEnumPins **out) override;
	HRESULT FindPin(const wchar_t *id, IPin **pin) override;
	HRESULT QueryFilterInfo(FILTER_INFO *info) override;
	HRESULT JoinFilterGraph(IFilterGraph *graph, const wchar_t *name) override;
	HRESULT QueryVendorInfo(wchar_t **) override { return E_NOTIMPL; }

	/* What QueryFilterInfo names: the name the graph gave, unless a
	 * filter has its own. */
	virtual const wchar_t *FilterName() const { return graphName.c_str(); }

	FILTER_STATE State() const { return state; }
	bool stopped() const { return state == State_Stopped; }

      protected:
	/* The pins in the order EnumPins lists them; FindPin takes the first
	 * whose id matches. They live as long as the filter. */
	virtual std::vector<CgPinBase *> pinList() = 0;
	HRESULT enter(FILTER_STATE next)
	{
		state = next;
		return S_OK;
	}

	FILTER_STATE state = State_Stopped;

      private:
	IFilterGraph *graph = nullptr;
	std::wstring graphName;
	IAMFilterMiscFlags *miscFlags = nullptr;
};
