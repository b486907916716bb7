/* The pattern functions scripts get against the string library's, on what
 * a script's tick does with text: gsub with text, function and table
 * replacements, find and match with captures, a gmatch loop. The same Lua
 * code runs on both (the JIT off, as in a script); their ratio is the cost
 * of counting steps. */
#include "lua-patterns.hpp"
#include "rate-reporter.hpp"

#include <cstdio>
#include <ctime>

namespace
{

/* What the host's watch costs when the call is within its bound. */
void look_at_clock(lua_State *)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	benchmark::DoNotOptimize(now);
}

constexpr const char *work = R"lua(
local find, match, gmatch, gsub = ...
local line = "[12:04:55] scene 'Main' item 42: (x=10, y=-3) <b>bold</b> %s and more text"
local names = {scene = "SCENE", item = "ITEM"}
return function()
	local n = 0
	local s = gsub(line, "%s+", " ")
	s = gsub(s, "<(%w+)>(.-)</%1>", "%2")
	s = gsub(s, "%a+", names)
	s = gsub(s, "%d+", function(d) return d + 1 end)
	local a, b, h, m = find(line, "^%[(%d+):(%d+)")
	local x, y = match(line, "%(x=(%-?%d+), y=(%-?%d+)%)")
	for word in gmatch(line, "%a+") do n = n + #word end
	if find(line, "more", 1, true) then n = n + 1 end
	return n + #s
end
)lua";

void run(benchmark::State &state, bool ours)
{
	lua_State *L = luaL_newstate();
	luaL_openlibs(L);
	luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
	lua_getglobal(L, "string");
	if (ours)
		lua_set_pattern_functions(L, -1, look_at_clock);
	const int lib = lua_gettop(L);
	if (luaL_loadstring(L, work) != 0) {
		state.SkipWithError("the work does not load");
		lua_close(L);
		return;
	}
	for (const char *name : {"find", "match", "gmatch", "gsub"})
		lua_getfield(L, lib, name);
	lua_call(L, 4, 1);
	const int fn = lua_gettop(L);
	for (auto _ : state) {
		lua_pushvalue(L, fn);
		if (lua_pcall(L, 0, 1, 0) != 0) {
			state.SkipWithError(lua_tostring(L, -1));
			break;
		}
		benchmark::DoNotOptimize(lua_tointeger(L, -1));
		lua_pop(L, 1);
	}
	lua_close(L);
	state.SetItemsProcessed(state.iterations());
}

void BM_Library(benchmark::State &state)
{
	run(state, false);
}

void BM_Ours(benchmark::State &state)
{
	run(state, true);
}

} // namespace

BENCHMARK(BM_Library);
BENCHMARK(BM_Ours);

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	rate_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	const double lib = reporter.per_second["BM_Library"];
	const double ours = reporter.per_second["BM_Ours"];
	if (lib > 0 && ours > 0)
		printf("pattern work: library %.0f/s, ours %.0f/s, ours takes %.2fx the time\n",
		       lib, ours, lib / ours);
	return 0;
}
