#pragma once
/* The library's sink filter: one input pin that hands every sample, on the
 * delivering thread, to a callback. No clock, allocator or queue of its own.
 *
 * Invariant: the pin's stored media type always owns its format block; it
 * starts as the expected major type alone. */

#include <capture-graph.h>
#include <cg-one-pin.hpp>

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

class CapturePin final : public CgObject<CgPushInputPin>
{
      public:
	CapturePin(CaptureFilter *filter, const CaptureInfo &info);
	~CapturePin() override;

	/* IPin: graph control threads (serialised by the graph). */
	HRESULT Connect(IPin *receive, const AM_MEDIA_TYPE *mt) override;
	HRESULT ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt) override;
	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *mt) override;
	/* Also called by the upstream streaming thread for a format change. */
	HRESULT QueryAccept(const AM_MEDIA_TYPE *mt) override;
	HRESULT BeginFlush() override;
	HRESULT EndFlush() override;

	/* IMemInputPin: Receive* run on the upstream streaming thread and call
	 * the callback there, without a lock. */
	HRESULT Receive(IMediaSample *sample) override;
	HRESULT ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) override;
	HRESULT ReceiveCanBlock() override { return S_FALSE; }

	/* EnumMediaTypes lists the stored type alone. */
	ULONG typeCount() override { return 1; }
	AM_MEDIA_TYPE *typeAt(ULONG index) override;
	/* A clone of the list starts over: callers have relied on it. */
	ULONG typeCloneFrom(ULONG) override { return 0; }

      protected:
	const wchar_t *pinName() override;
	HRESULT connecting(const AM_MEDIA_TYPE &mt) override;

      private:
	bool isAcceptable(const AM_MEDIA_TYPE *mt) const;

	CaptureCallback callback;
	GUID expectedMajorType;
	GUID expectedSubtype;
	CaptureFilter *filter; /* owns this pin; no reference */
	AM_MEDIA_TYPE mediaType{};
	/* set by the graph's thread, read by the streaming thread's Receive */
	std::atomic<bool> flushing{false};
};

/* The caller of `new` holds the first reference. */
class CaptureFilter final : public CgObject<CgFilterBase>
{
      public:
	explicit CaptureFilter(const CaptureInfo &info);
	~CaptureFilter() override;

	/* Holds a reference to the graph it joins, unlike other filters: the
	 * graph lets it go when it removes the filter. */
	HRESULT JoinFilterGraph(IFilterGraph *graph, const wchar_t *name) override;

	const wchar_t *FilterName() const override { return L"Capture Filter"; }
	CapturePin *Pin() const { return pin.get(); }

      private:
	std::vector<CgPinBase *> pinList() override { return {pin.get()}; }

	CgPtr<CapturePin> pin;
	CgPtr<IFilterGraph> heldGraph;
};

} // namespace DShow
