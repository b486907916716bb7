/* The text source's callbacks: settings, the text and its file watch, and
 * the layouts its worker finishes. Threads as ft2-source.h says. */

#include "ft2-source.h"

#include "text-convert.h"
#include "text-files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace ft_text
{

namespace
{

// One second in the nanoseconds ft_text_now returns; the tick looks at the file's time at most
// this often, not every frame.
constexpr uint64_t file_check_interval_ns = 1000000000ULL;

const char *ft2_source_get_name(void *)
{
	return vek_module_text("FtText");
}

/* Lays the text of origin out with the stored settings on the worker; the
 * tick takes the layout. */
void request_layout(ft2_source_data *srcdata, text_origin &&origin)
{
	// The job gets its own copy of the settings, so a later update can change srcdata->layout
	// while the worker still reads. Copying the shared pointer keeps the glyph cache alive for as
	// long as the job holds it.
	srcdata->layout_loader.request(
	    [cache = srcdata->glyphs, settings = srcdata->layout, origin = std::move(origin)] {
		    return lay_out_text(*cache, settings, origin);
	    });
}

/* Starts a read of the stored file and its layout. */
void request_text_file(ft2_source_data *srcdata)
{
	// log_lines travels with the origin, not with the layout settings, because only the reading of
	// a file uses it.
	text_origin origin;
	origin.from_file = true;
	origin.text_file = srcdata->text_file;
	origin.log_lines = srcdata->log_lines;
	request_layout(srcdata, std::move(origin));
}

void request_text(ft2_source_data *srcdata, std::wstring &&text)
{
	text_origin origin;
	// from_file keeps its default of false, so apply_layout reports no file trouble for this text.
	origin.text = std::move(text);
	request_layout(srcdata, std::move(origin));
}

void *zeroed(size_t size)
{
	// Members that the caller does not set are thereby null or zero instead of leftover heap
	// bytes.
	void *p = bmalloc(size);
	memset(p, 0, size);
	return p;
}

/* The layout's vertices with its colours, or all in black. */
gs_vertexbuffer_t *create_text_vertex_buffer(const text_layout &layout, bool black)
{
	const size_t num_verts = layout.points.size();
	auto *data = static_cast<gs_vertexbuffer_data *>(zeroed(sizeof(gs_vertexbuffer_data)));
	data->num = num_verts;
	// The arrays are copied because the layout is gone once the tick is done with it, while the
	// buffer keeps its data. The caller skips empty layouts, so num_verts is at least 6 here.
	data->points = static_cast<vec3 *>(bmemdup(layout.points.data(), sizeof(vec3) * num_verts));
	data->colors = static_cast<uint32_t *>(bmalloc(sizeof(uint32_t) * num_verts));
	// The black copy has full alpha and zero colour, so the outline and shadow passes need no
	// effect or colour change of their own.
	if (black)
		std::fill(data->colors, data->colors + num_verts, 0xFF000000u);
	else
		std::copy(layout.colors.begin(), layout.colors.end(), data->colors);
	data->num_tex = 1;
	data->tvarray = static_cast<gs_texcoord_array *>(zeroed(sizeof(gs_texcoord_array)));
	// Two floats per vertex, matching the vec2 elements copied below.
	data->tvarray[0].width = 2;
	data->tvarray[0].array = bmemdup(layout.uvs.data(), sizeof(vec2) * num_verts);
	/* the buffer owns the data, also when creation fails */
	gs_vertexbuffer_t *vbuf = gs_vertexbuffer_create(data, 0);
	if (!vbuf)
		blog(LOG_WARNING, "Couldn't create UV vertex buffer.");
	// A null result is allowed: rendering skips a missing buffer.
	return vbuf;
}

/* A finished layout replaces the drawn one: its atlas when it changed and
 * its vertices. A file that cannot be read warns once until the next
 * update; its old text was laid out again. */
void apply_layout(ft2_source_data *srcdata, text_layout &&layout)
{
	using vek_files::file_status;
	if (layout.from_file && layout.status != file_status::ok) {
		// The watch can read the same broken file again and again; this flag keeps that to one log
		// line, and ft2_source_update clears it.
		if (!srcdata->file_load_failed) {
			if (layout.status == file_status::not_regular)
				blog(LOG_WARNING, "Failed to open file %s: not a regular file",
				     srcdata->text_file.c_str());
			else
				blog(LOG_WARNING, "Failed to open file %s",
				     srcdata->text_file.c_str());
			srcdata->file_load_failed = true;
		}
	}
	if (layout.from_file && layout.cut)
		blog(LOG_WARNING, "FT2-text: %s holds over %zu bytes: only the %s is shown",
		     srcdata->text_file.c_str(), text_file_bound,
		     srcdata->layout.log_mode ? "end" : "start");
	// With no font there is nothing to replace the picture with, so the old texture, buffers and
	// size stay in use.
	if (!layout.laid_out)
		return;

	vek_enter_graphics();
	// The version rises only when glyphs were added, so a new text made of glyphs already cached
	// keeps the texture and replaces just the vertices. Both versions start at 0, so no texture is
	// made before a first glyph is packed.
	if (layout.atlas && layout.atlas_version != srcdata->tex_version) {
		const uint8_t *levels[] = {layout.atlas->data()};
		gs_texture_destroy(srcdata->tex);
		srcdata->tex = gs_texture_create(atlas_width, atlas_height, GS_A8, 1, levels, 0);
		srcdata->tex_version = layout.atlas_version;
	}
	gs_vertexbuffer_destroy(srcdata->vbuf);
	gs_vertexbuffer_destroy(srcdata->black_vbuf);
	// Both pointers must be cleared before the check below: an empty text makes no new buffers,
	// and stale pointers would be drawn and later destroyed a second time.
	srcdata->vbuf = srcdata->black_vbuf = nullptr;
	if (!layout.points.empty()) {
		srcdata->vbuf = create_text_vertex_buffer(layout, false);
		srcdata->black_vbuf = create_text_vertex_buffer(layout, true);
	}
	vek_leave_graphics();
	// Six vertices per glyph, two triangles each: ten drawn glyphs give 60. Render passes this
	// count on to the draw calls.
	srcdata->num_verts = (uint32_t)layout.points.size();
	srcdata->cx = layout.cx;
	srcdata->cy = layout.cy;
}

void file_loading_proc(void *data, calldata_t *cd)
{
	// Typed text goes through the same loader as files, so the answer covers both kinds of job.
	calldata_set_bool(cd, "loading",
			  static_cast<ft2_source_data *>(data)->layout_loader.busy());
}

// Modification time in nanoseconds, or -1 when the file cannot be examined, so a file that
// vanishes or comes back also counts as changed. For example, 5 s and 250 ns give 5000000250. The
// cast comes before the multiplication so that it is done in 64 bits.
int64_t file_time_of(const char *path)
{
	struct stat st;
	if (os_stat(path, &st) != 0)
		return -1;
	return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

/* Effects, width, wrapping, colours and the log mode; true when the layout
 * must be built again. */
bool update_layout_settings(ft2_source_data *srcdata, vek_data_t *settings)
{
	srcdata->drop_shadow = vek_data_get_bool(settings, "drop_shadow");
	srcdata->outline_text = vek_data_get_bool(settings, "outline");
	// The outline passes reach 2 pixels out on every side, which adds 4 to each dimension; the
	// shadow lies 4 pixels right and down, also 4. With both, 2 on one side and 4 on the other
	// make 6.
	srcdata->effect_margin = srcdata->drop_shadow && srcdata->outline_text   ? 6
				 : srcdata->drop_shadow || srcdata->outline_text ? 4
										 : 0;

	layout_settings &layout = srcdata->layout;
	const bool word_wrap = vek_data_get_bool(settings, "word_wrap");
	const auto color1 = (uint32_t)vek_data_get_int(settings, "color1");
	const auto color2 = (uint32_t)vek_data_get_int(settings, "color2");
	auto custom_width = (uint32_t)vek_data_get_int(settings, "custom_width");
	const bool log_mode = vek_data_get_bool(settings, "log_mode");
	const auto log_lines = (uint32_t)vek_data_get_int(settings, "log_lines");
	// Widths under 100 mean no fixed width: 99 becomes 0 and the widest line decides, while 100 is
	// kept. This is done before the comparison below, so a change from 20 to 50 does not count as
	// one.
	if (custom_width < 100)
		custom_width = 0;
	// Must be worked out before the assignments below overwrite the old values. The effects count
	// because they lower how many characters are laid out: 32768 / 9 = 3640 with an outline, 32768
	// / 2 = 16384 with a shadow.
	const bool rebuild = custom_width != layout.custom_width || word_wrap != layout.word_wrap ||
			     color1 != layout.color[0] || color2 != layout.color[1] ||
			     log_lines != srcdata->log_lines ||
			     srcdata->outline_text != layout.outline_text ||
			     srcdata->drop_shadow != layout.drop_shadow;
	layout.custom_width = custom_width;
	layout.word_wrap = word_wrap;
	layout.color[0] = color1;
	layout.color[1] = color2;
	layout.outline_text = srcdata->outline_text;
	layout.drop_shadow = srcdata->drop_shadow;
	layout.log_mode = log_mode;
	srcdata->log_lines = log_lines;
	return rebuild;
}

void load_draw_effect(ft2_source_data *srcdata)
{
	// Called on each update, but the effect is loaded once. After a failure the pointer is still
	// null, so the next update tries again, and until then draw_text_vertices draws nothing.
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

/* A new face, style, flags or size, or no face loaded yet, lays the text
 * out again (the worker loads the font). */
bool update_font(ft2_source_data *srcdata, vek_data_t *font_obj, uint16_t font_size)
{
	layout_settings &layout = srcdata->layout;
	const char *font_name = vek_data_get_string(font_obj, "face");
	const char *font_style = vek_data_get_string(font_obj, "style");
	const auto font_flags = (uint32_t)vek_data_get_int(font_obj, "flags");
	// Compares with the font last asked for, not with what the worker has open. face_loaded is set
	// by the worker, so an update that arrives before the first load ends asks for another layout.
	const bool same_font = srcdata->glyphs->face_loaded && layout.font_name == font_name &&
			       layout.font_style == font_style && layout.font_flags == font_flags &&
			       layout.font_size == font_size;
	// Name and style are copied into strings here, since the caller releases font_obj right
	// afterwards.
	layout.font_name = font_name;
	layout.font_style = font_style;
	layout.font_flags = font_flags;
	layout.font_size = font_size;
	return !same_font;
}

/* Lays out the text of its file (read on the worker) or of the settings:
 * what the settings hold, an absent text being none. */
void update_text(ft2_source_data *srcdata, vek_data_t *settings, bool rebuild)
{
	if (srcdata->from_file) {
		const char *path = vek_data_get_string(settings, "text_file");
		if (*path && os_file_exists(path)) {
			// An unchanged path with unchanged settings needs no new read here; changes to the
			// file's content are left to the tick.
			if (srcdata->text_file == path && !rebuild)
				return;
			srcdata->text_file = path;
			request_text_file(srcdata);
			// Starts the watch interval afresh, so the tick does not look at the file again within
			// a second of this request.
			srcdata->last_checked = ft_text_now();
		} else {
			// An empty path ends up here too. The single space takes the place of the text shown
			// before.
			blog(LOG_WARNING, "FT2-text: Failed to open %s for reading", path);
			request_text(srcdata, L" ");
		}
		return;
	}
	// Typed text is laid out on every update, whatever rebuild says.
	const char *text = vek_data_get_string(settings, "text");
	request_text(srcdata, utf8_text_to_wide(text, strlen(text)));
}

void ft2_source_update(void *data, vek_data_t *settings)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	vek_data_t *font_obj = vek_data_get_obj(settings, "font");
	// Without a font object the whole update is dropped and the earlier settings stay.
	if (!font_obj)
		return;

	/* a stored or scripted size may be anything; beyond the atlas
	 * nothing is drawn and rendering stalls video */
	const auto font_size = (uint16_t)std::clamp<long long>(vek_data_get_int(font_obj, "size"),
							       min_font_size, max_font_size);
	bool rebuild = update_layout_settings(srcdata, settings);
	const bool from_file = vek_data_get_bool(settings, "from_file");
	const bool antialiasing = vek_data_get_bool(settings, "antialiasing");
	// Without FreeType no job may be started, as the worker would open faces with a null library.
	// The font object has to be released on this way out too.
	if (!ft_text_initialized()) {
		vek_data_release(font_obj);
		return;
	}
	load_draw_effect(srcdata);

	// These two are compared before they are stored. A change of from_file must force a rebuild:
	// on switching back to the same file, update_text would otherwise see an unchanged path and
	// leave the typed text up.
	if (from_file != srcdata->from_file || antialiasing != srcdata->layout.antialiasing)
		rebuild = true;
	srcdata->layout.antialiasing = antialiasing;
	srcdata->from_file = from_file;
	srcdata->file_load_failed = false;

	// Called even when rebuild is already true, because it also stores the new font settings.
	if (update_font(srcdata, font_obj, font_size))
		rebuild = true;
	vek_data_release(font_obj);
	// Has to come last: the request copies srcdata->layout, so everything above must be stored by
	// then.
	update_text(srcdata, settings, rebuild);
}

void ft2_video_tick(void *data, float)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	// Taken before the early returns below, so that layouts of typed text are picked up as well.
	if (std::optional<text_layout> layout = srcdata->layout_loader.take())
		apply_layout(srcdata, std::move(*layout));
	if (!srcdata->from_file || srcdata->text_file.empty())
		return;
	const uint64_t now = ft_text_now();
	if (now - srcdata->last_checked < file_check_interval_ns)
		return;

	const int64_t time = file_time_of(srcdata->text_file.c_str());
	srcdata->last_checked = now;
	// A change is noted at one check and read at the next: a new time seen at 10 s is read at 11
	// s, giving a writer time to finish. The flag is tested before the times are compared; the
	// other order would read at once. If the time has changed again by 11 s, the flag is set anew
	// and another read follows.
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
	// Nothing is drawn until a first layout has arrived, nor for an empty text.
	if (!srcdata->tex || !srcdata->vbuf)
		return;
	gs_reset_blend_state();
	// Outline and shadow go first so that the coloured text covers them.
	if (srcdata->outline_text)
		draw_text_outline(srcdata);
	if (srcdata->drop_shadow)
		draw_text_shadow(srcdata);
	draw_text_vertices(srcdata->vbuf, srcdata->tex, srcdata->draw_effect, srcdata->num_verts);
}

uint32_t ft2_source_get_width(void *data)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	// Zero plus the margin until a layout arrives. The margin follows an update at once, the
	// text's own width only when its layout is taken.
	return srcdata->cx + srcdata->effect_margin;
}

uint32_t ft2_source_get_height(void *data)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	return srcdata->cy + srcdata->effect_margin;
}

void set_defaults(vek_data_t *settings, int font_size)
{
	vek_data_t *font_obj = vek_data_create();
	vek_data_set_default_string(font_obj, "face", "Arial");
	vek_data_set_default_string(font_obj, "style", "");
	vek_data_set_default_int(font_obj, "size", font_size);
	vek_data_set_default_int(font_obj, "flags", 0);
	vek_data_set_default_obj(settings, "font", font_obj);
	vek_data_release(font_obj);

	vek_data_set_default_bool(settings, "antialiasing", true);
	vek_data_set_default_int(settings, "log_lines", 6);
	// Opaque white for both ends. color1 colours the top vertices of each glyph and color2 the
	// bottom ones, so equal values give a flat colour.
	vek_data_set_default_int(settings, "color1", 0xFFFFFFFF);
	vek_data_set_default_int(settings, "color2", 0xFFFFFFFF);
	vek_data_set_default_bool(settings, "outline", false);
	vek_data_set_default_bool(settings, "drop_shadow", false);
}

void ft2_source_defaults_v1(vek_data_t *settings)
{
	// The two versions' defaults differ in the font size alone.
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
	// Values from 1 to 99 can be entered but act like 0, see update_layout_settings.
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
	// The result is not needed here: ft2_source_update asks ft_text_initialized itself. A failed
	// start is tried again when the next source is created.
	ft_text_init_once();
	// The core runs a video source's update in its tick, so the callback gets the record returned
	// below.
	vek_source_update(source, nullptr);
	return srcdata;
}

void ft2_source_destroy(void *data)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	// Textures, buffers and effects may only be destroyed inside the graphics context.
	vek_enter_graphics();
	gs_texture_destroy(srcdata->tex);
	gs_vertexbuffer_destroy(srcdata->vbuf);
	gs_vertexbuffer_destroy(srcdata->black_vbuf);
	gs_effect_destroy(srcdata->draw_effect);
	vek_leave_graphics();
	// Deleting the record ends the layout worker. It is done after leaving graphics, so that
	// waiting for a running job does not hold the graphics context.
	delete srcdata;
}

/* UI thread; the core hands back the source's record. */
void text_file_replaced(void *data, const char *new_path, void *)
{
	vek_source_t *src = static_cast<ft2_source_data *>(data)->src;
	vek_data_t *settings = vek_source_get_settings(src);
	vek_data_set_string(settings, "text_file", new_path);
	// The new path differs from the stored one, so update_text starts a read of it.
	vek_source_update(src, settings);
	vek_data_release(settings);
}

vek_missing_files_t *ft2_missing_files(void *data)
{
	auto *srcdata = static_cast<ft2_source_data *>(data);
	vek_missing_files_t *files = vek_missing_files_create();
	vek_data_t *settings = vek_source_get_settings(srcdata->src);
	const char *path = vek_data_get_string(settings, "text_file");
	// A path left over in the settings is not reported while the source shows typed text, nor is
	// an empty one.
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
	// Custom draw, because ft2_video_render picks its own effect and ignores the one passed in.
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

	// The same record is changed and registered again under the same id. Only what is set from
	// here on differs: version 2 has other flags, the larger default size and the missing-file
	// report; the remaining callbacks are shared.
	info.version = 2;
	/* listed among the deprecated kinds */
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | 0x100;
	info.get_defaults = ft2_source_defaults_v2;
	info.missing_files = ft2_missing_files;
	vek_register_source(&info);
}

} // namespace ft_text
