#pragma once

/* Effect-language shaders to HLSL for the layer's compiler. The text passes
 * through as written apart from a prologue and a few whole-token renames;
 * what the back end needs beside the text (a vertex shader's input elements,
 * a pixel shader's sampler states) is read from the parse. Failures throw a
 * plain error text. Lives only during one shader creation. */

#include <d3d11-gl/layer-dxgi.h>
#include <graphics/shader-parser.h>

#include <string>
#include <vector>

struct gs_device;
struct shader_sampler_entry;

struct shader_input_element {
	std::string semantic;
	uint32_t index;
	DXGI_FORMAT format;
	uint32_t slot;
};

struct hlsl_translator {
	hlsl_translator();
	~hlsl_translator();
	hlsl_translator(const hlsl_translator &) = delete;
	hlsl_translator &operator=(const hlsl_translator &) = delete;

	/* Logs the parser's messages whether or not it parsed. */
	void translate(const char *shader, const char *file);
	std::string write_hlsl() const;
	std::vector<shader_input_element> collect_input_layout() const;
	/* Makes one sampler state on the device per sampler_state declaration;
	 * the entries own them. */
	std::vector<shader_sampler_entry> collect_samplers(gs_device *device) const;

	shader_parser parser;
};
