/* The virtual camera's shared-memory frame queue as writer and reader see
 * it, under a name of this process's own (test programs run side by side),
 * the scaler and the size file. A writer in another process is the same
 * to the queue as one in this process (flock conflicts between open file
 * descriptions); a killed writer leaves an object nobody locks, which the
 * dead-writer case makes by hand. */

#include <vcam-queue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace
{

const std::string &testQueueName()
{
	static const std::string name = "/vek-test-vcam-" + std::to_string(getpid());
	return name;
}

/* The queue mapped as a reader sees it, straight from the name. */
struct RawQueue {
	uint8_t *view = nullptr;
	size_t size = 0;

	RawQueue()
	{
		const int fd = shm_open(testQueueName().c_str(), O_RDONLY, 0);
		struct stat st;
		if (fd < 0 || fstat(fd, &st) != 0) {
			if (fd >= 0)
				close(fd);
			return;
		}
		size = (size_t)st.st_size;
		void *v = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
		close(fd);
		view = v == MAP_FAILED ? nullptr : static_cast<uint8_t *>(v);
	}
	~RawQueue()
	{
		if (view)
			munmap(view, size);
	}
	const vcam_queue_header &header() const
	{
		return *reinterpret_cast<const vcam_queue_header *>(view);
	}
	uint64_t timestampAt(uint32_t offset) const
	{
		uint64_t ts;
		memcpy(&ts, view + offset, sizeof(ts));
		return ts;
	}
};

bool queueNameExists()
{
	const int fd = shm_open(testQueueName().c_str(), O_RDONLY, 0);
	if (fd >= 0)
		close(fd);
	return fd >= 0;
}

/* An NV12 frame whose luma rows and chroma differ from frame to frame and
 * from top to bottom. */
std::vector<uint8_t> queueFrame(uint32_t cx, uint32_t cy, int tag)
{
	std::vector<uint8_t> f((size_t)cx * cy * 3 / 2);
	for (size_t i = 0; i < f.size(); i++)
		f[i] = (uint8_t)(i < (size_t)cx * cy ? tag + i / cx : 200 - tag + i % 7);
	return f;
}

void writeFrame(vcam_queue_t *q, const std::vector<uint8_t> &f, uint32_t cx, uint32_t cy,
		uint64_t ts)
{
	const uint8_t *planes[2] = {f.data(), f.data() + (size_t)cx * cy};
	const uint32_t lines[2] = {cx, cx};
	vcam_queue_write(q, planes, lines, ts);
}

class VirtualCamQueue : public ::testing::Test
{
      protected:
	void SetUp() override { shm_unlink(testQueueName().c_str()); }
	void TearDown() override { shm_unlink(testQueueName().c_str()); }
};

} // namespace

TEST_F(VirtualCamQueue, WriterLayoutSlotOrderSecondWriterAndClose)
{
	vcam_queue_t *writer = vcam_queue_create_at(testQueueName(), 1920, 1080, 333333);
	ASSERT_NE(writer, nullptr);
	RawQueue raw;
	ASSERT_NE(raw.view, nullptr);
	EXPECT_EQ(raw.size, 9331392u);
	const vcam_queue_header &h = raw.header();
	EXPECT_EQ(h.frame_offsets[0], 96u);
	EXPECT_EQ(h.frame_offsets[1], 3110528u);
	EXPECT_EQ(h.frame_offsets[2], 6220960u);
	EXPECT_EQ(h.state, (uint32_t)VCAM_QUEUE_STARTING);
	EXPECT_EQ(h.format, (uint32_t)VCAM_QUEUE_TYPE_NV12);
	EXPECT_EQ(h.cx, 1920u);
	EXPECT_EQ(h.cy, 1080u);
	EXPECT_EQ(h.interval, 333333u);
	EXPECT_EQ(h.read_index, 0u);

	/* a second writer, as another process would be */
	EXPECT_EQ(vcam_queue_create_at(testQueueName(), 1920, 1080, 333333), nullptr);

	const std::vector<uint8_t> frame = queueFrame(1920, 1080, 3);
	const uint32_t slots[4] = {1, 2, 0, 1};
	for (uint32_t i = 0; i < 4; i++) {
		writeFrame(writer, frame, 1920, 1080, 1000 + i);
		EXPECT_EQ(h.write_index, i + 1);
		EXPECT_EQ(h.read_index, i + 1);
		EXPECT_EQ(h.state, (uint32_t)VCAM_QUEUE_READY);
		EXPECT_EQ(raw.timestampAt(h.frame_offsets[slots[i]]), 1000 + i) << i;
	}
	EXPECT_EQ(memcmp(raw.view + h.frame_offsets[1] + 32, frame.data(), frame.size()), 0);

	vcam_queue_close(writer);
	/* the reader's mapping outlives the name */
	EXPECT_EQ(h.state, (uint32_t)VCAM_QUEUE_STOPPING);
	EXPECT_FALSE(queueNameExists());
	/* the program's own name is per user */
	EXPECT_EQ(vcam_queue_name(), "/VEKVirtualCamVideo-" + std::to_string(getuid()));
}

TEST_F(VirtualCamQueue, DeadWritersQueueIsTakenOverAndLinesArePacked)
{
	/* what a killed writer leaves: an object under the name, unlocked */
	const int fd = shm_open(testQueueName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, 4096), 0);
	close(fd);
	vcam_queue_t *stale = vcam_queue_open_at(testQueueName());
	ASSERT_NE(stale, nullptr);

	vcam_queue_t *writer = vcam_queue_create_at(testQueueName(), 8, 4, 166666);
	ASSERT_NE(writer, nullptr);
	/* the old reader keeps the old object */
	EXPECT_EQ(vcam_queue_get_state(stale), VCAM_QUEUE_INVALID);
	vcam_queue_close(stale);

	/* lines longer than the width are packed row by row */
	std::vector<uint8_t> luma(16 * 4, 0xEE), chroma(16 * 2, 0xEE);
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 8; x++)
			luma[(size_t)y * 16 + x] = (uint8_t)(y * 8 + x);
	for (int y = 0; y < 2; y++)
		for (int x = 0; x < 8; x++)
			chroma[(size_t)y * 16 + x] = (uint8_t)(100 + y * 8 + x);
	const uint8_t *planes[2] = {luma.data(), chroma.data()};
	const uint32_t lines[2] = {16, 16};
	vcam_queue_write(writer, planes, lines, 5);

	vcam_queue_t *reader = vcam_queue_open_at(testQueueName());
	ASSERT_NE(reader, nullptr);
	ASSERT_EQ(vcam_queue_get_state(reader), VCAM_QUEUE_READY);
	vcam_scaler scaler;
	vcam_scaler_init(&scaler, VCAM_SCALE_NV12, 8, 4, 8, 4);
	std::vector<uint8_t> got(8 * 4 * 3 / 2, 0);
	uint64_t ts = 0;
	ASSERT_TRUE(vcam_queue_read(reader, &scaler, got.data(), &ts));
	EXPECT_EQ(ts, 5u);
	for (size_t i = 0; i < got.size(); i++)
		EXPECT_EQ(got[i], i < 32 ? i : 100 + (i - 32)) << i;
	vcam_queue_close(reader);
	vcam_queue_close(writer);
}

TEST_F(VirtualCamQueue, ReaderFollowsStatesAndGivesUpAfterTenRepeats)
{
	vcam_queue_t *writer = vcam_queue_create_at(testQueueName(), 64, 48, 333666);
	ASSERT_NE(writer, nullptr);
	vcam_queue_t *reader = vcam_queue_open_at(testQueueName());
	ASSERT_NE(reader, nullptr);
	vcam_scaler scaler;
	vcam_scaler_init(&scaler, VCAM_SCALE_NV12, 64, 48, 64, 48);
	std::vector<uint8_t> got(64 * 48 * 3 / 2);
	/* STARTING resolves no slot */
	EXPECT_EQ(vcam_queue_get_state(reader), VCAM_QUEUE_STARTING);
	EXPECT_FALSE(vcam_queue_read(reader, &scaler, got.data(), nullptr));

	const std::vector<uint8_t> frame = queueFrame(64, 48, 9);
	writeFrame(writer, frame, 64, 48, 77);
	ASSERT_EQ(vcam_queue_get_state(reader), VCAM_QUEUE_READY);
	uint32_t cx, cy;
	uint64_t interval;
	vcam_queue_get_info(reader, &cx, &cy, &interval);
	EXPECT_EQ(cx, 64u);
	EXPECT_EQ(cy, 48u);
	EXPECT_EQ(interval, 333666u);

	/* the first read after opening always delivers the new frame; the
	 * same frame again for nine reads without a new one, not the tenth */
	for (int i = 0; i <= 10; i++) {
		std::fill(got.begin(), got.end(), 0);
		uint64_t ts = 0;
		const bool read = vcam_queue_read(reader, &scaler, got.data(), &ts);
		EXPECT_EQ(read, i < 10) << i;
		if (read) {
			EXPECT_EQ(got, frame) << i;
			EXPECT_EQ(ts, 77u);
		}
	}
	/* a scaler for another size is refused */
	vcam_scaler other;
	vcam_scaler_init(&other, VCAM_SCALE_NV12, 64, 48, 1920, 1080);
	writeFrame(writer, frame, 64, 48, 78);
	EXPECT_FALSE(vcam_queue_read(reader, &other, got.data(), nullptr));

	vcam_queue_close(writer);
	EXPECT_EQ(vcam_queue_get_state(reader), VCAM_QUEUE_STOPPING);
	EXPECT_FALSE(vcam_queue_read(reader, &scaler, got.data(), nullptr));
	vcam_queue_close(reader);
	EXPECT_EQ(vcam_queue_get_state(nullptr), VCAM_QUEUE_INVALID);
}

/* Writers start and stop, one after the other and two at once, while a
 * reader opens the name as fast as it can: whatever it opens is a whole
 * queue (never an empty or zeroed object), and a writer whose start
 * succeeded is the one under the name. */
TEST_F(VirtualCamQueue, ReaderOpeningDuringCreationSeesAWholeQueue)
{
	std::atomic<bool> done{false}, reading{false};
	std::atomic<int> opened{0}, half_made{0};
	std::thread reader([&] {
		while (!done) {
			reading = true;
			vcam_queue_t *q = vcam_queue_open_at(testQueueName());
			if (!q)
				continue;
			opened++;
			if (vcam_queue_get_state(q) == VCAM_QUEUE_INVALID)
				half_made++;
			vcam_queue_close(q);
		}
	});
	std::atomic<int> not_its_own{0}, started{0};
	/* On a busy machine the reader may not run while 300 starts go by:
	 * the writers go on until it opened one, within a bound. */
	const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	auto writer = [&](uint64_t interval) {
		while (!reading)
			std::this_thread::yield();
		for (int i = 0;
		     i < 300 || (opened == 0 && std::chrono::steady_clock::now() < bound); i++) {
			vcam_queue_t *q = vcam_queue_create_at(testQueueName(), 640, 360, interval);
			if (!q)
				continue;
			started++;
			RawQueue raw;
			if (!raw.view || raw.header().interval != interval)
				not_its_own++;
			vcam_queue_close(q);
		}
	};
	std::thread other(writer, 2);
	writer(1);
	other.join();
	done = true;
	reader.join();

	EXPECT_GT(started.load(), 0);
	EXPECT_GT(opened.load(), 0);
	EXPECT_EQ(half_made.load(), 0);
	EXPECT_EQ(not_its_own.load(), 0);
	EXPECT_FALSE(queueNameExists());
}

TEST_F(VirtualCamQueue, HeaderCheck)
{
	uint32_t offsets[3], size;
	ASSERT_TRUE(vcam_queue_layout(64, 48, offsets, &size));
	struct Case {
		const char *name;
		void (*change)(vcam_queue_header &h, size_t &size);
		bool valid;
	} cases[] = {
	    {"as written", [](vcam_queue_header &, size_t &) {}, true},
	    {"I420", [](vcam_queue_header &h, size_t &) { h.format = 1; }, false},
	    {"odd width", [](vcam_queue_header &h, size_t &) { h.cx = 63; }, false},
	    {"no height", [](vcam_queue_header &h, size_t &) { h.cy = 0; }, false},
	    {"huge", [](vcam_queue_header &h, size_t &) { h.cx = h.cy = 65536; }, false},
	    {"slot in the header", [](vcam_queue_header &h, size_t &) { h.frame_offsets[0] = 16; },
	     false},
	    {"slot past the end",
	     [](vcam_queue_header &h, size_t &) { h.frame_offsets[2] += 32; }, false},
	    {"offset wraps", [](vcam_queue_header &h, size_t &) { h.frame_offsets[1] = ~0u; },
	     false},
	    {"mapping cut", [](vcam_queue_header &, size_t &s) { s -= 32; }, false},
	    {"header cut", [](vcam_queue_header &, size_t &s) { s = 95; }, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> mapping(size, 0);
		vcam_queue_header h{};
		memcpy(h.frame_offsets, offsets, sizeof(offsets));
		h.cx = 64;
		h.cy = 48;
		h.state = VCAM_QUEUE_READY;
		size_t length = size;
		c.change(h, length);
		memcpy(mapping.data(), &h, sizeof(h));
		EXPECT_EQ(vcam_queue_header_valid(mapping.data(), length), c.valid);
	}

	/* a corrupt queue reads as none */
	const int fd = shm_open(testQueueName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, 4096), 0);
	vcam_queue_header bad{};
	bad.state = VCAM_QUEUE_READY;
	bad.cx = 1920;
	bad.cy = 1080;
	bad.frame_offsets[0] = bad.frame_offsets[1] = bad.frame_offsets[2] = 96;
	ASSERT_EQ(pwrite(fd, &bad, sizeof(bad), 0), (ssize_t)sizeof(bad));
	close(fd);
	vcam_queue_t *reader = vcam_queue_open_at(testQueueName());
	ASSERT_NE(reader, nullptr);
	EXPECT_EQ(vcam_queue_get_state(reader), VCAM_QUEUE_INVALID);
	vcam_queue_close(reader);
}

TEST(VirtualCamScaler, TargetsAndSizes)
{
	/* 8 x 4 NV12: luma i, chroma 100 + i */
	std::vector<uint8_t> src(8 * 4 * 3 / 2);
	for (size_t i = 0; i < src.size(); i++)
		src[i] = (uint8_t)(i < 32 ? i : 100 + (i - 32));
	struct Case {
		const char *name;
		vcam_scale_target target;
		int cx, cy;
		std::vector<uint8_t> want;
	} cases[] = {
	    {"NV12 same size: a copy", VCAM_SCALE_NV12, 8, 4, src},
	    /* every other pixel of every other row, every other pair */
	    {"NV12 half", VCAM_SCALE_NV12, 4, 2, {0, 2, 4, 6, 16, 18, 20, 22, 100, 101, 104, 105}},
	    {"I420 same size",
	     VCAM_SCALE_I420,
	     8,
	     4,
	     {0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,
	      16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
	      100, 102, 104, 106, 108, 110, 112, 114, 101, 103, 105, 107, 109, 111, 113, 115}},
	    {"I420 half", VCAM_SCALE_I420, 4, 2, {0, 2, 4, 6, 16, 18, 20, 22, 100, 104, 101, 105}},
	    /* rows 0 and 1 carry chroma row 0, rows 2 and 3 chroma row 1 */
	    {"YUY2 same size",
	     VCAM_SCALE_YUY2,
	     8,
	     4,
	     {0,  100, 1,  101, 2,  102, 3,  103, 4,  104, 5,  105, 6,  106, 7,  107,
	      8,  100, 9,  101, 10, 102, 11, 103, 12, 104, 13, 105, 14, 106, 15, 107,
	      16, 108, 17, 109, 18, 110, 19, 111, 20, 112, 21, 113, 22, 114, 23, 115,
	      24, 108, 25, 109, 26, 110, 27, 111, 28, 112, 29, 113, 30, 114, 31, 115}},
	    {"YUY2 half", VCAM_SCALE_YUY2, 4, 2, {0, 100, 2, 101, 4, 104, 6, 105, 16, 100, 18, 101, 20, 104, 22, 105}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		vcam_scaler scaler;
		vcam_scaler_init(&scaler, c.target, c.cx, c.cy, 8, 4);
		std::vector<uint8_t> got(c.want.size() + 16, 0xAB);
		vcam_scaler_convert(&scaler, got.data(), src.data());
		EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + (long)c.want.size()),
			  c.want);
		/* nothing past the frame */
		for (size_t i = c.want.size(); i < got.size(); i++)
			EXPECT_EQ(got[i], 0xAB) << i;
	}
}

TEST(VirtualCamSizeFile, ParseKeepsOnlyUsableSizes)
{
	struct Case {
		const char *text;
		bool ok;
		uint32_t cx, cy;
		uint64_t interval;
	} cases[] = {
	    {"1920x1080x333333", true, 1920, 1080, 333333},
	    {"1280x720x166666", true, 1280, 720, 166666},
	    {"2x2x1", true, 2, 2, 1},
	    {"8192x8192x333333", true, 8192, 8192, 333333},
	    {"1280x720", false, 0, 0, 0},
	    {"0x0x333333", false, 0, 0, 0},
	    {"1281x720x333333", false, 0, 0, 0},
	    {"1280x721x333333", false, 0, 0, 0},
	    {"8194x720x333333", false, 0, 0, 0},
	    {"4294967296x720x333333", false, 0, 0, 0},
	    {"1280x720x0", false, 0, 0, 0},
	    {"-1280x720x333333", false, 0, 0, 0},
	    {"1280X720X333333", false, 0, 0, 0},
	    {"", false, 0, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		uint32_t cx = 0, cy = 0;
		uint64_t interval = 0;
		EXPECT_EQ(vcam_parse_size(c.text, strlen(c.text), &cx, &cy, &interval), c.ok);
		EXPECT_EQ(cx, c.cx);
		EXPECT_EQ(cy, c.cy);
		EXPECT_EQ(interval, c.interval);
	}
}
