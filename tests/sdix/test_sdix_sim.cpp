/* The simulated driver itself: creation by class, the wire's picture in each
 * pixel format, the converter, streams on both clocks, and the sink. */

#include "sdix_test.hpp"

#include <sdix.hpp>

#include <atomic>

using namespace sdix_test;

namespace
{

// Exercises the simulated driver on its own, without a core, through the same COM-style calls a
// client of the real one makes. create() asks for an object by class and interface and turns a
// refusal into null, so tests can check either outcome. The fixture resets and installs the
// simulator around each test, since its state is global. Frames reach a client by two routes:
// sim::advance() delivers a given number on demand, and real time lets them arrive by themselves.
// References follow COM rules: what a call hands out, the caller releases.
template <class I> I *create(REFCLSID clsid, REFIID iid)
{
	void *out = nullptr;
	return SdixCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, &out) == S_OK
		   ? static_cast<I *>(out)
		   : nullptr;
}

/* Counts frames and keeps the last picture's bytes. */
class Counter final : public IDeckLinkInputCallback
{
      public:
	HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
	// The object lives on the test's stack, so the count is a constant and Release() must not
	// delete anything.
	ULONG AddRef() override { return 1; }
	ULONG Release() override { return 1; }
	HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents, IDeckLinkDisplayMode *,
					BMDDetectedVideoInputFormatFlags) override
	{
		return S_OK;
	}
	HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame *video,
				       IDeckLinkAudioInputPacket *audio) override
	{
		frames++;
		// A frame may arrive without an audio packet, so the pointer is checked first.
		if (audio)
			samples += audio->GetSampleFrameCount();
		return S_OK;
	}
	// Atomic because in real time the frames arrive while the test thread is polling the counts.
	std::atomic<int> frames{0};
	std::atomic<long> samples{0};
};

/* A frame over a buffer of the test's. */
class BufferFrame final : public IDeckLinkVideoFrame
{
      public:
	explicit BufferFrame(sim::Frame f) : frame(std::move(f)) {}
	HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
	ULONG AddRef() override { return 1; }
	ULONG Release() override { return 1; }
	long GetWidth() override { return frame.width; }
	long GetHeight() override { return frame.height; }
	long GetRowBytes() override { return frame.rowBytes; }
	BMDPixelFormat GetPixelFormat() override { return frame.pixelFormat; }
	BMDFrameFlags GetFlags() override { return 0; }
	// Hands out the vector's own storage, so a converter given this frame as its target writes
	// straight into `frame.bytes`, where the test reads the result. The pointer is good for as
	// long as the object and its vector are left alone.
	HRESULT GetBytes(void **b) override
	{
		*b = frame.bytes.data();
		return S_OK;
	}
	HRESULT GetTimecode(uint32_t, void **) override { return E_FAIL; }
	HRESULT GetAncillaryData(void **) override { return E_FAIL; }
	sim::Frame frame;
};

class SdixSim : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		sim::reset();
		sim::install(true);
	}
	void TearDown() override
	{
		sim::reset();
		sim::install(false);
	}
	// The id is not used: the first card of the iterator is taken, which is the right one as long
	// as a test adds a single card. The caller owns the returned input and releases it.
	IDeckLinkInput *input_of(sim::DeviceId)
	{
		IDeckLinkIterator *it =
		    create<IDeckLinkIterator>(CLSID_CDeckLinkIterator, IID_IDeckLinkIterator);
		IDeckLink *dl = nullptr;
		EXPECT_EQ(it->Next(&dl), S_OK);
		it->Release();
		IDeckLinkInput *in = nullptr;
		EXPECT_EQ(dl->QueryInterface(IID_IDeckLinkInput, (void **)&in), S_OK);
		// The input holds its own reference, so the card's can go.
		dl->Release();
		return in;
	}
};

TEST_F(SdixSim, CreationNeedsTheDriverAndObeysFailures)
{
	sim::install(false);
	EXPECT_EQ(create<IDeckLinkIterator>(CLSID_CDeckLinkIterator, IID_IDeckLinkIterator),
		  nullptr);
	sim::install(true);
	IDeckLinkVideoConversion *conv = create<IDeckLinkVideoConversion>(
	    CLSID_CDeckLinkVideoConversion, IID_IDeckLinkVideoConversion);
	ASSERT_NE(conv, nullptr);
	conv->Release();
	/* A class asked for the wrong interface answers none. */
	EXPECT_EQ(create<IDeckLinkDiscovery>(CLSID_CDeckLinkIterator, IID_IDeckLinkDiscovery),
		  nullptr);
	sim::fail("CreateVideoConversion");
	EXPECT_EQ(create<IDeckLinkVideoConversion>(CLSID_CDeckLinkVideoConversion,
						   IID_IDeckLinkVideoConversion),
		  nullptr);
}

/* A v210 frame of the signal converts to the 2vuy and BGRA frames of the
 * same signal; nothing converts into v210 or across sizes. */
TEST_F(SdixSim, ConverterMatchesTheWire)
{
	// v210 packs 6 pixels into 16 bytes and pads rows to 128 bytes, or 48 pixels. A width of 96
	// fills 256 bytes exactly, so no padding takes part.
	sim::Signal signal;
	IDeckLinkVideoConversion *conv = create<IDeckLinkVideoConversion>(
	    CLSID_CDeckLinkVideoConversion, IID_IDeckLinkVideoConversion);
	ASSERT_NE(conv, nullptr);
	BufferFrame v210(sim::draw_signal(signal, bmdFormat10BitYUV, 96, 8));
	for (BMDPixelFormat to : {bmdFormat8BitYUV, bmdFormat8BitBGRA}) {
		const sim::Frame want = sim::draw_signal(signal, to, 96, 8);
		// The target starts as zeros in the size of the expected frame, so equality can only come
		// from the conversion.
		BufferFrame target(
		    sim::Frame{96, 8, want.rowBytes, to, std::vector<uint8_t>(want.bytes.size())});
		ASSERT_EQ(conv->ConvertFrame(&v210, &target), S_OK);
		EXPECT_EQ(target.frame.bytes, want.bytes) << to;
	}
	// Same size, so the format alone is the reason for the refusal; the smaller frame below has a
	// permitted format and the wrong size.
	BufferFrame ten(sim::draw_signal(signal, bmdFormat10BitYUV, 96, 8));
	EXPECT_EQ(conv->ConvertFrame(&v210, &ten), E_FAIL);
	BufferFrame smaller(sim::draw_signal(signal, bmdFormat8BitYUV, 48, 8));
	EXPECT_EQ(conv->ConvertFrame(&v210, &smaller), E_FAIL);
	conv->Release();
}

TEST_F(SdixSim, StreamsOnBothClocksAndAFailedCall)
{
	const auto id = sim::add_device(card(L"Clock", 1));
	sim::sync();
	IDeckLinkInput *in = input_of(id);
	Counter counter;
	ASSERT_EQ(in->EnableVideoInput(bmdModeHD1080p5994, bmdFormat8BitYUV, 0), S_OK);
	ASSERT_EQ(in->EnableAudioInput(48000, 16, 2), S_OK);
	ASSERT_EQ(in->SetCallback(&counter), S_OK);
	ASSERT_EQ(in->StartStreams(), S_OK);
	// On the manual clock the frames are delivered before the call returns, so the counts can be
	// exact. One frame lasts 48000 * 1001 / 60000 = 800.8 samples, so five are needed for a whole
	// number.
	ASSERT_TRUE(sim::advance(id, 5));
	EXPECT_EQ(counter.frames, 5);
	/* 5 frames at 59.94 carry 4004 samples at 48 kHz. */
	EXPECT_EQ(counter.samples, 4004);

	sim::set_real_time(true);
	// The count stands at 5, so three more frames must arrive with no call to advance().
	for (int i = 0; i < 2000 && counter.frames < 8; i++)
		os_sleep_ms(5);
	EXPECT_GE(counter.frames, 8);
	sim::set_real_time(false);
	ASSERT_EQ(in->StopStreams(), S_OK);
	// With the streams stopped there is nobody to deliver to, and advance() says so.
	EXPECT_FALSE(sim::advance(id, 1));

	sim::fail("EnableVideoInput", E_INVALIDARG);
	EXPECT_EQ(in->EnableVideoInput(bmdModeHD1080p5994, bmdFormat8BitYUV, 0), E_INVALIDARG);
	// Detaches the counter, which is about to leave the stack, before the input is let go.
	in->SetCallback(nullptr);
	in->Release();
}

} // namespace
