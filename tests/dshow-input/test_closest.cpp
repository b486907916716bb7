/*
 * Checks how the ranges a capture device offers are matched to a requested video or audio
 * configuration. A table row builds its own fake filter from capability records, asks
 * GetClosestVideoMediaType or GetClosestAudioMediaType for a type, and compares the format block
 * that comes back with the expected values. A type returned with success holds an allocated format
 * block, so those cases end with MediaTypeFree. The video cases also count the records read, which
 * fixes where the search stops as well as what it picks.
 */
#include "test-devices.hpp"

#include <dshow-enum.hpp>

#include <gtest/gtest.h>

using namespace DShow;
using namespace dshow_test;

namespace
{

VideoConfig videoRequest(int cx, int cy, int64_t interval, FormatCode format = FormatCode::Any)
{
	VideoConfig config;
	config.cx = cx;
	// The sign of cy asks for the orientation, so it is split off: -480 is stored as cyAbs 480
	// with cyFlip true.
	config.cyAbs = cy < 0 ? -cy : cy;
	config.cyFlip = cy < 0;
	config.frameInterval = interval;
	config.internalFormat = format;
	return config;
}

const VIDEOINFOHEADER &videoInfo(const AM_MEDIA_TYPE &mt)
{
	// Valid only while mt holds a VIDEOINFOHEADER block; the reference points into that block and
	// must not be used after MediaTypeFree.
	return *reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat);
}

} // namespace

TEST(ClosestType, VideoChoiceAndAdjustment)
{
	struct Case {
		const char *name;
		std::vector<TestCaps> (*caps)();
		VideoConfig request;
		FormatCode format;
		int width, height;
		int64_t interval;
		int walked; /* records read; a total of 0 stops the walk */
	};
	const Case cases[] = {
	    {"range snapped to its steps",
	     [] {
		     // 1366 is no step of this range: the highest one not above it is 1280 + 10 * 8 =
		     // 1360. The height 768 = 720 + 6 * 8 is a step and stays.
		     return std::vector<TestCaps>{videoCaps(FormatCode::NV12, 1280, 720,
							    {1280, 720}, {1920, 1080}, 8, 8, 166833,
							    333333)};
	     },
	     videoRequest(1366, 768, 333333), FormatCode::NV12, 1360, 768, 333333, 1},
	    {"negative request height",
	     [] {
		     return std::vector<TestCaps>{
			 videoCaps(FormatCode::XRGB, 640, -480, 333333, 333333)};
	     },
	     videoRequest(640, -480, 333333), FormatCode::XRGB, 640, -480, 333333, 1},
	    {"top-down range serves a positive request",
	     [] {
		     // The result takes the orientation of the request, not of the record: a -480 record
		     // asked for 480 gives biHeight 480.
		     return std::vector<TestCaps>{
			 videoCaps(FormatCode::XRGB, 640, -480, 333333, 333333)};
	     },
	     videoRequest(640, 480, 333333), FormatCode::XRGB, 640, 480, 333333, 1},
	    {"equal totals keep the first",
	     [] {
		     // Neither record is 800x600, so no total reaches 0 and both are read. The second only
		     // equals the first and does not displace it.
		     return std::vector<TestCaps>{
			 videoCaps(FormatCode::YUY2, 640, 480, 333333, 333333),
			 videoCaps(FormatCode::UYVY, 640, 480, 333333, 333333)};
	     },
	     videoRequest(800, 600, 333333), FormatCode::YUY2, 640, 480, 333333, 2},
	    {"planar preferred over packed and compressed",
	     [] {
		     // All four match in size and interval, so the format alone decides. I420 brings the
		     // total to 0 at the third record, and NV12 is not read.
		     return std::vector<TestCaps>{
			 videoCaps(FormatCode::MJPEG, 640, 480, 333333, 333333),
			 videoCaps(FormatCode::YUY2, 640, 480, 333333, 333333),
			 videoCaps(FormatCode::I420, 640, 480, 333333, 333333),
			 videoCaps(FormatCode::NV12, 640, 480, 333333, 333333)};
	     },
	     videoRequest(640, 480, 333333), FormatCode::I420, 640, 480, 333333, 3},
	    {"asked format only",
	     [] {
		     // NV12 fits the size exactly but is not the format asked for, so the MJPEG record
		     // wins in spite of its distance from 640x480.
		     return std::vector<TestCaps>{
			 videoCaps(FormatCode::NV12, 640, 480, 333333, 333333),
			 videoCaps(FormatCode::MJPEG, 1920, 1080, 333333, 333333)};
	     },
	     videoRequest(640, 480, 333333, FormatCode::MJPEG), FormatCode::MJPEG, 1920, 1080,
	     333333, 2},
	    {"interval inside a range is taken as asked",
	     [] {
		     return std::vector<TestCaps>{
			 videoCaps(FormatCode::NV12, 640, 480, 166833, 666666)};
	     },
	     videoRequest(640, 480, 400000), FormatCode::NV12, 640, 480, 400000, 1},
	    {"interval outside keeps the type's",
	     [] {
		     // 166833 lies outside the single interval 333333 that this record allows, so the
		     // request gives way.
		     return std::vector<TestCaps>{
			 videoCaps(FormatCode::NV12, 640, 480, 333333, 333333)};
	     },
	     videoRequest(640, 480, 166833), FormatCode::NV12, 640, 480, 333333, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		CgPtr<TestFilter> filter = videoDevice(c.caps());
		AM_MEDIA_TYPE mt{};
		// No case expects Y800, 2x2 or an interval of 1, so a field left over from this type would
		// fail the checks below.
		ASSERT_TRUE(BuildRawVideoMediaType(mt, FormatCode::Y800, 2, 2, 1)); /* replaced */
		ASSERT_TRUE(GetClosestVideoMediaType(filter.get(), c.request, mt));
		FormatCode format;
		ASSERT_TRUE(MediaTypeToFormatCode(mt, format));
		EXPECT_EQ(format, c.format);
		EXPECT_EQ(videoInfo(mt).bmiHeader.biWidth, c.width);
		EXPECT_EQ(videoInfo(mt).bmiHeader.biHeight, c.height);
		EXPECT_EQ(videoInfo(mt).AvgTimePerFrame, c.interval);
		/* the pin search reads the first record too */
		EXPECT_EQ(filter->pins[0]->capsRead, 1 + c.walked);
		MediaTypeFree(mt);
	}
}

// Two ways to find nothing: a filter without pins, and a pin whose only record is NV12 when H264
// is asked for.
TEST(ClosestType, NothingToChoose)
{
	AM_MEDIA_TYPE mt{};
	CgPtr<TestFilter> noPin(new TestFilter);
	EXPECT_FALSE(GetClosestVideoMediaType(noPin.get(), videoRequest(640, 480, 333333), mt));
	CgPtr<TestFilter> other =
	    videoDevice({videoCaps(FormatCode::NV12, 640, 480, 333333, 333333)});
	EXPECT_FALSE(GetClosestVideoMediaType(
	    other.get(), videoRequest(640, 480, 333333, FormatCode::H264), mt));
	// A failed search leaves no format block behind, so there is nothing to free here.
	EXPECT_EQ(mt.pbFormat, nullptr);
}

TEST(ClosestType, Audio)
{
	struct Case {
		const char *name;
		std::vector<TestCaps> (*caps)();
		int rate, channels;
		AudioFormatCode format;
		int gotRate, gotChannels, gotBits;
	};
	// The audioCaps arguments run: bits, lowest and highest channel count, channel step, lowest
	// and highest rate, rate step. In the snapping case 5 channels fall to 2 + 1 * 2 = 4.
	const Case cases[] = {
	    {"exact range wins",
	     [] {
		     return std::vector<TestCaps>{audioCaps(16, 2, 2, 1, 44100, 44100, 1),
						  audioCaps(16, 2, 2, 1, 48000, 48000, 1)};
	     },
	     48000, 2, AudioFormatCode::Any, 48000, 2, 16},
	    {"a rate step of 0 keeps the rate",
	     [] { return std::vector<TestCaps>{audioCaps(16, 1, 8, 1, 8000, 96000, 0)}; }, 48000, 6,
	     AudioFormatCode::Any, 48000, 6, 16},
	    {"channels snapped to the step",
	     [] { return std::vector<TestCaps>{audioCaps(16, 2, 8, 2, 8000, 192000, 1)}; }, 44100,
	     5, AudioFormatCode::Any, 44100, 4, 16},
	    {"asked sample format only",
	     [] {
		     // The 16-bit record matches rate and channels exactly, yet a named sample format
		     // rules it out; the float record is taken with its own 44100.
		     return std::vector<TestCaps>{audioCaps(16, 2, 2, 1, 48000, 48000, 1),
						  audioCaps(32, 2, 2, 1, 44100, 44100, 1)};
	     },
	     48000, 2, AudioFormatCode::PcmFloat, 44100, 2, 32},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		CgPtr<TestFilter> filter = audioDevice(c.caps());
		AudioConfig config;
		config.sampleRate = c.rate;
		config.channels = c.channels;
		config.format = c.format;
		AM_MEDIA_TYPE mt{};
		ASSERT_TRUE(GetClosestAudioMediaType(filter.get(), config, mt));
		const auto &wfex = *reinterpret_cast<const WAVEFORMATEX *>(mt.pbFormat);
		EXPECT_EQ((int)wfex.nSamplesPerSec, c.gotRate);
		EXPECT_EQ(wfex.nChannels, c.gotChannels);
		EXPECT_EQ(wfex.wBitsPerSample, c.gotBits);
		// The derived fields must follow the snapped values, not the request: 16 bits * 4 channels
		// / 8 = 8 bytes a block, and 8 * 44100 = 352800 bytes a second.
		EXPECT_EQ(wfex.nBlockAlign, c.gotBits * c.gotChannels / 8);
		EXPECT_EQ(wfex.nAvgBytesPerSec, wfex.nBlockAlign * wfex.nSamplesPerSec);
		MediaTypeFree(mt);
	}
}
