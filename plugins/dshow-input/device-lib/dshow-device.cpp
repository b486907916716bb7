/*
 * Builds and runs a capture graph for a video and an audio device and passes their data to the
 * caller's callbacks. Device wraps an HDevice, which holds the graph, the configs and the
 * negotiated media types. The graph is created first, then the configs are set, ConnectFilters
 * joins the pins and Start runs the graph. Video must be configured before audio that comes from
 * the video device or is looked up by its path. HandleSample then works on the delivering threads,
 * sending raw data through Deliver and encoded data through Accumulate.
 */
#include "dshow-device.hpp"
#include "dshow-encoded.hpp"
#include "dshow-formats.hpp"
#include "dshow-log.hpp"
#include "dshow-pins.hpp"
#include "dshow-vendor.hpp"

#include <cstdlib>
#include <cstring>

namespace DShow
{

namespace
{

// Relies on the order of the enum: codes from MJPEG upwards count as encoded. A raw format placed
// above it would be accumulated instead of delivered sample by sample.
bool isEncodedVideo(FormatCode code)
{
	return (int32_t)code >= (int32_t)FormatCode::MJPEG;
}

bool isEncodedAudio(AudioFormatCode code)
{
	return (int32_t)code >= (int32_t)AudioFormatCode::Aac;
}

// Chooses the subtype the sink will insist on. It follows the requested format, so asking for XRGB
// from a YUY2 device makes the sink accept RGB32 and needs a converter in between. Formats without
// a case keep the negotiated subtype.
GUID captureSubtype(FormatCode format, const AM_MEDIA_TYPE &mt)
{
	switch ((int32_t)format) {
	case (int32_t)FormatCode::ARGB:
		return MEDIASUBTYPE_ARGB32;
	case (int32_t)FormatCode::XRGB:
		return MEDIASUBTYPE_RGB32;
	case 102:
		return MEDIASUBTYPE_RGB24;
	case (int32_t)FormatCode::YVYU:
	case (int32_t)FormatCode::YUY2:
	case (int32_t)FormatCode::UYVY:
		return FormatCodeSubtype(format);
	default:
		return mt.subtype;
	}
}

} // namespace

HDevice::~HDevice()
{
	// The sinks' callbacks hold a plain pointer to this object, so streaming has to end before the
	// members are torn down.
	if (active && control)
		control->Stop();
	active = false;
	if (graph) {
		for (;;) {
			// Removing a filter puts an existing enumerator out of step with the graph, so a new
			// one is made for each removal and its first filter is taken.
			CgPtr<IEnumFilters> list;
			if (FAILED(graph->EnumFilters(list.out())) || !list)
				break;
			IBaseFilter *raw = nullptr;
			if (list->Next(1, &raw, nullptr) != S_OK)
				break;
			CgPtr<IBaseFilter> filter(raw);
			// Stopping on failure keeps the loop from meeting the same filter forever.
			if (FAILED(graph->RemoveFilter(filter.get())))
				break;
		}
	}
	if (it9910Filter) {
		DeviceWait(5000);
		SendIt9910Command(it9910Filter.get(), 0);
	}
	MediaTypeFree(videoMediaType);
	MediaTypeFree(audioMediaType);
}

// Guards the setup calls and Start: they need a created graph, and they must not change filters or
// formats while the streaming threads use them.
bool HDevice::usable(const wchar_t *operation) const
{
	if (!initialized) {
		LogError(L"%ls: context not initialized", operation);
		return false;
	}
	if (active) {
		LogError(L"%ls: cannot be used while active", operation);
		return false;
	}
	return true;
}

void HDevice::removeFilter(IBaseFilter *filter)
{
	if (filter && graph)
		graph->RemoveFilter(filter);
}

bool HDevice::CreateGraph()
{
	if (initialized) {
		LogWarning(L"Graph already created");
		return false;
	}
	control.reset();
	builder.reset();
	graph.reset();
	if (!CreateGraphObjects(graph.out(), builder.out(), control.out()))
		return false;
	// Set after the three graph objects exist, so a failed creation can be tried again.
	initialized = true;
	return true;
}

bool HDevice::SetVideoConfig(VideoConfig *config)
{
	if (!usable(L"SetVideoConfig"))
		return false;
	// The old device goes before the new config is looked at. A null config therefore means no
	// video, and a call that fails on a missing name or device also leaves the graph without
	// video.
	MediaTypeFree(videoMediaType);
	removeFilter(videoFilter.get());
	removeFilter(videoCapture.get());
	videoFilter.reset();
	videoCapture.reset();
	if (!config)
		return true;
	if (config->name.empty() && config->path.empty()) {
		LogError(L"No video device name or path specified");
		return false;
	}
	CgPtr<IBaseFilter> filter(FindFilterByNameAndPath(
	    CLSID_VideoInputDeviceCategory, config->name.c_str(), config->path.c_str()));
	if (!filter) {
		LogError(L"Video device '%ls': %ls not found", config->name.c_str(),
			 config->path.c_str());
		return false;
	}
	hdr = false;
	reactivatePending = false;
	if (CgPtr<IKsPropertySet> props = filter.query<IKsPropertySet>(IID_IKsPropertySet)) {
		// This reading is the baseline that HandleSample compares with later to notice that the
		// input has switched between HDR and SDR.
		const bool state = IsHdrInput(props.get());
		SetGc4k60sPlusEncoderType(props.get(), state);
		hdr = state;
	}
	// Setup works on the member, so what ConvertVideoSettings writes is visible through the config
	// reference passed along. The caller's struct is updated after success alone.
	videoConfig = *config;
	if (!SetupVideoCapture(filter.get(), videoConfig))
		return false;
	*config = videoConfig;
	return true;
}

void HDevice::ConvertVideoSettings()
{
	const BITMAPINFOHEADER *bmi = MediaTypeBitmapHeader(videoMediaType);
	if (!bmi)
		return;
	LogDebug(L"Video media type changed");
	videoConfig.cx = bmi->biWidth;
	// A negative height marks a top-down image: -1080 gives cyAbs 1080 with cyFlip set.
	videoConfig.cyAbs = std::abs(bmi->biHeight);
	videoConfig.cyFlip = bmi->biHeight < 0;
	/* AvgTimePerFrame sits at the same place in both header kinds */
	videoConfig.frameInterval =
	    reinterpret_cast<const VIDEOINFOHEADER *>(videoMediaType.pbFormat)->AvgTimePerFrame;
	// Compared before internalFormat is overwritten. With both at Any, `format` takes the new
	// code; with a request for XRGB and internalFormat at Any, the request stays.
	const bool same = videoConfig.format == videoConfig.internalFormat;
	FormatCode code = FormatCode::Unknown;
	MediaTypeToFormatCode(videoMediaType, code);
	videoConfig.internalFormat = code;
	if (same)
		videoConfig.format = code;
}

bool HDevice::SetupVideoCapture(IBaseFilter *filter, VideoConfig &config)
{
	// A device known by name as an encoded one takes its own setup path and skips the negotiation
	// below.
	if (const EncodedDeviceInfo *row = EncodedRowForName(config.name.c_str(), true))
		return SetupEncodedDeviceCapture(filter, config, *row);
	queryRotation = config.name.find(L"StreamCam") != std::wstring::npos;

	CgPtr<IPin> pin(
	    FindPinByCategory(filter, MEDIATYPE_Video, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT));
	if (!pin) {
		// Without a capture pin the device may still be an encoded one recognisable by its pins,
		// so that is tried before giving up.
		const EncodedDeviceInfo *row = EncodedRowForPins(filter);
		if (row && SetupEncodedDeviceCapture(filter, config, *row))
			return true;
		LogError(L"Could not get video pin");
		return false;
	}
	CgPtr<IAMStreamConfig> streamConfig = pin.query<IAMStreamConfig>(IID_IAMStreamConfig);
	if (!streamConfig) {
		LogError(L"Could not get IAMStreamConfig for device");
		return false;
	}

	if (config.useDefaultConfig) {
		AM_MEDIA_TYPE *found = nullptr;
		HRESULT hr = streamConfig->GetFormat(&found);
		// A driver that does not implement GetFormat has no current format to report, so the first
		// FORMAT_VideoInfo type the pin lists serves as the default. Other failures end the setup.
		if (hr == E_NOTIMPL) {
			CgPtr<IEnumMediaTypes> types;
			if (SUCCEEDED(pin->EnumMediaTypes(types.out())) && types) {
				AM_MEDIA_TYPE *mt = nullptr;
				while (types->Next(1, &mt, nullptr) == S_OK) {
					if (mt && mt->formattype == FORMAT_VideoInfo) {
						// The type now belongs to `found` and is freed after the copy, so the
						// break must skip the delete below.
						found = mt;
						break;
					}
					MediaTypeDelete(mt);
				}
			}
			if (!found) {
				LogError(L"Couldn't get pin media type");
				return false;
			}
		} else if (FAILED(hr) || !found) {
			LogErrorHResult(L"Could not get default format for video", hr);
			return false;
		}
		MediaTypeFree(videoMediaType);
		MediaTypeCopy(&videoMediaType, found);
		MediaTypeDelete(found);
		// This fills the config with the default size and frame interval, which become the request
		// for the closest-type search. Both formats are then put back to Any so the request leaves
		// the format open.
		ConvertVideoSettings();
		videoConfig.internalFormat = FormatCode::Any;
		videoConfig.format = FormatCode::Any;
	}

	if (!GetClosestVideoMediaType(filter, config, videoMediaType)) {
		LogError(L"Could not get closest video media type");
		return false;
	}
	const HRESULT hr = streamConfig->SetFormat(&videoMediaType);
	// A pin that does not implement SetFormat is tolerated, and setup goes on with the chosen
	// type.
	if (FAILED(hr) && hr != E_NOTIMPL) {
		LogErrorHResult(L"Could not set video format", hr);
		return false;
	}
	// Records the type that was chosen, which may differ from the requested size or interval,
	// before the sink is built and the caller's config is updated.
	ConvertVideoSettings();

	CaptureInfo info{[this](IMediaSample *s) { HandleSample(true, s); },
			 videoMediaType.majortype, captureSubtype(config.format, videoMediaType)};
	videoCapture.reset(new CaptureFilter(info));
	videoFilter.share(filter);
	graph->AddFilter(videoCapture.get(), L"Video Capture Filter");
	graph->AddFilter(videoFilter.get(), L"Video Filter");
	return true;
}

bool HDevice::SetAudioConfig(AudioConfig *config)
{
	if (!usable(L"SetAudioConfig"))
		return false;
	// audioConfig still describes the previous setup here. If its audio came from the video
	// device, audioFilter is the video filter itself, and removing it would take video out of the
	// graph.
	if (!audioConfig.useVideoDevice)
		removeFilter(audioFilter.get());
	removeFilter(audioCapture.get());
	removeFilter(audioOutput.get());
	audioFilter.reset();
	audioCapture.reset();
	audioOutput.reset();
	MediaTypeFree(audioMediaType);
	if (!config)
		return true;

	CgPtr<IBaseFilter> filter;
	if (config->useVideoDevice) {
		if (!videoFilter) {
			LogError(L"Tried to use video device's built-in audio, but no video device "
				 L"is present");
			return false;
		}
		filter.share(videoFilter.get());
	} else if (config->useSeparateAudioFilter) {
		// The lookup starts from the stored video path, so the video device has to be configured
		// first.
		filter.reset(FindAudioFilterForVideoDevice(videoConfig.path.c_str()));
		if (!filter) {
			LogError(L"Corresponding audio device for '%ls' not found",
				 videoConfig.path.c_str());
			return false;
		}
	} else {
		if (config->name.empty() && config->path.empty()) {
			LogError(L"No audio device name or path specified");
			return false;
		}
		filter.reset(FindFilterByNameAndPath(CLSID_AudioInputDeviceCategory,
						     config->name.c_str(), config->path.c_str()));
		if (!filter) {
			LogError(L"Audio device '%ls': %ls not found", config->name.c_str(),
				 config->path.c_str());
			return false;
		}
	}

	audioConfig = *config;
	// In the renderer modes the graph plays the sound itself: no sink is made, no format is
	// negotiated and the audio callback gets no data. ConnectFilters later uses audioOutput as the
	// target.
	if (config->mode != AudioMode::Capture) {
		const GUID &clsid =
		    config->mode == AudioMode::WaveOut ? CLSID_AudioRender : CLSID_DSoundRender;
		CgPtr<IBaseFilter> renderer;
		const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
						    IID_IBaseFilter, (void **)renderer.out());
		if (FAILED(hr)) {
			LogErrorHResult(L"Failed to create audio sound output filter", hr);
			return false;
		}
		audioFilter = std::move(filter);
		audioOutput = std::move(renderer);
		graph->AddFilter(audioOutput.get(), L"Audio Output Filter");
		// The video device is already in the graph and must not be added twice.
		if (!config->useVideoDevice)
			graph->AddFilter(audioFilter.get(), L"Audio Filter");
		return true;
	}
	if (!SetupExceptionAudioCapture(filter.get(), audioConfig))
		return false;
	*config = audioConfig;
	return true;
}

void HDevice::ConvertAudioSettings()
{
	const WAVEFORMATEX *wfex = MediaTypeWaveFormat(audioMediaType);
	if (!wfex)
		return;
	LogDebug(L"Audio media type changed");
	audioConfig.sampleRate = (int32_t)wfex->nSamplesPerSec;
	audioConfig.channels = wfex->nChannels;
	// Compressed tags are settled before the bit depth is looked at, so an AAC type that states 16
	// bits is not reported as Pcm16Bit.
	switch (wfex->wFormatTag) {
	case 0xFF:
		audioConfig.format = AudioFormatCode::Aac;
		return;
	case 0x2000:
		audioConfig.format = AudioFormatCode::Ac3;
		return;
	case 0x50:
		audioConfig.format = AudioFormatCode::MpegAudio;
		return;
	}
	if (wfex->wBitsPerSample == 16)
		audioConfig.format = AudioFormatCode::Pcm16Bit;
	else if (wfex->wBitsPerSample == 32)
		audioConfig.format = AudioFormatCode::PcmFloat;
	else
		audioConfig.format = AudioFormatCode::Unknown;
}

bool HDevice::SetupExceptionAudioCapture(IBaseFilter *filter, AudioConfig &config)
{
	CgPtr<IPin> pin(
	    FindPinByCategory(filter, MEDIATYPE_Audio, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT));
	if (!pin) {
		LogError(L"Could not get audio pin");
		return false;
	}
	CgPtr<IAMStreamConfig> streamConfig = pin.query<IAMStreamConfig>(IID_IAMStreamConfig);

	if (config.useDefaultConfig) {
		AM_MEDIA_TYPE *current = nullptr;
		// The stream configuration is optional for audio. Without it, or without a current format,
		// the first type the pin lists is used if it holds a wave format.
		if (!streamConfig || FAILED(streamConfig->GetFormat(&current)) || !current) {
			CgPtr<IEnumMediaTypes> types;
			const HRESULT hr = pin->EnumMediaTypes(types.out());
			AM_MEDIA_TYPE *first = nullptr;
			if (FAILED(hr) || !types) {
				LogWarningHResult(
				    L"SetupExceptionAudioCapture: pin->EnumMediaTypes failed", hr);
			} else {
				types->Reset();
				if (types->Next(1, &first, nullptr) != S_OK)
					first = nullptr;
			}
			if (!first || !MediaTypeWaveFormat(*first)) {
				MediaTypeDelete(first);
				LogError(L"Could not get default format for audio pin");
				return false;
			}
			MediaTypeCopy(&audioMediaType, first);
			MediaTypeDelete(first);
		} else {
			const WAVEFORMATEX *wfex = MediaTypeWaveFormat(*current);
			// A 24-bit depth has no code in ConvertAudioSettings, so a 16-bit format is requested
			// instead. A 48000 Hz stereo 24-bit default becomes a request for 48000 Hz, 2
			// channels, Pcm16Bit. Clearing useDefaultConfig sends it through the closest-type
			// search below.
			if (wfex && wfex->wBitsPerSample == 24) {
				config.sampleRate = (int32_t)wfex->nSamplesPerSec;
				config.channels = wfex->nChannels;
				config.format = AudioFormatCode::Pcm16Bit;
				config.useDefaultConfig = false;
			} else {
				MediaTypeCopy(&audioMediaType, current);
			}
			MediaTypeDelete(current);
		}
	}

	if (!config.useDefaultConfig && !GetClosestAudioMediaType(filter, config, audioMediaType)) {
		LogError(L"Could not get closest audio media type");
		return false;
	}
	if (streamConfig) {
		const HRESULT hr = streamConfig->SetFormat(&audioMediaType);
		if (FAILED(hr) && hr != E_NOTIMPL) {
			LogError(L"Could not set audio format");
			return false;
		}
	}
	ConvertAudioSettings();

	CaptureInfo info{[this](IMediaSample *s) { HandleSample(false, s); },
			 audioMediaType.majortype, audioMediaType.subtype};
	audioCapture.reset(new CaptureFilter(info));
	audioFilter.share(filter);
	graph->AddFilter(audioCapture.get(), L"Audio Capture Filter");
	if (!config.useVideoDevice)
		graph->AddFilter(audioFilter.get(), L"Audio Filter");
	return true;
}

void HDevice::SuggestAudioBuffer(int milliseconds)
{
	// Has to run before the pins connect, because the buffer size is agreed during the connection.
	// It is a hint: a missing interface or a refusal does not fail the setup.
	CgPtr<IPin> pin(FindPinByCategory(audioFilter.get(), MEDIATYPE_Audio, PIN_CATEGORY_CAPTURE,
					  PINDIR_OUTPUT));
	if (!pin)
		return;
	CgPtr<IAMStreamConfig> streamConfig = pin.query<IAMStreamConfig>(IID_IAMStreamConfig);
	CgPtr<IAMBufferNegotiation> negotiation =
	    pin.query<IAMBufferNegotiation>(IID_IAMBufferNegotiation);
	if (!streamConfig || !negotiation)
		return;
	AM_MEDIA_TYPE *mt = nullptr;
	if (FAILED(streamConfig->GetFormat(&mt)) || !mt)
		return;
	const WAVEFORMATEX *wfex = MediaTypeWaveFormat(*mt);
	// Wave formats with extra data after the basic header are left at the driver's own buffer
	// size.
	if (wfex && mt->cbFormat == sizeof(WAVEFORMATEX)) {
		// At 192000 bytes per second, 10 ms gives 10 * 192000 / 1000 = 1920 bytes. The product is
		// formed in 64 bits, and -1 states no preference for the other fields.
		ALLOCATOR_PROPERTIES props{
		    -1, (LONG)((int64_t)milliseconds * wfex->nAvgBytesPerSec / 1000), -1, -1};
		const HRESULT hr = negotiation->SuggestAllocatorProperties(&props);
		if (FAILED(hr))
			LogWarningHResult(
			    L"Could not set allocator properties on audio capture pin", hr);
	}
	MediaTypeDelete(mt);
}

bool HDevice::ConnectPins(REFGUID category, REFGUID majorType, IBaseFilter *device,
			  IBaseFilter *capture)
{
	if (!usable(L"HDevice::ConnectPins"))
		return false;
	// Some capture cards take their input through a separate crossbar filter, found by the medium
	// of the device's input pin. Finding none is normal; finding one that will not connect is a
	// failure.
	if (majorType == MEDIATYPE_Video && !encodedDevice) {
		CgPtr<IBaseFilter> crossbar;
		CgPtr<IPin> input(FindPinByName(device, PINDIR_INPUT, nullptr));
		KSPIN_MEDIUM medium{};
		if (input && QueryPinMedium(input.get(), medium)) {
			crossbar.reset(GetFilterByMedium(AM_KSCATEGORY_CROSSBAR, medium));
			if (crossbar)
				graph->AddFilter(crossbar.get(), L"Crossbar Filter");
		}
		if (crossbar && !DirectConnectFilters(graph.get(), crossbar.get(), device)) {
			LogWarning(L"HDevice::ConnectPins: Failed to connect crossbar");
			return false;
		}
	}
	CgPtr<IPin> out(FindPinByCategory(device, majorType, category, PINDIR_OUTPUT));
	if (!out) {
		LogError(L"HDevice::ConnectPins: Failed to find pin");
		return false;
	}
	CgPtr<IPin> in(FindPinByName(capture, PINDIR_INPUT, nullptr));
	if (!in) {
		LogError(L"HDevice::ConnectPins: Failed to find capture pin");
		return false;
	}
	// Joins the two pins without any filter in between, so it fails when the device cannot produce
	// a type the sink accepts.
	const HRESULT hr = graph->ConnectDirect(out.get(), in.get(), nullptr);
	if (FAILED(hr)) {
		LogWarningHResult(L"HDevice::ConnectPins: failed to connect pins", hr);
		return false;
	}
	return true;
}

bool HDevice::RenderFilters(REFGUID category, REFGUID majorType, IBaseFilter *device,
			    IBaseFilter *sink)
{
	if (!usable(L"HDevice::RenderFilters"))
		return false;
	// RenderStream may insert converters between device and sink, which is why ConnectFilters uses
	// it after a direct connection has failed.
	const HRESULT hr = builder->RenderStream(&category, &majorType, device, nullptr, sink);
	if (FAILED(hr)) {
		LogWarningHResult(L"HDevice::ConnectFilters: RenderStream failed", hr);
		return false;
	}
	return true;
}

bool HDevice::ConnectFilters()
{
	if (!usable(L"ConnectFilters"))
		return false;
	// With neither side configured there is nothing to connect, and the call succeeds.
	bool success = true;
	if (videoCapture) {
		SetTonemapper(videoFilter.get(), videoConfig.format != FormatCode::P010);
		success = ConnectPins(PIN_CATEGORY_CAPTURE, MEDIATYPE_Video, videoFilter.get(),
				      videoCapture.get());
		if (!success)
			success = RenderFilters(PIN_CATEGORY_CAPTURE, MEDIATYPE_Video,
						videoFilter.get(), videoCapture.get());
	}
	if (audioCapture || audioOutput) {
		// Audio is not attempted after a video failure, so a later audio success cannot hide it.
		if (!success)
			return false;
		IBaseFilter *sink = audioCapture ? static_cast<IBaseFilter *>(audioCapture.get())
						 : audioOutput.get();
		if (audioCapture &&
		    !(audioConfig.useVideoDevice &&
		      videoConfig.name.find(L"Stream Engine") != std::wstring::npos))
			SuggestAudioBuffer(10);
		success =
		    ConnectPins(PIN_CATEGORY_CAPTURE, MEDIATYPE_Audio, audioFilter.get(), sink);
		if (!success)
			success = RenderFilters(PIN_CATEGORY_CAPTURE, MEDIATYPE_Audio,
						audioFilter.get(), sink);
	}
	if (success)
		LogGraphFilters(graph.get());
	return success;
}

Result HDevice::Start()
{
	if (!usable(L"Start"))
		return Result::Error;
	if (it9910Filter)
		DeviceWait(5000);
	const HRESULT hr = control->Run();
	// Run may also return S_FALSE while filters are still changing state, and that counts as
	// started. From here on usable() refuses further setup.
	if (SUCCEEDED(hr)) {
		active = true;
		return Result::Success;
	}
	if (hr == E_DEVICE_IN_USE) {
		LogWarningHResult(L"Run failed, device already in use", hr);
		return Result::InUse;
	}
	LogWarningHResult(L"Run failed", hr);
	return Result::Error;
}

void HDevice::OpenDialog(void *, DialogType type)
{
	/* The device filters here offer no property pages: a found object
	 * shows nothing. */
	CgPtr<IUnknown> object;
	if (type == DialogType::ConfigVideo && videoFilter) {
		object.share(videoFilter.get());
	} else if (type == DialogType::ConfigAudio && audioFilter) {
		object.share(audioFilter.get());
	} else if ((type == DialogType::ConfigCrossbar || type == DialogType::ConfigCrossbar2) &&
		   videoFilter) {
		CgPtr<IUnknown> crossbar;
		HRESULT hr = builder->FindInterface(nullptr, nullptr, videoFilter.get(),
						    IID_IAMCrossbar, (void **)crossbar.out());
		if (FAILED(hr)) {
			LogWarningHResult(L"Failed to find crossbar", hr);
		} else if (type == DialogType::ConfigCrossbar) {
			object = std::move(crossbar);
		} else {
			// The second crossbar is searched for upstream of the first, so the first must be
			// reached as a filter.
			CgPtr<IBaseFilter> filter = crossbar.query<IBaseFilter>(IID_IBaseFilter);
			if (filter) {
				hr = builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr,
							    filter.get(), IID_IAMCrossbar,
							    (void **)object.out());
				if (FAILED(hr))
					LogWarningHResult(L"Failed to find crossbar2", hr);
			}
		}
	}
	if (!object)
		LogWarning(L"Could not find filter to open dialog type: %d with", (int)type);
}

// Calls the callback on the current thread. The data belongs to the sample or the accumulator, so
// the pointer holds during the call alone. HandleSample has already checked that the callback is
// set.
void HDevice::Deliver(bool video, const uint8_t *data, size_t size, int64_t start, int64_t end,
		      int32_t rotation)
{
	// The first timed encoded sample flushes an accumulator that is still empty; this check stops
	// that from reaching the callback.
	if (size == 0)
		return;
	if (video)
		videoConfig.callback(videoConfig, const_cast<uint8_t *>(data), size, start, end,
				     rotation);
	else
		audioConfig.callback(audioConfig, const_cast<uint8_t *>(data), size, start, end);
}

// Joins encoded samples into frames, where a sample with a time starts a new frame and those
// without continue it. Given a timed sample of 100 bytes, an untimed one of 50 and another timed
// one, the third arrival delivers 150 bytes with the first sample's times.
void HDevice::Accumulate(bool video, const uint8_t *data, size_t size, bool timed, int64_t start,
			 int64_t end, int32_t rotation)
{
	EncodedAccumulator &acc = video ? videoAccumulator : audioAccumulator;
	if (timed) {
		/* an overflowed frame is incomplete: it is not delivered */
		if (!acc.overflowed)
			Deliver(video, acc.bytes.data(), acc.bytes.size(), acc.start, acc.end,
				rotation);
		acc.bytes.clear();
		acc.overflowed = false;
		acc.start = start;
		acc.end = end;
	}
	if (acc.overflowed)
		return;
	// Tested before the append, so the buffer stays within the limit. After an overflow the rest
	// of the frame is dropped too, since a frame with a gap is of no use to a decoder.
	if (acc.bytes.size() + size > EncodedAccumulatorMax) {
		if (!overflowWarned) {
			LogWarning(L"Encoded samples without times exceed %u bytes; dropping them "
				   L"until the next timed sample",
				   (unsigned)EncodedAccumulatorMax);
			overflowWarned = true;
		}
		acc.overflowed = true;
		acc.bytes.clear();
		return;
	}
	// The bytes are copied because the sample's buffer can be reused once the delivery returns.
	acc.bytes.insert(acc.bytes.end(), data, data + size);
}

void HDevice::HandleSample(bool video, IMediaSample *sample)
{
	const bool encoded =
	    video ? isEncodedVideo(videoConfig.format) : isEncodedAudio(audioConfig.format);
	// After a request for reactivation, samples of both streams are dropped, as the flag is
	// shared.
	if (!sample || reactivatePending)
		return;
	if (video ? !videoConfig.callback : !audioConfig.callback)
		return;

	int32_t rotation = 0;
	if (video && queryRotation) {
		CgPtr<IAMCameraControl> camera =
		    videoFilter.query<IAMCameraControl>(IID_IAMCameraControl);
		LONG roll = 0, flags = 0;
		if (camera && SUCCEEDED(camera->Get(CameraControl_Roll, &roll, &flags)))
			rotation = roll;
	}
	if (video && videoConfig.reactivateCallback) {
		// Queried for each video sample, but just when the caller supplied a reactivate callback.
		// The sample that reveals the change is not delivered.
		if (CgPtr<IKsPropertySet> props =
			videoFilter.query<IKsPropertySet>(IID_IKsPropertySet)) {
			const bool state = IsHdrInput(props.get());
			if (state != hdr) {
				hdr = state;
				SetGc4k60sPlusEncoderType(props.get(), state);
				videoConfig.reactivateCallback();
				reactivatePending = true;
				return;
			}
		}
	}

	AM_MEDIA_TYPE *mt = nullptr;
	// S_OK means that the sample brings a new format. The config is refreshed before delivery so
	// the callback sees settings that match the data.
	if (sample->GetMediaType(&mt) == S_OK && mt) {
		AM_MEDIA_TYPE &side = video ? videoMediaType : audioMediaType;
		MediaTypeFree(side);
		MediaTypeCopy(&side, mt);
		MediaTypeDelete(mt);
		if (video)
			ConvertVideoSettings();
		else
			ConvertAudioSettings();
	}

	const LONG size = sample->GetActualDataLength();
	if (size <= 0)
		return;
	BYTE *data = nullptr;
	if (FAILED(sample->GetPointer(&data)) || !data)
		return;
	REFERENCE_TIME start = 0, end = 0;
	const bool timed = SUCCEEDED(sample->GetTime(&start, &end));

	if (!encoded) {
		// Raw data without a time is dropped, whereas untimed encoded data continues the current
		// frame.
		if (timed)
			Deliver(video, data, (size_t)size, start, end, rotation);
		return;
	}
	Accumulate(video, data, (size_t)size, timed, start, end, rotation);
}

// The context exists even without a graph; calls guarded by usable() then fail until ResetGraph
// creates one. A failed creation here shows up in the same way.
Device::Device(bool createGraph) : context(new HDevice)
{
	if (createGraph)
		context->CreateGraph();
}

Device::~Device() = default;

bool Device::ResetGraph()
{
	// Cleared first so that the old graph lets go of its devices before a new one is built.
	// Constructing the replacement directly would overlap the two.
	context.reset();
	context.reset(new HDevice);
	return context->CreateGraph();
}

void Device::ShutdownGraph()
{
	context.reset();
	// An empty HDevice takes the place of the old one, so later calls find a valid context and are
	// refused by usable().
	context.reset(new HDevice);
}

bool Device::SetVideoConfig(VideoConfig *config)
{
	return context->SetVideoConfig(config);
}

bool Device::SetAudioConfig(AudioConfig *config)
{
	return context->SetAudioConfig(config);
}

bool Device::ConnectFilters()
{
	return context->ConnectFilters();
}

Result Device::Start()
{
	return context->Start();
}

void Device::OpenDialog(void *parent, DialogType type)
{
	context->OpenDialog(parent, type);
}

} // namespace DShow
