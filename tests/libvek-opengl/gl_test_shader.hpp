#pragma once

/* Shaders for drawing tests and benchmarks, built straight from GLSL into the
 * back end's shader records: the effect translation that normally makes them
 * is not needed to test geometry, targets and texture binding. */

#include "gl-subsystem.h"

#include <initializer_list>

struct test_attrib {
	const char *name;
	gl_attrib_kind kind;
	int index;
};

struct test_param {
	const char *name;
	gs_shader_param_type type;
	int sampler_id; /* texture parameters; -1 for none */
};

/* Compiles text as a vertex or pixel shader; null (logged) when it does not
 * compile. A parameter named "ViewProj" becomes the shader's view
 * projection. */
gs_shader_t *test_shader_create(gs_device_t *device, gs_shader_type type, const char *text,
				std::initializer_list<test_attrib> attribs,
				std::initializer_list<test_param> params,
				std::initializer_list<gs_sampler_info> samplers = {});

/* Frees the shader and every program linked with it. */
void test_shader_destroy(gs_shader_t *shader);

/* Position and colour in, colour out. */
gs_shader_t *test_color_vs(gs_device_t *device);
gs_shader_t *test_color_ps(gs_device_t *device);

/* Position and one texture coordinate in; the pixel shader samples "image"
 * with sampler state 0. */
gs_shader_t *test_texture_vs(gs_device_t *device);
gs_shader_t *test_texture_ps(gs_device_t *device, const gs_sampler_info &sampler);
