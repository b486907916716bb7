#pragma once

/* The rich text source: its text laid out by the text layer into a bitmap,
 * uploaded as a texture and drawn each frame.
 *
 * Threads: the core runs update, video_tick and video_render on the graphics
 * thread one after the other, and only they touch the fields, so these need
 * no lock; the workers get copies. The texture size is read from any thread
 * (get_width, get_height); the property sheet and the missing files read the
 * source's settings, never the fields. Texture work happens inside the
 * graphics context. */

#include "text-painter.hpp"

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

/* A file's text as the file loader hands it over: decoded and cut to what
 * can be shown. */
struct TextFileText {
	vek_files::file_status status = vek_files::file_status::missing;
	bool cut = false; /* the file held over text_file_bound bytes */
	std::wstring text;
};

/* Text of up to this many characters is laid out right where it changes;
 * longer text on the layout worker, its bitmap taken in by a later tick. */
constexpr size_t text_inline_layout_bound = 1024;

struct TextSource {
	vek_source_t *source = nullptr;
	gs_texture_t *tex = nullptr;
	/* written on the graphics thread, read anywhere */
	std::atomic<uint32_t> cx{0}, cy{0};

	TextLook look;
	/* the painter of short texts, on the source's own threads */
	TextPainter painter;

	bool read_from_file = false;
	bool file_failed = false; /* warned once until the next update */
	std::string file;
	int64_t file_timestamp = -1;
	bool update_file = false;
	float update_time_elapsed = 0.0f;

	int transform = 0;
	bool chatlog_mode = false;
	int chatlog_lines = 0;

	/* The layout worker's painter; only jobs of layout_loader, one at a
	 * time, use it. */
	std::shared_ptr<TextPainter> worker_painter = std::make_shared<TextPainter>();

	/* Read the file and lay long text out off the graphics thread; the
	 * tick takes the results. Destroyed first, so that their workers end
	 * before the rest. */
	vek_files::background_loader<TextBitmap> layout_loader;
	vek_files::background_loader<TextFileText> file_loader;

	TextSource(vek_source_t *source, vek_data_t *settings);
	~TextSource();

	void RequestTextFile();
	void TakeTextFile();
	void ApplyCaseTransform();
	/* Lays the text out now or on the worker, by its length. */
	void RenderText();
	void TakeLayout();
	void Upload(const TextBitmap &bitmap);
	void ApplySettings(vek_data_t *settings);
	void WatchFile(float seconds);
	void Draw();
};

void register_text_sources(void);
