/* The program (the test host, which keeps the drivers' libraries loaded for
 * the leak check) on a private X server: its window shows, and closing it
 * the way a window manager would ends the program with 0. */

#include "child.hpp"
#include "xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

/* The first viewable top-level window whose title starts with title. */
Window find_window(Display *dpy, const char *title)
{
	Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
	unsigned int count = 0;
	Window found = 0;
	if (!XQueryTree(dpy, root, &root, &parent, &children, &count))
		return 0;
	for (unsigned int i = 0; i < count && !found; i++) {
		XTextProperty prop;
		if (!XGetWMName(dpy, children[i], &prop))
			continue;
		if (prop.value && strncmp((const char *)prop.value, title, strlen(title)) == 0) {
			XWindowAttributes attrs;
			if (XGetWindowAttributes(dpy, children[i], &attrs) &&
			    attrs.map_state == IsViewable)
				found = children[i];
		}
		XFree(prop.value);
	}
	XFree(children);
	return found;
}

TEST(ProgramWindow, ShowsAndClosingExitsZero)
{
	Xvfb xvfb;
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	fs::create_directories(t.path / "run");
	/* The host in an installation tree of its own: it finds the built data
	 * from its own location. */
	fs::create_directories(t.path / "inst/bin");
	fs::copy_file(VEK64_HOST, t.path / "inst/bin/vek64");
	fs::create_directory_symlink(fs::path(VEK_TEST_RUNDIR) / "data", t.path / "inst/data");

	Child program({(t.path / "inst/bin/vek64").string()},
		      {{"XDG_CONFIG_HOME", (t.path / "cfg").string()},
		       {"XDG_RUNTIME_DIR", (t.path / "run").string()},
		       {"QT_QPA_PLATFORM", "xcb"},
		       {"DISPLAY", xvfb.display}},
		      t.path / "out.txt");

	Display *dpy = XOpenDisplay(xvfb.display.c_str());
	ASSERT_NE(dpy, nullptr);
	Window window = 0;
	for (int i = 0; i < Child::limit_seconds * 100 && !window; i++) {
		window = find_window(dpy, "Devud-VEK-Real-Time");
		if (!window)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_NE(window, 0u) << program.output();

	XEvent ev = {};
	ev.xclient.type = ClientMessage;
	ev.xclient.window = window;
	ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
	ev.xclient.format = 32;
	ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
	ev.xclient.data.l[1] = CurrentTime;
	XSendEvent(dpy, window, False, NoEventMask, &ev);
	XFlush(dpy);

	EXPECT_EQ(program.wait(), 0) << program.output();
	XCloseDisplay(dpy);
}

} // namespace
