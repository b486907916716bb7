/* Shader parameter look-ups and setters: values are kept on the CPU side and
 * sent as uniforms before each draw. */

#include "gl-subsystem.h"

#include <cstring>

#include <graphics/matrix3.h>
#include <graphics/matrix4.h>
#include <graphics/vec2.h>
#include <graphics/vec3.h>
#include <graphics/vec4.h>

// Finds a shader's parameters and copies new values into them. The typed setters replace cur_value
// through set_bytes whatever the parameter's type, so a mismatch in size only shows at upload,
// while gs_shader_set_val checks it at once. Both checks rely on gl_param_element_size, so a new
// parameter type needs its size there. Textures bypass cur_value and are kept as a pointer and an
// sRGB flag.
int gs_shader_get_num_params(const gs_shader_t *shader)
{
	return (int)shader->params.size();
}

gs_shader_param_t *gs_shader_get_param_by_idx(gs_shader_t *shader, uint32_t param)
{
	// The index must be below gs_shader_get_num_params. The pointer refers to the shader's own
	// storage, so it is not the caller's to free.
	return &shader->params[param];
}

gs_shader_param_t *gs_shader_get_param_by_name(gs_shader_t *shader, const char *name)
{
	for (gs_shader_param &param : shader->params) {
		// A null name matches nothing and gives a null result.
		if (name && param.name == name)
			return &param;
	}
	return nullptr;
}

gs_shader_param_t *gs_shader_get_viewproj_matrix(const gs_shader_t *shader)
{
	return shader->viewproj;
}

gs_shader_param_t *gs_shader_get_world_matrix(const gs_shader_t *shader)
{
	return shader->world;
}

void gs_shader_get_param_info(const gs_shader_param_t *param, struct gs_shader_param_info *info)
{
	info->type = param->type;
	info->name = param->name.c_str();
}

static void set_bytes(gs_shader_param_t *param, const void *val, size_t size)
{
	param->cur_value.resize(size);
	memcpy(param->cur_value.data(), val, size);
}

void gs_shader_set_bool(gs_shader_param_t *param, bool val)
{
	// Widened to four bytes, the size the upload expects for a bool.
	int32_t b = val ? 1 : 0;
	set_bytes(param, &b, sizeof(b));
}

void gs_shader_set_float(gs_shader_param_t *param, float val)
{
	set_bytes(param, &val, sizeof(val));
}

void gs_shader_set_int(gs_shader_param_t *param, int val)
{
	int32_t i = val;
	set_bytes(param, &i, sizeof(i));
}

void gs_shader_set_matrix3(gs_shader_param_t *param, const struct matrix3 *val)
{
	// Expanded to a full 4x4 matrix, as the 64 bytes of that type are the only matrix size the
	// upload accepts.
	struct matrix4 mat;
	matrix4_from_matrix3(&mat, val);
	set_bytes(param, &mat, sizeof(mat));
}

void gs_shader_set_matrix4(gs_shader_param_t *param, const struct matrix4 *val)
{
	set_bytes(param, val, sizeof(struct matrix4));
}

void gs_shader_set_vec2(gs_shader_param_t *param, const struct vec2 *val)
{
	set_bytes(param, val, 2 * sizeof(float));
}

void gs_shader_set_vec3(gs_shader_param_t *param, const struct vec3 *val)
{
	// Counted in floats rather than by sizeof, so that padding in the struct cannot break the
	// expected 12 bytes.
	set_bytes(param, val, 3 * sizeof(float));
}

void gs_shader_set_vec4(gs_shader_param_t *param, const struct vec4 *val)
{
	set_bytes(param, val, 4 * sizeof(float));
}

void gs_shader_set_texture(gs_shader_param_t *param, gs_texture_t *val)
{
	// Leaves the sRGB flag as it was, whereas gs_shader_set_val replaces both.
	param->texture = val;
}

void gs_shader_set_next_sampler(gs_shader_param_t *param, gs_samplerstate_t *sampler)
{
	param->next_sampler = sampler;
}

void gs_shader_set_val(gs_shader_param_t *param, const void *val, size_t size)
{
	// For example, a float array of 4 needs exactly 4 * 4 = 16 bytes; a partial array is rejected
	// and the old value stays.
	size_t count = param->array_count ? param->array_count : 1;
	size_t expected = gl_param_element_size(param->type) * count;
	if (!expected)
		return;

	if (size != expected) {
		blog(LOG_ERROR, "gs_shader_set_val (GL): Size of shader param does not match "
				"the size of the input");
		return;
	}

	if (param->type == GS_SHADER_PARAM_TEXTURE) {
		texture_param_value value;
		memcpy(&value, val, sizeof(value));
		param->texture = value.tex;
		param->srgb = value.srgb;
		return;
	}

	set_bytes(param, val, size);
}

void gs_shader_set_default(gs_shader_param_t *param)
{
	// Without a default the size is 0, which fails the size check: an error is logged and the
	// current value remains.
	gs_shader_set_val(param, param->def_value.data(), param->def_value.size());
}

/* Bytes of one element of a parameter's value; textures come as a handle
 * and an sRGB flag. */
size_t gl_param_element_size(enum gs_shader_param_type type)
{
	switch (type) {
	case GS_SHADER_PARAM_BOOL:
	case GS_SHADER_PARAM_INT:
	case GS_SHADER_PARAM_FLOAT:
		return 4;
	case GS_SHADER_PARAM_VEC2:
	case GS_SHADER_PARAM_INT2:
		return 8;
	case GS_SHADER_PARAM_VEC3:
	case GS_SHADER_PARAM_INT3:
		return 12;
	case GS_SHADER_PARAM_VEC4:
	case GS_SHADER_PARAM_INT4:
		return 16;
	case GS_SHADER_PARAM_MATRIX4X4:
		return 64;
	case GS_SHADER_PARAM_TEXTURE:
		return sizeof(texture_param_value);
	default:
		// Zero makes both gs_shader_set_val and the upload skip the parameter silently.
		return 0;
	}
}
