/* The two kinds of the rich text module: records, defaults and the sheet. */

#include "text_test.hpp"

namespace text_test
{
namespace
{

// Checks what the two registered kinds tell the program before anything is drawn: flags, icon
// type, default settings and the property sheet. Flags and defaults are asked for by id, without a
// source, while the sheet is built from a live source and has to be destroyed by the test.
// Visibility is driven by changing a settings object and reporting the toggle as modified, the way
// a dialog would.
class TextKinds : public TextCore
{
};

TEST_F(TextKinds, VersionsDifferInFontSizeAndFlags)
{
	struct Row {
		const char *id;
		long long size;
		uint32_t flags;
	};
	// The rows differ in one flag bit, 0x400, and in the default font size; the checks below with
	// fixed values hold for both kinds.
	for (const Row &row :
	     {Row{"text_gdiplus", 36, 0x8409}, Row{"text_gdiplus_v2", 256, 0x8009}}) {
		EXPECT_EQ(vek_get_source_output_flags(row.id), row.flags) << row.id;
		EXPECT_EQ(vek_source_get_icon_type(row.id), 10u) << row.id;
		vek_data_t *defaults = vek_get_source_defaults(row.id);
		vek_data_t *font = vek_data_get_obj(defaults, "font");
		EXPECT_EQ(vek_data_get_int(font, "size"), row.size) << row.id;
		EXPECT_STREQ(vek_data_get_string(font, "face"), "Arial");
		EXPECT_EQ(vek_data_get_int(defaults, "extents_cx"), 100);
		EXPECT_TRUE(vek_data_get_bool(defaults, "extents_wrap"));
		EXPECT_DOUBLE_EQ(vek_data_get_double(defaults, "gradient_dir"), 90.0);
		// The font object is a reference of its own, released besides the defaults it came from.
		vek_data_release(font);
		vek_data_release(defaults);
	}
	EXPECT_STREQ(vek_source_get_display_name("text_gdiplus"), "Text");
}

TEST_F(TextKinds, SheetOrderAndVisibility)
{
	vek_source_t *source = text(R"({"text": "Hd"})");
	ASSERT_NE(source, nullptr);
	vek_properties_t *props = vek_source_properties(source);
	ASSERT_NE(props, nullptr);

	std::vector<std::string> names;
	// vek_property_next moves p on in place and leaves it null after the last property, which ends
	// the loop.
	for (vek_property_t *p = vek_properties_first(props); p; vek_property_next(&p))
		names.push_back(vek_property_name(p));
	const std::vector<std::string> order = {
	    "font",         "read_from_file", "text",
	    "file",         "antialiasing",   "transform",
	    "vertical",     "color",          "opacity",
	    "gradient",     "gradient_color", "gradient_opacity",
	    "gradient_dir", "bk_color",       "bk_opacity",
	    "align",        "valign",         "outline",
	    "outline_size", "outline_color",  "outline_opacity",
	    "chatlog",      "chatlog_lines",  "extents",
	    "extents_cx",   "extents_cy",     "extents_wrap"};
	EXPECT_EQ(names, order);

	struct Row {
		const char *toggle;
		std::vector<const char *> shown_on, hidden_on;
	};
	const Row rows[] = {
	    {"read_from_file", {"file"}, {"text"}},
	    {"gradient", {"gradient_color", "gradient_opacity", "gradient_dir"}, {}},
	    {"outline", {"outline_size", "outline_color", "outline_opacity"}, {}},
	    {"chatlog", {"chatlog_lines"}, {}},
	    {"extents", {"extents_wrap", "extents_cx", "extents_cy"}, {}},
	};
	vek_data_t *settings = vek_data_create();
	// One settings object serves all rows, and each toggle ends on false, so no earlier toggle is
	// still on when the next row starts. Going from true to false checks that the callback both
	// shows and hides; it has to return true each time.
	for (const Row &row : rows) {
		for (bool on : {true, false}) {
			vek_data_set_bool(settings, row.toggle, on);
			EXPECT_TRUE(
			    vek_property_modified(vek_properties_get(props, row.toggle), settings));
			for (const char *name : row.shown_on)
				EXPECT_EQ(vek_property_visible(vek_properties_get(props, name)), on)
				    << row.toggle << " " << name;
			for (const char *name : row.hidden_on)
				EXPECT_EQ(vek_property_visible(vek_properties_get(props, name)),
					  !on)
				    << row.toggle << " " << name;
		}
	}
	vek_data_release(settings);

	vek_property_t *transform = vek_properties_get(props, "transform");
	ASSERT_EQ(vek_property_list_item_count(transform), 4u);
	EXPECT_EQ(vek_property_list_item_int(transform, 3), 3);
	vek_property_t *valign = vek_properties_get(props, "valign");
	EXPECT_STREQ(vek_property_list_item_string(valign, 2), "bottom");
	EXPECT_STREQ(vek_property_path_filter(vek_properties_get(props, "file")),
		     "Text Files (*.txt);;All Files (*.*)");
	// This source was given no file, so the dialog has no folder to start in.
	EXPECT_EQ(vek_property_path_default_path(vek_properties_get(props, "file")), nullptr);
	vek_properties_destroy(props);
}

TEST_F(TextKinds, FileDialogStartsInTheFilesFolder)
{
	struct Row {
		const char *file, *folder;
	};
	// The folder is the path up to and including its last slash, and the test never creates it. In
	// the second row the doubled backslashes are JSON escapes: the setting holds C:\logs\chat.txt,
	// and the folder comes back with forward slashes.
	for (const Row &row : {Row{"/tmp/vek-text-none/chat.txt", "/tmp/vek-text-none/"},
			       Row{R"(C:\\logs\\chat.txt)", "C:/logs/"}}) {
		vek_source_t *source =
		    text(std::string(R"({"read_from_file": true, "file": ")") + row.file + "\"}");
		ASSERT_NE(source, nullptr);
		vek_properties_t *props = vek_source_properties(source);
		EXPECT_STREQ(vek_property_path_default_path(vek_properties_get(props, "file")),
			     row.folder);
		vek_properties_destroy(props);
	}
}

} // namespace
} // namespace text_test
