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
struct gs_sampler_state;
struct shader_sampler_entry;

/* One uniform of a shader, in declaration order. */
struct gs_shader_param {
	std::string name;
	gs_shader_param_type type = GS_SHADER_PARAM_UNKNOWN;
	/* Texture parameters: how many were declared before this one. */
	uint32_t textureID = 0;
	/* Bound with the texture at the next upload that binds one. */
	gs_sampler_state *nextSampler = nullptr;
	int arrayCount = 0;
	/* Byte offset in the constant data; packed types only. */
	size_t pos = 0;
	/* Empty: not set. */
	std::vector<uint8_t> curValue;
	std::vector<uint8_t> defaultValue;
	bool changed = false;
};

/* Stores a value: equal bytes leave it and its changed flag alone. */
void gs_shader_param_store(gs_shader_param &param, const void *data, size_t size);

/* Gives each packed parameter its position as HLSL packs the global
 * constants (a value never straddles a 16-byte register; an array starts
 * one and gives each element its own) and returns the constant size, not
 * rounded. Textures, strings and unknown types take no space. */
uint32_t layout_constant_positions(std::vector<gs_shader_param> &params);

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
	/* The uniforms other than plain samplers, defaults copied, unset. */
	std::vector<gs_shader_param> collect_params() const;
	/* Makes one sampler state on the device per sampler_state declaration;
	 * the entries own them. */
	std::vector<shader_sampler_entry> collect_samplers(gs_device *device) const;

	shader_parser parser;

      private:
	bool global_arrays_counted() const;
};
