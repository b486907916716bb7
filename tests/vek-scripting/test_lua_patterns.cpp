/* The pattern functions scripts get in place of the string library's: the
 * same results and errors for a table of cases and a sweep of generated ones
 * (lua-pattern-cases.lua), run through both in one state
 * (lua-pattern-compare.lua); and a search that
 * would backtrack for minutes is handed to the watch, whose error ends it. */

#include "lua-patterns.hpp"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct LuaState {
	lua_State *L = luaL_newstate();
	LuaState() { luaL_openlibs(L); }
	~LuaState() { lua_close(L); }
};

int looks = 0;

void watch_stops_at_third_look(lua_State *L)
{
	if (++looks >= 3)
		luaL_error(L, "stopped by the watch");
}

} // namespace

TEST(LuaPatterns, SameResultsAsTheStringLibrary)
{
	LuaState state;
	lua_State *L = state.L;
	ASSERT_EQ(luaL_loadfile(L, LUA_PATTERN_DIR "/lua-pattern-compare.lua"), 0)
	    << lua_tostring(L, -1);
	lua_newtable(L);
	lua_set_pattern_functions(L, -1, nullptr);
	ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0) << lua_tostring(L, -1);
	ASSERT_EQ(luaL_loadfile(L, LUA_PATTERN_DIR "/lua-pattern-cases.lua"), 0)
	    << lua_tostring(L, -1);
	lua_insert(L, -2);
	ASSERT_EQ(lua_pcall(L, 1, 2, 0), 0) << lua_tostring(L, -1);
	EXPECT_GT(lua_tointeger(L, -2), 10000);
	const size_t differences = lua_objlen(L, -1);
	for (size_t i = 1; i <= differences && i <= 50; i++) {
		lua_rawgeti(L, -1, (int)i);
		ADD_FAILURE() << lua_tostring(L, -1);
		lua_pop(L, 1);
	}
	EXPECT_EQ(differences, 0u);
}

/* Each function, and the string methods once the string table holds them:
 * the watch is called while the search runs and its error ends the call. */
TEST(LuaPatterns, TheWatchEndsALongSearch)
{
	LuaState state;
	lua_State *L = state.L;
	lua_getglobal(L, "string");
	lua_set_pattern_functions(L, -1, watch_stops_at_third_look);
	lua_pop(L, 1);
	const char *calls[] = {
	    "return string.find(subject, '.-.-.-b')",
	    "return subject:match('.-.-.-b')",
	    "for a in subject:gmatch('.-.-.-b') do end",
	    "return string.gsub(subject, '.-.-.-b', '%0')",
	    "return subject:find('(.-)(.-)%2%1b')",
	};
	for (const char *call : calls) {
		SCOPED_TRACE(call);
		looks = 0;
		const std::string chunk =
		    "local subject = string.rep('a', 20000)\n" + std::string(call);
		ASSERT_EQ(luaL_loadstring(L, chunk.c_str()), 0);
		ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
		const std::string error = lua_tostring(L, -1);
		lua_pop(L, 1);
		EXPECT_NE(error.find("stopped by the watch"), std::string::npos) << error;
		EXPECT_EQ(looks, 3);
	}
}
