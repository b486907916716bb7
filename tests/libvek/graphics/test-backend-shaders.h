#pragma once

/* Shaders of the recording test back end, kept the way a real back end keeps
 * them: the text is read with the core's shader parser, its uniform
 * parameters are reachable by name, and the values set on them appear in the
 * record of calls ("gs_shader_set_val ps.color=1,0,0,1"). Parameter handles
 * that were not handed out here are only named in the record. */

#include <graphics/graphics.h>

#include <string>

/* Strict: texts that do not parse or have no main are refused, as a
 * compiler would. Otherwise any text gives a shader. */
void shader_double_set_strict(bool strict);
bool shader_double_refuses(const char *text);

void shader_double_add(const gs_shader_t *shader, bool vertex, const char *text, const char *file);
void shader_double_remove(const gs_shader_t *shader);
void shader_double_reset();

/* " name" of a shader handed out here, else nothing. */
std::string shader_double_label(const gs_shader_t *shader);

gs_shader_param_t *shader_double_param(const gs_shader_t *shader, const char *name);
bool shader_double_param_info(const gs_shader_param_t *param, struct gs_shader_param_info *info);

/* func, then " vs.name=value" or " ps.name=value" for a known parameter. */
std::string shader_double_describe_val(const char *func, const gs_shader_param_t *param,
				       const void *val, size_t size);
std::string shader_double_describe(const char *func, const gs_shader_param_t *param,
				   const std::string &what);
/* "null" or the address. */
std::string shader_double_pointer(const void *ptr);
