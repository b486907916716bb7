/* The Lua host's frame: 50 scripts, each with script_tick and two timers
 * that fire every frame, run through the core's tick callbacks as the
 * graphics thread runs them; beside it the same 150 Lua functions called
 * from C with lua_pcall. Their ratio is the host's overhead per call. */
#include "core-ticks.hpp"
#include "rate-reporter.hpp"

#include <vek-internal.h>
#include <vek-scripting.h>

#include <luajit-2.1/lua.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr int scripts_count = 50;
constexpr uint64_t frame_ns = 33333333;

/* What every tick and timer does. */
constexpr const char *work = "count = count + 1\n";

fs::path dir;
std::vector<vek_script_t *> scripts;

void BM_HostFrame(benchmark::State &state)
{
	for (auto _ : state)
		bench::run_core_ticks(frame_ns);
	state.SetItemsProcessed(state.iterations());
}

void BM_DirectPcall(benchmark::State &state)
{
	lua_State *L = luaL_newstate();
	luaL_openlibs(L);
	std::string code = "count = 0\nfunction f(s)\n" + std::string(work) + "end\n";
	luaL_dostring(L, code.c_str());
	std::vector<int> refs;
	for (int i = 0; i < scripts_count * 3; i++) {
		lua_getglobal(L, "f");
		refs.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
	}
	for (auto _ : state) {
		for (size_t i = 0; i < refs.size(); i++) {
			lua_rawgeti(L, LUA_REGISTRYINDEX, refs[i]);
			int args = i % 3 == 0 ? 1 : 0; /* the tick gets the seconds */
			if (args)
				lua_pushnumber(L, (double)frame_ns / 1e9);
			if (lua_pcall(L, args, 0, 0) != 0)
				lua_pop(L, 1);
		}
	}
	lua_close(L);
	state.SetItemsProcessed(state.iterations());
}

bool start()
{
	if (!vek_startup("en-US", nullptr, nullptr) || !vek_scripting_load())
		return false;
	std::string pattern = (fs::temp_directory_path() / "vek-bench-lua-XXXXXX").string();
	if (!mkdtemp(pattern.data()))
		return false;
	dir = pattern;
	for (int i = 0; i < scripts_count; i++) {
		fs::path path = dir / ("tick" + std::to_string(i) + ".lua");
		std::ofstream(path) << "count = 0\n"
				       "function script_tick(s)\n"
				    << work
				    << "end\n"
				       "local function timer()\n"
				    << work
				    << "end\n"
				       "veklua.timer_add(timer, 10)\n"
				       "veklua.timer_add(function() timer() end, 10)\n";
		vek_script_t *script = vek_script_create(path.c_str(), nullptr);
		if (!script || !vek_script_loaded(script))
			return false;
		scripts.push_back(script);
	}
	/* A reload returns once the worker ran the timers' insertions. */
	return vek_script_reload(scripts.back());
}

void stop()
{
	for (vek_script_t *script : scripts)
		vek_script_destroy(script);
	vek_scripting_unload();
	vek_shutdown();
	std::error_code ec;
	fs::remove_all(dir, ec);
}

} // namespace

BENCHMARK(BM_HostFrame);
BENCHMARK(BM_DirectPcall);

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	if (!start()) {
		fprintf(stderr, "the scripting host did not start\n");
		return 1;
	}
	rate_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	stop();

	const double host = reporter.per_second["BM_HostFrame"];
	const double direct = reporter.per_second["BM_DirectPcall"];
	if (host > 0 && direct > 0)
		printf(
		    "50 scripts, 150 calls a frame: host %.0f frames/s, lua_pcall %.0f frames/s, "
		    "ratio %.3f\n",
		    host, direct, direct / host);
	return 0;
}
