/* The text source's callbacks: settings, font loading, the text and its
 * file watch. Threads as text-source.h says. */

#include "text-source.h"

#include "font-finder.h"
#include "text-convert.h"
#include "text-files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace ft_text
{

namespace
{

constexpr uint64_t file_check_interval_ns = 1000000000ULL;

const char *ft2_source_get_name(void *)
{
	return vek_module_text("FtText");
}

/* Starts a read of the stored file; the tick takes its text. */
void request_text_file(ft2_source_data *srcdata)
{
	// The path and log settings are captured by value, so the read does not touch srcdata and a
	// later update may change them while it runs.
	srcdata->file_loader.request(
	    [path = srcdata->text_file, log_mode = srcdata->log_mode, lines = srcdata->log_lines] {
		    return load_text_file(path, log_mode, lines);
	    });
}

/* A read's text replaces the shown one; one warning until the next update
 * when the file cannot be read. */
void apply_text_file(ft2_source_data *srcdata, text_file_load &&load)
{
	using vek_files::file_status;
	if (load.status != file_status::ok) {
		if (!srcdata->file_load_failed) {
			if (load.status == file_status::not_regular)
				blog(LOG_WARNING, "Failed to open file %s: not a regular file",
				     srcdata->text_file.c_str());
			else
				blog(LOG_WARNING, "Failed to open file %s",
				     srcdata->text_file.c_str());
			srcdata->file_load_failed = true;
		}
		// The earlier text and its layout stay as they were.
		return;
	}
	if (load.cut)
		blog(LOG_WARNING, "FT2-text: %s holds over %zu bytes: only the %s is shown",
		     srcdata->text_file.c_str(), text_file_bound,
		     srcdata->log_mode ? "end" : "start");
	// Without a face the text is only stored; with one, the glyphs are cached before the layout is
	// built from them.
	srcdata->text = std::move(load.text);
	if (srcdata->font_face) {
		cache_text_glyphs(srcdata, srcdata->text);
		build_text_layout(srcdata);
	}
}

// Lets a caller poll for a pending read through the source's procedure handler; data is the
// srcdata given in ft2_source_create.
void file_loading_proc(void *data, calldata_t *cd)
{
	calldata_set_bool(cd, "loading", static_cast<ft2_source_data *>(data)->file_loader.busy());
}

// Modification time in nanoseconds, or -1 when the file cannot be examined. Since ft2_video_tick
// only compares for difference, a file that vanishes or comes back counts as changed too.
int64_t file_time_of(const char *path)
{
	struct stat st;
	if (os_stat(path, &st) != 0)
		return -1;
	return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

/* Opens a face file for the source; false leaves the source without a face
 * when the file could not be opened. */
bool open_font_face(ft2_source_data *srcdata, const char *path, int32_t index)
{
	// The old face is released first, so a failed open ends with a null font_face. update_font
	// relies on that: a null face never counts as the same font, and the next update tries again.
	if (srcdata->font_face) {
		FT_Done_Face(srcdata->font_face);
		srcdata->font_face = nullptr;
	}
	if (FT_New_Face(ft_text_library(), path, index, &srcdata->font_face) != 0) {
		srcdata->font_face = nullptr;
		return false;
	}
	// Width 0 tells FreeType to use the height for both, so font_size alone sets the scale.
	FT_Set_Pixel_Sizes(srcdata->font_face, 0, srcdata->font_size);
	FT_Select_Charmap(srcdata->font_face, FT_ENCODING_UNICODE);
	// make_unique zeroes the new atlas, so nothing drawn with the former face remains in it. It
	// must exist before glyphs are preloaded.
	srcdata->texbuf = std::make_unique<uint8_t[]>((size_t)atlas_width * atlas_height);
	cache_preload_glyphs(srcdata);
	return true;
}

bool load_font(ft2_source_data *srcdata)
{
	// Looks the font up in two steps: first by name, size, style and flags, then, if that finds
	// nothing, by name and flags alone. Either lookup also sets the index of the face within its
	// file.
	int32_t index = 0;
	const char *path = find_font_file(srcdata->font_name.c_str(), srcdata->font_size,
					  srcdata->font_style.c_str(), srcdata->font_flags, &index);
	// Declared outside the condition because path may point into it until open_font_face has run.
	std::string matched;
	if (!path &&
	    match_font_file(srcdata->font_name.c_str(), srcdata->font_flags, &matched, &index))
		path = matched.c_str();
	if (!path || !open_font_face(srcdata, path, index)) {
		blog(LOG_WARNING, "FT2-text: Failed to load font %s", srcdata->font_name.c_str());
		return false;
	}
	return true;
}

/* Effects, width, wrapping, colours and the log mode; true when the layout
 * must be built again. */
bool update_layout_settings(ft2_source_data *srcdata, vek_data_t *settings)
{
	srcdata->drop_shadow = vek_data_get_bool(settings, "drop_shadow");
	srcdata->outline_text = vek_data_get_bool(settings, "outline");
	// The margin is added to both reported dimensions: a 200 by 50 layout with only a shadow is
	// reported as 204 by 54, and with shadow and outline as 206 by 56.
	srcdata->effect_margin = srcdata->drop_shadow && srcdata->outline_text   ? 6
				 : srcdata->drop_shadow || srcdata->outline_text ? 4
										 : 0;

	const bool word_wrap = vek_data_get_bool(settings, "word_wrap");
	const auto color1 = (uint32_t)vek_data_get_int(settings, "color1");
	const auto color2 = (uint32_t)vek_data_get_int(settings, "color2");
	auto custom_width = (uint32_t)vek_data_get_int(settings, "custom_width");
	const bool log_mode = vek_data_get_bool(settings, "log_mode");
	const auto log_lines = (uint32_t)vek_data_get_int(settings, "log_lines");
	// Widths below 100 mean no custom width: 99 becomes 0, 100 stays. This comes before the
	// comparison, so going from 0 to 50 does not force a rebuild.
	if (custom_width < 100)
		custom_width = 0;
	// Must be worked out before the assignments below overwrite the old values it compares with.
	const bool rebuild = custom_width != srcdata->custom_width ||
			     word_wrap != srcdata->word_wrap || color1 != srcdata->color[0] ||
			     color2 != srcdata->color[1] || log_lines != srcdata->log_lines;
	srcdata->custom_width = custom_width;
	srcdata->word_wrap = word_wrap;
	srcdata->color[0] = color1;
	srcdata->color[1] = color2;
	srcdata->log_lines = log_lines;
	srcdata->log_mode = log_mode;
	return rebuild;
}

void load_draw_effect(ft2_source_data *srcdata)
{
	// The effect is loaded once and kept until the source is destroyed. If the file is not found
	// or creation fails, draw_effect stays null and the next update tries again.
	if (srcdata->draw_effect)
		return;
	char *path = vek_module_file("text_default.effect");
	if (!path)
		return;
	char *error = nullptr;
	vek_enter_graphics();
	srcdata->draw_effect = gs_effect_create_from_file(path, &error);
	vek_leave_graphics();
	bfree(error);
	bfree(path);
}

/* A new face, style, flags or size loads the font; false when it could not. */
bool update_font(ft2_source_data *srcdata, vek_data_t *font_obj, uint16_t font_size, bool &rebuild)
{
	const char *font_name = vek_data_get_string(font_obj, "face");
	const char *font_style = vek_data_get_string(font_obj, "style");
	const auto font_flags = (uint32_t)vek_data_get_int(font_obj, "flags");
	// font_face is part of the test so that a font that failed to load is tried again even when
	// its settings have not changed.
	const bool same_font = srcdata->font_face && srcdata->font_name == font_name &&
			       srcdata->font_style == font_style &&
			       srcdata->font_flags == font_flags && srcdata->font_size == font_size;
	if (same_font)
		return true;
	srcdata->max_h = 0;
	rebuild = true;
	// Stored before loading because load_font and open_font_face read the name, style, flags and
	// size from srcdata. They keep the new values even when loading fails.
	srcdata->font_name = font_name;
	srcdata->font_style = font_style;
	srcdata->font_flags = font_flags;
	srcdata->font_size = font_size;
	return load_font(srcdata);
}

/* The text from its file (read off this thread) or from the settings; false
 * when there is nothing new to lay out. */
bool update_text(ft2_source_data *srcdata, vek_data_t *settings, bool rebuild)
{
	if (srcdata->from_file) {
		const char *path = vek_data_get_string(settings, "text_file");
		if (*path && os_file_exists(path)) {
			// An unchanged path without a rebuild needs no new read; changes to the file's content
			// are left to ft2_video_tick.
			if (srcdata->text_file == path && !rebuild)
				return false;
			srcdata->text_file = path;
			request_text_file(srcdata);
			// Restarts the interval, so that the tick does not check the file again right after
			// this request.
			srcdata->last_checked = ft_text_now();
		} else {
			// A read still under way for an earlier path must not replace the blank set here. The
			// blank is one space, not an empty string, which ft2_video_render would skip
			// altogether.
			srcdata->file_loader.cancel();
			srcdata->text = L" ";
			blog(LOG_WARNING, "FT2-text: Failed to open %s for reading", path);
		}
		// True even though a requested read has not arrived yet: the caller lays out the present
		// text with the new font and settings, and apply_text_file does so again once the read is
		// in.
		return true;
	}
	// Drops a read begun while the source still used a file, which would otherwise overwrite the
	// typed text at a later tick.
	srcdata->file_loader.cancel();
	if (!vek_data_has_user_value(settings, "text"))
		return false;
	const char *text = vek_data_get_string(settings, "text");
	srcdata->text = utf8_text_to_wide(text, strlen(text));
	return true;
}

// Applies the settings in a fixed order: layout values, effect, antialiasing, font, then text.
// rebuild gathers the reasons for a new layout along the way; update_font may set it, and
// update_text uses it to decide whether an unchanged file path is read again. The layout is built
// last, and only when the font is loaded and update_text reports something to lay out.
void ft2_source_update(void *data, vek_data_t *settings)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	vek_data_t *font_obj = vek_data_get_obj(settings, "font");
	if (!font_obj)
		return;

	/* a stored or scripted size may be anything; beyond the atlas
	 * nothing is drawn and rendering stalls video */
	const auto font_size = (uint16_t)std::clamp<long long>(vek_data_get_int(font_obj, "size"),
							       min_font_size, max_font_size);
	bool rebuild = update_layout_settings(srcdata, settings);
	const bool from_file = vek_data_get_bool(settings, "from_file");
	const bool antialiasing = vek_data_get_bool(settings, "antialiasing");
	if (!ft_text_initialized()) {
		vek_data_release(font_obj);
		return;
	}
	load_draw_effect(srcdata);

	// Both are compared before the new values are stored, from_file just below and font_size in
	// update_font. Switching back to a file thus forces a read even when its path is the one used
	// before.
	if (font_size != srcdata->font_size || from_file != srcdata->from_file)
		rebuild = true;
	if (antialiasing != srcdata->antialiasing) {
		// Stored before the glyphs are preloaded, so that the new mode is in place when they are
		// cached. The atlas is zeroed first to clear what the other mode drew.
		srcdata->antialiasing = antialiasing;
		/* no atlas before the first font loads */
		if (srcdata->texbuf)
			memset(srcdata->texbuf.get(), 0, (size_t)atlas_width * atlas_height);
		cache_preload_glyphs(srcdata);
		rebuild = true;
	}
	srcdata->from_file = from_file;
	srcdata->file_load_failed = false;

	const bool font_loaded = update_font(srcdata, font_obj, font_size, rebuild);
	// Released only now, because update_font reads the face and style strings from this object.
	// The early return above has to release it as well.
	vek_data_release(font_obj);
	if (!font_loaded || !update_text(srcdata, settings, rebuild))
		return;
	if (srcdata->font_face) {
		cache_text_glyphs(srcdata, srcdata->text);
		build_text_layout(srcdata);
	}
}

void ft2_video_tick(void *data, float)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	// The finished text is taken over here, in the tick, so srcdata->text is not written by the
	// loader's job. Most ticks find nothing to take.
	if (std::optional<text_file_load> load = srcdata->file_loader.take())
		apply_text_file(srcdata, std::move(*load));
	if (!srcdata->from_file || srcdata->text_file.empty())
		return;
	const uint64_t now = ft_text_now();
	// Limits the file check to once a second, rather than once a frame.
	if (now - srcdata->last_checked < file_check_interval_ns)
		return;

	const int64_t time = file_time_of(srcdata->text_file.c_str());
	srcdata->last_checked = now;
	// A change is read one check after it is noticed. If a new time is seen at second 5,
	// file_changed is set, and the read is requested at second 6. If the time has moved again by
	// then, the flag is set once more and another read follows at second 7. Testing the flag
	// before comparing times is what gives this delay.
	if (srcdata->file_changed) {
		request_text_file(srcdata);
		srcdata->file_changed = false;
	}
	if (time != srcdata->file_time) {
		srcdata->file_time = time;
		srcdata->file_changed = true;
	}
}

void ft2_video_render(void *data, gs_effect_t *)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	// The texture and vertex buffer may still be null when no layout has been built, for instance
	// because no font could be loaded.
	if (!srcdata->tex || !srcdata->vbuf || srcdata->text.empty())
		return;
	gs_reset_blend_state();
	// Outline and shadow are drawn before the text itself, so that the text lies on top of them.
	if (srcdata->outline_text)
		draw_text_outline(srcdata);
	if (srcdata->drop_shadow)
		draw_text_shadow(srcdata);
	draw_text_vertices(srcdata->vbuf, srcdata->tex, srcdata->draw_effect,
			   (uint32_t)gs_vertexbuffer_get_data(srcdata->vbuf)->num);
}

uint32_t ft2_source_get_width(void *data)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	return srcdata->cx + srcdata->effect_margin;
}

uint32_t ft2_source_get_height(void *data)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	return srcdata->cy + srcdata->effect_margin;
}

void set_defaults(vek_data_t *settings, int font_size)
{
	// The nested font object is filled with defaults of its own and then set as the default of
	// "font". The release gives up the reference that creating it gave this function.
	vek_data_t *font_obj = vek_data_create();
	vek_data_set_default_string(font_obj, "face", "Arial");
	vek_data_set_default_string(font_obj, "style", "");
	vek_data_set_default_int(font_obj, "size", font_size);
	vek_data_set_default_int(font_obj, "flags", 0);
	vek_data_set_default_obj(settings, "font", font_obj);
	vek_data_release(font_obj);

	vek_data_set_default_bool(settings, "antialiasing", true);
	vek_data_set_default_int(settings, "log_lines", 6);
	vek_data_set_default_int(settings, "color1", 0xFFFFFFFF);
	vek_data_set_default_int(settings, "color2", 0xFFFFFFFF);
	vek_data_set_default_bool(settings, "outline", false);
	vek_data_set_default_bool(settings, "drop_shadow", false);
}

// The two registered versions differ in their defaults only by the font size, 32 here and 256 in
// the second.
void ft2_source_defaults_v1(vek_data_t *settings)
{
	set_defaults(settings, 32);
}

void ft2_source_defaults_v2(vek_data_t *settings)
{
	set_defaults(settings, 256);
}

vek_properties_t *ft2_source_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_properties_add_font(props, "font", vek_module_text("Font"));
	vek_properties_add_text(props, "text", vek_module_text("Text"), VEK_TEXT_MULTILINE);
	vek_properties_add_bool(props, "from_file", vek_module_text("ReadFromFile"));
	vek_properties_add_bool(props, "antialiasing", vek_module_text("Antialiasing"));
	vek_properties_add_bool(props, "log_mode", vek_module_text("ChatLogMode"));
	vek_properties_add_int(props, "log_lines", vek_module_text("ChatLogLines"), 1, 1000, 1);
	vek_properties_add_path(props, "text_file", vek_module_text("TextFile"), VEK_PATH_FILE,
				vek_module_text("TextFileFilter"), nullptr);
	vek_properties_add_color_alpha(props, "color1", vek_module_text("Color1"));
	vek_properties_add_color_alpha(props, "color2", vek_module_text("Color2"));
	vek_properties_add_bool(props, "outline", vek_module_text("Outline"));
	vek_properties_add_bool(props, "drop_shadow", vek_module_text("DropShadow"));
	// The editor offers 0 to 4096, but update_layout_settings treats 1 to 99 like 0, which is no
	// custom width.
	vek_properties_add_int(props, "custom_width", vek_module_text("CustomWidth"), 0, 4096, 1);
	vek_properties_add_bool(props, "word_wrap", vek_module_text("WordWrap"));
	return props;
}

void *ft2_source_create(vek_data_t *, vek_source_t *source)
{
	auto *srcdata = new ft2_source_data();
	srcdata->src = source;
	/* whether a read of the file is still on its way (tests wait for it) */
	proc_handler_add(vek_source_get_proc_handler(source), "void file_loading(out bool loading)",
			 file_loading_proc, srcdata);
	// Has to come before the update, since ft2_source_update returns early, without loading a font
	// or text, while the library is not initialized.
	ft_text_init_once();
	vek_source_update(source, nullptr);
	return srcdata;
}

void ft2_source_destroy(void *data)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	if (srcdata->font_face)
		FT_Done_Face(srcdata->font_face);
	bfree(srcdata->colorbuf);
	// The texture, vertex buffer and effect may only be destroyed inside the graphics context.
	// Deleting srcdata comes last, because its members are read up to that point; it also frees
	// the atlas.
	vek_enter_graphics();
	gs_texture_destroy(srcdata->tex);
	gs_vertexbuffer_destroy(srcdata->vbuf);
	gs_effect_destroy(srcdata->draw_effect);
	vek_leave_graphics();
	delete srcdata;
}

/* UI thread; the core hands back the source's record. */
void text_file_replaced(void *data, const char *new_path, void *)
{
	vek_source_t *src = static_cast<ft2_source_data *>(data)->src;
	// The new path is written to the source's own settings and goes through the ordinary update,
	// so it is checked and read like a path chosen by the user.
	vek_data_t *settings = vek_source_get_settings(src);
	vek_data_set_string(settings, "text_file", new_path);
	vek_source_update(src, settings);
	vek_data_release(settings);
}

vek_missing_files_t *ft2_missing_files(void *data)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	vek_missing_files_t *files = vek_missing_files_create();
	vek_data_t *settings = vek_source_get_settings(srcdata->src);
	const char *path = vek_data_get_string(settings, "text_file");
	// A file is reported only when the source reads from one, a path is set and nothing exists
	// there. path belongs to settings, so settings is released after its last use.
	if (vek_data_get_bool(settings, "from_file") && *path && !os_file_exists(path))
		vek_missing_files_add_file(files, vek_missing_file_create(path, text_file_replaced,
									  VEK_MISSING_FILE_SOURCE,
									  srcdata->src, nullptr));
	vek_data_release(settings);
	return files;
}

} // namespace

void register_text_source(void)
{
	struct vek_source_info info = {};
	info.id = "text_ft2_source";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_CAP_DISABLED;
	info.icon_type = 10;
	info.get_name = ft2_source_get_name;
	info.create = ft2_source_create;
	info.destroy = ft2_source_destroy;
	info.get_width = ft2_source_get_width;
	info.get_height = ft2_source_get_height;
	info.get_defaults = ft2_source_defaults_v1;
	info.get_properties = ft2_source_properties;
	info.update = ft2_source_update;
	info.video_tick = ft2_video_tick;
	info.video_render = ft2_video_render;
	vek_register_source(&info);

	// The same structure is registered a second time under the same id, and whatever is not
	// changed here carries over from version 1. missing_files is set only now, so version 1 is
	// registered without it.
	info.version = 2;
	/* listed among the deprecated kinds */
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | 0x100;
	info.get_defaults = ft2_source_defaults_v2;
	info.missing_files = ft2_missing_files;
	vek_register_source(&info);
}

} // namespace ft_text
