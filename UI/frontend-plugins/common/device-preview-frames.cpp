/*
 * Turns a scene into frames of a separate video output. Open sizes the texture, the staging
 * surface and the output from one reading of the canvas, and Render draws into the texture, stages
 * it and copies the mapped pixels into a locked frame. The video pointer doubles as the mark that
 * Open succeeded, which is what Close goes by.
 */
#include "device-preview-frames.hpp"

#include <graphics/graphics.h>
#include <media-io/video-io.h>
#include <util/platform.h>

#include <algorithm>
#include <cstring>

bool PreviewFrames::Open(const char *name, bool fullRange)
{
	struct vek_video_info ovi = {};
	if (!vek_get_video_info(&ovi))
		return false;
	width = ovi.base_width;
	height = ovi.base_height;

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
	if (video_output_open(&video, &vi) != VIDEO_OUTPUT_SUCCESS) {
		video = nullptr;
		return false;
	}

	// Created only after the output has opened, so the failure paths above have no graphics
	// objects to undo.
	vek_enter_graphics();
	texrender = gs_texrender_create(GS_BGRA, GS_ZS_NONE);
	stage = gs_stagesurface_create(width, height, GS_BGRA);
	vek_leave_graphics();
	return true;
}

void PreviewFrames::Close()
{
	if (!video)
		return;
	vek_enter_graphics();
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(texrender);
	vek_leave_graphics();
	stage = nullptr;
	texrender = nullptr;
	video_output_close(video);
	video = nullptr;
}

void PreviewFrames::Render(vek_source_t *source)
{
	const uint32_t w = vek_source_get_base_width(source);
	const uint32_t h = vek_source_get_base_height(source);

	/* The canvas's size, so that the stage and the frames always match;
	 * the projection maps the scene's own size onto it. */
	gs_texrender_reset(texrender);
	if (!gs_texrender_begin(texrender, width, height))
		return;
	struct vec4 clear;
	vec4_zero(&clear);
	gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
	// The source's own size spans the whole target: a 1280x720 scene on a 1920x1080 canvas is
	// enlarged 1.5 times each way.
	gs_ortho(0.0f, (float)w, 0.0f, (float)h, -100.0f, 100.0f);
	gs_blend_state_push();
	// One and zero replace the target's pixels, alpha included, instead of blending with them.
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
	vek_source_video_render(source);
	gs_blend_state_pop();
	gs_texrender_end(texrender);

	struct video_frame frame;
	if (!video_output_lock_frame(video, &frame, 1, os_gettime_ns()))
		return;
	gs_stage_texture(stage, gs_texrender_get_texture(texrender));
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	if (gs_stagesurface_map(stage, &data, &linesize)) {
		// The two buffers may pad their rows differently, so each advances by its own stride and
		// the smaller one is copied. With strides of 7936 and 7680 bytes, 7680 are copied, a full
		// row at 1920 pixels of 4 bytes.
		const size_t row = std::min<size_t>(linesize, frame.linesize[0]);
		for (uint32_t i = 0; i < height; i++)
			memcpy(frame.data[0] + (size_t)i * frame.linesize[0],
			       data + (size_t)i * linesize, row);
		gs_stagesurface_unmap(stage);
	}
	video_output_unlock_frame(video);
}
