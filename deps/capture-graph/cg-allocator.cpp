/* The standard allocator. Its buffers are lent out as samples; a sample's
 * last release hands its buffer back (waking one waiting GetBuffer), or
 * frees it when the allocator was decommitted meanwhile. Any thread. */

#include "cg-source-pin.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace
{

// Hands out a fixed set of equally sized memory blocks as media samples and takes them back for
// reuse. SetProperties fixes count and size, Commit then allocates the blocks, GetBuffer moves one
// from the free list to a caller, and the sample's final Release moves it back. Allocator and
// samples meet only in a Pool held by shared_ptr, so a lent sample can outlive the allocator.
// Decommit frees idle blocks at once and leaves lent ones to free themselves.
class PoolSample;

/* Shared by the allocator and its lent samples. */
struct Pool {
	std::mutex mutex; /* guards everything below */
	std::condition_variable returned;
	ALLOCATOR_PROPERTIES props{0, 0, 1, 0};
	bool propsSet = false;
	bool committed = false;
	// Empty while uncommitted: Decommit clears it and giveBack then deletes instead of adding.
	std::vector<PoolSample *> free; /* owned while free */
	// Samples between GetBuffer and their last Release; SetProperties refuses while this is above
	// zero.
	int lent = 0;
};

class PoolSample : public CgSourceSample
{
      public:
	PoolSample(std::shared_ptr<Pool> pool, BYTE *block, LONG size)
	    : pool(std::move(pool)), block(block), size(size)
	{
	}
	~PoolSample() override { free(block); }

	ULONG AddRef() override { return ++refs; }
	ULONG Release() override
	{
		const ULONG left = --refs;
		if (left == 0)
			giveBack();
		// Uses the local copy, since after giveBack this object may be deleted or already lent to
		// another thread.
		return left;
	}
	HRESULT GetPointer(BYTE **buffer) override
	{
		if (!buffer)
			return E_POINTER;
		*buffer = block + pool->props.cbPrefix;
		return S_OK;
	}
	LONG GetSize() override { return size; }
	/* Untimed until the sender stamps it, so a receiver can tell a
	 * continuation from a sample of its own time. */
	HRESULT GetTime(REFERENCE_TIME *s, REFERENCE_TIME *e) override
	{
		if (!timeSet)
			return VFW_E_SAMPLE_TIME_NOT_SET;
		return CgSourceSample::GetTime(s, e);
	}
	HRESULT SetTime(REFERENCE_TIME *s, REFERENCE_TIME *e) override
	{
		timeSet = s != nullptr;
		return CgSourceSample::SetTime(s, e);
	}

	/* A fresh loan: one reference, no times or type. */
	void lend()
	{
		refs = 1;
		timeSet = false;
		start = stop = 0;
		length = size;
		CgDeleteMediaType(type);
		type = nullptr;
	}

      private:
	void giveBack()
	{
		// Deleting the sample drops its own pool pointer, perhaps the last one, so this copy keeps
		// the mutex alive until the lock is gone.
		std::shared_ptr<Pool> keep = pool;
		std::unique_lock lock(keep->mutex);
		keep->lent--;
		if (!keep->committed) {
			lock.unlock();
			delete this;
			return;
		}
		keep->free.push_back(this);
		keep->returned.notify_one();
	}

	std::shared_ptr<Pool> pool;
	bool timeSet = false;
	BYTE *block;
	LONG size;
	std::atomic<ULONG> refs{0};
};

class MemoryAllocator : public CgObject<IMemAllocator>
{
      public:
	// Free samples point to the Pool that lists them; emptying the list breaks that cycle, or
	// neither would be freed.
	~MemoryAllocator() override { Decommit(); }

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (CgOffer<IMemAllocator>(riid, IID_IUnknown, this, object) ||
		    CgOffer<IMemAllocator>(riid, IID_IMemAllocator, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT SetProperties(ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) override
	{
		if (!request || !actual)
			return E_POINTER;
		const LONG align = request->cbAlign;
		// A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8
		// and is refused.
		if (align < 1 || (align & (align - 1)) != 0)
			return VFW_E_BADALIGN;
		if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
			return E_INVALIDARG;
		std::lock_guard lock(pool->mutex);
		if (pool->committed)
			return VFW_E_ALREADY_COMMITTED;
		if (pool->lent > 0)
			return VFW_E_BUFFERS_OUTSTANDING;
		pool->props = *request;
		/* the prefix and the buffer together take whole alignment units */
		const LONG whole =
		    (request->cbBuffer + request->cbPrefix + align - 1) / align * align;
		// With cbBuffer 100, cbPrefix 4 and cbAlign 16, whole is 112 and cbBuffer grows to 108.
		pool->props.cbBuffer = whole - request->cbPrefix;
		pool->propsSet = true;
		*actual = pool->props;
		return S_OK;
	}
	HRESULT GetProperties(ALLOCATOR_PROPERTIES *props) override
	{
		if (!props)
			return E_POINTER;
		std::lock_guard lock(pool->mutex);
		*props = pool->props;
		return S_OK;
	}
	HRESULT Commit() override
	{
		std::lock_guard lock(pool->mutex);
		if (pool->committed)
			return S_OK;
		if (!pool->propsSet || pool->props.cBuffers == 0 || pool->props.cbBuffer == 0)
			return VFW_E_SIZENOTSET;
		const size_t blockSize = (size_t)pool->props.cbBuffer + pool->props.cbPrefix;
		for (LONG i = 0; i < pool->props.cBuffers; i++) {
			auto *block = static_cast<BYTE *>(calloc(1, blockSize));
			if (!block) {
				// Drops the blocks made in earlier rounds; committed stays false, so a later
				// Commit starts from an empty list.
				freeAll();
				return E_OUTOFMEMORY;
			}
			pool->free.push_back(new PoolSample(pool, block, pool->props.cbBuffer));
		}
		pool->committed = true;
		return S_OK;
	}
	HRESULT Decommit() override
	{
		std::lock_guard lock(pool->mutex);
		pool->committed = false;
		freeAll();
		// Wakes every waiting GetBuffer, which then sees committed is false and returns
		// VFW_E_NOT_COMMITTED.
		pool->returned.notify_all();
		return S_OK;
	}
	HRESULT GetBuffer(IMediaSample **sample, REFERENCE_TIME *, REFERENCE_TIME *,
			  DWORD flags) override
	{
		if (!sample)
			return E_POINTER;
		*sample = nullptr;
		std::unique_lock lock(pool->mutex);
		for (;;) {
			if (!pool->committed)
				return VFW_E_NOT_COMMITTED;
			if (!pool->free.empty())
				break;
			if (flags & AM_GBF_NOWAIT)
				return VFW_E_TIMEOUT;
			// Waiting releases the mutex, so both conditions are tested again: the pool may be
			// decommitted or another caller may have taken the sample.
			pool->returned.wait(lock);
		}
		PoolSample *lent = pool->free.back();
		pool->free.pop_back();
		pool->lent++;
		// Sets the count to one, which is the caller's reference, so no AddRef follows.
		lent->lend();
		*sample = lent;
		return S_OK;
	}
	// Does nothing, because a buffer comes back through its sample's last Release.
	HRESULT ReleaseBuffer(IMediaSample *) override { return S_OK; }

      private:
	/* Pool's mutex held. */
	void freeAll()
	{
		for (PoolSample *sample : pool->free)
			delete sample;
		pool->free.clear();
	}

	std::shared_ptr<Pool> pool = std::make_shared<Pool>();
};

} // namespace

HRESULT CgCreateMemoryAllocator(REFIID riid, void **object)
{
	CgPtr<MemoryAllocator> allocator(new MemoryAllocator);
	return allocator->QueryInterface(riid, object);
}
