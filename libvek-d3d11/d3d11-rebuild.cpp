/* The rebuild after device loss: every object's native objects are let go,
 * a new device is made on the same adapter and each object makes its native
 * objects again from what it kept. Handles stay valid; rendered contents
 * are lost. */

#include "d3d11-subsystem.hpp"

// Drops every native reference of a 2D texture, on all six possible cube sides. Each view and
// surface also holds the texture and its device, so one left behind would keep the old device
// alive. Also used for the target inside a swap chain.
static void release_2d(gs_texture_2d *tex)
{
	tex->texture.reset();
	for (int i = 0; i < 6; i++) {
		tex->renderTarget[i].reset();
		tex->renderTargetLinear[i].reset();
	}
	tex->gdiSurface.reset();
	tex->shaderRes.reset();
	tex->shaderResLinear.reset();
}

// Lets go of one object's native side only. Descriptions, kept data, sizes and shader bytecode
// stay, because rebuild_object creates the new objects from them.
static void release_object(gs_obj *obj)
{
	switch (obj->obj_type) {
	case gs_type_vertex_buffer: {
		auto *vb = static_cast<gs_vertex_buffer *>(obj);
		vb->vertexBuffer.reset();
		vb->normalBuffer.reset();
		vb->colorBuffer.reset();
		vb->tangentBuffer.reset();
		vb->uvBuffers.clear();
		break;
	}
	case gs_type_index_buffer:
		static_cast<gs_index_buffer *>(obj)->indexBuffer.reset();
		break;
	case gs_type_texture_2d:
		release_2d(static_cast<gs_texture_2d *>(obj));
		break;
	case gs_type_texture_3d: {
		auto *tex = static_cast<gs_texture_3d *>(obj);
		tex->texture.reset();
		tex->shaderRes.reset();
		tex->shaderResLinear.reset();
		break;
	}
	case gs_type_zstencil_buffer: {
		auto *zs = static_cast<gs_zstencil_buffer *>(obj);
		zs->texture.reset();
		zs->view.reset();
		break;
	}
	case gs_type_stage_surface:
		static_cast<gs_stage_surface *>(obj)->texture.reset();
		break;
	case gs_type_sampler_state:
		static_cast<gs_sampler_state *>(obj)->state.reset();
		break;
	case gs_type_vertex_shader: {
		auto *vs = static_cast<gs_vertex_shader *>(obj);
		vs->shader.reset();
		vs->layout.reset();
		vs->constants.reset();
		break;
	}
	case gs_type_pixel_shader: {
		auto *ps = static_cast<gs_pixel_shader *>(obj);
		ps->shader.reset();
		ps->constants.reset();
		break;
	}
	case gs_type_duplicator:
		// The duplicator itself stays registered with its references, so its users keep their
		// pointer.
		static_cast<gs_duplicator *>(obj)->duplicator.reset();
		break;
	case gs_type_swap_chain: {
		auto *swap = static_cast<gs_swap_chain *>(obj);
		// The back buffer's references go before the swap chain that owns the buffer.
		release_2d(&swap->target);
		swap->zs.texture.reset();
		swap->zs.view.reset();
		// The waitable handle is a plain Windows handle that no com_ptr closes. Nulling it
		// prevents a second close.
		if (swap->hWaitable) {
			CloseHandle(swap->hWaitable);
			swap->hWaitable = nullptr;
		}
		swap->swap.reset();
		break;
	}
	case gs_type_timer: {
		auto *timer = static_cast<gs_timer *>(obj);
		timer->queryBegin.reset();
		timer->queryEnd.reset();
		break;
	}
	case gs_type_timer_range:
		static_cast<gs_timer_range *>(obj)->queryDisjoint.reset();
		break;
	}
}

/* The 2x2 private texture a shared one becomes when its handle is gone. */
static void fall_back_to_private(gs_texture_2d *tex)
{
	// Zeroing first gives default usage and no misc flags, so the replacement is neither shared
	// nor guarded by a keyed mutex.
	tex->td = {};
	tex->td.Width = 2;
	tex->td.Height = 2;
	tex->td.MipLevels = 1;
	tex->td.ArraySize = 1;
	// A typeless resource can carry both the plain and the sRGB view set up below.
	tex->td.Format = DXGI_FORMAT_B8G8R8A8_TYPELESS;
	tex->td.SampleDesc = {1, 0};
	tex->td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
	tex->width = 2;
	tex->height = 2;
	tex->dxgiFormatResource = DXGI_FORMAT_B8G8R8A8_TYPELESS;
	tex->dxgiFormatView = DXGI_FORMAT_B8G8R8A8_UNORM;
	tex->dxgiFormatViewLinear = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
	tex->levels = 1;
	tex->viewDesc = {};
	tex->viewDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
	tex->viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
	tex->viewDesc.Texture2D.MipLevels = 1;
	tex->viewDescLinear = tex->viewDesc;
	tex->viewDescLinear.Format = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
	// Sends rebuild_2d into its branch for private textures, and any later rebuild as well.
	tex->isShared = false;
}

// Makes the plain and the linear shader view of a texture from its kept descriptions. The caller
// supplies the error texts, so a failure names the kind of texture or plane.
static void make_views(ID3D11Device *dev, gs_texture *tex, ID3D11Resource *native,
		       const char *error, const char *linearError)
{
	HRESULT hr = dev->CreateShaderResourceView(native, &tex->viewDesc, tex->shaderRes.assign());
	if (FAILED(hr))
		throw HRError(error, hr);
	// A format without an sRGB form has the same description twice. Both members then hold one
	// view, each with its own reference.
	if (tex->viewDesc.Format == tex->viewDescLinear.Format) {
		tex->shaderResLinear.share(tex->shaderRes);
		return;
	}
	hr = dev->CreateShaderResourceView(native, &tex->viewDescLinear,
					   tex->shaderResLinear.assign());
	if (FAILED(hr))
		throw HRError(linearError, hr);
}

/* Key 0, waiting as long as it takes: the texture is its user's again. */
static void hold_keyed_mutex(gs_texture_2d *tex)
{
	// The new texture's mutex has not been taken, whatever the old one's state was.
	tex->acquired = false;
	if (!(tex->td.MiscFlags & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX))
		return;
	// A texture created again gets a new shared handle, and the old number no longer opens it. If
	// the lookup fails, the stored handle is left as it was.
	com_ptr<IDXGIResource> resource;
	if (SUCCEEDED(tex->texture->QueryInterface(IID_PPV_ARGS(resource.assign())))) {
		HANDLE handle = nullptr;
		if (SUCCEEDED(resource->GetSharedHandle(&handle)))
			tex->sharedHandle = (uint32_t)(uintptr_t)handle;
	}
	device_texture_acquire_sync(tex, 0, INFINITE);
}

// Makes a single 2D texture again: the resource first, then its views, render targets and GDI
// surface, which are all created from it, and last the keyed mutex.
static void rebuild_2d(gs_texture_2d *tex, ID3D11Device *dev)
{
	if (tex->isShared) {
		// The stored handle leads to a resource that another device may own; it can be gone after
		// the loss, which is logged and not treated as fatal.
		HRESULT hr = dev->OpenSharedResource((HANDLE)(uintptr_t)tex->sharedHandle,
						     IID_PPV_ARGS(tex->texture.assign()));
		if (FAILED(hr)) {
			blog(LOG_WARNING, "Failed to rebuild shared texture: 0x%08lX",
			     (unsigned long)(uint32_t)hr);
			fall_back_to_private(tex);
		}
	}
	// Tested again instead of using an else, because the fallback above clears isShared and then
	// needs the texture made here.
	if (!tex->isShared) {
		// Kept pixel data is uploaded again. Without any, the texture starts with undefined
		// contents.
		HRESULT hr = dev->CreateTexture2D(
		    &tex->td, tex->data.empty() ? nullptr : tex->srd.data(), tex->texture.assign());
		if (FAILED(hr))
			throw HRError("Failed to create 2D texture", hr);
	}
	make_views(dev, tex, tex->texture.get(), "Failed to create SRV",
		   "Failed to create linear SRV");
	if (tex->isRenderTarget)
		tex->InitRenderTargets();
	if (tex->isGDICompatible) {
		HRESULT hr = tex->texture->QueryInterface(IID_PPV_ARGS(tex->gdiSurface.assign()));
		if (FAILED(hr))
			throw HRError("Failed to create GDI surface", hr);
	}
	hold_keyed_mutex(tex);
}

// Rebuilds both halves of a two-plane texture from the luma side. There is one native texture; the
// halves differ in their view formats, which choose the plane. The planes start without contents.
static void rebuild_pair(gs_texture_2d *luma, ID3D11Device *dev)
{
	HRESULT hr = dev->CreateTexture2D(&luma->td, nullptr, luma->texture.assign());
	if (FAILED(hr))
		throw HRError("Failed to create 2D texture", hr);
	make_views(dev, luma, luma->texture.get(), "Failed to create Y SRV",
		   "Failed to create linear Y SRV");
	if (luma->isRenderTarget)
		luma->InitRenderTargets();

	gs_texture_2d *chroma = luma->pairedTexture;
	// The chroma half takes a second reference to the same native texture, so its views have to
	// wait until luma has created it.
	chroma->texture.share(luma->texture);
	make_views(dev, chroma, chroma->texture.get(), "Failed to create UV SRV",
		   "Failed to create linear UV SRV");
	if (chroma->isRenderTarget)
		chroma->InitRenderTargets();
	hold_keyed_mutex(luma);
}

// Follows rebuild_2d for volume textures: open the shared one, fall back to a private 2x2x2
// texture if that fails, otherwise create from the kept description and data.
static void rebuild_3d(gs_texture_3d *tex, ID3D11Device *dev)
{
	if (tex->isShared) {
		HRESULT hr = dev->OpenSharedResource((HANDLE)(uintptr_t)tex->sharedHandle,
						     IID_PPV_ARGS(tex->texture.assign()));
		if (FAILED(hr)) {
			blog(LOG_WARNING, "Failed to rebuild shared texture: 0x%08lX",
			     (unsigned long)(uint32_t)hr);
			// In order: width, height, depth, mip levels, format, usage, bind flags, CPU access
			// and misc flags.
			tex->td = {2,
				   2,
				   2,
				   1,
				   DXGI_FORMAT_B8G8R8A8_TYPELESS,
				   D3D11_USAGE_DEFAULT,
				   D3D11_BIND_SHADER_RESOURCE,
				   0,
				   0};
			tex->width = tex->height = tex->depth = 2;
			tex->dxgiFormatResource = DXGI_FORMAT_B8G8R8A8_TYPELESS;
			tex->dxgiFormatView = DXGI_FORMAT_B8G8R8A8_UNORM;
			tex->dxgiFormatViewLinear = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
			tex->levels = 1;
			tex->viewDesc = {};
			tex->viewDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
			tex->viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
			tex->viewDesc.Texture3D.MipLevels = 1;
			tex->viewDescLinear = tex->viewDesc;
			tex->viewDescLinear.Format = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
			tex->isShared = false;
		}
	}
	if (!tex->isShared) {
		HRESULT hr = dev->CreateTexture3D(
		    &tex->td, tex->data.empty() ? nullptr : tex->srd.data(), tex->texture.assign());
		if (FAILED(hr))
			throw HRError("Failed to create 3D texture", hr);
	}
	make_views(dev, tex, tex->texture.get(), "Failed to create 3D SRV",
		   "Failed to create linear 3D SRV");
	/* The acquire serves 2D textures only: a volume texture stays not
	 * held. */
	tex->acquired = false;
}

// The new constant buffer holds none of the old values, so each parameter goes back to its default
// and forgets any sampler set for it. Values set before the loss have to be set again.
static void reset_params(gs_shader *shader)
{
	for (gs_shader_param &param : shader->params) {
		param.nextSampler = nullptr;
		param.curValue.clear();
		gs_shader_set_default(&param);
	}
}

// A shader without constants has no buffer, as Direct3D refuses one of size 0; its pointer stays
// null and is bound like that.
static void make_constants(gs_shader *shader, ID3D11Device *dev)
{
	if (!shader->constantSize)
		return;
	HRESULT hr = dev->CreateBuffer(&shader->bd, nullptr, shader->constants.assign());
	if (FAILED(hr))
		throw HRError("Failed to create constant buffer", hr);
}

// Makes the shader again from its kept bytecode, then the input layout, the constant buffer and
// the default parameters.
static void rebuild_vertex_shader(gs_vertex_shader *vs, ID3D11Device *dev)
{
	HRESULT hr =
	    dev->CreateVertexShader(vs->data.data(), vs->data.size(), nullptr, vs->shader.assign());
	if (FAILED(hr))
		throw HRError("Failed to create vertex shader", hr);
	if (!vs->layoutData.empty()) {
		// The elements point into the strings of layoutData, which must stay unchanged until the
		// layout is made. Each element starts at offset 0 of its slot, since every stream has its
		// own buffer.
		std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
		for (const shader_input_element &el : vs->layoutData)
			elements.push_back({el.semantic.c_str(), el.index, el.format, el.slot, 0,
					    D3D11_INPUT_PER_VERTEX_DATA, 0});
		// The bytecode is needed here as well, because Direct3D checks the layout against the
		// shader's inputs.
		hr = dev->CreateInputLayout(elements.data(), (UINT)elements.size(), vs->data.data(),
					    vs->data.size(), vs->layout.assign());
		if (FAILED(hr))
			throw HRError("Failed to create input layout", hr);
	}
	make_constants(vs, dev);
	reset_params(vs);
}

static void rebuild_pixel_shader(gs_pixel_shader *ps, ID3D11Device *dev)
{
	HRESULT hr =
	    dev->CreatePixelShader(ps->data.data(), ps->data.size(), nullptr, ps->shader.assign());
	if (FAILED(hr))
		throw HRError("Failed to create pixel shader", hr);
	make_constants(ps, dev);
	reset_params(ps);
}

/* One that cannot restart stays without duplication. */
static void restart_duplicator(gs_duplicator *duplicator)
{
	// Both kinds of error that Start throws are caught. A monitor that went away with the loss
	// must not fail the whole rebuild; gs_duplicator_update_frame then returns false.
	try {
		duplicator->Start();
	} catch (const HRError &) {
		duplicator->duplicator.reset();
	} catch (const char *) {
		duplicator->duplicator.reset();
	}
}

// Makes one object's native side again on the new device. The device's factory and adapter must
// already be the new ones, since swap chains and duplicators use them. Errors are thrown on,
// except for a duplicator that cannot restart.
static void rebuild_object(gs_obj *obj, ID3D11Device *dev)
{
	switch (obj->obj_type) {
	case gs_type_vertex_buffer: {
		auto *vb = static_cast<gs_vertex_buffer *>(obj);
		// Sizes are cleared together with the buffers, because MakeStreamList reads both lists by
		// the same index.
		vb->uvBuffers.clear();
		vb->uvSizes.clear();
		vb->BuildBuffers();
		break;
	}
	case gs_type_index_buffer: {
		auto *ib = static_cast<gs_index_buffer *>(obj);
		// The indices are uploaded again from the copy that srd points to.
		HRESULT hr = dev->CreateBuffer(&ib->bd, &ib->srd, ib->indexBuffer.assign());
		if (FAILED(hr))
			throw HRError("Failed to create buffer", hr);
		break;
	}
	case gs_type_texture_2d: {
		auto *tex = static_cast<gs_texture_2d *>(obj);
		// Three cases: a texture without a partner is built alone, a luma half builds both halves,
		// and a chroma half is left to its partner. The pair is thus built exactly once, whichever
		// half comes first in the list.
		if (!tex->pairedTexture)
			rebuild_2d(tex, dev);
		else if (!tex->chroma)
			rebuild_pair(tex, dev);
		break;
	}
	case gs_type_texture_3d:
		rebuild_3d(static_cast<gs_texture_3d *>(obj), dev);
		break;
	case gs_type_zstencil_buffer: {
		auto *zs = static_cast<gs_zstencil_buffer *>(obj);
		HRESULT hr = dev->CreateTexture2D(&zs->td, nullptr, zs->texture.assign());
		if (FAILED(hr))
			throw HRError("Failed to create depth stencil texture", hr);
		hr = dev->CreateDepthStencilView(zs->texture.get(), &zs->dsvd, zs->view.assign());
		if (FAILED(hr))
			throw HRError("Failed to create depth stencil view", hr);
		break;
	}
	case gs_type_stage_surface: {
		auto *stage = static_cast<gs_stage_surface *>(obj);
		HRESULT hr = dev->CreateTexture2D(&stage->td, nullptr, stage->texture.assign());
		if (FAILED(hr))
			throw HRError("Failed to create staging surface", hr);
		break;
	}
	case gs_type_sampler_state: {
		auto *ss = static_cast<gs_sampler_state *>(obj);
		HRESULT hr = dev->CreateSamplerState(&ss->sd, ss->state.assign());
		if (FAILED(hr))
			throw HRError("Failed to create sampler state", hr);
		break;
	}
	case gs_type_vertex_shader:
		rebuild_vertex_shader(static_cast<gs_vertex_shader *>(obj), dev);
		break;
	case gs_type_pixel_shader:
		rebuild_pixel_shader(static_cast<gs_pixel_shader *>(obj), dev);
		break;
	case gs_type_duplicator:
		restart_duplicator(static_cast<gs_duplicator *>(obj));
		break;
	case gs_type_swap_chain: {
		auto *swap = static_cast<gs_swap_chain *>(obj);
		// The swap chain has to exist before Init, which sets up the rest from it.
		HRESULT hr = obj->device->factory->CreateSwapChain(dev, &swap->swapDesc,
								   swap->swap.assign());
		if (FAILED(hr))
			throw HRError("Failed to create swap chain", hr);
		swap->Init();
		break;
	}
	case gs_type_timer:
		static_cast<gs_timer *>(obj)->Rebuild(dev);
		break;
	case gs_type_timer_range:
		static_cast<gs_timer_range *>(obj)->Rebuild(dev);
		break;
	}
}

/* The saved states' objects go with the old device; their descriptions
 * stay for the new one. */
template <class Saved> static void release_saved(std::vector<Saved> &states)
{
	// These are raw pointers with no com_ptr to release them. They must be null before the new
	// states are created, since creation overwrites the pointer without releasing what it held.
	for (auto &saved : states)
		if (saved.state) {
			saved.state->Release();
			saved.state = nullptr;
		}
}

/* Nothing is bound on a new device: the next draw binds everything again. */
static void forget_bound_state(gs_device *device)
{
	// After a rebuild callers have to load their shaders, buffers and targets again; without
	// shaders device_draw only logs an error.
	device->curRenderTarget = nullptr;
	device->curZStencilBuffer = nullptr;
	device->curRenderSide = 0;
	for (auto &tex : device->curTextures)
		tex = nullptr;
	for (auto &view : device->curTextureViews)
		view = nullptr;
	for (auto &sampler : device->curSamplers)
		sampler = nullptr;
	device->curVertexBuffer = nullptr;
	device->curIndexBuffer = nullptr;
	device->curVertexShader = nullptr;
	device->curPixelShader = nullptr;
	device->curSwapChain = nullptr;
	// The cached state pointers below belonged to the old device, so the flags make the next draw
	// look up its blend, raster and depth states again.
	device->zstencilStateChanged = true;
	device->rasterStateChanged = true;
	device->blendStateChanged = true;
	device->curDepthStencilState = nullptr;
	device->curRasterState = nullptr;
	device->curBlendState = nullptr;
	// 0 is the undefined topology and differs from every one a draw asks for.
	device->curTopology = 0;
}

// Works in strict order: tell the listeners, release everything, drop the old device, create the
// new one, rebuild the objects, then the saved states, and tell the listeners again. A failed step
// throws and leaves the device partly rebuilt.
void gs_device::RebuildDevice()
{
	blog(LOG_WARNING, "Device Remove/Reset!  Rebuilding all assets...");

	// Called while the old device still exists, so that listeners can release what they made on
	// it.
	for (const gs_device_loss &callbacks : loss_callbacks)
		callbacks.device_loss_release(callbacks.data);

	for (gs_obj *obj = first_obj; obj; obj = obj->next)
		release_object(obj);
	release_saved(zstencilStates);
	release_saved(rasterStates);
	release_saved(blendStates);

	// The context itself still refers to whatever is bound, and Direct3D puts off destroying
	// released objects. Clearing and flushing lets them go before the context and the device are
	// dropped.
	context->ClearState();
	context->Flush();
	context.reset();
	device.reset();
	adapter.reset();
	factory.reset();

	// The factory comes first, as adapters are enumerated from it.
	InitFactory();
	InitAdapter(adpIdx);
	// Listed from highest to lowest; the first level that the adapter supports is taken.
	static const D3D_FEATURE_LEVEL featureLevels[] = {
	    D3D_FEATURE_LEVEL_11_0,
	    D3D_FEATURE_LEVEL_10_1,
	    D3D_FEATURE_LEVEL_10_0,
	};
	// Passing an adapter requires the driver type to be unknown; any other type makes the call
	// fail.
	HRESULT hr = D3D11CreateDevice(
	    adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
	    featureLevels, 3, D3D11_SDK_VERSION, device.assign(), nullptr, context.assign());
	if (FAILED(hr))
		throw HRError("Failed to create device", hr);

	// Objects are rebuilt in list order, so none may depend on another having been rebuilt before
	// it. Paired textures are handled from one side for that reason.
	for (gs_obj *obj = first_obj; obj; obj = obj->next)
		rebuild_object(obj, device.get());

	forget_bound_state(this);

	// The saved entries keep their places and descriptions; only the state objects in them are
	// new.
	for (auto &saved : zstencilStates) {
		hr = device->CreateDepthStencilState(&saved.desc, &saved.state);
		if (FAILED(hr))
			throw HRError("Failed to create depth stencil state", hr);
	}
	for (auto &saved : rasterStates) {
		hr = device->CreateRasterizerState(&saved.desc, &saved.state);
		if (FAILED(hr))
			throw HRError("Failed to create rasterizer state", hr);
	}
	for (auto &saved : blendStates) {
		hr = device->CreateBlendState(&saved.desc, &saved.state);
		if (FAILED(hr))
			throw HRError("Failed to create blend state", hr);
	}

	// Comes last, so that listeners find the new device with all objects and states in place.
	for (const gs_device_loss &callbacks : loss_callbacks)
		callbacks.device_loss_rebuild(device.get(), callbacks.data);
}

/* Without a device nothing renders: a failure here ends the process, the
 * crash report keeping the text. */
void device_rebuild(gs_device_t *device)
{
	// Start and the setup steps may throw plain text as well as HRError, so both are handled; a
	// partly rebuilt device never gets back to the caller.
	try {
		device->RebuildDevice();
	} catch (const HRError &error) {
		bcrash("Failed to recreate D3D11: %s (%08lX)", error.str,
		       (unsigned long)(uint32_t)error.hr);
	} catch (const char *error) {
		bcrash("Failed to recreate D3D11: %s", error);
	}
}
