#pragma once

/* What the layer's object families share: reference counting, the test
 * switches' hooks and the adapter records. */

#include <d3d11-gl/layer-d3d11.h>

#include <atomic>
#include <string>
#include <vector>

namespace d3d11gl
{

/* Starts at one reference: the creator's. */
class ref_count
{
	std::atomic<ULONG> refs{1};

      public:
	ULONG add() { return ++refs; }
	ULONG drop() { return --refs; }
};

#define D3D11GL_REFCOUNTED                                                                         \
	ULONG AddRef() override                                                                    \
	{                                                                                          \
		return refs_.add();                                                                \
	}                                                                                          \
	ULONG Release() override                                                                   \
	{                                                                                          \
		ULONG left = refs_.drop();                                                         \
		if (!left)                                                                         \
			delete this;                                                               \
		return left;                                                                       \
	}                                                                                          \
	::d3d11gl::ref_count refs_

#ifdef D3D11GL_TEST_SWITCHES
/* Counts the call of a method and hands back the failure a test asked for
 * (S_OK when none). Only the tests' build of the layer has the switches. */
HRESULT test_enter(const char *method);
#else
inline HRESULT test_enter(const char *)
{
	return S_OK;
}
#endif

struct adapter_record {
	std::wstring description;
	UINT vendor_id = 0;
	UINT device_id = 0;
	uint64_t dedicated_memory = 0;
	uint64_t shared_memory = 0;
	/* Four 16-bit parts, highest first. */
	uint64_t driver_version = 0;
	/* The first adapter drives the X screen's monitors. */
	bool has_outputs = false;
};

/* Parses the test switch's adapter list; entries that do not parse are left
 * out. Pure: the fuzz target calls it. */
std::vector<adapter_record> parse_adapter_list(const char *text, size_t size);

/* UTF-8 to wide text; malformed bytes become U+FFFD. */
std::wstring utf8_to_wide(const char *text, size_t size);

/* The adapters a new factory lists. */
std::vector<adapter_record> current_adapters();

/* Ids of the adapter's render node as the kernel reports them; false when
 * there is none or its files do not read. */
bool read_render_node_ids(const char *node_path, UINT *vendor, UINT *device);

/* "Mesa 22.3.6" inside a GL version text, packed as four 16-bit parts. */
uint64_t parse_mesa_version(const char *gl_version);

HRESULT create_adapter(const adapter_record &record, IDXGIAdapter1 **adapter);
const adapter_record *adapter_record_of(IDXGIAdapter *adapter);

HRESULT create_swap_chain(IUnknown *device, DXGI_SWAP_CHAIN_DESC *desc,
			  IDXGISwapChain **swap_chain);
/* Kept for the test switch's reading. */
void set_window_association(HWND window, UINT flags);

} // namespace d3d11gl
