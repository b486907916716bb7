/*
 * Checks a byte ring by what it returns and by its raw start, end and capacity. The scripted cases
 * pin the exact positions left by wrapping, growth and removal at either end, and one shows that
 * oversized requests leave the ring as it was. The last test drives the ring and a deque with the
 * same random operations and compares them after each step. The tests share the fixture's ring, so
 * the numbers in a scripted case depend on the steps before it.
 */
#include <gtest/gtest.h>

#include <vek.h>

#include "log_capture.hpp"

#include <deque>
#include <random>
#include <string>

namespace
{

/* A fixture owning one ring, freed after each test. */
class Ring : public ::testing::Test
{
      protected:
	void TearDown() override { ring_buffer_free(&rb); }

	void push(const std::string &s) { ring_buffer_push_back(&rb, s.data(), s.size()); }
	void push_front(const std::string &s) { ring_buffer_push_front(&rb, s.data(), s.size()); }
	void pop(size_t n) { ring_buffer_pop_front(&rb, nullptr, n); }

	/* The queued bytes in ring order, read without removing them. */
	std::string contents() const
	{
		// The '?' filler makes a peek that copies too little show up in the comparison.
		std::string s(rb.size, '?');
		ring_buffer_peek_front(&rb, s.data(), s.size());
		return s;
	}
	// Reads raw storage from a physical offset and does not follow the wrap, so pos + n has to
	// stay within the capacity.
	std::string storage(size_t pos, size_t n) const
	{
		return std::string(reinterpret_cast<const char *>(rb.data) + pos, n);
	}
	// The end is exclusive and may equal the capacity: a ring filled to 8 of 8 has end 8, not 0.
	// An empty ring has both positions at 0.
	void expect_positions(size_t start, size_t end, size_t capacity) const
	{
		EXPECT_EQ(rb.start_pos, start);
		EXPECT_EQ(rb.end_pos, end);
		EXPECT_EQ(rb.capacity, capacity);
	}

	struct ring_buffer rb = {};
};

TEST_F(Ring, FillingToCapacityThenWrappingThenGrowing)
{
	push("abcdefgh");
	expect_positions(0, 8, 8); /* an empty ring gets exactly what it needs */

	pop(5);
	push("ijk"); /* end was at capacity: writes from the start of storage */
	expect_positions(5, 3, 8);
	EXPECT_EQ(storage(0, 3), "ijk");
	ASSERT_EQ(contents(), "fghijk");

	push("lmn"); /* grows while wrapped: only the tail moves */
	// Nine bytes do not fit in 8, so the capacity doubles to 16. The three bytes at 5..7 move to
	// 13..15, the wrapped "ijk" stays at 0..2, and "lmn" follows it up to end 6.
	expect_positions(13, 6, 16);
	EXPECT_EQ(contents(), "fghijklmn");

	std::string out(9, '?');
	ring_buffer_pop_front(&rb, out.data(), out.size());
	EXPECT_EQ(out, "fghijklmn");
	// Start 13 plus 9 would wrap to 6, but emptying the ring resets both positions to 0 and keeps
	// the capacity, so the next push lands at the start of storage.
	expect_positions(0, 0, 16);
	push("o");
	EXPECT_EQ(storage(0, 1), "o");
}

TEST_F(Ring, PushFrontCases)
{
	push_front("abc"); /* empty ring */
	expect_positions(0, 3, 3);
	EXPECT_EQ(contents(), "abc");
	ring_buffer_free(&rb);

	push("abcdefgh");
	pop(4);
	push_front("xy"); /* room before the start */
	expect_positions(2, 8, 8);
	EXPECT_EQ(contents(), "xyefgh");
	ring_buffer_free(&rb);

	push("abcdefgh");
	pop(1);
	push_front("xy"); /* grows; splits over the end of storage */
	// One byte is free before start 1 and two are needed: "y" takes offset 0 and "x" wraps to the
	// last offset of the doubled storage, 15.
	expect_positions(15, 8, 16);
	EXPECT_EQ(contents(), "xybcdefgh");
	EXPECT_EQ(storage(15, 1), "x");
	EXPECT_EQ(storage(0, 1), "y");
}

TEST_F(Ring, UpsizePlaceAndPopBackAcrossTheEnd)
{
	push("abcdefgh");
	pop(6);
	ring_buffer_upsize(&rb, 5);
	// The two queued bytes fill 6..7, so the three added zero bytes wrap to 0..2 and the end
	// becomes 3.
	expect_positions(6, 3, 8);
	EXPECT_EQ(contents(), std::string("gh\0\0\0", 5));
	ring_buffer_upsize(&rb, 2); /* smaller: nothing */
	EXPECT_EQ(rb.size, 5u);

	// Positions count from the front of the queue: 1 is storage offset 7, so "X" goes there and
	// "YZ" continues at offsets 0 and 1.
	ring_buffer_place(&rb, 1, "XYZ", 3);
	EXPECT_EQ(contents(), std::string("gXYZ\0", 5));

	std::string back(3, '?');
	ring_buffer_peek_back(&rb, back.data(), back.size());
	EXPECT_EQ(back, std::string("YZ\0", 3));

	ring_buffer_pop_back(&rb, 3); /* end moves back over the start of storage */
	expect_positions(6, 8, 8);
	EXPECT_EQ(contents(), "gX");

	ring_buffer_pop_back(&rb, 2);
	expect_positions(0, 0, 8);
}

TEST_F(Ring, RequestsBeyondTheQueuedBytesChangeNothing)
{
	push("abc");
	LogCapture log;
	char out[8] = "-------";
	ring_buffer_pop_front(&rb, out, 4);
	ring_buffer_peek_front(&rb, out, 4);
	ring_buffer_pop_back(&rb, 4);
	// Two bytes at position 2 would end at 4, past the 3 queued; place overwrites queued bytes and
	// does not extend the ring.
	ring_buffer_place(&rb, 2, "xy", 2);
	EXPECT_STREQ(out, "-------");
	EXPECT_EQ(contents(), "abc");
	EXPECT_EQ(log.lines, "100:ring_buffer_pop_front: 4 bytes requested, 3 queued;"
			     "100:ring_buffer_peek_front: 4 bytes requested, 3 queued;"
			     "100:ring_buffer_pop_back: 4 bytes requested, 3 queued;"
			     "100:ring_buffer_place: 2 bytes at 2, 3 queued;");
}

/* Random operations against a deque: order, positions and growth must agree
 * with a plain queue whatever the wrap state. */
TEST_F(Ring, AgreesWithAQueueModel)
{
	std::mt19937 rng(1234);
	std::deque<char> model;
	char next = 0;

	// Consecutive values make a swapped, lost or repeated byte visible in the comparisons.
	auto bytes = [&](size_t n) {
		std::string s;
		for (size_t i = 0; i < n; i++)
			s += next++;
		return s;
	};

	for (int step = 0; step < 20000; step++) {
		size_t n = rng() % 13;
		size_t old_capacity = rb.capacity;
		switch (rng() % 7) {
		case 0:
		case 1: {
			std::string s = bytes(n);
			push(s);
			model.insert(model.end(), s.begin(), s.end());
			break;
		}
		case 2: {
			std::string s = bytes(n);
			push_front(s);
			model.insert(model.begin(), s.begin(), s.end());
			break;
		}
		case 3: {
			// Clamped to what is queued, since a larger request would be refused and the ring and
			// the model would part.
			n = std::min(n, model.size());
			std::string out(n, '?');
			ring_buffer_pop_front(&rb, out.data(), n);
			ASSERT_EQ(out, std::string(model.begin(), model.begin() + (long)n));
			model.erase(model.begin(), model.begin() + (long)n);
			break;
		}
		case 4: {
			n = std::min(n, model.size());
			std::string out(n, '?');
			ring_buffer_peek_back(&rb, out.data(), n);
			ASSERT_EQ(out, std::string(model.end() - (long)n, model.end()));
			ring_buffer_pop_back(&rb, n);
			model.erase(model.end() - (long)n, model.end());
			break;
		}
		case 5:
			ring_buffer_push_back_zero(&rb, n);
			model.insert(model.end(), n, '\0');
			break;
		case 6:
			// Overwrites the last n bytes, a range that often crosses the end of storage.
			if (model.size() >= n) {
				size_t at = model.size() - n;
				std::string s = bytes(n);
				ring_buffer_place(&rb, at, s.data(), n);
				std::copy(s.begin(), s.end(), model.begin() + (long)at);
			}
			break;
		}

		ASSERT_EQ(rb.size, model.size());
		ASSERT_LE(rb.size, rb.capacity);
		if (rb.capacity != old_capacity) {
			// A step grows the ring at most once, to twice the old capacity or to the exact size
			// if that is larger: 0 to 8 for a first push of 8.
			ASSERT_EQ(rb.capacity, std::max(old_capacity * 2, rb.size));
		}
		if (rb.size) {
			ASSERT_LT(rb.start_pos, rb.capacity);
			ASSERT_GT(rb.end_pos, 0u);
			ASSERT_LE(rb.end_pos, rb.capacity);
			// Both sides are reduced because the end may equal the capacity: start 5 with 3 bytes
			// in 8 gives 0 on both sides, while start 5 with 6 bytes gives 3.
			ASSERT_EQ((rb.start_pos + rb.size) % rb.capacity, rb.end_pos % rb.capacity);
			ASSERT_EQ(*(char *)ring_buffer_data(&rb, rb.size - 1), model.back());
		} else {
			ASSERT_EQ(rb.start_pos, 0u);
			ASSERT_EQ(rb.end_pos, 0u);
		}
		if (step % 64 == 0) {
			ASSERT_EQ(contents(), std::string(model.begin(), model.end()));
		}
		/* keep the ring small enough to wrap often */
		if (model.size() > 200) {
			pop(150);
			model.erase(model.begin(), model.begin() + 150);
		}
	}
	EXPECT_EQ(ring_buffer_data(&rb, rb.size), nullptr);
}

} // namespace
