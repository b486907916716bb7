#pragma once

/* A system tray host for tests on a private X server, where no desktop runs
 * one. It owns the screen's "_NET_SYSTEM_TRAY_S<n>" selection, tells every
 * client so with a MANAGER message on the root window, and docks each icon
 * window that asks (SYSTEM_TRAY_REQUEST_DOCK): reparented into a mapped
 * window of the host's own, one square slot each from the left, sized,
 * mapped and told with XEMBED_EMBEDDED_NOTIFY.
 *
 * The host runs its own connection on a thread of its own, started by the
 * constructor and joined by the destructor; tests read the docked icons
 * through icons() from any thread. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

class TrayHost
{
      public:
	/* The host's window sits at x, y of the screen's root window, room
	 * for four icons of slot x slot pixels. */
	TrayHost(const std::string &display, int screen, int x, int y, int slot = 24)
		: slot(slot), origin{x, y}
	{
		dpy = XOpenDisplay(display.c_str());
		if (!dpy || pipe(stop) != 0)
			return;
		owner = dpy;
		previous = XSetErrorHandler(IgnoreOwnErrors);

		root = RootWindow(dpy, screen);
		const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
		selection = XInternAtom(dpy, name.c_str(), False);
		opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
		xembed = XInternAtom(dpy, "_XEMBED", False);

		XSetWindowAttributes attrs = {};
		attrs.override_redirect = True;
		attrs.background_pixel = WhitePixel(dpy, screen);
		attrs.event_mask = SubstructureNotifyMask;
		tray = XCreateWindow(dpy, root, x, y, 4 * slot, slot, 0, CopyFromParent,
				     InputOutput, CopyFromParent,
				     CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
		long horizontal = 0;
		XChangeProperty(dpy, tray, XInternAtom(dpy, "_NET_SYSTEM_TRAY_ORIENTATION", False),
				XA_CARDINAL, 32, PropModeReplace,
				reinterpret_cast<unsigned char *>(&horizontal), 1);
		XMapRaised(dpy, tray);

		XSetSelectionOwner(dpy, selection, tray, CurrentTime);
		if (XGetSelectionOwner(dpy, selection) != tray)
			return;
		XEvent manager = {};
		manager.xclient.type = ClientMessage;
		manager.xclient.window = root;
		manager.xclient.message_type = XInternAtom(dpy, "MANAGER", False);
		manager.xclient.format = 32;
		manager.xclient.data.l[0] = CurrentTime;
		manager.xclient.data.l[1] = (long)selection;
		manager.xclient.data.l[2] = (long)tray;
		XSendEvent(dpy, root, False, StructureNotifyMask, &manager);
		XSync(dpy, False);

		thread = std::thread(&TrayHost::Run, this);
	}

	~TrayHost()
	{
		if (thread.joinable()) {
			char c = 0;
			(void)!write(stop[1], &c, 1);
			thread.join();
		}
		if (dpy) {
			/* Icons go back to the root, unmapped, as a host leaving
			 * gives them back; their owners see the tray go. */
			for (Window icon : icons()) {
				XUnmapWindow(dpy, icon);
				XReparentWindow(dpy, icon, root, 0, 0);
			}
			if (tray)
				XDestroyWindow(dpy, tray);
			XSync(dpy, False);
			XSetErrorHandler(previous);
			owner = nullptr;
			XCloseDisplay(dpy);
		}
		for (int fd : stop)
			if (fd >= 0)
				close(fd);
	}

	TrayHost(const TrayHost &) = delete;
	TrayHost &operator=(const TrayHost &) = delete;

	bool running() const { return thread.joinable(); }

	/* The host's own window; set before the thread starts. */
	Window window() const { return tray; }

	/* The docked icon windows, in docking order. Any thread. */
	std::vector<Window> icons() const
	{
		std::lock_guard<std::mutex> lock(mutex);
		return docked;
	}

	/* The root position of the middle of the icon in slot index. */
	int centreX(int index) const { return origin[0] + index * slot + slot / 2; }
	int centreY() const { return origin[1] + slot / 2; }

      private:
	/* Icons vanish while they are docked: their windows' errors on the
	 * host's connection are expected, everyone else's go on. */
	static int IgnoreOwnErrors(Display *display, XErrorEvent *error)
	{
		if (display == owner)
			return 0;
		return previous ? previous(display, error) : 0;
	}

	/* Host thread. */
	void Run()
	{
		for (;;) {
			while (XPending(dpy)) {
				XEvent event;
				XNextEvent(dpy, &event);
				Handle(event);
			}
			pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {stop[0], POLLIN, 0}};
			if (poll(fds, 2, -1) < 0 && errno != EINTR)
				return;
			if (fds[1].revents)
				return;
		}
	}

	/* Host thread. */
	void Handle(const XEvent &event)
	{
		if (event.type == ClientMessage && event.xclient.window == tray &&
		    event.xclient.message_type == opcode && event.xclient.data.l[1] == 0) {
			Dock((Window)event.xclient.data.l[2]);
		} else if (event.type == DestroyNotify) {
			Forget(event.xdestroywindow.window);
		} else if (event.type == ReparentNotify && event.xreparent.parent != tray) {
			Forget(event.xreparent.window);
		}
	}

	/* Host thread. */
	void Dock(Window icon)
	{
		size_t index;
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (std::find(docked.begin(), docked.end(), icon) != docked.end())
				return;
			index = docked.size();
			docked.push_back(icon);
		}
		XReparentWindow(dpy, icon, tray, (int)index * slot, 0);
		/* An icon shown and hidden at once can be gone before its
		 * request is read: it never becomes a child, so no destroy
		 * notice would ever take it off the list. */
		XWindowAttributes attrs;
		if (!XGetWindowAttributes(dpy, icon, &attrs)) {
			Forget(icon);
			return;
		}
		XResizeWindow(dpy, icon, slot, slot);

		XEvent notify = {};
		notify.xclient.type = ClientMessage;
		notify.xclient.window = icon;
		notify.xclient.message_type = xembed;
		notify.xclient.format = 32;
		notify.xclient.data.l[0] = CurrentTime;
		notify.xclient.data.l[1] = 0; /* XEMBED_EMBEDDED_NOTIFY */
		notify.xclient.data.l[3] = (long)tray;
		notify.xclient.data.l[4] = 0; /* protocol version */
		XSendEvent(dpy, icon, False, NoEventMask, &notify);
		XMapRaised(dpy, icon);
		XFlush(dpy);
	}

	/* Host thread. */
	void Forget(Window icon)
	{
		std::lock_guard<std::mutex> lock(mutex);
		docked.erase(std::remove(docked.begin(), docked.end(), icon), docked.end());
	}

	static inline Display *owner = nullptr;
	static inline XErrorHandler previous = nullptr;

	const int slot;
	const int origin[2];
	Display *dpy = nullptr;
	int stop[2] = {-1, -1};
	Window root = 0;
	Window tray = 0;
	Atom selection = 0;
	Atom opcode = 0;
	Atom xembed = 0;
	std::thread thread;

	/* Guards docked. */
	mutable std::mutex mutex;
	std::vector<Window> docked;
};
