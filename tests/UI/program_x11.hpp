#pragma once

/* The test host run as the program on a private X server: its installation
 * tree, its environment, the windows it shows and the input a person gives
 * them. */

#include "child.hpp"
#include "xvfb.hpp"

#include <cstdlib>
#include <map>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

/* While it lives, X errors are ignored instead of ending the process: a
 * window listed a moment ago may be gone when it is asked or sent to, which
 * only means it is not the one sought. Requests with a reply report their
 * errors before it, so a scope around them catches theirs. */
struct XErrorsIgnored {
	XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
	XErrorsIgnored() = default;
	XErrorsIgnored(const XErrorsIgnored &) = delete;
	XErrorsIgnored &operator=(const XErrorsIgnored &) = delete;
	~XErrorsIgnored() { XSetErrorHandler(previous); }
};

/* The first viewable top-level window whose title starts with title. */
inline Window find_window(Display *dpy, const char *title)
{
	XErrorsIgnored gone_windows;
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

/* Asks window to close, as a window manager does. */
inline void CloseWindow(Display *dpy, Window window)
{
	XEvent ev = {};
	ev.xclient.type = ClientMessage;
	ev.xclient.window = window;
	ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
	ev.xclient.format = 32;
	ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
	ev.xclient.data.l[1] = CurrentTime;
	XErrorsIgnored gone_window;
	XSendEvent(dpy, window, False, NoEventMask, &ev);
	XSync(dpy, False);
}

/* The host in an installation tree of its own: it finds the built data from
 * its own location. */
inline fs::path InstallHost(const TempDir &t)
{
	fs::create_directories(t.path / "run");
	fs::create_directories(t.path / "inst/bin");
	fs::copy_file(VEK64_HOST, t.path / "inst/bin/vek64");
	fs::create_directory_symlink(fs::path(VEK_TEST_RUNDIR) / "data", t.path / "inst/data");
	return t.path / "inst/bin/vek64";
}

/* The configuration root's Devud folder: a 320x180 canvas and collection as
 * the current scene collection. */
inline fs::path SmallCanvasConfig(const TempDir &t, const char *collection)
{
	fs::path devud = t.path / "cfg/Devud";
	fs::create_directories(devud / "basic/scenes");
	fs::create_directories(devud / "basic/profiles/Untitled");
	std::ofstream(devud / "basic/profiles/Untitled/basic.ini")
	    << "[General]\nName=Untitled\n[Video]\nBaseCX=320\nBaseCY=180\nOutputCX=320\n"
	       "OutputCY=180\n";
	std::ofstream(devud / "basic/scenes/Untitled.json") << collection;
	return devud;
}

inline std::map<std::string, std::string> HostEnv(const TempDir &t, const Xvfb &xvfb,
						  std::map<std::string, std::string> extra)
{
	extra["XDG_CONFIG_HOME"] = (t.path / "cfg").string();
	extra["XDG_RUNTIME_DIR"] = (t.path / "run").string();
	extra["QT_QPA_PLATFORM"] = "xcb";
	extra["DISPLAY"] = xvfb.display;
	return extra;
}

/* A 320x180 canvas: red over the whole canvas, a green quarter in its top
 * left corner. */
inline const char *cornerCollection = R"({
 "current_scene": "Scene", "current_program_scene": "Scene",
 "scene_order": [{"name": "Scene"}], "name": "Untitled",
 "sources": [
  {"id": "color_source", "name": "Red", "settings": {"color": 4278190335, "width": 320, "height": 180}},
  {"id": "color_source", "name": "Green", "settings": {"color": 4278255360, "width": 80, "height": 45}},
  {"id": "scene", "name": "Scene", "settings": {"items": [
   {"name": "Red", "visible": true, "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}},
   {"name": "Green", "visible": true, "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}}]}}]
})";

/* Whether a window manager owns the screen. */
inline bool ScreenManaged(Display *dpy)
{
	Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
	Atom type = None;
	int format = 0;
	unsigned long items = 0, after = 0;
	unsigned char *data = nullptr;
	if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
			       &format, &items, &after, &data) != Success)
		return false;
	XFree(data);
	return items == 1;
}

/* The last screen point the host printed for the control name
 * ("control NAME: X Y"), once there is one; false when none comes. */
inline bool WaitControl(const Child &program, const std::string &name, int &x, int &y)
{
	const std::string mark = "control " + name + ": ";
	for (int i = 0; i < Child::limit_seconds * 100; i++) {
		const std::string out = program.output();
		size_t at = out.rfind(mark);
		if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
			return sscanf(out.c_str() + at + mark.size(), "%d %d", &x, &y) == 2;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}

inline void ClickAt(Display *dpy, int x, int y)
{
	XTestFakeMotionEvent(dpy, -1, x, y, 0);
	XTestFakeButtonEvent(dpy, 1, True, 0);
	XTestFakeButtonEvent(dpy, 1, False, 0);
	XSync(dpy, False);
}

/* The managed client window whose title starts with title. */
inline Window ClientNamed(Display *dpy, const char *title)
{
	XErrorsIgnored gone_windows;
	Atom list = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
	Atom type = None;
	int format = 0;
	unsigned long items = 0, after = 0;
	unsigned char *data = nullptr;
	Window found = 0;
	if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), list, 0, 64, False, XA_WINDOW, &type,
			       &format, &items, &after, &data) != Success)
		return 0;
	for (unsigned long i = 0; i < items && !found; i++) {
		Window w = ((Window *)data)[i];
		XTextProperty prop;
		if (!XGetWMName(dpy, w, &prop))
			continue;
		if (prop.value && strncmp((const char *)prop.value, title, strlen(title)) == 0)
			found = w;
		XFree(prop.value);
	}
	XFree(data);
	return found;
}

/* openbox on the server, running once it manages the screen. */
struct WindowManager {
	Child openbox;
	bool managing = false;

	WindowManager(const Xvfb &xvfb, Display *dpy, const TempDir &t)
	    : openbox({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", xvfb.display}},
		      t.path / "openbox.txt")
	{
		for (int i = 0; i < Child::limit_seconds * 100 && !ScreenManaged(dpy); i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		managing = ScreenManaged(dpy);
	}
};
