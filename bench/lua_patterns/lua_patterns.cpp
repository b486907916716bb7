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

/* A state with the work function on top, made with the host's pattern
 * functions or the string library's; null when the work does not load. */
lua_State *prepared(bool ours)
{
	lua_State *L = luaL_newstate();
	luaL_openlibs(L);
	luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
	lua_getglobal(L, "string");
	if (ours)
		lua_set_pattern_functions(L, -1, look_at_clock);
	const int lib = lua_gettop(L);
	if (luaL_loadstring(L, work) != 0) {
		lua_close(L);
		return nullptr;
	}
	for (const char *name : {"find", "match", "gmatch", "gsub"})
		lua_getfield(L, lib, name);
	lua_call(L, 4, 1);
	return L;
}

/* One run of the work on top of L; -1 when it fails. */
lua_Integer run_once(lua_State *L)
{
	lua_pushvalue(L, -1);
	const lua_Integer n = lua_pcall(L, 0, 1, 0) == 0 ? lua_tointeger(L, -1) : -1;
	lua_pop(L, 1);
	return n;
}

/* The string library's gsub of L. */
lua_CFunction library_gsub(lua_State *L)
{
	lua_getglobal(L, "string");
	lua_getfield(L, -1, "gsub");
	const lua_CFunction fn = lua_tocfunction(L, -1);
	lua_pop(L, 2);
	return fn;
}

void run(benchmark::State &state, bool ours)
{
	/* Before anything is timed: "ours" runs the host's functions, and
	 * they give what the library gives. */
	lua_State *library = prepared(false);
	lua_State *L = prepared(ours);
	if (!library || !L) {
		state.SkipWithError("the work does not load");
		if (library)
			lua_close(library);
		if (L)
			lua_close(L);
		return;
	}
	const bool host_functions = library_gsub(L) != library_gsub(library);
	const lua_Integer want = run_once(library);
	lua_close(library);
	if (host_functions != ours || want < 0 || run_once(L) != want) {
		state.SkipWithError(
		    "not the pattern functions claimed, or not the library's result");
		lua_close(L);
		return;
	}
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
