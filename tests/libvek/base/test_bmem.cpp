/*
 * Checks the allocator by its count of live blocks, its log messages, the alignment of its
 * addresses and the contents that survive a resize. The counting tests compare with the value read
 * on entry, so blocks held elsewhere in the process do not upset them, and they free what they
 * took before the last comparison.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <util/base.h>
#include <util/bmem.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Registers its own address as the handler's parameter, so it must stay in place while alive; the
// handler found on entry is put back at the end.
struct LogCapture {
	std::vector<std::pair<int, std::string>> lines;
	log_handler_t prev_handler = nullptr;
	void *prev_param = nullptr;

	static void handler(int level, const char *fmt, va_list args, void *p)
	{
		char buf[8192];
		vsnprintf(buf, sizeof(buf), fmt, args);
		static_cast<LogCapture *>(p)->lines.emplace_back(level, buf);
	}

	LogCapture()
	{
		base_get_log_handler(&prev_handler, &prev_param);
		base_set_log_handler(handler, this);
	}
	~LogCapture() { base_set_log_handler(prev_handler, prev_param); }
};

} // namespace

TEST(Bmem, ZeroSizeRequestsLogAndServeOneByte)
{
	LogCapture cap;
	int32_t before = bnum_allocs();

	void *p = bmalloc(0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(bnum_allocs(), before + 1);
	// The resize replaces p, so the count stays the same and just q is freed later.
	void *q = brealloc(p, 0);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(bnum_allocs(), before + 1);
	void *d = bmemdup("x", 0);
	ASSERT_NE(d, nullptr);

	ASSERT_EQ(cap.lines.size(), 3u);
	EXPECT_EQ(cap.lines[0].first, LOG_ERROR);
	EXPECT_EQ(cap.lines[0].second,
		  "bmalloc: Allocating 0 bytes is broken behavior, please fix your code! "
		  "This will crash in future versions of VEK.");
	EXPECT_EQ(cap.lines[1].second,
		  "brealloc: Allocating 0 bytes is broken behavior, please fix your code! "
		  "This will crash in future versions of VEK.");
	// bmemdup with size 0 reports under bmalloc's name, hence the same text as the first line.
	EXPECT_EQ(cap.lines[2].second, cap.lines[0].second);

	bfree(q);
	bfree(d);
	EXPECT_EQ(bnum_allocs(), before);
}

TEST(Bmem, CounterTracksLiveBlocks)
{
	int32_t before = bnum_allocs();

	void *a = brealloc(nullptr, 10); // counts as a new block
	EXPECT_EQ(bnum_allocs(), before + 1);
	a = brealloc(a, 100000); // resize: unchanged
	EXPECT_EQ(bnum_allocs(), before + 1);
	bfree(nullptr);
	EXPECT_EQ(bnum_allocs(), before + 1);
	bfree(a);
	EXPECT_EQ(bnum_allocs(), before);
}

TEST(Bmem, BlocksAre32ByteAlignedAndResizeKeepsContents)
{
	EXPECT_EQ(base_get_alignment(), 32);
	std::vector<void *> blocks;
	// Sizes on both sides of 32 show that alignment does not depend on the request being a
	// multiple of it.
	for (size_t size : {1, 3, 31, 33, 4096, 100001}) {
		void *p = bmalloc(size);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << size;
		blocks.push_back(p);
	}

	auto *s = static_cast<unsigned char *>(bmalloc(64));
	for (int i = 0; i < 64; i++)
		s[i] = (unsigned char)i;
	// Growing from 64 bytes to 1 MiB may move the block, so both the alignment and the old bytes
	// are checked again.
	s = static_cast<unsigned char *>(brealloc(s, 1 << 20));
	EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 32, 0u);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(s[i], i);
	// After shrinking, just the first 16 bytes may still be read.
	s = static_cast<unsigned char *>(brealloc(s, 16));
	for (int i = 0; i < 16; i++)
		ASSERT_EQ(s[i], i);
	bfree(s);

	const char src[] = "duplicate me";
	char *dup = static_cast<char *>(bmemdup(src, sizeof(src)));
	EXPECT_STREQ(dup, src);
	bfree(dup);

	for (void *p : blocks)
		bfree(p);
}
