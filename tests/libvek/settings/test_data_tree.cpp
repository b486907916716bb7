/*
 * Exercises the settings tree: values kept in three layers per named item, the functions that read
 * and write them, and the lifetimes of trees, items, objects and arrays. A table of setter and
 * getter closures lets one test body run over six value kinds, and other tests cover single rules
 * with hand-written values. Ownership is checked by comparing bnum_allocs() before and after, so
 * everything made in between has to be released before the second reading, which is why some tests
 * wrap their body in an inner scope. JSON text serves as a compact picture of a tree's user
 * values.
 */
#include <gtest/gtest.h>

#include <vek-data.h>
#include <util/bmem.h>

#include "settings-test.h"

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<graphics/vec4.h>)
#include <graphics/vec2.h>
#include <graphics/vec3.h>
#include <graphics/vec4.h>
#include <graphics/quat.h>
#else
/* The math types' fixed layout: floats x, y (, z, w) from the start. */
struct vec2 {
	float x, y;
};
// Four floats although only three are components: the extra w lets the tests fill and inspect the
// padding lane, and four-value initializers compile.
struct alignas(16) vec3 {
	float x, y, z, w;
};
struct alignas(16) vec4 {
	float x, y, z, w;
};
struct alignas(16) quat {
	float x, y, z, w;
};
#endif

namespace
{

// Walks the list from first to last and collects names, so a broken link shows up as a missing or
// misplaced entry. A null first item means an empty tree, and the do-while may not start on it.
std::vector<std::string> names_in_order(vek_data_t *data)
{
	std::vector<std::string> names;
	vek_data_item_t *item = vek_data_first(data);
	if (!item)
		return names;
	// Each step trades the held item for its successor and drops the old reference. At the end the
	// pointer becomes null, so there is nothing left to release; leaving this loop early would
	// keep a reference.
	do {
		names.push_back(vek_data_item_get_name(item));
	} while (vek_data_item_next(&item));
	return names;
}

// Read priority runs user, then default, then autoselect; the plain getter used for the user layer
// falls through to the other two.
enum class Layer { user, def, autoselect };

/* One value kind seen through its setters and getters; values are small
 * integers, read back as text so every kind compares the same way. */
struct Kind {
	const char *name;
	// Writes the value to the given layer of the item named N, creating the item when the tree has
	// none.
	std::function<void(vek_data_t *, Layer, int)> set;
	std::function<std::string(vek_data_t *, Layer)> get;
	// Takes the address of the item pointer because a setter may move the item to larger storage
	// and has to update the caller's pointer.
	std::function<void(vek_data_item_t **, Layer, int)> item_set;
	std::function<std::string(vek_data_item_t *, Layer)> item_get;
	// Text the getter yields when its layer, and whatever it falls back to, holds no value.
	std::string neutral;
};

// Selects one of three functions by layer. The conditional needs a common type, so the three must
// share a signature; the result is called right away with the arguments.
template <typename S, typename D, typename A> auto pick(Layer l, S user, D def, A autoselect)
{
	return l == Layer::user ? user : l == Layer::def ? def : autoselect;
}

// Hands the caller the creating reference. The single "v" entry gives otherwise identical objects
// something to tell them apart.
vek_data_t *obj_with(int v)
{
	vek_data_t *obj = vek_data_create();
	vek_data_set_int(obj, "v", v);
	return obj;
}

// Consumes the caller's reference, so it can wrap a getter directly. The number is read before the
// release, which may be the last one; null becomes "none" and stays distinct from an object
// holding 0.
std::string obj_text(vek_data_t *obj)
{
	std::string s = obj ? std::to_string(vek_data_get_int(obj, "v")) : "none";
	vek_data_release(obj);
	return s;
}

// Encodes n as the element count. The array keeps its own reference to each pushed tree, so the
// local one is dropped at once; array_of(3) ends with three empty trees owned by the array alone.
vek_data_array_t *array_of(int n)
{
	vek_data_array_t *arr = vek_data_array_create();
	for (int i = 0; i < n; i++) {
		vek_data_t *e = vek_data_create();
		vek_data_array_push_back(arr, e);
		vek_data_release(e);
	}
	return arr;
}

// Like obj_text, takes over the reference and reads the count before giving it up. An empty array
// gives "0" and a null one "none".
std::string array_text(vek_data_array_t *arr)
{
	std::string s = arr ? std::to_string(vek_data_array_count(arr)) : "none";
	vek_data_array_release(arr);
	return s;
}

// Sorts between "a" and "z", so a test can place a neighbour on both sides of this item.
const char *const N = "k";

// Each entry lists name, tree setter, tree getter, item setter, item getter and neutral text, in
// the field order of Kind. The closures capture nothing, so entries can be copied freely and share
// no state.
std::vector<Kind> kinds()
{
	return {
	    {"string",
	     [](vek_data_t *d, Layer l, int v) {
		     // The text dies with this closure, yet later reads expect it back, so the tree must
		     // hold its own copy.
		     std::string s = std::to_string(v);
		     pick(l, vek_data_set_string, vek_data_set_default_string,
			  vek_data_set_autoselect_string)(d, N, s.c_str());
	     },
	     [](vek_data_t *d, Layer l) {
		     // Copying into a std::string here means later comparisons do not depend on a pointer
		     // into the item.
		     return std::string(pick(l, vek_data_get_string, vek_data_get_default_string,
					     vek_data_get_autoselect_string)(d, N));
	     },
	     [](vek_data_item_t **i, Layer l, int v) {
		     std::string s = std::to_string(v);
		     pick(l, vek_data_item_set_string, vek_data_item_set_default_string,
			  vek_data_item_set_autoselect_string)(i, s.c_str());
	     },
	     [](vek_data_item_t *i, Layer l) {
		     return std::string(pick(l, vek_data_item_get_string,
					     vek_data_item_get_default_string,
					     vek_data_item_get_autoselect_string)(i));
	     },
	     ""},
	    {"int",
	     [](vek_data_t *d, Layer l, int v) {
		     pick(l, vek_data_set_int, vek_data_set_default_int,
			  vek_data_set_autoselect_int)(d, N, v);
	     },
	     [](vek_data_t *d, Layer l) {
		     return std::to_string(pick(l, vek_data_get_int, vek_data_get_default_int,
						vek_data_get_autoselect_int)(d, N));
	     },
	     [](vek_data_item_t **i, Layer l, int v) {
		     pick(l, vek_data_item_set_int, vek_data_item_set_default_int,
			  vek_data_item_set_autoselect_int)(i, v);
	     },
	     [](vek_data_item_t *i, Layer l) {
		     return std::to_string(pick(l, vek_data_item_get_int,
						vek_data_item_get_default_int,
						vek_data_item_get_autoselect_int)(i));
	     },
	     "0"},
	    {"double",
	     [](vek_data_t *d, Layer l, int v) {
		     // The added half exposes any detour through an integer: 1 is stored as 1.5 and reads
		     // back as "1.500000", where truncation would give "1.000000".
		     pick(l, vek_data_set_double, vek_data_set_default_double,
			  vek_data_set_autoselect_double)(d, N, v + 0.5);
	     },
	     [](vek_data_t *d, Layer l) {
		     return std::to_string(pick(l, vek_data_get_double, vek_data_get_default_double,
						vek_data_get_autoselect_double)(d, N));
	     },
	     [](vek_data_item_t **i, Layer l, int v) {
		     pick(l, vek_data_item_set_double, vek_data_item_set_default_double,
			  vek_data_item_set_autoselect_double)(i, v + 0.5);
	     },
	     [](vek_data_item_t *i, Layer l) {
		     return std::to_string(pick(l, vek_data_item_get_double,
						vek_data_item_get_default_double,
						vek_data_item_get_autoselect_double)(i));
	     },
	     std::to_string(0.0)},
	    {"bool",
	     /* Values alternate, so 1 and 3 read as true and 2 as false. */
	     [](vek_data_t *d, Layer l, int v) {
		     pick(l, vek_data_set_bool, vek_data_set_default_bool,
			  vek_data_set_autoselect_bool)(d, N, v % 2 == 1);
	     },
	     [](vek_data_t *d, Layer l) {
		     return std::string(pick(l, vek_data_get_bool, vek_data_get_default_bool,
					     vek_data_get_autoselect_bool)(d, N)
					    ? "true"
					    : "false");
	     },
	     [](vek_data_item_t **i, Layer l, int v) {
		     pick(l, vek_data_item_set_bool, vek_data_item_set_default_bool,
			  vek_data_item_set_autoselect_bool)(i, v % 2 == 1);
	     },
	     [](vek_data_item_t *i, Layer l) {
		     return std::string(pick(l, vek_data_item_get_bool,
					     vek_data_item_get_default_bool,
					     vek_data_item_get_autoselect_bool)(i)
					    ? "true"
					    : "false");
	     },
	     "false"},
	    {"obj",
	     [](vek_data_t *d, Layer l, int v) {
		     vek_data_t *obj = obj_with(v);
		     // The setter takes a reference of its own; the release after it drops the creating
		     // one and leaves the layer as the owner.
		     pick(l, vek_data_set_obj, vek_data_set_default_obj,
			  vek_data_set_autoselect_obj)(d, N, obj);
		     vek_data_release(obj);
	     },
	     [](vek_data_t *d, Layer l) {
		     // Object getters return an added reference, which obj_text releases. Without that the
		     // allocation counts at the end of the tests would not match.
		     return obj_text(pick(l, vek_data_get_obj, vek_data_get_default_obj,
					  vek_data_get_autoselect_obj)(d, N));
	     },
	     [](vek_data_item_t **i, Layer l, int v) {
		     vek_data_t *obj = obj_with(v);
		     pick(l, vek_data_item_set_obj, vek_data_item_set_default_obj,
			  vek_data_item_set_autoselect_obj)(i, obj);
		     vek_data_release(obj);
	     },
	     [](vek_data_item_t *i, Layer l) {
		     return obj_text(pick(l, vek_data_item_get_obj, vek_data_item_get_default_obj,
					  vek_data_item_get_autoselect_obj)(i));
	     },
	     "none"},
	    {"array",
	     /* No tree-level autoselect array setter: that layer goes through
	      * the item. */
	     [](vek_data_t *d, Layer l, int v) {
		     vek_data_array_t *arr = array_of(v);
		     if (l == Layer::autoselect) {
			     // The lookup returns a counted item, released at the end of this branch whichever
			     // way it was found.
			     vek_data_item_t *item = vek_data_item_byname(d, N);
			     if (!item) {
				     // With no item to write to, a default value brings one into being. The
				     // autoselect value is added next and the default taken away last, so that
				     // only the autoselect layer remains, as the other kinds' setters leave it.
				     vek_data_set_default_array(d, N, arr);
				     item = vek_data_item_byname(d, N);
				     vek_data_item_set_autoselect_array(&item, arr);
				     vek_data_item_unset_default_value(item);
			     } else {
				     vek_data_item_set_autoselect_array(&item, arr);
			     }
			     vek_data_item_release(&item);
		     } else {
			     // The third choice is a filler to satisfy pick: this branch is entered only for
			     // the user and default layers.
			     pick(l, vek_data_set_array, vek_data_set_default_array,
				  vek_data_set_array)(d, N, arr);
		     }
		     vek_data_array_release(arr);
	     },
	     [](vek_data_t *d, Layer l) {
		     return array_text(pick(l, vek_data_get_array, vek_data_get_default_array,
					    vek_data_get_autoselect_array)(d, N));
	     },
	     [](vek_data_item_t **i, Layer l, int v) {
		     vek_data_array_t *arr = array_of(v);
		     pick(l, vek_data_item_set_array, vek_data_item_set_default_array,
			  vek_data_item_set_autoselect_array)(i, arr);
		     vek_data_array_release(arr);
	     },
	     [](vek_data_item_t *i, Layer l) {
		     return array_text(pick(l, vek_data_item_get_array,
					    vek_data_item_get_default_array,
					    vek_data_item_get_autoselect_array)(i));
	     },
	     "none"},
	};
}

// Mirrors what the setters store. For v = 3 the string, int, obj and array kinds all read "3", the
// last two through the "v" entry and the element count, while double gives "3.500000" and bool
// "true". Wrapping the name in std::string compares text rather than addresses.
std::string expect_value(const Kind &k, int v)
{
	if (k.name == std::string("double"))
		return std::to_string(v + 0.5);
	if (k.name == std::string("bool"))
		return v % 2 == 1 ? "true" : "false";
	return std::to_string(v);
}

} // namespace

/* Autoselect 1, default 2, user 3 are read through in that priority, and
 * unsetting them uncovers the next layer, for every kind at tree level. */
TEST(DataTree, LayersFallBackUserDefaultAutoselectForEveryKind)
{
	// Taken outside the loop, so one comparison at the end covers all kinds; each round's tree is
	// gone by then.
	const int32_t allocs = bnum_allocs();
	for (const Kind &k : kinds()) {
		SCOPED_TRACE(k.name);
		Tree d;
		k.set(d, Layer::autoselect, 1);
		// With just the lowest layer filled, the plain getter falls all the way down to it, while
		// the default getter reads its own layer and stays neutral.
		EXPECT_EQ(k.get(d, Layer::user), expect_value(k, 1));
		EXPECT_EQ(k.get(d, Layer::def), k.neutral);
		// The has-functions report the layer itself, not whether a read would find something
		// further down.
		EXPECT_FALSE(vek_data_has_user_value(d, N));

		k.set(d, Layer::def, 2);
		EXPECT_EQ(k.get(d, Layer::user), expect_value(k, 2));
		k.set(d, Layer::user, 3);
		EXPECT_EQ(k.get(d, Layer::user), expect_value(k, 3));
		EXPECT_EQ(k.get(d, Layer::def), expect_value(k, 2));
		EXPECT_EQ(k.get(d, Layer::autoselect), expect_value(k, 1));
		EXPECT_TRUE(vek_data_has_user_value(d, N));
		EXPECT_TRUE(vek_data_has_default_value(d, N));
		EXPECT_TRUE(vek_data_has_autoselect_value(d, N));

		// Peels the layers from the top: reads go from 3 to 2 to 1 and then to neutral.
		vek_data_unset_user_value(d, N);
		EXPECT_EQ(k.get(d, Layer::user), expect_value(k, 2));
		vek_data_unset_default_value(d, N);
		EXPECT_EQ(k.get(d, Layer::user), expect_value(k, 1));
		vek_data_unset_autoselect_value(d, N);
		EXPECT_EQ(k.get(d, Layer::user), k.neutral);
		EXPECT_FALSE(vek_data_has_autoselect_value(d, N));
		// Unsetting the last value leaves the item in the list, empty but named.
		EXPECT_EQ(names_in_order(d), std::vector<std::string>{N});
	}
	EXPECT_EQ(bnum_allocs(), allocs);
}

/* The same through the item functions, with values set in the opposite
 * order and long enough texts to move the item: the caller's pointer and
 * the tree's list both follow it. */
TEST(DataTree, ItemLevelLayersFollowTheItemWhenItGrows)
{
	for (const Kind &k : kinds()) {
		SCOPED_TRACE(k.name);
		Tree d;
		// Neighbours on both sides of "k" mean that a moved item needs its link from "a" and its
		// link to "z" repaired.
		vek_data_set_string(d, "a", "before");
		vek_data_set_string(d, "z", "after");
		k.set(d, Layer::user, 3);
		vek_data_item_t *item = vek_data_item_byname(d, N);
		ASSERT_NE(item, nullptr);

		// From here on item may hold a new address after each set, so it is passed by address and
		// never cached elsewhere.
		k.item_set(&item, Layer::def, 2);
		k.item_set(&item, Layer::autoselect, 1);
		EXPECT_EQ(k.item_get(item, Layer::user), expect_value(k, 3));
		EXPECT_EQ(k.item_get(item, Layer::def), expect_value(k, 2));
		EXPECT_EQ(k.item_get(item, Layer::autoselect), expect_value(k, 1));
		// Reads by name through the tree, which proves the list leads to the same storage as the
		// caller's pointer.
		EXPECT_EQ(k.get(d, Layer::autoselect), expect_value(k, 1));

		k.item_set(&item, Layer::user, 33);
		EXPECT_EQ(k.get(d, Layer::user), expect_value(k, 33));
		EXPECT_EQ(k.get(d, Layer::def), expect_value(k, 2));

		// Unsetting takes the plain pointer: the item stays at its address, and the following
		// reads go on using it.
		vek_data_item_unset_user_value(item);
		EXPECT_FALSE(vek_data_item_has_user_value(item));
		EXPECT_EQ(k.item_get(item, Layer::user), expect_value(k, 2));
		vek_data_item_unset_default_value(item);
		EXPECT_EQ(k.item_get(item, Layer::user), expect_value(k, 1));
		vek_data_item_unset_autoselect_value(item);
		EXPECT_FALSE(vek_data_item_has_autoselect_value(item));
		// The release also nulls the caller's variable, which guards against using the item
		// afterwards.
		vek_data_item_release(&item);
		EXPECT_EQ(item, nullptr);

		EXPECT_EQ(names_in_order(d), (std::vector<std::string>{"a", N, "z"}));
		EXPECT_STREQ(vek_data_get_string(d, "a"), "before");
		EXPECT_STREQ(vek_data_get_string(d, "z"), "after");
	}
}

// Fills the lower layers first and then lets the user text grow above them, so each move has to
// carry two other values along.
TEST(DataTree, GrowingItemKeepsEveryLayerAndListLink)
{
	Tree d;
	vek_data_set_autoselect_string(d, "m", "auto");
	vek_data_set_default_string(d, "m", "def");
	vek_data_set_string(d, "a", "first");
	vek_data_set_string(d, "z", "last");

	std::string big;
	// Adds ten characters a round, up to 500, to pass through many sizes. ASSERT stops at the
	// first length that fails, which keeps the report short.
	for (int i = 0; i < 50; i++) {
		big += "0123456789";
		vek_data_set_string(d, "m", big.c_str());
		ASSERT_STREQ(vek_data_get_string(d, "m"), big.c_str());
		ASSERT_STREQ(vek_data_get_default_string(d, "m"), "def");
		ASSERT_STREQ(vek_data_get_autoselect_string(d, "m"), "auto");
	}
	// Now the lower layers grow as well, to 500 and 1000 characters, while a long user text is in
	// place. The joined temporary lives until the call returns, long enough to be copied.
	vek_data_set_default_string(d, "m", big.c_str());
	vek_data_set_autoselect_string(d, "m", (big + big).c_str());
	EXPECT_STREQ(vek_data_get_string(d, "m"), big.c_str());
	EXPECT_EQ(vek_data_get_autoselect_string(d, "m"), big + big);
	EXPECT_EQ(names_in_order(d), (std::vector<std::string>{"a", "m", "z"}));
}

TEST(DataTree, GettersGiveNeutralValuesForMissingMismatchedAndNull)
{
	Tree d;
	vek_data_set_string(d, "s", "text");
	vek_data_set_int(d, "n", 7);

	// A string item and an absent one must look the same to the number, object and array getters.
	for (const char *name : {"s", "missing"}) {
		SCOPED_TRACE(name);
		EXPECT_EQ(vek_data_get_int(d, name), 0);
		EXPECT_EQ(vek_data_get_double(d, name), 0.0);
		EXPECT_FALSE(vek_data_get_bool(d, name));
		EXPECT_EQ(vek_data_get_obj(d, name), nullptr);
		EXPECT_EQ(vek_data_get_array(d, name), nullptr);
		EXPECT_EQ(vek_data_get_default_int(d, name), 0);
	}
	// Numbers are not turned into text: the stored 7 reads as an empty string, not as "7".
	EXPECT_STREQ(vek_data_get_string(d, "n"), "");
	EXPECT_STREQ(vek_data_get_string(d, "missing"), "");
	EXPECT_STREQ(vek_data_get_default_string(d, "s"), "");

	// A null tree or item counts as holding nothing, so callers may chain lookups without testing
	// each step.
	EXPECT_STREQ(vek_data_get_string(nullptr, "s"), "");
	EXPECT_EQ(vek_data_get_int(nullptr, "n"), 0);
	EXPECT_EQ(vek_data_get_obj(nullptr, "s"), nullptr);
	EXPECT_STREQ(vek_data_item_get_string(nullptr), "");
	EXPECT_EQ(vek_data_item_get_name(nullptr), nullptr);
	EXPECT_EQ(vek_data_item_gettype(nullptr), VEK_DATA_NULL);
	EXPECT_EQ(vek_data_item_numtype(nullptr), VEK_DATA_NUM_INVALID);
	EXPECT_EQ(vek_data_first(nullptr), nullptr);
	EXPECT_FALSE(vek_data_has_user_value(d, "missing"));

	/* Null trees, items and names are ignored. */
	vek_data_set_string(nullptr, "x", "y");
	// Had the null name been accepted, an extra entry would show in the name list at the end.
	vek_data_set_int(d, nullptr, 1);
	vek_data_item_set_int(nullptr, 1);
	vek_data_t *none = nullptr;
	vek_data_release(none);
	EXPECT_EQ(names_in_order(d), (std::vector<std::string>{"n", "s"}));
}

TEST(DataTree, TypeRulesAndNumberConversion)
{
	Tree d;
	// A user value may change an item's type: the text gives way to an integer under the same
	// name.
	vek_data_set_string(d, "x", "text");
	vek_data_set_int(d, "x", 4);
	vek_data_item_t *item = vek_data_item_byname(d, "x");
	EXPECT_EQ(vek_data_item_gettype(item), VEK_DATA_NUMBER);
	EXPECT_EQ(vek_data_item_numtype(item), VEK_DATA_NUM_INT);
	vek_data_item_release(&item);

	// A default cannot do the same while a user value of another type is present. The call is
	// dropped and the stored 4 stays.
	vek_data_set_default_string(d, "x", "ignored");
	EXPECT_FALSE(vek_data_has_default_value(d, "x"));
	EXPECT_EQ(vek_data_get_int(d, "x"), 4);

	// Doubles are read as integers by cutting toward zero, so -2.9 gives -2 and not -3. Values
	// beyond the range stop at the nearest limit and NaN becomes 0, cases where a plain C++ cast
	// would be undefined.
	struct {
		double stored;
		long long as_int;
	} truncation[] = {{2.9, 2},           {-2.9, -2},          {0.5, 0},
			  {1e300, LLONG_MAX}, {-1e300, LLONG_MIN}, {NAN, 0}};
	for (auto &t : truncation) {
		vek_data_set_double(d, "f", t.stored);
		EXPECT_EQ(vek_data_get_int(d, "f"), t.as_int) << t.stored;
	}
	vek_data_set_int(d, "i", 5);
	EXPECT_EQ(vek_data_get_double(d, "i"), 5.0);

	// The number type follows the layer a read would use: int while the user value 3 is there,
	// double once it is unset and 1.5 shows through.
	vek_data_set_default_double(d, "mixed", 1.5);
	vek_data_set_int(d, "mixed", 3);
	item = vek_data_item_byname(d, "mixed");
	EXPECT_EQ(vek_data_item_numtype(item), VEK_DATA_NUM_INT);
	vek_data_item_unset_user_value(item);
	EXPECT_EQ(vek_data_item_numtype(item), VEK_DATA_NUM_DOUBLE);
	vek_data_item_release(&item);

	// A null text is stored as an empty one and still counts as set, which differs from unsetting
	// the layer.
	vek_data_set_string(d, "null-text", nullptr);
	EXPECT_TRUE(vek_data_has_user_value(d, "null-text"));
	EXPECT_STREQ(vek_data_get_string(d, "null-text"), "");
}

/* A stored file may give an item another type than the code registered as
 * its default: the default stored under the old type must not be read as the
 * new one (an object read from text bytes, or freed as one). */
TEST(DataTree, TypeChangeDropsValuesStoredUnderTheOldType)
{
	const int32_t allocs = bnum_allocs();
	{
		Tree d;
		vek_data_set_default_string(d, "font", "Sans 12");
		vek_data_set_autoselect_string(d, "font", "Mono");
		vek_data_t *obj = obj_with(1);
		// The object replaces text in the user layer, and the two lower text layers have to go
		// with it, since an item has one type for all its layers.
		vek_data_set_obj(d, "font", obj);
		vek_data_release(obj);
		EXPECT_FALSE(vek_data_has_default_value(d, "font"));
		EXPECT_FALSE(vek_data_has_autoselect_value(d, "font"));
		EXPECT_EQ(vek_data_get_default_obj(d, "font"), nullptr);
		EXPECT_EQ(obj_text(vek_data_get_obj(d, "font")), "1");

		// The opposite direction: the default object must be released when text takes over, which
		// the allocation count after the scope confirms.
		obj = obj_with(2);
		vek_data_set_default_obj(d, "o", obj);
		vek_data_release(obj);
		vek_data_set_string(d, "o", "now text");
		EXPECT_STREQ(vek_data_get_default_string(d, "o"), "");
		EXPECT_STREQ(vek_data_get_string(d, "o"), "now text");

		/* Same type: the other layers stay. */
		vek_data_set_default_int(d, "n", 1);
		// Integers and doubles are both numbers, so the default 1 survives a user value of 2.5.
		vek_data_set_double(d, "n", 2.5);
		EXPECT_EQ(vek_data_get_default_int(d, "n"), 1);
	}
	EXPECT_EQ(bnum_allocs(), allocs);
}

TEST(DataTree, SettingAValueReadFromTheSameItem)
{
	Tree d;
	vek_data_set_default_string(d, "x", "registered default");
	// The argument can point into the very item being written. The setter has to keep that text
	// intact while it makes room for the new value, even if the item moves.
	vek_data_set_string(d, "x", vek_data_get_string(d, "x"));
	EXPECT_STREQ(vek_data_get_string(d, "x"), "registered default");
	EXPECT_TRUE(vek_data_has_user_value(d, "x"));

	// "registered " is 11 characters long, so the source begins in the middle of the stored text
	// and the expected result is "default".
	vek_data_set_autoselect_string(d, "x", vek_data_get_string(d, "x") + 11);
	EXPECT_STREQ(vek_data_get_autoselect_string(d, "x"), "default");
	vek_data_set_default_string(d, "x", vek_data_get_autoselect_string(d, "x"));
	EXPECT_STREQ(vek_data_get_default_string(d, "x"), "default");
}

TEST(DataTree, ItemsStayInByteOrderOfTheirNames)
{
	Tree d;
	// Names are added out of order and compared byte by byte: capitals come before small letters
	// and "a" before "ab". The last expected name starts with byte 0xc3, which lands after the
	// ASCII letters only when bytes are compared as unsigned.
	for (const char *name : {"b", "a", "c", "B", "ab", "\xc3\xa9", "A"})
		vek_data_set_int(d, name, 1);
	EXPECT_EQ(names_in_order(d),
		  (std::vector<std::string>{"A", "B", "a", "ab", "b", "c", "\xc3\xa9"}));

	/* Iteration releases what it leaves behind. */
	const int32_t allocs = bnum_allocs();
	vek_data_item_t *item = vek_data_first(d);
	// Starts at one because the first item is already in hand; the loop counts the remaining six.
	int count = 1;
	while (vek_data_item_next(&item))
		count++;
	EXPECT_EQ(item, nullptr);
	EXPECT_EQ(count, 7);
	EXPECT_EQ(bnum_allocs(), allocs);
}

TEST(DataTree, EraseRemoveAndClear)
{
	const int32_t allocs = bnum_allocs();
	{
		Tree d;
		vek_data_set_int(d, "a", 1);
		vek_data_set_int(d, "b", 2);
		vek_data_set_int(d, "c", 3);
		vek_data_set_default_int(d, "c", 30);
		vek_data_set_int(d, "d", 4);

		/* An erased item someone still holds stays readable. */
		vek_data_item_t *held = vek_data_item_byname(d, "b");
		// Erasing drops the tree's reference and unlinks the item, while held keeps the storage
		// alive. Erasing an unknown name changes nothing.
		vek_data_erase(d, "b");
		vek_data_erase(d, "missing");
		EXPECT_EQ(names_in_order(d), (std::vector<std::string>{"a", "c", "d"}));
		EXPECT_EQ(vek_data_item_get_int(held), 2);
		vek_data_item_release(&held);

		vek_data_item_t *item = vek_data_item_byname(d, "d");
		// Removal by item unlinks it and also uses up the caller's reference, so no release
		// follows.
		vek_data_item_remove(&item);
		EXPECT_EQ(item, nullptr);
		EXPECT_EQ(names_in_order(d), (std::vector<std::string>{"a", "c"}));

		// Clearing drops user values but keeps items and defaults: "c" goes from 3 to its default
		// 30, and "a", which has none, reads 0. The JSON is empty because defaults are not
		// written.
		vek_data_clear(d);
		EXPECT_EQ(names_in_order(d), (std::vector<std::string>{"a", "c"}));
		EXPECT_FALSE(vek_data_has_user_value(d, "a"));
		EXPECT_EQ(vek_data_get_int(d, "a"), 0);
		EXPECT_EQ(vek_data_get_int(d, "c"), 30);
		EXPECT_STREQ(vek_data_get_json(d), "{}");
	}
	EXPECT_EQ(bnum_allocs(), allocs);
}

TEST(DataTree, ItemHeldPastItsTreeIsDetached)
{
	const int32_t allocs = bnum_allocs();
	vek_data_t *d = vek_data_create();
	vek_data_set_string(d, "kept", "value");
	vek_data_item_t *item = vek_data_item_byname(d, "kept");
	// The tree goes away while item still holds a reference, so the item must no longer point back
	// to it.
	vek_data_release(d);

	EXPECT_STREQ(vek_data_item_get_string(item), "value");
	// Growing now has no list to relink; only the caller's pointer needs updating.
	vek_data_item_set_string(&item, "a much longer value that moves the item");
	EXPECT_STREQ(vek_data_item_get_string(item), "a much longer value that moves the item");
	vek_data_item_release(&item);
	EXPECT_EQ(bnum_allocs(), allocs);
}

TEST(DataTree, ObjectAndArrayValuesAreShared)
{
	const int32_t allocs = bnum_allocs();
	{
		Tree d;
		vek_data_t *child = vek_data_create();
		vek_data_set_obj(d, "child", child);
		// Written after the child was attached, so finding it through the tree shows that the
		// object was shared and not copied.
		vek_data_set_int(child, "x", 1);
		vek_data_release(child);

		// The getter's added reference passes to this Tree, which gives it up at the end of the
		// scope.
		Tree again(vek_data_get_obj(d, "child"));
		EXPECT_EQ(again.d, child);
		EXPECT_EQ(vek_data_get_int(again, "x"), 1);

		vek_data_array_t *arr = array_of(2);
		vek_data_set_array(d, "list", arr);
		vek_data_array_release(arr);
		vek_data_array_t *got = vek_data_get_array(d, "list");
		// The local reference is already gone; arr remains a valid address because the tree still
		// owns the array.
		EXPECT_EQ(got, arr);
		EXPECT_EQ(vek_data_array_count(got), 2u);
		vek_data_array_release(got);

		// A null object is a value in its own right: the layer counts as set although reading it
		// gives null.
		vek_data_set_obj(d, "empty", nullptr);
		EXPECT_TRUE(vek_data_has_user_value(d, "empty"));
		EXPECT_EQ(vek_data_get_obj(d, "empty"), nullptr);
	}
	EXPECT_EQ(bnum_allocs(), allocs);
}

TEST(DataTree, ReplacedDefaultObjectIsFreedOnce)
{
	const int32_t allocs = bnum_allocs();
	vek_data_t *d = vek_data_create();
	vek_data_t *first = obj_with(1);
	vek_data_set_default_obj(d, "o", first);
	vek_data_release(first);
	const int32_t with_first = bnum_allocs();

	vek_data_t *second = obj_with(2);
	// Measures what the second object costs by itself. Replacing the first must then give back two
	// allocations: with 10 before and a cost of 2, the count returns to 10. A higher figure would
	// mean a leak, a lower one a double release.
	const int32_t second_size = bnum_allocs() - with_first;
	vek_data_set_default_obj(d, "o", second);
	vek_data_release(second);
	/* The first object (tree and its one item) went with the replacement. */
	EXPECT_EQ(bnum_allocs(), with_first + second_size - 2);
	EXPECT_EQ(obj_text(vek_data_get_obj(d, "o")), "2");

	vek_data_release(d);
	EXPECT_EQ(bnum_allocs(), allocs);
}

// Each item gets a different mix of layers, so the resulting JSON, which shows user values, tells
// which layer was copied and how.
TEST(DataTree, DefaultsTreeHoldsEveryDefaultAsUserValue)
{
	Tree d;
	vek_data_set_default_string(d, "s", "def");
	vek_data_set_string(d, "s", "user");
	vek_data_set_string(d, "s_nodef", "user");
	vek_data_set_default_double(d, "num", 2.75);
	// The user value makes this an integer item, so its default 2.75 comes out as 2. The item
	// "real" has no user value and keeps 2.75.
	vek_data_set_int(d, "num", 9);
	vek_data_set_default_double(d, "real", 2.75);
	vek_data_set_default_bool(d, "b", true);
	vek_data_set_bool(d, "b", false);
	vek_data_t *obj = vek_data_create();
	// Nested objects and array entries are converted too: inner becomes 5, its default, and not
	// the user value 6.
	vek_data_set_default_int(obj, "inner", 5);
	vek_data_set_int(obj, "inner", 6);
	vek_data_set_default_obj(d, "o", obj);
	vek_data_release(obj);
	vek_data_array_t *arr = vek_data_array_create();
	vek_data_t *entry = vek_data_create();
	vek_data_set_default_string(entry, "e", "x");
	vek_data_array_push_back(arr, entry);
	vek_data_release(entry);
	vek_data_set_default_array(d, "arr", arr);
	vek_data_array_release(arr);
	// Items without a default still appear, with the empty value of their type: [] here and an
	// empty string for "s_nodef".
	vek_data_set_array(d, "arr_nodef", nullptr);

	Tree defaults(vek_data_get_defaults(d));
	EXPECT_STREQ(vek_data_get_json(defaults),
		     "{\"arr\":[{\"e\":\"x\"}],\"arr_nodef\":[],\"b\":true,\"num\":2,"
		     "\"o\":{\"inner\":5},\"real\":2.75,\"s\":\"def\",\"s_nodef\":\"\"}");

	// A null source gives an empty tree rather than null, so the result can be used without a
	// check.
	Tree from_null(vek_data_get_defaults(nullptr));
	EXPECT_STREQ(vek_data_get_json(from_null), "{}");
}

TEST(DataTree, ApplyCopiesUserValuesDeeply)
{
	Tree src, dst;
	vek_data_set_string(src, "s", "v");
	vek_data_set_default_int(src, "only_default", 3);
	vek_data_set_double(src, "d", 1.25);
	vek_data_t *obj = obj_with(1);
	vek_data_set_obj(src, "o", obj);
	vek_data_array_t *arr = vek_data_array_create();
	// The same object sits under "o" and inside the array, so one later change would reach both
	// places if either were shared with the copy.
	vek_data_array_push_back(arr, obj);
	vek_data_set_array(src, "a", arr);
	vek_data_set_obj(src, "null_obj", nullptr);

	vek_data_set_default_string(dst, "s", "dst default");
	vek_data_apply(dst, src);

	/* Later changes to the source do not reach the copies. */
	vek_data_set_int(obj, "v", 99);
	// The source object now holds 99, yet the expected JSON shows 1 in both places, so the values
	// were copied through.
	vek_data_release(obj);
	vek_data_array_release(arr);

	EXPECT_STREQ(vek_data_get_json(dst),
		     "{\"a\":[{\"v\":1}],\"d\":1.25,\"o\":{\"v\":1},\"s\":\"v\"}");
	// Applying writes user values alone: the target keeps its own default, and a default found
	// only in the source is not brought over.
	EXPECT_STREQ(vek_data_get_default_string(dst, "s"), "dst default");
	EXPECT_FALSE(vek_data_has_default_value(dst, "only_default"));
	vek_data_apply(dst, dst);
	vek_data_apply(nullptr, src);
}

TEST(DataTree, VectorsAsObjectsOfComponents)
{
	Tree d;
	vec2 v2{1.5f, -2.0f};
	vec3 v3{1.0f, 2.0f, 3.0f, 0.0f};
	vec4 v4{1.0f, 2.0f, 3.0f, 4.0f};
	quat q{0.0f, 0.5f, 0.25f, 1.0f};
	// Four vectors go to three layers. The JSON lists just "q" and "v2" because the other two were
	// written as default and autoselect.
	vek_data_set_vec2(d, "v2", &v2);
	vek_data_set_default_vec3(d, "v3", &v3);
	vek_data_set_autoselect_vec4(d, "v4", &v4);
	vek_data_set_quat(d, "q", &q);
	EXPECT_STREQ(vek_data_get_json(d), "{\"q\":{\"w\":1.0,\"x\":0.0,\"y\":0.5,\"z\":0.25},"
					   "\"v2\":{\"x\":1.5,\"y\":-2.0}}");

	vec2 o2{};
	// Starts with nines so that a w of 0 afterwards proves the getter wrote the fourth float as
	// well.
	vec3 o3{9, 9, 9, 9};
	vec4 o4{};
	quat oq{};
	vek_data_get_vec2(d, "v2", &o2);
	vek_data_get_vec3(d, "v3", &o3);
	vek_data_get_autoselect_vec4(d, "v4", &o4);
	vek_data_get_quat(d, "q", &oq);
	// Exact comparison works because the chosen components have exact binary forms and survive the
	// trip from float to double and back.
	EXPECT_EQ(o2.x, 1.5f);
	EXPECT_EQ(o2.y, -2.0f);
	EXPECT_EQ(o3.x, 1.0f);
	EXPECT_EQ(o3.z, 3.0f);
	EXPECT_EQ(o3.w, 0.0f);
	EXPECT_EQ(o4.w, 4.0f);
	EXPECT_EQ(oq.z, 0.25f);

	// An absent item leaves the output alone, and so does the default getter for "v2", since it
	// does not fall back to the user layer.
	vec2 untouched{7.0f, 8.0f};
	vek_data_get_vec2(d, "missing", &untouched);
	vek_data_get_default_vec2(d, "v2", &untouched);
	EXPECT_EQ(untouched.x, 7.0f);

	// When the object exists, missing components read as zero: y changes from 8 to 0 instead of
	// keeping its earlier value.
	vek_data_t *partial = vek_data_create();
	vek_data_set_double(partial, "x", 3.0);
	vek_data_set_obj(d, "partial", partial);
	vek_data_release(partial);
	vek_data_get_vec2(d, "partial", &untouched);
	EXPECT_EQ(untouched.x, 3.0f);
	EXPECT_EQ(untouched.y, 0.0f);
}

TEST(DataTree, FrameRatesAsNumbersOrOption)
{
	Tree d;
	media_frames_per_second fps{30, 0};
	vek_data_set_frames_per_second(d, "r", fps, nullptr);
	// A zero denominator makes the getter return false, but the stored numbers are still written
	// out, as the change from 1/1 to 30/0 shows.
	media_frames_per_second out{1, 1};
	EXPECT_FALSE(vek_data_get_frames_per_second(d, "r", &out, nullptr));
	EXPECT_EQ(out.numerator, 30u);
	EXPECT_EQ(out.denominator, 0u);

	vek_data_set_frames_per_second(d, "r", {60000, 1001}, nullptr);
	EXPECT_TRUE(vek_data_get_frames_per_second(d, "r", &out, nullptr));
	EXPECT_EQ(out.numerator, 60000u);
	EXPECT_EQ(out.denominator, 1001u);
	EXPECT_STREQ(vek_data_get_json(d),
		     "{\"r\":{\"denominator\":1001.0,\"numerator\":60000.0}}");

	const char *option = nullptr;
	// Storing an option name replaces the numbers. Reading then succeeds through the option
	// pointer and leaves the passed rate at 5/6.
	vek_data_set_default_frames_per_second(d, "r", {}, "Match output");
	media_frames_per_second kept{5, 6};
	EXPECT_TRUE(vek_data_get_default_frames_per_second(d, "r", &kept, &option));
	EXPECT_STREQ(option, "Match output");
	EXPECT_EQ(kept.numerator, 5u);
	/* With an option pointer but no option item, the numbers are read. */
	EXPECT_TRUE(vek_data_get_frames_per_second(d, "r", &out, &option));

	/* Out-of-range stored numbers are clamped to 32 bits. */
	vek_data_t *raw = vek_data_create();
	// -5 is raised to 0, and 2^33, which is 8589934592, is cut to 4294967295. With a numerator of
	// 0 the rate is not usable, so the getter returns false.
	vek_data_set_int(raw, "numerator", -5);
	vek_data_set_int(raw, "denominator", 1LL << 33);
	vek_data_set_obj(d, "raw", raw);
	vek_data_release(raw);
	EXPECT_FALSE(vek_data_get_frames_per_second(d, "raw", &out, nullptr));
	EXPECT_EQ(out.numerator, 0u);
	EXPECT_EQ(out.denominator, 4294967295u);

	vek_data_set_string(d, "text", "x");
	// The item holds user text, so a default object is refused by the type rule, and reading a
	// rate from text fails like reading a missing item.
	vek_data_set_default_frames_per_second(d, "text", {1, 1}, nullptr);
	EXPECT_FALSE(vek_data_get_frames_per_second(d, "text", &out, &option));
	EXPECT_FALSE(vek_data_get_frames_per_second(d, "missing", &out, &option));

	vek_data_item_t *item = vek_data_item_byname(d, "r");
	vek_data_item_set_autoselect_frames_per_second(&item, {24, 1}, nullptr);
	EXPECT_TRUE(vek_data_item_get_autoselect_frames_per_second(item, &out, nullptr));
	EXPECT_EQ(out.numerator, 24u);
	vek_data_item_release(&item);
}

/* References to one tree, its items and its arrays may be taken and dropped
 * from many threads at once. */
TEST(DataTree, ReferencesFromManyThreads)
{
	const int32_t allocs = bnum_allocs();
	vek_data_t *d = vek_data_create();
	vek_data_set_string(d, "name", "shared");
	vek_data_array_t *arr = array_of(1);
	vek_data_set_array(d, "list", arr);

	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++) {
		// Taken before the thread starts, so the tree is held on the thread's behalf from the
		// first moment; the thread drops it as its last act.
		vek_data_addref(d);
		// Captures raw pointers. The array has no reference taken per thread up front; the one
		// held by the test keeps it alive until all threads are joined.
		threads.emplace_back([d, arr] {
			// Eight threads with 20000 rounds each make 160000 balanced pairs of taking and
			// dropping. A lost count update would free something early or leave the final
			// allocation count wrong.
			for (int i = 0; i < 20000; i++) {
				vek_data_item_t *item = vek_data_item_byname(d, "name");
				vek_data_array_addref(arr);
				vek_data_t *entry = vek_data_array_item(arr, 0);
				vek_data_release(entry);
				vek_data_array_release(arr);
				vek_data_item_release(&item);
			}
			vek_data_release(d);
		});
	}
	for (auto &th : threads)
		th.join();

	// Comes after the joins, when no thread can still touch the array through its captured
	// pointer.
	vek_data_array_release(arr);
	EXPECT_STREQ(vek_data_get_string(d, "name"), "shared");
	vek_data_release(d);
	EXPECT_EQ(bnum_allocs(), allocs);
}
