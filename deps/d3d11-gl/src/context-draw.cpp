/* The context's pipeline bindings and its draws. A draw sends the whole
 * bound state to GL in one visit of the GL thread. */

#include "d3d11-pipeline.h"
#include "d3d11-resources.h"
#include "gl-thread.h"

#include <cstring>
#include <map>

namespace d3d11gl
{

/* A linked pair of shaders and where its resources go. */
struct program_record {
	// Stays 0 until the pair has linked; draw() tests it and gives up on 0.
	GLuint program = 0;
	struct constants {
		int stage;
		UINT slot;
		/* The shader's reading; the program goes with the shader. */
		const shader_constants *block;
		/* Per member, per element. */
		std::vector<GLint> locations;
		/* The buffer version last uploaded; 0 none. */
		uint64_t uploaded = 0;
	};
	// One sampler of the shaders. Its index in `units` is also its GL texture unit number, so the
	// order of the vector must not change once note_stage has filled it.
	struct unit {
		int stage;
		UINT texture_slot;
		// Negative when no sampler object goes with the texture.
		int sampler_slot;
	};
	std::vector<constants> constant_blocks;
	std::vector<unit> units;
};

namespace
{

// Binds a run of slots, or clears it when `objects` is null. Slots past the end are dropped: with
// size 16, first 14 and count 4, only slots 14 and 15 change.
template <class T> void hold_range(T **slots, UINT size, UINT first, UINT count, T *const *objects)
{
	for (UINT i = 0; i < count && first + i < size; i++)
		rebind(slots[first + i], objects ? objects[i] : nullptr);
}

/* GL thread only: linked programs by (vertex, pixel) shader id. */
std::map<std::pair<uint64_t, uint64_t>, program_record> programs;

// Looks up where one stage's constants and samplers ended up in the linked program. It runs once
// per stage after linking, since uniform locations do not exist before then.
void note_stage(program_record &rec, const shader_base &shader, int stage)
{
	for (const auto &c : shader.text.constants) {
		program_record::constants block{stage, c.slot, &c, {}};
		for (const auto &m : c.members)
			for (uint32_t e = 0; e < m.elements; e++) {
				// GL names array elements one by one, so a member `m` of three elements is looked
				// up as m[0], m[1] and m[2], while a single one uses its bare name.
				const std::string name =
				    m.elements > 1 ? m.name + "[" + std::to_string(e) + "]"
						   : m.name;
				// A location of -1, for a uniform the linker dropped, is stored too. upload_block
				// walks members and locations in step and would lose its place if one were left
				// out.
				block.locations.push_back(
				    glGetUniformLocation(rec.program, name.c_str()));
			}
		rec.constant_blocks.push_back(std::move(block));
	}
	for (const auto &s : shader.text.samplers) {
		GLint location = glGetUniformLocation(rec.program, s.name.c_str());
		if (location < 0)
			continue;
		// The unit number is the vector's size before the push, hence the new entry's index. It is
		// set once here because sampler uniforms are kept in the program object.
		glProgramUniform1i(rec.program, location, (GLint)rec.units.size());
		rec.units.push_back({stage, s.texture_slot, s.sampler_slot});
	}
}

/* GL thread. A pair that does not link keeps program 0 and draws nothing. */
program_record &program_for(const shader_base &vs, const shader_base &ps)
{
	auto key = std::make_pair(vs.id, ps.id);
	auto found = programs.find(key);
	if (found != programs.end())
		return found->second;
	// The entry is made before linking, so a pair that fails is remembered and not linked again at
	// each draw. References into a std::map stay valid as other pairs are added.
	program_record &rec = programs[key];
	GLuint program = glCreateProgram();
	glAttachShader(program, vs.gl_shader);
	glAttachShader(program, ps.gl_shader);
	glLinkProgram(program);
	// Once linked, the program no longer needs the shader objects, and detaching them keeps the
	// program from holding them alive.
	glDetachShader(program, vs.gl_shader);
	glDetachShader(program, ps.gl_shader);
	GLint linked = GL_FALSE;
	glGetProgramiv(program, GL_LINK_STATUS, &linked);
	if (!linked) {
		glDeleteProgram(program);
		return rec;
	}
	rec.program = program;
	// The vertex stage goes first, so its samplers take the lowest units: with one vertex and two
	// pixel samplers, the pixel stage gets units 1 and 2.
	note_stage(rec, vs, 0);
	note_stage(rec, ps, 1);
	return rec;
}

/* GL thread: one element of a member from its bytes. */
void upload_member(GLuint program, GLint location, const shader_constant_member &m,
		   const uint8_t *bytes)
{
	// Scalars and vectors come through here; their components lie side by side, so one copy of
	// rows * 4 bytes takes them all.
	if (m.columns == 1) {
		union {
			GLfloat f[4];
			GLint i[4];
			GLuint u[4];
		} v;
		memcpy(&v, bytes, m.rows * 4);
		const GLsizei n = (GLsizei)m.rows;
		switch (m.kind) {
		case constant_kind::floats:
			(n == 1   ? glProgramUniform1fv
			 : n == 2 ? glProgramUniform2fv
			 : n == 3 ? glProgramUniform3fv
				  : glProgramUniform4fv)(program, location, 1, v.f);
			return;
		case constant_kind::bools:
			// A bool in the buffer is a 32-bit word in which any nonzero value is true. It is
			// reduced to 0 or 1 and then sent as an integer: 0xFFFFFFFF becomes 1.
			for (GLsizei k = 0; k < n; k++)
				v.i[k] = v.u[k] != 0;
			[[fallthrough]];
		case constant_kind::ints:
			(n == 1   ? glProgramUniform1iv
			 : n == 2 ? glProgramUniform2iv
			 : n == 3 ? glProgramUniform3iv
				  : glProgramUniform4iv)(program, location, 1, v.i);
			return;
		case constant_kind::uints:
			(n == 1   ? glProgramUniform1uiv
			 : n == 2 ? glProgramUniform2uiv
			 : n == 3 ? glProgramUniform3uiv
				  : glProgramUniform4uiv)(program, location, 1, v.u);
			return;
		}
		return;
	}
	/* Rows or columns as the code stores them, packed; GL transposes
	 * row-major ones. */
	GLfloat packed[16];
	// `outer` counts the stored vectors and `inner` the floats in each. A column-major matrix of 3
	// columns and 2 rows with stride 16 copies 8 bytes from offsets 0, 16 and 32 to floats 0, 2
	// and 4, dropping the padding.
	const uint32_t outer = m.row_major ? m.rows : m.columns;
	const uint32_t inner = m.row_major ? m.columns : m.rows;
	for (uint32_t o = 0; o < outer; o++)
		memcpy(packed + o * inner, bytes + o * m.matrix_stride, inner * 4);
	using setter = void (*)(GLuint, GLint, GLsizei, GLboolean, const GLfloat *);
	// Indexed by columns and then rows, matching GL's naming, where Matrix3x2 has 3 columns and 2
	// rows. The example above picks setters[1][0].
	static const setter setters[3][3] = {
	    /* columns 2, 3, 4 by rows 2, 3, 4 */
	    {glProgramUniformMatrix2fv, glProgramUniformMatrix2x3fv, glProgramUniformMatrix2x4fv},
	    {glProgramUniformMatrix3x2fv, glProgramUniformMatrix3fv, glProgramUniformMatrix3x4fv},
	    {glProgramUniformMatrix4x2fv, glProgramUniformMatrix4x3fv, glProgramUniformMatrix4fv},
	};
	if (m.rows < 2)
		return;
	setters[m.columns - 2][m.rows - 2](program, location, 1, m.row_major, packed);
}

/* GL thread: a block's members from the buffer's bytes; what reaches past
 * the buffer stays as it was. */
void upload_block(GLuint program, const program_record::constants &c, const uint8_t *bytes,
		  size_t size)
{
	// Runs over all elements of all members in the order in which note_stage stored the locations.
	// It advances in the loop header, so a skipped element still counts.
	size_t at = 0;
	for (const auto &m : c.block->members) {
		for (uint32_t e = 0; e < m.elements; e++, at++) {
			// Computed in 64 bits so that a large offset or stride cannot wrap around and pass the
			// size test. With offset 16 and stride 16, element 2 starts at 48; if it takes 16
			// bytes, it needs a buffer of at least 64.
			const uint64_t start = (uint64_t)m.offset + (uint64_t)e * m.array_stride;
			if (c.locations[at] < 0 || start + m.extent() > size)
				continue;
			upload_member(program, c.locations[at], m, bytes + start);
		}
	}
}

GLenum gl_blend(D3D11_BLEND blend)
{
	switch (blend) {
	case D3D11_BLEND_ZERO:
		return GL_ZERO;
	case D3D11_BLEND_ONE:
		return GL_ONE;
	case D3D11_BLEND_SRC_COLOR:
		return GL_SRC_COLOR;
	case D3D11_BLEND_INV_SRC_COLOR:
		return GL_ONE_MINUS_SRC_COLOR;
	case D3D11_BLEND_SRC_ALPHA:
		return GL_SRC_ALPHA;
	case D3D11_BLEND_INV_SRC_ALPHA:
		return GL_ONE_MINUS_SRC_ALPHA;
	case D3D11_BLEND_DEST_ALPHA:
		return GL_DST_ALPHA;
	case D3D11_BLEND_INV_DEST_ALPHA:
		return GL_ONE_MINUS_DST_ALPHA;
	case D3D11_BLEND_DEST_COLOR:
		return GL_DST_COLOR;
	case D3D11_BLEND_INV_DEST_COLOR:
		return GL_ONE_MINUS_DST_COLOR;
	case D3D11_BLEND_SRC_ALPHA_SAT:
		return GL_SRC_ALPHA_SATURATE;
	}
	// Reached only by a value outside the enum, for instance from a zeroed description; such a
	// factor counts as one.
	return GL_ONE;
}

GLenum gl_blend_op(D3D11_BLEND_OP op)
{
	switch (op) {
	case D3D11_BLEND_OP_ADD:
		return GL_FUNC_ADD;
	case D3D11_BLEND_OP_SUBTRACT:
		return GL_FUNC_SUBTRACT;
	case D3D11_BLEND_OP_REV_SUBTRACT:
		return GL_FUNC_REVERSE_SUBTRACT;
	case D3D11_BLEND_OP_MIN:
		return GL_MIN;
	case D3D11_BLEND_OP_MAX:
		return GL_MAX;
	}
	return GL_FUNC_ADD;
}

GLenum gl_compare(D3D11_COMPARISON_FUNC func)
{
	switch (func) {
	case D3D11_COMPARISON_NEVER:
		return GL_NEVER;
	case D3D11_COMPARISON_LESS:
		return GL_LESS;
	case D3D11_COMPARISON_EQUAL:
		return GL_EQUAL;
	case D3D11_COMPARISON_LESS_EQUAL:
		return GL_LEQUAL;
	case D3D11_COMPARISON_GREATER:
		return GL_GREATER;
	case D3D11_COMPARISON_NOT_EQUAL:
		return GL_NOTEQUAL;
	case D3D11_COMPARISON_GREATER_EQUAL:
		return GL_GEQUAL;
	case D3D11_COMPARISON_ALWAYS:
		return GL_ALWAYS;
	}
	return GL_ALWAYS;
}

GLenum gl_stencil_op(D3D11_STENCIL_OP op)
{
	switch (op) {
	case D3D11_STENCIL_OP_KEEP:
		return GL_KEEP;
	case D3D11_STENCIL_OP_ZERO:
		return GL_ZERO;
	case D3D11_STENCIL_OP_REPLACE:
		return GL_REPLACE;
	// The two APIs name these the other way round: GL_INCR and GL_DECR stop at the limits, while
	// Direct3D's plain INCR and DECR wrap and need the _WRAP forms.
	case D3D11_STENCIL_OP_INCR_SAT:
		return GL_INCR;
	case D3D11_STENCIL_OP_DECR_SAT:
		return GL_DECR;
	case D3D11_STENCIL_OP_INVERT:
		return GL_INVERT;
	case D3D11_STENCIL_OP_INCR:
		return GL_INCR_WRAP;
	case D3D11_STENCIL_OP_DECR:
		return GL_DECR_WRAP;
	}
	return GL_KEEP;
}

GLenum gl_topology(D3D11_PRIMITIVE_TOPOLOGY topology)
{
	switch (topology) {
	case D3D11_PRIMITIVE_TOPOLOGY_POINTLIST:
		return GL_POINTS;
	case D3D11_PRIMITIVE_TOPOLOGY_LINELIST:
		return GL_LINES;
	case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP:
		return GL_LINE_STRIP;
	case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST:
		return GL_TRIANGLES;
	case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP:
		return GL_TRIANGLE_STRIP;
	case D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED:
		break;
	}
	return 0;
}

/* Direct3D's defaults stand in for null state objects. */
D3D11_BLEND_DESC blend_desc(ID3D11BlendState *state)
{
	D3D11_BLEND_DESC d{};
	if (state) {
		state->GetDesc(&d);
		return d;
	}
	// Blending is off and all channels are written. A zeroed write mask would let no colour
	// through, so the fields have to be filled in.
	for (auto &rt : d.RenderTarget)
		rt = {0,
		      D3D11_BLEND_ONE,
		      D3D11_BLEND_ZERO,
		      D3D11_BLEND_OP_ADD,
		      D3D11_BLEND_ONE,
		      D3D11_BLEND_ZERO,
		      D3D11_BLEND_OP_ADD,
		      D3D11_COLOR_WRITE_ENABLE_ALL};
	return d;
}

D3D11_RASTERIZER_DESC rasterizer_desc(ID3D11RasterizerState *state)
{
	// Solid fill, back faces culled, clockwise triangles in front, no bias, depth clipping on and
	// scissoring off. GetDesc overwrites all of it when a state is bound.
	D3D11_RASTERIZER_DESC d{D3D11_FILL_SOLID, D3D11_CULL_BACK, 0, 0, 0.0f, 0.0f, 1, 0, 0, 0};
	if (state)
		state->GetDesc(&d);
	return d;
}

D3D11_DEPTH_STENCIL_DESC depth_stencil_desc(ID3D11DepthStencilState *state)
{
	const D3D11_DEPTH_STENCILOP_DESC keep{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
					      D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
	// Depth test on with LESS and writes enabled, stencil off with full masks and operations that
	// keep the stored value.
	D3D11_DEPTH_STENCIL_DESC d{
	    1, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS, 0, 0xFF, 0xFF, keep, keep};
	if (state)
		state->GetDesc(&d);
	return d;
}

void apply_blend(const D3D11_BLEND_DESC &d, const FLOAT factor[4])
{
	// Only the first target's entry is read, as the context binds a single render target.
	const auto &rt = d.RenderTarget[0];
	if (rt.BlendEnable)
		glEnablei(GL_BLEND, 0);
	else
		glDisablei(GL_BLEND, 0);
	glBlendFuncSeparatei(0, gl_blend(rt.SrcBlend), gl_blend(rt.DestBlend),
			     gl_blend(rt.SrcBlendAlpha), gl_blend(rt.DestBlendAlpha));
	glBlendEquationSeparatei(0, gl_blend_op(rt.BlendOp), gl_blend_op(rt.BlendOpAlpha));
	// The constant colour is set whatever the factors are; none of the factors gl_blend can return
	// reads it.
	glBlendColor(factor[0], factor[1], factor[2], factor[3]);
	const UINT8 mask = rt.RenderTargetWriteMask;
	glColorMaski(0, (mask & D3D11_COLOR_WRITE_ENABLE_RED) != 0,
		     (mask & D3D11_COLOR_WRITE_ENABLE_GREEN) != 0,
		     (mask & D3D11_COLOR_WRITE_ENABLE_BLUE) != 0,
		     (mask & D3D11_COLOR_WRITE_ENABLE_ALPHA) != 0);
}

void apply_rasterizer(const D3D11_RASTERIZER_DESC &d)
{
	if (d.CullMode == D3D11_CULL_NONE) {
		glDisable(GL_CULL_FACE);
	} else {
		glEnable(GL_CULL_FACE);
		glCullFace(d.CullMode == D3D11_CULL_FRONT ? GL_FRONT : GL_BACK);
	}
	/* Vertex shaders turn y over, and with it the winding GL sees. */
	glFrontFace(d.FrontCounterClockwise ? GL_CW : GL_CCW);
	glPolygonMode(GL_FRONT_AND_BACK, d.FillMode == D3D11_FILL_WIREFRAME ? GL_LINE : GL_FILL);
	if (d.ScissorEnable)
		glEnable(GL_SCISSOR_TEST);
	else
		glDisable(GL_SCISSOR_TEST);
	// The switches are opposites: GL clips at the near and far planes unless depth clamping is on,
	// so clipping enabled means clamping disabled.
	if (d.DepthClipEnable)
		glDisable(GL_DEPTH_CLAMP);
	else
		glEnable(GL_DEPTH_CLAMP);
	// GL takes the slope factor first and the constant bias second. With both at zero the offset
	// would do nothing, so it is switched off.
	if (d.DepthBias || d.SlopeScaledDepthBias != 0.0f) {
		glEnable(GL_POLYGON_OFFSET_FILL);
		glPolygonOffsetClamp(d.SlopeScaledDepthBias, (float)d.DepthBias, d.DepthBiasClamp);
	} else {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
}

void apply_depth_stencil(const D3D11_DEPTH_STENCIL_DESC &d, UINT ref)
{
	if (d.DepthEnable)
		glEnable(GL_DEPTH_TEST);
	else
		glDisable(GL_DEPTH_TEST);
	glDepthMask(d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL);
	glDepthFunc(gl_compare(d.DepthFunc));
	if (d.StencilEnable)
		glEnable(GL_STENCIL_TEST);
	else
		glDisable(GL_STENCIL_TEST);
	// The faces have their own functions and operations but share the reference value and both
	// masks.
	const struct {
		GLenum face;
		const D3D11_DEPTH_STENCILOP_DESC &op;
	} faces[] = {{GL_FRONT, d.FrontFace}, {GL_BACK, d.BackFace}};
	for (const auto &f : faces) {
		glStencilFuncSeparate(f.face, gl_compare(f.op.StencilFunc), (GLint)ref,
				      d.StencilReadMask);
		glStencilOpSeparate(f.face, gl_stencil_op(f.op.StencilFailOp),
				    gl_stencil_op(f.op.StencilDepthFailOp),
				    gl_stencil_op(f.op.StencilPassOp));
	}
	glStencilMask(d.StencilWriteMask);
}

} // namespace

// Deletes the linked programs the shader takes part in. One shader may be paired with several
// partners and may stand on either side of the key, so the whole map is searched. Call it on the
// GL thread and before the shader goes, because the records point into the shader's constant
// descriptions.
void forget_programs(uint64_t shader_id)
{
	for (auto it = programs.begin(); it != programs.end();) {
		if (it->first.first == shader_id || it->first.second == shader_id) {
			if (it->second.program)
				glDeleteProgram(it->second.program);
			// Erasing invalidates the iterator, so the loop goes on from the one erase returns.
			it = programs.erase(it);
		} else {
			++it;
		}
	}
}

// Drops the objects held in the input, shader, resource and target slots and resets topology and
// index format. Blend, rasterizer and depth-stencil states are not touched here. Unlike the
// setters, it takes no lock itself.
void context::release_bindings()
{
	rebind(layout, (ID3D11InputLayout *)nullptr);
	hold_range(vertex_buffers, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT, 0,
		   D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT, (ID3D11Buffer *const *)nullptr);
	rebind(index_buffer, (ID3D11Buffer *)nullptr);
	rebind(vs, (ID3D11VertexShader *)nullptr);
	rebind(ps, (ID3D11PixelShader *)nullptr);
	for (int stage = 0; stage < 2; stage++) {
		hold_range(constant_buffers[stage],
			   D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT, 0,
			   D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT,
			   (ID3D11Buffer *const *)nullptr);
		hold_range(resources[stage], max_resources, 0, max_resources,
			   (ID3D11ShaderResourceView *const *)nullptr);
		hold_range(samplers[stage], D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT, 0,
			   D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT,
			   (ID3D11SamplerState *const *)nullptr);
	}
	rebind(target, (ID3D11RenderTargetView *)nullptr);
	rebind(depth_target, (ID3D11DepthStencilView *)nullptr);
	topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
	index_format = DXGI_FORMAT_UNKNOWN;
	index_offset = 0;
}

void context::IASetInputLayout(ID3D11InputLayout *l)
{
	std::lock_guard<std::mutex> lock(mutex);
	rebind(layout, l);
}

void context::IASetVertexBuffers(UINT first, UINT count, ID3D11Buffer *const *buffers,
				 const UINT *s, const UINT *o)
{
	/* Counted for tests; a void method takes no failure. */
	test_enter("IASetVertexBuffers");
	std::lock_guard<std::mutex> lock(mutex);
	hold_range(vertex_buffers, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT, first, count,
		   buffers);
	// Uses the same bounds as hold_range, so strides and offsets stay in step with the buffers. A
	// null array sets zeros for its slots.
	for (UINT i = 0; i < count && first + i < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT; i++) {
		strides[first + i] = s ? s[i] : 0;
		offsets[first + i] = o ? o[i] : 0;
	}
}

void context::IASetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset)
{
	std::lock_guard<std::mutex> lock(mutex);
	rebind(index_buffer, buffer);
	index_format = format;
	index_offset = offset;
}

void context::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY t)
{
	std::lock_guard<std::mutex> lock(mutex);
	topology = t;
}

// Class instances are ignored; only the shader itself is bound.
void context::VSSetShader(ID3D11VertexShader *shader, ID3D11ClassInstance *const *, UINT)
{
	std::lock_guard<std::mutex> lock(mutex);
	rebind(vs, shader);
}

void context::PSSetShader(ID3D11PixelShader *shader, ID3D11ClassInstance *const *, UINT)
{
	std::lock_guard<std::mutex> lock(mutex);
	rebind(ps, shader);
}

void context::VSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer *const *buffers)
{
	std::lock_guard<std::mutex> lock(mutex);
	hold_range(constant_buffers[0], D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT, first,
		   count, buffers);
}

void context::PSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer *const *buffers)
{
	std::lock_guard<std::mutex> lock(mutex);
	hold_range(constant_buffers[1], D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT, first,
		   count, buffers);
}

void context::VSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView *const *views)
{
	std::lock_guard<std::mutex> lock(mutex);
	hold_range(resources[0], max_resources, first, count, views);
}

void context::PSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView *const *views)
{
	std::lock_guard<std::mutex> lock(mutex);
	hold_range(resources[1], max_resources, first, count, views);
}

void context::VSSetSamplers(UINT first, UINT count, ID3D11SamplerState *const *s)
{
	std::lock_guard<std::mutex> lock(mutex);
	hold_range(samplers[0], D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT, first, count, s);
}

void context::PSSetSamplers(UINT first, UINT count, ID3D11SamplerState *const *s)
{
	std::lock_guard<std::mutex> lock(mutex);
	hold_range(samplers[1], D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT, first, count, s);
}

void context::OMSetRenderTargets(UINT count, ID3D11RenderTargetView *const *views,
				 ID3D11DepthStencilView *depth)
{
	std::lock_guard<std::mutex> lock(mutex);
	// Only the first view is kept, and a count of 0 or a null array unbinds the target. The depth
	// view is replaced in each call, so a null one unbinds it.
	rebind(target, count && views ? views[0] : nullptr);
	rebind(depth_target, depth);
}

// The lock is held for the whole draw, GL work included, so another thread cannot change the
// bindings while they are being sent.
void context::Draw(UINT count, UINT start)
{
	std::lock_guard<std::mutex> lock(mutex);
	draw(count, start, 0, false);
}

void context::DrawIndexed(UINT count, UINT start, INT base_vertex)
{
	std::lock_guard<std::mutex> lock(mutex);
	draw(count, start, base_vertex, true);
}

namespace
{

/* GL thread. The views' first layer; false when GL cannot draw to them. */
bool attach_draw_targets(GLuint fbo, render_target_view *rtv, depth_stencil_view *dsv)
{
	if (rtv) {
		if (rtv->storage->target == GL_TEXTURE_2D_ARRAY)
			glNamedFramebufferTextureLayer(fbo, GL_COLOR_ATTACHMENT0, rtv->texture, 0,
						       0);
		else
			glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, rtv->texture, 0);
		glNamedFramebufferDrawBuffer(fbo, GL_COLOR_ATTACHMENT0);
	} else {
		// Without a colour view, the attachment of an earlier draw has to be removed and colour
		// output turned off, leaving a depth-only framebuffer.
		glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, 0, 0);
		glNamedFramebufferDrawBuffer(fbo, GL_NONE);
	}
	// The framebuffer is reused between draws. Both depth points are cleared first, so that a
	// change from a depth-stencil format to a depth-only one leaves no old stencil behind.
	glNamedFramebufferTexture(fbo, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
	glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, 0, 0);
	if (dsv)
		glNamedFramebufferTexture(
		    fbo, dsv->fmt->stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
		    dsv->storage->planes[0].name, dsv->desc.Texture2D.MipSlice);
	if (glCheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
		return false;
	// Bound only once complete, so a failed attach leaves the previous binding and sRGB switch as
	// they were. With the switch on, GL encodes linear shader output as it writes to an sRGB view.
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
	if (rtv && rtv->fmt->srgb)
		glEnable(GL_FRAMEBUFFER_SRGB);
	else
		glDisable(GL_FRAMEBUFFER_SRGB);
	return true;
}

/* GL thread. No scissor rectangle set scissors everything away. */
void set_viewport(const D3D11_VIEWPORT &vp, const D3D11_RECT *scissor)
{
	glViewportIndexedf(0, vp.TopLeftX, vp.TopLeftY, vp.Width, vp.Height);
	glDepthRangeIndexed(0, vp.MinDepth, vp.MaxDepth);
	// GL rejects negative sizes, so an inverted rectangle becomes empty: left 10 and right 4 give
	// width 0, not -6. The rectangle takes effect only while apply_rasterizer has the scissor test
	// on.
	if (scissor)
		glScissorIndexed(0, scissor->left, scissor->top,
				 std::max(0, (int)(scissor->right - scissor->left)),
				 std::max(0, (int)(scissor->bottom - scissor->top)));
	else
		glScissorIndexed(0, 0, 0, 0, 0);
}

} // namespace

/* GL thread: constant buffers changed since their last upload. */
void context::upload_constants(program_record &rec)
{
	for (auto &c : rec.constant_blocks) {
		buffer_object *cb = buffer_of(constant_buffers[c.stage][c.slot]);
		// Uniform values stay in the program between draws, so a block is sent again only when the
		// buffer's version differs from the one this program last received. With no buffer bound,
		// the old values remain.
		if (!cb || cb->version == c.uploaded)
			continue;
		upload_block(rec.program, c, cb->constant_bytes(), cb->desc.ByteWidth);
		c.uploaded = cb->version;
		test_enter("UploadConstants");
	}
}

/* GL thread: each sampler of the program gets its view and sampler. */
void context::bind_texture_units(const program_record &rec)
{
	for (size_t u = 0; u < rec.units.size(); u++) {
		const auto &unit = rec.units[u];
		// Slot numbers come from the shader, so they are checked against the context's arrays
		// before use.
		auto *srv = unit.texture_slot < max_resources
				? static_cast<shader_resource_view *>(
				      resources[unit.stage][unit.texture_slot])
				: nullptr;
		auto *smp =
		    unit.sampler_slot >= 0 &&
			    unit.sampler_slot < (int)D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT
			? static_cast<sampler_object *>(samplers[unit.stage][unit.sampler_slot])
			: nullptr;
		// The loop index is the unit number note_stage gave the sampler uniform. A missing or dead
		// view binds texture 0, which also clears what an earlier draw left there; sampler 0
		// leaves filtering to the texture's own parameters.
		glBindTextureUnit((GLuint)u, srv && !srv->dead() ? srv->texture : 0);
		glBindSampler((GLuint)u, smp ? smp->name : 0);
	}
}

/* GL thread: the layout's attributes on the draw's vertex array, the rest
 * of what an earlier draw enabled turned off. */
void context::bind_vertex_inputs(input_layout *il, buffer_object *ib)
{
	const GLuint vao = draw_vertex_array;
	uint32_t wanted = 0;
	if (il) {
		for (const auto &a : il->attributes) {
			// Locations are tracked in a 32-bit mask, so a larger one cannot be recorded and is
			// skipped.
			if (a.location >= 32)
				continue;
			wanted |= 1u << a.location;
			glEnableVertexArrayAttrib(vao, a.location);
			glVertexArrayAttribFormat(vao, a.location, a.size, a.type, a.normalised,
						  a.offset);
			glVertexArrayAttribBinding(vao, a.location, a.slot);
			glVertexArrayBindingDivisor(vao, a.slot, a.divisor);
			// Attributes may share a slot; its buffer is then set again with the same values,
			// which changes nothing. An empty slot gets buffer 0.
			buffer_object *vb = buffer_of(vertex_buffers[a.slot]);
			glVertexArrayVertexBuffer(vao, a.slot, vb ? vb->name : 0, offsets[a.slot],
						  (GLsizei)strides[a.slot]);
		}
	}
	// The vertex array outlives the draw, so attributes this layout lacks must be turned off. If
	// locations 0 to 2 were on and only 0 and 1 are wanted, location 2 is disabled.
	for (GLuint loc = 0; loc < 32; loc++)
		if ((enabled_inputs & ~wanted) & (1u << loc))
			glDisableVertexArrayAttrib(vao, loc);
	enabled_inputs = wanted;
	glVertexArrayElementBuffer(vao, ib ? ib->name : 0);
}

// Common path of Draw and DrawIndexed; the caller must hold the mutex. State that cannot be drawn
// with makes it return without drawing, since the Direct3D call has no result to report a failure
// through.
void context::draw(UINT count, UINT start, INT base_vertex, bool indexed)
{
	const GLenum mode = gl_topology(topology);
	auto *vsh = static_cast<vertex_shader *>(vs);
	auto *psh = static_cast<pixel_shader *>(ps);
	auto *rtv = static_cast<render_target_view *>(target);
	auto *dsv = static_cast<depth_stencil_view *>(depth_target);
	if (!count || !mode || !vsh || !psh || (!rtv && !dsv) || !num_viewports)
		return;
	// A removed device, or a target that is dead, takes no more drawing.
	if (owner->removed() || (rtv && rtv->dead()) || (dsv && dsv->dead()))
		return;
	buffer_object *ib = indexed ? buffer_of(index_buffer) : nullptr;
	if (indexed &&
	    (!ib || (index_format != DXGI_FORMAT_R16_UINT && index_format != DXGI_FORMAT_R32_UINT)))
		return;
	// Null states are resolved to plain descriptions here, so the GL thread has only values to
	// translate.
	const auto blend_d = blend_desc(blend);
	const auto raster_d = rasterizer_desc(rasterizer);
	const auto depth_d = depth_stencil_desc(depth_stencil);
	auto *il = static_cast<input_layout *>(layout);

	// The lambda captures locals by reference, so gl_run must not return before it has run.
	gl_run([&] {
		program_record &rec = program_for(*vsh, *psh);
		if (!rec.program)
			return;
		// Made at the first draw that gets this far, since GL objects can only be created where
		// the context is current. Later draws reuse both.
		if (!draw_framebuffer) {
			glCreateFramebuffers(1, &draw_framebuffer);
			glCreateVertexArrays(1, &draw_vertex_array);
		}
		if (!attach_draw_targets(draw_framebuffer, rtv, dsv))
			return;
		set_viewport(viewports[0], num_scissors ? &scissors[0] : nullptr);
		apply_blend(blend_d, blend_factor);
		apply_rasterizer(raster_d);
		apply_depth_stencil(depth_d, stencil_ref);

		glUseProgram(rec.program);
		upload_constants(rec);
		bind_texture_units(rec);
		bind_vertex_inputs(il, ib);
		glBindVertexArray(draw_vertex_array);

		if (indexed) {
			const bool wide = index_format == DXGI_FORMAT_R32_UINT;
			// GL wants a byte offset into the index buffer, passed as a pointer. With index_offset
			// 4, start 6 and 16-bit indices it is 4 + 6 * 2 = 16.
			const size_t at = index_offset + (size_t)start * (wide ? 4 : 2);
			glDrawElementsBaseVertex(mode, (GLsizei)count,
						 wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
						 (const void *)at, base_vertex);
		} else {
			glDrawArrays(mode, (GLint)start, (GLsizei)count);
		}
		// Unbinding keeps later GL work from changing the draw's vertex array or drawing into its
		// framebuffer by accident.
		glBindVertexArray(0);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
	});
}

} // namespace d3d11gl
