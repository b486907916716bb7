/* The Direct3D 11 layer on llvmpipe: adapters, device, formats, state
 * objects, threads and the test switches. */

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-test.h>
#include <layer-internal.h>

#include "../support/tool_output.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{

// Exercises the layer's API without drawing anything. Tests go from a factory to an adapter to a
// device, or straight to a device with no adapter, then check what the objects report and which
// arguments they refuse. The test switches are global to the process: an environment variable that
// replaces the adapter list, call counters and a one-shot failure. The fixture therefore resets
// them around each test. The parser tests need no device, and the final test inspects the built
// libraries with command-line tools.
template <class T> struct layer_ref {
	T *p = nullptr;
	~layer_ref()
	{
		if (p)
			p->Release();
	}
	// Hands out the address without releasing anything, so it is meant for a reference that is
	// still empty. Where one is reused, the call before it was expected to fail and leave null.
	T **operator&() { return &p; }
	T *operator->() { return p; }
	operator T *() { return p; }
};

// Clears the adapter variable and the layer's test state both before and after each test, so a
// test that an ASSERT ended early leaves nothing behind for the next.
class D3D11GlLayer : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		unsetenv("DISPLAY");
		unsetenv(D3D11GL_TEST_ADAPTERS);
		d3d11gl_test_reset();
	}
	void TearDown() override
	{
		unsetenv(D3D11GL_TEST_ADAPTERS);
		d3d11gl_test_reset();
	}

	// Creates a device and context on the given adapter, or on the default one when it is null. A
	// failure ends only this helper, and level may be null if the caller does not need it.
	void make_device(IDXGIAdapter1 *adapter, ID3D11Device **device, ID3D11DeviceContext **ctx,
			 D3D_FEATURE_LEVEL *level = nullptr)
	{
		// In order of preference: the first level that is supported becomes the device's level.
		const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
						    D3D_FEATURE_LEVEL_10_0};
		ASSERT_EQ(D3D11CreateDevice(
			      adapter, adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE,
			      nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 3,
			      D3D11_SDK_VERSION, device, level, ctx),
			  S_OK);
	}
};

TEST_F(D3D11GlLayer, OneAdapterPerRenderer)
{
	layer_ref<IDXGIFactory1> factory;
	ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
	layer_ref<IDXGIAdapter1> adapter;
	ASSERT_EQ(factory->EnumAdapters1(0, &adapter), S_OK);
	layer_ref<IDXGIAdapter1> past;
	EXPECT_EQ(factory->EnumAdapters1(1, &past), DXGI_ERROR_NOT_FOUND);
	EXPECT_EQ(past.p, nullptr);

	DXGI_ADAPTER_DESC desc;
	ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
	// A search from the end limited to position 0 succeeds only at the very start, so this tests
	// for a prefix and leaves the rest of the name open.
	EXPECT_EQ(std::wstring(desc.Description).rfind(L"llvmpipe", 0), 0u);
	/* No render node under a software renderer. */
	EXPECT_EQ(desc.VendorId, 0x10005u);
	EXPECT_EQ(desc.DeviceId, 0u);
	// A software renderer has no memory of its own, so what it reports is shared system memory.
	EXPECT_EQ(desc.DedicatedVideoMemory, 0u);
	EXPECT_GT(desc.SharedSystemMemory, 0u);

	LARGE_INTEGER version{};
	ASSERT_EQ(adapter->CheckInterfaceSupport(IDXGIDevice::iid, &version), S_OK);
	// The version is packed in 16-bit fields, so shifting by 48 leaves the major number.
	EXPECT_GT(version.QuadPart >> 48, 0) << "Mesa's major version in the top part";
	EXPECT_EQ(adapter->CheckInterfaceSupport(ID3D11Device::iid, &version),
		  DXGI_ERROR_UNSUPPORTED);

	/* Surfaceless: no outputs. */
	layer_ref<IDXGIOutput> output;
	EXPECT_EQ(adapter->EnumOutputs(0, &output), DXGI_ERROR_NOT_FOUND);

	/* Interfaces the adapter is and is not. */
	layer_ref<IDXGIAdapter> base;
	EXPECT_EQ(adapter->QueryInterface(IID_PPV_ARGS(&base)), S_OK);
	layer_ref<ID3D11Device> notdev;
	EXPECT_EQ(adapter->QueryInterface(IID_PPV_ARGS(&notdev)), E_NOINTERFACE);
}

TEST_F(D3D11GlLayer, SwitchReplacesTheAdapterList)
{
	// Entries are separated by semicolons and hold a name, vendor, device, dedicated memory and
	// shared memory. The middle entry has a vendor that is no number and is dropped alone, so
	// Basic Render becomes index 1. Its shared memory, 24 * 2^30, does not fit in 32 bits and
	// shows that the size is not cut.
	setenv(D3D11GL_TEST_ADAPTERS,
	       "Big Intel|0x8086|0x1234|0x40000000|100;Bad|nope|1|2|3;"
	       "Basic Render|0x1414|0x8c|0|25769803776",
	       1);
	layer_ref<IDXGIFactory1> factory;
	ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);

	layer_ref<IDXGIAdapter1> first, second, third;
	ASSERT_EQ(factory->EnumAdapters1(0, &first), S_OK);
	ASSERT_EQ(factory->EnumAdapters1(1, &second), S_OK);
	EXPECT_EQ(factory->EnumAdapters1(2, &third), DXGI_ERROR_NOT_FOUND);

	DXGI_ADAPTER_DESC1 desc;
	ASSERT_EQ(first->GetDesc1(&desc), S_OK);
	EXPECT_STREQ(desc.Description, L"Big Intel");
	EXPECT_EQ(desc.VendorId, 0x8086u);
	EXPECT_EQ(desc.DeviceId, 0x1234u);
	EXPECT_EQ(desc.DedicatedVideoMemory, 0x40000000u);
	EXPECT_EQ(desc.SharedSystemMemory, 100u);
	ASSERT_EQ(second->GetDesc1(&desc), S_OK);
	EXPECT_STREQ(desc.Description, L"Basic Render");
	EXPECT_EQ(desc.SharedSystemMemory, 25769803776u);

	/* A listed adapter draws through the same GL. */
	layer_ref<ID3D11Device> device;
	layer_ref<ID3D11DeviceContext> ctx;
	make_device(second, &device, &ctx);
	layer_ref<IDXGIDevice> dxgi;
	// Goes from the device back to its adapter. The vendor 0x1414 identifies the second entry, so
	// the device remembers the adapter it was given and not simply the first.
	ASSERT_EQ(device->QueryInterface(IID_PPV_ARGS(&dxgi)), S_OK);
	layer_ref<IDXGIAdapter> back;
	ASSERT_EQ(dxgi->GetAdapter(&back), S_OK);
	DXGI_ADAPTER_DESC plain;
	ASSERT_EQ(back->GetDesc(&plain), S_OK);
	EXPECT_EQ(plain.VendorId, 0x1414u);
}

TEST(D3D11GlAdapterList, Parsing)
{
	// An entry needs exactly five fields and a name. Numbers may be decimal, hex or octal, but a
	// sign, a trailing space, an id of 2^32 or a size past 64 bits makes the entry invalid, and
	// the parser then returns nothing for it.
	struct {
		const char *text;
		size_t count;
	} cases[] = {
	    {"", 0},           {"a|1|2|3|4", 1},           {"a|1|2|3|4;b|0x10|010|0|0", 2},
	    {"a|1|2|3", 0},    {"a|1|2|3|4|5", 0},         {"|1|2|3|4", 0},
	    {"a|-1|2|3|4", 0}, {"a|0x100000000|2|3|4", 0}, {"a|1|2|3|99999999999999999999999", 0},
	    {"a|1 |2|3|4", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(d3d11gl::parse_adapter_list(c.text, strlen(c.text)).size(), c.count)
		    << c.text;

	// The length is given in bytes: 4 for the name, 4 separators and 4 + 3 + 1 + 1 for the
	// numbers, 17 in all. The first two bytes are a valid UTF-8 pair; the lone 0xE9 starts a
	// sequence that never completes and becomes the replacement character.
	auto list = d3d11gl::parse_adapter_list("\xC3\xA9t\xE9|0x10|010|0|0", 17);
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list[0].description, L"\u00e9t\uFFFD");
	EXPECT_EQ(list[0].device_id, 8u) << "C notation: a leading 0 is octal";

	// Major, minor and patch go into 16-bit fields from the top down, leaving the lowest field 0.
	// A version string that does not name Mesa gives 0.
	EXPECT_EQ(d3d11gl::parse_mesa_version("4.5 (Core Profile) Mesa 22.3.6"),
		  (22ull << 48) | (3ull << 32) | (6ull << 16));
	EXPECT_EQ(d3d11gl::parse_mesa_version("4.6.0 NVIDIA 535"), 0u);
}

TEST_F(D3D11GlLayer, DeviceLevelFormatsAndFeatures)
{
	layer_ref<IDXGIFactory1> factory;
	ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
	layer_ref<IDXGIAdapter1> adapter;
	ASSERT_EQ(factory->EnumAdapters1(0, &adapter), S_OK);

	layer_ref<ID3D11Device> device;
	layer_ref<ID3D11DeviceContext> ctx;
	D3D_FEATURE_LEVEL level{};
	make_device(adapter, &device, &ctx, &level);
	EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
	EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);

	/* Beyond 11_0 alone is refused; a hardware driver type needs no adapter. */
	const D3D_FEATURE_LEVEL only_11_1[] = {D3D_FEATURE_LEVEL_11_1};
	layer_ref<ID3D11Device> refused;
	EXPECT_EQ(D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, only_11_1, 1,
				    D3D11_SDK_VERSION, &refused, nullptr, nullptr),
		  E_INVALIDARG);
	EXPECT_EQ(refused.p, nullptr);
	// Here the explicit adapter comes with the HARDWARE type, the combination that make_device
	// avoids.
	EXPECT_EQ(D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
				    D3D11_SDK_VERSION, &refused, nullptr, nullptr),
		  E_INVALIDARG);
	layer_ref<ID3D11Device> plain;
	EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
				    D3D11_SDK_VERSION, &plain, nullptr, nullptr),
		  S_OK);

	struct {
		DXGI_FORMAT format;
		HRESULT hr;
		UINT mask;
	} formats[] = {
	    {DXGI_FORMAT_NV12, S_OK, 0x4020},
	    {DXGI_FORMAT_P010, S_OK, 0x4020},
	    {DXGI_FORMAT_B8G8R8A8_UNORM, S_OK, 0xD2E0},
	    {DXGI_FORMAT_D24_UNORM_S8_UINT, S_OK, 0x10020},
	    {(DXGI_FORMAT)9999, E_FAIL, 0},
	};
	for (const auto &f : formats) {
		// Preset to a value that is not in the table, so the unknown format shows that a failing
		// call still writes 0.
		UINT support = 0xdead;
		EXPECT_EQ(device->CheckFormatSupport(f.format, &support), f.hr) << f.format;
		EXPECT_EQ(support, f.mask) << f.format;
	}

	layer_ref<ID3D11Device1> device1;
	ASSERT_EQ(device->QueryInterface(IID_PPV_ARGS(&device1)), S_OK);
	D3D11_FEATURE_DATA_D3D11_OPTIONS options{};
	ASSERT_EQ(
	    device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS, &options, sizeof(options)),
	    S_OK);
	EXPECT_TRUE(options.ExtendedResourceSharing);
	// The size must match the feature's structure; 4 bytes is too small for it.
	EXPECT_EQ(device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS, &options, 4),
		  E_INVALIDARG);

	layer_ref<IDXGIDevice1> dxgi;
	ASSERT_EQ(device->QueryInterface(IID_PPV_ARGS(&dxgi)), S_OK);
	EXPECT_EQ(dxgi->SetMaximumFrameLatency(16), S_OK);
	UINT latency = 0;
	EXPECT_EQ(dxgi->GetMaximumFrameLatency(&latency), S_OK);
	EXPECT_EQ(latency, 16u);
	// 16 is the largest latency accepted, so 17 is the first value refused.
	EXPECT_EQ(dxgi->SetMaximumFrameLatency(17), DXGI_ERROR_INVALID_CALL);
}

TEST_F(D3D11GlLayer, StateObjectsKeepTheirDescriptions)
{
	layer_ref<ID3D11Device> device;
	layer_ref<ID3D11DeviceContext> ctx;
	make_device(nullptr, &device, &ctx);

	// Only target 3 is filled in while independent blending is off. The description must come back
	// whole, including the parts that have no effect in this state.
	D3D11_BLEND_DESC blend{};
	blend.RenderTarget[3] = {true,
				 D3D11_BLEND_SRC_ALPHA,
				 D3D11_BLEND_INV_SRC_ALPHA,
				 D3D11_BLEND_OP_MAX,
				 D3D11_BLEND_ONE,
				 D3D11_BLEND_ZERO,
				 D3D11_BLEND_OP_SUBTRACT,
				 5};
	D3D11_RASTERIZER_DESC raster{
	    D3D11_FILL_SOLID, D3D11_CULL_FRONT, true, 3, 0.5f, 0.25f, true, true, false, false};
	// The front and back faces use different operations, so mixing them up would show in the
	// comparison.
	D3D11_DEPTH_STENCIL_DESC depth{true,
				       D3D11_DEPTH_WRITE_MASK_ZERO,
				       D3D11_COMPARISON_GREATER,
				       true,
				       0xFF,
				       0x0F,
				       {D3D11_STENCIL_OP_INCR, D3D11_STENCIL_OP_DECR,
					D3D11_STENCIL_OP_INVERT, D3D11_COMPARISON_EQUAL},
				       {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_ZERO,
					D3D11_STENCIL_OP_REPLACE, D3D11_COMPARISON_ALWAYS}};

	layer_ref<ID3D11BlendState> bs;
	layer_ref<ID3D11RasterizerState> rs;
	layer_ref<ID3D11DepthStencilState> ds;
	ASSERT_EQ(device->CreateBlendState(&blend, &bs), S_OK);
	ASSERT_EQ(device->CreateRasterizerState(&raster, &rs), S_OK);
	ASSERT_EQ(device->CreateDepthStencilState(&depth, &ds), S_OK);

	D3D11_BLEND_DESC b2;
	bs->GetDesc(&b2);
	// Compares byte for byte, so a field that was normalised or dropped on the way would fail
	// here.
	EXPECT_EQ(memcmp(&b2, &blend, sizeof(blend)), 0);
	D3D11_RASTERIZER_DESC r2;
	rs->GetDesc(&r2);
	EXPECT_EQ(memcmp(&r2, &raster, sizeof(raster)), 0);
	D3D11_DEPTH_STENCIL_DESC d2;
	ds->GetDesc(&d2);
	EXPECT_EQ(memcmp(&d2, &depth, sizeof(depth)), 0);

	/* Bound, read back and unbound again by ClearState. */
	const FLOAT factor[4] = {0.5f, 1, 1, 1};
	// The factor, mask and stencil reference differ from their defaults, so the values read back
	// later must come from these calls.
	ctx->OMSetBlendState(bs, factor, 0xF0);
	ctx->RSSetState(rs);
	ctx->OMSetDepthStencilState(ds, 7);
	const D3D11_VIEWPORT vp{1, 2, 30, 40, 0, 1};
	ctx->RSSetViewports(1, &vp);

	// The getter adds a reference to the state it returns, which this holder releases at the end
	// of the test.
	layer_ref<ID3D11BlendState> bound;
	FLOAT f[4];
	UINT mask = 0;
	ctx->OMGetBlendState(&bound, f, &mask);
	EXPECT_EQ(bound.p, bs.p);
	EXPECT_EQ(f[0], 0.5f);
	EXPECT_EQ(mask, 0xF0u);
	D3D11_VIEWPORT got{};
	// Goes in as the room in the array and comes back as the number of viewports bound.
	UINT n = 1;
	ctx->RSGetViewports(&n, &got);
	EXPECT_EQ(n, 1u);
	EXPECT_EQ(got.Width, 30.0f);

	ctx->ClearState();
	layer_ref<ID3D11DepthStencilState> none;
	// Starts at a value other than 0, so the check proves that the call wrote the default.
	UINT ref = 99;
	ctx->OMGetDepthStencilState(&none, &ref);
	EXPECT_EQ(none.p, nullptr);
	EXPECT_EQ(ref, 0u);
	n = 16;
	// Without an array the call only reports the count, which is 0 after ClearState.
	ctx->RSGetViewports(&n, nullptr);
	EXPECT_EQ(n, 0u);
}

TEST_F(D3D11GlLayer, OneDeviceFromTwoThreadsInTurn)
{
	layer_ref<ID3D11Device> device;
	layer_ref<ID3D11DeviceContext> ctx;
	make_device(nullptr, &device, &ctx);

	D3D11_RASTERIZER_DESC raster{D3D11_FILL_SOLID, D3D11_CULL_BACK};
	// The context passes from the worker to the main thread and back, twice. Each worker is joined
	// before the main thread touches the context, so the two never use it at the same time.
	for (int turn = 0; turn < 2; turn++) {
		HRESULT hr = E_FAIL;
		UINT count = 0;
		std::thread worker([&] {
			ID3D11RasterizerState *rs = nullptr;
			hr = device->CreateRasterizerState(&raster, &rs);
			ctx->RSSetState(rs);
			ctx->Flush();
			// The left edge carries the turn number, so the main thread can tell this turn's
			// rectangle from the previous one.
			D3D11_RECT r{turn, 0, 10, 10};
			ctx->RSSetScissorRects(1, &r);
			// Drops only the worker's own reference; the state stays bound to the context after
			// the thread has ended.
			if (rs)
				rs->Release();
		});
		worker.join();
		EXPECT_EQ(hr, S_OK);
		D3D11_RECT back{};
		count = 1;
		ctx->RSGetScissorRects(&count, &back);
		EXPECT_EQ(back.left, turn);
		ctx->Flush();
	}
	// One call per turn. The counter started from zero because SetUp reset the test state, and
	// make_device creates no rasterizer state through the counted call.
	EXPECT_EQ(d3d11gl_test_calls("CreateRasterizerState"), 2u);
	ctx->ClearState();
}

TEST_F(D3D11GlLayer, FailureSwitchFailsTheNextCallOnly)
{
	// The failure is armed by function name and used up by the next call of that function, so the
	// second attempt below succeeds.
	d3d11gl_test_fail_next("CreateDXGIFactory1", E_OUTOFMEMORY);
	layer_ref<IDXGIFactory1> factory;
	EXPECT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), E_OUTOFMEMORY);
	EXPECT_EQ(factory.p, nullptr);
	ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);

	d3d11gl_test_fail_next("D3D11CreateDevice", DXGI_ERROR_UNSUPPORTED);
	ID3D11Device *device = nullptr;
	EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
				    D3D11_SDK_VERSION, &device, nullptr, nullptr),
		  DXGI_ERROR_UNSUPPORTED);
	EXPECT_EQ(device, nullptr);
	// A call that was made to fail still counts: one for the device, and two for the factory, the
	// failed and the successful one.
	EXPECT_EQ(d3d11gl_test_calls("D3D11CreateDevice"), 1u);
	EXPECT_EQ(d3d11gl_test_calls("CreateDXGIFactory1"), 2u);
}

} // namespace

/* Test switches live in the tests' build of the layer alone: the shipped one
 * exports none and never reads the adapter variable. */
TEST(LayerFile, ShipsNoTestSwitch)
{
	// Checks both builds with the same code. The test build has to contain the switches, which
	// proves that the searches would find them in the shipped one.
	const struct {
		std::string path;
		bool switches;
	} files[] = {{VEK_TEST_RUNDIR "/lib/libvek-d3d11-gl.so", false},
		     {VEK_TEST_BINARY_DIR "/tests/layer/libvek-d3d11-gl.so", true}};
	for (const auto &f : files) {
		SCOPED_TRACE(f.path);
		const std::string symbols = tool_output("nm -D --defined-only '" + f.path + "'");
		// Guards against a tool that failed or printed nothing: empty output would otherwise pass
		// as a library without switches.
		ASSERT_NE(symbols.find("D3D11CreateDevice"), std::string::npos);
		EXPECT_EQ(symbols.find("d3d11gl_test_") != std::string::npos, f.switches);
		// Lists the whole dynamic symbol table, including undefined entries that the nm call
		// leaves out, so a mere reference to a switch is found too.
		const std::string dynamic = tool_output("readelf -W --dyn-syms '" + f.path + "'");
		ASSERT_FALSE(dynamic.empty());
		EXPECT_EQ(dynamic.find("d3d11gl_test_") != std::string::npos, f.switches);
		// Scans the entire file, so the variable's name is found wherever it is stored and not
		// just among the symbols.
		const std::string texts = tool_output("strings -a '" + f.path + "'");
		ASSERT_FALSE(texts.empty());
		EXPECT_EQ(texts.find(D3D11GL_TEST_ADAPTERS) != std::string::npos, f.switches);
	}
}
