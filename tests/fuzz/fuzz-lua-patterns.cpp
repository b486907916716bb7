/* Lua patterns from the input, run through the pattern functions scripts
 * get and through the string library's in one state (the comparison of the
 * scripting tests, lua-pattern-compare.lua): results, captures,
 * replacement counts and errors must be the same. Subject, pattern and
 * replacement stay short, so that the library's own search cannot run long.
 *
 * Input: operation, a number (start or count; 0x80 gives none), subject
 * length, pattern length, then subject, pattern, and the replacement. */

#include "fuzz-common.hpp"

#include <lua-patterns.hpp>

#include <string>

namespace
{

constexpr size_t longest = 16;

lua_State *state_with_compare()
{
	lua_State *L = luaL_newstate();
	if (!L)
		abort();
	luaL_openlibs(L);
	if (luaL_loadfile(L, LUA_PATTERN_COMPARE) != 0)
		abort();
	lua_newtable(L);
	lua_set_pattern_functions(L, -1, nullptr);
	lua_call(L, 1, 1);
	return L;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	static lua_State *L = state_with_compare();
	const int op = data[0] % 7;
	const int number = static_cast<int8_t>(data[1]);
	const size_t slen = data[2] % (longest + 1), plen = data[3] % (longest + 1);
	data += 4;
	size -= 4;
	const std::string subject(reinterpret_cast<const char *>(data), std::min(slen, size));
	data += subject.size();
	size -= subject.size();
	const std::string pattern(reinterpret_cast<const char *>(data), std::min(plen, size));
	data += pattern.size();
	size -= pattern.size();
	const std::string replacement(reinterpret_cast<const char *>(data),
				      std::min(longest, size));

	static const struct {
		const char *name;
		const char *replacement; /* null: the input's */
		bool plain;
	} ops[] = {
	    {"find", nullptr, false},   {"find", nullptr, true},  {"match", nullptr, false},
	    {"gmatch", nullptr, false}, {"gsub", nullptr, false}, {"gsub", "function", false},
	    {"gsub", "table", false},
	};
	const auto &o = ops[op];
	const bool gsub = o.name[1] == 's';
	lua_pushvalue(L, -1);
	lua_pushstring(L, o.name);
	lua_pushlstring(L, subject.data(), subject.size());
	lua_pushlstring(L, pattern.data(), pattern.size());
	int args = 3;
	if (gsub) {
		if (o.replacement)
			lua_pushstring(L, o.replacement);
		else
			lua_pushlstring(L, replacement.data(), replacement.size());
		args++;
	}
	if (o.name[0] != 'g' || gsub) {
		if (number == -128)
			lua_pushnil(L);
		else
			lua_pushinteger(L, number);
		args++;
	}
	if (o.plain) {
		lua_pushboolean(L, 1);
		args++;
	}
	lua_call(L, args, 1);
	if (!lua_isnil(L, -1)) {
		fprintf(stderr, "pattern results differ: %s\n", lua_tostring(L, -1));
		abort();
	}
	lua_pop(L, 1);
	return 0;
}
