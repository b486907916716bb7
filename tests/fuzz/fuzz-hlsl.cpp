/* Effect-language shaders the way shader creation takes them, without a
 * device: translated to HLSL text, parameters and vertex input elements, then
 * compiled by the layer's compiler. The first byte picks the stage, the rest
 * is the shader. */

#include "fuzz-common.hpp"

#include "d3d11-shaderprocessor.hpp"

#include "fuzz-d3dcompile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const bool vertex = !(data[0] & 1);
	const std::string text = fuzz::text(data + 1, size - 1);

	hlsl_translator t;
	try {
		t.translate(text.c_str(), "fuzz.shader");
		const std::string hlsl = t.write_hlsl();
		if (hlsl.compare(0, 8, "static c") != 0)
			abort();
		std::vector<gs_shader_param> params = t.collect_params();
		const uint32_t constant_size = layout_constant_positions(params);
		for (const gs_shader_param &param : params) {
			if (param.pos > constant_size)
				abort();
		}
		if (vertex) {
			for (const shader_input_element &el : t.collect_input_layout()) {
				if (el.semantic.empty())
					abort();
			}
		}
		fuzz::compile_hlsl(hlsl, vertex);
	} catch (const char *) {
	}
	return 0;
}
