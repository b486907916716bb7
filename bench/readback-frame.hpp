#pragma once
/* One frame drawn into a texture target and a corner of it read back, so
 * that a benchmark counts the GPU work. The caller is in the graphics
 * context. */

#include <benchmark/benchmark.h>

#include <vek.h>

namespace bench
{

template <typename Draw>
bool readback_frame(gs_texrender_t *target, gs_stagesurface_t *stage, uint32_t cx, uint32_t cy,
		    Draw draw)
{
	gs_texrender_reset(target);
	if (!gs_texrender_begin_with_color_space(target, cx, cy, GS_CS_SRGB))
		return false;
	struct vec4 clear = {};
	gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
	gs_ortho(0.0f, (float)cx, 0.0f, (float)cy, -100.0f, 100.0f);
	draw();
	gs_texrender_end(target);
	gs_stage_texture(stage, gs_texrender_get_texture(target));
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	if (!gs_stagesurface_map(stage, &data, &linesize))
		return false;
	benchmark::DoNotOptimize(data[0]);
	gs_stagesurface_unmap(stage);
	return true;
}

} // namespace bench
