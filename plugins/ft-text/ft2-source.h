#pragma once

/* The FreeType text source: its record and what its parts share.
 *
 * update, video_tick and video_render run on the graphics thread one after
 * the other (the core defers a video source's update to its tick); create,
 * destroy and get_properties run on the core's calling threads. The record
 * is therefore not locked. The font, its glyph atlas and the layout of the
 * text belong to the source's layout worker (a file loader): a text of a
 * megabyte takes seconds to lay out, so the graphics thread only takes the
 * finished layout and makes its texture and vertex buffer. */

#include "text-files.h"

#include <vek-module.h>
#include <vek.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ft_text
{

constexpr uint32_t atlas_width = 2048;
constexpr uint32_t atlas_height = 2048;
constexpr size_t glyph_slot_count = 65535;
/* Font sizes in pixels: a glyph of the largest and a second beside it fit
 * in the atlas. */
constexpr uint32_t min_font_size = 1;
constexpr uint32_t max_font_size = atlas_height / 2;
/* What can be shown: no canvas or texture is larger. Text beyond is not
 * laid out. */
constexpr uint32_t max_layout_side = 16384;
/* Glyphs drawn in a frame, over the text's passes (an outline draws it
 * eight times more, a shadow once): a frame on a software renderer draws
 * about this many in a few milliseconds. */
constexpr size_t max_glyph_draws = 32768;

struct cached_glyph {
	float u, v, u2, v2; /* s0, t0, s1, t1 */
	uint32_t w, h;
	int32_t xoff, yoff;
	int32_t xadv;
};

/* What a layout depends on besides its text; a copy goes with each job. */
struct layout_settings {
	std::string font_name, font_style;
	uint16_t font_size = 0;
	uint32_t font_flags = 0;
	bool antialiasing = false, outline_text = false, drop_shadow = false, word_wrap = false,
	     log_mode = false;
	uint32_t custom_width = 0;
	uint32_t color[2] = {0, 0};
};

/* Where a job's text comes from. */
struct text_origin {
	bool from_file = false;
	std::wstring text;     /* typed */
	std::string text_file; /* or read from this file */
	uint32_t log_lines = 0;
};

/* The font, the glyph atlas and the last text of one source. Only the jobs
 * of the source's layout loader use it, one at a time. */
struct glyph_cache {
	glyph_cache() = default;
	glyph_cache(const glyph_cache &) = delete;
	glyph_cache &operator=(const glyph_cache &) = delete;
	~glyph_cache();

	/* the font last asked for; a face only when it loaded */
	std::string font_name, font_style;
	uint16_t font_size = 0;
	uint32_t font_flags = 0;
	FT_Face font_face = nullptr;
	/* read by the graphics thread: with no face, every update tries again */
	std::atomic<bool> face_loaded{false};
	bool antialiasing = false;

	/* atlas_width x atlas_height, allocated when a font loads; a layout
	 * handed out shares it, so a change copies it first */
	std::shared_ptr<std::vector<uint8_t>> atlas;
	uint64_t atlas_version = 0;
	std::vector<std::unique_ptr<cached_glyph>> glyphs =
	    std::vector<std::unique_ptr<cached_glyph>>(glyph_slot_count);
	uint32_t texbuf_x = 0, texbuf_y = 0, max_h = 0;

	/* the text last laid out, kept when a read of its file fails */
	std::wstring text;
};

/* A job's result: the file read's outcome and the finished layout. */
struct text_layout {
	bool from_file = false;
	vek_files::file_status status = vek_files::file_status::ok;
	bool cut = false;
	/* false: nothing new to show (no font) */
	bool laid_out = false;
	std::shared_ptr<const std::vector<uint8_t>> atlas;
	uint64_t atlas_version = 0;
	std::vector<vec3> points;
	std::vector<vec2> uvs;
	std::vector<uint32_t> colors;
	uint32_t cx = 0, cy = 0;
};

struct ft2_source_data {
	/* the settings of the last update, as the layouts take them */
	layout_settings layout;
	bool file_load_failed = false, from_file = false;
	std::string text_file;
	int64_t file_time = 0;
	bool file_changed = false;
	uint64_t last_checked = 0;
	uint32_t cx = 0, cy = 0, effect_margin = 0;
	uint32_t log_lines = 0;

	gs_texture_t *tex = nullptr;
	uint64_t tex_version = 0;
	/* the text's vertices, and the same in black for the outline and
	 * shadow passes; filled once per layout, so that a frame uploads
	 * nothing */
	gs_vertexbuffer_t *vbuf = nullptr, *black_vbuf = nullptr;
	uint32_t num_verts = 0;
	gs_effect_t *draw_effect = nullptr;
	bool outline_text = false, drop_shadow = false;
	vek_source_t *src = nullptr;

	std::shared_ptr<glyph_cache> glyphs = std::make_shared<glyph_cache>();
	/* lays the text out (reading its file first) off the graphics thread;
	 * the tick takes the layout. Destroyed first: its worker ends before
	 * the rest goes. */
	vek_files::background_loader<text_layout> layout_loader;
};

/* Loads the font, reads the text and lays it out (glyph-cache.cpp). Any
 * thread, one job per cache at a time. */
text_layout lay_out_text(glyph_cache &cache, const layout_settings &settings,
			 const text_origin &origin);

/* Drawing (glyph-cache.cpp); graphics thread. */
void draw_text_vertices(gs_vertexbuffer_t *vbuf, gs_texture_t *tex, gs_effect_t *effect,
			uint32_t num_verts);
void draw_text_outline(ft2_source_data *srcdata);
void draw_text_shadow(ft2_source_data *srcdata);

/* The module's clock for the file watch (ft-text.cpp). */
uint64_t ft_text_now(void);

/* The module-wide FreeType state (ft-text.cpp). */
bool ft_text_initialized(void);
FT_Library ft_text_library(void);
bool ft_text_init_once(void);
/* Held around opening and closing faces and the font look-ups: the library
 * and fontconfig are shared by every source's worker. */
std::mutex &ft_text_face_mutex(void);

void register_text_source(void);

} // namespace ft_text
