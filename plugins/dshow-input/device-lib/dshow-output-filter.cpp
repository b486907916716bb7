/*
 * Pushes raw video frames from an owner's thread into a DirectShow graph. Connect offers the
 * current type to the peer and then agrees on an allocator through negotiate; Pause commits that
 * allocator, after which AcquireSample can take a buffer and SendSample deliver it, while Send
 * does both for plane data. The link and its buffers have one lock and the current type another,
 * and where both are held linkLock is taken first. SelectFormat on a live link rebuilds the
 * allocator, and the new type travels with the next sample.
 */
#include "dshow-output-filter.hpp"

#include <cstring>

namespace DShow
{

namespace
{

const wchar_t OutputPinId[] = L"Output Pin";

// The size is checked as well as the tag because callers cast pbFormat to VIDEOINFOHEADER right
// after a true result.
bool hasVideoInfo(const AM_MEDIA_TYPE &mt)
{
	return mt.formattype == FORMAT_VideoInfo && mt.pbFormat &&
	       mt.cbFormat >= sizeof(VIDEOINFOHEADER);
}

} // namespace

// The starting format is built twice, once for the offered list and once as the current type,
// since the destructor frees the two separately.
OutputPin::OutputPin(OutputFilter *filter, FormatCode code, int cx, int cy, REFERENCE_TIME interval)
    : CgObject(*filter, OutputPinId), code(code), interval(interval), cx(cx), cy(cy), filter(filter)
{
	AppendFormat(code, cx, cy, interval);
	BuildRawVideoMediaType(mediaType, code, cx, cy, interval);
}

OutputPin::~OutputPin()
{
	// The held sample is a buffer of this allocator, so it goes back before the pool is
	// decommitted and released.
	held.reset();
	if (allocator)
		allocator->Decommit();
	allocator.reset();
	connected.reset();
	MediaTypeFree(mediaType);
	for (auto &mt : offered)
		MediaTypeFree(mt);
}

// Takes formatLock itself, so a caller must not hold it already.
int OutputPin::currentBufferSize()
{
	std::lock_guard<std::mutex> lock(formatLock);
	const BITMAPINFOHEADER *bmi = MediaTypeBitmapHeader(mediaType);
	if (!bmi)
		return 0;
	// Multiplying before dividing keeps formats of 12 bits exact: 12 * 1080 * 1920 / 8 = 3110400
	// bytes. The product needs 64 bits, as 8192 x 8192 at 32 bits is already 2^31.
	return (int)((int64_t)FormatCodeBitsPerPixel(code) * bmi->biHeight * bmi->biWidth / 8);
}

// Connect passes false for `commit` because Pause commits later; SelectFormat passes true because
// frames may already be flowing.
bool OutputPin::negotiate(IPin *peer, bool commit)
{
	CgPtr<IMemInputPin> input;
	if (FAILED(peer->QueryInterface(IID_IMemInputPin, (void **)input.out())) || !input)
		return false;
	if (allocator)
		allocator->Decommit();
	allocator.reset();

	HRESULT hr = input->GetAllocator(allocator.out());
	// Only this answer leads to the standard memory allocator; another failure ends the
	// negotiation.
	if (hr == VFW_E_NO_ALLOCATOR)
		hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
				      IID_IMemAllocator, (void **)allocator.out());
	if (FAILED(hr) || !allocator)
		return false;

	bufferSize = currentBufferSize();
	// These defaults (4 buffers, 32-byte alignment, no prefix) stand when the peer answers
	// E_NOTIMPL. Otherwise its count, alignment and prefix replace them, but its buffer size is
	// ignored, since a buffer has to match the current format.
	ALLOCATOR_PROPERTIES request{4, bufferSize, 32, 0};
	ALLOCATOR_PROPERTIES wanted{};
	hr = input->GetAllocatorRequirements(&wanted);
	if (SUCCEEDED(hr)) {
		request.cBuffers = wanted.cBuffers;
		request.cbAlign = wanted.cbAlign;
		request.cbPrefix = wanted.cbPrefix;
	} else if (hr != E_NOTIMPL) {
		return false;
	}
	ALLOCATOR_PROPERTIES actual{};
	if (FAILED(allocator->SetProperties(&request, &actual)))
		return false;
	if (commit && FAILED(allocator->Commit()))
		return false;
	// The peer is told last, once the pool is sized and, if asked for, committed. FALSE means the
	// samples are not read-only.
	input->NotifyAllocator(allocator.get(), FALSE);
	return true;
}

HRESULT OutputPin::Connect(IPin *receive, const AM_MEDIA_TYPE *)
{
	if (filter->State() == State_Running)
		return VFW_E_NOT_STOPPED;
	if (Peer())
		return VFW_E_ALREADY_CONNECTED;
	if (!receive)
		return E_POINTER;
	AM_MEDIA_TYPE current{};
	uint64_t offeredSerial;
	{
		// The peer is given a copy, because SetFormat may free the block of mediaType while
		// ReceiveConnection runs without the lock.
		std::lock_guard<std::mutex> lock(formatLock);
		if (MediaTypeCopy(&current, &mediaType) != S_OK)
			return E_FAIL;
		offeredSerial = formatSerial;
	}
	/* unlocked: the peer may ask this pin about the connection meanwhile */
	const HRESULT hr = receive->ReceiveConnection(this, &current);
	MediaTypeFree(current);
	if (FAILED(hr))
		return E_FAIL;
	std::lock_guard<std::mutex> link(linkLock);
	// Looked at again under the lock, as another Connect may have finished while the peer was
	// being asked. If that one linked the same peer its link stays; a different peer is told to
	// disconnect.
	if (connected) {
		if (connected.get() != receive)
			receive->Disconnect();
		return VFW_E_ALREADY_CONNECTED;
	}
	if (!negotiate(receive, false)) {
		// The peer has already accepted, so it must be told. Dropping the allocator keeps an
		// unconnected pin without one.
		receive->Disconnect();
		allocator.reset();
		return E_FAIL;
	}
	connected.share(receive);
	/* a format chosen after the peer took the offered type goes out with
	 * the next sample */
	std::lock_guard<std::mutex> lock(formatLock);
	// SelectFormat does not set typeChanged on an unconnected pin, so the serials have to show it:
	// 3 at the offer and 4 here means the type was replaced in between.
	if (formatSerial != offeredSerial)
		typeChanged = true;
	return S_OK;
}

HRESULT OutputPin::Disconnect()
{
	// Declared outside the locked scope so that the references are dropped after linkLock is
	// released; a call back into this pin during that release would otherwise block.
	CgPtr<IPin> peer;
	CgPtr<IMemAllocator> old;
	{
		std::lock_guard<std::mutex> link(linkLock);
		peer = std::move(connected);
		old = std::move(allocator);
	}
	if (!peer)
		return S_FALSE;
	/* a send still holding it gets no further buffer */
	if (old)
		old->Decommit();
	return S_OK;
}

HRESULT OutputPin::ConnectionMediaType(AM_MEDIA_TYPE *mt)
{
	std::lock_guard<std::mutex> link(linkLock);
	if (!connected)
		return VFW_E_NOT_CONNECTED;
	// linkLock is still held here, so the link cannot go away between the check and the copy.
	std::lock_guard<std::mutex> lock(formatLock);
	return MediaTypeCopy(mt, &mediaType);
}

CgPtr<IPin> OutputPin::Peer()
{
	std::lock_guard<std::mutex> link(linkLock);
	return connected.ref();
}

CgPtr<IMemAllocator> OutputPin::Allocator()
{
	std::lock_guard<std::mutex> link(linkLock);
	return allocator.ref();
}

const wchar_t *OutputPin::pinName()
{
	std::lock_guard<std::mutex> lock(formatLock);
	return mediaType.majortype == MEDIATYPE_Video ? L"Video Output" : L"Audio Output";
}

HRESULT OutputPin::SetFormat(AM_MEDIA_TYPE *mt)
{
	/* the current format is read from the VIDEOINFOHEADER */
	if (!mt || !hasVideoInfo(*mt) || (offeredOnly && !isOffered(*mt)))
		return VFW_E_INVALIDMEDIATYPE;
	// Copied before the current type is touched, so running out of memory leaves the old format in
	// place.
	AM_MEDIA_TYPE copy{};
	if (MediaTypeCopy(&copy, mt) != S_OK)
		return E_OUTOFMEMORY;
	FormatCode newCode = FormatCode::Unknown;
	MediaTypeToFormatCode(*mt, newCode);
	const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(mt->pbFormat);
	std::lock_guard<std::mutex> lock(formatLock);
	MediaTypeFree(mediaType);
	mediaType = copy;
	formatSerial++;
	code = newCode;
	cx = vih->bmiHeader.biWidth;
	cy = vih->bmiHeader.biHeight;
	interval = vih->AvgTimePerFrame;
	return S_OK;
}

// `mt` must have passed hasVideoInfo, as its block is read unchecked. The comparison is exact: an
// interval of 333333 does not match an offered 333334.
bool OutputPin::isOffered(const AM_MEDIA_TYPE &mt) const
{
	const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat);
	for (const AM_MEDIA_TYPE &type : offered) {
		if (!hasVideoInfo(type) || type.subtype != mt.subtype)
			continue;
		const auto *own = reinterpret_cast<const VIDEOINFOHEADER *>(type.pbFormat);
		if (own->bmiHeader.biWidth == vih->bmiHeader.biWidth &&
		    own->bmiHeader.biHeight == vih->bmiHeader.biHeight &&
		    own->AvgTimePerFrame == vih->AvgTimePerFrame)
			return true;
	}
	return false;
}

HRESULT OutputPin::GetFormat(AM_MEDIA_TYPE **mt)
{
	if (!mt)
		return E_POINTER;
	std::lock_guard<std::mutex> lock(formatLock);
	*mt = MediaTypeClone(mediaType);
	return *mt ? S_OK : E_OUTOFMEMORY;
}

// `index` must lie below capCount(), and `capsOut` must have room for capSize() bytes.
HRESULT OutputPin::capAt(int index, AM_MEDIA_TYPE **mt, BYTE *capsOut)
{
	const AM_MEDIA_TYPE &type = offered[index];
	*mt = MediaTypeClone(type);
	if (!*mt)
		return E_OUTOFMEMORY;
	VIDEO_STREAM_CONFIG_CAPS caps{};
	if (hasVideoInfo(type)) {
		const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(type.pbFormat);
		const SIZE size{vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
		caps.guid = FORMAT_VideoInfo;
		// Each offered format is fixed, so minimum and maximum are equal: 1920 x 1080 is reported
		// as the one input, crop and output size. A type without a VIDEOINFOHEADER leaves the caps
		// zeroed.
		caps.InputSize = caps.MinCroppingSize = caps.MaxCroppingSize = size;
		caps.MinOutputSize = caps.MaxOutputSize = size;
		caps.CropGranularityX = size.cx;
		caps.CropGranularityY = size.cy;
		caps.MinFrameInterval = caps.MaxFrameInterval = vih->AvgTimePerFrame;
		caps.MinBitsPerSecond = caps.MaxBitsPerSecond = (LONG)vih->dwBitRate;
	}
	memcpy(capsOut, &caps, sizeof(caps));
	return S_OK;
}

void OutputPin::AppendFormat(FormatCode newCode, int newCx, int newCy, REFERENCE_TIME newInterval)
{
	AM_MEDIA_TYPE mt{};
	// A format that cannot be built is left out of the list; one that is built hands its block to
	// the list, which the destructor frees.
	if (BuildRawVideoMediaType(mt, newCode, newCx, newCy, newInterval))
		offered.push_back(mt);
}

bool OutputPin::SelectFormat(FormatCode newCode, int newCx, int newCy, REFERENCE_TIME newInterval)
{
	{
		// This lock is released before linkLock is taken below; holding it across would reverse
		// the order Connect uses and could deadlock.
		std::lock_guard<std::mutex> lock(formatLock);
		BuildRawVideoMediaType(mediaType, newCode, newCx, newCy, newInterval);
		// Choosing the current format again leaves the serial and the buffers alone, so no
		// renegotiation follows.
		if (newCode == code && newCx == cx && newCy == cy && newInterval == interval)
			return true;
		code = newCode;
		cx = newCx;
		cy = newCy;
		interval = newInterval;
		formatSerial++;
	}
	std::lock_guard<std::mutex> link(linkLock);
	if (!connected)
		return true;
	{
		std::lock_guard<std::mutex> lock(formatLock);
		typeChanged = true;
	}
	/* a sample held for the old size goes back before the buffers change */
	held.reset();
	// Committed at once, because Pause commits only when coming from the stopped state.
	return negotiate(connected.get(), true);
}

void OutputPin::CurrentFormat(FormatCode &outCode, int &outCx, int &outCy,
			      REFERENCE_TIME &outInterval)
{
	// One lock for all four values, so a frame never mixes the size of one format with the code of
	// another.
	std::lock_guard<std::mutex> lock(formatLock);
	outCode = code;
	outCx = cx;
	outCy = cy;
	outInterval = interval;
}

bool OutputPin::AcquireSample(BYTE **data, int32_t *capacity)
{
	CgPtr<IMemAllocator> pool;
	int32_t size;
	{
		std::lock_guard<std::mutex> link(linkLock);
		if (!connected || !allocator)
			return false;
		// The pool reference and size are taken together, and the lock is dropped before the wait
		// below so that Disconnect can get in and end it.
		pool.share(allocator.get());
		size = bufferSize;
	}
	// A sample that was never sent goes back first; with a pool of one buffer, the request below
	// would otherwise wait for it forever.
	held.reset();
	CgPtr<IMediaSample> sample;
	/* may wait for a buffer, which a disconnect's decommit ends */
	if (FAILED(pool->GetBuffer(sample.out(), nullptr, nullptr, 0)) || !sample)
		return false;
	if (FAILED(sample->SetActualDataLength(size)) || FAILED(sample->SetDiscontinuity(FALSE)) ||
	    FAILED(sample->SetPreroll(FALSE)) || FAILED(sample->GetPointer(data)))
		return false;
	if (capacity)
		*capacity = sample->GetSize();
	std::lock_guard<std::mutex> lock(formatLock);
	// Attached only after the calls that can fail, so a failed attempt leaves the mark for a later
	// sample.
	if (typeChanged) {
		sample->SetMediaType(&mediaType);
		typeChanged = false;
	}
	held = std::move(sample);
	return true;
}

void OutputPin::SendSample(REFERENCE_TIME start, REFERENCE_TIME stop)
{
	if (!held)
		return;
	CgPtr<IPin> peer = Peer();
	CgPtr<IMemInputPin> input;
	if (!peer || FAILED(peer->QueryInterface(IID_IMemInputPin, (void **)input.out())))
		return;
	held->SetMediaTime(&start, &stop);
	held->SetTime(&start, &stop);
	// No lock is held here, so the peer may block or call back into the pin. The sample is let go
	// whatever Receive returns.
	input->Receive(held.get());
	held.reset();
}

void OutputPin::Send(const uint8_t *const planes[8], const uint32_t sizes[8], REFERENCE_TIME start,
		     REFERENCE_TIME stop)
{
	BYTE *data = nullptr;
	if (!AcquireSample(&data))
		return;
	// Eight 32-bit sizes cannot overflow this sum. Planes of 2073600 and 1036800 bytes total
	// 3110400, which just fits a buffer of that size.
	uint64_t total = 0;
	int count = 0;
	while (count < 8 && sizes[count] != 0)
		total += sizes[count++];
	const LONG room = held->GetSize();
	if (total > (uint64_t)(room < 0 ? 0 : room)) {
		held.reset();
		return;
	}
	// Planes are packed one after another with no gap between them.
	for (int i = 0; i < count; i++) {
		memcpy(data, planes[i], sizes[i]);
		data += sizes[i];
	}
	SendSample(start, stop);
}

OutputFilter::OutputFilter(FormatCode code, int cx, int cy, REFERENCE_TIME interval)
    : CgObject(AM_FILTER_MISC_FLAGS_IS_SOURCE), pin(new OutputPin(this, code, cx, cy, interval))
{
}

OutputFilter::~OutputFilter() = default;

HRESULT OutputFilter::Stop()
{
	CgPtr<IPin> peer = pin->Peer();
	// Flushing makes the peer discard what it has queued and frees a send blocked in Receive. A
	// filter already stopped skips it.
	if (state != State_Stopped && peer) {
		peer->BeginFlush();
		peer->EndFlush();
	}
	state = State_Stopped;
	return S_OK;
}

HRESULT OutputFilter::Pause()
{
	CgPtr<IMemAllocator> allocator = pin->Allocator();
	// Going from running to paused leaves the pool as it is; an unconnected pin has nothing to
	// commit, and the state still changes.
	if (allocator && state == State_Stopped)
		allocator->Commit();
	state = State_Paused;
	return S_OK;
}

HRESULT OutputFilter::SetSyncSource(IReferenceClock *newClock)
{
	// Declared before the lock, so the former clock is released after clockLock is.
	CgPtr<IReferenceClock> old;
	std::lock_guard<std::mutex> lock(clockLock);
	if (newClock != clock.get()) {
		old = std::move(clock);
		clock.share(newClock);
	}
	return S_OK;
}

HRESULT OutputFilter::GetSyncSource(IReferenceClock **out)
{
	if (!out)
		return E_POINTER;
	// The reference is added under the lock, or SetSyncSource could release the clock between the
	// read and the AddRef.
	std::lock_guard<std::mutex> lock(clockLock);
	*out = clock.get();
	if (*out)
		(*out)->AddRef();
	return S_OK;
}

} // namespace DShow
