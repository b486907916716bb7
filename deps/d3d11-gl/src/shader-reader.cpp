/*
 * Turns a shader blob into GLSL 4.50 plus the lists of inputs, constants and samplers a draw has
 * to feed. read_shader clears the results and calls read_checked, which tests the blob's header,
 * validates the SPIR-V and bounds the numbers SPIRV-Cross allocates by, and only then parses it.
 * The helpers after that rename the compiler's resources and fill the lists in one go, so the
 * names in the lists match the GLSL generated last. An error string is passed along for the first
 * step that fails.
 */
#include "shader-reader.h"

#include <d3d11-gl/layer-compiler.h>

#include <spirv-tools/libspirv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <cctype>
#include <cstring>

namespace d3d11gl
{

// Upper-cases the text, since HLSL semantics ignore case, then counts back over the trailing
// digits. "texcoord12" gives TEXCOORD and 12, "Color" gives COLOR and 0, and "A12345" keeps its
// five digits in the name with index 0.
void split_semantic(const char *text, std::string &name, uint32_t &index)
{
	name.clear();
	for (const char *c = text; *c; c++)
		name += (char)toupper((unsigned char)*c);
	size_t digits = name.size();
	while (digits && isdigit((unsigned char)name[digits - 1]))
		digits--;
	/* Longer runs than any slot count are part of the name. */
	if (digits == name.size() || name.size() - digits > 4) {
		index = 0;
		return;
	}
	index = (uint32_t)strtoul(name.c_str() + digits, nullptr, 10);
	name.resize(digits);
}

namespace
{

/* One SPIRV-Cross context per reading: made and destroyed here. */
class cross_context
{
      public:
	cross_context() { spvc_context_create(&ctx); }
	~cross_context()
	{
		if (ctx)
			spvc_context_destroy(ctx);
	}
	cross_context(const cross_context &) = delete;
	cross_context &operator=(const cross_context &) = delete;
	spvc_context ctx = nullptr;
};

// SPIRV-Cross reports through this into the caller's error string. Only the first message is kept,
// so a later one cannot cover the failure that came first.
void keep_error(void *userdata, const char *message)
{
	auto *error = static_cast<std::string *>(userdata);
	if (error->empty())
		*error = message;
}

bool validate(const std::vector<uint32_t> &words, std::string &error)
{
	spv_context tools = spvContextCreate(SPV_ENV_OPENGL_4_5);
	if (!tools) {
		error = "out of memory";
		return false;
	}
	spv_diagnostic diagnostic = nullptr;
	const bool valid =
	    spvValidateBinary(tools, words.data(), words.size(), &diagnostic) == SPV_SUCCESS;
	if (!valid)
		error = diagnostic && diagnostic->error ? diagnostic->error
							: "the byte code is not valid SPIR-V";
	spvDiagnosticDestroy(diagnostic);
	spvContextDestroy(tools);
	return valid;
}

/* What the validator lets through but SPIRV-Cross would size its tables
 * by: the id bound, and member indices of decorations and names (it grows a
 * struct's member records to the index given). */
bool sizes_in_range(const std::vector<uint32_t> &words, std::string &error)
{
	/* Far beyond any shader the compiler makes. */
	constexpr uint32_t max_bound = 1u << 18;
	// A SPIR-V module opens with five header words, and the fourth is the bound that its ids stay
	// below. The limit of 262144 also caps the members table below at 1 MiB.
	if (words.size() < 5 || words[3] > max_bound) {
		error = "the byte code's id bound is out of range";
		return false;
	}
	constexpr uint32_t op_member_name = 6, op_type_struct = 30, op_member_decorate = 72,
			   op_member_decorate_string = 5633;
	std::vector<uint32_t> members(words[3], 0);
	// Names and decorations stand before the types in a module, so one pass cannot check them. The
	// first pass notes each struct's member count, the second holds the member indices against it.
	for (int pass = 0; pass < 2; pass++) {
		for (size_t at = 5; at < words.size();) {
			// The high half of an instruction's first word is its length in words, that word
			// included; the low half is the opcode. 0x0004001E is a struct (30) of four words: the
			// first, the result id and two members, hence count - 2 below.
			const uint32_t count = words[at] >> 16, op = words[at] & 0xffff;
			// A length of zero would keep the loop on the same word for ever, and one past the end
			// would read beyond the vector.
			if (!count || count > words.size() - at) {
				error = "the byte code's instructions are cut";
				return false;
			}
			if (pass == 0 && op == op_type_struct && count >= 2 &&
			    words[at + 1] < members.size()) {
				members[words[at + 1]] = count - 2;
			} else if (pass == 1 && count >= 3 &&
				   (op == op_member_name || op == op_member_decorate ||
				    op == op_member_decorate_string)) {
				const uint32_t target = words[at + 1], member = words[at + 2];
				// An id that is no struct has a count of 0, so every member index on it is
				// refused. With two members, indices 0 and 1 pass and 2 does not.
				if (target >= members.size() || member >= members[target]) {
					error = "a member index is out of range";
					return false;
				}
			}
			at += count;
		}
	}
	return true;
}

const spvc_reflected_resource *list_of(spvc_resources res, spvc_resource_type type, size_t *count)
{
	const spvc_reflected_resource *list = nullptr;
	*count = 0;
	if (spvc_resources_get_resource_list_for_type(res, type, &list, count) != SPVC_SUCCESS)
		*count = 0;
	return list;
}

/* Names the stage's interface after its semantics; vertex inputs keep their
 * locations for the input layout. */
void name_interface(spvc_compiler comp, spvc_resources res, shader_stage stage, shader_text &out)
{
	const bool vertex = stage == shader_stage::vertex;
	size_t count;
	const auto *inputs = list_of(res, SPVC_RESOURCE_TYPE_STAGE_INPUT, &count);
	for (size_t i = 0; i < count; i++) {
		const char *semantic = spvc_compiler_get_decoration_string(
		    comp, inputs[i].id, SpvDecorationHlslSemanticGOOGLE);
		if (!semantic || !*semantic)
			continue;
		shader_input in;
		split_semantic(semantic, in.semantic, in.index);
		if (vertex) {
			in.location =
			    spvc_compiler_get_decoration(comp, inputs[i].id, SpvDecorationLocation);
			out.inputs.push_back(in);
		} else {
			// With the location removed, GL matches the stages by name. A pixel input TEXCOORD1
			// and a vertex output texcoord1 both become io_TEXCOORD1, whatever locations they were
			// compiled with.
			const std::string name = "io_" + in.semantic + std::to_string(in.index);
			spvc_compiler_set_name(comp, inputs[i].id, name.c_str());
			spvc_compiler_unset_decoration(comp, inputs[i].id, SpvDecorationLocation);
		}
	}
	if (!vertex)
		return;
	const auto *outputs = list_of(res, SPVC_RESOURCE_TYPE_STAGE_OUTPUT, &count);
	for (size_t i = 0; i < count; i++) {
		const char *semantic = spvc_compiler_get_decoration_string(
		    comp, outputs[i].id, SpvDecorationHlslSemanticGOOGLE);
		if (!semantic || !*semantic)
			continue;
		std::string base;
		uint32_t index;
		split_semantic(semantic, base, index);
		const std::string name = "io_" + base + std::to_string(index);
		spvc_compiler_set_name(comp, outputs[i].id, name.c_str());
		spvc_compiler_unset_decoration(comp, outputs[i].id, SpvDecorationLocation);
	}
}

// Describes one block member by base type, shape and byte layout. It refuses nested structs,
// scalars outside the four kinds, matrices that are not float, and arrays of arrays. m may be half
// filled on false; collect_constants then drops it.
bool member_of(spvc_compiler comp, spvc_type_id block, unsigned index, shader_constant_member &m)
{
	spvc_type block_type = spvc_compiler_get_type_handle(comp, block);
	spvc_type type =
	    spvc_compiler_get_type_handle(comp, spvc_type_get_member_type(block_type, index));
	switch (spvc_type_get_basetype(type)) {
	case SPVC_BASETYPE_FP32:
		m.kind = constant_kind::floats;
		break;
	case SPVC_BASETYPE_INT32:
		m.kind = constant_kind::ints;
		break;
	case SPVC_BASETYPE_UINT32:
		m.kind = constant_kind::uints;
		break;
	case SPVC_BASETYPE_BOOLEAN:
		m.kind = constant_kind::bools;
		break;
	default:
		return false;
	}
	m.rows = spvc_type_get_vector_size(type);
	m.columns = spvc_type_get_columns(type);
	if (m.rows < 1 || m.rows > 4 || m.columns < 1 || m.columns > 4 ||
	    (m.columns > 1 && m.kind != constant_kind::floats))
		return false;
	if (spvc_compiler_type_struct_member_offset(comp, block_type, index, &m.offset) !=
	    SPVC_SUCCESS)
		return false;
	if (m.columns > 1) {
		if (spvc_compiler_type_struct_member_matrix_stride(
			comp, block_type, index, &m.matrix_stride) != SPVC_SUCCESS)
			return false;
		m.row_major =
		    spvc_compiler_has_member_decoration(comp, block, index, SpvDecorationRowMajor);
	}
	const unsigned dims = spvc_type_get_num_array_dimensions(type);
	if (dims > 1)
		return false;
	// The stride is read from the module because it is not the element's size: HLSL starts each
	// array element on a 16-byte register, so float a[3] lies at 0, 16 and 32 from its offset.
	if (dims == 1) {
		if (!spvc_type_array_dimension_is_literal(type, 0) ||
		    spvc_compiler_type_struct_member_array_stride(comp, block_type, index,
								  &m.array_stride) != SPVC_SUCCESS)
			return false;
		m.elements = spvc_type_get_array_dimension(type, 0);
		/* HLSL caps a constant buffer at 4096 registers. */
		if (!m.elements || m.elements > 4096)
			return false;
	}
	return true;
}

// Names blocks by stage and slot and members by position, so member 1 of the vertex stage's b2
// becomes vcb2.m1. The stage prefix matters because GL takes equal uniform names in one linked
// program for one uniform.
bool collect_constants(spvc_compiler comp, spvc_resources res, const char *prefix, shader_text &out)
{
	size_t count;
	const auto *blocks = list_of(res, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &count);
	for (size_t i = 0; i < count; i++) {
		shader_constants c;
		c.slot = spvc_compiler_get_decoration(comp, blocks[i].id, SpvDecorationBinding);
		/* Direct3D's b0 to b13. */
		if (c.slot >= 14)
			return false;
		c.name = std::string(prefix) + "cb" + std::to_string(c.slot);
		spvc_compiler_set_name(comp, blocks[i].id, c.name.c_str());
		const spvc_type_id block = blocks[i].base_type_id;
		spvc_compiler_set_name(comp, block, (c.name + "_t").c_str());
		const unsigned members =
		    spvc_type_get_num_member_types(spvc_compiler_get_type_handle(comp, block));
		for (unsigned m = 0; m < members; m++) {
			shader_constant_member member;
			if (!member_of(comp, block, m, member))
				return false;
			const std::string field = "m" + std::to_string(m);
			spvc_compiler_set_member_name(comp, block, m, field.c_str());
			member.name = c.name + "." + field;
			c.members.push_back(member);
		}
		out.constants.push_back(c);
	}
	return true;
}

// HLSL keeps textures and samplers apart, while OpenGL's GLSL samples through combined objects. A
// texture used with two samplers therefore gives two entries with the same texture_slot, and the
// number in the name counts combinations, not slots.
bool combine_samplers(spvc_compiler comp, const char *prefix, shader_text &out)
{
	spvc_variable_id dummy = 0;
	// The dummy has to exist before the combining step, which pairs it with textures fetched
	// without a sampler. It stays 0 when the shader has no such fetch, and 0 is never a valid
	// SPIR-V id.
	if (spvc_compiler_build_dummy_sampler_for_combined_images(comp, &dummy) != SPVC_SUCCESS ||
	    spvc_compiler_build_combined_image_samplers(comp) != SPVC_SUCCESS)
		return false;
	const spvc_combined_image_sampler *list = nullptr;
	size_t count = 0;
	if (spvc_compiler_get_combined_image_samplers(comp, &list, &count) != SPVC_SUCCESS)
		return false;
	for (size_t i = 0; i < count; i++) {
		shader_sampler s;
		s.name = std::string(prefix) + "tex" + std::to_string(i);
		s.texture_slot =
		    spvc_compiler_get_decoration(comp, list[i].image_id, SpvDecorationBinding);
		if (list[i].sampler_id != dummy) {
			const uint32_t slot = spvc_compiler_get_decoration(comp, list[i].sampler_id,
									   SpvDecorationBinding);
			/* Direct3D's s0 to s15. */
			if (slot >= 16)
				return false;
			s.sampler_slot = (int)slot;
		}
		/* And t0 to t127. */
		if (s.texture_slot >= 128)
			return false;
		spvc_compiler_set_name(comp, list[i].combined_id, s.name.c_str());
		/* The draw numbers the units. */
		spvc_compiler_unset_decoration(comp, list[i].combined_id, SpvDecorationBinding);
		out.samplers.push_back(s);
	}
	return true;
}

bool read_checked(const void *code, size_t size, shader_stage stage, shader_text &out,
		  std::string &error)
{
	d3d11gl_code_header header{};
	if (!code || size < sizeof(header)) {
		error = "the byte code is too short";
		return false;
	}
	memcpy(&header, code, sizeof(header));
	if (header.magic != D3D11GL_CODE_MAGIC || header.version != D3D11GL_CODE_VERSION) {
		error = "the byte code is not the compiler's";
		return false;
	}
	if (header.stage != (stage == shader_stage::vertex ? 0u : 1u)) {
		error = "the byte code is not of the shader's stage";
		return false;
	}
	// The subtraction cannot wrap after the size test above. The payload has to fill the rest of
	// the blob exactly, with no bytes left over.
	if (header.spirv_size == 0 || header.spirv_size != size - sizeof(header) ||
	    header.spirv_size % 4) {
		error = "the byte code is not whole words";
		return false;
	}
	std::vector<uint32_t> words(header.spirv_size / 4);
	memcpy(words.data(), (const uint8_t *)code + sizeof(header), header.spirv_size);
	if (!validate(words, error) || !sizes_in_range(words, error))
		return false;

	// Owns the parsed module, the compiler, the resource lists and the GLSL string, so the early
	// returns below have nothing to free.
	cross_context cross;
	if (!cross.ctx) {
		error = "out of memory";
		return false;
	}
	spvc_context_set_error_callback(cross.ctx, keep_error, &error);
	spvc_parsed_ir ir = nullptr;
	spvc_compiler comp = nullptr;
	if (spvc_context_parse_spirv(cross.ctx, words.data(), words.size(), &ir) != SPVC_SUCCESS ||
	    spvc_context_create_compiler(cross.ctx, SPVC_BACKEND_GLSL, ir,
					 SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &comp) != SPVC_SUCCESS)
		return false;
	const bool vertex = stage == shader_stage::vertex;
	// The header's stage is only a claim, so the module's own execution model is held against the
	// requested stage too.
	if (spvc_compiler_get_execution_model(comp) !=
	    (vertex ? SpvExecutionModelVertex : SpvExecutionModelFragment)) {
		error = "the byte code is not of the shader's stage";
		return false;
	}
	spvc_compiler_options options = nullptr;
	if (spvc_compiler_create_compiler_options(comp, &options) != SPVC_SUCCESS)
		return false;
	spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
	spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
	/* GL's block layouts cannot hold HLSL's packing: each member is a
	 * uniform of its own, uploaded from its offset. */
	spvc_compiler_options_set_bool(
	    options, SPVC_COMPILER_OPTION_GLSL_EMIT_UNIFORM_BUFFER_AS_PLAIN_UNIFORMS, SPVC_TRUE);
	/* Direct3D's clip space has y up with row 0 on top; turning y over here
	 * rather than with GL's upper-left clip origin keeps GL's window rows as
	 * the texture's rows, so that Mesa's fill rule includes an edge on a
	 * pixel centre at the top and left, as Direct3D's does. */
	if (vertex)
		spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_FLIP_VERTEX_Y,
					       SPVC_TRUE);
	spvc_compiler_install_compiler_options(comp, options);

	spvc_resources res = nullptr;
	if (spvc_compiler_create_shader_resources(comp, &res) != SPVC_SUCCESS)
		return false;
	const char *prefix = vertex ? "v" : "p";
	// These steps have to come before the compile call, which writes the new names into the GLSL.
	name_interface(comp, res, stage, out);
	if (!collect_constants(comp, res, prefix, out) || !combine_samplers(comp, prefix, out)) {
		if (error.empty())
			error = "the shader's resources could not be laid out";
		return false;
	}
	const char *glsl = nullptr;
	if (spvc_compiler_compile(comp, &glsl) != SPVC_SUCCESS || !glsl)
		return false;
	// Copied because the string belongs to the context and goes away with cross.
	out.glsl = glsl;
	return true;
}

} // namespace

// Gives a whole reading or an empty one: out is cleared again on failure, so lists that
// read_checked had half filled do not reach the caller. A failure without a message gets a general
// one.
bool read_shader(const void *code, size_t size, shader_stage stage, shader_text &out,
		 std::string &error)
{
	out = {};
	error.clear();
	if (read_checked(code, size, stage, out, error))
		return true;
	if (error.empty())
		error = "the byte code could not be read";
	out = {};
	return false;
}

} // namespace d3d11gl
