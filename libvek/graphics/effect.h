#pragma once

/* Runtime records of compiled effects. Internal to the core (C++); the public
 * calls are declared in graphics.h. */

#include "graphics.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum effect_section {
	EFFECT_PARAM = 0,
	EFFECT_TECHNIQUE = 1,
	EFFECT_PASS = 3,
	EFFECT_ANNOTATION = 4,
};

/* A parameter or an annotation. */
struct gs_effect_param {
	std::string name;
	enum effect_section section = EFFECT_PARAM;
	enum gs_shader_param_type type = GS_SHADER_PARAM_UNKNOWN;

	bool changed = false;
	std::vector<uint8_t> cur_val; /* empty: the default applies */
	std::vector<uint8_t> default_val;

	gs_effect_t *effect = nullptr;
	gs_samplerstate_t *next_sampler = nullptr;
	std::vector<gs_effect_param> annotations;
};

/* Which effect parameter feeds which parameter of a pass's shader. */
struct effect_pass_binding {
	gs_effect_param_t *eparam = nullptr;
	gs_shader_param_t *sparam = nullptr;
};

struct gs_effect_pass {
	std::optional<std::string> name;
	enum effect_section section = EFFECT_PASS;

	gs_shader_t *vertshader = nullptr;
	gs_shader_t *pixelshader = nullptr;
	std::vector<effect_pass_binding> vertshader_params;
	std::vector<effect_pass_binding> pixelshader_params;
};

struct gs_effect_technique {
	std::string name;
	enum effect_section section = EFFECT_TECHNIQUE;
	gs_effect_t *effect = nullptr;
	std::vector<gs_effect_pass> passes;
};

/* The arrays are sized once while the effect is built, so the records they
 * hold keep their addresses for the effect's lifetime. */
struct gs_effect {
	bool cached = false;
	std::optional<std::string> effect_path;

	std::vector<gs_effect_param> params;
	std::vector<gs_effect_technique> techniques;
	gs_technique_t *cur_technique = nullptr;
	gs_effect_pass_t *cur_pass = nullptr;

	gs_effect_param_t *view_proj = nullptr;
	gs_effect_param_t *world = nullptr;

	graphics_t *graphics = nullptr;
	gs_effect_t *next = nullptr; /* the context's effect_list */

	size_t loop_pass = 0;
	bool looping = false;
};

/* Frees an effect whether or not it is cached; the graphics context calls it
 * for its cached effects. */
void effect_release(gs_effect_t *effect);

/* Uploads the bound parameters of the current pass: all of them, or only
 * those changed since the last upload. */
void effect_upload_params(gs_effect_t *effect, bool changed_only);
