#pragma once

/* The audio object the recogniser reads the captioned source from: the
 * audio thread appends converted samples, the recogniser's reading thread
 * reads them. Invariant: buffered bytes are those appended since the last
 * EndInput minus those read; a reader waits only while fewer bytes than it
 * asked for are buffered and the input has not ended. */

#include "speech-com.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class captions_handler;

class CaptionStream : public ComObject<ISpAudio>
{
      public:
	/* Constructor: the creator holds the first reference; handler must
	 * outlive the stream's use (it re-targets the handler's resampler). */
	explicit CaptionStream(uint32_t samples_per_sec, captions_handler *handler);

	/* Audio thread: appends frames 16-bit samples; wakes a reader whose
	 * wait is met. */
	void AppendAudio(const int16_t *samples, uint32_t frames);
	/* Any thread: drops what is buffered and ends the input; a waiting
	 * reader returns, later reads do not wait. */
	void EndInput();

	/* IUnknown */
	HRESULT QueryInterface(const GUID &iid, void **out) override;
	/* ISequentialStream; Read runs on the recogniser's reading thread. */
	HRESULT Read(void *buffer, uint32_t bytes, uint32_t *read) override;
	HRESULT Write(const void *buffer, uint32_t bytes, uint32_t *written) override;
	/* IStream */
	HRESULT Seek(int64_t move, int origin, uint64_t *new_pos) override;
	HRESULT SetSize(uint64_t size) override;
	HRESULT CopyTo(IStream *target, uint64_t bytes, uint64_t *read, uint64_t *written) override;
	HRESULT Commit(uint32_t flags) override;
	HRESULT Revert() override;
	HRESULT LockRegion(uint64_t offset, uint64_t bytes, uint32_t type) override;
	HRESULT UnlockRegion(uint64_t offset, uint64_t bytes, uint32_t type) override;
	HRESULT Stat(STATSTG *record, uint32_t flag) override;
	HRESULT Clone(IStream **out) override;
	/* ISpStreamFormat */
	HRESULT GetFormat(GUID *format_id, WAVEFORMATEX **format) override;
	/* ISpAudio */
	HRESULT SetState(SPAUDIOSTATE state, uint64_t reserved) override;
	HRESULT SetFormat(const GUID &format_id, const WAVEFORMATEX *format) override;
	HRESULT GetStatus(SPAUDIOSTATUS *status) override;
	HRESULT SetBufferInfo(const SPAUDIOBUFFERINFO *info) override;
	HRESULT GetBufferInfo(SPAUDIOBUFFERINFO *info) override;
	HRESULT GetDefaultFormat(GUID *format_id, WAVEFORMATEX **format) override;
	HANDLE EventHandle() override;
	HRESULT GetVolumeLevel(uint32_t *level) override;
	HRESULT SetVolumeLevel(uint32_t level) override;
	HRESULT GetBufferNotifySize(uint32_t *size) override;
	HRESULT SetBufferNotifySize(uint32_t size) override;

	/* The buffer's capacity in bytes (for tests of SetFormat). */
	size_t Capacity();

      private:
	~CaptionStream() override;

	/* Callers hold mutex_. */
	void Reserve(size_t capacity);
	void Push(const uint8_t *data, size_t size);
	void Peek(uint8_t *data, size_t size) const;
	void Pop(size_t size);
	WAVEFORMATEX *CopyFormat() const;

	captions_handler *handler_;
	HANDLE event_;
	/* Guards everything below. */
	std::mutex mutex_;
	std::condition_variable cv_;
	SPAUDIOBUFFERINFO buffer_info_ = {50, 500, 0};
	uint32_t notify_size_ = 0;
	SPAUDIOSTATE state_ = SPAS_CLOSED;
	uint32_t volume_ = 0;
	WAVEFORMATEX format_;
	std::vector<uint8_t> scratch_;
	std::vector<uint8_t> ring_;
	size_t size_ = 0;
	size_t start_ = 0;
	size_t end_ = 0;
	size_t wait_size_ = 0;
	bool ended_ = false;
	uint64_t read_pos_ = 0;
	uint64_t write_pos_ = 0;
};
