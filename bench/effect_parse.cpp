/* Parsing and building a large effect: 200 parameters (with defaults and
 * annotations) and 20 techniques of two passes, each pass's shaders
 * generated and handed to a back end that reads them with the shader parser,
 * as the real back ends do. */

#include <graphics/graphics.h>
#include <util/base.h>

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <string>

#include <dlfcn.h>

namespace
{

const char *const kTypes[] = {"float", "float2", "float4", "int", "float4x4"};
const char *const kDefaults[] = {"= 0.5", "= {1.0, 2.0}", "= {1.0, 0.5, 0.25, 1.0}", "= -3", ""};

std::string make_effect(int num_params, int num_techniques)
{
	std::string text = "uniform float4x4 ViewProj;\nuniform texture2d image = \"a.png\";\n"
			   "sampler_state def_sampler { Filter = Linear; AddressU = Clamp; };\n"
			   "struct VertInOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n";

	for (int i = 2; i < num_params; i++) {
		int kind = i % 5;
		text += std::string("uniform ") + kTypes[kind] + " p" + std::to_string(i);
		if (i % 3 == 0)
			text += " <string name = \"Param " + std::to_string(i) +
				"\"; float step = 0.1;>";
		text += std::string(" ") + kDefaults[kind] + ";\n";
	}

	text += "VertInOut VSDefault(VertInOut vert_in)\n{\n\tVertInOut vert_out;\n"
		"\tvert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);\n"
		"\tvert_out.uv = vert_in.uv;\n\treturn vert_out;\n}\n";

	/* Each technique's pixel function reads a handful of parameters. */
	for (int t = 0; t < num_techniques; t++) {
		std::string name = "PS" + std::to_string(t);
		text += "float4 " + name +
			"(VertInOut vert_in) : TARGET\n{\n"
			"\tfloat4 c = image.Sample(def_sampler, vert_in.uv);\n";
		for (int k = 0; k < 8; k++) {
			int p = 2 + (t * 8 + k * 5) % (num_params - 2);
			if (p % 5 == 0)
				text += "\tc.x += p" + std::to_string(p) + ";\n";
		}
		text += "\treturn c;\n}\n";
		text += "technique T" + std::to_string(t) + "\n{\n";
		for (int pass = 0; pass < 2; pass++)
			text += "\tpass\n\t{\n\t\tvertex_shader = VSDefault(vert_in);\n"
				"\t\tpixel_shader  = " +
				name + "(vert_in);\n\t}\n";
		text += "}\n";
	}
	return text;
}

void quiet_log(int, const char *, va_list, void *) {}

void BM_EffectParse(benchmark::State &state)
{
	/* The recording test back end, built beside the benchmarks. */
	const std::string backend = VEK_BENCH_BACKEND;
	void *module = dlopen((backend + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
	auto reset = module ? reinterpret_cast<void (*)(void)>(dlsym(module, "test_backend_reset"))
			    : nullptr;

	graphics_t *graphics = nullptr;
	if (!reset || gs_create(&graphics, backend.c_str(), 0) != GS_SUCCESS) {
		state.SkipWithError("test back end not available");
		if (module)
			dlclose(module);
		return;
	}
	base_set_log_handler(quiet_log, nullptr);
	gs_enter_context(graphics);

	const std::string text = make_effect(200, 20);
	for (auto _ : state) {
		gs_effect_t *effect = gs_effect_create(text.c_str(), nullptr, nullptr);
		if (!effect) {
			state.SkipWithError("the generated effect did not build");
			break;
		}
		benchmark::DoNotOptimize(effect);
		gs_effect_destroy(effect);

		/* The back end's record of calls would grow without end. */
		state.PauseTiming();
		reset();
		state.ResumeTiming();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
				static_cast<int64_t>(text.size()));

	gs_leave_context();
	gs_destroy(graphics);
	base_set_log_handler(nullptr, nullptr);
	dlclose(module);
}

} // namespace

BENCHMARK(BM_EffectParse)->Unit(benchmark::kMillisecond);
