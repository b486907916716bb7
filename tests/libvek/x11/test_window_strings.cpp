/*
 * Checks how a stored window setting of the form title:class:executable is split and decoded, how
 * a choice missing from the list is kept visible, and what the window functions return without a
 * display. The split tests go through one helper that gathers the three parts and frees them. The
 * list tests work on real property and settings objects, which each test destroys itself.
 */
#include <gtest/gtest.h>

#include <util/bmem.h>
#include <util/window-helpers.h>
#include <vek-data.h>
#include <vek-properties.h>

#include <cstdlib>
#include <string>

namespace
{

// An unset result and three empty parts both hold empty strings; only set tells them apart.
struct split {
	bool set;
	std::string title, window_class, exe;
};

split split_setting(const char *setting)
{
	// The pointers start non-null, so a null afterwards was written by the call. The outputs are
	// ordered class, title, executable, unlike the text, which starts with the title.
	char *cls = (char *)"x", *title = (char *)"x", *exe = (char *)"x";
	ms_build_window_strings(setting, &cls, &title, &exe);
	split s = {cls != nullptr, title ? title : "", cls ? cls : "", exe ? exe : ""};
	// The three parts are either all set or all null.
	EXPECT_EQ(cls == nullptr, title == nullptr);
	EXPECT_EQ(cls == nullptr, exe == nullptr);
	bfree(cls);
	bfree(title);
	bfree(exe);
	return s;
}

} // namespace

TEST(WindowStrings, SplitAndDecode)
{
	// #3A stands for a colon and #22 for a hash, so an encoded colon does not end a part.
	split s = split_setting("a#3Ab#22c:Vek#3AClass:prog#22.bin");
	ASSERT_TRUE(s.set);
	EXPECT_EQ(s.title, "a:b#c");
	EXPECT_EQ(s.window_class, "Vek:Class");
	EXPECT_EQ(s.exe, "prog#.bin");

	/* Texts that only look encoded come back as they were. */
	s = split_setting("#223A:c:e");
	// #22 becomes a hash, leaving #3A; a second decoding pass would wrongly turn that into a
	// colon.
	EXPECT_EQ(s.title, "#3A");

	s = split_setting("::");
	ASSERT_TRUE(s.set);
	EXPECT_EQ(s.title + s.window_class + s.exe, "");

	s = split_setting("t:c:e:more");
	EXPECT_EQ(s.exe, "e");

	// Fewer than three parts, an empty text and null all count as unset.
	EXPECT_FALSE(split_setting("title:class").set);
	EXPECT_FALSE(split_setting("").set);
	EXPECT_FALSE(split_setting(nullptr).set);
}

TEST(WindowStrings, AGoneChoiceStaysVisibleDisabled)
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *list = vek_properties_add_list(
	    props, "window", "Window", VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_list_add_string(list, "[a]: A", "A:ClassA:a");
	vek_data_t *settings = vek_data_create();

	const char *gone = "Gone#3A x:GoneClass:gone.bin";
	vek_data_set_string(settings, "window", gone);
	// Index 2 lies past the end of a list with one item, so nothing is inserted and the call
	// returns false.
	EXPECT_FALSE(ms_check_window_property_setting(props, list, settings, "window", 2));
	EXPECT_EQ(vek_property_list_item_count(list), 1u);

	ASSERT_TRUE(ms_check_window_property_setting(props, list, settings, "window", 0));
	ASSERT_EQ(vek_property_list_item_count(list), 2u);
	// The label shows the decoded title, while the value below keeps its encoding and still equals
	// the setting.
	EXPECT_STREQ(vek_property_list_item_name(list, 0), "[gone.bin]: Gone: x");
	EXPECT_STREQ(vek_property_list_item_string(list, 0), gone);
	EXPECT_TRUE(vek_property_list_item_disabled(list, 0));
	EXPECT_FALSE(vek_property_list_item_disabled(list, 1));

	/* Once listed, or when the choice is among the windows, nothing more. */
	EXPECT_FALSE(ms_check_window_property_setting(props, list, settings, "window", 0));
	vek_data_set_string(settings, "window", "A:ClassA:a");
	EXPECT_FALSE(ms_check_window_property_setting(props, list, settings, "window", 0));
	vek_data_set_string(settings, "window", "");
	EXPECT_FALSE(ms_check_window_property_setting(props, list, settings, "window", 0));
	EXPECT_EQ(vek_property_list_item_count(list), 2u);

	vek_data_release(settings);
	vek_properties_destroy(props);
}

TEST(WindowStrings, WithoutADisplayNoWindowIsFound)
{
	unsetenv("DISPLAY");
	vek_properties_t *props = vek_properties_create();
	vek_property_t *list = vek_properties_add_list(
	    props, "window", "Window", VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	ms_fill_window_list(list, MS_INCLUDE_MINIMIZED, nullptr);
	EXPECT_EQ(vek_property_list_item_count(list), 0u);
	vek_properties_destroy(props);

	EXPECT_EQ(ms_find_window(MS_INCLUDE_MINIMIZED, MS_MATCH_CLASS, "c", "t", "e"), 0u);
	EXPECT_EQ(ms_find_window_top_level(MS_INCLUDE_MINIMIZED, MS_MATCH_CLASS, "c", "t", "e"),
		  0u);

	struct dstr text = {};
	ms_get_window_title(&text, 1);
	ms_get_window_class(&text, 1);
	EXPECT_EQ(text.text, nullptr);
	// The executable differs from title and class: a window that cannot be read yields the text
	// "unknown" and success.
	EXPECT_TRUE(ms_get_window_exe(&text, 1));
	EXPECT_STREQ(text.text, "unknown");
	dstr_free(&text);
}
