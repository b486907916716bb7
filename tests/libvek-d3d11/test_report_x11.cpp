/* The adapter report's monitors under Xvfb. */

#include "../d3d11-gl/xvfb_monitors.hpp"
#include "d3d11_fixture.hpp"

namespace
{

// Checks that the adapter report describes both monitors of an Xvfb server. The suite setup logs
// the adapters once with DISPLAY unset, and only then starts the server that the suite shares; the
// test logs them again and looks for both outputs.
class D3D11ReportX11 : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		/* The layer's GL context starts surfaceless: this X server ends
		 * before the process does. */
		unsetenv("DISPLAY");
		unsetenv(D3D11GL_TEST_ADAPTERS);
		LogD3DAdapters();
		screen = new XvfbMonitors();
	}
	static void TearDownTestSuite()
	{
		delete screen;
		screen = nullptr;
		unsetenv("DISPLAY");
	}

	static XvfbMonitors *screen;
};
XvfbMonitors *D3D11ReportX11::screen = nullptr;

TEST_F(D3D11ReportX11, TwoMonitors)
{
	ASSERT_TRUE(screen->ready()) << "Xvfb did not start";
	D3D11LogCapture log;
	LogD3DAdapters();
	// The monitors stand side by side: RIGHT starts at x = 320, where LEFT ends.
	const char *outputs[] = {
	    "\t  output 0:\n\t    name=LEFT\n\t    pos={0, 0}\n\t    size={320, 480}\n"
	    "\t    attached=true\n\t    refresh=0\n\t    space=RGB_FULL_G22_NONE_P709\n"
	    "\t    sdr_white_nits=0\n"
	    "\t    nit_range=[min=0.000000, max=0.000000, max_full_frame=0.000000]",
	    "\t  output 1:\n\t    name=RIGHT\n\t    pos={320, 0}\n\t    size={320, 480}\n"
	    "\t    attached=true\n\t    refresh=0\n\t    space=RGB_FULL_G22_NONE_P709\n"
	    "\t    sdr_white_nits=0\n"
	    "\t    nit_range=[min=0.000000, max=0.000000, max_full_frame=0.000000]",
	};
	for (const char *output : outputs)
		EXPECT_TRUE(log.has(LOG_INFO, output)) << log.lines;
	// A missing driver line gives npos, the largest value, and fails the comparison.
	EXPECT_LT(log.lines.find("\t  Driver Version: "), log.lines.find("output 0"));
}

} // namespace
