/* Shaders: effect text to HLSL, compiled by the layer's compiler into native
 * shaders; parameters packed into a constant buffer before each draw. */

#include "d3d11-shaderprocessor.hpp"
#include "d3d11-subsystem.hpp"

#include <cstring>

// Makes one sampler object per parsed declaration, in declaration order. It reads what translate
// left in the parser, so translate has to run first. A text without samplers gives an empty
// vector.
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

/* The layer's reason (its GL compiler's text) goes to the caller as a
 * compiler's would. */
[[noreturn]] static void throw_creation_error(const char *what, HRESULT hr)
{
	const char *log = d3d11gl_shader_log();
	// A null or empty log falls through to HRError, which create_shader only logs. Text goes out
	// as ShaderError, the one kind that also fills the caller's error_string.
	if (log && *log)
		throw ShaderError{std::string(what) + ":\n" + log, hr};
	throw HRError(what, hr);
}

gs_shader::~gs_shader()
{
	// This also runs when a derived constructor throws, since the base part is complete by then.
	if (device && device->lastVertexShader == this)
		device->lastVertexShader = nullptr;
}

// Works on the list Translate filled: gives each packed parameter its position, makes the buffer,
// then stores the defaults. When no parameter takes space there is no buffer, and UploadParams
// checks for that.
void gs_shader::BuildConstantBuffer()
{
	constantSize = layout_constant_positions(params);
	if (constantSize) {
		bd = {};
		// D3D11 wants a constant buffer's width in multiples of 16: 68 bytes become 80.
		// constantSize keeps the unrounded 68, because UploadParams compares its packed bytes with
		// it.
		bd.ByteWidth = (UINT)((constantSize + 15) & ~(size_t)15);
		bd.Usage = D3D11_USAGE_DYNAMIC;
		bd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
		bd.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
		HRESULT hr = device->device->CreateBuffer(&bd, nullptr, constants.assign());
		if (FAILED(hr))
			throw HRError("Failed to create constant buffer", hr);
	}
	// Storing a default marks the parameter as changed, so the next UploadParams sends it. A
	// packed parameter without a default stays empty until a setter is called.
	for (gs_shader_param &param : params)
		if (!param.defaultValue.empty())
			gs_shader_param_store(param, param.defaultValue.data(),
					      param.defaultValue.size());
}

// The translator belongs to the caller because the same parse still has to yield the input layout
// or the samplers afterwards.
std::string gs_shader::Translate(hlsl_translator &translator, const char *shader, const char *file)
{
	translator.translate(shader, file);
	std::string hlsl = translator.write_hlsl();
	params = translator.collect_params();
	return hlsl;
}

// Leaves the bytecode in data, where the constructors take it for shader creation and, for vertex
// shaders, for the input layout.
void gs_shader::Compile(const std::string &hlsl, const char *file, const char *target)
{
	if (!device->d3dCompile)
		throw HRError("Failed to compile shader", E_FAIL);
	ID3DBlob *code = nullptr, *errors = nullptr;
	HRESULT hr = device->d3dCompile(hlsl.c_str(), hlsl.size(), file, nullptr, nullptr, "main",
					target, 0, 0, &code, &errors);
	// The holders take over both blobs here, ahead of the error check, so that the throws below
	// release them as well.
	com_ptr<ID3DBlob> codeHeld, errorsHeld;
	*codeHeld.assign() = code;
	*errorsHeld.assign() = errors;
	if (FAILED(hr)) {
		if (errors)
			throw ShaderError{
			    // strnlen keeps the read inside the blob when the message has no terminator, and
			    // drops the terminator when it has one.
			    std::string((const char *)errors->GetBufferPointer(),
					strnlen((const char *)errors->GetBufferPointer(),
						errors->GetBufferSize())),
			    hr};
		throw HRError("Failed to compile shader", hr);
	}
	/* Warnings are dropped on success. */
	const auto *bytes = (const uint8_t *)code->GetBufferPointer();
	// The bytes are copied because the blob goes away with its holder on return.
	data.assign(bytes, bytes + code->GetBufferSize());
}

// Walks the parameters in the order layout_constant_positions used. Textures are bound directly;
// the other values are packed into one block, which is sent only if at least one of them changed.
void gs_shader::UploadParams()
{
	std::vector<uint8_t> constData;
	constData.reserve(constantSize);
	bool upload = false;
	for (gs_shader_param &param : params) {
		if (param.type == GS_SHADER_PARAM_TEXTURE) {
			// Textures are bound on each call, changed or not. A value of another size, such as a
			// bare handle or none at all, leaves the unit as it was.
			if (param.curValue.size() != 16)
				continue;
			texture_param_value value;
			memcpy(&value, param.curValue.data(), sizeof(value));
			if (value.srgb)
				device_load_texture_srgb(device, value.tex, (int)param.textureID);
			else
				device_load_texture(device, value.tex, (int)param.textureID);
			// A sampler from gs_shader_set_next_sampler serves one upload: it is set, recorded in
			// curSamplers so the device's record follows the context, then forgotten.
			if (param.nextSampler && param.textureID < GS_MAX_TEXTURE_UNITS_D3D11) {
				ID3D11SamplerState *state = param.nextSampler->state.get();
				device->context->PSSetSamplers(param.textureID, 1, &state);
				device->curSamplers[param.textureID] = param.nextSampler;
				param.nextSampler = nullptr;
			}
			continue;
		}
		/* Strings and unknown types take no space and upload nothing. */
		if (param.type == GS_SHADER_PARAM_UNKNOWN || param.type == GS_SHADER_PARAM_STRING)
			continue;
		if (param.curValue.empty())
			throw "Not all shader parameters were set";
		// Zeros fill the gap that register alignment leaves. A float3 ends at 12 and a following
		// float2 has position 16, so four bytes are added first.
		if (constData.size() < param.pos)
			constData.resize(param.pos, 0);
		// The stored bytes go in as they are, so an array's value must already have its elements
		// 16 bytes apart: a float[3] needs 36 bytes.
		constData.insert(constData.end(), param.curValue.begin(), param.curValue.end());
		if (param.changed) {
			param.changed = false;
			upload = true;
		}
	}
	// Checks the total against the layout: a lone float3 stored with 16 bytes gives 16 against 12
	// and throws.
	if (constData.size() != constantSize)
		throw "Invalid constant data size given to shader";
	if (!upload || !constants)
		return;
	// WRITE_DISCARD hands back memory with undefined contents, so the whole block is copied, not
	// just the changed values.
	D3D11_MAPPED_SUBRESOURCE map;
	HRESULT hr = device->context->Map(constants.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &map);
	if (FAILED(hr))
		throw HRError("Could not lock constant buffer", hr);
	memcpy(map.pData, constData.data(), constData.size());
	device->context->Unmap(constants.get(), 0);
}

gs_vertex_shader::gs_vertex_shader(gs_device_t *device, const char *shader, const char *file)
    : gs_shader(device, gs_type_vertex_shader, GS_SHADER_VERTEX)
{
	hlsl_translator translator;
	const std::string hlsl = Translate(translator, shader, file);
	layoutData = translator.collect_input_layout();
	// Records which streams the shader reads. nTexUnits counts the TEXCOORD elements; SV_Position
	// sets nothing.
	for (const shader_input_element &el : layoutData) {
		if (el.semantic == "NORMAL")
			hasNormals = true;
		else if (el.semantic == "TANGENT")
			hasTangents = true;
		else if (el.semantic == "COLOR")
			hasColors = true;
		else if (el.semantic == "TEXCOORD")
			nTexUnits++;
	}
	BuildConstantBuffer();
	Compile(hlsl, file, "vs_4_0");

	HRESULT hr = device->device->CreateVertexShader(data.data(), data.size(), nullptr,
							this->shader.assign());
	if (FAILED(hr))
		throw_creation_error("Failed to create vertex shader", hr);
	// A shader whose only input is VERTEXID reads no vertex buffer and gets no layout. The
	// descriptions point at the strings in layoutData, which must stay put until CreateInputLayout
	// returns. Offsets are 0 because elements are not interleaved within a slot.
	if (!layoutData.empty()) {
		std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
		for (const shader_input_element &el : layoutData)
			elements.push_back({el.semantic.c_str(), el.index, el.format, el.slot, 0,
					    D3D11_INPUT_PER_VERTEX_DATA, 0});
		hr = device->device->CreateInputLayout(elements.data(), (UINT)elements.size(),
						       data.data(), data.size(), layout.assign());
		if (FAILED(hr))
			throw HRError("Failed to create input layout", hr);
	}
	// These pointers lead into params, so the vector must not grow or be reordered from here on.
	for (gs_shader_param &param : params) {
		if (param.name == "ViewProj")
			viewProj = &param;
		else if (param.name == "World")
			world = &param;
	}
}

gs_pixel_shader::gs_pixel_shader(gs_device_t *device, const char *shader, const char *file)
    : gs_shader(device, gs_type_pixel_shader, GS_SHADER_PIXEL)
{
	hlsl_translator translator;
	const std::string hlsl = Translate(translator, shader, file);
	samplers = translator.collect_samplers(device);
	// Sampler objects already made are released when this throws, as the samplers member is
	// destroyed with the unfinished shader.
	if (samplers.size() > GS_MAX_TEXTURE_UNITS_D3D11)
		throw "Too many sampler states in pixel shader";
	BuildConstantBuffer();
	Compile(hlsl, file, "ps_4_0");
	HRESULT hr = device->device->CreatePixelShader(data.data(), data.size(), nullptr,
						       this->shader.assign());
	if (FAILED(hr))
		throw_creation_error("Failed to create pixel shader", hr);
}

namespace
{

// Turns the constructors' exceptions into a log entry and a null result. Only a ShaderError writes
// error_string; on the other paths it is left untouched, so a caller should set it to null
// beforehand.
template <class Shader>
gs_shader_t *create_shader(gs_device_t *device, const char *func, const char *compileLine,
			   const char *shader, const char *file, char **error_string)
{
	try {
		return new Shader(device, shader, file);
	} catch (const ShaderError &error) {
		blog(LOG_ERROR, "%s (D3D11): %s for %s:\n%s", func, compileLine, file,
		     error.error.c_str());
		// The copy includes the terminating zero and comes from bmemdup, so the caller frees it
		// with bfree.
		if (error_string)
			*error_string =
			    (char *)bmemdup(error.error.c_str(), error.error.size() + 1);
	} catch (const HRError &error) {
		log_hr_error(device, func, error);
	} catch (const char *error) {
		blog(LOG_ERROR, "%s (D3D11): %s", func, error);
	}
	return nullptr;
}

} // namespace

gs_shader_t *device_vertexshader_create(gs_device_t *device, const char *shader, const char *file,
					char **error_string)
{
	return create_shader<gs_vertex_shader>(device, "device_vertexshader_create",
					       "Compile warnings/errors", shader, file,
					       error_string);
}

gs_shader_t *device_pixelshader_create(gs_device_t *device, const char *shader, const char *file,
				       char **error_string)
{
	return create_shader<gs_pixel_shader>(device, "device_pixelshader_create",
					      "Compiler warnings/errors", shader, file,
					      error_string);
}

void gs_shader_destroy(gs_shader_t *shader)
{
	/* A freed shader must not stay current, nor be taken for a new one at
	 * the same address whose inputs are already sent. */
	if (shader) {
		// Null is accepted. Unloading comes before the delete, while the shader can still be read.
		gs_device_t *device = shader->device;
		if (device->curVertexShader == shader)
			device_load_vertexshader(device, nullptr);
		if (device->curPixelShader == shader)
			device_load_pixelshader(device, nullptr);
		if (device->lastVertexShader == shader)
			device->lastVertexShader = nullptr;
	}
	delete shader;
}

int gs_shader_get_num_params(const gs_shader_t *shader)
{
	return (int)shader->params.size();
}

gs_shader_param_t *gs_shader_get_param_by_idx(gs_shader_t *shader, uint32_t param)
{
	// There is no range check: param must be below gs_shader_get_num_params. The pointer lives no
	// longer than the shader.
	return &shader->params[param];
}

// Compares names exactly, case included. The value setters ignore the null returned for an unknown
// name, but gs_shader_set_default and gs_shader_set_next_sampler need a real parameter.
gs_shader_param_t *gs_shader_get_param_by_name(gs_shader_t *shader, const char *name)
{
	for (gs_shader_param &param : shader->params)
		if (param.name == name)
			return &param;
	return nullptr;
}

gs_shader_param_t *gs_shader_get_viewproj_matrix(const gs_shader_t *shader)
{
	// The type is tested first because the cast below is valid only for a vertex shader.
	if (shader->type != GS_SHADER_VERTEX)
		return nullptr;
	return static_cast<const gs_vertex_shader *>(shader)->viewProj;
}

gs_shader_param_t *gs_shader_get_world_matrix(const gs_shader_t *shader)
{
	// As for the view-projection matrix, a pixel shader has no such member and gives null.
	if (shader->type != GS_SHADER_VERTEX)
		return nullptr;
	return static_cast<const gs_vertex_shader *>(shader)->world;
}
