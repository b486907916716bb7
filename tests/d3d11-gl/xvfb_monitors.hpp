#pragma once

/* A private Xvfb whose 640x480 screen is split into two RandR monitors,
 * "LEFT" and "RIGHT", and windows placed on it. */

#include "../libvek/x11/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

class XvfbMonitors
{
      public:
	XvfbMonitors()
	{
		if (!xvfb.running())
			return;
		dpy = XOpenDisplay(xvfb.display.c_str());
		if (!dpy)
			return;
		Window root = DefaultRootWindow(dpy);
		/* The screen's own output goes to LEFT, which hides the monitor
		 * the server made for it. */
		XRRScreenResources *res = XRRGetScreenResourcesCurrent(dpy, root);
		RROutput output = res && res->noutput ? res->outputs[0] : None;
		if (res)
			XRRFreeScreenResources(res);
		add(root, "LEFT", 0, true, output);
		add(root, "RIGHT", 320, false, None);
		XSync(dpy, False);
	}
	~XvfbMonitors()
	{
		if (dpy)
			XCloseDisplay(dpy);
	}

	bool ready() const { return dpy != nullptr; }

	/* A mapped 100x100 window at (x, y) on the screen. */
	Window window_at(int x, int y)
	{
		Window w =
		    XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, 100, 100, 0, 0, 0);
		XMapWindow(dpy, w);
		XSync(dpy, False);
		return w;
	}

	Xvfb xvfb;
	Display *dpy = nullptr;

      private:
	void add(Window root, const char *name, int x, bool primary, RROutput output)
	{
		XRRMonitorInfo m{};
		m.name = XInternAtom(dpy, name, False);
		m.primary = primary;
		m.x = x;
		m.y = 0;
		m.width = 320;
		m.height = 480;
		m.mwidth = 85;
		m.mheight = 127;
		m.noutput = output != None ? 1 : 0;
		m.outputs = output != None ? &output : nullptr;
		XRRSetMonitor(dpy, root, &m);
	}
};
