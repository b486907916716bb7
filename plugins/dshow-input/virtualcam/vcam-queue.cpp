/*
 * Carries NV12 frames between processes through a named shared-memory object with a header and
 * three frame slots, scales them for the reader, and finds and parses the small text file with the
 * camera's size. The writer creates the queue, fills the slots in turn and marks it as stopping at
 * close. A reader opens it, polls the state until the header has been checked and accepted, and
 * only then can read frames. Atomic header fields order the data between the two, while a file
 * lock held by the writer shows whether it is still alive.
 */
#include "vcam-queue.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// One side's handle. Writer and reader share the mapped object but have separate handles, so the
// fields here are private to a process.
struct vcam_queue {
	std::string name; /* the writer's, removed at close */
	int fd = -1;      /* the writer's, holding the lock; -1 for a reader */
	uint8_t *view = nullptr;
	size_t size = 0;
	// Set once the slot pointers and sizes below are usable: at creation for a writer, after the
	// header check for a reader.
	bool ready = false;
	uint64_t *timestamps[3] = {};
	uint8_t *frames[3] = {};
	uint32_t cx = 0, cy = 0;
	uint64_t interval = 0;
	// The frame index read last, and how many reads in a row have found it unchanged.
	uint32_t last_index = 0;
	uint32_t repeat_count = 0;
	bool writer = false;
};

namespace
{

// Rounds up to a multiple of 32: 33 gives 64, and 64 stays.
constexpr uint32_t alignUp(uint64_t v)
{
	return (uint32_t)((v + 31) & ~(uint64_t)31);
}

uint64_t frameSize(uint32_t cx, uint32_t cy)
{
	// Widened before multiplying, so the product is not cut to 32 bits.
	return (uint64_t)cx * cy * 3 / 2;
}

vcam_queue_header *header(vcam_queue_t *q)
{
	return reinterpret_cast<vcam_queue_header *>(q->view);
}

uint32_t load(const uint32_t &field)
{
	return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

// Sides must be even because NV12 halves both for its chroma.
bool validSize(uint32_t v)
{
	return v >= vcam_size_min && v <= vcam_size_max && v % 2 == 0;
}

// A slot begins with 32 bytes whose first eight hold the timestamp; the picture follows. The
// offsets must already be known to lie inside the mapping.
void resolveSlots(vcam_queue_t *q, const uint32_t offsets[3])
{
	for (int i = 0; i < 3; i++) {
		q->timestamps[i] = reinterpret_cast<uint64_t *>(q->view + offsets[i]);
		q->frames[i] = q->view + offsets[i] + 32;
	}
}

void unmap(vcam_queue_t *q)
{
	if (q->view)
		munmap(q->view, q->size);
	// Closing the writer's descriptor also gives up its lock, so the name has to be dealt with
	// before this call.
	if (q->fd >= 0)
		close(q->fd);
	delete q;
}

/* Where shm_open keeps its objects on Linux: a name is a file there. */
std::string shmPath(const std::string &name)
{
	return "/dev/shm" + name;
}

/* A name of this writer's own, beside the queue's. */
std::string privateName(const std::string &name)
{
	// The process id separates processes, the counter separates queues made within one.
	static std::atomic<uint32_t> counter{0};
	return name + ".new-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

/* A fresh object under a private name, locked; -1 when it fails. */
int createLocked(const std::string &name)
{
	// O_EXCL makes an existing object an error, so the memory is known to be new.
	const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (fd < 0)
		return -1;
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		shm_unlink(name.c_str());
		close(fd);
		return -1;
	}
	return fd;
}

/* Gives the made queue the public name, never over another object. */
bool publish(const std::string &made, const std::string &name)
{
	// A plain rename would silently replace a live writer's queue; with this flag it fails with
	// EEXIST instead.
	return renameat2(AT_FDCWD, shmPath(made).c_str(), AT_FDCWD, shmPath(name).c_str(),
			 RENAME_NOREPLACE) == 0;
}

/* Clears the name when the object under it is a gone writer's (its lock can
 * be taken); false when a live writer holds it. */
bool clearDeadQueue(const std::string &name)
{
	const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
	// A name that has vanished meanwhile counts as cleared.
	if (fd < 0)
		return errno == ENOENT;
	// A live writer holds the lock until it closes, so getting it without waiting shows that the
	// writer is gone.
	const bool dead = flock(fd, LOCK_EX | LOCK_NB) == 0;
	if (dead)
		shm_unlink(name.c_str());
	close(fd);
	return dead;
}

void copyRows(uint8_t *to, const uint8_t *from, uint32_t linesize, uint32_t cx, uint32_t rows)
{
	if (linesize == cx) {
		memcpy(to, from, (size_t)cx * rows);
		return;
	}
	// A source line shorter than the picture is copied as far as it goes, leaving the rest of the
	// row as it was.
	const uint32_t row = linesize < cx ? linesize : cx;
	for (uint32_t y = 0; y < rows; y++)
		memcpy(to + (size_t)y * cx, from + (size_t)y * linesize, row);
}

} // namespace

// Places three slots behind the header space, each starting on a multiple of 32. At 1920 x 1080 a
// frame has 3110400 bytes, so a slot takes 3110432 with its 32-byte head. Nothing is written when
// a side is refused.
bool vcam_queue_layout(uint32_t cx, uint32_t cy, uint32_t offsets[3], uint32_t *mapping_size)
{
	if (!validSize(cx) || !validSize(cy))
		return false;
	const uint64_t fs = frameSize(cx, cy);
	offsets[0] = (uint32_t)vcam_queue_header_space;
	offsets[1] = alignUp(offsets[0] + 32 + fs);
	offsets[2] = alignUp(offsets[1] + 32 + fs);
	*mapping_size = alignUp(offsets[2] + 32 + fs);
	return true;
}

namespace
{

bool headerFits(const vcam_queue_header &h, size_t size)
{
	if (h.format != VCAM_QUEUE_TYPE_NV12 || !validSize(h.cx) || !validSize(h.cy))
		return false;
	const uint64_t fs = frameSize(h.cx, h.cy);
	// The sum is made in 64 bits, so an offset near the 32-bit limit cannot wrap round and pass.
	for (uint32_t offset : h.frame_offsets)
		if (offset < vcam_queue_header_space || (uint64_t)offset + 32 + fs > size)
			return false;
	return true;
}

} // namespace

bool vcam_queue_header_valid(const void *mapping, size_t size)
{
	if (!mapping || size < vcam_queue_header_space)
		return false;
	// The check works on a copy, so each value stays the same between its tests.
	vcam_queue_header h;
	memcpy(&h, mapping, sizeof(h));
	return headerFits(h, size);
}

std::string vcam_queue_name()
{
	return "/VEKVirtualCamVideo-" + std::to_string(getuid());
}

vcam_queue_t *vcam_queue_create(uint32_t cx, uint32_t cy, uint64_t interval)
{
	return vcam_queue_create_at(vcam_queue_name(), cx, cy, interval);
}

vcam_queue_t *vcam_queue_create_at(const std::string &name, uint32_t cx, uint32_t cy,
				   uint64_t interval)
{
	uint32_t offsets[3], size;
	if (!vcam_queue_layout(cx, cy, offsets, &size))
		return nullptr;
	/* Made, locked and filled under a private name, then renamed: a reader
	 * never finds an empty or zeroed queue, and another writer never finds
	 * one unlocked and takes it for a dead writer's. */
	const std::string made = privateName(name);
	const int fd = createLocked(made);
	if (fd < 0)
		return nullptr;

	auto *q = new (std::nothrow) vcam_queue;
	// On failure both the private name and the descriptor must go, as no handle owns them yet.
	if (!q || ftruncate(fd, size) != 0) {
		shm_unlink(made.c_str());
		close(fd);
		delete q;
		return nullptr;
	}
	q->fd = fd;
	q->size = size;
	void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (view == MAP_FAILED) {
		shm_unlink(made.c_str());
		// The view is still null here, so this only closes the descriptor and frees the handle.
		unmap(q);
		return nullptr;
	}
	q->view = static_cast<uint8_t *>(view);
	q->writer = true;
	q->cx = cx;
	q->cy = cy;
	q->interval = interval;

	/* a new object reads zero throughout */
	vcam_queue_header *h = header(q);
	memcpy(h->frame_offsets, offsets, sizeof(offsets));
	h->format = VCAM_QUEUE_TYPE_NV12;
	h->cx = cx;
	h->cy = cy;
	h->interval = interval;
	// Stored last, with release order, so whoever loads this state also sees the fields above.
	__atomic_store_n(&h->state, (uint32_t)VCAM_QUEUE_STARTING, __ATOMIC_RELEASE);
	resolveSlots(q, offsets);

	// A taken name gets one more try, after a dead writer's object has been cleared. If another
	// writer takes the name in between, the second publish fails and so does the creation.
	if (!publish(made, name) &&
	    (errno != EEXIST || !clearDeadQueue(name) || !publish(made, name))) {
		shm_unlink(made.c_str());
		unmap(q);
		return nullptr;
	}
	q->name = name;
	q->ready = true;
	return q;
}

void vcam_queue_write(vcam_queue_t *q, const uint8_t *const planes[2], const uint32_t linesizes[2],
		      uint64_t timestamp)
{
	if (!q || !q->writer)
		return;
	vcam_queue_header *h = header(q);
	// A new header counts from zero, so the first frame has index 1 and goes to slot 1, followed
	// by slots 2, 0 and 1 again.
	const uint32_t inc = h->write_index + 1;
	__atomic_store_n(&h->write_index, inc, __ATOMIC_RELEASE);
	const uint32_t slot = inc % 3;
	*q->timestamps[slot] = timestamp;
	uint8_t *frame = q->frames[slot];
	copyRows(frame, planes[0], linesizes[0], q->cx, q->cy);
	copyRows(frame + (size_t)q->cx * q->cy, planes[1], linesizes[1], q->cx, q->cy / 2);
	// Moved only after the copy, with release order: a reader that loads this index finds the
	// whole frame behind it.
	__atomic_store_n(&h->read_index, inc, __ATOMIC_RELEASE);
	// The first frame turns the state from starting to ready, so readers do not take an empty
	// slot.
	__atomic_store_n(&h->state, (uint32_t)VCAM_QUEUE_READY, __ATOMIC_RELEASE);
}

vcam_queue_t *vcam_queue_open()
{
	return vcam_queue_open_at(vcam_queue_name());
}

vcam_queue_t *vcam_queue_open_at(const std::string &name)
{
	const int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
	if (fd < 0)
		return nullptr;
	struct stat st;
	void *view = MAP_FAILED;
	// The object must at least hold the header, which later calls read without asking for the size
	// again. The mapping is read-only, so a reader cannot change the queue.
	if (fstat(fd, &st) == 0 && st.st_size >= (off_t)vcam_queue_header_space)
		view = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
	/* the mapping keeps the object alive */
	close(fd);
	if (view == MAP_FAILED)
		return nullptr;
	auto *q = new (std::nothrow) vcam_queue;
	if (!q) {
		munmap(view, (size_t)st.st_size);
		return nullptr;
	}
	q->view = static_cast<uint8_t *>(view);
	q->size = (size_t)st.st_size;
	return q;
}

// For a reader this is also the step that makes reading possible: the first time it sees the ready
// state, it checks the header and fills in sizes and slot pointers. Later calls only report the
// state, and a number beyond the known states counts as invalid.
vcam_queue_state vcam_queue_get_state(vcam_queue_t *q)
{
	if (!q)
		return VCAM_QUEUE_INVALID;
	const uint32_t state = load(header(q)->state);
	if (state != VCAM_QUEUE_READY || q->ready)
		return state <= VCAM_QUEUE_STOPPING ? (vcam_queue_state)state : VCAM_QUEUE_INVALID;
	/* checked and taken once, from a copy: the writer's process is not
	 * trusted and may change the header under us */
	vcam_queue_header h;
	memcpy(&h, q->view, sizeof(h));
	if (!headerFits(h, q->size))
		return VCAM_QUEUE_INVALID;
	resolveSlots(q, h.frame_offsets);
	q->cx = h.cx;
	q->cy = h.cy;
	q->interval = h.interval;
	q->ready = true;
	return VCAM_QUEUE_READY;
}

void vcam_queue_get_info(vcam_queue_t *q, uint32_t *cx, uint32_t *cy, uint64_t *interval)
{
	*cx = q ? q->cx : 0;
	*cy = q ? q->cy : 0;
	*interval = q ? q->interval : 0;
}

bool vcam_queue_read(vcam_queue_t *q, const vcam_scaler *scaler, uint8_t *dst, uint64_t *timestamp)
{
	if (!q || !q->ready || q->writer)
		return false;
	// The scaler computes its source positions from its own sizes, so they must equal the queue's
	// or it would read outside the slot.
	if ((uint32_t)scaler->src_cx != q->cx || (uint32_t)scaler->src_cy != q->cy)
		return false;
	vcam_queue_header *h = header(q);
	const uint32_t state = load(h->state);
	const uint32_t index = load(h->read_index);
	if (state == VCAM_QUEUE_STOPPING)
		return false;
	if (index == q->last_index) {
		// An unchanged index is served again nine times; from the tenth repeat on the read fails,
		// until a new index resets the count. This is how a reader notices a writer that died
		// without marking the queue as stopping.
		if (++q->repeat_count >= 10)
			return false;
	} else {
		q->repeat_count = 0;
		q->last_index = index;
	}
	// The writer returns to this slot only with the third frame after this one.
	const uint32_t slot = index % 3;
	if (timestamp)
		memcpy(timestamp, q->timestamps[slot], sizeof(*timestamp));
	vcam_scaler_convert(scaler, dst, q->frames[slot]);
	return true;
}

void vcam_queue_close(vcam_queue_t *q)
{
	if (!q)
		return;
	if (q->writer) {
		// Set before the name goes: readers that have the object mapped learn of the end from the
		// state, while new ones no longer find the name.
		__atomic_store_n(&header(q)->state, (uint32_t)VCAM_QUEUE_STOPPING,
				 __ATOMIC_RELEASE);
		/* still locked: the name is ours to remove */
		shm_unlink(q->name.c_str());
	}
	unmap(q);
}

void vcam_scaler_init(vcam_scaler *s, vcam_scale_target target, int32_t dst_cx, int32_t dst_cy,
		      int32_t src_cx, int32_t src_cy)
{
	s->target = target;
	s->dst_cx = dst_cx;
	s->dst_cy = dst_cy;
	s->src_cx = src_cx;
	s->src_cy = src_cy;
}

// Picks the nearest lower source pixel without blending and writes YUY2, I420 or NV12. Sides below
// two on either end leave dst untouched.
void vcam_scaler_convert(const vcam_scaler *s, uint8_t *dst, const uint8_t *src)
{
	const int32_t scx = s->src_cx, scy = s->src_cy, dcx = s->dst_cx, dcy = s->dst_cy;
	if (scx < 2 || scy < 2 || dcx < 2 || dcy < 2)
		return;
	const uint8_t *luma = src, *chroma = src + (size_t)scx * scy;
	const bool same = scx == dcx && scy == dcy;

	if (s->target == VCAM_SCALE_YUY2) {
		for (int32_t y = 0; y < dcy; y++) {
			const int32_t sy = same ? y : y * scy / dcy;
			// Chroma is scaled in its own half-height grid, so a pair of output lines shares one
			// chroma line.
			const int32_t sc = same ? y / 2 : (y / 2) * (scy / 2) / (dcy / 2);
			const uint8_t *lrow = luma + (size_t)sy * scx;
			const uint8_t *crow = chroma + (size_t)sc * scx;
			uint8_t *out = dst + (size_t)y * dcx * 2;
			for (int32_t x = 0; x < dcx; x++) {
				const int32_t sx = same ? x : x * scx / dcx;
				const int32_t cx = same ? x / 2 : (x / 2) * (scx / 2) / (dcx / 2);
				out[x * 2] = lrow[sx];
				// Both pixels of a pair have the same chroma position; the even one stores its U
				// and the odd one its V.
				out[x * 2 + 1] = crow[cx * 2 + (x & 1)];
			}
		}
		return;
	}

	const size_t n = (size_t)dcx * dcy;
	if (same && s->target == VCAM_SCALE_NV12) {
		memcpy(dst, src, n * 3 / 2);
		return;
	}
	if (same)
		memcpy(dst, luma, n);
	else
		for (int32_t y = 0; y < dcy; y++) {
			const uint8_t *lrow = luma + (size_t)(y * scy / dcy) * scx;
			for (int32_t x = 0; x < dcx; x++)
				dst[(size_t)y * dcx + x] = lrow[x * scx / dcx];
		}

	// For I420 these are two planes of n / 4 bytes. For NV12 the pairs all go through u, and v is
	// not used.
	uint8_t *u = dst + n, *v = dst + n + n / 4;
	for (int32_t y = 0; y < dcy / 2; y++) {
		const uint8_t *crow = chroma + (size_t)(same ? y : y * scy / dcy) * scx;
		for (int32_t x = 0; x < dcx / 2; x++) {
			const int32_t sx = same ? x : x * scx / dcx;
			const uint8_t cu = crow[sx * 2], cv = crow[sx * 2 + 1];
			if (s->target == VCAM_SCALE_I420) {
				u[(size_t)y * (dcx / 2) + x] = cu;
				v[(size_t)y * (dcx / 2) + x] = cv;
			} else {
				u[(size_t)y * dcx + x * 2] = cu;
				u[(size_t)y * dcx + x * 2 + 1] = cv;
			}
		}
	}
}

// An unset variable and an empty one are treated alike. The result is empty when neither variable
// gives a directory, and callers must check for that.
std::string vcam_size_file_path()
{
	const char *config = getenv("XDG_CONFIG_HOME");
	if (config && *config)
		return std::string(config) + "/vek-virtualcam.txt";
	const char *home = getenv("HOME");
	if (home && *home)
		return std::string(home) + "/.config/vek-virtualcam.txt";
	return {};
}

namespace
{

/* Decimal digits at `at`, at most `max`; false without a digit or past it. */
bool parseNumber(const char *text, size_t length, size_t &at, uint64_t max, uint64_t &out)
{
	const size_t begin = at;
	uint64_t v = 0;
	for (; at < length && text[at] >= '0' && text[at] <= '9'; at++) {
		v = v * 10 + (uint64_t)(text[at] - '0');
		if (v > max)
			return false;
	}
	out = v;
	// `at` now stands behind the last digit, where the caller expects its separator.
	return at > begin;
}

} // namespace

// Reads width, height and interval as in "1920x1080x333333", where the interval counts units of
// 100 ns, here about 30 frames a second. Text after the third number is ignored, so a trailing
// newline does no harm.
bool vcam_parse_size(const char *text, size_t length, uint32_t *cx, uint32_t *cy,
		     uint64_t *interval)
{
	if (!text)
		return false;
	size_t at = 0;
	uint64_t w, h, i;
	if (!parseNumber(text, length, at, vcam_size_max, w) || at >= length || text[at++] != 'x' ||
	    !parseNumber(text, length, at, vcam_size_max, h) || at >= length || text[at++] != 'x' ||
	    !parseNumber(text, length, at, (uint64_t)INT64_MAX, i))
		return false;
	// The digits were only held to an upper limit; the lower limit, even sides and a nonzero
	// interval are tested here, before any output is written.
	if (!validSize((uint32_t)w) || !validSize((uint32_t)h) || i == 0)
		return false;
	*cx = (uint32_t)w;
	*cy = (uint32_t)h;
	*interval = i;
	return true;
}
