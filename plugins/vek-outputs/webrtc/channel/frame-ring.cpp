/*
 * Shares video frames between two processes through one memfd mapping: a header holding an atomic
 * state for each slot, then the slot bytes. create() sizes the memfd and fills in the header,
 * while attach() maps a received descriptor and checks that header. A slot goes from free to
 * writing in acquire(), to published in publish() and back to free in release(). No lock is taken:
 * the acquire and release ordering on the state carries the slot's bytes across.
 */
#include "frame-ring.h"

#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

enum SlotState : uint32_t { SlotFree = 0, SlotWriting = 1, SlotPublished = 2 };
constexpr uint32_t kRingMagic = 0x56455246; /* "VERF" */
constexpr size_t kHeaderSize = 4096;

} // namespace

struct FrameRing::Header {
	uint32_t magic;
	uint32_t slots;
	uint64_t slotSize;
	std::atomic<uint32_t> state[kMaxSlots];
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
		  std::atomic<uint32_t>::is_always_lock_free,
	      "slot states are shared between processes");

FrameRing::FrameRing(int fd, void *map, size_t mapSize, uint32_t slots, size_t size)
    : memfd(fd), map(map), mapSize(mapSize), slots(slots), size(size)
{
}

FrameRing::~FrameRing()
{
	munmap(map, mapSize);
	close(memfd);
}

std::unique_ptr<FrameRing> FrameRing::create(uint32_t slots, size_t slotSize)
{
	static_assert(sizeof(Header) <= kHeaderSize);
	// Dividing instead of multiplying keeps the total computed below from wrapping around size_t.
	if (slots == 0 || slots > kMaxSlots || slotSize == 0 ||
	    slotSize > (SIZE_MAX - kHeaderSize) / slots)
		return nullptr;
	const size_t total = kHeaderSize + slotSize * slots;
	const int fd = memfd_create("vek-webrtc-frames", MFD_CLOEXEC);
	if (fd < 0)
		return nullptr;
	void *map = MAP_FAILED;
	if (ftruncate(fd, (off_t)total) == 0)
		map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	// The map is still MAP_FAILED when ftruncate fails, so this one check covers both calls.
	if (map == MAP_FAILED) {
		close(fd);
		return nullptr;
	}
	Header *h = new (map) Header;
	h->magic = kRingMagic;
	h->slots = slots;
	h->slotSize = slotSize;
	for (uint32_t i = 0; i < kMaxSlots; i++)
		h->state[i].store(SlotFree, std::memory_order_relaxed);
	return std::unique_ptr<FrameRing>(new FrameRing(fd, map, total, slots, slotSize));
}

std::unique_ptr<FrameRing> FrameRing::attach(int fd)
{
	struct stat st;
	if (fd < 0)
		return nullptr;
	// From here the descriptor belongs to this call, so each failure path closes it.
	if (fstat(fd, &st) != 0 || st.st_size < (off_t)kHeaderSize) {
		close(fd);
		return nullptr;
	}
	const size_t total = (size_t)st.st_size;
	void *map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (map == MAP_FAILED) {
		close(fd);
		return nullptr;
	}
	/* Header fields copied out once, then checked against the real size. */
	const Header *h = (const Header *)map;
	const uint32_t magic = h->magic, slots = h->slots;
	const uint64_t slotSize = h->slotSize;
	// With 4 slots in an 8096-byte file, (8096 - 4096) / 4 allows a slotSize up to 1000; 1001 is
	// refused.
	if (magic != kRingMagic || slots == 0 || slots > kMaxSlots || slotSize == 0 ||
	    slotSize > (total - kHeaderSize) / slots) {
		munmap(map, total);
		close(fd);
		return nullptr;
	}
	return std::unique_ptr<FrameRing>(new FrameRing(fd, map, total, slots, (size_t)slotSize));
}

int FrameRing::acquire()
{
	Header *h = (Header *)map;
	for (uint32_t i = 0; i < slots; i++) {
		uint32_t expected = SlotFree;
		// The exchange succeeds for one caller only, and its acquire order pairs with the store in
		// release(), so the reader is done with the bytes before they are overwritten.
		if (h->state[i].compare_exchange_strong(expected, SlotWriting,
							std::memory_order_acquire))
			return (int)i;
	}
	return -1;
}

void FrameRing::publish(int index)
{
	// Release order makes the frame's bytes visible to whoever then sees SlotPublished through
	// isPublished(). An index out of range is ignored.
	if (index >= 0 && (uint32_t)index < slots)
		((Header *)map)->state[index].store(SlotPublished, std::memory_order_release);
}

void FrameRing::release(int index)
{
	if (index >= 0 && (uint32_t)index < slots)
		((Header *)map)->state[index].store(SlotFree, std::memory_order_release);
}

bool FrameRing::isPublished(int index) const
{
	return index >= 0 && (uint32_t)index < slots &&
	       ((const Header *)map)->state[index].load(std::memory_order_acquire) == SlotPublished;
}

uint8_t *FrameRing::slot(int index)
{
	if (index < 0 || (uint32_t)index >= slots)
		return nullptr;
	// For slots of 1000 bytes, index 2 starts at 4096 + 2000 = 6096.
	return (uint8_t *)map + kHeaderSize + (size_t)index * size;
}
