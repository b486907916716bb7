/* The MPEG-2 demultiplexer: a transport stream arrives on its input pin and
 * leaves as elementary-stream packets on the output pins their packet ids
 * are mapped to.
 *
 * Threads: the graph's (pins made, connected and mapped; Run, Pause, Stop),
 * the upstream streaming thread (Receive pushes bytes into the reader) and
 * the filter's demux thread (between Run and Stop: reads packets and
 * delivers them downstream). Pins live as long as the filter and share its
 * reference count. */

#include "cg-source-pin.hpp"
#include "cg-ts-reader.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

const GUID streamMajorType = {
    0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID mpeg2TransportSubtype = {
    0xE06D8023, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

/* A video packet larger than one buffer goes out in several samples; only
 * the first carries the packet's time. */
constexpr LONG videoBufferSize = 512 * 1024;
constexpr LONG audioBufferSize = 64 * 1024;
constexpr LONG outputBuffers = 4;

class Demuxer;

/* The pin's name, made before the pin base that points at it. */
struct PinNameHolder {
	std::wstring name;
};

/* Takes the transport stream. */
class DemuxInputPin final : public CgPushInputPin
{
      public:
	explicit DemuxInputPin(Demuxer &owner);

	ULONG AddRef() override;
	ULONG Release() override;

	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
	HRESULT QueryAccept(const AM_MEDIA_TYPE *mt) override
	{
		return mt && mt->subtype == mpeg2TransportSubtype ? S_OK : S_FALSE;
	}
	HRESULT EndOfStream() override;

	HRESULT Receive(IMediaSample *sample) override;
	HRESULT ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) override
	{
		LONG done = 0;
		while (samples && done < count && Receive(samples[done]) == S_OK)
			done++;
		if (processed)
			*processed = done;
		return S_OK;
	}
	HRESULT ReceiveCanBlock() override { return S_OK; }

	/* The one type the pin lists. */
	ULONG typeCount() override { return 1; }
	AM_MEDIA_TYPE *typeAt(ULONG) override { return CgCopyMediaType(streamType); }

      protected:
	const wchar_t *pinName() override { return L"MPEG-2 Stream"; }

      private:
	Demuxer &owner;
	AM_MEDIA_TYPE streamType{};
};

/* Sends the packets of its mapped packet ids. No pin category: a search for
 * a capture pin of its major type finds it. */
class DemuxOutputPin final : private PinNameHolder, public CgPinBase, public IMPEG2PIDMap
{
      public:
	/* The name is also the pin's id. */
	DemuxOutputPin(Demuxer &owner, const wchar_t *name, const AM_MEDIA_TYPE &mt);
	~DemuxOutputPin() override { CgDeleteMediaType(type); }

	bool valid() const { return type != nullptr; }
	bool named(const wchar_t *other) const { return name == other; }

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		return CgQuery(riid, object,
			       {CgAs<IPin>(IID_IUnknown, this), CgAs<IPin>(IID_IPin, this),
				CgAs<IMPEG2PIDMap>(IID_IMPEG2PIDMap, this)});
	}
	ULONG AddRef() override;
	ULONG Release() override;

	HRESULT Connect(IPin *receive, const AM_MEDIA_TYPE *mt) override;
	HRESULT ReceiveConnection(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
	HRESULT Disconnect() override
	{
		allocator.reset();
		input.reset();
		if (!peer)
			return S_FALSE;
		peer.reset();
		return S_OK;
	}
	HRESULT EndOfStream() override { return S_OK; }
	HRESULT BeginFlush() override { return S_OK; }
	HRESULT EndFlush() override { return S_OK; }
	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *mt) override
	{
		if (!mt)
			return E_POINTER;
		if (!peer)
			return VFW_E_NOT_CONNECTED;
		AM_MEDIA_TYPE *copy = CgCopyMediaType(*type);
		if (!copy)
			return E_OUTOFMEMORY;
		*mt = *copy;
		CoTaskMemFree(copy);
		return S_OK;
	}
	HRESULT QueryAccept(const AM_MEDIA_TYPE *) override { return S_FALSE; }

	HRESULT MapPID(ULONG count, ULONG *pids, MEDIA_SAMPLE_CONTENT content) override;
	HRESULT UnmapPID(ULONG count, ULONG *pids) override;
	HRESULT EnumPIDMap(IUnknown **) override { return E_NOTIMPL; }

	/* The graph's thread, while stopped. */
	bool setType(const AM_MEDIA_TYPE &mt)
	{
		if (peer)
			return false;
		AM_MEDIA_TYPE *copy = CgCopyMediaType(mt);
		if (!copy)
			return false;
		CgDeleteMediaType(type);
		type = copy;
		return true;
	}
	/* Pause and Stop. */
	void commit(bool on)
	{
		if (allocator) {
			if (on)
				allocator->Commit();
			else
				allocator->Decommit();
		}
	}
	/* The demux thread, after the last packet. */
	void endOfStream()
	{
		if (peer)
			peer->EndOfStream();
	}
	/* The demux thread: the packet in as many samples as it takes. */
	void deliver(const uint8_t *data, size_t size, int64_t time);

	/* Guarded by the owner's map lock. */
	std::vector<uint32_t> pids;

	/* The one type the pin lists. */
	ULONG typeCount() override { return 1; }
	AM_MEDIA_TYPE *typeAt(ULONG) override { return CgCopyMediaType(*type); }

      protected:
	const wchar_t *pinName() override { return name.c_str(); }
	CgPtr<IPin> connectedPeer() override { return peer.ref(); }

      private:
	Demuxer &owner;
	CgPtr<IPin> peer;
	AM_MEDIA_TYPE *type;
	CgPtr<IMemInputPin> input;
	CgPtr<IMemAllocator> allocator;
};

class Demuxer final : public CgObject<CgFilterBase, IMpeg2Demultiplexer>
{
      public:
	Demuxer() : input(*this) {}
	~Demuxer() override { Stop(); }

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (riid == IID_IMpeg2Demultiplexer)
			return CgQuery(riid, object,
				       {CgAs<IMpeg2Demultiplexer>(IID_IMpeg2Demultiplexer, this)});
		return CgFilterBase::QueryInterface(riid, object);
	}

	HRESULT GetClassID(CLSID *clsid) override
	{
		if (!clsid)
			return E_POINTER;
		*clsid = CLSID_MPEG2Demultiplexer;
		return S_OK;
	}
	HRESULT Stop() override
	{
		std::shared_ptr<CgTsReader> running;
		{
			std::lock_guard guard(readerLock);
			running = std::move(reader);
		}
		if (running)
			running->close();
		/* wakes a delivery waiting for a buffer */
		for (auto &pin : outputs)
			pin->commit(false);
		if (thread.joinable())
			thread.join();
		state = State_Stopped;
		return S_OK;
	}
	/* Leaving stopped starts the stream, so that a source which runs first
	 * finds the input taking bytes. */
	HRESULT Pause() override
	{
		if (state == State_Stopped) {
			for (auto &pin : outputs)
				pin->commit(true);
			startStream();
		}
		state = State_Paused;
		return S_OK;
	}
	HRESULT Run(REFERENCE_TIME) override
	{
		if (state == State_Stopped)
			Pause();
		state = State_Running;
		return S_OK;
	}
	HRESULT CreateOutputPin(AM_MEDIA_TYPE *mt, wchar_t *pinName, IPin **pin) override
	{
		if (!mt || !pinName || !pin)
			return E_POINTER;
		*pin = nullptr;
		if (state != State_Stopped)
			return VFW_E_NOT_STOPPED;
		for (auto &p : outputs)
			if (p->named(pinName))
				return E_INVALIDARG;
		auto created = std::make_unique<DemuxOutputPin>(*this, pinName, *mt);
		if (!created->valid())
			return E_OUTOFMEMORY;
		*pin = created.get();
		(*pin)->AddRef();
		std::lock_guard guard(mapLock);
		outputs.push_back(std::move(created));
		return S_OK;
	}
	HRESULT SetOutputPinMediaType(wchar_t *pinName, AM_MEDIA_TYPE *mt) override
	{
		if (!pinName || !mt)
			return E_POINTER;
		if (state != State_Stopped)
			return VFW_E_NOT_STOPPED;
		for (auto &p : outputs)
			if (p->named(pinName))
				return p->setType(*mt) ? S_OK : VFW_E_ALREADY_CONNECTED;
		return VFW_E_NOT_FOUND;
	}
	/* Pins share the filter's count, so none is taken away while it lives. */
	HRESULT DeleteOutputPin(wchar_t *) override { return E_NOTIMPL; }

	/* The upstream streaming thread. */
	HRESULT take(const uint8_t *data, size_t size)
	{
		std::shared_ptr<CgTsReader> current;
		{
			std::lock_guard guard(readerLock);
			current = reader;
		}
		if (!current)
			return VFW_E_NOT_COMMITTED;
		return current->push(data, size) ? S_OK : S_FALSE;
	}
	void streamEnded()
	{
		std::lock_guard guard(readerLock);
		if (reader)
			reader->finish();
	}

	/* mapLock guards each output pin's packet ids and the pin list's growth
	 * against the demux thread's routing. */
	std::mutex mapLock;

      private:
	void startStream()
	{
		auto fresh = std::make_shared<CgTsReader>();
		{
			std::lock_guard guard(readerLock);
			reader = fresh;
		}
		thread = std::thread([this, fresh] {
			fresh->run([this](uint32_t pid, const uint8_t *data, size_t size,
					  int64_t time) { route(pid, data, size, time); });
			/* the stream's end, not a stop, goes on downstream */
			if (!fresh->wasClosed())
				for (auto &pin : outputs)
					pin->endOfStream();
		});
	}

	/* The demux thread. */
	void route(uint32_t pid, const uint8_t *data, size_t size, int64_t time)
	{
		DemuxOutputPin *target = nullptr;
		{
			std::lock_guard guard(mapLock);
			for (auto &p : outputs)
				if (std::find(p->pids.begin(), p->pids.end(), pid) != p->pids.end())
					target = p.get();
		}
		if (target)
			target->deliver(data, size, time);
	}

	/* The input, then the outputs in the order they were made. */
	std::vector<CgPinBase *> pinList() override
	{
		std::vector<CgPinBase *> pins{&input};
		std::lock_guard guard(mapLock);
		for (auto &p : outputs)
			pins.push_back(p.get());
		return pins;
	}

	DemuxInputPin input;
	std::vector<std::unique_ptr<DemuxOutputPin>> outputs;
	/* readerLock guards `reader`: Run and Stop swap it, Receive reads it. */
	std::mutex readerLock;
	std::shared_ptr<CgTsReader> reader;
	std::thread thread;
};

/* The pins live inside the demultiplexer and share its count. */
DemuxInputPin::DemuxInputPin(Demuxer &owner) : CgPushInputPin(owner, L"MPEG-2 Stream"), owner(owner)
{
	streamType.majortype = streamMajorType;
	streamType.subtype = mpeg2TransportSubtype;
}

ULONG DemuxInputPin::AddRef()
{
	return owner.AddRef();
}

ULONG DemuxInputPin::Release()
{
	return owner.Release();
}

DemuxOutputPin::DemuxOutputPin(Demuxer &owner, const wchar_t *name, const AM_MEDIA_TYPE &mt)
    : PinNameHolder{name}, CgPinBase(owner, PINDIR_OUTPUT, this->name.c_str()), owner(owner),
      type(CgCopyMediaType(mt))
{
}

ULONG DemuxOutputPin::AddRef()
{
	return owner.AddRef();
}

ULONG DemuxOutputPin::Release()
{
	return owner.Release();
}

HRESULT DemuxInputPin::Receive(IMediaSample *sample)
{
	BYTE *data = nullptr;
	if (!sample || FAILED(sample->GetPointer(&data)) || !data)
		return E_POINTER;
	/* a stopped demultiplexer has no reader and refuses */
	const LONG length = sample->GetActualDataLength();
	return owner.take(data, length > 0 ? (size_t)length : 0);
}

HRESULT DemuxInputPin::EndOfStream()
{
	owner.streamEnded();
	return S_OK;
}

HRESULT DemuxOutputPin::Connect(IPin *receive, const AM_MEDIA_TYPE *)
{
	if (!receive)
		return E_POINTER;
	if (peer)
		return VFW_E_ALREADY_CONNECTED;
	if (!owner.stopped())
		return VFW_E_NOT_STOPPED;
	HRESULT hr = receive->ReceiveConnection(this, type);
	if (FAILED(hr))
		return hr;
	CgPtr<IMemInputPin> memInput;
	hr = receive->QueryInterface(IID_IMemInputPin, (void **)memInput.out());
	CgPtr<IMemAllocator> pool;
	if (SUCCEEDED(hr) && FAILED(memInput->GetAllocator(pool.out())))
		hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
				      IID_IMemAllocator, (void **)pool.out());
	const LONG size = type->majortype == MEDIATYPE_Video ? videoBufferSize : audioBufferSize;
	ALLOCATOR_PROPERTIES request{outputBuffers, size, 1, 0}, actual{};
	if (SUCCEEDED(hr))
		hr = pool->SetProperties(&request, &actual);
	if (FAILED(hr)) {
		receive->Disconnect();
		return hr;
	}
	memInput->NotifyAllocator(pool.get(), FALSE);
	peer.share(receive);
	input = std::move(memInput);
	allocator = std::move(pool);
	return S_OK;
}

HRESULT DemuxOutputPin::MapPID(ULONG count, ULONG *list, MEDIA_SAMPLE_CONTENT content)
{
	if (!list)
		return E_POINTER;
	/* only elementary streams are demultiplexed here */
	if (content != MEDIA_ELEMENTARY_STREAM)
		return E_NOTIMPL;
	std::lock_guard guard(owner.mapLock);
	for (ULONG i = 0; i < count; i++) {
		if (list[i] > 0x1FFF)
			return E_INVALIDARG;
		if (std::find(pids.begin(), pids.end(), list[i]) == pids.end())
			pids.push_back(list[i]);
	}
	return S_OK;
}

HRESULT DemuxOutputPin::UnmapPID(ULONG count, ULONG *list)
{
	if (!list)
		return E_POINTER;
	std::lock_guard guard(owner.mapLock);
	for (ULONG i = 0; i < count; i++)
		pids.erase(std::remove(pids.begin(), pids.end(), list[i]), pids.end());
	return S_OK;
}

void DemuxOutputPin::deliver(const uint8_t *data, size_t size, int64_t time)
{
	if (!input || !allocator)
		return;
	bool first = true;
	while (size > 0) {
		IMediaSample *raw = nullptr;
		if (FAILED(allocator->GetBuffer(&raw, nullptr, nullptr, 0)) || !raw)
			return;
		CgPtr<IMediaSample> sample(raw);
		BYTE *buffer = nullptr;
		if (FAILED(sample->GetPointer(&buffer)) || !buffer || sample->GetSize() <= 0)
			return;
		const size_t chunk = std::min(size, (size_t)sample->GetSize());
		memcpy(buffer, data, chunk);
		sample->SetActualDataLength((LONG)chunk);
		if (first && time >= 0) {
			REFERENCE_TIME start = time, stop = time;
			sample->SetTime(&start, &stop);
		}
		first = false;
		if (input->Receive(sample.get()) != S_OK)
			return;
		data += chunk;
		size -= chunk;
	}
}

} // namespace

HRESULT CgCreateDemultiplexer(REFIID riid, void **object)
{
	CgPtr<Demuxer> demuxer(new Demuxer);
	return demuxer->QueryInterface(riid, object);
}
