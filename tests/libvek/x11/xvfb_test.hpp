#pragma once

/* Tests on one private Xvfb per suite, each with its own connection, that
 * type on it with XTest as a user would. */

#include "xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

class XvfbTest : public ::testing::Test
{
      protected:
	static void SetUpTestSuite() { server = new Xvfb; }
	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
	}

	void SetUp() override
	{
		ASSERT_TRUE(server->running()) << "Xvfb did not start";
		dpy = XOpenDisplay(server->display.c_str());
		ASSERT_NE(dpy, nullptr);
	}

	void TearDown() override
	{
		if (dpy)
			XCloseDisplay(dpy);
	}

	void key(KeySym sym, bool down)
	{
		KeyCode code = XKeysymToKeycode(dpy, sym);
		ASSERT_NE(code, 0) << XKeysymToString(sym);
		XTestFakeKeyEvent(dpy, code, down, 0);
		XSync(dpy, False);
	}

	inline static Xvfb *server = nullptr;
	Display *dpy = nullptr;
};
