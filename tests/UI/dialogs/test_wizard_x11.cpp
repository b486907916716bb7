/* The auto-configuration wizard opened from the Tools menu with the pointer,
 * in a network namespace of its own (no route anywhere): the window keeps
 * answering the window manager's ping while the wizard starts. */

#include "program_x11.hpp"

#include <poll.h>

namespace
{

/* Sends _NET_WM_PING with stamp to the client as a window manager does and
 * waits up to ms for the client's answer on the root; true when it came. */
bool Ping(Display *dpy, Window client, long stamp, int ms)
{
	Window root = DefaultRootWindow(dpy);
	Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
	Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
	XEvent ev = {};
	ev.xclient.type = ClientMessage;
	ev.xclient.window = client;
	ev.xclient.message_type = protocols;
	ev.xclient.format = 32;
	ev.xclient.data.l[0] = (long)ping;
	ev.xclient.data.l[1] = stamp;
	ev.xclient.data.l[2] = (long)client;
	XSendEvent(dpy, client, False, NoEventMask, &ev);
	XFlush(dpy);

	for (int waited = 0; waited < ms; waited += 10) {
		while (XPending(dpy)) {
			XEvent reply;
			XNextEvent(dpy, &reply);
			if (reply.type == ClientMessage && reply.xclient.window == root &&
			    reply.xclient.message_type == protocols &&
			    (Atom)reply.xclient.data.l[0] == ping &&
			    reply.xclient.data.l[1] == stamp)
				return true;
		}
		pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
		poll(&fd, 1, 10);
	}
	return false;
}

/* Whether this test may make a network namespace. */
bool CanUnshareNetwork()
{
	TempDir t;
	Child probe({"/usr/bin/unshare", "-n", "/bin/true"}, {}, t.path / "unshare.txt");
	return probe.wait() == 0;
}

TEST(ProgramWizard, WindowAnswersPingsWhileTheWizardStartsWithoutARoute)
{
	if (!CanUnshareNetwork())
		GTEST_SKIP() << "no network namespace for this test";
	Xvfb xvfb("1280x1024x24");
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	SmallCanvasConfig(t, cornerCollection);
	Display *dpy = XOpenDisplay(xvfb.display.c_str());
	ASSERT_NE(dpy, nullptr);
	/* The toolkit answers on the root with the structure-notify mask. */
	XSelectInput(dpy, DefaultRootWindow(dpy), StructureNotifyMask);
	WindowManager wm(xvfb, dpy, t);
	ASSERT_TRUE(wm.managing);

	/* The X server's socket is a file, which the namespace still reaches. */
	Child program({"/usr/bin/unshare", "-n", InstallHost(t).string()},
		      HostEnv(t, xvfb, {{"VEK_TEST_HOOKS", "print-controls"}}), t.path / "out.txt");
	int x = -1, y = -1;
	ASSERT_TRUE(WaitControl(program, "menuTools", x, y)) << program.output();
	Window main = ClientNamed(dpy, "Devud-VEK-Real-Time");
	ASSERT_NE(main, 0u);
	ASSERT_TRUE(Ping(dpy, main, 1, Child::limit_seconds * 1000)) << program.output();

	ClickAt(dpy, x, y);
	ASSERT_TRUE(WaitControl(program, "autoConfigure", x, y)) << program.output();
	ClickAt(dpy, x, y);

	/* Pings from the click until the wizard shows, and a few after. */
	Window wizard = 0;
	int pings = 0, answered = 0, after = 0;
	for (long stamp = 2; after < 3 && pings < 600; stamp++) {
		pings++;
		answered += Ping(dpy, main, stamp, 1000);
		if (!wizard)
			wizard = ClientNamed(dpy, "Auto-Configuration Wizard");
		after += wizard != 0;
	}
	EXPECT_NE(wizard, 0u) << program.output();
	EXPECT_EQ(answered, pings) << program.output();

	if (wizard)
		CloseWindow(dpy, wizard);
	for (int i = 0; i < Child::limit_seconds * 100 && wizard &&
			ClientNamed(dpy, "Auto-Configuration Wizard");
	     i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	CloseWindow(dpy, main);
	EXPECT_EQ(program.wait(), 0) << program.output();
	XCloseDisplay(dpy);
}

} // namespace
