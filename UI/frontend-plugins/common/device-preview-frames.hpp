#pragma once

/* The preview output's frames: a scene drawn at the canvas size, read back
 * and copied row by row into a frame of a private video output.
 *
 * Open and Close run on any thread outside the graphics context (they enter
 * it); Render runs on the graphics thread inside it, never at the same time
 * as Open or Close. */

#include <vek.h>

struct PreviewFrames {
	/* Made by Open, destroyed by Close; only Render uses them between. */
	gs_texrender_t *texrender = nullptr;
	gs_stagesurface_t *stage = nullptr;
	video_t *video = nullptr;
	/* The canvas at Open: the size of the texture, stage and frames. */
	uint32_t width = 0, height = 0;

	/* A BGRA video output named name at the canvas's size and rate, with
	 * the main output's colour space, full range when fullRange, else the
	 * main output's, and a cache of 16 frames. False leaves nothing open. */
	bool Open(const char *name, bool fullRange = false);
	/* Also after a failed Open. */
	void Close();
	/* One frame of source, drawn with its own size as the projection; a
	 * pass whose target cannot begin or whose frame cannot be locked is
	 * left out. */
	void Render(vek_source_t *source);
};
