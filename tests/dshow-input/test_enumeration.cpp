/*
 * Checks how capture devices are listed, found by name and path, and how a video device is paired
 * with the audio filter of the same hardware. A test fills categories with fake filters under
 * chosen names and paths, calls the listing or lookup functions and compares the outcome. The
 * categories are local objects, so devices listed by one test are gone before the next. Where the
 * identity of a filter matters, its raw pointer is taken before ownership moves into the category.
 */
#include "test-devices.hpp"

#include <dshow-enum.hpp>
#include <dshow-log.hpp>

#include <gtest/gtest.h>

using namespace DShow;
using namespace dshow_test;

namespace
{

// Video and audio path of one device share everything up to the class GUID, including the instance
// part 7&1a2b&0&0000. The pairing tests depend on that shared part.
const wchar_t *const cardPath = L"\\\\?\\usb#vid_0fd9&pid_0066&mi_00#7&1a2b&0&0000#"
				L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\video0";
const wchar_t *const cardAudioPath = L"\\\\?\\usb#vid_0fd9&pid_0066&mi_00#7&1a2b&0&0000#"
				     L"{33d9a762-90c8-11d0-bd43-00a0c911ce86}\\wave";
// The vendor part, vid_046d, is what keeps this device from being paired, although its two paths
// match as well as the card's do.
const wchar_t *const webcamPath = L"\\\\?\\usb#vid_046d&pid_085e&mi_00#6&3a0&0&0000#"
				  L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\video0";
const wchar_t *const webcamAudioPath = L"\\\\?\\usb#vid_046d&pid_085e&mi_00#6&3a0&0&0000#"
				       L"{33d9a762-90c8-11d0-bd43-00a0c911ce86}\\wave";

// One format at one size, with equal shortest and longest intervals of 333333, or 30 frames a
// second.
CgPtr<TestFilter> camera()
{
	return videoDevice({videoCaps(FormatCode::YUY2, 640, 480, 333333, 333333)});
}

// 16-bit sound with one or two channels, at rates from 8000 to 48000.
CgPtr<TestFilter> microphone()
{
	return audioDevice({audioCaps(16, 1, 2, 1, 8000, 48000, 1)});
}

// The result points into the list and is valid only until the list changes; null means that the
// name is not listed.
const VideoDeviceEntry *byName(const std::vector<VideoDeviceEntry> &list, const wchar_t *name)
{
	for (auto &e : list)
		if (e.name == name)
			return &e;
	return nullptr;
}

/* Makes cameras: the factory of a filter class a test registers. */
class FilterFactory : public CgObject<IClassFactory>
{
      public:
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		// IUnknown is answered with the same pointer as IClassFactory.
		if (CgOffer<IClassFactory>(riid, IID_IClassFactory, this, object) ||
		    CgOffer<IClassFactory>(riid, IID_IUnknown, this, object))
			return S_OK;
		return E_NOINTERFACE;
	}
	HRESULT CreateInstance(IUnknown *, REFIID riid, void **object) override
	{
		// A new camera for each call. The local holder gives up its reference on return, so the
		// caller is left with the one from QueryInterface.
		CgPtr<TestFilter> filter(camera().detach());
		return filter->QueryInterface(riid, object);
	}
	HRESULT LockServer(BOOL) override { return S_OK; }
};

} // namespace

TEST(Enumeration, ListsDevicesWithTheirCaps)
{
	TestCategory video(CLSID_VideoInputDeviceCategory);
	video.add(L"Cam A", L"path-a",
		  videoDevice({
		      videoCaps(FormatCode::YUY2, 640, 480, 333333, 666666),
		      videoCaps(FormatCode::MJPEG, 1280, 720, {640, 360}, {1920, 1080}, 0, 8,
				166833, 333333),
		  }));
	// These two filters have no pins at all and are recognized by name, whereas the box with the
	// same lack of pins and an unknown name is dropped.
	video.add(L"Prif Streambox 2", L"path-b", CgPtr<TestFilter>(new TestFilter));
	video.add(L"Hauppauge HD PVR Capture", nullptr, CgPtr<TestFilter>(new TestFilter));
	CgPtr<TestFilter> ts(new TestFilter);
	// Here the pin's name makes the device count as encoded; the device name plays no part. The
	// same goes for the pin named 656 below.
	ts->addPin(L"TS Out", PINDIR_OUTPUT);
	video.add(L"Transport box", L"path-ts", std::move(ts));
	CgPtr<TestFilter> bt656(new TestFilter);
	bt656->addPin(L"656", PINDIR_OUTPUT);
	video.add(L"656 box", L"path-656", std::move(bt656));
	video.add(L"No pins", L"path-none", CgPtr<TestFilter>(new TestFilter));
	/* a camera with a microphone pin of its own */
	CgPtr<TestFilter> combo = camera();
	combo->addPin(L"Audio", PINDIR_OUTPUT)
	    ->caps.push_back(audioCaps(16, 2, 2, 1, 48000, 48000, 1));
	video.add(L"Combo", L"path-combo", std::move(combo));

	// Starts with a blank entry, which has to be gone afterwards: seven devices are added and six
	// are listed.
	std::vector<VideoDeviceEntry> list{VideoDeviceEntry{}};
	ASSERT_TRUE(ListVideoDevices(list));
	ASSERT_EQ(list.size(), 6u);
	EXPECT_EQ(byName(list, L"No pins"), nullptr);

	const VideoDeviceEntry *cam = byName(list, L"Cam A");
	ASSERT_NE(cam, nullptr);
	EXPECT_EQ(cam->path, L"path-a");
	EXPECT_FALSE(cam->audioAvailable);
	ASSERT_EQ(cam->caps.size(), 2u);
	EXPECT_EQ(cam->caps[0].format, FormatCode::YUY2);
	EXPECT_EQ(cam->caps[0].minCX, 640);
	EXPECT_EQ(cam->caps[0].maxCY, 480);
	EXPECT_EQ(cam->caps[0].minInterval, 333333);
	EXPECT_EQ(cam->caps[0].maxInterval, 666666);
	EXPECT_EQ(cam->caps[1].format, FormatCode::MJPEG);
	EXPECT_EQ(cam->caps[1].minCX, 640);
	EXPECT_EQ(cam->caps[1].maxCY, 1080);
	// The caps gave a horizontal granularity of 0, which is listed as 1, while the vertical 8 is
	// passed on unchanged.
	EXPECT_EQ(cam->caps[1].granularityCX, 1);
	EXPECT_EQ(cam->caps[1].granularityCY, 8);

	struct Encoded {
		const wchar_t *name;
		const wchar_t *path;
	};
	// The encoded devices all report the same single capability, H.264 at 720 by 480, because
	// their filters offer no caps to read. Sound counts as available from the device itself.
	for (const Encoded &e :
	     {Encoded{L"Prif Streambox 2", L"path-b"}, Encoded{L"Hauppauge HD PVR Capture", L""},
	      Encoded{L"Transport box", L"path-ts"}, Encoded{L"656 box", L"path-656"}}) {
		const VideoDeviceEntry *entry = byName(list, e.name);
		ASSERT_NE(entry, nullptr) << e.name;
		EXPECT_EQ(entry->path, e.path);
		EXPECT_TRUE(entry->audioAvailable);
		EXPECT_FALSE(entry->audioFromSeparateFilter);
		ASSERT_EQ(entry->caps.size(), 1u);
		EXPECT_EQ(entry->caps[0].format, FormatCode::H264);
		EXPECT_EQ(entry->caps[0].maxCX, 720);
		EXPECT_EQ(entry->caps[0].minCY, 480);
		EXPECT_EQ(entry->caps[0].minInterval, 166833);
	}
	// The sound comes from a pin of the same filter, so it is available but not from a separate
	// filter.
	EXPECT_TRUE(byName(list, L"Combo")->audioAvailable);
	EXPECT_FALSE(byName(list, L"Combo")->audioFromSeparateFilter);
}

TEST(Enumeration, PlainMediaTypesWhenCapsAreNotImplemented)
{
	TestCategory video(CLSID_VideoInputDeviceCategory);
	CgPtr<TestFilter> filter = camera();
	// E_NOTIMPL makes the library read the pin's plain media types instead. Any other outcome
	// tried here, E_FAIL or a pin without stream configuration, drops the device from the list.
	filter->pins[0]->countResult = E_NOTIMPL;
	video.add(L"Plain", L"p", std::move(filter));
	CgPtr<TestFilter> broken = camera();
	broken->pins[0]->countResult = E_FAIL;
	video.add(L"Broken", L"q", std::move(broken));
	CgPtr<TestFilter> noConfig = camera();
	noConfig->pins[0]->streamConfig = false;
	video.add(L"No config", L"r", std::move(noConfig));

	std::vector<VideoDeviceEntry> list;
	ASSERT_TRUE(ListVideoDevices(list));
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list[0].name, L"Plain");
	ASSERT_EQ(list[0].caps.size(), 1u);
	// Plain types carry no range of intervals, so both ends take the default.
	EXPECT_EQ(list[0].caps[0].minInterval, DefaultFrameInterval);
	EXPECT_EQ(list[0].caps[0].maxInterval, DefaultFrameInterval);
	EXPECT_EQ(list[0].caps[0].minCX, 640);

	/* the closest type comes from the plain types as well */
	CgPtr<IBaseFilter> found(
	    FindFilterByNameAndPath(CLSID_VideoInputDeviceCategory, L"Plain", L"p"));
	ASSERT_TRUE(found);
	VideoConfig config;
	config.cx = 640;
	config.cyAbs = 480;
	config.frameInterval = DefaultFrameInterval;
	AM_MEDIA_TYPE mt{};
	EXPECT_TRUE(GetClosestVideoMediaType(found.get(), config, mt));
	// The type was filled by the lookup, and its format block belongs to the caller.
	MediaTypeFree(mt);
}

TEST(Enumeration, ElgatoEntryAndEmptyCategory)
{
	std::vector<VideoDeviceEntry> list;
	// An empty category is a success with an empty list, not a failure.
	ASSERT_TRUE(ListVideoDevices(list));
	EXPECT_TRUE(list.empty());

	const GUID elgatoClass = {
	    0x39F50F4C, 0x99E1, 0x464A, {0xB6, 0xF9, 0xD6, 0x05, 0xB4, 0xFB, 0x59, 0x18}};
	CgPtr<FilterFactory> factory(new FilterFactory);
	DWORD cookie = 0;
	// Registering the class is all it takes for the entry to appear; no category lists such a
	// device. The cookie is needed to withdraw the class again.
	ASSERT_EQ(
	    CoRegisterClassObject(elgatoClass, factory.get(), CLSCTX_INPROC_SERVER, 0, &cookie),
	    S_OK);
	ASSERT_TRUE(ListVideoDevices(list));
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list[0].name, L"Elgato Game Capture HD");
	EXPECT_EQ(list[0].path, L"__elgato");

	// The made-up path from the list leads back to a filter created through the registered
	// factory.
	CgPtr<IBaseFilter> byPath(
	    FindFilterByNameAndPath(CLSID_VideoInputDeviceCategory, L"", L"__elgato"));
	EXPECT_TRUE(byPath);
	EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
	ASSERT_TRUE(ListVideoDevices(list));
	EXPECT_TRUE(list.empty());
}

TEST(Enumeration, SdixAudioOnlyWithSdixVideo)
{
	TestCategory audio(CLSID_AudioInputDeviceCategory);
	audio.add(L"Sdix Audio 1", nullptr, microphone());
	audio.add(L"Line In", nullptr, microphone());

	for (bool sdixVideo : {false, true}) {
		SCOPED_TRACE(sdixVideo);
		TestCategory video(CLSID_VideoInputDeviceCategory);
		// The lookalike in capitals does not count as an Sdix video device, so in that round the
		// Sdix audio device stays hidden.
		video.add(sdixVideo ? L"Sdix Video 1" : L"SDIX lookalike", L"v", camera());
		std::vector<AudioDeviceEntry> list;
		ASSERT_TRUE(ListAudioDevices(list));
		ASSERT_EQ(list.size(), sdixVideo ? 2u : 1u);
		// Added last, this device ends the list in both rounds, whether or not the Sdix entry
		// precedes it.
		EXPECT_EQ(list.back().name, L"Line In");
		ASSERT_EQ(list.back().caps.size(), 1u);
		EXPECT_EQ(list.back().caps[0].format, AudioFormatCode::Pcm16Bit);
		EXPECT_EQ(list.back().caps[0].maxChannels, 2);
		EXPECT_EQ(list.back().caps[0].minSampleRate, 8000);
		EXPECT_EQ(list.back().caps[0].maxSampleRate, 48000);
	}
}

TEST(Enumeration, FindByNameAndPath)
{
	TestCategory video(CLSID_VideoInputDeviceCategory);
	CgPtr<TestFilter> first = camera(), second = camera(), other = camera();
	TestFilter *a = first.get(), *b = second.get(), *c = other.get();
	video.add(L"Twin", L"path-1", std::move(first));
	video.add(L"Twin", L"path-2", std::move(second));
	video.add(L"Other", L"path-3", std::move(other));

	// A null expected filter means that nothing may be found.
	struct Case {
		const wchar_t *name;
		const wchar_t *path;
		TestFilter *expected;
	};
	// A full match of name and path wins. With a path that matches nothing, the last device of
	// that name is taken, so Twin with nowhere gives b. When the two contradict each other the
	// name wins: Other with path-1 gives c.
	const Case cases[] = {
	    {L"Twin", L"path-1", a},    {L"Twin", L"path-2", b},  {L"Twin", L"nowhere", b},
	    {L"Twin", L"", b},          {L"", L"path-1", a},      {L"", L"nowhere", c},
	    {L"Missing", L"", nullptr}, {L"Other", L"path-1", c},
	};
	for (const Case &k : cases) {
		CgPtr<IBaseFilter> found(
		    FindFilterByNameAndPath(CLSID_VideoInputDeviceCategory, k.name, k.path));
		// Both sides are compared as IBaseFilter pointers, since a pointer to the derived class
		// need not have the same address.
		EXPECT_EQ(found.get(), static_cast<IBaseFilter *>(k.expected))
		    << k.name << " " << k.path;
	}
}

TEST(Enumeration, PairsCardAudioBySharedInstance)
{
	TestCategory video(CLSID_VideoInputDeviceCategory);
	video.add(L"Box (Video)", cardPath, camera());
	video.add(L"Cam HDMI", webcamPath, camera());
	TestCategory audio(CLSID_AudioInputDeviceCategory);
	CgPtr<TestFilter> boxAudio = microphone();
	TestFilter *boxAudioFilter = boxAudio.get();
	// A decoy with the same path as the right filter and listed before it, so taking the first
	// match on the instance would fail the test.
	audio.add(L"Microphone (Other)", cardAudioPath, microphone());
	audio.add(L"Box (Audio)", cardAudioPath, std::move(boxAudio));
	audio.add(L"Cam Audio", webcamAudioPath, microphone());

	/* the name decides among devices of the same instance */
	CgPtr<IBaseFilter> paired(FindAudioFilterForVideoDevice(cardPath));
	EXPECT_EQ(paired.get(), static_cast<IBaseFilter *>(boxAudioFilter));

	/* vendor 046D is never paired, whatever the names */
	EXPECT_EQ(FindAudioFilterForVideoDevice(webcamPath), nullptr);

	std::vector<VideoDeviceEntry> list;
	ASSERT_TRUE(ListVideoDevices(list));
	// The listing has to agree with the direct lookup above: the card gets its separate audio
	// filter, the webcam none.
	EXPECT_TRUE(byName(list, L"Box (Video)")->audioFromSeparateFilter);
	EXPECT_TRUE(byName(list, L"Box (Video)")->audioAvailable);
	EXPECT_FALSE(byName(list, L"Cam HDMI")->audioAvailable);

	wchar_t name[DeviceStringMax];
	EXPECT_EQ(FriendlyNameForPath(CLSID_VideoInputDeviceCategory, cardPath, name), S_OK);
	EXPECT_STREQ(name, L"Box (Video)");
	// A path that is not listed gives E_FAIL, a null path E_POINTER.
	EXPECT_EQ(FriendlyNameForPath(CLSID_VideoInputDeviceCategory, L"nowhere", name), E_FAIL);
	EXPECT_EQ(FriendlyNameForPath(CLSID_VideoInputDeviceCategory, nullptr, name), E_POINTER);
}

TEST(Enumeration, PairingFallsBackToInstanceWithoutNames)
{
	TestCategory video(CLSID_VideoInputDeviceCategory);
	video.add(L"Link", cardPath, camera());
	TestCategory audio(CLSID_AudioInputDeviceCategory);
	CgPtr<TestFilter> mic = microphone();
	// Kept for the comparison below, as the move empties mic.
	TestFilter *micFilter = mic.get();
	audio.add(L"Microphone (Link)", cardAudioPath, std::move(mic));

	/* the names do not pair, the shared instance does */
	CgPtr<IBaseFilter> paired(FindAudioFilterForVideoDevice(cardPath));
	EXPECT_EQ(paired.get(), static_cast<IBaseFilter *>(micFilter));
}
