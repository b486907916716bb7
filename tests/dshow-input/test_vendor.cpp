/*
 * Tests the vendor-specific switches of capture cards against a fake filter whose answers come
 * from plain fields. A test fills in those fields, calls the library function, then checks what
 * the fake recorded together with the log lines gathered in vendorLog. The log handler and the HID
 * port are shared by the whole process, so the fixture sets or resets them around each test. The
 * last test puts the same fake behind a real device graph and changes its info frame between two
 * samples.
 */
#include "test-devices.hpp"

#include <dshow-device.hpp>
#include <dshow-log.hpp>
#include <dshow-vendor.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

using namespace DShow;
using namespace dshow_test;

namespace
{

const GUID elgatoEncoderSet = {
    0xD1E5209F, 0x68FD, 0x4529, {0xBE, 0xE0, 0x5E, 0x7A, 0x1F, 0x47, 0x92, 0x24}};
const GUID averToneSet = {
    0x8A80D56F, 0xFAC5, 0x4692, {0xA4, 0x16, 0xCF, 0x20, 0xD4, 0xA1, 0x8F, 0x47}};

/* A card's filter with the property sets the vendor switches use. Sets it
 * does not know fail as a driver's do. */
class VendorCard final : public TestFilter,
			 public IKsPropertySet,
			 public IKsControl,
			 public IKsTopologyInfo
{
      public:
	// The two flags decide which interfaces QueryInterface hands out, so one class can play a card
	// with or without property sets and topology.
	bool hasProps = true;
	bool hasTopology = false;
	// The index is the node id, and the size is the count that get_NumNodes reports.
	std::vector<GUID> nodeTypes;
	std::vector<GUID> acceptedSets; /* Set succeeds for these */
	// Served by Get in two halves of 16 bytes; it stays all zero until a test fills it, which
	// counts as a valid frame without HDR.
	std::array<uint8_t, 32> infoFrame{};
	// Refused calls are recorded too, but not the data that came with them.
	std::vector<std::pair<GUID, DWORD>> setCalls;
	// Holds the data of the latest node write and stays empty as long as none was accepted.
	std::vector<uint8_t> nodeWritten;

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		// The cast matters: each interface base has its own vtable pointer, so a plain this would
		// hand the caller the wrong one. The reference added here belongs to the caller.
		if (hasProps && riid == IID_IKsPropertySet) {
			AddRef();
			*object = static_cast<IKsPropertySet *>(this);
			return S_OK;
		}
		if (hasTopology && riid == IID_IKsControl) {
			AddRef();
			*object = static_cast<IKsControl *>(this);
			return S_OK;
		}
		if (hasTopology && riid == IID_IKsTopologyInfo) {
			AddRef();
			*object = static_cast<IKsTopologyInfo *>(this);
			return S_OK;
		}
		return TestFilter::QueryInterface(riid, object);
	}
	// Every interface base declares its own AddRef and Release; forwarding both to TestFilter
	// gives the object a single count, whichever interface it is held by.
	ULONG AddRef() override { return TestFilter::AddRef(); }
	ULONG Release() override { return TestFilter::Release(); }

	HRESULT Set(REFGUID set, DWORD id, void *, DWORD, void *, DWORD) override
	{
		setCalls.emplace_back(set, id);
		for (auto &s : acceptedSets)
			if (s == set)
				return S_OK;
		return E_PROP_SET_UNSUPPORTED;
	}
	HRESULT Get(REFGUID set, DWORD id, void *, DWORD, void *data, DWORD size,
		    DWORD *returned) override
	{
		// The copy below has a fixed length of 16, so a smaller buffer is refused first. Id 720
		// gives bytes 0 to 15 of the frame and id 721 gives bytes 16 to 31.
		if (set != elgatoEncoderSet || (id != 720 && id != 721) || size < 16)
			return E_PROP_SET_UNSUPPORTED;
		memcpy(data, infoFrame.data() + (id - 720) * 16, 16);
		*returned = 16;
		return S_OK;
	}
	HRESULT QuerySupported(REFGUID, DWORD, DWORD *) override { return E_NOTIMPL; }

	HRESULT KsProperty(KSPROPERTY *property, ULONG length, void *data, ULONG dataLength,
			   ULONG *returned) override
	{
		// NodeId lies behind the plain KSPROPERTY part, so the length has to be checked before the
		// cast is used to read it.
		if (length < sizeof(KSP_NODE) || dataLength < 20)
			return E_INVALIDARG;
		auto *node = reinterpret_cast<KSP_NODE *>(property);
		if (node->NodeId >= nodeTypes.size() ||
		    nodeTypes[node->NodeId] != KSNODETYPE_DEV_SPECIFIC)
			return E_PROP_ID_UNSUPPORTED;
		// A read fills the buffer with 0x11 and a write keeps what came in, so a test can tell
		// bytes the caller changed from bytes it only read and sent back.
		if (property->Flags & KSPROPERTY_TYPE_SET) {
			auto *bytes = static_cast<uint8_t *>(data);
			nodeWritten.assign(bytes, bytes + dataLength);
		} else {
			memset(data, 0x11, 20);
		}
		*returned = 20;
		return S_OK;
	}
	HRESULT KsMethod(KSPROPERTY *, ULONG, void *, ULONG, ULONG *) override { return E_NOTIMPL; }
	HRESULT KsEvent(KSPROPERTY *, ULONG, void *, ULONG, ULONG *) override { return E_NOTIMPL; }

	HRESULT get_NumCategories(DWORD *) override { return E_NOTIMPL; }
	HRESULT get_Category(DWORD, GUID *) override { return E_NOTIMPL; }
	HRESULT get_NumConnections(DWORD *) override { return E_NOTIMPL; }
	HRESULT get_ConnectionInfo(DWORD, void *) override { return E_NOTIMPL; }
	HRESULT get_NodeName(DWORD, wchar_t *, DWORD, DWORD *) override { return E_NOTIMPL; }
	HRESULT get_NumNodes(DWORD *count) override
	{
		*count = (DWORD)nodeTypes.size();
		return S_OK;
	}
	HRESULT get_NodeType(DWORD node, GUID *type) override
	{
		if (node >= nodeTypes.size())
			return E_INVALIDARG;
		*type = nodeTypes[node];
		return S_OK;
	}
};

class AnsweringHid final : public ElgatoHidPort
{
      public:
	bool Open(uint16_t vendorId, uint16_t productId) override
	{
		// Any other pair of ids fails to open, so a caller has to ask for exactly this device.
		return vendorId == 0x0FD9 && productId == 0x006A;
	}
	bool SetToneMapping(bool) override { return true; }
};

// At namespace scope because the handler is a plain function and is registered without a context
// pointer.
std::vector<std::wstring> vendorLog;

void keepVendorLine(LogLevel, const wchar_t *text, void *)
{
	vendorLog.push_back(text);
}

class VendorControls : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		vendorLog.clear();
		SetLibraryLogHandler(keepVendorLine, nullptr);
	}
	void TearDown() override
	{
		// A test's HID port lives on its stack, so the library must not keep the pointer once the
		// test has ended.
		SetLibraryLogHandler(nullptr, nullptr);
		SetElgatoHidPort(nullptr);
	}
};

std::array<uint8_t, 32> infoFrame(std::initializer_list<uint8_t> head)
{
	std::array<uint8_t, 32> frame{};
	std::copy(head.begin(), head.end(), frame.begin());
	// Byte 2 is the payload length and four head bytes come before the payload. For {0x87, 1, 26,
	// 0, 2} that makes n = 30 and a sum of 164, so byte 3 becomes 92 and the whole adds up to 256,
	// which is 0 in a byte.
	const size_t n = frame[2] + 4u;
	uint8_t sum = 0;
	for (size_t i = 0; i < n && i < 32; i++)
		sum = (uint8_t)(sum + frame[i]);
	frame[3] = (uint8_t)(frame[3] - sum);
	return frame;
}

} // namespace

TEST_F(VendorControls, InfoFrameDecidesHdr)
{
	struct Case {
		const char *what;
		std::array<uint8_t, 32> frame;
		bool valid, hdr;
	};
	auto badSum = infoFrame({0x87, 1, 26, 0, 2});
	badSum[3] ^= 1;
	// 29 + 4 = 33 bytes, one more than the buffer holds. The sum loop stops at 32, so the bytes
	// that exist still add up to 0 and the length alone is wrong.
	auto pastEnd = infoFrame({0x87, 1, 29, 0, 2});
	auto zeroTypeNotEmpty = std::array<uint8_t, 32>{};
	zeroTypeNotEmpty[20] = 1;
	// Byte 4 separates the first two rows: 2 means HDR, 0 does not. The last row also has 2 there
	// and a correct checksum, so it must be refused for its other head bytes.
	const Case cases[] = {
	    {"PQ mastering frame", infoFrame({0x87, 1, 26, 0, 2}), true, true},
	    {"SDR gamma", infoFrame({0x87, 1, 26, 0, 0}), true, false},
	    {"checksum off", badSum, false, false},
	    {"length past the buffer", pastEnd, false, false},
	    {"empty", {}, true, false},
	    {"type 0 with payload", zeroTypeNotEmpty, false, false},
	    {"another type", infoFrame({0x82, 2, 13, 0, 2}), false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Starts as true so that a refused frame passes only if the parser writes false itself.
		bool hdr = true;
		EXPECT_EQ(ParseHdrInfoFrame(c.frame.data(), hdr), c.valid);
		EXPECT_EQ(hdr, c.hdr);
		CgPtr<VendorCard> card(new VendorCard);
		card->infoFrame = c.frame;
		EXPECT_EQ(IsHdrInput(static_cast<IKsPropertySet *>(card.get())), c.hdr);
	}
	EXPECT_FALSE(IsHdrInput(nullptr));
}

TEST_F(VendorControls, TonemapperReachesEachVendorSwitch)
{
	/* no property set on the filter: nothing is tried, not even the node */
	CgPtr<VendorCard> silent(new VendorCard);
	silent->hasProps = false;
	silent->hasTopology = true;
	silent->nodeTypes = {KSNODETYPE_DEV_SPECIFIC};
	SetTonemapper(silent.get(), true);
	EXPECT_TRUE(silent->nodeWritten.empty());
	EXPECT_TRUE(vendorLog.empty());

	CgPtr<VendorCard> aver(new VendorCard);
	aver->acceptedSets = {averToneSet};
	aver->hasTopology = true;
	// The wanted node sits between two others, so it has to be found by its type; the card refuses
	// a write to node 0 or 2.
	aver->nodeTypes = {GUID_NULL, KSNODETYPE_DEV_SPECIFIC, GUID_NULL};
	SetTonemapper(aver.get(), true);
	ASSERT_EQ(aver->nodeWritten.size(), 20u);
	// Bytes 15 and 17 carry new values while byte 0 still has the 0x11 of the read: the switch
	// reads the block, changes it and writes it back.
	EXPECT_EQ(aver->nodeWritten[15], 2);
	EXPECT_EQ(aver->nodeWritten[17], 1);
	EXPECT_EQ(aver->nodeWritten[0], 0x11);
	EXPECT_EQ(vendorLog, (std::vector<std::wstring>{L"AVerMedia tonemapper enable=1",
							L"AVerMedia GC553 tonemapper enable=1"}));

	/* the Elgato set refused: the HID port is asked; the built-in one
	 * knows no commands and says nothing */
	vendorLog.clear();
	CgPtr<VendorCard> hd60(new VendorCard);
	SetTonemapper(hd60.get(), false);
	EXPECT_TRUE(vendorLog.empty());
	AnsweringHid hid;
	SetElgatoHidPort(&hid);
	SetTonemapper(hd60.get(), false);
	EXPECT_EQ(vendorLog, (std::vector<std::wstring>{L"Elgato HD60SPlus tonemapper enable=0"}));
}

TEST_F(VendorControls, EncoderTypeFollowsTheSet)
{
	CgPtr<VendorCard> card(new VendorCard);
	SetGc4k60sPlusEncoderType(card.get(), true);
	EXPECT_TRUE(vendorLog.empty());
	card->acceptedSets = {elgatoEncoderSet};
	SetGc4k60sPlusEncoderType(card.get(), true);
	SetGc4k60sPlusEncoderType(card.get(), false);
	EXPECT_EQ(vendorLog, (std::vector<std::wstring>{L"Elgato GC4K60SPlus encoder type=HEVC",
							L"Elgato GC4K60SPlus encoder type=AVC"}));
	// The refused first call counts as well, so index 2 is the AVC call.
	ASSERT_EQ(card->setCalls.size(), 3u);
	EXPECT_EQ(card->setCalls[2].second, 400u);
}

TEST_F(VendorControls, InputTurningHdrAsksForANewGraph)
{
	TestCategory cameras(CLSID_VideoInputDeviceCategory);
	CgPtr<VendorCard> card(new VendorCard);
	card->acceptedSets = {elgatoEncoderSet};
	TestPin *pin = card->addPin(L"Capture", PINDIR_OUTPUT);
	pin->caps.push_back(videoCaps(FormatCode::NV12, 64, 32, 333333, 333333));
	// Provides the reference that the second CgPtr takes over, while card keeps its own for use
	// further down.
	card->AddRef();
	cameras.add(L"HDR Card", L"\\\\?\\hdr-card", CgPtr<TestFilter>(card.get()));

	HDevice device;
	ASSERT_TRUE(device.CreateGraph());
	int reactivations = 0, frames = 0;
	VideoConfig config;
	config.name = L"HDR Card";
	config.callback = [&](const VideoConfig &, unsigned char *, uint64_t, int64_t, int64_t,
			      int32_t) { frames++; };
	config.reactivateCallback = [&] { reactivations++; };
	ASSERT_TRUE(device.SetVideoConfig(&config));
	EXPECT_FALSE(device.hdr);
	// Searches the whole log, since building the graph may write other lines too.
	auto logged = [](const wchar_t *line) {
		return std::find(vendorLog.begin(), vendorLog.end(), line) != vendorLog.end();
	};
	EXPECT_TRUE(logged(L"Elgato GC4K60SPlus encoder type=AVC"));

	CgPtr<IMemAllocator> allocator;
	ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
				   IID_IMemAllocator, (void **)allocator.out()),
		  S_OK);
	// Two buffers of one NV12 picture each: 64 * 32 * 3 / 2 = 3072 bytes. The allocator must be
	// committed before GetBuffer can hand out a sample.
	ALLOCATOR_PROPERTIES request{2, 64 * 32 * 3 / 2, 1, 0}, actual{};
	ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
	ASSERT_EQ(allocator->Commit(), S_OK);
	CgPtr<IMediaSample> sample;
	ASSERT_EQ(allocator->GetBuffer(sample.out(), nullptr, nullptr, 0), S_OK);
	REFERENCE_TIME start = 0, stop = 333333;
	sample->SetTime(&start, &stop);

	device.videoCapture->Pin()->Receive(sample.get());
	EXPECT_EQ(frames, 1);
	// The input turns HDR between two samples. The next Receive notices it, withholds the frame
	// and asks for a new graph; the one after that delivers nothing either and does not ask again.
	card->infoFrame = infoFrame({0x87, 1, 26, 0, 2});
	device.videoCapture->Pin()->Receive(sample.get());
	device.videoCapture->Pin()->Receive(sample.get());
	EXPECT_EQ(frames, 1);
	EXPECT_EQ(reactivations, 1);
	EXPECT_TRUE(device.hdr);
	EXPECT_TRUE(logged(L"Elgato GC4K60SPlus encoder type=HEVC"));
}
