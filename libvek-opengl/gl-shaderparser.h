#pragma once

/* Turns one effect-language shader into GLSL 330 text, recording the stage
 * inputs and outputs it declared so that vertex attributes can be bound and
 * the vertex outputs meet the pixel inputs by name. */

#include "gl-subsystem.h"

#include <graphics/shader-parser.h>

#include <string>
#include <vector>

struct glsl_attrib {
	std::string name;
	const char *mapping; /* borrowed from the parsed variable */
	bool input;
};

struct glsl_translator {
	explicit glsl_translator(gs_shader_type type);
	~glsl_translator();
	glsl_translator(const glsl_translator &) = delete;
	glsl_translator &operator=(const glsl_translator &) = delete;

	gs_shader_type type;
	const char *input_prefix;
	const char *output_prefix;
	shader_parser parser;

	std::string glsl;
	std::vector<glsl_attrib> attribs;
	int sincos_counter = 1;
};

/* True with glsl and attribs filled. Texture parameters sampled through a
 * sampler state get that state's index in their sampler_slot. */
bool glsl_translate(glsl_translator *glsp, const char *shader, const char *file);
