/*
 * Lets a test describe a capture device in plain fields and have it found through device
 * enumeration. videoCaps and audioCaps build the offered types, videoDevice and audioDevice put
 * them on the pin of a new TestFilter, and TestCategory registers a provider that turns each added
 * device into a moniker. Binding that moniker hands out the stored filter, whose EnumPins and the
 * pins' QueryInterface then expose just what the fields allow. Filters hold references on their
 * pins while pins point back without one, so fields are best set before the device is used.
 */
#pragma once
/* In-memory capture devices: filters with pins that answer as device
 * drivers do (stream configuration, pin category, mediums), listed in a
 * device category of the process for as long as a TestCategory lives. */

#include <cg-object.hpp>
#include <dshow-formats.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace dshow_test
{

/* A media type on the stack that frees its block. */
struct OwnedType {
	// Zeroed at the start, so the destructor has an empty type to free when nothing was built into
	// it.
	AM_MEDIA_TYPE mt{};
	~OwnedType() { DShow::MediaTypeFree(mt); }
};

/* One offered type with its capability record (empty: none). */
struct TestCaps {
	// A TestCaps has no destructor and copies as plain data, format pointer included. The block is
	// freed by the TestPin that ends up with it, so one TestCaps must not be given to two pins.
	AM_MEDIA_TYPE mt{};
	std::vector<BYTE> record;
};

// Intervals are in units of 100 ns: 333333 is about 30 frames a second. The type is built with the
// shortest interval, the record keeps the whole range.
inline TestCaps videoCaps(DShow::FormatCode code, int cx, int cy, SIZE minSize, SIZE maxSize,
			  int granX, int granY, int64_t minInterval, int64_t maxInterval)
{
	TestCaps caps;
	// An interval of 0 or less goes into the type as 1, while the record below still reports the
	// value as given.
	DShow::BuildRawVideoMediaType(caps.mt, code, cx, cy, minInterval > 0 ? minInterval : 1);
	VIDEO_STREAM_CONFIG_CAPS vscc{};
	vscc.guid = FORMAT_VideoInfo;
	vscc.MinOutputSize = minSize;
	vscc.MaxOutputSize = maxSize;
	vscc.OutputGranularityX = granX;
	vscc.OutputGranularityY = granY;
	vscc.MinFrameInterval = minInterval;
	vscc.MaxFrameInterval = maxInterval;
	caps.record.resize(sizeof(vscc));
	memcpy(caps.record.data(), &vscc, sizeof(vscc));
	return caps;
}

/* One size at a range of intervals. */
inline TestCaps videoCaps(DShow::FormatCode code, int cx, int cy, int64_t minInterval,
			  int64_t maxInterval)
{
	// Equal minimum and maximum sizes leave cx by cy as the only size in the range, so the
	// granularity of 1 has no effect.
	return videoCaps(code, cx, cy, {cx, cy}, {cx, cy}, 1, 1, minInterval, maxInterval);
}

// The type describes the top of the range (maxChannels at maxRate); the record carries the full
// range. The block comes from the task allocator because the pin's destructor releases it through
// MediaTypeFree.
inline TestCaps audioCaps(int bits, int minChannels, int maxChannels, int channelStep, int minRate,
			  int maxRate, int rateStep)
{
	TestCaps caps;
	auto *wfex = static_cast<WAVEFORMATEX *>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
	memset(wfex, 0, sizeof(*wfex));
	// The subtype stays PCM for every depth, so float samples can be told only by this tag.
	wfex->wFormatTag = bits == 32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
	wfex->nChannels = (WORD)maxChannels;
	wfex->nSamplesPerSec = (DWORD)maxRate;
	wfex->wBitsPerSample = (WORD)bits;
	// Bytes for one sample of all channels: 16 bits and 2 channels give 4, and at 48000 Hz the
	// line below makes that 192000 bytes a second.
	wfex->nBlockAlign = (WORD)(bits * maxChannels / 8);
	wfex->nAvgBytesPerSec = wfex->nBlockAlign * wfex->nSamplesPerSec;
	caps.mt.majortype = MEDIATYPE_Audio;
	caps.mt.subtype = MEDIASUBTYPE_PCM;
	caps.mt.formattype = FORMAT_WaveFormatEx;
	caps.mt.cbFormat = sizeof(WAVEFORMATEX);
	caps.mt.pbFormat = reinterpret_cast<BYTE *>(wfex);
	AUDIO_STREAM_CONFIG_CAPS ascc{};
	ascc.guid = MEDIATYPE_Audio;
	ascc.MinimumChannels = (ULONG)minChannels;
	ascc.MaximumChannels = (ULONG)maxChannels;
	ascc.ChannelsGranularity = (ULONG)channelStep;
	ascc.MinimumSampleFrequency = (ULONG)minRate;
	ascc.MaximumSampleFrequency = (ULONG)maxRate;
	ascc.SampleFrequencyGranularity = (ULONG)rateStep;
	caps.record.resize(sizeof(ascc));
	memcpy(caps.record.data(), &ascc, sizeof(ascc));
	return caps;
}

class TestFilter;

/* A filter's calls that a test filter answers as one that does nothing on
 * its own: always stopped, no clock. */
class TestFilterStubs : public IBaseFilter
{
      public:
	HRESULT GetClassID(CLSID *) override { return E_NOTIMPL; }
	HRESULT Stop() override { return S_OK; }
	HRESULT Pause() override { return S_OK; }
	HRESULT Run(REFERENCE_TIME) override { return S_OK; }
	HRESULT GetState(DWORD, FILTER_STATE *state) override
	{
		*state = State_Stopped;
		return S_OK;
	}
	HRESULT SetSyncSource(IReferenceClock *) override { return S_OK; }
	HRESULT GetSyncSource(IReferenceClock **clock) override
	{
		*clock = nullptr;
		return S_FALSE;
	}
	HRESULT FindPin(const wchar_t *, IPin **) override { return E_NOTIMPL; }
	HRESULT JoinFilterGraph(IFilterGraph *, const wchar_t *) override { return S_OK; }
	HRESULT QueryVendorInfo(wchar_t **) override { return E_NOTIMPL; }
};

// An output or input pin whose flags decide which interfaces it admits to. It never connects: it
// serves code that inspects devices, not code that streams from them.
class TestPin : public CgObject<IPin, IAMStreamConfig, IKsPropertySet, IKsPin>
{
      public:
	std::wstring name;
	PIN_DIRECTION dir = PINDIR_OUTPUT;
	std::vector<TestCaps> caps;
	// When false, QueryInterface denies IAMStreamConfig, and the types can be reached only through
	// EnumMediaTypes.
	bool streamConfig = true;
	/* the stream configuration cannot count: E_NOTIMPL or another code */
	HRESULT countResult = S_OK;
	// Gates IKsPropertySet as a whole. To offer the interface but fail the category query, set
	// this and put a failure code in categoryResult.
	bool hasCategory = false;
	GUID category = PIN_CATEGORY_CAPTURE;
	HRESULT categoryResult = S_OK;
	// Gates IKsPin. With this set and `mediums` empty, the pin answers with a list of zero
	// entries.
	bool ksPin = false;
	std::vector<KSPIN_MEDIUM> mediums;
	// Counts the GetStreamCaps calls that returned an entry; an index out of range is not counted.
	int capsRead = 0;
	// Held without a reference, since the filter already holds one on the pin and a second would
	// keep both alive for good. ~TestFilter sets it to null.
	TestFilter *filter = nullptr; /* the owner */

	~TestPin() override
	{
		for (auto &c : caps)
			DShow::MediaTypeFree(c.mt);
	}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		// IUnknown is answered through the IPin base, one fixed choice among the four bases, so
		// that a caller comparing IUnknown pointers sees one identity.
		if (CgOffer<IPin>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IPin>(riid, IID_IPin, this, object) ||
		    (streamConfig &&
		     CgOffer<IAMStreamConfig>(riid, IID_IAMStreamConfig, this, object)) ||
		    (hasCategory &&
		     CgOffer<IKsPropertySet>(riid, IID_IKsPropertySet, this, object)) ||
		    (ksPin && CgOffer<IKsPin>(riid, IID_IKsPin, this, object)))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}

	/* IPin */
	HRESULT Connect(IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
	HRESULT ReceiveConnection(IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
	HRESULT Disconnect() override { return S_FALSE; }
	HRESULT ConnectedTo(IPin **pin) override
	{
		*pin = nullptr;
		return VFW_E_NOT_CONNECTED;
	}
	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *) override { return VFW_E_NOT_CONNECTED; }
	HRESULT QueryPinInfo(PIN_INFO *info) override;
	HRESULT QueryDirection(PIN_DIRECTION *out) override
	{
		*out = dir;
		return S_OK;
	}
	HRESULT QueryId(wchar_t **) override { return E_NOTIMPL; }
	HRESULT QueryAccept(const AM_MEDIA_TYPE *) override { return S_FALSE; }
	HRESULT EnumMediaTypes(IEnumMediaTypes **out) override;
	HRESULT QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
	HRESULT EndOfStream() override { return S_OK; }
	HRESULT BeginFlush() override { return S_OK; }
	HRESULT EndFlush() override { return S_OK; }
	HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

	/* IAMStreamConfig */
	HRESULT SetFormat(AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
	/* GetFormat answers caps[formatIndex]; below 0 it is not implemented */
	int formatIndex = -1;
	HRESULT GetFormat(AM_MEDIA_TYPE **mt) override
	{
		if (formatIndex < 0 || (size_t)formatIndex >= caps.size())
			return E_NOTIMPL;
		*mt = copyType(caps[formatIndex].mt);
		return S_OK;
	}
	HRESULT GetNumberOfCapabilities(int *count, int *size) override
	{
		// Only failure codes are passed on; with any success code the count is given and the
		// answer is S_OK. The size reported is that of the first record, so the records of one pin
		// should all have the same length.
		if (FAILED(countResult))
			return countResult;
		*count = (int)caps.size();
		*size = caps.empty() ? 0 : (int)caps[0].record.size();
		return S_OK;
	}
	HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE **mt, BYTE *record) override
	{
		// S_FALSE marks the end of the list for callers that count up until it, which matters when
		// countResult makes the count unavailable.
		if (index < 0 || (size_t)index >= caps.size())
			return S_FALSE;
		capsRead++;
		*mt = copyType(caps[index].mt);
		// Copies the whole record, so the caller's buffer must hold the size
		// GetNumberOfCapabilities gave. An empty record copies nothing.
		memcpy(record, caps[index].record.data(), caps[index].record.size());
		return S_OK;
	}

	/* IKsPropertySet: the pin category only */
	HRESULT Set(REFGUID, DWORD, void *, DWORD, void *, DWORD) override { return E_NOTIMPL; }
	HRESULT Get(REFGUID set, DWORD id, void *, DWORD, void *data, DWORD size,
		    DWORD *returned) override
	{
		// One answer covers a foreign set, another property and a buffer shorter than a GUID.
		// Neither this nor a failing categoryResult touches the output.
		if (set != AMPROPSETID_Pin || id != 0 || size < sizeof(GUID))
			return E_PROP_ID_UNSUPPORTED;
		if (FAILED(categoryResult))
			return categoryResult;
		memcpy(data, &category, sizeof(GUID));
		*returned = sizeof(GUID);
		return S_OK;
	}
	HRESULT QuerySupported(REFGUID, DWORD, DWORD *) override { return E_NOTIMPL; }

	/* IKsPin */
	HRESULT KsQueryMediums(KSMULTIPLE_ITEM **items) override
	{
		// The header and the records form a single block, records right behind the header: for two
		// mediums Count is 2 and Size covers the header plus two records. The caller releases it
		// as one piece of task memory.
		const size_t size = sizeof(KSMULTIPLE_ITEM) + mediums.size() * sizeof(KSPIN_MEDIUM);
		auto *block = static_cast<KSMULTIPLE_ITEM *>(CoTaskMemAlloc(size));
		block->Size = (ULONG)size;
		block->Count = (ULONG)mediums.size();
		if (!mediums.empty())
			memcpy(block + 1, mediums.data(), mediums.size() * sizeof(KSPIN_MEDIUM));
		*items = block;
		return S_OK;
	}

	// Callers get a struct of their own from the task allocator, as IAMStreamConfig and
	// IEnumMediaTypes hand types out, and have to free it.
	static AM_MEDIA_TYPE *copyType(const AM_MEDIA_TYPE &src)
	{
		auto *mt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
		DShow::MediaTypeCopy(mt, &src);
		return mt;
	}
};

class TestMediaTypes : public CgObject<IEnumMediaTypes>
{
      public:
	// A reference, so the list being walked outlives a caller that drops the pin first.
	CgPtr<TestPin> pin;
	size_t next = 0;
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (CgOffer<IEnumMediaTypes>(riid, IID_IEnumMediaTypes, this, object) ||
		    CgOffer<IEnumMediaTypes>(riid, IID_IUnknown, this, object))
			return S_OK;
		return E_NOINTERFACE;
	}
	HRESULT Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override
	{
		// S_OK means the full count was met. With three types, Next(2) gives two and S_OK; a
		// further Next(2) gives one and S_FALSE.
		ULONG n = 0;
		while (n < count && next < pin->caps.size())
			types[n++] = TestPin::copyType(pin->caps[next++].mt);
		if (fetched)
			*fetched = n;
		return n == count ? S_OK : S_FALSE;
	}
	HRESULT Skip(ULONG count) override
	{
		// The position may run past the end; Next then finds nothing left.
		next += count;
		return S_OK;
	}
	HRESULT Reset() override
	{
		next = 0;
		return S_OK;
	}
	HRESULT Clone(IEnumMediaTypes **) override { return E_NOTIMPL; }
};

// Defined down here because it needs TestMediaTypes complete, which in turn uses TestPin.
inline HRESULT TestPin::EnumMediaTypes(IEnumMediaTypes **out)
{
	auto *types = new TestMediaTypes;
	types->pin.share(this);
	*out = types;
	return S_OK;
}

class TestPinList : public CgObject<IEnumPins>
{
      public:
	// A copy of the filter's list made by EnumPins: pins added later do not show up, and the pins
	// listed stay alive even when the filter goes.
	std::vector<CgPtr<TestPin>> pins;
	size_t next = 0;
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (CgOffer<IEnumPins>(riid, IID_IEnumPins, this, object) ||
		    CgOffer<IEnumPins>(riid, IID_IUnknown, this, object))
			return S_OK;
		return E_NOINTERFACE;
	}
	HRESULT Next(ULONG count, IPin **out, ULONG *fetched) override
	{
		ULONG n = 0;
		while (n < count && next < pins.size()) {
			// The caller gets a bare pointer and is to release it, so it needs a reference apart
			// from the list's own.
			pins[next]->AddRef();
			out[n++] = pins[next++].get();
		}
		if (fetched)
			*fetched = n;
		return n == count ? S_OK : S_FALSE;
	}
	HRESULT Skip(ULONG count) override
	{
		next += count;
		return S_OK;
	}
	HRESULT Reset() override
	{
		next = 0;
		return S_OK;
	}
	HRESULT Clone(IEnumPins **) override { return E_NOTIMPL; }
};

class TestFilter : public CgObject<TestFilterStubs>
{
      public:
	std::wstring name;
	std::vector<CgPtr<TestPin>> pins;

	// A caller may still hold a pin at this point. Clearing the back pointer makes its
	// QueryPinInfo report no filter instead of a destroyed one.
	~TestFilter() override
	{
		for (auto &pin : pins)
			pin->filter = nullptr;
	}

	/* A pin owned by the filter; the pointer stays valid while it lives. */
	TestPin *addPin(const std::wstring &pinName, PIN_DIRECTION dir)
	{
		// Growth of the vector moves the smart pointers, not the pins, so pointers returned
		// earlier remain good.
		pins.emplace_back(new TestPin);
		TestPin *pin = pins.back().get();
		pin->name = pinName;
		pin->dir = dir;
		pin->filter = this;
		return pin;
	}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (CgOffer<IBaseFilter>(riid, IID_IBaseFilter, this, object) ||
		    CgOffer<IBaseFilter>(riid, IID_IUnknown, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT EnumPins(IEnumPins **out) override
	{
		auto *list = new TestPinList;
		for (auto &pin : pins) {
			list->pins.emplace_back();
			list->pins.back().share(pin.get());
		}
		*out = list;
		return S_OK;
	}
	HRESULT QueryFilterInfo(FILTER_INFO *info) override
	{
		// At most 127 characters are copied and the last place is then set to zero, because
		// wcsncpy adds no terminator when it cuts a long name.
		wcsncpy(info->achName, name.c_str(), 127);
		info->achName[127] = 0;
		// JoinFilterGraph does not keep the graph, so there is none to report and nothing for the
		// caller to release.
		info->pGraph = nullptr;
		return S_OK;
	}
};

inline HRESULT TestPin::QueryPinInfo(PIN_INFO *info)
{
	info->pFilter = filter;
	// The caller releases pFilter, as COM requires for a returned pointer, so it is given a
	// reference here.
	if (filter)
		filter->AddRef();
	info->dir = dir;
	wcsncpy(info->achName, name.c_str(), 127);
	info->achName[127] = 0;
	return S_OK;
}

/* A filter with one video capture pin offering `caps`. */
inline CgPtr<TestFilter> videoDevice(std::vector<TestCaps> caps)
{
	CgPtr<TestFilter> filter(new TestFilter);
	TestPin *pin = filter->addPin(L"Capture", PINDIR_OUTPUT);
	pin->caps = std::move(caps);
	// Makes the pin offer IKsPropertySet, whose Get answers the default, PIN_CATEGORY_CAPTURE.
	pin->hasCategory = true;
	return filter;
}

// Leaves hasCategory off, so this pin denies IKsPropertySet, unlike the one of videoDevice.
inline CgPtr<TestFilter> audioDevice(std::vector<TestCaps> caps)
{
	CgPtr<TestFilter> filter(new TestFilter);
	TestPin *pin = filter->addPin(L"Capture", PINDIR_OUTPUT);
	pin->caps = std::move(caps);
	return filter;
}

/* Devices listed in a category while this lives. */
class TestCategory
{
      public:
	explicit TestCategory(REFCLSID category)
	{
		// The provider is registered with the address of this object, which is why copying is
		// deleted below. It reads `devices` at each call, so devices added later are listed too.
		cookie = CgAddDeviceProvider(category, provide, this);
	}
	// Runs before the members are destroyed, so the provider is withdrawn while the device list
	// still exists.
	~TestCategory() { CgRemoveDeviceProvider(cookie); }
	TestCategory(const TestCategory &) = delete;
	TestCategory &operator=(const TestCategory &) = delete;

	/* path null: the device has none. */
	template <class Filter>
	void add(const wchar_t *name, const wchar_t *path, CgPtr<Filter> filter)
	{
		// Allocated one by one because monikers carry the address of a Device, which must not move
		// when the list grows.
		auto device = std::make_unique<Device>();
		device->name = name;
		device->hasPath = path != nullptr;
		if (path)
			device->path = path;
		// Hands the reference over from one pointer type to the other without changing the count.
		// A null filter is allowed and makes a device that is listed but fails to bind.
		device->filter.reset(filter.detach());
		devices.push_back(std::move(device));
	}

      private:
	struct Device {
		std::wstring name;
		std::wstring path;
		bool hasPath = false;
		CgPtr<IBaseFilter> filter;
	};

	static HRESULT bind(void *param, IBaseFilter **filter)
	{
		auto *device = static_cast<Device *>(param);
		if (!device->filter)
			return E_FAIL;
		// Every bind gives the same filter object, not a fresh one, so a test can keep its own
		// pointer and watch what callers do to it.
		device->filter->AddRef();
		*filter = device->filter.get();
		return S_OK;
	}

	static void provide(void *param, CgAddMoniker add, void *list)
	{
		for (auto &device : static_cast<TestCategory *>(param)->devices) {
			// The path comes second so that a device without one is described by passing a count
			// of 1. It is then absent, which differs from an empty path.
			CgDeviceValue values[2] = {{L"FriendlyName", device->name.c_str(), 0},
						   {L"DevicePath", device->path.c_str(), 0}};
			add(list, CgCreateDeviceMoniker(values, device->hasPath ? 2 : 1, bind,
							device.get(), nullptr));
		}
	}

	DWORD cookie = 0;
	std::vector<std::unique_ptr<Device>> devices;
};

} // namespace dshow_test
