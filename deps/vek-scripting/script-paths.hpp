#pragma once

/* Script file names, which the operator chooses: the language a path names,
 * its file and folder, and the start-up text that hands the folder to a Lua
 * state. Nothing here touches the host's state. */

#include "vek-scripting.h"

#include <util/dstr.h>

/* The language of the text after the path's last "." (".lua" or ".py",
 * with case); *dotted tells whether the path holds a "." at all. */
enum vek_script_lang script_lang_of_path(const char *path, bool *dotted);

/* file: the text after the last "/", or the whole path; folder: the path up
 * to and with that "/", empty without one. */
void script_path_parts(const char *path, struct dstr *file, struct dstr *folder);

/* Appends text as a Lua string literal: quoted, with quotes, backslashes
 * and control bytes escaped, so no path ends the literal. */
void lua_quote(struct dstr *out, const char *text);

/* The second start-up text of a script: script_path() gives the folder and
 * package.path searches it. */
void lua_folder_chunk(struct dstr *out, const char *folder);
