#pragma once
/* The library's sink filter: one input pin that hands every sample, on the
 * delivering thread, to a callback. No clock, allocator or queue of its own.
 *
 * Invariant: the pin's stored media type always owns its format block; it
 * starts as the expected major type alone. */

#include <capture-graph.h>
#include <cg-object.hpp>

#include <atomic>
#include <functional>

namespace DShow
{

typedef std::function<void(IMediaSample *sample)> CaptureCallback;

struct CaptureInfo {
	CaptureCallback callback;
	GUID expectedMajorType;
	GUID expectedSubtype;
};

class CaptureFilter;

class CapturePin final : public CgObject<IPin, IMemInputPin>
{
      public:
	CapturePin(CaptureFilter *filter, const CaptureInfo &info);
	~CapturePin() override;

	HRESULT QueryInterface(REFIID riid, void **object) override;

	/* IPin: graph control threads (serialised by the graph). */
	HRESULT Connect(IPin *receive, const AM_MEDIA_TYPE *mt) override;
	HRESULT ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt) override;
	HRESULT Disconnect() override;
	HRESULT ConnectedTo(IPin **pin) override;
	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *mt) override;
	HRESULT QueryPinInfo(PIN_INFO *info) override;
	HRESULT QueryDirection(PIN_DIRECTION *dir) override;
	HRESULT QueryId(wchar_t **id) override;
	/* Also called by the upstream streaming thread for a format change. */
	HRESULT QueryAccept(const AM_MEDIA_TYPE *mt) override;
	HRESULT EnumMediaTypes(IEnumMediaTypes **out) override;
	HRESULT QueryInternalConnections(IPin **pins, ULONG *count) override;
	HRESULT EndOfStream() override;
	HRESULT BeginFlush() override;
	HRESULT EndFlush() override;
	HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

	/* IMemInputPin: Receive* run on the upstream streaming thread and call
	 * the callback there, without a lock. */
	HRESULT GetAllocator(IMemAllocator **allocator) override;
	HRESULT NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
	HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES *properties) override;
	HRESULT Receive(IMediaSample *sample) override;
	HRESULT ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) override;
	HRESULT ReceiveCanBlock() override;

	/* A copy of the stored type into `out` (its previous block is not freed). */
	HRESULT CopyStoredType(AM_MEDIA_TYPE *out) const;

      private:
	bool isAcceptable(const AM_MEDIA_TYPE *mt) const;

	CaptureCallback callback;
	GUID expectedMajorType;
	GUID expectedSubtype;
	CgPtr<IPin> connected;
	CaptureFilter *filter; /* owns this pin; no reference */
	AM_MEDIA_TYPE mediaType{};
	/* set by the graph's thread, read by the streaming thread's Receive */
	std::atomic<bool> flushing{false};
};

/* The caller of `new` holds the first reference. */
class CaptureFilter final : public CgObject<IBaseFilter>
{
      public:
	explicit CaptureFilter(const CaptureInfo &info);
	~CaptureFilter() override;

	HRESULT QueryInterface(REFIID riid, void **object) override;
	HRESULT GetClassID(CLSID *clsid) override;
	HRESULT Stop() override;
	HRESULT Pause() override;
	HRESULT Run(REFERENCE_TIME start) override;
	HRESULT GetState(DWORD timeoutMs, FILTER_STATE *state) override;
	HRESULT SetSyncSource(IReferenceClock *clock) override;
	HRESULT GetSyncSource(IReferenceClock **clock) override;
	HRESULT EnumPins(IEnumPins **out) override;
	HRESULT FindPin(const wchar_t *id, IPin **pin) override;
	HRESULT QueryFilterInfo(FILTER_INFO *info) override;
	HRESULT JoinFilterGraph(IFilterGraph *graph, const wchar_t *name) override;
	HRESULT QueryVendorInfo(wchar_t **info) override;

	FILTER_STATE State() const { return state; }
	CapturePin *Pin() const { return pin.get(); }

      private:
	FILTER_STATE state = State_Stopped;
	CgPtr<IFilterGraph> graph;
	CgPtr<CapturePin> pin;
	CgPtr<IAMFilterMiscFlags> miscFlags;
};

} // namespace DShow
