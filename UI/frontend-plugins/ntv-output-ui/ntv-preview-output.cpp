/* The preview output: the studio's preview scene (the program scene while
 * studio mode is off) rendered by the panel into a private video output
 * that feeds a second card output.
 *
 * Threads: start, stop and the scene events run on the UI thread; the render
 * callback runs on the graphics thread. The played source is guarded by
 * sourceMutex, held by the render callback for its whole pass, so a source
 * is never released while it renders. */

#include "ntv-output-ui.hpp"
#include "ntv-ui-module.hpp"

#include <graphics/graphics.h>
#include <media-io/video-io.h>
#include <util/platform.h>
#include <vek-frontend-api.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace
{

struct PreviewOutput {
	/* Guards source. */
	std::mutex sourceMutex;
	/* One strong reference, or null. */
	vek_source_t *source = nullptr;

	vek_output_t *output = nullptr;
	video_t *video = nullptr;
	/* Graphics objects: made and destroyed in the graphics context on the
	 * UI thread while no render callback is registered, used only by it. */
	gs_texrender_t *texrender = nullptr;
	gs_stagesurface_t *stage = nullptr;
	/* The canvas at start: the size of the texture, stage and frames. */
	uint32_t width = 0, height = 0;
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
	if (!preview.source)
		return;
	const uint32_t w = vek_source_get_base_width(preview.source);
	const uint32_t h = vek_source_get_base_height(preview.source);

	/* The canvas's size, so that the stage and the frames always match;
	 * the projection maps the scene's own size onto it. */
	gs_texrender_reset(preview.texrender);
	if (!gs_texrender_begin(preview.texrender, preview.width, preview.height))
		return;
	struct vec4 clear;
	vec4_zero(&clear);
	gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
	gs_ortho(0.0f, (float)w, 0.0f, (float)h, -100.0f, 100.0f);
	gs_blend_state_push();
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
	vek_source_video_render(preview.source);
	gs_blend_state_pop();
	gs_texrender_end(preview.texrender);

	struct video_frame frame;
	if (!video_output_lock_frame(preview.video, &frame, 1, os_gettime_ns()))
		return;
	gs_stage_texture(preview.stage, gs_texrender_get_texture(preview.texrender));
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	if (gs_stagesurface_map(preview.stage, &data, &linesize)) {
		const size_t row = std::min<size_t>(linesize, frame.linesize[0]);
		for (uint32_t i = 0; i < preview.height; i++)
			memcpy(frame.data[0] + (size_t)i * frame.linesize[0],
			       data + (size_t)i * linesize, row);
		gs_stagesurface_unmap(preview.stage);
	}
	video_output_unlock_frame(preview.video);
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
	preview.output =
	    vek_output_create("ntv_output", "ntv_preview_output", settings, nullptr);
	vek_data_release(settings);

	struct vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	preview.width = ovi.base_width;
	preview.height = ovi.base_height;

	vek_enter_graphics();
	preview.texrender = gs_texrender_create(GS_BGRA, GS_ZS_NONE);
	preview.stage = gs_stagesurface_create(preview.width, preview.height, GS_BGRA);
	vek_leave_graphics();

	const struct video_output_info *mainInfo = video_output_get_info(vek_get_video());
	struct video_output_info vi = {};
	vi.name = "ntv_preview_output";
	vi.format = VIDEO_FORMAT_BGRA;
	vi.fps_num = ovi.fps_num;
	vi.fps_den = ovi.fps_den;
	vi.width = preview.width;
	vi.height = preview.height;
	vi.cache_size = 16;
	vi.colorspace = mainInfo->colorspace;
	vi.range = mainInfo->range;
	video_output_open(&preview.video, &vi);

	vek_frontend_add_event_callback(OnSceneEvent, nullptr);
	PlayScene(vek_frontend_preview_program_mode_active()
			  ? vek_frontend_get_current_preview_scene()
			  : vek_frontend_get_current_scene());
	vek_add_main_render_callback(RenderPreview, nullptr);

	vek_output_set_media(preview.output, preview.video, vek_get_audio());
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

	vek_enter_graphics();
	gs_stagesurface_destroy(preview.stage);
	gs_texrender_destroy(preview.texrender);
	vek_leave_graphics();
	preview.stage = nullptr;
	preview.texrender = nullptr;

	video_output_close(preview.video);
	preview.video = nullptr;
	preview.active = false;
	PreviewStateChanged(false);
}
