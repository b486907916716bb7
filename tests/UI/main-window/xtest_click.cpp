#include "xtest_click.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

bool XTestClick(const std::string &display, QPoint at)
{
	Display *dpy = XOpenDisplay(display.c_str());
	if (!dpy)
		return false;
	XTestFakeMotionEvent(dpy, -1, at.x(), at.y(), 0);
	XTestFakeButtonEvent(dpy, 1, True, 0);
	XTestFakeButtonEvent(dpy, 1, False, 0);
	XSync(dpy, False);
	XCloseDisplay(dpy);
	return true;
}
