/* One frame of 1,000 textured, blended quads into a 1920x1080 target, a
 * shader parameter changing per quad, through each back end: the Direct3D 11
 * back end (over our layer) against the OpenGL back end, both on the same
 * driver. The figure is the ratio of their frame rates. */

#include "backend-entries.hpp"
#include "rate-reporter.hpp"

#include <graphics/graphics.h>
#include <graphics/vec3.h>
#include <graphics/vec4.h>
#include <util/base.h>
#include <util/bmem.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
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
const int quads = 1000;

/* Positions in clip space, moved per quad. */
const char *vertex_text = "uniform float4 offset;\n"
			  "struct VertInOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
			  "VertInOut main(VertInOut v)\n"
			  "{ VertInOut o; o.pos = float4(v.pos.xy + offset.xy, 0.0, 1.0);"
			  " o.uv = v.uv; return o; }\n";
const char *pixel_text =
    "uniform texture2d image;\n"
    "sampler_state def { Filter = Linear; AddressU = Clamp; AddressV = Clamp; };\n"
    "struct VertInOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
    "float4 main(VertInOut v) : TARGET\n"
    "{ float4 c = image.Sample(def, v.uv); return float4(c.rgb, 0.5); }\n";

/* A 64x64 quad at the top-left corner, as a strip with texture
 * coordinates; the back end owns the record. */
gs_vertexbuffer_data *quad_data()
{
	auto *data = (gs_vertexbuffer_data *)bmalloc(sizeof(gs_vertexbuffer_data));
	memset(data, 0, sizeof(*data));
	data->num = 4;
	data->points = (vec3 *)bmalloc(sizeof(vec3) * 4);
	data->num_tex = 1;
	data->tvarray = (gs_texcoord_array *)bmalloc(sizeof(gs_texcoord_array));
	data->tvarray[0].width = 2;
	auto *uv = (float *)bmalloc(sizeof(float) * 8);
	data->tvarray[0].array = uv;
	const float w = 64.0f * 2 / width, h = 64.0f * 2 / height;
	const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
	for (int i = 0; i < 4; i++) {
		vec3_set(&data->points[i], -1.0f + corners[i][0] * w, 1.0f - corners[i][1] * h,
			 0.0f);
		uv[i * 2] = corners[i][0];
		uv[i * 2 + 1] = corners[i][1];
	}
	return data;
}

void quads_frame(benchmark::State &state, const char *name)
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
	/* A picture with a block in its top-left corner. */
	std::vector<uint8_t> pixels(64 * 64 * 4, 40);
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 16; x++)
			pixels[(y * 64 + x) * 4] = 255;
	const uint8_t *levels[] = {pixels.data()};
	gs_texture_t *image = b.texture_create(device, 64, 64, GS_RGBA, 1, levels, 0);
	gs_texture_t *target =
	    b.texture_create(device, width, height, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	gs_stagesurface_t *stage = b.stage_create(device, width, height, GS_RGBA);
	gs_shader_t *vs = b.vs_create(device, vertex_text, "quads.vs", nullptr);
	gs_shader_t *ps = b.ps_create(device, pixel_text, "quads.ps", nullptr);
	gs_vertexbuffer_t *vb = b.vb_create(device, quad_data(), 0);
	if (!image || !target || !stage || !vs || !ps || !vb) {
		state.SkipWithError("set-up failed");
		return;
	}
	gs_shader_param_t *offset = b.param(vs, "offset");
	gs_shader_param_t *image_param = b.param(ps, "image");
	const texture_param_value value = {image, false};

	b.set_target(device, target, nullptr);
	b.viewport(device, 0, 0, width, height);
	b.depth_test(device, false);
	/* The back ends start from different blend states. */
	b.blending(device, true);
	b.blend_function(device, GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA);
	b.cull(device, GS_NEITHER);
	b.load_vb(device, vb);
	b.load_vs(device, vs);
	b.load_ps(device, ps);
	vec4 clear_colour;
	vec4_set(&clear_colour, 0.0f, 0.0f, 0.5f, 1.0f);

	/* The first quad's corner block, half over the blue, and a pixel no
	 * quad reaches. */
	uint8_t corner_red = 0, far_blue = 0;
	for (auto _ : state) {
		b.clear(device, GS_CLEAR_COLOR, &clear_colour, 1.0f, 0);
		for (int i = 0; i < quads; i++) {
			vec4 at;
			vec4_set(&at, (float)(i % 40) * 0.04f, -(float)(i / 40 % 25) * 0.06f, 0.0f,
				 0.0f);
			b.set_vec4(offset, &at);
			b.set_val(image_param, &value, sizeof(value));
			b.draw(device, GS_TRISTRIP, 0, 0);
		}
		b.stage_texture(device, stage, target);
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (b.stage_map(stage, &data, &linesize)) {
			/* OpenGL's rows run bottom up. */
			corner_red = std::max(data[0], data[(size_t)(height - 1) * linesize]);
			far_blue = data[(size_t)(height - 1) * linesize + (width - 1) * 4 + 2];
			b.stage_unmap(stage);
		}
	}
	if (corner_red < 120 || corner_red > 136 || far_blue < 120 || far_blue > 136)
		state.SkipWithError("the quads did not land as drawn");
	state.SetItemsProcessed(state.iterations());

	b.load_ps(device, nullptr);
	b.load_vs(device, nullptr);
	b.load_vb(device, nullptr);
	b.vb_destroy(vb);
	b.shader_destroy(ps);
	b.shader_destroy(vs);
	b.stage_destroy(stage);
	b.texture_destroy(target);
	b.texture_destroy(image);
	b.destroy(device);
}

void BM_D3D11Quads(benchmark::State &state)
{
	quads_frame(state, "libvek-d3d11");
}

void BM_OpenGLQuads(benchmark::State &state)
{
	quads_frame(state, "libvek-opengl");
}

BENCHMARK(BM_D3D11Quads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenGLQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

void quiet(int, const char *, va_list, void *) {}

int main(int argc, char **argv)
{
	/* Never an X server: only textures are drawn. Without a graphics
	 * context each draw logs that it has none: not measured. */
	unsetenv("DISPLAY");
	base_set_log_handler(quiet, nullptr);
	rate_reporter reporter;
	if (!run_benchmarks(argc, argv, reporter))
		return 1;
	const double d3d11 = reporter.per_second["BM_D3D11Quads/real_time"];
	const double gl = reporter.per_second["BM_OpenGLQuads/real_time"];
	if (d3d11 > 0 && gl > 0)
		printf("1,000 textured, blended quads into 1920x1080: Direct3D 11 %.1f frames/s, "
		       "OpenGL %.1f frames/s, ratio %.3f\n",
		       d3d11, gl, gl / d3d11);
	return 0;
}
