/* Parameter setters: values stay on the CPU side until a draw packs them;
 * storing equal bytes changes nothing, so an unchanged value uploads
 * nothing. */

#include "d3d11-shaderprocessor.hpp"
#include "d3d11-subsystem.hpp"

#include <graphics/matrix3.h>
#include <graphics/vec2.h>
#include <graphics/vec3.h>
#include <graphics/vec4.h>

namespace
{

void store(gs_shader_param_t *param, const void *data, size_t size)
{
	if (param)
		gs_shader_param_store(*param, data, size);
}

} // namespace

void gs_shader_get_param_info(const gs_shader_param_t *param, struct gs_shader_param_info *info)
{
	if (!param)
		return;
	info->name = param->name.c_str();
	info->type = param->type;
}

void gs_shader_set_bool(gs_shader_param_t *param, bool val)
{
	const int32_t b = val ? 1 : 0;
	store(param, &b, sizeof(b));
}

void gs_shader_set_float(gs_shader_param_t *param, float val)
{
	store(param, &val, sizeof(val));
}

void gs_shader_set_int(gs_shader_param_t *param, int val)
{
	const int32_t i = val;
	store(param, &i, sizeof(i));
}

void gs_shader_set_matrix3(gs_shader_param_t *param, const struct matrix3 *val)
{
	struct matrix4 mat;
	matrix4_from_matrix3(&mat, val);
	store(param, &mat, sizeof(mat));
}

void gs_shader_set_matrix4(gs_shader_param_t *param, const struct matrix4 *val)
{
	store(param, val, sizeof(*val));
}

void gs_shader_set_vec2(gs_shader_param_t *param, const struct vec2 *val)
{
	store(param, val, 2 * sizeof(float));
}

/* The fourth float of a vec3 is padding and stays out. */
void gs_shader_set_vec3(gs_shader_param_t *param, const struct vec3 *val)
{
	store(param, val, 3 * sizeof(float));
}

void gs_shader_set_vec4(gs_shader_param_t *param, const struct vec4 *val)
{
	store(param, val, 4 * sizeof(float));
}

/* The handle alone: only a full texture value (handle and sRGB flag,
 * through gs_shader_set_val) binds at a draw. */
void gs_shader_set_texture(gs_shader_param_t *param, gs_texture_t *val)
{
	store(param, &val, sizeof(val));
}

void gs_shader_set_val(gs_shader_param_t *param, const void *val, size_t size)
{
	store(param, val, size);
}

void gs_shader_set_default(gs_shader_param_t *param)
{
	if (!param->defaultValue.empty())
		gs_shader_param_store(*param, param->defaultValue.data(),
				      param->defaultValue.size());
}

void gs_shader_set_next_sampler(gs_shader_param_t *param, gs_samplerstate_t *sampler)
{
	param->nextSampler = sampler;
}
