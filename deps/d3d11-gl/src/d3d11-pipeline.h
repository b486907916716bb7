#pragma once

/* The layer's shaders and input layouts, for the files that make and draw
 * with them. */

#include "d3d11-objects.h"
#include "shader-reader.h"

#include <epoxy/gl.h>

#include <new>

namespace d3d11gl
{

/* What a shader keeps: its compiled GL shader and the reading of its code.
 * Invariant: nothing changes after creation. Programs linking it are
 * dropped with it (GL thread). */
class shader_base
{
      public:
	virtual ~shader_base();
	/* Unique in the process, never reused: the program cache's key. */
	uint64_t id = 0;
	shader_stage stage = shader_stage::vertex;
	GLuint gl_shader = 0;
	shader_text text;
};

template <class Iface> class shader_object final : public child_object<Iface>, public shader_base
{
      public:
	explicit shader_object(ID3D11Device *owner) : child_object<Iface>(owner) {}
};

using vertex_shader = shader_object<ID3D11VertexShader>;
using pixel_shader = shader_object<ID3D11PixelShader>;

/* One element as GL takes it. */
struct input_attribute {
	GLuint location;
	GLint size; /* parts, or GL_BGRA */
	GLenum type;
	GLboolean normalised;
	GLuint offset;
	UINT slot;
	UINT divisor; /* 0 per vertex */
};

class input_layout final : public child_object<ID3D11InputLayout>
{
      public:
	explicit input_layout(ID3D11Device *owner) : child_object(owner) {}
	std::vector<input_attribute> attributes;
};

/* GL thread: drops the linked programs that use the shader. */
void forget_programs(uint64_t shader_id);

} // namespace d3d11gl
