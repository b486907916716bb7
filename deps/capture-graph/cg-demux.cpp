/* The MPEG-2 demultiplexer: a transport stream arrives on its input pin and
 * leaves as elementary-stream packets on the output pins their packet ids
 * are mapped to.
 *
 * Threads: the graph's (pins made, connected and mapped; Run, Pause, Stop),
 * the upstream streaming thread (Receive pushes bytes into the reader) and
 * the filter's demux thread (between Run and Stop: reads packets and
 * delivers them downstream). Pins live as long as the filter and share its
 * reference count. */

#include "cg-object.hpp"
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

class OneTypeList final : public CgObject<IEnumMediaTypes>
{
      public:
	explicit OneTypeList(const AM_MEDIA_TYPE &mt) : type(CgCopyMediaType(mt)) {}
	~OneTypeList() override { CgDeleteMediaType(type); }
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IEnumMediaTypes>(riid, IID_IEnumMediaTypes, this, object) ||
		    CgOffer<IEnumMediaTypes>(riid, IID_IUnknown, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override
	{
		ULONG n = 0;
		if (types && count > 0 && !done && type) {
			types[0] = CgCopyMediaType(*type);
			n = types[0] ? 1 : 0;
			done = true;
		}
		if (fetched)
			*fetched = n;
		return n == count ? S_OK : S_FALSE;
	}
	HRESULT Skip(ULONG count) override
	{
		if (count > 0)
			done = true;
		return S_OK;
	}
	HRESULT Reset() override
	{
		done = false;
		return S_OK;
	}
	HRESULT Clone(IEnumMediaTypes **) override { return E_NOTIMPL; }

      private:
	AM_MEDIA_TYPE *type;
	bool done = false;
};

class Demuxer;

/* Shared behaviour of the demultiplexer's pins: the owner's count, its name
 * and a peer. */
class DemuxPin : public IPin
{
      public:
	DemuxPin(Demuxer &owner, const wchar_t *name, PIN_DIRECTION dir)
	    : owner(owner), name(name), dir(dir)
	{
	}
	virtual ~DemuxPin() = default;

	ULONG AddRef() override;
	ULONG Release() override;

	HRESULT Disconnect() override
	{
		if (!peer)
			return S_FALSE;
		peer.reset();
		return S_OK;
	}
	HRESULT ConnectedTo(IPin **pin) override
	{
		if (!pin)
			return E_POINTER;
		*pin = peer.get();
		if (!peer)
			return VFW_E_NOT_CONNECTED;
		peer->AddRef();
		return S_OK;
	}
	HRESULT QueryPinInfo(PIN_INFO *info) override;
	HRESULT QueryDirection(PIN_DIRECTION *out) override
	{
		if (!out)
			return E_POINTER;
		*out = dir;
		return S_OK;
	}
	HRESULT QueryId(wchar_t **id) override
	{
		if (!id)
			return E_POINTER;
		const size_t bytes = (name.size() + 1) * sizeof(wchar_t);
		*id = static_cast<wchar_t *>(CoTaskMemAlloc(bytes));
		if (!*id)
			return E_OUTOFMEMORY;
		memcpy(*id, name.c_str(), bytes);
		return S_OK;
	}
	HRESULT QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
	HRESULT EndOfStream() override { return S_OK; }
	HRESULT BeginFlush() override { return S_OK; }
	HRESULT EndFlush() override { return S_OK; }
	HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

	const std::wstring &pinName() const { return name; }

      protected:
	Demuxer &owner;
	std::wstring name;
	PIN_DIRECTION dir;
	CgPtr<IPin> peer;
};

/* Takes the transport stream. */
class DemuxInputPin final : public DemuxPin, public IMemInputPin
{
      public:
	explicit DemuxInputPin(Demuxer &owner) : DemuxPin(owner, L"MPEG-2 Stream", PINDIR_INPUT) {}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IPin>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IPin>(riid, IID_IPin, this, object) ||
		    CgOffer<IMemInputPin>(riid, IID_IMemInputPin, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	ULONG AddRef() override { return DemuxPin::AddRef(); }
	ULONG Release() override { return DemuxPin::Release(); }

	HRESULT Connect(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
	HRESULT ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt) override
	{
		if (!connector || !mt)
			return E_POINTER;
		if (peer)
			return VFW_E_ALREADY_CONNECTED;
		if (QueryAccept(mt) != S_OK)
			return VFW_E_TYPE_NOT_ACCEPTED;
		peer.share(connector);
		return S_OK;
	}
	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
	HRESULT QueryAccept(const AM_MEDIA_TYPE *mt) override
	{
		return mt && mt->subtype == mpeg2TransportSubtype ? S_OK : S_FALSE;
	}
	HRESULT EnumMediaTypes(IEnumMediaTypes **out) override
	{
		if (!out)
			return E_POINTER;
		AM_MEDIA_TYPE mt{};
		mt.majortype = streamMajorType;
		mt.subtype = mpeg2TransportSubtype;
		*out = new OneTypeList(mt);
		return S_OK;
	}
	HRESULT EndOfStream() override;

	HRESULT GetAllocator(IMemAllocator **allocator) override
	{
		if (allocator)
			*allocator = nullptr;
		return VFW_E_NO_ALLOCATOR;
	}
	HRESULT NotifyAllocator(IMemAllocator *, BOOL) override { return S_OK; }
	HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) override { return E_NOTIMPL; }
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
};

/* Sends the packets of its mapped packet ids. No pin category: a search for
 * a capture pin of its major type finds it. */
class DemuxOutputPin final : public DemuxPin, public IMPEG2PIDMap
{
      public:
	DemuxOutputPin(Demuxer &owner, const wchar_t *name, const AM_MEDIA_TYPE &mt)
	    : DemuxPin(owner, name, PINDIR_OUTPUT), type(CgCopyMediaType(mt))
	{
	}
	~DemuxOutputPin() override { CgDeleteMediaType(type); }

	bool valid() const { return type != nullptr; }

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IPin>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IPin>(riid, IID_IPin, this, object) ||
		    CgOffer<IMPEG2PIDMap>(riid, IID_IMPEG2PIDMap, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	ULONG AddRef() override { return DemuxPin::AddRef(); }
	ULONG Release() override { return DemuxPin::Release(); }

	HRESULT Connect(IPin *receive, const AM_MEDIA_TYPE *mt) override;
	HRESULT ReceiveConnection(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
	HRESULT Disconnect() override
	{
		allocator.reset();
		input.reset();
		return DemuxPin::Disconnect();
	}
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
	HRESULT EnumMediaTypes(IEnumMediaTypes **out) override
	{
		if (!out)
			return E_POINTER;
		*out = new OneTypeList(*type);
		return S_OK;
	}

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
	/* The demux thread: the packet in as many samples as it takes. */
	void deliver(const uint8_t *data, size_t size, int64_t time);

	/* Guarded by the owner's map lock. */
	std::vector<uint32_t> pids;

      private:
	AM_MEDIA_TYPE *type;
	CgPtr<IMemInputPin> input;
	CgPtr<IMemAllocator> allocator;
};

class Demuxer final : public CgObject<IBaseFilter, IMpeg2Demultiplexer>
{
      public:
	Demuxer() : input(*this) {}
	~Demuxer() override { Stop(); }

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IBaseFilter>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IBaseFilter>(riid, IID_IBaseFilter, this, object) ||
		    CgOffer<IBaseFilter>(riid, IID_IMediaFilter, this, object) ||
		    CgOffer<IBaseFilter>(riid, IID_IPersist, this, object) ||
		    CgOffer<IMpeg2Demultiplexer>(riid, IID_IMpeg2Demultiplexer, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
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
	HRESULT Pause() override
	{
		if (state == State_Stopped)
			for (auto &pin : outputs)
				pin->commit(true);
		state = State_Paused;
		return S_OK;
	}
	HRESULT Run(REFERENCE_TIME) override
	{
		if (state == State_Running)
			return S_OK;
		if (state == State_Stopped)
			Pause();
		auto fresh = std::make_shared<CgTsReader>();
		{
			std::lock_guard guard(readerLock);
			reader = fresh;
		}
		thread = std::thread([this, fresh] {
			fresh->run([this](uint32_t pid, const uint8_t *data, size_t size,
					  int64_t time) { route(pid, data, size, time); });
		});
		state = State_Running;
		return S_OK;
	}
	HRESULT GetState(DWORD, FILTER_STATE *out) override
	{
		if (!out)
			return E_POINTER;
		*out = state;
		return S_OK;
	}
	HRESULT SetSyncSource(IReferenceClock *) override { return S_OK; }
	HRESULT GetSyncSource(IReferenceClock **clock) override
	{
		if (!clock)
			return E_POINTER;
		*clock = nullptr;
		return S_OK;
	}
	HRESULT EnumPins(IEnumPins **out) override;
	HRESULT FindPin(const wchar_t *id, IPin **pin) override
	{
		if (!id || !pin)
			return E_POINTER;
		*pin = nullptr;
		if (input.pinName() == id)
			*pin = &input;
		for (auto &p : outputs)
			if (p->pinName() == id)
				*pin = p.get();
		if (!*pin)
			return VFW_E_NOT_FOUND;
		(*pin)->AddRef();
		return S_OK;
	}
	HRESULT QueryFilterInfo(FILTER_INFO *info) override
	{
		if (!info)
			return E_POINTER;
		wcsncpy(info->achName, graphName.c_str(), 127);
		info->achName[127] = 0;
		info->pGraph = graph;
		if (graph)
			graph->AddRef();
		return S_OK;
	}
	HRESULT JoinFilterGraph(IFilterGraph *g, const wchar_t *name) override
	{
		graph = g;
		graphName = name ? name : L"";
		return S_OK;
	}
	HRESULT QueryVendorInfo(wchar_t **) override { return E_NOTIMPL; }

	HRESULT CreateOutputPin(AM_MEDIA_TYPE *mt, wchar_t *pinName, IPin **pin) override
	{
		if (!mt || !pinName || !pin)
			return E_POINTER;
		*pin = nullptr;
		if (state != State_Stopped)
			return VFW_E_NOT_STOPPED;
		for (auto &p : outputs)
			if (p->pinName() == pinName)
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
			if (p->pinName() == pinName)
				return p->setType(*mt) ? S_OK : VFW_E_ALREADY_CONNECTED;
		return VFW_E_NOT_FOUND;
	}
	/* Pins share the filter's count, so none is taken away while it lives. */
	HRESULT DeleteOutputPin(wchar_t *) override { return E_NOTIMPL; }

	FILTER_STATE currentState() const { return state; }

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

	FILTER_STATE state = State_Stopped;
	IFilterGraph *graph = nullptr; /* the graph holds us, not we it */
	std::wstring graphName;
	DemuxInputPin input;
	std::vector<std::unique_ptr<DemuxOutputPin>> outputs;
	/* readerLock guards `reader`: Run and Stop swap it, Receive reads it. */
	std::mutex readerLock;
	std::shared_ptr<CgTsReader> reader;
	std::thread thread;

	friend class PinList;
};

ULONG DemuxPin::AddRef()
{
	return owner.AddRef();
}

ULONG DemuxPin::Release()
{
	return owner.Release();
}

HRESULT DemuxPin::QueryPinInfo(PIN_INFO *info)
{
	if (!info)
		return E_POINTER;
	info->pFilter = &owner;
	owner.AddRef();
	info->dir = dir;
	wcsncpy(info->achName, name.c_str(), 127);
	info->achName[127] = 0;
	return S_OK;
}

HRESULT DemuxInputPin::Receive(IMediaSample *sample)
{
	BYTE *data = nullptr;
	if (!sample || FAILED(sample->GetPointer(&data)) || !data)
		return E_POINTER;
	const LONG length = sample->GetActualDataLength();
	if (owner.currentState() == State_Stopped)
		return VFW_E_NOT_COMMITTED;
	return length > 0 ? owner.take(data, (size_t)length) : S_OK;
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
	if (owner.currentState() != State_Stopped)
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

class PinList final : public CgObject<IEnumPins>
{
      public:
	PinList(Demuxer &owner, size_t position) : position(position)
	{
		this->owner.share(&owner);
		pins.push_back(&owner.input);
		std::lock_guard guard(owner.mapLock);
		for (auto &p : owner.outputs)
			pins.push_back(p.get());
	}
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IEnumPins>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IEnumPins>(riid, IID_IEnumPins, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT Next(ULONG count, IPin **out, ULONG *fetched) override
	{
		ULONG n = 0;
		while (out && n < count && position < pins.size()) {
			pins[position]->AddRef();
			out[n++] = pins[position++];
		}
		if (fetched)
			*fetched = n;
		return n == count ? S_OK : S_FALSE;
	}
	HRESULT Skip(ULONG count) override
	{
		position += count;
		return position <= pins.size() ? S_OK : S_FALSE;
	}
	HRESULT Reset() override
	{
		position = 0;
		return S_OK;
	}
	HRESULT Clone(IEnumPins **out) override
	{
		if (!out)
			return E_POINTER;
		*out = new PinList(*static_cast<Demuxer *>(owner.get()), position);
		return S_OK;
	}

      private:
	CgPtr<IBaseFilter> owner;
	std::vector<IPin *> pins; /* alive while the owner is */
	size_t position;
};

HRESULT Demuxer::EnumPins(IEnumPins **out)
{
	if (!out)
		return E_POINTER;
	*out = new PinList(*this, 0);
	return S_OK;
}

} // namespace

HRESULT CgCreateDemultiplexer(REFIID riid, void **object)
{
	CgPtr<Demuxer> demuxer(new Demuxer);
	return demuxer->QueryInterface(riid, object);
}
