/* HLSL text straight into the layer's compiler, as a caller of D3DCompile
 * gives it: macros, nesting and steps that glslang's front end could not
 * survive must come back as errors. The first byte picks the stage and
 * whether a macro is defined from outside; the rest is the shader. */

#include "fuzz-common.hpp"

#include "fuzz-d3dcompile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const bool vertex = !(data[0] & 1);
	const D3D_SHADER_MACRO defines[] = {{"DEFINED", "(1.0 + 1.0)"}, {nullptr, nullptr}};
	fuzz::compile_hlsl(fuzz::text(data + 1, size - 1), vertex, data[0] & 2 ? defines : nullptr);
	return 0;
}
