/*
 * Hands captured audio from one thread to another through a growing ring buffer presented as a COM
 * audio stream. AppendAudio puts bytes in at end_; Read waits until enough are there, copies them
 * from start_ with Peek and drops them with Pop; EndInput empties the ring and lets the waiter go.
 * mutex_ guards the ring and the stored settings. size_ tells a full ring from an empty one, since
 * start_ equals end_ in both. SetFormat reaches back into the handler to change the resampler's
 * rate.
 */
#include "caption-stream.hpp"
#include "captions-handler.hpp"

#include <algorithm>

CaptionStream::CaptionStream(uint32_t samples_per_sec, captions_handler *handler)
    : handler_(handler), event_(CreateEventW())
{
	format_.wFormatTag = 1;
	format_.nChannels = 1;
	format_.nSamplesPerSec = samples_per_sec;
	// One channel of 16 bits makes 2 bytes per frame, so 16000 samples per second give 32000 bytes
	// per second.
	format_.nAvgBytesPerSec = samples_per_sec * 2;
	format_.nBlockAlign = 2;
	format_.wBitsPerSample = 16;
	format_.cbSize = 18; /* the packed record's size */
}

CaptionStream::~CaptionStream()
{
	CloseHandle(event_);
}

void CaptionStream::Reserve(size_t capacity)
{
	if (capacity <= ring_.size())
		return;
	// At least doubles, so that steady appending does not copy the ring each time: with 3200 bytes
	// of capacity, a need for 3300 gives 6400.
	capacity = std::max(capacity, ring_.size() * 2);
	std::vector<uint8_t> grown(capacity);
	// Unrolls the old ring into the front of the new one. This must come before the swap, because
	// Peek reads ring_ and start_; afterwards the data begins at 0 and end_ is a valid index, the
	// new capacity being larger than size_.
	Peek(grown.data(), size_);
	ring_.swap(grown);
	start_ = 0;
	end_ = size_;
}

void CaptionStream::Push(const uint8_t *data, size_t size)
{
	Reserve(size_ + size);
	const size_t cap = ring_.size();
	// The block is written in two parts when it passes the ring's end. With cap 10, end_ 8 and
	// size 5, two bytes go to 8 and 9, three to 0 to 2, and end_ becomes 3.
	const size_t first = std::min(size, cap - end_);
	std::copy(data, data + first, ring_.begin() + end_);
	std::copy(data + first, data + size, ring_.begin());
	end_ = (end_ + size) % cap;
	size_ += size;
}

// Copies without consuming. The caller keeps size within size_; nothing here checks it.
void CaptionStream::Peek(uint8_t *data, size_t size) const
{
	if (size == 0)
		return;
	const size_t cap = ring_.size();
	const size_t first = std::min(size, cap - start_);
	std::copy(ring_.begin() + start_, ring_.begin() + start_ + first, data);
	std::copy(ring_.begin(), ring_.begin() + (size - first), data + first);
}

void CaptionStream::Pop(size_t size)
{
	if (size == 0)
		return;
	start_ = (start_ + size) % ring_.size();
	size_ -= size;
}

void CaptionStream::AppendAudio(const int16_t *samples, uint32_t frames)
{
	std::lock_guard lock(mutex_);
	const size_t bytes = (size_t)frames * 2;
	Push(reinterpret_cast<const uint8_t *>(samples), bytes);
	write_pos_ += bytes;
	// Wakes the reader only once its whole request is buffered, not for each block. wait_size_ is
	// 0 while nobody waits.
	if (wait_size_ && size_ >= wait_size_)
		cv_.notify_one();
}

void CaptionStream::EndInput()
{
	{
		std::lock_guard lock(mutex_);
		// Swapping with an empty vector gives the memory back. The indexes must go to 0 with it,
		// as they point into the old ring.
		std::vector<uint8_t>().swap(ring_);
		size_ = start_ = end_ = 0;
		ended_ = true;
	}
	cv_.notify_one();
}

size_t CaptionStream::Capacity()
{
	std::lock_guard lock(mutex_);
	return ring_.size();
}

HRESULT CaptionStream::QueryInterface(const GUID &iid, void **out)
{
	if (!out)
		return E_POINTER;
	*out = nullptr;
	if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISpStreamFormat ||
	    iid == IID_ISpAudio) {
		AddRef();
		*out = static_cast<ISpAudio *>(this);
		return S_OK;
	}
	return E_NOINTERFACE;
}

HRESULT CaptionStream::Read(void *buffer, uint32_t bytes, uint32_t *read)
{
	if (!buffer)
		return STG_E_INVALIDPOINTER;
	std::unique_lock lock(mutex_);
	// Tells AppendAudio how much to wait for. There is one such slot, so the stream serves one
	// waiting reader at a time.
	wait_size_ = bytes;
	cv_.wait(lock, [&] { return size_ >= bytes || ended_; });
	const size_t n = std::min(size_, (size_t)bytes);
	Peek(static_cast<uint8_t *>(buffer), n);
	Pop(n);
	read_pos_ += n;
	// n falls short of bytes only after the input has ended, and S_FALSE then reports the short
	// read.
	wait_size_ = 0;
	if (read)
		*read = (uint32_t)n;
	return n < bytes ? S_FALSE : S_OK;
}

HRESULT CaptionStream::Write(const void *, uint32_t, uint32_t *)
{
	return STG_E_INVALIDFUNCTION;
}

HRESULT CaptionStream::Seek(int64_t move, int origin, uint64_t *new_pos)
{
	if (!new_pos)
		return E_POINTER;
	// Only the query for the current position is answered, a move of 0 from where the stream
	// stands; the data cannot be repositioned.
	if (move != 0 || origin != STREAM_SEEK_CUR)
		return E_NOTIMPL;
	std::lock_guard lock(mutex_);
	*new_pos = read_pos_;
	return S_OK;
}

HRESULT CaptionStream::SetSize(uint64_t)
{
	return STG_E_INVALIDFUNCTION;
}

HRESULT CaptionStream::CopyTo(IStream *target, uint64_t bytes, uint64_t *read, uint64_t *written)
{
	if (!target)
		return STG_E_INVALIDPOINTER;
	std::lock_guard lock(mutex_);
	// Takes at most what is buffered, without waiting, and leaves it in the ring for Read. The
	// target's Write runs with mutex_ held, so it must not call a method of this stream that
	// locks.
	const size_t n = (size_t)std::min<uint64_t>(bytes, size_);
	scratch_.resize(n);
	Peek(scratch_.data(), n);
	uint32_t wrote = 0;
	HRESULT hr = target->Write(scratch_.data(), (uint32_t)n, &wrote);
	if (read)
		*read = n;
	if (written)
		*written = wrote;
	return hr;
}

HRESULT CaptionStream::Commit(uint32_t)
{
	return S_OK;
}

HRESULT CaptionStream::Revert()
{
	return S_OK;
}

HRESULT CaptionStream::LockRegion(uint64_t, uint64_t, uint32_t)
{
	return STG_E_INVALIDFUNCTION;
}

HRESULT CaptionStream::UnlockRegion(uint64_t, uint64_t, uint32_t)
{
	return STG_E_INVALIDFUNCTION;
}

HRESULT CaptionStream::Stat(STATSTG *record, uint32_t flag)
{
	if (!record)
		return E_POINTER;
	std::lock_guard lock(mutex_);
	*record = {};
	record->type = STGTY_STREAM;
	// The bytes buffered at this moment, not the length of the whole input.
	record->cbSize = size_;
	if (flag == STATFLAG_DEFAULT) {
		static const wchar_t name[] = L"Caption stream";
		// The receiver frees the name with CoTaskMemFree, hence this allocator. sizeof counts
		// bytes including the terminator; if memory runs out the name stays null.
		record->pwcsName = static_cast<wchar_t *>(CoTaskMemAlloc(sizeof(name)));
		if (record->pwcsName)
			memcpy(record->pwcsName, name, sizeof(name));
	}
	return S_OK;
}

HRESULT CaptionStream::Clone(IStream **out)
{
	if (out)
		*out = nullptr;
	return E_NOTIMPL;
}

WAVEFORMATEX *CaptionStream::CopyFormat() const
{
	if (format_.wFormatTag == 0)
		return nullptr;
	// The copy belongs to the caller, who frees it with CoTaskMemFree.
	auto *copy = static_cast<WAVEFORMATEX *>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
	if (copy)
		*copy = format_;
	return copy;
}

HRESULT CaptionStream::GetFormat(GUID *format_id, WAVEFORMATEX **format)
{
	if (!format_id || !format)
		return E_POINTER;
	std::lock_guard lock(mutex_);
	*format_id = SPDFID_WaveFormatEx;
	*format = CopyFormat();
	return S_OK;
}

HRESULT CaptionStream::SetState(SPAUDIOSTATE state, uint64_t)
{
	std::lock_guard lock(mutex_);
	state_ = state;
	return S_OK;
}

HRESULT CaptionStream::SetFormat(const GUID &format_id, const WAVEFORMATEX *format)
{
	if (!format)
		return E_INVALIDARG;
	if (!(format_id == SPDFID_WaveFormatEx))
		return S_OK;
	std::lock_guard lock(mutex_);
	format_ = *format;
	// Takes the handler's resampler mutex while mutex_ is held; code holding that mutex must
	// therefore not call into the stream.
	if (!handler_->reset_resampler(AUDIO_FORMAT_16BIT, format->nSamplesPerSec))
		return E_FAIL;
	// Room for a twentieth of a second: 16000 / 20 = 800 frames of 2 bytes, 1600 bytes. Reserve
	// never shrinks the ring.
	Reserve((size_t)(format->nSamplesPerSec / 20) * format->nBlockAlign);
	return S_OK;
}

HRESULT CaptionStream::GetStatus(SPAUDIOSTATUS *status)
{
	if (!status)
		return E_POINTER;
	std::lock_guard lock(mutex_);
	*status = {};
	// What a Read can get without waiting. The two positions count bytes since creation: 3200
	// appended and 1280 read leave 1920 here, unless EndInput dropped some.
	status->cbNonBlockingIO = (uint32_t)size_;
	status->State = state_;
	status->CurSeekPos = read_pos_;
	status->CurDevicePos = write_pos_;
	return S_OK;
}

HRESULT CaptionStream::SetBufferInfo(const SPAUDIOBUFFERINFO *info)
{
	if (!info)
		return E_POINTER;
	std::lock_guard lock(mutex_);
	buffer_info_ = *info;
	return S_OK;
}

HRESULT CaptionStream::GetBufferInfo(SPAUDIOBUFFERINFO *info)
{
	if (!info)
		return E_POINTER;
	std::lock_guard lock(mutex_);
	*info = buffer_info_;
	return S_OK;
}

HRESULT CaptionStream::GetDefaultFormat(GUID *format_id, WAVEFORMATEX **format)
{
	return GetFormat(format_id, format);
}

HANDLE CaptionStream::EventHandle()
{
	return event_;
}

HRESULT CaptionStream::GetVolumeLevel(uint32_t *level)
{
	if (!level)
		return E_POINTER;
	std::lock_guard lock(mutex_);
	*level = volume_;
	return S_OK;
}

HRESULT CaptionStream::SetVolumeLevel(uint32_t level)
{
	std::lock_guard lock(mutex_);
	// Stored for GetVolumeLevel only; the samples are not scaled.
	volume_ = level;
	return S_OK;
}

HRESULT CaptionStream::GetBufferNotifySize(uint32_t *size)
{
	if (!size)
		return E_POINTER;
	std::lock_guard lock(mutex_);
	*size = notify_size_;
	return S_OK;
}

HRESULT CaptionStream::SetBufferNotifySize(uint32_t size)
{
	std::lock_guard lock(mutex_);
	notify_size_ = size;
	return S_OK;
}
