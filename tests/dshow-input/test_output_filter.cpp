/*
 * Tests the output filter both as a COM object, through its enumerators, capabilities and
 * connection rules, and as a source that pushes frames into a capture filter. Frames go from
 * sendFrame through OutputPin::Send to the sink's callback, where OutputChain records the facts of
 * each sample for later comparison. A sample gets through only when the pin is connected and the
 * source filter has left the stopped state. The two thread tests repeat connecting and graph
 * building while another thread uses the same filter.
 */
#include "pin-answers.hpp"
#include "test-devices.hpp"

#include <dshow-capture-filter.hpp>
#include <dshow-formats.hpp>
#include <dshow-output-filter.hpp>
#include <dshow-pins.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace DShow;
using namespace dshow_test;

namespace
{

// Values copied out of a sample during the callback, because its buffer is only borrowed for that
// time.
struct Delivered {
	size_t size;
	REFERENCE_TIME start, stop;
	int newWidth; /* 0: the sample carried no type */
	uint8_t first, last;
};

/* A capture filter behind an output filter, connected directly. */
struct OutputChain {
	// Declared before the filters so that it is destroyed after them, since the sink's callback
	// writes into it.
	std::vector<Delivered> delivered;
	CgPtr<OutputFilter> source{new OutputFilter(FormatCode::NV12, 64, 32, 333333)};
	CgPtr<CaptureFilter> sink;

	OutputChain()
	{
		// The callback captures this, so an OutputChain must stay at the address where it was
		// constructed.
		CaptureInfo info{[this](IMediaSample *s) { keep(s); }, MEDIATYPE_Video,
				 FormatCodeSubtype(FormatCode::NV12)};
		sink.reset(new CaptureFilter(info));
	}
	void keep(IMediaSample *s)
	{
		Delivered d{};
		d.size = (size_t)s->GetActualDataLength();
		s->GetTime(&d.start, &d.stop);
		AM_MEDIA_TYPE *mt = nullptr;
		// S_OK means that the sample announces a format change. The returned type belongs to the
		// caller and is deleted here.
		if (s->GetMediaType(&mt) == S_OK) {
			d.newWidth = MediaTypeBitmapHeader(*mt)->biWidth;
			MediaTypeDelete(mt);
		}
		BYTE *data = nullptr;
		s->GetPointer(&data);
		d.first = data[0];
		d.last = data[d.size - 1];
		delivered.push_back(d);
	}
};

/* An NV12 frame whose luma and chroma planes differ. */
void sendFrame(OutputPin *pin, int cx, int cy, uint8_t tag, REFERENCE_TIME start)
{
	// NV12 has a full-size luma plane and a chroma plane half as large. With tag 7 the luma bytes
	// are 7 and the chroma bytes 248, so the first and last byte of an intact frame add up to 255.
	std::vector<uint8_t> luma((size_t)cx * cy, tag), chroma((size_t)cx * cy / 2, 255 - tag);
	const uint8_t *planes[8] = {luma.data(), chroma.data()};
	const uint32_t sizes[8] = {(uint32_t)luma.size(), (uint32_t)chroma.size()};
	pin->Send(planes, sizes, start, start + 333333);
}

} // namespace

TEST(OutputFilter, ComSurface)
{
	CgPtr<OutputFilter> filter(new OutputFilter(FormatCode::NV12, 1920, 1080, 333333));
	OutputPin *pin = filter->Pin();

	CgPtr<IEnumMediaTypes> types;
	ASSERT_EQ(pin->EnumMediaTypes(types.out()), S_OK);
	AM_MEDIA_TYPE *got[2] = {};
	ULONG fetched = 0;
	// Two types are requested but the pin has one, so the call reports S_FALSE and the fetched
	// count tells which entries of got are filled.
	EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
	ASSERT_EQ(fetched, 1u);
	FormatCode code = FormatCode::Any;
	EXPECT_TRUE(MediaTypeToFormatCode(*got[0], code));
	EXPECT_EQ(code, FormatCode::NV12);
	EXPECT_EQ(MediaTypeBitmapHeader(*got[0])->biWidth, 1920);
	EXPECT_EQ(MediaTypeBitmapHeader(*got[0])->biHeight, 1080);
	MediaTypeDelete(got[0]);

	int count = 0, size = 0;
	ASSERT_EQ(pin->GetNumberOfCapabilities(&count, &size), S_OK);
	EXPECT_EQ(count, 1);
	// This is the byte size of VIDEO_STREAM_CONFIG_CAPS, which callers of GetStreamCaps use to
	// size their buffer.
	EXPECT_EQ(size, 128);
	VIDEO_STREAM_CONFIG_CAPS caps{};
	AM_MEDIA_TYPE *capType = nullptr;
	// An index past the end is the normal way to finish a listing and gives S_FALSE, while a
	// negative one is an argument error.
	EXPECT_EQ(pin->GetStreamCaps(1, &capType, (BYTE *)&caps), S_FALSE);
	EXPECT_EQ(pin->GetStreamCaps(-1, &capType, (BYTE *)&caps), E_INVALIDARG);
	ASSERT_EQ(pin->GetStreamCaps(0, &capType, (BYTE *)&caps), S_OK);
	MediaTypeDelete(capType);
	EXPECT_TRUE(caps.guid == FORMAT_VideoInfo);
	EXPECT_EQ(caps.MaxOutputSize.cx, 1920);
	EXPECT_EQ(caps.CropGranularityY, 1080);
	EXPECT_EQ(caps.MinFrameInterval, 333333);

	struct FindCase {
		const wchar_t *id;
		HRESULT hr;
	};
	// The id is compared exactly, including case, and differs from the display name "Video Output"
	// checked below.
	for (const FindCase &c :
	     {FindCase{L"Output Pin", S_OK}, FindCase{L"Output", VFW_E_NOT_FOUND},
	      FindCase{L"output pin", VFW_E_NOT_FOUND}}) {
		CgPtr<IPin> found;
		EXPECT_EQ(filter->FindPin(c.id, found.out()), c.hr);
		EXPECT_EQ(found.get(), c.hr == S_OK ? static_cast<IPin *>(pin) : nullptr);
	}
	PIN_INFO info{};
	ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
	EXPECT_STREQ(info.achName, L"Video Output");
	EXPECT_EQ(info.dir, PINDIR_OUTPUT);
	// QueryPinInfo hands out a reference to the filter that the caller has to release.
	info.pFilter->Release();
	FILTER_INFO filterInfo{};
	ASSERT_EQ(filter->QueryFilterInfo(&filterInfo), S_OK);
	EXPECT_STREQ(filterInfo.achName, L"Output Filter");
	CgPtr<IAMFilterMiscFlags> flags;
	ASSERT_EQ(filter->QueryInterface(IID_IAMFilterMiscFlags, (void **)flags.out()), S_OK);
	EXPECT_EQ(flags->GetMiscFlags(), ULONG(AM_FILTER_MISC_FLAGS_IS_SOURCE));

	ExpectCaptureCategory(pin);
}

TEST(OutputFilter, FormatsAndEnumeratorClone)
{
	CgPtr<OutputFilter> filter(new OutputFilter(FormatCode::NV12, 64, 32, 333333));
	OutputPin *pin = filter->Pin();
	pin->AppendFormat(FormatCode::YV12, 128, 96, 166833);

	CgPtr<IEnumMediaTypes> types, clone;
	ASSERT_EQ(pin->EnumMediaTypes(types.out()), S_OK);
	AM_MEDIA_TYPE *mt = nullptr;
	ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
	MediaTypeDelete(mt);
	// The clone starts at the original's position, here after the first type, so it returns the
	// 128-wide one. Reading from it does not move the original, which can still skip one entry
	// before it reaches the end.
	ASSERT_EQ(types->Clone(clone.out()), S_OK);
	ASSERT_EQ(clone->Next(1, &mt, nullptr), S_OK);
	EXPECT_EQ(MediaTypeBitmapHeader(*mt)->biWidth, 128);
	MediaTypeDelete(mt);
	EXPECT_EQ(types->Skip(1), S_OK);
	EXPECT_EQ(types->Skip(1), S_FALSE);

	/* SetFormat takes a VIDEOINFOHEADER type only */
	OwnedType bare, vih;
	// Major type and subtype are valid, but there is no format block to take size and interval
	// from, so SetFormat must refuse it.
	bare.mt.majortype = MEDIATYPE_Video;
	bare.mt.subtype = FormatCodeSubtype(FormatCode::YV12);
	EXPECT_EQ(pin->SetFormat(nullptr), VFW_E_INVALIDMEDIATYPE);
	EXPECT_EQ(pin->SetFormat(&bare.mt), VFW_E_INVALIDMEDIATYPE);
	ASSERT_TRUE(BuildRawVideoMediaType(vih.mt, FormatCode::YV12, 128, 96, 166833));
	ASSERT_EQ(pin->SetFormat(&vih.mt), S_OK);
	FormatCode code;
	int cx, cy;
	REFERENCE_TIME interval;
	pin->CurrentFormat(code, cx, cy, interval);
	EXPECT_EQ(code, FormatCode::YV12);
	EXPECT_EQ(cx, 128);
	EXPECT_EQ(cy, 96);
	EXPECT_EQ(interval, 166833);
	AM_MEDIA_TYPE *current = nullptr;
	ASSERT_EQ(pin->GetFormat(&current), S_OK);
	EXPECT_EQ(MediaTypeBitmapHeader(*current)->biHeight, 96);
	MediaTypeDelete(current);
	int count = 0, size = 0;
	pin->GetNumberOfCapabilities(&count, &size);
	EXPECT_EQ(count, 2);
}

TEST(OutputFilter, ConnectRefusals)
{
	OutputChain chain;
	OutputPin *pin = chain.source->Pin();
	ASSERT_EQ(chain.source->Run(0), S_OK);
	EXPECT_EQ(pin->Connect(chain.sink->Pin(), nullptr), VFW_E_NOT_STOPPED);
	ASSERT_EQ(chain.source->Stop(), S_OK);
	ASSERT_EQ(pin->Connect(chain.sink->Pin(), nullptr), S_OK);
	EXPECT_EQ(pin->Connect(chain.sink->Pin(), nullptr), VFW_E_ALREADY_CONNECTED);
	OwnedType mt;
	ASSERT_EQ(pin->ConnectionMediaType(&mt.mt), S_OK);
	EXPECT_EQ(MediaTypeBitmapHeader(mt.mt)->biWidth, 64);
	/* no sample before the allocator is committed by leaving stopped */
	BYTE *data = nullptr;
	EXPECT_FALSE(pin->AcquireSample(&data));
	EXPECT_EQ(pin->Disconnect(), S_OK);
	// Disconnecting an unconnected pin is not an error, only a call without effect.
	EXPECT_EQ(pin->Disconnect(), S_FALSE);
	EXPECT_EQ(pin->ConnectionMediaType(&mt.mt), VFW_E_NOT_CONNECTED);

	/* a peer refusing the type: E_FAIL */
	CaptureInfo audioOnly{[](IMediaSample *) {}, MEDIATYPE_Audio, GUID_NULL};
	CgPtr<CaptureFilter> audio(new CaptureFilter(audioOnly));
	EXPECT_EQ(pin->Connect(audio->Pin(), nullptr), E_FAIL);
}

TEST(OutputFilter, FramesThroughGraphToCaptureFilter)
{
	OutputChain chain;
	CgPtr<IFilterGraph> graph;
	CgPtr<ICaptureGraphBuilder2> builder;
	CgPtr<IMediaControl> control;
	ASSERT_TRUE(CreateGraphObjects(graph.out(), builder.out(), control.out()));
	ASSERT_EQ(graph->AddFilter(chain.source.get(), L"Output"), S_OK);
	ASSERT_EQ(graph->AddFilter(chain.sink.get(), L"Capture"), S_OK);
	ASSERT_EQ(graph->ConnectDirect(chain.source->Pin(), chain.sink->Pin(), nullptr), S_OK);
	ASSERT_EQ(control->Run(), S_OK);

	OutputPin *pin = chain.source->Pin();
	// At 12 bits per pixel these are 3072 and 6912 bytes.
	const size_t small = 64 * 32 * 3 / 2, large = 96 * 48 * 3 / 2;
	for (int i = 0; i < 100; i++) {
		// The size changes while the graph runs. Only frame 60 may carry the new type: the frames
		// after it use the same format, and the repeated SelectFormat must not cause a second
		// announcement.
		if (i == 60) {
			ASSERT_TRUE(pin->SelectFormat(FormatCode::NV12, 96, 48, 333333));
			/* the current values again: nothing to announce */
			ASSERT_TRUE(pin->SelectFormat(FormatCode::NV12, 96, 48, 333333));
		}
		const int cx = i < 60 ? 64 : 96, cy = i < 60 ? 32 : 48;
		sendFrame(pin, cx, cy, (uint8_t)i, i * 333333LL);
	}
	/* planes larger than the buffer: the frame is skipped */
	sendFrame(pin, 128, 64, 7, 100 * 333333LL);
	control->Stop();

	// The 128x64 frame needs 12288 bytes and is dropped, so the count is 100 and not 101.
	ASSERT_EQ(chain.delivered.size(), 100u);
	for (int i = 0; i < 100; i++) {
		const Delivered &d = chain.delivered[i];
		EXPECT_EQ(d.size, i < 60 ? small : large) << i;
		EXPECT_EQ(d.start, i * 333333LL);
		EXPECT_EQ(d.stop, i * 333333LL + 333333);
		EXPECT_EQ(d.newWidth, i == 60 ? 96 : 0) << i;
		EXPECT_EQ(d.first, (uint8_t)i);
		EXPECT_EQ(d.last, (uint8_t)(255 - i));
	}
	graph->RemoveFilter(chain.source.get());
	graph->RemoveFilter(chain.sink.get());
}

TEST(OutputPinThreads, SendsRaceConnectAndDisconnect)
{
	/* the graph's thread connects and disconnects while the owner keeps
	 * sending and switching sizes, as a device graph reset does */
	OutputChain chain;
	OutputPin *pin = chain.source->Pin();
	std::atomic<bool> sent{false};
	std::thread sender([&] {
		for (int i = 0; i < 2000; i++) {
			// The size changes every 16 frames: frames 0 to 15 are small, 16 to 31 large, and so
			// on.
			const bool large = (i / 16) % 2 == 1;
			pin->SelectFormat(FormatCode::NV12, large ? 96 : 64, large ? 48 : 32,
					  333333);
			sendFrame(pin, large ? 96 : 64, large ? 48 : 32, (uint8_t)i, i * 333333LL);
		}
		sent = true;
	});
	// Runs for as long as the sender is busy. The upper bound ends the loop should the flag never
	// be set.
	for (int i = 0; !sent && i < 1000000; i++) {
		if (pin->Connect(chain.sink->Pin(), nullptr) != S_OK)
			continue;
		// Leaving the stopped state commits the allocator, which opens a short window in which the
		// other thread's frames can be delivered.
		chain.source->Pause();
		std::this_thread::yield();
		chain.source->Stop();
		// Each pin keeps its own side of the connection, so both ends have to be disconnected
		// before the next round can connect them again.
		pin->Disconnect();
		chain.sink->Pin()->Disconnect();
	}
	// The delivered vector has no lock of its own, so it is read and cleared only after the
	// sending thread has ended.
	sender.join();

	/* whatever got through was whole; the owner's format goes out after */
	const size_t small = 64 * 32 * 3 / 2, large = 96 * 48 * 3 / 2;
	for (const Delivered &d : chain.delivered) {
		ASSERT_TRUE(d.size == small || d.size == large) << d.size;
		EXPECT_EQ((uint8_t)(d.first + d.last), 255);
	}
	chain.delivered.clear();
	ASSERT_EQ(pin->Connect(chain.sink->Pin(), nullptr), S_OK);
	ASSERT_EQ(chain.source->Pause(), S_OK);
	// The last loop index, 1999, falls into group 124, which is even, so the sender had already
	// finished on 64x32 and this call repeats the current format.
	ASSERT_TRUE(pin->SelectFormat(FormatCode::NV12, 64, 32, 333333));
	sendFrame(pin, 64, 32, 9, 0);
	ASSERT_EQ(chain.delivered.size(), 1u);
	EXPECT_EQ(chain.delivered[0].size, small);
	EXPECT_EQ(chain.delivered[0].first, 9);
	chain.source->Stop();
	EXPECT_EQ(pin->Disconnect(), S_OK);
}

TEST(OutputPinThreads, ClockReadWhileEachNewGraphSetsItsOwn)
{
	/* a filter's own thread reads the clock while the filter moves from
	 * graph to graph, each old clock going with its graph */
	CgPtr<OutputFilter> filter(new OutputFilter(FormatCode::NV12, 64, 32, 333333));
	std::atomic<bool> done{false};
	std::thread reader([&] {
		for (int i = 0; i < 100000; i++) {
			// The pointer holds a reference of its own, so the clock stays alive for GetTime even
			// if its graph is destroyed in the meantime.
			CgPtr<IReferenceClock> clock;
			REFERENCE_TIME now = 0;
			// Success does not imply a clock: until a first graph has set one, the pointer may be
			// null.
			if (filter->GetSyncSource(clock.out()) == S_OK && clock)
				clock->GetTime(&now);
		}
		done = true;
	});
	for (int i = 0; !done && i < 1000000; i++) {
		CgPtr<IFilterGraph> graph;
		CgPtr<ICaptureGraphBuilder2> builder;
		CgPtr<IMediaControl> control;
		if (!CreateGraphObjects(graph.out(), builder.out(), control.out()) ||
		    graph->AddFilter(filter.get(), L"Output") != S_OK) {
			// Records the failure and leaves the loop instead of returning, because destroying a
			// thread object that has not been joined would terminate the program.
			ADD_FAILURE() << "graph " << i;
			break;
		}
		EXPECT_EQ(control->Run(), S_OK);
		control->Stop();
		graph->RemoveFilter(filter.get());
	}
	reader.join();

	CgPtr<IReferenceClock> last;
	ASSERT_EQ(filter->GetSyncSource(last.out()), S_OK);
	// The filter has left its last graph and that graph is gone, yet the clock it was given must
	// still be there and usable.
	ASSERT_TRUE(last);
	REFERENCE_TIME now = 0;
	EXPECT_EQ(last->GetTime(&now), S_OK);
	EXPECT_GT(now, 0);
}
