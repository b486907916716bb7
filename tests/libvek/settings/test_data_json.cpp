/*
 * Checks the conversion between settings trees and JSON text: member order, number types, escapes,
 * refused input and members that cannot be written. Most tests build or parse a tree, serialise it
 * and compare the exact text, often parsing that text again to confirm the values. Log captures
 * show which problems are reported. The last test covers the array functions and counts
 * allocations to confirm that references balance.
 */
#include <gtest/gtest.h>

#include <vek-data.h>
#include <util/bmem.h>

#include "settings-test.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

std::string reserialised(const char *text)
{
	Tree d(vek_data_create_from_json(text));
	const char *json = vek_data_get_json(d);
	// The text belongs to the tree, so it is copied into the result before the tree is released. A
	// null pointer becomes a visible marker because std::string cannot be built from null.
	return json ? json : "<null>";
}

} // namespace

TEST(DataJson, LoadsIntoNameOrderAndWritesCompact)
{
	Tree d(vek_data_create_from_json("{\n  \"b\": 1,\n  \"a\": 2.5,\n  \"c\": true\n}"));
	ASSERT_NE(d.d, nullptr);
	// The item holds a reference that each step moves on to the next member. Members come in name
	// order, so the 2.5 stored under a is met before the 1 under b.
	vek_data_item_t *item = vek_data_first(d);
	EXPECT_STREQ(vek_data_item_get_name(item), "a");
	EXPECT_EQ(vek_data_item_numtype(item), VEK_DATA_NUM_DOUBLE);
	EXPECT_EQ(vek_data_item_get_double(item), 2.5);
	ASSERT_TRUE(vek_data_item_next(&item));
	EXPECT_EQ(vek_data_item_numtype(item), VEK_DATA_NUM_INT);
	EXPECT_EQ(vek_data_item_get_int(item), 1);
	ASSERT_TRUE(vek_data_item_next(&item));
	EXPECT_EQ(vek_data_item_gettype(item), VEK_DATA_BOOLEAN);
	EXPECT_TRUE(vek_data_item_has_user_value(item));
	// The walk stops on the last member without stepping past it, so the item is still held and
	// has to be released here.
	vek_data_item_release(&item);

	// Parsing does not fill the last JSON; it stays null until the tree is serialised, and then
	// yields the very same pointer.
	EXPECT_EQ(vek_data_get_last_json(d), nullptr);
	const char *json = vek_data_get_json(d);
	EXPECT_STREQ(json, "{\"a\":2.5,\"b\":1,\"c\":true}");
	EXPECT_EQ(vek_data_get_last_json(d), json);
}

/* Texts in the writer's own form come back byte for byte. */
TEST(DataJson, RoundTripsKeepEveryValueExactly)
{
	// The texts are already in name order and without spacing, so any difference is a change of
	// value. They include 30 beside 30.0, which must stay integer and real, and both ends of the
	// 64-bit range.
	const char *texts[] = {
	    "{}",
	    "{\"int\":30,\"real\":30.0}",
	    "{\"max\":9223372036854775807,\"min\":-9223372036854775808}",
	    "{\"a\":0.10000000000000001,\"b\":1.0000000000000001e300,\"c\":-2.5e-300,"
	    "\"d\":4.9406564584124654e-324}",
	    "{\"a\":[{\"b\":[{\"c\":{}}]},{}],\"e\":[],\"o\":{\"p\":{\"q\":false}}}",
	    "{\"esc\":\"quote \\\" backslash \\\\ tab \\t nl \\n\","
	    "\"text\":\"h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\","
	    "\"\xc3\xa9t\xc3\xa9\":1}",
	};
	for (const char *text : texts)
		EXPECT_EQ(reserialised(text), text);

	/* Escapes and spacing are normalised; order follows the names. */
	EXPECT_EQ(reserialised("{ \"z\" : \"\\u00e9\", \"a\" : [ { } , 1 , \"x\" ] }"),
		  "{\"a\":[{}],\"z\":\"\xc3\xa9\"}");
}

TEST(DataJson, NumbersKeepTheirTypeAndValueThroughText)
{
	// These values show lost digits or types most readily: fractions with no exact binary form, a
	// whole number stored as a real, negative zero, and the smallest and largest magnitudes.
	const double reals[] = {0.1,
				1.0 / 3.0,
				30.0,
				-0.0,
				1e300,
				std::numeric_limits<double>::denorm_min(),
				std::numeric_limits<double>::max(),
				123456789.123456789};
	const long long ints[] = {0, 30, -1, std::numeric_limits<long long>::max(),
				  std::numeric_limits<long long>::min()};

	Tree d;
	for (size_t i = 0; i < std::size(reals); i++)
		vek_data_set_double(d, ("r" + std::to_string(i)).c_str(), reals[i]);
	for (size_t i = 0; i < std::size(ints); i++)
		vek_data_set_int(d, ("i" + std::to_string(i)).c_str(), ints[i]);

	Tree back(vek_data_create_from_json(vek_data_get_json(d)));
	for (size_t i = 0; i < std::size(reals); i++) {
		std::string name = "r" + std::to_string(i);
		vek_data_item_t *item = vek_data_item_byname(back, name.c_str());
		EXPECT_EQ(vek_data_item_numtype(item), VEK_DATA_NUM_DOUBLE) << name;
		double v = vek_data_item_get_double(item);
		// Compared byte by byte because == treats -0.0 and 0.0 as equal and would miss a lost
		// sign.
		EXPECT_EQ(memcmp(&v, &reals[i], sizeof(v)), 0) << name << " " << v;
		vek_data_item_release(&item);
	}
	for (size_t i = 0; i < std::size(ints); i++) {
		std::string name = "i" + std::to_string(i);
		vek_data_item_t *item = vek_data_item_byname(back, name.c_str());
		EXPECT_EQ(vek_data_item_numtype(item), VEK_DATA_NUM_INT) << name;
		EXPECT_EQ(vek_data_item_get_int(item), ints[i]) << name;
		vek_data_item_release(&item);
	}
}

// Defaults and autoselected values are left out of the text. Where a member has both a default and
// a user value, the user value is written. An object or array set to null still counts as set and
// comes out empty.
TEST(DataJson, WritesUserValuesOnly)
{
	Tree d;
	vek_data_set_default_int(d, "only_default", 1);
	vek_data_set_autoselect_string(d, "only_auto", "x");
	vek_data_set_obj(d, "null_obj", nullptr);
	vek_data_set_array(d, "null_arr", nullptr);
	vek_data_set_default_string(d, "both", "def");
	vek_data_set_string(d, "both", "user");
	EXPECT_STREQ(vek_data_get_json(d), "{\"both\":\"user\",\"null_arr\":[],\"null_obj\":{}}");

	Tree defaults_only;
	vek_data_set_default_int(defaults_only, "a", 1);
	EXPECT_STREQ(vek_data_get_json(defaults_only), "{}");
}

TEST(DataJson, RefusedTextsAndShapes)
{
	LogCapture log;
	// A repeated name fails the whole load rather than letting one value win.
	EXPECT_EQ(vek_data_create_from_json("{\"a\":1,\"a\":2}"), nullptr);
	ASSERT_EQ(log.lines.size(), 1u);
	EXPECT_EQ(log.lines[0].first, LOG_ERROR);
	// A search that starts at position 0 and must match there is a prefix test; the rest of the
	// message is the parser's own wording.
	EXPECT_EQ(log.lines[0].second.rfind("vek-data: [vek_data_create_from_json] Failed reading "
					    "json string (1): ",
					    0),
		  0u)
	    << log.lines[0].second;

	EXPECT_EQ(vek_data_create_from_json("{\"a\":"), nullptr);
	EXPECT_EQ(vek_data_create_from_json(nullptr), nullptr);

	// Null members are dropped without failing the load. A top-level array gives an empty tree,
	// and arrays keep their objects alone, so of five entries just {"x":2} remains.
	EXPECT_EQ(reserialised("{\"n\":null}"), "{}");
	EXPECT_EQ(reserialised("[{\"a\":1}]"), "{}");
	EXPECT_EQ(reserialised("{\"arr\":[1,{\"x\":2},\"s\",null,[]]}"), "{\"arr\":[{\"x\":2}]}");
	EXPECT_STREQ(vek_data_get_json(nullptr), nullptr);
	EXPECT_STREQ(vek_data_get_last_json(nullptr), nullptr);
}

/* JSON cannot carry text that is not UTF-8: the member is named in the log
 * (the save functions then refuse to write, see the file tests). */
TEST(DataJson, InvalidUtf8MembersAreLoggedWithTheirPlace)
{
	Tree d;
	vek_data_t *inner = vek_data_create();
	// The byte ff cannot occur anywhere in UTF-8. The setter accepts it, and the problem surfaces
	// when the tree is written.
	vek_data_set_string(inner, "bad", "abc\xff");
	vek_data_set_string(inner, "good", "ok");
	vek_data_array_t *arr = vek_data_array_create();
	vek_data_t *first = vek_data_create();
	// The empty object comes first so that the bad member sits at index 1, which the logged path
	// list[1].bad must show.
	vek_data_array_push_back(arr, first);
	vek_data_array_push_back(arr, inner);
	// The array holds its own references, so the local ones can go at once.
	vek_data_release(first);
	vek_data_release(inner);
	vek_data_set_array(d, "list", arr);
	vek_data_array_release(arr);
	// Here the name itself is invalid: c3 announces a second byte that does not follow.
	vek_data_set_int(d, "name\xc3", 1);

	LogCapture log;
	// Just the offending members are dropped; their neighbours and the enclosing object are still
	// written.
	EXPECT_STREQ(vek_data_get_json(d), "{\"list\":[{},{\"good\":\"ok\"}]}");
	EXPECT_TRUE(log.has(LOG_ERROR, "vek-data: member 'list[1].bad' is not valid UTF-8 and "
				       "cannot be written"));
	EXPECT_TRUE(log.has(LOG_ERROR, "vek-data: member 'name\xc3' is not valid UTF-8 and "
				       "cannot be written"));
}

TEST(DataJson, Utf8AcceptedExactlyAsJsonAllowsIt)
{
	// The accepted rows include the last code point before the surrogates and the highest one of
	// all. The refused rows lie just past such limits or break the byte sequence, for instance c0
	// af, which spells a slash in two bytes instead of one.
	struct {
		const char *text;
		bool valid;
	} cases[] = {
	    {"plain ascii", true},
	    {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true}, /* 2, 3 and 4 bytes */
	    {"\xf4\x8f\xbf\xbf", true},                     /* U+10FFFF */
	    {"\xed\x9f\xbf", true},                         /* U+D7FF */
	    {"\xc0\xaf", false},                            /* overlong */
	    {"\xe0\x80\xaf", false},                        /* overlong */
	    {"\xed\xa0\x80", false},                        /* surrogate */
	    {"\xf4\x90\x80\x80", false},                    /* past U+10FFFF */
	    {"\xe2\x82", false},                            /* cut short */
	    {"\x80", false},                                /* stray continuation */
	};
	for (const auto &c : cases) {
		Tree d;
		vek_data_set_string(d, "s", c.text);
		LogCapture log;
		std::string json = vek_data_get_json(d);
		// An invalid value leaves the tree's single member out, so the text is exactly {}; a valid
		// one gives more than that and logs nothing.
		EXPECT_EQ(json != "{}", c.valid) << json;
		EXPECT_EQ(log.lines.empty(), c.valid);
		if (c.valid) {
			Tree back(vek_data_create_from_json(json.c_str()));
			EXPECT_STREQ(vek_data_get_string(back, "s"), c.text);
		}
	}
}

// JSON has no notation for infinity or NaN, so such members are skipped with a warning and the
// rest is written.
TEST(DataJson, NumbersJsonCannotCarryAreLeftOutWithAWarning)
{
	Tree d;
	vek_data_set_double(d, "inf", INFINITY);
	vek_data_set_double(d, "nan", NAN);
	vek_data_set_int(d, "ok", 1);
	LogCapture log;
	EXPECT_STREQ(vek_data_get_json(d), "{\"ok\":1}");
	EXPECT_TRUE(log.contains(LOG_WARNING, "member 'inf' holds inf"));
	// The printed form of NaN differs between platforms, so the check stops before it.
	EXPECT_TRUE(log.contains(LOG_WARNING, "member 'nan' holds"));
}

namespace
{

// The caller owns the returned reference.
vek_data_t *tagged(const char *tag)
{
	vek_data_t *d = vek_data_create();
	vek_data_set_string(d, "t", tag);
	return d;
}

// Joins the tags in array order, so one short string shows both content and order. The string
// travels through the void pointer because a lambda with captures could not become a plain
// function pointer.
std::string tags(vek_data_array_t *arr)
{
	std::string s;
	vek_data_array_enum(
	    arr,
	    [](vek_data_t *d, void *p) {
		    *static_cast<std::string *>(p) += vek_data_get_string(d, "t");
	    },
	    &s);
	return s;
}

} // namespace

TEST(DataJson, ArrayOperations)
{
	// Taken before anything is created and compared after the last release, so a leaked reference
	// shows up as a difference.
	const int32_t allocs = bnum_allocs();
	{
		vek_data_t *a = tagged("A"), *b = tagged("B"), *c = tagged("C");
		vek_data_array_t *arr = vek_data_array_create();
		// Push returns the index of the new entry. It also returns 0 when array or entry is null,
		// so 0 alone does not tell success from refusal.
		EXPECT_EQ(vek_data_array_push_back(arr, a), 0u);
		EXPECT_EQ(vek_data_array_push_back(arr, b), 1u);
		EXPECT_EQ(vek_data_array_push_back(arr, nullptr), 0u);
		EXPECT_EQ(vek_data_array_push_back(nullptr, a), 0u);
		vek_data_array_insert(arr, 0, c);
		EXPECT_EQ(tags(arr), "CAB");
		// Index 3 equals the count and appends. Index 9 lies beyond it and is ignored, as is a
		// null entry, so CAB becomes CABC.
		vek_data_array_insert(arr, 3, c);
		vek_data_array_insert(arr, 9, c);
		vek_data_array_insert(arr, 0, nullptr);
		EXPECT_EQ(tags(arr), "CABC");

		// With four entries, index 4 is one past the last and nothing is erased; index 1 then
		// removes A.
		vek_data_array_erase(arr, 4);
		EXPECT_EQ(vek_data_array_count(arr), 4u);
		vek_data_array_erase(arr, 1);
		EXPECT_EQ(tags(arr), "CBC");

		vek_data_t *got = vek_data_array_item(arr, 1);
		EXPECT_EQ(got, b);
		// Reading an item hands out a new reference, which has to be released separately from the
		// array's own.
		vek_data_release(got);
		EXPECT_EQ(vek_data_array_item(arr, 3), nullptr);

		vek_data_array_t *other = vek_data_array_create();
		vek_data_array_push_back(other, a);
		vek_data_array_push_back_array(arr, other);
		EXPECT_EQ(tags(arr), "CBCA");
		// Appending an array to itself must copy the four entries it had at the start, giving
		// eight; following the growing count would not end.
		vek_data_array_push_back_array(arr, arr);
		EXPECT_EQ(tags(arr), "CBCACBCA");
		vek_data_array_push_back_array(arr, nullptr);

		/* Entries are shared, not copied. */
		vek_data_set_string(a, "t", "a");
		EXPECT_EQ(tags(arr), "CBCaCBCa");

		EXPECT_EQ(vek_data_array_count(nullptr), 0u);
		vek_data_array_enum(arr, nullptr, nullptr);

		// The array still holds these entries through its own references, so dropping the local
		// ones leaves its content intact.
		vek_data_release(a);
		vek_data_release(b);
		vek_data_release(c);
		vek_data_array_release(other);

		// With a second reference taken, the first release must leave all eight entries in place,
		// and the next one frees the array.
		vek_data_array_addref(arr);
		vek_data_array_release(arr);
		EXPECT_EQ(vek_data_array_count(arr), 8u);
		vek_data_array_release(arr);
	}
	EXPECT_EQ(bnum_allocs(), allocs);
}
