/*
 * Turns shader bytes into compiled GL shader objects and matches vertex layouts to the inputs a
 * vertex shader reads. Both shader calls go through make_shader, which parses the bytes with
 * read_shader and compiles the resulting GLSL on the GL thread. CreateInputLayout parses the
 * vertex shader again for its inputs and makes no GL call. Failure text of the shader calls goes
 * to a per-thread log that d3d11gl_shader_log hands out, so it has to be read on the thread that
 * made the failing call.
 */
#include "d3d11-pipeline.h"
#include "gl-thread.h"

#include <atomic>
#include <cstring>
#include <string>

namespace d3d11gl
{

shader_base::~shader_base()
{
	if (!gl_shader)
		return;
	// Capturing this works because gl_run returns after the lambda has run; the object is gone
	// once the destructor ends.
	gl_run([this] {
		forget_programs(id);
		glDeleteShader(gl_shader);
	});
}

namespace
{

// Ids count up from 1 and are not reused, unlike GL names, which the driver may hand out again
// after a delete.
std::atomic<uint64_t> next_shader_id{1};

thread_local std::string shader_log;

template <class Shader, class Iface>
HRESULT make_shader(device *owner, const char *method, shader_stage stage, const void *code,
		    SIZE_T size, Iface **out)
{
	if (HRESULT hr = owner->enter(method); FAILED(hr))
		return hr;
	if (!out)
		return E_INVALIDARG;
	*out = nullptr;
	auto *made = new (std::nothrow) Shader(owner);
	if (!made)
		return E_OUTOFMEMORY;
	made->id = next_shader_id++;
	made->stage = stage;
	// Cleared here and not on entry, so a call refused by the checks above leaves the previous
	// text in place.
	shader_log.clear();
	if (!read_shader(code, size, stage, made->text, shader_log)) {
		made->Release();
		return E_INVALIDARG;
	}
	bool compiled = false;
	std::string gl_log;
	bool ran = gl_run([&] {
		made->gl_shader = glCreateShader(
		    stage == shader_stage::vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
		const char *source = made->text.glsl.c_str();
		glShaderSource(made->gl_shader, 1, &source, nullptr);
		glCompileShader(made->gl_shader);
		GLint status = GL_FALSE;
		glGetShaderiv(made->gl_shader, GL_COMPILE_STATUS, &status);
		compiled = status == GL_TRUE;
		if (!compiled) {
			GLint length = 0;
			glGetShaderiv(made->gl_shader, GL_INFO_LOG_LENGTH, &length);
			gl_log.resize(length > 0 ? (size_t)length : 0);
			if (length > 0)
				glGetShaderInfoLog(made->gl_shader, length, nullptr, gl_log.data());
			// GL's length counts the closing null; cutting at the first null keeps it out of the
			// log text.
			gl_log.resize(strnlen(gl_log.c_str(), gl_log.size()));
		}
	});
	if (!ran || !compiled) {
		shader_log = !ran ? "the device was removed" : "GL compile failed:\n" + gl_log;
		made->Release();
		return !ran ? DXGI_ERROR_DEVICE_REMOVED : E_INVALIDARG;
	}
	*out = made;
	return S_OK;
}

struct attribute_format {
	DXGI_FORMAT format;
	// The component count, except for B8G8R8A8, where GL takes GL_BGRA in its place to swap red
	// and blue.
	GLint size;
	GLenum type;
	GLboolean normalised;
	UINT bytes;
};

const attribute_format attribute_formats[] = {
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 4, GL_FLOAT, GL_FALSE, 16},
    {DXGI_FORMAT_R32G32B32_FLOAT, 3, GL_FLOAT, GL_FALSE, 12},
    {DXGI_FORMAT_R32G32_FLOAT, 2, GL_FLOAT, GL_FALSE, 8},
    {DXGI_FORMAT_R32_FLOAT, 1, GL_FLOAT, GL_FALSE, 4},
    {DXGI_FORMAT_R8G8B8A8_UNORM, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4},
    {DXGI_FORMAT_B8G8R8A8_UNORM, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4},
};

const attribute_format *find_attribute_format(DXGI_FORMAT format)
{
	for (const auto &f : attribute_formats)
		if (f.format == format)
			return &f;
	return nullptr;
}

} // namespace

HRESULT device::CreateVertexShader(const void *code, SIZE_T size, ID3D11ClassLinkage *,
				   ID3D11VertexShader **out)
{
	return make_shader<vertex_shader>(this, "CreateVertexShader", shader_stage::vertex, code,
					  size, out);
}

HRESULT device::CreatePixelShader(const void *code, SIZE_T size, ID3D11ClassLinkage *,
				  ID3D11PixelShader **out)
{
	return make_shader<pixel_shader>(this, "CreatePixelShader", shader_stage::pixel, code, size,
					 out);
}

HRESULT device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *elements, UINT count,
				  const void *code, SIZE_T size, ID3D11InputLayout **out)
{
	if (HRESULT hr = enter("CreateInputLayout"); FAILED(hr))
		return hr;
	if (!out || (count && !elements) || count > D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT)
		return E_INVALIDARG;
	*out = nullptr;
	shader_text text;
	std::string error;
	if (!read_shader(code, size, shader_stage::vertex, text, error))
		return E_INVALIDARG;

	std::vector<input_attribute> attributes;
	// The next free byte of each slot, for appended elements. R32G32B32_FLOAT, R32G32_FLOAT and
	// R8G8B8A8_UNORM appended in one slot get offsets 0, 12 and 20.
	UINT next_offset[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
	for (UINT i = 0; i < count; i++) {
		const auto &e = elements[i];
		if (!e.SemanticName || e.InputSlot >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT)
			return E_INVALIDARG;
		const attribute_format *f = find_attribute_format(e.Format);
		std::string semantic;
		uint32_t index;
		split_semantic(e.SemanticName, semantic, index);
		index += e.SemanticIndex;
		UINT offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT
				  ? next_offset[e.InputSlot]
				  : e.AlignedByteOffset;
		// An explicit offset moves the mark too, so an appended element follows the one listed
		// before it in its slot.
		next_offset[e.InputSlot] = offset + (f ? f->bytes : 4);
		/* An element the shader does not read feeds nothing; one it reads
		 * needs a format GL takes. */
		for (const auto &in : text.inputs) {
			if (in.semantic != semantic || in.index != index)
				continue;
			if (!f)
				return E_INVALIDARG;
			// The last field is the divisor: 0 advances per vertex. A per-instance step rate of 0
			// is raised to 1, or the element would turn into a per-vertex one.
			attributes.push_back({in.location, f->size, f->type, f->normalised, offset,
					      e.InputSlot,
					      e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA
						  ? std::max(1u, e.InstanceDataStepRate)
						  : 0});
		}
	}
	/* Every input the shader reads needs an element. */
	for (const auto &in : text.inputs) {
		bool fed = false;
		for (const auto &a : attributes)
			fed = fed || a.location == in.location;
		if (!fed)
			return E_INVALIDARG;
	}
	auto *made = new (std::nothrow) input_layout(this);
	if (!made)
		return E_OUTOFMEMORY;
	made->attributes = std::move(attributes);
	*out = made;
	return S_OK;
}

} // namespace d3d11gl

const char *d3d11gl_shader_log(void)
{
	// The pointer is into the calling thread's own string: it holds until that thread next creates
	// a shader or ends.
	return d3d11gl::shader_log.c_str();
}
