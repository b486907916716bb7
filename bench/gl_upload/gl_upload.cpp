/* One frame of a typical source on the OpenGL back end: a 1920x1080 BGRA
 * picture written into a dynamic texture, drawn into a render target, and
 * read back through a stage surface; and the upload alone, finished, in CPU
 * time of the whole process. Runs on whatever the driver is; on CI that is
 * Mesa's llvmpipe. */

#include "gl_test_shader.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Two benchmarks share this picture size and drive the graphics device directly. The first sends a
// patterned frame through the whole path on each pass: mapped source texture, textured quad,
// render target, stage surface, then a CPU buffer. The second stops after the source texture and
// waits for the driver to finish. Each creates its own device, enters its context before creating
// anything on it, and destroys the device last.
const uint32_t width = 1920;
const uint32_t height = 1080;

// Positions are in pixels and pair with texture coordinates corner by corner: (0, 1080) takes (0,
// 1). The order, two left corners and then two right ones, lets a triangle strip cover the
// rectangle with four vertices.
gs_vertexbuffer_data *fullscreen_quad()
{
	auto *data = static_cast<gs_vertexbuffer_data *>(bmalloc(sizeof(gs_vertexbuffer_data)));
	// Members not assigned below stay zero or null.
	memset(data, 0, sizeof(*data));
	data->num = 4;

	const float xy[4][2] = {
	    {0, 0}, {0, (float)height}, {(float)width, 0}, {(float)width, (float)height}};
	const float uv[8] = {0, 0, 0, 1, 1, 0, 1, 1};

	data->points = static_cast<vec3 *>(bmalloc(sizeof(vec3) * 4));
	for (int i = 0; i < 4; i++)
		vec3_set(&data->points[i], xy[i][0], xy[i][1], 0.0f);
	data->num_tex = 1;
	data->tvarray = static_cast<gs_texcoord_array *>(bmalloc(sizeof(gs_texcoord_array)));
	data->tvarray[0].width = 2;
	data->tvarray[0].array = bmemdup(uv, sizeof(uv));
	return data;
}

void BM_UploadDrawReadBack(benchmark::State &state)
{
	/* Never an X server: only textures are drawn. */
	unsetenv("DISPLAY");

	gs_device_t *device = nullptr;
	if (device_create(&device, 0) != GS_SUCCESS) {
		state.SkipWithError("no OpenGL device");
		return;
	}
	device_enter_context(device);

	gs_sampler_info point = {};
	point.max_anisotropy = 1;
	gs_shader_t *vs = test_texture_vs(device);
	gs_shader_t *ps = test_texture_ps(device, point);
	gs_texture_t *source =
	    device_texture_create(device, width, height, GS_BGRA, 1, nullptr, GS_DYNAMIC);
	gs_texture_t *target =
	    device_texture_create(device, width, height, GS_BGRA, 1, nullptr, GS_RENDER_TARGET);
	gs_stagesurface_t *stage = device_stagesurface_create(device, width, height, GS_BGRA);
	gs_vertexbuffer_t *quad = device_vertexbuffer_create(device, fullscreen_quad(), 0);

	std::vector<uint8_t> frame((size_t)width * height * 4);
	// The byte pattern repeats every 256 bytes, or 64 pixels; byte 9 is 279 cut to 23.
	for (size_t i = 0; i < frame.size(); i++)
		frame[i] = (uint8_t)(i * 31);
	std::vector<uint8_t> out(frame.size());

	device_load_vertexshader(device, vs);
	device_load_pixelshader(device, ps);
	device_load_vertexbuffer(device, quad);
	ps->params[0].texture = source;

	for (auto _ : state) {
		uint8_t *ptr = nullptr;
		uint32_t linesize = 0;
		if (gs_texture_map(source, &ptr, &linesize)) {
			// One copy for the whole picture relies on rows lying 1920 * 4 = 7680 bytes apart.
			memcpy(ptr, frame.data(), frame.size());
			gs_texture_unmap(source);
		}

		device_set_render_target(device, target, nullptr);
		device_set_viewport(device, 0, 0, width, height);
		// Matches the quad's pixel units, so it fills the viewport exactly.
		device_ortho(device, 0.0f, (float)width, 0.0f, (float)height, -100.0f, 100.0f);
		device_draw(device, GS_TRISTRIP, 0, 0);
		device_set_render_target(device, nullptr, nullptr);

		device_stage_texture(device, stage, target);
		uint8_t *data = nullptr;
		if (gs_stagesurface_map(stage, &data, &linesize)) {
			memcpy(out.data(), data, out.size());
			gs_stagesurface_unmap(stage);
		}
		benchmark::DoNotOptimize(out.data());
	}
	// Counted twice, for the upload and the read-back: 2 * 8,294,400 bytes a pass.
	state.SetBytesProcessed(state.iterations() * (int64_t)frame.size() * 2);

	gs_vertexbuffer_destroy(quad);
	gs_stagesurface_destroy(stage);
	gs_texture_destroy(target);
	gs_texture_destroy(source);
	test_shader_destroy(ps);
	test_shader_destroy(vs);
	device_destroy(device);
}

BENCHMARK(BM_UploadDrawReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DynamicUpload(benchmark::State &state)
{
	// Repeated here because a benchmark filter may run this one alone.
	unsetenv("DISPLAY");

	gs_device_t *device = nullptr;
	if (device_create(&device, 0) != GS_SUCCESS) {
		state.SkipWithError("no OpenGL device");
		return;
	}
	device_enter_context(device);
	gs_texture_t *source =
	    device_texture_create(device, width, height, GS_BGRA, 1, nullptr, GS_DYNAMIC);

	std::vector<uint8_t> frame((size_t)width * height * 4);
	for (size_t i = 0; i < frame.size(); i++)
		frame[i] = (uint8_t)(i * 31);

	for (auto _ : state) {
		uint8_t *ptr = nullptr;
		uint32_t linesize = 0;
		if (!gs_texture_map(source, &ptr, &linesize)) {
			// The library wants the loop left at once after an error; the break still reaches the
			// clean-up below.
			state.SkipWithError("the texture did not map");
			break;
		}
		memcpy(ptr, frame.data(), frame.size());
		gs_texture_unmap(source);
		/* the driver's copy out of the buffer counts too */
		glFinish();
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)frame.size());

	gs_texture_destroy(source);
	device_destroy(device);
}

// Process CPU time includes work the driver does on its own threads, which the calling thread's
// time would miss.
BENCHMARK(BM_DynamicUpload)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
