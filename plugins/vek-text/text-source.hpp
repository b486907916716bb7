#pragma once

/* The rich text source: its text laid out by the text layer into a bitmap,
 * uploaded as a texture and drawn each frame.
 *
 * Threads: the core runs update, video_tick and video_render on the graphics
 * thread one after the other, and only they touch the fields, so these need
 * no lock. The texture size is read from any thread (get_width, get_height);
 * the property sheet and the missing files read the source's settings, never
 * the fields. Texture work happens inside the graphics context. */

#include "text-layer.hpp"

#include <util/file-loader.hpp>

#include <vek-module.h>
#include <vek.h>

#include <atomic>
#include <locale.h>
#include <memory>
#include <string>

/* Module-wide: the C library locale of the case transforms. Module load
 * sets it, unload frees it. */
locale_t text_case_locale();
void text_set_case_locale(locale_t loc);

/* Text read from a file beyond this many bytes is cut. */
constexpr size_t text_file_bound = 1024 * 1024;

struct TextSource {
	vek_source_t *source = nullptr;
	gs_texture_t *tex = nullptr;
	/* written on the graphics thread, read anywhere */
	std::atomic<uint32_t> cx{0}, cy{0};

	textlayer::TextDevice device;
	std::unique_ptr<textlayer::Font> font;

	bool read_from_file = false;
	bool file_failed = false; /* warned once until the next update */
	std::string file;
	int64_t file_timestamp = -1;
	bool update_file = false;
	float update_time_elapsed = 0.0f;

	std::wstring text;
	std::wstring face;
	int face_size = 0;

	uint32_t color = 0, color2 = 0;
	float gradient_dir = 0.0f;
	uint32_t opacity = 0, opacity2 = 0;
	uint32_t bk_color = 0, bk_opacity = 0;

	textlayer::StringAlignment align = textlayer::AlignNear;
	textlayer::StringAlignment valign = textlayer::AlignNear;

	bool gradient = false, bold = false, italic = false, underline = false, strikeout = false;
	bool antialiasing = true, vertical = false, use_outline = false;

	float outline_size = 0.0f;
	uint32_t outline_color = 0, outline_opacity = 0;

	bool use_extents = false, wrap = false;
	uint32_t extents_cx = 0, extents_cy = 0;
	int transform = 0;

	bool chatlog_mode = false;
	int chatlog_lines = 0;

	/* reads the file off the graphics thread; the tick takes the bytes.
	 * Destroyed first, so that its worker ends before the rest. */
	vek_files::background_loader<vek_files::file_bytes> file_loader;

	TextSource(vek_source_t *source, vek_data_t *settings);
	~TextSource();

	void CreateTextFont();
	void RequestTextFile();
	void TakeTextFile();
	void ApplyCaseTransform();
	void SetAlignment(textlayer::StringFormat &format) const;
	void CalculateTextSizes(const textlayer::StringFormat &format,
				textlayer::RectF &bounding_box, uint32_t &width, uint32_t &height);
	void RemoveNewlinePadding(const textlayer::StringFormat &format, textlayer::RectF &box);
	void RenderOutlineText(textlayer::Graphics &graphics, const textlayer::RectF &box,
			       const textlayer::StringFormat &format,
			       const textlayer::Brush &brush);
	void RenderText();
	void ApplySettings(vek_data_t *settings);
	void WatchFile(float seconds);
	void Draw();

      private:
	/* Logs a failed layer call with the method and call labels. */
	void warn(const char *method, const char *call, textlayer::Status status) const;
};

void register_text_sources(void);
