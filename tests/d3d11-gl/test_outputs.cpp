/* Outputs and the display calls under Xvfb: the screen's two monitors. */

#include "xvfb_monitors.hpp"

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-display.h>
#include <d3d11-gl/layer-test.h>
#include <display-internal.h>
#include <gl-thread.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

// One Xvfb screen serves the whole suite. It is made once and shared through the static pointer,
// so the tests depend on its layout of two 320x480 monitors side by side.
class D3D11GlOutputs : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		/* The layer's GL context stays surfaceless: the X server here
		 * ends before the process does. */
		unsetenv("DISPLAY");
		unsetenv(D3D11GL_TEST_ADAPTERS);
		// This runs while DISPLAY is still unset and before the screen exists. Moving it below the
		// next line would let the renderer start with an X server around.
		d3d11gl::gl_renderer();
		screen = new XvfbMonitors();
	}
	static void TearDownTestSuite()
	{
		delete screen;
		screen = nullptr;
		// Suites that run later in the same process must not find the name of a server that has
		// ended.
		unsetenv("DISPLAY");
	}
	// A fatal failure in SetUp makes gtest skip the test body, so the tests use the screen without
	// checking it again.
	void SetUp() override { ASSERT_TRUE(screen->ready()) << "Xvfb did not start"; }

	static XvfbMonitors *screen;
};
XvfbMonitors *D3D11GlOutputs::screen = nullptr;

TEST_F(D3D11GlOutputs, MonitorsOfTheScreen)
{
	IDXGIFactory1 *factory = nullptr;
	ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
	IDXGIAdapter1 *adapter = nullptr;
	ASSERT_EQ(factory->EnumAdapters1(0, &adapter), S_OK);

	// The right and bottom edges are exclusive, so RIGHT begins at the 320 where LEFT ends.
	// window_x picks a point inside the same monitor: 10 is within 0 to 320, and 400 is within 320
	// to 640.
	struct {
		const wchar_t *name;
		RECT rect;
		int window_x;
	} expected[] = {
	    {L"LEFT", {0, 0, 320, 480}, 10},
	    {L"RIGHT", {320, 0, 640, 480}, 400},
	};
	std::vector<HMONITOR> handles;
	for (UINT i = 0; i < 2; i++) {
		IDXGIOutput *output = nullptr;
		ASSERT_EQ(adapter->EnumOutputs(i, &output), S_OK) << i;
		DXGI_OUTPUT_DESC desc;
		ASSERT_EQ(output->GetDesc(&desc), S_OK);
		EXPECT_STREQ(desc.DeviceName, expected[i].name);
		EXPECT_EQ(memcmp(&desc.DesktopCoordinates, &expected[i].rect, sizeof(RECT)), 0)
		    << i;
		EXPECT_TRUE(desc.AttachedToDesktop);
		ASSERT_NE(desc.Monitor, nullptr);
		handles.push_back(desc.Monitor);

		IDXGIOutput6 *output6 = nullptr;
		ASSERT_EQ(output->QueryInterface(IID_PPV_ARGS(&output6)), S_OK);
		DXGI_OUTPUT_DESC1 desc1;
		ASSERT_EQ(output6->GetDesc1(&desc1), S_OK);
		EXPECT_EQ(desc1.ColorSpace, DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709);
		EXPECT_EQ(desc1.Monitor, desc.Monitor);
		output6->Release();
		output->Release();

		// The lookup from a window must give the very handle the output reported, because callers
		// match the two by value.
		const Window w = screen->window_at(expected[i].window_x, 20);
		EXPECT_EQ(MonitorFromWindow(layer_hwnd_of((uint32_t)w), MONITOR_DEFAULTTONULL),
			  desc.Monitor);

		MONITORINFOEXW info{};
		// The size tells the call that the larger structure was passed, the one with room for
		// szDevice.
		info.cbSize = sizeof(info);
		ASSERT_TRUE(GetMonitorInfoW(desc.Monitor, &info));
		EXPECT_STREQ(info.szDevice, expected[i].name);
		EXPECT_EQ(info.dwFlags, i == 0 ? MONITORINFOF_PRIMARY : 0u);

		/* Xvfb's monitors have no mode timings: no refresh. */
		DEVMODEW mode{};
		ASSERT_TRUE(EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode));
		EXPECT_EQ(mode.dmDisplayFrequency, 0u);
		// The width is that of one monitor, not the 640 of the whole screen.
		EXPECT_EQ(mode.dmPelsWidth, 320u);
	}
	EXPECT_NE(handles[0], handles[1]);
	IDXGIOutput *none = nullptr;
	EXPECT_EQ(adapter->EnumOutputs(2, &none), DXGI_ERROR_NOT_FOUND);

	/* Handles are one value per monitor across calls. */
	IDXGIOutput *again = nullptr;
	ASSERT_EQ(adapter->EnumOutputs(1, &again), S_OK);
	DXGI_OUTPUT_DESC desc;
	again->GetDesc(&desc);
	EXPECT_EQ(desc.Monitor, handles[1]);
	again->Release();

	/* Off every monitor: as the flags ask. */
	const Window off = screen->window_at(700, 600);
	EXPECT_EQ(MonitorFromWindow(layer_hwnd_of((uint32_t)off), MONITOR_DEFAULTTONULL), nullptr);
	// The point (700, 600) is 60 pixels right of RIGHT's edge at 640 but 380 right of LEFT's at
	// 320, and equally far below both, so RIGHT is nearest.
	EXPECT_EQ(MonitorFromWindow(layer_hwnd_of((uint32_t)off), MONITOR_DEFAULTTONEAREST),
		  handles[1]);
	EXPECT_EQ(MonitorFromWindow(layer_hwnd_of((uint32_t)off), MONITOR_DEFAULTTOPRIMARY),
		  handles[0]);

	adapter->Release();
	factory->Release();
}

TEST_F(D3D11GlOutputs, DisplayPathsNamedByRandR)
{
	UINT num_paths = 0, num_modes = 0;
	ASSERT_EQ(GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &num_paths, &num_modes),
		  ERROR_SUCCESS);
	ASSERT_EQ(num_paths, 2u);
	std::vector<DISPLAYCONFIG_PATH_INFO> paths(num_paths);
	// One slot for two paths has to be refused. The count has its own variable so that num_paths
	// still says 2 for the real query below.
	UINT too_few = 1;
	EXPECT_EQ(QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &too_few, paths.data(), &num_modes,
				     nullptr, nullptr),
		  ERROR_INSUFFICIENT_BUFFER);
	ASSERT_EQ(QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &num_paths, paths.data(), &num_modes,
				     nullptr, nullptr),
		  ERROR_SUCCESS);

	const wchar_t *names[] = {L"LEFT", L"RIGHT"};
	for (UINT i = 0; i < 2; i++) {
		DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
		// The header selects the query and gives the size of the whole structure around it. Source
		// queries take the source's adapter and id, target queries the target's.
		source.header = {DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME, sizeof(source),
				 paths[i].sourceInfo.adapterId, paths[i].sourceInfo.id};
		ASSERT_EQ(DisplayConfigGetDeviceInfo(&source.header), ERROR_SUCCESS);
		EXPECT_STREQ(source.viewGdiDeviceName, names[i]);

		/* No EDID under Xvfb: the RandR name. */
		DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
		target.header = {DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME, sizeof(target),
				 paths[i].targetInfo.adapterId, paths[i].targetInfo.id};
		ASSERT_EQ(DisplayConfigGetDeviceInfo(&target.header), ERROR_SUCCESS);
		EXPECT_STREQ(target.monitorFriendlyDeviceName, names[i]);
		EXPECT_EQ(target.flags, 0u);

		DISPLAYCONFIG_SDR_WHITE_LEVEL level{};
		level.header = {DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL, sizeof(level),
				paths[i].targetInfo.adapterId, paths[i].targetInfo.id};
		EXPECT_EQ(DisplayConfigGetDeviceInfo(&level.header), ERROR_NOT_SUPPORTED);
	}
}

TEST(D3D11GlEdid, MonitorName)
{
	uint8_t edid[128] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
	EXPECT_EQ(d3d11gl::edid_monitor_name(edid, sizeof(edid)), "");
	// A display descriptor has 18 bytes: a five-byte head with tag 0xFC for the name, then 13
	// bytes of text. A name shorter than that ends with 0x0A and is padded with spaces, none of
	// which may reach the result.
	const uint8_t name_block[18] = {0,   0,   0,   0xFC, 0,   'S',  'T', 'U', 'D',
					'I', 'O', ' ', '2',  '7', 0x0A, ' ', ' ', ' '};
	// Descriptors start at byte 54, so 72 is the second slot (54 + 18), and the parser has to look
	// past an empty first one.
	memcpy(edid + 72, name_block, sizeof(name_block));
	EXPECT_EQ(d3d11gl::edid_monitor_name(edid, sizeof(edid)), "STUDIO 27");
	// The name block ends at byte 90, inside the 100 given, so the empty result comes from the
	// length and not from a missing name.
	EXPECT_EQ(d3d11gl::edid_monitor_name(edid, 100), "") << "short block";
	edid[1] = 0;
	EXPECT_EQ(d3d11gl::edid_monitor_name(edid, sizeof(edid)), "") << "bad header";
}

} // namespace
