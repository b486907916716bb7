/* The rich text module: the "text_gdiplus" kinds, their settings, property
 * sheet and module entry points. */

#include "text-content.hpp"
#include "text-source.hpp"

#include <initializer_list>
#include <string>

// Registers two versions of the "text_gdiplus" input source and connects the host's callbacks to
// TextSource. text_create makes one object per source; the callbacks that work on a source get it
// back as an untyped pointer and cast it, and text_destroy deletes it. Settings flow from the
// defaults and the property sheet into TextSource::ApplySettings, ticks collect finished
// background work, and rendering draws the last uploaded texture. The setting names are plain
// strings repeated in the defaults, the sheet, the visibility callbacks and ApplySettings, so a
// rename must reach them all.
VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("vek-text", "en-US")

/* Test hook: makes one call of the text layer fail with a status, or none
 * with a null name. */
extern "C" EXPORT void vek_text_inject_failure(const char *call, int status)
{
	// The number is cast as it stands, so a test passes the numeric value of a textlayer::Status.
	// C linkage keeps the exported symbol free of C++ name mangling.
	textlayer::inject_failure(call, (textlayer::Status)status);
}

namespace
{

const char *text_get_name(void *)
{
	return vek_module_text("TextGDIPlus");
}

void *text_create(vek_data_t *settings, vek_source_t *source)
{
	return new TextSource(source, settings);
}

void text_destroy(void *data)
{
	delete static_cast<TextSource *>(data);
}

// Reports the width of the last uploaded bitmap, which TextSource::Upload stores together with the
// texture; a layout still running on the worker does not change it yet.
uint32_t text_get_width(void *data)
{
	return static_cast<TextSource *>(data)->cx;
}

uint32_t text_get_height(void *data)
{
	return static_cast<TextSource *>(data)->cy;
}

// Both versions share these defaults and differ only in font size. With bk_opacity at 0 the
// background stays invisible until the user raises it, while text, gradient and outline start at
// full opacity.
void text_defaults(vek_data_t *settings, int font_size)
{
	// Face and size belong to a nested object, the shape ApplySettings reads back with
	// vek_data_get_obj; the reference held here is released once the object is attached.
	vek_data_t *font = vek_data_create();
	vek_data_set_default_string(font, "face", "Arial");
	vek_data_set_default_int(font, "size", font_size);
	vek_data_set_default_obj(settings, "font", font);
	vek_data_release(font);

	vek_data_set_default_bool(settings, "antialiasing", true);
	vek_data_set_default_int(settings, "transform", 0);
	vek_data_set_default_int(settings, "color", 0xFFFFFF);
	vek_data_set_default_int(settings, "opacity", 100);
	vek_data_set_default_int(settings, "gradient_color", 0xFFFFFF);
	vek_data_set_default_int(settings, "gradient_opacity", 100);
	vek_data_set_default_double(settings, "gradient_dir", 90.0);
	vek_data_set_default_int(settings, "bk_color", 0x000000);
	vek_data_set_default_int(settings, "bk_opacity", 0);
	vek_data_set_default_string(settings, "align", "left");
	vek_data_set_default_string(settings, "valign", "top");
	vek_data_set_default_int(settings, "outline_size", 2);
	vek_data_set_default_int(settings, "outline_color", 0xFFFFFF);
	vek_data_set_default_int(settings, "outline_opacity", 100);
	vek_data_set_default_int(settings, "chatlog_lines", 6);
	vek_data_set_default_bool(settings, "extents_wrap", true);
	vek_data_set_default_int(settings, "extents_cx", 100);
	vek_data_set_default_int(settings, "extents_cy", 100);
}

void text_defaults_v1(vek_data_t *settings)
{
	text_defaults(settings, 36);
}

void text_defaults_v2(vek_data_t *settings)
{
	text_defaults(settings, 256);
}

/* Shows the named properties while the toggle is on. */
bool show_while_on(vek_properties_t *props, vek_data_t *s, const char *toggle,
		   std::initializer_list<const char *> names)
{
	// Visibility follows the toggle's current value rather than the fact that it changed, so
	// repeated calls give the same result.
	const bool on = vek_data_get_bool(s, toggle);
	for (const char *name : names)
		vek_property_set_visible(vek_properties_get(props, name), on);
	return true;
}

// Swaps two properties: with read_from_file on, "file" shows and "text" hides; with it off, the
// reverse. The text box is handled separately because show_while_on can only show things while the
// toggle is on.
bool file_toggled(vek_properties_t *props, vek_property_t *, vek_data_t *s)
{
	vek_property_set_visible(vek_properties_get(props, "text"),
				 !vek_data_get_bool(s, "read_from_file"));
	return show_while_on(props, s, "read_from_file", {"file"});
}

bool outline_toggled(vek_properties_t *props, vek_property_t *, vek_data_t *s)
{
	return show_while_on(props, s, "outline",
			     {"outline_size", "outline_color", "outline_opacity"});
}

bool chatlog_toggled(vek_properties_t *props, vek_property_t *, vek_data_t *s)
{
	return show_while_on(props, s, "chatlog", {"chatlog_lines"});
}

bool gradient_toggled(vek_properties_t *props, vek_property_t *, vek_data_t *s)
{
	return show_while_on(props, s, "gradient",
			     {"gradient_color", "gradient_opacity", "gradient_dir"});
}

bool extents_toggled(vek_properties_t *props, vek_property_t *, vek_data_t *s)
{
	return show_while_on(props, s, "extents", {"extents_wrap", "extents_cx", "extents_cy"});
}

// The settings hold opacity as a whole percentage. opacity_alpha later turns it into 0 to 255, so
// a slider at 50 gives an alpha of 127.
vek_property_t *add_percent(vek_properties_t *props, const char *name, const char *text_key)
{
	vek_property_t *p =
	    vek_properties_add_int_slider(props, name, vek_module_text(text_key), 0, 100, 1);
	vek_property_int_set_suffix(p, "%");
	return p;
}

/* A switch that shows or hides the settings of its group. */
void add_toggle(vek_properties_t *props, const char *name, const char *text_key,
		vek_property_modified_t toggled)
{
	vek_property_t *p = vek_properties_add_bool(props, name, vek_module_text(text_key));
	vek_property_set_modified_callback(p, toggled);
}

// One entry of a string list: text_key is looked up for the shown label, value is what the
// settings store. The alignment values must match the strings that alignment_of and valignment_of
// compare, since those turn an unknown one into left or top.
struct list_choice {
	const char *text_key;
	const char *value;
};

void add_string_list(vek_properties_t *props, const char *name, const char *text_key,
		     std::initializer_list<list_choice> choices)
{
	vek_property_t *p = vek_properties_add_list(props, name, vek_module_text(text_key),
						    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	for (const list_choice &c : choices)
		vek_property_list_add_string(p, vek_module_text(c.text_key), c.value);
}

/* The file dialog opens in the folder of the current file. */
std::string current_file_folder(TextSource *src)
{
	std::string folder;
	vek_data_t *settings = src ? vek_source_get_settings(src->source) : nullptr;
	const char *path = vek_data_get_string(settings, "file");
	if (path && *path) {
		folder = path;
		for (char &c : folder)
			if (c == '\\')
				c = '/';
		// For C:\notes\today.txt the backslashes are slashes by now, the last one is at index 8,
		// and substr keeps C:/notes/ with its final slash. A bare file name has no slash and gives
		// an empty folder.
		const size_t slash = folder.rfind('/');
		folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
	}
	// path came from these settings, so they are released only once the folder is a string of its
	// own.
	vek_data_release(settings);
	return folder;
}

void add_text_and_file(vek_properties_t *props, TextSource *src)
{
	vek_properties_add_font(props, "font", vek_module_text("Font"));
	add_toggle(props, "read_from_file", "ReadFromFile", file_toggled);
	vek_properties_add_text(props, "text", vek_module_text("Text"), VEK_TEXT_MULTILINE);

	// Builds a dialog filter of the form "label (*.txt);;label (*.*)", where ;; separates the two
	// entries; only the labels are translated.
	std::string filter = vek_module_text("Filter.TextFiles");
	filter += " (*.txt);;";
	filter += vek_module_text("Filter.AllFiles");
	filter += " (*.*)";
	// Held in a local string so that the pointer from c_str() stays valid during the call below.
	// An empty folder is passed as null instead of an empty string.
	const std::string folder = current_file_folder(src);
	vek_properties_add_path(props, "file", vek_module_text("TextFile"), VEK_PATH_FILE,
				filter.c_str(), folder.empty() ? nullptr : folder.c_str());
	vek_properties_add_bool(props, "antialiasing", vek_module_text("Antialiasing"));

	vek_property_t *p =
	    vek_properties_add_list(props, "transform", vek_module_text("Transform"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	// These numbers are stored in the settings and reach textcontent::apply_case unchanged, so an
	// existing number must keep its meaning.
	vek_property_list_add_int(p, vek_module_text("Transform.None"), 0);
	vek_property_list_add_int(p, vek_module_text("Transform.Uppercase"), 1);
	vek_property_list_add_int(p, vek_module_text("Transform.Lowercase"), 2);
	vek_property_list_add_int(p, vek_module_text("Transform.Startcase"), 3);
}

void add_colours(vek_properties_t *props)
{
	vek_properties_add_bool(props, "vertical", vek_module_text("Vertical"));
	vek_properties_add_color(props, "color", vek_module_text("Color"));
	add_percent(props, "opacity", "Opacity");

	add_toggle(props, "gradient", "Gradient", gradient_toggled);
	vek_properties_add_color(props, "gradient_color", vek_module_text("Gradient.Color"));
	add_percent(props, "gradient_opacity", "Gradient.Opacity");
	vek_properties_add_float_slider(props, "gradient_dir",
					vek_module_text("Gradient.Direction"), 0, 360, 0.1);

	vek_properties_add_color(props, "bk_color", vek_module_text("BkColor"));
	add_percent(props, "bk_opacity", "BkOpacity");
}

// The sheet shows every group at first build order, so a property added to a toggled group must
// also be named in that group's callback, or switching the group off leaves it visible.
vek_properties_t *text_properties(void *data)
{
	vek_properties_t *props = vek_properties_create();
	add_text_and_file(props, static_cast<TextSource *>(data));
	add_colours(props);
	add_string_list(props, "align", "Alignment",
			{{"Alignment.Left", "left"},
			 {"Alignment.Center", "center"},
			 {"Alignment.Right", "right"}});
	add_string_list(props, "valign", "VerticalAlignment",
			{{"VerticalAlignment.Top", "top"},
			 {"Alignment.Center", "center"},
			 {"VerticalAlignment.Bottom", "bottom"}});

	add_toggle(props, "outline", "Outline", outline_toggled);
	vek_properties_add_int(props, "outline_size", vek_module_text("Outline.Size"), 1, 20, 1);
	vek_properties_add_color(props, "outline_color", vek_module_text("Outline.Color"));
	add_percent(props, "outline_opacity", "Outline.Opacity");

	add_toggle(props, "chatlog", "ChatlogMode", chatlog_toggled);
	vek_properties_add_int(props, "chatlog_lines", vek_module_text("ChatlogMode.Lines"), 1,
			       1000, 1);

	add_toggle(props, "extents", "UseCustomExtents", extents_toggled);
	// Both sides at 8000 would make 64,000,000 pixels, over the 16,777,216 that text_clamp_size
	// permits, so such a bitmap ends up as 8000 by 2097.
	vek_properties_add_int(props, "extents_cx", vek_module_text("Width"), 32, 8000, 1);
	vek_properties_add_int(props, "extents_cy", vek_module_text("Height"), 32, 8000, 1);
	vek_properties_add_bool(props, "extents_wrap", vek_module_text("UseCustomExtents.Wrap"));
	return props;
}

void text_update(void *data, vek_data_t *settings)
{
	static_cast<TextSource *>(data)->ApplySettings(settings);
}

// Besides watching the file, this tick is where finished file reads and worker layouts are picked
// up; without it they would never reach the texture.
void text_tick(void *data, float seconds)
{
	static_cast<TextSource *>(data)->WatchFile(seconds);
}

// The effect passed in is ignored: Draw fetches the default effect and runs its technique itself,
// in keeping with the VEK_SOURCE_CUSTOM_DRAW flag.
void text_render(void *data, gs_effect_t *)
{
	static_cast<TextSource *>(data)->Draw();
}

// Changes only the "file" entry and then updates the source with the settings, so that the
// replacement path is stored and read like one chosen on the sheet.
void text_file_fixed(void *data, const char *new_path, void *)
{
	auto *src = static_cast<TextSource *>(data);
	vek_data_t *settings = vek_source_get_settings(src->source);
	vek_data_set_string(settings, "file", new_path);
	vek_source_update(src->source, settings);
	vek_data_release(settings);
}

// A file is reported only while read_from_file is on and the path is not empty, so a path left
// over from earlier use raises nothing. Each call creates a new list and returns it to the caller.
vek_missing_files_t *text_missing_files(void *data)
{
	auto *src = static_cast<TextSource *>(data);
	vek_missing_files_t *files = vek_missing_files_create();
	vek_data_t *settings = vek_source_get_settings(src->source);
	const bool from_file = vek_data_get_bool(settings, "read_from_file");
	const char *path = vek_data_get_string(settings, "file");
	if (from_file && path && *path && !os_file_exists(path))
		vek_missing_files_add_file(files, vek_missing_file_create(path, text_file_fixed,
									  VEK_MISSING_FILE_SOURCE,
									  src->source, nullptr));
	vek_data_release(settings);
	return files;
}

// Both registrations use the same id and callbacks and are told apart by version; apart from that
// only flags and defaults differ. The struct starts zeroed, so callbacks not set here stay null.
void register_kind(uint32_t version, uint32_t flags, void (*defaults)(vek_data_t *))
{
	struct vek_source_info info = {};
	info.id = "text_gdiplus";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = flags;
	info.version = version;
	info.icon_type = 10;
	info.get_name = text_get_name;
	info.create = text_create;
	info.destroy = text_destroy;
	info.get_width = text_get_width;
	info.get_height = text_get_height;
	info.get_defaults = defaults;
	info.get_properties = text_properties;
	info.update = text_update;
	info.video_tick = text_tick;
	info.video_render = text_render;
	info.missing_files = text_missing_files;
	vek_register_source(&info);
}

} // namespace

void register_text_sources(void)
{
	// Version 0 carries VEK_SOURCE_CAP_DISABLED and a default size of 36; version 2 lacks that
	// flag and starts at 256.
	register_kind(0,
		      VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_CAP_DISABLED |
			  VEK_SOURCE_SRGB,
		      text_defaults_v1);
	register_kind(2, VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_SRGB,
		      text_defaults_v2);
}

const char *vek_module_description(void)
{
	return "Windows GDI+ text source";
}

bool vek_module_load(void)
{
	register_text_sources();
	text_set_case_locale(textcontent::make_ctype_locale(vek_get_locale()));
	/* Like the platform library's start-up, a failure is not reported:
	 * the sources' layer calls then fail and log. */
	textlayer::startup();
	return true;
}

void vek_module_unload(void)
{
	// The null locale below makes text_set_case_locale free the one set at load and leaves none
	// behind.
	textlayer::shutdown();
	text_set_case_locale((locale_t)0);
}
