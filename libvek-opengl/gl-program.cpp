/* Linked programs: one per vertex/pixel shader pair, made at the pair's first
 * draw, with their attribute and uniform locations, and the upload of every
 * uniform before a draw. */

#include "gl-subsystem.h"

#include <cstring>

// Links the device's current vertex and pixel shaders into a GL program, records its attribute and
// uniform locations, and feeds those uniforms. gl_program_link puts each finished program at the
// head of the device's list, and gl_program_destroy takes it out again and also cleans up after a
// failed link. The recorded uniforms point into the shaders' own parameters, so both shaders must
// outlive the program's use. glUniform calls act on the program in use, so it has to be bound
// before gl_program_upload_params runs.
static void print_link_errors(GLuint program)
{
	GLint info_len = 0;
	glGetProgramiv(program, GL_INFO_LOG_LENGTH, &info_len);
	if (!gl_success("glGetProgramiv") || info_len == 0)
		return;

	// GL counts the terminating null in info_len but not in chars_written: a log of 20 characters
	// reports 21, and the resize below trims the extra one.
	std::string errors((size_t)info_len, '\0');
	GLsizei chars_written = 0;
	glGetProgramInfoLog(program, info_len, &chars_written, errors.data());
	gl_success("glGetProgramInfoLog");
	errors.resize((size_t)chars_written);

	blog(LOG_DEBUG, "Linker warnings/errors:\n%s", errors.c_str());
}

static bool assign_program_attribs(gl_program *program)
{
	for (const gl_shader_attrib &attrib : program->vertex_shader->attribs) {
		GLint attrib_obj = glGetAttribLocation(program->obj, attrib.name.c_str());
		if (!gl_success("glGetAttribLocation"))
			return false;

		/* The driver drops an input whose value no later stage reads
		 * (a texture coordinate the pixel shader ignores): there is
		 * nothing to feed then, and the program still draws. */
		if (attrib_obj == -1)
			blog(LOG_DEBUG, "glGetAttribLocation: Could not find attribute '%s'",
			     attrib.name.c_str());

		// A location of -1 is stored too, so that entry i here still belongs to entry i of the
		// vertex shader's attribs.
		program->attribs.push_back(attrib_obj);
	}

	return true;
}

/* Uniform locations of the vertex shader's parameters, then the pixel
 * shader's. */
static bool gl_bind_uniforms(gl_program *program)
{
	for (gs_shader_t *shader : {program->vertex_shader, program->pixel_shader}) {
		for (gs_shader_param &param : shader->params) {
			GLint obj = glGetUniformLocation(program->obj, param.name.c_str());
			if (!gl_success("glGetUniformLocation"))
				return false;

			/* Dropped by the GLSL compiler or never there. */
			if (obj == -1)
				continue;

			// Stores the parameter's address, not its value: later setter calls are seen at upload
			// without relinking, but the shader's params must not be reallocated.
			program->params.push_back({obj, &param});
		}
	}

	return true;
}

gl_program *gl_program_link(gs_device_t *device)
{
	auto *program = new gl_program{};
	program->device = device;
	program->vertex_shader = device->cur_vertex_shader;
	program->pixel_shader = device->cur_pixel_shader;

	// Declared ahead of the first goto, since C++ does not allow a jump past an initialisation.
	// The two flags tell the fail path which shaders to detach.
	bool vs_attached = false;
	bool ps_attached = false;
	GLint linked = 0;

	program->obj = glCreateProgram();
	if (!gl_success("glCreateProgram"))
		goto fail;

	glAttachShader(program->obj, program->vertex_shader->obj);
	if (!gl_success("glAttachShader (vertex)"))
		goto fail;
	vs_attached = true;

	glAttachShader(program->obj, program->pixel_shader->obj);
	if (!gl_success("glAttachShader (pixel)"))
		goto fail;
	ps_attached = true;

	glLinkProgram(program->obj);
	if (!gl_success("glLinkProgram"))
		goto fail;

	// A failed link raises no GL error, so gl_success above cannot detect it; only the link status
	// tells.
	glGetProgramiv(program->obj, GL_LINK_STATUS, &linked);
	if (!gl_success("glGetProgramiv"))
		goto fail;

	if (linked == GL_FALSE) {
		print_link_errors(program->obj);
		goto fail;
	}

	// Locations exist only once the link has succeeded.
	if (!assign_program_attribs(program))
		goto fail;
	if (!gl_bind_uniforms(program))
		goto fail;

	// The linked program no longer needs the shader objects, and an attached shader would stay
	// alive in GL even after its deletion.
	glDetachShader(program->obj, program->vertex_shader->obj);
	gl_success("glDetachShader (vertex)");
	glDetachShader(program->obj, program->pixel_shader->obj);
	gl_success("glDetachShader (pixel)");

	// prev_next is the address of whichever pointer leads to this program: first_program for the
	// head, the previous program's next otherwise. With B before A, destroying B writes A into
	// first_program with no special case for the head.
	program->next = device->first_program;
	program->prev_next = &device->first_program;
	device->first_program = program;
	if (program->next)
		program->next->prev_next = &program->next;

	return program;

fail:
	if (ps_attached) {
		glDetachShader(program->obj, program->pixel_shader->obj);
		gl_success("glDetachShader (pixel)");
	}
	if (vs_attached) {
		glDetachShader(program->obj, program->vertex_shader->obj);
		gl_success("glDetachShader (vertex)");
	}

	gl_program_destroy(program);
	return nullptr;
}

void gl_program_destroy(gl_program *program)
{
	if (!program)
		return;

	gs_device_t *device = program->device;
	// GL puts off deleting a program that is in use, so it is unbound first; clearing cur_program
	// also avoids a dangling pointer.
	if (device->cur_program == program) {
		device->cur_program = nullptr;
		glUseProgram(0);
		gl_success("glUseProgram (zero)");
	}

	// Null when linking failed before the program entered the list.
	if (program->prev_next) {
		*program->prev_next = program->next;
		if (program->next)
			program->next->prev_next = program->prev_next;
	}

	if (program->obj) {
		glDeleteProgram(program->obj);
		gl_success("glDeleteProgram");
	}

	delete program;
}

static void upload_texture_param(gs_device_t *device, const gl_program_param &pp)
{
	gs_shader_param_t *param = pp.param;

	if (param->next_sampler) {
		/* Only slots the device has can take it; loaded as a sampler
		 * state so that a texture already on its unit takes it too. */
		if (param->sampler_id >= 0 && param->sampler_id < GS_MAX_SAMPLER_SLOTS)
			device_load_samplerstate(device, param->next_sampler, param->sampler_id);
		// A sampler set this way serves one upload and is dropped even if its slot was out of
		// range.
		param->next_sampler = nullptr;
	}

	// A sampler uniform holds a texture unit number, not a texture; the texture is then loaded on
	// that same unit.
	glUniform1i(pp.obj, param->texture_id);
	gl_success("glUniform1i");

	if (param->srgb)
		device_load_texture_srgb(device, param->texture, param->texture_id);
	else
		device_load_texture(device, param->texture, param->texture_id);
}

static void upload_value_param(const gl_program_param &pp)
{
	const gs_shader_param_t *param = pp.param;
	/* Arrays go up whole, as gs_shader_set_val takes them. */
	GLsizei count = param->array_count ? (GLsizei)param->array_count : 1;
	// An array_count of 0 marks a single value. A vec4 array of 3 expects 16 * 3 = 48 bytes.
	size_t expected = gl_param_element_size(param->type) * (size_t)count;
	if (expected == 0)
		return;

	// The glUniform calls below read as many bytes as type and count imply, so a shorter value
	// would be read past its end. A value that is still empty lands here too, and the uniform
	// keeps what it had.
	if (param->cur_value.size() != expected) {
		blog(LOG_ERROR, "Parameter '%s' set to invalid size %u, expected %u",
		     param->name.c_str(), (unsigned)param->cur_value.size(), (unsigned)expected);
		return;
	}

	const void *array = param->cur_value.data();
	const char *call = nullptr;
	switch (param->type) {
	// Bools share the integer path because gs_shader_set_bool stores them as 32-bit integers.
	case GS_SHADER_PARAM_BOOL:
	case GS_SHADER_PARAM_INT:
		glUniform1iv(pp.obj, count, (const GLint *)array);
		call = "glUniform1iv";
		break;
	case GS_SHADER_PARAM_INT2:
		glUniform2iv(pp.obj, count, (const GLint *)array);
		call = "glUniform2iv";
		break;
	case GS_SHADER_PARAM_INT3:
		glUniform3iv(pp.obj, count, (const GLint *)array);
		call = "glUniform3iv";
		break;
	case GS_SHADER_PARAM_INT4:
		glUniform4iv(pp.obj, count, (const GLint *)array);
		call = "glUniform4iv";
		break;
	case GS_SHADER_PARAM_FLOAT:
		glUniform1fv(pp.obj, count, (const GLfloat *)array);
		call = "glUniform1fv";
		break;
	case GS_SHADER_PARAM_VEC2:
		glUniform2fv(pp.obj, count, (const GLfloat *)array);
		call = "glUniform2fv";
		break;
	case GS_SHADER_PARAM_VEC3:
		glUniform3fv(pp.obj, count, (const GLfloat *)array);
		call = "glUniform3fv";
		break;
	case GS_SHADER_PARAM_VEC4:
		glUniform4fv(pp.obj, count, (const GLfloat *)array);
		call = "glUniform4fv";
		break;
	case GS_SHADER_PARAM_MATRIX4X4:
		// No transpose: the floats go up in the order they have in memory.
		glUniformMatrix4fv(pp.obj, count, false, (const GLfloat *)array);
		call = "glUniformMatrix4fv";
		break;
	default:
		return;
	}

	gl_success(call);
}

void gl_program_upload_params(gl_program *program)
{
	// Vertex shader entries come first. A uniform that both shaders declare has two entries with
	// one location, so the pixel shader's value is the one that stays.
	for (const gl_program_param &pp : program->params) {
		if (pp.param->type == GS_SHADER_PARAM_TEXTURE)
			upload_texture_param(program->device, pp);
		else
			upload_value_param(pp);
	}
}
