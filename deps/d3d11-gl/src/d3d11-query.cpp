/* Timestamp queries over GL timer queries, and the disjoint query around
 * them, which always answers nanoseconds. */

#include "d3d11-objects.h"
#include "gl-thread.h"

#include <epoxy/gl.h>

#include <new>

namespace d3d11gl
{
namespace
{

/* Invariant: `name` is made at creation for a timestamp and deleted with
 * the query, both on the GL thread; `ended` is written by End under the
 * context's mutex and read by GetData under it. */
class query_object final : public child_object<ID3D11Query>
{
      public:
	query_object(ID3D11Device *owner, const D3D11_QUERY_DESC &desc)
	    : child_object<ID3D11Query>(owner), desc(desc)
	{
	}
	~query_object() override
	{
		if (name)
			gl_run([this] { glDeleteQueries(1, &name); });
	}

	UINT GetDataSize() override
	{
		return desc.Query == D3D11_QUERY_TIMESTAMP
			   ? (UINT)sizeof(UINT64)
			   : (UINT)sizeof(D3D11_QUERY_DATA_TIMESTAMP_DISJOINT);
	}
	void GetDesc(D3D11_QUERY_DESC *out) override { *out = desc; }

	const D3D11_QUERY_DESC desc;
	GLuint name = 0;
	bool ended = false;
};

query_object *query_of(ID3D11Asynchronous *query)
{
	return dynamic_cast<query_object *>(query);
}

} // namespace

HRESULT device::CreateQuery(const D3D11_QUERY_DESC *desc, ID3D11Query **out)
{
	if (HRESULT hr = enter("CreateQuery"); FAILED(hr))
		return hr;
	if (!desc || !out)
		return E_INVALIDARG;
	*out = nullptr;
	if (desc->Query != D3D11_QUERY_TIMESTAMP && desc->Query != D3D11_QUERY_TIMESTAMP_DISJOINT)
		return E_INVALIDARG;
	auto *made = new (std::nothrow) query_object(this, *desc);
	if (!made)
		return E_OUTOFMEMORY;
	if (desc->Query == D3D11_QUERY_TIMESTAMP) {
		gl_run([made] { glGenQueries(1, &made->name); });
		if (!made->name) {
			made->Release();
			return E_OUTOFMEMORY;
		}
	}
	*out = made;
	return S_OK;
}

void context::Begin(ID3D11Asynchronous *query)
{
	/* A timestamp has no beginning; the disjoint range needs none here. */
	if (query_object *q = query_of(query)) {
		std::lock_guard<std::mutex> lock(mutex);
		if (q->desc.Query == D3D11_QUERY_TIMESTAMP_DISJOINT)
			q->ended = false;
	}
}

void context::End(ID3D11Asynchronous *query)
{
	query_object *q = query_of(query);
	if (!q)
		return;
	if (owner->removed())
		return;
	std::lock_guard<std::mutex> lock(mutex);
	if (q->desc.Query == D3D11_QUERY_TIMESTAMP)
		gl_run([q] { glQueryCounter(q->name, GL_TIMESTAMP); });
	q->ended = true;
}

HRESULT context::GetData(ID3D11Asynchronous *query, void *data, UINT size, UINT)
{
	query_object *q = query_of(query);
	if (!q)
		return E_INVALIDARG;
	if (owner->removed())
		return DXGI_ERROR_DEVICE_REMOVED;
	std::lock_guard<std::mutex> lock(mutex);
	if (!q->ended || (data && size != q->GetDataSize()))
		return DXGI_ERROR_INVALID_CALL;
	if (q->desc.Query == D3D11_QUERY_TIMESTAMP_DISJOINT) {
		if (data)
			*static_cast<D3D11_QUERY_DATA_TIMESTAMP_DISJOINT *>(data) = {1000000000ull,
										     false};
		return S_OK;
	}
	GLuint available = 0;
	GLuint64 ns = 0;
	gl_run([&] {
		glGetQueryObjectuiv(q->name, GL_QUERY_RESULT_AVAILABLE, &available);
		if (available)
			glGetQueryObjectui64v(q->name, GL_QUERY_RESULT, &ns);
	});
	if (!available)
		return S_FALSE;
	if (data)
		*static_cast<UINT64 *>(data) = ns;
	return S_OK;
}

} // namespace d3d11gl
