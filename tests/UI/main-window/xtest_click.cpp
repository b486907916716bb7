/*
 * Injects a left click or a key press into an X server through the XTEST extension, each call over
 * a connection that it opens and closes itself.
 */
#include "xtest_click.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

bool XTestClick(const std::string &display, QPoint at)
{
	Display *dpy = XOpenDisplay(display.c_str());
	if (!dpy)
		return false;
	// Screen -1 means the screen the pointer is on.
	XTestFakeMotionEvent(dpy, -1, at.x(), at.y(), 0);
	XTestFakeButtonEvent(dpy, 1, True, 0);
	XTestFakeButtonEvent(dpy, 1, False, 0);
	// Xlib buffers the requests; XSync sends them and waits until the server has processed them.
	XSync(dpy, False);
	XCloseDisplay(dpy);
	return true;
}

bool XTestKey(const std::string &display, const char *keysym, bool control)
{
	Display *dpy = XOpenDisplay(display.c_str());
	if (!dpy)
		return false;
	const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym));
	const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
	if (code && (!control || ctrl)) {
		if (control)
			XTestFakeKeyEvent(dpy, ctrl, True, 0);
		XTestFakeKeyEvent(dpy, code, True, 0);
		XTestFakeKeyEvent(dpy, code, False, 0);
		if (control)
			XTestFakeKeyEvent(dpy, ctrl, False, 0);
		XSync(dpy, False);
	}
	XCloseDisplay(dpy);
	return code != 0;
}
