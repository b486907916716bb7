/* The program's docks under a window manager, driven by the pointer as a
 * person drives them: the layout left at the close comes back at the next
 * start, and no tool bar button or lock box sticks out of its dock. */

#include "program_x11.hpp"

#include <array>
#include <cstdio>
#include <fstream>

namespace
{

struct Layout {
	int width = 0, height = 0, maximized = -1;
	/* Scenes, sources, mixer, transitions, controls. */
	std::array<int, 5> docks{};
	std::string cut;
	std::string line;
};

/* The last layout the host printed ("layout: ..." and "cut: ..."). */
bool LastLayout(const std::string &out, Layout &layout)
{
	size_t at = out.rfind("layout: ");
	size_t cut = at == std::string::npos ? at : out.find("\ncut: ", at);
	size_t end = cut == std::string::npos ? cut : out.find('\n', cut + 1);
	if (end == std::string::npos)
		return false;
	Layout l;
	if (sscanf(out.c_str() + at, "layout: %d %d %d %d %d %d %d %d", &l.width, &l.height,
		   &l.maximized, &l.docks[0], &l.docks[1], &l.docks[2], &l.docks[3],
		   &l.docks[4]) != 8)
		return false;
	l.cut = out.substr(cut + 6, end - cut - 6);
	l.line = out.substr(at, end - at);
	layout = l;
	return true;
}

/* The layout once the window is (or is not) maximised and nothing has moved
 * for a second: a window manager and the dock layout answer a change in
 * several steps. With `size`, a layout of another size does not count until
 * the limit (a loaded machine's window manager may resize the window more
 * than a second after it was marked maximised); then the last quiet one is
 * taken, so that the checks show what came. */
bool SettledLayout(const Child &program, bool maximized, Layout &layout,
		   const Layout *size = nullptr)
{
	std::string last;
	int quiet = 0;
	bool settled = false;
	for (int i = 0; i < Child::limit_seconds * 100; i++) {
		Layout now;
		if (LastLayout(program.output(), now) && now.maximized == (maximized ? 1 : 0)) {
			quiet = now.line == last ? quiet + 1 : 0;
			last = now.line;
			if (quiet >= 100) {
				layout = now;
				settled = true;
				if (!size ||
				    (now.width == size->width && now.height == size->height))
					return true;
			}
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return settled;
}

/* The window manager's frame around the client window: the child of the
 * root that holds it. */
Window FrameOf(Display *dpy, Window client)
{
	Window root = 0, parent = 0, *children = nullptr;
	unsigned int count = 0;
	Window at = client;
	while (XQueryTree(dpy, at, &root, &parent, &children, &count)) {
		XFree(children);
		if (parent == root || parent == 0)
			return at;
		at = parent;
	}
	return 0;
}

/* The window manager's client of the program's main window. */
Window MainClient(Display *dpy)
{
	return ClientNamed(dpy, "Devud-VEK-Real-Time");
}

/* The frame's rectangle on the screen. */
void FrameRect(Display *dpy, Window frame, int &x, int &y, int &w, int &h)
{
	XWindowAttributes attrs = {};
	XGetWindowAttributes(dpy, frame, &attrs);
	x = attrs.x;
	y = attrs.y;
	w = attrs.width;
	h = attrs.height;
}

Child StartProgram(const TempDir &t, const Xvfb &xvfb, const fs::path &host, const char *out)
{
	return Child({host.string()}, HostEnv(t, xvfb, {{"VEK_TEST_HOOKS", "print-layout"}}),
		     t.path / out);
}

/* Maximised by a double click on its title bar, closed with the close
 * button of its frame and started again, the window comes back maximised
 * with every dock within a few pixels of the width it had; at the default
 * layout and maximised no tool bar button and no lock box of the sources
 * list is cut by its dock. */
TEST(ProgramDocks, LayoutSurvivesMaximiseCloseButtonAndRestart)
{
	Xvfb xvfb("1280x1024x24");
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	SmallCanvasConfig(t, cornerCollection);
	const fs::path host = InstallHost(t);
	Display *dpy = XOpenDisplay(xvfb.display.c_str());
	ASSERT_NE(dpy, nullptr);
	WindowManager wm(xvfb, dpy, t);
	ASSERT_TRUE(wm.managing);

	Layout first, maximized, again;
	{
		Child program = StartProgram(t, xvfb, host, "first.txt");
		ASSERT_TRUE(SettledLayout(program, false, first)) << program.output();
		EXPECT_EQ(first.cut, "none") << first.line;

		Window client = MainClient(dpy);
		ASSERT_NE(client, 0u) << program.output();
		Window frame = FrameOf(dpy, client);
		int x, y, w, h;
		FrameRect(dpy, frame, x, y, w, h);
		/* The title bar: above the client, in the middle of the frame. */
		int clientX, clientY;
		Window child;
		XTranslateCoordinates(dpy, client, DefaultRootWindow(dpy), 0, 0, &clientX, &clientY,
				      &child);
		ClickAt(dpy, x + w / 2, (y + clientY) / 2);
		ClickAt(dpy, x + w / 2, (y + clientY) / 2);
		ASSERT_TRUE(SettledLayout(program, true, maximized)) << program.output();
		EXPECT_EQ(maximized.cut, "none") << maximized.line;

		/* The close button is the frame's last one, at its top right. */
		FrameRect(dpy, frame, x, y, w, h);
		XTranslateCoordinates(dpy, client, DefaultRootWindow(dpy), 0, 0, &clientX, &clientY,
				      &child);
		ClickAt(dpy, x + w - 10, (y + clientY) / 2);
		EXPECT_EQ(program.wait(), 0) << program.output();
	}
	{
		Child program = StartProgram(t, xvfb, host, "again.txt");
		ASSERT_TRUE(SettledLayout(program, true, again, &maximized)) << program.output();
		EXPECT_EQ(again.cut, "none") << again.line;
		CloseWindow(dpy, MainClient(dpy));
		EXPECT_EQ(program.wait(), 0) << program.output();
	}
	XCloseDisplay(dpy);

	EXPECT_EQ(again.width, maximized.width);
	EXPECT_EQ(again.height, maximized.height);
	for (size_t i = 0; i < maximized.docks.size(); i++)
		EXPECT_NEAR(again.docks[i], maximized.docks[i], 8)
		    << "dock " << i << "\nleft:  " << maximized.line << "\nagain: " << again.line;
}

} // namespace
