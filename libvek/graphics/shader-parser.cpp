/*
 * Turns shader text into records of parameters, structures, samplers and functions, and maps type
 * and sampler state names to graphics enums. shader_parse hands each top-level declaration to one
 * of the parse functions, which append a record only after reading the declaration whole. Errors
 * gather in the list inside cfp and decide the result at the end. Records own copies of their
 * strings, but function bodies are pointers into the tokens of cfp, so the parser must live as
 * long as they are used. Call shader_parser_init first and shader_parser_free last.
 */
#include "shader-parser.h"
#include "effect-syntax.hpp"
#include "../util/base.h"
#include "../util/dstr.h"

#include <cstdlib>
#include <cstring>
#include <utility>

using namespace effect_syntax;

namespace
{

// The copy belongs to the record that receives it and is released with bfree in
// shader_parser_free.
char *copy_text(const std::string &text)
{
	return bstrdup_n(text.c_str(), text.size());
}

// An absent semantic becomes null, so readers can test the pointer alone.
char *copy_optional(const std::string &text)
{
	return text.empty() ? nullptr : copy_text(text);
}

void var_free(struct shader_parser_var *var)
{
	bfree(var->type);
	bfree(var->name);
	bfree(var->mapping);
	da_free(var->default_val);
}

void var_set(struct shader_parser_var *var, const syntax_var &src, int sampler_slot)
{
	// Zeroing leaves array_count at 0 and default_val empty, as neither is filled in here.
	memset(var, 0, sizeof(*var));
	var->type = copy_text(src.type);
	var->name = copy_text(src.name);
	var->mapping = copy_optional(src.mapping);
	// The cast carries the number over unchanged, so the kinds of syntax_var must keep the same
	// values as enum shader_var_type.
	var->var_type = static_cast<enum shader_var_type>(src.kind);
	var->sampler_slot = sampler_slot;
}

template <typename VarArray> void vars_free(VarArray &vars)
{
	// The strings of each element go first, since da_free releases only the array's own storage.
	for (size_t i = 0; i < vars.num; i++)
		var_free(vars.array + i);
	da_free(vars);
}

template <typename VarArray> void vars_set(VarArray &dst, const std::vector<syntax_var> &src)
{
	// Sizes the array once; var_set then overwrites every slot in full, so nothing depends on what
	// the new slots held.
	da_resize(dst, src.size());
	for (size_t i = 0; i < src.size(); i++)
		var_set(dst.array + i, src[i], 0);
}

void skip_blank(cf_parser *p)
{
	while (p->cur_token->type == CF_TOKEN_SPACE || p->cur_token->type == CF_TOKEN_NEWLINE)
		p->cur_token++;
}

/* ------------------------------------------------------------------------- */

/* The back ends lay a structure out by walking its members' types; one that
 * holds itself, directly or through a structure named before it was
 * declared, would have them walk forever. */
bool struct_holds_itself(const struct shader_parser *sp, const std::string &name,
			 const std::vector<syntax_var> &members)
{
	for (const syntax_var &member : members)
		if (member.type == name)
			return true;
	// Catches loops through forward references. After struct A { B b; }, a later struct B is
	// refused here because A already names it as a member type, whether or not B mentions A.
	for (size_t i = 0; i < sp->structs.num; i++) {
		const struct shader_parser_struct &earlier = sp->structs.array[i];
		for (size_t j = 0; j < earlier.vars.num; j++)
			if (name == earlier.vars.array[j].type)
				return true;
	}
	return false;
}

void parse_struct(struct shader_parser *sp)
{
	std::string name;
	std::vector<syntax_var> members;
	if (!effect_syntax::parse_struct(&sp->cfp, name, members))
		return;
	if (struct_holds_itself(sp, name, members)) {
		// An entry of this level makes shader_parse return false, although the walk goes on and
		// may report further errors.
		cf_adderror(&sp->cfp, "Structure '$1' contains itself", ERROR_LEVEL_ERROR,
			    name.c_str(), nullptr, nullptr);
		return;
	}

	struct shader_parser_struct *ss = da_push_back_new(sp->structs);
	ss->name = copy_text(name);
	vars_set(ss->vars, members);
}

/* state "=" value ";" with a one-token value; false drops the state. */
bool shader_parse_sampler_state(cf_parser *p, std::string &state, std::string &value)
{
	if (next_name(p, state, "state name", ";") != PARSE_SUCCESS)
		return false;
	if (expect_next_token(p, "=", ";", nullptr) != PARSE_SUCCESS)
		return false;
	if (!cf_advance_valid_token(p))
		return false;
	// Taken before the next call, which moves the parser on to the ';'.
	value = token_text(p);
	return expect_next_token(p, ";", ";", nullptr) == PARSE_SUCCESS;
}

void parse_sampler(struct shader_parser *sp)
{
	cf_parser *p = &sp->cfp;
	std::string name;
	if (next_name(p, name, "name", ";") != PARSE_SUCCESS)
		return;
	if (expect_next_token(p, "{", ";", nullptr) != PARSE_SUCCESS)
		return;

	// States are collected aside so that a sampler that breaks off later leaves no half-filled
	// record.
	std::vector<std::pair<std::string, std::string>> states;
	cf_token peek;
	if (!peek_valid_token(p, &peek))
		return;
	// Peeking leaves the '}' unread for the check after the loop. A state that fails to parse is
	// dropped and the loop goes on with the next one, so one bad state does not hide the others.
	while (!token_is(&peek, "}")) {
		std::string state, value;
		if (shader_parse_sampler_state(p, state, value))
			states.emplace_back(std::move(state), std::move(value));
		if (!peek_valid_token(p, &peek))
			return;
	}

	if (expect_next_token(p, "}", ";", nullptr) != PARSE_SUCCESS)
		return;
	if (expect_next_token(p, ";", nullptr, nullptr) != PARSE_SUCCESS)
		return;

	struct shader_parser_sampler *ss = da_push_back_new(sp->samplers);
	ss->name = copy_text(name);
	// Name and value are pushed together, which keeps both arrays equally long and index i of one
	// matched to index i of the other. The arrays take over the copied pointers.
	for (const auto &[state, value] : states) {
		char *s = copy_text(state);
		char *v = copy_text(value);
		da_push_back(ss->states, &s);
		da_push_back(ss->values, &v);
	}
}

// Entered with the parser on the '(' that parse_other found. Reads the parameters, an optional
// semantic and the body, whose tokens are delimited but not interpreted.
void parse_function(struct shader_parser *sp, const std::string &type, const std::string &name)
{
	cf_parser *p = &sp->cfp;
	std::vector<syntax_var> params;
	if (!parse_func_params(p, params))
		return;
	if (!cf_advance_valid_token(p))
		return;

	std::string mapping;
	if (token_is(p, ":")) {
		int code = next_name(p, mapping, "mapping", "{");
		if (code == PARSE_EOF)
			return;
		// Only a semantic that was read needs a step forward to the '{'. After a bad one the
		// current token is left as it is and judged by the test below.
		if (code == PARSE_SUCCESS && !cf_advance_valid_token(p))
			return;
	}

	if (!token_is(p, "{")) {
		add_expecting(p, "{");
		return;
	}

	// Must be saved before cf_pass_pair, which moves cur_token beyond the matching '}'.
	struct cf_token *start = p->cur_token;
	if (!cf_pass_pair(p, '{', '}')) {
		cf_adderror_unexpected_eof(p);
		return;
	}
	// For a body followed by empty lines and then float4, end points at float4. Nested braces
	// belong to the body, as the pair is matched as a whole.
	skip_blank(p);

	struct shader_parser_func *func = da_push_back_new(sp->funcs);
	func->name = copy_text(name);
	func->return_type = copy_text(type);
	func->mapping = copy_optional(mapping);
	vars_set(func->params, params);
	func->start = start;
	func->end = p->cur_token;
}

/* The default value of a global; false drops the parameter. */
bool parse_default(cf_parser *p, const std::string &type, std::vector<uint8_t> &value)
{
	int code;
	// The exact test for float has to precede the prefix test, which float would also pass. In
	// float3 the 5 skips the prefix, so the dimension starts at the 3.
	if (type == "int")
		code = parse_number(p, true, value);
	else if (type == "float")
		code = parse_number(p, false, value);
	else if (type.compare(0, 5, "float") == 0)
		code = parse_number_list(p, type, 5, false, value);
	else {
		add_error(p, "Invalid type '$1' used for assignment", type.c_str());
		code = PARSE_CONTINUE;
	}
	return code == PARSE_SUCCESS;
}

void parse_param(struct shader_parser *sp, const decl_keywords &keywords, const std::string &type,
		 const std::string &name)
{
	cf_parser *p = &sp->cfp;
	uint32_t array_count = 0;
	std::vector<uint8_t> value;

	// The count stays 0 without a '[', which marks a parameter that is not an array.
	if (token_is(p, "[") && !parse_array_count(p, array_count))
		return;

	if (!parse_declaration_end(p, [&] { return parse_default(p, type, value); })) {
		/* A declaration that runs into the next one would reach the
		 * back end's compiler as written: the text is refused. A block
		 * the walk reports itself. */
		if (p->cur_token->type != CF_TOKEN_NONE && !token_is(p, ";") && !token_is(p, "{"))
			add_expecting(p, ";");
		return;
	}

	/* one name, one parameter: the back ends' compilers do not all
	 * survive a name given a second type */
	for (size_t i = 0; i < sp->params.num; i++) {
		// Only names of global parameters are compared. The first declaration keeps its record and
		// the second adds none, but the error still fails the whole parse.
		if (name == sp->params.array[i].name) {
			cf_adderror(p, "Parameter '$1' is declared twice", ERROR_LEVEL_ERROR,
				    name.c_str(), nullptr, nullptr);
			return;
		}
	}

	// mapping is not assigned below, so this relies on a new element arriving zeroed.
	struct shader_parser_var *var = da_push_back_new(sp->params);
	var->type = copy_text(type);
	var->name = copy_text(name);
	// uniform wins when a declaration carries both keywords.
	var->var_type = keywords.is_uniform ? SHADER_VAR_UNIFORM
			: keywords.is_const ? SHADER_VAR_CONST
					    : SHADER_VAR_NONE;
	var->array_count = static_cast<int>(array_count);
	var->sampler_slot = -1;
	// Copies the raw bytes: a float3 default is three floats, so 12 bytes, and without a default
	// the array stays empty.
	da_push_back_array(var->default_val, value.data(), value.size());
}

void parse_other(struct shader_parser *sp)
{
	cf_parser *p = &sp->cfp;
	decl_keywords keywords;
	std::string type, name;
	if (parse_decl_head(p, false, keywords, type, name) != PARSE_SUCCESS)
		return;

	// A '(' after type and name is all that tells a function from a parameter.
	if (token_is(p, "(")) {
		report_function_keywords(p, keywords);
		parse_function(sp, type, name);
	} else {
		parse_param(sp, keywords, type, name);
	}
}

} // namespace

/* ------------------------------------------------------------------------- */

void shader_parser_init(struct shader_parser *parser)
{
	if (!parser) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "shader_parser_init", "parser");
		return;
	}
	cf_parser_init(&parser->cfp);
	da_init(parser->params);
	da_init(parser->structs);
	da_init(parser->samplers);
	da_init(parser->funcs);
}

void shader_parser_free(struct shader_parser *parser)
{
	if (!parser) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "shader_parser_free", "parser");
		return;
	}

	// Works from the inside out: the strings and inner arrays of each record are released before
	// the array that holds the records. The start and end of a function are not freed here, as
	// they point to tokens owned by cfp.
	vars_free(parser->params);

	for (size_t i = 0; i < parser->structs.num; i++) {
		struct shader_parser_struct *ss = parser->structs.array + i;
		bfree(ss->name);
		vars_free(ss->vars);
	}
	da_free(parser->structs);

	for (size_t i = 0; i < parser->samplers.num; i++) {
		struct shader_parser_sampler *ss = parser->samplers.array + i;
		bfree(ss->name);
		for (size_t j = 0; j < ss->states.num; j++)
			bfree(ss->states.array[j]);
		for (size_t j = 0; j < ss->values.num; j++)
			bfree(ss->values.array[j]);
		da_free(ss->states);
		da_free(ss->values);
	}
	da_free(parser->samplers);

	for (size_t i = 0; i < parser->funcs.num; i++) {
		struct shader_parser_func *func = parser->funcs.array + i;
		bfree(func->name);
		bfree(func->return_type);
		bfree(func->mapping);
		vars_free(func->params);
	}
	da_free(parser->funcs);

	cf_parser_free(&parser->cfp);
}

bool shader_parse(struct shader_parser *parser, const char *shader, const char *file)
{
	if (!parser) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "shader_parse", "parser");
		return false;
	}
	// Stops before any record is made when the text cannot be tokenised or preprocessed.
	if (!cf_parser_parse(&parser->cfp, shader, file) ||
	    !cf_preprocess_check_nesting(&parser->cfp.pp))
		return false;

	cf_parser *p = &parser->cfp;
	// The handlers return nothing: a failed one just gives up its declaration, and the walk
	// carries on with the next. Records are appended to what the parser already holds.
	walk_top_level(p, [&] {
		if (token_is(p, "struct"))
			parse_struct(parser);
		else if (token_is(p, "sampler_state"))
			parse_sampler(parser);
		else
			parse_other(parser);
	});

	// Warnings in the list do not count, so a text with only warnings succeeds.
	return !error_data_has_errors(&p->error_list);
}

/* ------------------------------------------------------------------------- */

enum gs_shader_param_type get_shader_param_type(const char *type)
{
	if (!type)
		return GS_SHADER_PARAM_UNKNOWN;

	static const struct {
		const char *name;
		enum gs_shader_param_type type;
	} exact[] = {
	    {"float", GS_SHADER_PARAM_FLOAT}, {"float2", GS_SHADER_PARAM_VEC2},
	    {"float3", GS_SHADER_PARAM_VEC3}, {"float4", GS_SHADER_PARAM_VEC4},
	    {"int2", GS_SHADER_PARAM_INT2},   {"int3", GS_SHADER_PARAM_INT3},
	    {"int4", GS_SHADER_PARAM_INT4},
	};
	for (const auto &e : exact)
		if (strcmp(type, e.name) == 0)
			return e.type;

	// A prefix match, so texture2d and every other name that begins with texture gives the same
	// type. The case must match, as in the other tests here.
	if (strncmp(type, "texture", 7) == 0)
		return GS_SHADER_PARAM_TEXTURE;
	if (strcmp(type, "float4x4") == 0)
		return GS_SHADER_PARAM_MATRIX4X4;
	if (strcmp(type, "bool") == 0)
		return GS_SHADER_PARAM_BOOL;
	if (strcmp(type, "int") == 0)
		return GS_SHADER_PARAM_INT;
	if (strcmp(type, "string") == 0)
		return GS_SHADER_PARAM_STRING;
	return GS_SHADER_PARAM_UNKNOWN;
}

// Short names match in any case but the long MIN_ names only as written: point gives the point
// filter, while min_mag_mip_point falls through to linear, the result for null and unknown names
// too.
enum gs_sample_filter get_sample_filter(const char *filter)
{
	if (!filter)
		return GS_FILTER_LINEAR;

	if (astrcmpi(filter, "Anisotropy") == 0)
		return GS_FILTER_ANISOTROPIC;
	if (astrcmpi(filter, "Point") == 0 || strcmp(filter, "MIN_MAG_MIP_POINT") == 0)
		return GS_FILTER_POINT;
	if (astrcmpi(filter, "Linear") == 0 || strcmp(filter, "MIN_MAG_MIP_LINEAR") == 0)
		return GS_FILTER_LINEAR;

	static const struct {
		const char *name;
		enum gs_sample_filter filter;
	} long_names[] = {
	    {"MIN_MAG_POINT_MIP_LINEAR", GS_FILTER_MIN_MAG_POINT_MIP_LINEAR},
	    {"MIN_POINT_MAG_LINEAR_MIP_POINT", GS_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT},
	    {"MIN_POINT_MAG_MIP_LINEAR", GS_FILTER_MIN_POINT_MAG_MIP_LINEAR},
	    {"MIN_LINEAR_MAG_MIP_POINT", GS_FILTER_MIN_LINEAR_MAG_MIP_POINT},
	    {"MIN_LINEAR_MAG_POINT_MIP_LINEAR", GS_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR},
	    {"MIN_MAG_LINEAR_MIP_POINT", GS_FILTER_MIN_MAG_LINEAR_MIP_POINT},
	};
	for (const auto &l : long_names)
		if (strcmp(filter, l.name) == 0)
			return l.filter;

	return GS_FILTER_LINEAR;
}

// Names match in any case, and null or an unknown name gives clamping.
enum gs_address_mode get_address_mode(const char *mode)
{
	if (!mode)
		return GS_ADDRESS_CLAMP;
	if (astrcmpi(mode, "Wrap") == 0 || astrcmpi(mode, "Repeat") == 0)
		return GS_ADDRESS_WRAP;
	if (astrcmpi(mode, "Mirror") == 0)
		return GS_ADDRESS_MIRROR;
	if (astrcmpi(mode, "Border") == 0)
		return GS_ADDRESS_BORDER;
	if (astrcmpi(mode, "MirrorOnce") == 0)
		return GS_ADDRESS_MIRRORONCE;
	return GS_ADDRESS_CLAMP;
}

void shader_sampler_convert(const struct shader_parser_sampler *ss, struct gs_sampler_info *info)
{
	if (!ss || !info) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "shader_sampler_convert",
		     !ss ? "ss" : "info");
		return;
	}

	// A state missing from the sampler keeps the zero value of its field. The fallbacks of
	// get_sample_filter and get_address_mode apply only to states that are present.
	memset(info, 0, sizeof(*info));
	info->max_anisotropy = 1;

	for (size_t i = 0; i < ss->states.num && i < ss->values.num; i++) {
		const char *state = ss->states.array[i];
		const char *value = ss->values.array[i];

		// Unknown states are ignored, and a repeated one overrides the earlier value. BorderColor
		// skips one leading character and reads hex digits up to the first other character, so
		// "FF0000FF" with its quotes gives 0xFF0000FF; the test of *value keeps value + 1 within
		// the string.
		if (astrcmpi(state, "Filter") == 0)
			info->filter = get_sample_filter(value);
		else if (astrcmpi(state, "AddressU") == 0)
			info->address_u = get_address_mode(value);
		else if (astrcmpi(state, "AddressV") == 0)
			info->address_v = get_address_mode(value);
		else if (astrcmpi(state, "AddressW") == 0)
			info->address_w = get_address_mode(value);
		else if (astrcmpi(state, "MaxAnisotropy") == 0)
			info->max_anisotropy = static_cast<int>(strtol(value, nullptr, 10));
		else if (astrcmpi(state, "BorderColor") == 0 && *value)
			info->border_color = static_cast<uint32_t>(strtoul(value + 1, nullptr, 16));
	}
}
