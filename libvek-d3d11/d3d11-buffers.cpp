/* Vertex buffers (one native buffer per attribute), index buffers and sampler
 * states. */

#include "d3d11-subsystem.hpp"

#include <graphics/vec3.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

// Frees the record with all its arrays, and accepts null. Each texture array goes before tvarray,
// which holds the pointers to them.
static void vbdata_free(gs_vertexbuffer_data *data)
{
	if (!data)
		return;
	bfree(data->points);
	bfree(data->normals);
	bfree(data->tangents);
	bfree(data->colors);
	for (size_t i = 0; i < data->num_tex; i++)
		bfree(data->tvarray[i].array);
	bfree(data->tvarray);
	bfree(data);
}

gs_vertex_buffer::gs_vertex_buffer(gs_device_t *device, gs_vertexbuffer_data *data, uint32_t flags)
    : gs_obj(device, gs_type_vertex_buffer), dynamic((flags & GS_DYNAMIC) != 0), vbd(data),
      numVerts(data->num)
{
	// If this throws, the destructor does not run and the record is not freed here;
	// device_vertexbuffer_create() does that. numVerts keeps the count at creation, because the
	// caller can change the record's own count later through gs_vertexbuffer_get_data().
	BuildBuffers();
}

gs_vertex_buffer::~gs_vertex_buffer()
{
	// The device remembers the last vertex buffer set; clearing it leaves no pointer to a deleted
	// object.
	if (device && device->lastVertexBuffer == this)
		device->lastVertexBuffer = nullptr;
	vbdata_free(vbd);
}

// Creates a native buffer already filled from the array, which must hold elementSize * count
// bytes: 4 vertices with 8-byte texture coordinates take 32.
void gs_vertex_buffer::InitBuffer(size_t elementSize, size_t count, const void *array,
				  ID3D11Buffer **buffer)
{
	D3D11_BUFFER_DESC bd = {};
	bd.ByteWidth = (UINT)(elementSize * count);
	// Only a dynamic buffer with CPU write access can be mapped for the rewrite in FlushBuffer();
	// one of default usage keeps the contents given here, and FlushFrom() refuses it.
	bd.Usage = dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT;
	bd.CPUAccessFlags = dynamic ? (UINT)D3D11_CPU_ACCESS_WRITE : 0;
	bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
	D3D11_SUBRESOURCE_DATA srd = {array, 0, 0};
	HRESULT hr = device->device->CreateBuffer(&bd, &srd, buffer);
	if (FAILED(hr))
		throw HRError("Failed to create buffer", hr);
}

// Positions are required, the other streams optional: an absent one leaves its native buffer
// empty, which FlushFrom() tests later. Failures are thrown, either as plain text or as HRError.
void gs_vertex_buffer::BuildBuffers()
{
	if (!vbd->num)
		throw "Cannot initialize vertex buffer with 0 vertices";
	if (!vbd->points)
		throw "No points specified for vertex buffer";

	InitBuffer(sizeof(vec3), vbd->num, vbd->points, vertexBuffer.assign());
	if (vbd->normals)
		InitBuffer(sizeof(vec3), vbd->num, vbd->normals, normalBuffer.assign());
	if (vbd->tangents)
		InitBuffer(sizeof(vec3), vbd->num, vbd->tangents, tangentBuffer.assign());
	if (vbd->colors)
		InitBuffer(sizeof(uint32_t), vbd->num, vbd->colors, colorBuffer.assign());

	// The two lists run in parallel: uvSizes[i] is the bytes per vertex of uvBuffers[i], and
	// FlushFrom() relies on that to limit its copies.
	uvBuffers.clear();
	uvSizes.clear();
	for (size_t i = 0; i < vbd->num_tex; i++) {
		const gs_texcoord_array &tv = vbd->tvarray[i];
		// The width counts floats per vertex, so 2 gives 8 bytes and 4 gives 16.
		if (tv.width != 2 && tv.width != 4)
			throw "Invalid texture vertex size specified";
		if (!tv.array)
			throw "No texture vertices specified";
		uvBuffers.emplace_back();
		InitBuffer(tv.width * sizeof(float), vbd->num, tv.array, uvBuffers.back().assign());
		uvSizes.push_back(tv.width * sizeof(float));
	}
}

void gs_vertex_buffer::FlushBuffer(ID3D11Buffer *buffer, const void *array, size_t elementSize,
				   size_t count)
{
	D3D11_MAPPED_SUBRESOURCE map;
	// Discarding hands out fresh memory, so drawing that still uses the old contents need not be
	// waited for. The old contents are not carried over: what lies beyond the copied bytes is
	// undefined afterwards.
	HRESULT hr = device->context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &map);
	if (FAILED(hr))
		throw HRError("Failed to map buffer", hr);
	memcpy(map.pData, array, elementSize * count);
	device->context->Unmap(buffer, 0);
}

/* Copies at most the vertices the native buffers were made for and at most
 * what the given record holds. */
void gs_vertex_buffer::FlushFrom(const gs_vertexbuffer_data *data)
{
	if (!dynamic) {
		blog(LOG_ERROR, "gs_vertexbuffer_flush: vertex buffer is not dynamic");
		return;
	}
	// With buffers made for 100 vertices, an own record now set to 60 and a given one of 80, 60
	// are copied.
	size_t count = std::min({vbd->num, numVerts, data->num});
	try {
		if (data->points)
			FlushBuffer(vertexBuffer.get(), data->points, sizeof(vec3), count);
		// A stream needs both sides: one that was absent at creation has no native buffer and
		// cannot be added by a flush.
		if (normalBuffer && data->normals)
			FlushBuffer(normalBuffer.get(), data->normals, sizeof(vec3), count);
		if (tangentBuffer && data->tangents)
			FlushBuffer(tangentBuffer.get(), data->tangents, sizeof(vec3), count);
		if (colorBuffer && data->colors)
			FlushBuffer(colorBuffer.get(), data->colors, sizeof(uint32_t), count);
		// Texture sets beyond those made at creation, or beyond those in the record, are skipped.
		for (size_t i = 0; i < std::min(data->num_tex, uvBuffers.size()); i++) {
			const gs_texcoord_array &tv = data->tvarray[i];
			/* A set wider than the buffer's own would overrun it. */
			size_t width = std::min(tv.width * sizeof(float), uvSizes[i]);
			FlushBuffer(uvBuffers[i].get(), tv.array, width, count);
		}
	} catch (const HRError &) {
		/* A failed map ends the flush; the streams after it keep their data. */
	}
}

// The record belongs to this call whatever the outcome, so the caller must not free or use it
// after a null result.
gs_vertexbuffer_t *device_vertexbuffer_create(gs_device_t *device,
					      struct gs_vertexbuffer_data *data, uint32_t flags)
{
	gs_vertexbuffer_t *made =
	    create_logged(device, "device_vertexbuffer_create", [&]() -> gs_vertexbuffer_t * {
		    return new gs_vertex_buffer(device, data, flags);
	    });
	/* The record was passed to the buffer: it goes with the failed one. */
	if (!made)
		vbdata_free(data);
	return made;
}

void gs_vertexbuffer_destroy(gs_vertexbuffer_t *vertbuffer)
{
	delete vertbuffer;
}

// Uploads the buffer's own record, which the caller edits in place through
// gs_vertexbuffer_get_data().
void gs_vertexbuffer_flush(gs_vertexbuffer_t *vertbuffer)
{
	vertbuffer->FlushFrom(vertbuffer->vbd);
}

// Uploads from a record that is only read here and stays the caller's; the buffer's own record is
// not updated, so a later plain flush brings the old contents back.
void gs_vertexbuffer_flush_direct(gs_vertexbuffer_t *vertbuffer,
				  const struct gs_vertexbuffer_data *data)
{
	vertbuffer->FlushFrom(data);
}

struct gs_vertexbuffer_data *gs_vertexbuffer_get_data(const gs_vertexbuffer_t *vertbuffer)
{
	// Still owned by the buffer, which frees it on destruction; the caller may edit it but not
	// free it.
	return vertbuffer->vbd;
}

/* ------------------------------------------------------------------------- */

gs_index_buffer::gs_index_buffer(gs_device_t *device, gs_index_type type, void *indices, size_t num,
				 uint32_t flags)
    : gs_obj(device, gs_type_index_buffer), dynamic((flags & GS_DYNAMIC) != 0), type(type),
      indexSize(type == GS_UNSIGNED_SHORT ? 2 : 4), num(num), indices(indices)
{
	// The members that give the size are set by now: 6 indices take 12 bytes as GS_UNSIGNED_SHORT
	// and 24 otherwise. If this throws, the destructor does not run, and
	// device_indexbuffer_create() frees the array.
	InitBuffer();
}

gs_index_buffer::~gs_index_buffer()
{
	bfree(indices);
}

void gs_index_buffer::InitBuffer()
{
	bd = {};
	bd.ByteWidth = (UINT)(indexSize * num);
	bd.Usage = dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT;
	bd.CPUAccessFlags = dynamic ? (UINT)D3D11_CPU_ACCESS_WRITE : 0;
	bd.BindFlags = D3D11_BIND_INDEX_BUFFER;
	srd = {indices, 0, 0};
	HRESULT hr = device->device->CreateBuffer(&bd, &srd, indexBuffer.assign());
	if (FAILED(hr))
		throw HRError("Failed to create buffer", hr);
}

gs_indexbuffer_t *device_indexbuffer_create(gs_device_t *device, enum gs_index_type type,
					    void *indices, size_t num, uint32_t flags)
{
	gs_indexbuffer_t *made =
	    create_logged(device, "device_indexbuffer_create", [&]() -> gs_indexbuffer_t * {
		    return new gs_index_buffer(device, type, indices, num, flags);
	    });
	/* The array was passed to the buffer: it goes with the failed one. */
	if (!made)
		bfree(indices);
	return made;
}

void gs_indexbuffer_destroy(gs_indexbuffer_t *indexbuffer)
{
	delete indexbuffer;
}

// Rewrites the whole index buffer, so the data must hold num * indexSize bytes. Unlike the vertex
// flush it logs nothing when the buffer is not dynamic; that case and a failed map leave the
// contents as they were.
static void flush_indices(gs_indexbuffer_t *ib, const void *data)
{
	if (!ib->dynamic)
		return;
	D3D11_MAPPED_SUBRESOURCE map;
	if (FAILED(ib->device->context->Map(ib->indexBuffer.get(), 0, D3D11_MAP_WRITE_DISCARD, 0,
					    &map)))
		return;
	memcpy(map.pData, data, ib->num * ib->indexSize);
	ib->device->context->Unmap(ib->indexBuffer.get(), 0);
}

void gs_indexbuffer_flush(gs_indexbuffer_t *indexbuffer)
{
	flush_indices(indexbuffer, indexbuffer->indices);
}

// The data is only copied to the native buffer; the array returned by gs_indexbuffer_get_data()
// keeps its old values.
void gs_indexbuffer_flush_direct(gs_indexbuffer_t *indexbuffer, const void *data)
{
	flush_indices(indexbuffer, data);
}

void *gs_indexbuffer_get_data(const gs_indexbuffer_t *indexbuffer)
{
	// The buffer's own array, writable but not to be freed by the caller. Edits reach the native
	// buffer with gs_indexbuffer_flush(), and only if it is dynamic.
	return indexbuffer->indices;
}

size_t gs_indexbuffer_get_num_indices(const gs_indexbuffer_t *indexbuffer)
{
	return indexbuffer->num;
}

enum gs_index_type gs_indexbuffer_get_type(const gs_indexbuffer_t *indexbuffer)
{
	return indexbuffer->type;
}

/* ------------------------------------------------------------------------- */

D3D11_FILTER ConvertGSFilter(gs_sample_filter filter)
{
	switch (filter) {
	case GS_FILTER_POINT:
		return D3D11_FILTER_MIN_MAG_MIP_POINT;
	case GS_FILTER_LINEAR:
		return D3D11_FILTER_MIN_MAG_MIP_LINEAR;
	case GS_FILTER_ANISOTROPIC:
		return D3D11_FILTER_ANISOTROPIC;
	case GS_FILTER_MIN_MAG_POINT_MIP_LINEAR:
		return D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR;
	case GS_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT:
		return D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT;
	case GS_FILTER_MIN_POINT_MAG_MIP_LINEAR:
		return D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR;
	case GS_FILTER_MIN_LINEAR_MAG_MIP_POINT:
		return D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT;
	case GS_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR:
		return D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR;
	case GS_FILTER_MIN_MAG_LINEAR_MIP_POINT:
		return D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
	}
	// A value outside the enum falls back to point sampling.
	return D3D11_FILTER_MIN_MAG_MIP_POINT;
}

D3D11_TEXTURE_ADDRESS_MODE ConvertGSAddressMode(gs_address_mode mode)
{
	switch (mode) {
	case GS_ADDRESS_CLAMP:
		return D3D11_TEXTURE_ADDRESS_CLAMP;
	case GS_ADDRESS_WRAP:
		return D3D11_TEXTURE_ADDRESS_WRAP;
	case GS_ADDRESS_MIRROR:
		return D3D11_TEXTURE_ADDRESS_MIRROR;
	case GS_ADDRESS_BORDER:
		return D3D11_TEXTURE_ADDRESS_BORDER;
	case GS_ADDRESS_MIRRORONCE:
		return D3D11_TEXTURE_ADDRESS_MIRROR_ONCE;
	}
	// A value outside the enum falls back to wrapping.
	return D3D11_TEXTURE_ADDRESS_WRAP;
}

gs_sampler_state::gs_sampler_state(gs_device_t *device, const gs_sampler_info *info)
    : gs_obj(device, gs_type_sampler_state), info(*info)
{
	sd.Filter = ConvertGSFilter(info->filter);
	sd.AddressU = ConvertGSAddressMode(info->address_u);
	sd.AddressV = ConvertGSAddressMode(info->address_v);
	sd.AddressW = ConvertGSAddressMode(info->address_w);
	sd.MipLODBias = 0.0f;
	sd.MaxAnisotropy = (UINT)info->max_anisotropy;
	sd.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
	// The lowest byte goes to the first component: 0x80FF0000 gives 0, 0, 1 and about 0.5 (128 /
	// 255).
	for (int i = 0; i < 4; i++)
		sd.BorderColor[i] = (float)((info->border_color >> (8 * i)) & 0xFF) / 255.0f;
	// From 0 to the largest float, the range leaves every mip level of a texture usable.
	sd.MinLOD = 0.0f;
	sd.MaxLOD = FLT_MAX;
	HRESULT hr = device->device->CreateSamplerState(&sd, state.assign());
	if (FAILED(hr))
		throw HRError("Failed to create sampler state", hr);
}

gs_sampler_state::~gs_sampler_state()
{
	if (!device)
		return;
	// One sampler may be set on several units, so the loop goes through all of them and does not
	// stop at the first match.
	for (auto &unit : device->curSamplers)
		if (unit == this)
			unit = nullptr;
}

gs_samplerstate_t *device_samplerstate_create(gs_device_t *device,
					      const struct gs_sampler_info *info)
{
	return create_logged(device, "device_samplerstate_create", [&]() -> gs_samplerstate_t * {
		return new gs_sampler_state(device, info);
	});
}

void gs_samplerstate_destroy(gs_samplerstate_t *samplerstate)
{
	delete samplerstate;
}
