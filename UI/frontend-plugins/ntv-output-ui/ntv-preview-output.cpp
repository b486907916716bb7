/* The preview output: the studio's preview scene (the program scene while
 * studio mode is off) rendered by the panel into a private video output
 * that feeds a second card output.
 *
 * Threads: start, stop and the scene events run on the UI thread; the render
 * callback runs on the graphics thread. The played source is guarded by
 * sourceMutex, held by the render callback for its whole pass, so a source
 * is never released while it renders. */

#include "ntv-output-ui.hpp"
#include "ntv-preview-frames.hpp"
#include "ntv-ui-module.hpp"

#include <vek-frontend-api.h>

#include <mutex>

namespace
{

struct PreviewOutput {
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

PreviewOutput preview;

/* Plays scene (a reference the caller hands over); the old one is let go
 * after the render callback can no longer reach it. */
void PlayScene(vek_source_t *scene)
{
	vek_source_t *old;
	{
		std::lock_guard<std::mutex> lock(preview.sourceMutex);
		old = preview.source;
		preview.source = scene;
	}
	vek_source_release(old);
}

void OnSceneEvent(enum vek_frontend_event event, void *)
{
	switch (event) {
	case VEK_FRONTEND_EVENT_SCENE_CHANGED:
		if (vek_frontend_preview_program_mode_active())
			break;
		[[fallthrough]];
	case VEK_FRONTEND_EVENT_STUDIO_MODE_DISABLED:
		PlayScene(vek_frontend_get_current_scene());
		break;
	case VEK_FRONTEND_EVENT_STUDIO_MODE_ENABLED:
	case VEK_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED:
		PlayScene(vek_frontend_get_current_preview_scene());
		break;
	default:
		break;
	}
}

/* Graphics thread. */
void RenderPreview(void *, uint32_t, uint32_t)
{
	std::lock_guard<std::mutex> lock(preview.sourceMutex);
	if (preview.source)
		preview.frames.Render(preview.source);
}

void PreviewStateChanged(bool active)
{
	if (NTVOutputUI *dialog = NtvDialog())
		dialog->PreviewOutputStateChanged(active);
}

} // namespace

bool PreviewOutputActive()
{
	return preview.active;
}

void StartPreviewOutput()
{
	vek_data_t *settings = LoadNtvSettings(kPreviewPropsFile);
	if (!settings)
		return;
	preview.output = vek_output_create("ntv_output", "ntv_preview_output", settings, nullptr);
	vek_data_release(settings);

	if (!preview.frames.Open("ntv_preview_output")) {
		vek_output_release(preview.output);
		preview.output = nullptr;
		PreviewStateChanged(false);
		return;
	}

	vek_frontend_add_event_callback(OnSceneEvent, nullptr);
	PlayScene(vek_frontend_preview_program_mode_active()
		      ? vek_frontend_get_current_preview_scene()
		      : vek_frontend_get_current_scene());
	vek_add_main_render_callback(RenderPreview, nullptr);

	vek_output_set_media(preview.output, preview.frames.video, vek_get_audio());
	preview.active = vek_output_start(preview.output);
	PreviewStateChanged(preview.active);
	if (!preview.active)
		StopPreviewOutput();
}

void StopPreviewOutput()
{
	vek_output_stop(preview.output);
	vek_output_release(preview.output);
	preview.output = nullptr;
	vek_remove_main_render_callback(RenderPreview, nullptr);
	vek_frontend_remove_event_callback(OnSceneEvent, nullptr);
	PlayScene(nullptr);

	preview.frames.Close();
	preview.active = false;
	PreviewStateChanged(false);
}
