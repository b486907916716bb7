#pragma once

/* A card output that plays the scene the studio previews (the program scene
 * while studio mode is off), rendered by the panel into a private video
 * output of the canvas's size.
 *
 * Threads: Start, Stop and the scene events run on the UI thread; the render
 * callback runs on the graphics thread. sourceMutex guards source and is held
 * by the render callback for its whole pass, so a scene is never released
 * while it renders. */

#include "device-preview-frames.hpp"

#include <vek-frontend-api.h>
#include <vek.h>

#include <mutex>

class DevicePreviewOutput
{
      public:
	/* Creates an output of kind named name over settings (borrowed) fed by
	 * the private video output and the core's audio, and starts it. On
	 * failure what was made stays until Stop. The frames are full range
	 * when fullRange, else of the main video's range. UI thread. */
	bool Start(const char *kind, const char *name, vek_data_t *settings, bool fullRange);
	/* Stops and releases everything Start made; callable after a failed
	 * Start. UI thread. */
	void Stop();
	/* UI thread. */
	bool Active() const { return active; }

      private:
	static void OnSceneEvent(enum vek_frontend_event event, void *param);
	static void Render(void *param, uint32_t cx, uint32_t cy);
	/* Takes over scene's reference; the old one is let go once the render
	 * callback can no longer reach it. */
	void Play(vek_source_t *scene);

	/* Guards source. */
	std::mutex sourceMutex;
	/* One strong reference, or null. */
	vek_source_t *source = nullptr;

	vek_output_t *output = nullptr;
	/* Opened and closed on the UI thread while no render callback is
	 * registered; rendered into only by it. */
	PreviewFrames frames;
	bool active = false;
};
