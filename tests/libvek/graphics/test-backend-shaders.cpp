/*
 * Keeps a table from each registered shader handle to the uniform parameters parsed out of its
 * text, so that recorded calls can name a parameter and print the value set on it.
 * shader_double_add parses a text and stores its entry, shader_double_param hands out pointers
 * into that entry, and the describing functions follow such a pointer only after finding it in the
 * table. One mutex guards the table and the strict flag, and parsing runs outside it. Parameter
 * handles end with their entry, when shader_double_remove or shader_double_reset drops it.
 */
#include "test-backend-shaders.h"

#include <graphics/shader-parser.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct gs_shader_param {
	std::string name;
	gs_shader_param_type type;
	int array_count;
	bool vertex;
};

namespace
{

struct shader_record {
	std::string name;
	// Held by unique_ptr because a parameter's address is its handle: it has to survive growth of
	// the vector and the move of the record into the map.
	std::vector<std::unique_ptr<gs_shader_param>> params;
};

std::mutex mutex;
bool strict = false;
std::map<const gs_shader_t *, shader_record> shaders;

// The caller holds mutex. Only addresses are compared and param is not dereferenced, so a null or
// foreign pointer is simply unknown.
bool known_param(const gs_shader_param_t *param)
{
	for (const auto &[shader, record] : shaders)
		for (const auto &p : record.params)
			if (p.get() == param)
				return true;
	return false;
}

/* Bytes per element as an OpenGL back end checks them. */
size_t element_size(gs_shader_param_type type)
{
	switch (type) {
	case GS_SHADER_PARAM_BOOL:
	case GS_SHADER_PARAM_INT:
	case GS_SHADER_PARAM_FLOAT:
		return 4;
	case GS_SHADER_PARAM_VEC2:
	case GS_SHADER_PARAM_INT2:
		return 8;
	case GS_SHADER_PARAM_VEC3:
	case GS_SHADER_PARAM_INT3:
		return 12;
	case GS_SHADER_PARAM_VEC4:
	case GS_SHADER_PARAM_INT4:
	case GS_SHADER_PARAM_TEXTURE:
		return 16;
	case GS_SHADER_PARAM_MATRIX4X4:
		return 64;
	default:
		return 0;
	}
}

bool is_int_type(gs_shader_param_type type)
{
	return type == GS_SHADER_PARAM_BOOL || type == GS_SHADER_PARAM_INT ||
	       type == GS_SHADER_PARAM_INT2 || type == GS_SHADER_PARAM_INT3 ||
	       type == GS_SHADER_PARAM_INT4;
}

std::string pointer_text(const void *ptr)
{
	if (!ptr)
		return "null";
	char buf[32];
	snprintf(buf, sizeof(buf), "%p", ptr);
	return buf;
}

std::string value_text(const gs_shader_param &param, const void *val, size_t size)
{
	std::string out;
	if (param.type == GS_SHADER_PARAM_TEXTURE && size == sizeof(texture_param_value)) {
		texture_param_value tv;
		memcpy(&tv, val, sizeof(tv));
		out.append("tex=")
		    .append(pointer_text(tv.tex))
		    .append(tv.srgb ? " srgb=1" : " srgb=0");
	} else {
		const bool ints = is_int_type(param.type);
		// Bytes left over after the last whole four are not printed. A float set with size 6 gives
		// one number and then " size=6!" from the check below.
		for (size_t i = 0; i + 4 <= size; i += 4) {
			char buf[32];
			if (ints) {
				int32_t v;
				memcpy(&v, static_cast<const uint8_t *>(val) + i, 4);
				snprintf(buf, sizeof(buf), "%d", v);
			} else {
				float v;
				memcpy(&v, static_cast<const uint8_t *>(val) + i, 4);
				snprintf(buf, sizeof(buf), "%g", v);
			}
			out.append(i ? "," : "").append(buf);
		}
	}

	// An array_count of 0 stands for a single element, so a plain vec4 expects 16 bytes and an
	// array of two expects 32.
	size_t expected = element_size(param.type) * (param.array_count ? param.array_count : 1);
	if (size != expected)
		out.append(" size=").append(std::to_string(size)).append("!");
	return out;
}

} // namespace

void shader_double_set_strict(bool value)
{
	std::lock_guard lock(mutex);
	strict = value;
}

bool shader_double_refuses(const char *text)
{
	{
		std::lock_guard lock(mutex);
		if (!strict)
			return false;
	}

	shader_parser parser;
	shader_parser_init(&parser);
	bool ok = shader_parse(&parser, text, "shader");
	bool has_main = false;
	for (size_t i = 0; i < parser.funcs.num; i++)
		has_main = has_main || strcmp(parser.funcs.array[i].name, "main") == 0;
	shader_parser_free(&parser);
	return !ok || !has_main;
}

void shader_double_add(const gs_shader_t *shader, bool vertex, const char *text, const char *file)
{
	shader_record record;
	record.name = file ? file : "(null)";

	shader_parser parser;
	shader_parser_init(&parser);
	// A text that does not parse still gets an entry with its name, but without parameters.
	if (shader_parse(&parser, text, file)) {
		for (size_t i = 0; i < parser.params.num; i++) {
			const shader_parser_var &var = parser.params.array[i];
			if (var.var_type != SHADER_VAR_UNIFORM)
				continue;
			record.params.push_back(std::make_unique<gs_shader_param>(gs_shader_param{
			    var.name, get_shader_param_type(var.type), var.array_count, vertex}));
		}
	}
	shader_parser_free(&parser);

	std::lock_guard lock(mutex);
	shaders[shader] = std::move(record);
}

void shader_double_remove(const gs_shader_t *shader)
{
	std::lock_guard lock(mutex);
	shaders.erase(shader);
}

void shader_double_reset()
{
	std::lock_guard lock(mutex);
	shaders.clear();
	strict = false;
}

std::string shader_double_label(const gs_shader_t *shader)
{
	std::lock_guard lock(mutex);
	auto it = shaders.find(shader);
	return it == shaders.end() ? std::string() : std::string(" ").append(it->second.name);
}

gs_shader_param_t *shader_double_param(const gs_shader_t *shader, const char *name)
{
	std::lock_guard lock(mutex);
	auto it = shaders.find(shader);
	if (it == shaders.end() || !name)
		return nullptr;
	for (const auto &param : it->second.params)
		if (param->name == name)
			return param.get();
	return nullptr;
}

bool shader_double_param_info(const gs_shader_param_t *param, struct gs_shader_param_info *info)
{
	std::lock_guard lock(mutex);
	if (!known_param(param))
		return false;
	// The name points into the table's own string and is good only until the shader is removed.
	info->name = param->name.c_str();
	info->type = param->type;
	return true;
}

std::string shader_double_describe(const char *func, const gs_shader_param_t *param,
				   const std::string &what)
{
	std::lock_guard lock(mutex);
	if (!known_param(param))
		return func;
	std::string out(func);
	out.append(param->vertex ? " vs." : " ps.").append(param->name);
	if (!what.empty())
		out.append("=").append(what);
	return out;
}

std::string shader_double_describe_val(const char *func, const gs_shader_param_t *param,
				       const void *val, size_t size)
{
	// The lock has to end before shader_double_describe takes it again, since a std::mutex cannot
	// be locked twice by one thread.
	std::string what;
	{
		std::lock_guard lock(mutex);
		if (known_param(param))
			what = value_text(*param, val, size);
	}
	return shader_double_describe(func, param, what);
}

std::string shader_double_pointer(const void *ptr)
{
	return pointer_text(ptr);
}
