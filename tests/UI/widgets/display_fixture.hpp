#pragma once

/* A private X server, a Qt application on its xcb platform and the core on
 * the OpenGL back end presenting to it, for widgets that hold a display.
 * One per suite: starting them costs more than the cases take. */

#include "xvfb.hpp"

#include <vek.h>

#include <QApplication>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class DisplayFixture : public ::testing::Test
{
      protected:
	static inline Xvfb *server = nullptr;
	static inline QApplication *app = nullptr;
	static inline xcb_connection_t *xcb = nullptr;
	static inline bool coreUp = false;

	/* scale: Qt's scale factor for the application, or null. */
	static void StartAll(const char *scale)
	{
		server = new Xvfb();
		if (!server->running())
			return;
		setenv("QT_QPA_PLATFORM", "xcb", 1);
		if (scale)
			setenv("QT_SCALE_FACTOR", scale, 1);
		else
			unsetenv("QT_SCALE_FACTOR");
		static int argc = 1;
		static char name[] = "test-vek64-display";
		static char *argv[] = {name, nullptr};
		app = new QApplication(argc, argv);

		xcb = xcb_connect(server->display.c_str(), nullptr);
		if (!vek_startup("en-US", nullptr, nullptr))
			return;
		struct vek_video_info ovi = {};
		ovi.graphics_module = "libvek-opengl";
		ovi.fps_num = 30;
		ovi.fps_den = 1;
		ovi.base_width = ovi.output_width = 64;
		ovi.base_height = ovi.output_height = 36;
		ovi.output_format = VIDEO_FORMAT_BGRA;
		ovi.colorspace = VIDEO_CS_709;
		ovi.range = VIDEO_RANGE_PARTIAL;
		ovi.scale_type = VEK_SCALE_BICUBIC;
		coreUp = vek_reset_video(&ovi) == VEK_VIDEO_SUCCESS;
	}

	static void StopAll()
	{
		vek_shutdown();
		if (xcb)
			xcb_disconnect(xcb);
		xcb = nullptr;
		delete app;
		app = nullptr;
		delete server;
		server = nullptr;
		coreUp = false;
	}

	static void SetUpTestSuite() { StartAll(nullptr); }
	static void TearDownTestSuite() { StopAll(); }

	void SetUp() override
	{
		ASSERT_TRUE(server && server->running()) << "Xvfb did not start";
		ASSERT_TRUE(app);
		ASSERT_TRUE(xcb && !xcb_connection_has_error(xcb));
		ASSERT_TRUE(coreUp) << "no OpenGL video";
	}

	/* A window's pixels as the X server holds them, 0xRRGGBB each. */
	static std::vector<uint32_t> WindowPixels(WId window, int width, int height)
	{
		std::vector<uint32_t> pixels;
		xcb_get_image_reply_t *reply = xcb_get_image_reply(
		    xcb,
		    xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, (xcb_window_t)window, 0, 0,
				  (uint16_t)width, (uint16_t)height, ~0u),
		    nullptr);
		if (!reply)
			return pixels;
		if ((size_t)xcb_get_image_data_length(reply) >= (size_t)width * height * 4) {
			pixels.resize((size_t)width * height);
			memcpy(pixels.data(), xcb_get_image_data(reply), pixels.size() * 4);
		}
		free(reply);
		for (uint32_t &p : pixels)
			p &= 0xFFFFFF;
		return pixels;
	}

	/* Waits, bounded, until the window's pixels pass check. */
	template <typename Check>
	static bool WaitForPixels(WId window, int width, int height, Check check)
	{
		return QTest::qWaitFor(
		    [&] {
			    std::vector<uint32_t> p = WindowPixels(window, width, height);
			    return !p.empty() && check(p);
		    },
		    60000);
	}
};
