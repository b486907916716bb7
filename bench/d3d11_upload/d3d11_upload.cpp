/* One frame of a source's picture through each back end: a 1920x1080 BGRA
 * picture written into a dynamic texture through its map, staged and read
 * back. The Direct3D 11 back end (over our layer) against the OpenGL back end,
 * both on the same driver (Mesa's llvmpipe on CI); the figure is the ratio of
 * their frame rates. */

#include "backend-entries.hpp"
#include "rate-reporter.hpp"

#include <graphics/graphics.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

const uint32_t width = 1920;
const uint32_t height = 1080;

void upload_read_back(benchmark::State &state, const char *name)
{
	backend b;
	if (!b.open(name)) {
		state.SkipWithError(dlerror());
		return;
	}
	gs_device_t *device = nullptr;
	if (b.create(&device, 0) != GS_SUCCESS) {
		state.SkipWithError("no device");
		return;
	}
	b.enter(device);
	gs_texture_t *source =
	    b.texture_create(device, width, height, GS_BGRA, 1, nullptr, GS_DYNAMIC);
	gs_stagesurface_t *stage = b.stage_create(device, width, height, GS_BGRA);

	std::vector<uint8_t> frame((size_t)width * height * 4);
	for (size_t i = 0; i < frame.size(); i++)
		frame[i] = (uint8_t)(i * 31 + i / 7680);
	std::vector<uint8_t> out(frame.size());

	for (auto _ : state) {
		uint8_t *ptr = nullptr;
		uint32_t linesize = 0;
		if (b.texture_map(source, &ptr, &linesize)) {
			for (uint32_t y = 0; y < height; y++)
				memcpy(ptr + (size_t)y * linesize, &frame[(size_t)y * width * 4],
				       width * 4);
			b.texture_unmap(source);
		}
		b.stage_texture(device, stage, source);
		uint8_t *data = nullptr;
		if (b.stage_map(stage, &data, &linesize)) {
			for (uint32_t y = 0; y < height; y++)
				memcpy(&out[(size_t)y * width * 4], data + (size_t)y * linesize,
				       width * 4);
			b.stage_unmap(stage);
		}
		benchmark::DoNotOptimize(out.data());
	}
	if (out != frame)
		state.SkipWithError("the picture read back differs");
	state.SetItemsProcessed(state.iterations());

	b.stage_destroy(stage);
	b.texture_destroy(source);
	b.destroy(device);
}

void BM_D3D11UploadReadBack(benchmark::State &state)
{
	upload_read_back(state, "libvek-d3d11");
}

void BM_OpenGLUploadReadBack(benchmark::State &state)
{
	upload_read_back(state, "libvek-opengl");
}

BENCHMARK(BM_D3D11UploadReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenGLUploadReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	/* Never an X server: only textures are used. */
	unsetenv("DISPLAY");
	rate_reporter reporter;
	if (!run_benchmarks(argc, argv, reporter))
		return 1;
	const double d3d11 = reporter.per_second["BM_D3D11UploadReadBack/real_time"];
	const double gl = reporter.per_second["BM_OpenGLUploadReadBack/real_time"];
	if (d3d11 > 0 && gl > 0)
		printf("1920x1080 BGRA upload and read-back: Direct3D 11 %.1f frames/s, OpenGL "
		       "%.1f frames/s, ratio %.3f\n",
		       d3d11, gl, gl / d3d11);
	return 0;
}
