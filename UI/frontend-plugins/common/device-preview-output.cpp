#include "device-preview-output.hpp"

#include <graphics/graphics.h>
#include <media-io/video-io.h>
#include <util/platform.h>

#include <algorithm>
#include <cstring>

void DevicePreviewOutput::Play(vek_source_t *scene)
{
	vek_source_t *old;
	{
		std::lock_guard<std::mutex> lock(sourceMutex);
		old = source;
		source = scene;
	}
	vek_source_release(old);
}

void DevicePreviewOutput::OnSceneEvent(enum vek_frontend_event event, void *param)
{
	auto *self = static_cast<DevicePreviewOutput *>(param);
	switch (event) {
	case VEK_FRONTEND_EVENT_SCENE_CHANGED:
		if (vek_frontend_preview_program_mode_active())
			break;
		[[fallthrough]];
	case VEK_FRONTEND_EVENT_STUDIO_MODE_DISABLED:
		self->Play(vek_frontend_get_current_scene());
		break;
	case VEK_FRONTEND_EVENT_STUDIO_MODE_ENABLED:
	case VEK_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED:
		self->Play(vek_frontend_get_current_preview_scene());
		break;
	default:
		break;
	}
}

/* Graphics thread. */
void DevicePreviewOutput::Render(void *param, uint32_t, uint32_t)
{
	auto *self = static_cast<DevicePreviewOutput *>(param);
	std::lock_guard<std::mutex> lock(self->sourceMutex);
	if (!self->source)
		return;
	const uint32_t w = vek_source_get_base_width(self->source);
	const uint32_t h = vek_source_get_base_height(self->source);

	/* The canvas's size, so that the stage and the frames always match;
	 * the projection maps the scene's own size onto it. */
	gs_texrender_reset(self->texrender);
	if (!gs_texrender_begin(self->texrender, self->width, self->height))
		return;
	struct vec4 clear;
	vec4_zero(&clear);
	gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
	gs_ortho(0.0f, (float)w, 0.0f, (float)h, -100.0f, 100.0f);
	gs_blend_state_push();
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
	vek_source_video_render(self->source);
	gs_blend_state_pop();
	gs_texrender_end(self->texrender);

	struct video_frame frame;
	if (!video_output_lock_frame(self->video, &frame, 1, os_gettime_ns()))
		return;
	gs_stage_texture(self->stage, gs_texrender_get_texture(self->texrender));
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	if (gs_stagesurface_map(self->stage, &data, &linesize)) {
		const size_t row = std::min<size_t>(linesize, frame.linesize[0]);
		for (uint32_t i = 0; i < self->height; i++)
			memcpy(frame.data[0] + (size_t)i * frame.linesize[0],
			       data + (size_t)i * linesize, row);
		gs_stagesurface_unmap(self->stage);
	}
	video_output_unlock_frame(self->video);
}

bool DevicePreviewOutput::Start(const char *kind, const char *name, vek_data_t *settings,
				bool fullRange)
{
	output = vek_output_create(kind, name, settings, nullptr);

	struct vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	width = ovi.base_width;
	height = ovi.base_height;

	vek_enter_graphics();
	texrender = gs_texrender_create(GS_BGRA, GS_ZS_NONE);
	stage = gs_stagesurface_create(width, height, GS_BGRA);
	vek_leave_graphics();

	const struct video_output_info *mainInfo = video_output_get_info(vek_get_video());
	struct video_output_info vi = {};
	vi.name = name;
	vi.format = VIDEO_FORMAT_BGRA;
	vi.fps_num = ovi.fps_num;
	vi.fps_den = ovi.fps_den;
	vi.width = width;
	vi.height = height;
	vi.cache_size = 16;
	vi.colorspace = mainInfo->colorspace;
	vi.range = fullRange ? VIDEO_RANGE_FULL : mainInfo->range;
	video_output_open(&video, &vi);

	vek_frontend_add_event_callback(OnSceneEvent, this);
	Play(vek_frontend_preview_program_mode_active() ? vek_frontend_get_current_preview_scene()
							: vek_frontend_get_current_scene());
	vek_add_main_render_callback(Render, this);

	vek_output_set_media(output, video, vek_get_audio());
	active = vek_output_start(output);
	return active;
}

void DevicePreviewOutput::Stop()
{
	vek_output_stop(output);
	vek_output_release(output);
	output = nullptr;
	vek_remove_main_render_callback(Render, this);
	vek_frontend_remove_event_callback(OnSceneEvent, this);
	Play(nullptr);

	vek_enter_graphics();
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(texrender);
	vek_leave_graphics();
	stage = nullptr;
	texrender = nullptr;

	video_output_close(video);
	video = nullptr;
	active = false;
}
