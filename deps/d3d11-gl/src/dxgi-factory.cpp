/* Factory and adapters: one adapter per GL renderer (the one the layer's
 * context runs on), or the test switch's list. */

#include "display-internal.h"
#include "gl-thread.h"
#include "layer-internal.h"

#include <d3d11-gl/layer-swapchain.h>
#include <d3d11-gl/layer-test.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace d3d11gl
{

// Turns a node such as /dev/dri/renderD128 into /sys/class/drm/renderD128/device/vendor and its
// device twin. The outputs are written only once both files were read, so the caller's defaults
// survive any failure.
bool read_render_node_ids(const char *node_path, UINT *vendor, UINT *device)
{
	const char *name = strrchr(node_path, '/');
	name = name ? name + 1 : node_path;
	// A path ending in a slash leaves an empty name, and a name like ".." would point elsewhere
	// than at one entry of the directory.
	if (!*name || strchr(name, '.'))
		return false;
	UINT ids[2];
	const char *files[2] = {"vendor", "device"};
	for (int i = 0; i < 2; i++) {
		char path[256];
		snprintf(path, sizeof(path), "/sys/class/drm/%s/device/%s", name, files[i]);
		FILE *f = fopen(path, "r");
		if (!f)
			return false;
		unsigned v = 0;
		// %x accepts the 0x prefix, so a file holding 0x1234 gives 4660.
		const bool ok = fscanf(f, "%x", &v) == 1;
		fclose(f);
		if (!ok)
			return false;
		ids[i] = v;
	}
	*vendor = ids[0];
	*device = ids[1];
	return true;
}

// The first call starts the GL thread and waits for it. Without a usable context, and without a
// test list, the result is empty.
std::vector<adapter_record> current_adapters()
{
	const gl_renderer_info &gl = gl_renderer();
	std::vector<adapter_record> list;
#ifdef D3D11GL_TEST_SWITCHES
	// The else reaches across the #endif: with the switches built in, a given list replaces the
	// real adapter even if it parses to nothing; without them the next if stands alone.
	if (const char *given = getenv(D3D11GL_TEST_ADAPTERS)) {
		list = parse_adapter_list(given, strlen(given));
	} else
#endif
	    if (gl.ok) {
		adapter_record rec;
		rec.description = utf8_to_wide(gl.renderer.data(), gl.renderer.size());
		// The description field filled later has room for 127 characters and a terminator.
		if (rec.description.size() > 127)
			rec.description.resize(127);
		/* A renderer without a PCI device (software) gets the id the
		 * platform keeps for those. */
		rec.vendor_id = 0x10005;
		rec.device_id = 0;
		// The result is ignored on purpose: a failed read leaves both ids at the values set above.
		if (!gl.render_node.empty())
			read_render_node_ids(gl.render_node.c_str(), &rec.vendor_id,
					     &rec.device_id);
		// Both factors are widened before multiplying: 4194304 pages of 4096 bytes are 17179869184
		// bytes, more than 32 bits hold.
		rec.shared_memory =
		    (uint64_t)sysconf(_SC_PHYS_PAGES) * (uint64_t)sysconf(_SC_PAGE_SIZE);
		list.push_back(std::move(rec));
	}
	// Adapters from the test list also get the version of the GL that really runs.
	for (auto &rec : list)
		rec.driver_version = parse_mesa_version(gl.version.c_str());
	// The monitors hang on the first adapter alone, so walking all adapters meets each monitor
	// once.
	if (!list.empty())
		list[0].has_outputs = true;
	return list;
}

namespace
{

// Answers from its own fixed copy of the record; only the monitors are read afresh, at each
// EnumOutputs.
class adapter final : public IDXGIAdapter1
{
      public:
	explicit adapter(const adapter_record &record) : record(record) {}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (riid == IUnknown::iid || riid == IDXGIObject::iid ||
		    riid == IDXGIAdapter::iid || riid == IDXGIAdapter1::iid) {
			AddRef();
			*object = static_cast<IDXGIAdapter1 *>(this);
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}

	HRESULT EnumOutputs(UINT index, IDXGIOutput **output) override
	{
		if (HRESULT hr = test_enter("EnumOutputs"); FAILED(hr))
			return hr;
		if (!output)
			return E_INVALIDARG;
		*output = nullptr;
		if (!record.has_outputs)
			return DXGI_ERROR_NOT_FOUND;
		// The index counts in the list as it is now, so it may mean another monitor after a
		// change. Running past the end gives DXGI_ERROR_NOT_FOUND, which ends the usual
		// enumeration loop.
		const auto monitors = x_monitors();
		if (index >= monitors.size())
			return DXGI_ERROR_NOT_FOUND;
		return create_output(monitors[index], output);
	}

	HRESULT GetDesc(DXGI_ADAPTER_DESC *desc) override
	{
		if (HRESULT hr = test_enter("GetDesc"); FAILED(hr))
			return hr;
		if (!desc)
			return E_INVALIDARG;
		fill(desc);
		return S_OK;
	}

	HRESULT GetDesc1(DXGI_ADAPTER_DESC1 *desc) override
	{
		if (HRESULT hr = test_enter("GetDesc1"); FAILED(hr))
			return hr;
		if (!desc)
			return E_INVALIDARG;
		fill(desc);
		// fill clears and writes only the part shared with DXGI_ADAPTER_DESC, so Flags has to be
		// set here.
		desc->Flags = 0;
		return S_OK;
	}

	HRESULT CheckInterfaceSupport(REFGUID name, LARGE_INTEGER *umd_version) override
	{
		if (HRESULT hr = test_enter("CheckInterfaceSupport"); FAILED(hr))
			return hr;
		// Only IDXGIDevice has a version to report; the version pointer itself is optional.
		if (!(name == IDXGIDevice::iid))
			return DXGI_ERROR_UNSUPPORTED;
		if (umd_version)
			umd_version->QuadPart = (int64_t)record.driver_version;
		return S_OK;
	}

	// Public because adapter_record_of hands out a pointer to it, valid only while the adapter
	// lives.
	const adapter_record record;
	D3D11GL_REFCOUNTED;

      private:
	void fill(DXGI_ADAPTER_DESC *desc) const
	{
		*desc = {};
		// wcsncpy adds no terminator after a full 127 characters; the cleared structure supplies
		// it.
		wcsncpy(desc->Description, record.description.c_str(), 127);
		desc->VendorId = record.vendor_id;
		desc->DeviceId = record.device_id;
		desc->DedicatedVideoMemory = (SIZE_T)record.dedicated_memory;
		desc->SharedSystemMemory = (SIZE_T)record.shared_memory;
	}
};

// Holds the adapter list taken at creation, so an index keeps its meaning for the factory's whole
// life.
class factory final : public IDXGIFactory5
{
      public:
	explicit factory(std::vector<adapter_record> list) : adapters(std::move(list)) {}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		*object = nullptr;
		// Lets a test make the factory look as if it lacked this interface; other ids never reach
		// the switch.
		if (riid == IDXGIFactory5::iid && FAILED(test_enter("IDXGIFactory5")))
			return E_NOINTERFACE;
		if (riid == IUnknown::iid || riid == IDXGIObject::iid ||
		    riid == IDXGIFactory::iid || riid == IDXGIFactory1::iid ||
		    riid == IDXGIFactory5::iid) {
			AddRef();
			*object = static_cast<IDXGIFactory5 *>(this);
			return S_OK;
		}
		return E_NOINTERFACE;
	}

	HRESULT CreateSwapChain(IUnknown *device, DXGI_SWAP_CHAIN_DESC *desc,
				IDXGISwapChain **out) override
	{
		return create_swap_chain(device, desc, out);
	}

	HRESULT MakeWindowAssociation(HWND window, UINT flags) override
	{
		// Unknown bits are refused before anything is stored, so a bad call keeps the earlier
		// association.
		if (flags & ~(DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER |
			      DXGI_MWA_NO_PRINT_SCREEN))
			return DXGI_ERROR_INVALID_CALL;
		associated = window;
		set_window_association(window, flags);
		return S_OK;
	}

	HRESULT GetWindowAssociation(HWND *window) override
	{
		if (!window)
			return DXGI_ERROR_INVALID_CALL;
		*window = associated;
		return S_OK;
	}

	HRESULT EnumAdapters(UINT index, IDXGIAdapter **out) override
	{
		if (HRESULT hr = test_enter("EnumAdapters"); FAILED(hr))
			return hr;
		IDXGIAdapter1 *a = nullptr;
		HRESULT hr = open(index, &a);
		*out = a;
		return hr;
	}

	HRESULT EnumAdapters1(UINT index, IDXGIAdapter1 **out) override
	{
		if (HRESULT hr = test_enter("EnumAdapters1"); FAILED(hr))
			return hr;
		return open(index, out);
	}

	/* The adapters do not change while the process runs; an output's mode
	 * changes only through the test switch. */
	BOOL IsCurrent() override { return generation == display_generation(); }

	D3D11GL_REFCOUNTED;

      private:
	HRESULT open(UINT index, IDXGIAdapter1 **out)
	{
		if (!out)
			return E_INVALIDARG;
		*out = nullptr;
		if (index >= adapters.size())
			return DXGI_ERROR_NOT_FOUND;
		return create_adapter(adapters[index], out);
	}

	const std::vector<adapter_record> adapters;
	// Taken at creation: once the display generation moves on, IsCurrent turns false and the
	// client has to create a new factory.
	const unsigned generation = display_generation();
	HWND associated = nullptr;
};

} // namespace

// Expects a non-null `out`; open has checked it before calling.
HRESULT create_adapter(const adapter_record &record, IDXGIAdapter1 **out)
{
	*out = new (std::nothrow) adapter(record);
	return *out ? S_OK : E_OUTOFMEMORY;
}

const adapter_record *adapter_record_of(IDXGIAdapter *a)
{
	// An adapter of another class, or null, gives null. The returned pointer is borrowed from the
	// adapter.
	auto *own = dynamic_cast<adapter *>(a);
	return own ? &own->record : nullptr;
}

} // namespace d3d11gl

using namespace d3d11gl;

HRESULT CreateDXGIFactory1(REFIID riid, void **out)
{
	if (!out)
		return E_POINTER;
	*out = nullptr;
	if (HRESULT hr = test_enter("CreateDXGIFactory1"); FAILED(hr))
		return hr;
	auto *f = new (std::nothrow) factory(current_adapters());
	if (!f)
		return E_OUTOFMEMORY;
	// The query takes the caller's reference and the Release drops the creation's. For an
	// unsupported id that destroys the factory and leaves `out` null.
	HRESULT hr = f->QueryInterface(riid, out);
	f->Release();
	return hr;
}
