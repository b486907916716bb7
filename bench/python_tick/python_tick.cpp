/* Two ratios of the script hosts, in one run:
 * - the Python host's frame, 20 scripts with script_tick run through the
 *   core's tick callbacks as the graphics thread runs them, beside the same
 *   20 functions called from C with PyObject_CallObject;
 * - a Lua-defined source drawing one colour over a 1920x1080 area beside
 *   the colour source drawing the same area, each read back. */
#include "held-core.hpp"
#include "core-ticks.hpp"
#include "rate-reporter.hpp"
#include "readback-frame.hpp"

#include <vek-internal.h>
#include <vek-scripting.h>

#include <Python.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// Runs four benchmarks in pairs and prints a ratio for each pair from the rates the reporter
// collected. start() writes the scripts to a temporary directory, loads them through the scripting
// host and creates the two sources; the benchmarks then use these through the globals below. The
// Python pair ticks the same loaded scripts by two routes, and the drawing pair shares
// render_area, so just the source differs. stop() must come after the benchmarks and before the
// core goes away.
constexpr int scripts_count = 20;
constexpr uint64_t frame_ns = 33333333;
constexpr uint32_t area_w = 1920, area_h = 1080;

fs::path dir;
// Holds each script created, even one that failed to load, until stop() destroys it.
std::vector<vek_script_t *> scripts;
vek_source_t *lua_solid = nullptr;
vek_source_t *colour = nullptr;

void BM_PythonHostFrame(benchmark::State &state)
{
	// One iteration is one frame, in which all 20 scripts tick, so items per second are frames per
	// second here and in the direct calls.
	for (auto _ : state)
		bench::run_core_ticks(frame_ns);
	state.SetItemsProcessed(state.iterations());
}

void BM_PythonObjectCall(benchmark::State &state)
{
	// This thread must hold the GIL for any Python call. It is released again before the timed
	// loop, which takes it once a frame.
	PyGILState_STATE gil = PyGILState_Ensure();
	std::vector<PyObject *> ticks;
	for (int i = 0; i < scripts_count; i++) {
		PyObject *module = PyImport_ImportModule(("tick" + std::to_string(i)).c_str());
		PyObject *tick = module ? PyObject_GetAttrString(module, "script_tick") : nullptr;
		// The function keeps its module's globals alive, so the module reference can go.
		// Py_XDECREF accepts the null of a failed import.
		Py_XDECREF(module);
		if (tick)
			ticks.push_back(tick);
	}
	// A failed import or lookup leaves an exception pending, which would disturb later calls. The
	// failure itself shows in the count below.
	PyErr_Clear();
	PyGILState_Release(gil);
	if (ticks.size() != scripts_count) {
		state.SkipWithError("the scripts' modules are missing");
		return;
	}
	for (auto _ : state) {
		gil = PyGILState_Ensure();
		// One argument tuple serves all 20 calls of a frame; it holds about 0.0333 s.
		PyObject *args = Py_BuildValue("(f)", (double)frame_ns / 1e9);
		// Each call returns a new reference, or null if the script raised, and Py_XDECREF copes
		// with both.
		for (PyObject *tick : ticks)
			Py_XDECREF(PyObject_CallObject(tick, args));
		Py_XDECREF(args);
		PyGILState_Release(gil);
	}
	gil = PyGILState_Ensure();
	for (PyObject *tick : ticks)
		Py_DECREF(tick);
	PyGILState_Release(gil);
	state.SetItemsProcessed(state.iterations());
}

void render_area(benchmark::State &state, vek_source_t *source)
{
	// The graphics context is entered for each stretch of work and left in between, so every
	// iteration's time includes entering and leaving it.
	vek_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	gs_stagesurface_t *stage = gs_stagesurface_create(area_w, area_h, GS_RGBA);
	auto draw = [&] { vek_source_video_render(source); };
	/* Once outside the timing: the first draw compiles the shaders. */
	bench::readback_frame(target, stage, area_w, area_h, draw);
	vek_leave_graphics();
	for (auto _ : state) {
		vek_enter_graphics();
		bool ok = bench::readback_frame(target, stage, area_w, area_h, draw);
		vek_leave_graphics();
		if (!ok) {
			// The loop must be left after SkipWithError. A break, not a return, lets the surfaces
			// below still be destroyed.
			state.SkipWithError("drawing failed");
			break;
		}
	}
	vek_enter_graphics();
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(target);
	vek_leave_graphics();
	state.SetItemsProcessed(state.iterations());
}

void BM_LuaSolidSource(benchmark::State &state)
{
	render_area(state, lua_solid);
}

void BM_ColourSource(benchmark::State &state)
{
	render_area(state, colour);
}

vek_script_t *load(const std::string &name, const std::string &code)
{
	fs::path path = dir / name;
	// The temporary stream closes at the end of this statement, so the code is on disk before the
	// script is created from it.
	std::ofstream(path) << code;
	vek_script_t *script = vek_script_create(path.c_str(), nullptr);
	if (script)
		scripts.push_back(script);
	return script && vek_script_loaded(script) ? script : nullptr;
}

bool start()
{
	// Set before Python starts, which reads it then; it keeps __pycache__ out of the script
	// directory.
	setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
	if (!vek_scripting_load() || !vek_scripting_load_python(""))
		return false;
	std::string pattern = (fs::temp_directory_path() / "vek-bench-python-XXXXXX").string();
	// mkdtemp writes the final name into the string itself, so dir is set from it afterwards.
	if (!mkdtemp(pattern.data()))
		return false;
	dir = pattern;
	for (int i = 0; i < scripts_count; i++)
		if (!load("tick" + std::to_string(i) + ".py",
			  "count = 0\ndef script_tick(seconds):\n\tglobal count\n\tcount += 1\n"))
			return false;

	// Completes the script's first line as "local w, h = 1920, 1080", so both sources cover the
	// same area.
	char size[64];
	snprintf(size, sizeof(size), "%u, %u", area_w, area_h);
	if (!load("solid.lua", std::string(R"(
local w, h = )") + size + R"(
veklua.vek_register_source({
	id = "bench_lua_solid", type = veklua.VEK_SOURCE_TYPE_INPUT,
	output_flags = veklua.VEK_SOURCE_VIDEO + veklua.VEK_SOURCE_CUSTOM_DRAW,
	get_name = function() return "Bench Solid" end,
	create = function(settings, source) return {} end,
	get_width = function(data) return w end,
	get_height = function(data) return h end,
	video_render = function(data, effect)
		local solid = veklua.vek_get_base_effect(veklua.VEK_EFFECT_SOLID)
		veklua.gs_effect_set_color(veklua.gs_effect_get_param_by_name(solid, "color"), 0xFF3366CC)
		while veklua.gs_effect_loop(solid, "Solid") do
			veklua.gs_draw_sprite(nil, 0, w, h)
		end
	end})
)"))
		return false;
	// The id exists once solid.lua has run, so this has to follow the load.
	lua_solid = vek_source_create("bench_lua_solid", "lua", nullptr, nullptr);
	vek_data_t *settings = vek_data_create();
	vek_data_set_int(settings, "width", area_w);
	vek_data_set_int(settings, "height", area_h);
	vek_data_set_int(settings, "color", 0xFFCC6633);
	colour = vek_source_create("color_source", "colour", settings, nullptr);
	vek_data_release(settings);
	return lua_solid && colour;
}

void stop()
{
	// The Lua source's callbacks live in its script, so the sources are released before the
	// scripts are destroyed.
	vek_source_release(lua_solid);
	vek_source_release(colour);
	for (vek_script_t *script : scripts)
		vek_script_destroy(script);
	vek_scripting_unload();
	std::error_code ec;
	// The error_code form reports a failed removal without throwing.
	fs::remove_all(dir, ec);
}

} // namespace

BENCHMARK(BM_PythonHostFrame);
BENCHMARK(BM_PythonObjectCall);
BENCHMARK(BM_LuaSolidSource)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourSource)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	// Declared before start() runs and destroyed when main returns, so the core outlasts the
	// scripts and sources.
	bench::HeldCore core("picture-source", nullptr);
	if (!core.ok || !start()) {
		fprintf(stderr, "the core or the scripting host did not start\n");
		return 1;
	}
	rate_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	stop();

	// The ratio is the direct rate over the host's, so it grows with the host's overhead: 50,000
	// frames/s against 100,000 prints 2.000.
	const double host = reporter.per_second["BM_PythonHostFrame"];
	const double direct = reporter.per_second["BM_PythonObjectCall"];
	if (host > 0 && direct > 0)
		printf("20 Python scripts a frame: host %.0f frames/s, PyObject_CallObject %.0f "
		       "frames/s, ratio %.3f\n",
		       host, direct, direct / host);
	// UseRealTime adds "/real_time" to a benchmark's name, so the lookup needs the suffix.
	const double lua = reporter.per_second["BM_LuaSolidSource/real_time"];
	const double native = reporter.per_second["BM_ColourSource/real_time"];
	if (lua > 0 && native > 0)
		printf("1920x1080 read back: Lua-defined source %.1f/s, colour source %.1f/s, "
		       "ratio %.3f\n",
		       lua, native, native / lua);
	return 0;
}
