#pragma once

/* Shader byte code to GLSL 4.50, with what the draw needs to feed it. The
 * byte code is caller input: it is validated before anything reads it. Pure
 * (no GL): the fuzz target calls it. */

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace d3d11gl
{

enum class shader_stage { vertex, pixel };

/* A vertex input: its semantic upper-cased without the index. */
struct shader_input {
	std::string semantic;
	uint32_t index = 0;
	uint32_t location = 0;
};

enum class constant_kind : uint8_t { floats, ints, uints, bools };

/* A member of a constant buffer, a plain uniform of the GLSL named
 * `<buffer>.<member>` (arrays: each element `[i]` after it). Offsets and
 * strides are the byte code's, so any HLSL packing reads right. */
struct shader_constant_member {
	std::string name;
	constant_kind kind = constant_kind::floats;
	uint32_t offset = 0;
	/* Components of a vector, or of each column of a matrix. */
	uint32_t rows = 1;
	uint32_t columns = 1;
	uint32_t matrix_stride = 0;
	bool row_major = false;
	uint32_t elements = 1;
	uint32_t array_stride = 0;
	/* Bytes one element reads from its start. */
	uint64_t extent() const
	{
		if (columns == 1)
			return rows * 4;
		return row_major ? (uint64_t)(rows - 1) * matrix_stride + columns * 4
				 : (uint64_t)(columns - 1) * matrix_stride + rows * 4;
	}
};

struct shader_constants {
	std::string name;
	uint32_t slot = 0;
	std::vector<shader_constant_member> members;
};

/* A combined image-sampler of the GLSL, fed from a texture slot and a
 * sampler slot (-1: the texture alone, as a Load reads it). */
struct shader_sampler {
	std::string name;
	uint32_t texture_slot = 0;
	int sampler_slot = -1;
};

struct shader_text {
	std::string glsl;
	std::vector<shader_input> inputs; /* vertex shaders only */
	std::vector<shader_constants> constants;
	std::vector<shader_sampler> samplers;
};

/* False with the reason in `error` when the code is not a valid shader of
 * the stage. Vertex outputs and pixel inputs are named after their
 * semantics, so the stages meet by semantic. */
bool read_shader(const void *code, size_t size, shader_stage stage, shader_text &out,
		 std::string &error);

/* "TEXCOORD12" to "TEXCOORD" and 12; no digits is index 0. */
void split_semantic(const char *text, std::string &name, uint32_t &index);

} // namespace d3d11gl
