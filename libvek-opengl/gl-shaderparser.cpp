/* Effect-language shaders to GLSL 330: declarations are rebuilt from the
 * parsed records, function bodies are copied token by token with the
 * intrinsics and texture methods rewritten, and a generated main feeds the
 * original entry function from the stage inputs. */

#include "gl-shaderparser.h"

#include <cstdio>
#include <cstring>

namespace
{

// After parsing, glsl_translate runs a glsl_builder, whose build appends the GLSL text to
// glsp->glsl in a fixed order: helpers, globals, stage inputs and outputs, structs, functions,
// then the generated main. Struct inputs and outputs are flattened into plain variables named by
// their path, and write_main copies between those and the structs. The rewrite functions share a
// token cursor passed by reference and call each other for nested brackets. Renaming comes last,
// since it replaces names throughout the finished text and in the attribute list.
struct type_pair {
	const char *from;
	const char *to;
};

const type_pair type_table[] = {
    {"float2", "vec2"},
    {"float3", "vec3"},
    {"float4", "vec4"},
    {"int2", "ivec2"},
    {"int3", "ivec3"},
    {"int4", "ivec4"},
    {"float3x3", "mat3x3"},
    {"float3x4", "mat3x4"},
    {"float4x4", "mat4x4"},
    {"texture2d", "sampler2D"},
    {"texture3d", "sampler3D"},
    {"texture_cube", "samplerCube"},
    {"texture_rect", "sampler2DRect"},
};

// Null for a null or unlisted type; convert_type then keeps the name, so float, int and struct
// names pass through unchanged.
const char *glsl_type(const char *type)
{
	if (!type)
		return nullptr;
	for (const type_pair &pair : type_table) {
		if (strcmp(pair.from, type) == 0)
			return pair.to;
	}
	return nullptr;
}

const char *glsl_type(const cf_token *token)
{
	for (const type_pair &pair : type_table) {
		if (strref_cmp(&token->str, pair.from) == 0)
			return pair.to;
	}
	return nullptr;
}

std::string convert_type(const char *type)
{
	const char *converted = glsl_type(type);
	return converted ? converted : (type ? type : "");
}

bool is_end(const cf_token *token)
{
	return token->type == CF_TOKEN_NONE;
}

bool is_blank(const cf_token *token)
{
	return token->type == CF_TOKEN_SPACE || token->type == CF_TOKEN_NEWLINE;
}

bool token_is(const cf_token *token, const char *text)
{
	return !is_end(token) && strref_cmp(&token->str, text) == 0;
}

/* A single-character token that is one of chars. */
bool token_is_one_of(const cf_token *token, const char *chars)
{
	return token->type == CF_TOKEN_OTHER && token->str.length == 1 &&
	       strchr(chars, token->str.text[0]) != nullptr;
}

bool mapping_is_text(const char *text, const char *mapping)
{
	return text && strcmp(text, mapping) == 0;
}

bool mapping_is(const shader_parser_var &var, const char *mapping)
{
	return mapping_is_text(var.mapping, mapping);
}

/* Past the current token unless it is blank, then past blanks. */
const cf_token *skip_to_next(const cf_token *token)
{
	// The end token is not blank, so neither step runs past it.
	if (!is_end(token) && !is_blank(token))
		token++;
	while (is_blank(token))
		token++;
	return token;
}

// out refers to glsp->glsl, so text appended here is the translator's result, and the translator
// must outlive the builder.
class glsl_builder
{
      public:
	explicit glsl_builder(glsl_translator *glsp) : glsp(glsp), out(glsp->glsl) {}

	bool build();

      private:
	bool vertex() const { return glsp->type == GS_SHADER_VERTEX; }

	const shader_parser_struct *find_struct(const char *type) const;
	int find_sampler(const cf_token *token) const;
	shader_parser_var *find_texture(const cf_token *token) const;

	void write_header();
	void write_decl(const shader_parser_var &var);
	void write_global(const shader_parser_var &var);
	void write_storage(const shader_parser_var &var, bool input, const std::string &prefix);
	void write_structs();
	void write_function(const shader_parser_func &func);
	void write_main(const shader_parser_func &main);
	void write_assign(const shader_parser_var &var, const std::string *dst, const char *src,
			  bool input);
	void rename_attribs();

	void rewrite(const cf_token *&token);
	bool rewrite_until(const cf_token *&token, const char *stops);
	bool rewrite_intrinsic(const cf_token *&token);
	bool rewrite_texture_call(const cf_token *&token);
	void write_token(const cf_token *token) { out.append(token->str.text, token->str.length); }

	glsl_translator *glsp;
	std::string &out;
};

const shader_parser_struct *glsl_builder::find_struct(const char *type) const
{
	const shader_parser &parser = glsp->parser;
	for (size_t i = 0; type && i < parser.structs.num; i++) {
		if (strcmp(parser.structs.array[i].name, type) == 0)
			return &parser.structs.array[i];
	}
	return nullptr;
}

int glsl_builder::find_sampler(const cf_token *token) const
{
	const shader_parser &parser = glsp->parser;
	for (size_t i = 0; token->type == CF_TOKEN_NAME && i < parser.samplers.num; i++) {
		if (strref_cmp(&token->str, parser.samplers.array[i].name) == 0)
			return (int)i;
	}
	return -1;
}

// The first parameter with the token's name decides; if it is not a texture the result is null and
// the name is copied as it is. The result is writable because rewrite_texture_call records the
// sampler slot in it.
shader_parser_var *glsl_builder::find_texture(const cf_token *token) const
{
	shader_parser &parser = glsp->parser;
	for (size_t i = 0; i < parser.params.num; i++) {
		shader_parser_var *var = parser.params.array + i;
		if (strref_cmp(&token->str, var->name) == 0)
			return strncmp(var->type, "texture", 7) == 0 ? var : nullptr;
	}
	return nullptr;
}

void glsl_builder::write_header()
{
	// GLSL requires the version directive ahead of other code, so this has to be the first text
	// written.
	out += "#version 330\n\n";
	out += "const bool vek_glsl_compile = true;\n\n";
	// The half-texel offset aims at the texel's centre, where a linear filter gives that texel's
	// own value: column 3 of a level 8 wide is sampled at 3.5 / 8 = 0.4375. The size is read at
	// the requested level, as the coordinates are relative to it.
	out += "vec4 vek_load_2d(sampler2D s, ivec3 p_lod)\n"
	       "{\n"
	       "\tint lod = p_lod.z;\n"
	       "\tvec2 size = textureSize(s, lod);\n"
	       "\tvec2 p = (vec2(p_lod.xy) + 0.5) / size;\n"
	       "\tvec4 color = textureLod(s, p, lod);\n"
	       "\treturn color;\n"
	       "}\n\n";
	out += "vec4 vek_load_3d(sampler3D s, ivec4 p_lod)\n"
	       "{\n"
	       "\tint lod = p_lod.w;\n"
	       "\tvec3 size = textureSize(s, lod);\n"
	       "\tvec3 p = (vec3(p_lod.xyz) + 0.5) / size;\n"
	       "\tvec4 color = textureLod(s, p, lod);\n"
	       "\treturn color;\n"
	       "}\n\n";
}

void glsl_builder::write_decl(const shader_parser_var &var)
{
	switch (var.var_type) {
	case SHADER_VAR_UNIFORM:
		out += "uniform ";
		break;
	case SHADER_VAR_CONST:
		out += "const ";
		break;
	case SHADER_VAR_INOUT:
		out += "inout ";
		break;
	case SHADER_VAR_OUT:
		out += "out ";
		break;
	case SHADER_VAR_NONE:
		break;
	}
	out += convert_type(var.type);
	out += " ";
	out += var.name;
}

/* The initial value of a const global in GLSL, or empty when its type has
 * no written form here. */
std::string const_value(const shader_parser_var &var)
{
	const uint8_t *bytes = var.default_val.array;
	// default_val holds raw bytes and count is in four-byte values; with none, no initialiser is
	// written.
	size_t count = var.default_val.num / 4;
	if (!count)
		return {};

	char buf[64];
	if (strcmp(var.type, "int") == 0) {
		int32_t value;
		memcpy(&value, bytes, 4);
		snprintf(buf, sizeof(buf), "%d", value);
		return buf;
	}
	if (strncmp(var.type, "float", 5) != 0)
		return {};

	auto float_text = [&](size_t i) {
		float value;
		memcpy(&value, bytes + i * 4, 4);
		snprintf(buf, sizeof(buf), "%.9g", value);
		std::string text = buf;
		// A whole number prints as 1 and becomes 1.0, keeping it a float literal; text with a
		// point, an exponent, or the n of inf and nan is left alone.
		if (text.find_first_of(".en") == std::string::npos)
			text += ".0";
		return text;
	};
	if (strcmp(var.type, "float") == 0)
		return float_text(0);

	std::string text = convert_type(var.type) + "(";
	for (size_t i = 0; i < count; i++) {
		if (i)
			text += ", ";
		text += float_text(i);
	}
	return text + ")";
}

void glsl_builder::write_global(const shader_parser_var &var)
{
	write_decl(var);
	/* Without its size an array cannot be indexed, and a constant without
	 * its value does not compile. */
	if (var.array_count > 0)
		out += "[" + std::to_string(var.array_count) + "]";
	if (var.var_type == SHADER_VAR_CONST) {
		std::string value = const_value(var);
		if (!value.empty())
			out += " = " + value;
	}
	out += ";\n";
}

// Flattens structs by recursion, adding the variable's name to the prefix: member uv of an input
// parameter vert_in is declared as inputval_vert_in_uv. write_assign must build the same names and
// treat the same mappings as built-ins, or main would refer to variables that were not declared.
void glsl_builder::write_storage(const shader_parser_var &var, bool input,
				 const std::string &prefix)
{
	if (const shader_parser_struct *st = find_struct(var.type)) {
		std::string member_prefix = prefix + var.name + "_";
		for (size_t i = 0; i < st->vars.num; i++)
			write_storage(st->vars.array[i], input, member_prefix);
		return;
	}

	/* Read from gl_VertexID and gl_FragCoord, written to gl_Position. */
	if (input && mapping_is(var, "VERTEXID"))
		return;
	if (input && !vertex() && mapping_is(var, "POSITION"))
		return;
	if (!input && vertex() && mapping_is(var, "POSITION"))
		return;

	std::string name = prefix + var.name;
	out += input ? "in " : "out ";
	out += convert_type(var.type);
	out += " " + name + ";\n";
	// The order of this list decides the number in the final name; the built-ins that returned
	// above take no number.
	glsp->attribs.push_back({name, var.mapping, input});
}

void glsl_builder::write_structs()
{
	const shader_parser &parser = glsp->parser;
	for (size_t i = 0; i < parser.structs.num; i++) {
		const shader_parser_struct &st = parser.structs.array[i];
		out += "struct ";
		out += st.name;
		out += " {\n";
		for (size_t j = 0; j < st.vars.num; j++) {
			out += "\t";
			write_decl(st.vars.array[j]);
			out += ";\n";
		}
		out += "};\n\n";
	}
}

void glsl_builder::write_function(const shader_parser_func &func)
{
	bool is_main = strcmp(func.name, "main") == 0;
	out += convert_type(func.return_type);
	out += " ";
	out += is_main ? "_main_wrap" : func.name;
	out += "(";
	for (size_t i = 0; i < func.params.num; i++) {
		if (i)
			out += ", ";
		write_decl(func.params.array[i]);
	}
	out += ")\n";

	// The start token is copied unchanged, then the body is rewritten up to the closing brace at
	// this level; nested braces are consumed inside rewrite.
	const cf_token *token = func.start;
	write_token(token);
	token++;
	rewrite_until(token, "}");
	out += "}\n\n";
}

// Serves both directions. Inputs go from flat variables into struct members, giving vert_in.uv =
// inputval_vert_in_uv; outputs go from members to flat variables, giving outputval_uv =
// outputval.uv. A null dst marks the top level, where the line's tab is added, and the recursion
// carries it down in dest.
void glsl_builder::write_assign(const shader_parser_var &var, const std::string *dst,
				const char *src, bool input)
{
	std::string dest = dst ? *dst + (input ? "." : "_") : "\t";
	dest += var.name;
	std::string source = src ? src : "";

	if (const shader_parser_struct *st = find_struct(var.type)) {
		source += var.name;
		source += input ? "_" : ".";
		for (size_t i = 0; i < st->vars.num; i++)
			write_assign(st->vars.array[i], &dest, source.c_str(), input);
		return;
	}

	// Position has no declared output to receive it, so dest is dropped and the built-in is
	// written.
	if (!input && vertex() && mapping_is(var, "POSITION")) {
		out += "\tgl_Position = " + source + var.name + ";\n";
		return;
	}

	out += dest + " = ";
	// GLSL 330 does not convert int to uint implicitly, so gl_VertexID needs the cast.
	if (input && mapping_is(var, "VERTEXID"))
		out += "uint(gl_VertexID)";
	else if (input && !vertex() && mapping_is(var, "POSITION"))
		out += "gl_FragCoord";
	else
		out += source + var.name;
	out += ";\n";
}

void glsl_builder::write_main(const shader_parser_func &main)
{
	/* A vertex main that returns the position alone writes gl_Position
	 * through a local result, as a struct result does. */
	bool local_result = find_struct(main.return_type) != nullptr ||
			    (vertex() && mapping_is_text(main.mapping, "POSITION"));

	out += "void main(void)\n{\n";
	for (size_t i = 0; i < main.params.num; i++) {
		const shader_parser_var &param = main.params.array[i];
		out += "\t" + convert_type(param.type) + " " + param.name + ";\n";
	}
	if (local_result)
		out += "\t" + convert_type(main.return_type) + " outputval;\n\n";

	/* Only the first parameter is fed from the stage inputs. */
	if (main.params.num)
		write_assign(main.params.array[0], nullptr, "inputval_", true);

	// Without a local result, as in a pixel main returning a single colour, outputval is the
	// declared output itself, and rename_attribs later changes the name here too. With one, it is
	// the variable declared above, and write_assign spreads it over the real outputs afterwards.
	out += "\n\toutputval = _main_wrap(";
	for (size_t i = 0; i < main.params.num; i++) {
		if (i)
			out += ", ";
		out += main.params.array[i].name;
	}
	out += ");\n";

	if (local_result) {
		shader_parser_var result = {};
		result.type = main.return_type;
		result.name = const_cast<char *>("outputval");
		result.mapping = main.mapping;
		out += "\n";
		write_assign(result, nullptr, nullptr, false);
	}

	out += "}\n";
}

bool is_ident_char(char ch)
{
	return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
	       ch == '_';
}

/* Whole identifiers only: a plain text replacement would also change a longer
 * name that begins with this one (outputval_uv inside outputval_uv2), and the
 * attribute list would then name an input the text no longer has. */
void replace_identifier(std::string &text, const std::string &find, const std::string &replace)
{
	// An empty name matches without moving pos forward, so the loop might not end.
	if (find.empty())
		return;
	size_t pos = 0;
	while ((pos = text.find(find, pos)) != std::string::npos) {
		size_t end = pos + find.size();
		bool starts = pos == 0 || !is_ident_char(text[pos - 1]);
		bool ends = end == text.size() || !is_ident_char(text[end]);
		if (!starts || !ends) {
			pos = end;
			continue;
		}
		text.replace(pos, find.size(), replace);
		pos += replace.size();
	}
}

// Inputs and outputs are numbered separately in declaration order. Vertex outputs and pixel inputs
// share the prefix _vertex_shader_attrib, so the second of one stage meets the second of the other
// as _vertex_shader_attrib1. Mappings are not compared, so the two stages have to declare these
// members in the same order.
void glsl_builder::rename_attribs()
{
	unsigned inputs = 0;
	unsigned outputs = 0;
	for (glsl_attrib &attrib : glsp->attribs) {
		std::string name = attrib.input ? glsp->input_prefix : glsp->output_prefix;
		name += std::to_string(attrib.input ? inputs++ : outputs++);
		replace_identifier(out, attrib.name, name);
		attrib.name = name;
	}
}

/* ------------------------------------------------------------------------- */
/* Body rewriting */

void glsl_builder::rewrite(const cf_token *&token)
{
	// Type names are tried first, then intrinsics, then texture calls. The last two write nothing
	// and leave the token where it was when they return false, so the name can still be copied as
	// it stands.
	if (token->type == CF_TOKEN_NAME) {
		if (const char *type = glsl_type(token)) {
			out += type;
			token++;
		} else if (!rewrite_intrinsic(token) && !rewrite_texture_call(token)) {
			write_token(token);
			token++;
		}
		return;
	}

	// Brackets are consumed as a unit by recursion, so in mul(max(a, b), c) the comma inside max
	// does not end mul's first argument. When the tokens run out, no closing bracket is added.
	if (token_is_one_of(token, "{(")) {
		const char *close = token_is(token, "{") ? "}" : ")";
		write_token(token);
		token++;
		if (rewrite_until(token, close)) {
			write_token(token);
			token++;
		}
		return;
	}

	write_token(token);
	token++;
}

/* Rewrites up to a token in stops at this nesting level and stops on it;
 * false at the end of the tokens. */
bool glsl_builder::rewrite_until(const cf_token *&token, const char *stops)
{
	while (!is_end(token) && !token_is_one_of(token, stops))
		rewrite(token);
	return !is_end(token);
}

// Plain renames change the name alone and leave the argument list to the normal rewriting.
// saturate, mul and sincos take over their argument list, but pass the arguments through
// rewrite_until, so nested intrinsics are translated too.
bool glsl_builder::rewrite_intrinsic(const cf_token *&token)
{
	static const type_pair renamed[] = {
	    {"atan2", "atan"}, {"ddx", "dFdx"}, {"ddy", "dFdy"},          {"frac", "fract"},
	    {"lerp", "mix"},   {"fmod", "mod"}, {"rsqrt", "inversesqrt"},
	};
	for (const type_pair &pair : renamed) {
		if (strref_cmp(&token->str, pair.from) == 0) {
			out += pair.to;
			token++;
			return true;
		}
	}

	bool saturate = token_is(token, "saturate");
	bool mul = token_is(token, "mul");
	bool sincos = token_is(token, "sincos");
	if (!saturate && !mul && !sincos)
		return false;

	const cf_token *cur = skip_to_next(token);
	if (!token_is(cur, "("))
		return false;
	cur++;

	if (saturate) {
		out += "clamp(";
		rewrite_until(cur, ")");
		out += ", 0.0, 1.0)";
	} else if (mul) {
		// mul(a, b + c) becomes ((a) * (b + c)); the inner brackets keep the operands whole and
		// the outer pair shields the product from its surroundings.
		out += "((";
		if (rewrite_until(cur, ",)") && token_is(cur, ",")) {
			out += ") * (";
			cur = skip_to_next(cur);
			rewrite_until(cur, ")");
		}
		out += "))";
	} else {
		// sincos(x, s, c) becomes float sincos_var_internal_1 = (x); s =
		// sin(sincos_var_internal_1); c = cos(sincos_var_internal_1), and the source's own
		// semicolon ends the last statement. The temporary evaluates x once, before s or c is
		// assigned, so x may use either of them. The counter keeps the names distinct within one
		// shader.
		char var[64];
		snprintf(var, sizeof(var), "sincos_var_internal_%d", glsp->sincos_counter++);
		out += "float ";
		out += var;
		out += " = (";
		if (rewrite_until(cur, ",)") && token_is(cur, ",")) {
			out += "); ";
			cur = skip_to_next(cur);
			if (rewrite_until(cur, ",)") && token_is(cur, ",")) {
				out += std::string(" = sin(") + var + "); ";
				cur = skip_to_next(cur);
				rewrite_until(cur, ")");
				out += std::string(" = cos(") + var + ")";
			}
		}
	}

	if (token_is(cur, ")"))
		cur++;
	token = cur;
	return true;
}

// tex.Sample(samp, uv) becomes texture(tex, uv): a GLSL 330 sampler variable stands for texture
// and state together, so the state argument leaves the text and its index goes into sampler_slot.
// Load has no state argument and becomes a call to a helper from write_header. Until the pattern
// has matched, nothing is written or recorded.
bool glsl_builder::rewrite_texture_call(const cf_token *&token)
{
	shader_parser_var *tex = find_texture(token);
	if (!tex)
		return false;

	const cf_token *cur = skip_to_next(token);
	if (!token_is(cur, "."))
		return false;
	cur = skip_to_next(cur);

	const char *func = nullptr;
	bool uses_sampler = true;
	if (token_is(cur, "Sample") || token_is(cur, "SampleBias")) {
		func = "texture";
	} else if (token_is(cur, "SampleGrad")) {
		func = "textureGrad";
	} else if (token_is(cur, "SampleLevel")) {
		func = "textureLod";
	} else if (token_is(cur, "Load")) {
		func = strcmp(tex->type, "texture3d") == 0 ? "vek_load_3d" : "vek_load_2d";
		uses_sampler = false;
	} else {
		return false;
	}

	cur = skip_to_next(cur);
	if (!token_is(cur, "("))
		return false;

	if (uses_sampler) {
		cur = skip_to_next(cur);
		int sampler = find_sampler(cur);
		if (sampler < 0)
			return false;
		cur = skip_to_next(cur);
		if (!token_is(cur, ","))
			return false;
		// There is one slot per texture, so the last call rewritten decides when a texture is
		// sampled with different states.
		tex->sampler_slot = sampler;
	}

	out += func;
	out += "(";
	out += tex->name;
	out += ", ";
	cur = skip_to_next(cur);
	rewrite_until(cur, ")");
	out += ")";
	if (token_is(cur, ")"))
		cur++;
	token = cur;
	return true;
}

/* ------------------------------------------------------------------------- */

bool glsl_builder::build()
{
	shader_parser &parser = glsp->parser;
	const shader_parser_func *main = nullptr;
	for (size_t i = 0; i < parser.funcs.num; i++) {
		if (strcmp(parser.funcs.array[i].name, "main") == 0) {
			main = parser.funcs.array + i;
			break;
		}
	}
	// Checked before anything is written, so a missing entry function leaves glsl untouched.
	if (!main) {
		blog(LOG_ERROR, "function 'main' not found");
		return false;
	}

	write_header();

	for (size_t i = 0; i < parser.params.num; i++)
		write_global(parser.params.array[i]);
	out += "\n";

	for (size_t i = 0; i < main->params.num; i++)
		write_storage(main->params.array[i], true, "inputval_");
	out += "\n";

	// The return value is presented as a variable called outputval, so write_storage can treat a
	// struct, a single output and a position alike; write_main builds the same record.
	shader_parser_var result = {};
	result.type = main->return_type;
	result.name = const_cast<char *>("outputval");
	result.mapping = main->mapping;
	write_storage(result, false, "");
	out += "\n";

	if (vertex())
		out += "out gl_PerVertex {\n\tvec4 gl_Position;\n};\n\n";

	write_structs();
	// This also fills in sampler_slot on the texture parameters, which gl-shader.cpp reads after
	// translation.
	for (size_t i = 0; i < parser.funcs.num; i++)
		write_function(parser.funcs.array[i]);
	write_main(*main);
	rename_attribs();
	return true;
}

} // namespace

// The vertex output prefix and the pixel input prefix must stay the same string, as linking
// matches the two stages by name.
glsl_translator::glsl_translator(gs_shader_type type)
    : type(type),
      input_prefix(type == GS_SHADER_VERTEX ? "_input_attrib" : "_vertex_shader_attrib"),
      output_prefix(type == GS_SHADER_VERTEX ? "_vertex_shader_attrib" : "_pixel_shader_attrib")
{
	shader_parser_init(&parser);
}

glsl_translator::~glsl_translator()
{
	shader_parser_free(&parser);
}

bool glsl_translate(glsl_translator *glsp, const char *shader, const char *file)
{
	bool success = shader_parse(&glsp->parser, shader, file);

	// Messages are logged on success as well, as the list can hold mere warnings.
	if (glsp->parser.cfp.error_list.errors.num) {
		char *errors = error_data_buildstring(&glsp->parser.cfp.error_list);
		if (errors) {
			blog(LOG_WARNING, "Shader parser errors/warnings:\n%s\n", errors);
			bfree(errors);
		}
	}

	if (!success)
		return false;

	glsl_builder builder(glsp);
	return builder.build();
}
