/*
 * Sorts script paths by language, splits them, and writes the Lua text that tells a script its
 * folder.
 */
#include "script-paths.hpp"

#include <cstdio>
#include <cstring>

enum vek_script_lang script_lang_of_path(const char *path, bool *dotted)
{
	const char *ext = strrchr(path, '.');
	*dotted = ext != nullptr;
	if (!ext)
		return VEK_SCRIPT_LANG_UNKNOWN;
	if (strcmp(ext, ".lua") == 0)
		return VEK_SCRIPT_LANG_LUA;
	if (strcmp(ext, ".py") == 0)
		return VEK_SCRIPT_LANG_PYTHON;
	return VEK_SCRIPT_LANG_UNKNOWN;
}

void script_path_parts(const char *path, struct dstr *file, struct dstr *folder)
{
	const char *slash = strrchr(path, '/');
	if (slash) {
		dstr_copy(file, slash + 1);
		// The added one keeps the slash: "/a/b.lua" gives "/a/" and "b.lua".
		dstr_ncopy(folder, path, (size_t)(slash - path) + 1);
	} else {
		dstr_copy(file, path);
		dstr_free(folder);
	}
}

void lua_quote(struct dstr *out, const char *text)
{
	dstr_cat(out, "\"");
	for (const char *p = text; *p; p++) {
		char esc[8];
		// Unsigned, so bytes from 0x80 up, as in UTF-8 names, are not taken for negative control
		// codes and pass through unchanged.
		unsigned char c = (unsigned char)*p;
		if (c == '"' || c == '\\') {
			esc[0] = '\\';
			esc[1] = (char)c;
			esc[2] = 0;
		} else if (c < 0x20 || c == 0x7f) {
			/* three digits: a digit that follows cannot join the escape */
			snprintf(esc, sizeof(esc), "\\%03u", c);
		} else {
			esc[0] = (char)c;
			esc[1] = 0;
		}
		dstr_cat(out, esc);
	}
	dstr_cat(out, "\"");
}

void lua_folder_chunk(struct dstr *out, const char *folder)
{
	// Replaces what out held, whereas lua_quote appends, so this copy must come first.
	dstr_copy(out, "function script_path()\n\treturn ");
	lua_quote(out, folder);
	dstr_cat(out,
		 "\nend\npackage.path = package.path .. \";\" .. script_path() .. \"/?.lua\"\n");
}
