/* Shader byte code as the layer's device reads it before any GL: validated,
 * then made into GLSL with what the draw needs beside it. The first byte
 * picks the stage, the rest is the code. */

#include "fuzz-common.hpp"

#include "shader-reader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	using d3d11gl::shader_stage;
	const shader_stage stage = data[0] & 1 ? shader_stage::pixel : shader_stage::vertex;
	d3d11gl::shader_text text;
	std::string error;
	if (!d3d11gl::read_shader(data + 1, size - 1, stage, text, error)) {
		if (error.empty() || !text.glsl.empty())
			abort();
		return 0;
	}
	if (text.glsl.compare(0, 12, "#version 450") != 0)
		abort();
	if (stage == shader_stage::pixel && !text.inputs.empty())
		abort();
	for (const auto &c : text.constants)
		for (const auto &m : c.members)
			if (m.name.empty() || !m.elements || m.elements > 4096)
				abort();
	for (const auto &s : text.samplers)
		if (s.name.empty() || s.sampler_slot < -1)
			abort();
	return 0;
}
