/*
 * Builds gs_shader records by hand from GLSL text, so drawing tests can run without the effect
 * translator. test_shader_create compiles the text, then fills the record's attribute, parameter
 * and sampler lists from what the caller states; the four ready-made shaders below are thin calls
 * to it. Nothing checks those lists against the GLSL, so names and kinds must be kept in step with
 * the text by hand. The device's context must be current, since GL objects are made here.
 */
#include "gl_test_shader.hpp"

gs_shader_t *test_shader_create(gs_device_t *device, gs_shader_type type, const char *text,
				std::initializer_list<test_attrib> attribs,
				std::initializer_list<test_param> params,
				std::initializer_list<gs_sampler_info> samplers)
{
	auto *shader = new gs_shader{};
	shader->device = device;
	shader->type = type;
	shader->obj =
	    glCreateShader(type == GS_SHADER_VERTEX ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
	glShaderSource(shader->obj, 1, &text, nullptr);
	glCompileShader(shader->obj);

	GLint compiled = GL_FALSE;
	glGetShaderiv(shader->obj, GL_COMPILE_STATUS, &compiled);
	// Only the GL object and the bare record exist at this point, so both are freed directly and
	// the caller gets null.
	if (!compiled) {
		char info[2048] = {};
		glGetShaderInfoLog(shader->obj, sizeof(info), nullptr, info);
		blog(LOG_ERROR, "test shader does not compile: %s", info);
		glDeleteShader(shader->obj);
		delete shader;
		return nullptr;
	}

	for (const test_attrib &a : attribs)
		shader->attribs.push_back({a.name, a.kind, a.index});

	// Texture parameters take units in list order and other kinds take none: a matrix followed by
	// two textures gives the textures units 0 and 1.
	GLint texture_units = 0;
	shader->params.reserve(params.size());
	for (const test_param &p : params) {
		gs_shader_param param{};
		param.type = p.type;
		param.name = p.name;
		param.shader = shader;
		param.sampler_id = -1;
		if (p.type == GS_SHADER_PARAM_TEXTURE) {
			param.texture_id = texture_units++;
			param.sampler_id = p.sampler_id;
		}
		shader->params.push_back(std::move(param));
	}
	// viewproj points into the params vector, so it is set once the vector is complete; adding
	// parameters later could move them and leave it dangling.
	for (gs_shader_param &param : shader->params) {
		if (param.name == "ViewProj")
			shader->viewproj = &param;
	}

	for (const gs_sampler_info &info : samplers)
		shader->samplers.push_back(gl_sampler_create(device, &info));

	return shader;
}

void test_shader_destroy(gs_shader_t *shader)
{
	gs_shader_destroy(shader);
}

gs_shader_t *test_color_vs(gs_device_t *device)
{
	// The vector stands left of the matrix, so GLSL treats it as a row vector. The stored w is
	// replaced with 1.0.
	static const char *text = "#version 330\n"
				  "uniform mat4 ViewProj;\n"
				  "in vec4 _input_attrib0;\n"
				  "in vec4 _input_attrib1;\n"
				  "out vec4 v_color;\n"
				  "void main() {\n"
				  "  gl_Position = vec4(_input_attrib0.xyz, 1.0) * ViewProj;\n"
				  "  v_color = _input_attrib1;\n"
				  "}\n";
	return test_shader_create(
	    device, GS_SHADER_VERTEX, text,
	    {{"_input_attrib0", ATTRIB_POSITION, 0}, {"_input_attrib1", ATTRIB_COLOR, 0}},
	    {{"ViewProj", GS_SHADER_PARAM_MATRIX4X4, -1}});
}

gs_shader_t *test_color_ps(gs_device_t *device)
{
	// v_color has to match the vertex shader's output in name and type, or the pair does not link.
	static const char *text = "#version 330\n"
				  "in vec4 v_color;\n"
				  "out vec4 frag;\n"
				  "void main() { frag = v_color; }\n";
	return test_shader_create(device, GS_SHADER_PIXEL, text, {}, {});
}

gs_shader_t *test_texture_vs(gs_device_t *device)
{
	static const char *text = "#version 330\n"
				  "uniform mat4 ViewProj;\n"
				  "in vec4 _input_attrib0;\n"
				  "in vec2 _input_attrib1;\n"
				  "out vec2 v_uv;\n"
				  "void main() {\n"
				  "  gl_Position = vec4(_input_attrib0.xyz, 1.0) * ViewProj;\n"
				  "  v_uv = _input_attrib1;\n"
				  "}\n";
	return test_shader_create(
	    device, GS_SHADER_VERTEX, text,
	    {{"_input_attrib0", ATTRIB_POSITION, 0}, {"_input_attrib1", ATTRIB_TEXCOORD, 0}},
	    {{"ViewProj", GS_SHADER_PARAM_MATRIX4X4, -1}});
}

gs_shader_t *test_texture_ps(gs_device_t *device, const gs_sampler_info &sampler)
{
	static const char *text = "#version 330\n"
				  "uniform sampler2D image;\n"
				  "in vec2 v_uv;\n"
				  "out vec4 frag;\n"
				  "void main() { frag = texture(image, v_uv); }\n";
	// Sampler id 0 refers to the single sampler in the last list, and "image", the first texture,
	// gets unit 0.
	return test_shader_create(device, GS_SHADER_PIXEL, text, {},
				  {{"image", GS_SHADER_PARAM_TEXTURE, 0}}, {sampler});
}
