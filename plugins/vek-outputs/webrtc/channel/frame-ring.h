#pragma once
/* Video frames between the output module and its helper: a memfd shared by
 * both processes, a header, then fixed-size slots. The module fills a free
 * slot and names it in a Frame message; the helper marks it free again once
 * the frame is delivered. A slot's state is the only thing both sides write. */

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class FrameRing
{
      public:
	static constexpr uint32_t kMaxSlots = 64;

	/* Module side: a new memfd of `slots` slots of `slotSize` bytes. */
	static std::unique_ptr<FrameRing> create(uint32_t slots, size_t slotSize);
	/* Helper side: maps a received memfd (taken over) after checking that
	 * its header fits its size. Null for anything else. */
	static std::unique_ptr<FrameRing> attach(int fd);
	~FrameRing();
	FrameRing(const FrameRing &) = delete;
	FrameRing &operator=(const FrameRing &) = delete;

	int fd() const { return memfd; }
	uint32_t slotCount() const { return slots; }
	size_t slotSize() const { return size; }

	/* Writer: a free slot, now owned by the writer, or -1 when all are busy. */
	int acquire();
	/* Writer hands a filled slot over; reader gives it back. */
	void publish(int slot);
	void release(int slot);
	/* Only for a slot the caller owns (writer: acquired; reader: published). */
	uint8_t *slot(int index);
	bool isPublished(int index) const;

      private:
	struct Header;
	FrameRing(int fd, void *map, size_t mapSize, uint32_t slots, size_t size);

	int memfd;
	void *map;
	size_t mapSize;
	uint32_t slots;
	size_t size;
};
