#pragma once

/* Effect file parser and the generation of each pass's shader texts from the
 * parsed records. Internal to the core (C++); runs inside gs_effect_create on
 * the thread that holds the graphics context. */

#include "effect.h"
#include "shader-parser.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/* A top-level parameter or an annotation. */
struct effect_parser_param {
	std::string type;
	std::string name;
	std::vector<uint8_t> default_val; /* in the upload encoding; moved out when compiled */
	gs_effect_param_t *param = nullptr;
	bool is_const = false;
	bool is_property = false;
	bool is_uniform = false;
	bool is_texture = false;
	bool written = false;
	uint32_t array_count = 0;
	std::vector<effect_parser_param> annotations;
};

/* A structure member or a function parameter. */
struct effect_parser_var {
	std::string type;
	std::string name;
	std::string mapping; /* empty: none */
	enum shader_var_type var_type = SHADER_VAR_NONE;
};

struct effect_parser_struct {
	std::string name;
	std::vector<effect_parser_var> vars;
	bool written = false;
};

struct effect_parser_sampler {
	std::string name;
	std::vector<std::string> states;
	std::vector<std::string> values;
	bool written = false;
};

struct effect_parser_func {
	std::string name;
	std::string ret_type;
	std::string mapping;
	std::string contents; /* the body from '{' through '}' as written */
	std::vector<effect_parser_var> param_vars;

	/* Names of what the function uses, in the order found; may repeat. */
	std::vector<std::string> func_deps;
	std::vector<std::string> struct_deps;
	std::vector<std::string> param_deps;
	std::vector<std::string> sampler_deps;

	bool written = false;
};

/* A program is the entry expression's tokens through its ';', then one
 * CF_TOKEN_NONE; a later command for the same shader lands after it. */
struct effect_parser_pass {
	std::optional<std::string> name;
	std::vector<cf_token> vertex_program;
	std::vector<cf_token> fragment_program;
};

struct effect_parser_technique {
	std::string name;
	std::vector<effect_parser_pass> passes;
};

struct effect_parser {
	gs_effect_t *effect = nullptr;

	std::vector<effect_parser_param> params;
	std::vector<effect_parser_struct> structs;
	std::vector<effect_parser_func> funcs;
	std::vector<effect_parser_sampler> samplers;
	std::vector<effect_parser_technique> techniques;

	cf_parser cfp;

	effect_parser();
	~effect_parser();
	effect_parser(const effect_parser &) = delete;
	effect_parser &operator=(const effect_parser &) = delete;

	effect_parser_param *find_param(const std::string &name);
	effect_parser_struct *find_struct(const std::string &name);
	effect_parser_func *find_func(const std::string &name);
	effect_parser_sampler *find_sampler(const std::string &name);
};

/* True when the text parsed without errors and every technique was built
 * into effect; the messages are in ep->cfp.error_list. */
bool effect_parse_text(struct effect_parser *ep, gs_effect_t *effect, const char *text,
		       const char *file);
void effect_parser_free(struct effect_parser *ep);

enum gs_shader_param_type effect_param_type_from_name(const char *type);

/* ------------------------------------------------------------------------- */
/* Shader text generation */

enum class effect_shader_stage { vertex, pixel };

bool effect_compile(struct effect_parser *ep);

/* The self-contained shader text of one program, and the names of the
 * uniform parameters it declares in declaration order. */
void effect_build_shader_text(struct effect_parser *ep, const std::vector<cf_token> &program,
			      std::string &text, std::vector<std::string> &used_params);

bool effect_compile_pass_shader(struct effect_parser *ep, gs_technique_t *tech,
				gs_effect_pass_t *pass, const effect_parser_pass *pass_in,
				size_t pass_idx, effect_shader_stage stage);
