/*
 * Checks the typed array macros by running small edits and comparing the whole contents
 * afterwards. Table-driven cases refill one array from a string, apply an operation through a
 * function pointer and compare the text, so a case does not depend on the one before it. Separate
 * tests cover growth, zero filling, rejected indices, sources that lie inside the array, and use
 * from C through darray_from_c().
 */
#include <gtest/gtest.h>

#include <vek.h>

#include "log_capture.hpp"

#include <string>
#include <vector>

namespace
{

typedef DARRAY(char) char_array;

// Takes the length from num and not from a terminator, so zero bytes inside the array take part in
// comparisons. An empty array may have a null pointer, which std::string must not be given.
std::string text(const char_array &a)
{
	return std::string(a.array ? a.array : "", a.num);
}

/* A fixture owning one char array, freed after each test. */
class CharArray : public ::testing::Test
{
      protected:
	// Replaces the previous contents and leaves out the terminating zero, so num equals the
	// string's length.
	void fill(const char *s) { da_copy_array(arr, s, strlen(s)); }
	void TearDown() override { da_free(arr); }

	char_array arr = {};
};

TEST(Darray, CapacityGrowsByDoublingOrToTheRequest)
{
	struct Case {
		size_t capacity, request, expected;
	};
	const Case cases[] = {
	    {0, 5, 5},   /* empty: exactly the request */
	    {4, 5, 8},   /* doubling is enough */
	    {4, 20, 20}, /* doubling is too small */
	    {8, 8, 8},   /* already large enough */
	    {8, 3, 8},   /* never shrinks */
	};
	for (const Case &c : cases) {
		struct darray da = {};
		// Growth from empty takes exactly the requested size, so this call sets the starting
		// capacity and the next one is the growth under test.
		darray_ensure_capacity(4, &da, c.capacity);
		darray_ensure_capacity(4, &da, c.request);
		EXPECT_EQ(da.capacity, c.expected) << c.capacity << " -> " << c.request;
		darray_free(&da);
		EXPECT_EQ(da.array, nullptr);
		EXPECT_EQ(da.capacity, 0u);
	}
}

TEST(Darray, PushBackKeepsElementsAcrossGrowth)
{
	DARRAY(uint64_t) arr = {};
	std::vector<size_t> capacities;
	for (uint64_t i = 0; i < 100; i++) {
		// The return value is the index of the new element.
		EXPECT_EQ(da_push_back(arr, &i), i);
		if (capacities.empty() || capacities.back() != arr.capacity)
			capacities.push_back(arr.capacity);
	}
	ASSERT_EQ(arr.num, 100u);
	for (uint64_t i = 0; i < 100; i++)
		ASSERT_EQ(arr.array[i], i);
	// Recorded only when the capacity changes: the 65th push turns 64 into 128, which then holds
	// the rest.
	EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 4, 8, 16, 32, 64, 128}));
	EXPECT_EQ(*da_end(arr), 99u);
	da_free(arr);
	EXPECT_EQ(da_end(arr), nullptr);
}

TEST_F(CharArray, ResizeZeroFillsAndKeepsStorage)
{
	fill("ab");
	da_resize(arr, 5);
	ASSERT_EQ(arr.num, 5u);
	EXPECT_EQ(text(arr), std::string("ab\0\0\0", 5));

	char *storage = arr.array;
	size_t capacity = arr.capacity;
	// Shrinking to zero gives up the elements but not the memory, so the same storage can be
	// filled again without an allocation.
	da_resize(arr, 0);
	EXPECT_EQ(arr.num, 0u);
	EXPECT_EQ(arr.array, storage);
	EXPECT_EQ(arr.capacity, capacity);

	/* elements added by a resize are zero, also where old bytes remain */
	da_resize(arr, 2);
	EXPECT_EQ(arr.array, storage);
	EXPECT_EQ(text(arr), std::string("\0\0", 2));
}

TEST_F(CharArray, EraseCases)
{
	// The operations are macros, so captureless lambdas wrap them to fit a function pointer.
	// Ranges exclude their end: 1 to 3 on "abcde" removes b and c, and 2 to 2 removes nothing.
	// Erasing by item drops the first match only, turning "abcbe" into "acbe".
	struct Case {
		const char *start;
		void (*op)(char_array &);
		const char *expected;
	};
	const Case cases[] = {
	    {"abcde", [](char_array &a) { da_erase(a, 0); }, "bcde"},
	    {"abcde", [](char_array &a) { da_erase(a, 2); }, "abde"},
	    {"abcde", [](char_array &a) { da_erase(a, 4); }, "abcd"},
	    {"a", [](char_array &a) { da_erase(a, 0); }, ""},
	    {"abcbe",
	     [](char_array &a) {
		     char b = 'b';
		     da_erase_item(a, &b);
	     },
	     "acbe"},
	    {"abcde",
	     [](char_array &a) {
		     char z = 'z';
		     da_erase_item(a, &z);
	     },
	     "abcde"},
	    {"abcde", [](char_array &a) { da_erase_range(a, 1, 3); }, "ade"},
	    {"abcde", [](char_array &a) { da_erase_range(a, 3, 5); }, "abc"},
	    {"abcde", [](char_array &a) { da_erase_range(a, 0, 5); }, ""},
	    {"abcde", [](char_array &a) { da_erase_range(a, 2, 2); }, "abcde"},
	    {"abcde", [](char_array &a) { da_pop_back(a); }, "abcd"},
	    {"", [](char_array &a) { da_pop_back(a); }, ""},
	};
	for (const Case &c : cases) {
		fill(c.start);
		c.op(arr);
		EXPECT_EQ(text(arr), c.expected) << "from " << c.start;
	}
}

TEST_F(CharArray, InsertCases)
{
	// An index equal to the element count is valid and appends, as in inserting at 3 into "abc".
	struct Case {
		void (*op)(char_array &);
		const char *expected;
	};
	const Case cases[] = {
	    {[](char_array &a) { da_insert(a, 0, "x"); }, "xabc"},
	    {[](char_array &a) { da_insert(a, 1, "x"); }, "axbc"},
	    {[](char_array &a) { da_insert(a, 3, "x"); }, "abcx"},
	    {[](char_array &a) { *da_insert_new(a, 2) = 'n'; }, "abnc"},
	    {[](char_array &a) { da_insert_array(a, 1, "xyz", 3); }, "axyzbc"},
	    {[](char_array &a) { da_insert_array(a, 3, "xy", 2); }, "abcxy"},
	    {[](char_array &a) { da_push_back_array(a, "xy", 2); }, "abcxy"},
	    {[](char_array &a) { *da_push_back_new(a) = 'n'; }, "abcn"},
	};
	for (const Case &c : cases) {
		fill("abc");
		c.op(arr);
		EXPECT_EQ(text(arr), c.expected);
	}

	/* a new element is zeroed even where storage held bytes before */
	fill("abc");
	// Leaves 'b' and 'c' behind in the unused storage, right where the next two elements will go.
	da_resize(arr, 1);
	EXPECT_EQ(*da_insert_new(arr, 1), '\0');
	EXPECT_EQ(*da_push_back_new(arr), '\0');
}

TEST_F(CharArray, MoveItemCases)
{
	// The target is the item's index after the move: taking 'a' out of "abcde" leaves "bcde", and
	// putting it at 3 gives "bcdae".
	struct Case {
		size_t from, to;
		const char *expected;
	};
	const Case cases[] = {
	    {0, 3, "bcdae"}, {3, 0, "dabce"}, {2, 2, "abcde"},
	    {4, 0, "eabcd"}, {0, 4, "bcdea"}, {1, 2, "acbde"},
	};
	for (const Case &c : cases) {
		fill("abcde");
		da_move_item(arr, c.from, c.to);
		EXPECT_EQ(text(arr), c.expected) << c.from << " -> " << c.to;
	}
}

TEST_F(CharArray, OutOfRangeIndicesChangeNothingAndAreLogged)
{
	struct Case {
		void (*op)(char_array &);
		const char *log;
	};
	const Case cases[] = {
	    {[](char_array &a) { da_erase(a, 3); },
	     "100:darray_erase: index 3 is out of range (3 elements);"},
	    {[](char_array &a) { da_insert(a, 4, "x"); },
	     "100:darray_insert: index 4 is past the end (3 elements);"},
	    {[](char_array &a) { EXPECT_EQ(da_insert_new(a, 9), nullptr); },
	     "100:darray_insert_new: index 9 is past the end (3 elements);"},
	    {[](char_array &a) { da_erase_range(a, 2, 4); },
	     "100:darray_erase_range: range 2-4 is out of range (3 elements);"},
	    {[](char_array &a) { da_erase_range(a, 2, 1); },
	     "100:darray_erase_range: range 2-1 is out of range (3 elements);"},
	    {[](char_array &a) { da_move_item(a, 0, 3); },
	     "100:darray_move_item: 0 to 3 is out of range (3 elements);"},
	    {[](char_array &a) { da_swap(a, 3, 0); },
	     "100:darray_swap: 3 and 0 are out of range (3 elements);"},
	};
	for (const Case &c : cases) {
		fill("abc");
		// Created after the refill and anew for each case, so it holds only what the operation
		// logs.
		LogCapture log;
		c.op(arr);
		EXPECT_EQ(text(arr), "abc");
		EXPECT_EQ(log.lines, c.log);
	}
}

TEST_F(CharArray, FindSwapCopyJoinSplit)
{
	fill("abcab");
	// The last argument is where the search starts; from 2 the 'b' at index 1 is passed over and
	// the one at 4 is found.
	EXPECT_EQ(da_find(arr, "b", 0), 1u);
	EXPECT_EQ(da_find(arr, "b", 2), 4u);
	EXPECT_EQ(da_find(arr, "z", 0), DARRAY_INVALID);

	da_swap(arr, 0, 4);
	EXPECT_EQ(text(arr), "bbcaa");

	char_array other = {};
	da_copy(other, arr);
	EXPECT_EQ(text(other), "bbcaa");
	EXPECT_NE(other.array, arr.array);

	// Appends the elements of other and leaves it empty with no storage, so it needs no free of
	// its own.
	da_join(arr, other);
	EXPECT_EQ(text(arr), "bbcaabbcaa");
	EXPECT_EQ(other.array, nullptr);
	EXPECT_EQ(other.num, 0u);

	char_array left = {}, right = {};
	// The first 3 elements go left and the rest go right, while the source stays as it was.
	da_split(left, right, arr, 3);
	EXPECT_EQ(text(left), "bbc");
	EXPECT_EQ(text(right), "aabbcaa");
	/* splitting into the source itself */
	da_split(left, arr, arr, 0);
	EXPECT_EQ(text(left), "");
	EXPECT_EQ(text(arr), "bbcaabbcaa");

	// Hands over the storage of right, so left is the only one of the two to free later.
	da_move(left, right);
	EXPECT_EQ(text(left), "aabbcaa");
	EXPECT_EQ(right.array, nullptr);

	da_copy_array(left, nullptr, 0);
	EXPECT_EQ(left.array, nullptr);
	da_free(left);
}

/* Sources inside the array's own storage stay valid while it grows or
 * shifts. */
TEST(Darray, SourcesInsideTheArrayItself)
{
	DARRAY(int) arr = {};
	const int start[] = {1, 2, 3, 4};
	da_push_back_array(arr, start, 4);
	// The array must be exactly full here, or the next push would not have to reallocate.
	ASSERT_EQ(arr.capacity, 4u);

	da_push_back(arr, &arr.array[0]); /* grows: old storage is freed */
	da_insert(arr, 0, &arr.array[2]); /* shifts the source */
	da_push_back_da(arr, arr);        /* appends itself */
	// The two source elements lie on both sides of the insertion point, so one stays in place and
	// the other is shifted.
	da_insert_array(arr, 1, arr.array, 2);
	da_copy_array(arr, arr.array + 1, 3);

	std::vector<int> got(arr.array, arr.array + arr.num);
	// The steps give 1 2 3 4 1, then 3 1 2 3 4 1, then that sequence twice, then 3 3 1 1 2 and so
	// on; copying three elements from index 1 leaves 3 1 1.
	EXPECT_EQ(got, (std::vector<int>{3, 1, 1}));
	da_free(arr);
}

TEST(Darray, ReserveKeepsElementsAndNeverShrinks)
{
	DARRAY(int) arr = {};
	int v = 7;
	da_push_back(arr, &v);
	da_reserve(arr, 10);
	EXPECT_EQ(arr.capacity, 10u);
	EXPECT_EQ(arr.array[0], 7);
	da_reserve(arr, 2);
	EXPECT_EQ(arr.capacity, 10u);
	// Counts the one element in use, not the ten reserved.
	EXPECT_EQ(da_alloc_size(arr), sizeof(int));
	da_free(arr);
}

extern "C" int darray_from_c(char *out, size_t out_size);

TEST(Darray, TypedMacrosFromC)
{
	char out[64];
	ASSERT_EQ(darray_from_c(out, sizeof(out)), 0);
	// Four elements were added one by one, so the capacity went 1, 2, 4; erasing one did not
	// shrink it.
	EXPECT_STREQ(out, "1:x 3:z 4:w|cap 4|bnum ok");
}

} // namespace
