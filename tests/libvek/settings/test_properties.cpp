/*
 * Exercises property sheets, the ordered descriptions of settings that a user interface can show,
 * together with the accessors of each property kind. A sheet owns its properties, and a group
 * property owns its content sheet, so most tests destroy only the top-level sheet through the
 * Sheet holder; a content sheet that was refused stays with the test. Callbacks report through
 * file-level variables, which have to be set up or cleared before the calls being checked. Null
 * arguments, wrong kinds and indexes past the end are tried next to the normal cases.
 */
#include <gtest/gtest.h>

#include <vek-properties.h>
#include <vek-context-data.h>

#include "settings-test.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Destroys the sheet at the end of the test, including the content of groups attached to it. The
// conversion lets the holder stand wherever the C functions expect the raw pointer.
struct Sheet {
	vek_properties_t *p;
	Sheet() : p(vek_properties_create()) {}
	~Sheet() { vek_properties_destroy(p); }
	operator vek_properties_t *() const { return p; }
};

// Lists the properties of one sheet in order without entering groups. The loop tolerates an empty
// sheet, whose first property is null, and it stops on the return value of the step.
std::vector<std::string> names(vek_properties_t *props)
{
	std::vector<std::string> out;
	vek_property_t *p = vek_properties_first(props);
	while (p) {
		out.push_back(vek_property_name(p));
		if (!vek_property_next(&p))
			break;
	}
	return out;
}

} // namespace

TEST(Properties, SheetParamFlagsAndOrder)
{
	// The callback has to convert to a plain function pointer, so the lambda cannot capture and
	// needs static storage to write to. Clearing it first keeps a repeated run in the same process
	// independent of the last one.
	static std::vector<int> destroyed;
	destroyed.clear();
	auto destroy = [](void *param) { destroyed.push_back(*static_cast<int *>(param)); };
	int one = 1, two = 2;

	vek_properties_t *props = vek_properties_create_param(&one, destroy);
	EXPECT_EQ(vek_properties_get_param(props), &one);
	// Replacing the parameter runs the old destroy callback at once on the old pointer, hence the
	// recorded 1; the 2 follows when the sheet is destroyed.
	vek_properties_set_param(props, &two, destroy);
	EXPECT_EQ(destroyed, std::vector<int>{1});
	vek_properties_set_flags(props, VEK_PROPERTIES_DEFER_UPDATE);
	EXPECT_EQ(vek_properties_get_flags(props), (uint32_t)VEK_PROPERTIES_DEFER_UPDATE);

	vek_properties_add_bool(props, "c", "C");
	vek_properties_add_int(props, "a", "A", 0, 10, 1);
	vek_properties_add_color(props, "b", nullptr);
	// Properties keep the order in which they were added, unlike the names in a settings tree,
	// which are sorted.
	EXPECT_EQ(names(props), (std::vector<std::string>{"c", "a", "b"}));
	EXPECT_EQ(vek_property_description(vek_properties_get(props, "b")), nullptr);
	EXPECT_EQ(vek_properties_get_parent(props), nullptr);

	vek_properties_destroy(props);
	EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));

	/* Null sheets and properties give neutral results. */
	EXPECT_EQ(vek_properties_get_param(nullptr), nullptr);
	// A null sheet takes part in adding, reading and destroying without effect, so a failed
	// creation does not need a check at each later call.
	EXPECT_EQ(vek_properties_get_flags(nullptr), 0u);
	EXPECT_EQ(vek_properties_first(nullptr), nullptr);
	EXPECT_EQ(vek_properties_add_bool(nullptr, "x", "x"), nullptr);
	EXPECT_EQ(vek_property_name(nullptr), nullptr);
	EXPECT_FALSE(vek_property_visible(nullptr));
	EXPECT_FALSE(vek_property_enabled(nullptr));
	// Both a null property inside the variable and a null address end an iteration with false.
	vek_property_t *none = nullptr;
	EXPECT_FALSE(vek_property_next(&none));
	EXPECT_FALSE(vek_property_next(nullptr));
	vek_properties_destroy(nullptr);
}

TEST(Properties, CommonFieldsAndDescriptions)
{
	Sheet s;
	vek_property_t *p = vek_properties_add_text(s, "t", "Label", VEK_TEXT_DEFAULT);
	EXPECT_EQ(vek_property_get_type(p), VEK_PROPERTY_TEXT);
	// New properties start out visible and enabled; the two flags are then changed independently
	// of each other.
	EXPECT_TRUE(vek_property_visible(p));
	EXPECT_TRUE(vek_property_enabled(p));
	vek_property_set_visible(p, false);
	vek_property_set_enabled(p, false);
	EXPECT_FALSE(vek_property_visible(p));
	EXPECT_FALSE(vek_property_enabled(p));

	char buf[] = "tip";
	vek_property_set_long_description(p, buf);
	// Changes the caller's buffer after the call: reading "tip" afterwards shows that the property
	// holds its own copy.
	buf[0] = 'X';
	EXPECT_STREQ(vek_property_long_description(p), "tip");
	// An empty description is treated as none and reads back as null, the same as passing null.
	vek_property_set_description(p, "");
	EXPECT_EQ(vek_property_description(p), nullptr);
	vek_property_set_long_description(p, nullptr);
	EXPECT_EQ(vek_property_long_description(p), nullptr);
}

/* Names are unique across the whole tree of sheets, whichever sheet of it a
 * property is added to. */
TEST(Properties, NamesAreUniqueAcrossGroups)
{
	LogCapture log;
	Sheet top;
	vek_properties_add_bool(top, "mode", "Mode");
	// The name alone decides: a property of another kind with a taken name is refused with null
	// and a warning.
	EXPECT_EQ(vek_properties_add_int(top, "mode", "again", 0, 1, 1), nullptr);
	EXPECT_TRUE(log.has(LOG_WARNING, "Property 'mode' exists"));

	// After the group is added, this sheet belongs to it and is freed with top. It must not be
	// destroyed separately.
	vek_properties_t *content = vek_properties_create();
	vek_property_t *group =
	    vek_properties_add_group(top, "grp", "Group", VEK_GROUP_NORMAL, content);
	ASSERT_NE(group, nullptr);
	EXPECT_EQ(vek_property_group_content(group), content);
	EXPECT_EQ(vek_properties_get_parent(content), top.p);

	// Drops the earlier warning, so the next check cannot be satisfied by the first clash.
	log.lines.clear();
	// Adding to a nested sheet also checks the sheets above it, and the group's own name "grp"
	// counts as taken there too.
	EXPECT_EQ(vek_properties_add_bool(content, "mode", "inner"), nullptr);
	EXPECT_TRUE(log.has(LOG_WARNING, "Property 'mode' exists"));
	EXPECT_EQ(vek_properties_add_bool(content, "grp", "inner"), nullptr);

	// Filled before it is attached, so its names must be checked when the group is added and be
	// known to the outer sheets from then on.
	vek_properties_t *inner = vek_properties_create();
	vek_properties_add_float(inner, "deep", "Deep", 0, 1, 0.1);
	ASSERT_NE(vek_properties_add_group(content, "grp2", nullptr, VEK_GROUP_CHECKABLE, inner),
		  nullptr);
	// The clash is two levels down: top holds "grp", which holds "grp2", which holds "deep".
	EXPECT_EQ(vek_properties_add_bool(top, "deep", "clash"), nullptr);
	// The parent is the sheet directly above, not the top of the tree.
	EXPECT_EQ(vek_properties_get_parent(inner), content);

	// Lookup goes down through nested groups but never up: content does not find "mode", although
	// that name is reserved for it.
	vek_property_t *deep = vek_properties_get(top, "deep");
	ASSERT_NE(deep, nullptr);
	EXPECT_EQ(vek_property_get_type(deep), VEK_PROPERTY_FLOAT);
	EXPECT_EQ(vek_properties_get(content, "mode"), nullptr);
	EXPECT_EQ(vek_properties_get(top, "absent"), nullptr);
}

TEST(Properties, GroupRefusals)
{
	LogCapture log;
	Sheet top;
	vek_properties_add_bool(top, "taken", "Taken");

	// One free and one taken name: a single clash refuses the whole group, and no part of the
	// sheet is attached.
	vek_properties_t *clash = vek_properties_create();
	vek_properties_add_bool(clash, "free", "Free");
	vek_properties_add_bool(clash, "taken", "Taken");
	EXPECT_EQ(vek_properties_add_group(top, "g", "G", VEK_GROUP_NORMAL, clash), nullptr);
	EXPECT_TRUE(log.has(LOG_WARNING, "Property 'taken' exists"));
	EXPECT_EQ(vek_properties_get_parent(clash), nullptr);
	// After a refusal the caller is still the owner, so the sheet has to be destroyed here.
	vek_properties_destroy(clash);

	EXPECT_EQ(vek_properties_add_group(top, "g", "G", VEK_GROUP_NORMAL, nullptr), nullptr);
	// A sheet inside itself would be the shortest cycle and is refused like a null content.
	EXPECT_EQ(vek_properties_add_group(top, "g", "G", VEK_GROUP_NORMAL, top), nullptr);

	/* A sheet that holds `top` in its tree of groups would make a cycle. */
	vek_properties_t *outer = vek_properties_create();
	vek_properties_t *mid = vek_properties_create();
	ASSERT_NE(vek_properties_add_group(outer, "mid", nullptr, VEK_GROUP_NORMAL, mid), nullptr);
	// outer already owns mid, so attaching it beneath mid would close a loop, and walking or
	// destroying the sheets would never end.
	EXPECT_EQ(vek_properties_add_group(mid, "back", nullptr, VEK_GROUP_NORMAL, outer), nullptr);

	/* A sheet has one owner: a second group would free it twice. */
	log.lines.clear();
	EXPECT_EQ(vek_properties_add_group(top, "again", nullptr, VEK_GROUP_NORMAL, mid), nullptr);
	EXPECT_TRUE(log.has(LOG_WARNING, "Group 'again', error: the content sheet already "
					 "belongs to the group 'mid'"));
	EXPECT_EQ(vek_properties_get(top, "again"), nullptr);
	// Frees mid as well, since mid still belongs to its first group.
	vek_properties_destroy(outer);
}

TEST(Properties, RemoveByNameKeepsTheTailLink)
{
	Sheet s;
	vek_properties_add_bool(s, "a", nullptr);
	vek_properties_add_bool(s, "b", nullptr);
	// Takes away the last property. The sheet's notion of its end has to move back to "a";
	// otherwise "c" would be linked behind freed memory and lost from the list.
	vek_properties_remove_by_name(s, "b");
	vek_properties_add_bool(s, "c", nullptr);
	EXPECT_EQ(names(s), (std::vector<std::string>{"a", "c"}));

	// Emptying the sheet from the front has to reset both ends, so that "d" can start a new list.
	vek_properties_remove_by_name(s, "a");
	vek_properties_remove_by_name(s, "c");
	EXPECT_EQ(vek_properties_first(s), nullptr);
	vek_properties_add_bool(s, "d", nullptr);
	EXPECT_EQ(names(s), (std::vector<std::string>{"d"}));

	vek_properties_t *content = vek_properties_create();
	vek_properties_add_bool(content, "x", nullptr);
	vek_properties_add_bool(content, "y", nullptr);
	vek_properties_add_group(s, "g", nullptr, VEK_GROUP_NORMAL, content);
	// Removal through the outer sheet finds "y" inside the group. The end that needs repair is the
	// content's own, which is why "z" must follow "x" there.
	vek_properties_remove_by_name(s, "y");
	vek_properties_add_bool(content, "z", nullptr);
	EXPECT_EQ(names(content), (std::vector<std::string>{"x", "z"}));
	vek_properties_remove_by_name(s, "missing");

	/* Removing a group frees its content with it. */
	vek_properties_remove_by_name(s, "g");
	EXPECT_EQ(names(s), (std::vector<std::string>{"d"}));
	// "x" lived in the removed group's content, so its name is free to use again.
	EXPECT_NE(vek_properties_add_bool(s, "x", nullptr), nullptr);
}

namespace
{

// Keeps the callbacks' names in call order and the sheet passed to the most recent one.
struct Calls {
	std::vector<std::string> seen;
	vek_properties_t *sheet = nullptr;
};
// The first callback form has no private pointer, so the recorder is reached through this
// variable. It has to point to a live object before any callback runs.
Calls *calls;

bool modified1(vek_properties_t *props, vek_property_t *p, vek_data_t *settings)
{
	calls->seen.push_back(std::string("1:") + vek_property_name(p));
	calls->sheet = props;
	// The result depends on the settings, so a test can tell that the callback's return value is
	// really passed on.
	return settings != nullptr;
}

// Adds the private text to its record, for example "2:inner:priv", which proves that the right
// pointer arrived with the call.
bool modified2(void *priv, vek_properties_t *props, vek_property_t *p, vek_data_t *)
{
	calls->seen.push_back(std::string("2:") + vek_property_name(p) + ":" +
			      static_cast<const char *>(priv));
	calls->sheet = props;
	return true;
}

} // namespace

TEST(Properties, ModifiedCallbacksGetTheTopLevelSheet)
{
	Calls c;
	calls = &c;
	Sheet top;
	vek_data_t *settings = vek_data_create();

	vek_property_t *a = vek_properties_add_bool(top, "a", nullptr);
	vek_properties_t *content = vek_properties_create();
	// Created while its sheet still stood alone; the parent link is made later, when the group is
	// added.
	vek_property_t *inner = vek_properties_add_int(content, "inner", nullptr, 0, 1, 1);
	vek_property_t *g = vek_properties_add_group(top, "g", nullptr, VEK_GROUP_NORMAL, content);
	vek_property_t *b = vek_properties_add_bool(top, "b", nullptr);
	vek_properties_add_bool(top, "plain", nullptr);

	vek_property_set_modified_callback(a, modified1);
	vek_property_set_modified_callback2(inner, modified2, (void *)"priv");
	vek_property_set_modified_callback(g, modified1);
	vek_property_set_modified_callback(b, modified1);
	// Both callback forms are set on the same property. The expected record has "1:b" and no "2:b"
	// entry, so the first form takes precedence.
	vek_property_set_modified_callback2(b, modified2, (void *)"unused");

	// The property lives in the group's content, but the callback receives the top sheet, from
	// which it can reach properties in other groups.
	EXPECT_TRUE(vek_property_modified(inner, settings));
	EXPECT_EQ(c.sheet, top.p);
	EXPECT_FALSE(vek_property_modified(a, nullptr));
	// Without a callback there is nothing to refresh, so the answer is false, as for a null
	// property.
	EXPECT_FALSE(vek_property_modified(vek_properties_get(top, "plain"), settings));
	EXPECT_FALSE(vek_property_modified(nullptr, settings));

	// The direct calls above have already left entries, which would otherwise mix with the order
	// checked next.
	c.seen.clear();
	c.sheet = nullptr;
	// Visits properties in sheet order and a group's content before the group's own callback,
	// hence "inner" ahead of "g".
	vek_properties_apply_settings(top, settings);
	EXPECT_EQ(c.seen, (std::vector<std::string>{"1:a", "2:inner:priv", "1:g", "1:b"}));
	EXPECT_EQ(c.sheet, top.p);

	/* Applied to the content alone, the content is the sheet passed. */
	vek_properties_apply_settings(content, settings);
	EXPECT_EQ(c.sheet, content);
	vek_data_release(settings);
}

TEST(Properties, EditableListMustHoldTexts)
{
	LogCapture log;
	Sheet s;
	// Typed text cannot be held as an integer, so this pairing is refused before anything is
	// added; the name stays free for the second attempt.
	EXPECT_EQ(vek_properties_add_list(s, "fmt", "Format", VEK_COMBO_TYPE_EDITABLE,
					  VEK_COMBO_FORMAT_INT),
		  nullptr);
	EXPECT_TRUE(log.has(
	    LOG_WARNING, "List 'fmt', error: Editable combo boxes must be of the 'string' type"));
	EXPECT_EQ(vek_properties_first(s), nullptr);
	EXPECT_NE(vek_properties_add_list(s, "fmt", "Format", VEK_COMBO_TYPE_EDITABLE,
					  VEK_COMBO_FORMAT_STRING),
		  nullptr);
}

/* Every kind answers its own accessors; all others give neutral values. */
TEST(PropertyKinds, WrongKindAndNullGiveNeutralValues)
{
	Sheet s;
	vek_property_t *wrong = vek_properties_add_bool(s, "b", nullptr);
	// The same checks run for a property of another kind and for null. The cast gives both list
	// elements one type.
	for (vek_property_t *p : {wrong, (vek_property_t *)nullptr}) {
		EXPECT_EQ(vek_property_int_min(p), 0);
		EXPECT_EQ(vek_property_int_step(p), 0);
		EXPECT_EQ(vek_property_int_suffix(p), nullptr);
		EXPECT_EQ(vek_property_float_max(p), 0.0);
		EXPECT_EQ(vek_property_float_type(p), VEK_NUMBER_SCROLLER);
		EXPECT_EQ(vek_property_text_type(p), VEK_TEXT_DEFAULT);
		EXPECT_FALSE(vek_property_text_monospace(p));
		// The neutral answer here is true, the setting a new text property has, while most other
		// accessors give zero or null.
		EXPECT_TRUE(vek_property_text_info_word_wrap(p));
		EXPECT_EQ(vek_property_path_type(p), VEK_PATH_DIRECTORY);
		EXPECT_EQ(vek_property_path_filter(p), nullptr);
		EXPECT_EQ(vek_property_editable_list_type(p), 0);
		EXPECT_EQ(vek_property_list_format(p), VEK_COMBO_FORMAT_INVALID);
		// Zero is also the index of a first successful entry, so the return value alone does not
		// reveal a refusal; the item count does. The frame-rate functions return (size_t)-1
		// instead.
		EXPECT_EQ(vek_property_list_add_string(p, "n", "v"), 0u);
		EXPECT_EQ(vek_property_list_item_count(p), 0u);
		EXPECT_EQ(vek_property_list_item_name(p, 0), nullptr);
		EXPECT_FALSE(vek_property_button_clicked(p, nullptr));
		// A wrong kind gives an empty string here, whereas a real button without an address gives
		// null.
		EXPECT_STREQ(vek_property_button_url(p), "");
		EXPECT_EQ(vek_property_button_group_add_string(p, "n", "v"), 0u);
		EXPECT_EQ(vek_property_frame_rate_option_add(p, "n", "d"), (size_t)-1);
		EXPECT_EQ(vek_property_frame_rate_fps_range_add(p, {1, 1}, {2, 1}), (size_t)-1);
		EXPECT_EQ(vek_property_frame_rate_fps_range_min(p, 0).numerator, 0u);
		EXPECT_EQ(vek_property_group_type(p), 0);
		EXPECT_EQ(vek_property_group_content(p), nullptr);

		// Setters for another kind must not write into this property's memory; the type check
		// after the loop confirms that it is still a bool.
		vek_property_int_set_limits(p, 1, 2, 3);
		vek_property_text_set_info_word_wrap(p, false);
		vek_property_button_set_url(p, "x");
		vek_property_list_clear(p);
	}
	EXPECT_EQ(vek_property_get_type(wrong), VEK_PROPERTY_BOOL);
	EXPECT_EQ(vek_property_get_type(nullptr), VEK_PROPERTY_INVALID);
}

TEST(PropertyKinds, KindCodes)
{
	Sheet s;
	// The rows follow the numeric order of the types, which the loop below relies on. Initializers
	// in braces run from first to last, so the properties are created in that order too.
	struct {
		vek_property_t *p;
		vek_property_type type;
	} rows[] = {
	    {vek_properties_add_bool(s, "bool", nullptr), VEK_PROPERTY_BOOL},
	    {vek_properties_add_int_slider(s, "int", nullptr, 0, 1, 1), VEK_PROPERTY_INT},
	    {vek_properties_add_float_slider(s, "float", nullptr, 0, 1, 1), VEK_PROPERTY_FLOAT},
	    {vek_properties_add_text(s, "text", nullptr, VEK_TEXT_INFO), VEK_PROPERTY_TEXT},
	    {vek_properties_add_path(s, "path", nullptr, VEK_PATH_DIRECTORY, nullptr, nullptr),
	     VEK_PROPERTY_PATH},
	    {vek_properties_add_list(s, "list", nullptr, VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT),
	     VEK_PROPERTY_LIST},
	    {vek_properties_add_color(s, "color", nullptr), VEK_PROPERTY_COLOR},
	    {vek_properties_add_button(s, "button", nullptr, nullptr), VEK_PROPERTY_BUTTON},
	    {vek_properties_add_button_group(s, "bgroup", nullptr, VEK_GROUP_NORMAL,
					     VEK_COMBO_FORMAT_STRING),
	     VEK_PROPERTY_BUTTON_GROUP},
	    {vek_properties_add_font(s, "font", nullptr), VEK_PROPERTY_FONT},
	    {vek_properties_add_editable_list(s, "elist", nullptr, VEK_EDITABLE_LIST_TYPE_FILES,
					      nullptr, nullptr),
	     VEK_PROPERTY_EDITABLE_LIST},
	    {vek_properties_add_frame_rate(s, "fps", nullptr), VEK_PROPERTY_FRAME_RATE},
	    {vek_properties_add_group(s, "group", nullptr, VEK_GROUP_NORMAL,
				      vek_properties_create()),
	     VEK_PROPERTY_GROUP},
	    {vek_properties_add_color_alpha(s, "rgba", nullptr), VEK_PROPERTY_COLOR_ALPHA},
	};
	// Pins the numbers themselves: bool is 1, int is 2, and so on up to color with alpha at 14. A
	// kind inserted in the middle would shift the codes after it and fail here.
	int code = 1;
	for (auto &row : rows) {
		ASSERT_NE(row.p, nullptr);
		EXPECT_EQ(vek_property_get_type(row.p), row.type);
		EXPECT_EQ((int)row.type, code++);
	}
}

TEST(PropertyKinds, Numbers)
{
	Sheet s;
	vek_property_t *i = vek_properties_add_int(s, "i", "I", -5, 50, 5);
	EXPECT_EQ(vek_property_int_min(i), -5);
	EXPECT_EQ(vek_property_int_max(i), 50);
	EXPECT_EQ(vek_property_int_step(i), 5);
	EXPECT_EQ(vek_property_int_type(i), VEK_NUMBER_SCROLLER);
	EXPECT_EQ(vek_property_int_suffix(i), nullptr);
	// A writable buffer, altered after the call, shows that the suffix is copied; null removes it
	// again.
	char suffix[] = " px";
	vek_property_int_set_suffix(i, suffix);
	suffix[1] = 'X';
	EXPECT_STREQ(vek_property_int_suffix(i), " px");
	vek_property_int_set_suffix(i, nullptr);
	EXPECT_EQ(vek_property_int_suffix(i), nullptr);
	// Replaces minimum, maximum and step together, in that order, so the maximum read next is 2.
	vek_property_int_set_limits(i, 1, 2, 3);
	EXPECT_EQ(vek_property_int_max(i), 2);

	vek_property_t *f = vek_properties_add_float_slider(s, "f", "F", 0.0, 1.0, 0.01);
	// The slider form differs from the plain one in the reported type alone; limits and suffix
	// work the same way.
	EXPECT_EQ(vek_property_float_type(f), VEK_NUMBER_SLIDER);
	EXPECT_EQ(vek_property_float_step(f), 0.01);
	vek_property_float_set_limits(f, -1.0, 2.0, 0.5);
	vek_property_float_set_suffix(f, " dB");
	EXPECT_EQ(vek_property_float_min(f), -1.0);
	EXPECT_EQ(vek_property_float_max(f), 2.0);
	EXPECT_STREQ(vek_property_float_suffix(f), " dB");
	/* The int accessors do not read a float property. */
	EXPECT_EQ(vek_property_int_max(f), 0);
}

TEST(PropertyKinds, TextsPathsAndEditableLists)
{
	Sheet s;
	vek_property_t *t = vek_properties_add_text(s, "t", nullptr, VEK_TEXT_MULTILINE);
	EXPECT_EQ(vek_property_text_type(t), VEK_TEXT_MULTILINE);
	// A second spelling of the same accessor, which has to keep giving the same answer for callers
	// that use it.
	EXPECT_EQ(vek_proprety_text_type(t), VEK_TEXT_MULTILINE);
	EXPECT_FALSE(vek_property_text_monospace(t));
	EXPECT_EQ(vek_property_text_info_type(t), VEK_TEXT_INFO_NORMAL);
	EXPECT_TRUE(vek_property_text_info_word_wrap(t));
	// Each of the three text settings starts from its default above and is changed by itself,
	// whatever the text type.
	vek_property_text_set_monospace(t, true);
	vek_property_text_set_info_type(t, VEK_TEXT_INFO_ERROR);
	vek_property_text_set_info_word_wrap(t, false);
	EXPECT_TRUE(vek_property_text_monospace(t));
	EXPECT_EQ(vek_property_text_info_type(t), VEK_TEXT_INFO_ERROR);
	EXPECT_FALSE(vek_property_text_info_word_wrap(t));

	char filter[] = "Images (*.png)";
	vek_property_t *open =
	    vek_properties_add_path(s, "open", nullptr, VEK_PATH_FILE, filter, "/home");
	vek_property_t *save =
	    vek_properties_add_path(s, "save", nullptr, VEK_PATH_FILE_SAVE, filter, nullptr);
	// Both paths were created from this buffer; the first still reads the original text, so it
	// owns a copy.
	filter[0] = 'X';
	EXPECT_STREQ(vek_property_path_filter(open), "Images (*.png)");
	EXPECT_STREQ(vek_property_path_default_path(open), "/home");
	// A save path does not keep a filter even though one was passed, and a null default path stays
	// null.
	EXPECT_EQ(vek_property_path_filter(save), nullptr);
	EXPECT_EQ(vek_property_path_default_path(save), nullptr);
	EXPECT_EQ(vek_property_path_type(save), VEK_PATH_FILE_SAVE);

	vek_property_t *e = vek_properties_add_editable_list(
	    s, "e", nullptr, VEK_EDITABLE_LIST_TYPE_FILES_AND_URLS, "*.mp4", "/media");
	EXPECT_EQ(vek_property_editable_list_type(e), VEK_EDITABLE_LIST_TYPE_FILES_AND_URLS);
	EXPECT_STREQ(vek_property_editable_list_filter(e), "*.mp4");
	EXPECT_STREQ(vek_property_editable_list_default_path(e), "/media");
}

TEST(PropertyKinds, ListsOfEachFormat)
{
	Sheet s;
	vek_property_t *str =
	    vek_properties_add_list(s, "s", nullptr, VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_t *num =
	    vek_properties_add_list(s, "n", nullptr, VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_t *flt =
	    vek_properties_add_list(s, "f", nullptr, VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_FLOAT);
	EXPECT_EQ(vek_property_list_type(str), VEK_COMBO_TYPE_LIST);
	EXPECT_EQ(vek_property_list_format(flt), VEK_COMBO_FORMAT_FLOAT);

	// Adding returns the index of the new item, starting at 0. A null value string is accepted and
	// later reads back as null, although the item has a name.
	EXPECT_EQ(vek_property_list_add_string(str, "First", "one"), 0u);
	EXPECT_EQ(vek_property_list_add_string(str, "Second", nullptr), 1u);
	// Inserting at 0 shifts the rest, and index 3, equal to the count by then, appends. Index 9
	// lies past the end and is ignored, which leaves Zero, First, Second, Last.
	vek_property_list_insert_string(str, 0, "Zero", "zero");
	vek_property_list_insert_string(str, 3, "Last", "last");
	vek_property_list_insert_string(str, 9, "Never", "never");
	// An integer does not fit a list of strings: nothing is added and the count stays at 4.
	EXPECT_EQ(vek_property_list_add_int(str, "wrong", 1), 0u);
	ASSERT_EQ(vek_property_list_item_count(str), 4u);
	EXPECT_STREQ(vek_property_list_item_name(str, 0), "Zero");
	EXPECT_STREQ(vek_property_list_item_string(str, 1), "one");
	EXPECT_EQ(vek_property_list_item_string(str, 2), nullptr);
	EXPECT_STREQ(vek_property_list_item_name(str, 3), "Last");
	EXPECT_EQ(vek_property_list_item_name(str, 4), nullptr);

	// With "Zero" gone the others move down by one, so "First" is at 0; index 7 does not exist and
	// is skipped.
	vek_property_list_item_remove(str, 0);
	vek_property_list_item_remove(str, 7);
	EXPECT_STREQ(vek_property_list_item_name(str, 0), "First");
	// Marks the second item only. An index past the end reads as not disabled instead of failing.
	vek_property_list_item_disable(str, 1, true);
	EXPECT_TRUE(vek_property_list_item_disabled(str, 1));
	EXPECT_FALSE(vek_property_list_item_disabled(str, 0));
	EXPECT_FALSE(vek_property_list_item_disabled(str, 9));
	vek_property_list_clear(str);
	EXPECT_EQ(vek_property_list_item_count(str), 0u);
	// After clearing, indexes start again at 0 and the list accepts items as before.
	EXPECT_EQ(vek_property_list_add_string(str, "again", "a"), 0u);

	EXPECT_EQ(vek_property_list_add_int(num, "a", 10), 0u);
	EXPECT_EQ(vek_property_list_add_int(num, "b", -20), 1u);
	// Goes between the existing two, giving 10, 15, -20; the former index 1 is now 2.
	vek_property_list_insert_int(num, 1, "mid", 15);
	EXPECT_EQ(vek_property_list_item_int(num, 1), 15);
	EXPECT_EQ(vek_property_list_item_int(num, 2), -20);
	// Asking an integer item for another format gives a neutral value, not a conversion: 10 reads
	// as 0.0 here.
	EXPECT_EQ(vek_property_list_item_string(num, 0), nullptr);
	EXPECT_EQ(vek_property_list_item_float(num, 0), 0.0);

	EXPECT_EQ(vek_property_list_add_float(flt, "half", 0.5), 0u);
	vek_property_list_insert_float(flt, 0, "quarter", 0.25);
	EXPECT_EQ(vek_property_list_item_float(flt, 0), 0.25);
	EXPECT_EQ(vek_property_list_item_float(flt, 1), 0.5);
	EXPECT_EQ(vek_property_list_item_int(flt, 1), 0);
}

namespace
{

// Holds the arguments of the latest button callback; each click replaces all three fields, so
// nothing from an earlier click remains.
struct Click {
	vek_properties_t *sheet = nullptr;
	vek_property_t *prop = nullptr;
	void *data = nullptr;
};
Click click;

bool on_click(vek_properties_t *props, vek_property_t *p, void *data)
{
	click = {props, p, data};
	return true;
}

} // namespace

TEST(PropertyKinds, ButtonsCallBackWithTheRightData)
{
	Sheet top;
	vek_properties_t *content = vek_properties_create();
	// Both buttons are made before their sheet is attached to top, yet the callback later gets
	// top, because the outermost sheet is looked up at click time.
	vek_property_t *plain = vek_properties_add_button(content, "plain", "Press", on_click);
	int priv = 0;
	vek_property_t *with_priv =
	    vek_properties_add_button2(content, "priv", "Press", on_click, &priv);
	vek_property_t *no_cb = vek_properties_add_button(top, "nocb", "Press", nullptr);
	vek_properties_add_group(top, "g", nullptr, VEK_GROUP_NORMAL, content);

	/* An object's instance data when no private pointer was given. */
	int instance = 0;
	// The second field carries the object's instance pointer, the value expected in the callback
	// when the button has no private pointer.
	vek_context_data object{nullptr, &instance};
	EXPECT_TRUE(vek_property_button_clicked(plain, &object));
	EXPECT_EQ(click.sheet, top.p);
	EXPECT_EQ(click.prop, plain);
	EXPECT_EQ(click.data, &instance);

	// With neither an object nor a private pointer the callback still runs and receives null data.
	EXPECT_TRUE(vek_property_button_clicked(plain, nullptr));
	EXPECT_EQ(click.data, nullptr);

	// The private pointer wins even though an object with instance data is passed as well.
	EXPECT_TRUE(vek_property_button_clicked(with_priv, &object));
	EXPECT_EQ(click.data, &priv);

	// A button without a callback reports false, meaning that nothing needs a refresh.
	EXPECT_FALSE(vek_property_button_clicked(no_cb, &object));

	EXPECT_EQ(vek_property_button_type(plain), VEK_BUTTON_DEFAULT);
	EXPECT_EQ(vek_property_button_url(plain), nullptr);
	vek_property_button_set_type(plain, VEK_BUTTON_URL);
	std::string url = "https://example.invalid/help";
	vek_property_button_set_url(plain, url.c_str());
	// Overwrites the characters at the same length, so a property that had kept only the pointer
	// would now read a row of x.
	url.assign(url.size(), 'x');
	EXPECT_EQ(vek_property_button_type(plain), VEK_BUTTON_URL);
	EXPECT_STREQ(vek_property_button_url(plain), "https://example.invalid/help");
	vek_property_button_set_url(plain, nullptr);
	EXPECT_EQ(vek_property_button_url(plain), nullptr);
}

TEST(PropertyKinds, ButtonGroups)
{
	Sheet s;
	vek_property_t *g = vek_properties_add_button_group(s, "g", nullptr, VEK_GROUP_CHECKABLE,
							    VEK_COMBO_FORMAT_STRING);
	vek_property_t *ints = vek_properties_add_button_group(s, "i", nullptr, VEK_GROUP_NORMAL,
							       VEK_COMBO_FORMAT_INT);
	EXPECT_EQ(vek_property_button_group_type(g), VEK_GROUP_CHECKABLE);
	EXPECT_EQ(vek_property_button_group_format(ints), VEK_COMBO_FORMAT_INT);
	EXPECT_EQ(vek_property_button_group_add_string(g, "Left", "l"), 0u);
	EXPECT_EQ(vek_property_button_group_add_string(g, "Right", "r"), 1u);
	// The group of integers returns 0 for this string but stores nothing; its count below is still
	// 0.
	EXPECT_EQ(vek_property_button_group_add_string(ints, "No", "n"), 0u);
	EXPECT_EQ(vek_property_button_group_item_count(g), 2u);
	EXPECT_EQ(vek_property_button_group_item_count(ints), 0u);
	EXPECT_STREQ(vek_property_button_group_item_name(g, 1), "Right");
	EXPECT_STREQ(vek_property_button_group_item_string(g, 1), "r");
	// Two items have indexes 0 and 1, so index 2 is the first one past the end and gives null.
	EXPECT_EQ(vek_property_button_group_item_string(g, 2), nullptr);
	/* Its items are not a list's. */
	EXPECT_EQ(vek_property_list_item_count(g), 0u);
}

TEST(PropertyKinds, FrameRateOptionsAndRanges)
{
	Sheet s;
	vek_property_t *p = vek_properties_add_frame_rate(s, "fps", "FPS");
	EXPECT_EQ(vek_property_frame_rate_option_add(p, "match", "Match output"), 0u);
	EXPECT_EQ(vek_property_frame_rate_option_add(p, "hi", "High"), 1u);
	// Goes in front of the two added options, giving lo, match, hi. The insertion at 9 is beyond
	// the end and dropped, so the count is 3.
	vek_property_frame_rate_option_insert(p, 0, "lo", "Low");
	vek_property_frame_rate_option_insert(p, 9, "never", "Never");
	EXPECT_EQ(vek_property_frame_rate_options_count(p), 3u);
	EXPECT_STREQ(vek_property_frame_rate_option_name(p, 0), "lo");
	EXPECT_STREQ(vek_property_frame_rate_option_description(p, 2), "High");
	EXPECT_EQ(vek_property_frame_rate_option_name(p, 3), nullptr);

	// Ranges form a list of their own with their own indexes. The insertion at 0 moves this range
	// to index 1, where its maximum of 60 is found.
	EXPECT_EQ(vek_property_frame_rate_fps_range_add(p, {1, 1}, {60, 1}), 0u);
	vek_property_frame_rate_fps_range_insert(p, 0, {24000, 1001}, {30000, 1001});
	EXPECT_EQ(vek_property_frame_rate_fps_ranges_count(p), 2u);
	EXPECT_EQ(vek_property_frame_rate_fps_range_min(p, 0).numerator, 24000u);
	EXPECT_EQ(vek_property_frame_rate_fps_range_max(p, 1).numerator, 60u);
	// Rates are returned by value, so an index past the end cannot give null and yields 0/0
	// instead.
	media_frames_per_second past = vek_property_frame_rate_fps_range_min(p, 2);
	EXPECT_EQ(past.numerator, 0u);
	EXPECT_EQ(past.denominator, 0u);

	// Empties the options and leaves both ranges in place.
	vek_property_frame_rate_options_clear(p);
	EXPECT_EQ(vek_property_frame_rate_options_count(p), 0u);
	EXPECT_EQ(vek_property_frame_rate_fps_ranges_count(p), 2u);
	// Puts an option back, so the full clear that follows has something to remove from both lists.
	vek_property_frame_rate_option_add(p, "x", "X");
	vek_property_frame_rate_clear(p);
	EXPECT_EQ(vek_property_frame_rate_options_count(p), 0u);
	EXPECT_EQ(vek_property_frame_rate_fps_ranges_count(p), 0u);
}

TEST(PropertyKinds, Groups)
{
	Sheet s;
	vek_properties_t *content = vek_properties_create();
	vek_property_t *g = vek_properties_add_group(s, "g", "Group", VEK_GROUP_CHECKABLE, content);
	EXPECT_EQ(vek_property_group_type(g), VEK_GROUP_CHECKABLE);
	EXPECT_EQ(vek_property_group_content(g), content);
	/* vek_property_next stays in its own sheet. */
	vek_properties_add_bool(content, "inside", nullptr);
	// The group is the only property in its sheet, so stepping on ends there although its content
	// holds "inside". Code that wants nested properties has to walk the content sheet itself.
	vek_property_t *p = g;
	EXPECT_FALSE(vek_property_next(&p));
}
