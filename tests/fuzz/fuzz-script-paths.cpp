/* Script paths as the operator gives them: the language, file and folder read
 * from the path, and the start-up text that hands the folder to LuaJIT. Any
 * path must give back exactly its folder from script_path(). */

#include "fuzz-common.hpp"

#include <script-paths.hpp>

#include <luajit-2.1/lua.hpp>

#include <string>

namespace
{

std::string text_of(const struct dstr &str)
{
	return str.text ? std::string(str.text, str.length) : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* The exports take C texts: a path ends at its first zero byte. */
	const std::string path(std::string(reinterpret_cast<const char *>(data), size).c_str());

	struct dstr file = {}, folder = {};
	script_path_parts(path.c_str(), &file, &folder);
	const std::string f = text_of(file), d = text_of(folder);
	if (d + f != path || f.find('/') != std::string::npos || (!d.empty() && d.back() != '/'))
		abort();

	bool dotted = false;
	enum vek_script_lang lang = script_lang_of_path(path.c_str(), &dotted);
	const size_t dot = path.rfind('.');
	if (dotted != (dot != std::string::npos))
		abort();
	const std::string ext = dotted ? path.substr(dot) : std::string();
	if ((lang == VEK_SCRIPT_LANG_LUA) != (ext == ".lua") ||
	    (lang == VEK_SCRIPT_LANG_PYTHON) != (ext == ".py"))
		abort();

	struct dstr chunk = {};
	lua_folder_chunk(&chunk, d.c_str());
	/* One state for every run; the chunk appends to the search path, which
	 * starts from a known text each time. */
	static lua_State *script = [] {
		lua_State *L = luaL_newstate();
		if (!L)
			abort();
		luaL_openlibs(L);
		return L;
	}();
	lua_settop(script, 0);
	lua_getglobal(script, "package");
	lua_pushliteral(script, "./?.lua");
	lua_setfield(script, -2, "path");
	lua_pop(script, 1);
	if (luaL_loadstring(script, chunk.text) != 0 || lua_pcall(script, 0, 0, 0) != 0)
		abort();
	lua_getglobal(script, "script_path");
	lua_call(script, 0, 1);
	size_t len = 0;
	const char *got = lua_tolstring(script, -1, &len);
	if (!got || std::string(got, len) != d)
		abort();
	lua_getglobal(script, "package");
	lua_getfield(script, -1, "path");
	const char *search = lua_tolstring(script, -1, &len);
	const std::string tail = ";" + d + "/?.lua";
	if (!search || len < tail.size() ||
	    std::string(search + len - tail.size(), tail.size()) != tail)
		abort();

	dstr_free(&chunk);
	dstr_free(&file);
	dstr_free(&folder);
	return 0;
}
