/*
 * Checks the capture filter and its single input pin by calling their COM methods directly, with a
 * test pin as the peer and no running graph. The cases cover which media types are accepted, how
 * connecting depends on the filter's state, what the enumerators return, how the graph reference
 * is held and when samples reach the callback. A fresh fixture in each test keeps pin state from
 * leaking between them, though steps within a test build on one another.
 */
#include "test-devices.hpp"

#include <dshow-capture-filter.hpp>
#include <dshow-formats.hpp>

#include <gtest/gtest.h>

#include <vector>

using namespace DShow;
using namespace dshow_test;

namespace
{

// A filter that wants NV12 video, with a peer to connect it to. The callback captures `this`, so
// the fixture must stay where it was built. `received` stores bare pointers without references;
// they serve for counting and comparing identity, not for access.
struct CaptureFixture {
	std::vector<IMediaSample *> received;
	CgPtr<CaptureFilter> filter;
	CgPtr<TestFilter> source{new TestFilter};
	// Has to be declared after `source`, as members are initialized in order of declaration.
	TestPin *sourcePin = source->addPin(L"Capture", PINDIR_OUTPUT);

	CaptureFixture()
	{
		CaptureInfo info{[this](IMediaSample *s) { received.push_back(s); },
				 MEDIATYPE_Video, FormatCodeSubtype(FormatCode::NV12)};
		filter.reset(new CaptureFilter(info));
	}
	CapturePin *pin() { return filter->Pin(); }
};

// Returns one sample from a committed allocator of three 64-byte buffers. The allocator goes back
// through the parameter, so the caller can keep it alive alongside the sample.
CgPtr<IMediaSample> allocatorSample(CgPtr<IMemAllocator> &allocator)
{
	EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
				   IID_IMemAllocator, (void **)allocator.out()),
		  S_OK);
	ALLOCATOR_PROPERTIES request{3, 64, 1, 0}, actual{};
	EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
	EXPECT_EQ(allocator->Commit(), S_OK);
	CgPtr<IMediaSample> sample;
	EXPECT_EQ(allocator->GetBuffer(sample.out(), nullptr, nullptr, 0), S_OK);
	return sample;
}

} // namespace

TEST(CaptureFilter, AcceptanceRule)
{
	CaptureFixture f;
	struct Case {
		GUID major;
		FormatCode code; /* Any: no format block */
		GUID subtype;
		int cy;
		HRESULT accept;
	};
	// Without a format block a video type passes even with another subtype, as YUY2 does here.
	// With a block, the subtype has to be the wanted NV12 and the height must not be 0. Audio is
	// refused by its major type.
	const Case cases[] = {
	    {MEDIATYPE_Video, FormatCode::Any, FormatCodeSubtype(FormatCode::YUY2), 0, S_OK},
	    {MEDIATYPE_Video, FormatCode::NV12, GUID_NULL, 48, S_OK},
	    {MEDIATYPE_Video, FormatCode::NV12, GUID_NULL, 0, S_FALSE},
	    {MEDIATYPE_Video, FormatCode::YUY2, GUID_NULL, 48, S_FALSE},
	    {MEDIATYPE_Audio, FormatCode::Any, GUID_NULL, 0, S_FALSE},
	};
	for (const Case &c : cases) {
		OwnedType t;
		if (c.code != FormatCode::Any) {
			ASSERT_TRUE(BuildRawVideoMediaType(t.mt, c.code, 64, 48, 333333));
			// Set after the type is built, so that the height of 0 can be tried on an otherwise
			// complete format.
			MediaTypeBitmapHeader(t.mt)->biHeight = c.cy;
		} else {
			t.mt.subtype = c.subtype;
		}
		t.mt.majortype = c.major;
		EXPECT_EQ(f.pin()->QueryAccept(&t.mt), c.accept);
		// The same refusal has two forms: QueryAccept answers S_FALSE, ReceiveConnection an error
		// code.
		const HRESULT expectedConnection =
		    c.accept == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
		EXPECT_EQ(f.pin()->ReceiveConnection(f.sourcePin, &t.mt), expectedConnection);
		// One pin serves all the cases; left connected, it would answer the next one with
		// VFW_E_ALREADY_CONNECTED. The result is not checked, because after a refusal there is
		// nothing to disconnect.
		f.pin()->Disconnect();
	}
}

TEST(CaptureFilter, ConnectionFollowsState)
{
	CaptureFixture f;
	OwnedType nv12, small;
	ASSERT_TRUE(BuildRawVideoMediaType(nv12.mt, FormatCode::NV12, 64, 48, 333333));
	ASSERT_TRUE(BuildRawVideoMediaType(small.mt, FormatCode::NV12, 32, 16, 333333));

	ASSERT_EQ(f.filter->Pause(), S_OK);
	// Connect succeeds while paused but makes no connection by itself: after the stop,
	// ReceiveConnection below still finds the pin free.
	EXPECT_EQ(f.pin()->Connect(f.sourcePin, &nv12.mt), S_OK);
	EXPECT_EQ(f.pin()->ReceiveConnection(f.sourcePin, &nv12.mt), VFW_E_NOT_STOPPED);
	ASSERT_EQ(f.filter->Run(0), S_OK);
	EXPECT_EQ(f.pin()->Connect(f.sourcePin, &nv12.mt), VFW_E_NOT_STOPPED);
	FILTER_STATE state;
	EXPECT_EQ(f.filter->GetState(0, &state), S_OK);
	EXPECT_EQ(state, State_Running);
	ASSERT_EQ(f.filter->Stop(), S_OK);

	EXPECT_EQ(f.pin()->ReceiveConnection(nullptr, &nv12.mt), E_POINTER);
	ASSERT_EQ(f.pin()->ReceiveConnection(f.sourcePin, &nv12.mt), S_OK);
	EXPECT_EQ(f.pin()->ReceiveConnection(f.sourcePin, &nv12.mt), VFW_E_ALREADY_CONNECTED);
	EXPECT_EQ(f.pin()->Connect(f.sourcePin, &nv12.mt), VFW_E_ALREADY_CONNECTED);
	CgPtr<IPin> peer;
	ASSERT_EQ(f.pin()->ConnectedTo(peer.out()), S_OK);
	// The cast compares the same interface pointer on both sides; with several base classes, the
	// object's own address may differ from it.
	EXPECT_EQ(peer.get(), static_cast<IPin *>(f.sourcePin));

	/* a format change announced while connected becomes the stored type */
	EXPECT_EQ(f.pin()->QueryAccept(&small.mt), S_OK);
	OwnedType now;
	ASSERT_EQ(f.pin()->ConnectionMediaType(&now.mt), S_OK);
	EXPECT_EQ(MediaTypeBitmapHeader(now.mt)->biWidth, 32);

	EXPECT_EQ(f.pin()->Disconnect(), S_OK);
	EXPECT_EQ(f.pin()->Disconnect(), S_FALSE);
	EXPECT_EQ(f.pin()->ConnectionMediaType(&now.mt), VFW_E_NOT_CONNECTED);
	/* the stored type outlives the connection */
	CgPtr<IEnumMediaTypes> types;
	ASSERT_EQ(f.pin()->EnumMediaTypes(types.out()), S_OK);
	AM_MEDIA_TYPE *first = nullptr;
	ASSERT_EQ(types->Next(1, &first, nullptr), S_OK);
	ASSERT_NE(first, nullptr);
	// 16 is the height of `small`, taken over by QueryAccept, not the 48 the connection was made
	// with.
	EXPECT_EQ(MediaTypeBitmapHeader(*first)->biHeight, 16);
	MediaTypeDelete(first);
}

TEST(CaptureFilter, NamesInterfacesAndEnumerators)
{
	CaptureFixture f;
	CgPtr<IPin> pin;
	EXPECT_EQ(f.filter->FindPin(L"Capture Pin", pin.out()), S_OK);
	EXPECT_EQ(pin.get(), static_cast<IPin *>(f.pin()));
	// Pin ids are matched with regard to case.
	EXPECT_EQ(f.filter->FindPin(L"capture pin", pin.out()), VFW_E_NOT_FOUND);
	EXPECT_FALSE(pin);
	EXPECT_EQ(f.filter->FindPin(nullptr, pin.out()), E_POINTER);

	FILTER_INFO info{};
	ASSERT_EQ(f.filter->QueryFilterInfo(&info), S_OK);
	EXPECT_STREQ(info.achName, L"Capture Filter");
	EXPECT_EQ(info.pGraph, nullptr);
	PIN_INFO pinInfo{};
	ASSERT_EQ(f.pin()->QueryPinInfo(&pinInfo), S_OK);
	EXPECT_STREQ(pinInfo.achName, L"Video Capture");
	EXPECT_EQ(pinInfo.dir, PINDIR_INPUT);
	EXPECT_EQ(pinInfo.pFilter, static_cast<IBaseFilter *>(f.filter.get()));
	// QueryPinInfo adds a reference to the filter it returns, and a plain struct does not release
	// it.
	pinInfo.pFilter->Release();
	wchar_t *id = nullptr;
	ASSERT_EQ(f.pin()->QueryId(&id), S_OK);
	EXPECT_STREQ(id, L"Capture Pin");
	CoTaskMemFree(id);

	CgPtr<IAMFilterMiscFlags> flags;
	ASSERT_EQ(f.filter->QueryInterface(IID_IAMFilterMiscFlags, (void **)flags.out()), S_OK);
	EXPECT_EQ(flags->GetMiscFlags(), ULONG(AM_FILTER_MISC_FLAGS_IS_RENDERER));
	CgPtr<IMemInputPin> input = CgPtr<IMemInputPin>();
	ASSERT_EQ(f.pin()->QueryInterface(IID_IMemInputPin, (void **)input.out()), S_OK);
	ASSERT_TRUE(input);
	EXPECT_EQ(input->ReceiveCanBlock(), S_FALSE);
	CgPtr<IMemAllocator> none;
	EXPECT_EQ(input->GetAllocator(none.out()), VFW_E_NO_ALLOCATOR);
	CgPtr<IUnknown> other;
	EXPECT_EQ(f.filter->QueryInterface(IID_IPin, (void **)other.out()), E_NOINTERFACE);

	CgPtr<IEnumPins> pins;
	ASSERT_EQ(f.filter->EnumPins(pins.out()), S_OK);
	IPin *got[2] = {};
	// Preset to a value no call here returns, so the 0 below shows that Next wrote it.
	ULONG fetched = 9;
	// There is one pin, so skipping two fails but still moves to the end, and the following Next
	// finds nothing.
	EXPECT_EQ(pins->Skip(2), S_FALSE);
	EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);
	EXPECT_EQ(fetched, 0u);
	ASSERT_EQ(pins->Reset(), S_OK);
	// Asking for more than is left hands out what there is: S_FALSE with one pin fetched.
	EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
	ASSERT_EQ(fetched, 1u);
	CgPtr<IPin> held(got[0]);
	EXPECT_EQ(held.get(), static_cast<IPin *>(f.pin()));
	CgPtr<IEnumPins> clone;
	ASSERT_EQ(pins->Clone(clone.out()), S_OK);
	// The clone takes over the position, which is already past the one pin.
	EXPECT_EQ(clone->Next(1, got, &fetched), S_FALSE);

	CgPtr<IEnumMediaTypes> types;
	ASSERT_EQ(f.pin()->EnumMediaTypes(types.out()), S_OK);
	EXPECT_EQ(types->Skip(2), S_FALSE);
	AM_MEDIA_TYPE *mt = nullptr;
	EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE);
	EXPECT_EQ(fetched, 0u);
	CgPtr<IEnumMediaTypes> typesClone;
	ASSERT_EQ(types->Clone(typesClone.out()), S_OK);
	// Unlike the pin enumerator's clone, this one starts at the beginning: `types` is used up, yet
	// its clone still delivers the type.
	ASSERT_EQ(typesClone->Next(1, &mt, &fetched), S_OK);
	EXPECT_TRUE(mt->majortype == MEDIATYPE_Video);
	// No type has been connected or announced yet, so the one offered names video without a
	// subtype.
	EXPECT_TRUE(mt->subtype == GUID_NULL);
	MediaTypeDelete(mt);
}

/* The capture filter keeps the graph it joins alive until it leaves it,
 * and names it in its info. */
TEST(CaptureFilter, HoldsTheGraphItJoins)
{
	CaptureFixture f;
	CgPtr<IFilterGraph> graph;
	ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
				   IID_IFilterGraph, (void **)graph.out()),
		  S_OK);
	// Release returns the remaining count, so the pair reads it without changing it. Only the
	// difference from `alone` is used, not the absolute number.
	auto references = [&graph] {
		graph->AddRef();
		return graph->Release();
	};
	const ULONG alone = references();
	ASSERT_EQ(f.filter->JoinFilterGraph(graph.get(), L"Sink"), S_OK);
	EXPECT_EQ(references(), alone + 1);
	FILTER_INFO info{};
	ASSERT_EQ(f.filter->QueryFilterInfo(&info), S_OK);
	// The name passed to JoinFilterGraph does not replace the filter's own.
	EXPECT_STREQ(info.achName, L"Capture Filter");
	EXPECT_EQ(info.pGraph, graph.get());
	// The info carries a reference of its own, which has to go before the count is compared again.
	info.pGraph->Release();
	ASSERT_EQ(f.filter->JoinFilterGraph(nullptr, nullptr), S_OK);
	EXPECT_EQ(references(), alone);
}

TEST(CaptureFilter, SamplesReachCallbackUnlessFlushing)
{
	CaptureFixture f;
	CgPtr<IMemAllocator> allocator;
	CgPtr<IMediaSample> sample = allocatorSample(allocator);
	ASSERT_TRUE(sample);

	EXPECT_EQ(f.pin()->Receive(nullptr), S_OK);
	EXPECT_EQ(f.pin()->Receive(sample.get()), S_OK);
	// The gap in the middle counts as processed but is not passed on. Receive(nullptr) adds 0, the
	// single sample 1 and this array 2, so 3 arrive while `processed` is also 3.
	IMediaSample *three[3] = {sample.get(), nullptr, sample.get()};
	LONG processed = 0;
	EXPECT_EQ(f.pin()->ReceiveMultiple(three, 3, &processed), S_OK);
	EXPECT_EQ(processed, 3);
	EXPECT_EQ(f.received.size(), 3u);

	ASSERT_EQ(f.pin()->BeginFlush(), S_OK);
	EXPECT_EQ(f.pin()->Receive(sample.get()), S_FALSE);
	EXPECT_EQ(f.pin()->ReceiveMultiple(three, 3, &processed), S_FALSE);
	EXPECT_EQ(f.received.size(), 3u);
	ASSERT_EQ(f.pin()->EndFlush(), S_OK);
	// EndFlush alone restores delivery. The filter is neither paused nor run in this test, so
	// samples get through in the stopped state too.
	EXPECT_EQ(f.pin()->Receive(sample.get()), S_OK);
	EXPECT_EQ(f.received.size(), 4u);
	for (IMediaSample *s : f.received)
		EXPECT_EQ(s, sample.get());
}
