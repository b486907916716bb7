/* The translation of effect-language shaders to HLSL text and vertex input
 * elements (no device): the first byte picks the stage, the rest is the
 * shader. */

#include "fuzz-common.hpp"

#include "d3d11-shaderprocessor.hpp"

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
		if (vertex) {
			for (const shader_input_element &el : t.collect_input_layout()) {
				if (el.semantic.empty())
					abort();
			}
		}
	} catch (const char *) {
	}
	return 0;
}
