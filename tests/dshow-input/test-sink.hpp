/*
 * Ends a capture graph inside a test: one object serves as the filter, its pin and the sample
 * input, so a source can connect to it and push samples. Receive turns each sample into a
 * SinkSample, appends it under the mutex and wakes the waiters, while the test thread waits for a
 * number of samples or bytes and then takes copies. Nothing clears the gathered data or the end
 * mark, so a second run through the same sink adds to the first.
 */
#pragma once
/* A small sink filter with one input pin: checks each sample's bytes
 * against the test node's pattern, keeps its times and whether it carried
 * a type, and releases it at once. Receive runs on the capture thread;
 * waits are bounded. */

#include "test-devices.hpp"
#include "test-v4l2-device.hpp"

#include <cg-object.hpp>
#include <dshow-formats.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace dshow_test
{

struct SinkSample {
	REFERENCE_TIME start, stop;
	bool bytesMatch;
	bool carriedType;
	LONG typeHeight; /* biHeight of the carried type */
	DWORD typeRate;  /* nSamplesPerSec of a carried sound type */
	LONG length;
};

class TestSink : public CgObject<TestFilterStubs, IPin, IMemInputPin>
{
      public:
	/* Off: bytes are not looked at (for measuring the rest). */
	bool checkBytes = true;
	/* On: every sample's bytes are kept, back to back (sound). */
	bool keepBytes = false;
	/* Called on the capture thread after each sample is kept. */
	std::function<void(size_t count)> onSample;

	/* Waits until `count` samples or the end of the stream. */
	bool waitFor(size_t count)
	{
		std::unique_lock lock(mutex);
		// True does not prove that `count` samples came: an early end of the stream gives true as
		// well, with fewer. False means the time ran out.
		return cv.wait_for(lock, std::chrono::seconds(20),
				   [&] { return samples.size() >= count || ended; });
	}
	std::vector<SinkSample> taken()
	{
		std::lock_guard lock(mutex);
		return samples;
	}
	std::vector<BYTE> bytes()
	{
		std::lock_guard lock(mutex);
		return kept;
	}
	/* Waits until `count` bytes were kept. */
	bool waitForBytes(size_t count)
	{
		std::unique_lock lock(mutex);
		return cv.wait_for(lock, std::chrono::seconds(20),
				   [&] { return kept.size() >= count || ended; });
	}
	bool endOfStream()
	{
		std::lock_guard lock(mutex);
		return ended;
	}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		// The object has several IUnknown bases; this one goes through IBaseFilter, so that every
		// query for IUnknown gives the same pointer, as COM identity requires.
		if (CgOffer<IBaseFilter>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IBaseFilter>(riid, IID_IBaseFilter, this, object) ||
		    CgOffer<IPin>(riid, IID_IPin, this, object) ||
		    CgOffer<IMemInputPin>(riid, IID_IMemInputPin, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}

	/* IBaseFilter */
	HRESULT EnumPins(IEnumPins **out) override
	{
		*out = new OnePin(this);
		return S_OK;
	}
	HRESULT QueryFilterInfo(FILTER_INFO *info) override
	{
		wcscpy(info->achName, L"Sink");
		info->pGraph = nullptr;
		return S_OK;
	}

	/* IPin */
	HRESULT Connect(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
	HRESULT ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt) override
	{
		// Any media type is taken unread; only a null pin or type is refused.
		if (!connector || !mt)
			return VFW_E_TYPE_NOT_ACCEPTED;
		connected = true;
		peer.share(connector);
		return S_OK;
	}
	HRESULT Disconnect() override
	{
		connected = false;
		peer.reset();
		return S_OK;
	}
	HRESULT ConnectedTo(IPin **pin) override
	{
		*pin = nullptr;
		if (!connected)
			return VFW_E_NOT_CONNECTED;
		*pin = peer.get();
		// The caller gets its own reference and must release it.
		peer->AddRef();
		return S_OK;
	}
	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
	HRESULT QueryPinInfo(PIN_INFO *info) override
	{
		// This reference belongs to the caller, through info->pFilter.
		AddRef();
		info->pFilter = this;
		info->dir = PINDIR_INPUT;
		wcscpy(info->achName, L"In");
		return S_OK;
	}
	HRESULT QueryDirection(PIN_DIRECTION *dir) override
	{
		*dir = PINDIR_INPUT;
		return S_OK;
	}
	HRESULT QueryId(wchar_t **) override { return E_NOTIMPL; }
	HRESULT QueryAccept(const AM_MEDIA_TYPE *) override { return S_OK; }
	HRESULT EnumMediaTypes(IEnumMediaTypes **) override { return E_NOTIMPL; }
	HRESULT QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
	HRESULT EndOfStream() override
	{
		std::lock_guard lock(mutex);
		ended = true;
		cv.notify_all();
		return S_OK;
	}
	HRESULT BeginFlush() override { return S_OK; }
	HRESULT EndFlush() override { return S_OK; }
	HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

	/* IMemInputPin */
	HRESULT GetAllocator(IMemAllocator **) override { return E_NOTIMPL; }
	// The sink offers no allocator and accepts whichever one the sending pin picks.
	HRESULT NotifyAllocator(IMemAllocator *, BOOL) override { return S_OK; }
	HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) override { return E_NOTIMPL; }
	HRESULT Receive(IMediaSample *sample) override
	{
		// This local hides the member of the same name, hence `this->kept` below. Zeroed, so that
		// typeHeight and typeRate read 0 when the sample carries no such type.
		SinkSample kept{};
		sample->GetTime(&kept.start, &kept.stop);
		kept.length = sample->GetActualDataLength();
		BYTE *data = nullptr;
		sample->GetPointer(&data);
		// A sample's number is how many were stored before it, so after a lost frame the later
		// samples are compared with the wrong number too.
		size_t frame;
		{
			std::lock_guard lock(mutex);
			frame = samples.size();
		}
		kept.bytesMatch = data && kept.length > 0;
		// Stops at the first wrong byte. In the third sample (frame 2), byte 194 must be 194 / 97
		// + 2 * 31 = 64. With checkBytes off, any sample that has data counts as matching.
		for (LONG i = 0; checkBytes && kept.bytesMatch && i < kept.length; i++)
			kept.bytesMatch = data[i] == testFramePattern((uint32_t)frame, (size_t)i);
		AM_MEDIA_TYPE *mt = nullptr;
		kept.carriedType = sample->GetMediaType(&mt) == S_OK && mt;
		if (kept.carriedType) {
			if (const BITMAPINFOHEADER *bmih = DShow::MediaTypeBitmapHeader(*mt))
				kept.typeHeight = bmih->biHeight;
			// 16 bytes reach past nSamplesPerSec; a plain PCM header may end there, without
			// cbSize.
			if (mt->formattype == FORMAT_WaveFormatEx && mt->cbFormat >= 16)
				kept.typeRate = reinterpret_cast<const WAVEFORMATEX *>(mt->pbFormat)
						    ->nSamplesPerSec;
			// GetMediaType hands over an allocated copy, which the receiver must free.
			DShow::MediaTypeDelete(mt);
		}
		size_t count;
		{
			std::lock_guard lock(mutex);
			samples.push_back(kept);
			if (keepBytes && data)
				this->kept.insert(this->kept.end(), data, data + kept.length);
			count = samples.size();
			cv.notify_all();
		}
		// Runs after the lock is released: the callback may call taken() or bytes(), which lock
		// the same non-recursive mutex.
		if (onSample)
			onSample(count);
		return S_OK;
	}
	HRESULT ReceiveMultiple(IMediaSample **, LONG, LONG *) override { return E_NOTIMPL; }
	HRESULT ReceiveCanBlock() override { return S_FALSE; }

      private:
	// The bytes in `kept` are guarded by it as well.
	std::mutex mutex; /* guards samples and ended */
	std::condition_variable cv;
	std::vector<SinkSample> samples;
	std::vector<BYTE> kept;
	bool ended = false;
	bool connected = false;
	CgPtr<IPin> peer;

	/* The sink's only pin is itself. */
	class OnePin : public CgObject<IEnumPins>
	{
	      public:
		explicit OnePin(TestSink *sink) { owner.share(sink); }
		HRESULT QueryInterface(REFIID riid, void **object) override
		{
			if (CgOffer<IEnumPins>(riid, IID_IEnumPins, this, object) ||
			    CgOffer<IEnumPins>(riid, IID_IUnknown, this, object))
				return S_OK;
			return E_NOINTERFACE;
		}
		HRESULT Next(ULONG count, IPin **pins, ULONG *fetched) override
		{
			// Gives the pin once until Reset. Asked for 2, the first call fetches 1 and returns
			// S_FALSE; asked for 1, it returns S_OK, and the next call fetches 0 with S_FALSE.
			ULONG n = 0;
			if (count > 0 && !done) {
				pins[n++] = static_cast<IPin *>(owner.get());
				owner->AddRef();
				done = true;
			}
			if (fetched)
				*fetched = n;
			return n == count ? S_OK : S_FALSE;
		}
		HRESULT Skip(ULONG) override { return E_NOTIMPL; }
		HRESULT Reset() override
		{
			done = false;
			return S_OK;
		}
		HRESULT Clone(IEnumPins **) override { return E_NOTIMPL; }

	      private:
		CgPtr<TestSink> owner;
		bool done = false;
	};
};

} // namespace dshow_test
