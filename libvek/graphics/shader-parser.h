#pragma once

/* Reader for shader texts in the effect language (without techniques). The
 * graphics back ends parse every shader they are given with it and translate
 * the records into their own shading language. */

#include "../util/cf-parser.h"
#include "graphics.h"

#ifdef __cplusplus
extern "C" {
#endif

enum shader_var_type {
	SHADER_VAR_NONE = 0, /* in */
	SHADER_VAR_INOUT = 1,
	SHADER_VAR_OUT = 2,
	SHADER_VAR_UNIFORM = 3,
	SHADER_VAR_CONST = 4,
};

/* A global parameter, a structure member or a function parameter. */
struct shader_parser_var {
	char *type;
	char *name;
	char *mapping; /* semantic after ':', or null */
	enum shader_var_type var_type;
	int array_count;             /* 0 when not an array */
	int sampler_slot;            /* -1 for globals, 0 otherwise; the back ends' to use */
	DARRAY(uint8_t) default_val; /* 4-byte ints or floats in written order */
};

struct shader_parser_struct {
	char *name;
	DARRAY(struct shader_parser_var) vars;
};

struct shader_parser_sampler {
	char *name;
	DARRAY(char *) states;
	DARRAY(char *) values; /* values.array[i] belongs to states.array[i] */
};

/* The body is the token range [start, end): start is its '{', end the first
 * token after the closing '}' that is not blank. */
struct shader_parser_func {
	char *name;
	char *return_type;
	char *mapping;
	DARRAY(struct shader_parser_var) params;
	struct cf_token *start;
	struct cf_token *end;
};

struct shader_parser {
	struct cf_parser cfp;
	DARRAY(struct shader_parser_var) params;
	DARRAY(struct shader_parser_struct) structs;
	DARRAY(struct shader_parser_sampler) samplers;
	DARRAY(struct shader_parser_func) funcs;
};

EXPORT void shader_parser_init(struct shader_parser *parser);
EXPORT void shader_parser_free(struct shader_parser *parser);

/* False when the text could not be read or an error (not a warning) was
 * collected in parser->cfp.error_list. The records stay valid until
 * shader_parser_free. */
EXPORT bool shader_parse(struct shader_parser *parser, const char *shader, const char *file);

EXPORT enum gs_shader_param_type get_shader_param_type(const char *type);
EXPORT enum gs_sample_filter get_sample_filter(const char *filter);
EXPORT enum gs_address_mode get_address_mode(const char *address_mode);
EXPORT void shader_sampler_convert(const struct shader_parser_sampler *ss,
				   struct gs_sampler_info *info);

#ifdef __cplusplus
}
#endif
