/* The translation itself needs no device: the fuzz target builds this file
 * alone. */

#include "d3d11-shaderprocessor.hpp"

#include <util/base.h>
#include <util/bmem.h>

#include <cstdlib>
#include <cstring>

namespace
{

struct token_rename {
	const char *token;
	const char *hlsl; /* null: refused */
};

// Rows match a whole name token, case included, so a longer name that merely contains TARGET is
// left alone.
const token_rename token_renames[] = {
    {"POSITION", "SV_Position"},       {"TARGET", "SV_Target"},         {"texture2d", "Texture2D"},
    {"texture3d", "Texture3D"},        {"texture_cube", "TextureCube"}, {"texture_rect", nullptr},
    {"sampler_state", "SamplerState"}, {"VERTEXID", "SV_VertexID"},
};

// Matched against a mapping with its digits cut off; the right side is the name that goes into the
// input layout.
const struct {
	const char *effect;
	const char *hlsl;
} semantic_names[] = {
    {"POSITION", "SV_Position"}, {"NORMAL", "NORMAL"},     {"COLOR", "COLOR"},
    {"TANGENT", "TANGENT"},      {"TEXCOORD", "TEXCOORD"}, {"VERTEXID", "VERTEXID"},
};

// Picks the format of the vertex data, which can differ from the declared type: COLOR is four
// normalized bytes whatever the shader calls it. TEXCOORD is matched by prefix, so TEXCOORD3
// declared as float2 gives R32G32_FLOAT.
DXGI_FORMAT element_format(const char *mapping, const char *type)
{
	if (strcmp(mapping, "COLOR") == 0)
		return DXGI_FORMAT_R8G8B8A8_UNORM;
	if (strcmp(mapping, "POSITION") == 0 || strcmp(mapping, "NORMAL") == 0 ||
	    strcmp(mapping, "TANGENT") == 0)
		return DXGI_FORMAT_R32G32B32A32_FLOAT;
	if (strncmp(mapping, "TEXCOORD", 8) != 0)
		return DXGI_FORMAT_UNKNOWN;
	if (strcmp(type, "float") == 0)
		return DXGI_FORMAT_R32_FLOAT;
	if (strcmp(type, "float2") == 0)
		return DXGI_FORMAT_R32G32_FLOAT;
	// A float3 is read as four floats, since a vec3 in memory carries a fourth float as padding.
	if (strcmp(type, "float3") == 0 || strcmp(type, "float4") == 0)
		return DXGI_FORMAT_R32G32B32A32_FLOAT;
	return DXGI_FORMAT_UNKNOWN;
}

// Collects the vertex inputs depth first, in declaration order. It keeps only references, so the
// parser and the output vector must outlive it.
class element_walk
{
      public:
	element_walk(const shader_parser &parser, std::vector<shader_input_element> &out)
	    : parser(parser), out(out)
	{
	}

	// A mapping decides before the type does: a mapped variable becomes an element, an unmapped
	// struct is opened, and anything else adds nothing. VERTEXID is skipped because the GPU
	// generates it and no buffer supplies it.
	void param(const shader_parser_var &var, int depth)
	{
		if (var.mapping) {
			if (strcmp(var.mapping, "VERTEXID") != 0)
				add(var);
			return;
		}
		/* A struct can name itself as a member's type. */
		const shader_parser_struct *st = find_struct(var.type);
		// The depth limit ends the recursion for a struct that contains itself.
		if (!st || depth >= max_depth)
			return;
		for (size_t i = 0; i < st->vars.num; i++)
			param(st->vars.array[i], depth + 1);
	}

      private:
	static constexpr int max_depth = 16;

	const shader_parser_struct *find_struct(const char *type) const
	{
		for (size_t i = 0; type && i < parser.structs.num; i++) {
			if (strcmp(parser.structs.array[i].name, type) == 0)
				return &parser.structs.array[i];
		}
		return nullptr;
	}

	// Splits the mapping at its first digit: TEXCOORD12 gives TEXCOORD and index 12. NORMAL has no
	// digits, so strtoul reads an empty text and gives 0. The slot stays 0 until assign_slots
	// runs.
	void add(const shader_parser_var &var)
	{
		const char *mapping = var.mapping;
		const char *digit = mapping;
		while (*digit && (*digit < '0' || *digit > '9'))
			digit++;
		const std::string base(mapping, digit);

		const char *name = nullptr;
		for (const auto &row : semantic_names) {
			if (base == row.effect) {
				name = row.hlsl;
				break;
			}
		}
		if (!name)
			throw "Unknown Semantic Name";

		/* Semantic indices are small; a long run of digits saturates
		 * rather than overflows. */
		const unsigned long index = strtoul(digit, nullptr, 10);
		// The clamp matters where unsigned long has 64 bits: 4294967296 becomes 4294967295 instead
		// of wrapping to 0.
		out.push_back({name, index > UINT32_MAX ? UINT32_MAX : (uint32_t)index,
			       element_format(mapping, var.type), 0});
	}

	const shader_parser &parser;
	std::vector<shader_input_element> &out;
};

/* Slots follow the order in which a vertex buffer lists its streams:
 * position, normal, colour, tangent, then texture coordinates 0, 1, ... */
void assign_slots(std::vector<shader_input_element> &elements)
{
	uint32_t next = 0;
	// The counter moves only on a match, so absent streams leave no gap: with position and
	// TEXCOORD0 alone, the slots are 0 and 1.
	auto take = [&](const char *name, uint32_t index) {
		for (shader_input_element &el : elements) {
			if (el.index == index && astrcmpi(el.semantic.c_str(), name) == 0) {
				el.slot = next++;
				return true;
			}
		}
		return false;
	};
	take("SV_Position", 0);
	take("NORMAL", 0);
	take("COLOR", 0);
	take("TANGENT", 0);
	// Stops at the first index not found, so texture coordinates have to be numbered from 0
	// without holes.
	for (uint32_t i = 0; take("TEXCOORD", i); i++)
		;
}

bool is_other(const cf_token *token, char c)
{
	return token->type == CF_TOKEN_OTHER && token->str.length == 1 && *token->str.text == c;
}

// Moves at least one token on. The end token is neither space nor newline, so it stops the walk
// too.
const cf_token *next_solid(const cf_token *token)
{
	do
		token++;
	while (token->type == CF_TOKEN_SPACE || token->type == CF_TOKEN_NEWLINE);
	return token;
}

/* The matching '}' of the block that opens at `open` (the end token when
 * the text stops first). */
const cf_token *skip_block(const cf_token *open)
{
	int depth = 0;
	const cf_token *token = open;
	for (; token->type != CF_TOKEN_NONE; token++) {
		if (is_other(token, '{'))
			depth++;
		else if (is_other(token, '}') && --depth == 0)
			return token;
	}
	// One before the end token, so that the increment in write_hlsl's loop lands on the end token
	// and finishes.
	return token - 1;
}

// Bytes one element takes in a constant buffer, where a bool is four bytes wide, as
// gs_shader_set_bool stores it. Types that take no space give 0.
uint32_t packed_size(gs_shader_param_type type)
{
	switch (type) {
	case GS_SHADER_PARAM_BOOL:
	case GS_SHADER_PARAM_FLOAT:
	case GS_SHADER_PARAM_INT:
		return 4;
	case GS_SHADER_PARAM_VEC2:
	case GS_SHADER_PARAM_INT2:
		return 8;
	case GS_SHADER_PARAM_VEC3:
	case GS_SHADER_PARAM_INT3:
		return 12;
	case GS_SHADER_PARAM_VEC4:
	case GS_SHADER_PARAM_INT4:
		return 16;
	case GS_SHADER_PARAM_MATRIX4X4:
		return 64;
	default:
		return 0;
	}
}

uint32_t round_to_register(uint32_t n)
{
	// Registers are 16 bytes: 20 becomes 32, while 0 and 16 stay as they are.
	return (n + 15) & ~15u;
}

} // namespace

void gs_shader_param_store(gs_shader_param &param, const void *data, size_t size)
{
	// A value of another size always counts as changed. The test for size 0 keeps memcmp away from
	// the possibly null pointers of empty data. The changed flag is cleared in UploadParams, not
	// here.
	if (param.curValue.size() == size &&
	    (size == 0 || memcmp(param.curValue.data(), data, size) == 0))
		return;
	param.curValue.assign((const uint8_t *)data, (const uint8_t *)data + size);
	param.changed = true;
}

// Follows HLSL packing, where a value may not straddle a register. For float3, float2, float[3],
// float the positions are 0, 16, 32 and 68, and the size is 72. The result is not rounded up;
// BuildConstantBuffer does that for the buffer itself.
uint32_t layout_constant_positions(std::vector<gs_shader_param> &params)
{
	uint32_t size = 0;
	for (gs_shader_param &param : params) {
		if (param.type == GS_SHADER_PARAM_UNKNOWN || param.type == GS_SHADER_PARAM_STRING ||
		    param.type == GS_SHADER_PARAM_TEXTURE)
			continue;
		const uint32_t element = packed_size(param.type);
		uint32_t bytes = element;
		// An array starts on a new register and each element but the last fills whole registers. A
		// float[3] takes 16 * 2 + 4 = 36 bytes, so a following float can share the last register.
		if (element && param.arrayCount > 0) {
			size = round_to_register(size);
			bytes =
			    round_to_register(element) * (uint32_t)(param.arrayCount - 1) + element;
		} else if (bytes && size % 16 && size % 16 + bytes > 16) {
			size = round_to_register(size);
		}
		param.pos = size;
		size += bytes;
	}
	return size;
}

hlsl_translator::hlsl_translator()
{
	shader_parser_init(&parser);
}

hlsl_translator::~hlsl_translator()
{
	shader_parser_free(&parser);
}

// Fills the parser that write_hlsl and the collect methods read, so it comes before them. The
// messages are logged even when parsing succeeds, as the list may hold warnings alone.
void hlsl_translator::translate(const char *shader, const char *file)
{
	const bool success = shader_parse(&parser, shader, file);

	if (parser.cfp.error_list.errors.num) {
		char *errors = error_data_buildstring(&parser.cfp.error_list);
		if (errors) {
			blog(LOG_WARNING, "Shader parser errors/warnings:\n%s\n", errors);
			bfree(errors);
		}
	}
	if (!success || !global_arrays_counted())
		throw "Failed to parse shader";
}

/* The parser drops a global array whose count is not a number without a
 * message, but the text goes to the compiler as written: such a text is
 * refused here. */
bool hlsl_translator::global_arrays_counted() const
{
	// Braces and parentheses share one count, so only brackets at global scope are examined. There
	// a[4] passes, while a[N], a[] and a[2*3] are refused: a single number must stand directly
	// before the closing bracket.
	int depth = 0;
	for (const cf_token *t = parser.cfp.pp.tokens.array; t && t->type != CF_TOKEN_NONE; t++) {
		if (t->type != CF_TOKEN_OTHER)
			continue;
		const char c = *t->str.text;
		if (c == '{' || c == '(')
			depth++;
		else if ((c == '}' || c == ')') && depth > 0)
			depth--;
		else if (c == '[' && depth == 0) {
			const cf_token *count = next_solid(t);
			if (count->type != CF_TOKEN_NUMBER)
				return false;
			const cf_token *close = next_solid(count);
			if (close->type != CF_TOKEN_OTHER || *close->str.text != ']')
				return false;
		}
	}
	return true;
}

// Copies the tokens with their spacing and changes only sampler blocks and the names in
// token_renames.
std::string hlsl_translator::write_hlsl() const
{
	std::string hlsl = "static const bool vek_glsl_compile = false;\n\n";

	int depth = 0;
	for (const cf_token *token = parser.cfp.pp.tokens.array;
	     token && token->type != CF_TOKEN_NONE; token++) {
		if (is_other(token, '{'))
			depth++;
		else if (is_other(token, '}') && depth > 0)
			depth--;
		/* The sampler's states become a sampler object (collect_samplers);
		 * the compiler sees a bare declaration, as it takes no immediate
		 * states (a border colour above all). */
		if (depth == 0 && token->type == CF_TOKEN_NAME &&
		    strref_cmp(&token->str, "sampler_state") == 0) {
			const cf_token *name = next_solid(token);
			const cf_token *body = next_solid(name);
			if (name->type == CF_TOKEN_NAME && is_other(body, '{')) {
				hlsl += "SamplerState";
				// Copies the spacing and the name after the keyword. From "sampler_state s { ...
				// };" this leaves "SamplerState s", and the semicolon follows from the next round.
				for (token++; token <= name; token++)
					hlsl.append(token->str.text, token->str.length);
				// Lands on the closing brace, which the loop then steps over. Both braces are
				// skipped, so depth stays right.
				token = skip_block(body);
				continue;
			}
		}
		const token_rename *rename = nullptr;
		if (token->type == CF_TOKEN_NAME) {
			for (const token_rename &row : token_renames) {
				if (strref_cmp(&token->str, row.token) == 0) {
					rename = &row;
					break;
				}
			}
		}
		if (!rename) {
			// Text without a rename, spaces and newlines included, passes through unchanged.
			hlsl.append(token->str.text, token->str.length);
		} else if (!rename->hlsl) {
			throw "texture_rect is not supported in D3D";
		} else {
			hlsl += rename->hlsl;
		}
	}
	return hlsl;
}

// Only the parameters of main count as vertex inputs. The elements keep declaration order; the
// slots alone follow the vertex buffer's order.
std::vector<shader_input_element> hlsl_translator::collect_input_layout() const
{
	const shader_parser_func *main = nullptr;
	for (size_t i = 0; i < parser.funcs.num; i++) {
		if (strcmp(parser.funcs.array[i].name, "main") == 0) {
			main = &parser.funcs.array[i];
			break;
		}
	}
	if (!main)
		throw "Failed to find 'main' shader function";

	std::vector<shader_input_element> elements;
	element_walk walk(parser, elements);
	for (size_t i = 0; i < main->params.num; i++)
		walk.param(main->params.array[i], 0);
	// Slots come last because each search needs the complete list.
	assign_slots(elements);
	return elements;
}

// Lists the uniforms in declaration order, which later fixes their positions in the constant
// buffer. Samplers are left out here and handled by collect_samplers.
std::vector<gs_shader_param> hlsl_translator::collect_params() const
{
	std::vector<gs_shader_param> params;
	uint32_t textures = 0;
	for (size_t i = 0; i < parser.params.num; i++) {
		const shader_parser_var &var = parser.params.array[i];
		if (var.var_type != SHADER_VAR_UNIFORM || strcmp(var.type, "sampler") == 0)
			continue;
		gs_shader_param param;
		param.name = var.name;
		param.type = get_shader_param_type(var.type);
		param.arrayCount = var.array_count;
		param.defaultValue.assign(var.default_val.array,
					  var.default_val.array + var.default_val.num);
		// Texture units count textures alone: a texture, a float and a second texture give units 0
		// and 1. UploadParams binds to these numbers.
		if (param.type == GS_SHADER_PARAM_TEXTURE)
			param.textureID = textures++;
		params.push_back(std::move(param));
	}
	return params;
}
