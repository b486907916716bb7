#pragma once

/* Lua's pattern functions (find, match, gmatch, gsub) as a script's state
 * gets them. They give the string library's results and errors, but count
 * their steps and every few thousand hand the running call to a watch,
 * which may end it with a Lua error: a search that backtracks for seconds
 * inside one C call can be stopped like a Lua loop. Depends on LuaJIT only. */

#include <luajit-2.1/lua.hpp>

/* Looks at the running call; raises a Lua error (luaL_error) to end it. */
typedef void (*lua_pattern_watch)(lua_State *script);

/* Sets find, match, gmatch and gsub into the table at `table` (the string
 * library's table, which is also the strings' metatable's __index). The
 * watch may be null. */
void lua_set_pattern_functions(lua_State *script, int table, lua_pattern_watch watch);
