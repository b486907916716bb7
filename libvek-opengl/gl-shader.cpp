/* Shader objects: effect text translated to GLSL and compiled, with the
 * parameters, vertex attributes and sampler states read from the text. */

#include "gl-shaderparser.h"

#include <algorithm>
#include <cstring>

// Creating a vertex or pixel shader translates the effect text with a temporary glsl_translator,
// compiles the result, and then copies parameters, vertex inputs and samplers out of the parser
// before that translator goes away. Both public creators go through gl_shader_create, which hands
// a half-built shader to gs_shader_destroy on failure, so destruction has to cope with whatever
// stage was reached. Destruction first removes the programs on the device's list that use the
// shader, then clears the device's current pointers to it.
static std::string shader_info_log(GLuint obj, GLint length)
{
	std::string log((size_t)length, '\0');
	GLsizei written = 0;
	glGetShaderInfoLog(obj, length, &written, log.data());
	gl_success("glGetShaderInfoLog");
	log.resize((size_t)std::max(written, 0));
	return log;
}

// Texture parameters take consecutive units from the caller's counter in declaration order; other
// types leave it alone. With texture, float4, texture, the two textures get 0 and 1. sampler_id
// carries the slot set during translation, so this has to run after glsl_translate.
static void gl_shader_add_param(gs_shader_t *shader, const shader_parser_var &var,
				GLint *texture_units)
{
	gs_shader_param param{};
	param.type = get_shader_param_type(var.type);
	param.name = var.name;
	param.shader = shader;
	param.sampler_id = var.sampler_slot;
	param.array_count = var.array_count > 0 ? (size_t)var.array_count : 0;
	if (param.type == GS_SHADER_PARAM_TEXTURE)
		param.texture_id = (*texture_units)++;
	param.def_value.assign(var.default_val.array, var.default_val.array + var.default_val.num);
	param.cur_value = param.def_value;
	shader->params.push_back(std::move(param));
}

static gl_shader_attrib make_attrib(const glsl_attrib &in)
{
	// A missing, POSITION or unrecognised mapping keeps this default.
	gl_shader_attrib attrib{in.name, ATTRIB_POSITION, 0};
	const char *mapping = in.mapping ? in.mapping : "";

	if (strcmp(mapping, "NORMAL") == 0) {
		attrib.type = ATTRIB_NORMAL;
	} else if (strcmp(mapping, "TANGENT") == 0) {
		attrib.type = ATTRIB_TANGENT;
	} else if (strcmp(mapping, "COLOR") == 0) {
		attrib.type = ATTRIB_COLOR;
	} else if (strncmp(mapping, "TEXCOORD", 8) == 0) {
		attrib.type = ATTRIB_TEXCOORD;
		/* Only one digit: TEXCOORD0 to TEXCOORD9. */
		attrib.index = mapping[8] >= '0' && mapping[8] <= '9' ? mapping[8] - '0' : 0;
	} else if (strcmp(mapping, "TARGET") == 0) {
		attrib.type = ATTRIB_TARGET;
	}
	return attrib;
}

static bool gl_shader_build(gs_shader_t *shader, glsl_translator &glsp, const char *file,
			    char **error_string)
{
	shader->obj = glCreateShader(shader->type == GS_SHADER_VERTEX ? GL_VERTEX_SHADER
								      : GL_FRAGMENT_SHADER);
	if (!gl_success("glCreateShader") || !shader->obj)
		return false;

	const GLchar *text = glsp.glsl.c_str();
	glShaderSource(shader->obj, 1, &text, nullptr);
	if (!gl_success("glShaderSource"))
		return false;
	glCompileShader(shader->obj);
	if (!gl_success("glCompileShader"))
		return false;

	GLint compiled = GL_FALSE;
	GLint length = 0;
	glGetShaderiv(shader->obj, GL_COMPILE_STATUS, &compiled);
	if (!gl_success("glGetShaderiv"))
		return false;

	// A failed compile does not return here: the log still has to be gathered below and handed to
	// the caller.
	if (!compiled) {
		glGetShaderiv(shader->obj, GL_INFO_LOG_LENGTH, &length);
		gl_success("glGetShaderiv");
		std::string log = length > 0 ? shader_info_log(shader->obj, length) : "";
		blog(LOG_ERROR, "Error compiling shader:\n%s\n", log.c_str());
	}

	// Reset first, so a failed query leaves zero and skips the log.
	length = 0;
	glGetShaderiv(shader->obj, GL_INFO_LOG_LENGTH, &length);
	gl_success("glGetShaderiv");
	if (length > 0) {
		std::string log = shader_info_log(shader->obj, length);
		blog(LOG_DEBUG, "Compiler warnings/errors for %s:\n%s", file ? file : "",
		     log.c_str());
		// The copy is also made when compilation succeeded but left a log, so a non-null string
		// does not by itself mean failure. It comes from bmalloc and is not freed here.
		if (error_string) {
			auto *copy = static_cast<char *>(bmalloc(log.size() + 1));
			memcpy(copy, log.data(), log.size());
			copy[log.size()] = 0;
			*error_string = copy;
		}
	}

	if (!compiled)
		return false;

	const shader_parser &parser = glsp.parser;
	GLint texture_units = 0;
	shader->params.reserve(parser.params.num);
	for (size_t i = 0; i < parser.params.num; i++)
		gl_shader_add_param(shader, parser.params.array[i], &texture_units);

	// Pointers into params are taken once the list is complete, since a later push_back could move
	// the elements and leave them dangling.
	for (gs_shader_param &param : shader->params) {
		if (!shader->viewproj && param.name == "ViewProj")
			shader->viewproj = &param;
		if (!shader->world && param.name == "World")
			shader->world = &param;
	}

	// Names here are already the generated ones, such as _input_attrib0, because translation
	// renames the attributes before it returns.
	if (shader->type == GS_SHADER_VERTEX) {
		for (const glsl_attrib &attrib : glsp.attribs) {
			if (attrib.input)
				shader->attribs.push_back(make_attrib(attrib));
		}
	}

	// Parser order must be kept: a sampler slot recorded during translation is an index in this
	// order.
	for (size_t i = 0; i < parser.samplers.num; i++) {
		struct gs_sampler_info info;
		shader_sampler_convert(parser.samplers.array + i, &info);
		shader->samplers.push_back(device_samplerstate_create(shader->device, &info));
	}

	return true;
}

static gs_shader_t *gl_shader_create(gs_device_t *device, gs_shader_type type, const char *text,
				     const char *file, char **error_string)
{
	auto *shader = new gs_shader{};
	// Set before anything can fail, as gs_shader_destroy reads the device to walk its programs.
	shader->device = device;
	shader->type = type;

	glsl_translator glsp(type);
	if (!glsl_translate(&glsp, text, file) ||
	    !gl_shader_build(shader, glsp, file, error_string)) {
		gs_shader_destroy(shader);
		return nullptr;
	}
	return shader;
}

gs_shader_t *device_vertexshader_create(gs_device_t *device, const char *shader, const char *file,
					char **error_string)
{
	gs_shader_t *obj = gl_shader_create(device, GS_SHADER_VERTEX, shader, file, error_string);
	if (!obj)
		blog(LOG_ERROR, "device_vertexshader_create (GL) failed");
	return obj;
}

gs_shader_t *device_pixelshader_create(gs_device_t *device, const char *shader, const char *file,
				       char **error_string)
{
	gs_shader_t *obj = gl_shader_create(device, GS_SHADER_PIXEL, shader, file, error_string);
	if (!obj)
		blog(LOG_ERROR, "device_pixelshader_create (GL) failed");
	return obj;
}

static void remove_programs(gs_shader_t *shader)
{
	gs_device_t *device = shader->device;
	gl_program *program = device->first_program;
	while (program) {
		// The next link is read before the program that holds it can be destroyed.
		gl_program *next = program->next;
		gs_shader_t *user = shader->type == GS_SHADER_VERTEX ? program->vertex_shader
								     : program->pixel_shader;
		if (user == shader)
			gl_program_destroy(program);
		program = next;
	}
}

void gs_shader_destroy(gs_shader_t *shader)
{
	if (!shader)
		return;

	gs_device_t *device = shader->device;
	remove_programs(shader);

	/* The next draw must not reach a freed shader. */
	if (device->cur_vertex_shader == shader)
		device->cur_vertex_shader = nullptr;
	if (device->cur_pixel_shader == shader)
		device->cur_pixel_shader = nullptr;

	for (gs_samplerstate_t *sampler : shader->samplers)
		gs_samplerstate_destroy(sampler);

	// Zero when translation failed before a GL object was created.
	if (shader->obj) {
		glDeleteShader(shader->obj);
		gl_success("glDeleteShader");
	}
	delete shader;
}
