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

#include <cg-one-pin.hpp>

#include <mutex>
#include <vector>

namespace DShow
{

class OutputFilter;

class OutputPin final : public CgObject<CgOutputPinBase>
{
      public:
	OutputPin(OutputFilter *filter, FormatCode code, int cx, int cy, REFERENCE_TIME interval);
	~OutputPin() override;

	/* IPin: graph control threads. */
	HRESULT Connect(IPin *receive, const AM_MEDIA_TYPE *mt) override;
	HRESULT Disconnect() override;
	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *mt) override;
	/* Answered with success and otherwise ignored, as this pin always did. */
	HRESULT ReceiveConnection(IPin *, const AM_MEDIA_TYPE *) override { return S_OK; }
	HRESULT QueryAccept(const AM_MEDIA_TYPE *) override { return S_OK; }
	HRESULT EndOfStream() override { return S_OK; }
	HRESULT BeginFlush() override { return S_OK; }
	HRESULT EndFlush() override { return S_OK; }

	/* IAMStreamConfig: any client thread; SetFormat may race the owner's
	 * sends and changes the current type only. */
	HRESULT SetFormat(AM_MEDIA_TYPE *mt) override;
	HRESULT GetFormat(AM_MEDIA_TYPE **mt) override;

	/* The offered formats; fixed once connected. */
	int capCount() override { return (int)offered.size(); }
	int capSize() override { return sizeof(VIDEO_STREAM_CONFIG_CAPS); }
	HRESULT capAt(int index, AM_MEDIA_TYPE **mt, BYTE *caps) override;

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

      protected:
	const wchar_t *pinName() override;
	CgPtr<IPin> connectedPeer() override { return Peer(); }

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
class OutputFilter : public CgObject<CgFilterBase>
{
      public:
	OutputFilter(FormatCode code, int cx, int cy, REFERENCE_TIME interval);
	~OutputFilter() override;

	HRESULT Stop() override;
	HRESULT Pause() override;
	HRESULT SetSyncSource(IReferenceClock *clock) override;
	HRESULT GetSyncSource(IReferenceClock **clock) override;

	const wchar_t *FilterName() const override { return L"Output Filter"; }

	OutputPin *Pin() const { return pin.get(); }

      private:
	std::vector<CgPinBase *> pinList() override { return {pin.get()}; }

	CgPtr<OutputPin> pin;
	/* clockLock guards clock: a graph sets it while a subclass's own thread
	 * may be reading it */
	std::mutex clockLock;
	CgPtr<IReferenceClock> clock;
};

} // namespace DShow
