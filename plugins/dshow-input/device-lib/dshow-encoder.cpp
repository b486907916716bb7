/*
 * Sends raw YV12 frames through a hardware encoder's graph and returns compressed packets.
 * SetConfig finds the encoder filter, works back through pin mediums to its device filter, adds a
 * crossbar where needed, sends the settings, connects the pins and runs the graph. Encode then
 * pushes one frame and takes at most one packet from the queue that Receive fills on the streaming
 * thread. packetLock guards that queue; the pending times and current packet belong to the thread
 * calling Encode. VideoEncoder wraps this and swaps in a fresh context to reconfigure.
 */
#include "dshow-encoder.hpp"
#include "dshow-enum.hpp"
#include "dshow-log.hpp"
#include "dshow-pins.hpp"

#include <cstring>

namespace DShow
{

namespace
{

const GUID AverEncoderSet = {
    0x1BD55918, 0xBAF5, 0x4781, {0x8D, 0x76, 0xE0, 0xA0, 0xA5, 0xE1, 0xD2, 0xB8}};

bool isEncoderName(const wchar_t *name)
{
	return name && (wcsstr(name, L"C985") || wcsstr(name, L"C353"));
}

} // namespace

// If the graph objects can't be made, the object still exists, but SetConfig refuses it and the
// destructor has nothing to undo.
HEncoderDevice::HEncoderDevice()
{
	graphReady = CreateGraphObjects(graph.out(), builder.out(), control.out());
}

HEncoderDevice::~HEncoderDevice()
{
	if (!graphReady)
		return;
	// Stopping comes first so that no sample reaches Receive while the members it uses are being
	// destroyed.
	if (active)
		control->Stop();
	active = false;
	for (;;) {
		// Removing a filter puts an existing enumerator out of step with the graph, so each round
		// makes a new one and takes its first filter until none is left.
		CgPtr<IEnumFilters> list;
		if (FAILED(graph->EnumFilters(list.out())) || !list)
			break;
		IBaseFilter *raw = nullptr;
		if (list->Next(1, &raw, nullptr) != S_OK)
			break;
		CgPtr<IBaseFilter> filter(raw);
		// Without this exit, a filter that can't be removed would come back as the first one
		// forever.
		if (FAILED(graph->RemoveFilter(filter.get())))
			break;
	}
}

/* The graph's streaming thread. */
void HEncoderDevice::Receive(IMediaSample *sample)
{
	BYTE *data = nullptr;
	const LONG size = sample->GetActualDataLength();
	// An empty sample queues nothing and so uses up no pending timestamp.
	if (size <= 0 || FAILED(sample->GetPointer(&data)) || !data)
		return;
	// The sample's buffer is reused once the callback returns, so the bytes are copied. The copy
	// is made before taking the lock to keep Encode's wait short.
	std::vector<uint8_t> copy(data, data + size);
	std::lock_guard lock(packetLock);
	packets.push_back(std::move(copy));
}

// Works against the data flow: the medium of the encoder's input pin identifies the device filter
// that feeds it. The members and the graph are filled after the lookups have succeeded, apart from
// capture and output, which are created just before.
bool HEncoderDevice::SetupEncoder(IBaseFilter *filter)
{
	CgPtr<IPin> input(FindPinByName(filter, PINDIR_INPUT, nullptr));
	if (!input) {
		LogWarning(L"Could not get encoder input pin");
		return false;
	}
	CgPtr<IPin> outputPin(FindPinByName(filter, PINDIR_OUTPUT, nullptr));
	if (!outputPin) {
		LogWarning(L"Could not get encoder output pin");
		return false;
	}
	KSPIN_MEDIUM medium{};
	if (!QueryPinMedium(input.get(), medium)) {
		LogWarning(L"Could not get input pin medium");
		return false;
	}
	CgPtr<IBaseFilter> device(GetFilterByMedium(CLSID_VideoInputDeviceCategory, medium));
	if (!device) {
		LogWarning(L"Could not get device filter from medium");
		return false;
	}
	CgPtr<IPin> yuvIn(FindPinByName(device.get(), PINDIR_INPUT, L"YUV In"));
	if (!yuvIn) {
		LogWarning(L"Could not device YUV pin");
		return false;
	}
	// The type itself is not used; the call checks that the pin offers one, and the result is
	// freed at once.
	AM_MEDIA_TYPE *yuvType = GetPinFirstMediaType(yuvIn.get());
	if (!yuvType) {
		LogWarning(L"Could not get YUV pin media type");
		return false;
	}
	MediaTypeDelete(yuvType);
	AM_MEDIA_TYPE *encodedType = GetPinFirstMediaType(outputPin.get());
	if (!encodedType) {
		LogWarning(L"Could not get encoder output pin media type");
		return false;
	}
	CaptureInfo info{[this](IMediaSample *sample) { Receive(sample); }, encodedType->majortype,
			 encodedType->subtype};
	MediaTypeDelete(encodedType);
	capture.reset(new CaptureFilter(info));

	// Frame duration in 100 ns units, rounded down: 30000/1001 gives 10010000000 / 30000 = 333666.
	// The cast is needed because that product exceeds 32 bits, and SetConfig has already refused a
	// zero numerator.
	const int64_t interval = (int64_t)fpsDenominator * 10000000 / fpsNumerator;
	output.reset(new OutputFilter(FormatCode::YV12, cx, cy, interval));

	// Takes a reference of its own, since the caller's pointer ends with SetConfig. VideoEncoder
	// also reads this member as the sign that a context has been used.
	encoderFilter.share(filter);
	deviceFilter = std::move(device);
	graph->AddFilter(output.get(), nullptr);
	graph->AddFilter(deviceFilter.get(), L"Device Filter");
	graph->AddFilter(encoderFilter.get(), L"Encoder Filter");
	graph->AddFilter(capture.get(), nullptr);
	return true;
}

bool HEncoderDevice::SetupCrossbar()
{
	// These devices run without a crossbar, which counts as success.
	if (name.find(L"C353") != std::wstring::npos)
		return true;
	CgPtr<IPin> analog(FindPinByName(deviceFilter.get(), PINDIR_INPUT, L"Analog Video In"));
	if (!analog) {
		LogWarning(L"Failed to get Analog Video In pin");
		return false;
	}
	KSPIN_MEDIUM medium{};
	if (!QueryPinMedium(analog.get(), medium)) {
		LogWarning(L"Failed to get Analog Video In pin medium");
		return false;
	}
	CgPtr<IBaseFilter> crossbar(GetFilterByMedium(AM_KSCATEGORY_CROSSBAR, medium));
	if (!crossbar) {
		LogWarning(L"Failed to get crossbar filter");
		return false;
	}
	// The graph holds its own reference from here, so the local pointer may go at the end of the
	// function.
	graph->AddFilter(crossbar.get(), L"Crossbar Filter");
	if (!DirectConnectFilters(graph.get(), crossbar.get(), deviceFilter.get())) {
		LogWarning(L"Failed to connect crossbar to device");
		return false;
	}
	return true;
}

// Sends five commands in order through the device filter's property set. The first failure ends
// the loop, and commands already accepted are not taken back.
bool HEncoderDevice::SetAvermediaEncoderSettings()
{
	CgPtr<IKsPropertySet> props = deviceFilter.query<IKsPropertySet>(IID_IKsPropertySet);
	if (!props) {
		LogWarning(L"Could not get IKsPropertySet for encoder");
		return false;
	}
	// The frame rate is cut to a whole number, so 30000/1001 is sent as 29.
	const struct {
		uint32_t command, value1, value2;
		const wchar_t *failure;
	} commands[] = {
	    {0, (uint32_t)((double)fpsNumerator / (double)fpsDenominator), 0,
	     L"Failed to set Avermedia encoder FPS"},
	    {1, (uint32_t)bitrate, 0, L"Failed to set Avermedia encoder bitrate"},
	    {2, (uint32_t)cx, (uint32_t)cy, L"Failed to set Avermedia encoder current res"},
	    {3, (uint32_t)cx, (uint32_t)cy, L"Failed to set Avermedia encoder res"},
	    {4, (uint32_t)keyframeInterval, 0, L"Failed to set Avermedia encoder GOP"},
	};
	for (auto &c : commands) {
		// The same 16 bytes, command, two values and a zero, are passed both as instance data and
		// as property data.
		uint32_t data[4] = {c.command, c.value1, c.value2, 0};
		uint32_t instance[4];
		memcpy(instance, data, sizeof(data));
		const HRESULT hr =
		    props->Set(AverEncoderSet, 0, instance, sizeof(instance), data, sizeof(data));
		if (FAILED(hr)) {
			LogWarningHResult(c.failure, hr);
			return false;
		}
	}
	return true;
}

// Makes three links: frame source to device, device to encoder, encoder to capture. The four pins
// owned by the hardware filters are looked up first, so a missing one is reported before anything
// is linked here.
bool HEncoderDevice::ConnectEncoderFilters()
{
	CgPtr<IPin> yuvIn(FindPinByName(deviceFilter.get(), PINDIR_INPUT, L"YUV In"));
	if (!yuvIn) {
		LogWarning(L"Failed to get YUV In pin");
		return false;
	}
	CgPtr<IPin> virtualOut(
	    FindPinByName(deviceFilter.get(), PINDIR_OUTPUT, L"Virtual Video Out"));
	if (!virtualOut) {
		LogWarning(L"Failed to get Virtual Video Out pin");
		return false;
	}
	CgPtr<IPin> encoderIn(
	    FindPinByName(encoderFilter.get(), PINDIR_INPUT, L"Virtual Video In"));
	if (!encoderIn) {
		LogWarning(L"Failed to get encoder input pin");
		return false;
	}
	CgPtr<IPin> encoderOut(FindPinByName(encoderFilter.get(), PINDIR_OUTPUT, nullptr));
	if (!encoderOut) {
		LogWarning(L"Failed to get encoder output pin");
		return false;
	}
	// ConnectDirect puts no converter between the pins, and the null type leaves them to agree on
	// a format themselves.
	HRESULT hr = graph->ConnectDirect(output->Pin(), yuvIn.get(), nullptr);
	if (FAILED(hr)) {
		LogWarningHResult(L"Failed to connect output to device", hr);
		return false;
	}
	hr = graph->ConnectDirect(virtualOut.get(), encoderIn.get(), nullptr);
	if (FAILED(hr)) {
		LogWarningHResult(L"Failed to connect device to encoder", hr);
		return false;
	}
	hr = graph->ConnectDirect(encoderOut.get(), capture->Pin(), nullptr);
	if (FAILED(hr)) {
		LogWarningHResult(L"Failed to connect encoder to capture", hr);
		return false;
	}
	return true;
}

bool HEncoderDevice::SetConfig(const VideoEncoderConfig &config)
{
	// One of the two is enough to look up an encoder; both empty is refused.
	if (config.name.empty() && config.path.empty()) {
		LogWarning(L"No video encoder name or path specified");
		return false;
	}
	if (!graphReady)
		return false;
	CgPtr<IBaseFilter> filter(
	    FindFilterByNameAndPath(KSCATEGORY_ENCODER, config.name.c_str(), config.path.c_str()));
	if (!filter) {
		LogWarning(L"Video encoder '%ls': %ls not found", config.name.c_str(),
			   config.path.c_str());
		return false;
	}
	/* a frame rate or size of 0 leaves no interval or frame to send */
	if (config.fpsNumerator <= 0 || config.fpsDenominator <= 0 || config.cx <= 0 ||
	    config.cy <= 0) {
		LogWarning(L"Failed to set up encoder");
		return false;
	}

	// The setup steps below read these members and not config, so they must be filled first.
	name = config.name;
	path = config.path;
	fpsNumerator = config.fpsNumerator;
	fpsDenominator = config.fpsDenominator;
	bitrate = config.bitrate;
	keyframeInterval = config.keyframeInterval;
	cx = config.cx;
	cy = config.cy;

	// The order matters: SetupEncoder provides the device filter that the crossbar and settings
	// steps use, and the pins are connected after the settings have been sent.
	if (!SetupEncoder(filter.get())) {
		LogWarning(L"Failed to set up encoder");
		return false;
	}
	if (!SetupCrossbar()) {
		LogWarning(L"Failed to set up crossbar");
		return false;
	}
	if (!SetAvermediaEncoderSettings()) {
		LogWarning(L"Failed to set Avermedia encoder settings");
		return false;
	}
	if (!ConnectEncoderFilters()) {
		LogWarning(L"Failed to connect encoder filters");
		return false;
	}
	LogGraphFilters(graph.get());
	const HRESULT hr = control->Run();
	// Run may return S_FALSE while the graph is still changing state; that is not a failure code
	// and passes.
	if (FAILED(hr)) {
		LogWarningHResult(L"Run failed", hr);
		return false;
	}
	// Set after a successful Run: Encode refuses frames before this, and the destructor stops the
	// graph on the strength of it.
	active = true;
	return true;
}

// A true result with received false means that the frame was passed on but no packet was ready.
// Packets beyond the first stay queued for later calls.
bool HEncoderDevice::Encode(const uint8_t *const planes[8], const uint32_t sizes[8], int64_t start,
			    int64_t stop, EncoderPacket &packet, bool &received)
{
	received = false;
	if (!active)
		return false;
	output->Pin()->Send(planes, sizes, start, stop);
	pendingTimes.push_back(start);

	std::lock_guard lock(packetLock);
	if (!packets.empty() && !pendingTimes.empty()) {
		currentPacket = std::move(packets.front());
		packets.pop_front();
		// Packets carry no time of their own here and are paired with start times in order. If
		// frames start at 0, 333666 and 667332 and the first packet is ready on the third call, it
		// gets time 0.
		const int64_t t = pendingTimes.front();
		pendingTimes.pop_front();
		// Points into currentPacket, so the bytes last until a later call receives another packet
		// or the context is replaced.
		packet.data = currentPacket.data();
		packet.size = currentPacket.size();
		packet.timestamp = t;
		packet.decodeTimestamp = t;
		received = true;
	}
	return true;
}

VideoEncoder::VideoEncoder() : context(new HEncoderDevice) {}

VideoEncoder::~VideoEncoder() = default;

// The old context goes before the new settings are checked, so a failed call also ends an encoder
// that was running. Its queued packets and pending times go with it.
bool VideoEncoder::SetConfig(const VideoEncoderConfig &config)
{
	/* a failed configuration may have left its filters in the graph */
	if (context->active || context->encoderFilter)
		context.reset(new HEncoderDevice);
	return context->SetConfig(config);
}

bool VideoEncoder::Encode(const uint8_t *const planes[8], const uint32_t sizes[8], int64_t start,
			  int64_t stop, EncoderPacket &packet, bool &received)
{
	received = false;
	// Empty until SetupEncoder has stored a filter, so frames sent before configuration are
	// refused.
	if (!context->encoderFilter)
		return false;
	return context->Encode(planes, sizes, start, stop, packet, received);
}

namespace
{

bool keepEncoder(void *param, IBaseFilter *, const wchar_t *name, const wchar_t *path)
{
	// A null name never matches, so name can be stored directly, while a null path is stored as an
	// empty string.
	if (isEncoderName(name))
		static_cast<std::vector<DeviceId> *>(param)->push_back({name, path ? path : L""});
	return true;
}

} // namespace

bool VideoEncoder::EnumEncoders(std::vector<DeviceId> &encoders)
{
	// Cleared first, so entries from an earlier call are gone even if the enumeration fails.
	encoders.clear();
	return EnumCategoryDevices(KSCATEGORY_ENCODER, keepEncoder, &encoders);
}

} // namespace DShow
