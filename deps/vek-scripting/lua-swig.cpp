/* Typed values: the binding's SWIG type table, looked up by type text. */

#include "lua-host.hpp"

// Turns Lua values into typed pointers and back by looking the SWIG type up by its text on each
// call. The table name must be defined before swigluarun.h, which uses it to find the types the
// binding module shares.
#define SWIG_TYPE_TABLE veklua
#include "swigluarun.h"

bool ls_get_ptr(lua_State *script, const char *type, int idx, void **out, const char *func,
		int line, const char *ns)
{
	const char *sep = *ns ? "::" : "";
	// SWIG_TypeQuery walks the module's type list, so it is asked only once a module is loaded in
	// this state.
	swig_type_info *info = SWIG_Lua_GetModule(script) ? SWIG_TypeQuery(script, type) : nullptr;
	if (!info) {
		blog(LOG_WARNING, "[Lua] %s:%d: SWIG could not find type: %s%s%s", func, line, ns,
		     sep, type);
		return false;
	}
	if (!SWIG_IsOK(SWIG_ConvertPtr(script, idx, out, info, 0))) {
		blog(LOG_WARNING,
		     "[Lua] %s:%d: SWIG failed to convert lua object to vek object: %s%s%s", func,
		     line, ns, sep, type);
		return false;
	}
	return true;
}

bool ls_push_ptr(lua_State *script, const char *type, void *ptr, const char *func, int line)
{
	swig_type_info *info = SWIG_Lua_GetModule(script) ? SWIG_TypeQuery(script, type) : nullptr;
	if (!info) {
		blog(LOG_WARNING, "[Lua] %s:%d: SWIG could not find type: %s", func, line, type);
		return false;
	}
	// Null becomes nil and still counts as success.
	if (ptr)
		SWIG_NewPointerObj(script, ptr, info, 0);
	else
		lua_pushnil(script);
	return true;
}
