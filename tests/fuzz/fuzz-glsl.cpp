/* The translation of effect-language shaders to GLSL text (no GL context):
 * the first byte picks the stage, the rest is the shader. */

#include "fuzz-common.hpp"

#include "gl-shaderparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const gs_shader_type type = (data[0] & 1) ? GS_SHADER_PIXEL : GS_SHADER_VERTEX;
	const std::string text = fuzz::text(data + 1, size - 1);

	glsl_translator glsp(type);
	if (glsl_translate(&glsp, text.c_str(), "fuzz.shader") && glsp.glsl.empty())
		abort();
	return 0;
}
