/*
 * Checks the DirectShow input's helpers without a capture device: device id strings, the choice of
 * frame interval, resolution parsing, plane layout of raw frames, log forwarding and virtual
 * camera registration. Most tests pass literal values to free functions and compare the results.
 * The last one instead changes HKEY_CLASSES_ROOT, so it clears its key before and after.
 */
#include <dshow-frames.hpp>
#include <dshow-host.hpp>
#include <dshow-settings.hpp>

#include <gtest/gtest.h>

#include <climits>

#include <video_test.hpp>

using namespace DShow;
using namespace dshow_input;

TEST(SourceSettings, DeviceIdsEncodeHashAndColonAndDecodeBack)
{
	// The first plain colon separates name from path, so a colon inside either part becomes #3A.
	// The escape sign itself becomes #22, or decoding could not tell it from an escape.
	EXPECT_EQ(EncodeDeviceId(L"Cam #1", L"usb#vid:1"), "Cam #221:usb#22vid#3A1");
	dshow_input::DeviceId id;
	ASSERT_TRUE(DecodeDeviceId(id, "Cam #221:usb#22vid#3A1"));
	EXPECT_EQ(id.name, L"Cam #1");
	EXPECT_EQ(id.path, L"usb#vid:1");

	// An empty path is valid as long as the colon is there; a missing colon, an empty string and
	// null are refused.
	ASSERT_TRUE(DecodeDeviceId(id, "Plain:"));
	EXPECT_EQ(id.name, L"Plain");
	EXPECT_EQ(id.path, L"");
	EXPECT_FALSE(DecodeDeviceId(id, ""));
	EXPECT_FALSE(DecodeDeviceId(id, "no colon"));
	EXPECT_FALSE(DecodeDeviceId(id, nullptr));
}

TEST(SourceSettings, ClosestIntervalClampsIntoTheApplyingEntries)
{
	std::vector<VideoCapsEntry> caps(2);
	caps[0] = {640, 480, 640, 480, 1, 1, 166666, 10000000, FormatCode::YUY2};
	caps[1] = {1920, 1080, 1920, 1080, 1, 1, 333333, 333334, FormatCode::MJPEG};

	// Only the second entry has this size. The request of 166666 lies below its minimum, so best
	// is clamped to 333333 and accepted stays false.
	IntervalMatch m = ClosestInterval(caps, 1920, 1080, FormatCode::Any, 166666);
	EXPECT_TRUE(m.found);
	EXPECT_FALSE(m.accepted);
	EXPECT_EQ(m.best, 333333);

	// Size and format must match in the same entry: YUY2 exists only at 640x480 here.
	m = ClosestInterval(caps, 1920, 1080, FormatCode::YUY2, 166666);
	EXPECT_FALSE(m.found);

	m = ClosestInterval(caps, 640, 480, FormatCode::Any, 333666);
	EXPECT_TRUE(m.accepted);
	EXPECT_EQ(m.best, 333666);

	/* ranges up to the 64-bit limits, as any driver may give */
	const VideoCapsEntry wide{1, 1, 8, 8, 1, 1, LLONG_MIN, LLONG_MAX, FormatCode::Any};
	EXPECT_TRUE(CapsAcceptsInterval(wide, LLONG_MAX));
	EXPECT_TRUE(CapsAcceptsInterval(wide, LLONG_MIN));
	// The span from LLONG_MIN to LLONG_MAX does not fit in a signed 64-bit integer, so subtracting
	// the limits to get a distance would overflow.
	m = ClosestInterval({wide}, 4, 4, FormatCode::Any, LLONG_MIN);
	EXPECT_EQ(m.best, LLONG_MIN);

	int cx = 0, cy = 0;
	EXPECT_TRUE(ParseResolution("1920x1080", cx, cy));
	EXPECT_EQ(cx, 1920);
	EXPECT_EQ(cy, 1080);
	EXPECT_FALSE(ParseResolution("1920", cx, cy));
	EXPECT_FALSE(ParseResolution("", cx, cy));
}

TEST(SourceSettings, RawPlanesLieInTheOneSampleAndShortSamplesAreDropped)
{
	struct Case {
		FormatCode format;
		int cx, cy;
		uint64_t size;
		bool laidOut;
		// Byte offsets from the start of the sample. For I420 at 640x480, luma takes 307200 bytes
		// and each chroma plane 320 * 240 = 76800, giving 0, 307200 and 384000. YV12 stores the
		// chroma planes the other way round, so the last two offsets swap.
		uint64_t offsets[3];
		// Bytes per line; 0 marks an unused plane, whose data pointer must stay null.
		uint32_t lines[3];
	};
	const Case cases[] = {
	    {FormatCode::I420, 640, 480, 460800, true, {0, 307200, 384000}, {640, 320, 320}},
	    {FormatCode::YV12, 640, 480, 460800, true, {0, 384000, 307200}, {640, 320, 320}},
	    {FormatCode::NV12, 64, 48, 4608, true, {0, 3072, 0}, {64, 64, 0}},
	    {FormatCode::P010, 64, 48, 9216, true, {0, 6144, 0}, {128, 128, 0}},
	    {FormatCode::XRGB, 64, 48, 12288, true, {0, 0, 0}, {256, 0, 0}},
	    {FormatCode::YUY2, 64, 48, 6144, true, {0, 0, 0}, {128, 0, 0}},
	    {FormatCode::Y800, 64, 48, 3072, true, {0, 0, 0}, {64, 0, 0}},
	    /* a truncated transfer or a device that changed size */
	    {FormatCode::I420, 640, 480, 460799, false, {}, {}},
	    {FormatCode::YUY2, 64, 48, 6143, false, {}, {}},
	    {FormatCode::MJPEG, 64, 48, 100000, false, {}, {}},
	};
	// Sized for the largest layout that must succeed, so expected offsets stay inside it.
	std::vector<uint8_t> buffer(460800);
	for (const Case &c : cases) {
		SCOPED_TRACE((int)c.format);
		vek_source_frame2 frame{};
		ASSERT_EQ(LayoutRawFrame(c.format, c.cx, c.cy, buffer.data(), c.size, frame),
			  c.laidOut);
		if (!c.laidOut)
			continue;
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(frame.linesize[i], c.lines[i]) << i;
			if (c.lines[i])
				EXPECT_EQ(frame.data[i] - buffer.data(), (ptrdiff_t)c.offsets[i])
				    << i;
			else
				EXPECT_EQ(frame.data[i], nullptr) << i;
		}
	}
}

TEST(SourceModuleHost, LibraryLevelsReachTheCoreLogWithThePrefix)
{
	video_test::LogCapture log;
	const std::pair<int, int> levels[] = {
	    {0, LOG_ERROR}, {1, LOG_WARNING}, {2, LOG_INFO}, {3, LOG_DEBUG}, {7, LOG_DEBUG}};
	for (const auto &[library, core] : levels) {
		// The number keeps each message distinct, so levels 3 and 7 can both map to LOG_DEBUG and
		// still count once each. The accented letter shows that wide text arrives as UTF-8.
		const std::wstring text = L"level \u00e9 " + std::to_wstring(library);
		LibraryLogToCore((LogLevel)library, text.c_str(), nullptr);
		EXPECT_EQ(log.count(core, "DShow: level \xc3\xa9 " + std::to_string(library)), 1u)
		    << library;
	}
}

TEST(SourceModuleHost, VirtualCameraIsEnabledOnceItsClassKeyExists)
{
	const wchar_t *key = L"CLSID\\{A3FCE0F5-3493-419F-958A-ABA1250EC20B}";
	RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
	EXPECT_FALSE(VirtualCamRegistered());
	const wchar_t server[] = L"/usr/lib/vek-virtualcam.so";
	// Setting a value in the subkey also creates the class key above it. The size is in bytes and
	// includes the terminating null, as REG_SZ expects.
	ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT,
				  L"CLSID\\{A3FCE0F5-3493-419F-958A-ABA1250EC20B}\\InprocServer32",
				  nullptr, REG_SZ, server, sizeof(server)),
		  ERROR_SUCCESS);
	EXPECT_TRUE(VirtualCamRegistered());
	RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
	EXPECT_FALSE(VirtualCamRegistered());
}
