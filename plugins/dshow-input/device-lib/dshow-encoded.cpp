/*
 * Builds the graph section that turns a device's transport stream into separate video and audio
 * streams. A constant row, picked by device name or by output pin, supplies the picture size,
 * codecs and packet ids. SetupEncodedDeviceCapture then finds the neighbouring filters through pin
 * mediums, creates the demultiplexer and its two pins, adds the filters to the graph, connects
 * them and maps the packet ids last. The demultiplexer pins are tied together by name between
 * creation and mapping. The wait function is process-wide state held in a plain pointer without a
 * lock.
 */
#include "dshow-encoded.hpp"
#include "dshow-device.hpp"
#include "dshow-log.hpp"
#include "dshow-pins.hpp"

#include <cg-object.hpp>

#include <cstring>
#include <ctime>

namespace DShow
{

namespace
{

// The fields run video codec, video packet id, width, height, frame interval, then audio codec,
// audio packet id and sample rate. The interval counts 100 ns units, so 166833 is 10000000 /
// 166833, about 59.94 frames per second.
const EncodedDeviceInfo boxRow = {FormatCode::H264,     0x44, 720,  480, 166833,
				  AudioFormatCode::Aac, 0x45, 48000};
const EncodedDeviceInfo pvrRow = {FormatCode::H264,     0x1011, 720,  480, 166833,
				  AudioFormatCode::Ac3, 0x1100, 48000};
const EncodedDeviceInfo it9910Row = {FormatCode::H264,     0x7D1, 720,  480, 166833,
				     AudioFormatCode::Aac, 0x7D2, 48000};
const EncodedDeviceInfo pin656Row = {FormatCode::H264,     0x1011, 720,  480, 166833,
				     AudioFormatCode::Aac, 0x1100, 48000};
const EncodedDeviceInfo tsOutRow = {FormatCode::H264,     0x1011, 720,  480, 166833,
				    AudioFormatCode::Aac, 0x10F,  48000};

const GUID it9910Set = {
    0x99100000, 0xA330, 0x11E1, {0xA3, 0x80, 0x99, 0x10, 0x68, 0x64, 0x00, 0x00}};
constexpr DWORD it9910StartId = 0x9910E001;
constexpr uint32_t it9910Command = 0x38384001;

void realWait(unsigned milliseconds)
{
	// tv_nsec has to stay below one billion, hence the split: 1500 ms becomes 1 s and 500000000
	// ns.
	timespec duration{(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
	// A signal ends nanosleep early and leaves the remaining time in its second argument, so
	// passing the same object twice resumes the wait instead of restarting it.
	while (nanosleep(&duration, &duration) != 0) {
	}
}

// Never null, because the setter replaces null with realWait; DeviceWait can therefore call it
// without a test.
DeviceWaitFunction waitFunction = realWait;

CgPtr<IMpeg2Demultiplexer> demuxInterface(IBaseFilter *filter)
{
	CgPtr<IMpeg2Demultiplexer> demux;
	// The result code is not needed: a failed query leaves the pointer null, and callers test just
	// that.
	if (filter)
		filter->QueryInterface(IID_IMpeg2Demultiplexer, (void **)demux.out());
	return demux;
}

/* A CoTaskMemAlloc'd copy of the name, as the demultiplexer takes it. */
HRESULT createPin(IMpeg2Demultiplexer *demux, AM_MEDIA_TYPE &mt, const wchar_t *name)
{
	// The terminator is counted too: "Demuxer Video Pin" has 17 characters and takes 18 wide
	// characters.
	const size_t bytes = (wcslen(name) + 1) * sizeof(wchar_t);
	auto *pinName = static_cast<wchar_t *>(CoTaskMemAlloc(bytes));
	if (!pinName)
		return E_OUTOFMEMORY;
	memcpy(pinName, name, bytes);
	// CreateOutputPin hands back a reference, which is dropped on return. The pin stays with the
	// demultiplexer and is looked up again by name when its packet id is mapped.
	CgPtr<IPin> pin;
	const HRESULT hr = demux->CreateOutputPin(&mt, pinName, pin.out());
	// The name still belongs to this function after the call, so it is freed on success and
	// failure alike.
	CoTaskMemFree(pinName);
	return hr;
}

} // namespace

// Matches are case-sensitive substrings, tried in order, so the box names win over the later ones.
// The result points at a constant of this file and must not be freed.
const EncodedDeviceInfo *EncodedRowForName(const wchar_t *name, bool withIt9910)
{
	if (!name)
		return nullptr;
	for (const wchar_t *box : {L"C875", L"Prif Streambox", L"C835"})
		if (wcsstr(name, box))
			return &boxRow;
	if (withIt9910 && wcsstr(name, L"IT9910"))
		return &it9910Row;
	if (wcsstr(name, L"Hauppauge HD PVR Capture"))
		return &pvrRow;
	return nullptr;
}

// "656" is tried first and decides the row when a filter has both pins. The pin reference is used
// just as proof of existence and is released when its if statement ends.
const EncodedDeviceInfo *EncodedRowForPins(IBaseFilter *filter)
{
	if (CgPtr<IPin> pin{FindPinByName(filter, PINDIR_OUTPUT, L"656")})
		return &pin656Row;
	if (CgPtr<IPin> pin{FindPinByName(filter, PINDIR_OUTPUT, L"TS Out")})
		return &tsOutRow;
	return nullptr;
}

bool CreateDemuxVideoPin(IBaseFilter *demuxer, AM_MEDIA_TYPE &mt, int32_t cx, int32_t cy,
			 int64_t interval, FormatCode format)
{
	CgPtr<IMpeg2Demultiplexer> demux = demuxInterface(demuxer);
	if (!demux) {
		LogWarning(L"CreateDemuxVideoPin: Failed to get IMpeg2Demultiplexer from filter");
		return false;
	}
	// Freeing and then zeroing comes before the codec check, so a refused format leaves an empty
	// type and not a pointer to a freed block.
	MediaTypeFree(mt);
	memset(&mt, 0, sizeof(mt));
	if (format != FormatCode::H264) {
		LogWarning(L"CreateDemuxVideoPin: Invalid video format");
		return false;
	}
	// The block must come from the COM task allocator because the media type takes ownership of it
	// and is released through MediaTypeFree.
	auto *vih = static_cast<VIDEOINFOHEADER *>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
	if (!vih)
		return false;
	memset(vih, 0, sizeof(*vih));
	vih->rcSource = RECT{0, 0, cx, cy};
	vih->rcTarget = RECT{0, 0, 0, 0};
	vih->AvgTimePerFrame = interval;
	vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
	vih->bmiHeader.biWidth = cx;
	vih->bmiHeader.biHeight = cy;
	vih->bmiHeader.biCompression = CgMakeFourCC('H', '2', '6', '4');
	mt.majortype = MEDIATYPE_Video;
	mt.subtype = CgFourCCSubtype(CgMakeFourCC('H', '2', '6', '4'));
	mt.formattype = FORMAT_VideoInfo;
	mt.bTemporalCompression = 1;
	mt.cbFormat = sizeof(VIDEOINFOHEADER);
	// From here mt owns the block, even if creating the pin fails below, so the caller has to free
	// mt in both cases.
	mt.pbFormat = reinterpret_cast<BYTE *>(vih);

	const HRESULT hr = createPin(demux.get(), mt, L"Demuxer Video Pin");
	if (FAILED(hr)) {
		LogWarningHResult(L"CreateDemuxVideoPin: Failed to create video pin on demuxer",
				  hr);
		return false;
	}
	return true;
}

bool CreateDemuxAudioPin(IBaseFilter *demuxer, AM_MEDIA_TYPE &mt, int32_t sampleRate,
			 int32_t bitsPerSample, int32_t channels, AudioFormatCode format)
{
	CgPtr<IMpeg2Demultiplexer> demux = demuxInterface(demuxer);
	if (!demux) {
		LogWarning(L"CreateDemuxAudioPin: Failed to get IMpeg2Demultiplexer from filter");
		return false;
	}
	MediaTypeFree(mt);
	memset(&mt, 0, sizeof(mt));
	WORD tag = 0;
	switch (format) {
	case AudioFormatCode::Aac:
		tag = 0x00FF;
		break;
	case AudioFormatCode::Ac3:
		tag = 0x2000;
		break;
	case AudioFormatCode::MpegAudio:
		tag = 0x0050;
		break;
	default:
		LogWarning(L"CreateDemuxAudioPin: Invalid audio format");
		return false;
	}
	auto *wfex = static_cast<WAVEFORMATEX *>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
	if (!wfex)
		return false;
	// The byte rate, block alignment and extra size stay zero; the compressed stream is described
	// by tag, channels, rate and sample depth alone.
	memset(wfex, 0, sizeof(*wfex));
	wfex->wFormatTag = tag;
	wfex->nChannels = (WORD)channels;
	wfex->nSamplesPerSec = (DWORD)sampleRate;
	wfex->wBitsPerSample = (WORD)bitsPerSample;
	mt.majortype = MEDIATYPE_Audio;
	// Subtypes for wave format tags follow the same GUID pattern as FourCC subtypes and differ in
	// the first 32 bits, so the FourCC helper also works for a tag.
	mt.subtype = CgFourCCSubtype(tag);
	mt.formattype = FORMAT_WaveFormatEx;
	mt.bTemporalCompression = 1;
	mt.cbFormat = sizeof(WAVEFORMATEX);
	mt.pbFormat = reinterpret_cast<BYTE *>(wfex);

	const HRESULT hr = createPin(demux.get(), mt, L"Demuxer Audio Pin");
	if (FAILED(hr)) {
		LogWarningHResult(L"CreateDemuxAudioPin: Failed to create audio pin on demuxer",
				  hr);
		return false;
	}
	return true;
}

// The mapping interface sits on the demultiplexer's output pin, not on the filter. MapPID takes an
// array, here of one id, and the elementary stream setting asks for the payload without its packet
// headers.
HRESULT MapDemuxPid(IPin *pin, ULONG pid)
{
	CgPtr<IMPEG2PIDMap> map;
	if (!pin || FAILED(pin->QueryInterface(IID_IMPEG2PIDMap, (void **)map.out())) || !map)
		return E_NOINTERFACE;
	return map->MapPID(1, &pid, MEDIA_ELEMENTARY_STREAM);
}

bool SendIt9910Command(IBaseFilter *encoder, uint32_t value)
{
	CgPtr<IKsPropertySet> props;
	if (!encoder || FAILED(encoder->QueryInterface(IID_IKsPropertySet, (void **)props.out())) ||
	    !props)
		return false;
	// The property call gets the command twice: first in the instance data, then inside the
	// 28-byte block. That block holds its own size at offset 0, the command at 16 and the value at
	// 24, with zeros elsewhere.
	uint32_t instance[2] = {it9910Command, 0};
	uint8_t data[28] = {};
	const uint32_t size = sizeof(data);
	memcpy(data, &size, 4);
	memcpy(data + 16, &it9910Command, 4);
	memcpy(data + 24, &value, 4);
	return SUCCEEDED(
	    props->Set(it9910Set, it9910StartId, instance, sizeof(instance), data, sizeof(data)));
}

void SetDeviceWaitFunction(DeviceWaitFunction wait)
{
	waitFunction = wait ? wait : realWait;
}

void DeviceWait(unsigned milliseconds)
{
	waitFunction(milliseconds);
}

namespace
{

/* The filters around an encoded device, found through its pins' mediums,
 * and the demultiplexer made for it. */
struct EncodedChain {
	CgPtr<IBaseFilter> crossbar;
	CgPtr<IBaseFilter> encoder; /* null: the device feeds the demuxer itself */
	CgPtr<IBaseFilter> demuxer;
};

// Fills chain from the device outwards. The input pin's medium is required because it leads to the
// crossbar, while a missing output medium is accepted.
bool findEncodedChain(IBaseFilter *filter, EncodedChain &chain)
{
	CgPtr<IPin> input(FindPinByName(filter, PINDIR_INPUT, nullptr));
	if (!input) {
		LogWarning(L"Encoded Device: Failed to get input pin");
		return false;
	}
	CgPtr<IPin> output(FindPinByName(filter, PINDIR_OUTPUT, nullptr));
	if (!output) {
		LogWarning(L"Encoded Device: Failed to get output pin");
		return false;
	}
	KSPIN_MEDIUM inMedium{}, outMedium{};
	if (!QueryPinMedium(input.get(), inMedium)) {
		LogWarning(L"Encoded Device: Failed to get input pin medium");
		return false;
	}
	const bool hasOutMedium = QueryPinMedium(output.get(), outMedium);

	chain.crossbar.reset(GetFilterByMedium(AM_KSCATEGORY_CROSSBAR, inMedium));
	if (!chain.crossbar) {
		LogWarning(L"Encoded Device: Failed to get crossbar filter");
		return false;
	}
	// The encoder stays null when the output has no medium or no encoder filter matches it;
	// connectEncodedChain then links the device straight to the demultiplexer.
	if (hasOutMedium)
		chain.encoder.reset(GetFilterByMedium(KSCATEGORY_ENCODER, outMedium));
	return true;
}

/* The demultiplexer with the row's video and audio pins; `videoType` gets
 * the video pin's type. */
bool createEncodedDemuxer(EncodedChain &chain, AM_MEDIA_TYPE &videoType,
			  const EncodedDeviceInfo &info)
{
	const HRESULT hr = CoCreateInstance(CLSID_MPEG2Demultiplexer, nullptr, CLSCTX_INPROC_SERVER,
					    IID_IBaseFilter, (void **)chain.demuxer.out());
	if (FAILED(hr)) {
		LogWarningHResult(L"Encoded Device: Failed to create demuxer", hr);
		return false;
	}
	// Needed just while the audio pin is created, so it is freed here. The video type goes back to
	// the caller, which takes the capture filter's types from it. If the video pin fails, the
	// audio step is skipped and this is still zeroed.
	AM_MEDIA_TYPE audioType{};
	const bool pins = CreateDemuxVideoPin(chain.demuxer.get(), videoType, info.cx, info.cy,
					      info.frameInterval, info.videoFormat) &&
			  CreateDemuxAudioPin(chain.demuxer.get(), audioType, info.sampleRate, 16,
					      2, info.audioFormat);
	MediaTypeFree(audioType);
	return pins;
}

// Overwrites the requested format with the row's. A negative height means a flipped picture: -480
// would give cyAbs 480 and cyFlip true.
void applyEncodedFormat(VideoConfig &config, const EncodedDeviceInfo &info)
{
	config.cx = info.cx;
	config.cyAbs = info.cy < 0 ? -info.cy : info.cy;
	config.cyFlip = info.cy < 0;
	config.frameInterval = info.frameInterval;
	config.format = config.internalFormat = info.videoFormat;
}

/* crossbar -> device [-> encoder] -> demuxer */
bool connectEncodedChain(IFilterGraph *graph, IBaseFilter *filter, const EncodedChain &chain)
{
	if (!DirectConnectFilters(graph, chain.crossbar.get(), filter)) {
		LogWarning(L"Encoded Device: Failed to connect crossbar to device");
		return false;
	}
	if (chain.encoder) {
		if (!DirectConnectFilters(graph, filter, chain.encoder.get())) {
			LogWarning(L"Encoded Device: Failed to connect device to encoder");
			return false;
		}
		if (!DirectConnectFilters(graph, chain.encoder.get(), chain.demuxer.get())) {
			LogWarning(L"Encoded Device: Failed to connect encoder to demuxer");
			return false;
		}
	} else if (!DirectConnectFilters(graph, filter, chain.demuxer.get())) {
		LogWarning(L"Encoded Device: Failed to connect device to demuxer");
		return false;
	}
	return true;
}

// The two names must match those given at pin creation. With boxRow, packets with id 0x44 go to
// the video pin and those with 0x45 to the audio pin.
bool mapEncodedDemuxPins(IBaseFilter *demuxer, const EncodedDeviceInfo &info)
{
	CgPtr<IPin> videoPin(FindPinByName(demuxer, PINDIR_OUTPUT, L"Demuxer Video Pin"));
	if (!videoPin) {
		LogWarning(L"Encoded Device: Could not get video pin from demuxer");
		return false;
	}
	CgPtr<IPin> audioPin(FindPinByName(demuxer, PINDIR_OUTPUT, L"Demuxer Audio Pin"));
	if (!audioPin) {
		LogWarning(L"Encoded Device: Could not get audio pin from demuxer");
		return false;
	}
	HRESULT hr = MapDemuxPid(videoPin.get(), info.videoPid);
	if (FAILED(hr)) {
		LogWarningHResult(L"Encoded Device: Failed to map demuxer video pin packet ID", hr);
		return false;
	}
	hr = MapDemuxPid(audioPin.get(), info.audioPid);
	if (FAILED(hr)) {
		LogWarningHResult(L"Encoded Device: Failed to map demuxer audio pin packet ID", hr);
		return false;
	}
	return true;
}

} // namespace

// Leaves the demultiplexer as videoFilter and the new sink as videoCapture, but does not link the
// two. config already holds the row's format if a later step fails, and filters added by then stay
// in the graph.
bool HDevice::SetupEncodedDeviceCapture(IBaseFilter *filter, VideoConfig &config,
					const EncodedDeviceInfo &info)
{
	EncodedChain chain;
	if (!findEncodedChain(filter, chain) || !createEncodedDemuxer(chain, videoMediaType, info))
		return false;
	applyEncodedFormat(config, info);

	// The callback holds a bare this and runs on a streaming thread, so the graph has to be
	// stopped before this object goes away.
	CaptureInfo captureInfo{[this](IMediaSample *s) { HandleSample(true, s); },
				videoMediaType.majortype, videoMediaType.subtype};
	CgPtr<CaptureFilter> capture(new CaptureFilter(captureInfo));

	// The start command goes out before the graph is touched, and a failure ends the setup there.
	// The encoder is remembered in it9910Filter after the command has succeeded.
	if (chain.encoder && config.name.find(L"IT9910") != std::wstring::npos) {
		if (!SendIt9910Command(chain.encoder.get(), 1))
			return false;
		it9910Filter.share(chain.encoder.get());
	}

	// Filters must belong to the graph before their pins can be connected in it.
	graph->AddFilter(chain.crossbar.get(), L"Crossbar");
	graph->AddFilter(filter, L"Device");
	graph->AddFilter(chain.demuxer.get(), L"Demuxer");
	graph->AddFilter(capture.get(), L"Capture Filter");
	if (chain.encoder)
		graph->AddFilter(chain.encoder.get(), L"Encoder");
	videoCapture = std::move(capture);
	// The demultiplexer takes this place, not the device, since the separate streams leave from
	// its pins.
	videoFilter = chain.demuxer.ref();

	if (!connectEncodedChain(graph.get(), filter, chain) ||
	    !mapEncodedDemuxPins(videoFilter.get(), info))
		return false;
	// Set last, so it stands for a chain that is connected and mapped.
	encodedDevice = true;
	return true;
}

} // namespace DShow
