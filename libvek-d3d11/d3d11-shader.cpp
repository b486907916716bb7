/* What shader creation makes on the device from a translated shader. */

#include "d3d11-shaderprocessor.hpp"
#include "d3d11-subsystem.hpp"

std::vector<shader_sampler_entry> hlsl_translator::collect_samplers(gs_device *device) const
{
	std::vector<shader_sampler_entry> samplers;
	for (size_t i = 0; i < parser.samplers.num; i++) {
		const shader_parser_sampler &decl = parser.samplers.array[i];
		gs_sampler_info info;
		shader_sampler_convert(&decl, &info);
		/* A failed creation throws; the entries made so far go with
		 * the vector. */
		samplers.push_back({decl.name, std::make_unique<gs_sampler_state>(device, &info)});
	}
	return samplers;
}
