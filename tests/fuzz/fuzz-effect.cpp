/* The effect file parser, through the shader text of every pass, which a
 * graphics stand-in below translates to GLSL as the OpenGL back end does
 * (text only, no GL context). */

#include "fuzz-common.hpp"

#include "gl-shaderparser.h"

#include <graphics/effect-parser.h>
#include <graphics/effect.h>
#include <graphics/graphics-internal.h>

#include <cstring>

namespace
{

/* A shader is its translation; its parameters are the parsed ones. */
struct stand_in_shader {
	// The stage is fixed here, before any text is translated.
	explicit stand_in_shader(gs_shader_type type) : glsp(type) {}
	glsl_translator glsp;
};

stand_in_shader *stand_in(gs_shader_t *shader)
{
	return reinterpret_cast<stand_in_shader *>(shader);
}

// Gives the caller ownership of the new shader, to be ended by gs_shader_destroy. Text that does
// not translate frees it at once and yields null.
gs_shader_t *create_shader(gs_shader_type type, const char *text, const char *file)
{
	auto *shader = new stand_in_shader(type);
	if (!glsl_translate(&shader->glsp, text, file)) {
		delete shader;
		return nullptr;
	}
	return reinterpret_cast<gs_shader_t *>(shader);
}

} // namespace

// Null for each caller: there is no graphics context in this process.
graphics_t *gs_context_valid(const char *)
{
	return nullptr;
}
const char *gs_preprocessor_name(void)
{
	return "_OPENGL";
}
gs_shader_t *gs_vertexshader_create(const char *shader, const char *file, char **)
{
	return create_shader(GS_SHADER_VERTEX, shader, file);
}
gs_shader_t *gs_pixelshader_create(const char *shader, const char *file, char **)
{
	return create_shader(GS_SHADER_PIXEL, shader, file);
}
void gs_shader_destroy(gs_shader_t *shader)
{
	delete stand_in(shader);
}
// Searches the parsed parameters in order and returns the first with that name, or null. The
// result points into the shader's own array, so it must not be used after the shader is destroyed.
gs_shader_param_t *gs_shader_get_param_by_name(gs_shader_t *shader, const char *name)
{
	auto &params = stand_in(shader)->glsp.parser.params;
	for (size_t i = 0; i < params.num; i++)
		if (strcmp(params.array[i].name, name) == 0)
			return reinterpret_cast<gs_shader_param_t *>(&params.array[i]);
	return nullptr;
}
// Leaves the caller's struct untouched, as the setters and loaders below ignore their arguments:
// nothing is drawn here.
void gs_shader_get_param_info(const gs_shader_param_t *, struct gs_shader_param_info *) {}
void gs_shader_set_next_sampler(gs_shader_param_t *, gs_samplerstate_t *) {}
void gs_shader_set_texture(gs_shader_param_t *, gs_texture_t *) {}
void gs_shader_set_val(gs_shader_param_t *, const void *, size_t) {}
void gs_load_vertexshader(gs_shader_t *) {}
void gs_load_pixelshader(gs_shader_t *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text = fuzz::text(data, size);
	auto *effect = new gs_effect;
	{
		// The block ends the parser's life before the effect it filled is released.
		effect_parser parser;
		(void)effect_parse_text(&parser, effect, text.c_str(), "fuzz.effect");
		// Built whether or not parsing succeeded, so that formatting the messages is exercised
		// too; the string is the caller's to free.
		char *messages = error_data_buildstring(&parser.cfp.error_list);
		bfree(messages);
	}
	effect_release(effect);
	return 0;
}
