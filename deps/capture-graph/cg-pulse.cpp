/* Sound sources of PulseAudio (monitors left out) as audio capture
 * filters, and the audio renderer classes as one playback filter on the
 * default sink. The client never starts a server of its own.
 *
 * Threads: the caller's (listing, binding, graph building, Run, Stop) and
 * the filter's PulseAudio main-loop thread, which reads the record stream
 * and hands each block downstream. The main loop's lock guards the stream;
 * Run and Stop take it. */

#include "cg-source-pin.hpp"
#include "cg-text.hpp"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One set of channel and rate limits serves the capture filter's applyFormat, the range capAt
// reports and the renderer's QueryAccept; changing them here moves all three.
constexpr int minChannels = 1, maxChannels = 8;
constexpr int minRate = 8000, maxRate = 192000;

/* A connected context on a main loop of its own. */
struct PulseLink {
	pa_threaded_mainloop *loop = nullptr;
	pa_context *context = nullptr;

	// Stopping the loop thread first means no callback can run while the context is taken down, so
	// no lock is needed here. The loop is freed last because the context was built on its API. The
	// null checks let connect drop a half-built link after a failed step.
	~PulseLink()
	{
		if (loop)
			pa_threaded_mainloop_stop(loop);
		if (context) {
			pa_context_disconnect(context);
			pa_context_unref(context);
		}
		if (loop)
			pa_threaded_mainloop_free(loop);
	}

	static void stateChanged(pa_context *, void *param)
	{
		pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(param), 0);
	}

	static std::unique_ptr<PulseLink> connect()
	{
		auto link = std::make_unique<PulseLink>();
		link->loop = pa_threaded_mainloop_new();
		if (!link->loop)
			return nullptr;
		link->context =
		    pa_context_new(pa_threaded_mainloop_get_api(link->loop), "vek capture");
		if (!link->context)
			return nullptr;
		pa_context_set_state_callback(link->context, stateChanged, link->loop);
		if (pa_context_connect(link->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
			return nullptr;
		// The lock is taken before the thread starts, and the wait gives it up only while
		// sleeping, so a state change cannot slip in between the check below and the wait.
		pa_threaded_mainloop_lock(link->loop);
		if (pa_threaded_mainloop_start(link->loop) < 0) {
			pa_threaded_mainloop_unlock(link->loop);
			return nullptr;
		}
		pa_context_state_t state;
		// Ends at READY, or at a failed or terminated state, which PA_CONTEXT_IS_GOOD rejects.
		// Wakes for the states in between only lead to another check.
		while ((state = pa_context_get_state(link->context)) != PA_CONTEXT_READY &&
		       PA_CONTEXT_IS_GOOD(state))
			pa_threaded_mainloop_wait(link->loop);
		pa_threaded_mainloop_unlock(link->loop);
		return state == PA_CONTEXT_READY ? std::move(link) : nullptr;
	}
};

/* Wakes the main loop's waiter on a stream state change. */
void streamStateChanged(pa_stream *, void *param)
{
	pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(param), 0);
}

struct SourceInfo {
	std::string name;
	std::wstring description;
	/* the sound card's place in sysfs, which pairs it with a video device */
	std::wstring sysfsPath;
	// False makes provideSources leave the path out of the device's values instead of offering an
	// empty one.
	bool hasSysfsPath = false;
	uint32_t rate = 48000;
	uint8_t channels = 2;
};

// Sits on the stack of listSources while sourceListed fills it from the loop thread, so
// listSources must not return before the operation has ended.
struct SourceQuery {
	pa_threaded_mainloop *loop;
	std::vector<SourceInfo> sources;
};

void sourceListed(pa_context *, const pa_source_info *info, int eol, void *param)
{
	auto *q = static_cast<SourceQuery *>(param);
	// A nonzero eol is the end of the list or, when negative, an error. Neither carries an entry,
	// and both must wake the waiter.
	if (eol) {
		pa_threaded_mainloop_signal(q->loop, 0);
		return;
	}
	if (!info || info->monitor_of_sink != PA_INVALID_INDEX || !info->name)
		return;
	// The server's record and its strings last only for this call, so everything kept is copied.
	SourceInfo source;
	source.name = info->name;
	source.description = CgWiden(info->description ? info->description : info->name, 512);
	if (const char *sysfs =
		info->proplist ? pa_proplist_gets(info->proplist, "sysfs.path") : nullptr) {
		source.sysfsPath = CgWiden(sysfs, 512);
		source.hasSysfsPath = true;
	}
	source.rate = info->sample_spec.rate;
	source.channels = info->sample_spec.channels;
	q->sources.push_back(std::move(source));
}

std::vector<SourceInfo> listSources(PulseLink &link)
{
	SourceQuery query{link.loop, {}};
	pa_threaded_mainloop_lock(link.loop);
	pa_operation *op = pa_context_get_source_info_list(link.context, sourceListed, &query);
	// A signal may also come from a change of the context's state, so the operation's own state
	// decides when to leave. A lost connection cancels the operation, and whatever was gathered by
	// then is returned; a null operation gives an empty list.
	while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
		pa_threaded_mainloop_wait(link.loop);
	if (op)
		pa_operation_unref(op);
	pa_threaded_mainloop_unlock(link.loop);
	return query.sources;
}

// Builds a type the caller owns and frees with CgDeleteMediaType, or returns null when memory runs
// out. A width of 32 bits stands for float samples, other widths for integer PCM.
AM_MEDIA_TYPE *waveType(int rate, int channels, int bits)
{
	auto *mt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
	auto *wfex = static_cast<WAVEFORMATEX *>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
	// CoTaskMemFree ignores null, so both blocks are freed without asking which allocation failed.
	if (!mt || !wfex) {
		CoTaskMemFree(mt);
		CoTaskMemFree(wfex);
		return nullptr;
	}
	memset(mt, 0, sizeof(*mt));
	memset(wfex, 0, sizeof(*wfex));
	wfex->wFormatTag = bits == 32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
	wfex->nChannels = (WORD)channels;
	wfex->nSamplesPerSec = (DWORD)rate;
	wfex->wBitsPerSample = (WORD)bits;
	// Bytes in one frame: 16 bits and 2 channels give 16 * 2 / 8 = 4, which at 48000 Hz makes
	// 192000 bytes a second below.
	wfex->nBlockAlign = (WORD)(bits * channels / 8);
	wfex->nAvgBytesPerSec = wfex->nBlockAlign * wfex->nSamplesPerSec;
	mt->majortype = MEDIATYPE_Audio;
	mt->subtype = MEDIASUBTYPE_PCM;
	mt->formattype = FORMAT_WaveFormatEx;
	mt->bFixedSizeSamples = 1;
	mt->lSampleSize = wfex->nBlockAlign;
	mt->cbFormat = sizeof(WAVEFORMATEX);
	mt->pbFormat = reinterpret_cast<BYTE *>(wfex);
	return mt;
}

/* A block of sound, copied out of the stream. */
class BlockSample : public CgObject<CgSourceSample>
{
      public:
	// The stream's own memory is valid only until pa_stream_drop, while a receiver may hold the
	// sample longer.
	std::vector<BYTE> data;

	HRESULT GetPointer(BYTE **buffer) override
	{
		if (!buffer)
			return E_POINTER;
		*buffer = data.data();
		return S_OK;
	}
	LONG GetSize() override { return (LONG)data.size(); }
};

class PulseFilter;

// Keeps no format of its own: it forwards to the filter's `current`, the same type startStream
// opens the stream with and readable measures blocks by.
class PulsePin : public CgSourcePin
{
      public:
	explicit PulsePin(PulseFilter &owner);
	bool stopped() override;
	HRESULT applyFormat(const AM_MEDIA_TYPE &mt) override;
	const AM_MEDIA_TYPE *currentType() override;
	int capCount() override { return 1; }
	int capSize() override { return sizeof(AUDIO_STREAM_CONFIG_CAPS); }
	HRESULT capAt(int index, AM_MEDIA_TYPE **mt, BYTE *caps) override;

      private:
	PulseFilter &owner;
};

// Owns one server connection, the source's description and the chosen format. Run on the base
// class calls startStream once the pin has a peer; from then on the loop thread calls readable,
// which wraps each block in a sample and pushes it to the peer until stopStream takes the stream
// away.
class PulseFilter : public CgObject<CgSourceFilter>
{
      public:
	PulseFilter(std::unique_ptr<PulseLink> link, SourceInfo source)
	    : link(std::move(link)), source(std::move(source)), pin(*this)
	{
		// The parameter named source has already been moved from, so the member must be read
		// through `this`. Should the allocation fail, `current` stays null and the pin refuses to
		// connect.
		current = waveType((int)this->source.rate, this->source.channels, 16);
	}
	~PulseFilter() override
	{
		// The stream goes first because readable uses both this object and `current`; the link is
		// a member and outlives this body.
		stopStream();
		CgDeleteMediaType(current);
	}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IBaseFilter>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IBaseFilter>(riid, IID_IBaseFilter, this, object) ||
		    CgOffer<IBaseFilter>(riid, IID_IPersist, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT applyFormat(const AM_MEDIA_TYPE &mt)
	{
		// Fields up to the bit depth are enough, so a format block that ends before cbSize is
		// accepted. Nothing beyond them is read.
		if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
		    mt.cbFormat < offsetof(WAVEFORMATEX, cbSize))
			return VFW_E_TYPE_NOT_ACCEPTED;
		const auto *wfex = reinterpret_cast<const WAVEFORMATEX *>(mt.pbFormat);
		const int bits = wfex->wBitsPerSample;
		if (wfex->nChannels < minChannels || wfex->nChannels > maxChannels ||
		    wfex->nSamplesPerSec < (DWORD)minRate ||
		    wfex->nSamplesPerSec > (DWORD)maxRate || (bits != 16 && bits != 32))
			return VFW_E_TYPE_NOT_ACCEPTED;
		// A fresh type is built from the three checked values instead of copying the caller's, so
		// its block size and byte rate agree with them. The old one is replaced only on success; a
		// refused format leaves it in force.
		AM_MEDIA_TYPE *type = waveType((int)wfex->nSamplesPerSec, wfex->nChannels, bits);
		if (!type)
			return E_OUTOFMEMORY;
		CgDeleteMediaType(current);
		current = type;
		return S_OK;
	}

	std::unique_ptr<PulseLink> link;
	const SourceInfo source;
	PulsePin pin;
	AM_MEDIA_TYPE *current = nullptr;

      private:
	CgSourcePin &outputPin() override { return pin; }
	HRESULT startStream(REFERENCE_TIME start) override;
	void stopStream() override;
	static void readable(pa_stream *stream, size_t bytes, void *param);
	pa_stream *stream = nullptr; /* guarded by the main loop's lock */
	// Start time given to Run; sample times are counted from it.
	REFERENCE_TIME streamStart = 0;
	// Cleared for each new stream so that its first sample carries the media type and later ones
	// do not.
	bool typeSent = false;
};

PulsePin::PulsePin(PulseFilter &owner) : CgSourcePin(owner, L"Capture"), owner(owner) {}

bool PulsePin::stopped()
{
	return owner.stopped();
}

HRESULT PulsePin::applyFormat(const AM_MEDIA_TYPE &mt)
{
	return owner.applyFormat(mt);
}

const AM_MEDIA_TYPE *PulsePin::currentType()
{
	return owner.current;
}

// The index goes unused because capCount reports a single entry. The caller owns the returned
// type.
HRESULT PulsePin::capAt(int, AM_MEDIA_TYPE **mt, BYTE *caps)
{
	/* the source's own format; the server converts to any other */
	*mt = waveType((int)owner.source.rate, owner.source.channels, 16);
	if (!*mt)
		return E_OUTOFMEMORY;
	AUDIO_STREAM_CONFIG_CAPS ascc{};
	ascc.guid = MEDIATYPE_Audio;
	ascc.MinimumChannels = minChannels;
	ascc.MaximumChannels = maxChannels;
	ascc.ChannelsGranularity = 1;
	ascc.MinimumBitsPerSample = 16;
	ascc.MaximumBitsPerSample = 16;
	ascc.BitsPerSampleGranularity = 16;
	ascc.MinimumSampleFrequency = minRate;
	ascc.MaximumSampleFrequency = maxRate;
	ascc.SampleFrequencyGranularity = 1;
	memcpy(caps, &ascc, sizeof(ascc));
	return S_OK;
}

// Needs a non-null `current`, which holds because Run comes here only with a connected pin, and
// Connect refuses a pin without a type. Waits until the server has accepted or rejected the
// stream.
HRESULT PulseFilter::startStream(REFERENCE_TIME start)
{
	const auto *wfex = reinterpret_cast<const WAVEFORMATEX *>(current->pbFormat);
	pa_sample_spec spec;
	spec.format = wfex->wBitsPerSample == 32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
	spec.rate = wfex->nSamplesPerSec;
	spec.channels = (uint8_t)wfex->nChannels;
	pa_buffer_attr attr;
	attr.maxlength = (uint32_t)-1;
	// Asks for blocks of 10 ms: 16-bit stereo at 48000 Hz gives 1920 bytes. The value -1 leaves a
	// field to the server, and those on the next line matter to playback only.
	attr.fragsize = (uint32_t)pa_usec_to_bytes(10000, &spec);
	attr.tlength = attr.prebuf = attr.minreq = (uint32_t)-1;

	pa_threaded_mainloop_lock(link->loop);
	stream = pa_stream_new(link->context, "vek capture", &spec, nullptr);
	if (!stream) {
		pa_threaded_mainloop_unlock(link->loop);
		return E_FAIL;
	}
	// Set before the callbacks are installed, since the loop thread may deliver a first block
	// while this thread is still waiting below.
	streamStart = start;
	typeSent = false;
	pa_stream_set_state_callback(stream, streamStateChanged, link->loop);
	pa_stream_set_read_callback(stream, readable, this);
	const auto flags =
	    (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
				PA_STREAM_INTERPOLATE_TIMING);
	// Starting from FAILED lets the single check after the unlock cover a refused connect call as
	// well as a stream that went bad while waiting.
	pa_stream_state_t state = PA_STREAM_FAILED;
	if (pa_stream_connect_record(stream, source.name.c_str(), &attr, flags) == 0) {
		while ((state = pa_stream_get_state(stream)) != PA_STREAM_READY &&
		       PA_STREAM_IS_GOOD(state))
			pa_threaded_mainloop_wait(link->loop);
	}
	pa_threaded_mainloop_unlock(link->loop);
	if (state != PA_STREAM_READY) {
		stopStream();
		return E_FAIL;
	}
	return S_OK;
}

void PulseFilter::stopStream()
{
	if (!link)
		return;
	pa_threaded_mainloop_lock(link->loop);
	if (stream) {
		// The callbacks point at this filter and its loop, so they are removed before the stream
		// is let go. With the lock held no callback is in progress, and none reaches the filter
		// after it is released. A repeated call finds a null stream and does nothing.
		pa_stream_set_read_callback(stream, nullptr, nullptr);
		pa_stream_set_state_callback(stream, nullptr, nullptr);
		pa_stream_disconnect(stream);
		pa_stream_unref(stream);
		stream = nullptr;
	}
	pa_threaded_mainloop_unlock(link->loop);
}

void PulseFilter::readable(pa_stream *stream, size_t, void *param)
{
	auto *self = static_cast<PulseFilter *>(param);
	const auto *wfex = reinterpret_cast<const WAVEFORMATEX *>(self->current->pbFormat);
	const void *data = nullptr;
	size_t bytes = 0;
	// A size of zero means the buffer is empty and there is nothing to drop. Null data with a size
	// is a gap in the recording: no sample is made, but it must still be dropped or the loop would
	// not move on.
	while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
		if (data && self->pin.peerInput) {
			CgPtr<BlockSample> sample(new BlockSample);
			const auto *from = static_cast<const BYTE *>(data);
			sample->data.assign(from, from + bytes);
			sample->length = (LONG)bytes;
			/* the block's first frame was heard the stream's latency ago */
			pa_usec_t latency = 0;
			int negative = 0;
			// The latency cannot be had until timing data has arrived. It then counts as zero, as
			// does a negative one, and the block is stamped with the present time.
			if (pa_stream_get_latency(stream, &latency, &negative) != 0 || negative)
				latency = 0;
			// Times are in units of 100 ns, the latency in microseconds, hence the factor 10. A
			// block of 1920 bytes with 4-byte frames holds 480 frames, and 480 * 10000000 / 48000
			// = 100000 units, or 10 ms.
			const REFERENCE_TIME frames = (REFERENCE_TIME)(bytes / wfex->nBlockAlign);
			sample->start =
			    CgClockNow() - (REFERENCE_TIME)latency * 10 - self->streamStart;
			sample->stop = sample->start + frames * 10000000 / wfex->nSamplesPerSec;
			if (!self->typeSent) {
				sample->type = CgCopyMediaType(*self->current);
				self->typeSent = true;
			}
			// Runs on the loop thread with its lock held, so a Stop from another thread waits for
			// this delivery to finish. A slow receiver holds up the reading of further blocks.
			self->pin.peerInput->Receive(sample.get());
		}
		pa_stream_drop(stream);
	}
}

// Each bound filter opens a connection of its own and copies the SourceInfo, which stays with the
// moniker.
HRESULT bindSource(void *param, IBaseFilter **out)
{
	std::unique_ptr<PulseLink> link = PulseLink::connect();
	if (!link)
		return E_FAIL;
	*out = new PulseFilter(std::move(link), *static_cast<SourceInfo *>(param));
	return S_OK;
}

void freeSource(void *param)
{
	delete static_cast<SourceInfo *>(param);
}

void provideSources(void *, CgAddMoniker add, void *list)
{
	std::unique_ptr<PulseLink> link = PulseLink::connect();
	if (!link)
		return;
	for (SourceInfo &source : listSources(*link)) {
		const CgDeviceValue values[2] = {{L"FriendlyName", source.description.c_str(), 0},
						 {L"sysfs.path", source.sysfsPath.c_str(), 0}};
		// The moniker gets its own SourceInfo, paired with freeSource to delete it, because
		// `source` goes away with the list.
		add(list, CgCreateDeviceMoniker(values, source.hasSysfsPath ? 2 : 1, bindSource,
						new SourceInfo(source), freeSource));
	}
}

/* Sound sources are audio capture devices of every process that loads us. */
const DWORD sourceProvider =
    CgAddDeviceProvider(CLSID_AudioInputDeviceCategory, provideSources, nullptr);

/* Plays what its input pin receives on the default sink while running. Its
 * pin is called on the upstream streaming thread; the playback stream is
 * guarded by the renderer's own main-loop lock. */
class PulseRenderer;

class RendererPin final : public CgPushInputPin
{
      public:
	explicit RendererPin(PulseRenderer &owner);
	~RendererPin() override { CgDeleteMediaType(type); }

	ULONG AddRef() override;
	ULONG Release() override;

	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
	/* 16-bit or float PCM the sound server takes. */
	HRESULT QueryAccept(const AM_MEDIA_TYPE *mt) override
	{
		if (!mt || mt->majortype != MEDIATYPE_Audio ||
		    mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat ||
		    mt->cbFormat < offsetof(WAVEFORMATEX, cbSize))
			return S_FALSE;
		const auto *wfex = reinterpret_cast<const WAVEFORMATEX *>(mt->pbFormat);
		const bool pcm16 =
		    wfex->wFormatTag == WAVE_FORMAT_PCM && wfex->wBitsPerSample == 16;
		const bool pcmFloat =
		    wfex->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && wfex->wBitsPerSample == 32;
		if ((!pcm16 && !pcmFloat) || wfex->nChannels < minChannels ||
		    wfex->nChannels > maxChannels || wfex->nSamplesPerSec < (DWORD)minRate ||
		    wfex->nSamplesPerSec > (DWORD)maxRate)
			return S_FALSE;
		return S_OK;
	}
	/* It lists no types of its own. */
	HRESULT EnumMediaTypes(IEnumMediaTypes **) override { return E_NOTIMPL; }
	ULONG typeCount() override { return 0; }
	AM_MEDIA_TYPE *typeAt(ULONG) override { return nullptr; }

	HRESULT Receive(IMediaSample *sample) override;
	HRESULT ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) override
	{
		LONG done = 0;
		for (; samples && done < count; done++)
			Receive(samples[done]);
		if (processed)
			*processed = done;
		return S_OK;
	}
	HRESULT ReceiveCanBlock() override { return S_FALSE; }

	/* Set by ReceiveConnection while stopped; read by Run. */
	AM_MEDIA_TYPE *type = nullptr;

      protected:
	const wchar_t *pinName() override { return L"Audio Input pin (rendered)"; }
	// The connector keeps its type, so a copy is stored for startStream to read later. Copying
	// before deleting leaves the earlier type in place if memory runs out.
	HRESULT connecting(const AM_MEDIA_TYPE &mt) override
	{
		AM_MEDIA_TYPE *copy = CgCopyMediaType(mt);
		if (!copy)
			return E_OUTOFMEMORY;
		CgDeleteMediaType(type);
		type = copy;
		return S_OK;
	}

      private:
	PulseRenderer &owner;
};

class PulseRenderer final : public CgObject<CgFilterBase>
{
      public:
	explicit PulseRenderer(std::unique_ptr<PulseLink> link) : link(std::move(link)), pin(*this)
	{
	}
	// Must run before the members go, as the stream belongs to the link's context.
	~PulseRenderer() override { Stop(); }

	HRESULT Stop() override
	{
		pa_threaded_mainloop_lock(link->loop);
		if (stream) {
			pa_stream_set_state_callback(stream, nullptr, nullptr);
			pa_stream_disconnect(stream);
			pa_stream_unref(stream);
			stream = nullptr;
		}
		pa_threaded_mainloop_unlock(link->loop);
		state = State_Stopped;
		return S_OK;
	}
	HRESULT Run(REFERENCE_TIME) override
	{
		if (state == State_Running)
			return S_OK;
		// Without a type no connection has been accepted yet; the renderer then enters the running
		// state with no stream.
		if (pin.type && !startStream())
			return E_FAIL;
		state = State_Running;
		return S_OK;
	}
	const wchar_t *FilterName() const override { return L"Audio Renderer"; }

	/* The upstream streaming thread. */
	void play(const BYTE *data, size_t size)
	{
		// The lock keeps Stop from releasing the stream during the write. When a PulseFilter feeds
		// this pin directly, that filter's own loop lock is already held here, so the order is
		// source first, renderer second.
		pa_threaded_mainloop_lock(link->loop);
		// Sound arriving while there is no ready stream is dropped. With no free callback given,
		// the write copies the data, so the sample's buffer may be reused at once.
		if (stream && pa_stream_get_state(stream) == PA_STREAM_READY)
			pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE);
		pa_threaded_mainloop_unlock(link->loop);
	}

      private:
	bool startStream()
	{
		const auto *wfex = reinterpret_cast<const WAVEFORMATEX *>(pin.type->pbFormat);
		pa_sample_spec spec;
		spec.format = wfex->wBitsPerSample == 32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
		spec.rate = wfex->nSamplesPerSec;
		spec.channels = (uint8_t)wfex->nChannels;
		pa_threaded_mainloop_lock(link->loop);
		stream = pa_stream_new(link->context, "vek playback", &spec, nullptr);
		pa_stream_state_t streamState = PA_STREAM_FAILED;
		if (stream) {
			pa_stream_set_state_callback(stream, streamStateChanged, link->loop);
			// The null device name selects the default sink, and the null buffer attributes leave
			// the sizes to the server.
			if (pa_stream_connect_playback(stream, nullptr, nullptr,
						       PA_STREAM_ADJUST_LATENCY, nullptr,
						       nullptr) == 0) {
				while ((streamState = pa_stream_get_state(stream)) !=
					   PA_STREAM_READY &&
				       PA_STREAM_IS_GOOD(streamState))
					pa_threaded_mainloop_wait(link->loop);
			}
		}
		pa_threaded_mainloop_unlock(link->loop);
		// The state is still FAILED if the stream could not be created or connected, so this
		// covers each failure. Stop takes the lock itself and clears whatever was created.
		if (streamState != PA_STREAM_READY) {
			Stop();
			return false;
		}
		return true;
	}

	std::vector<CgPinBase *> pinList() override { return {&pin}; }

	std::unique_ptr<PulseLink> link;
	RendererPin pin;
	pa_stream *stream = nullptr; /* guarded by the main loop's lock */
};

RendererPin::RendererPin(PulseRenderer &owner) : CgPushInputPin(owner, nullptr), owner(owner) {}

/* The pin lives inside the renderer and shares its count. */
ULONG RendererPin::AddRef()
{
	return owner.AddRef();
}

ULONG RendererPin::Release()
{
	return owner.Release();
}

HRESULT RendererPin::Receive(IMediaSample *sample)
{
	BYTE *data = nullptr;
	// A null or empty sample, or one without a buffer, is skipped and still answered with S_OK, so
	// the upstream pin carries on.
	const LONG length = sample ? sample->GetActualDataLength() : 0;
	if (length > 0 && SUCCEEDED(sample->GetPointer(&data)) && data)
		owner.play(data, (size_t)length);
	return S_OK;
}

} // namespace

HRESULT CgCreatePulseRenderer(REFIID riid, void **object)
{
	std::unique_ptr<PulseLink> link = PulseLink::connect();
	if (!link)
		return E_FAIL;
	CgPtr<PulseRenderer> renderer(new PulseRenderer(std::move(link)));
	return renderer->QueryInterface(riid, object);
}
