/*
 * Tests the calldata record, a single byte buffer of named values, through its typed setters and
 * getters and by walking the raw bytes. The walk pins the layout that other readers depend on, and
 * the size checks pin how the buffer grows, shrinks and is replaced in place. A fixture gives most
 * tests a fresh growing record and frees it afterwards. The remaining tests set up their own, to
 * cover a caller-owned fixed buffer and invalid input, and capture the log to check the messages.
 */
#include <gtest/gtest.h>

#include <callback/calldata.h>

#include "log-capture.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

/* Walks the raw record as scripts do: name length, name, data length, data. */
struct RawEntry {
	// Held without the terminating zero that the stored name length includes.
	std::string name;
	std::vector<uint8_t> data;
};

// Needs a record that has a buffer: after calldata_init alone the stack is null and must not be
// walked.
std::vector<RawEntry> raw_entries(const calldata_t &cd)
{
	std::vector<RawEntry> out;
	size_t pos = 0;
	for (;;) {
		size_t name_len;
		// Names and values have any length, so the length words may be unaligned and are read with
		// memcpy.
		memcpy(&name_len, cd.stack + pos, 8);
		pos += 8;
		// A name length of zero ends the record. A real name cannot produce it, since its
		// terminator counts and the shortest length is 2.
		if (!name_len)
			break;
		RawEntry e;
		e.name.assign((const char *)cd.stack + pos, name_len - 1);
		EXPECT_EQ(cd.stack[pos + name_len - 1], 0);
		pos += name_len;
		size_t data_len;
		memcpy(&data_len, cd.stack + pos, 8);
		pos += 8;
		e.data.assign(cd.stack + pos, cd.stack + pos + data_len);
		pos += data_len;
		out.push_back(e);
	}
	// A record with a one-letter name and an int takes 8 + 2 + 8 + 8 = 26 bytes, and the closing
	// word brings the size to 34.
	EXPECT_EQ(pos, cd.size) << "closing zero word must end the bytes in use";
	return out;
}

struct Calldata : ::testing::Test {
	calldata_t cd;
	// Allocates nothing yet; the buffer appears with the first stored value.
	void SetUp() override { calldata_init(&cd); }
	void TearDown() override { calldata_free(&cd); }
};

} // namespace

TEST_F(Calldata, FirstValueAllocatesTheDocumentedLayout)
{
	EXPECT_EQ(cd.stack, nullptr);
	int dummy;
	calldata_set_ptr(&cd, "source", &dummy);

	EXPECT_EQ(cd.size, 39u); /* 8 + "source\0" + 8 + 8 + 8 */
	// The first allocation is 128 bytes although 39 would do, so small additions need no new
	// buffer.
	EXPECT_EQ(cd.capacity, 128u);
	EXPECT_FALSE(cd.fixed);

	auto entries = raw_entries(cd);
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].name, "source");
	ASSERT_EQ(entries[0].data.size(), sizeof(void *));
	void *stored;
	memcpy(&stored, entries[0].data.data(), sizeof(stored));
	EXPECT_EQ(stored, &dummy);
}

TEST_F(Calldata, TypedValuesRoundTrip)
{
	int object;
	calldata_set_int(&cd, "int", -1234567890123LL);
	calldata_set_float(&cd, "float", 0.25);
	calldata_set_bool(&cd, "bool", true);
	calldata_set_ptr(&cd, "ptr", &object);
	calldata_set_string(&cd, "text", "hello");
	// Stored as an entry with no data, which differs from an empty text that would still hold its
	// zero byte.
	calldata_set_string(&cd, "null_text", nullptr);

	EXPECT_EQ(calldata_int(&cd, "int"), -1234567890123LL);
	EXPECT_EQ(calldata_float(&cd, "float"), 0.25);
	EXPECT_TRUE(calldata_bool(&cd, "bool"));
	EXPECT_EQ(calldata_ptr(&cd, "ptr"), &object);
	EXPECT_STREQ(calldata_string(&cd, "text"), "hello");

	/* widths fixed for every reader */
	auto entries = raw_entries(cd);
	ASSERT_EQ(entries.size(), 6u);
	EXPECT_EQ(entries[0].data.size(), 8u);
	EXPECT_EQ(entries[1].data.size(), 8u);
	EXPECT_EQ(entries[2].data.size(), 1u);
	EXPECT_EQ(entries[3].data.size(), 8u);
	EXPECT_EQ(entries[4].data.size(), 6u); /* text with its zero */
	EXPECT_EQ(entries[5].data.size(), 0u);

	/* a null text is present, but reads as null */
	const char *str = "unchanged";
	// The return value is what tells a null text from a missing one; calldata_string gives null
	// for both.
	EXPECT_TRUE(calldata_get_string(&cd, "null_text", &str));
	EXPECT_EQ(str, nullptr);

	/* the text points into the record itself */
	EXPECT_TRUE(calldata_get_string(&cd, "text", &str));
	// Because the pointer leads into the record, it must not be kept across a later set, which can
	// move the entries or the whole buffer.
	EXPECT_GE((const uint8_t *)str, cd.stack);
	EXPECT_LT((const uint8_t *)str, cd.stack + cd.size);

	/* absent names and case differences */
	long long i = 7;
	EXPECT_FALSE(calldata_get_int(&cd, "missing", &i));
	EXPECT_FALSE(calldata_get_int(&cd, "INT", &i));
	EXPECT_EQ(i, 7);
	EXPECT_FALSE(calldata_get_string(&cd, "missing", &str));
	EXPECT_EQ(calldata_string(&cd, "missing"), nullptr);
	EXPECT_EQ(calldata_ptr(&cd, "missing"), nullptr);
}

TEST_F(Calldata, ReadingWithAnotherSizeCopiesNothing)
{
	calldata_set_bool(&cd, "flag", true);
	long long val = 42;
	// The flag takes one byte and an int eight. A read succeeds only when the sizes match, so
	// there is no widening and no partial copy.
	EXPECT_FALSE(calldata_get_int(&cd, "flag", &val));
	EXPECT_EQ(val, 42);

	uint8_t buf[2] = {0xaa, 0xbb};
	EXPECT_FALSE(calldata_get_data(&cd, "flag", buf, 2));
	EXPECT_EQ(buf[0], 0xaa);
	EXPECT_TRUE(calldata_get_data(&cd, "flag", buf, 1));
	EXPECT_EQ(buf[0], 1);
}

TEST_F(Calldata, ReplacingKeepsOtherEntriesInOrder)
{
	calldata_set_string(&cd, "a", "first");
	calldata_set_int(&cd, "b", 2);
	calldata_set_string(&cd, "c", "third");

	/* same length: in place */
	calldata_set_int(&cd, "b", 20);
	// The entries take 24, 26 and 24 bytes, and with the closing word the size is 82.
	size_t size = cd.size;
	EXPECT_EQ(calldata_int(&cd, "b"), 20);

	/* longer, far beyond the capacity: the record grows */
	std::string long_text(500, 'x');
	calldata_set_string(&cd, "a", long_text.c_str());
	// The data of "a" goes from 6 to 501 bytes, both with their zero, which adds 495 and makes
	// 577.
	EXPECT_EQ(cd.size, size + 495);
	EXPECT_EQ(cd.capacity, cd.size); /* 577: more than twice 128 */
	EXPECT_EQ(calldata_string(&cd, "a"), long_text);
	EXPECT_EQ(calldata_int(&cd, "b"), 20);
	EXPECT_STREQ(calldata_string(&cd, "c"), "third");

	/* shorter again: the rest moves back */
	calldata_set_string(&cd, "a", "1");
	// The new text takes 2 bytes where "first" took 6, so the record ends 4 bytes below its
	// original 82.
	EXPECT_EQ(cd.size, size - 4);
	calldata_set_string(&cd, "c", nullptr);

	// Replacing must neither reorder the entries nor drop "c", which remains with no data.
	auto entries = raw_entries(cd);
	ASSERT_EQ(entries.size(), 3u);
	EXPECT_EQ(entries[0].name, "a");
	EXPECT_EQ(entries[1].name, "b");
	EXPECT_EQ(entries[2].name, "c");
	EXPECT_STREQ(calldata_string(&cd, "a"), "1");
	EXPECT_EQ(calldata_int(&cd, "b"), 20);
	EXPECT_EQ(calldata_string(&cd, "c"), nullptr);
}

TEST_F(Calldata, GrowthDoublesOrTakesTheNewSize)
{
	/* 8 entries of 26 bytes: 8 + 26 * 4 = 112 fits, the 5th reaches 138 */
	const char *names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
	for (int i = 0; i < 4; i++)
		calldata_set_int(&cd, names[i], i);
	EXPECT_EQ(cd.capacity, 128u);
	calldata_set_int(&cd, names[4], 4);
	EXPECT_EQ(cd.size, 138u);
	// Doubling 128 gives 256, which is enough for 138.
	EXPECT_EQ(cd.capacity, 256u);

	std::vector<uint8_t> big(1000, 7);
	calldata_set_data(&cd, "big", big.data(), big.size());
	// The name takes 4 bytes with its zero and the two length words 16, so the size is 1158.
	// Doubling 256 would give only 512, so the capacity becomes exactly the size needed.
	EXPECT_EQ(cd.size, 138u + 4 + 1000 + 16);
	EXPECT_EQ(cd.capacity, cd.size);

	for (int i = 0; i < 5; i++)
		EXPECT_EQ(calldata_int(&cd, names[i]), i);
	std::vector<uint8_t> back(1000);
	EXPECT_TRUE(calldata_get_data(&cd, "big", back.data(), back.size()));
	EXPECT_EQ(back, big);
}

TEST_F(Calldata, ClearEmptiesButKeepsTheBuffer)
{
	calldata_set_int(&cd, "a", 1);
	uint8_t *stack = cd.stack;
	calldata_clear(&cd);
	// Only the closing zero word remains in use.
	EXPECT_EQ(cd.size, 8u);
	EXPECT_EQ(cd.stack, stack);
	// A null destination is fine here because the name is absent and nothing is copied.
	EXPECT_FALSE(calldata_get_int(&cd, "a", nullptr));
	calldata_set_int(&cd, "b", 2);
	EXPECT_EQ(calldata_int(&cd, "b"), 2);
	EXPECT_EQ(raw_entries(cd).size(), 1u);
}

TEST(CalldataFixed, AcceptsEntriesUntilTheBufferWouldBeFull)
{
	LogCapture log;
	uint8_t stack[128];
	// Filled with a non-zero pattern, so an empty record can only be read correctly if the init
	// call writes the closing word itself.
	memset(stack, 0xcc, sizeof(stack));
	calldata_t cd;
	calldata_init_fixed(&cd, stack, sizeof(stack));
	EXPECT_EQ(cd.size, 8u);
	EXPECT_EQ(cd.capacity, 128u);
	EXPECT_TRUE(cd.fixed);

	/* each entry is 26 bytes: sizes 34, 60, 86, 112 fit, 138 does not */
	const char *names[] = {"a", "b", "c", "d", "e"};
	for (int i = 0; i < 5; i++)
		calldata_set_int(&cd, names[i], i);

	// The fifth entry is dropped whole, and the record stays at its last valid size in the
	// caller's buffer.
	EXPECT_EQ(cd.size, 112u);
	EXPECT_EQ(cd.stack, stack);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(calldata_int(&cd, names[i]), i);
	long long v;
	EXPECT_FALSE(calldata_get_int(&cd, "e", &v));

	/* a replacement that would not fit is dropped as well */
	calldata_set_string(&cd, "a", "a value much too long to fit here");
	EXPECT_EQ(calldata_int(&cd, "a"), 0);

	auto errors = log.at_most(LOG_ERROR);
	// One error comes from the fifth entry and one from the replacement.
	ASSERT_EQ(errors.size(), 2u);
	EXPECT_EQ(errors[0], "Tried to go above fixed calldata stack size!");

	/* freeing a fixed record leaves the caller's buffer alone */
	calldata_free(&cd);
	EXPECT_EQ(cd.stack, nullptr);
}

TEST(CalldataInput, NullOrEmptyNamesStoreNothing)
{
	LogCapture log;
	calldata_t cd;
	calldata_init(&cd);

	calldata_set_int(&cd, nullptr, 1);
	calldata_set_int(&cd, "", 1);
	// Rejected names must not even cause the first allocation.
	EXPECT_EQ(cd.stack, nullptr);
	// A null record is tolerated by the setter and, further down, by the getter.
	calldata_set_int(nullptr, "a", 1);

	long long v = 5;
	EXPECT_FALSE(calldata_get_int(&cd, "a", &v));
	EXPECT_FALSE(calldata_get_int(nullptr, "a", &v));
	EXPECT_FALSE(calldata_get_int(&cd, nullptr, &v));
	EXPECT_EQ(v, 5);
	EXPECT_TRUE(log.contains("calldata_set_data: Null 'data' parameter"));

	/* a null source with a length stores zero bytes, not garbage */
	calldata_set_data(&cd, "z", nullptr, 4);
	uint32_t z = 1;
	EXPECT_TRUE(calldata_get_data(&cd, "z", &z, 4));
	EXPECT_EQ(z, 0u);
	calldata_free(&cd);
}
