/*
 * Searches a filter's pins, or the devices of a category, for one matching a media type, category,
 * name or medium. filterPins collects the pins as owned references; a search tests them in
 * enumeration order and detaches the match, and the others are released with the list.
 * GetFilterByMedium goes one level up, binding each device in turn and comparing the mediums that
 * QueryPinMedium finds on its pins. A device that cannot be bound is skipped and the search goes
 * on.
 */
#include "dshow-pins.hpp"
#include "dshow-formats.hpp"
#include "dshow-log.hpp"

#include <cg-object.hpp>

#include <cstring>
#include <vector>

namespace DShow
{

namespace
{

std::vector<CgPtr<IPin>> filterPins(IBaseFilter *filter)
{
	std::vector<CgPtr<IPin>> pins;
	CgPtr<IEnumPins> pinEnum;
	if (!filter || FAILED(filter->EnumPins(pinEnum.out())) || !pinEnum)
		return pins;
	IPin *pin = nullptr;
	// Next hands over a reference with each pin, which the list entry takes on without adding
	// another.
	while (pinEnum->Next(1, &pin, nullptr) == S_OK)
		pins.emplace_back(pin);
	return pins;
}

bool pinHasDirection(IPin *pin, PIN_DIRECTION want)
{
	PIN_DIRECTION dir;
	return SUCCEEDED(pin->QueryDirection(&dir)) && dir == want;
}

bool capsOfferMajorType(IPin *pin, REFGUID majorType)
{
	CgPtr<IPin> self;
	self.share(pin);
	CgPtr<IAMStreamConfig> config = self.query<IAMStreamConfig>(IID_IAMStreamConfig);
	int count = 0, size = 0;
	if (!config || FAILED(config->GetNumberOfCapabilities(&count, &size)) || size < 0)
		return false;
	// The extra byte keeps data() a usable pointer even when the pin reports a caps size of 0.
	std::vector<BYTE> caps((size_t)size + 1);
	for (int i = 0; i < count; i++) {
		AM_MEDIA_TYPE *mt = nullptr;
		if (FAILED(config->GetStreamCaps(i, &mt, caps.data())) || !mt)
			continue;
		const bool match = mt->majortype == majorType;
		// GetStreamCaps allocates a type per call, so it is freed before either way out of this
		// pass.
		MediaTypeDelete(mt);
		if (match)
			return true;
	}
	return false;
}

bool pinOffersMajorType(IPin *pin, REFGUID majorType)
{
	// The stream capabilities are tried first; the enumerated type is the fallback for a pin
	// without them, and only that type's first entry is considered.
	if (capsOfferMajorType(pin, majorType))
		return true;
	AM_MEDIA_TYPE *mt = GetPinFirstMediaType(pin);
	if (!mt)
		return false;
	const bool match = mt->majortype == majorType;
	MediaTypeDelete(mt);
	return match;
}

// A pin that cannot tell its category passes: one without a property set, or whose set answers
// E_NOINTERFACE. Any other failure counts as a mismatch.
bool pinInCategory(IPin *pin, REFGUID category)
{
	CgPtr<IPin> self;
	self.share(pin);
	CgPtr<IKsPropertySet> props = self.query<IKsPropertySet>(IID_IKsPropertySet);
	if (!props)
		return true;
	GUID pinCategory{};
	DWORD returned = 0;
	const HRESULT hr = props->Get(AMPROPSETID_Pin, 0, nullptr, 0, &pinCategory,
				      sizeof(pinCategory), &returned);
	if (hr == E_NOINTERFACE)
		return true;
	return SUCCEEDED(hr) && pinCategory == category;
}

// Neither the null set nor the standard one singles out a particular connection, so matching on
// them would pair unrelated pins.
bool identifies(const KSPIN_MEDIUM &m)
{
	return m.Set != GUID_NULL && m.Set != KSMEDIUMSETID_Standard;
}

} // namespace

IPin *FindPinByCategory(IBaseFilter *filter, REFGUID majorType, REFGUID category, PIN_DIRECTION dir)
{
	for (auto &pin : filterPins(filter)) {
		if (pinOffersMajorType(pin.get(), majorType) && pinHasDirection(pin.get(), dir) &&
		    pinInCategory(pin.get(), category))
			return pin.detach();
	}
	return nullptr;
}

IPin *FindPinByName(IBaseFilter *filter, PIN_DIRECTION dir, const wchar_t *name)
{
	for (auto &pin : filterPins(filter)) {
		if (!pinHasDirection(pin.get(), dir))
			continue;
		if (name) {
			PIN_INFO info{};
			if (FAILED(pin->QueryPinInfo(&info)))
				continue;
			// QueryPinInfo adds a reference to the owning filter, which would leak if it were not
			// released here.
			if (info.pFilter)
				info.pFilter->Release();
			// The name array has 128 characters; ending it here bounds the comparison even if the
			// pin left it unterminated.
			info.achName[127] = 0;
			if (wcscmp(info.achName, name) != 0)
				continue;
		}
		return pin.detach();
	}
	return nullptr;
}

bool QueryPinMedium(IPin *pin, KSPIN_MEDIUM &medium)
{
	// Cleared before the first return, so each false result leaves the medium zeroed.
	memset(&medium, 0, sizeof(medium));
	if (!pin)
		return false;
	CgPtr<IPin> self;
	self.share(pin);
	CgPtr<IKsPin> ksPin = self.query<IKsPin>(IID_IKsPin);
	KSMULTIPLE_ITEM *items = nullptr;
	if (!ksPin || FAILED(ksPin->KsQueryMediums(&items)) || !items)
		return false;
	/* the count is the driver's word: trust only what the size covers */
	const size_t room = items->Size > sizeof(*items) ? items->Size - sizeof(*items) : 0;
	// With a Size of 56, the 8-byte header leaves 48 bytes, room for two mediums of 24, so a Count
	// of 5 is cut to 2.
	const size_t count = std::min<size_t>(items->Count, room / sizeof(KSPIN_MEDIUM));
	const auto *mediums = reinterpret_cast<const KSPIN_MEDIUM *>(items + 1);
	bool found = false;
	for (size_t i = 0; i < count && !found; i++) {
		if (identifies(mediums[i])) {
			medium = mediums[i];
			found = true;
		}
	}
	CoTaskMemFree(items);
	return found;
}

IBaseFilter *GetFilterByMedium(REFCLSID category, const KSPIN_MEDIUM &medium)
{
	CgPtr<ICreateDevEnum> devEnum;
	HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
				      IID_ICreateDevEnum, (void **)devEnum.out());
	if (FAILED(hr)) {
		LogWarningHResult(L"GetFilterByMedium: Failed to create device enum", hr);
		return nullptr;
	}
	CgPtr<IEnumMoniker> monikers;
	hr = devEnum->CreateClassEnumerator(category, monikers.out(), 0);
	// An empty category gives S_FALSE and no enumerator, which a FAILED test would let through.
	if (hr != S_OK) {
		LogWarningHResult(L"GetFilterByMedium: Failed to create enum moniker", hr);
		return nullptr;
	}
	IMoniker *raw = nullptr;
	while (monikers->Next(1, &raw, nullptr) == S_OK) {
		CgPtr<IMoniker> moniker(raw);
		CgPtr<IBaseFilter> filter;
		hr =
		    moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, (void **)filter.out());
		if (FAILED(hr)) {
			LogWarningHResult(L"GetFilterByMediumFromMoniker: BindToObject failed", hr);
			continue;
		}
		for (auto &pin : filterPins(filter.get())) {
			// Needs no initial value, as QueryPinMedium clears it before anything else and it is
			// compared only on success.
			KSPIN_MEDIUM pinMedium;
			if (QueryPinMedium(pin.get(), pinMedium) && pinMedium.Set == medium.Set &&
			    pinMedium.Id == medium.Id && pinMedium.Flags == medium.Flags)
				return filter.detach();
		}
	}
	return nullptr;
}

AM_MEDIA_TYPE *GetPinFirstMediaType(IPin *pin)
{
	CgPtr<IEnumMediaTypes> types;
	if (!pin || FAILED(pin->EnumMediaTypes(types.out())) || !types) {
		LogWarning(L"Failed to get pin media type enum");
		return nullptr;
	}
	AM_MEDIA_TYPE *mt = nullptr;
	if (types->Next(1, &mt, nullptr) != S_OK) {
		// A type may have been handed out even though the call did not return S_OK; it is freed
		// here.
		if (mt)
			MediaTypeDelete(mt);
		LogWarning(L"Failed to get pin media type");
		return nullptr;
	}
	return mt;
}

} // namespace DShow
