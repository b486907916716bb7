/*
 * Moves frames through two linked filters in plain nested calls. A sample received on "YUV In"
 * reaches CardDevice::onSample, which passes it to the pin connected to "Virtual Video Out"; on
 * the encoder's input, CardEncoder::onSample compresses it, queues the packets and sends the due
 * ones out of "H.264 Out". The pins have to be connected first, since Connect finds the peer's
 * input and sets up the allocator. Both filters must then be running: Receive refuses samples
 * otherwise, and leaving the stopped state commits the allocators.
 */
#pragma once
/* A capture card with a hardware H.264 encoder, as its driver presents it:
 * a device filter ("YUV In", optionally "Analog Video In", "Virtual Video
 * Out") joined by a medium to an encoder filter ("Virtual Video In", an H.264
 * output), and a crossbar joined to the device's analog input. Frames
 * received on "YUV In" pass on to the encoder, which encodes them with
 * libx264 and, like the card, holds back `delay` packets before delivering
 * on the same thread. */

#include "test-devices.hpp"

#include <dshow-formats.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <deque>
#include <string>
#include <vector>

namespace dshow_test
{

/* Analog video between a crossbar and a card: never carries samples. */
const GUID CardAnalogVideoType = {
    0x0482DDE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
// Carried by both the crossbar's output and the device's "Analog Video In"; the equal GUID is what
// marks the two pins as belonging together.
const GUID CardCrossbarMedium = {
    0x6B3F2A10, 0x51C4, 0x4E3B, {0x9A, 0x11, 0x20, 0x4C, 0x7E, 0x55, 0x01, 0x01}};
// The same kind of link between "Virtual Video Out" and "Virtual Video In".
const GUID CardEncoderMedium = {
    0x6B3F2A10, 0x51C4, 0x4E3B, {0x9A, 0x11, 0x20, 0x4C, 0x7E, 0x55, 0x01, 0x02}};
// The only property set CardDevice::Set accepts, with property 0.
const GUID CardEncoderSettingsSet = {
    0x1BD55918, 0xBAF5, 0x4781, {0x8D, 0x76, 0xE0, 0xA0, 0xA5, 0xE1, 0xD2, 0xB8}};

class CardFilter;

/* A pin owned by its filter. An input pin hands samples to the filter; an
 * output pin delivers through the allocator it negotiated. */
class CardPin final : public CgObject<IPin, IMemInputPin, IKsPin>
{
      public:
	std::wstring name;
	PIN_DIRECTION dir = PINDIR_INPUT;
	// The one type the pin has: it is proposed in Connect, compared in ReceiveConnection, and
	// reported as the connection's type. The pin owns this copy.
	AM_MEDIA_TYPE offered{};
	// Left empty, the pin denies IKsPin.
	std::vector<KSPIN_MEDIUM> mediums;
	CardFilter *filter = nullptr; /* the owner */
	// Two connected card pins hold references on each other, so each end has to be disconnected
	// before both can go away.
	CgPtr<IPin> peer;
	CgPtr<IMemInputPin> peerInput;
	// Set only on an output pin with a bufferSize; CardFilter commits and decommits it as the
	// state changes.
	CgPtr<IMemAllocator> allocator;
	// Bytes per buffer for a pin that creates its own samples. At 0 the pin gets no allocator,
	// deliver returns false, and the filter can only forward samples it received.
	LONG bufferSize = 0;

	~CardPin() override { DShow::MediaTypeFree(offered); }

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IPin>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IPin>(riid, IID_IPin, this, object) ||
		    (dir == PINDIR_INPUT &&
		     CgOffer<IMemInputPin>(riid, IID_IMemInputPin, this, object)) ||
		    (!mediums.empty() && CgOffer<IKsPin>(riid, IID_IKsPin, this, object)))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}

	// The connection is made from the output side, and the type passed in is ignored in favour of
	// `offered`. The members are set last, so a failed attempt leaves this pin unconnected.
	HRESULT Connect(IPin *receive, const AM_MEDIA_TYPE *) override
	{
		if (dir != PINDIR_OUTPUT)
			return E_UNEXPECTED;
		if (peer)
			return VFW_E_ALREADY_CONNECTED;
		HRESULT hr = receive->ReceiveConnection(this, &offered);
		if (FAILED(hr))
			return hr;
		CgPtr<IMemInputPin> input;
		// The result is not needed: `input` stays null when the receiver has no IMemInputPin, and
		// the connection then stands without a sample path.
		receive->QueryInterface(IID_IMemInputPin, (void **)input.out());
		/* a pin that sends its own buffers gets an allocator */
		if (input && bufferSize > 0) {
			// The receiver's allocator is preferred. Card pins have none to give, so between two
			// of them the standard memory allocator is created, and hr then holds the result of
			// that.
			if (FAILED(input->GetAllocator(allocator.out())))
				hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr,
						      CLSCTX_INPROC_SERVER, IID_IMemAllocator,
						      (void **)allocator.out());
			// Two buffers of bufferSize bytes, alignment 1, no prefix.
			ALLOCATOR_PROPERTIES request{2, bufferSize, 1, 0}, actual{};
			if (SUCCEEDED(hr))
				hr = allocator->SetProperties(&request, &actual);
			if (FAILED(hr)) {
				// The receiver already counts itself connected from ReceiveConnection, so it has
				// to be told to let go before the failure is returned.
				receive->Disconnect();
				allocator.reset();
				return hr;
			}
			// FALSE tells the receiver that the samples are not read-only.
			input->NotifyAllocator(allocator.get(), FALSE);
		}
		peer.share(receive);
		peerInput = std::move(input);
		return S_OK;
	}
	HRESULT ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt) override
	{
		if (dir != PINDIR_INPUT)
			return E_UNEXPECTED;
		if (peer)
			return VFW_E_ALREADY_CONNECTED;
		// Only major type and subtype are compared. A YV12 pin made for 640x480 therefore accepts
		// YV12 of another size; the encoder checks the data length per sample instead.
		if (!mt || mt->majortype != offered.majortype || mt->subtype != offered.subtype)
			return VFW_E_TYPE_NOT_ACCEPTED;
		peer.share(connector);
		return S_OK;
	}
	HRESULT Disconnect() override
	{
		// Ends this side only: the other pin is not called and needs its own Disconnect.
		if (!peer)
			return S_FALSE;
		peer.reset();
		peerInput.reset();
		allocator.reset();
		return S_OK;
	}
	HRESULT ConnectedTo(IPin **pin) override
	{
		*pin = nullptr;
		if (!peer)
			return VFW_E_NOT_CONNECTED;
		peer->AddRef();
		*pin = peer.get();
		return S_OK;
	}
	HRESULT ConnectionMediaType(AM_MEDIA_TYPE *mt) override
	{
		return peer ? DShow::MediaTypeCopy(mt, &offered) : VFW_E_NOT_CONNECTED;
	}
	HRESULT QueryPinInfo(PIN_INFO *info) override;
	HRESULT QueryDirection(PIN_DIRECTION *out) override
	{
		*out = dir;
		return S_OK;
	}
	HRESULT QueryId(wchar_t **) override { return E_NOTIMPL; }
	HRESULT QueryAccept(const AM_MEDIA_TYPE *) override { return S_FALSE; }
	HRESULT EnumMediaTypes(IEnumMediaTypes **out) override
	{
		*out = new OneTypeList(offered);
		return S_OK;
	}
	HRESULT QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
	HRESULT EndOfStream() override { return S_OK; }
	HRESULT BeginFlush() override { return S_OK; }
	HRESULT EndFlush() override { return S_OK; }
	HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

	HRESULT GetAllocator(IMemAllocator **out) override
	{
		*out = nullptr;
		// Sends the connecting output pin to its fallback of creating an allocator itself.
		return VFW_E_NO_ALLOCATOR;
	}
	HRESULT NotifyAllocator(IMemAllocator *, BOOL) override { return S_OK; }
	HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) override { return E_NOTIMPL; }
	HRESULT Receive(IMediaSample *sample) override;
	HRESULT ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) override
	{
		LONG done = 0;
		while (done < count && Receive(samples[done]) == S_OK)
			done++;
		*processed = done;
		return S_OK;
	}
	HRESULT ReceiveCanBlock() override { return S_FALSE; }

	HRESULT KsQueryMediums(KSMULTIPLE_ITEM **items) override
	{
		// No check for an empty list is needed, since QueryInterface gives out IKsPin only when
		// there are mediums.
		const size_t size = sizeof(KSMULTIPLE_ITEM) + mediums.size() * sizeof(KSPIN_MEDIUM);
		auto *block = static_cast<KSMULTIPLE_ITEM *>(CoTaskMemAlloc(size));
		block->Size = (ULONG)size;
		block->Count = (ULONG)mediums.size();
		memcpy(block + 1, mediums.data(), mediums.size() * sizeof(KSPIN_MEDIUM));
		*items = block;
		return S_OK;
	}

	/* Sends a copy of `size` bytes stamped (start, stop); false when no
	 * buffer can be had or the bytes do not fit. */
	bool deliver(const uint8_t *data, size_t size, REFERENCE_TIME start, REFERENCE_TIME stop)
	{
		if (!peerInput || !allocator)
			return false;
		IMediaSample *raw = nullptr;
		// Fails while the allocator is decommitted, so nothing goes out of a stopped filter. With
		// both buffers in use the call waits for one to come back.
		if (FAILED(allocator->GetBuffer(&raw, nullptr, nullptr, 0)) || !raw)
			return false;
		// Takes over the reference from GetBuffer, so every return below gives the buffer back to
		// the allocator.
		CgPtr<IMediaSample> sample(raw);
		BYTE *buffer = nullptr;
		if (FAILED(sample->GetPointer(&buffer)) || size > (size_t)sample->GetSize())
			return false;
		memcpy(buffer, data, size);
		// The buffer is usually larger than the packet, so the receiver needs this to know where
		// the data ends.
		sample->SetActualDataLength((LONG)size);
		sample->SetTime(&start, &stop);
		return peerInput->Receive(sample.get()) == S_OK;
	}

      private:
	class OneTypeList final : public CgObject<IEnumMediaTypes>
	{
	      public:
		// Holds its own copy of the type, so the list does not depend on the pin staying alive.
		explicit OneTypeList(const AM_MEDIA_TYPE &mt) { DShow::MediaTypeCopy(&type, &mt); }
		~OneTypeList() override { DShow::MediaTypeFree(type); }
		HRESULT QueryInterface(REFIID riid, void **object) override
		{
			if (CgOffer<IEnumMediaTypes>(riid, IID_IEnumMediaTypes, this, object) ||
			    CgOffer<IEnumMediaTypes>(riid, IID_IUnknown, this, object))
				return S_OK;
			return E_NOINTERFACE;
		}
		HRESULT Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override
		{
			ULONG n = 0;
			// The single type is given once until Reset: Next(1) returns it with S_OK, the
			// following Next(1) gives none and S_FALSE.
			if (count > 0 && !done) {
				types[n++] = TestPin::copyType(type);
				done = true;
			}
			if (fetched)
				*fetched = n;
			return n == count ? S_OK : S_FALSE;
		}
		HRESULT Skip(ULONG) override
		{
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
		AM_MEDIA_TYPE type{};
		bool done = false;
	};
};

/* A card filter: its output pins' allocators are committed while it runs. */
class CardFilter : public PinFilterOf<CardPin>
{
      public:
	FILTER_STATE state = State_Stopped;

	// The type is copied, so the caller may free or drop its own afterwards. The returned pointer
	// is not a reference; the filter owns the pin.
	CardPin *addPin(const wchar_t *pinName, PIN_DIRECTION dir, const AM_MEDIA_TYPE &type,
			const GUID *medium = nullptr)
	{
		pins.emplace_back(new CardPin);
		CardPin *pin = pins.back().get();
		pin->name = pinName;
		pin->dir = dir;
		pin->filter = this;
		DShow::MediaTypeCopy(&pin->offered, &type);
		if (medium)
			pin->mediums.push_back({*medium, 0, 0});
		return pin;
	}

	// Called by CardPin::Receive on the sender's thread while the filter runs. The sample is lent
	// for the call: to keep it longer, an override must add a reference or copy the data.
	virtual void onSample(CardPin *, IMediaSample *) {}
	/* Called once streaming has stopped. */
	virtual void onStopped() {}

	HRESULT Pause() override { return setState(State_Paused); }
	HRESULT Run(REFERENCE_TIME) override { return setState(State_Running); }
	HRESULT Stop() override { return setState(State_Stopped); }
	HRESULT GetState(DWORD, FILTER_STATE *out) override
	{
		*out = state;
		return S_OK;
	}

      private:
	// Allocators are committed on the way out of the stopped state and decommitted on the way in.
	// Going from paused to running touches neither, as the buffers are committed by then.
	HRESULT setState(FILTER_STATE next)
	{
		for (auto &pin : pins) {
			if (!pin->allocator)
				continue;
			if (next == State_Stopped)
				pin->allocator->Decommit();
			else if (state == State_Stopped)
				pin->allocator->Commit();
		}
		// Worked out before `state` is overwritten. A second Stop on a stopped filter therefore
		// does not call onStopped again.
		const bool stopping = next == State_Stopped && state != State_Stopped;
		state = next;
		if (stopping)
			onStopped();
		return S_OK;
	}
};

// Outside the class because AddRef on the owner needs CardFilter complete.
inline HRESULT CardPin::QueryPinInfo(PIN_INFO *info)
{
	info->pFilter = filter;
	if (filter)
		filter->AddRef();
	info->dir = dir;
	wcsncpy(info->achName, name.c_str(), 127);
	info->achName[127] = 0;
	return S_OK;
}

inline HRESULT CardPin::Receive(IMediaSample *sample)
{
	// Paused counts as not running here, so samples are refused then too, although the allocators
	// are already committed.
	if (!filter || filter->state != State_Running)
		return VFW_E_NOT_COMMITTED; /* a stopped filter takes no samples */
	// The sender gets S_OK whatever the override does with the sample.
	filter->onSample(this, sample);
	return S_OK;
}

/* A card filter with a property set: a derived card answers Set. */
class PropertyCard : public CardFilter, public IKsPropertySet
{
      public:
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (riid == IID_IKsPropertySet) {
			// The interface is the second base, so the pointer must be cast to that base for the
			// caller to get the right method table. Everything else is left to CardFilter.
			AddRef();
			*object = static_cast<IKsPropertySet *>(this);
			return S_OK;
		}
		return CardFilter::QueryInterface(riid, object);
	}
	// Both bases declare AddRef and Release. Sending them to CardFilter keeps one count for the
	// object, whichever interface a caller holds.
	ULONG AddRef() override { return CardFilter::AddRef(); }
	ULONG Release() override { return CardFilter::Release(); }
	HRESULT Get(REFGUID, DWORD, void *, DWORD, void *, DWORD, DWORD *) override
	{
		return E_PROP_SET_UNSUPPORTED;
	}
	HRESULT QuerySupported(REFGUID, DWORD, DWORD *) override { return E_PROP_SET_UNSUPPORTED; }
};

/* The card's device side: frames from "YUV In" go out of "Virtual Video Out"
 * unchanged. Its property set takes the encoder settings. */
class CardDevice final : public PropertyCard
{
      public:
	struct Command {
		uint32_t command, value1, value2;
	};
	// The accepted settings in order of arrival, for a test to compare.
	std::vector<Command> commands;
	// A command that Set is to fail with E_FAIL. At -1 none is refused, unless a command word is
	// 0xFFFFFFFF, which casts to the same value.
	int refusedCommand = -1;

	CardDevice(int cx, int cy, bool analogIn)
	{
		name = L"Card Device";
		// Each addPin copies the type, so this one can be freed at the end of the constructor.
		OwnedType yv12;
		DShow::BuildRawVideoMediaType(yv12.mt, DShow::FormatCode::YV12, cx, cy, 333333);
		if (analogIn) {
			AM_MEDIA_TYPE analog{};
			analog.majortype = CardAnalogVideoType;
			addPin(L"Analog Video In", PINDIR_INPUT, analog, &CardCrossbarMedium);
		}
		yuvIn = addPin(L"YUV In", PINDIR_INPUT, yv12.mt);
		// Has no bufferSize and so no allocator, as the samples it passes on come from upstream.
		virtualOut =
		    addPin(L"Virtual Video Out", PINDIR_OUTPUT, yv12.mt, &CardEncoderMedium);
	}

	HRESULT Set(REFGUID set, DWORD id, void *instance, DWORD instanceSize, void *data,
		    DWORD dataSize) override
	{
		// The 16 bytes must be given twice, alike as instance and as data; a caller that fills in
		// only one is turned away.
		if (set != CardEncoderSettingsSet || id != 0 || dataSize != 16 ||
		    instanceSize != 16 || memcmp(instance, data, 16) != 0)
			return E_PROP_SET_UNSUPPORTED;
		uint32_t words[4];
		memcpy(words, data, sizeof(words));
		if ((int)words[0] == refusedCommand)
			return E_FAIL;
		// The fourth word is dropped: 7, 100, 0, 5 is stored as 7, 100, 0. A refused command never
		// gets here and leaves no trace in the list.
		commands.push_back({words[0], words[1], words[2]});
		return S_OK;
	}

	void onSample(CardPin *pin, IMediaSample *sample) override
	{
		// The same sample object goes on without a copy, times included. Samples on the analog pin
		// are ignored, as are frames that arrive before the encoder is connected.
		if (pin == yuvIn && virtualOut->peerInput)
			virtualOut->peerInput->Receive(sample);
	}

	CardPin *yuvIn = nullptr;
	CardPin *virtualOut = nullptr;
};

/* The card's encoder: YV12 (Y, V, U) in, H.264 out. */
class CardEncoder final : public CardFilter
{
      public:
	// Packets kept back at any time; at 0 each is sent as soon as it is encoded.
	size_t delay = 0;

	CardEncoder(int cx, int cy) : cx(cx), cy(cy)
	{
		name = L"Card Encoder";
		OwnedType yv12;
		DShow::BuildRawVideoMediaType(yv12.mt, DShow::FormatCode::YV12, cx, cy, 333333);
		addPin(L"Virtual Video In", PINDIR_INPUT, yv12.mt, &CardEncoderMedium);
		AM_MEDIA_TYPE h264{};
		h264.majortype = MEDIATYPE_Video;
		h264.subtype = DShow::FormatCodeSubtype(DShow::FormatCode::H264);
		out = addPin(L"H.264 Out", PINDIR_OUTPUT, h264);
		// Twice a raw 4:2:0 frame: 921600 bytes for 640x480 against 460800. A nonzero value also
		// makes Connect set up the allocator that deliver needs.
		out->bufferSize = cx * cy * 3;

		av_log_set_level(AV_LOG_ERROR);
		openContext();
		frame = av_frame_alloc();
		packet = av_packet_alloc();
	}
	~CardEncoder() override
	{
		av_packet_free(&packet);
		av_frame_free(&frame);
		avcodec_free_context(&context);
	}

	// False when libx264 is missing or did not open; onSample then ignores what it receives.
	bool ready() const { return context != nullptr; }

	/* as a card does, each run starts a new stream with its parameter sets */
	void onStopped() override
	{
		// The context is replaced, not drained, so frames still inside it are discarded along with
		// the packets held back.
		avcodec_free_context(&context);
		openContext();
		held.clear();
		frames = 0;
	}

	void onSample(CardPin *, IMediaSample *sample) override
	{
		BYTE *data = nullptr;
		const size_t lumaSize = (size_t)cx * cy;
		// A frame takes one and a half bytes per pixel, so 640x480 needs at least 460800 bytes.
		// Shorter samples are skipped.
		if (!context || FAILED(sample->GetPointer(&data)) ||
		    (size_t)sample->GetActualDataLength() < lumaSize * 3 / 2)
			return;
		REFERENCE_TIME start = 0, stop = 0;
		sample->GetTime(&start, &stop);
		frame->format = AV_PIX_FMT_YUV420P;
		frame->width = cx;
		frame->height = cy;
		// The planes point straight into the sample, with no buffer reference attached. libavcodec
		// copies such a frame if it needs it after the call, and freeing the frame does not touch
		// the sample.
		frame->data[0] = data;
		// YV12 stores V ahead of U, while the encoder wants U in plane 1 and V in plane 2. For
		// 640x480, V starts at 307200 and U at 384000.
		frame->data[2] = data + lumaSize;
		frame->data[1] = data + lumaSize * 5 / 4;
		frame->linesize[0] = cx;
		frame->linesize[1] = frame->linesize[2] = cx / 2;
		// A plain frame count in units of the 1/30 time base. The sample's own times do not reach
		// the encoder; they travel beside the packet.
		frame->pts = frames++;
		if (avcodec_send_frame(context, frame) < 0)
			return;
		while (avcodec_receive_packet(context, packet) == 0) {
			// The bytes are copied because the packet is unreferenced right after. The times are
			// those of the sample just sent in, which fits as long as each frame yields its packet
			// at once.
			held.push_back(
			    {std::vector<uint8_t>(packet->data, packet->data + packet->size), start,
			     stop});
			av_packet_unref(packet);
		}
		// With a delay of 2, the first two frames send nothing and the third releases the first
		// packet, still stamped with the first frame's times.
		while (held.size() > delay) {
			out->deliver(held.front().bytes.data(), held.front().bytes.size(),
				     held.front().start, held.front().stop);
			held.pop_front();
		}
	}

      private:
	// Used by the constructor and again after each stop. It leaves `context` either open or null,
	// which is what ready and onSample test.
	void openContext()
	{
		const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
		context = codec ? avcodec_alloc_context3(codec) : nullptr;
		if (!context)
			return;
		context->width = cx;
		context->height = cy;
		context->pix_fmt = AV_PIX_FMT_YUV420P;
		context->time_base = {1, 30};
		context->gop_size = 30;
		// One thread together with "zerolatency" below keeps the encoder from buffering frames, so
		// the only delay is the one made by `held`.
		context->thread_count = 1;
		av_opt_set(context->priv_data, "preset", "ultrafast", 0);
		av_opt_set(context->priv_data, "tune", "zerolatency", 0);
		// Freeing also sets the pointer to null, so a failed open looks the same as a missing
		// encoder.
		if (avcodec_open2(context, codec, nullptr) < 0)
			avcodec_free_context(&context);
	}

	struct Held {
		std::vector<uint8_t> bytes;
		REFERENCE_TIME start, stop;
	};
	int cx, cy;
	CardPin *out = nullptr;
	AVCodecContext *context = nullptr;
	AVFrame *frame = nullptr;
	AVPacket *packet = nullptr;
	int64_t frames = 0;
	std::deque<Held> held;
};

/* The crossbar ahead of a card's analog input. */
inline CgPtr<CardFilter> cardCrossbar()
{
	// A plain CardFilter suffices: the analog link carries no samples, so its pin needs neither a
	// bufferSize nor an onSample.
	CgPtr<CardFilter> crossbar(new CardFilter);
	crossbar->name = L"Card Crossbar";
	AM_MEDIA_TYPE analog{};
	analog.majortype = CardAnalogVideoType;
	crossbar->addPin(L"Video Decoder Out", PINDIR_OUTPUT, analog, &CardCrossbarMedium);
	return crossbar;
}

} // namespace dshow_test
