/* Device enumeration over the system device enumerator: listing, lookup by
 * name and path, and pairing capture cards with their separate audio
 * devices. */

#include "dshow-enum.hpp"
#include "dshow-device-strings.hpp"
#include "dshow-encoded.hpp"
#include "dshow-log.hpp"
#include "dshow-pins.hpp"

#include <cg-object.hpp>

#include <cwchar>
#include <mutex>
#include <string>

namespace DShow
{

namespace
{

/* Held for a whole enumeration, callbacks included; re-entered by the audio
 * listing's look at the video category. */
std::recursive_mutex enumMutex;
/* Written under enumMutex only. */
bool sdixVideoPresent = false;

CG_GUID(CLSID_ElgatoGameCaptureHD, 0x39F50F4C, 0x99E1, 0x464A, 0xB6, 0xF9, 0xD6, 0x05, 0xB4, 0xFB,
	0x59, 0x18);

/* A text value of a moniker's property bag, cut to DeviceStringMax. */
bool readBagText(IPropertyBag *bag, const wchar_t *name, std::wstring &out)
{
	// On false, `out` keeps its old content. A value that is not a string, or a BSTR with a null
	// pointer, counts as missing.
	VARIANT value;
	VariantInit(&value);
	if (FAILED(bag->Read(name, &value, nullptr)))
		return false;
	const bool text = value.vt == VT_BSTR && value.bstrVal;
	// One character below DeviceStringMax, so the text and its terminator fit the fixed buffers of
	// that size used for names and ids.
	if (text)
		out.assign(value.bstrVal, wcsnlen(value.bstrVal, DeviceStringMax - 1));
	VariantClear(&value);
	return text;
}

// `hr` has to be compared with S_OK, not tested for success: a category without devices gives
// S_FALSE and a null enumerator.
CgPtr<IEnumMoniker> categoryMonikers(REFCLSID category, HRESULT &hr)
{
	CgPtr<ICreateDevEnum> devEnum;
	CgPtr<IEnumMoniker> monikers;
	hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
			      IID_ICreateDevEnum, (void **)devEnum.out());
	if (SUCCEEDED(hr))
		hr = devEnum->CreateClassEnumerator(category, monikers.out(), 0);
	return monikers;
}

CgPtr<IPropertyBag> monikerBag(IMoniker *moniker)
{
	CgPtr<IPropertyBag> bag;
	if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, (void **)bag.out())))
		bag.reset();
	return bag;
}

// Runs as a callback of EnumCategoryDevices and so under enumMutex. One hit settles the question,
// hence false to end the pass early.
bool noteSdixVideo(void *, IBaseFilter *, const wchar_t *name, const wchar_t *)
{
	if (wcsstr(name, SdixFamilyName)) {
		sdixVideoPresent = true;
		return false;
	}
	return true;
}

VideoDeviceEntry encodedEntry(const wchar_t *name, const wchar_t *path,
			      const EncodedDeviceInfo &row)
{
	VideoDeviceEntry entry;
	entry.name = name;
	entry.path = path ? path : L"";
	entry.audioAvailable = true;
	entry.audioFromSeparateFilter = false;
	VideoCapsEntry caps;
	// Minimum equals maximum, so the entry offers exactly one size and one frame interval, taken
	// from the table row and not from the driver.
	caps.minCX = caps.maxCX = row.cx;
	caps.minCY = caps.maxCY = row.cy;
	caps.granularityCX = caps.granularityCY = 1;
	caps.minInterval = caps.maxInterval = row.frameInterval;
	caps.format = row.videoFormat;
	entry.caps.push_back(caps);
	return entry;
}

// Returns true on each path: a device that cannot be described is left out, but the listing goes
// on to the next one.
bool listVideoDevice(void *param, IBaseFilter *filter, const wchar_t *name, const wchar_t *path)
{
	auto &devices = *static_cast<std::vector<VideoDeviceEntry> *>(param);
	// The name table comes before any pin search, so a device known by name is listed with its
	// fixed row whatever its pins report.
	if (const EncodedDeviceInfo *row = EncodedRowForName(name, false)) {
		devices.push_back(encodedEntry(name, path, *row));
		return true;
	}

	CgPtr<IPin> pin(
	    FindPinByCategory(filter, MEDIATYPE_Video, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT));
	if (!pin) {
		// Without a video capture pin the device may still be one that delivers an encoded stream;
		// its pins decide, and if no row fits it is not listed.
		if (const EncodedDeviceInfo *row = EncodedRowForPins(filter))
			devices.push_back(encodedEntry(name, path, *row));
		return true;
	}

	VideoDeviceEntry entry;
	entry.name = name;
	entry.path = path ? path : L"";
	if (!ListVideoCaps(pin.get(), entry.caps))
		return true;
	CgPtr<IPin> audioPin(
	    FindPinByCategory(filter, MEDIATYPE_Audio, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT));
	if (audioPin) {
		entry.audioAvailable = true;
	} else if (path) {
		// Takes enumMutex again while the running enumeration holds it, which works because the
		// mutex is recursive. The filter found only proves that the audio device exists and is
		// released at the end of this block.
		CgPtr<IBaseFilter> audio(FindAudioFilterForVideoDevice(path));
		entry.audioAvailable = entry.audioFromSeparateFilter = (bool)audio;
	}
	devices.push_back(std::move(entry));
	return true;
}

bool listAudioDevice(void *param, IBaseFilter *filter, const wchar_t *name, const wchar_t *path)
{
	auto &devices = *static_cast<std::vector<AudioDeviceEntry> *>(param);
	CgPtr<IPin> pin(
	    FindPinByCategory(filter, MEDIATYPE_Audio, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT));
	if (!pin)
		return true;
	AudioDeviceEntry entry;
	entry.name = name;
	entry.path = path ? path : L"";
	if (ListAudioCaps(pin.get(), entry.caps))
		devices.push_back(std::move(entry));
	return true;
}

// `found` holds its own reference to the latest filter that passed the name test; the strings are
// borrowed from the caller.
struct NamePathSearch {
	const wchar_t *name;
	const wchar_t *path;
	CgPtr<IBaseFilter> found;
};

// A null or empty name accepts any device. Each accepted filter replaces the one before, and only
// an equal path stops the search. With two devices "Cam" at paths a and b, asking for a stops at
// the first; asking for c runs to the end and leaves the second as the fallback.
bool matchNameAndPath(void *param, IBaseFilter *filter, const wchar_t *name, const wchar_t *path)
{
	auto &search = *static_cast<NamePathSearch *>(param);
	if (search.name && *search.name && wcscmp(name, search.name) != 0)
		return true;
	search.found.share(filter);
	return !(search.path && *search.path && path && wcscmp(path, search.path) == 0);
}

// Looks in one category for a device whose instance id equals that of the video device, with names
// compared too if `checkNames` is set. Videos outside the vendor list get null before any
// enumeration. The filter returned carries a reference for the caller.
IBaseFilter *findPairedAudioFilter(const wchar_t *videoPath, REFCLSID category, bool checkNames)
{
	wchar_t videoId[DeviceStringMax];
	if (FAILED(DevicePathToInstanceId(videoPath, videoId)) || !IsListedVendorDevice(videoId))
		return nullptr;
	wchar_t videoName[DeviceStringMax];
	if (checkNames &&
	    FAILED(FriendlyNameForPath(CLSID_VideoInputDeviceCategory, videoPath, videoName)))
		return nullptr;

	HRESULT hr;
	CgPtr<IEnumMoniker> monikers = categoryMonikers(category, hr);
	if (hr != S_OK || !monikers)
		return nullptr;
	IMoniker *raw = nullptr;
	while (monikers->Next(1, &raw, nullptr) == S_OK) {
		CgPtr<IMoniker> moniker(raw);
		CgPtr<IPropertyBag> bag = monikerBag(moniker.get());
		// The video device can turn up in the category searched, so its own path is skipped;
		// otherwise it would pair with itself, the ids being equal.
		std::wstring path;
		/* devices without a path of their own are not paired */
		if (!bag || !readBagText(bag.get(), L"DevicePath", path) || path == videoPath)
			continue;
		wchar_t id[DeviceStringMax];
		if (FAILED(DevicePathToInstanceId(path.c_str(), id)) || wcscmp(id, videoId) != 0)
			continue;
		if (checkNames) {
			std::wstring name;
			if (!readBagText(bag.get(), L"FriendlyName", name) ||
			    !AudioNameMatchesVideoName(videoName, name.c_str()))
				continue;
		}
		// A match that fails to bind does not end the search; a later moniker with the same id may
		// still work.
		IBaseFilter *filter = nullptr;
		if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
						    (void **)&filter)) &&
		    filter)
			return filter;
	}
	return nullptr;
}

} // namespace

// False means the system enumerator or the category could not be opened. An empty category and a
// callback that stops early both give true. The lock is held while callbacks run, so they must not
// wait for another thread that needs it.
bool EnumCategoryDevices(REFCLSID category, EnumDeviceCallback callback, void *param)
{
	std::lock_guard lock(enumMutex);
	const bool audioCategory = category == CLSID_AudioInputDeviceCategory;
	// A first pass over the video category finds out whether an SDIX video device is present;
	// without one, the loop below hides audio devices of that family. The nested call asks for the
	// video category, so it does not recurse further.
	if (audioCategory) {
		sdixVideoPresent = false;
		EnumCategoryDevices(CLSID_VideoInputDeviceCategory, noteSdixVideo, nullptr);
	}

	CgPtr<ICreateDevEnum> devEnum;
	HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
				      IID_ICreateDevEnum, (void **)devEnum.out());
	if (FAILED(hr)) {
		LogWarningHResult(L"EnumAudioDevices: Could not create ICreateDeviceEnum", hr);
		return false;
	}
	CgPtr<IEnumMoniker> monikers;
	hr = devEnum->CreateClassEnumerator(category, monikers.out(), 0);
	if (FAILED(hr)) {
		LogWarningHResult(L"EnumAudioDevices: CreateClassEnumerator failed", hr);
		return false;
	}

	// An empty category skips the loop but must not return here, since the video category has one
	// more device to try below.
	if (hr == S_OK && monikers) {
		IMoniker *raw = nullptr;
		while (monikers->Next(1, &raw, nullptr) == S_OK) {
			CgPtr<IMoniker> moniker(raw);
			CgPtr<IPropertyBag> bag = monikerBag(moniker.get());
			std::wstring name, path;
			if (!bag || !readBagText(bag.get(), L"FriendlyName", name))
				continue;
			if (audioCategory && !sdixVideoPresent &&
			    name.find(SdixFamilyName) != std::wstring::npos)
				continue;
			const bool hasPath = readBagText(bag.get(), L"DevicePath", path);
			// The reference lasts for one turn of the loop. A callback that wants to keep the
			// filter has to add its own, as matchNameAndPath does.
			CgPtr<IBaseFilter> filter;
			if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
							 (void **)filter.out())) ||
			    !filter)
				continue;
			// Returning at once also skips the extra video device below, so a finished search is
			// not overwritten by it.
			if (!callback(param, filter.get(), name.c_str(),
				      hasPath ? path.c_str() : nullptr))
				return true;
		}
	}

	// This filter is created straight from its class id and gets a made-up path, which later
	// lookups can match like a real one. It comes last, so the callback's answer is not needed.
	if (category == CLSID_VideoInputDeviceCategory) {
		CgPtr<IBaseFilter> elgato;
		if (SUCCEEDED(CoCreateInstance(CLSID_ElgatoGameCaptureHD, nullptr,
					       CLSCTX_INPROC_SERVER, IID_IBaseFilter,
					       (void **)elgato.out())) &&
		    elgato)
			callback(param, elgato.get(), L"Elgato Game Capture HD", L"__elgato");
	}
	return true;
}

bool ListVideoDevices(std::vector<VideoDeviceEntry> &devices)
{
	devices.clear();
	return EnumCategoryDevices(CLSID_VideoInputDeviceCategory, listVideoDevice, &devices);
}

bool ListAudioDevices(std::vector<AudioDeviceEntry> &devices)
{
	devices.clear();
	return EnumCategoryDevices(CLSID_AudioInputDeviceCategory, listAudioDevice, &devices);
}

IBaseFilter *FindFilterByNameAndPath(REFCLSID category, const wchar_t *name, const wchar_t *path)
{
	NamePathSearch search{name, path, {}};
	EnumCategoryDevices(category, matchNameAndPath, &search);
	// Passes the reference on to the caller. A failed enumeration is not told apart from no match:
	// both give null.
	return search.found.detach();
}

IBaseFilter *FindAudioFilterForVideoDevice(const wchar_t *videoPath)
{
	std::lock_guard lock(enumMutex);
	// Both categories are tried with names before either is tried without, so a looser match in
	// the first category cannot win over a named match in the second.
	const struct {
		const GUID &category;
		bool checkNames;
	} tries[] = {
	    {CLSID_AudioInputDeviceCategory, true},
	    {KSCATEGORY_CAPTURE, true},
	    {CLSID_AudioInputDeviceCategory, false},
	    {KSCATEGORY_CAPTURE, false},
	};
	for (auto &t : tries)
		if (IBaseFilter *filter =
			findPairedAudioFilter(videoPath, t.category, t.checkNames))
			return filter;
	return nullptr;
}

// `name` is written only on success. The first device with this path decides: if it has no
// readable name, the search ends with E_FAIL.
HRESULT FriendlyNameForPath(REFCLSID category, const wchar_t *path, wchar_t *name)
{
	if (!path || !name)
		return E_POINTER;
	std::lock_guard lock(enumMutex);
	HRESULT hr;
	CgPtr<IEnumMoniker> monikers = categoryMonikers(category, hr);
	if (hr != S_OK || !monikers)
		return E_FAIL;
	IMoniker *raw = nullptr;
	while (monikers->Next(1, &raw, nullptr) == S_OK) {
		CgPtr<IMoniker> moniker(raw);
		CgPtr<IPropertyBag> bag = monikerBag(moniker.get());
		std::wstring devicePath, friendly;
		if (!bag || !readBagText(bag.get(), L"DevicePath", devicePath) ||
		    devicePath != path)
			continue;
		if (!readBagText(bag.get(), L"FriendlyName", friendly))
			return E_FAIL;
		wcsncpy(name, friendly.c_str(), DeviceStringMax - 1);
		// wcsncpy writes no terminator when the text fills the whole count, which a name of
		// DeviceStringMax - 1 characters does.
		name[DeviceStringMax - 1] = 0;
		return S_OK;
	}
	return E_FAIL;
}

} // namespace DShow
