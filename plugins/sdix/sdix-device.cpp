/* Driver object creation, display-mode and device records, and the
 * discovery object that keeps the present devices. */

#include "sdix.hpp"
#include "sdix-driver.hpp"

#include <util/utf8.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace
{

template <class I> I *sdix_create(REFCLSID clsid, REFIID iid)
{
	const SdixDriverApi *driver = sdix_driver();
	void *out = nullptr;
	if (!driver || FAILED(driver->CreateInstance(clsid, nullptr, CLSCTX_ALL, iid, &out)))
		return nullptr;
	return static_cast<I *>(out);
}

template <class I> void release_ref(I *&p)
{
	if (p) {
		p->Release();
		p = nullptr;
	}
}

} // namespace

IDeckLinkDiscovery *sdix_create_discovery()
{
	return sdix_create<IDeckLinkDiscovery>(CLSID_CDeckLinkDiscovery, IID_IDeckLinkDiscovery);
}

IDeckLinkIterator *sdix_create_iterator()
{
	return sdix_create<IDeckLinkIterator>(CLSID_CDeckLinkIterator, IID_IDeckLinkIterator);
}

IDeckLinkVideoConversion *sdix_create_video_conversion()
{
	return sdix_create<IDeckLinkVideoConversion>(CLSID_CDeckLinkVideoConversion,
						     IID_IDeckLinkVideoConversion);
}

std::string sdix_utf8(const wchar_t *text)
{
	if (!text)
		return {};
	// The first call measures, the second writes. Capacity len + 1 makes room for the terminator,
	// which lands on the string's own closing null: "HDMI" has len 4 and passes 5.
	const size_t len = os_wcs_to_utf8(text, 0, nullptr, 0);
	std::string out(len, '\0');
	if (len)
		os_wcs_to_utf8(text, 0, out.data(), len + 1);
	return out;
}

// Expects a single connection bit; a mask with several bits set gives "Unknown".
const char *sdix_video_connection_name(int64_t bit)
{
	switch (bit) {
	case bmdVideoConnectionSDI:
		return "SDI";
	case bmdVideoConnectionHDMI:
		return "HDMI";
	case bmdVideoConnectionOpticalSDI:
		return "Optical SDI";
	case bmdVideoConnectionComponent:
		return "Component";
	case bmdVideoConnectionComposite:
		return "Composite";
	case bmdVideoConnectionSVideo:
		return "S-Video";
	default:
		return "Unknown";
	}
}

const char *sdix_audio_connection_name(int64_t bit)
{
	switch (bit) {
	case bmdAudioConnectionEmbedded:
		return "Embedded";
	case bmdAudioConnectionAESEBU:
		return "AES/EBU";
	case bmdAudioConnectionAnalog:
		return "Analog";
	case bmdAudioConnectionAnalogXLR:
		return "Analog XLR";
	case bmdAudioConnectionAnalogRCA:
		return "Analog RCA";
	case bmdAudioConnectionMicrophone:
		return "Microphone";
	case bmdAudioConnectionHeadphones:
		return "Headphones";
	default:
		return "Unknown";
	}
}

/* ---- display modes ---- */

SdixDeviceMode::SdixDeviceMode(IDeckLinkDisplayMode *m, int64_t id_) : id(id_), mode(m)
{
	if (mode) {
		// The record holds its own reference, so walk_modes can release the iterator's one
		// straight away.
		mode->AddRef();
		const wchar_t *text = nullptr;
		if (SUCCEEDED(mode->GetName(&text)))
			name = sdix_utf8(text);
	}
}

SdixDeviceMode::SdixDeviceMode(int64_t id_) : id(id_), name("Auto") {}

SdixDeviceMode::~SdixDeviceMode()
{
	release_ref(mode);
}

// While mode is null, this and the size and flag getters below fall back to bmdModeUnknown or 0.
BMDDisplayMode SdixDeviceMode::GetDisplayMode() const
{
	return mode ? mode->GetDisplayMode() : bmdModeUnknown;
}

BMDDisplayModeFlags SdixDeviceMode::GetDisplayModeFlags() const
{
	return mode ? mode->GetFlags() : 0;
}

long SdixDeviceMode::GetWidth() const
{
	return mode ? mode->GetWidth() : 0;
}

long SdixDeviceMode::GetHeight() const
{
	return mode ? mode->GetHeight() : 0;
}

// Compares num / den with scale / duration by cross-multiplying, so nothing is rounded. For scale
// 30000 and duration 1001, a rate of 30000/1001 gives 30030000 on both sides, while 30/1 gives
// 30000 against 30030 and fails.
bool SdixDeviceMode::IsEqualFrameRate(int64_t num, int64_t den) const
{
	if (!mode)
		return false;
	BMDTimeValue duration = 0;
	BMDTimeScale scale = 0;
	if (FAILED(mode->GetFrameRate(&duration, &scale)))
		return false;
	return den * scale == num * duration;
}

void SdixDeviceMode::SetMode(IDeckLinkDisplayMode *m)
{
	if (m == mode)
		return;
	// Takes the new reference before dropping the old one. A null m empties the record; id and
	// name stay as they were.
	if (m)
		m->AddRef();
	release_ref(mode);
	mode = m;
}

/* ---- devices ---- */

SdixDevice::SdixDevice(IDeckLink *d) : device(d)
{
	device->AddRef();
}

SdixDevice::~SdixDevice()
{
	// The vectors own the records; the id maps hold the same pointers and must not delete them.
	for (SdixDeviceMode *m : inputModes)
		delete m;
	for (SdixDeviceMode *m : outputModes)
		delete m;
	device->Release();
}

void SdixDevice::Release()
{
	if (--refs == 0)
		delete this;
}

namespace
{

void walk_modes(IDeckLinkDisplayModeIterator *it, std::vector<SdixDeviceMode *> &modes,
		std::map<int64_t, SdixDeviceMode *> &map)
{
	// Ids count up from 1 in the order the driver lists the modes, so the third gets 3. That
	// leaves -1 free for the auto record made in Init.
	int64_t next = 1;
	IDeckLinkDisplayMode *m = nullptr;
	while (it->Next(&m) == S_OK) {
		if (!m)
			continue;
		auto *record = new SdixDeviceMode(m, next);
		m->Release();
		m = nullptr;
		modes.push_back(record);
		map[next++] = record;
	}
}

/* The modes the device's input or output interface lists. */
template <class Iface>
void list_modes(IDeckLink *device, REFIID iid, std::vector<SdixDeviceMode *> &modes,
		std::map<int64_t, SdixDeviceMode *> &map)
{
	Iface *io = nullptr;
	// A device without this interface adds no modes, which is not treated as an error.
	if (device->QueryInterface(iid, (void **)&io) != S_OK)
		return;
	IDeckLinkDisplayModeIterator *it = nullptr;
	if (io->GetDisplayModeIterator(&it) == S_OK) {
		walk_modes(it, modes, map);
		it->Release();
	}
	io->Release();
}

} // namespace

/* The model's and the display name; the hash is the display name unless
 * the card has an id. */
bool SdixDevice::ReadNames()
{
	const wchar_t *text = nullptr;
	if (device->GetModelName(&text) != S_OK)
		return false;
	name = sdix_utf8(text);
	text = nullptr;
	if (device->GetDisplayName(&text) != S_OK)
		return false;
	displayName = sdix_utf8(text);
	hash = displayName;
	return true;
}

// ReadNames must have run: name selects the channel special case and becomes part of the hash.
void SdixDevice::ReadAudioAndId(IDeckLinkProfileAttributes *attributes)
{
	int64_t channels = 0;
	if (name == "Intensity Shuttle Thunderbolt")
		maxChannel = 8;
	else if (attributes->GetInt(BMDDeckLinkMaximumAudioChannels, &channels) == S_OK)
		maxChannel = (int32_t)channels;
	else
		maxChannel = 2;

	int64_t id = 0;
	// The topological id is asked for only when the persistent one can't be read. Id 1234 and name
	// "Card" give "1234_Card"; with neither id, the display name stays as the hash.
	if (attributes->GetInt(BMDDeckLinkPersistentID, &id) == S_OK ||
	    attributes->GetInt(BMDDeckLinkTopologicalID, &id) == S_OK)
		hash = std::to_string(id) + "_" + name;
}

bool SdixDevice::Init()
{
	IDeckLinkProfileAttributes *attributes = nullptr;
	const bool hasAttributes =
	    device->QueryInterface(IID_IDeckLinkProfileAttributes, (void **)&attributes) == S_OK;

	bool detectable = false;
	if (hasAttributes &&
	    attributes->GetFlag(BMDDeckLinkSupportsInputFormatDetection, &detectable) == S_OK &&
	    detectable) {
		// Added before the listed modes so that it heads inputModes, and only if the card can
		// detect the input format.
		auto *autoMode = new SdixDeviceMode(-1);
		inputModes.push_back(autoMode);
		inputModeIdMap[-1] = autoMode;
	}
	list_modes<IDeckLinkInput>(device, IID_IDeckLinkInput, inputModes, inputModeIdMap);
	if (hasAttributes) {
		attributes->GetInt(BMDDeckLinkVideoInputConnections, &videoInputConnections);
		attributes->GetInt(BMDDeckLinkVideoOutputConnections, &videoOutputConnections);
		attributes->GetInt(BMDDeckLinkAudioInputConnections, &audioInputConnections);
		attributes->GetInt(BMDDeckLinkAudioOutputConnections, &audioOutputConnections);
	}
	list_modes<IDeckLinkOutput>(device, IID_IDeckLinkOutput, outputModes, outputModeIdMap);
	if (hasAttributes) {
		attributes->GetFlag(BMDDeckLinkSupportsExternalKeying, &supportsExternalKeyer);
		attributes->GetFlag(BMDDeckLinkSupportsInternalKeying, &supportsInternalKeyer);
		attributes->GetInt(BMDDeckLinkSubDeviceIndex, &subDeviceIndex);
		attributes->GetInt(BMDDeckLinkNumberOfSubDevices, &numSubDevices);
	}

	// Failure doesn't return early here, because attributes still has to be released.
	const bool ok = ReadNames();
	if (ok && hasAttributes)
		ReadAudioAndId(attributes);
	if (attributes)
		attributes->Release();
	return ok;
}

// On success the caller owns the reference and must release it; the same goes for GetOutput and
// GetKeyer.
bool SdixDevice::GetInput(IDeckLinkInput **in) const
{
	return device->QueryInterface(IID_IDeckLinkInput, (void **)in) == S_OK;
}

bool SdixDevice::GetOutput(IDeckLinkOutput **out) const
{
	return device->QueryInterface(IID_IDeckLinkOutput, (void **)out) == S_OK;
}

bool SdixDevice::GetKeyer(IDeckLinkKeyer **keyer) const
{
	if (device->QueryInterface(IID_IDeckLinkKeyer, (void **)keyer) != S_OK) {
		fprintf(stderr, "Could not obtain the IDeckLinkKeyer interface\n");
		return false;
	}
	return true;
}

// The record still belongs to the device, so the caller must not delete it or use it after the
// device is gone.
SdixDeviceMode *SdixDevice::FindInputMode(int64_t id) const
{
	auto it = inputModeIdMap.find(id);
	return it == inputModeIdMap.end() ? nullptr : it->second;
}

SdixDeviceMode *SdixDevice::FindOutputMode(int64_t id) const
{
	auto it = outputModeIdMap.find(id);
	return it == outputModeIdMap.end() ? nullptr : it->second;
}

/* ---- discovery ---- */

SdixDeviceDiscovery::SdixDeviceDiscovery()
{
	discovery = sdix_create_discovery();
	if (!discovery)
		blog(LOG_INFO, "No blackmagic support");
}

SdixDeviceDiscovery::~SdixDeviceDiscovery()
{
	if (discovery) {
		// Notifications stop before the list is released, so no arrival or removal comes in during
		// teardown.
		if (initialized)
			discovery->UninstallDeviceNotifications();
		for (SdixDevice *device : devices)
			device->Release();
		devices.clear();
		callbacks.clear();
		release_ref(discovery);
	}
}

HRESULT SdixDeviceDiscovery::QueryInterface(REFIID iid, void **out)
{
	if (!out)
		return E_INVALIDARG;
	*out = nullptr;
	if (iid == IID_IUnknown || iid == IID_IDeckLinkDeviceNotificationCallback) {
		AddRef();
		*out = static_cast<IDeckLinkDeviceNotificationCallback *>(this);
		return S_OK;
	}
	return E_NOINTERFACE;
}

ULONG SdixDeviceDiscovery::Release()
{
	const ULONG left = --refs;
	if (left == 0)
		delete this;
	return left;
}

// Also returns false when already started, so false alone doesn't mean that notifications are off.
bool SdixDeviceDiscovery::Init()
{
	if (initialized)
		return false;
	HRESULT result = E_FAIL;
	if (discovery)
		result = discovery->InstallDeviceNotifications(this);
	initialized = result == S_OK;
	if (!initialized)
		blog(LOG_DEBUG, "Failed to start search for Sdix devices");
	return initialized;
}

HRESULT SdixDeviceDiscovery::DeckLinkDeviceArrived(IDeckLink *driverDevice)
{
	auto *device = new SdixDevice(driverDevice);
	// Init queries the driver before the mutex is taken, so lookups don't wait for it. A device
	// that fails is dropped here and never reaches the list or the callbacks.
	if (!device->Init()) {
		device->Release();
		return S_OK;
	}
	std::lock_guard guard(deviceMutex);
	// The list takes over the creation reference, hence no AddRef.
	devices.push_back(device);
	// Callbacks run with deviceMutex held, so lookups on other threads wait until the last one
	// returns.
	for (auto &[cb, param] : callbacks)
		cb(param, device, true);
	return S_OK;
}

HRESULT SdixDeviceDiscovery::DeckLinkDeviceRemoved(IDeckLink *driverDevice)
{
	std::lock_guard guard(deviceMutex);
	for (size_t i = 0; i < devices.size(); i++) {
		if (devices[i]->GetDriverDevice() != driverDevice)
			continue;
		SdixDevice *device = devices[i];
		// The device is still listed and referenced during these calls. A callback that keeps the
		// pointer for later needs its own AddRef.
		for (auto &[cb, param] : callbacks)
			cb(param, device, false);
		devices.erase(devices.begin() + (ptrdiff_t)i);
		device->Release();
		break;
	}
	return S_OK;
}

// The reference is added under the lock, so a removal on another thread can't delete the device
// first; the caller must Release it. A null hash is not allowed, and among equal hashes the
// earliest arrival wins.
SdixDevice *SdixDeviceDiscovery::FindByHash(const char *hash)
{
	std::lock_guard guard(deviceMutex);
	for (SdixDevice *device : devices) {
		if (device->GetHash() == hash) {
			device->AddRef();
			return device;
		}
	}
	return nullptr;
}

// A repeated cb and param pair is stored once, so it isn't called twice; the same cb with another
// param counts separately. Devices already present are not reported to a new callback.
void SdixDeviceDiscovery::AddCallback(SdixDeviceChangeCallback cb, void *param)
{
	std::lock_guard guard(deviceMutex);
	const auto pair = std::make_pair(cb, param);
	if (std::find(callbacks.begin(), callbacks.end(), pair) == callbacks.end())
		callbacks.push_back(pair);
}

// Waits for a round of callbacks running on another thread, so that round no longer uses the pair
// once this returns. An unknown pair is ignored.
void SdixDeviceDiscovery::RemoveCallback(SdixDeviceChangeCallback cb, void *param)
{
	std::lock_guard guard(deviceMutex);
	auto it = std::find(callbacks.begin(), callbacks.end(), std::make_pair(cb, param));
	if (it != callbacks.end())
		callbacks.erase(it);
}

// Passes the hash beside the display name, since the hash is what FindByHash needs to get the
// device back.
void SdixDeviceDiscovery::FillOutDevices(vek_property_t *list)
{
	std::lock_guard guard(deviceMutex);
	for (SdixDevice *device : devices)
		vek_property_list_add_string(list, device->GetDisplayName().c_str(),
					     device->GetHash().c_str());
}
