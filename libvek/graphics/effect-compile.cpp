/* Builds the runtime effect from the parsed records: every pass gets a vertex
 * and a pixel shader whose text holds only what its entry expression needs. */

#include "effect-parser.h"
#include "effect-syntax.hpp"
#include "../util/base.h"
#include "../util/bmem.h"

#include <string>
#include <utility>

using effect_syntax::starts_blank;
using effect_syntax::token_is;
using effect_syntax::token_text;

namespace
{

// The text of one shader while it is being built. used_params refers to the caller's vector, so
// the writers below report the uniforms they declare straight to the caller, and that vector has
// to outlive this object.
struct shader_text {
	std::string text;
	std::vector<std::string> &used_params;
};

const char *var_prefix(enum shader_var_type type)
{
	switch (type) {
	case SHADER_VAR_INOUT:
		return "inout ";
	case SHADER_VAR_OUT:
		return "out ";
	case SHADER_VAR_UNIFORM:
		return "uniform ";
	default:
		return "";
	}
}

// Leaves out the terminator, as in "out float4 color : COLOR", because a structure member needs a
// ';' behind it and a function parameter a comma or ')'.
void write_var(shader_text &out, const effect_parser_var &var)
{
	out.text += var_prefix(var.var_type);
	out.text += var.type;
	out.text += " ";
	out.text += var.name;
	if (!var.mapping.empty()) {
		out.text += " : ";
		out.text += var.mapping;
	}
}

/* Only uniform parameters become shader parameters that the effect binds. */
void effect_write_param(shader_text &out, effect_parser_param &param)
{
	// The flag keeps a parameter that several functions use from being declared twice in one text
	// or listed twice in used_params.
	if (param.written)
		return;

	// const wins when both keywords were given: the parameter stays out of used_params and gets no
	// binding. With neither keyword it is declared bare and is not bound either.
	if (param.is_const) {
		out.text += "const ";
	} else if (param.is_uniform) {
		out.text += "uniform ";
		out.used_params.push_back(param.name);
	}

	out.text += param.type;
	out.text += " ";
	out.text += param.name;
	// A count of 0 means the parameter is not an array. A uniform float4 named c with a count of 2
	// comes out as "uniform float4 c[2];".
	if (param.array_count)
		out.text.append("[").append(std::to_string(param.array_count)).append("]");
	out.text += ";\n";
	param.written = true;
}

void write_sampler(shader_text &out, effect_parser_sampler &sampler)
{
	out.text += "sampler_state ";
	out.text += sampler.name;
	out.text += " {";
	// states and values are parallel lists that parse_sampler fills in pairs, so one index serves
	// both.
	for (size_t i = 0; i < sampler.states.size(); i++) {
		out.text += "\n\t";
		out.text += sampler.states[i];
		out.text += " = ";
		out.text += sampler.values[i];
		out.text += ";\n";
	}
	out.text += "\n};\n";
	sampler.written = true;
}

void effect_write_struct(shader_text &out, effect_parser_struct &st)
{
	out.text += "struct ";
	out.text += st.name;
	out.text += " {";
	for (const auto &var : st.vars) {
		out.text += "\n\t";
		write_var(out, var);
		out.text += ";";
	}
	out.text += "\n};\n";
	st.written = true;
}

/* The function after everything it depends on. */
void effect_write_func(effect_parser *ep, shader_text &out, effect_parser_func &func)
{
	// Set before the dependencies are followed, so a function reached again during the recursion
	// is not written a second time.
	func.written = true;

	// The shader language wants declarations before their use. Parameters, samplers and structures
	// go first, then the called functions through recursion: if A calls B and B calls C, the text
	// holds C, B, A in that order. A name without a record is passed over.
	for (const auto &name : func.param_deps) {
		if (effect_parser_param *param = ep->find_param(name))
			effect_write_param(out, *param);
	}
	if (!func.param_deps.empty())
		out.text += "\n\n";

	for (const auto &name : func.sampler_deps) {
		effect_parser_sampler *sampler = ep->find_sampler(name);
		if (sampler && !sampler->written)
			write_sampler(out, *sampler);
		out.text += "\n";
	}

	for (const auto &name : func.struct_deps) {
		effect_parser_struct *st = ep->find_struct(name);
		if (st && !st->written) {
			effect_write_struct(out, *st);
			out.text += "\n";
		}
	}

	for (const auto &name : func.func_deps) {
		effect_parser_func *dep = ep->find_func(name);
		if (dep && !dep->written) {
			effect_write_func(ep, out, *dep);
			out.text += "\n\n";
		}
	}

	out.text += func.ret_type;
	out.text += " ";
	out.text += func.name;
	out.text += "(";
	for (size_t i = 0; i < func.param_vars.size(); i++) {
		if (i)
			out.text += ", ";
		write_var(out, func.param_vars[i]);
	}
	out.text += ")\n";
	// contents already includes both braces, so only the signature has to be put in front of it.
	out.text += func.contents;
	out.text += "\n";
}

/* Inputs of main: parameters with a mapping, and structures whose first
 * member has one. */
void effect_write_main_params(effect_parser *ep, shader_text &out, const effect_parser_func &entry)
{
	// Tracks whether something was written instead of testing the loop index, since a skipped
	// parameter must not leave a comma behind.
	bool first = true;
	for (const auto &var : entry.param_vars) {
		bool mapped = !var.mapping.empty();
		// A parameter without a mapping is kept only if its type is a structure whose first member
		// is mapped. Otherwise main does not receive it, and the pass's expression has to supply
		// that argument itself, for example as a literal or a uniform.
		if (!mapped) {
			const effect_parser_struct *st = ep->find_struct(var.type);
			if (!st || st->vars.empty() || st->vars.front().mapping.empty())
				continue;
		}

		if (!first)
			out.text += ", ";
		first = false;

		out.text += var.type;
		out.text += " ";
		out.text += var.name;
		if (mapped) {
			out.text += " : ";
			out.text += var.mapping;
		}
	}
}

// The flags sit on records that all programs share. Left set, they would make the next shader's
// text omit declarations it needs.
void clear_written(effect_parser *ep)
{
	for (auto &param : ep->params)
		param.written = false;
	for (auto &st : ep->structs)
		st.written = false;
	for (auto &func : ep->funcs)
		func.written = false;
	for (auto &sampler : ep->samplers)
		sampler.written = false;
}

/* ------------------------------------------------------------------------- */

void effect_compile_param(effect_parser *ep, size_t idx)
{
	gs_effect_t *effect = ep->effect;
	effect_parser_param &parsed = ep->params[idx];
	gs_effect_param &param = effect->params[idx];

	// The address stays valid because effect_compile sizes effect->params before the first call.
	// Growing that vector later would leave this pointer, view_proj and world dangling.
	parsed.param = &param;
	param.name = parsed.name;
	param.section = EFFECT_PARAM;
	param.effect = effect;
	// Moved, not copied: the parsed record has no default value afterwards, so the records serve
	// for a single compile.
	param.default_val = std::move(parsed.default_val);
	param.type = effect_param_type_from_name(parsed.type.c_str());

	// Two names get a direct pointer in the effect. The comparison is exact, so "viewproj" is an
	// ordinary parameter.
	if (param.name == "ViewProj")
		effect->view_proj = &param;
	else if (param.name == "World")
		effect->world = &param;

	// Sized in one step before the loop, since each parsed annotation keeps a pointer to its
	// element.
	param.annotations.resize(parsed.annotations.size());
	for (size_t i = 0; i < parsed.annotations.size(); i++) {
		effect_parser_param &parsed_annotation = parsed.annotations[i];
		gs_effect_param &annotation = param.annotations[i];

		parsed_annotation.param = &annotation;
		annotation.name = parsed_annotation.name;
		annotation.section = EFFECT_ANNOTATION;
		annotation.effect = effect;
		annotation.default_val = std::move(parsed_annotation.default_val);
		annotation.type = effect_param_type_from_name(parsed_annotation.type.c_str());
	}
}

bool effect_compile_technique(effect_parser *ep, size_t idx)
{
	gs_effect_t *effect = ep->effect;
	const effect_parser_technique &parsed = ep->techniques[idx];
	gs_technique_t *tech = &effect->techniques[idx];

	tech->name = parsed.name;
	tech->section = EFFECT_TECHNIQUE;
	tech->effect = effect;
	tech->passes.resize(parsed.passes.size());

	// A failed shader only clears success. The loop goes on, so one run logs the failures of both
	// stages in every pass.
	bool success = true;
	for (size_t i = 0; i < parsed.passes.size(); i++) {
		const effect_parser_pass &parsed_pass = parsed.passes[i];
		gs_effect_pass_t *pass = &tech->passes[i];
		pass->name = parsed_pass.name;
		pass->section = EFFECT_PASS;

		const char *pass_name = parsed_pass.name ? parsed_pass.name->c_str() : "";
		if (!effect_compile_pass_shader(ep, tech, pass, &parsed_pass, i,
						effect_shader_stage::vertex)) {
			blog(LOG_ERROR, "Pass (%zu) <%s> missing vertex shader!", i, pass_name);
			success = false;
		}
		if (!effect_compile_pass_shader(ep, tech, pass, &parsed_pass, i,
						effect_shader_stage::pixel)) {
			blog(LOG_ERROR, "Pass (%zu) <%s> missing pixel shader!", i, pass_name);
			success = false;
		}
	}
	return success;
}

} // namespace

// Declares the parameters the expression names, writes the entry function with its dependencies,
// then adds a main that forwards its inputs. For "VSDraw(v);", where VSDraw takes v and returns
// the same mapped structure VertData, the text ends with "VertData main(VertData v)" and a body of
// "return VSDraw(v);".
void effect_build_shader_text(struct effect_parser *ep, const std::vector<cf_token> &program,
			      std::string &text, std::vector<std::string> &used_params)
{
	used_params.clear();
	shader_text out{std::string(), used_params};

	size_t i = 0;
	while (i < program.size() && program[i].type != CF_TOKEN_NONE && starts_blank(&program[i]))
		i++;
	// An empty program or NULL gives empty text, which effect_compile_pass_shader treats as a
	// missing shader. Nothing has been written yet, so the flags need no clearing.
	if (i >= program.size() || program[i].type == CF_TOKEN_NONE ||
	    token_is(&program[i], "NULL")) {
		text.clear();
		return;
	}

	/* The expression itself may name parameters: they are declared before
	 * anything else. */
	const std::string entry_name = token_text(&program[i]);
	std::string call;
	// Stops at the first CF_TOKEN_NONE, so when a pass sets the same shader twice the first
	// expression is used. The tokens are joined as they stand, including the ';' that later ends
	// the return statement in main.
	for (; i < program.size() && program[i].type != CF_TOKEN_NONE; i++) {
		std::string token = token_text(&program[i]);
		if (effect_parser_param *param = ep->find_param(token))
			effect_write_param(out, *param);
		call += token;
	}

	// Without a function of this name no main is written. The text then holds just the parameters
	// the expression names, or nothing.
	if (effect_parser_func *entry = ep->find_func(entry_name)) {
		effect_write_func(ep, out, *entry);

		out.text += "\n";
		out.text += entry->ret_type;
		out.text += " main(";
		effect_write_main_params(ep, out, *entry);
		out.text += ")";
		if (!entry->mapping.empty()) {
			out.text += " : ";
			out.text += entry->mapping;
		}
		out.text += "\n{\n\treturn ";
		// The call is pasted as text, so an argument that refers to an input has to use the entry
		// function's own parameter name, under which main declares it.
		out.text += call;
		out.text += "\n}\n";
	}

	clear_written(ep);
	text = std::move(out.text);
}

bool effect_compile_pass_shader(struct effect_parser *ep, gs_technique_t *tech,
				gs_effect_pass_t *pass, const effect_parser_pass *pass_in,
				size_t pass_idx, effect_shader_stage stage)
{
	const bool vertex = stage == effect_shader_stage::vertex;
	gs_effect_t *effect = ep->effect;

	// Identifies the shader in compiler messages, for example "draw.effect (Vertex shader,
	// technique Draw, pass 0)".
	std::string location = effect->effect_path.value_or("");
	location += vertex ? " (Vertex " : " (Pixel ";
	location.append("shader, technique ")
	    .append(tech->name)
	    .append(", pass ")
	    .append(std::to_string(pass_idx))
	    .append(")");

	std::string text;
	std::vector<std::string> used_params;
	effect_build_shader_text(ep, vertex ? pass_in->vertex_program : pass_in->fragment_program,
				 text, used_params);
	if (text.empty())
		return false;

	/* The compiler's text reaches the effect's error string with the
	 * parser's own messages. */
	char *compiler = nullptr;
	// The result is stored in the pass before any check, so the pass holds the shader even if a
	// parameter lookup further down fails.
	gs_shader_t *shader =
	    vertex ? gs_vertexshader_create(text.c_str(), location.c_str(), &compiler)
		   : gs_pixelshader_create(text.c_str(), location.c_str(), &compiler);
	(vertex ? pass->vertshader : pass->pixelshader) = shader;
	/* The list keeps the file name's pointer: the effect's own outlives it. */
	if (!shader && compiler)
		error_data_add(&ep->cfp.error_list,
			       effect->effect_path ? effect->effect_path->c_str() : "", 0, 0,
			       (location + ":\n" + compiler).c_str(), ERROR_LEVEL_ERROR);
	bfree(compiler);
	if (!shader)
		return false;

	// Binding i pairs an effect parameter with the shader parameter of the same name. The lookup
	// in the effect depends on effect_compile having filled in the parameters before it starts on
	// the techniques.
	auto &bindings = vertex ? pass->vertshader_params : pass->pixelshader_params;
	bindings.assign(used_params.size(), effect_pass_binding{});
	for (size_t i = 0; i < used_params.size(); i++) {
		const char *name = used_params[i].c_str();
		bindings[i].eparam = gs_effect_get_param_by_name(effect, name);
		bindings[i].sparam = gs_shader_get_param_by_name(shader, name);
		if (!bindings[i].sparam) {
			blog(LOG_ERROR, "Effect shader parameter not found");
			return false;
		}
	}
	return true;
}

bool effect_compile(struct effect_parser *ep)
{
	gs_effect_t *effect = ep->effect;
	effect->params.resize(ep->params.size());
	effect->techniques.resize(ep->techniques.size());

	for (size_t i = 0; i < ep->params.size(); i++)
		effect_compile_param(ep, i);

	bool success = true;
	// The call stands left of && so that it runs even after an earlier technique failed. With the
	// operands swapped, the remaining techniques would stay unbuilt.
	for (size_t i = 0; i < ep->techniques.size(); i++)
		success = effect_compile_technique(ep, i) && success;
	return success;
}
