#pragma once
/* The library's push source: one output pin through which its owner sends
 * raw video frames into a graph. It has no clock and no thread; the owner
 * decides when a frame goes out.
 *
 * Invariant: while connected the pin holds an allocator whose buffers are
 * `bufferSize` bytes, sized for the current format; `typeChanged` marks that
 * the next sample must carry the current media type.
 *
 * The owner sends on its own thread while the graph's thread connects and
 * disconnects: a send works on references to the peer and the allocator
 * taken under `linkLock`, so a disconnect never frees what a send uses; it
 * decommits the allocator, which fails the send's next buffer request. */

#include "dshow-formats.hpp"

#include <cg-object.hpp>

#include <mutex>
#include <vector>

namespace DShow
{

class OutputFilter;

class OutputPin final : public CgObject<IPin, IAMStreamConfig, IKsPropertySet>
{
      public:
	OutputPin(OutputFilter *filter, FormatCode code, int cx, int cy, REFERENCE_TIME interval);
	~OutputPin() override;

	HRESULT QueryInterface(REFIID riid, void **object) override;

	/* IPin: graph control threads. */
	HRESULT Connect(IPin *receive, const AM_MEDIA_TYPE *mt) override;
	HRESULT ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt) override;
	HRESULT Disconnect() override;
	HRESULT ConnectedTo(IPin **pin) override;
	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *mt) override;
	HRESULT QueryPinInfo(PIN_INFO *info) override;
	HRESULT QueryDirection(PIN_DIRECTION *dir) override;
	HRESULT QueryId(wchar_t **id) override;
	HRESULT QueryAccept(const AM_MEDIA_TYPE *mt) override;
	HRESULT EnumMediaTypes(IEnumMediaTypes **out) override;
	HRESULT QueryInternalConnections(IPin **pins, ULONG *count) override;
	HRESULT EndOfStream() override;
	HRESULT BeginFlush() override;
	HRESULT EndFlush() override;
	HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

	/* IAMStreamConfig: any client thread; SetFormat may race the owner's
	 * sends and changes the current type only. */
	HRESULT SetFormat(AM_MEDIA_TYPE *mt) override;
	HRESULT GetFormat(AM_MEDIA_TYPE **mt) override;
	HRESULT GetNumberOfCapabilities(int *count, int *size) override;
	HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE **mt, BYTE *caps) override;

	/* IKsPropertySet: the pin category only. */
	HRESULT Set(REFGUID set, DWORD id, void *instance, DWORD instanceSize, void *data,
		    DWORD dataSize) override;
	HRESULT Get(REFGUID set, DWORD id, void *instance, DWORD instanceSize, void *data,
		    DWORD dataSize, DWORD *returned) override;
	HRESULT QuerySupported(REFGUID set, DWORD id, DWORD *support) override;

	/* Owner's thread, before the pin is connected. */
	void AppendFormat(FormatCode code, int cx, int cy, REFERENCE_TIME interval);
	/* Owner's thread, before the pin is connected: SetFormat then refuses
	 * (VFW_E_INVALIDMEDIATYPE) a type whose subtype, size and interval are
	 * not those of an offered one. */
	void OfferedOnly(bool only) { offeredOnly = only; }
	/* Owner's thread. A change while connected renegotiates and commits the
	 * allocator; false when that fails. */
	bool SelectFormat(FormatCode code, int cx, int cy, REFERENCE_TIME interval);
	/* Owner's thread. On true the pin holds a sample and `data` points into
	 * it until the next send or AcquireSample, `capacity` (when given)
	 * getting the sample buffer's size; on false nothing is held. */
	bool AcquireSample(BYTE **data, int32_t *capacity = nullptr);
	/* Owner's thread: delivers the held sample and lets it go; unconnected,
	 * the sample stays held. */
	void SendSample(REFERENCE_TIME start, REFERENCE_TIME stop);
	/* Owner's thread: copies the planes (up to the first size 0, at most
	 * eight) into a sample and sends it. The frame is skipped when no sample
	 * can be had or the planes do not fit its buffer. */
	void Send(const uint8_t *const planes[8], const uint32_t sizes[8], REFERENCE_TIME start,
		  REFERENCE_TIME stop);

	/* Fixed once connected: AppendFormat runs before. */
	const std::vector<AM_MEDIA_TYPE> &Offered() const { return offered; }
	/* For the filter's Pause and Stop: a reference of the caller's own, or
	 * null when unconnected. */
	CgPtr<IMemAllocator> Allocator();
	CgPtr<IPin> Peer();

	/* The current format, read once per frame by the owner. */
	void CurrentFormat(FormatCode &code, int &cx, int &cy, REFERENCE_TIME &interval);

      private:
	/* linkLock held. */
	bool negotiate(IPin *peer, bool commit);
	int currentBufferSize();
	bool isOffered(const AM_MEDIA_TYPE &mt) const;

	std::vector<AM_MEDIA_TYPE> offered;
	bool offeredOnly = false;
	/* formatLock guards mediaType, the current format, formatSerial and
	 * typeChanged; taken after linkLock. */
	std::mutex formatLock;
	AM_MEDIA_TYPE mediaType{};
	FormatCode code;
	REFERENCE_TIME interval;
	int cx, cy;
	bool typeChanged = false;
	uint64_t formatSerial = 0; /* counts format changes */
	/* linkLock guards connected, allocator and bufferSize. Held while the
	 * allocator is negotiated with the peer, never while a buffer is awaited
	 * or a sample delivered. */
	std::mutex linkLock;
	CgPtr<IPin> connected;
	CgPtr<IMemAllocator> allocator;
	int32_t bufferSize = 0;
	OutputFilter *filter;     /* owns this pin; no reference */
	CgPtr<IMediaSample> held; /* the owner's thread's */
};

/* The caller of `new` holds the first reference. */
class OutputFilter : public CgObject<IBaseFilter>
{
      public:
	OutputFilter(FormatCode code, int cx, int cy, REFERENCE_TIME interval);
	~OutputFilter() override;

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

	virtual const wchar_t *FilterName() const { return L"Output Filter"; }

	FILTER_STATE State() const { return state; }
	OutputPin *Pin() const { return pin.get(); }

      private:
	FILTER_STATE state = State_Stopped;
	IFilterGraph *graph = nullptr; /* the graph owns us; no reference */
	CgPtr<OutputPin> pin;
	CgPtr<IAMFilterMiscFlags> miscFlags;
	/* clockLock guards clock: a graph sets it while a subclass's own thread
	 * may be reading it */
	std::mutex clockLock;
	CgPtr<IReferenceClock> clock;
};

} // namespace DShow
