/* The shader parser, with the sampler states it read converted. */

#include "fuzz-common.hpp"

#include <graphics/shader-parser.h>

// Parses the input as shader text and converts the samplers only when the parse succeeds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text = fuzz::text(data, size);
	shader_parser parser;
	shader_parser_init(&parser);
	if (shader_parse(&parser, text.c_str(), "fuzz.shader")) {
		for (size_t i = 0; i < parser.samplers.num; i++) {
			gs_sampler_info info;
			shader_sampler_convert(&parser.samplers.array[i], &info);
		}
	}
	// Built after failed parses too, and before the parser that holds the error list is freed.
	char *messages = error_data_buildstring(&parser.cfp.error_list);
	bfree(messages);
	shader_parser_free(&parser);
	return 0;
}
