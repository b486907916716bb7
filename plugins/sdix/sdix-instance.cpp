/* The device instance: capture start and stop, the driver's capture
 * callbacks, and the conversion target frame. */

#include "sdix.hpp"
#include "sdix-cdp.hpp"

#include <util/bmem.h>
#include <util/platform.h>

#include <cstring>

/* Target of pixel-format conversion; the instance owns it, so reference
 * counting does nothing. */
class VEKVideoFrame : public IDeckLinkMutableVideoFrame
{
      public:
	// Eight-bit BGRA takes four bytes a pixel and UYVY two, so a row 1920 wide is 7680 or 3840
	// bytes. Any other format would be sized like UYVY, which is why SetupVideoFormat passes only
	// these two. The extra byte keeps the allocation from being empty for a zero size, and the
	// buffer starts zeroed.
	VEKVideoFrame(long w, long h, BMDPixelFormat format)
	    : pixelFormat(format), width(w), height(h),
	      rowBytes(format == bmdFormat8BitBGRA ? w * 4 : w * 2),
	      buffer(new uint8_t[(size_t)rowBytes * height + 1]())
	{
	}
	~VEKVideoFrame() override { delete[] buffer; }
	// The buffer is owned through a raw pointer, so a copy would free it twice.
	VEKVideoFrame(const VEKVideoFrame &) = delete;
	VEKVideoFrame &operator=(const VEKVideoFrame &) = delete;

	HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
	ULONG AddRef() override { return 1; }
	ULONG Release() override { return 1; }
	long GetWidth() override { return width; }
	long GetHeight() override { return height; }
	long GetRowBytes() override { return rowBytes; }
	BMDPixelFormat GetPixelFormat() override { return pixelFormat; }
	BMDFrameFlags GetFlags() override { return flags; }
	HRESULT GetBytes(void **out) override
	{
		*out = buffer;
		return S_OK;
	}
	HRESULT GetTimecode(uint32_t, void **) override { return E_NOINTERFACE; }
	HRESULT GetAncillaryData(void **) override { return E_NOINTERFACE; }
	HRESULT SetFlags(BMDFrameFlags f) override
	{
		flags = f;
		return S_OK;
	}
	// The timecode and ancillary setters accept their data and drop it, while the matching getters
	// refuse.
	HRESULT SetTimecode(uint32_t, void *) override { return S_OK; }
	HRESULT SetTimecodeFromComponents(uint32_t, uint8_t, uint8_t, uint8_t, uint8_t,
					  uint32_t) override
	{
		return S_OK;
	}
	HRESULT SetAncillaryData(void *) override { return S_OK; }
	HRESULT SetTimecodeUserBits(uint32_t, uint32_t) override { return S_OK; }

      private:
	BMDFrameFlags flags = 0;
	BMDPixelFormat pixelFormat;
	// Members are initialised in declaration order, and buffer is sized from rowBytes and height,
	// so it has to stay below them.
	long width, height, rowBytes;
	uint8_t *buffer;
};

namespace
{

// Takes the pointer by reference and clears it, so a second call does nothing and no stale
// interface stays in a member.
template <class I> void drop(I *&p)
{
	if (p) {
		p->Release();
		p = nullptr;
	}
}

// Layouts for which EnableAudio requests eight channels; stereo gets two.
bool is_eight_channel_layout(speaker_layout layout)
{
	return layout == SPEAKERS_2POINT1 || layout == SPEAKERS_4POINT0 ||
	       layout == SPEAKERS_4POINT1 || layout == SPEAKERS_5POINT1 ||
	       layout == SPEAKERS_7POINT1;
}

/* Eight captured channels down to the layout, with the centre and LFE
 * swapped where asked. */
audio_repack_mode repack_mode_for(speaker_layout layout, bool swap)
{
	switch (layout) {
	case SPEAKERS_2POINT1:
		return repack_mode_8to3ch;
	case SPEAKERS_4POINT0:
		return repack_mode_8to4ch;
	case SPEAKERS_4POINT1:
		return swap ? repack_mode_8to5ch_swap : repack_mode_8to5ch;
	case SPEAKERS_5POINT1:
		return swap ? repack_mode_8to6ch_swap : repack_mode_8to6ch;
	// Within EnableAudio only 7.1 with the swap gets here, as plain 7.1 and stereo make no
	// repacker.
	default:
		return repack_mode_8ch_swap;
	}
}

} // namespace

SdixDeviceInstance::SdixDeviceInstance(SdixBase *owner_, SdixDevice *device_)
    : owner(owner_), device(device_)
{
	// The device must outlive the instance; the destructor gives this reference back.
	device->AddRef();
	currentPacket.speakers = SPEAKERS_STEREO;
	// Matches the 48 kHz, 16-bit integer audio that EnableAudio requests from the card.
	currentPacket.format = AUDIO_FORMAT_16BIT;
	currentPacket.samples_per_sec = 48000;
}

// Expects a stopped capture: it frees the conversion frame and the repacker that the callbacks
// use, and does not stop the streams itself.
SdixDeviceInstance::~SdixDeviceInstance()
{
	delete convertFrame;
	if (audioRepacker) {
		audio_repack_free(audioRepacker);
		delete audioRepacker;
	}
	drop(playoutFrame);
	drop(output);
	drop(input);
	drop(configuration);
	device->Release();
}

HRESULT SdixDeviceInstance::QueryInterface(REFIID iid, void **out)
{
	if (!out)
		return E_INVALIDARG;
	*out = nullptr;
	if (iid == IID_IUnknown || iid == IID_IDeckLinkInputCallback) {
		// The caller receives a counted reference, as COM requires.
		AddRef();
		*out = static_cast<IDeckLinkInputCallback *>(this);
		return S_OK;
	}
	return E_NOINTERFACE;
}

ULONG SdixDeviceInstance::Release()
{
	// Kept in a local because the object may be gone by the time the value is returned.
	const ULONG left = --refs;
	if (left == 0)
		delete this;
	return left;
}

// Derives what the core is told about each picture from the mode and pixelFormat, which must
// already be set. Ten-bit YUV is announced as UYVY, because HandleVideoFrame converts it into the
// 8-bit target made here.
void SdixDeviceInstance::SetupVideoFormat(SdixDeviceMode *m)
{
	if (!m)
		return;
	currentFrame.format =
	    pixelFormat == bmdFormat8BitBGRA ? VIDEO_FORMAT_BGRX : VIDEO_FORMAT_UYVY;

	colorSpace = owner->colorSpace;
	activeColorSpace = colorSpace;
	// The default setting is resolved from the mode's flags, Rec. 709 first, and stays default
	// when neither flag is set. colorSpace keeps the setting itself.
	if (activeColorSpace == VIDEO_CS_DEFAULT) {
		const BMDDisplayModeFlags flags = m->GetDisplayModeFlags();
		if (flags & bmdDisplayModeColorspaceRec709)
			activeColorSpace = VIDEO_CS_709;
		else if (flags & bmdDisplayModeColorspaceRec601)
			activeColorSpace = VIDEO_CS_601;
	}
	colorRange = owner->colorRange;
	currentFrame.range = colorRange;
	video_format_get_parameters_for_format(
	    activeColorSpace, colorRange, currentFrame.format, currentFrame.color_matrix,
	    currentFrame.color_range_min, currentFrame.color_range_max);
	// The target has the mode's size, so a new mode needs a new frame.
	delete convertFrame;
	convertFrame = new VEKVideoFrame(m->GetWidth(), m->GetHeight(),
					 pixelFormat == bmdFormat8BitBGRA ? bmdFormat8BitBGRA
									  : bmdFormat8BitYUV);
}

/* Ports of zero or less keep the card's own. */
void SdixDeviceInstance::ConfigureConnections(int64_t videoConn, int64_t audioConn)
{
	drop(configuration);
	const HRESULT result =
	    input->QueryInterface(IID_IDeckLinkConfiguration, (void **)&configuration);
	// Not fatal: the capture goes on with the ports the card already uses.
	if (result != S_OK) {
		configuration = nullptr;
		blog(LOG_ERROR, "%s: Could not obtain the IDeckLinkConfiguration interface: %08x\n",
		     kSdixLog, (unsigned)result);
		return;
	}
	if (videoConn > 0 &&
	    configuration->SetInt(bmdDeckLinkConfigVideoInputConnection, videoConn) != S_OK)
		blog(LOG_ERROR, "%s: Couldn't set input video port to %d\n\n", kSdixLog,
		     (int)videoConn);
	if (audioConn > 0 &&
	    configuration->SetInt(bmdDeckLinkConfigAudioInputConnection, audioConn) != S_OK)
		blog(LOG_ERROR, "%s: Couldn't set input audio port to %d\n\n", kSdixLog,
		     (int)audioConn);
}

/* "Auto" starts in NTSC and lets the card report the format it sees. */
bool SdixDeviceInstance::EnableVideo(SdixDeviceMode *m)
{
	BMDVideoInputFlags flags;
	// Only this mode turns format detection on; a fixed mode takes its pixel format from the
	// owner's setting instead.
	if (m->GetName() == "Auto") {
		displayMode = bmdModeNTSC;
		pixelFormat = allow10Bit ? bmdFormat10BitYUV : bmdFormat8BitYUV;
		flags = bmdVideoInputEnableFormatDetection;
	} else {
		displayMode = m->GetDisplayMode();
		pixelFormat = owner->pixelFormat;
		flags = bmdVideoInputFlagDefault;
	}
	if (input->EnableVideoInput(displayMode, pixelFormat, flags) != S_OK) {
		blog(LOG_ERROR, "%s: Failed to enable video input", kSdixLog);
		return false;
	}
	SetupVideoFormat(m);
	return true;
}

void SdixDeviceInstance::EnableAudio()
{
	// Own copies of the settings: the owner's may change while the capture runs, and
	// FinalizeStream has to undo what was enabled here.
	channelFormat = owner->channelFormat;
	currentPacket.speakers = channelFormat;
	swap = owner->Swap();
	// Without a layout the capture runs silent, and FinalizeStream leaves the audio input alone
	// too.
	if (channelFormat == SPEAKERS_UNKNOWN)
		return;
	const uint32_t channels = is_eight_channel_layout(channelFormat) ? 8 : 2;
	if (input->EnableAudioInput(bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger,
				    channels) != S_OK)
		blog(LOG_WARNING, "%s: Failed to enable audio input; continuing...", kSdixLog);

	/* Eight captured channels for a smaller layout are repacked whatever
	 * channel count the device reports; passed through they would reach
	 * the core labelled with fewer channels. */
	if (channels == 8 && (channelFormat != SPEAKERS_7POINT1 || swap)) {
		// For example, 5.1 is cut from eight channels to six, and 7.1 with the swap keeps all
		// eight in another order. Plain 7.1 needs no repacker and passes through as captured.
		audioRepacker = new audio_repack();
		audio_repack_init(audioRepacker, repack_mode_for(channelFormat, swap), 16);
	}
}

// The mode member doubles as the running flag: it is set last, and a second start is refused until
// FinalizeStream clears it.
bool SdixDeviceInstance::StartCapture(SdixDeviceMode *m, bool allow10, int64_t videoConn,
				      int64_t audioConn)
{
	if (mode || !m)
		return false;
	blog(LOG_INFO, "%s: Starting capture...", kSdixLog);

	drop(input);
	if (!device->GetInput(&input))
		return false;
	ConfigureConnections(videoConn, audioConn);
	videoConnection = videoConn;
	audioConnection = audioConn;
	// Stored before EnableVideo, which reads it to pick the starting pixel format for "Auto".
	allow10Bit = allow10;
	if (!EnableVideo(m))
		return false;
	EnableAudio();

	const char *failed = nullptr;
	// The callback goes in before the streams start, so that the first frames have somewhere to
	// go.
	if (input->SetCallback(this) != S_OK)
		failed = "Failed to set callback";
	else if (input->StartStreams() != S_OK)
		failed = "Failed to start streams";
	if (failed) {
		blog(LOG_ERROR, "%s: %s", kSdixLog, failed);
		FinalizeStream();
		return false;
	}
	mode = m;
	return true;
}

// Shared teardown for a stop, a failed start and a failed format change. The callback is cleared
// before the repacker it uses is freed.
void SdixDeviceInstance::FinalizeStream()
{
	input->SetCallback(nullptr);
	input->DisableVideoInput();
	if (channelFormat != SPEAKERS_UNKNOWN)
		input->DisableAudioInput();
	if (audioRepacker) {
		audio_repack_free(audioRepacker);
		delete audioRepacker;
		audioRepacker = nullptr;
	}
	mode = nullptr;
}

bool SdixDeviceInstance::StopCapture()
{
	// No mode means no running capture, so a repeated stop does nothing and returns false.
	if (!mode || !input)
		return false;
	blog(LOG_INFO, "%s: Stopping capture of '%s'...", kSdixLog,
	     device->GetDisplayName().c_str());
	input->StopStreams();
	FinalizeStream();
	return true;
}

// Reacts to a detected change of signal. The pixel format is settled first because re-enabling the
// input uses it: a 10-bit 4:2:2 signal gives the 10-bit format only if allow10Bit is set,
// otherwise the 8-bit one.
HRESULT SdixDeviceInstance::VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events,
						    IDeckLinkDisplayMode *newMode,
						    BMDDetectedVideoInputFormatFlags detected)
{
	if (events & bmdVideoInputColorspaceChanged) {
		if (detected & bmdDetectedVideoInputRGB444)
			pixelFormat = bmdFormat8BitBGRA;
		if (detected & bmdDetectedVideoInputYCbCr422) {
			if (detected & bmdDetectedVideoInput10BitDepth)
				pixelFormat = allow10Bit ? bmdFormat10BitYUV : bmdFormat8BitYUV;
			else if (detected & bmdDetectedVideoInput8BitDepth)
				pixelFormat = bmdFormat8BitYUV;
		}
	}
	if (!(events & bmdVideoInputDisplayModeChanged))
		return S_OK;

	input->PauseStreams();
	// Detection is enabled only for "Auto", so this is that entry. It takes on the detected mode,
	// from which SetupVideoFormat then reads the size and colour flags.
	mode->SetMode(newMode);
	displayMode = mode->GetDisplayMode();

	// Detection is requested again so that the next change is reported too.
	if (input->EnableVideoInput(displayMode, pixelFormat, bmdVideoInputEnableFormatDetection) !=
	    S_OK) {
		blog(LOG_ERROR, "%s: Failed to enable video input", kSdixLog);
		input->StopStreams();
		FinalizeStream();
		return E_FAIL;
	}
	SetupVideoFormat(mode);
	// Discards what was queued in the old format before the streams go on.
	input->FlushStreams();
	input->StartStreams();
	return S_OK;
}

HRESULT SdixDeviceInstance::VideoInputFrameArrived(IDeckLinkVideoInputFrame *videoFrame,
						   IDeckLinkAudioInputPacket *audioPacket)
{
	BMDTimeValue videoTS = 0, videoDur = 0;
	if (videoFrame) {
		// The time scale of 1000000000 makes the driver answer in nanoseconds.
		videoFrame->GetStreamTime(&videoTS, &videoDur, 1000000000);
		lastVideoTS = videoTS;
	}

	int64_t audioTS = 0;
	if (audioPacket) {
		BMDTimeValue t = 0;
		audioPacket->GetPacketTime(&t, 1000000000);
		// Keeps audio times continuous. With nextAudioTS 40000001, t 60000000 and no offset, the
		// packet is 19999999 ns early against the 10 ms limit, so the offset becomes -19999999 and
		// the packet goes out at 40000001. One more than 1 ms behind the expected time clears the
		// offset and uses its own time.
		const int64_t corrected = audioOffset + t;
		const int64_t diff = corrected - nextAudioTS;
		if (diff > 10000000) {
			audioOffset = nextAudioTS - t;
			audioTS = nextAudioTS;
		} else if (diff < -1000000) {
			audioOffset = 0;
			audioTS = t;
		} else {
			audioTS = corrected;
		}
	}

	// Either pointer may be null. Negative times are skipped because the cast would turn them into
	// huge unsigned values.
	if (videoFrame && videoTS >= 0)
		HandleVideoFrame(videoFrame, (uint64_t)videoTS);
	if (audioPacket && audioTS >= 0)
		HandleAudioPacket(audioPacket, (uint64_t)audioTS);
	return S_OK;
}

// Sends captions first and then the picture, both with the same timestamp, so captions go out even
// when the pixel conversion fails.
void SdixDeviceInstance::HandleVideoFrame(IDeckLinkVideoInputFrame *frame, uint64_t timestamp)
{
	IDeckLinkVideoFrameAncillaryPackets *packets = nullptr;
	if (frame->QueryInterface(IID_IDeckLinkVideoFrameAncillaryPackets, (void **)&packets) ==
		S_OK &&
	    packets) {
		IDeckLinkAncillaryPacketIterator *it = nullptr;
		if (packets->GetPacketIterator(&it) == S_OK && it) {
			IDeckLinkAncillaryPacket *packet = nullptr;
			if (it->Next(&packet) == S_OK && packet) {
				const void *bytes = nullptr;
				uint32_t size = 0;
				// This pair of identifiers marks a CEA-708 caption packet.
				if (packet->GetDID() == 0x61 && packet->GetSDID() == 0x01 &&
				    packet->GetBytes(bmdAncillaryPacketFormatUInt8, &bytes,
						     &size) == S_OK) {
					std::vector<uint8_t> triplets;
					uint32_t count = 0;
					if (sdix_parse_cdp(static_cast<const uint8_t *>(bytes),
							   size, triplets, count)) {
						// The extra byte keeps the block from being empty when there are no
						// triplets.
						uint8_t *data = static_cast<uint8_t *>(
						    bmalloc(triplets.size() + 1));
						memset(data, 0, triplets.size() + 1);
						memcpy(data, triplets.data(), triplets.size());
						cea708.data = data;
						cea708.packets = count;
						cea708.timestamp = timestamp;
						vek_source_output_cea708(owner->Source(), &cea708);
						bfree(data);
						// cea708 is a member, so the pointer to the freed block must not stay in
						// it.
						cea708.data = nullptr;
					}
				}
				packet->Release();
			}
			it->Release();
		}
		packets->Release();
	}

	IDeckLinkVideoFrame *chosen = frame;
	// Frames already in the target format are passed on directly; a 10-bit YUV frame, for example,
	// has to go through convertFrame.
	if (!convertFrame || frame->GetPixelFormat() != convertFrame->GetPixelFormat()) {
		IDeckLinkVideoConversion *converter = sdix_create_video_conversion();
		const bool converted = converter && convertFrame &&
				       converter->ConvertFrame(frame, convertFrame) == S_OK;
		if (converter)
			converter->Release();
		if (!converted) {
			/* Passing the unconverted bytes on would show the wrong format. */
			if (!convertWarned.exchange(true))
				blog(LOG_WARNING, "%s: Failed to convert video frame", kSdixLog);
			return;
		}
		chosen = convertFrame;
	}

	void *bytes = nullptr;
	if (chosen->GetBytes(&bytes) != S_OK) {
		blog(LOG_WARNING, "%s: Failed to get video frame data", kSdixLog);
		return;
	}
	// Borrowed memory, from the driver's frame or from convertFrame; no copy is made here.
	currentFrame.data[0] = static_cast<uint8_t *>(bytes);
	currentFrame.linesize[0] = (uint32_t)chosen->GetRowBytes();
	currentFrame.width = (uint32_t)chosen->GetWidth();
	currentFrame.height = (uint32_t)chosen->GetHeight();
	currentFrame.timestamp = timestamp;
	if (currentFrame.width && currentFrame.height)
		vek_source_output_video2(owner->Source(), &currentFrame);
}

void SdixDeviceInstance::HandleAudioPacket(IDeckLinkAudioInputPacket *packet, uint64_t timestamp)
{
	void *bytes = nullptr;
	if (packet->GetBytes(&bytes) != S_OK) {
		blog(LOG_WARNING, "%s: Failed to get audio packet data", kSdixLog);
		return;
	}
	const uint32_t frames = (uint32_t)packet->GetSampleFrameCount();
	currentPacket.frames = frames;
	currentPacket.timestamp = timestamp;
	// Without buffering, the stream time is replaced by the moment the packet would have begun if
	// it ended now: 480 frames last 10000000 ns, which are taken off the current time.
	if (!owner->Buffering())
		currentPacket.timestamp = os_gettime_ns() - (uint64_t)frames * 1000000000ULL /
								currentPacket.samples_per_sec;

	if (!audioRepacker) {
		currentPacket.data[0] = static_cast<uint8_t *>(bytes);
	} else {
		if (audioRepacker->repack_func(audioRepacker, static_cast<uint8_t *>(bytes),
					       frames) < 0) {
			blog(LOG_ERROR, "%s: Failed to convert audio packet data", kSdixLog);
			return;
		}
		currentPacket.data[0] = audioRepacker->packet_buffer;
	}
	// Built from the stream timestamp even when another one was sent, because
	// VideoInputFrameArrived compares it with packet times. The division truncates, 1600 frames
	// giving 33333333 ns, and the added 1 covers the lost fraction.
	nextAudioTS = (int64_t)timestamp + (int64_t)frames * 1000000000LL / 48000 + 1;
	vek_source_output_audio(owner->Source(), &currentPacket);
}
